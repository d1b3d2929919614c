#include "ServerPlayerManager.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "BitStream.h"
#include "Clock.h"
#include "ConfigFile.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerResourceManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SharedVariables.h"
#include "TimerC.h"
#include "Utility.h"

namespace
{
const float NO_PLAYER_DISTANCE = 999999.0f;
}

bool KillsSort::operator()(const ServerPlayer* a, const ServerPlayer* b) const
{
    if (a->getKills() != b->getKills())
        return a->getKills() > b->getKills();
    return a->getDeaths() < b->getDeaths();
}

bool CapsSort::operator()(const ServerPlayer* a, const ServerPlayer* b) const
{
    if (a->getCaptures() != b->getCaptures())
        return a->getCaptures() > b->getCaptures();
    return a->getKills() > b->getKills();
}

ServerPlayerManager::ServerPlayerManager() : lastShortId(0), lastSentForced(0)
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
    const int maxPlayers = g_config.getValue<int>(SETTING_MAX_PLAYERS);
    if (static_cast<int64_t>(players.size()) >= maxPlayers)
        return false;
    if (getPlayer(player->guid) != nullptr)
        return false;
    players.push_back(player);
    return true;
}

bool ServerPlayerManager::removePlayer(ServerPlayer* player)
{
    if (!isValidPlayerPointer(player))
        return false;
    if (player->accountFlag != 0)
        player->sendQuittingPlayerStats();
    ServerMap* map = currentRoundMap();
    if (player->hasState(PSTATE_CARRYING_F) && map != nullptr)
        map->dropF(player);
    player->dropAllBuildTiles();
    awards.onPlayerQuit(player->guid);
    g_server.forgetResends(player->guid);
    forgetLuaReceiver(player->guid);
    // Looked up again: what ran above may have re-sorted the list.
    const auto it = std::find(players.begin(), players.end(), player);
    if (it != players.end())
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
        [](const ServerPlayer* p) { return p->getTeam() == TEAM_BLUE; }));
}

uint32_t ServerPlayerManager::getNumRedPlayers() const
{
    return static_cast<uint32_t>(std::count_if(players.begin(), players.end(),
        [](const ServerPlayer* p) { return p->getTeam() == TEAM_RED; }));
}

void ServerPlayerManager::sortPlayers()
{
    if (g_serverSettings.gameMode == GAME_MODE_CAPTURE_THE_F)
        std::stable_sort(players.begin(), players.end(), CapsSort());
    else
        std::stable_sort(players.begin(), players.end(), KillsSort());
}

std::vector<PlayerSnapshotEntry> ServerPlayerManager::snapshotPlayers() const
{
    std::vector<PlayerSnapshotEntry> snapshot;
    snapshot.reserve(players.size());
    for (ServerPlayer* player : players)
        snapshot.push_back(PlayerSnapshotEntry{player, player->guid});
    return snapshot;
}

bool ServerPlayerManager::isStillListed(const PlayerSnapshotEntry& entry) const
{
    // The GUID guards against a new player that got the memory of a removed one.
    return isValidPlayerPointer(entry.player) && entry.player->guid == entry.guid;
}

bool ServerPlayerManager::isStillSpawned(const PlayerSnapshotEntry& entry) const
{
    return isStillListed(entry) && entry.player->hasState(PSTATE_SPAWNED);
}

void ServerPlayerManager::forEachPlayerSnapshot(const std::function<void(ServerPlayer&)>& fn) const
{
    for (const PlayerSnapshotEntry& entry : snapshotPlayers())
        if (isStillListed(entry))
            fn(*entry.player);
}

void ServerPlayerManager::forEachSpawnedPlayerSnapshot(const std::function<void(ServerPlayer&)>& fn) const
{
    for (const PlayerSnapshotEntry& entry : snapshotPlayers())
        if (isStillSpawned(entry))
            fn(*entry.player);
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
        if (player->getTeam() == team)
            g_server.send(bs, player->guid, RELIABLE_ORDERED);
}

void ServerPlayerManager::sendToRecipients(const RakNet::BitStream& bs, ServerPlayer* player, bool toOthers) const
{
    if (!isValidPlayerPointer(player))
        sendToAll(bs);
    else if (toOthers)
        sendToAllButOne(bs, player->guid);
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

void ServerPlayerManager::updatePlayers()
{
    forEachPlayerSnapshot([](ServerPlayer& player) {
        player.connectionTimer.update();
        player.updateSpam();
    });
}

void ServerPlayerManager::resetPlayers()
{
    forEachPlayerSnapshot([](ServerPlayer& player) { player.reset(); });
}

void ServerPlayerManager::spawnPlayers()
{
    forEachPlayerSnapshot([](ServerPlayer& player) { player.spawn(); });
}

void ServerPlayerManager::onRoundEnd()
{
    const uint64_t now = g_timer.elapsedTime;
    forEachPlayerSnapshot([this, now](ServerPlayer& player) {
        player.suicideTimer.stop();
        const float ratio = static_cast<float>(player.getKills()) / std::max<float>(player.getDeaths(), 1.0f);
        awards.tryEntryFloat(PLAYER_AWARD_KILL_DEATH_RATIO, player.guid, ratio);
        // Only a life still going on: the dead entered theirs when they died.
        if (player.hasState(PSTATE_SPAWNED) && now >= player.spawnTime)
        {
            const uint64_t seconds = (now - player.spawnTime) / 1000;
            awards.tryEntryUint(PLAYER_AWARD_TIME_ALIVE, player.guid,
                static_cast<uint32_t>(std::min<uint64_t>(seconds, UINT32_MAX)));
        }
    });
}

void ServerPlayerManager::addFileToVerify(const std::string& file, RakNet::RakNetGUID guid)
{
    const uint32_t checkSum = g_resourceManager.getFileCheckSum(file);
    if (guid == RakNet::UNASSIGNED_RAKNET_GUID)
    {
        for (ServerPlayer* player : players)
            player->filesToVerify.emplace(file, checkSum);
        return;
    }
    if (ServerPlayer* player = getPlayer(guid))
        player->filesToVerify.emplace(file, checkSum);
}

bool ServerPlayerManager::isPlayerAtRect(int x, int y, int w, int h) const
{
    for (const ServerPlayer* player : players)
    {
        if (!player->hasState(PSTATE_SPAWNED))
            continue;
        const bool crouching = player->hasState(PSTATE_CROUCHING);
        const int left = pixelToInt(player->x) + 3;
        const int top = pixelToInt(player->y) + 2 + (crouching ? 11 : 0);
        if (rectCollision(x, y, w, h, left, top, 12, crouching ? 15 : 26))
            return true;
    }
    return false;
}

bool ServerPlayerManager::isPlayerAtCircle(int x, int y, float r) const
{
    for (const ServerPlayer* player : players)
    {
        if (!player->hasState(PSTATE_SPAWNED))
            continue;
        const IntRect box = player->getHitbox();
        const int right = box.x + box.w;
        const int bottom = box.y + box.h;
        if (pointInCircle(box.x, box.y, x, y, r) || pointInCircle(right, box.y, x, y, r) ||
            pointInCircle(box.x, bottom, x, y, r) || pointInCircle(right, bottom, x, y, r))
            return true;
    }
    return false;
}

float ServerPlayerManager::closestPlayersDistanceToPoint(Vec2f p) const
{
    float closest = NO_PLAYER_DISTANCE;
    for (const ServerPlayer* player : players)
    {
        if (!player->hasState(PSTATE_SPAWNED))
            continue;
        const Vec2f centre = player->getCenterPos();
        closest = std::min(closest, centre.getLengthTo(p.x, p.y));
    }
    return closest;
}

ServerPlayer* ServerPlayerManager::getPlayerClosestToPoint(int x, int y) const
{
    ServerPlayer* closest = nullptr;
    double closestDistance = 0.0;
    for (ServerPlayer* player : players)
    {
        if (!player->hasState(PSTATE_SPAWNED))
            continue;
        const double dx = double(player->x) - x;
        const double dy = double(player->y) - y;
        const double distance = dx * dx + dy * dy;
        if (closest == nullptr || distance < closestDistance)
        {
            closest = player;
            closestDistance = distance;
        }
    }
    return closest;
}
