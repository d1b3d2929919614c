#include "Main.h"

#include <luabind/luabind.hpp>
#include <lua.hpp>
#include "RakPeerInterface.h"
#include <boost/filesystem.hpp>

int serverMain()
{
    lua_State* L = luaL_newstate();
    luabind::open(L);
    lua_close(L);
    RakNet::RakPeerInterface* peer = RakNet::RakPeerInterface::GetInstance();
    RakNet::RakPeerInterface::DestroyInstance(peer);
    return boost::filesystem::current_path().empty() ? 1 : 0;
}
