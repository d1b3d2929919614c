#include "ServerPlayerManager.h"

#include <iostream>

#include "NetworkServer.h"
#include "ServerPlayer.h"
#include "Utility.h"

void ServerPlayerManager::kickPlayer(const std::string& name, const std::string& reason)
{
    const ServerPlayer* player = getPlayer(name);
    if (player == nullptr)
    {
        std::cout << "Could not kick player " << sanitizeForLog(name) << ". Player not found." << std::endl;
        return;
    }
    g_server.disconnectClient(player->guid, reason.c_str());
    std::cout << "Kicked player " << sanitizeForLog(name) << ". Reason: " << sanitizeForLog(reason) << "."
              << std::endl;
}
