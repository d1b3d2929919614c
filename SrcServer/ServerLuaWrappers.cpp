#include "ServerLuaWrappers.h"

#include <iostream>

#include <lua.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/luabind.hpp>

lua_State* g_lua = nullptr;

void initLua()
{
    std::cout << "Initializing Lua" << std::endl;
    g_lua = luaL_newstate();
    luaL_openlibs(g_lua);
    luabind::open(g_lua);
    luabind::module(g_lua)[luabind::def("print", &luaPrint)];
}

void closeLua()
{
    if (g_lua == nullptr)
        return;
    lua_close(g_lua);
    g_lua = nullptr;
}

bool isScriptClassRegistered(const std::type_info& type)
{
    if (g_lua == nullptr)
        return false;
    const luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(g_lua);
    return registry != nullptr && registry->find_class(luabind::type_id(type)) != nullptr;
}

void luaPrint(const std::string& text)
{
    std::cout << text << std::endl;
}
