// The collector of the script state. Left to itself, Lua collects inside whatever allocation comes
// next: inside scripts, where neither the budget's hook nor its units see the work, and with
// finalizers called at the depth of the script's C calls, where they fail once that depth is Lua's
// limit and leave the binding's objects undestroyed (their C++ parts leaked). So the state's own
// collector is stopped: scripts only allocate, and the server runs the collector between entries,
// after an outermost entry and when the allowance is renewed, in slices on a thread of its own (its
// C depth is its own), each slice charged to the budget of the entries that allocated. A state short
// of room for the binding's calls, or whose entry had a call refused for room, is collected for room,
// between entries too. Weak keys are kept out: their tables converge in one indivisible step whose
// time grows with the square of their size. Lua reads a metatable's "__mode" anew each time it
// traverses a table, and a script may change it between any two runs of the collector, so every
// script metatable is looked at (walked) before a slice that may reach the atomic step of its cycle,
// where weak-keyed tables converge: once per run, and again after a cycle's end; a run in a cycle that
// has passed its atomic step walks nothing until the cycle ends. The walk is charged like the slices,
// and each metatable counts against the memory limit (until a walk after the cycle that collected it),
// which bounds the walk.
#include "ServerLuaWrappersInternal.h"

#include <algorithm>
#include <cstring>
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
// has grown by this factor, as Lua's own collector does by default (or half way to the line of room
// for the binding's calls, if that comes first).
constexpr uint64_t LUA_COLLECTOR_PACE = 2;
constexpr size_t LUA_COLLECTOR_PAUSE = 2;
// Bytes of the collector's work charged as one unit, and the units of looking at one metatable.
constexpr uint64_t LUA_COLLECTOR_BYTES_PER_UNIT = 16;
constexpr uint64_t LUA_COLLECTOR_UNITS_PER_METATABLE = 8;
// Metatables a walk looks at between two charges (and readings of the clock).
constexpr int LUA_COLLECTOR_WALK_CHUNK = 1024;
// Collecting for room ends after this many cycles, which free all that was garbage when it started.
// The next collection for room waits this many milliseconds when the state is still over the line,
// or when another one ended its cycles less than that before (a state under the line whose entries
// cross it in every step): a script cannot make the collector run whole cycles in every step, and one
// that let go of what it held has its calls back within that wait and the cycles.
constexpr int LUA_COLLECTOR_ROOM_CYCLES = 2;
constexpr uint64_t LUA_COLLECTOR_ROOM_RETRY = 500;

lua_State* g_collector = nullptr;  // a thread of the state, kept in its registry
// Registry: the scripts' metatables in slots 1 to g_metatableSlots (weak values: a collected one leaves
// its slot empty), and the same as keys (weak keys and values), to find whether one is there.
int g_metatables = LUA_NOREF;
int g_metatableSlots = 0;
int g_watchedMetatables = LUA_NOREF;
// Registry: a table whose weak value [1] is a table made when a cycle ended, held by nothing else:
// only an atomic step clears a weak value, so once it is gone the cycle under way has passed its own.
int g_cycleMark = LUA_NOREF;
bool g_cycleMarked = false;  // [1] was set when the cycle under way started
bool g_pastAtomic = false;   // the cycle under way has passed its atomic step
// The count of metatables is that of a walk after the last cycle's end: the metatables it collected
// no longer count against the limit.
bool g_metatablesCounted = true;
bool g_collecting = false;
// Script classes finalized: the userdata of each and the member tables it let go of are freed only by
// the cycle after its finalizer.
uint64_t g_finalizedClasses = 0;
uint64_t g_garbageDebt = 0;  // bytes allocated that the collector has not worked for yet
size_t g_restUntil = 0;      // after a cycle: the size of the state at which the next one starts
bool g_roomRefused = false;  // a call was refused for room since the last collection for room
int g_roomCycles = 0;        // cycles of the collection for room under way
// Server clock: when the last collection for room that ended its cycles started (if one has), and
// before when the next one may not start.
bool g_roomCyclesEnded = false;
uint64_t g_roomCyclesEndedAt = 0;
uint64_t g_roomRetryAt = 0;

enum class CollectorGoal : uint8_t
{
    WORK,  // a given amount of work
    ROOM,  // room for the binding's calls
    CYCLES // a number of cycles ended, and what they collected forgotten
};

struct CollectorRun
{
    CollectorGoal goal;
    uint64_t work;  // WORK: bytes of work left
    int cycles;     // ROOM: cycle ends wanted at most; CYCLES: at least
    int ended;      // cycle ends reached
    // g_finalizedClasses when the run started or its last cycle ended, and whether that cycle finalized
    // classes (the next one frees what they held).
    uint64_t finalizedClasses;
    bool freeing;
    bool walked;    // the metatables were looked at since the run started or the last cycle ended
    int weakKeys;   // metatables whose weak keys were dropped
};

bool isShortOfRoom()
{
    return g_roomRefused || !hasLuaBindingRoom();
}

// After a cycle: the size of the state the collector rests until, one the state can reach with room
// for the binding's calls left (none when it is short of room).
size_t restingSize(size_t held)
{
    if (held >= LUA_BINDING_ROOM)
        return 0;
    return std::min(held * LUA_COLLECTOR_PAUSE, held + (LUA_BINDING_ROOM - held) / 2);
}

bool goalReached(const CollectorRun& run)
{
    switch (run.goal)
    {
    case CollectorGoal::WORK:
        // A cycle's end pays what is owed, as in Lua's own pacing.
        return run.work == 0 || run.ended > 0;
    case CollectorGoal::ROOM:
        // Room is only known once the collected metatables no longer count.
        return g_metatablesCounted && (!isShortOfRoom() || run.ended >= run.cycles);
    case CollectorGoal::CYCLES:
    default:
        // Done once the metatables the cycles collected no longer count either, and what the classes
        // they finalized held is freed.
        return run.ended >= run.cycles && !run.freeing && g_metatablesCounted;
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

// The metatable on top loses the weak keys its "__mode" (the key at modeKey) asks for; weak values
// stay.
void dropWeakKeys(lua_State* co, int modeKey, CollectorRun& run)
{
    lua_pushvalue(co, modeKey);
    lua_rawget(co, -2);
    const bool weakKeys = lua_type(co, -1) == LUA_TSTRING && std::strchr(lua_tostring(co, -1), 'k') != nullptr;
    const bool weakValues = weakKeys && std::strchr(lua_tostring(co, -1), 'v') != nullptr;
    lua_pop(co, 1);
    if (!weakKeys)
        return;
    lua_pushvalue(co, modeKey);
    if (weakValues)
        lua_pushliteral(co, "v");
    else
        lua_pushnil(co);
    lua_rawset(co, -3);
    ++run.weakKeys;
}

// The slot of a collected metatable takes the last one's (at table).
void fillSlot(lua_State* co, int table, int slot)
{
    lua_rawgeti(co, table, g_metatableSlots);
    lua_rawseti(co, table, slot);
    lua_pushnil(co);
    lua_rawseti(co, table, g_metatableSlots);
    --g_metatableSlots;
    setLuaMetatableCount(static_cast<size_t>(g_metatableSlots));
}

// Looks at every script metatable, whenever the script made it weak-keyed (in a slice, Lua reads the
// mode anew each time it traverses a table), and forgets the collected ones. Charged like a slice,
// a chunk at a time; false when the budget ended it first (no slice may follow).
bool walkMetatables(lua_State* co, CollectorRun& run)
{
    lua_rawgeti(co, LUA_REGISTRYINDEX, g_metatables);
    const int table = lua_gettop(co);
    lua_pushliteral(co, "__mode");
    const int modeKey = lua_gettop(co);
    int slot = 1;
    bool whole = true;
    while (whole && slot <= g_metatableSlots)
    {
        const uint64_t start = luaEntryClockNow();
        const int chunkEnd = std::min(g_metatableSlots, slot + LUA_COLLECTOR_WALK_CHUNK - 1);
        const int visited = chunkEnd - slot + 1;
        while (slot <= std::min(chunkEnd, g_metatableSlots))
        {
            lua_rawgeti(co, table, slot);
            if (lua_isnil(co, -1))
            {
                lua_pop(co, 1);
                fillSlot(co, table, slot);
                continue;
            }
            dropWeakKeys(co, modeKey, run);
            lua_pop(co, 1);
            ++slot;
        }
        chargeLuaCollector(static_cast<uint64_t>(visited) * LUA_COLLECTOR_UNITS_PER_METATABLE,
            luaEntryClockNow() - start);
        whole = slot > g_metatableSlots || mayLuaCollectorWork();
    }
    lua_pop(co, 2);
    if (whole)
    {
        setLuaMetatableCount(static_cast<size_t>(g_metatableSlots));
        g_metatablesCounted = true;
    }
    return whole;
}

// A cycle ended: the next one starts.
void markCycleStart(lua_State* co)
{
    g_pastAtomic = false;
    g_cycleMarked = false;
    lua_rawgeti(co, LUA_REGISTRYINDEX, g_cycleMark);
    lua_newtable(co);
    lua_rawseti(co, -2, 1);
    lua_pop(co, 1);
    g_cycleMarked = true;
}

bool isCycleMarkGone(lua_State* co)
{
    if (!g_cycleMarked)
        return false;
    lua_rawgeti(co, LUA_REGISTRYINDEX, g_cycleMark);
    // Its length, so that the mark is never on a stack.
    const bool gone = lua_rawlen(co, -1) == 0;
    lua_pop(co, 1);
    return gone;
}

// Slices until the goal or the end of what the budget pays for. Runs in a protected call on the
// collector's thread (a finalizer's error ends it); nothing here needs a destructor.
int runCollector(lua_State* co)
{
    CollectorRun& run = *static_cast<CollectorRun*>(lua_touserdata(co, 1));
    lua_settop(co, 0);
    while (!goalReached(run) && mayLuaCollectorWork())
    {
        if (!run.walked && !g_pastAtomic)
        {
            if (!walkMetatables(co, run))
                break;
            run.walked = true;
            // Right after a cycle of this run ended: its rest, on the state without what it collected.
            if (run.ended > 0)
                g_restUntil = restingSize(luaMemoryInUse());
            continue;
        }
        const uint64_t bytes =
            run.goal == CollectorGoal::WORK ? std::min(run.work, LUA_COLLECTOR_SLICE_BYTES) : LUA_COLLECTOR_SLICE_BYTES;
        const uint64_t start = luaEntryClockNow();
        const bool ended = lua_gc(co, LUA_GCSTEP, static_cast<int>(std::max<uint64_t>(1, bytes / 1024))) != 0;
        chargeLuaCollector(bytes / LUA_COLLECTOR_BYTES_PER_UNIT, luaEntryClockNow() - start);
        if (ended)
        {
            ++run.ended;
            run.freeing = g_finalizedClasses != run.finalizedClasses;
            run.finalizedClasses = g_finalizedClasses;
            g_restUntil = restingSize(luaMemoryInUse());
            // The next cycle's slices wait for a walk, which also forgets the metatables this one collected.
            run.walked = false;
            g_metatablesCounted = false;
            markCycleStart(co);
        }
        else if (!g_pastAtomic)
        {
            g_pastAtomic = isCycleMarkGone(co);
        }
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
        writeScriptLine(std::string("Script state: the collector stopped: ") + (message != nullptr ? message : ""));
        lua_settop(g_collector, 0);
    }
    if (run.weakKeys > 0)
        reportScriptError("__mode", "weak keys are not available to map scripts; that table's keys are strong now");
}

CollectorRun runFor(CollectorGoal goal)
{
    return CollectorRun{goal, 0, 0, 0, g_finalizedClasses, false, false, 0};
}

// Collects for room, over as many allowances as it takes: until the state is under the line again,
// or, after a refused call (the state between entries may be under it while each entry's own growth
// crosses it), until two cycles have freed all that was garbage.
void collectForRoom()
{
    const uint64_t now = getClockTime();
    if (now < g_roomRetryAt)
        return;
    CollectorRun run = runFor(CollectorGoal::ROOM);
    run.cycles = std::max(0, LUA_COLLECTOR_ROOM_CYCLES - g_roomCycles);
    collect(run);
    g_roomCycles += run.ended;
    if (!goalReached(run))
        return;
    g_roomCycles = 0;
    if (!isShortOfRoom())
        return;
    g_roomRefused = false;
    if (!hasLuaBindingRoom() || (g_roomCyclesEnded && now < g_roomCyclesEndedAt + LUA_COLLECTOR_ROOM_RETRY))
        g_roomRetryAt = now + LUA_COLLECTOR_ROOM_RETRY;
    g_roomCyclesEnded = true;
    g_roomCyclesEndedAt = now;
}

// While its next run must walk the metatables, the collector waits until that run's slices cost at
// least twice the walk: it runs less often and does more each time.
uint64_t debtDue()
{
    if (g_pastAtomic)
        return LUA_COLLECTOR_DEBT_DUE;
    const uint64_t walkBytes = static_cast<uint64_t>(g_metatableSlots) * LUA_COLLECTOR_UNITS_PER_METATABLE *
                               LUA_COLLECTOR_BYTES_PER_UNIT;
    return std::max(LUA_COLLECTOR_DEBT_DUE, walkBytes);
}

void payDebt()
{
    if (g_garbageDebt < debtDue())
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

// Pushes a new table of the server's own, weak as mode says.
void pushWeakTable(lua_State* L, const char* mode)
{
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, mode);
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
}

int weakTableReference(lua_State* L, const char* mode)
{
    pushWeakTable(L, mode);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}
}  // namespace

void startLuaCollector(lua_State* L)
{
    lua_gc(L, LUA_GCSTOP, 0);
    g_collector = lua_newthread(L);
    luaL_ref(L, LUA_REGISTRYINDEX);
    g_metatables = weakTableReference(L, "v");
    g_metatableSlots = 0;
    g_watchedMetatables = weakTableReference(L, "kv");
    // Where the state's cycle stands is unknown: a walk before every run until one has ended.
    g_cycleMark = weakTableReference(L, "v");
    markCycleStart(L);
    g_metatablesCounted = true;
    g_garbageDebt = 0;
    g_restUntil = 0;
    g_roomRefused = false;
    g_roomCycles = 0;
    g_roomCyclesEnded = false;
    g_roomRetryAt = 0;
}

void closeCollectedLuaState(lua_State* L)
{
    g_collector = nullptr;
    g_metatables = LUA_NOREF;
    g_metatableSlots = 0;
    g_watchedMetatables = LUA_NOREF;
    g_cycleMark = LUA_NOREF;
    g_cycleMarked = false;
    g_pastAtomic = false;
    g_collecting = true;
    lua_close(L);
    g_collecting = false;
    setLuaMetatableCount(0);
}

void countFinalizedLuaClass()
{
    ++g_finalizedClasses;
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
    if (isShortOfRoom())
        collectForRoom();
    else
        payDebt();
}

void refuseLuaCallForRoom()
{
    g_roomRefused = true;
}

bool collectLuaGarbage()
{
    // The cycle under way may have found some garbage alive; the next one finds all.
    CollectorRun run = runFor(CollectorGoal::CYCLES);
    run.cycles = 2;
    collect(run);
    g_garbageDebt = 0;
    return goalReached(run);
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

bool watchScriptMetatable(lua_State* L, int index)
{
    if (g_metatables == LUA_NOREF)
        return true;
    index = lua_absindex(L, index);
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_watchedMetatables);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    const bool watched = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!watched)
    {
        if (!addLuaMetatable())
        {
            lua_pop(L, 1);
            return false;
        }
        // Its slot first: a metatable the walk does not know of would be unsound, one it knows twice only
        // counts twice.
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_metatables);
        lua_pushvalue(L, index);
        lua_rawseti(L, -2, g_metatableSlots + 1);
        ++g_metatableSlots;
        lua_pop(L, 1);
        lua_pushvalue(L, index);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    return true;
}
