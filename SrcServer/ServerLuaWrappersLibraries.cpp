// The libraries a map script gets: the ones that compute, without what reaches files, processes or
// the host, and with the functions whose work grows with their arguments charging it to the entry
// (the count hook sees only Lua instructions).
#include "ServerLuaWrappersInternal.h"

#include <algorithm>
#include <cctype>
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
// Units of an element that a table function moves or a call takes from a table or the stack: a
// look-up and a store through the library's interface, about 15 ns.
constexpr uint64_t LUA_ELEMENT_UNITS = 5;
// Units of an element table.concat adds to its result (about 45 ns), beside its bytes, and of a key
// table.maxn walks (about 20 ns).
constexpr uint64_t LUA_CONCAT_ELEMENT_UNITS = 20;
constexpr uint64_t LUA_KEY_UNITS = 8;
// Units of an argument string.char, math.max, math.min and bit32's functions of many numbers read.
constexpr uint64_t LUA_ARGUMENT_UNITS = 2;
// A number string.format writes: a call of the C library (about 300 ns), which works out each digit
// asked for (about 20 ns) from a big number as long as the exponent's decimal digits (about 5 ns
// each), and for "%f" writes each digit of a huge number before the point (about 35 ns); 6 digits
// unless the format asks for others. (A number written as a string, by tostring, table.concat, "%s"
// and "..", is charged by the VM.)
constexpr uint64_t LUA_NUMBER_TEXT_UNITS = 128;
constexpr uint64_t LUA_PRECISION_DIGIT_UNITS = 8;
constexpr uint64_t LUA_EXPONENT_DIGIT_UNITS = 2;
constexpr uint64_t LUA_FIXED_DIGIT_UNITS = 14;
constexpr int LUA_FORMAT_DEFAULT_DIGITS = 6;
// "%q" writes each control byte with a call of the C library of its own (about 55 ns).
constexpr uint64_t LUA_QUOTED_CONTROL_UNITS = 24;
// Units per digit of a number in a base tonumber is given (a multiplication and an addition of
// floats, about 4 ns); without a base the VM charges what it reads.
constexpr uint64_t LUA_BASE_DIGIT_UNITS = 2;
// Units per comparison of table.sort (about 30 ns, and a call of the order function about 60 ns with
// its instructions; the VM charges two strings' bytes), charged together once they are this many.
constexpr uint64_t LUA_COMPARISON_UNITS = 16;
constexpr uint64_t LUA_SORT_UNITS_PER_CHARGE = 4096;
// next and table.maxn pass over the empty slots of a table, as many as it has room for, which no
// argument tells: they are charged their time, at about 3 ns a unit, but a call no more than about
// the largest table the state can hold takes (160 µs): a pause of the system is not the script's, and
// one such charge alone does not make the entry's clock due.
constexpr uint64_t LUA_UNITS_PER_MICROSECOND = 333;
constexpr uint64_t LUA_TIMED_CALL_MICROSECONDS = 150;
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

// count times units, held at the largest charge.
uint64_t timesUnits(uint64_t count, uint64_t units)
{
    return units != 0 && count > UINT64_MAX / units ? UINT64_MAX : count * units;
}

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

uint64_t insertCost(lua_State* L)
{
    if (lua_gettop(L) != 3)
        return 0;
    const lua_Integer end = static_cast<lua_Integer>(tableLength(L)) + 1;
    const lua_Integer position = lua_tointeger(L, 2);
    return position >= 1 && position < end ? static_cast<uint64_t>(end - position) * LUA_ELEMENT_UNITS : 0;
}

uint64_t removeCost(lua_State* L)
{
    const lua_Integer size = static_cast<lua_Integer>(tableLength(L));
    const lua_Integer position = integerOr(L, 2, size);
    return position >= 1 && position < size ? static_cast<uint64_t>(size - position) * LUA_ELEMENT_UNITS : 0;
}

uint64_t unpackCost(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return 0;
    const uint64_t n = rangeLength(integerOr(L, 2, 1), integerOr(L, 3, static_cast<lua_Integer>(lua_rawlen(L, 1))));
    return n <= LUA_MAX_RESULTS ? n * LUA_ELEMENT_UNITS : 0;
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

uint64_t dateCost(lua_State* L)
{
    return stringLength(L) * LUA_DATE_UNITS_PER_BYTE;
}

uint64_t tonumberCost(lua_State* L)
{
    return lua_isnoneornil(L, 2) ? 0 : stringLength(L) * LUA_BASE_DIGIT_UNITS;
}

// The number written with that many digits after the first ("%e", "%g") or after the point ("%f").
uint64_t numberTextUnits(lua_Number number, int precision, bool fixed)
{
    int exponent = 0;
    if (std::isfinite(number) && number != 0)
        std::frexp(number, &exponent);
    // Decimal digits of the exponent: its binary digits times log10(2).
    const uint64_t magnitude = static_cast<uint64_t>(std::abs(exponent)) * 30103 / 100000;
    const uint64_t beforePoint = fixed && exponent > 0 ? magnitude : 0;
    return LUA_NUMBER_TEXT_UNITS + static_cast<uint64_t>(precision) * LUA_PRECISION_DIGIT_UNITS +
           magnitude * LUA_EXPONENT_DIGIT_UNITS + beforePoint * LUA_FIXED_DIGIT_UNITS;
}

uint64_t argumentsCost(lua_State* L)
{
    return static_cast<uint64_t>(lua_gettop(L)) * LUA_ARGUMENT_UNITS;
}

template <CostOf cost>
int chargedCall(lua_State* L)
{
    chargeLuaWork(L, cost(L));
    return callOriginal(L);
}

// "%q" of a string: the bytes read, then each control byte (but a line end) written by a call of its
// own.
void chargeQuoted(lua_State* L, int argument)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, argument, &length);
    chargeLuaWork(L, length / LUA_BYTES_PER_UNIT);
    const uint64_t controls = static_cast<uint64_t>(std::count_if(text, text + length,
        [](char c) { return c != '\n' && std::iscntrl(static_cast<unsigned char>(c)) != 0; }));
    chargeLuaWork(L, controls * LUA_QUOTED_CONTROL_UNITS);
}

// What writing the argument costs with the conversion: a number's digits, a "%q" string's control
// bytes (a number "%s" or "%q" writes as a string is charged by the VM). precision: -1 when the
// format gives none.
void chargeConversion(lua_State* L, int argument, char conversion, int precision)
{
    const int digits = precision >= 0 ? precision : LUA_FORMAT_DEFAULT_DIGITS;
    switch (conversion)
    {
    case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        chargeLuaWork(L, numberTextUnits(lua_tonumber(L, argument), digits, false));
        break;
    case 'f':
        chargeLuaWork(L, numberTextUnits(lua_tonumber(L, argument), digits, true));
        break;
    case 'q':
        if (lua_type(L, argument) == LUA_TSTRING)
            chargeQuoted(L, argument);
        break;
    default:
        break;
    }
}

bool isFormatDigit(char c)
{
    return c >= '0' && c <= '9';
}

// string.format: its format's bytes, then each conversion's argument before the library writes any
// (a format the library refuses is charged as far as it is read here).
int containedFormat(lua_State* L)
{
    size_t length = 0;
    const char* format = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &length) : "";
    chargeLuaWork(L, timesUnits(length, LUA_FORMAT_UNITS_PER_BYTE));
    // The library stops at the first conversion without an argument.
    const int arguments = lua_gettop(L);
    int argument = 1;
    for (size_t i = 0; i < length && argument < arguments; ++i)
    {
        if (format[i] != '%' || (++i < length && format[i] == '%'))
            continue;
        // Flags, width and precision as the library reads them.
        while (i < length && format[i] != '\0' && std::strchr("-+ #0", format[i]) != nullptr)
            ++i;
        while (i < length && isFormatDigit(format[i]))
            ++i;
        int precision = -1;
        if (i < length && format[i] == '.')
        {
            precision = 0;
            for (++i; i < length && isFormatDigit(format[i]) && precision < 100; ++i)
                precision = precision * 10 + (format[i] - '0');
        }
        if (i < length)
            chargeConversion(L, ++argument, format[i], precision);
    }
    return callOriginal(L);
}

// table.concat: each element of the range (the library's ints); the VM charges the text of each number.
uint64_t concatCost(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return 0;
    const int first = static_cast<int>(integerOr(L, 3, 1));
    const int last = static_cast<int>(integerOr(L, 4, static_cast<lua_Integer>(lua_rawlen(L, 1))));
    return timesUnits(rangeLength(first, last), LUA_CONCAT_ELEMENT_UNITS);
}

// table.sort as the library sorts: the same comparisons in the same order, so the same order for any
// order function, and the same errors, with each comparison charged as it comes. The library's
// quicksort takes its pivot from fixed places: an adversary's order of n elements makes it compare
// about n * n / 4 times, which no size foretells. The table is at 1, the order function (or nil) at 2.
struct Sorter
{
    lua_State* L;
    uint64_t units;  // not charged yet
};

void chargeSorting(Sorter& sorter, uint64_t units)
{
    sorter.units += units;
    if (sorter.units < LUA_SORT_UNITS_PER_CHARGE)
        return;
    const uint64_t charged = sorter.units;
    sorter.units = 0;
    chargeLuaWork(sorter.L, charged);
}

// Whether the value at a is less than the one at b (stack indices below the top).
bool sortsBefore(Sorter& sorter, int a, int b)
{
    lua_State* L = sorter.L;
    chargeSorting(sorter, LUA_COMPARISON_UNITS);
    if (!lua_isnil(L, 2))
    {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1);
        lua_pushvalue(L, b - 2);
        lua_call(L, 2, 1);
        const bool before = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return before;
    }
    // The VM charges two strings' bytes.
    return lua_compare(L, a, b, LUA_OPLT) != 0;
}

// Stores the top value at i and the one below it at j.
void storeTwo(lua_State* L, int i, int j)
{
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

void sortRange(Sorter& sorter, int low, int up)
{
    lua_State* L = sorter.L;
    while (low < up)
    {
        // The first, middle and last elements in order.
        lua_rawgeti(L, 1, low);
        lua_rawgeti(L, 1, up);
        if (sortsBefore(sorter, -1, -2))
            storeTwo(L, low, up);
        else
            lua_pop(L, 2);
        if (up - low == 1)
            break;
        // The middle as the library's ints give it, a sum beyond their range wrapping around.
        int i = static_cast<int>(static_cast<unsigned>(low) + static_cast<unsigned>(up)) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, low);
        if (sortsBefore(sorter, -2, -1))
        {
            storeTwo(L, i, low);
        }
        else
        {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, up);
            if (sortsBefore(sorter, -1, -2))
                storeTwo(L, i, up);
            else
                lua_pop(L, 2);
        }
        if (up - low == 2)
            break;
        // The middle one is the pivot, kept at up - 1 and on the stack.
        lua_rawgeti(L, 1, i);
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, up - 1);
        storeTwo(L, i, up - 1);
        i = low;
        int j = up - 1;
        for (;;)
        {
            while (lua_rawgeti(L, 1, ++i), sortsBefore(sorter, -1, -2))
            {
                if (i >= up)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), sortsBefore(sorter, -3, -1))
            {
                if (j <= low)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i)
            {
                lua_pop(L, 3);
                break;
            }
            storeTwo(L, i, j);
        }
        lua_rawgeti(L, 1, up - 1);
        lua_rawgeti(L, 1, i);
        storeTwo(L, up - 1, i);
        // The smaller part by recursion, the larger one by the loop.
        if (i - low < up - i)
        {
            j = low;
            i = i - 1;
            low = i + 2;
        }
        else
        {
            j = i + 1;
            i = up;
            up = j - 2;
        }
        sortRange(sorter, j, i);
    }
}

int containedSort(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = luaL_len(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    Sorter sorter{L, 0};
    sortRange(sorter, 1, n);
    chargeLuaWork(L, sorter.units);
    return 0;
}

// Charges the time since then on the entry's clock, at most LUA_TIMED_CALL_MICROSECONDS; gives now.
uint64_t chargeTimeSince(lua_State* L, uint64_t since, uint64_t leastUnits = 0)
{
    const uint64_t now = luaEntryClockNow();
    const uint64_t microseconds = std::min(now - since, LUA_TIMED_CALL_MICROSECONDS);
    chargeLuaWork(L, std::max(leastUnits, microseconds * LUA_UNITS_PER_MICROSECOND));
    return now;
}

// next, and the next that pairs gives, charged their time.
int containedNext(lua_State* L)
{
    const uint64_t start = luaEntryClockNow();
    const int results = callOriginal(L);
    chargeTimeSince(L, start);
    return results;
}

// pairs: the library's next it gives (without a __pairs) is the charged one, upvalue 2; the library's
// own is upvalue 3.
int containedPairs(lua_State* L)
{
    const int results = callOriginal(L);
    if (lua_rawequal(L, -3, lua_upvalueindex(3)))
    {
        lua_pushvalue(L, lua_upvalueindex(2));
        lua_replace(L, -4);
    }
    return results;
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

// table.maxn walks every key: each one charged as it goes, and the empty slots between them by the
// time they take.
int containedMaxn(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Number largest = 0;
    uint64_t keys = 0;
    uint64_t since = luaEntryClockNow();
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) > largest)
            largest = lua_tonumber(L, -1);
        if (++keys % LUA_MAXN_KEYS_PER_CHARGE == 0)
            since = chargeTimeSince(L, since, LUA_MAXN_KEYS_PER_CHARGE * LUA_KEY_UNITS);
    }
    chargeTimeSince(L, since, keys % LUA_MAXN_KEYS_PER_CHARGE * LUA_KEY_UNITS);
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

// next charged, and pairs giving it, on the global table on top.
void wrapNextAndPairs(lua_State* L)
{
    lua_getfield(L, -1, "next");
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, containedNext, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, -4, "next");
    // The library's pairs, the charged next, the library's next.
    lua_getfield(L, -3, "pairs");
    lua_insert(L, -3);
    lua_insert(L, -2);
    lua_pushcclosure(L, containedPairs, 3);
    lua_setfield(L, -2, "pairs");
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
    wrapFunction(L, "tonumber", chargedCall<tonumberCost>);
    wrapNextAndPairs(L);
    lua_getfield(L, -1, LUA_TABLIBNAME);
    setFunction(L, "sort", containedSort);
    wrapFunction(L, "insert", chargedCall<insertCost>);
    wrapFunction(L, "remove", chargedCall<removeCost>);
    wrapFunction(L, "concat", chargedCall<concatCost>);
    wrapFunction(L, "unpack", chargedCall<unpackCost>);
    setFunction(L, "maxn", containedMaxn);
    lua_pop(L, 1);
    lua_getfield(L, -1, LUA_STRLIBNAME);
    setFunction(L, "rep", containedRep);
    wrapFunction(L, "format", containedFormat);
    wrapFunction(L, "byte", chargedCall<byteCost>);
    wrapFunction(L, "char", chargedCall<argumentsCost>);
    lua_pop(L, 1);
    lua_getfield(L, -1, LUA_MATHLIBNAME);
    wrapFunction(L, "max", chargedCall<argumentsCost>);
    wrapFunction(L, "min", chargedCall<argumentsCost>);
    lua_pop(L, 1);
    lua_getfield(L, -1, LUA_BITLIBNAME);
    for (const char* name : {"band", "bor", "bxor", "btest"})
        wrapFunction(L, name, chargedCall<argumentsCost>);
    lua_pop(L, 1);
    lua_getfield(L, -1, LUA_OSLIBNAME);
    keepOnlyTimeFunctions(L);
    wrapFunction(L, "date", chargedCall<dateCost>);
    lua_pop(L, 2);
    installPatternFunctions(L);
}
