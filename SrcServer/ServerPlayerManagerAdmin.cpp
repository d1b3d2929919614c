#include "ServerPlayerManager.h"

#include <iostream>
#include <limits>

#include "BitStream.h"
#include "ConfigFile.h"
#include "GetTime.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "Utility.h"

namespace
{
constexpr uint64_t ADMIN_MS_PER_MINUTE = 60000;
}

uint32_t getLibraryBanLength(uint32_t minutes, uint32_t libraryNow)
{
    const uint64_t length = uint64_t{minutes} * ADMIN_MS_PER_MINUTE;
    if (length > uint64_t{std::numeric_limits<uint32_t>::max()} - libraryNow)
        return 0;
    return static_cast<uint32_t>(length);
}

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

void ServerPlayerManager::banPlayer(const std::string& name, const std::string& reason, uint32_t minutes)
{
    std::cout << "Banning player " << sanitizeForLog(name) << " for " << minutes << " minutes." << std::endl;
    const ServerPlayer* player = getPlayer(name);
    if (player == nullptr)
    {
        std::cout << "Could not ban player " << sanitizeForLog(name) << ". Player not found." << std::endl;
        return;
    }
    const RakNet::RakNetGUID guid = player->guid;
    g_server.banAddress(g_server.getAddressText(guid), getLibraryBanLength(minutes, RakNet::GetTimeMS()));

    const std::string text = minutes == 0
        ? name + " has been banned from the server."
        : name + " has been banned from the server for " + std::to_string(minutes) + " minutes.";
    RakNet::BitStream announcement;
    writeChatMessage(announcement, ID_CHAT_MESSAGE, g_server.getMyGuid(), PFACE_NORMAL, text, 256);
    sendToAllButOne(announcement, guid);

    g_server.disconnectClient(guid, reason.c_str());
}

void ServerPlayerManager::listPlayers() const
{
    std::cout << "Listing connected players:" << std::endl;
    for (const ServerPlayer* player : players)
        std::cout << sanitizeForLog(player->toString()) << std::endl;
}

namespace
{
// The setting rewritten with the value's text form, and the field of every listed player.
void setPlayersField(const std::vector<ServerPlayer*>& players, const char* key, float Player::*field, float value)
{
    g_config.setValue(key, tToString(value));
    for (ServerPlayer* player : players)
        player->*field = value;
}
}

void ServerPlayerManager::setPlayersWeight(float weight)
{
    setPlayersField(players, "PlayerBaseWeight", &Player::weight, weight);
}

void ServerPlayerManager::setPlayersMaxSpeedX(float speed)
{
    setPlayersField(players, "PlayerBaseMaxSpeed", &Player::maxRunSpeed, speed);
}

void ServerPlayerManager::setPlayersJumpPower(float power)
{
    setPlayersField(players, "PlayerBaseJumpPower", &Player::jumpSpeed, power);
}

void ServerPlayerManager::setPlayersAccX(float acceleration)
{
    setPlayersField(players, "PlayerBaseAcceleration", &Player::runAcceleration, acceleration);
}
