#include "ServerPlayer.h"

// Firing comes with the weapons: until then the fire key does nothing.
void ServerPlayer::fireWeapon()
{
}

void ServerPlayer::handleLmbClick()
{
}

void ServerPlayer::throwGrenade()
{
}
