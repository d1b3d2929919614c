#include "ServerProjectileManager.h"

void ServerProjectileManager::update(float /*dt*/)
{
}

void ServerProjectileManager::sendAllProjectilesToPlayer(ServerPlayer* /*player*/)
{
}

size_t ServerProjectileManager::getNumProjectiles() const
{
    return 0;
}

void ServerProjectileManager::clear()
{
}
