// The libraries a map script gets: the ones that compute, without what reaches files, processes or
// the host, and with the functions whose work grows with their arguments charging it to the entry
// (the count hook sees only Lua instructions).
#include "ServerLuaWrappersInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <lua.hpp>

namespace
{
// Units per byte of source that load compiles, of a string.format format and of an os.date format
// (each conversion of a format is a call into the C library).
constexpr uint64_t LUA_LOAD_UNITS_PER_BYTE = 12;
constexpr uint64_t LUA_FORMAT_UNITS_PER_BYTE = 16;
constexpr uint64_t LUA_DATE_UNITS_PER_BYTE = 32;
// Results one call can return at most (the stack's size): the library refuses more at once.
constexpr uint64_t LUA_MAX_RESULTS = 1000000;
// Strings up to this long compare in about the unit the sort charges per comparison.
constexpr size_t LUA_SORT_SHORT_STRING = 64;
// Keys table.maxn walks between two charges.
constexpr uint64_t LUA_MAXN_KEYS_PER_CHARGE = 1000;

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

// The library's bound on string.rep's result, beyond which it refuses to make it.
constexpr size_t LUA_REP_MAX_SIZE = std::numeric_limits<size_t>::max() >> 1;

// Fills total bytes at out with the text repeated and separated: the result is a prefix of text and
// separator repeated without end, so once both are written the bytes written are copied after
// themselves, twice as many each time.
void fillRepeated(char* out, size_t total, const char* text, size_t length, const char* separator,
    size_t separatorLength)
{
    size_t written = std::min(length, total);
    std::memcpy(out, text, written);
    const size_t separatorWritten = std::min(separatorLength, total - written);
    std::memcpy(out + written, separator, separatorWritten);
    written += separatorWritten;
    while (written < total)
    {
        const size_t piece = std::min(written, total - written);
        std::memcpy(out + written, out, piece);
        written += piece;
    }
}

// string.rep with the library's results and errors, in work that grows with the bytes it makes: the
// library copies each repetition by itself, millions of copies for a result of a few megabytes.
int containedRep(lua_State* L)
{
    size_t length = 0;
    size_t separatorLength = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const int count = luaL_checkint(L, 2);
    const char* separator = luaL_optlstring(L, 3, "", &separatorLength);
    if (count <= 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    const size_t repetitions = static_cast<size_t>(count);
    if (length + separatorLength < length || length + separatorLength >= LUA_REP_MAX_SIZE / repetitions)
        return luaL_error(L, "resulting string too large");
    const size_t total = repetitions * length + (repetitions - 1) * separatorLength;
    luaL_Buffer buffer;
    char* out = luaL_buffinitsize(L, &buffer, total);
    fillRepeated(out, total, text, length, separator, separatorLength);
    luaL_pushresultsize(&buffer, total);
    return 1;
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
        if (++keys % LUA_MAXN_KEYS_PER_CHARGE == 0)
            chargeLuaWork(L, LUA_MAXN_KEYS_PER_CHARGE);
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

int containedResume(lua_State* L)
{
    watchLuaCoroutine(lua_tothread(L, 1));
    return callOriginal(L);
}

// The library's function that coroutine.wrap returns, its coroutine as its first upvalue.
lua_CFunction g_luaWrappedResume = nullptr;

int containedWrappedResume(lua_State* L)
{
    watchLuaCoroutine(lua_tothread(L, lua_upvalueindex(1)));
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
}  // namespace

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
    setFunction(L, "rep", containedRep);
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
