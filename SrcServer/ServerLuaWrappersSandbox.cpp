// The contained script state. Map scripts come with map files from anybody: they get the libraries
// that compute and nothing that reaches files, processes or the host; the state's allocations are
// held to LUA_MEMORY_LIMIT; and the callbacks of one simulation step (or of one loop pass outside
// the steps) together, like each load, to LUA_INSTRUCTION_BUDGET units of work and
// LUA_ENTRY_TIME_LIMIT of time. The count hook sees only Lua instructions, so library functions
// whose work grows with their arguments charge it themselves, and the allocator charges the bytes an
// entry allocates; an instruction on long strings takes long too, so a state that has made one is
// watched more closely.
#include "ServerLuaWrappersInternal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
// Strings from this length on make single instructions long: "==" of two such strings, "<" and "<="
// of any, and a look-up among such table keys read them up to their first difference. Once the state
// has made one, the hook runs after fewer instructions (in proportion to the longest string made) and
// reads the clock every time, so that the work between two readings stays within about what
// LUA_BUDGET_CHECK_INTERVAL instructions on strings of this length take.
constexpr size_t LUA_LONG_STRING = 64 * 1024;
// Allocations from this size on are refused to an entry that has spent its budget: a string
// operation on megabytes is one instruction.
constexpr size_t LUA_LARGE_ALLOCATION = 4096;
// Units per byte of source that load compiles, of a string.format format and of an os.date format
// (each conversion of a format is a call into the C library).
constexpr uint64_t LUA_LOAD_UNITS_PER_BYTE = 12;
constexpr uint64_t LUA_FORMAT_UNITS_PER_BYTE = 16;
constexpr uint64_t LUA_DATE_UNITS_PER_BYTE = 32;
// Results one call can return at most (the stack's size): the library refuses more at once.
constexpr uint64_t LUA_MAX_RESULTS = 1000000;
// The clock is read only once the work charged to the budget is this much (units or calls): short
// entries that the system happens to pause are never failed for it.
constexpr uint64_t LUA_CLOCK_AFTER_UNITS = LUA_INSTRUCTION_BUDGET / 16;
constexpr uint64_t LUA_CLOCK_AFTER_CALLS = 256;
// Strings up to this long compare in about the unit the sort charges per comparison.
constexpr size_t LUA_SORT_SHORT_STRING = 64;

size_t g_luaMemory = 0;
size_t g_luaLongestString = 0;  // bytes of the longest string the state has made
// The binding's objects made since it was contained (blocks of the size of its objects' userdata,
// which nothing else in the state makes), and what each counts against the limit beyond its own
// bytes: what the binding keeps for it outside the state, and its share of the collector's steps
// that no slice can split (a table's traversal, the search for objects to finalize, the finalizers at
// a cycle's end, each about a microsecond an object). A full state holds about 14,000 of them.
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

bool hasLongStrings()
{
    return g_luaLongestString >= LUA_LONG_STRING;
}

bool isClockDue(const LuaWork& work)
{
    return unitsOf(work) >= LUA_CLOCK_AFTER_UNITS || work.calls >= LUA_CLOCK_AFTER_CALLS || work.collected ||
           hasLongStrings();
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

// Instructions between two runs of the count hook while the entry may go on.
int hookInterval()
{
    if (!hasLongStrings())
        return LUA_BUDGET_CHECK_INTERVAL;
    return static_cast<int>(std::max<size_t>(1, LUA_BUDGET_CHECK_INTERVAL * LUA_LONG_STRING / g_luaLongestString));
}

void watchThread(lua_State* L, int interval = hookInterval())
{
    lua_sethook(L, budgetHook, LUA_MASKCOUNT | LUA_MASKCALL, interval);
}

// Every call of a C function (the binding's among them) starts with room for the binding's own
// allocations, or fails before it runs; the collector makes room between entries.
void keepBindingHeadroom(lua_State* L, lua_Debug* event)
{
    if (heldBytes() <= LUA_BINDING_ROOM)
        return;
    if (lua_getinfo(L, "S", event) != 0 && std::strcmp(event->what, "C") != 0)
        return;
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
        // A thread left failing by an earlier entry counts in steps again, and one that counts in
        // steps made before a longer string took shorter ones.
        if (!g_luaWork->spent && interval != hookInterval())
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
    if (block == nullptr && oldSize == LUA_TSTRING && newSize > g_luaLongestString)
        g_luaLongestString = newSize;
    return moved != nullptr ? moved : block;
}

int reportPanic(lua_State* L)
{
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    return 0;
}

// The original library function a wrapper stands for: its first upvalue. The original runs in the
// wrapper's own call, so its argument errors name the function as the script called it.
int callOriginal(lua_State* L)
{
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// What a library call will cost, from its arguments as they are (never failing: the original
// checks them).
using CostOf = uint64_t (*)(lua_State* L);

lua_Integer integerOr(lua_State* L, int index, lua_Integer fallback)
{
    return lua_isnoneornil(L, index) ? fallback : lua_tointeger(L, index);
}

uint64_t tableLength(lua_State* L)
{
    return lua_type(L, 1) == LUA_TTABLE ? lua_rawlen(L, 1) : 0;
}

uint64_t stringLength(lua_State* L)
{
    return lua_type(L, 1) == LUA_TSTRING ? lua_rawlen(L, 1) : 0;
}

uint64_t rangeLength(lua_Integer first, lua_Integer last)
{
    return last >= first ? static_cast<uint64_t>(last) - static_cast<uint64_t>(first) + 1 : 0;
}

uint64_t sortCost(lua_State* L)
{
    const uint64_t n = tableLength(L);
    return n * static_cast<uint64_t>(std::ceil(std::log2(static_cast<double>(n) + 1.0)));
}

uint64_t insertCost(lua_State* L)
{
    if (lua_gettop(L) != 3)
        return 0;
    const lua_Integer end = static_cast<lua_Integer>(tableLength(L)) + 1;
    const lua_Integer position = lua_tointeger(L, 2);
    return position >= 1 && position < end ? static_cast<uint64_t>(end - position) : 0;
}

uint64_t removeCost(lua_State* L)
{
    const lua_Integer size = static_cast<lua_Integer>(tableLength(L));
    const lua_Integer position = integerOr(L, 2, size);
    return position >= 1 && position < size ? static_cast<uint64_t>(size - position) : 0;
}

uint64_t concatCost(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return 0;
    return rangeLength(integerOr(L, 3, 1), integerOr(L, 4, static_cast<lua_Integer>(lua_rawlen(L, 1))));
}

uint64_t unpackCost(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return 0;
    const uint64_t n = rangeLength(integerOr(L, 2, 1), integerOr(L, 3, static_cast<lua_Integer>(lua_rawlen(L, 1))));
    return n <= LUA_MAX_RESULTS ? n : 0;
}

// A string position as the library reads it: negative counts from the end.
lua_Integer stringPosition(lua_Integer position, size_t length)
{
    if (position >= 0)
        return position;
    if (static_cast<size_t>(-(position + 1)) >= length)
        return 0;
    return static_cast<lua_Integer>(length) + position + 1;
}

uint64_t byteCost(lua_State* L)
{
    const size_t length = stringLength(L);
    lua_Integer first = stringPosition(integerOr(L, 2, 1), length);
    lua_Integer last = stringPosition(integerOr(L, 3, first), length);
    if (first < 1)
        first = 1;
    if (last > static_cast<lua_Integer>(length))
        last = static_cast<lua_Integer>(length);
    return rangeLength(first, last);
}

uint64_t formatCost(lua_State* L)
{
    return stringLength(L) * LUA_FORMAT_UNITS_PER_BYTE;
}

uint64_t dateCost(lua_State* L)
{
    return stringLength(L) * LUA_DATE_UNITS_PER_BYTE;
}

uint64_t scanCost(lua_State* L)
{
    return stringLength(L) / LUA_BYTES_PER_UNIT;
}

template <CostOf cost>
int chargedCall(lua_State* L)
{
    chargeLuaWork(L, cost(L));
    return callOriginal(L);
}

// Without an order function table.sort compares with '<' inside the library, where no hook runs, and
// a comparison of two strings reads them up to their first difference: the comparisons of a table
// holding long strings go through this order function instead, which charges each one.
int chargedLessThan(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING && lua_type(L, 2) == LUA_TSTRING)
        chargeLuaWork(L, std::min(lua_rawlen(L, 1), lua_rawlen(L, 2)) / LUA_BYTES_PER_UNIT);
    lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
    return 1;
}

// Whether the table to sort holds a string whose comparisons cost more than the sort's charge.
bool holdsLongString(lua_State* L)
{
    const size_t length = lua_type(L, 1) == LUA_TTABLE ? lua_rawlen(L, 1) : 0;
    for (size_t i = 1; i <= length; ++i)
    {
        lua_rawgeti(L, 1, static_cast<int>(i));
        const bool longString = lua_type(L, -1) == LUA_TSTRING && lua_rawlen(L, -1) > LUA_SORT_SHORT_STRING;
        lua_pop(L, 1);
        if (longString)
            return true;
    }
    return false;
}

int containedSort(lua_State* L)
{
    chargeLuaWork(L, sortCost(L));
    if (lua_isnoneornil(L, 2) && holdsLongString(L))
    {
        lua_settop(L, 1);
        lua_pushcfunction(L, chargedLessThan);
    }
    return callOriginal(L);
}

// string.rep of empty strings loops as many times as asked for nothing.
int containedRep(lua_State* L)
{
    size_t length = 0;
    size_t separator = 0;
    luaL_checklstring(L, 1, &length);
    const lua_Integer count = luaL_checkinteger(L, 2);
    luaL_optlstring(L, 3, "", &separator);
    if (count <= 0 || length + separator == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    return callOriginal(L);
}

// table.maxn walks every key: it counts them as it goes.
int containedMaxn(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Number largest = 0;
    uint64_t keys = 0;
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) > largest)
            largest = lua_tonumber(L, -1);
        if (++keys % LUA_BUDGET_CHECK_INTERVAL == 0)
            chargeLuaWork(L, LUA_BUDGET_CHECK_INTERVAL);
    }
    lua_pushnumber(L, largest);
    return 1;
}

// collectgarbage without the options that stop the collector or make every allocation collect; the
// server's collector does the work, charged to the entry ("isrunning": it is, between scripts).
int containedCollectGarbage(lua_State* L)
{
    static const char* const options[] = {"collect", "count", "step", "isrunning", nullptr};
    switch (luaL_checkoption(L, 1, "collect", options))
    {
    case 0:
        collectLuaGarbage();
        chargeLuaWork(L, 0);
        lua_pushinteger(L, 0);
        return 1;
    case 2:
    {
        const bool ended = stepLuaCollector(luaL_optinteger(L, 2, 0));
        chargeLuaWork(L, 0);
        lua_pushboolean(L, ended);
        return 1;
    }
    case 3:
        lua_pushboolean(L, 1);
        return 1;
    default:
        return callOriginal(L);
    }
}

// setmetatable without __gc (finalizers run inside the collector, where no budget holds) and without
// weak keys (the collector converges their tables in one step, in time that grows with the square of
// their size); a mode set later is dropped by the collector.
int containedSetMetatable(lua_State* L)
{
    const int type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable") != 0)
        return luaL_error(L, "cannot change a protected metatable");
    if (type == LUA_TTABLE)
    {
        lua_pushliteral(L, "__gc");
        lua_rawget(L, 2);
        const bool finalizer = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (finalizer)
            return luaL_error(L, "__gc is not available to map scripts");
        if (hasWeakKeys(L, 2))
            return luaL_error(L, "weak keys are not available to map scripts");
        if (!watchScriptMetatable(L, 2))
        {
            lua_pushliteral(L, "not enough memory");
            return lua_error(L);
        }
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// A coroutine counts in the steps of the state when it was made or last ran: one made before a
// longer string gets the shorter steps of now before it runs.
void watchCoroutine(lua_State* co)
{
    if (co != nullptr && inBudgetedEntry() && lua_gethook(co) == budgetHook && lua_gethookcount(co) > hookInterval())
        watchThread(co);
}

int containedResume(lua_State* L)
{
    watchCoroutine(lua_tothread(L, 1));
    return callOriginal(L);
}

// The library's function that coroutine.wrap returns, its coroutine as its first upvalue.
lua_CFunction g_luaWrappedResume = nullptr;

int containedWrappedResume(lua_State* L)
{
    watchCoroutine(lua_tothread(L, lua_upvalueindex(1)));
    return g_luaWrappedResume(L);
}

// coroutine.wrap's function with the same coroutine upvalue, so that the library's function runs in
// its frame as it would in its own.
int containedWrap(lua_State* L)
{
    callOriginal(L);
    g_luaWrappedResume = lua_tocfunction(L, -1);
    lua_getupvalue(L, -1, 1);
    lua_pushcclosure(L, containedWrappedResume, 1);
    return 1;
}

// The source pieces of load's reader function, charged as they come; the piece is kept in slot 5.
const int LOAD_PIECE_SLOT = 5;

const char* readLoadPiece(lua_State* L, void* /*data*/, size_t* size)
{
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, LOAD_PIECE_SLOT);
    const char* piece = lua_tolstring(L, LOAD_PIECE_SLOT, size);
    chargeLuaWork(L, *size * LUA_LOAD_UNITS_PER_BYTE);
    return piece;
}

// load (and loadstring) for source text only, whatever mode the script asks for: the loader does
// not check precompiled chunks.
int containedLoad(lua_State* L)
{
    const bool withEnvironment = !lua_isnone(L, 4);
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    luaL_optstring(L, 3, "t");
    int status = LUA_OK;
    if (text != nullptr)
    {
        const char* name = luaL_optstring(L, 2, text);
        chargeLuaWork(L, length * LUA_LOAD_UNITS_PER_BYTE);
        status = luaL_loadbufferx(L, text, length, name, "t");
    }
    else
    {
        const char* name = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, LOAD_PIECE_SLOT);
        status = lua_load(L, readLoadPiece, nullptr, name, "t");
    }
    if (status != LUA_OK)
    {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (withEnvironment)
    {
        lua_pushvalue(L, 4);
        if (lua_setupvalue(L, -2, 1) == nullptr)
            lua_pop(L, 1);
    }
    return 1;
}

// Replaces the function name of the table on top with the wrapper, the original its upvalue.
void wrapFunction(lua_State* L, const char* name, lua_CFunction wrapper)
{
    lua_getfield(L, -1, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, -2, name);
}

void setFunction(lua_State* L, const char* name, lua_CFunction function)
{
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
}

void removeField(lua_State* L, const char* name)
{
    lua_pushnil(L);
    lua_setfield(L, -2, name);
}

// Only these of os: the rest runs programs, ends the process, touches files or reads the
// environment.
const char* const LUA_OS_FUNCTIONS_KEPT[] = {"time", "clock", "date", "difftime"};

void keepOnlyTimeFunctions(lua_State* L)
{
    lua_pushnil(L);
    while (lua_next(L, -2) != 0)
    {
        lua_pop(L, 1);
        bool kept = false;
        if (lua_type(L, -1) == LUA_TSTRING)
        {
            for (const char* name : LUA_OS_FUNCTIONS_KEPT)
                kept = kept || std::strcmp(lua_tostring(L, -1), name) == 0;
        }
        if (!kept)
        {
            // Clearing a field the walk has passed is allowed.
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, -4);
        }
    }
}

const luaL_Reg LUA_SCRIPT_LIBRARIES[] = {{"_G", luaopen_base}, {LUA_STRLIBNAME, luaopen_string},
    {LUA_TABLIBNAME, luaopen_table}, {LUA_MATHLIBNAME, luaopen_math}, {LUA_BITLIBNAME, luaopen_bit32},
    {LUA_COLIBNAME, luaopen_coroutine}, {LUA_OSLIBNAME, luaopen_os}};

void openScriptLibraries(lua_State* L)
{
    for (const luaL_Reg& library : LUA_SCRIPT_LIBRARIES)
    {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    lua_pushglobaltable(L);
    removeField(L, "dofile");
    removeField(L, "loadfile");
    setFunction(L, "load", containedLoad);
    setFunction(L, "loadstring", containedLoad);
    setFunction(L, "setmetatable", containedSetMetatable);
    wrapFunction(L, "collectgarbage", containedCollectGarbage);
    wrapFunction(L, "unpack", chargedCall<unpackCost>);
    wrapFunction(L, "tonumber", chargedCall<scanCost>);
    lua_getfield(L, -1, LUA_TABLIBNAME);
    wrapFunction(L, "sort", containedSort);
    wrapFunction(L, "insert", chargedCall<insertCost>);
    wrapFunction(L, "remove", chargedCall<removeCost>);
    wrapFunction(L, "concat", chargedCall<concatCost>);
    wrapFunction(L, "unpack", chargedCall<unpackCost>);
    setFunction(L, "maxn", containedMaxn);
    lua_pop(L, 1);
    lua_getfield(L, -1, LUA_STRLIBNAME);
    wrapFunction(L, "rep", containedRep);
    wrapFunction(L, "format", chargedCall<formatCost>);
    wrapFunction(L, "byte", chargedCall<byteCost>);
    lua_pop(L, 1);
    lua_getfield(L, -1, LUA_COLIBNAME);
    wrapFunction(L, "resume", containedResume);
    wrapFunction(L, "wrap", containedWrap);
    lua_pop(L, 1);
    lua_getfield(L, -1, LUA_OSLIBNAME);
    keepOnlyTimeFunctions(L);
    wrapFunction(L, "date", chargedCall<dateCost>);
    lua_pop(L, 2);
    installPatternFunctions(L);
}

bool isKey(const char* key, size_t length, const char* name)
{
    return key != nullptr && length == std::strlen(name) && std::memcmp(key, name, length) == 0;
}

// The binding runs a "__finalize" member of an object it collects, inside the collector; a "__mode"
// in the binding's tables could make one of its tables weak.
int refuseFinalizer(lua_State* L)
{
    size_t length = 0;
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
    if (isKey(key, length, "__finalize"))
        return luaL_error(L, "__finalize is not available to map scripts");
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

// The binding's "class": a class it makes keeps a pointer to its name's characters only, so the name
// string lives as long as the class (a table of the upvalue, the classes as weak keys): a class whose
// name the script no longer holds would read freed memory when it is printed or named in an error.
int keepClassName(lua_State* L)
{
    const int arguments = lua_gettop(L);
    lua_pushvalue(L, 1);
    lua_insert(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 2);
    lua_call(L, arguments, LUA_MULTRET);
    // The name below what the binding answers: a function whose first upvalue is the class.
    const int results = lua_gettop(L) - 1;
    if (results >= 1 && lua_type(L, 2) == LUA_TFUNCTION && lua_getupvalue(L, 2, 1) != nullptr)
    {
        lua_pushvalue(L, lua_upvalueindex(2));
        lua_insert(L, -2);
        lua_pushvalue(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    return results;
}

void guardClassNames(lua_State* L)
{
    lua_pushglobaltable(L);
    lua_getfield(L, -1, "class");
    if (lua_type(L, -1) != LUA_TFUNCTION)
    {
        lua_pop(L, 2);
        return;
    }
    pushWeakKeyedTable(L);
    lua_pushcclosure(L, keepClassName, 2);
    lua_setfield(L, -2, "class");
    lua_pop(L, 1);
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
            lua_pushfstring(L, "%s:%d: %s", where.short_src, where.currentline, message);
            return lua_error(L);
        }
    }
    lua_pushstring(L, message);
    return lua_error(L);
}

lua_State* newContainedLuaState()
{
    g_luaLongestString = 0;
    g_luaObjects = 0;
    g_luaMetatables = 0;
    g_luaObjectBlock = 0;
    lua_State* L = lua_newstate(containedAlloc, nullptr);
    if (L == nullptr)
        return nullptr;
    g_luaAllowanceOpen = false;
    lua_atpanic(L, reportPanic);
    openScriptLibraries(L);
    return L;
}

size_t luaMemoryInUse()
{
    return heldBytes();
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
    guardClassNames(L);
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

void chargeLuaWork(lua_State* L, uint64_t units)
{
    if (!inBudgetedEntry())
        return;
    addUnits(units);
    if (!budgetSpent())
        return;
    watchThread(L, 1);
    failScript(L, "script ran too long");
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
    if (!mayGrow(LUA_SCRIPT_METATABLE_BYTES, false))
        return false;
    ++g_luaMetatables;
    addLuaGarbageDebt(LUA_SCRIPT_METATABLE_BYTES);
    if (inBudgetedEntry())
        g_luaWork->bytes += LUA_SCRIPT_METATABLE_BYTES;
    return true;
}

void setLuaMetatableCount(size_t count)
{
    g_luaMetatables = count;
}
