#include "ServerPlayerManager.h"

#include "ServerPlayer.h"

void ServerPlayerManager::killPlayer(ServerPlayer* killed, ServerPlayer* /*killer*/, DamageType /*type*/,
    uint16_t /*id*/, Vec2f /*position*/, float /*force*/)
{
    if (!isValidPlayerPointer(killed))
        return;
    killed->onDeath();
    sortPlayers();
}

void ServerPlayerManager::movePlayers()
{
}

void ServerPlayerManager::onBeforeUpdates()
{
}

void ServerPlayerManager::onAfterUpdates()
{
}
