// One whole simulation step with a full server of 16 players playing on the example map Rusty Yard:
// they run, turn, jump, climb, crouch and stomp with inputs changing every few steps, land on
// platforms and on each other, and die on its spikes and lava (the dead spawn again between steps).
// Each step is timed on its own; the report gives the percentiles of the single steps. The loaded
// variant adds what power-ups, status effects, objects and the F cost: every player holds two
// effects and three power-ups, 50 stun fields and clouds are alive, the map has 40 item spawners
// that the players empty with the use key, and both F lie dropped; what runs out is replaced
// between steps. The piled variant has 5,000 piles of build tiles lying on the map, as after an
// explosion-heavy round with "MovableTiles".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Clock.h"
#include "ConfigFile.h"
#include "InteractableObject.h"
#include "IoBraskoStun.h"
#include "IoInfroomCloud.h"
#include "IoMushroomCloud.h"
#include "Main.h"
#include "ServerMap.h"
#include "ServerObjectManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerPlayerPu.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SpeHpDrain.h"
#include "SpeInfernus.h"
#include "TimerC.h"

namespace
{

// Keys of the input phases a player goes through, a phase lasting PHASE_STEPS steps.
const uint32_t PHASE_KEYS[] = {KEY_RIGHT, KEY_RIGHT | KEY_UP, KEY_LEFT, KEY_UP, KEY_DOWN, KEY_LEFT | KEY_UP, 0,
    KEY_DOWN | KEY_RIGHT};
const int PHASE_COUNT = sizeof(PHASE_KEYS) / sizeof(PHASE_KEYS[0]);
const int PHASE_STEPS = 20;

// The load: effects and power-ups per player, live objects, item spawners on the map.
const size_t LOAD_EFFECTS = 2;
const size_t LOAD_POWERUPS = 3;
const size_t LOAD_OBJECTS = 50;
const size_t LOAD_SPAWNERS = 40;
// Power-ups that leave the movement as it is (the hiccup's grenades would change the step).
const uint16_t LOAD_POWERUP_TYPES[] = {PLPU_DEFLECT, PLPU_QUAD_DMG, PLPU_INVIS, PLPU_RAPID_FIRE};

// The game clock of the benchmark: it moves one step per step, so that every timer (stuns, drains,
// power-ups, faces, spawn protection, respawns) runs on the steps' time, not on the wall clock.
uint64_t g_benchNow = 1000000;

uint64_t benchTime()
{
    return g_benchNow;
}

void benchSleep(uint32_t milliseconds)
{
    g_benchNow += milliseconds;
}

// The round playing a copy of Rusty Yard with MAX_PLAYERS spawned players; everything put back
// afterwards.
class FullRound
{
public:
    FullRound()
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
        setClock(benchTime, benchSleep);
        g_timer.restart();
        round.reset(new ServerRound(GAME_MODE_DEATHMATCH));
        g_round = round.get();
        stored.reset(new ServerMap("dm_rusty_yard.zbm"));
        round->currentMap = new ServerMap(*stored);
        round->currentMap->onRoundBegin();
        round->state = ROUND_STATE_PLAYING;
        players = addBenchPlayers(MAX_PLAYERS, 7000);
        for (ServerPlayer* player : players)
            player->spawn();
    }

    ~FullRound()
    {
        ServerObjectManager::m_instance.clear();
        for (ServerPlayer* player : players)
            g_playerManager.removePlayer(player);
        g_round = nullptr;
        round.reset();
        setClock(nullptr, nullptr);
    }

    FullRound(const FullRound&) = delete;
    FullRound& operator=(const FullRound&) = delete;

    bool ready() const { return stored->isLoaded() && players.size() == size_t(MAX_PLAYERS); }

    // Item spawners up to LOAD_SPAWNERS, at the spawn points and spread over the map, refilled a
    // second after they are emptied; the loaded steps then keep the rest of the load up.
    void addLoad()
    {
        loaded = true;
        ServerMap& map = *round->currentMap;
        const auto spawnerCount = [&map] {
            return map.weaponSpawners.size() + map.grenadeSpawners.size() + map.plPuSpawners.size();
        };
        for (size_t i = 0; spawnerCount() < LOAD_SPAWNERS; ++i)
        {
            // At a spawn point's feet, or somewhere along the yard.
            Vec2f at(float(32 + (i * 97) % 560), float(48 + (i * 61) % 240));
            if (i < map.playerSpawners.size())
                at = Vec2f(map.playerSpawners[i].x, map.playerSpawners[i].y + 30.0f);
            if (i % 3 == 0)
            {
                MoWeaponSpawner spawner;
                spawner.x = at.x;
                spawner.y = at.y;
                spawner.respawnSeconds = 1;
                map.weaponSpawners.push_back(spawner);
                map.weaponSpawnerTimers.emplace_back();
                map.weaponSpawnerCandidates.push_back({1, 2, 5, 6});
            }
            else if (i % 3 == 1)
            {
                MoGrenadeSpawner spawner;
                spawner.x = at.x;
                spawner.y = at.y;
                spawner.respawnSeconds = 1;
                map.grenadeSpawners.push_back(spawner);
                map.grenadeSpawnerTimers.emplace_back();
                map.grenadeSpawnerCandidates.push_back({1, 4, 7});
            }
            else
            {
                MoPlPuSpawner spawner;
                spawner.x = at.x;
                spawner.y = at.y;
                spawner.respawnSeconds = 1;
                map.plPuSpawners.push_back(spawner);
                map.plPuSpawnerTimers.emplace_back();
                map.plPuSpawnerCandidates.push_back(std::vector<uint16_t>(std::begin(LOAD_POWERUP_TYPES),
                    std::end(LOAD_POWERUP_TYPES)));
            }
        }
        // Whatever the map gave its own power-up spawners: nothing that changes the movement.
        for (std::vector<uint16_t>& candidates : map.plPuSpawnerCandidates)
            candidates.assign(std::begin(LOAD_POWERUP_TYPES), std::end(LOAD_POWERUP_TYPES));
        for (MoPlPuSpawner& spawner : map.plPuSpawners)
            spawner.currentItem = PLPU_INVIS;
        map.spawnAllWeaponSpawners();
        map.spawnAllGrenadeSpawners();
        map.spawnAllPlPuSpawners();
    }

    // Between steps: the inputs of this step, as the clients' reports set them, and the dead
    // back in the game.
    void prepareStep(int step)
    {
        benchSleep(PHYSICS_UPDATE_INTERVAL);
        g_timer.update();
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
            uint32_t keys = PHASE_KEYS[phase];
            // Loaded, every other phase holds the use key.
            if (loaded && phase % 2 == 0)
                keys |= KEY_USE;
            if (keys != player.keys || player.movementId == 0)
            {
                PlayerMovement report{};
                report.keys = keys;
                player.addPlayerMovement(report);
            }
        }
        if (loaded)
            refreshLoad(step);
    }

    std::vector<ServerPlayer*> players;

private:
    // What ran out since the last step comes back: effects, power-ups, objects, the dropped F.
    void refreshLoad(int step)
    {
        for (size_t i = 0; i < players.size(); ++i)
        {
            ServerPlayer& player = *players[i];
            if (!player.hasState(PSTATE_SPAWNED))
                continue;
            // A Musklo drain credited to the next player, and a long flame cool-down.
            if (player.getServerPlayerEffect(SPE_MUSKLO_DRAIN) == nullptr)
            {
                ServerPlayerEffect* drain = new SpeHpDrain(&player, players[(i + 1) % players.size()]->guid, 10, 500,
                    SPE_MUSKLO_DRAIN);
                drain->init();
                player.addServerPlayerEffect(drain);
            }
            if (player.getServerPlayerEffect(SPE_INFERNUS) == nullptr)
            {
                ServerPlayerEffect* cooldown = new SpeInfernus(&player, 60000);
                cooldown->init();
                player.addServerPlayerEffect(cooldown);
            }
            for (size_t k = 0; player.powerupList.size() < LOAD_POWERUPS && k < std::size(LOAD_POWERUP_TYPES); ++k)
                if (!player.hasPowerup(LOAD_POWERUP_TYPES[(i + k) % std::size(LOAD_POWERUP_TYPES)]))
                    player.pickupPlPu(LOAD_POWERUP_TYPES[(i + k) % std::size(LOAD_POWERUP_TYPES)]);
        }
        // One object in ten lies on a player (a stun field, a mushroom or an Infroom cloud in turn);
        // the others lie where nobody is, as objects left in walls and corners do.
        ServerObjectManager& objects = ServerObjectManager::m_instance;
        for (size_t i = objects.objects.size(); i < LOAD_OBJECTS; ++i)
        {
            const size_t seed = size_t(step) * 31 + i * 17;
            const ServerPlayer& target = *players[seed % players.size()];
            const bool onPlayer = seed % 10 == 0 && target.hasState(PSTATE_SPAWNED);
            const Vec2f at = onPlayer ? target.getCenterPos() : Vec2f(float(16 + (seed * 53) % 600), -200.0f);
            switch ((seed / 10) % 3)
            {
            case 0:
                objects.add(new IoBraskoStun(at));
                break;
            case 1:
                objects.add(new IoMushroomCloud(at));
                break;
            default:
                objects.add(new IoInfroomCloud(at, players[(seed + 1) % players.size()]->guid));
                break;
            }
        }
        ServerMap& map = *round->currentMap;
        for (int team = 0; team < 2; ++team)
        {
            MoFSpawner& f = map.fSpawners[team];
            if (f.atBase == 0)
                continue;
            // Dropped high over the yard: it falls, lands and waits for its minute.
            f.atBase = 0;
            f.dropX = team == 0 ? 120.0f : 480.0f;
            f.dropY = 20.0f;
            map.fReturnTimers[team].restart();
        }
    }

    std::unique_ptr<ServerRound> round;
    std::unique_ptr<ServerMap> stored;
    bool loaded = false;
    // Last: put back before the map copy goes, as the destructor's own work ends.
    SavedServerGlobals saved;
};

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
        map.buildTilePiles.add({tile});
    }
}

// The steps of the benchmarks: the plain round, or with the load, or with that many piles lying
// on the map before each step.
void runSteps(benchmark::State& state, bool withLoad, size_t piles = 0)
{
    QuietStdout quiet;
    FullRound round;
    if (!round.ready())
    {
        state.SkipWithError("Rusty Yard or the players could not be set up");
        return;
    }
    if (withLoad)
        round.addLoad();
    std::mt19937 random(20240612);
    uint64_t pilesTaken = 0;
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(state.max_iterations));
    int step = 0;
    uint64_t deaths = 0;
    uint64_t stomps = 0;
    uint64_t stompHits = 0;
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
    reportPercentiles(state, micros);
    state.counters["deaths"] = double(deaths);
    state.counters["stomps"] = double(stompHits);
    state.counters["stomp_kills"] = double(stomps);
    if (piles > 0)
        state.counters["piles_taken"] = double(pilesTaken);
}

void BM_SimulationStep16Players(benchmark::State& state)
{
    runSteps(state, false);
}
BENCHMARK(BM_SimulationStep16Players)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_SimulationStep16PlayersLoaded(benchmark::State& state)
{
    runSteps(state, true);
}
BENCHMARK(BM_SimulationStep16PlayersLoaded)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);


void BM_SimulationStep16Players5000Piles(benchmark::State& state)
{
    runSteps(state, false, 5000);
}
BENCHMARK(BM_SimulationStep16Players5000Piles)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

}
