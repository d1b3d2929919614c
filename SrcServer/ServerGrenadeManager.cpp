#include "ServerGrenadeManager.h"

// The grenades come with throwing: until then there are none.

void ServerGrenadeManager::update()
{
}

bool ServerGrenadeManager::onHitPlayer(Grenade* /*grenade*/, ServerPlayer* /*victim*/)
{
    return false;
}

void ServerGrenadeManager::sendAllGrenadesToPlayer(ServerPlayer* /*player*/)
{
}

void ServerGrenadeManager::sendPlayerGrenadesToAll(ServerPlayer* /*player*/)
{
}

size_t ServerGrenadeManager::getNumGrenades() const
{
    return 0;
}

void ServerGrenadeManager::clear()
{
}
