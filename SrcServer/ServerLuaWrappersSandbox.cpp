// The contained script state. Map scripts come with map files from anybody: they get the libraries
// that compute (ServerLuaWrappersLibraries.cpp) and nothing that reaches files, processes or the
// host; the state's allocations are held to LUA_MEMORY_LIMIT; and the callbacks of one simulation
// step (or of one loop pass outside the steps) together, like each load, to LUA_INSTRUCTION_BUDGET
// units of work and LUA_ENTRY_TIME_LIMIT of time. The count hook sees only Lua instructions, so
// library functions whose work grows with their arguments charge it themselves, the allocator
// charges the bytes an entry allocates, and the VM (built with scripts/lua-vm.patch) reports the work
// of an instruction or call that its operands make long before it does it
// (ServerLuaWrappersVmWork.cpp).
#include "ServerLuaWrappersInternal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lua.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/object_rep.hpp>

namespace
{
// The count hook runs every this many instructions.
constexpr int LUA_BUDGET_CHECK_INTERVAL = 1000;
// Allocations from this size on are refused to an entry that has spent its budget: a string
// operation on megabytes is one instruction.
constexpr size_t LUA_LARGE_ALLOCATION = 4096;
// The clock is read only once the work charged to the budget is this much (units or calls): short
// entries that the system happens to pause are never failed for it.
constexpr uint64_t LUA_CLOCK_AFTER_UNITS = LUA_INSTRUCTION_BUDGET / 16;
constexpr uint64_t LUA_CLOCK_AFTER_CALLS = 256;

size_t g_luaMemory = 0;
// The binding's objects made since it was contained (blocks of the size of its objects' userdata,
// which nothing else in the state makes) and the classes scripts made, and what each counts against
// the limit beyond its own bytes: what the binding keeps for it outside the state, and its share of
// the collector's steps that no slice can split (a table's traversal, the search for objects to
// finalize, the finalizers at a cycle's end, each about a microsecond an object). A full state holds
// about 14,000 of them.
size_t g_luaObjects = 0;
size_t g_luaObjectBlock = 0;         // 0: not counting
size_t* g_luaObjectProbe = nullptr;  // gets the size of the next userdata block
constexpr size_t LUA_SCRIPT_OBJECT_BYTES = 1024;
// The scripts' metatables the collector looks at before its runs, and what each counts against the
// limit beyond its own bytes: its share of that walk, so that a full state holds few enough of them
// for the walk to take a small part of the allowance.
size_t g_luaMetatables = 0;
constexpr size_t LUA_SCRIPT_METATABLE_BYTES = 1024;

size_t heldBytes()
{
    return g_luaMemory + g_luaObjects * LUA_SCRIPT_OBJECT_BYTES + g_luaMetatables * LUA_SCRIPT_METATABLE_BYTES;
}

// Whether the state may hold growth bytes more (the collector's own allocations may use its reserve).
bool mayGrow(size_t growth, bool collecting)
{
    const size_t limit = collecting ? LUA_MEMORY_LIMIT : LUA_MEMORY_LIMIT - LUA_COLLECTOR_RESERVE;
    const size_t held = heldBytes();
    return held <= limit && growth <= limit - held;
}

// The work charged to one budget: the allowance's entries, or one entry with a budget of its own.
struct LuaWork
{
    uint64_t units = 0;         // instructions and charged work
    uint64_t bytes = 0;         // bytes allocated
    uint64_t calls = 0;         // calls made
    uint64_t microseconds = 0;  // time of the entries that ended, from when the clock was due, and of
                                // the collector's work between them
    bool collected = false;     // the collector worked inside an entry: its clock is due
    bool spent = false;
    std::string spentBy;  // the error of the entry that spent it
};

int g_luaDepth = 0;
// The next call is the server's own entry function (luaRun's protected body), never refused for room.
bool g_luaEntryCalling = false;
uint64_t g_luaBudget = LUA_INSTRUCTION_BUDGET;
LuaWork g_luaAllowance;
bool g_luaAllowanceOpen = false;  // renewed since the state was made
LuaWork g_luaOwnWork;
LuaWork* g_luaWork = &g_luaOwnWork;  // what the running entry is charged to (the last one's between entries)
uint64_t g_luaEntryStart = 0;

uint64_t monotonicMicroseconds()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t (*g_luaClock)() = monotonicMicroseconds;

bool inBudgetedEntry()
{
    return g_luaDepth > 0 && g_luaBudget != 0;
}

uint64_t unitsOf(const LuaWork& work)
{
    const uint64_t bytes = work.bytes / LUA_BYTES_PER_UNIT;
    return bytes > UINT64_MAX - work.units ? UINT64_MAX : work.units + bytes;
}

bool isClockDue(const LuaWork& work)
{
    return unitsOf(work) >= LUA_CLOCK_AFTER_UNITS || work.calls >= LUA_CLOCK_AFTER_CALLS || work.collected;
}

// Marks the running entry's budget spent once its units or its time are over.
bool budgetSpent()
{
    LuaWork& work = *g_luaWork;
    if (work.spent)
        return true;
    if (unitsOf(work) > g_luaBudget)
        work.spent = true;
    else if (isClockDue(work))
        work.spent = work.microseconds + (g_luaClock() - g_luaEntryStart) > LUA_ENTRY_TIME_LIMIT;
    return work.spent;
}

void addUnits(uint64_t units)
{
    uint64_t& charged = g_luaWork->units;
    charged = units > UINT64_MAX - charged ? UINT64_MAX : charged + units;
}

void budgetHook(lua_State* L, lua_Debug* event);

void watchThread(lua_State* L, int interval = LUA_BUDGET_CHECK_INTERVAL)
{
    lua_sethook(L, budgetHook, LUA_MASKCOUNT | LUA_MASKCALL, interval);
}

// Every call of a C function (the binding's among them) starts with room for the binding's own
// allocations, or fails before it runs; the collector makes room after the entry.
void keepBindingHeadroom(lua_State* L, lua_Debug* event)
{
    if (hasLuaBindingRoom())
        return;
    if (lua_getinfo(L, "S", event) != 0 && std::strcmp(event->what, "C") != 0)
        return;
    refuseLuaCallForRoom();
    lua_pushliteral(L, "not enough memory");
    lua_error(L);
}

void budgetHook(lua_State* L, lua_Debug* event)
{
    if (!inBudgetedEntry())
        return;
    if (event->event == LUA_HOOKCOUNT)
    {
        const int interval = lua_gethookcount(L);
        addUnits(static_cast<uint64_t>(interval));
        // A thread left failing by an earlier entry, or asked to stop by work it did in a C
        // function, counts in steps again.
        if (!g_luaWork->spent && interval != LUA_BUDGET_CHECK_INTERVAL)
            watchThread(L);
    }
    else if (g_luaEntryCalling)
    {
        g_luaEntryCalling = false;
    }
    else if (!g_luaWork->spent)
    {
        ++g_luaWork->calls;
        keepBindingHeadroom(L, event);
    }
    if (!budgetSpent())
        return;
    // Every further instruction of the entry fails too: a script cannot catch its way on.
    watchThread(L, 1);
    failScript(L, "script ran too long");
}

void* containedAlloc(void* /*ud*/, void* block, size_t oldSize, size_t newSize)
{
    const size_t previous = block != nullptr ? oldSize : 0;
    if (newSize == 0)
    {
        std::free(block);
        g_luaMemory -= previous;
        return nullptr;
    }
    // A new object's old size is its type.
    const bool newObject = block == nullptr && oldSize == LUA_TUSERDATA && newSize == g_luaObjectBlock;
    if (newSize > previous)
    {
        const size_t growth = newSize - previous + (newObject ? LUA_SCRIPT_OBJECT_BYTES : 0);
        // The collector's own allocations (a finalizer's call) are neither refused nor charged.
        const bool collecting = isLuaCollecting();
        if (!mayGrow(growth, collecting))
            return nullptr;
        if (!collecting)
            addLuaGarbageDebt(growth);
        if (!collecting && inBudgetedEntry())
        {
            g_luaWork->bytes += growth;
            if (growth >= LUA_LARGE_ALLOCATION && budgetSpent())
                return nullptr;
        }
    }
    void* moved = std::realloc(block, newSize);
    // A block that cannot shrink stays as it is.
    if (moved == nullptr && newSize > previous)
        return nullptr;
    g_luaMemory = g_luaMemory - previous + newSize;
    if (newObject)
        ++g_luaObjects;
    if (g_luaObjectProbe != nullptr && block == nullptr && oldSize == LUA_TUSERDATA)
        *g_luaObjectProbe = newSize;
    return moved != nullptr ? moved : block;
}

int reportPanic(lua_State* L)
{
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    return 0;
}

bool isKey(const char* key, size_t length, const char* name)
{
    return key != nullptr && length == std::strlen(name) && std::memcmp(key, name, length) == 0;
}

// The binding runs a "__finalize" member of an object it collects, inside the collector, and a class's
// members are the metatable of each object's own member table, so a "__gc" member would be that
// table's finalizer; a "__mode" in the binding's tables could make one of its tables weak.
int refuseFinalizer(lua_State* L)
{
    size_t length = 0;
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
    if (isKey(key, length, "__finalize"))
        return luaL_error(L, "__finalize is not available to map scripts");
    if (isKey(key, length, "__gc"))
        return luaL_error(L, "__gc is not available to map scripts");
    if (isKey(key, length, "__mode"))
        return luaL_error(L, "__mode is not available on the script classes");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

void guardNewIndex(lua_State* L, int metatableReference)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, metatableReference);
    if (lua_istable(L, -1))
    {
        lua_pushliteral(L, "__newindex");
        lua_pushliteral(L, "__newindex");
        lua_rawget(L, -3);
        lua_pushcclosure(L, refuseFinalizer, 1);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

// Whether the state has room for bytes more counted beside its own; if so they are charged as an
// allocation of the running entry.
bool chargeCountedBytes(size_t bytes)
{
    if (!mayGrow(bytes, false))
        return false;
    addLuaGarbageDebt(bytes);
    if (inBudgetedEntry())
        g_luaWork->bytes += bytes;
    return true;
}

void forgetObject()
{
    if (g_luaObjects > 0)
        --g_luaObjects;
}

// The finalizer of the binding's objects: the binding's own looks the object's "__finalize" up
// first, which allocates and runs its index function; scripts have no "__finalize" (refused above),
// so the object is destroyed at once, and a finalizer cannot fail for want of memory.
LUA_BINDING_OBJECT_ACCESS int destroyBindingObject(lua_State* L)
{
    auto* object = static_cast<luabind::detail::object_rep*>(lua_touserdata(L, 1));
    if (object == nullptr)
        return 0;
    forgetObject();
    object->release_dependency_refs(L);
    object->~object_rep();
    lua_pushnil(L);
    lua_setmetatable(L, 1);
    return 0;
}

void replaceFinalizer(lua_State* L, int metatableReference, lua_CFunction function)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, metatableReference);
    if (lua_istable(L, -1))
    {
        lua_pushliteral(L, "__gc");
        lua_pushcfunction(L, function);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

// The server's objects are made: from now on the binding's objects are counted. The size of their
// blocks is what the state allocates for a userdata of an object's size.
void countObjects(lua_State* L)
{
    g_luaObjects = 0;
    g_luaObjectBlock = 0;
    size_t block = 0;
    g_luaObjectProbe = &block;
    lua_newuserdata(L, sizeof(luabind::detail::object_rep));
    lua_pop(L, 1);
    g_luaObjectProbe = nullptr;
    g_luaObjectBlock = block;
}
}  // namespace

int failScript(lua_State* L, const char* message)
{
    lua_Debug where;
    for (int level = 0; lua_getstack(L, level, &where) != 0; ++level)
    {
        if (lua_getinfo(L, "Sl", &where) != 0 && where.currentline > 0)
        {
            // Written here: the library would write the line's number through the VM, whose report of
            // that work would fail the script again.
            char place[LUA_IDSIZE + 16];
            std::snprintf(place, sizeof(place), "%s:%d: ", where.short_src, where.currentline);
            lua_pushstring(L, place);
            lua_pushstring(L, message);
            lua_concat(L, 2);
            return lua_error(L);
        }
    }
    lua_pushstring(L, message);
    return lua_error(L);
}

lua_State* newContainedLuaState()
{
    g_luaObjects = 0;
    g_luaMetatables = 0;
    g_luaObjectBlock = 0;
    lua_State* L = lua_newstate(containedAlloc, nullptr);
    if (L == nullptr)
        return nullptr;
    g_luaAllowanceOpen = false;
    lua_atpanic(L, reportPanic);
    lua_setwork(L, reportLuaVmWork);
    openScriptLibraries(L);
    return L;
}

size_t luaMemoryInUse()
{
    return heldBytes();
}

bool hasLuaBindingRoom()
{
    return heldBytes() <= LUA_BINDING_ROOM;
}

void containBinding(lua_State* L)
{
    const luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(L);
    if (registry == nullptr)
        return;
    // Objects, classes of the server and classes scripts make: each kind shares one metatable.
    guardNewIndex(L, registry->cpp_instance());
    guardNewIndex(L, registry->cpp_class());
    guardNewIndex(L, registry->lua_class());
    guardScriptClasses(L);
    // Objects of script classes share the server classes' instance metatable.
    guardOperators(L, registry->cpp_instance());
    guardConstructors(L);
    replaceFinalizer(L, registry->cpp_instance(), destroyBindingObject);
    countObjects(L);
}

void renewLuaAllowance()
{
    g_luaAllowance = LuaWork();
    g_luaAllowanceOpen = true;
    if (g_luaDepth > 0)
        return;
    // What the scripts allocated before is worked for first, on the new allowance.
    g_luaWork = &g_luaAllowance;
    runLuaCollectorBetweenEntries();
}

bool isLuaEntryRefused(LuaEntryBudget budget, std::string& error)
{
    if (g_luaDepth > 0 || budget != LuaEntryBudget::ALLOWANCE || !g_luaAllowanceOpen || !g_luaAllowance.spent)
        return false;
    error = g_luaAllowance.spentBy;
    return true;
}

void startLuaEntry(lua_State* L, LuaEntryBudget budget)
{
    g_luaEntryCalling = true;
    if (g_luaDepth++ > 0)
        return;
    if (budget == LuaEntryBudget::ALLOWANCE && g_luaAllowanceOpen)
    {
        g_luaWork = &g_luaAllowance;
    }
    else
    {
        g_luaOwnWork = LuaWork();
        g_luaWork = &g_luaOwnWork;
    }
    g_luaEntryStart = g_luaClock();
    if (g_luaBudget != 0)
        watchThread(L);
}

void endLuaEntry(const std::string& error)
{
    g_luaEntryCalling = false;
    if (--g_luaDepth > 0 || g_luaBudget == 0)
        return;
    LuaWork& work = *g_luaWork;
    // The error tells where the budget ran out only when it ran out while the entry ran.
    const bool ranOut = work.spent;
    if (isClockDue(work))
        work.microseconds += g_luaClock() - g_luaEntryStart;
    if (!work.spent)
        work.spent = unitsOf(work) > g_luaBudget || work.microseconds > LUA_ENTRY_TIME_LIMIT;
    if (work.spent && work.spentBy.empty())
        work.spentBy = ranOut && !error.empty() ? error : std::string("script ran too long");
    // Between entries the collector works on the allowance: an entry with a budget of its own (a
    // load, the server's look-up of a callback) gives it no fresh budget.
    if (g_luaAllowanceOpen)
        g_luaWork = &g_luaAllowance;
}

bool isLuaEntrySpent()
{
    return g_luaDepth > 0 && g_luaWork->spent;
}

void chargeLuaVmUnits(lua_State* L, uint64_t units, bool canFail)
{
    if (!inBudgetedEntry())
        return;
    addUnits(units);
    if (!budgetSpent())
        return;
    watchThread(L, 1);
    if (canFail)
        failScript(L, "script ran too long");
}

void chargeLuaWork(lua_State* L, uint64_t units)
{
    chargeLuaVmUnits(L, units, true);
}

bool tryChargeLuaWork(uint64_t units)
{
    if (!inBudgetedEntry())
        return true;
    addUnits(units);
    return !budgetSpent();
}

void setLuaInstructionBudget(uint64_t units)
{
    g_luaBudget = units;
    if (g_lua == nullptr)
        return;
    if (units == 0)
        lua_sethook(g_lua, nullptr, 0, 0);
    else
        watchThread(g_lua);
}

void setLuaEntryClock(uint64_t (*microseconds)())
{
    g_luaClock = microseconds != nullptr ? microseconds : monotonicMicroseconds;
}

bool isLuaEntryRunning()
{
    return g_luaDepth > 0;
}

uint64_t luaEntryClockNow()
{
    return g_luaClock();
}

bool mayLuaCollectorWork()
{
    if (g_luaBudget == 0)
        return true;
    if (g_luaDepth > 0)
        return !budgetSpent();
    return !g_luaWork->spent;
}

void chargeLuaCollector(uint64_t units, uint64_t microseconds)
{
    if (g_luaBudget == 0)
        return;
    addUnits(units);
    LuaWork& work = *g_luaWork;
    if (g_luaDepth > 0)
    {
        work.collected = true;
        return;
    }
    work.microseconds += microseconds;
    if (!work.spent && (unitsOf(work) > g_luaBudget || work.microseconds > LUA_ENTRY_TIME_LIMIT))
    {
        work.spent = true;
        if (work.spentBy.empty())
            work.spentBy = "script ran too long";
    }
}

bool addLuaMetatable()
{
    if (!chargeCountedBytes(LUA_SCRIPT_METATABLE_BYTES))
        return false;
    ++g_luaMetatables;
    return true;
}

bool addLuaClass()
{
    if (!chargeCountedBytes(LUA_SCRIPT_OBJECT_BYTES))
        return false;
    ++g_luaObjects;
    return true;
}

void forgetLuaClass()
{
    forgetObject();
}

void setLuaMetatableCount(size_t count)
{
    g_luaMetatables = count;
}
