#include "ServerLuaWrappers.h"

#include <iostream>

#include <lua.hpp>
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

void luaPrint(const std::string& text)
{
    std::cout << text << std::endl;
}
