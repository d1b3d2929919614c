#ifndef SERVER_LUA_WRAPPERS_H
#define SERVER_LUA_WRAPPERS_H

#include <string>
#include <typeinfo>

struct lua_State;

// The one script state; exists from initLua to closeLua.
extern lua_State* g_lua;

// Creates g_lua and registers the script interface.
void initLua();
// Closes g_lua when it exists.
void closeLua();

// Whether scripts know the class (its script interface is registered in g_lua); false without g_lua.
bool isScriptClassRegistered(const std::type_info& type);

// The scripts' print: one line on standard output.
void luaPrint(const std::string& text);

#endif
