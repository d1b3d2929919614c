// Operators on the binding's objects. All of them, of the server's classes and of the classes scripts
// make, share one metatable whose operators go to one dispatch of the binding: it calls the member of
// that name of the first operand that is one of its objects and has one, the left operand first.
// Where none has one it fails with the left operand's class name, asserting that the left operand is
// an object ("1 < v" ends the process) and leaving that name's C++ string behind at every error. Its
// equality and tostring always have the object on the left and fall back to defaults; the others go
// through the same look-up here, which fails the script in plain Lua.
#include "ServerLuaWrappersInternal.h"

#include <cstdint>

#include <lua.hpp>
#include <luabind/detail/object_rep.hpp>

namespace
{
// What Lua hands an operator: two operands, one (twice), or the called object and the arguments.
enum class LuaOperands : uint8_t
{
    TWO,
    ONE,
    CALL
};

struct LuaOperator
{
    const char* name;
    LuaOperands operands;
};

const LuaOperator LUA_DISPATCHED_OPERATORS[] = {{"__add", LuaOperands::TWO}, {"__sub", LuaOperands::TWO},
    {"__mul", LuaOperands::TWO}, {"__div", LuaOperands::TWO}, {"__mod", LuaOperands::TWO},
    {"__pow", LuaOperands::TWO}, {"__lt", LuaOperands::TWO}, {"__le", LuaOperands::TWO},
    {"__concat", LuaOperands::TWO}, {"__unm", LuaOperands::ONE}, {"__len", LuaOperands::ONE},
    {"__call", LuaOperands::CALL}};

// A dispatch's upvalues.
constexpr int LUA_OPERATOR_NAME = 1;
constexpr int LUA_OPERATOR_OPERANDS = 2;

int failOperator(lua_State* L, bool twoOperands)
{
    // Types as Lua names them: the binding's objects are userdata.
    const char* name = lua_tostring(L, lua_upvalueindex(LUA_OPERATOR_NAME));
    if (twoOperands)
        lua_pushfstring(L, "no %s operator for %s and %s", name, luaL_typename(L, 1), luaL_typename(L, 2));
    else
        lua_pushfstring(L, "no %s operator for %s", name, luaL_typename(L, 1));
    return failScript(L, lua_tostring(L, -1));
}

int dispatchOperator(lua_State* L)
{
    const auto operands = static_cast<LuaOperands>(lua_tointeger(L, lua_upvalueindex(LUA_OPERATOR_OPERANDS)));
    if (operands == LuaOperands::ONE)
        lua_settop(L, 1);
    const int candidates = operands == LuaOperands::TWO ? 2 : 1;
    for (int index = 1; index <= candidates; ++index)
    {
        if (luabind::detail::get_instance(L, index) == nullptr)
            continue;
        lua_pushvalue(L, lua_upvalueindex(LUA_OPERATOR_NAME));
        lua_gettable(L, index);
        if (!lua_isnil(L, -1))
        {
            lua_insert(L, 1);
            lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
            return lua_gettop(L);
        }
        lua_pop(L, 1);
    }
    return failOperator(L, candidates == 2);
}
}  // namespace

void guardOperators(lua_State* L, int instanceMetatable)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, instanceMetatable);
    if (lua_istable(L, -1))
    {
        for (const LuaOperator& op : LUA_DISPATCHED_OPERATORS)
        {
            lua_pushstring(L, op.name);
            lua_rawget(L, -2);
            const bool dispatched = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!dispatched)
                continue;
            lua_pushstring(L, op.name);
            lua_pushstring(L, op.name);
            lua_pushinteger(L, static_cast<lua_Integer>(op.operands));
            lua_pushcclosure(L, dispatchOperator, 2);
            lua_rawset(L, -3);
        }
    }
    lua_pop(L, 1);
}
