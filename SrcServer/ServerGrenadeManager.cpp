#include "ServerGrenadeManager.h"

void ServerGrenadeManager::update()
{
}

void ServerGrenadeManager::sendAllGrenadesToPlayer(ServerPlayer* /*player*/)
{
}

size_t ServerGrenadeManager::getNumGrenades() const
{
    return 0;
}

void ServerGrenadeManager::clear()
{
}
