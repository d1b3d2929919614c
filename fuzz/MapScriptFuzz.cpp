// Map scripts: any bytes as the script of the example map Clockwork Yard on an in-process server with
// a spawned player; the script is loaded again by the console, runs its callbacks for a while and at
// the start of the next round. The scripts run in the server's own contained state, with its
// libraries, memory limit and budget. Invariants: the server goes on serving (its round runs, the
// player is still listed), no entry into the scripts leaves values on the script state's stack,
// and the state holds no more than its memory limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include <lua.hpp>

#include "FuzzSupport.h"
#include "InProcessServer.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"

namespace
{
std::string g_map;

void checkServing(RakNet::RakNetGUID player)
{
    fuzzCheck(g_lua != nullptr && lua_gettop(g_lua) == 0, "the script state's stack is empty between entries");
    fuzzCheck(g_round != nullptr && g_round->getMap() != nullptr, "the round has its map");
    fuzzCheck(g_playerManager.getPlayer(player) != nullptr, "the player is still in the game");
    fuzzCheck(luaMemoryInUse() <= LUA_MEMORY_LIMIT, "the script state stays within its memory limit");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    silenceStandardOutput();
    g_map = readExampleMap("dm_clockwork.zbm");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"TimeBetweenRounds", "1"}};
    setup.maps = {{"dm_clockwork.zbm", g_map}};
    // The first round starts with a script of no consequence; the input follows by the console.
    setup.files = {{"UserData/Maps/dm_clockwork.lua", "-- replaced by the input\n"}};
    InProcessServer server(setup);
    server.passStep = 5;
    fuzzCheck(server.start(), "the server starts on the example map");
    const RakNet::RakNetGUID player = server.joinAndSpawn("Fuzz");
    fuzzCheck(player != RakNet::UNASSIGNED_RAKNET_GUID, "a player joins");

    writeFuzzFile(server.directory() + "/UserData/Maps/dm_clockwork.lua", data, size);
    server.console("reloadmapscript");
    server.advance(300);
    checkServing(player);
    g_round->nextMap(false);
    server.advance(1200);
    checkServing(player);
    fuzzCheck(g_round->getRoundState() == ROUND_STATE_PLAYING, "the next round has started");
    return 0;
}
