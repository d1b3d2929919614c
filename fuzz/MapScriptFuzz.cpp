// Map scripts: any bytes as the script of the example map Clockwork Yard on an in-process server with
// a spawned player; the script is loaded again by the console, runs its callbacks for a while and at
// the start of the next round. Invariants: the server goes on serving (its round runs, the player
// is still listed), and no entry into the scripts leaves values on the script state's stack.
// The harness takes from scripts what would end or outlive the fuzzing process (os, io, debug, file
// loading) and holds the state to a memory limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <lua.hpp>

#include "FuzzSupport.h"
#include "InProcessServer.h"
#include "Main.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"

namespace
{
// Bytes the script state may hold.
const size_t FUZZ_SCRIPT_MEMORY = 64 * 1024 * 1024;
// A smaller instruction budget than the server's keeps endless scripts quick.
const uint64_t FUZZ_INSTRUCTION_BUDGET = 1000000;

std::string g_map;
size_t g_scriptMemory = 0;

void* limitedAlloc(void* /*ud*/, void* block, size_t oldSize, size_t newSize)
{
    const size_t previous = block != nullptr ? oldSize : 0;
    // Blocks of the state's first allocator are counted from the moment this one took over.
    const size_t released = std::min(previous, g_scriptMemory);
    if (newSize == 0)
    {
        g_scriptMemory -= released;
        std::free(block);
        return nullptr;
    }
    if (newSize > previous && g_scriptMemory + (newSize - previous) > FUZZ_SCRIPT_MEMORY)
        return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown != nullptr)
        g_scriptMemory = g_scriptMemory - released + newSize;
    return grown;
}

void sandboxScripts()
{
    g_scriptMemory = static_cast<size_t>(lua_gc(g_lua, LUA_GCCOUNT, 0)) * 1024 +
        static_cast<size_t>(lua_gc(g_lua, LUA_GCCOUNTB, 0));
    lua_setallocf(g_lua, limitedAlloc, nullptr);
    const char* const removed = "os = nil io = nil debug = nil package = nil require = nil dofile = nil "
                                "loadfile = nil module = nil";
    fuzzCheck(luaL_dostring(g_lua, removed) == LUA_OK, "the harness's own chunk runs");
    setLuaInstructionBudget(FUZZ_INSTRUCTION_BUDGET);
}

void checkServing(RakNet::RakNetGUID player)
{
    fuzzCheck(g_lua != nullptr && lua_gettop(g_lua) == 0, "the script state's stack is empty between entries");
    fuzzCheck(g_round != nullptr && g_round->getMap() != nullptr, "the round has its map");
    fuzzCheck(g_playerManager.getPlayer(player) != nullptr, "the player is still in the game");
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
    // The first round starts before the harness can take anything from the scripts.
    setup.files = {{"UserData/Maps/dm_clockwork.lua", "-- replaced by the input\n"}};
    InProcessServer server(setup);
    server.passStep = 5;
    fuzzCheck(server.start(), "the server starts on the example map");
    sandboxScripts();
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
