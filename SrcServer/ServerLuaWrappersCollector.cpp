// The collector of the script state. Left to itself, Lua collects inside whatever allocation comes
// next: inside scripts, where neither the budget's hook nor its units see the work, and with
// finalizers called at the depth of the script's C calls, where they fail once that depth is Lua's
// limit and leave the binding's objects undestroyed (their C++ parts leaked). So the state's own
// collector is stopped: scripts only allocate, and the server runs the collector between entries,
// after an outermost entry and when the allowance is renewed, in slices on a thread of its own (its
// C depth is its own), each slice charged to the budget of the entries that allocated. A state short
// of room for the binding's calls is collected for room, between entries too. Weak keys are kept
// out: their tables converge in one indivisible step whose time grows with the square of their size.
#include "ServerLuaWrappersInternal.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include <lua.hpp>

#include "Clock.h"

namespace
{
// Nominal work of one slice, in bytes marked or swept: tens of microseconds.
constexpr uint64_t LUA_COLLECTOR_SLICE_BYTES = 64 * 1024;
// The collector works for what scripts allocated once this much is owed...
constexpr uint64_t LUA_COLLECTOR_DEBT_DUE = LUA_COLLECTOR_SLICE_BYTES;
// ...this many bytes of work for each byte allocated, and after a cycle it rests until the state
// has grown by this factor, as Lua's own collector does by default.
constexpr uint64_t LUA_COLLECTOR_PACE = 2;
constexpr size_t LUA_COLLECTOR_PAUSE = 2;
// Bytes of the collector's work charged as one unit, and the units of looking at one metatable.
constexpr uint64_t LUA_COLLECTOR_BYTES_PER_UNIT = 16;
constexpr uint64_t LUA_COLLECTOR_UNITS_PER_METATABLE = 8;
// A state still short of room after this many cycles of collecting for it holds what it holds: the
// collector tries again only this many milliseconds later (or once it has room again).
constexpr int LUA_COLLECTOR_ROOM_CYCLES = 2;
constexpr uint64_t LUA_COLLECTOR_ROOM_RETRY = 1000;

lua_State* g_collector = nullptr;  // a thread of the state, kept in its registry
int g_metatables = LUA_NOREF;      // registry: the scripts' metatables, as weak keys
bool g_collecting = false;
uint64_t g_garbageDebt = 0;  // bytes allocated that the collector has not worked for yet
size_t g_restUntil = 0;      // after a cycle: the size of the state at which the next one starts
int g_roomCycles = 0;        // cycles collected for room since the state last had room
uint64_t g_roomRetryAt = 0;  // server clock

enum class CollectorGoal : uint8_t
{
    WORK,  // a given amount of work
    ROOM,  // room for the binding's calls
    CYCLES // a number of cycles ended
};

struct CollectorRun
{
    CollectorGoal goal;
    uint64_t work;  // WORK: bytes of work left
    int cycles;     // ROOM and CYCLES: cycle ends wanted at most
    int ended;      // cycle ends reached
    bool scanned;   // the metatables were looked at
    int weakKeys;   // metatables whose weak keys were dropped
};

bool hasRoom()
{
    return luaMemoryInUse() <= LUA_BINDING_ROOM;
}

bool goalReached(const CollectorRun& run)
{
    switch (run.goal)
    {
    case CollectorGoal::WORK:
        // A cycle's end pays what is owed, as in Lua's own pacing.
        return run.work == 0 || run.ended > 0;
    case CollectorGoal::ROOM:
        return hasRoom() || run.ended >= run.cycles;
    case CollectorGoal::CYCLES:
    default:
        return run.ended >= run.cycles;
    }
}

// Whether the "__mode" of the metatable at index is a string with that letter.
bool modeHas(lua_State* L, int index, char letter)
{
    index = lua_absindex(L, index);
    lua_pushliteral(L, "__mode");
    lua_rawget(L, index);
    const bool has = lua_type(L, -1) == LUA_TSTRING && std::strchr(lua_tostring(L, -1), letter) != nullptr;
    lua_pop(L, 1);
    return has;
}

// A metatable whose __mode asks for weak keys loses them (weak values stay), whenever the script
// made it so: Lua reads the mode anew each time it traverses a table. Runs on the collector's thread
// before its first slice, while no script runs.
void dropWeakKeys(lua_State* co, CollectorRun& run)
{
    run.scanned = true;
    lua_rawgeti(co, LUA_REGISTRYINDEX, g_metatables);
    uint64_t visited = 0;
    lua_pushnil(co);
    while (lua_next(co, -2) != 0)
    {
        lua_pop(co, 1);
        ++visited;
        if (!hasWeakKeys(co, -1))
            continue;
        const bool weakValues = modeHas(co, -1, 'v');
        lua_pushliteral(co, "__mode");
        if (weakValues)
            lua_pushliteral(co, "v");
        else
            lua_pushnil(co);
        // Only the value of a present key changes: the walk goes on.
        lua_rawset(co, -3);
        ++run.weakKeys;
    }
    lua_pop(co, 1);
    chargeLuaCollector(visited * LUA_COLLECTOR_UNITS_PER_METATABLE, 0);
}

// Slices until the goal or the end of what the budget pays for. Runs in a protected call on the
// collector's thread (a finalizer's error ends it); nothing here needs a destructor.
int runCollector(lua_State* co)
{
    CollectorRun& run = *static_cast<CollectorRun*>(lua_touserdata(co, 1));
    lua_settop(co, 0);
    while (!goalReached(run) && mayLuaCollectorWork())
    {
        if (!run.scanned)
            dropWeakKeys(co, run);
        const uint64_t bytes =
            run.goal == CollectorGoal::WORK ? std::min(run.work, LUA_COLLECTOR_SLICE_BYTES) : LUA_COLLECTOR_SLICE_BYTES;
        const uint64_t start = luaEntryClockNow();
        if (lua_gc(co, LUA_GCSTEP, static_cast<int>(std::max<uint64_t>(1, bytes / 1024))) != 0)
        {
            ++run.ended;
            g_restUntil = luaMemoryInUse() * LUA_COLLECTOR_PAUSE;
        }
        chargeLuaCollector(bytes / LUA_COLLECTOR_BYTES_PER_UNIT, luaEntryClockNow() - start);
        if (run.goal == CollectorGoal::WORK)
            run.work -= bytes;
    }
    return 0;
}

void collect(CollectorRun& run)
{
    if (g_collector == nullptr || g_collecting || goalReached(run))
        return;
    g_collecting = true;
    // Neither push allocates.
    lua_pushcfunction(g_collector, runCollector);
    lua_pushlightuserdata(g_collector, &run);
    const int status = lua_pcall(g_collector, 1, 0, 0);
    g_collecting = false;
    if (status != LUA_OK)
    {
        const char* message = lua_tostring(g_collector, -1);
        std::cout << "Script state: the collector stopped: " << luaMessageLine(message != nullptr ? message : "")
                  << std::endl;
        lua_settop(g_collector, 0);
    }
    if (run.weakKeys > 0)
        reportScriptError("__mode", "weak keys are not available to map scripts; that table's keys are strong now");
}

CollectorRun runFor(CollectorGoal goal)
{
    return CollectorRun{goal, 0, 0, 0, false, 0};
}

// Collects for room until it is back, or until two cycles have found nothing more to free; then
// the next try waits.
void collectForRoom()
{
    const uint64_t now = getClockTime();
    if (now < g_roomRetryAt)
        return;
    CollectorRun run = runFor(CollectorGoal::ROOM);
    run.cycles = LUA_COLLECTOR_ROOM_CYCLES - g_roomCycles;
    collect(run);
    g_roomCycles += run.ended;
    if (hasRoom())
    {
        g_roomCycles = 0;
    }
    else if (g_roomCycles >= LUA_COLLECTOR_ROOM_CYCLES)
    {
        g_roomCycles = 0;
        g_roomRetryAt = now + LUA_COLLECTOR_ROOM_RETRY;
    }
}

void payDebt()
{
    if (g_garbageDebt < LUA_COLLECTOR_DEBT_DUE)
        return;
    // Resting: what was allocated meanwhile is worked for once the next cycle starts.
    if (g_restUntil != 0)
    {
        if (luaMemoryInUse() < g_restUntil)
        {
            g_garbageDebt = 0;
            return;
        }
        g_restUntil = 0;
    }
    CollectorRun run = runFor(CollectorGoal::WORK);
    run.work = g_garbageDebt * LUA_COLLECTOR_PACE;
    collect(run);
    g_garbageDebt = run.ended > 0 ? 0 : run.work / LUA_COLLECTOR_PACE;
}
}  // namespace

void pushWeakKeyedTable(lua_State* L)
{
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
}

void startLuaCollector(lua_State* L)
{
    lua_gc(L, LUA_GCSTOP, 0);
    g_collector = lua_newthread(L);
    luaL_ref(L, LUA_REGISTRYINDEX);
    pushWeakKeyedTable(L);
    g_metatables = luaL_ref(L, LUA_REGISTRYINDEX);
    g_garbageDebt = 0;
    g_restUntil = 0;
    g_roomCycles = 0;
    g_roomRetryAt = 0;
}

void closeCollectedLuaState(lua_State* L)
{
    g_collector = nullptr;
    g_metatables = LUA_NOREF;
    g_collecting = true;
    lua_close(L);
    g_collecting = false;
}

bool isLuaCollecting()
{
    return g_collecting;
}

void addLuaGarbageDebt(size_t bytes)
{
    g_garbageDebt += bytes;
}

void runLuaCollectorBetweenEntries()
{
    if (isLuaEntryRunning())
        return;
    if (!hasRoom())
        collectForRoom();
    else
        payDebt();
}

void collectLuaGarbage()
{
    // The cycle under way may have found some garbage alive; the next one finds all.
    CollectorRun run = runFor(CollectorGoal::CYCLES);
    run.cycles = 2;
    collect(run);
    g_garbageDebt = 0;
}

bool stepLuaCollector(int64_t kilobytes)
{
    CollectorRun run = runFor(CollectorGoal::WORK);
    run.work = uint64_t(std::clamp<int64_t>(kilobytes, 1, int64_t(LUA_MEMORY_LIMIT / 1024))) * 1024;
    collect(run);
    return run.ended > 0;
}

bool hasWeakKeys(lua_State* L, int index)
{
    return modeHas(L, index, 'k');
}

void watchScriptMetatable(lua_State* L, int index)
{
    if (g_metatables == LUA_NOREF)
        return;
    index = lua_absindex(L, index);
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_metatables);
    lua_pushvalue(L, index);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}
