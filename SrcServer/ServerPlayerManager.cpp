#include "ServerPlayerManager.h"

#include <algorithm>
#include <iostream>

#include "BitStream.h"
#include "ConfigFile.h"
#include "Main.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "SharedVariables.h"
#include "Utility.h"

ServerPlayerManager::ServerPlayerManager() : lastShortId(0)
{
}

ServerPlayerManager::~ServerPlayerManager()
{
    for (ServerPlayer* player : players)
        delete player;
}

bool ServerPlayerManager::addPlayer(ServerPlayer* player)
{
    if (player == nullptr || isValidPlayerPointer(player))
        return false;
    const int maxPlayers = g_config.getValue<int>("MaxPlayers");
    if (static_cast<int64_t>(players.size()) >= maxPlayers)
        return false;
    if (getPlayer(player->guid) != nullptr)
        return false;
    players.push_back(player);
    return true;
}

bool ServerPlayerManager::removePlayer(ServerPlayer* player)
{
    const auto it = std::find(players.begin(), players.end(), player);
    if (it == players.end())
        return false;
    players.erase(it);
    delete player;
    std::cout << "Player removed." << std::endl;
    return true;
}

uint8_t ServerPlayerManager::getNewShortId()
{
    if (lastShortId == 255)
        lastShortId = 0;
    uint8_t candidate = static_cast<uint8_t>(lastShortId + 1);
    auto inUse = [this](uint8_t id) {
        return std::any_of(players.begin(), players.end(), [id](const ServerPlayer* p) { return p->shortId == id; });
    };
    // At most MAX_PLAYERS ids are taken, so a free one exists.
    while (inUse(candidate))
        candidate = candidate == 255 ? 1 : static_cast<uint8_t>(candidate + 1);
    lastShortId = candidate;
    return candidate;
}

bool ServerPlayerManager::isValidPlayerPointer(const ServerPlayer* player) const
{
    return player != nullptr && std::find(players.begin(), players.end(), player) != players.end();
}

ServerPlayer* ServerPlayerManager::getPlayer(RakNet::RakNetGUID guid) const
{
    for (ServerPlayer* player : players)
        if (player->guid.g == guid.g)
            return player;
    return nullptr;
}

ServerPlayer* ServerPlayerManager::getPlayer(const std::string& name) const
{
    for (ServerPlayer* player : players)
        if (caseStrComp(player->name, name))
            return player;
    return nullptr;
}

uint32_t ServerPlayerManager::getNumPlayers() const
{
    return static_cast<uint32_t>(players.size());
}

int ServerPlayerManager::getNumSpawnedPlayers() const
{
    return static_cast<int>(std::count_if(players.begin(), players.end(),
        [](const ServerPlayer* p) { return p->hasState(PSTATE_SPAWNED); }));
}

uint32_t ServerPlayerManager::getNumPlayingPlayers() const
{
    return static_cast<uint32_t>(std::count_if(players.begin(), players.end(),
        [](const ServerPlayer* p) { return !p->hasState(PSTATE_SPECTATING); }));
}

uint32_t ServerPlayerManager::getNumBluePlayers() const
{
    return static_cast<uint32_t>(std::count_if(players.begin(), players.end(),
        [](const ServerPlayer* p) { return p->playerInfo.team == TEAM_BLUE; }));
}

uint32_t ServerPlayerManager::getNumRedPlayers() const
{
    return static_cast<uint32_t>(std::count_if(players.begin(), players.end(),
        [](const ServerPlayer* p) { return p->playerInfo.team == TEAM_RED; }));
}

void ServerPlayerManager::sendToAll(const RakNet::BitStream& bs, PacketReliability reliability) const
{
    for (const ServerPlayer* player : players)
        g_server.send(bs, player->guid, reliability);
}

void ServerPlayerManager::sendToAllButOne(const RakNet::BitStream& bs, RakNet::RakNetGUID except,
    PacketReliability reliability) const
{
    for (const ServerPlayer* player : players)
        if (player->guid.g != except.g)
            g_server.send(bs, player->guid, reliability);
}

void ServerPlayerManager::sendChatToTeam(const RakNet::BitStream& bs, uint8_t team) const
{
    for (const ServerPlayer* player : players)
        if (player->playerInfo.team == team)
            g_server.send(bs, player->guid, RELIABLE_ORDERED);
}

void ServerPlayerManager::sendToRecipients(const RakNet::BitStream& bs, ServerPlayer* player, bool toOthers) const
{
    if (!isValidPlayerPointer(player))
        sendToAll(bs, RELIABLE_ORDERED);
    else if (toOthers)
        sendToAllButOne(bs, player->guid, RELIABLE_ORDERED);
    else
        g_server.send(bs, player->guid, RELIABLE_ORDERED);
}

void ServerPlayerManager::sendChat(const std::string& text, ServerPlayer* player, bool toOthers) const
{
    RakNet::BitStream bs;
    writeChatMessage(bs, ID_CHAT_MESSAGE, g_server.getMyGuid(), PFACE_NORMAL, text, 1024);
    sendToRecipients(bs, player, toOthers);
}

void ServerPlayerManager::sendConsoleMsg(const std::string& text, ServerPlayer* player, bool toOthers) const
{
    RakNet::BitStream bs;
    writeConsoleMessage(bs, text, 1024);
    sendToRecipients(bs, player, toOthers);
}

void ServerPlayerManager::killPlayer(ServerPlayer* killed, ServerPlayer* /*killer*/, DamageType /*type*/,
    uint16_t /*id*/, Vec2f /*position*/, float /*force*/)
{
    if (killed == nullptr)
        return;
    killed->onDeath();
}

void ServerPlayerManager::updatePlayers()
{
    for (ServerPlayer* player : players)
    {
        player->connectionTimer.update();
        player->updateSpam();
    }
}

void ServerPlayerManager::resetPlayers()
{
    for (ServerPlayer* player : players)
        player->reset();
}

void ServerPlayerManager::spawnPlayers()
{
    for (ServerPlayer* player : players)
        player->spawn();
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

void ServerPlayerManager::sendPositionDataToAll()
{
}

void ServerPlayerManager::sendPingDataToAll()
{
    for (ServerPlayer* player : players)
    {
        player->ping = g_server.getAveragePing(player->guid);
        RakNet::BitStream bs;
        bs.Write(static_cast<RakNet::MessageID>(ID_PLAYER_PING));
        bs.Write(player->guid.g);
        bs.Write(static_cast<int32_t>(player->ping));
        sendToAll(bs, UNRELIABLE_SEQUENCED);
    }
}
