// One whole simulation step with a full server of 16 players playing on the example map Rusty Yard:
// they run, turn, jump, climb, crouch and stomp with inputs changing every few steps, land on
// platforms and on each other, and die on its spikes and lava (the dead spawn again between steps).
// Each step is timed on its own; the report gives the percentiles of the single steps. The same
// with 5,000 piles of build tiles lying on the map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ConfigFile.h"
#include "Main.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "TimerC.h"

namespace
{

// Keys of the input phases a player goes through, a phase lasting PHASE_STEPS steps.
const uint32_t PHASE_KEYS[] = {KEY_RIGHT, KEY_RIGHT | KEY_UP, KEY_LEFT, KEY_UP, KEY_DOWN, KEY_LEFT | KEY_UP, 0,
    KEY_DOWN | KEY_RIGHT};
const int PHASE_COUNT = sizeof(PHASE_KEYS) / sizeof(PHASE_KEYS[0]);
const int PHASE_STEPS = 20;

// The round playing a copy of Rusty Yard with MAX_PLAYERS spawned players; everything put back
// afterwards.
class FullRound
{
public:
    FullRound() : savedConfig(g_config), savedDirectory(g_currentDirectory), savedSettings(g_serverSettings)
    {
        g_currentDirectory = std::string(ZUB_SOURCE_DIR) + "/server/";
        g_config.values["MaxPlayers"] = std::to_string(MAX_PLAYERS);
        g_config.values["PlayerStartHealth"] = "100";
        g_config.values["PlayerStartSauce"] = "50";
        g_config.values["PlayerSpawnProtectDuration"] = "1";
        g_serverSettings.gameMode = GAME_MODE_DEATHMATCH;
        g_serverSettings.teamGame = 0;
        g_serverSettings.scoreLimit = 0;
        g_serverSettings.timeLimit = 0;
        g_serverSettings.gravity = 30.0f;
        g_serverSettings.friction = 1.2f;
        g_serverSettings.numTeams = 2;
        g_serverSettings.destructibleTiles = 1;
        g_timer.restart();
        round.reset(new ServerRound(GAME_MODE_DEATHMATCH));
        g_round = round.get();
        stored.reset(new ServerMap("dm_rusty_yard.zbm"));
        round->currentMap = new ServerMap(*stored);
        round->currentMap->onRoundBegin();
        round->state = ROUND_STATE_PLAYING;
        for (int i = 0; i < MAX_PLAYERS; ++i)
        {
            ServerPlayer* player = new ServerPlayer("Bench" + std::to_string(i + 1), RakNet::RakNetGUID(7000 + i),
                g_playerManager.getNewShortId());
            player->setState(PSTATE_IN_GAME);
            if (!g_playerManager.addPlayer(player))
            {
                delete player;
                continue;
            }
            players.push_back(player);
            player->spawn();
        }
    }

    ~FullRound()
    {
        for (ServerPlayer* player : players)
            g_playerManager.removePlayer(player);
        g_round = nullptr;
        round.reset();
        g_config = savedConfig;
        g_currentDirectory = savedDirectory;
        g_serverSettings = savedSettings;
    }

    FullRound(const FullRound&) = delete;
    FullRound& operator=(const FullRound&) = delete;

    bool ready() const { return stored->isLoaded() && players.size() == size_t(MAX_PLAYERS); }

    // Between steps: the inputs of this step, as the clients' reports set them, and the dead
    // back in the game.
    void prepareStep(int step)
    {
        g_timer.elapsedTime += PHYSICS_UPDATE_INTERVAL;
        for (size_t i = 0; i < players.size(); ++i)
        {
            ServerPlayer& player = *players[i];
            if (!player.hasState(PSTATE_SPAWNED))
            {
                player.spawn();
                continue;
            }
            // Each player on his own schedule, so that inputs change in most steps.
            const int phase = ((step + int(i) * 7) / PHASE_STEPS) % PHASE_COUNT;
            const uint32_t keys = PHASE_KEYS[phase];
            if (keys != player.keys || player.movementId == 0)
            {
                PlayerMovement report{};
                report.keys = keys;
                player.addPlayerMovement(report);
            }
        }
    }

    std::vector<ServerPlayer*> players;

private:
    ConfigFile savedConfig;
    std::string savedDirectory;
    ServerSettings savedSettings;
    std::unique_ptr<ServerRound> round;
    std::unique_ptr<ServerMap> stored;
};

double percentile(std::vector<double> sorted, double p)
{
    std::sort(sorted.begin(), sorted.end());
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * double(sorted.size())));
    return sorted[index];
}

// Tops the map's piles up to `count` one-tile piles on free cells drawn from `random` (the players
// take piles as they run into them).
void topUpPiles(ServerMap& map, size_t count, std::mt19937& random)
{
    std::uniform_int_distribution<int> column(0, map.width - 1);
    std::uniform_int_distribution<int> row(0, map.height - 1);
    while (map.buildTilePiles.size() < count)
    {
        const int x = column(random);
        const int y = row(random);
        if (map.isTileSolid(x, y))
            continue;
        MoBuildTile tile;
        tile.x = static_cast<float>(x * MAP_TILE_SIZE + MAP_TILE_SIZE / 2);
        tile.y = static_cast<float>(y * MAP_TILE_SIZE + MAP_TILE_SIZE / 2);
        tile.tilesetX = 1;
        tile.flags = TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE;
        tile.health = 20;
        map.buildTilePiles.push_back({tile});
    }
}

// Every step timed on its own; with piles, the map holds that many before each step.
void measureSteps(benchmark::State& state, size_t piles)
{
    QuietStdout quiet;
    FullRound round;
    if (!round.ready())
    {
        state.SkipWithError("Rusty Yard or the players could not be set up");
        return;
    }
    std::mt19937 random(20240612);
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(state.max_iterations));
    int step = 0;
    uint64_t deaths = 0;
    uint64_t stomps = 0;
    uint64_t stompHits = 0;
    uint64_t pilesTaken = 0;
    std::vector<bool> stomping(round.players.size());
    for (auto _ : state)
    {
        round.prepareStep(step++);
        if (piles > 0)
            topUpPiles(*g_round->getMap(), piles, random);
        for (size_t i = 0; i < round.players.size(); ++i)
            stomping[i] = round.players[i]->hasState(PSTATE_STOMPING);
        const auto start = std::chrono::steady_clock::now();
        runSimulationStep();
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        if (piles > 0)
            pilesTaken += piles - std::min(piles, g_round->getMap()->buildTilePiles.size());
        // A stomp that met a player bounces the stomper up at his jump speed.
        for (size_t i = 0; i < round.players.size(); ++i)
        {
            const ServerPlayer& player = *round.players[i];
            if (stomping[i] && !player.hasState(PSTATE_STOMPING) && player.velocity.y == -player.jumpSpeed)
                ++stompHits;
        }
    }
    for (const ServerPlayer* player : round.players)
    {
        deaths += player->getDeaths();
        stomps += player->stomps;
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
    state.counters["deaths"] = double(deaths);
    state.counters["stomps"] = double(stompHits);
    state.counters["stomp_kills"] = double(stomps);
    if (piles > 0)
        state.counters["piles_taken"] = double(pilesTaken);
}

void BM_SimulationStep16Players(benchmark::State& state)
{
    measureSteps(state, 0);
}
BENCHMARK(BM_SimulationStep16Players)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);


// An explosion-heavy round with "MovableTiles": 5,000 piles lying on the map, every player's walk
// into them tested each step.
void BM_SimulationStep16Players5000Piles(benchmark::State& state)
{
    measureSteps(state, 5000);
}
BENCHMARK(BM_SimulationStep16Players5000Piles)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

}
