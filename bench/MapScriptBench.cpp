// Map scripts: one simulation step of 16 players on a scripted map whose "mapOnUpdate" runs every
// step and whose "mapOnTilePlayerCollision" hears each player touch two tagged cells (with and
// without the instruction budget, and the same map without a script for comparison); and moving a
// group of 1000 cells with the tile-update message it makes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <lua.hpp>

#include "BenchSupport.h"
#include "BitStream.h"
#include "ConfigFile.h"
#include "Main.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "TimerC.h"

namespace
{
namespace fs = std::filesystem;

const int PLAYERS = 16;
const int FLOOR_ROW = 18;

const char* const BENCH_SCRIPT = "steps = 0\n"
                                 "touches = 0\n"
                                 "function mapOnUpdate() steps = steps + 1 end\n"
                                 "function mapOnTilePlayerCollision(tag, x, y, player)\n"
                                 "  if tag == 9 then touches = touches + 1 end\n"
                                 "end\n";

// A map made in memory: width x height cells, a floor, nothing else.
ServerMap* roomMap(int width, int height)
{
    ServerMap* map = new ServerMap("bench-in-memory.zbm");
    map->width = static_cast<uint16_t>(width);
    map->height = static_cast<uint16_t>(height);
    map->tiles.assign(static_cast<size_t>(height), std::vector<Tile>(static_cast<size_t>(width)));
    for (int row = FLOOR_ROW; row < height; ++row)
        for (Tile& tile : map->tiles[static_cast<size_t>(row)])
            tile.flags = TILE_FLAG_SOLID;
    map->packTiles();
    return map;
}

// A round on a 52 x 20 room with 16 players standing on its floor, each with two tagged cells
// (tag 9, not solid) in his body; with the bench script when scripted. Everything is put back
// afterwards.
class ScriptedRound
{
public:
    explicit ScriptedRound(bool scripted)
    {
        directory = fs::temp_directory_path() / ("zub-script-bench-" + std::to_string(::getpid()));
        fs::create_directories(directory / "UserData" / "Maps");
        std::ofstream(directory / "UserData" / "Maps" / "bench.lua") << BENCH_SCRIPT;
        g_currentDirectory = directory.string() + "/";
        g_config.values["MaxPlayers"] = std::to_string(PLAYERS);
        g_serverSettings.gameMode = GAME_MODE_DEATHMATCH;
        g_serverSettings.gravity = 30.0f;
        g_serverSettings.friction = 1.2f;
        g_serverSettings.scoreLimit = 0;
        g_serverSettings.timeLimit = 0;
        g_timer.restart();
        initLua();
        round.reset(new ServerRound(GAME_MODE_DEATHMATCH));
        g_round = round.get();
        ServerMap* map = roomMap(3 * PLAYERS + 4, 20);
        for (int i = 0; i < PLAYERS; ++i)
        {
            const int column = 2 + 3 * i;
            for (const int row : {FLOOR_ROW - 2, FLOOR_ROW - 1})
            {
                Tile& tile = map->tiles[static_cast<size_t>(row)][static_cast<size_t>(column)];
                tile.flags = TILE_FLAG_TAGGED;
                tile.tag = 9;
            }
        }
        if (scripted)
            map->scriptFilename = "bench.lua";
        round->currentMap = map;
        map->onRoundBegin();
        round->state = ROUND_STATE_PLAYING;
        players = addBenchPlayers(PLAYERS, 8000);
        for (size_t i = 0; i < players.size(); ++i)
        {
            ServerPlayer* player = players[i];
            // The body's columns are those of the player's two tagged cells.
            player->x = float(16 * (2 + 3 * i) - 2);
            player->y = float(16 * FLOOR_ROW - 29);
            player->setState(PSTATE_IN_GAME | PSTATE_SPAWNED | PSTATE_ON_GROUND);
            player->playerInfo.health = 100;
            player->spawnTime = g_timer.elapsedTime;
        }
    }

    ~ScriptedRound()
    {
        for (ServerPlayer* player : players)
            g_playerManager.removePlayer(player);
        g_round = nullptr;
        round.reset();
        closeLua();
        setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    ScriptedRound(const ScriptedRound&) = delete;
    ScriptedRound& operator=(const ScriptedRound&) = delete;

    bool ready() const { return players.size() == size_t(PLAYERS); }

    // A global number of the script.
    static double scriptNumber(const char* name)
    {
        lua_State* L = g_lua;
        lua_getglobal(L, name);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    std::vector<ServerPlayer*> players;

private:
    fs::path directory;
    std::unique_ptr<ServerRound> round;
    SavedServerGlobals saved;
};

// state.range(0): 0 the map without a script, 1 scripted with the instruction budget, 2 scripted
// without it.
void BM_ScriptedStep16Players(benchmark::State& state)
{
    QuietStdout quiet;
    const bool scripted = state.range(0) != 0;
    ScriptedRound round(scripted);
    if (state.range(0) == 2)
        setLuaInstructionBudget(0);
    if (!round.ready())
    {
        state.SkipWithError("the players could not be set up");
        return;
    }
    for (auto _ : state)
    {
        g_timer.elapsedTime += PHYSICS_UPDATE_INTERVAL;
        runSimulationStep();
    }
    if (scripted)
    {
        const double steps = ScriptedRound::scriptNumber("steps");
        state.counters["touches_per_step"] = steps > 0 ? ScriptedRound::scriptNumber("touches") / steps : 0.0;
    }
    state.SetLabel(state.range(0) == 0 ? "no script" : state.range(0) == 1 ? "script, budget" : "script, no budget");
}
BENCHMARK(BM_ScriptedStep16Players)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One move of a 1000-cell group (50 x 20) by one cell, to and fro, with the ID_TILE_UPDATES it
// makes (the changed cells' history included; no player to send to).
void BM_TileMove1000Cells(benchmark::State& state)
{
    QuietStdout quiet;
    std::unique_ptr<ServerMap> map(roomMap(100, 40));
    for (int row = 5; row < 25; ++row)
        for (int column = 10; column < 60; ++column)
        {
            Tile& tile = map->tiles[static_cast<size_t>(row)][static_cast<size_t>(column)];
            tile.flags = TILE_FLAG_SOLID | TILE_FLAG_TAGGED;
            tile.tag = 5;
            tile.tilesetX[1] = 3;
        }
    map->onRoundBegin();
    if (map->getTaggedTiles(5) == nullptr || map->getTaggedTiles(5)->members.size() != 1000)
    {
        state.SkipWithError("the group could not be set up");
        return;
    }
    int direction = 1;
    for (auto _ : state)
    {
        map->ttMove(5, direction, 0);
        direction = -direction;
        map->packRows();
        map->sendTiles();
    }
    map->ttMove(5, direction, 0);
    RakNet::BitStream message;
    map->writeTileUpdates(message);
    state.counters["message_bytes"] = double(message.GetNumberOfBytesUsed());
    map->sendTiles();
}
BENCHMARK(BM_TileMove1000Cells)->Unit(benchmark::kMicrosecond);
}  // namespace
