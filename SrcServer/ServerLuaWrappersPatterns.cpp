// string.find, string.match, string.gmatch and string.gsub for map scripts: the library's own
// results (the differential tests in tests/ServerLuaWrappersPatternsTest.cpp and the LuaPattern
// fuzz target compare them), with every step of the matcher charged to the running entry. The
// library's matcher backtracks: a pattern like "a*a*a*...b" takes exponential time in one call,
// which no instruction hook can stop.
// Lua strings end with a zero byte after their length, which the matcher reads as the library does.
// A script error leaves these functions by a long jump: they keep no objects with destructors.
#include "ServerLuaWrappers.h"

#include <cctype>
#include <cstddef>
#include <cstring>

#include <lua.hpp>

namespace
{
// Captures of one pattern at most, as the library allows.
constexpr int PATTERN_MAX_CAPTURES = 32;
// Nested matches at most ("pattern too complex"), as the library allows.
constexpr int PATTERN_MAX_DEPTH = 200;
constexpr ptrdiff_t CAPTURE_UNFINISHED = -1;
constexpr ptrdiff_t CAPTURE_POSITION = -2;
constexpr char PATTERN_ESCAPE = '%';
const char* const PATTERN_SPECIALS = "^$*+?.([%-";
// Matcher steps charged together.
constexpr uint64_t PATTERN_STEPS_PER_CHARGE = 4096;
// The search for a pattern without specials (memmem) reads a byte of the subject several times at
// worst ("aab" in "aaa..."): about 4 ns a byte.
constexpr uint64_t PATTERN_SEARCH_UNITS_PER_BYTE = 2;

struct Capture
{
    const char* init;
    ptrdiff_t length;
};

struct Matcher
{
    const char* subjectStart;
    const char* subjectEnd;
    const char* patternEnd;
    lua_State* L;
    int level;
    int depth;
    uint64_t steps;
    Capture captures[PATTERN_MAX_CAPTURES];
};

void startMatcher(Matcher& m, lua_State* L, const char* subject, size_t subjectLength, const char* pattern,
    size_t patternLength)
{
    m.L = L;
    m.depth = PATTERN_MAX_DEPTH;
    m.subjectStart = subject;
    m.subjectEnd = subject + subjectLength;
    m.patternEnd = pattern + patternLength;
    m.level = 0;
    m.steps = 0;
}

void step(Matcher& m, uint64_t steps = 1)
{
    m.steps += steps;
    if (m.steps < PATTERN_STEPS_PER_CHARGE)
        return;
    const uint64_t charged = m.steps;
    m.steps = 0;
    chargeLuaWork(m.L, charged);
}

void chargeRest(Matcher& m)
{
    const uint64_t charged = m.steps;
    m.steps = 0;
    chargeLuaWork(m.L, charged);
}

int byteOf(char c)
{
    return static_cast<unsigned char>(c);
}

const char* doMatch(Matcher& m, const char* s, const char* p);

const char* classEnd(Matcher& m, const char* p)
{
    const char c = *p++;
    if (c == PATTERN_ESCAPE)
    {
        if (p == m.patternEnd)
            luaL_error(m.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[')
    {
        if (*p == '^')
            p++;
        // The first character of a set is taken as it is, even ']'.
        do
        {
            if (p == m.patternEnd)
                luaL_error(m.L, "malformed pattern (missing ']')");
            if (*(p++) == PATTERN_ESCAPE && p < m.patternEnd)
                p++;
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

bool matchClass(int c, int cl)
{
    bool result = false;
    switch (std::tolower(cl))
    {
    case 'a': result = std::isalpha(c) != 0; break;
    case 'c': result = std::iscntrl(c) != 0; break;
    case 'd': result = std::isdigit(c) != 0; break;
    case 'g': result = std::isgraph(c) != 0; break;
    case 'l': result = std::islower(c) != 0; break;
    case 'p': result = std::ispunct(c) != 0; break;
    case 's': result = std::isspace(c) != 0; break;
    case 'u': result = std::isupper(c) != 0; break;
    case 'w': result = std::isalnum(c) != 0; break;
    case 'x': result = std::isxdigit(c) != 0; break;
    case 'z': result = c == 0; break;
    default: return cl == c;
    }
    return std::islower(cl) != 0 ? result : !result;
}

// p at the set's '[', end at its ']'.
bool matchBracketClass(int c, const char* p, const char* end)
{
    bool found = true;
    if (*(p + 1) == '^')
    {
        found = false;
        p++;
    }
    while (++p < end)
    {
        if (*p == PATTERN_ESCAPE)
        {
            p++;
            if (matchClass(c, byteOf(*p)))
                return found;
        }
        else if (*(p + 1) == '-' && p + 2 < end)
        {
            p += 2;
            if (byteOf(*(p - 2)) <= c && c <= byteOf(*p))
                return found;
        }
        else if (byteOf(*p) == c)
        {
            return found;
        }
    }
    return !found;
}

bool singleMatch(const Matcher& m, const char* s, const char* p, const char* ep)
{
    if (s >= m.subjectEnd)
        return false;
    const int c = byteOf(*s);
    switch (*p)
    {
    case '.': return true;
    case PATTERN_ESCAPE: return matchClass(c, byteOf(*(p + 1)));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return byteOf(*p) == c;
    }
}

const char* matchBalance(Matcher& m, const char* s, const char* p)
{
    if (p >= m.patternEnd - 1)
        luaL_error(m.L, "malformed pattern (missing arguments to '%%b')");
    if (s >= m.subjectEnd || *s != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    while (++s < m.subjectEnd)
    {
        step(m);
        if (*s == close)
        {
            if (--depth == 0)
                return s + 1;
        }
        else if (*s == open)
        {
            depth++;
        }
    }
    return nullptr;
}

const char* maxExpand(Matcher& m, const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0;
    while (singleMatch(m, s + i, p, ep))
    {
        i++;
        step(m);
    }
    // Backs off one repetition at a time until the rest matches.
    for (; i >= 0; i--)
    {
        const char* result = doMatch(m, s + i, ep + 1);
        if (result != nullptr)
            return result;
    }
    return nullptr;
}

const char* minExpand(Matcher& m, const char* s, const char* p, const char* ep)
{
    for (;;)
    {
        const char* result = doMatch(m, s, ep + 1);
        if (result != nullptr)
            return result;
        if (!singleMatch(m, s, p, ep))
            return nullptr;
        s++;
    }
}

const char* startCapture(Matcher& m, const char* s, const char* p, ptrdiff_t what)
{
    if (m.level >= PATTERN_MAX_CAPTURES)
        luaL_error(m.L, "too many captures");
    m.captures[m.level].init = s;
    m.captures[m.level].length = what;
    m.level++;
    const char* result = doMatch(m, s, p);
    if (result == nullptr)
        m.level--;
    return result;
}

int captureToClose(Matcher& m)
{
    for (int level = m.level - 1; level >= 0; level--)
    {
        if (m.captures[level].length == CAPTURE_UNFINISHED)
            return level;
    }
    return luaL_error(m.L, "invalid pattern capture");
}

const char* endCapture(Matcher& m, const char* s, const char* p)
{
    const int closed = captureToClose(m);
    m.captures[closed].length = s - m.captures[closed].init;
    const char* result = doMatch(m, s, p);
    if (result == nullptr)
        m.captures[closed].length = CAPTURE_UNFINISHED;
    return result;
}

int checkCapture(Matcher& m, int digit)
{
    const int index = digit - '1';
    if (index < 0 || index >= m.level || m.captures[index].length == CAPTURE_UNFINISHED)
        return luaL_error(m.L, "invalid capture index %%%d", index + 1);
    return index;
}

const char* matchCapture(Matcher& m, const char* s, int digit)
{
    const int index = checkCapture(m, digit);
    // A position capture has no length: as an unsigned size it never fits.
    const size_t length = static_cast<size_t>(m.captures[index].length);
    if (static_cast<size_t>(m.subjectEnd - s) >= length && std::memcmp(m.captures[index].init, s, length) == 0)
    {
        step(m, length);
        return s + length;
    }
    return nullptr;
}

const char* doMatch(Matcher& m, const char* s, const char* p)
{
    if (m.depth-- == 0)
        luaL_error(m.L, "pattern too complex");
next:
    step(m);
    if (p != m.patternEnd)
    {
        switch (*p)
        {
        case '(':
            if (*(p + 1) == ')')
                s = startCapture(m, s, p + 2, CAPTURE_POSITION);
            else
                s = startCapture(m, s, p + 1, CAPTURE_UNFINISHED);
            break;
        case ')':
            s = endCapture(m, s, p + 1);
            break;
        case '$':
            if (p + 1 != m.patternEnd)
                goto single;
            s = s == m.subjectEnd ? s : nullptr;
            break;
        case PATTERN_ESCAPE:
            switch (*(p + 1))
            {
            case 'b':
                s = matchBalance(m, s, p + 2);
                if (s != nullptr)
                {
                    p += 4;
                    goto next;
                }
                break;
            case 'f':
            {
                p += 2;
                if (*p != '[')
                    luaL_error(m.L, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(m, p);
                const char previous = s == m.subjectStart ? '\0' : *(s - 1);
                if (!matchBracketClass(byteOf(previous), p, ep - 1) && matchBracketClass(byteOf(*s), p, ep - 1))
                {
                    p = ep;
                    goto next;
                }
                s = nullptr;
                break;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = matchCapture(m, s, byteOf(*(p + 1)));
                if (s != nullptr)
                {
                    p += 2;
                    goto next;
                }
                break;
            default:
                goto single;
            }
            break;
        default:
        single:
        {
            const char* ep = classEnd(m, p);
            if (!singleMatch(m, s, p, ep))
            {
                // An item that may match nothing is skipped.
                if (*ep == '*' || *ep == '?' || *ep == '-')
                {
                    p = ep + 1;
                    goto next;
                }
                s = nullptr;
                break;
            }
            switch (*ep)
            {
            case '?':
            {
                const char* result = doMatch(m, s + 1, ep + 1);
                if (result != nullptr)
                {
                    s = result;
                    break;
                }
                p = ep + 1;
                goto next;
            }
            case '+':
                s = maxExpand(m, s + 1, p, ep);
                break;
            case '*':
                s = maxExpand(m, s, p, ep);
                break;
            case '-':
                s = minExpand(m, s, p, ep);
                break;
            default:
                s++;
                p = ep;
                goto next;
            }
            break;
        }
        }
    }
    m.depth++;
    return s;
}

void pushOneCapture(Matcher& m, int index, const char* s, const char* e)
{
    if (index >= m.level)
    {
        // Without captures the whole match stands for the first.
        if (index != 0)
            luaL_error(m.L, "invalid capture index");
        lua_pushlstring(m.L, s, static_cast<size_t>(e - s));
        return;
    }
    const ptrdiff_t length = m.captures[index].length;
    if (length == CAPTURE_UNFINISHED)
        luaL_error(m.L, "unfinished capture");
    if (length == CAPTURE_POSITION)
        lua_pushinteger(m.L, m.captures[index].init - m.subjectStart + 1);
    else
        lua_pushlstring(m.L, m.captures[index].init, static_cast<size_t>(length));
}

int pushCaptures(Matcher& m, const char* s, const char* e)
{
    const int count = m.level == 0 && s != nullptr ? 1 : m.level;
    luaL_checkstack(m.L, count, "too many captures");
    for (int i = 0; i < count; i++)
        pushOneCapture(m, i, s, e);
    return count;
}

bool hasNoSpecials(const char* p, size_t length)
{
    // The pattern may hold zero bytes: each zero-terminated piece is looked at.
    size_t upto = 0;
    do
    {
        if (std::strpbrk(p + upto, PATTERN_SPECIALS) != nullptr)
            return false;
        upto += std::strlen(p + upto) + 1;
    } while (upto <= length);
    return true;
}

// A start position as the library reads it: negative counts from the end, too far back is 0.
size_t startPosition(lua_Integer position, size_t length)
{
    if (position >= 0)
        return static_cast<size_t>(position);
    if (0u - static_cast<size_t>(position) > length)
        return 0;
    return length - (0u - static_cast<size_t>(position)) + 1;
}

int findOrMatch(lua_State* L, bool find)
{
    size_t subjectLength = 0;
    size_t patternLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    size_t init = startPosition(luaL_optinteger(L, 3, 1), subjectLength);
    if (init < 1)
        init = 1;
    else if (init > subjectLength + 1)
    {
        lua_pushnil(L);
        return 1;
    }
    // A find reads the whole pattern: for specials, or in the plain search.
    if (find)
        chargeLuaWork(L, patternLength / LUA_BYTES_PER_UNIT);
    if (find && (lua_toboolean(L, 4) || hasNoSpecials(pattern, patternLength)))
    {
        const size_t rest = subjectLength - init + 1;
        chargeLuaWork(L, rest * PATTERN_SEARCH_UNITS_PER_BYTE);
        const void* found = memmem(subject + init - 1, rest, pattern, patternLength);
        if (found != nullptr)
        {
            const lua_Integer at = static_cast<const char*>(found) - subject;
            lua_pushinteger(L, at + 1);
            lua_pushinteger(L, at + static_cast<lua_Integer>(patternLength));
            return 2;
        }
        lua_pushnil(L);
        return 1;
    }
    const bool anchor = *pattern == '^';
    if (anchor)
    {
        pattern++;
        patternLength--;
    }
    Matcher m;
    startMatcher(m, L, subject, subjectLength, pattern, patternLength);
    size_t start = init - 1;
    do
    {
        m.level = 0;
        const char* s = subject + start;
        const char* end = doMatch(m, s, pattern);
        if (end != nullptr)
        {
            chargeRest(m);
            if (!find)
                return pushCaptures(m, s, end);
            lua_pushinteger(L, static_cast<lua_Integer>(start) + 1);
            lua_pushinteger(L, end - subject);
            return pushCaptures(m, nullptr, nullptr) + 2;
        }
    } while (start++ < subjectLength && !anchor);
    chargeRest(m);
    lua_pushnil(L);
    return 1;
}

int patternFind(lua_State* L)
{
    return findOrMatch(L, true);
}

int patternMatch(lua_State* L)
{
    return findOrMatch(L, false);
}

// The iterator of gmatch: subject, pattern and the next start are its upvalues.
int gmatchNext(lua_State* L)
{
    size_t subjectLength = 0;
    size_t patternLength = 0;
    const char* subject = lua_tolstring(L, lua_upvalueindex(1), &subjectLength);
    const char* pattern = lua_tolstring(L, lua_upvalueindex(2), &patternLength);
    Matcher m;
    startMatcher(m, L, subject, subjectLength, pattern, patternLength);
    for (size_t start = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))); start <= subjectLength; start++)
    {
        m.level = 0;
        const char* s = subject + start;
        const char* end = doMatch(m, s, pattern);
        if (end != nullptr)
        {
            // An empty match moves on by one at least.
            lua_Integer next = end - subject;
            if (end == s)
                next++;
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            chargeRest(m);
            return pushCaptures(m, s, end);
        }
    }
    chargeRest(m);
    return 0;
}

int patternGmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatchNext, 3);
    return 1;
}

// A replacement string: "%0" the match, "%1".."%9" captures, "%%" a '%'.
void addReplacementString(Matcher& m, luaL_Buffer* buffer, const char* s, const char* e)
{
    size_t length = 0;
    const char* replacement = lua_tolstring(m.L, 3, &length);
    // Each match reads the whole replacement, even where it adds nothing (empty captures).
    step(m, length / LUA_BYTES_PER_UNIT);
    for (size_t i = 0; i < length; i++)
    {
        if (replacement[i] != PATTERN_ESCAPE)
        {
            luaL_addchar(buffer, replacement[i]);
            continue;
        }
        i++;
        if (!std::isdigit(byteOf(replacement[i])))
        {
            if (replacement[i] != PATTERN_ESCAPE)
                luaL_error(m.L, "invalid use of '%c' in replacement string", PATTERN_ESCAPE);
            luaL_addchar(buffer, replacement[i]);
        }
        else if (replacement[i] == '0')
        {
            luaL_addlstring(buffer, s, static_cast<size_t>(e - s));
        }
        else
        {
            pushOneCapture(m, replacement[i] - '1', s, e);
            luaL_addvalue(buffer);
        }
    }
}

void addReplacement(Matcher& m, luaL_Buffer* buffer, const char* s, const char* e, int replacementType)
{
    lua_State* L = m.L;
    if (replacementType == LUA_TFUNCTION)
    {
        lua_pushvalue(L, 3);
        const int count = pushCaptures(m, s, e);
        lua_call(L, count, 1);
    }
    else if (replacementType == LUA_TTABLE)
    {
        pushOneCapture(m, 0, s, e);
        lua_gettable(L, 3);
    }
    else
    {
        addReplacementString(m, buffer, s, e);
        return;
    }
    // nil or false keeps the match as it was.
    if (!lua_toboolean(L, -1))
    {
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s));
    }
    else if (!lua_isstring(L, -1))
    {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(buffer);
}

int patternGsub(lua_State* L)
{
    size_t subjectLength = 0;
    size_t patternLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    const int replacementType = lua_type(L, 3);
    const size_t maxReplacements = static_cast<size_t>(luaL_optinteger(L, 4, static_cast<lua_Integer>(subjectLength) + 1));
    luaL_argcheck(L,
        replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING || replacementType == LUA_TFUNCTION ||
            replacementType == LUA_TTABLE,
        3, "string/function/table expected");
    const bool anchor = *pattern == '^';
    if (anchor)
    {
        pattern++;
        patternLength--;
    }
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    Matcher m;
    startMatcher(m, L, subject, subjectLength, pattern, patternLength);
    const char* s = subject;
    size_t replaced = 0;
    while (replaced < maxReplacements)
    {
        m.level = 0;
        const char* end = doMatch(m, s, pattern);
        if (end != nullptr)
        {
            replaced++;
            addReplacement(m, &buffer, s, end, replacementType);
        }
        if (end != nullptr && end > s)
            s = end;
        else if (s < m.subjectEnd)
            luaL_addchar(&buffer, *s++);
        else
            break;
        if (anchor)
            break;
    }
    chargeRest(m);
    luaL_addlstring(&buffer, s, static_cast<size_t>(m.subjectEnd - s));
    luaL_pushresult(&buffer);
    lua_pushinteger(L, static_cast<lua_Integer>(replaced));
    return 2;
}
}  // namespace

void installPatternFunctions(lua_State* L)
{
    static const luaL_Reg functions[] = {
        {"find", patternFind}, {"match", patternMatch}, {"gmatch", patternGmatch}, {"gsub", patternGsub}, {nullptr, nullptr}};
    lua_getglobal(L, LUA_STRLIBNAME);
    luaL_setfuncs(L, functions, 0);
    lua_pop(L, 1);
}
