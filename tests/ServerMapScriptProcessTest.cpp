// Map scripts on the real server with protocol clients: a scripted round that follows a plain one,
// its changes and sounds on the clients, scripts that fail, break or never end while the server
// goes on, runaway updates that leave the server answering, and scripts that flood what the server
// sends and makes while its memory and processor time stay bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "JoinHelper.h"
#include "Map.h"
#include "MapWriter.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ProcessUsage.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "TestPaths.h"

namespace
{
using namespace std::chrono_literals;

// A closed room, 8 x 5, with two spawn points on its floor, a tagged floor cell (tag 7) and the
// script named ("None": none).
std::string scriptedRoom(const std::string& name, const std::string& script)
{
    const std::string description = "name = " + name +
                                    "\ntileset = zubarok_basic.png\nback = green_hills.png\nmid = None\nscript = " +
                                    script +
                                    "\ntile # 1 0 solid health=100\ntile t 2 0 solid,tagged tag=7\nmap\n"
                                    "########\n#......#\n#......#\n#.P..P.#\n###t####\nend\n";
    MapWriter writer(0, 0);
    std::string error;
    EXPECT_TRUE(MapWriter::fromDescription(description, writer, error)) << error;
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

// Rounds of about three seconds, a short pause between them.
ServerSetup rotation(const std::string& mapList, const std::vector<std::pair<std::string, std::string>>& files)
{
    ServerSetup setup;
    setup.mapList = mapList;
    setup.files = files;
    setup.settings = {{"TimeLimit", "true"}, {"TimeLimitValue", "0.05"}, {"TimeBetweenRounds", "0.3"},
        {"ScoreLimit", "false"}, {"ShuffleMapList", "false"}};
    return setup;
}

std::optional<size_t> lineAfter(const ServerProcess& server, const std::string& text, std::optional<size_t> from)
{
    return from ? server.findLine(text, *from + 1) : std::nullopt;
}

TEST(MapScriptProcess, AScriptedRoundChangesCellsAndPlaysSoundsForThePlayersAlreadyIn)
{
    ServerProcess server(rotation("plain.zbm\nscripted.zbm\n",
        {{"UserData/Maps/plain.zbm", scriptedRoom("Plain", "None")},
            {"UserData/Maps/scripted.zbm", scriptedRoom("Scripted", "scripted.lua")},
            {"UserData/Maps/scripted.lua",
                "function mapOnRoundBegin()\n"
                "  print('round begins on ' .. zubMap:getName())\n"
                "  zubMap:tileSetSolidAt(2, 1, true)\n"
                "  zubMap:tileSetTilesetCoordsAt(1, 1, 1, 3, 4)\n"
                "  zubMap:tileSetTilesetCoordsAt(2, 1, 1, 5, 6)\n"
                // Unchanged, outside the map, a layer that does not exist: nothing to send.
                "  zubMap:tileSetSolidAt(0, 0, true)\n"
                "  zubMap:tileSetSolidAt(99, 0, true)\n"
                "  zubMap:tileSetTilesetCoordsAt(3, 1, 3, 1, 1)\n"
                "  zubEffect:playSound('fanfare', 0.5)\n"
                "  zubEffect:playSoundAt('bell', 40, 8, 1)\n"
                "  print('round began')\n"
                "end\n"}}));
    ASSERT_TRUE(server.startReady());
    TestClient first;
    ASSERT_TRUE(joinAndSpawn(first, server, "First"));
    TestClient second;
    ASSERT_TRUE(joinAndSpawn(second, server, "Second"));
    first.clearMessages();
    second.clearMessages();

    ASSERT_TRUE(server.waitForLine("round began", 10s));
    // The script runs after the round's start lines.
    const auto scriptedMap = server.findLine("Map is \"Scripted\".", 0, true);
    ASSERT_TRUE(scriptedMap);
    EXPECT_EQ(server.lines()[*scriptedMap - 1], "Starting a new Deathmatch round.");
    const auto begins = lineAfter(server, "round begins on Scripted", scriptedMap);
    ASSERT_TRUE(begins) << server.output();
    EXPECT_TRUE(lineAfter(server, "round began", begins));

    for (TestClient* client : {&first, &second})
    {
        // The next map, the round, then the script's changes in the first step: each cell once,
        // with its final content, in the order of its first change.
        ASSERT_TRUE(client->waitFor(ID_MAP_DATA));
        const auto updates = client->waitFor(ID_TILE_UPDATES);
        ASSERT_TRUE(updates);
        MessageReader reader = updates->reader();
        EXPECT_EQ(reader.u32(), 0u);
        ASSERT_EQ(reader.u32(), 2u);
        EXPECT_EQ(reader.u16(), 2);
        EXPECT_EQ(reader.u16(), 1);
        const Tile changed = reader.record<Tile>();
        EXPECT_EQ(+changed.flags, TILE_FLAG_SOLID);
        EXPECT_EQ(+changed.tilesetX[1], 5);
        EXPECT_EQ(+changed.tilesetY[1], 6);
        EXPECT_EQ(reader.u16(), 1);
        EXPECT_EQ(reader.u16(), 1);
        const Tile painted = reader.record<Tile>();
        EXPECT_EQ(+painted.flags, 0);
        EXPECT_EQ(+painted.tilesetX[1], 3);
        EXPECT_EQ(+painted.tilesetY[1], 4);
        EXPECT_EQ(reader.u8(), 0);
        EXPECT_TRUE(reader.ok());

        const auto fanfare = client->waitFor(ID_PLAY_SOUND);
        ASSERT_TRUE(fanfare);
        EXPECT_EQ(fanfare->bytes,
            OutMessage(ID_PLAY_SOUND).text("fanfare").f32(-9001.0f).f32(-9001.0f).f32(0.5f).bytes());
        const auto bell = client->waitFor(ID_PLAY_SOUND);
        ASSERT_TRUE(bell);
        EXPECT_EQ(bell->bytes, OutMessage(ID_PLAY_SOUND).text("bell").f32(40.0f).f32(8.0f).f32(1.0f).bytes());
    }
}

TEST(MapScriptProcess, BrokenFailingAndEndlessScriptsLeaveTheServerServing)
{
    const std::string failing = "steps = 0\n"
                                "function mapOnRoundBegin() error('begin broke') end\n"
                                "function mapOnTileDeactivate(tag) error('deactivate broke') end\n"
                                "function mapOnUpdate()\n"
                                "  steps = steps + 1\n"
                                "  if steps == 2 then zubMap:tileDeactivate(7) print('after deactivate') end\n"
                                "  if steps == 3 then error('update broke') end\n"
                                "  if steps == 4 then while true do end end\n"
                                "  if steps == 5 then print('still stepping') end\n"
                                "end\n";
    ServerProcess server(rotation("failing.zbm\nbroken.zbm\n",
        {{"UserData/Maps/failing.zbm", scriptedRoom("Failing", "failing.lua")},
            {"UserData/Maps/failing.lua", failing},
            {"UserData/Maps/broken.zbm", scriptedRoom("Broken", "broken.lua")},
            {"UserData/Maps/broken.lua", "function mapOnUpdate()\n  print('never'\nend\n"}}));
    ASSERT_TRUE(server.startReady());
    const std::string maps = "UserData/Maps/";
    ASSERT_TRUE(server.waitForLine("still stepping", 10s));
    const std::vector<std::string> expected = {
        "Script error in mapOnRoundBegin: ", "failing.lua:2: begin broke",
        "Script error in mapOnTileDeactivate: ", "failing.lua:3: deactivate broke",
        "after deactivate", "",
        "Script error in mapOnUpdate: ", "failing.lua:7: update broke",
        "Script error in mapOnUpdate: ", "failing.lua:8: script ran too long",
        "still stepping", "",
    };
    std::optional<size_t> at = server.findLine("Map is \"Failing\".");
    ASSERT_TRUE(at);
    for (size_t i = 0; i < expected.size(); i += 2)
    {
        at = lineAfter(server, expected[i], at);
        ASSERT_TRUE(at) << expected[i] << "\n" << server.output();
        EXPECT_NE(server.lines()[*at].find(expected[i + 1]), std::string::npos) << server.lines()[*at];
    }
    EXPECT_FALSE(server.findLine("Exception caught"));

    // The server still serves, and the round goes on to its time limit.
    TestClient late;
    ASSERT_TRUE(joinAndSpawn(late, server, "Late"));
    EXPECT_TRUE(late.echo());
    ASSERT_TRUE(server.waitForLine("Time limit has been reached.", 10s));

    // A script that does not compile: its two lines, and its map is played.
    ASSERT_TRUE(server.waitForExactLine("Map is \"Broken\".", 10s));
    ASSERT_TRUE(server.waitForLine("Lua Error (0x1): ", 5s));
    const auto loading = server.findLine("Error loading script: ");
    ASSERT_TRUE(loading);
    EXPECT_NE(server.lines()[*loading].find(maps + "broken.lua"), std::string::npos);
    ASSERT_GT(server.lines().size(), *loading + 1);
    const std::string error = server.lines()[*loading + 1];
    EXPECT_EQ(error.rfind("Lua Error (0x1): ", 0), 0u) << error;
    EXPECT_NE(error.find("broken.lua:3: ')' expected (to close '(' at line 2) near 'end'"), std::string::npos)
        << error;
    ASSERT_TRUE(late.waitFor(ID_CONTROL, CONTROL_ROUND_STARTED, 5s));
    EXPECT_TRUE(late.echo());
    EXPECT_FALSE(server.findLine("never"));
    EXPECT_TRUE(server.isRunning());
}

// A chain of 60,000 weak-keyed entries, each value the next key, made weak after setmetatable and
// collected in every step: Lua's collector would converge it in one indivisible step of seconds. The
// server drops the weak keys first, so it answers a joined client while the chain is collected, and a
// SIGTERM ends it at once with status 0 and the client told.
TEST(MapScriptProcess, AWeakKeyedChainCollectedInEveryStepLeavesTheServerAnsweringAndStoppable)
{
    ServerSetup setup;
    setup.mapList = "chain.zbm\n";
    setup.files = {{"UserData/Maps/chain.zbm", scriptedRoom("Chain", "chain.lua")},
        {"UserData/Maps/chain.lua",
            "local mt = {}\n"
            "E = setmetatable({}, mt)\n"
            "mt.__mode = 'k'\n"
            "links = 0\n"
            "local last = {}\n"
            "FIRST = last\n"
            // Each link counts as it is made: a step that runs out of time keeps what it built.
            "function mapOnUpdate()\n"
            "  for i = 1, 3000 do\n"
            "    if links == 60000 then break end\n"
            "    local nxt = {} E[last] = nxt last = nxt links = links + 1\n"
            "  end\n"
            "  if links == 60000 and not told then told = true print('chain of ' .. links) end\n"
            "  collectgarbage('collect')\n"
            "end\n"}};
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    // A busy machine leaves the script less of each step: the chain may take a few seconds.
    ASSERT_TRUE(server.waitForLine("chain of 60000", scaledWait(20s)));
    EXPECT_TRUE(server.findLine("Script error in __mode: weak keys are not available to map scripts"));
    TestClient client;
    ASSERT_TRUE(joinAndSpawn(client, server, "Joiner"));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(client.echo(500ms)) << i;
    ASSERT_TRUE(server.sendSignal(SIGTERM));
    EXPECT_TRUE(client.waitFor(ID_DISCONNECTION_NOTIFICATION, 1s));
    EXPECT_EQ(server.waitForExit(), 0);
}

// A map whose update runs away in every step (a backtracking pattern, an endless loop): each step's
// entry ends within its budget, so a client joins and gets his answers while it runs.
class RunawayUpdate : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RunawayUpdate, LeavesTheServerAnsweringClients)
{
    ServerSetup setup;
    setup.mapList = "runaway.zbm\n";
    setup.files = {{"UserData/Maps/runaway.zbm", scriptedRoom("Runaway", "runaway.lua")},
        {"UserData/Maps/runaway.lua", GetParam()}};
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(server.waitForLine("Script error in mapOnUpdate: ", 5s));
    TestClient client;
    ASSERT_TRUE(joinAndSpawn(client, server, "Joiner"));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(client.echo(500ms)) << i;
    EXPECT_NE(server.lines()[*server.findLine("Script error in mapOnUpdate: ")].find("script ran too long"),
        std::string::npos);
    EXPECT_TRUE(server.isRunning());
}

INSTANTIATE_TEST_SUITE_P(MapScriptProcess, RunawayUpdate,
    ::testing::Values("function mapOnUpdate() string.find(string.rep('a', 60), string.rep('a*', 40) .. 'b') end\n",
        "function mapOnUpdate() while true do end end\n"));

// A script that floods what the server sends or makes for the one joined client (the kept fuzz
// inputs), and a message of it the client counts.
struct Flood
{
    const char* file;
    uint8_t counted;
};

struct FloodRun
{
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<TestClient> client;
    long residentBefore = 0;
    double cpuBefore = 0.0;
};

std::string floodScript(const char* file)
{
    std::ifstream in(std::string(sourceDirPath()) + "/fuzz/regressions/MapScript/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets an environment variable for the servers started while it lives.
class EnvironmentValue
{
public:
    EnvironmentValue(const char* name, const std::string& value) : name(name)
    {
        const char* old = std::getenv(name);
        if (old != nullptr)
            saved = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentValue()
    {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* name;
    std::optional<std::string> saved;
};

// Keeps the clients receiving for the duration.
void pumpFor(std::vector<FloodRun>& runs, std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
    {
        for (FloodRun& run : runs)
            run.client->pump();
        std::this_thread::sleep_for(20ms);
    }
}

// Each flood runs in a server of its own, all at once, with a joined client. After a warm-up, over
// 6 s: the server's resident memory grows by a few MB at most (messages beyond what the client
// takes pile up in the network library's queue for him), its processor time stays under half a
// core (the scripts' allowance is about a third), the client gets at most the scripts' messages a
// window allows, and it still gets its answers.
TEST(MapScriptProcess, FloodsOfMessagesAndObjectsLeaveTheServersMemoryAndProcessorBoundedAndTheClientPlaying)
{
    const Flood floods[] = {
        {"flood-chat.lua", ID_CHAT_MESSAGE},
        {"flood-objects.lua", ID_PROJECTILES},
        {"flood-position.lua", ID_PLAYER_POSITION_SNAP},
    };
    const auto measured = 6s;
    // Under the sanitizers the allocator keeps freed blocks in a quarantine of up to 256 MB, which a
    // flood's churn fills within seconds: these servers run without it, so that their resident
    // memory shows what they hold.
    const char* options = std::getenv("ASAN_OPTIONS");
    const EnvironmentValue noQuarantine(
        "ASAN_OPTIONS", std::string(options != nullptr ? options : "") + ":quarantine_size_mb=0");
    std::vector<FloodRun> runs;
    for (const Flood& flood : floods)
    {
        ServerSetup setup;
        setup.mapList = "flood.zbm\n";
        setup.files = {{"UserData/Maps/flood.zbm", scriptedRoom("Flood", "flood.lua")},
            {"UserData/Maps/flood.lua", floodScript(flood.file)}};
        setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"PlayerSpawnProtectDuration", "0"}};
        FloodRun run;
        run.server = std::make_unique<ServerProcess>(setup);
        run.client = std::make_unique<TestClient>();
        ASSERT_TRUE(run.server->startReady()) << flood.file;
        ASSERT_TRUE(joinAndSpawn(*run.client, *run.server, "Flooded")) << flood.file;
        runs.push_back(std::move(run));
    }
    // The floods run from the spawn on: the network library's queues fill in the first seconds.
    pumpFor(runs, 2s);
    for (FloodRun& run : runs)
    {
        run.client->clearMessages();
        run.residentBefore = processResidentKb(run.server->processId());
        run.cpuBefore = processCpuSeconds(run.server->processId());
    }
    const auto start = std::chrono::steady_clock::now();
    pumpFor(runs, measured);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    for (size_t i = 0; i < runs.size(); ++i)
    {
        FloodRun& run = runs[i];
        const pid_t pid = run.server->processId();
        const long grownKb = processResidentKb(pid) - run.residentBefore;
        const double cores = (processCpuSeconds(pid) - run.cpuBefore) / wall;
        run.client->pump();
        const size_t counted = run.client->count(floods[i].counted);
        std::cout << floods[i].file << ": resident memory grew by " << grownKb << " KB, " << cores
                  << " of a core, " << counted << " counted messages" << std::endl;
        EXPECT_LT(grownKb, 4 * 1024) << floods[i].file;
        // The sanitizers make every step several times slower: the processor time says nothing there.
        if (!sanitizedBuild())
        {
            EXPECT_LT(cores, 0.5) << floods[i].file;
        }
        // The scripts' own messages within their windows; the objects' announcements still come.
        if (floods[i].counted == ID_PROJECTILES)
        {
            EXPECT_GT(counted, 0u);
        }
        else
        {
            EXPECT_LE(counted, (size_t(wall) + 2) * LUA_MESSAGES_PER_PLAYER) << floods[i].file;
        }
        EXPECT_TRUE(run.client->echo()) << floods[i].file;
        EXPECT_TRUE(run.server->isRunning()) << floods[i].file;
    }
}
}  // namespace
