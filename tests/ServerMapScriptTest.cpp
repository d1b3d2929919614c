// The map script and its callbacks.
#include <gtest/gtest.h>

#include "ServerMapFixture.h"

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

    // The next script without "mapOnUpdate": the old one is no longer called.
    writeFile("UserData/Maps/s.lua", "x = 1\n");
    map->reloadMapScript();
    map->update(0.015f);
    lua_getglobal(g_lua, "steps");
    EXPECT_EQ(lua_tointeger(g_lua, -1), 4);
    lua_pop(g_lua, 1);
    EXPECT_FALSE(luaFuncExists("mapOnUpdate"));

    // A map that is gone is no longer the scripts' map.
    map.reset();
    EXPECT_EQ(ServerMap::getScriptMap(), nullptr);
}

TEST_F(ServerMapTest, ScriptsNeverSeeAMapThatIsGone)
{
    initLua();
    MapWriter writer(3, 2);
    writer.tilesetFilename = "tiles.png";
    writer.scriptFilename = "z.lua";
    std::string error;
    ASSERT_TRUE(writer.drawTiles({"t..", "..."}, LEGEND, error)) << error;
    auto stored = loadMap(writer);
    auto copy = std::make_unique<ServerMap>(*stored);
    writeFile("UserData/Maps/z.lua", "tag = zubMap and zubMap:getTag(0, 0)\n");

    luabind::module(g_lua)[luabind::class_<ServerMap>("ZubMap").def("getTag", &ServerMap::getTag)];
    testing::internal::CaptureStdout();
    copy->reloadMapScript();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ServerMap::getScriptMap(), copy.get());
    lua_getglobal(g_lua, "tag");
    EXPECT_EQ(lua_tointeger(g_lua, -1), 7);
    lua_pop(g_lua, 1);

    // The round points the scripts at another map, then retires its copy.
    ServerMap::setScriptMap(stored.get());
    copy.reset();
    EXPECT_EQ(ServerMap::getScriptMap(), stored.get());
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

    writeFile("UserData/Maps/bad.lua", "function mapOnUpdate() end\nthis is not lua\n");
    testing::internal::CaptureStdout();
    map->reloadMapScript();
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string path = g_currentDirectory + "UserData/Maps/bad.lua";
    const std::string expected = "Error loading script: " + path + "\nLua Error (0x1): ";
    EXPECT_EQ(output.rfind(expected, 0), 0u) << output;
    EXPECT_FALSE(luaFuncExists("mapOnUpdate"));
}

TEST_F(ServerMapTest, FailingCallbackStopsWithItsErrorText)
{
    initLua();
    writeFile("UserData/Maps/f.lua", "function mapOnUpdate() error('boom') end\n");
    MapWriter writer(3, 2);
    writer.tilesetFilename = "tiles.png";
    writer.scriptFilename = "f.lua";
    auto map = loadMap(writer);
    map->reloadMapScript();
    try
    {
        map->update(0.015f);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos);
    }
    EXPECT_EQ(lua_gettop(g_lua), 0);
}
