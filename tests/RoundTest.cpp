// Rounds and map rotation: the map list, the rotation's moves, replaced map copies, and rounds that
// end on time (on the test clock, and once on the real server).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "BitStream.h"
#include "ConfigFile.h"
#include "Directory.h"
#include "InProcessTest.h"
#include "JoinHelper.h"
#include "MapWriter.h"
#include "Packets.h"
#include "PlayerAwardManager.h"
#include "RoundMapFixture.h"
#include "ServerMap.h"
#include "ServerMapManager.h"
#include "ServerPlayer.h"
#include "ServerProcess.h"
#include "ServerResourceManager.h"
#include "ServerRound.h"
#include "ServerLuaWrappers.h"
#include "ServerSettings.h"
#include "TestClient.h"
#include "TestPaths.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace
{
const char* const LIST_FILE = "Settings/ServerMapList.cfg";

TEST(RoundMessages, BuildersWriteTheirLayouts)
{
    RakNet::BitStream info;
    writeRoundInfoMessage(info, ROUND_STATE_PLAYING, 0x0102030405060708ull);
    EXPECT_EQ(streamBytes(info), (Bytes{150, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));

    RakNet::BitStream started;
    writeRoundStartedMessage(started);
    EXPECT_EQ(streamBytes(started), (Bytes{130, 5}));

    // The map name, then the award block as the award manager writes it.
    PlayerAwardManager awards;
    RakNet::BitStream end;
    writeRoundEndMessage(end, "Beta", awards);
    RakNet::BitStream expected;
    expected.Write(static_cast<unsigned char>(161));
    writeString(expected, "Beta", 256);
    awards.writeToBitstream(expected);
    EXPECT_EQ(streamBytes(end), streamBytes(expected));
}

// A working directory with maps and images, loaded into the map store and the resource store
// of this process; everything is put back afterwards.
class Rotation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        root = fs::temp_directory_path() / ("zub-rotation-" + std::to_string(random()));
        fs::create_directories(root / "Settings");
        fs::create_directories(root / "UserData" / "Maps");
        fs::create_directories(root / "UserData" / "Tilesets");
        fs::create_directories(root / "UserData" / "MapGroundScenery");
        write("UserData/Tilesets/zubarok_basic.png", "tileset bytes");
        write("UserData/MapGroundScenery/green_hills.png", "hills bytes");
        for (const auto& [file, name] : {std::pair<const char*, const char*>{"a.zbm", "Alpha"},
                                         {"b.zbm", "Beta"}, {"c.zbm", "Gamma"}, {"d.zbm", "Delta"}})
            write(std::string("UserData/Maps/") + file, testMapFile(name));

        savedDirectory = g_currentDirectory;
        savedConfig = g_config.values;
        savedSettings = g_serverSettings;
        savedResources = g_resourceManager.resources;
        savedMaps = g_mapManager.maps;
        ASSERT_EQ(g_round, nullptr);
        g_mapManager.maps.clear();
        g_currentDirectory = root.string() + "/";
        g_config.values = {{"ShuffleMapList", "false"}, {"TimeLimit", "false"}, {"TimeBetweenRounds", "5"}};

        testing::internal::CaptureStdout();
        g_resourceManager.loadFiles("png", "UserData/Tilesets");
        g_resourceManager.loadFiles("png;jpg", "UserData/MapGroundScenery");
        g_mapManager.loadMaps();
        testing::internal::GetCapturedStdout();
    }

    void TearDown() override
    {
        delete g_round;
        g_round = nullptr;
        for (auto& entry : g_mapManager.maps)
            delete entry.second;
        g_mapManager.maps = savedMaps;
        g_resourceManager.resources = savedResources;
        g_serverSettings = savedSettings;
        g_config.values = savedConfig;
        g_currentDirectory = savedDirectory;
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void write(const std::string& relative, const std::string& contents) const
    {
        std::ofstream out(root / relative, std::ios::binary | std::ios::trunc);
        out << contents;
    }

    // Writes "<stem>.zbm", a map called name with one spawn point, and its script "<stem>.lua" holding
    // source.
    void writeScriptedMap(const std::string& stem, const std::string& name, const std::string& source) const
    {
        write("UserData/Maps/" + stem + ".lua", source);
        write("UserData/Maps/" + stem + ".zbm",
            testMapFile(name, "P", "zubarok_basic.png", "green_hills.png", stem + ".lua"));
    }

    // Loads "scripted.zbm", whose script calls nextMapNow() in every map update.
    void loadMapThatChangesTheMapInItsUpdate() const
    {
        writeScriptedMap("scripted", "Scripted", "function mapOnUpdate() nextMapNow() end\n");
        testing::internal::CaptureStdout();
        g_mapManager.loadMaps();
        testing::internal::GetCapturedStdout();
    }

    // A round in Deathmatch on this map list; init's result, its output in `output`.
    bool startOn(const std::string& list, std::string* output = nullptr, GameMode mode = GAME_MODE_DEATHMATCH)
    {
        write(LIST_FILE, list);
        testing::internal::CaptureStdout();
        g_round = new ServerRound(mode);
        const bool result = g_round->init();
        const std::string printed = testing::internal::GetCapturedStdout();
        if (output != nullptr)
            *output = printed;
        return result;
    }

    static std::string current()
    {
        return g_round->getMap() != nullptr ? g_round->getMap()->getFileName() : std::string("<none>");
    }

    // Runs a round operation quietly; its output.
    template <typename F>
    static std::string quietly(F operation)
    {
        testing::internal::CaptureStdout();
        operation();
        return testing::internal::GetCapturedStdout();
    }

    fs::path root;
    std::string savedDirectory;
    std::map<std::string, std::string> savedConfig;
    ServerSettings savedSettings;
    std::map<std::string, ServerResource> savedResources;
    std::map<std::string, ServerMap*> savedMaps;
};

TEST_F(Rotation, NextAndPreviousMapFollowTheListAndWrap)
{
    ASSERT_TRUE(startOn("a.zbm\nb.zbm\nc.zbm\n"));
    EXPECT_EQ(current(), "a.zbm");
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i)
    {
        quietly([] { g_round->nextMap(false); });
        seen.push_back(current());
        EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"b.zbm", "c.zbm", "a.zbm", "b.zbm"}));

    quietly([] { g_round->prevMap(true); });
    EXPECT_EQ(current(), "a.zbm");
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    quietly([] { g_round->prevMap(false); });
    EXPECT_EQ(current(), "c.zbm");
    EXPECT_EQ(g_round->mapIndex, 2);
}

TEST_F(Rotation, AMapListedTwiceKeepsItsPlaceInTheRotation)
{
    ASSERT_TRUE(startOn("a.zbm\nb.zbm\na.zbm\nc.zbm\n"));
    std::vector<std::string> seen{current()};
    for (int i = 0; i < 5; ++i)
    {
        quietly([] { g_round->nextMap(false); });
        seen.push_back(current() + "@" + std::to_string(g_round->mapIndex));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a.zbm", "b.zbm@1", "a.zbm@2", "c.zbm@3", "a.zbm@0", "b.zbm@1"}));
}

TEST_F(Rotation, ReplacedCopiesStayValidUntilTheEndOfThePass)
{
    ASSERT_TRUE(startOn("a.zbm\nb.zbm\n"));
    const ServerMap* stored = g_mapManager.getMap("a.zbm");
    ServerMap* played = g_round->getMap();
    EXPECT_NE(played, stored);
    // A kill at the score limit inside a step of the played copy: the copy is replaced ...
    quietly([] { g_round->nextMap(true); });
    EXPECT_EQ(current(), "b.zbm");
    // ... but the step still runs on it until the loop pass ends.
    EXPECT_EQ(played->getFileName(), "a.zbm");
    EXPECT_EQ(played->getName(), "Alpha");
    g_round->deleteRetiredMaps();
    g_round->deleteRetiredMaps();
    EXPECT_EQ(current(), "b.zbm");
}

TEST_F(Rotation, MapListProblemsArePrintedAndSkipped)
{
    write("UserData/Maps/nospawn.zbm", testMapFile("Empty", ""));
    write("UserData/Maps/notiles.zbm", testMapFile("No Tiles", "P", "absent.png"));
    write("UserData/Maps/noback.zbm", testMapFile("No Back", "P", "zubarok_basic.png", "absent.png"));
    testing::internal::CaptureStdout();
    g_mapManager.loadMaps();
    testing::internal::GetCapturedStdout();

    std::string output;
    ASSERT_TRUE(startOn("nope.zbm\nab\n\nnospawn.zbm\nnotiles.zbm\nnoback.zbm\nc.zbm\r\nb.zbm", &output));
    const std::string where = " specified in Settings/ServerMapList.cfg";
    for (const std::string& line :
         {"Error: Could not fetch the map nope.zbm" + where + ".",
          "Warning: The map nospawn.zbm" + where + " lacks player spawners. Skipping map.",
          "Warning: Tileset file not found for notiles.zbm" + where + ". Skipping map.",
          "Warning: Background image file not found for noback.zbm" + where + ". Skipping map.",
          "Error: Could not fetch the map c.zbm\r" + where + ".", std::string("Adding map: b.zbm")})
        EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << "\nin:\n" << output;
    EXPECT_EQ(output.find(" ab "), std::string::npos);
    EXPECT_EQ(g_round->mapList.size(), 1u);
    EXPECT_EQ(current(), "b.zbm");
}

TEST_F(Rotation, TeamGamesNeedTeamSpawnersAndCaptureTheFNeedsBases)
{
    write("UserData/Maps/teams.zbm", testMapFile("Teams", "PBR"));
    write("UserData/Maps/bases.zbm", testMapFile("Bases", "PBRbr"));
    testing::internal::CaptureStdout();
    g_mapManager.loadMaps();
    testing::internal::GetCapturedStdout();

    std::string output;
    ASSERT_TRUE(startOn("a.zbm\nteams.zbm\n", &output, GAME_MODE_TEAM_DEATHMATCH));
    EXPECT_NE(output.find("Warning: The map a.zbm specified in Settings/ServerMapList.cfg lacks team spawner(s). "
                          "Skipping map.\n"),
              std::string::npos);
    EXPECT_EQ(current(), "teams.zbm");
    delete g_round;
    g_round = nullptr;

    ASSERT_TRUE(startOn("teams.zbm\nbases.zbm\n", &output, GAME_MODE_CAPTURE_THE_F));
    EXPECT_NE(output.find("Warning: The map teams.zbm specified in Settings/ServerMapList.cfg lacks F spawner(s). "
                          "Skipping map.\n"),
              std::string::npos);
    EXPECT_EQ(current(), "bases.zbm");
    delete g_round;
    g_round = nullptr;

    EXPECT_FALSE(startOn("nope.zbm\n", &output));
    EXPECT_NE(output.find("Error: Map list is empty.\n"), std::string::npos);
    EXPECT_EQ(g_round->getMap(), nullptr);
}

TEST_F(Rotation, AnEmptyRotationReplaysAFreshCopyOfTheCurrentMap)
{
    ASSERT_TRUE(startOn("a.zbm\nb.zbm\n"));
    quietly([] { g_round->nextMap(true); });
    write(LIST_FILE, "nope.zbm\n");
    bool reloaded = true;
    const std::string output = quietly([&] { reloaded = g_round->reloadMapList(); });
    EXPECT_FALSE(reloaded);
    EXPECT_NE(output.find("Error: Map list is empty.\n"), std::string::npos);

    for (int step = 0; step < 3; ++step)
    {
        const ServerMap* before = g_round->getMap();
        quietly([step] {
            if (step == 0)
                g_round->nextMap(true);
            else if (step == 1)
                g_round->prevMap(false);
            else
                g_round->setMap("a.zbm", true);
        });
        EXPECT_EQ(current(), "b.zbm");
        EXPECT_NE(g_round->getMap(), before);
        g_round->deleteRetiredMaps();
    }
    // A list that works again takes over.
    write(LIST_FILE, "c.zbm\nb.zbm\n");
    quietly([&] { reloaded = g_round->reloadMapList(); });
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(g_round->mapIndex, 1);
    quietly([] { g_round->nextMap(false); });
    EXPECT_EQ(current(), "c.zbm");
}

TEST_F(Rotation, AReloadWithoutTheCurrentMapEndsTheRoundWithTheFirstNewMap)
{
    ASSERT_TRUE(startOn("a.zbm\nb.zbm\n"));
    quietly([] { g_round->startRound(); });
    write(LIST_FILE, "c.zbm\nd.zbm\n");
    const std::string output = quietly([] { g_round->reloadMapList(); });
    EXPECT_NE(output.find("Ending round.\n"), std::string::npos);
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    EXPECT_EQ(current(), "c.zbm");
    EXPECT_EQ(g_round->mapIndex, 0);
}

TEST_F(Rotation, ShufflingAMapListOfOneOnlyWhenReloaded)
{
    g_config.values["ShuffleMapList"] = "true";
    std::string output;
    ASSERT_TRUE(startOn("a.zbm\n", &output));
    EXPECT_EQ(output.find("Shuffling maps."), std::string::npos);
    output = quietly([] { g_round->nextMap(false); });
    EXPECT_EQ(output.find("Shuffling maps."), std::string::npos);
    output = quietly([] { g_round->reloadMapList(); });
    EXPECT_NE(output.find("Shuffling maps.\n"), std::string::npos);

    // With more maps every wrap shuffles, and every map still comes once per turn.
    write(LIST_FILE, "a.zbm\nb.zbm\nc.zbm\nd.zbm\n");
    quietly([] { g_round->reloadMapList(); });
    g_round->mapIndex = 3;
    std::multiset<std::string> turn;
    output = quietly([&] {
        for (size_t i = 0; i < g_round->mapList.size(); ++i)
        {
            g_round->nextMap(false);
            turn.insert(current());
        }
    });
    EXPECT_EQ(turn.size(), 4u);
    EXPECT_EQ(std::set<std::string>(turn.begin(), turn.end()).size(), 4u);
    EXPECT_NE(output.find("Shuffling maps.\n"), std::string::npos);
}

TEST_F(Rotation, NamesOutsideTheRotation)
{
    ASSERT_TRUE(startOn("a.zbm\nb.zbm\n"));
    quietly([] { g_round->startRound(); });
    const ServerMap* played = g_round->getMap();
    std::string output = quietly([] { g_round->setMap("c.zbm", false); });
    EXPECT_EQ(output, "Error: Failed to change map to c.zbm. Map not found.\n");
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    EXPECT_EQ(g_round->getMap(), played);

    // endRound always enters the intermission; the current map is played again.
    output = quietly([] { g_round->endRound("c.zbm"); });
    EXPECT_NE(output.find("Error: Failed to change map to c.zbm. Map not found.\n"), std::string::npos);
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    EXPECT_EQ(g_round->getMap(), played);

    EXPECT_TRUE(g_round->isMapInList("b.zbm"));
    EXPECT_FALSE(g_round->isMapInList("B.zbm"));
    quietly([] { g_round->setMap("b.zbm", false); });
    EXPECT_EQ(current(), "b.zbm");
    EXPECT_EQ(g_round->mapIndex, 1);
}

TEST_F(Rotation, AReloadedStoredMapIsFollowedByTheRotation)
{
    ASSERT_TRUE(startOn("a.zbm\nb.zbm\n"));
    const ServerMap* oldB = g_mapManager.getMap("b.zbm");
    bool isCurrent = true;
    quietly([&] { isCurrent = g_mapManager.reloadMap("b.zbm"); });
    EXPECT_FALSE(isCurrent);
    const ServerMap* newB = g_mapManager.getMap("b.zbm");
    EXPECT_EQ(g_round->mapList[1], newB);
    (void)oldB;
    quietly([&] { isCurrent = g_mapManager.reloadMap("a.zbm"); });
    EXPECT_TRUE(isCurrent);
    quietly([] { g_round->nextMap(false); });
    EXPECT_EQ(current(), "b.zbm");
}

// A script state of its own for the life of the object; the round and the scripts' map are
// released with it.
class ScriptStateScope
{
public:
    ScriptStateScope() : savedLua(g_lua)
    {
        g_lua = luaL_newstate();
        luaL_openlibs(g_lua);
        luabind::open(g_lua);
    }
    ~ScriptStateScope()
    {
        if (g_round != nullptr)
            g_round->deleteRetiredMaps();
        delete g_round;
        g_round = nullptr;
        ServerMap::setScriptMap(nullptr);
        lua_close(g_lua);
        g_lua = savedLua;
    }
    ScriptStateScope(const ScriptStateScope&) = delete;
    ScriptStateScope& operator=(const ScriptStateScope&) = delete;

private:
    lua_State* savedLua;
};

TEST_F(Rotation, ScriptsSeeTheRoundAndFollowTheReplacedMapCopy)
{
    ScriptStateScope scripts;
    registerScriptInterface(g_lua);

    ASSERT_TRUE(startOn("a.zbm\nb.zbm\n"));
    EXPECT_EQ(luabind::object_cast<ServerRound*>(luabind::globals(g_lua)["zubRound"]), g_round);
    quietly([] { g_round->nextMap(false); });
    const auto scriptMap = luabind::object_cast<LuaMapHandle>(luabind::globals(g_lua)["zubMap"]);
    EXPECT_EQ(ServerMap::findScriptMap(scriptMap.id), g_round->getMap());
    EXPECT_EQ(current(), "b.zbm");
}

TEST_F(Rotation, AScriptThatChangesTheMapInsideTheMapUpdateLeavesTheRunningCopyIntact)
{
    loadMapThatChangesTheMapInItsUpdate();
    ScriptStateScope scripts;
    lua_register(g_lua, "nextMapNow", [](lua_State*) {
        g_round->nextMap(true);
        return 0;
    });

    ASSERT_TRUE(startOn("scripted.zbm\nb.zbm\n"));
    quietly([] { g_round->startRound(); });
    ServerMap* running = g_round->getMap();
    // The script replaces the copy whose update is running; the update goes on to its end.
    quietly([running] { running->update(0.015f); });
    EXPECT_EQ(current(), "b.zbm");
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    EXPECT_EQ(running->getName(), "Scripted");
}

TEST_F(Rotation, ACopyReplacedByItsOwnScriptSendsNoTilesAfterTheNextMap)
{
    loadMapThatChangesTheMapInItsUpdate();
    ScriptStateScope scripts;
    lua_register(g_lua, "nextMapNow", [](lua_State*) {
        g_round->nextMap(false);
        return 0;
    });

    ASSERT_TRUE(startOn("scripted.zbm\nb.zbm\n"));
    quietly([] { g_round->startRound(); });
    ServerMap* running = g_round->getMap();
    // A cell changed earlier in the step is still queued when the script ends the round; the
    // clients then load the next map, so the cell must not be broadcast onto it.
    running->setFlagSolid(1, 1, true);
    quietly([running] { running->update(0.015f); });
    EXPECT_EQ(current(), "b.zbm");
    EXPECT_TRUE(running->sentTiles.empty());
    EXPECT_TRUE(g_round->getMap()->tilesToSend.empty());
}

TEST_F(Rotation, AScriptEndsTheRoundThroughTheRoundsOwnOperation)
{
    writeScriptedMap("scripted", "Scripted",
        "function mapOnUpdate() zubRound:nextMap(true) after = zubMap:getName() end\n");
    quietly([] { g_mapManager.loadMaps(); });
    ScriptStateScope scripts;
    registerScriptInterface(g_lua);

    ASSERT_TRUE(startOn("scripted.zbm\nb.zbm\n"));
    quietly([] { g_round->startRound(); });
    ServerMap* running = g_round->getMap();
    quietly([running] { running->update(0.015f); });
    // The change waits until the script's entry has returned: the rest of the callback sees its map.
    EXPECT_EQ(current(), "scripted.zbm");
    EXPECT_EQ(luabind::object_cast<std::string>(luabind::globals(g_lua)["after"]), "Scripted");
    quietly([] { g_round->applyScriptMapChange(); });
    // The old copy waits for the end of the pass.
    EXPECT_EQ(current(), "b.zbm");
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    EXPECT_EQ(running->getName(), "Scripted");
    g_round->deleteRetiredMaps();
}

TEST_F(Rotation, AScriptsMapChangeIsMadeWhereNoScriptRunsUnlessTheMapChangedMeanwhile)
{
    struct Case
    {
        const char* call;
        void (*meanwhile)();  // what changes the map before the change is made, if anything
        const char* map;
        RoundState state;
    };
    const Case cases[] = {
        {"zubRound:nextMap(false)", nullptr, "b.zbm", ROUND_STATE_INTERMISSION},
        {"zubRound:nextMap(true)", nullptr, "b.zbm", ROUND_STATE_PLAYING},
        {"zubRound:prevMap(true)", nullptr, "c.zbm", ROUND_STATE_PLAYING},
        {"zubRound:setMap('c.zbm', false)", nullptr, "c.zbm", ROUND_STATE_INTERMISSION},
        // The console, a command, a vote or a kill at the score limit: their change stands.
        {"zubRound:setMap('c.zbm', true)", [] { g_round->nextMap(false); }, "b.zbm", ROUND_STATE_INTERMISSION},
        {"zubRound:nextMap(true)", [] { g_round->endRound("c.zbm"); }, "c.zbm", ROUND_STATE_INTERMISSION},
        {"zubRound:prevMap(false)", [] { g_round->endRound("scripted.zbm"); }, "scripted.zbm",
            ROUND_STATE_INTERMISSION},
    };
    writeScriptedMap("scripted", "Scripted", "");
    quietly([] { g_mapManager.loadMaps(); });
    ScriptStateScope scripts;
    registerScriptInterface(g_lua);
    // Tries to make the change from inside the script: never while an entry runs.
    lua_register(g_lua, "applyNow", [](lua_State*) {
        g_round->applyScriptMapChange();
        return 0;
    });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        write("UserData/Maps/scripted.lua",
            std::string("function mapOnUpdate() ") + c.call + " applyNow() after = zubMap:getName() end\n");
        delete g_round;
        ASSERT_TRUE(startOn("scripted.zbm\nb.zbm\nc.zbm\n"));
        quietly([] { g_round->startRound(); });
        quietly([] { g_round->getMap()->update(0.015f); });
        EXPECT_EQ(current(), "scripted.zbm");
        EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
        EXPECT_EQ(luabind::object_cast<std::string>(luabind::globals(g_lua)["after"]), "Scripted");
        ASSERT_TRUE(g_round->pendingMapChange);

        if (c.meanwhile != nullptr)
            quietly(c.meanwhile);
        const std::string output = quietly([] { g_round->applyScriptMapChange(); });
        EXPECT_EQ(current(), c.map);
        EXPECT_EQ(g_round->getRoundState(), c.state);
        EXPECT_FALSE(g_round->pendingMapChange);
        // A dropped change prints nothing.
        EXPECT_EQ(output.empty(), c.meanwhile != nullptr) << output;
        g_round->deleteRetiredMaps();
    }
}

TEST_F(Rotation, ACopyReplacedByTheRoundTakesItsCallbacksAlong)
{
    writeScriptedMap("first", "First",
        "function mapOnTileLmbClick() clicked = 'first' end\n"
        "function mapOnUpdate() steps = (steps or 0) + 1 end\n");
    writeScriptedMap("second", "Second", "function mapOnTileLmbClick() clicked = 'second' end\n");
    quietly([] { g_mapManager.loadMaps(); });
    ScriptStateScope scripts;
    registerScriptInterface(g_lua);
    ASSERT_TRUE(startOn("first.zbm\nsecond.zbm\n"));
    quietly([] { g_round->startRound(); });
    EXPECT_TRUE(luaFuncExists("mapOnUpdate"));

    // In the intermission a click reaches the next map's copy, whose script is not loaded yet.
    quietly([] { g_round->nextMap(false); });
    ServerMap* next = g_round->getMap();
    next->tiles[1][1].flags = TILE_FLAG_TAGGED;
    ServerPlayer clicker("Clicker", RakNet::RakNetGUID(77), 1);
    quietly([&] { next->ttOnPlayerLmbClick(1, 1, &clicker); });
    EXPECT_FALSE(luaFuncExists("mapOnTileLmbClick"));
    EXPECT_FALSE(luaFuncExists("mapOnUpdate"));
    EXPECT_EQ(luabind::type(luabind::globals(g_lua)["clicked"]), LUA_TNIL);

    quietly([] { g_round->startRound(); });
    quietly([&] { g_round->getMap()->ttOnPlayerLmbClick(1, 1, &clicker); });
    EXPECT_EQ(luabind::object_cast<std::string>(luabind::globals(g_lua)["clicked"]), "second");
    g_round->deleteRetiredMaps();
}

TEST_F(Rotation, ReloadingAStoredMapOnlyChecksItsScript)
{
    writeScriptedMap("played", "Played", "function mapOnUpdate() steps = (steps or 0) + 1 end\n");
    writeScriptedMap("other", "Other", "function mapOnUpdate() foreign = true end\nloaded = true\n");
    quietly([] { g_mapManager.loadMaps(); });
    ScriptStateScope scripts;
    registerScriptInterface(g_lua);
    ASSERT_TRUE(startOn("played.zbm\nother.zbm\n"));
    quietly([] { g_round->startRound(); });
    ServerMap* played = g_round->getMap();

    EXPECT_FALSE(quietly([] { g_mapManager.reloadMap("other.zbm"); }).empty());
    quietly([played] { played->update(0.015f); });
    EXPECT_EQ(ServerMap::getScriptMap(), played);
    EXPECT_EQ(luabind::type(luabind::globals(g_lua)["loaded"]), LUA_TNIL);
    EXPECT_EQ(luabind::type(luabind::globals(g_lua)["foreign"]), LUA_TNIL);
    EXPECT_EQ(luabind::object_cast<int>(luabind::globals(g_lua)["steps"]), 1);
    EXPECT_EQ(g_mapManager.getMap("other.zbm")->getScriptString().substr(0, 8), "function");

    // A script that does not compile is reported all the same.
    write("UserData/Maps/other.lua", "function (\n");
    const std::string output = quietly([] { g_mapManager.reloadMap("other.zbm"); });
    const std::string path = root.string() + "/UserData/Maps/other.lua";
    EXPECT_NE(output.find("Error loading script: " + path + "\nLua Error (0x1): " + path + ":1: <name> expected near '('\n"),
        std::string::npos)
        << output;
    EXPECT_TRUE(luaFuncExists("mapOnUpdate"));
}

TEST_F(Rotation, RoundTimeTexts)
{
    ASSERT_TRUE(startOn("a.zbm\n"));
    g_round->roundTimer.elapsedTime = 61500;
    EXPECT_EQ(g_round->toString(), "Round time: 61.5 | Map: Alpha");
    EXPECT_FLOAT_EQ(g_round->getRoundTimeS(), 61.5f);
    g_round->roundTimer.elapsedTime = 123457;
    EXPECT_EQ(g_round->toString(), "Round time: 123.457 | Map: Alpha");
}

std::string otherMap(const std::string& name)
{
    return name == "Alpha" ? "Beta" : "Alpha";
}

// Two maps of different names; rounds of a minute and intermissions of five seconds.
InProcessSetup minuteRounds(bool shuffle)
{
    std::string error;
    InProcessSetup setup;
    setup.maps = {{"rt_a.zbm", roomMapFile("Alpha", "P", "zubarok_basic.png", "green_hills.png", "None", error)},
                  {"rt_b.zbm", roomMapFile("Beta", "P", "zubarok_basic.png", "green_hills.png", "None", error)}};
    setup.settings = {{"TimeLimit", "true"},
                      {"TimeLimitValue", "1"},
                      {"TimeBetweenRounds", "5"},
                      {"ShuffleMapList", shuffle ? "true" : "false"}};
    return setup;
}

// The round ends in the first pass beyond its time limit: the players hear the round time, the next
// map's name and receive that map; after the intermission the next round starts on it, and the list
// wraps (shuffled again when shuffling).
void expectRoundsEndOnTime(bool shuffle)
{
    const std::string limitReached = "Time limit has been reached.";
    InProcessServer server(minuteRounds(shuffle));
    ASSERT_TRUE(startServer(server));
    EXPECT_EQ(server.findLine("Shuffling maps.", 0, true).has_value(), shuffle);
    const std::string first = g_round->getMap()->getName();
    ASSERT_TRUE(first == "Alpha" || first == "Beta") << first;
    const std::string second = otherMap(first);

    RakNet::RakNetGUID client;
    ASSERT_TRUE(spawnPlayer(server, "Timer", client));
    server.clearMessages();

    server.advance(60000);
    EXPECT_FALSE(server.findLine(limitReached));
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    server.advance(1);
    ASSERT_TRUE(hasLine(server, limitReached));
    const size_t limitLine = *server.findLine(limitReached, 0, true);
    EXPECT_TRUE(hasLine(server, "Ending round.", limitLine + 1));
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);

    const auto info = server.take(client, ID_ROUND_INFO);
    ASSERT_TRUE(info);
    MessageReader infoReader(info->bytes);
    EXPECT_EQ(infoReader.u32(), 0u);
    EXPECT_EQ(infoReader.u64(), 60001u);
    EXPECT_TRUE(infoReader.ok());
    EXPECT_EQ(infoReader.unreadBits(), 0u);
    const auto end = server.take(client, ID_ROUND_END);
    ASSERT_TRUE(end);
    EXPECT_EQ(MessageReader(end->bytes).text(), second);
    EXPECT_TRUE(server.take(client, ID_MAP_DATA));

    // After the intermission the other map is played.
    server.advance(5000);
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    EXPECT_FALSE(server.take(client, ID_CONTROL, CONTROL_ROUND_STARTED));
    server.advance(1);
    ASSERT_TRUE(hasLine(server, "Map is \"" + second + "\".", limitLine));
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    EXPECT_TRUE(server.take(client, ID_CONTROL, CONTROL_ROUND_STARTED));
    EXPECT_TRUE(server.take(client, ID_PLAYER_SPAWN));
    const size_t secondStart = *server.findLine("Map is \"" + second + "\".", limitLine, true);

    // ... and then the first again, the list wrapping (shuffled again when shuffling).
    server.advance(60001);
    ASSERT_TRUE(hasLine(server, limitReached, secondStart));
    if (shuffle)
    {
        EXPECT_TRUE(hasLine(server, "Shuffling maps.", secondStart));
    }
    else
    {
        server.advance(5001);
        EXPECT_TRUE(hasLine(server, "Map is \"" + first + "\".", secondStart));
    }
}

TEST(RoundTimeLimit, TheRoundEndsOnTimeAndTheNextMapFollows)
{
    expectRoundsEndOnTime(false);
}

TEST(RoundTimeLimit, WithShufflingTheOtherMapIsPlayedNext)
{
    expectRoundsEndOnTime(true);
}

// The path end to end on the real server: rounds of 1.8 s and an intermission of half a second.
TEST(RoundProcess, TimeLimitEndsTheRoundAndTheNextMapFollows)
{
    ServerSetup setup;
    setup.files = {{"UserData/Maps/rt_a.zbm", testMapFile("Alpha")}, {"UserData/Maps/rt_b.zbm", testMapFile("Beta")}};
    setup.mapList = "rt_a.zbm\nrt_b.zbm\n";
    setup.settings = {{"TimeLimit", "true"}, {"TimeLimitValue", "0.03"}, {"TimeBetweenRounds", "0.5"}};
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(server.waitForExactLine("Map is \"Alpha\"."));
    TestClient client;
    ASSERT_TRUE(joinAndSpawn(client, server, "Timer"));
    client.clearMessages();

    const auto roundWait = std::chrono::milliseconds(1800) + ServerProcess::defaultWait();
    ASSERT_TRUE(server.waitForExactLine("Time limit has been reached.", roundWait));
    const size_t limitLine = *server.findLine("Time limit has been reached.", 0, true);
    EXPECT_TRUE(server.waitForExactLine("Ending round.", ServerProcess::defaultWait(), limitLine + 1));

    const auto info = client.waitFor(ID_ROUND_INFO);
    ASSERT_TRUE(info);
    MessageReader infoReader = info->reader();
    EXPECT_EQ(infoReader.u32(), 0u);
    EXPECT_GT(infoReader.u64(), 1800u);
    EXPECT_TRUE(infoReader.ok());
    EXPECT_EQ(infoReader.unreadBits(), 0u);
    const auto end = client.waitFor(ID_ROUND_END);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->reader().text(), "Beta");
    EXPECT_TRUE(client.waitFor(ID_MAP_DATA));

    // After the intermission the other map is played.
    EXPECT_TRUE(server.waitForExactLine("Map is \"Beta\".", ServerProcess::defaultWait(), limitLine));
    EXPECT_TRUE(client.waitFor(ID_CONTROL, CONTROL_ROUND_STARTED));
    EXPECT_TRUE(client.waitFor(ID_PLAYER_SPAWN));
}

TEST(RoundProcess, MapListWithoutPlayableMapFailsStartUp)
{
    struct Case
    {
        std::optional<std::string> mapList;
        std::string line;
    };
    const Case cases[] = {
        // Windows line ends stay part of the names.
        {std::string("dm_rusty_yard.zbm\r\n"),
         "Error: Could not fetch the map dm_rusty_yard.zbm\r specified in Settings/ServerMapList.cfg."},
        {std::string("ab\n\n"), "Error: Map list is empty."},
        {std::nullopt, "Error: Could not load Settings/ServerMapList.cfg."},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.line);
        ServerSetup setup;
        setup.mapList = row.mapList;
        ServerProcess server(setup);
        if (!row.mapList)
            server.removeFile(LIST_FILE);
        ASSERT_TRUE(server.start());
        EXPECT_EQ(server.waitForExit(ServerProcess::startupWait()), 1);
        const auto reason = server.findLine(row.line, 0, true);
        ASSERT_TRUE(reason);
        EXPECT_TRUE(server.findLine("Initialization process failed.", *reason, true));
    }
}

// A script's map change on the in-process server: two rooms, "Old" (old.zbm, script old.lua) and
// "Next" (next.zbm, script next.lua), each 8 x 5 with a tagged floor cell (tag 7) at column 3.
std::string changeRoom(const std::string& name, const std::string& script)
{
    MapWriter writer(0, 0);
    std::string error;
    EXPECT_TRUE(MapWriter::fromDescription("name = " + name +
                                               "\ntileset = zubarok_basic.png\nback = green_hills.png\nmid = None\n"
                                               "script = " + script +
                                               "\ntile # 1 0 solid health=100\ntile t 2 0 solid,tagged tag=7\n"
                                               "map\n########\n#......#\n#......#\n#.P....#\n###t####\nend\n",
                    writer, error))
        << error;
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

// The tagged cell's middle, in pixels, for a click.
constexpr uint16_t CHANGE_TAG_X = 3 * 16 + 8;
constexpr uint16_t CHANGE_TAG_Y = 4 * 16 + 8;

// Both scripts start with these: take(microseconds) spends time on the entry clock of the tests (in
// calls of 15 µs, so that the clock is read), count(units) about that many units.
const char* const CHANGE_SCRIPT_HELPERS =
    "local function take(microseconds) for i = 1, microseconds / 15 do spend(15) end end\n"
    "local function count(units) local n = 0 for i = 1, units / 2 do n = n + i end end\n";

InProcessSetup changeRotation(const std::string& oldScript, const std::string& nextScript,
                              const std::string& timeBetweenRounds = "5")
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"TimeBetweenRounds", timeBetweenRounds}};
    setup.maps = {{"old.zbm", changeRoom("Old", "old.lua")}, {"next.zbm", changeRoom("Next", "next.lua")}};
    setup.mapList = "old.zbm\nnext.zbm\n";
    setup.files = {{"UserData/Maps/old.lua", CHANGE_SCRIPT_HELPERS + oldScript},
                   {"UserData/Maps/next.lua", CHANGE_SCRIPT_HELPERS + nextScript}};
    return setup;
}

// The entry clock of these tests stands still but for what scripts spend with spend(microseconds):
// the time bounds of the entries are met on the test's terms, whatever the machine.
uint64_t g_changeMicroseconds = 0;

uint64_t changeEntryClock()
{
    return g_changeMicroseconds;
}

int spendMicroseconds(lua_State* L)
{
    g_changeMicroseconds += static_cast<uint64_t>(luaL_checkinteger(L, 1));
    return 0;
}

class ChangeEntryClock
{
public:
    ChangeEntryClock() { setLuaEntryClock(changeEntryClock); }
    ~ChangeEntryClock() { setLuaEntryClock(nullptr); }
    ChangeEntryClock(const ChangeEntryClock&) = delete;
    ChangeEntryClock& operator=(const ChangeEntryClock&) = delete;
};

std::string luaGlobalText(const char* name)
{
    lua_getglobal(g_lua, name);
    const std::string text = luaL_tolstring(g_lua, -1, nullptr);
    lua_pop(g_lua, 2);
    return text;
}

// The lines from `from` on that contain text.
size_t countLinesWith(const InProcessServer& server, const std::string& text, size_t from = 0)
{
    size_t found = 0;
    for (size_t i = from; i < server.lines().size(); ++i)
        found += server.lines()[i].find(text) != std::string::npos ? 1 : 0;
    return found;
}

// Wherever the script asks for the change and whatever it spent, the next map's script is compiled
// and run outside it, each on a budget of its own, and its mapOnRoundBegin on an allowance of its
// own.
TEST(ScriptMapChange, TheNextMapsScriptLoadsAndRunsOnItsOwnBudgetsWhereverTheChangeWasAsked)
{
    struct Case
    {
        const char* label;
        const char* oldScript;
        const char* nextLoad;   // the next script's work at load beside its table
        const char* nextBegin;  // its mapOnRoundBegin's work
    };
    const Case cases[] = {
        {"194 protected calls deep",
            "local function deep(n)\n"
            "  if n == 0 then zubRound:nextMap(true) return end\n"
            "  local ok, e = pcall(deep, n - 1)\n"
            "  if not ok then error(e, 0) end\n"
            "end\n"
            "function mapOnUpdate()\n"
            "  oldSteps = (oldSteps or 0) + 1\n"
            "  if oldSteps == 2 then pcall(deep, 194) end\n"
            "end\n",
            "", ""},
        {"97 nested tag callbacks",
            "local function switch(tag, on)\n"
            "  depth = (depth or 0) + 1\n"
            "  if depth == 97 then zubRound:nextMap(true)\n"
            "  elseif on then zubMap:tileActivate(tag) else zubMap:tileDeactivate(tag) end\n"
            "end\n"
            "function mapOnTileDeactivate(tag) switch(tag, true) end\n"
            "function mapOnTileActivate(tag) switch(tag, false) end\n"
            "function mapOnUpdate()\n"
            "  oldSteps = (oldSteps or 0) + 1\n"
            "  if oldSteps == 2 then zubMap:tileDeactivate(7) end\n"
            "end\n",
            "", ""},
        {"4.5 ms of the step spent",
            "function mapOnUpdate()\n"
            "  oldSteps = (oldSteps or 0) + 1\n"
            "  if oldSteps == 2 then take(4500) zubRound:nextMap(true) end\n"
            "end\n",
            "take(3000)", "take(4000)"},
        {"900,000 units of the step spent",
            "function mapOnUpdate()\n"
            "  oldSteps = (oldSteps or 0) + 1\n"
            "  if oldSteps == 2 then count(900000) zubRound:nextMap(true) end\n"
            "end\n",
            "", "count(500000)"},
        {"the first round's mapOnRoundBegin, its units spent",
            "function mapOnRoundBegin() count(900000) zubRound:nextMap(true) end\n", "", "count(500000)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The callbacks first: a load that fails keeps what it defined.
        const std::string nextScript = std::string("function mapOnRoundBegin() ") + c.nextBegin +
                                       " begun = true end\n"
                                       "function mapOnUpdate() nextSteps = (nextSteps or 0) + 1 end\n"
                                       "local big = {}\n"
                                       "for i = 1, 60000 do big[i] = i * 2 end\n" +
                                       c.nextLoad + "\nprint('next script loaded: ' .. #big)\n";
        ChangeEntryClock entryClock;
        InProcessServer server(changeRotation(c.oldScript, nextScript));
        ASSERT_TRUE(startServer(server));
        lua_register(g_lua, "spend", spendMicroseconds);
        server.advance(100);

        const auto ended = server.findLine("Ending round.", 0, true);
        ASSERT_TRUE(ended) << server.output();
        EXPECT_TRUE(hasLine(server, "Map is \"Next\".", *ended));
        EXPECT_TRUE(hasLine(server, "next script loaded: 60000", *ended)) << server.output(*ended);
        EXPECT_EQ(countLinesWith(server, "Error loading script"), 0u);
        EXPECT_EQ(countLinesWith(server, "Script error in "), 0u) << server.output(*ended);
        // Nothing of the old script is reported once the next one is played.
        EXPECT_EQ(countLinesWith(server, "old.lua", *ended), 0u) << server.output(*ended);
        EXPECT_EQ(luaGlobalText("begun"), "true");
        ASSERT_TRUE(isRoundPlaying());
        EXPECT_EQ(g_round->getMap()->getName(), "Next");
        // Its mapOnUpdate runs in every step.
        lua_pushinteger(g_lua, 0);
        lua_setglobal(g_lua, "nextSteps");
        server.advance(150);
        lua_getglobal(g_lua, "nextSteps");
        EXPECT_GE(lua_tointeger(g_lua, -1), 9);
        lua_pop(g_lua, 1);
    }
}

// In the intermission the console loads the next map's script, which asks for the following map at
// once: the change is made in that pass, after the load has returned.
TEST(ScriptMapChange, AChangeAskedInTheIntermissionIsMadeOnceTheLoadHasReturned)
{
    ChangeEntryClock entryClock;
    InProcessServer server(changeRotation("local big = {}\n"
                                          "for i = 1, 60000 do big[i] = i * 2 end\n"
                                          "print('old script loaded: ' .. #big)\n",
        "count(900000)\nzubRound:nextMap(true)\n"));
    ASSERT_TRUE(startServer(server));
    server.console("nextmap");
    server.advance(100);
    ASSERT_TRUE(isRoundInIntermission());
    ASSERT_EQ(g_round->getMap()->getName(), "Next");

    const size_t from = server.lines().size();
    server.console("reloadmapscript");
    server.pass();
    EXPECT_TRUE(hasLine(server, "Map is \"Old\".", from)) << server.output(from);
    EXPECT_TRUE(hasLine(server, "old script loaded: 60000", from)) << server.output(from);
    EXPECT_EQ(countLinesWith(server, "Error loading script"), 0u) << server.output(from);
    EXPECT_TRUE(isRoundPlaying());
}

// An allowance one script spent refuses no callback of another: a chat command that loads the
// script again, and the next round started in the pass its old script spent (an intermission of
// less than nothing starts it in the pass the round ended).
TEST(ScriptMapChange, ACallbackIsReportedOnlyForTheScriptThatDefinedIt)
{
    struct Case
    {
        const char* label;
        const char* command;
        const char* timeBetweenRounds;
        const char* ran;  // what the next script's callbacks ran
    };
    const Case cases[] = {
        {"reloadmapscript", "/reloadmapscript", "5", "click "},
        {"the next round in the same pass", "/nextmap", "-1", "begin "},
    };
    const std::string oldScript = "function mapOnTileLmbClick() take(6000) end\n";
    const std::string nextScript = "function mapOnRoundBegin() ran = (ran or '') .. 'begin ' end\n"
                                   "function mapOnTileLmbClick() ran = (ran or '') .. 'click ' end\n";
    const OutMessage click = OutMessage(ID_LMB_CLICK).u16(CHANGE_TAG_X).u16(CHANGE_TAG_Y);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ChangeEntryClock entryClock;
        InProcessServer server(changeRotation(oldScript, nextScript, c.timeBetweenRounds));
        ASSERT_TRUE(startServer(server));
        lua_register(g_lua, "spend", spendMicroseconds);
        RakNet::RakNetGUID player;
        ASSERT_TRUE(spawnPlayer(server, "Clicker", player));
        server.advance(100);
        // The command reloads the map's script from its file: now the next script.
        std::ofstream(server.directory() + "/UserData/Maps/old.lua") << CHANGE_SCRIPT_HELPERS << nextScript;

        const size_t from = server.lines().size();
        server.send(player, click);
        server.send(player, OutMessage(ID_CHAT_MESSAGE).u8(0).text(c.command));
        server.send(player, click);
        server.pass();
        EXPECT_EQ(luaGlobalText("ran"), c.ran) << server.output(from);
        server.advance(LUA_PRINT_WINDOW + 100);
        // The old script's click, and nothing else.
        EXPECT_EQ(countLinesWith(server, "Script error in ", from), 1u) << server.output(from);
        EXPECT_EQ(countLinesWith(server, "Script error in mapOnTileLmbClick: ", from), 1u) << server.output(from);
    }
}
}

TEST(RoundMapTest, CurrentRoundMapIsTheRoundsMap)
{
    const ServerRound* roundBefore = g_round;
    {
        RoundMapScope scope({"#.", ".H"});
        EXPECT_EQ(currentRoundMap(), scope.map);
        EXPECT_TRUE(currentRoundMap()->isTileSolid(0, 0));
        EXPECT_TRUE(currentRoundMap()->isTileClimbable(1, 1));
    }
    EXPECT_EQ(g_round, roundBefore);
    if (g_round == nullptr)
    {
        EXPECT_EQ(currentRoundMap(), nullptr);
    }
}
