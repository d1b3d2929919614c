// The map script and its callbacks, tag groups and the script's operations on them, and scripts
// that fail or run too long.
#include <gtest/gtest.h>

#include <sstream>

#include "ServerMapFixture.h"
#include "TestClock.h"

namespace
{
// A map with a script, callbacks and groups on it, all in this process.
class MapScript : public ServerMapTest
{
protected:
    void SetUp() override
    {
        ServerMapTest::SetUp();
        testing::internal::CaptureStdout();
        initLua();
        testing::internal::GetCapturedStdout();
    }

    void TearDown() override
    {
        map.reset();
        setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
        ServerMapTest::TearDown();
    }

    // The map drawn with LEGEND and the script "s.lua" holding source.
    ServerMap& scripted(const std::vector<std::string>& rows, const std::string& source)
    {
        writeFile("UserData/Maps/s.lua", source);
        MapWriter writer(static_cast<uint16_t>(rows[0].size()), static_cast<uint16_t>(rows.size()));
        writer.name = "Tiny";
        writer.tilesetFilename = "tiles.png";
        writer.scriptFilename = "s.lua";
        std::string error;
        EXPECT_TRUE(writer.drawTiles(rows, LEGEND, error)) << error;
        map = loadMap(writer);
        return *map;
    }

    // The round starts on the map; what it printed.
    std::string begin()
    {
        testing::internal::CaptureStdout();
        map->onRoundBegin();
        return testing::internal::GetCapturedStdout();
    }

    // One map step on an allowance of its own, as the loop gives each step; what it printed.
    std::string step()
    {
        testing::internal::CaptureStdout();
        renewLuaAllowance();
        map->update(0.015f);
        return testing::internal::GetCapturedStdout();
    }

    // Runs a chunk as if a callback did; what it printed.
    std::string lua(const std::string& chunk)
    {
        testing::internal::CaptureStdout();
        const bool ok = luaL_dostring(g_lua, chunk.c_str()) == LUA_OK;
        if (!ok)
        {
            ADD_FAILURE() << chunk << ": " << lua_tostring(g_lua, -1);
            lua_pop(g_lua, 1);
        }
        return testing::internal::GetCapturedStdout();
    }

    // The global as tostring shows it.
    std::string global(const char* name)
    {
        lua_getglobal(g_lua, name);
        const std::string value = luaL_tolstring(g_lua, -1, nullptr);
        lua_pop(g_lua, 2);
        return value;
    }

    std::string scriptPath() const { return g_currentDirectory + "UserData/Maps/s.lua"; }

    // Cells as art: the tag's letter ('t' 7, 'u' 9) for tagged cells, '#' for other solid ones.
    std::vector<std::string> art() const
    {
        std::vector<std::string> rows;
        for (const auto& row : map->tiles)
        {
            std::string text;
            for (const Tile& tile : row)
            {
                if ((tile.flags & TILE_FLAG_TAGGED) != 0)
                    text += tile.tag == 7 ? 't' : tile.tag == 9 ? 'u' : '?';
                else
                    text += (tile.flags & TILE_FLAG_SOLID) != 0 ? '#' : '.';
            }
            rows.push_back(text);
        }
        return rows;
    }

    std::string members(uint16_t tag)
    {
        const TaggedTiles* group = map->getTaggedTiles(tag);
        if (group == nullptr)
            return "none";
        std::ostringstream text;
        for (const TileWithCoord& member : group->members)
            text << member.x << "," << member.y << " ";
        return text.str();
    }

    std::string queuedCells() const
    {
        std::ostringstream text;
        for (const TileWithCoord& cell : map->tilesToSend)
            text << cell.x << "," << cell.y << " ";
        return text.str();
    }

    std::string moves() const
    {
        std::ostringstream text;
        for (const TileMove& move : map->movedTiles)
            text << move.fromX << "," << move.fromY << ">" << move.toX << "," << move.toY << " ";
        return text.str();
    }

    // Broadcasts (to nobody) and packs what is queued.
    void flush()
    {
        map->packRows();
        map->sendTiles();
    }

    std::unique_ptr<ServerMap> map;
};

TEST_F(ServerMapTest, MapScriptIsLoadedAndCalled)
{
    initLua();
    writeFile("UserData/Maps/s.lua",
        "steps = 0\n"
        "function mapOnRoundBegin() began = true end\n"
        "function mapOnUpdate() steps = steps + 1 end\n");
    MapWriter writer(3, 2);
    writer.tilesetFilename = "tiles.png";
    writer.scriptFilename = "s.lua";
    std::string error;
    ASSERT_TRUE(writer.drawTiles({"t..", "u.."}, LEGEND, error)) << error;
    auto map = loadMap(writer);
    EXPECT_TRUE(map->getScriptString().empty());

    testing::internal::CaptureStdout();
    map->onRoundBegin();
    map->update(0.015f);
    map->update(0.015f);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(map->getScriptString().substr(0, 9), "steps = 0");
    EXPECT_EQ(ServerMap::getScriptMap(), map.get());
    lua_getglobal(g_lua, "steps");
    EXPECT_EQ(lua_tointeger(g_lua, -1), 2);
    lua_getglobal(g_lua, "began");
    EXPECT_TRUE(lua_toboolean(g_lua, -1));
    lua_pop(g_lua, 2);

    // A group whose cells are gone is dropped by the next step.
    ASSERT_EQ(map->taggedTiles.size(), 2u);
    map->removeTaggedTile(9, 0, 1);
    map->update(0.015f);
    ASSERT_EQ(map->taggedTiles.size(), 1u);
    EXPECT_EQ(map->taggedTiles[0].tag, 7);

    // A sleeping group wakes with "mapOnTileActivate" once its time is over.
    ASSERT_EQ(luaL_dostring(g_lua, "function mapOnTileActivate(tag) woke = tag end"), 0);
    TaggedTiles* group = map->getTaggedTiles(7);
    group->active = false;
    group->sleepSeconds = 1.0f;
    group->sleepTimer.restart();
    age(group->sleepTimer, 1001);
    map->update(0.015f);
    EXPECT_TRUE(map->getTaggedTiles(7)->active);
    EXPECT_TRUE(map->getTaggedTiles(7)->sleepTimer.stopped);
    lua_getglobal(g_lua, "woke");
    EXPECT_EQ(lua_tointeger(g_lua, -1), 7);
    lua_pop(g_lua, 1);

    // The next script without "mapOnUpdate": the old one is no longer called; the old script's
    // other globals are still there.
    writeFile("UserData/Maps/s.lua", "x = steps\n");
    map->reloadMapScript();
    map->update(0.015f);
    lua_getglobal(g_lua, "steps");
    EXPECT_EQ(lua_tointeger(g_lua, -1), 4);
    lua_getglobal(g_lua, "x");
    EXPECT_EQ(lua_tointeger(g_lua, -1), 4);
    lua_pop(g_lua, 2);
    EXPECT_FALSE(luaFuncExists("mapOnUpdate"));

    // A map that is gone is no longer the scripts' map.
    map.reset();
    EXPECT_EQ(ServerMap::getScriptMap(), nullptr);
}

TEST_F(ServerMapTest, ScriptsNeverReachAMapThatIsGone)
{
    initLua();
    MapWriter writer(3, 2);
    writer.tilesetFilename = "tiles.png";
    writer.scriptFilename = "z.lua";
    std::string error;
    ASSERT_TRUE(writer.drawTiles({"t..", "..."}, LEGEND, error)) << error;
    auto stored = loadMap(writer);
    auto copy = std::make_unique<ServerMap>(*stored);
    writeFile("UserData/Maps/z.lua", "tag = zubMap:tileGetTagAt(0, 0)\nkept = zubMap\n");

    testing::internal::CaptureStdout();
    copy->reloadMapScript();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ServerMap::getScriptMap(), copy.get());
    lua_getglobal(g_lua, "tag");
    EXPECT_EQ(lua_tointeger(g_lua, -1), 7);
    lua_pop(g_lua, 1);

    // The round points the scripts at another map, then deletes its copy: a script that kept the
    // copy fails when it uses it.
    ServerMap::setScriptMap(stored.get());
    copy.reset();
    EXPECT_EQ(ServerMap::getScriptMap(), stored.get());
    ASSERT_EQ(luaL_dostring(g_lua, "ok, failure = pcall(function() return kept:tileGetTagAt(0, 0) end)\n"
                                   "same = kept == zubMap"),
        0);
    lua_getglobal(g_lua, "ok");
    lua_getglobal(g_lua, "failure");
    lua_getglobal(g_lua, "same");
    EXPECT_FALSE(lua_toboolean(g_lua, -3));
    const std::string failure = lua_tostring(g_lua, -2);
    EXPECT_EQ(failure.substr(failure.find("]:1: ")), "]:1: the map is no longer played");
    EXPECT_FALSE(lua_toboolean(g_lua, -1));
    lua_pop(g_lua, 3);
    stored.reset();
    EXPECT_EQ(ServerMap::getScriptMap(), nullptr);
    lua_getglobal(g_lua, "zubMap");
    EXPECT_TRUE(lua_isnil(g_lua, -1));
    lua_pop(g_lua, 1);
}

TEST_F(ServerMapTest, BrokenOrMissingScriptsAreReported)
{
    initLua();
    MapWriter writer(3, 2);
    writer.tilesetFilename = "tiles.png";
    writer.scriptFilename = "bad.lua";
    auto map = loadMap(writer);

    testing::internal::CaptureStdout();
    map->reloadMapScript();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to locate map script: bad.lua\n");

    const std::string path = g_currentDirectory + "UserData/Maps/bad.lua";
    struct Case
    {
        const char* source;
        std::string error;
    };
    const Case cases[] = {
        {"function mapOnUpdate() end\nthis is not lua\n",
            path + ":2: syntax error near 'is'"},
        // Precompiled chunks are refused.
        {"\x1bLua", "attempt to load a binary chunk (mode is 't')"},
        {"function mapOnUpdate() end\nerror('no luck')\n", path + ":2: no luck"},
        // Cut after 1,000 bytes of the line; its line end a blank, its escape byte '?'.
        {"function mapOnUpdate() end\nerror('a\\nb\\27c' .. string.rep('x', 2000), 0)\n",
            "a b?c" + std::string(LUA_PRINT_LINE_LIMIT - 17 - 5, 'x') + " [cut from 2022 bytes]"},
    };
    for (const Case& c : cases)
    {
        writeFile("UserData/Maps/bad.lua", c.source);
        testing::internal::CaptureStdout();
        map->reloadMapScript();
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(output, "Error loading script: " + path + "\nLua Error (0x1): " + c.error + "\n");
    }
    // What the script defined before it failed stays defined.
    EXPECT_TRUE(luaFuncExists("mapOnUpdate"));
    EXPECT_EQ(lua_gettop(g_lua), 0);
}

TEST_F(MapScript, FailingCallbacksAreReportedAndTheMapGoesOn)
{
    TestClock clock;
    scripted({"t..", "..."},
        "function mapOnRoundBegin() error('no start') end\n"
        "steps = 0\n"
        "function mapOnUpdate()\n"
        "  steps = steps + 1\n"
        "  if steps == 1 then error('no step') end\n"
        "  if steps == 2 then zubMap:tileDeactivate(7) after = true end\n"
        "  if steps == 3 then zubMap:tileMove('up') end\n"
        "end\n"
        "function mapOnTileDeactivate(tag) local t = nil return t.x end\n");
    const std::string path = scriptPath();
    EXPECT_EQ(begin(), "Script error in mapOnRoundBegin: " + path + ":1: no start\n");
    EXPECT_EQ(step(), "Script error in mapOnUpdate: " + path + ":5: no step\n");
    // The callback that failed inside tileDeactivate returns to the caller as if it had returned.
    EXPECT_EQ(step(), "Script error in mapOnTileDeactivate: " + path + ":9: attempt to index local 't' (a nil value)\n");
    EXPECT_EQ(global("after"), "true");
    EXPECT_FALSE(map->ttIsActive(7));
    // The binding's own message, on one line.
    const std::string binding = step();
    EXPECT_EQ(binding.rfind("Script error in mapOnUpdate: No matching overload found, candidates: ", 0), 0u) << binding;
    EXPECT_EQ(std::count(binding.begin(), binding.end(), '\n'), 1);
    EXPECT_EQ(global("steps"), "3");
    // Callbacks stay defined and are called again.
    EXPECT_EQ(step(), "");
    EXPECT_EQ(global("steps"), "4");
    EXPECT_TRUE(luaFuncExists("mapOnRoundBegin"));
    EXPECT_EQ(lua_gettop(g_lua), 0);
}

TEST_F(MapScript, ErrorTextsAreOneLineWithoutControlBytes)
{
    scripted({"t.."}, "function mapOnUpdate() error('a\\1b\\nc\\td', 0) end\n"
                      "function mapOnTileActivate() error({}) end\n"
                      "function mapOnTileDeactivate() error(42, 0) end\n");
    begin();
    EXPECT_EQ(step(), "Script error in mapOnUpdate: a?b c d\n");
    testing::internal::CaptureStdout();
    map->ttDeactivate(7);
    map->ttActivate(7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Script error in mapOnTileDeactivate: 42\n"
                                                      "Script error in mapOnTileActivate: (error object is a table value)\n");
}

TEST_F(MapScript, RepeatedErrorsOfACallbackAreFoldedToALinePerSecond)
{
    TestClock clock;
    scripted({"t.."}, "function mapOnUpdate() error('again') end\n"
                      "function mapOnTileActivate() error('again') end\n");
    begin();
    const std::string line = "Script error in mapOnUpdate: " + scriptPath() + ":1: again";
    EXPECT_EQ(step(), line + "\n");
    // Another callback's error has a line of its own.
    map->ttDeactivate(7);
    testing::internal::CaptureStdout();
    map->ttActivate(7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Script error in mapOnTileActivate: " + scriptPath() + ":2: again\n");
    for (int i = 0; i < 5; ++i)
    {
        clock.advance(199);
        EXPECT_EQ(step(), "") << i;
    }
    clock.advance(5);
    EXPECT_EQ(step(), line + " (6 times since the last report)\n");
    clock.advance(1000);
    EXPECT_EQ(step(), line + "\n");
}

TEST_F(MapScript, AFoldedCountIsPrintedOnceItsSecondIsOverOrBeforeAnotherErrorOfItsCallback)
{
    TestClock clock;
    scripted({"t.."}, "function mapOnUpdate() error(message, 0) end\n");
    begin();
    const std::string again = "Script error in mapOnUpdate: again";
    lua("message = 'again'");
    EXPECT_EQ(step(), again + "\n");
    for (int i = 0; i < 3; ++i)
    {
        clock.advance(300);
        EXPECT_EQ(step(), "") << i;
    }
    // The error never comes again: the loop's flush prints the count once the second is over.
    struct Flush
    {
        uint64_t advance;
        std::string printed;
    };
    const Flush flushes[] = {
        {99, ""},
        {1, again + " (3 times since the last report)\n"},
        {LUA_PRINT_WINDOW, ""},
    };
    for (const Flush& f : flushes)
    {
        clock.advance(f.advance);
        testing::internal::CaptureStdout();
        flushScriptLineCounts();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), f.printed) << f.advance;
    }

    // Another error of the callback within the second: the count first.
    EXPECT_EQ(step(), again + "\n");
    clock.advance(10);
    EXPECT_EQ(step(), "");
    lua("message = 'other'");
    EXPECT_EQ(step(), again + " (1 time since the last report)\nScript error in mapOnUpdate: other\n");
}

TEST_F(MapScript, ScriptsThatRunTooLongAreStopped)
{
    setLuaInstructionBudget(200000);
    scripted({"t.."},
        "function mapOnTileActivate() while true do end end\n"
        "function mapOnUpdate()\n"
        "  calls = (calls or 0) + 1\n"
        "  if calls == 1 then while true do end end\n"
        // Catching the error does not buy more time.
        "  if calls == 2 then while true do pcall(function() while true do end end) end end\n"
        "  if calls == 3 then zubMap:tileActivate(7) while true do end end\n"
        "  done = calls\n"
        "end\n");
    begin();
    map->getTaggedTiles(7)->active = false;
    const std::string path = scriptPath();
    EXPECT_EQ(step(), "Script error in mapOnUpdate: " + path + ":4: script ran too long\n");
    const std::string caught = step();
    EXPECT_EQ(caught.rfind("Script error in mapOnUpdate: " + path + ":5: script ran too long", 0), 0u) << caught;
    // A callback inside the entry shares its budget: both stop.
    EXPECT_EQ(step(), "Script error in mapOnTileActivate: " + path + ":1: script ran too long\n"
                      "Script error in mapOnUpdate: " + path + ":6: script ran too long\n");
    // Each entry has a budget of its own.
    EXPECT_EQ(step(), "");
    EXPECT_EQ(global("done"), "4");

    // A load that never ends.
    writeFile("UserData/Maps/s.lua", "x = 0\nwhile true do x = x + 1 end\n");
    testing::internal::CaptureStdout();
    map->reloadMapScript();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Error loading script: " + path + "\nLua Error (0x1): " + path + ":2: script ran too long\n");
}

TEST_F(MapScript, GroupsSwitchOnAndOffWithTheirCallbacks)
{
    scripted({"t.u"},
        "log = ''\n"
        "function mapOnTileActivate(tag) log = log .. 'on' .. tag .. ' ' end\n"
        "function mapOnTileDeactivate(tag) log = log .. 'off' .. tag .. ' ' end\n");
    begin();
    struct Case
    {
        const char* call;
        const char* result;
        const char* log;  // callbacks it made
        bool active;      // the group of 7 after the call
    };
    const Case cases[] = {
        {"zubMap:tileActivate(7)", "false", "", true},
        {"zubMap:tileDeactivate(7)", "true", "off7 ", false},
        {"zubMap:tileDeactivate(7)", "false", "", false},
        {"zubMap:tileActivate(7)", "true", "on7 ", true},
        {"zubMap:tileSleep(7, 2)", "true", "off7 ", false},
        // Asleep already: no second callback.
        {"zubMap:tileSleep(7, 2)", "true", "", false},
        {"zubMap:tileIsActive(7)", "false", "", false},
        {"zubMap:tileActivate(7)", "true", "on7 ", true},
        // A tag without a group.
        {"zubMap:tileActivate(8)", "false", "", true},
        {"zubMap:tileDeactivate(8)", "false", "", true},
        {"zubMap:tileSleep(8, 1)", "false", "", true},
        {"zubMap:tileIsActive(8)", "false", "", true},
    };
    for (const Case& c : cases)
    {
        lua(std::string("log = '' result = tostring(") + c.call + ")");
        EXPECT_EQ(global("result"), c.result) << c.call;
        EXPECT_EQ(global("log"), c.log) << c.call;
        EXPECT_EQ(map->ttIsActive(7), c.active) << c.call;
    }
    // A group without members still switches, until the next step drops it.
    map->removeTaggedTile(9, 2, 0);
    lua("log = '' result = tostring(zubMap:tileDeactivate(9))");
    EXPECT_EQ(global("result"), "true");
    EXPECT_EQ(global("log"), "off9 ");
    step();
    EXPECT_EQ(map->getTaggedTiles(9), nullptr);
    lua("result = tostring(zubMap:tileActivate(9))");
    EXPECT_EQ(global("result"), "false");
}

TEST_F(MapScript, FlagsAndTilesetCellsOfAGroup)
{
    scripted({"tt.u", "t..u"}, "");
    begin();
    flush();
    // Every member already solid: nothing changes, nothing is queued.
    lua("zubMap:tileSetSolid(7, true) zubMap:tileSetSolid(9, false)");
    EXPECT_EQ(queuedCells(), "");
    lua("zubMap:tileSetDeadly(7, true) zubMap:tileSetHidden(9, true)");
    EXPECT_EQ(queuedCells(), "0,0 1,0 0,1 3,0 3,1 ");
    EXPECT_EQ(map->rowsToPack, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(+map->tiles[1][0].flags, TILE_FLAG_TAGGED | TILE_FLAG_SOLID | TILE_FLAG_DEADLY);
    EXPECT_EQ(+map->tiles[0][3].flags, TILE_FLAG_TAGGED | TILE_FLAG_HIDDEN);
    // A flag of any member counts for the group.
    map->setFlagClimbable(1, 0, true);
    EXPECT_EQ(lua("print(tostring(zubMap:tileIsDeadly(7)) .. ' ' .. tostring(zubMap:tileIsClimbable(7)) .. ' ' .. "
                  "tostring(zubMap:tileIsHidden(7)) .. ' ' .. tostring(zubMap:tileIsHidden(9)) .. ' ' .. "
                  "tostring(zubMap:tileIsSolid(9)) .. ' ' .. tostring(zubMap:tileIsDestructible(9)))"),
        "true true false true false false\n");
    lua("zubMap:tileSetDeadly(7, false) zubMap:tileSetClimbable(7, false) zubMap:tileSetDestructible(9, true)");
    EXPECT_EQ(+map->tiles[0][1].flags, TILE_FLAG_TAGGED | TILE_FLAG_SOLID);
    EXPECT_EQ(+map->tiles[1][3].flags, TILE_FLAG_TAGGED | TILE_FLAG_HIDDEN | TILE_FLAG_DESTRUCTIBLE);
    flush();

    // The middle layer of every member, queued even when it already shows those coordinates.
    lua("zubMap:tileSetTilesetCoords(9, 2, 3)");
    flush();
    lua("zubMap:tileSetTilesetCoords(9, 2, 3)");
    EXPECT_EQ(queuedCells(), "3,0 3,1 ");
    EXPECT_EQ(map->getTilesetCoordsAt(3, 1, 1), Vec2i(2, 3));
    EXPECT_EQ(map->getTilesetCoordsAt(3, 1, 0), Vec2i(4, 0));
    flush();

    // A tileset region over the bounding box, a cell that is no member included; u8 arithmetic.
    lua("zubMap:tileMapTilesetCoords(7, 255, 10)");
    EXPECT_EQ(queuedCells(), "0,0 1,0 0,1 1,1 ");
    EXPECT_EQ(map->getTilesetCoordsAt(0, 0, 1), Vec2i(255, 10));
    EXPECT_EQ(map->getTilesetCoordsAt(1, 0, 1), Vec2i(0, 10));
    EXPECT_EQ(map->getTilesetCoordsAt(0, 1, 1), Vec2i(255, 11));
    EXPECT_EQ(map->getTilesetCoordsAt(1, 1, 1), Vec2i(0, 11));
    EXPECT_EQ(map->getTilesetCoordsAt(2, 0, 1), Vec2i(0, 0));
    flush();
    // A tag without a group changes nothing.
    lua("zubMap:tileSetSolid(8, true) zubMap:tileSetTilesetCoords(8, 1, 1) zubMap:tileMapTilesetCoords(8, 1, 1)");
    EXPECT_EQ(queuedCells(), "");
}

TEST_F(MapScript, CellOperationsOfScriptsQueueOnlyRealChanges)
{
    scripted({"t..", "..."}, "");
    begin();
    flush();
    lua("zubMap:tileSetTilesetCoordsAt(1, 1, 2, 3, 4)\n"
        "zubMap:tileSetSolidAt(2, 0, true)\n"
        "zubMap:tileSetTilesetCoordsAt(1, 1, 2, 5, 6)\n"
        // Unchanged, outside the map, a layer that does not exist: nothing queued.
        "zubMap:tileSetSolidAt(0, 0, true)\n"
        "zubMap:tileSetSolidAt(3, 0, true)\n"
        "zubMap:tileSetSolidAt(-1, 0, true)\n"
        "zubMap:tileSetTilesetCoordsAt(0, 0, 3, 1, 1)\n"
        "zubMap:tileSetTilesetCoordsAt(0, 0, -1, 1, 1)\n"
        "zubMap:tileSetHiddenAt(0, 1, false)\n");
    EXPECT_EQ(queuedCells(), "1,1 2,0 ");
    EXPECT_EQ(map->getTilesetCoordsAt(1, 1, 2), Vec2i(5, 6));
}

// One move of a group: the map before, the call, and the map, the moves, the queued cells and the
// members after.
struct MoveCase
{
    const char* name;
    std::vector<std::string> before;
    const char* call;
    std::vector<std::string> after;
    const char* moves;
    const char* queued;
    const char* members7;
};

TEST_F(MapScript, MovingAGroupKeepsItWholeAndDropsWhatWouldLeaveTheMap)
{
    const MoveCase cases[] = {
        {"right: from the right", {"ttt..", "....."}, "zubMap:tileMove(7, 1, 0)", {".ttt.", "....."},
            "2,0>3,0 1,0>2,0 0,0>1,0 ", "2,0 3,0 1,0 0,0 ", "1,0 2,0 3,0 "},
        {"left: from the left", {"..ttt"}, "zubMap:tileMove(7, -2, 0)", {"ttt.."}, "2,0>0,0 3,0>1,0 4,0>2,0 ",
            "2,0 0,0 3,0 1,0 4,0 ", "0,0 1,0 2,0 "},
        {"down: from the bottom", {"t", "t", ".", "."}, "zubMap:tileMove(7, 0, 1)", {".", "t", "t", "."},
            "0,1>0,2 0,0>0,1 ", "0,1 0,2 0,0 ", "0,1 0,2 "},
        {"up", {"..", "t.", "tt"}, "zubMap:tileMove(7, 0, -1)", {"t.", "tt", ".."}, "0,1>0,0 0,2>0,1 1,2>1,1 ",
            "0,1 0,0 0,2 1,2 1,1 ", "0,0 0,1 1,1 "},
        {"diagonal: x decides", {"t.", ".t", ".."}, "zubMap:tileMove(7, -1, 1)", {"t.", "..", "t."},
            "1,1>0,2 ", "1,1 0,2 ", "0,2 "},
        // The member that would leave stays where it is and leaves the group.
        {"partly off the map", {".t", "t."}, "zubMap:tileMove(7, 0, -1)", {"tt", ".."}, "0,1>0,0 ", "0,1 0,0 ",
            "0,0 "},
        {"onto another group's cell", {"tu."}, "zubMap:tileMove(7, 1, 0)", {".t."}, "0,0>1,0 ", "0,0 1,0 ", "1,0 "},
        {"onto solid cells", {"t#"}, "zubMap:tileMove(7, 1, 0)", {".t"}, "0,0>1,0 ", "0,0 1,0 ", "1,0 "},
        {"not at all", {"t."}, "zubMap:tileMove(7, 0, 0)", {"t."}, "", "", "0,0 "},
        {"to a cell", {"...", ".tt"}, "zubMap:tileMoveTo(7, 0, 0)", {"tt.", "..."}, "1,1>0,0 2,1>1,0 ",
            "1,1 0,0 2,1 1,0 ", "0,0 1,0 "},
        // Far moves are computed in 64 bits: every member would leave.
        {"far", {"tt"}, "zubMap:tileMove(7, 2147483647, 0)", {"tt"}, "", "", ""},
        {"far to a cell", {".t"}, "zubMap:tileMoveTo(7, -2147483648, -2147483648)", {".t"}, "", "", ""},
        {"without a group", {"t."}, "zubMap:tileMove(8, 1, 0) zubMap:tileMoveTo(8, 1, 0)", {"t."}, "", "", "0,0 "},
    };
    for (const MoveCase& c : cases)
    {
        scripted(c.before, "");
        begin();
        flush();
        lua(c.call);
        EXPECT_EQ(art(), c.after) << c.name;
        EXPECT_EQ(moves(), c.moves) << c.name;
        EXPECT_EQ(queuedCells(), c.queued) << c.name;
        EXPECT_EQ(members(7), c.members7) << c.name;
    }
}

TEST_F(MapScript, AMovedCellTakesLayerOneFlagsHealthAndDamageAndKeepsTheOtherLayers)
{
    scripted({"t%u"}, "");
    Tile& source = map->tiles[0][0];
    source.tilesetX[1] = 11;
    source.tilesetY[1] = 12;
    source.health = 30;
    source.damage = 2;
    map->tiles[0][1].tilesetX[2] = 21;
    map->tiles[0][1].tilesetY[0] = 22;
    begin();
    lua("zubMap:tileMove(7, 1, 0) zubMap:tileMove(7, 1, 0)");
    const Tile& middle = map->tiles[0][1];
    EXPECT_EQ(+middle.tilesetX[0], 2);
    EXPECT_EQ(+middle.tilesetY[0], 22);
    EXPECT_EQ(+middle.tilesetX[1], 0);
    EXPECT_EQ(+middle.tilesetX[2], 21);
    EXPECT_EQ(+middle.flags, 0);
    EXPECT_EQ(+middle.health, 0);
    EXPECT_EQ(+middle.damage, 0);
    EXPECT_EQ(+middle.tag, 0);
    const Tile& end = map->tiles[0][2];
    EXPECT_EQ(+end.tilesetX[0], 4);
    EXPECT_EQ(+end.tilesetX[1], 11);
    EXPECT_EQ(+end.tilesetY[1], 12);
    EXPECT_EQ(+end.flags, TILE_FLAG_TAGGED | TILE_FLAG_SOLID);
    EXPECT_EQ(+end.health, 30);
    EXPECT_EQ(+end.damage, 2);
    EXPECT_EQ(+end.tag, 7);
    // The group of the cell taken over has no member left.
    EXPECT_EQ(members(9), "");
    step();
    EXPECT_EQ(members(9), "none");
}

TEST_F(MapScript, TileDamageBreaksEveryMemberOfAGroup)
{
    g_serverSettings.destructibleTiles = 1;
    g_serverSettings.movableTiles = 0;
    scripted({"ttt%", "...."}, "");
    for (int x = 0; x < 3; ++x)
    {
        map->tiles[0][x].flags |= TILE_FLAG_DESTRUCTIBLE;
        map->tiles[0][x].health = 5;
    }
    begin();
    // Each broken member leaves the group while the blow goes on to the next.
    lua("broke = zubMap:tileDamage(7, 40, false)\n"
        "again = zubMap:tileDamage(7, 40, false)\n"
        "none = zubMap:tileDamage(8, 40, false)");
    EXPECT_EQ(global("broke"), "true");
    EXPECT_EQ(global("again"), "false");
    EXPECT_EQ(global("none"), "false");
    EXPECT_EQ(art(), (std::vector<std::string>{"...#", "...."}));
    EXPECT_EQ(members(7), "");
    step();
    EXPECT_EQ(members(7), "none");

    // A single cell: damaged (a quarter of the blow), then destroyed, then nothing left to break.
    lua("first = zubMap:tileDamageAt(3, 0, 8, true)\n"
        "second = zubMap:tileDamageAt(3, 0, 100, false)\n"
        "third = zubMap:tileDamageAt(3, 0, 100, false)\n"
        "outside = zubMap:tileDamageAt(4, 0, 100, false)");
    EXPECT_EQ(global("first"), "false");
    EXPECT_EQ(global("second"), "true");
    EXPECT_EQ(global("third"), "false");
    EXPECT_EQ(global("outside"), "false");
    EXPECT_EQ(art(), (std::vector<std::string>{"....", "...."}));
}

// A script's operations on a group are charged by the members they go through (or the cells of the
// bounding box they write) before they run: on a budget below a group of 1,000 cells, each fails with
// "script ran too long" and leaves the group and its cells as they were. A blow that destroys members
// is charged each destroyed one as it goes, and stops there once the budget is spent.
TEST_F(MapScript, GroupOperationsAreChargedByTheirMembersBeforeTheyRun)
{
    const std::vector<std::string> rows(25, std::string(40, 't'));
    const char* const calls[] = {
        "zubMap:tileIsDeadly(7)", "zubMap:tileGetBounds(7)", "zubMap:tileGetPosition(7)", "zubMap:tileSetSolid(7, false)",
        "zubMap:tileSetTilesetCoords(7, 5, 5)", "zubMap:tileMapTilesetCoords(7, 5, 5)", "zubMap:tileMove(7, 0, 1)",
        "zubMap:tileMoveTo(7, 1, 0)", "zubMap:tileDamage(7, 1, false)",
    };
    size_t line = 0;
    for (const char* call : calls)
    {
        // Each on a line of its own: the same error of a callback within a second is only counted.
        scripted(rows, std::string(line++, '\n') + "function mapOnUpdate() " + call + " done = true end\n");
        begin();
        flush();
        setLuaInstructionBudget(900);
        const std::string printed = step();
        setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
        EXPECT_NE(printed.find("script ran too long"), std::string::npos) << call << ": " << printed;
        EXPECT_EQ(global("done"), "nil") << call;
        EXPECT_EQ(art(), rows) << call;
        EXPECT_EQ(queuedCells(), "") << call;
        EXPECT_EQ(map->getTilesetCoordsAt(0, 0, 1), Vec2i(0, 0)) << call;
        EXPECT_EQ(map->getTaggedTiles(7)->members.size(), 1000u) << call;
    }

    g_serverSettings.destructibleTiles = 1;
    g_serverSettings.movableTiles = 0;
    scripted(rows, std::string(line, '\n') + "function mapOnUpdate() zubMap:tileDamage(7, 1000, false) done = true end\n");
    for (auto& row : map->tiles)
        for (Tile& tile : row)
            tile.flags |= TILE_FLAG_DESTRUCTIBLE;
    begin();
    setLuaInstructionBudget(20000);
    const std::string printed = step();
    setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
    EXPECT_NE(printed.find("script ran too long"), std::string::npos) << printed;
    EXPECT_EQ(global("done"), "nil");
    const size_t left = map->getTaggedTiles(7)->members.size();
    EXPECT_GT(left, 900u);
    EXPECT_LT(left, 1000u);
}

TEST_F(MapScript, TheClickCallbackComesWhetherTheGroupIsActiveOrNot)
{
    scripted({"t.u", "..."}, "clicks = ''\n"
                             "function mapOnTileLmbClick(tag, x, y, player)\n"
                             "  clicks = clicks .. tag .. ' ' .. x .. ' ' .. y .. ' ' .. player:getName() .. ';'\n"
                             "end\n"
                             "function mapOnTilePlayerCollision(tag, x, y, player)\n"
                             "  hits = (hits or '') .. tag .. ' ' .. x .. ' ' .. y .. ' ' .. player:getName() .. ';'\n"
                             "end\n");
    begin();
    PlayerScope clicker(5, 0.0f, 0.0f, true);
    map->ttOnPlayerLmbClick(0, 0, clicker.player);
    map->ttDeactivate(9);
    map->ttOnPlayerLmbClick(2, 0, clicker.player);
    // Untagged cells and cells outside the map: nothing.
    map->ttOnPlayerLmbClick(1, 0, clicker.player);
    map->ttOnPlayerLmbClick(3, 0, clicker.player);
    map->ttOnPlayerLmbClick(0, -1, clicker.player);
    EXPECT_EQ(global("clicks"), "7 0 0 P5;9 2 0 P5;");

    // Collisions only with active groups.
    map->ttOnPlayerHit(0, 0, clicker.player);
    map->ttOnPlayerHit(2, 0, clicker.player);
    map->ttSleep(7, 1.0f);
    map->ttOnPlayerHit(0, 0, clicker.player);
    map->ttOnPlayerHit(1, 0, clicker.player);
    EXPECT_EQ(global("hits"), "7 0 0 P5;");
}
}  // namespace
