#include "LuaPatternCalls.h"

#include <lua.hpp>

namespace
{
// Runs the call inside pcall, so an error's position is the harness's line in both states.
const char* const LUA_PATTERN_HARNESS = R"(
local extras = {
  {}, {3}, {-2}, {0}, {100}, {1, true}, {-3, true},
  {'<%0|%1>'}, {'%%%2'}, {'x%y'}, {function(...) return table.concat({...}, '/') end},
  {{hello = 'HI', a = false, ['1'] = 'one', b = {}}}, {7}, {'%1', 1}, {'-', 0}, {'-', -1}, {false},
}
local function show(values)
  local out = {}
  for i = 1, values.n do out[i] = type(values[i]) .. ':' .. tostring(values[i]) end
  return table.concat(out, ',')
end
return function(name, subject, pattern, variant)
  local f = string[name]
  local extra = extras[variant + 1]
  local ok, result = pcall(function()
    if name ~= 'gmatch' then return show(table.pack(f(subject, pattern, table.unpack(extra)))) end
    local out, next = {}, f(subject, pattern, table.unpack(extra))
    for i = 1, 100 do
      local values = table.pack(next())
      if values.n == 0 or values[1] == nil then break end
      out[i] = show(values)
    end
    return table.concat(out, ';')
  end)
  return (ok and '' or 'error:') .. tostring(result)
end
)";
}  // namespace

lua_State* newReferenceLuaState()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    return L;
}

std::string runLuaPatternCall(lua_State* L, const char* function, const std::string& subject,
    const std::string& pattern, int variant)
{
    // The harness is made once per state and kept in its registry.
    lua_getfield(L, LUA_REGISTRYINDEX, "zubPatternHarness");
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        if (luaL_loadbuffer(L, LUA_PATTERN_HARNESS, std::char_traits<char>::length(LUA_PATTERN_HARNESS), "=harness") !=
                LUA_OK ||
            lua_pcall(L, 0, 1, 0) != LUA_OK)
        {
            const std::string error = std::string("harness: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, "zubPatternHarness");
    }
    lua_pushstring(L, function);
    lua_pushlstring(L, subject.data(), subject.size());
    lua_pushlstring(L, pattern.data(), pattern.size());
    lua_pushinteger(L, variant % LUA_PATTERN_CALL_VARIANTS);
    std::string result;
    if (lua_pcall(L, 4, 1, 0) == LUA_OK || lua_type(L, -1) == LUA_TSTRING)
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        result.assign(text != nullptr ? text : "(no text)", text != nullptr ? length : 9);
    }
    lua_pop(L, 1);
    return result;
}
