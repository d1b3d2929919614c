#include "ServerRound.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <typeinfo>
#include <utility>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "BitStream.h"
#include "Clock.h"
#include "ConfigFile.h"
#include "DeflectInfo.h"
#include "Directory.h"
#include "Packets.h"
#include "PlayerAwardManager.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerMapManager.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerResourceManager.h"
#include "ServerSettings.h"
#include "Utility.h"

ServerRound* g_round = nullptr;
TimerC g_physicsUpdateTimer;

namespace
{
const char* const ROUND_MAP_LIST_FILE = "Settings/ServerMapList.cfg";
// Lines this short are no map names.
constexpr size_t ROUND_MIN_LINE_LENGTH = 4;
// Milliseconds between periodic master-server updates of a round.
constexpr uint64_t ROUND_LOBBY_UPDATE_INTERVAL = 600000;

// Sets a script global to a server object when scripts know its class (registered by the
// script interface); otherwise scripts cannot use the object and nothing is set. The global is the
// server's from then on: put back before each script's load.
template <typename T>
void publishToScripts(const char* name, T* object)
{
    if (!isScriptClassRegistered(typeid(T)))
        return;
    luabind::globals(g_lua)[name] = object;
    keepScriptGlobal(name);
}
}

void writeRoundEndMessage(RakNet::BitStream& bs, const std::string& nextMapName, const PlayerAwardManager& awards)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_ROUND_END));
    writeString(bs, nextMapName, 256);
    awards.writeToBitstream(bs);
}

void writeRoundInfoMessage(RakNet::BitStream& bs, RoundState state, uint64_t roundTime)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_ROUND_INFO));
    bs.Write(static_cast<uint32_t>(state));
    bs.Write(roundTime);
}

void writeRoundStartedMessage(RakNet::BitStream& bs)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_CONTROL));
    bs.Write(static_cast<uint8_t>(CONTROL_ROUND_STARTED));
}

ServerRound::ServerRound(GameMode mode)
    : state(ROUND_STATE_INTERMISSION), blueScore(0), redScore(0), currentMap(nullptr), mapIndex(-1)
{
    g_serverSettings.gameMode = mode;
    g_serverSettings.teamGame =
        (mode == GAME_MODE_TEAM_DEATHMATCH || mode == GAME_MODE_CAPTURE_THE_F) ? 1 : 0;
    publishToScripts("zubRound", this);
}

ServerRound::~ServerRound()
{
    deleteRetiredMaps();
    delete currentMap;
}

bool ServerRound::init()
{
    ServerSettings& s = g_serverSettings;
    s.offline = g_config.getValue<bool>(SETTING_OFFLINE) ? 1 : 0;
    s.timeLimit = g_config.getValue<bool>(SETTING_TIME_LIMIT) ? 1 : 0;
    s.timeLimitValue = g_config.getValue<float>(SETTING_TIME_LIMIT_VALUE) * 60.0f;
    s.scoreLimit = g_config.getValue<bool>(SETTING_SCORE_LIMIT) ? 1 : 0;
    s.scoreLimitValue = g_config.getValue<int>(SETTING_SCORE_LIMIT_VALUE);
    s.timeBetweenRounds = g_config.getValue<float>("TimeBetweenRounds");
    s.gravity = 30.0f;
    s.friction = 1.2f;
    s.destructibleTiles = g_config.getValue<bool>("DestructibleTiles") ? 1 : 0;
    s.movableTiles = g_config.getValue<bool>("MovableTiles") ? 1 : 0;
    s.tilePlacementReach = g_config.getValue<float>("TilePlacementReach");
    s.friendlyFire = g_config.getValue<bool>("FriendlyFire") ? 1 : 0;
    s.numTeams = 2;

    if (!reloadMapList())
        return false;
    shuffleOnWrap();
    mapIndex = 0;
    replaceCurrentMap(new ServerMap(*mapList.front()));
    if (g_serverSettings.gameMode == GAME_MODE_CAPTURE_THE_F)
        currentMap->setNewFs();
    return true;
}

bool ServerRound::reloadMapList()
{
    std::ifstream file(g_currentDirectory + ROUND_MAP_LIST_FILE);
    if (!file)
    {
        std::cout << "Error: Could not load " << ROUND_MAP_LIST_FILE << "." << std::endl;
        return false;
    }
    mapList.clear();
    for (std::string line; std::getline(file, line);)
    {
        if (line.size() < ROUND_MIN_LINE_LENGTH)
            continue;
        ServerMap* map = g_mapManager.getMap(line);
        // A stored map whose file did not load is as good as none.
        if (map == nullptr || !map->isLoaded())
        {
            std::cout << "Error: Could not fetch the map " << line << " specified in " << ROUND_MAP_LIST_FILE << "."
                      << std::endl;
            continue;
        }
        if (!isMapPlayable(*map, line))
            continue;
        std::cout << "Adding map: " << line << std::endl;
        if (map->onAddToMapList())
            mapList.push_back(map);
    }
    if (mapList.empty())
    {
        std::cout << "Error: Map list is empty." << std::endl;
        return false;
    }

    if (currentMap != nullptr)
    {
        if (g_config.getValue<bool>(SETTING_SHUFFLE_MAP_LIST))
        {
            std::cout << "Shuffling maps." << std::endl;
            shuffleMapList();
        }
        mapIndex = findMapIndex(currentMap->getFileName());
        // The current map is no longer listed: the first map of the new list comes next.
        if (mapIndex == -1)
            nextMap(false);
    }
    return true;
}

bool ServerRound::isMapPlayable(const ServerMap& map, const std::string& line) const
{
    const std::string where = line + " specified in " + ROUND_MAP_LIST_FILE;
    if (g_serverSettings.gameMode == GAME_MODE_CAPTURE_THE_F &&
        (!isPlaced(map.fSpawners[0].x) || !isPlaced(map.fSpawners[1].x)))
    {
        std::cout << "Warning: The map " << where << " lacks F spawner(s). Skipping map." << std::endl;
        return false;
    }
    if (g_serverSettings.teamGame != 0)
    {
        if (map.playerSpawnersBlue.empty() || map.playerSpawnersRed.empty())
        {
            std::cout << "Warning: The map " << where << " lacks team spawner(s). Skipping map." << std::endl;
            return false;
        }
    }
    else if (map.playerSpawners.empty())
    {
        std::cout << "Warning: The map " << where << " lacks player spawners. Skipping map." << std::endl;
        return false;
    }
    if (g_resourceManager.getFileCheckSum(SERVER_RESOURCE_TILESET_PREFIX + map.tilesetFilename) == 0)
    {
        std::cout << "Warning: Tileset file not found for " << where << ". Skipping map." << std::endl;
        return false;
    }
    const bool backMissing = !map.groundSpritesBack.empty() &&
        g_resourceManager.getFileCheckSum(SERVER_RESOURCE_SCENERY_PREFIX + map.groundSpritesBack) == 0;
    const bool midMissing = !backMissing && !map.groundSpritesMid.empty() &&
        g_resourceManager.getFileCheckSum(SERVER_RESOURCE_SCENERY_PREFIX + map.groundSpritesMid) == 0;
    if (backMissing || midMissing)
    {
        std::cout << "Warning: Background image file not found for " << where << ". Skipping map." << std::endl;
        return false;
    }
    return true;
}

bool ServerRound::isMapInList(const std::string& fileName) const
{
    return findMapIndex(fileName) >= 0;
}

int ServerRound::findMapIndex(const std::string& fileName) const
{
    const auto listed = std::find_if(mapList.begin(), mapList.end(),
        [&fileName](const ServerMap* map) { return map->getFileName() == fileName; });
    return listed == mapList.end() ? -1 : static_cast<int>(listed - mapList.begin());
}

void ServerRound::replaceMapPtr(const ServerMap* oldMap, ServerMap* newMap)
{
    for (ServerMap*& entry : mapList)
    {
        if (entry == oldMap)
            entry = newMap;
    }
}

bool ServerRound::setMapFromList(const std::string& fileName)
{
    // A map listed twice keeps its own place in the rotation.
    const bool atEntry = mapIndex >= 0 && static_cast<size_t>(mapIndex) < mapList.size() &&
                         mapList[static_cast<size_t>(mapIndex)]->getFileName() == fileName;
    if (!atEntry)
    {
        const int listed = findMapIndex(fileName);
        if (listed < 0)
            return false;
        mapIndex = listed;
    }
    replaceCurrentMap(new ServerMap(*mapList[static_cast<size_t>(mapIndex)]));
    return true;
}

void ServerRound::replaceCurrentMap(ServerMap* copy)
{
    if (currentMap != nullptr)
        retiredMaps.push_back(currentMap);
    currentMap = copy;
    // Scripts that still run before the next round's script is loaded see the new copy.
    ServerMap::setScriptMap(currentMap);
}

uint64_t ServerRound::currentMapId() const
{
    return currentMap != nullptr ? currentMap->getScriptMapId() : 0;
}

void ServerRound::deleteRetiredMaps()
{
    for (ServerMap* map : retiredMaps)
        delete map;
    retiredMaps.clear();
}

void ServerRound::shuffleMapList()
{
    for (size_t i = 1; i < mapList.size(); ++i)
        std::swap(mapList[i], mapList[static_cast<size_t>(std::rand()) % (i + 1)]);
}

void ServerRound::shuffleOnWrap()
{
    if (g_config.getValue<bool>(SETTING_SHUFFLE_MAP_LIST) && mapList.size() >= 2)
    {
        std::cout << "Shuffling maps." << std::endl;
        shuffleMapList();
    }
}

void ServerRound::beginRoundEnd()
{
    std::cout << "Ending round." << std::endl;
    g_playerManager.onRoundEnd();
    state = ROUND_STATE_INTERMISSION;
    // What its scripts made and never added ends with the round: nothing goes live on another map.
    g_projectileManager.clearPending();
    g_grenadeManager.clearPending();
}

void ServerRound::finishRoundEnd()
{
    RakNet::BitStream roundEnd;
    writeRoundEndMessage(roundEnd, currentMap != nullptr ? currentMap->getName() : std::string(),
        g_playerManager.awards);
    g_playerManager.sendToAll(roundEnd, RELIABLE_ORDERED);

    g_playerManager.sendUpdateToLobby();
    g_playerManager.sendAllPlayerStats(true);
    if (currentMap != nullptr)
    {
        if (g_serverSettings.gameMode == GAME_MODE_CAPTURE_THE_F)
            currentMap->setNewFs();
        // Every client loads the next map during the intermission.
        currentMap->sendToAllPlayers();
    }
    roundTimer.restart();
    lobbyUpdateTimer.stop();
    lobbyUpdateTimer.reset();
}

void ServerRound::endRound(const std::string& fileName)
{
    beginRoundEnd();
    if (!setMapFromList(fileName))
        std::cout << "Error: Failed to change map to " << fileName << ". Map not found." << std::endl;
    finishRoundEnd();
}

void ServerRound::replayCurrentMap(bool startNow)
{
    std::cout << "Warning: The map list is empty. Playing the current map again." << std::endl;
    beginRoundEnd();
    if (currentMap != nullptr)
    {
        const ServerMap* stored = g_mapManager.getMap(currentMap->getFileName());
        if (stored != nullptr && stored->isLoaded())
            replaceCurrentMap(new ServerMap(*stored));
    }
    finishRoundEnd();
    if (startNow)
        startRound();
}

void ServerRound::startRound()
{
    std::cout << "Starting a new " << getGameModeString(g_serverSettings.gameMode) << " round." << std::endl;
    std::cout << "Map is \"" << (currentMap != nullptr ? currentMap->getName() : std::string()) << "\"." << std::endl;
    state = ROUND_STATE_PLAYING;
    g_playerManager.resetPlayers();
    g_playerManager.awards.reset();
    g_projectileManager.clear();
    g_grenadeManager.clear();
    g_activeDeflects.clear();
    renewLuaWindows();
    blueScore = 0;
    redScore = 0;
    if (currentMap != nullptr)
        currentMap->onRoundBegin();

    RakNet::BitStream started;
    writeRoundStartedMessage(started);
    g_playerManager.sendToAll(started, RELIABLE_ORDERED);

    g_playerManager.spawnPlayers();
    roundTimer.restart();
    lobbyUpdateTimer.restart();
    // One simulation step is due at once.
    g_physicsUpdateTimer.startTime = getClockTime() - PHYSICS_UPDATE_INTERVAL;
    g_physicsUpdateTimer.elapsedTime = PHYSICS_UPDATE_INTERVAL;
}

void ServerRound::nextMap(bool startNow)
{
    if (mapList.empty())
    {
        replayCurrentMap(startNow);
        return;
    }
    ++mapIndex;
    if (mapIndex < 0 || static_cast<size_t>(mapIndex) >= mapList.size())
    {
        shuffleOnWrap();
        mapIndex = 0;
    }
    endRound(mapList[static_cast<size_t>(mapIndex)]->getFileName());
    if (startNow)
        startRound();
}

void ServerRound::prevMap(bool startNow)
{
    if (mapList.empty())
    {
        replayCurrentMap(startNow);
        return;
    }
    --mapIndex;
    if (mapIndex < 0)
        shuffleOnWrap();
    if (mapIndex < 0 || static_cast<size_t>(mapIndex) >= mapList.size())
        mapIndex = static_cast<int>(mapList.size()) - 1;
    endRound(mapList[static_cast<size_t>(mapIndex)]->getFileName());
    if (startNow)
        startRound();
}

void ServerRound::setMap(const std::string& fileName, bool startNow)
{
    if (mapList.empty())
    {
        replayCurrentMap(startNow);
        return;
    }
    const int listed = findMapIndex(fileName);
    if (listed < 0)
    {
        std::cout << "Error: Failed to change map to " << fileName << ". Map not found." << std::endl;
        return;
    }
    mapIndex = listed;
    endRound(fileName);
    if (startNow)
        startRound();
}

void ServerRound::askMapChange(ScriptMapChange change, const std::string& fileName, bool startNow)
{
    pendingMapChange = PendingMapChange{change, fileName, startNow, currentMapId()};
}

void ServerRound::applyScriptMapChange()
{
    if (!pendingMapChange || isLuaEntryRunning())
        return;
    const PendingMapChange pending = *pendingMapChange;
    pendingMapChange.reset();
    // The console, a command, a vote or a kill at the score limit changed the map meanwhile.
    if (pending.askedOn != currentMapId())
        return;
    switch (pending.change)
    {
    case ScriptMapChange::NEXT:
        nextMap(pending.startNow);
        break;
    case ScriptMapChange::PREVIOUS:
        prevMap(pending.startNow);
        break;
    case ScriptMapChange::NAMED:
        setMap(pending.fileName, pending.startNow);
        break;
    }
}

void ServerRound::update()
{
    roundTimer.update();
    lobbyUpdateTimer.update();
    switch (state)
    {
    case ROUND_STATE_INTERMISSION:
        if (getRoundTimeS() > g_serverSettings.timeBetweenRounds)
            startRound();
        break;
    case ROUND_STATE_PLAYING:
        if (g_serverSettings.timeLimit != 0 && getRoundTimeS() > g_serverSettings.timeLimitValue)
        {
            std::cout << "Time limit has been reached." << std::endl;
            RakNet::BitStream info;
            writeRoundInfoMessage(info, state, roundTimer.elapsedTime);
            g_playerManager.sendToAll(info, RELIABLE_ORDERED);
            nextMap(false);
            break;
        }
        if (lobbyUpdateTimer.elapsedTime > ROUND_LOBBY_UPDATE_INTERVAL)
        {
            g_playerManager.sendUpdateToLobby();
            lobbyUpdateTimer.restart();
        }
        break;
    default:
        std::cout << "Error: Unknown round state in ServerRound::update." << std::endl;
        break;
    }
}

void ServerRound::cleanup()
{
}

std::string ServerRound::toString() const
{
    return "Round time: " + tToString(getRoundTimeS()) + " | Map: " +
           (currentMap != nullptr ? currentMap->getName() : std::string());
}

float ServerRound::getRoundTimeS() const
{
    return static_cast<float>(roundTimer.elapsedTime) / 1000.0f;
}

std::string ServerRound::getRoundTimeMinsSecs() const
{
    return msToMinutesSecs(roundTimer.elapsedTime);
}

std::string ServerRound::getRoundTimeHoursMinsSecs() const
{
    return msToHMS(roundTimer.elapsedTime, true);
}
