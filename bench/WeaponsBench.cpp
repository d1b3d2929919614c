// Projectiles and explosions with a full server of 16 players:
// - one projectile-manager step with 1,000 live projectiles of mixed types over the example map
//   Rusty Yard, contacts with tiles and players included, dead projectiles replaced and dead
//   players spawned again between steps;
// - one Senor Bombus going off among 16 players and 50 Explonades in its radius (the chain) over a
//   band of destructible tiles, the whole of it set up again between explosions.
// Each step or explosion is timed on its own; the counters give the percentiles of a single one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Clock.h"
#include "ConfigFile.h"
#include "DeflectInfo.h"
#include "Directory.h"
#include "ExplosionManager.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "GrenadeTypeManager.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ProjectileTypeManager.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "TimerC.h"
#include "WeaponManager.h"

namespace
{

const size_t LIVE_PROJECTILES = 1000;
const int EXPLONADES = 50;

float randomIn(float low, float high)
{
    return low + (high - low) * float(std::rand()) / float(RAND_MAX);
}

// A round in Deathmatch without limits on the given map with MAX_PLAYERS listed players; every
// process-wide object it touches is put back afterwards.
class BenchRound
{
public:
    explicit BenchRound(ServerMap* map)
    {
        g_weaponManager.init();
        g_grenadeTypeManager.init();
        g_projectileTypeManager.init();
        g_config.values["MaxPlayers"] = std::to_string(MAX_PLAYERS);
        g_config.values["PlayerStartHealth"] = "100";
        g_config.values["PlayerStartSauce"] = "0";
        g_config.values["PlayerSpawnProtectDuration"] = "0";
        g_serverSettings.gameMode = GAME_MODE_DEATHMATCH;
        g_serverSettings.teamGame = 0;
        g_serverSettings.scoreLimit = 0;
        g_serverSettings.timeLimit = 0;
        g_serverSettings.gravity = 30.0f;
        g_serverSettings.friction = 1.2f;
        g_serverSettings.destructibleTiles = 1;
        g_serverSettings.movableTiles = 1;
        g_timer.restart();
        round.reset(new ServerRound(GAME_MODE_DEATHMATCH));
        g_round = round.get();
        round->currentMap = map;
        round->state = ROUND_STATE_PLAYING;
        players = addBenchPlayers(MAX_PLAYERS, 9000);
    }

    ~BenchRound()
    {
        g_projectileManager.clear();
        g_grenadeManager.clear();
        g_activeDeflects.clear();
        for (ServerPlayer* player : players)
            g_playerManager.removePlayer(player);
        g_round = nullptr;
        round.reset();
    }

    BenchRound(const BenchRound&) = delete;
    BenchRound& operator=(const BenchRound&) = delete;

    std::vector<ServerPlayer*> players;

private:
    std::unique_ptr<ServerRound> round;
    SavedServerGlobals saved;
};

// One of the sixteen flying types at a random place of the map, flying a random way.
Projectile* randomProjectile(const ServerMap& map, const std::vector<ServerPlayer*>& players)
{
    const uint16_t type = static_cast<uint16_t>(1 + std::rand() % 16);
    const Vec2f position(randomIn(16.0f, map.getWidthInPixels() - 16.0f), randomIn(16.0f, map.getHeightInPixels() - 16.0f));
    Vec2f velocity(randomIn(100.0f, 500.0f), 0.0f);
    velocity.rotate(randomIn(0.0f, 360.0f));
    const RakNet::RakNetGUID owner = players[static_cast<size_t>(std::rand()) % players.size()]->guid;
    return new Projectile(type, g_projectileManager.takeId(), owner, position, velocity);
}

void BM_ProjectileStep1000Projectiles16Players(benchmark::State& state)
{
    QuietStdout quiet;
    g_currentDirectory = std::string(ZUB_SOURCE_DIR) + "/server/";
    g_weaponManager.init();
    g_grenadeTypeManager.init();
    g_projectileTypeManager.init();
    const ServerMap stored("dm_rusty_yard.zbm");
    if (!stored.isLoaded())
    {
        state.SkipWithError("Rusty Yard could not be loaded");
        return;
    }
    ServerMap* map = new ServerMap(stored);
    BenchRound round(map);
    map->onRoundBegin();
    for (ServerPlayer* player : round.players)
        player->spawn();
    std::srand(7);
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(state.max_iterations));
    uint64_t made = 0;
    for (auto _ : state)
    {
        g_timer.elapsedTime += PHYSICS_UPDATE_INTERVAL;
        for (ServerPlayer* player : round.players)
            if (!player->hasState(PSTATE_SPAWNED))
                player->spawn(true);
        while (g_projectileManager.projectiles.size() < LIVE_PROJECTILES)
        {
            g_projectileManager.add(randomProjectile(*map, round.players));
            ++made;
        }
        const auto start = std::chrono::steady_clock::now();
        g_projectileManager.update(PHYSICS_UPDATE_INTERVAL / 1000.0f);
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        // The map's own step broadcasts (and forgets) the tiles the projectiles changed.
        map->update(PHYSICS_UPDATE_INTERVAL / 1000.0f);
    }
    reportPercentiles(state, micros);
    state.counters["replaced_per_step"] = double(made - LIVE_PROJECTILES) / double(micros.size());
}
BENCHMARK(BM_ProjectileStep1000Projectiles16Players)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

// A room 40 x 24 tiles with a band of destructible tiles (health 255) under the blast's centre.
ServerMap* explosionRoom()
{
    ServerMap* map = new ServerMap("bench-explosion.zbm");
    map->width = 40;
    map->height = 24;
    map->gravity = 1.0f;
    map->friction = 1.0f;
    map->tiles.assign(map->height, std::vector<Tile>(map->width));
    for (int row = 0; row < map->height; ++row)
        for (int column = 0; column < map->width; ++column)
        {
            Tile& tile = map->tiles[row][column];
            if (row == 0 || column == 0 || row >= map->height - 2 || column == map->width - 1)
                tile.flags = TILE_FLAG_SOLID;
            else if (row >= 12 && row <= 14)
            {
                tile.flags = TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE;
                tile.health = 255;
            }
        }
    map->packTiles();
    return map;
}

void BM_BombusAmong16PlayersAnd50Grenades(benchmark::State& state)
{
    QuietStdout quiet;
    ServerMap* map = explosionRoom();
    BenchRound round(map);
    const Vec2f centre(320.0f, 170.0f);
    std::srand(11);
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(state.max_iterations));
    uint64_t chained = 0;
    for (auto _ : state)
    {
        // Everybody back in the blast: players standing around it, Explonades in its radius.
        g_timer.elapsedTime += PHYSICS_UPDATE_INTERVAL;
        for (size_t i = 0; i < round.players.size(); ++i)
        {
            ServerPlayer& player = *round.players[i];
            player.setState(PSTATE_SPAWNED);
            player.playerInfo.health = 100;
            player.x = centre.x - 70.0f + 140.0f * float(i) / float(round.players.size());
            player.y = centre.y - 40.0f;
            player.velocity = Vec2f();
        }
        for (int row = 12; row <= 14; ++row)
            for (int column = 0; column < map->width; ++column)
                if ((map->tiles[row][column].flags & TILE_FLAG_DESTRUCTIBLE) != 0)
                    map->tiles[row][column].damage = 0;
        g_grenadeManager.clear();
        for (int i = 0; i < EXPLONADES; ++i)
        {
            Vec2f offset(randomIn(0.0f, 70.0f), 0.0f);
            offset.rotate(randomIn(0.0f, 360.0f));
            g_grenadeManager.add(new Grenade(GRENADE_TYPE_EXPLONADE, g_grenadeManager.takeId(), round.players[0]->guid,
                centre + offset, Vec2f()));
        }
        Grenade* bombus =
            new Grenade(GRENADE_TYPE_BOMBUS, g_grenadeManager.takeId(), round.players[1]->guid, centre, Vec2f());
        g_grenadeManager.add(bombus);

        const auto start = std::chrono::steady_clock::now();
        ExplosionManager::m_instance.createExplosion(bombus, true);
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        chained += EXPLONADES - g_grenadeManager.grenades.size();
        map->sendTiles();
    }
    reportPercentiles(state, micros);
    state.counters["chained"] = double(chained) / double(micros.size());
}
BENCHMARK(BM_BombusAmong16PlayersAnd50Grenades)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}
