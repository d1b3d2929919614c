// The classes scripts make with "class". The binding's own "class" keeps every class for the state's
// life (the class holds a registry reference to itself, never read), and holds a class's member tables
// by registry references that it releases through the thread the class was made on. Here a class is
// made as the binding makes it, but on a thread of the server's own, which no coroutine's end can free
// before the class, and its reference to itself holds a placeholder: a class lives as long as
// something reaches it, and the collector frees it like other garbage (its member tables, which the
// registry holds until its finalizer has run, a cycle later).
// What reads a class through a raw pointer keeps the class itself: an object of a script class holds
// it in a member table of its own (the binding's objects keep only a pointer to their class), and a
// class holds its bases (the binding keeps pointers to them) and its name (the binding keeps a pointer
// to its characters) in its uservalue. The class's finalizer then never runs while anything alive
// reads it, and the finalizers of one cycle read no other class.
#include "ServerLuaWrappersInternal.h"

#include <cstring>
#include <new>

#include <lua.hpp>
#include <luabind/class.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>

namespace
{
using luabind::detail::class_rep;

// A class lives in a userdata, which Lua aligns for 8 bytes.
static_assert(alignof(class_rep) <= alignof(void*), "a class must fit Lua's alignment of userdata");

// The upvalue of "class": the thread classes are made on.
constexpr int CLASS_THREAD = 1;
// The upvalue of the step that gives a class its bases: the class.
constexpr int DERIVED_CLASS = 1;
// A class's uservalue: its name first, then each base it was given.
constexpr int CLASS_NAME = 1;
// luaL_ref's free list is the registry's [0]; a class takes three references, its two member tables'
// and then its own.
constexpr int REGISTRY_FREE_LIST = 0;
constexpr int CLASS_REFERENCES = 3;

// The key of an object's class in the object's own member table: no script can make a light userdata.
char g_objectClassKey = 0;

// The registry slot luaL_ref will give the last of a new class's references: each reference takes the
// head of the free list, or the registry's length + 1 once the list is empty.
int predictSelfReference(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, REGISTRY_FREE_LIST);
    int free = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    int length = static_cast<int>(lua_rawlen(L, LUA_REGISTRYINDEX));
    int slot = 0;
    for (int i = 0; i < CLASS_REFERENCES; ++i)
    {
        if (free == 0)
        {
            slot = ++length;
            continue;
        }
        slot = free;
        lua_rawgeti(L, LUA_REGISTRYINDEX, free);
        free = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    return slot;
}

// On the class thread: a class named by the string at 1, as the binding's "class" makes it.
int constructClass(lua_State* L)
{
    const char* name = lua_tostring(L, 1);
    void* storage = lua_newuserdata(L, sizeof(class_rep));
    new (storage) class_rep(L, name);
    return 1;
}

// The class at index no longer holds itself when its reference to itself is at slot: the slot keeps a
// placeholder, and stays the reference's, which releases it with the class. Elsewhere the class is left
// as the binding made it, kept for the state's life.
void releaseSelfReference(lua_State* L, int cls, int slot)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot);
    const bool own = lua_rawequal(L, -1, cls) != 0;
    lua_pop(L, 1);
    if (!own)
        return;
    lua_pushboolean(L, 0);
    lua_rawseti(L, LUA_REGISTRYINDEX, slot);
}

bool isScriptClass(lua_State* L, int index)
{
    const luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(L);
    if (registry == nullptr || lua_type(L, index) != LUA_TUSERDATA || lua_getmetatable(L, index) == 0)
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, registry->lua_class());
    const bool scriptClass = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return scriptClass;
}

// What "class 'D'" answers: called with a base, the binding's step that adds it to D's bases, D
// holding the base first.
int deriveScriptClass(lua_State* L)
{
    if (isScriptClass(L, 1))
    {
        lua_getuservalue(L, lua_upvalueindex(DERIVED_CLASS));
        if (lua_istable(L, -1))
        {
            lua_pushvalue(L, 1);
            lua_rawseti(L, -2, static_cast<int>(lua_rawlen(L, -2)) + 1);
        }
        lua_pop(L, 1);
    }
    lua_pushvalue(L, lua_upvalueindex(DERIVED_CLASS));
    lua_pushcclosure(L, luabind::detail::create_class::stage2, 1);
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

int failForMemory(lua_State* L)
{
    lua_pushliteral(L, "not enough memory");
    return lua_error(L);
}

// "class(name)": the binding's checks and messages, the class made on the class thread, then made a
// global of that name (where a script's metamethods of the globals may run).
int makeScriptClass(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING || lua_isnumber(L, 1))
        return luaL_error(L, "invalid construct, expected class name");
    size_t length = 0;
    const char* name = lua_tolstring(L, 1, &length);
    if (std::strlen(name) != length)
        return luaL_error(L, "luabind does not support class names with extra nulls");
    if (!addLuaClass())
        return failForMemory(L);
    lua_State* thread = lua_tothread(L, lua_upvalueindex(CLASS_THREAD));
    const int selfSlot = predictSelfReference(L);
    lua_pushcfunction(thread, constructClass);
    lua_pushvalue(L, 1);
    lua_xmove(L, thread, 1);
    const bool made = lua_pcall(thread, 1, 1, 0) == LUA_OK;
    lua_xmove(thread, L, 1);
    if (!made)
        return lua_error(L);
    lua_createtable(L, 1, 0);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, CLASS_NAME);
    lua_setuservalue(L, 2);
    releaseSelfReference(L, 2, selfSlot);
    lua_pushvalue(L, 2);
    lua_setglobal(L, name);
    lua_pushcclosure(L, deriveScriptClass, 1);
    return 1;
}

// A script class's call, as the binding's (its "__init" on a new object and the arguments, the object
// the result), but the new object gets a member table of its own at once, which holds its class and
// reads the class's members after its own, as the binding's object table does once a member is set.
int constructScriptObject(lua_State* L)
{
    auto* cls = static_cast<class_rep*>(lua_touserdata(L, 1));
    const int arguments = lua_gettop(L);
    luabind::detail::push_new_instance(L, cls);
    lua_createtable(L, 0, 1);
    lua_getuservalue(L, -2);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, 1);
    lua_rawsetp(L, -2, &g_objectClassKey);
    lua_setuservalue(L, -2);
    lua_pushvalue(L, -1);
    lua_replace(L, 1);
    cls->get_table(L);
    lua_pushliteral(L, "__init");
    lua_gettable(L, -2);
    lua_remove(L, -2);
    lua_insert(L, 2);
    lua_insert(L, 3);
    // The object, then "__init" with the object and the arguments.
    lua_call(L, arguments, 0);
    return 1;
}

// The finalizer of script classes: the binding's (the class's destructor, which releases its member
// tables), then no metatable, so nothing can read the class any more.
int destroyScriptClass(lua_State* L)
{
    auto* cls = static_cast<class_rep*>(lua_touserdata(L, 1));
    if (cls == nullptr)
        return 0;
    cls->~class_rep();
    lua_pushnil(L);
    lua_setmetatable(L, 1);
    forgetLuaClass();
    countFinalizedLuaClass();
    return 0;
}

void setMetamethod(lua_State* L, int metatableReference, const char* name, lua_CFunction function)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, metatableReference);
    if (lua_istable(L, -1))
    {
        lua_pushstring(L, name);
        lua_pushcfunction(L, function);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}
}  // namespace

void guardScriptClasses(lua_State* L)
{
    const luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(L);
    if (registry == nullptr)
        return;
    lua_pushglobaltable(L);
    lua_getfield(L, -1, "class");
    const bool bound = lua_type(L, -1) == LUA_TFUNCTION;
    lua_pop(L, 1);
    if (!bound)
    {
        lua_pop(L, 1);
        return;
    }
    // The class thread lives as long as the state: its classes release their references through it.
    lua_newthread(L);
    lua_pushvalue(L, -1);
    luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcclosure(L, makeScriptClass, 1);
    lua_setfield(L, -2, "class");
    lua_pop(L, 1);
    setMetamethod(L, registry->lua_class(), "__call", constructScriptObject);
    setMetamethod(L, registry->lua_class(), "__gc", destroyScriptClass);
}
