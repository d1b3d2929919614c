#include "ServerGrenadeManager.h"

void ServerGrenadeManager::update()
{
}

void ServerGrenadeManager::sendAllGrenadesToPlayer(ServerPlayer* /*player*/)
{
}

void ServerGrenadeManager::clear()
{
}
