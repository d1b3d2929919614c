// Map scripts: one simulation step of 16 players on a scripted map whose "mapOnUpdate" runs every
// step and whose "mapOnTilePlayerCollision" hears each player touch two tagged cells (with and
// without the entry budget, and the same map without a script for comparison); the same step when
// "mapOnUpdate" runs away in each of the ways the budget stops or makes the collector work (a
// weak-keyed chain, a metatable chain, kept and dropped script objects), changes every cell again
// and again (the tile updates each player's bytes allow) or calls a library function at its costliest
// (a 3.9 MB string.rep, a sort of an adversary's order, ...), with its longest step, when it works on
// a tag group of 2,000,000 cells or looks up the last of 65,535 groups, when it loops on a single
// instruction whose work grows with its operands (the load tool's scripts), and when the collision
// callback runs away for each of the 32 touches, beside the step's 15 ms; each
// callback of the example map Clockwork Yard in instructions and time, beside the entry budget; the
// scripts' instruction rate; moving a group of 1000 cells with the tile-update message it makes; and
// what a projectile or grenade a script makes costs over its life, and a splitting ball with all it
// becomes, beside what its creation is charged; and the collector's work in a step on a game clock,
// after a metatable chain was let go and with a state kept at the line of room for the binding's calls;
// and the costliest call of each library function whose work the count hook cannot see, beside what it
// is charged.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <lua.hpp>

#include "BenchSupport.h"
#include "BitStream.h"
#include "Clock.h"
#include "ConfigFile.h"
#include "GrenadeTypeManager.h"
#include "LuaSortAdversary.h"
#include "Main.h"
#include "ProjectileTypeManager.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerObjectManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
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

// A room's size beyond the players' 52 x 20 corner, and the tag groups it holds beside theirs: every
// cell of groupRows rows from row GROUP_TOP on in group GROUP_TAG, and soloGroups groups of one cell
// each, from row SOLO_TOP on.
struct RoomShape
{
    int width = 3 * PLAYERS + 4;
    int height = 20;
    int groupRows = 0;
    int soloGroups = 0;
};

const int GROUP_TOP = 100;
const uint16_t GROUP_TAG = 1;
const int SOLO_TOP = 1150;

void addRoomGroups(ServerMap& map, const RoomShape& shape)
{
    if (shape.groupRows == 0 && shape.soloGroups == 0)
        return;
    for (int row = GROUP_TOP; row < GROUP_TOP + shape.groupRows; ++row)
        for (Tile& tile : map.tiles[static_cast<size_t>(row)])
        {
            tile.flags = TILE_FLAG_SOLID | TILE_FLAG_TAGGED;
            tile.tag = GROUP_TAG;
            tile.tilesetX[1] = 3;
        }
    for (int i = 0; i < shape.soloGroups; ++i)
    {
        Tile& tile = map.tiles[static_cast<size_t>(SOLO_TOP + i / shape.width)][static_cast<size_t>(i % shape.width)];
        tile.flags = TILE_FLAG_SOLID | TILE_FLAG_TAGGED;
        tile.tag = static_cast<uint16_t>(GROUP_TAG + 1 + i);
    }
    map.packTiles();
}

// A round on a room (52 x 20 unless the shape says more) with 16 players standing on its floor, each
// with two tagged cells (tag 9, not solid) in his body; with the script when there is one. Everything
// is put back afterwards.
class ScriptedRound
{
public:
    explicit ScriptedRound(const char* script, const RoomShape& shape = RoomShape())
    {
        const bool scripted = script != nullptr;
        directory = fs::temp_directory_path() / ("zub-script-bench-" + std::to_string(::getpid()));
        fs::create_directories(directory / "UserData" / "Maps");
        std::ofstream(directory / "UserData" / "Maps" / "bench.lua") << (scripted ? script : "");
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
        ServerMap* map = roomMap(shape.width, shape.height);
        addRoomGroups(*map, shape);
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

void runBenchStep()
{
    g_timer.elapsedTime += PHYSICS_UPDATE_INTERVAL;
    runSimulationStep();
}

// The thread's processor time in microseconds: a step's own work, which the machine's other work
// does not stretch.
double threadMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// One simulation step (step) per iteration after the warm-up steps, the steps' own times as
// percentiles; false (the benchmark skipped) when the round is not ready.
bool stepRound(benchmark::State& state, const ScriptedRound& round, int warmUpSteps = 0, void (*step)() = runBenchStep)
{
    if (!round.ready())
    {
        state.SkipWithError("the players could not be set up");
        return false;
    }
    for (int i = 0; i < warmUpSteps; ++i)
        step();
    std::vector<double> micros;
    for (auto _ : state)
    {
        const double start = threadMicroseconds();
        step();
        micros.push_back(threadMicroseconds() - start);
    }
    reportPercentiles(state, micros);
    return true;
}

// state.range(0): 0 the map without a script, 1 scripted with the instruction budget, 2 scripted
// without it.
void BM_ScriptedStep16Players(benchmark::State& state)
{
    QuietStdout quiet;
    const bool scripted = state.range(0) != 0;
    ScriptedRound round(scripted ? BENCH_SCRIPT : nullptr);
    if (state.range(0) == 2)
        setLuaInstructionBudget(0);
    if (!stepRound(state, round))
        return;
    if (scripted)
    {
        const double steps = ScriptedRound::scriptNumber("steps");
        state.counters["touches_per_step"] = steps > 0 ? ScriptedRound::scriptNumber("touches") / steps : 0.0;
    }
    state.SetLabel(state.range(0) == 0 ? "no script" : state.range(0) == 1 ? "script, budget" : "script, no budget");
}
BENCHMARK(BM_ScriptedStep16Players)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Updates that never end by themselves, one per way the budget ends an entry; some run a while
// before they are measured.
struct Runaway
{
    const char* label;
    const char* script;
    int warmUpSteps = 0;
    bool warmUpWithoutBudget = false;  // what the script builds first takes more than a budget
};

// A chain of 60,000 weak-keyed entries, each value the next key (made weak after setmetatable, which
// refuses weak keys), built 3,000 links a step and collected in every step.
const char* const WEAK_KEYED_CHAIN = "local mt = {}\n"
                                     "E = setmetatable({}, mt)\n"
                                     "mt.__mode = 'k'\n"
                                     "links = 0\n"
                                     "local last = {}\n"
                                     "FIRST = last\n"
                                     "function mapOnUpdate()\n"
                                     "  if links < 60000 then\n"
                                     "    for i = 1, 3000 do local nxt = {} E[last] = nxt last = nxt end\n"
                                     "    links = links + 3000\n"
                                     "  end\n"
                                     "  collectgarbage('collect')\n"
                                     "end\n";

// 500 metatables a step, each the metatable of the next table, in one chain until 65,000 of them or
// until the state refuses one more; then the chain's last quarter is dropped, which leaves room for a
// 300 KB string of garbage a step.
const char* const METATABLE_CHAIN = "marks = {}\n"
                                    "last = {}\n"
                                    "metatables = 0\n"
                                    "local function chain()\n"
                                    "  for i = 1, 500 do local t = {} setmetatable(t, last) last = t metatables = metatables + 1 end\n"
                                    "end\n"
                                    "function mapOnUpdate()\n"
                                    "  if marks then\n"
                                    "    marks[#marks + 1] = {last, metatables}\n"
                                    "    if metatables >= 65000 then\n"
                                    "      marks = nil\n"
                                    "    elseif not pcall(chain) then\n"
                                    "      local mark = marks[math.floor(#marks * 3 / 4)]\n"
                                    "      last, metatables = mark[1], mark[2]\n"
                                    "      marks = nil\n"
                                    "    end\n"
                                    "  else\n"
                                    "    local garbage = string.rep('x', 300000)\n"
                                    "  end\n"
                                    "end\n";

// 1,000 each of three script classes' objects made and kept in every step: from about the 15th step
// on the state is full and the calls fail at once.
const char* const KEPT_OBJECTS = "kept = {}\n"
                                 "function mapOnUpdate()\n"
                                 "  for i = 1, 1000 do\n"
                                 "    kept[#kept + 1] = ZubTimer() kept[#kept + 1] = ZubIntRect() kept[#kept + 1] = ZubVec2f()\n"
                                 "  end\n"
                                 "end\n";

// The same, and in every 60th step all of them are dropped at once: the collector makes room for the
// next ones and finalizes the dropped ones.
const char* const DROPPED_OBJECTS = "kept = {}\n"
                                    "steps = 0\n"
                                    "function mapOnUpdate()\n"
                                    "  steps = steps + 1\n"
                                    "  if steps % 60 == 0 then kept = {} end\n"
                                    "  for i = 1, 1000 do\n"
                                    "    kept[#kept + 1] = ZubTimer() kept[#kept + 1] = ZubIntRect() kept[#kept + 1] = ZubVec2f()\n"
                                    "  end\n"
                                    "end\n";

// Every cell of the map changed again and again until the budget ends the step's entry: the step
// sends each player the tile update his bytes allow (from the 70th step on his first burst is spent).
const char* const CELLS_CHANGED = "function mapOnUpdate()\n"
                                  "  local w, h = zubMap:getWidth(), zubMap:getHeight()\n"
                                  "  local v = 0\n"
                                  "  while true do\n"
                                  "    v = 1 - v\n"
                                  "    for y = 0, h - 1 do for x = 0, w - 1 do zubMap:tileSetTilesetCoordsAt(x, y, 1, v, v) end end\n"
                                  "  end\n"
                                  "end\n";

// A copy of 5,000 numbers in the adversary's order sorted in every step (the order made in the first).
const std::string ADVERSARY_SORTS = std::string(LUA_SORT_ADVERSARY) +
                                    "function mapOnUpdate()\n"
                                    "  if not order then order = adversary(5000) return end\n"
                                    "  local c = {} for i = 1, #order do c[i] = order[i] end table.sort(c)\n"
                                    "end\n";

// 400,000 slots filled and emptied in the first step, then the first key looked for again and again.
const char* const EMPTIED_TABLE_NEXT = "function mapOnUpdate()\n"
                                       "  if not empty then\n"
                                       "    empty = {} for i = 1, 400000 do empty[i] = i end for i = 1, 400000 do empty[i] = nil end\n"
                                       "    return\n"
                                       "  end\n"
                                       "  while true do next(empty) end\n"
                                       "end\n";

const Runaway RUNAWAYS[] = {
    {"endless loop", "function mapOnUpdate() while true do end end"},
    {"backtracking pattern", "function mapOnUpdate() string.find(string.rep('a', 60), string.rep('a*', 40) .. 'b') end"},
    {"caught errors", "function mapOnUpdate() while true do pcall(error, 'again') end end"},
    {"caught memory errors", "function mapOnUpdate() while true do pcall(string.rep, 'x', 1e9) end end"},
    {"binding calls", "function mapOnUpdate() while true do local v = ZubVec2f(1, 2) v:normalize() end end"},
    {"growing strings", "function mapOnUpdate() local s = 'x' while true do s = s .. s end end"},
    {"string copies", "big = string.rep('0123456789', 100000)\nfunction mapOnUpdate() while true do local c = big:upper() end end"},
    {"long string comparisons", "big = string.rep('a', 500000)\nfunction mapOnUpdate() while true do local x = big < big end end"},
    {"weak-keyed chain collected", WEAK_KEYED_CHAIN, 25},
    {"metatable chain with garbage", METATABLE_CHAIN, 140},
    {"kept script objects", KEPT_OBJECTS, 60},
    {"dropped script objects", DROPPED_OBJECTS, 0},
    {"cells changed", CELLS_CHANGED, 70},
    {"string.rep of 3.9 MB", "function mapOnUpdate() local s = string.rep('x', 3900000) end"},
    {"sort of an adversary's order", ADVERSARY_SORTS.c_str(), 1, true},
    {"format of long numbers", "nums = {} for i = 1, 500 do nums[i] = 1e308 end fmt = string.rep('%99.99f', 500)\n"
        "function mapOnUpdate() while true do local s = string.format(fmt, unpack(nums)) end end"},
    {"concat of long numbers", "nums = {} for i = 1, 20000 do nums[i] = 1.7976931348623157e308 end\n"
        "function mapOnUpdate() while true do local s = table.concat(nums) end end"},
    {"next over an emptied table", EMPTIED_TABLE_NEXT, 1, true},
};

// One simulation step of the 16 players while "mapOnUpdate" runs away (the collector's work included),
// beside the step's budget.
void BM_RunawayUpdateStep(benchmark::State& state)
{
    QuietStdout quiet;
    const Runaway& runaway = RUNAWAYS[state.range(0)];
    ScriptedRound round(runaway.script);
    if (runaway.warmUpWithoutBudget)
        setLuaInstructionBudget(0);
    for (int i = 0; i < runaway.warmUpSteps; ++i)
        runBenchStep();
    setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
    if (!stepRound(state, round))
        return;
    state.counters["step_budget_ms"] = PHYSICS_UPDATE_INTERVAL;
    state.counters["entry_time_limit_ms"] = double(LUA_ENTRY_TIME_LIMIT) / 1000.0;
    if (runaway.script == METATABLE_CHAIN)
        state.counters["metatables"] = ScriptedRound::scriptNumber("metatables");
    state.SetLabel(runaway.label);
}
BENCHMARK(BM_RunawayUpdateStep)->DenseRange(0, int(std::size(RUNAWAYS)) - 1)->Unit(benchmark::kMillisecond);

// One simulation step of the 16 players, each touching two tagged cells, while
// "mapOnTilePlayerCollision" never ends: 32 entries into the scripts per step, beside the step's
// budget. entries_per_step counts the entries that ran.
void BM_RunawayCollisionStep(benchmark::State& state)
{
    QuietStdout quiet;
    ScriptedRound round("entries = 0\n"
                        "function mapOnTilePlayerCollision() entries = entries + 1 while true do end end\n");
    if (!stepRound(state, round))
        return;
    state.counters["entries_per_step"] = ScriptedRound::scriptNumber("entries") / double(state.iterations());
    state.counters["step_budget_ms"] = PHYSICS_UPDATE_INTERVAL;
    state.counters["entry_time_limit_ms"] = double(LUA_ENTRY_TIME_LIMIT) / 1000.0;
}
BENCHMARK(BM_RunawayCollisionStep)->Unit(benchmark::kMillisecond);

// A script's operations on one tag group of 2,000,000 cells (1,000 rows of a 2,000 x 1,200 room, whose
// corner holds the 16 players), or on the map's last of 65,535 groups: one simulation step of the 16
// players with "mapOnUpdate" making the change (to and fro, so that each step changes every cell) or
// the query again and again until its budget ends, the step's tile updates included, beside the
// step's budget.
struct GroupRunaway
{
    const char* label;
    const char* script;
    bool soloGroups = false;
};

const GroupRunaway GROUP_RUNAWAYS[] = {
    {"tileSetSolid", "on = true function mapOnUpdate() on = not on zubMap:tileSetSolid(1, on) end"},
    {"tileSetTilesetCoords", "x = 0 function mapOnUpdate() x = 1 - x zubMap:tileSetTilesetCoords(1, x, 0) end"},
    {"tileMapTilesetCoords", "x = 0 function mapOnUpdate() x = 1 - x zubMap:tileMapTilesetCoords(1, x, 0) end"},
    {"tileMove", "dy = 1 function mapOnUpdate() zubMap:tileMove(1, 0, dy) dy = -dy end"},
    {"tileIsDeadly", "function mapOnUpdate() while true do zubMap:tileIsDeadly(1) end end"},
    {"tileGetBounds", "function mapOnUpdate() while true do zubMap:tileGetBounds(1) end end"},
    {"tileDamage", "function mapOnUpdate() while true do zubMap:tileDamage(1, 1, false) end end"},
    {"tileIsActive of the last group", "function mapOnUpdate() while true do zubMap:tileIsActive(65535) end end", true},
};

void BM_RunawayGroupStep(benchmark::State& state)
{
    QuietStdout quiet;
    const GroupRunaway& runaway = GROUP_RUNAWAYS[state.range(0)];
    RoomShape shape;
    shape.width = 2000;
    shape.height = 1200;
    shape.groupRows = 1000;
    if (runaway.soloGroups)
        shape.soloGroups = 65534;
    ScriptedRound round(runaway.script, shape);
    if (!stepRound(state, round))
        return;
    state.counters["step_budget_ms"] = PHYSICS_UPDATE_INTERVAL;
    state.counters["entry_time_limit_ms"] = double(LUA_ENTRY_TIME_LIMIT) / 1000.0;
    state.SetLabel(runaway.label);
}
BENCHMARK(BM_RunawayGroupStep)->DenseRange(0, int(std::size(GROUP_RUNAWAYS)) - 1)->Unit(benchmark::kMillisecond);

// Single instructions whose work grows with their operands, each in an endless loop in "mapOnUpdate":
// the load tool's scripts of bench/scripts/. One simulation step of the 16 players, beside the step's
// budget; some of these steps take seconds, so each row times only a few.
struct CostlyInstruction
{
    const char* label;
    const char* file;
    int steps;             // the iterations timed
    int warmUpSteps = 0;   // before them, for a script that sets up over its first steps
};

const CostlyInstruction COSTLY_INSTRUCTIONS[] = {
    {"a < a of 1,000 zero bytes", "zero-string-compare.lua", 20},
    {"a < a of 60,000 zero bytes", "zero-string-compare-60000.lua", 3},
    {"a < b of 60,000 bytes 'a'", "long-string-less.lua", 20},
    {"a == b of 65,001 bytes differing last", "long-string-equal.lua", 20},
    {"s + 0 of 60,000 digits", "numeric-string-arith.lua", 5},
    {"x .. '' of 1.8e308", "number-concat.lua", 20},
    {"select('#', ...) of 40,000 values x250", "vararg-copies.lua", 20, 3},
    {"t[k2] by a 60,000-byte key", "long-key-lookups.lua", 20},
    {"a key missing from 99 __index tables", "index-chain.lua", 20},
    {"#t walking 16,385 slots", "length-walk.lua", 20},
    {"load of 10,000 'or'", "or-chain-load.lua", 5},
    {"20,000 keys n * 1e-20 a step", "float-key-collisions.lua", 20},
};

std::string benchScript(const char* file)
{
    std::ifstream in(std::string(ZUB_SOURCE_DIR) + "/bench/scripts/" + file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_CostlyInstructionStep(benchmark::State& state)
{
    QuietStdout quiet;
    const CostlyInstruction& costly = COSTLY_INSTRUCTIONS[state.range(0)];
    const std::string script = benchScript(costly.file);
    if (script.empty())
    {
        state.SkipWithError("the script could not be read");
        return;
    }
    ScriptedRound round(script.c_str());
    if (!stepRound(state, round, costly.warmUpSteps))
        return;
    state.counters["step_budget_ms"] = PHYSICS_UPDATE_INTERVAL;
    state.counters["entry_time_limit_ms"] = double(LUA_ENTRY_TIME_LIMIT) / 1000.0;
    state.SetLabel(costly.label);
}

// Each row with its own count of steps.
[[maybe_unused]] const bool COSTLY_INSTRUCTION_ROWS = [] {
    for (size_t i = 0; i < std::size(COSTLY_INSTRUCTIONS); ++i)
        benchmark::RegisterBenchmark("BM_CostlyInstructionStep", BM_CostlyInstructionStep)
            ->Arg(int(i))
            ->Iterations(COSTLY_INSTRUCTIONS[i].steps)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

// The same fixed work, about 3 ms of arithmetic, in every iteration, timed like the steps above: how
// far this machine alone spreads single times (its p99_us and max_us beside the steps').
void BM_FixedWorkStep(benchmark::State& state)
{
    volatile double sum = 0;
    std::vector<double> micros;
    for (auto _ : state)
    {
        const double start = threadMicroseconds();
        for (int i = 0; i < 1300000; ++i)
            sum = sum + i * 0.5;
        micros.push_back(threadMicroseconds() - start);
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_FixedWorkStep)->Unit(benchmark::kMillisecond);

uint64_t g_countedInstructions = 0;

void countInstruction(lua_State* /*L*/, lua_Debug* /*event*/)
{
    ++g_countedInstructions;
}

// The instructions of one run of body, counted one by one (the budget's hook is off meanwhile).
template <typename Body>
uint64_t countInstructions(Body body)
{
    setLuaInstructionBudget(0);
    g_countedInstructions = 0;
    lua_sethook(g_lua, countInstruction, LUA_MASKCOUNT, 1);
    body();
    lua_sethook(g_lua, nullptr, 0, 0);
    setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
    return g_countedInstructions;
}

// Tags of the example script's groups.
const uint16_t CLOCKWORK_GLASS = 2;
const uint16_t CLOCKWORK_SWITCH = 4;

// The example map Clockwork Yard with its script, on a copy like a round's, with a player; the
// game clock moves as the benchmark says.
class ExampleRound
{
public:
    ExampleRound()
    {
        g_currentDirectory = std::string(ZUB_SOURCE_DIR) + "/server/";
        g_config.values["MaxPlayers"] = "16";
        g_serverSettings.gameMode = GAME_MODE_DEATHMATCH;
        g_serverSettings.destructibleTiles = 1;
        setClock(clockNow, clockSleep);
        g_timer.restart();
        initLua();
        round.reset(new ServerRound(GAME_MODE_DEATHMATCH));
        g_round = round.get();
        stored.reset(new ServerMap("dm_clockwork.zbm"));
        players = addBenchPlayers(1, 9000);
        fresh();
    }

    ~ExampleRound()
    {
        for (ServerPlayer* player : players)
            g_playerManager.removePlayer(player);
        g_round = nullptr;
        round.reset();
        closeLua();
        setClock(nullptr, nullptr);
    }

    ExampleRound(const ExampleRound&) = delete;
    ExampleRound& operator=(const ExampleRound&) = delete;

    bool ready() const
    {
        return stored->isLoaded() && players.size() == 1 && round->currentMap->getTaggedTiles(CLOCKWORK_SWITCH) != nullptr;
    }

    // A new copy of the map, its round begun (the script loaded and "mapOnRoundBegin" called).
    void fresh()
    {
        std::unique_ptr<ServerMap> old(round->currentMap);
        round->currentMap = new ServerMap(*stored);
        old.reset();
        round->currentMap->onRoundBegin();
        round->state = ROUND_STATE_PLAYING;
    }

    ServerMap& map() { return *round->currentMap; }
    ServerPlayer& player() { return *players.front(); }

    static uint64_t now;

private:
    static uint64_t clockNow() { return now; }
    static void clockSleep(uint32_t milliseconds) { now += milliseconds; }

    std::unique_ptr<ServerRound> round;
    std::unique_ptr<ServerMap> stored;
    std::vector<ServerPlayer*> players;
    SavedServerGlobals saved;
};

uint64_t ExampleRound::now = 0;

// Each callback of Clockwork Yard's script once per iteration: its time, and its instructions
// beside the entry budget. 0: the map step with "mapOnUpdate" (the lift moves every 250 ms),
// 1: "mapOnTileDeactivate" and "mapOnTileActivate" of the glass, 2: "mapOnTilePlayerCollision"
// on the switch, which breaks the wall (on a fresh copy each time), 3: "mapOnRoundBegin" with the
// script's load.
void BM_ExampleMapCallback(benchmark::State& state)
{
    QuietStdout quiet;
    ExampleRound round;
    if (!round.ready())
    {
        state.SkipWithError("the example map could not be loaded");
        return;
    }
    const int callback = int(state.range(0));
    const auto call = [&round, callback] {
        switch (callback)
        {
        case 0:
            ExampleRound::now += 50;
            g_timer.update();
            round.map().update(0.015f);
            break;
        case 1:
            round.map().ttDeactivate(CLOCKWORK_GLASS);
            round.map().ttActivate(CLOCKWORK_GLASS);
            break;
        case 2:
        {
            const TileWithCoord cell = round.map().getTaggedTiles(CLOCKWORK_SWITCH)->members.front();
            round.map().ttOnPlayerHit(cell.x, cell.y, &round.player());
            break;
        }
        default:
            round.map().onRoundBegin();
            break;
        }
    };
    const uint64_t instructions = countInstructions(call);
    for (auto _ : state)
    {
        if (callback == 2)
        {
            state.PauseTiming();
            round.fresh();
            state.ResumeTiming();
        }
        call();
    }
    state.counters["instructions"] = double(instructions);
    state.counters["entry_budget"] = double(LUA_INSTRUCTION_BUDGET);
    state.counters["lua_memory_kb"] = double(luaMemoryInUse()) / 1024.0;
    const char* const labels[] = {"map step with mapOnUpdate", "glass off and on", "switch breaks the wall",
        "round begin with the load"};
    state.SetLabel(labels[callback]);
}
BENCHMARK(BM_ExampleMapCallback)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A million rounds of plain script code in g_lua's registry (LUA_NOREF when it does not compile), and
// its run.
int loadPlainCode()
{
    if (luaL_loadstring(g_lua, "local x = 0 for i = 1, 1000000 do x = x + i % 7 end") != LUA_OK)
        return LUA_NOREF;
    return luaL_ref(g_lua, LUA_REGISTRYINDEX);
}

void runChunk(int chunk)
{
    lua_rawgeti(g_lua, LUA_REGISTRYINDEX, chunk);
    lua_call(g_lua, 0, 0);
}

// Plain script code: what the budget's units stand for on this machine.
void BM_ScriptInstructionRate(benchmark::State& state)
{
    initLua();
    const int chunk = loadPlainCode();
    if (chunk == LUA_NOREF)
    {
        state.SkipWithError("the chunk does not compile");
        return;
    }
    const auto run = [chunk] { runChunk(chunk); };
    const uint64_t instructions = countInstructions(run);
    setLuaInstructionBudget(0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        run();
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
    closeLua();
    const double perMillisecond = double(instructions) * double(state.iterations()) / milliseconds;
    state.counters["instructions_per_ms"] = perMillisecond;
    state.counters["budget_ms"] = double(LUA_INSTRUCTION_BUDGET) / perMillisecond;
}
BENCHMARK(BM_ScriptInstructionRate)->Unit(benchmark::kMillisecond);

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

// What a script's projectiles and grenades cost beyond its own calls: their steps, their ends and
// explosions and their messages to the 16 players, on a game clock moved a step at a time. Each
// iteration makes one object of every type a script may make (16 projectiles, 10 grenades) at rest
// and runs 5 s of steps (the longest fuse is shorter), then deletes what is left (some types at rest
// never end: the managers' OBJECT_SCRIPT_LIMIT holds those); the same steps without the objects are
// taken off. Arg 0: inside the floor, as a flood makes them; arg 1: in the air above it.
// us_per_object beside charged_us, what the creations' charges (luaObjectUnits: a lightning ball and a
// Splitter are charged for their splits too) stand for on average at the scripts' instruction rate.
uint64_t g_objectClockNow = 0;

uint64_t objectClockNow()
{
    return g_objectClockNow;
}

void objectClockSleep(uint32_t milliseconds)
{
    g_objectClockNow += milliseconds;
}

// The objects' bench clock from its start, and the catalogues the objects need before the round is
// made.
void startObjectBench()
{
    g_objectClockNow = 1000;
    setClock(objectClockNow, objectClockSleep);
    g_projectileTypeManager.init();
    g_grenadeTypeManager.init();
}

// The round's map with plain physics, its time from now.
void plainObjectRound()
{
    g_round->getMap()->gravity = 1.0f;
    g_round->getMap()->friction = 1.0f;
    g_round->roundTimer.restart();
}

void stepObjectRound(int steps)
{
    for (int i = 0; i < steps; ++i)
    {
        g_objectClockNow += PHYSICS_UPDATE_INTERVAL;
        g_timer.update();
        g_round->roundTimer.update();
        runSimulationStep();
    }
}

// Microseconds of plain script code the units stand for, at this machine's instruction rate (the
// fastest of a few runs, measured once).
double scriptMicroseconds(uint64_t units)
{
    static double perInstruction = 0.0;
    if (perInstruction == 0.0)
    {
        initLua();
        const int chunk = loadPlainCode();
        if (chunk != LUA_NOREF)
        {
            const auto run = [chunk] { runChunk(chunk); };
            const uint64_t instructions = countInstructions(run);
            setLuaInstructionBudget(0);
            double fastest = 0.0;
            for (int i = 0; i < 5; ++i)
            {
                const double start = threadMicroseconds();
                run();
                const double elapsed = threadMicroseconds() - start;
                fastest = i == 0 ? elapsed : std::min(fastest, elapsed);
            }
            perInstruction = fastest / double(instructions);
            setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
        }
        closeLua();
    }
    return double(units) * perInstruction;
}

void BM_ScriptObjectLife(benchmark::State& state)
{
    QuietStdout quiet;
    uint64_t averageUnits = LUA_OBJECT_UNITS;
    const int lifeSteps = 5000 / PHYSICS_UPDATE_INTERVAL;
    startObjectBench();
    {
        ScriptedRound round(nullptr);
        plainObjectRound();
        const float y = state.range(0) == 0 ? float(16 * FLOOR_ROW + 8) : float(16 * 4);
        double start = threadMicroseconds();
        stepObjectRound(lifeSteps);
        const double emptySteps = threadMicroseconds() - start;
        double total = 0.0;
        size_t objects = 0;
        uint64_t units = 0;
        for (auto _ : state)
        {
            start = threadMicroseconds();
            for (uint16_t type = 1; type <= PROJECTILE_MANAGER_LAST_SCRIPT_TYPE; ++type)
                if (g_projectileManager.luaCreateProjectile(type, 400.0f, y, 0.0f, 0.0f) != nullptr)
                {
                    ++objects;
                    units += luaObjectUnits(g_projectileManager.scriptSplits(type));
                }
            for (uint16_t type = 1; type <= GRENADE_MANAGER_LAST_SCRIPT_TYPE; ++type)
                if (g_grenadeManager.luaCreateGrenade(type, 400.0f, y, 0.0f, 0.0f) != nullptr)
                {
                    ++objects;
                    units += luaObjectUnits(g_grenadeManager.scriptSplits(type));
                }
            g_grenadeManager.luaAddGrenades();
            stepObjectRound(lifeSteps);
            total += threadMicroseconds() - start - emptySteps;
            state.PauseTiming();
            g_projectileManager.clear();
            g_grenadeManager.clear();
            state.ResumeTiming();
        }
        state.counters["us_per_object"] = objects > 0 ? total / double(objects) : 0.0;
        averageUnits = objects > 0 ? units / objects : LUA_OBJECT_UNITS;
    }
    setClock(nullptr, nullptr);
    state.counters["charged_us"] = scriptMicroseconds(averageUnits);
    state.SetLabel(state.range(0) == 0 ? "made inside the floor" : "made in the air");
}
BENCHMARK(BM_ScriptObjectLife)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The collector's work in a step on a game clock moved a step at a time (its waits for room are on
// it), one step per iteration after the state is filled, beside the step's budget. Arg 0: 500
// metatables a step in one chain until one is refused for room, then the chain's last quarter let go
// (without a C call, which the full state would refuse), and a 300 KB string of garbage a step. Arg 1:
// a state kept at the line of room for the binding's calls: 2,000 tables a step kept until a call is
// refused, the last step's then let go, and from then on 2,000 tables of garbage and a C call in
// every step, which the garbage makes refused until the collector has made room. refused_per_step
// counts the refused calls.
const char* const CHAIN_LET_GO = "marks, last, metatables = {}, {}, 0\n"
                                 "calls, worked = 0, 0\n"
                                 "local filling = false\n"
                                 "local function chain()\n"
                                 "  for i = 1, 500 do local t = {} setmetatable(t, last) last = t metatables = metatables + 1 end\n"
                                 "end\n"
                                 "function mapOnUpdate()\n"
                                 "  if filling then\n"
                                 "    local mark = marks[#marks - (#marks - #marks % 4) / 4]\n"
                                 "    last, metatables, marks, filling = mark[1], mark[2], nil, false\n"
                                 "  end\n"
                                 "  if marks then\n"
                                 "    marks[#marks + 1] = {last, metatables}\n"
                                 "    filling = true\n"
                                 "    chain()\n"
                                 "    filling = false\n"
                                 "  else\n"
                                 "    calls = calls + 1\n"
                                 "    local garbage = string.rep('x', 300000)\n"
                                 "    worked = worked + 1\n"
                                 "  end\n"
                                 "end\n";

const char* const AT_THE_LINE = "kept, calls, worked = {}, 0, 0\n"
                                "local filling, full = false, false\n"
                                "function mapOnUpdate()\n"
                                "  if filling then kept[#kept] = nil full = true filling = false end\n"
                                "  local chunk = {}\n"
                                "  for i = 1, 2000 do chunk[i] = {} end\n"
                                "  if not full then\n"
                                "    filling = true\n"
                                "    kept[#kept + 1] = chunk\n"
                                "    local x = math.floor(1.5)\n"
                                "    filling = false\n"
                                "  else\n"
                                "    calls = calls + 1\n"
                                "    local x = math.floor(1.5)\n"
                                "    worked = worked + 1\n"
                                "  end\n"
                                "end\n";

void BM_CollectorStepOnGameClock(benchmark::State& state)
{
    QuietStdout quiet;
    const bool atTheLine = state.range(0) == 1;
    g_objectClockNow = 1000;
    setClock(objectClockNow, objectClockSleep);
    {
        ScriptedRound round(atTheLine ? AT_THE_LINE : CHAIN_LET_GO);
        const auto step = [] {
            g_objectClockNow += PHYSICS_UPDATE_INTERVAL;
            runBenchStep();
        };
        for (int i = 0; i < 200; ++i)
            step();
        const double calls = ScriptedRound::scriptNumber("calls");
        const double worked = ScriptedRound::scriptNumber("worked");
        stepRound(state, round, 0, step);
        const double refused =
            (ScriptedRound::scriptNumber("calls") - calls) - (ScriptedRound::scriptNumber("worked") - worked);
        state.counters["refused_per_step"] = refused / double(state.iterations());
        if (!atTheLine)
            state.counters["metatables"] = ScriptedRound::scriptNumber("metatables");
    }
    setClock(nullptr, nullptr);
    state.counters["step_budget_ms"] = PHYSICS_UPDATE_INTERVAL;
    state.counters["entry_time_limit_ms"] = double(LUA_ENTRY_TIME_LIMIT) / 1000.0;
    state.SetLabel(atTheLine ? "a state at the line of room" : "metatable chain let go, with garbage");
}
BENCHMARK(BM_CollectorStepOnGameClock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What a splitting ball a script makes costs with all it becomes, the effects, hits and messages of
// each part reaching the 16 players. Arg 0: a lightning ball of type 3, which splits three times over
// into 39 more projectiles; arg 1: a Splitter, which bursts into three fragments. Each iteration
// makes one in the air, with the velocity of one of a flood's balls (lightning-splits.lua), and runs
// 5 s of steps (the fragments' fuses end before); the same steps without it, run before each, are
// taken off, and the players are made whole again between iterations. us_per_ball beside charged_us,
// what its creation's charge (luaObjectUnits) stands for; objects_per_ball counts the ball and all it
// became.
void BM_ScriptSplittingBall(benchmark::State& state)
{
    QuietStdout quiet;
    const bool lightning = state.range(0) == 0;
    const int lifeSteps = 5000 / PHYSICS_UPDATE_INTERVAL;
    startObjectBench();
    {
        ScriptedRound round(nullptr);
        plainObjectRound();
        std::vector<Vec2f> places;
        for (const ServerPlayer* player : round.players)
            places.emplace_back(player->x, player->y);
        double total = 0.0;
        uint64_t balls = 0;
        uint64_t objects = 0;
        for (auto _ : state)
        {
            // The same steps without the ball, each time: the machine's spread over a few ms is
            // about what a Splitter costs.
            state.PauseTiming();
            double start = threadMicroseconds();
            stepObjectRound(lifeSteps);
            const double emptySteps = threadMicroseconds() - start;
            state.ResumeTiming();
            const float vx = float(int(balls % 13) - 6) * 30.0f;
            const uint32_t firstId = lightning ? g_projectileManager.nextId : g_grenadeManager.nextId;
            start = threadMicroseconds();
            if (lightning)
                g_projectileManager.luaCreateProjectile(PROJECTILE_TYPE_LIGHTNING1, 416.0f, 64.0f, vx, -80.0f);
            else
            {
                g_grenadeManager.luaCreateGrenade(GRENADE_TYPE_SPLITTER1, 416.0f, 64.0f, vx, -80.0f);
                g_grenadeManager.luaAddGrenades();
            }
            stepObjectRound(lifeSteps);
            total += threadMicroseconds() - start - emptySteps;
            state.PauseTiming();
            ++balls;
            objects += (lightning ? g_projectileManager.nextId : g_grenadeManager.nextId) - firstId;
            g_projectileManager.clear();
            g_grenadeManager.clear();
            for (size_t i = 0; i < round.players.size(); ++i)
            {
                ServerPlayer* player = round.players[i];
                player->x = places[i].x;
                player->y = places[i].y;
                player->velocity = Vec2f();
                player->setState(PSTATE_IN_GAME | PSTATE_SPAWNED | PSTATE_ON_GROUND);
                player->playerInfo.health = 100;
            }
            state.ResumeTiming();
        }
        state.counters["us_per_ball"] = balls > 0 ? total / double(balls) : 0.0;
        state.counters["objects_per_ball"] = balls > 0 ? double(objects) / double(balls) : 0.0;
    }
    setClock(nullptr, nullptr);
    const uint32_t splits = lightning ? g_projectileManager.scriptSplits(PROJECTILE_TYPE_LIGHTNING1)
                                      : g_grenadeManager.scriptSplits(GRENADE_TYPE_SPLITTER1);
    state.counters["charged_us"] = scriptMicroseconds(luaObjectUnits(splits));
    state.SetLabel(lightning ? "lightning ball" : "Splitter");
}
BENCHMARK(BM_ScriptSplittingBall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The costliest calls a script can make of the library functions whose work the count hook cannot
// see, each at about the largest size one budget may pay for: one call's time without a budget
// (call_us, p50_us ...) beside what it is charged (the least budget it passes with, on a still entry
// clock, or on the running clock for a call charged its time), as time at the scripts' instruction
// rate (charged_us). What each row sets up first runs without a budget, on a state of its own.
struct LibraryCall
{
    const char* label;
    const char* setup;
    const char* call;
    bool chargedByTime = false;
};

const std::string ADVERSARY_ORDER = std::string(LUA_SORT_ADVERSARY) + "order = adversary(5000)";
const char* const EMPTIED = "empty = {} for i = 1, 400000 do empty[i] = i end for i = 1, 400000 do empty[i] = nil end";

const LibraryCall LIBRARY_CALLS[] = {
    {"string.rep of 3.9 MB", "", "local s = string.rep('x', 3900000)"},
    {"string.rep of 1 MB", "", "local s = string.rep('x', 1000000)"},
    {"plain find of 'aab' in 1 MB of 'a'", "big = string.rep('a', 1000000)", "string.find(big, 'aab', 1, true)"},
    {"find of 'aab' in 1 MB of 'a'", "big = string.rep('a', 1000000)", "string.find(big, 'aab')"},
    {"format %q of 200 KB of control bytes", "ctl = string.rep('\\1', 200000)", "local q = string.format('%q', ctl)"},
    {"format %99.99f of 1e308, 500 times", "nums = {} for i = 1, 500 do nums[i] = 1e308 end fmt = string.rep('%99.99f', 500)",
        "local s = string.format(fmt, unpack(nums))"},
    {"format %s of 20,000 long numbers",
        "nums = {} for i = 1, 20000 do nums[i] = 1.7976931348623157e308 end fmt = string.rep('%s', 20000)",
        "local s = string.format(fmt, unpack(nums))"},
    {"table.concat of 20,000 long numbers", "nums = {} for i = 1, 20000 do nums[i] = 1.7976931348623157e308 end",
        "local s = table.concat(nums)"},
    {"table.concat of 200,000 short strings", "strs = {} for i = 1, 200000 do strs[i] = 'ab' end",
        "local s = table.concat(strs)"},
    {"tostring of a long number", "", "local s = tostring(1.7976931348623157e308)"},
    {"tonumber of 1 MB in base 36", "zs = string.rep('z', 1000000)", "local n = tonumber(zs, 36)"},
    {"tonumber of 1 MB of hexadecimal", "hex = '0x' .. string.rep('f', 1000000)", "local n = tonumber(hex)"},
    {"table.sort of 5,000 in an adversary's order", ADVERSARY_ORDER.c_str(),
        "local c = {} for i = 1, #order do c[i] = order[i] end table.sort(c)"},
    {"table.sort of 20,000 random numbers", "random = {} for i = 1, 20000 do random[i] = math.random() end",
        "local c = {} for i = 1, #random do c[i] = random[i] end table.sort(c)"},
    {"table.insert and remove at the front of 200,000", "t = {} for i = 1, 200000 do t[i] = i end",
        "table.insert(t, 1, 0) table.remove(t, 1)"},
    {"unpack of 200,000", "t = {} for i = 1, 200000 do t[i] = i end", "local n = select('#', unpack(t))"},
    {"string.byte of 200,000", "big = string.rep('a', 200000)", "local n = select('#', big:byte(1, -1))"},
    {"table.maxn of 200,000 keys", "t = {} for i = 1, 200000 do t[i] = i end t[100] = nil", "local m = table.maxn(t)"},
    {"next over 400,000 emptied slots", EMPTIED, "local k = next(empty)", true},
    {"pairs over 400,000 emptied slots", EMPTIED, "for k in pairs(empty) do end", true},
    {"table.maxn over 400,000 emptied slots", EMPTIED, "local m = table.maxn(empty)", true},
    {"math.max of 100,000 arguments", "t = {} for i = 1, 100000 do t[i] = i end", "local m = math.max(unpack(t))"},
    {"string.char of 100,000 arguments", "codes = {} for i = 1, 100000 do codes[i] = 65 end",
        "local s = string.char(unpack(codes))"},
    {"playSound with a 4 MB name", "name = string.rep('x', 4000000)", "zubEffect:playSound(name, 1)"},
    // Single instructions at their costliest, charged by what the VM reports.
    {"< of two 3.9 MB strings", "a = string.rep('a', 3900000) b = string.rep('a', 3900000)", "local x = a < b"},
    {"== of two 3.9 MB strings", "a = string.rep('a', 3900000) b = string.rep('a', 3900000)", "local x = a == b"},
    {"a look-up by a new 1.9 MB key (with its copy)", "k = string.rep('k', 1900000) t = {}", "local v = t[k:sub(1)]"},
    {"arithmetic on 1 MB of digits", "s = string.rep('1', 1000000)", "local y = s + 0"},
    {"the largest number joined to a string", "x = 1.7976931348623157e308", "local s = x .. ''"},
    {"a call with 100,000 values", "big = {} for i = 1, 100000 do big[i] = i end function count(...) return select('#', ...) end",
        "local n = count(unpack(big))"},
    {"a key missing from 99 __index tables",
        "deep = {} for i = 1, 99 do deep = setmetatable({}, {__index = deep}) end", "local v = deep.missing"},
    {"the length of a table walking 262,145 slots",
        "t = {} for i = 1, 262144 do t[i] = i end for k = 1, 12 do t[262145 * 2 ^ k] = k end t.x = 0 t[262145] = 0",
        "local n = #t"},
    {"load of 10,000 'or'", "src = 'return a' .. string.rep(' or a', 10000)", "local f = load(src)"},
};

struct CompiledChunk
{
    const char* text;
    int reference;
};

void compileChunk(lua_State* L, void* context)
{
    CompiledChunk* chunk = static_cast<CompiledChunk*>(context);
    if (luaL_loadstring(L, chunk->text) != LUA_OK)
        lua_error(L);
    chunk->reference = luaL_ref(L, LUA_REGISTRYINDEX);
}

// The text compiled into g_lua's registry; LUA_NOREF when it does not compile.
int compiledChunk(const char* text)
{
    CompiledChunk chunk{text, LUA_NOREF};
    std::string error;
    return luaRun(compileChunk, &chunk, error, LuaEntryBudget::OWN) ? chunk.reference : LUA_NOREF;
}

void callChunk(lua_State* L, void* context)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, *static_cast<int*>(context));
    lua_call(L, 0, 0);
}

bool runChunkEntry(int reference)
{
    std::string error;
    return luaRun(callChunk, &reference, error, LuaEntryBudget::OWN);
}

// The garbage of a call collected, without a budget.
void collectWithoutBudget(int collect)
{
    setLuaInstructionBudget(0);
    runChunkEntry(collect);
}

uint64_t stillEntryClock()
{
    return 0;
}

// The least budget the chunk passes with, within a hundredth (the units of its instructions counted
// a thousand at a time); 0 when it fails whatever the budget.
uint64_t chargedUnits(int reference, int collect, bool byTime)
{
    if (!byTime)
        setLuaEntryClock(stillEntryClock);
    uint64_t passes = uint64_t(1) << 36;
    uint64_t fails = 0;
    while (passes - fails > std::max<uint64_t>(1000, fails / 100))
    {
        const uint64_t budget = fails + (passes - fails) / 2;
        setLuaInstructionBudget(budget);
        const bool passed = runChunkEntry(reference);
        collectWithoutBudget(collect);
        (passed ? passes : fails) = budget;
    }
    setLuaEntryClock(nullptr);
    return passes == uint64_t(1) << 36 ? 0 : passes;
}

void BM_LibraryCallCharge(benchmark::State& state)
{
    QuietStdout quiet;
    const LibraryCall& row = LIBRARY_CALLS[state.range(0)];
    initLua();
    setLuaInstructionBudget(0);
    const int setup = compiledChunk(row.setup);
    const int call = compiledChunk(row.call);
    const int collect = compiledChunk("collectgarbage('collect')");
    if (setup == LUA_NOREF || call == LUA_NOREF || collect == LUA_NOREF || !runChunkEntry(setup))
    {
        closeLua();
        setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
        state.SkipWithError("the call could not be set up");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state)
    {
        const double start = threadMicroseconds();
        runChunkEntry(call);
        micros.push_back(threadMicroseconds() - start);
        state.PauseTiming();
        collectWithoutBudget(collect);
        state.ResumeTiming();
    }
    const uint64_t units = chargedUnits(call, collect, row.chargedByTime);
    closeLua();
    setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
    reportPercentiles(state, micros);
    state.counters["charged_units"] = double(units);
    state.counters["charged_us"] = scriptMicroseconds(units);
    state.SetLabel(row.label);
}
BENCHMARK(BM_LibraryCallCharge)->DenseRange(0, int(std::size(LIBRARY_CALLS)) - 1)->Unit(benchmark::kMillisecond);
