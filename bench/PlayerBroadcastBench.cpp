// The most frequent message, ID_PLAYER_POSITIONS, for a full server of 16 spawned players, and
// the registry's snapshot walk that every per-player pass of a step goes through.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "BitStream.h"
#include "ConfigFile.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"

namespace
{

// A registry of its own holding MAX_PLAYERS spawned players running right along a row;
// g_config's "MaxPlayers" is set to admit them and put back afterwards.
class FullServer
{
public:
    FullServer() : savedConfig(g_config)
    {
        g_config.values["MaxPlayers"] = std::to_string(MAX_PLAYERS);
        for (int i = 0; i < MAX_PLAYERS; ++i)
        {
            ServerPlayer* player = new ServerPlayer("Player" + std::to_string(i + 1),
                RakNet::RakNetGUID(5000 + i), manager.getNewShortId());
            player->x = 100.0f + i * 300.0f;
            player->y = 1800.0f;
            player->velocity.x = 250.0f;
            player->setState(PSTATE_SPAWNED);
            if (!manager.addPlayer(player))
                delete player;
        }
    }
    ~FullServer() { g_config = savedConfig; }
    FullServer(const FullServer&) = delete;
    FullServer& operator=(const FullServer&) = delete;

    // One step of running: a few pixels to the right, wrapping at the map's far side.
    void movePlayers()
    {
        for (ServerPlayer* player : manager.players)
        {
            player->x += player->velocity.x * (PHYSICS_UPDATE_INTERVAL / 1000.0f);
            if (player->x > 7900.0f)
                player->x = 100.0f;
        }
    }

    ConfigFile savedConfig;
    ServerPlayerManager manager;
};

// The full form, sent every 500 ms: every spawned player with position, states and direction.
void BM_PlayerPositionsFull(benchmark::State& state)
{
    FullServer server;
    uint64_t now = 1000;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        now += SERVER_PLAYER_MANAGER_FULL_POSITIONS_INTERVAL + 1;
        RakNet::BitStream bs;
        const bool written = server.manager.writePlayerPositions(bs, now);
        benchmark::DoNotOptimize(written);
        bytes = bs.GetNumberOfBytesUsed();
    }
    state.counters["players"] = static_cast<double>(server.manager.players.size());
    state.counters["msgBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PlayerPositionsFull);

// The delta form in between: all 16 players moved since the last message, so each is listed
// with its new x and the sent values are brought up to date.
void BM_PlayerPositionsDelta(benchmark::State& state)
{
    FullServer server;
    const uint64_t now = 1000;
    server.manager.lastSentForced = now;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        // 16 additions: negligible beside the message, and cheaper than pausing the timer.
        server.movePlayers();
        RakNet::BitStream bs;
        const bool written = server.manager.writePlayerPositions(bs, now);
        benchmark::DoNotOptimize(written);
        bytes = bs.GetNumberOfBytesUsed();
    }
    state.counters["players"] = static_cast<double>(server.manager.players.size());
    state.counters["msgBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PlayerPositionsDelta);

// forEachSpawnedPlayerSnapshot over 16 players: the snapshot, the re-check of each entry and
// the call.
void BM_PlayerSnapshotWalk(benchmark::State& state)
{
    FullServer server;
    for (auto _ : state)
    {
        float sum = 0.0f;
        server.manager.forEachSpawnedPlayerSnapshot([&sum](ServerPlayer& player) { sum += player.x; });
        benchmark::DoNotOptimize(sum);
    }
    state.counters["players"] = static_cast<double>(server.manager.players.size());
}
BENCHMARK(BM_PlayerSnapshotWalk);

}  // namespace
