// The server's script interface as start-up made it. One state holds every map's script in turn and a
// script's own globals go on into the next one's, but what the server gives them must not: a script
// may remove or replace a global, a library's function or a class's member, change the strings'
// metatable, set a metatable on the globals or a library, or give a global object a member of its own.
// So the interface is copied into the registry, out of the scripts' reach, when the state is made
// (zubRound when the round publishes it), and put back before each load of the played map's script.
// A state that earlier scripts filled beyond half its limit is collected first and, if that is not
// enough, made anew.
#include "ServerLuaWrappersInternal.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <lua.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>

#include "Utility.h"

namespace
{
// Registry: the saved interface, a list of the kept tables (the globals first) and one of the global
// objects. A kept table's entry holds the table, its copy, whether its keys are all the server's (those
// scripts added go too) and its metatable, if it had one; a global object's the object and the table
// of its members (its class's, until a script gives it one of its own).
int g_savedInterface = LUA_NOREF;
constexpr int SAVED_TABLES = 1;
constexpr int SAVED_OBJECTS = 2;
constexpr int KEPT_TABLE = 1;
constexpr int KEPT_COPY = 2;
constexpr int KEPT_EXACT = 3;
constexpr int KEPT_METATABLE = 4;
constexpr int KEPT_GLOBALS = 1;
constexpr int KEPT_OBJECT = 1;
constexpr int KEPT_MEMBERS = 2;
// Entries, each on a budget of its own, that the collection before a load may take at most: one frees
// 12 MB of 1 KB strings (in about 1 ms), 14 MB of the smallest strings take three.
constexpr int LUA_LOAD_COLLECTIONS = 4;

// Pushes a shallow copy of the table at index, read raw.
void pushCopy(lua_State* L, int table)
{
    table = lua_absindex(L, table);
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, table) != 0)
    {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
}

void append(lua_State* L, int list)
{
    lua_rawseti(L, list, static_cast<int>(lua_rawlen(L, list)) + 1);
}

// Adds the table at index to the kept tables at list.
void keepTable(lua_State* L, int list, int table, bool exact)
{
    table = lua_absindex(L, table);
    lua_createtable(L, 4, 0);
    lua_pushvalue(L, table);
    lua_rawseti(L, -2, KEPT_TABLE);
    pushCopy(L, table);
    lua_rawseti(L, -2, KEPT_COPY);
    lua_pushboolean(L, exact ? 1 : 0);
    lua_rawseti(L, -2, KEPT_EXACT);
    if (lua_getmetatable(L, table) != 0)
        lua_rawseti(L, -2, KEPT_METATABLE);
    append(L, list);
}

// A member a script gives one of the binding's objects goes into a table of the object's own, which
// then stands before its class's members: a global object gets its class's back.
void keepObject(lua_State* L, int list, int value)
{
    value = lua_absindex(L, value);
    if (lua_type(L, value) != LUA_TUSERDATA)
        return;
    lua_getuservalue(L, value);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, 2, 0);
    lua_insert(L, -2);
    lua_rawseti(L, -2, KEPT_MEMBERS);
    lua_pushvalue(L, value);
    lua_rawseti(L, -2, KEPT_OBJECT);
    append(L, list);
}

// Each class's two tables of members: the one its objects read and the one its name reads.
void keepClassTables(lua_State* L, int list)
{
    const luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(L);
    if (registry == nullptr)
        return;
    for (const auto& entry : registry->get_classes())
    {
        const luabind::detail::class_rep* cls = entry.second;
        cls->get_table(L);
        keepTable(L, list, -1, true);
        lua_pop(L, 1);
        cls->get_default_table(L);
        keepTable(L, list, -1, true);
        lua_pop(L, 1);
    }
}

// The keys of the table that its copy lacks go; the keys walked.
uint64_t dropAddedKeys(lua_State* L, int table, int copy)
{
    uint64_t keys = 0;
    lua_pushnil(L);
    while (lua_next(L, table) != 0)
    {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawget(L, copy);
        const bool added = lua_isnil(L, -1);
        lua_pop(L, 1);
        // Clearing a field the walk has reached is allowed.
        if (added)
        {
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, table);
        }
        ++keys;
    }
    return keys;
}

// Every key of the copy gets its value again; the keys walked.
uint64_t putBackKeys(lua_State* L, int table, int copy)
{
    uint64_t keys = 0;
    lua_pushnil(L);
    while (lua_next(L, copy) != 0)
    {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, table);
        ++keys;
    }
    return keys;
}

void restoreTable(lua_State* L, int entry)
{
    lua_rawgeti(L, entry, KEPT_TABLE);
    const int table = lua_gettop(L);
    lua_rawgeti(L, entry, KEPT_COPY);
    const int copy = lua_gettop(L);
    lua_rawgeti(L, entry, KEPT_EXACT);
    const bool exact = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    uint64_t keys = exact ? dropAddedKeys(L, table, copy) : 0;
    keys += putBackKeys(L, table, copy);
    // Nil removes a metatable, protected or not.
    lua_rawgeti(L, entry, KEPT_METATABLE);
    lua_setmetatable(L, table);
    lua_pop(L, 2);
    chargeLuaWork(L, keys);
}

void restoreObject(lua_State* L, int entry)
{
    lua_rawgeti(L, entry, KEPT_OBJECT);
    lua_rawgeti(L, entry, KEPT_MEMBERS);
    lua_setuservalue(L, -2);
    lua_pop(L, 1);
}

// Each entry of the saved list at index.
void restoreEach(lua_State* L, int saved, int list, void (*restore)(lua_State*, int))
{
    lua_rawgeti(L, saved, list);
    const int entries = lua_gettop(L);
    const int count = static_cast<int>(lua_rawlen(L, entries));
    for (int i = 1; i <= count; ++i)
    {
        lua_rawgeti(L, entries, i);
        restore(L, lua_gettop(L));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// Raw gets and sets only: no script metamethod runs. An allocation that fails or a spent budget ends it.
void restoreInterface(lua_State* L, void* /*context*/)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_savedInterface);
    const int saved = lua_gettop(L);
    restoreEach(L, saved, SAVED_TABLES, restoreTable);
    restoreEach(L, saved, SAVED_OBJECTS, restoreObject);
    lua_pop(L, 1);
}

void collectEverything(lua_State* /*L*/, void* context)
{
    *static_cast<bool*>(context) = collectLuaGarbage();
}

std::string megabytes(size_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// One line: why, for which script, and that the earlier scripts' globals are gone.
void remakeFor(const std::string& scriptName, const std::string& reason)
{
    remakeLua();
    std::cout << "Script state: earlier scripts " << reason << "; made anew for " << sanitizeForLog(scriptName)
              << ", their globals are gone" << std::endl;
}

// False when the state was made anew for room.
bool keepRoomForScript(const std::string& scriptName)
{
    // Garbage alone never costs the scripts their globals: a full collection on a budget of its own,
    // and until it has ended, on further ones, LUA_LOAD_COLLECTIONS at most.
    bool collected = false;
    for (int i = 0; i < LUA_LOAD_COLLECTIONS && !collected && luaMemoryInUse() > LUA_LOAD_HELD_LIMIT; ++i)
    {
        std::string error;
        luaRun(collectEverything, &collected, error, LuaEntryBudget::OWN);
    }
    const size_t held = luaMemoryInUse();
    if (held <= LUA_LOAD_HELD_LIMIT)
        return true;
    remakeFor(scriptName, "held " + megabytes(held) + " MB of the " + std::to_string(LUA_MEMORY_LIMIT >> 20) + " MB");
    return false;
}
}  // namespace

void saveScriptInterface(lua_State* L)
{
    lua_createtable(L, 2, 0);
    lua_newtable(L);
    const int tables = lua_gettop(L);
    lua_newtable(L);
    const int objects = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const int globals = lua_gettop(L);
    keepTable(L, tables, globals, false);
    // The libraries keep the fields scripts add to them.
    lua_pushnil(L);
    while (lua_next(L, globals) != 0)
    {
        if (lua_istable(L, -1) && !lua_rawequal(L, -1, globals))
            keepTable(L, tables, -1, false);
        else
            keepObject(L, objects, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1) != 0)
    {
        keepTable(L, tables, -1, true);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    keepClassTables(L, tables);
    lua_rawseti(L, -3, SAVED_OBJECTS);
    lua_rawseti(L, -2, SAVED_TABLES);
    g_savedInterface = luaL_ref(L, LUA_REGISTRYINDEX);
}

void forgetScriptInterface()
{
    g_savedInterface = LUA_NOREF;
}

void keepScriptGlobal(const char* name)
{
    if (g_lua == nullptr || g_savedInterface == LUA_NOREF)
        return;
    lua_State* L = g_lua;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_savedInterface);
    const int saved = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    const int value = lua_gettop(L);
    lua_rawgeti(L, saved, SAVED_TABLES);
    lua_rawgeti(L, -1, KEPT_GLOBALS);
    lua_rawgeti(L, -1, KEPT_COPY);
    lua_pushstring(L, name);
    lua_pushvalue(L, value);
    lua_rawset(L, -3);
    lua_rawgeti(L, saved, SAVED_OBJECTS);
    keepObject(L, lua_gettop(L), value);
    lua_settop(L, top);
}

void prepareLuaForScript(const std::string& scriptName)
{
    if (g_lua == nullptr || isLuaEntryRunning() || g_savedInterface == LUA_NOREF)
        return;
    if (!keepRoomForScript(scriptName))
        return;
    std::string error;
    if (!luaRun(restoreInterface, nullptr, error, LuaEntryBudget::OWN))
        remakeFor(scriptName, "left the server's names where they cannot be put back (" + luaMessageLine(error) + ")");
}
