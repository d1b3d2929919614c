#ifndef LUA_PATTERN_CALLS_H
#define LUA_PATTERN_CALLS_H

#include <string>

struct lua_State;

// Calls of the string library's pattern functions (find, match, gmatch, gsub) as a script makes
// them, on any script state: the differential test and fuzz target make each call on the contained
// state and on a plain one with the library's own functions, and compare what they give.

// The variants of extra arguments after subject and pattern: start positions, a plain find,
// replacements of each kind, counts (and arguments of the wrong type).
constexpr int LUA_PATTERN_CALL_VARIANTS = 17;

// A plain state with every standard library, as the library ships it.
lua_State* newReferenceLuaState();

// What string.<function>(subject, pattern, variant's arguments) gave: each value's type and text,
// or "error:" and the error's text; for gmatch, every iteration's values.
std::string runLuaPatternCall(lua_State* L, const char* function, const std::string& subject,
    const std::string& pattern, int variant);

#endif
