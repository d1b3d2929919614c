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

    // One map step; what it printed.
    std::string step()
    {
        testing::internal::CaptureStdout();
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

    std::string global(const char* name)
    {
        lua_getglobal(g_lua, name);
        const char* text = lua_isnil(g_lua, -1) ? "nil" : lua_tostring(g_lua, -1);
        const std::string value = text != nullptr ? text : "?";
        lua_pop(g_lua, 1);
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
}  // namespace
