#include "ServerProjectileManager.h"

void ServerProjectileManager::update(float /*dt*/)
{
}

void ServerProjectileManager::sendAllProjectilesToPlayer(ServerPlayer* /*player*/)
{
}

void ServerProjectileManager::clear()
{
}
