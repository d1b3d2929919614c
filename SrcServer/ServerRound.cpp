#include "ServerRound.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <utility>

#include "BitStream.h"
#include "ConfigFile.h"
#include "DeflectInfo.h"
#include "GetTime.h"
#include "Main.h"
#include "Packets.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerMapManager.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerSettings.h"
#include "Utility.h"

ServerRound* g_round = nullptr;

ServerRound::ServerRound(GameMode mode)
    : state(ROUND_STATE_INTERMISSION), blueScore(0), redScore(0), currentMap(nullptr), mapIndex(-1)
{
    g_serverSettings.gameMode = mode;
    g_serverSettings.teamGame =
        (mode == GAME_MODE_TEAM_DEATHMATCH || mode == GAME_MODE_CAPTURE_THE_F) ? 1 : 0;
}

ServerRound::~ServerRound()
{
    delete currentMap;
}

bool ServerRound::init()
{
    ServerSettings& s = g_serverSettings;
    s.offline = g_config.getValue<bool>("Offline") ? 1 : 0;
    s.timeLimit = g_config.getValue<bool>("TimeLimit") ? 1 : 0;
    s.timeLimitValue = g_config.getValue<float>("TimeLimitValue") * 60.0f;
    s.scoreLimit = g_config.getValue<bool>("ScoreLimit") ? 1 : 0;
    s.scoreLimitValue = g_config.getValue<int>("ScoreLimitValue");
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
    if (g_config.getValue<bool>("ShuffleMapList") && mapList.size() >= 2)
    {
        std::cout << "Shuffling maps." << std::endl;
        shuffleMapList();
    }
    mapIndex = 0;
    delete currentMap;
    currentMap = new ServerMap(*mapList.front());
    return true;
}

bool ServerRound::reloadMapList()
{
    std::ifstream file(g_currentDirectory + "Settings/ServerMapList.cfg");
    if (!file)
    {
        std::cout << "Error: Could not load Settings/ServerMapList.cfg." << std::endl;
        return false;
    }
    mapList.clear();
    for (std::string line; std::getline(file, line);)
    {
        if (line.size() <= 3)
            continue;
        ServerMap* map = g_mapManager.getMap(line);
        if (map == nullptr)
        {
            std::cout << "Error: Could not fetch the map " << line << " specified in Settings/ServerMapList.cfg."
                      << std::endl;
            continue;
        }
        if (!isMapPlayable(*map, line))
            continue;
        std::cout << "Adding map: " << line << std::endl;
        mapList.push_back(map);
    }
    if (mapList.empty())
    {
        std::cout << "Error: Map list is empty." << std::endl;
        return false;
    }
    return true;
}

bool ServerRound::isMapPlayable(const ServerMap& map, const std::string& line) const
{
    const std::string where = line + " specified in Settings/ServerMapList.cfg";
    if (g_serverSettings.gameMode == GAME_MODE_CAPTURE_THE_F &&
        (map.fSpawners[0].x < -9000.0f || map.fSpawners[1].x < -9000.0f))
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
    return true;
}

void ServerRound::shuffleMapList()
{
    for (size_t i = 1; i < mapList.size(); ++i)
        std::swap(mapList[i], mapList[static_cast<size_t>(std::rand()) % (i + 1)]);
}

void ServerRound::startRound()
{
    std::cout << "Starting a new " << getGameModeString(g_serverSettings.gameMode) << " round." << std::endl;
    if (currentMap != nullptr)
        std::cout << "Map is \"" << currentMap->getName() << "\"." << std::endl;
    state = ROUND_STATE_PLAYING;
    g_playerManager.resetPlayers();
    g_projectileManager.clear();
    g_grenadeManager.clear();
    g_activeDeflects.clear();
    blueScore = 0;
    redScore = 0;

    RakNet::BitStream bs;
    bs.Write(static_cast<RakNet::MessageID>(ID_CONTROL));
    bs.Write(static_cast<uint8_t>(CONTROL_ROUND_STARTED));
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);

    g_playerManager.spawnPlayers();
    roundTimer.restart();
    lobbyUpdateTimer.restart();
    // One simulation step is due at once.
    g_physicsUpdateTimer.startTime = RakNet::GetTime() - PHYSICS_UPDATE_INTERVAL;
    g_physicsUpdateTimer.elapsedTime = PHYSICS_UPDATE_INTERVAL;
}

void ServerRound::update()
{
    roundTimer.update();
    lobbyUpdateTimer.update();
    if (state == ROUND_STATE_INTERMISSION)
    {
        if (static_cast<float>(roundTimer.elapsedTime) / 1000.0f > g_serverSettings.timeBetweenRounds)
            startRound();
    }
}

void ServerRound::nextMap(bool startNow)
{
    state = ROUND_STATE_INTERMISSION;
    roundTimer.restart();
    if (startNow)
        startRound();
}

void ServerRound::cleanup()
{
}

std::string ServerRound::toString() const
{
    const float seconds = static_cast<float>(roundTimer.elapsedTime) / 1000.0f;
    return "Round time: " + tToString(seconds) + " | Map: " + (currentMap != nullptr ? currentMap->getName() : "");
}
