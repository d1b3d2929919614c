#include "ServerProjectileManager.h"

// The projectiles come with the weapons: until then there are none.

void ServerProjectileManager::update(float /*dt*/)
{
}

bool ServerProjectileManager::onHitPlayer(Projectile* /*projectile*/, ServerPlayer* /*victim*/)
{
    return false;
}

void ServerProjectileManager::sendAllProjectilesToPlayer(ServerPlayer* /*player*/)
{
}

void ServerProjectileManager::sendPlayerProjectilesToAll(ServerPlayer* /*player*/)
{
}

size_t ServerProjectileManager::getNumProjectiles() const
{
    return 0;
}

void ServerProjectileManager::clear()
{
}
