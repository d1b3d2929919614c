#include "ServerPlayer.h"

// Pick-ups and the F come with the item spawners and Capture the F play: until then touching
// them does nothing.

void ServerPlayer::handleEPress()
{
}

void ServerPlayer::checkWeaponSpawnerCollision(bool /*switching*/)
{
}

void ServerPlayer::checkGrenadeSpawnerCollision(bool /*switching*/)
{
}

void ServerPlayer::checkPlPuSpawnerCollision()
{
}

void ServerPlayer::checkFCollision()
{
}
