#include "ServerPlayer.h"

void ServerPlayer::handleEPress()
{
}

// The pick-ups come with the item spawners.
void ServerPlayer::pickupWeapon(uint16_t /*weaponId*/, int32_t /*ammo*/)
{
}

void ServerPlayer::pickupGrenade(uint16_t /*grenadeTypeId*/, int32_t /*count*/)
{
}

void ServerPlayer::pickupPlPu(uint16_t /*type*/)
{
}
