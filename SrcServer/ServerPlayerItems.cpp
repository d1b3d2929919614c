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

void ServerPlayer::pickupWeapon(uint16_t /*weaponId*/, int32_t /*ammo*/)
{
}

void ServerPlayer::pickupGrenade(uint16_t /*grenadeTypeId*/, int32_t /*count*/)
{
}

void ServerPlayer::pickupPlPu(uint16_t /*type*/)
{
}
