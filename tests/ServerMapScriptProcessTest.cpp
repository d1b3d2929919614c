// Map scripts on the real server with protocol clients: a scripted round that follows a plain one,
// its changes and sounds on the clients, scripts that fail, break or never end while the server
// goes on, and runaway updates that leave the server answering.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "JoinHelper.h"
#include "Map.h"
#include "MapWriter.h"
#include "Packets.h"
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
}  // namespace
