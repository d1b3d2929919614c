// Map scripts: any bytes as the script of the example map Clockwork Yard on an in-process server with
// a spawned player; the script is loaded again by the console, runs its callbacks for a second, then
// through a round change and the first steps of the next round. The scripts run in the server's own
// contained state, with its libraries, memory limit and budget. Invariants: the server goes on
// serving (a round is played again after the change, the player is still listed), no entry into the
// scripts leaves values on the script state's stack, and the state holds no more than its memory
// limit. What the script makes the server spend beyond its state is bounded too: per window of server
// clock the bytes written to standard output and the messages sent to the player, and the heap
// outside the script state, during the run and once the server is gone.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>

#include <lua.hpp>
#include <sanitizer/allocator_interface.h>

#include "FuzzSupport.h"
#include "InProcessServer.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "SharedVariables.h"

namespace
{
// Milliseconds of server clock the input's script plays before the round change, and after it (an
// intermission of FUZZ_INTERMISSION, then the first steps of the next round).
constexpr uint64_t FUZZ_PLAY_TIME = 1000;
constexpr uint64_t FUZZ_CHANGE_TIME = 500;
const char* const FUZZ_INTERMISSION = "0.2";

// The run is measured in windows of server clock from the load on. One of the server's windows of
// the scripts' print and of their messages starts at most once per window of its length, so a window
// here meets at most two of them.
constexpr uint64_t FUZZ_WINDOW = LUA_PRINT_WINDOW;
static_assert(LUA_SEND_WINDOW == FUZZ_WINDOW, "the scripts' messages and print share a window length");
constexpr uint64_t FUZZ_STEPS_PER_WINDOW = FUZZ_WINDOW / PHYSICS_UPDATE_INTERVAL + 1;

// Standard output per window: the scripts' lines (their prints, errors and what bound functions write
// for them) of two of their windows, and 8 KB for the count lines and the server's own lines. The
// seeds and the regression inputs write at most about 500 bytes of the server's own a window; a
// script that changes the round in every step makes it about 4.8 KB.
constexpr uint64_t FUZZ_OUTPUT_PER_WINDOW = 2 * LUA_PRINT_WINDOW_BYTES + 8 * 1024;

// Messages to the player per window, of the kinds the scripts' calls send (chat and console lines,
// sounds, position snaps, movement corrections, faces): the scripts' of two of their windows, and
// three a step of the server's own of these kinds (a snap and a correction when it moves the player
// itself, a line of its own): 401 in all. The seeds' server sends none of these kinds but for their
// scripts' calls.
constexpr uint64_t FUZZ_SCRIPT_KIND_MESSAGES_PER_WINDOW = 2 * LUA_MESSAGES_PER_PLAYER + 3 * FUZZ_STEPS_PER_WINDOW;
// Messages to the player per window, of all kinds: the scripts' and 4,000 of the server's own. With
// one player the seeds make the server send about 5 a second of its own (positions, pings) and 20
// at a round change; a script that makes LUA_OBJECTS_PER_WINDOW projectiles and grenades a second of
// the types with the most records, changes tiles in every step and sends its 100 makes about 2,050.
constexpr uint64_t FUZZ_MESSAGES_PER_WINDOW = 2 * LUA_MESSAGES_PER_PLAYER + 4000;

// Bytes the heap outside the script state may grow from the load to any pass of the run. A state
// full of the binding's objects (each holding its C++ value outside the state) makes about 1.2 MB;
// the seeds stay below 11 KB, a script that makes objects and changes tiles at the rates the scripts' bounds allow
// below 170 KB.
constexpr int64_t FUZZ_HEAP_GROWTH = 4 * 1024 * 1024;
// Bytes a torn-down server may keep, over all inputs (a first run of an empty script makes the
// process-wide objects that stay, about 74 KB): the seeds keep at most 1.3 KB, once, of objects made
// on the first call of a function, and nothing more over 100 runs each.
constexpr int64_t FUZZ_HEAP_KEPT = 2 * 1024 * 1024;

std::string g_map;

// Standard output while an input runs: only counted, so a flood costs no memory (the in-process
// server would keep every line); the code that builds the lines still runs.
class CountingBuffer : public std::streambuf
{
public:
    uint64_t bytes = 0;

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            ++bytes;
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char*, std::streamsize count) override
    {
        bytes += static_cast<uint64_t>(count);
        return count;
    }
};

CountingBuffer g_output;

// What the runs of all inputs left allocated once their server was torn down.
int64_t g_heapKept = 0;

int64_t allocatedBytes()
{
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
}

// The heap outside the script state: every allocated byte but the state's own blocks, as Lua counts
// them (the sizes it asks its allocator for; luaMemoryInUse adds a notional kilobyte per binding object).
int64_t heapOutsideScripts()
{
    if (g_lua == nullptr)
        return allocatedBytes();
    const int64_t state = static_cast<int64_t>(lua_gc(g_lua, LUA_GCCOUNT, 0)) * 1024 + lua_gc(g_lua, LUA_GCCOUNTB, 0);
    return allocatedBytes() - state;
}

void checkWithin(int64_t value, int64_t bound, const char* expectation)
{
    if (value <= bound)
        return;
    const std::string text =
        std::string(expectation) + " (" + std::to_string(value) + ", bound " + std::to_string(bound) + ")";
    fuzzCheck(false, text.c_str());
}

bool isScriptKind(uint8_t id)
{
    switch (id)
    {
    case ID_CHAT_MESSAGE:
    case ID_CONSOLE_MESSAGE:
    case ID_PLAY_SOUND:
    case ID_PLAYER_POSITION_SNAP:
    case ID_MOVEMENT_CORRECTION:
    case ID_PLAYER_INFO_FACE:
        return true;
    default:
        return false;
    }
}

// What the run has made the server spend in the current window, and since the load.
class RunMeter
{
public:
    RunMeter(InProcessServer& server, RakNet::RakNetGUID player)
        : server(server), player(player), windowStart(server.clock().now()), outputAtStart(g_output.bytes)
    {
        server.clearMessages();
    }

    // The heap outside the script state from now on (the script has loaded) may grow only so much.
    void startHeap() { heapAtLoad = heapOutsideScripts(); }

    // Loop passes for the time, each measured; the number of round starts the player was told of.
    uint64_t run(uint64_t milliseconds)
    {
        roundStarts = 0;
        for (uint64_t moved = 0; moved < milliseconds; moved += server.passStep)
        {
            server.advance(server.passStep);
            measurePass();
        }
        return roundStarts;
    }

private:
    void measurePass()
    {
        if (server.clock().now() - windowStart >= FUZZ_WINDOW)
        {
            windowStart = server.clock().now();
            outputAtStart = g_output.bytes;
            scriptKindMessages = 0;
            messages = 0;
        }
        // Counted and dropped, so the recorder stays small whatever the script sends.
        for (const SentMessage& message : server.peer().sent)
        {
            if (message.to != player)
                continue;
            ++messages;
            scriptKindMessages += isScriptKind(message.id()) ? 1 : 0;
            roundStarts += message.id() == ID_CONTROL && message.subCode() == CONTROL_ROUND_STARTED ? 1 : 0;
        }
        server.clearMessages();
        checkWithin(static_cast<int64_t>(g_output.bytes - outputAtStart), FUZZ_OUTPUT_PER_WINDOW,
            "standard output per second stays within the scripts' bound and the server's own lines");
        checkWithin(static_cast<int64_t>(scriptKindMessages), FUZZ_SCRIPT_KIND_MESSAGES_PER_WINDOW,
            "messages of the kinds scripts send reach the player per second within the scripts' bound");
        checkWithin(static_cast<int64_t>(messages), FUZZ_MESSAGES_PER_WINDOW,
            "messages reach the player per second within the scripts' bound and the server's own traffic");
        checkWithin(heapOutsideScripts() - heapAtLoad, FUZZ_HEAP_GROWTH,
            "the heap outside the script state grows little while the script runs");
    }

    InProcessServer& server;
    RakNet::RakNetGUID player;
    uint64_t windowStart;
    uint64_t outputAtStart;
    uint64_t scriptKindMessages = 0;
    uint64_t messages = 0;
    uint64_t roundStarts = 0;
    int64_t heapAtLoad = 0;
};

void checkServing(RakNet::RakNetGUID player)
{
    fuzzCheck(g_lua != nullptr && lua_gettop(g_lua) == 0, "the script state's stack is empty between entries");
    fuzzCheck(g_round != nullptr && g_round->getMap() != nullptr, "the round has its map");
    fuzzCheck(g_playerManager.getPlayer(player) != nullptr, "the player is still in the game");
    fuzzCheck(luaMemoryInUse() <= LUA_MEMORY_LIMIT, "the script state stays within its memory limit");
}

void runInput(const uint8_t* data, std::size_t size)
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"TimeBetweenRounds", FUZZ_INTERMISSION}};
    setup.maps = {{"dm_clockwork.zbm", g_map}};
    // The first round starts with a script of no consequence; the input follows by the console.
    setup.files = {{"UserData/Maps/dm_clockwork.lua", "-- replaced by the input\n"}};
    InProcessServer server(setup);
    server.passStep = 5;
    fuzzCheck(server.start(), "the server starts on the example map");
    const RakNet::RakNetGUID player = server.joinAndSpawn("Fuzz");
    fuzzCheck(player != RakNet::UNASSIGNED_RAKNET_GUID, "a player joins");
    // From here on the lines are only counted (the server's shutdown puts back the buffer it found,
    // this one).
    std::cout.rdbuf(&g_output);

    writeFuzzFile(server.directory() + "/UserData/Maps/dm_clockwork.lua", data, size);
    RunMeter meter(server, player);
    server.console("reloadmapscript");
    meter.startHeap();
    meter.run(FUZZ_PLAY_TIME);
    checkServing(player);
    g_round->nextMap(false);
    // The script may end the rounds it plays at once; the next one has to start all the same.
    const uint64_t roundStarts = meter.run(FUZZ_CHANGE_TIME);
    checkServing(player);
    fuzzCheck(roundStarts > 0, "the next round has started");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::cout.rdbuf(&g_output);
    g_map = readExampleMap("dm_clockwork.zbm");
    // The heap a server keeps is measured from here: what the first server makes for good is made.
    runInput(nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Measured around the server's whole life, so the fuzzer's own allocations between inputs
    // (its corpus grows) do not count.
    const int64_t before = allocatedBytes();
    runInput(data, size);
    g_heapKept += allocatedBytes() - before;
    checkWithin(g_heapKept, FUZZ_HEAP_KEPT, "a server torn down keeps next to nothing of the heap");
    return 0;
}
