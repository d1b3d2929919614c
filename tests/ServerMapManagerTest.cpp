// The map store: loading every map file, look-up by key, reloading one map or all.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <boost/filesystem.hpp>

#include "Directory.h"
#include "MapWriter.h"
#include "ServerMap.h"
#include "ServerMapManager.h"
#include "ServerResourceManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"

namespace fs = boost::filesystem;

namespace
{

class ServerMapManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedDirectory = g_currentDirectory;
        savedSettings = g_serverSettings;
        savedResources = g_resourceManager;
        savedRound = g_round;
        g_round = nullptr;
        // The working directory's own path contains "UserData/Maps".
        top = fs::temp_directory_path() / fs::unique_path("zub-maps-%%%%-%%%%");
        root = top / "UserData" / "Maps" / "work";
        fs::create_directories(root / "UserData" / "Maps" / "sub");
        fs::create_directories(root / "UserData" / "Tilesets");
        g_currentDirectory = root.string() + "/";
        writeFile("UserData/Tilesets/tiles.png", "tileset bytes");
        g_resourceManager.resources.clear();
        quietly([] { g_resourceManager.loadFiles("png", "UserData/Tilesets"); });
    }

    void TearDown() override
    {
        delete g_round;
        g_round = savedRound;
        g_resourceManager = savedResources;
        g_currentDirectory = savedDirectory;
        g_serverSettings = savedSettings;
        boost::system::error_code ec;
        fs::remove_all(top, ec);
    }

    void writeFile(const std::string& relative, const std::string& text)
    {
        std::ofstream((root / relative).string(), std::ios::binary) << text;
    }

    void writeMap(const std::string& key, const std::string& name, const std::string& tileset = "tiles.png")
    {
        MapWriter writer(4, 3);
        writer.name = name;
        writer.tilesetFilename = tileset;
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 10.0f, 10.0f);
        std::string error;
        ASSERT_TRUE(writer.writeFile((root / "UserData" / "Maps" / key).string(), error)) << error;
    }

    template <typename F>
    std::string quietly(F f)
    {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }

    // A store with a.zbm, b.zbm and sub/c.zbm, and a round playing a copy of current.
    void loadStoreWithRound(ServerMapManager& store, const std::string& current)
    {
        writeMap("a.zbm", "A");
        writeMap("b.zbm", "B");
        writeMap("sub/c.zbm", "C");
        quietly([&store] { store.loadMaps(); });
        g_round = new ServerRound(GAME_MODE_DEATHMATCH);
        for (const auto& entry : store.maps)
            g_round->mapList.push_back(entry.second);
        g_round->currentMap = new ServerMap(*store.getMap(current));
    }

    fs::path top;
    fs::path root;
    std::string savedDirectory;
    ServerSettings savedSettings;
    ServerResourceManager savedResources;
    ServerRound* savedRound = nullptr;
};

}  // namespace

TEST_F(ServerMapManagerTest, LoadsEveryMapFileBelowTheFolderInKeyOrder)
{
    writeMap("b.zbm", "B");
    writeMap("a.zbm", "A");
    writeMap("sub/c.zbm", "C");
    writeMap("d.ZBM", "D");
    writeFile("UserData/Maps/broken.zbm", "\x05");  // cut short in its version number
    ServerMapManager store;
    const std::string output = quietly([&store] { store.loadMaps(); });

    std::vector<std::string> keys;
    for (const auto& entry : store.maps)
        keys.push_back(entry.first);
    // The refused file is stored too, not loaded: a reload may bring it back.
    EXPECT_EQ(keys, (std::vector<std::string>{"a.zbm", "b.zbm", "broken.zbm", "sub/c.zbm"}));
    EXPECT_EQ(output.find("Loading map: a.zbm\nLoading map: b.zbm\nLoading map: broken.zbm\nError: "), 0u) << output;
    EXPECT_NE(output.find("Loading map: sub/c.zbm\n"), std::string::npos);
    EXPECT_EQ(output.find("d.ZBM"), std::string::npos);

    ASSERT_NE(store.getMap("sub/c.zbm"), nullptr);
    EXPECT_EQ(store.getMap("sub/c.zbm")->getName(), "C");
    EXPECT_EQ(store.getMap("sub/c.zbm")->getFileName(), "sub/c.zbm");
    EXPECT_EQ(store.getMap("A.zbm"), nullptr);
    ASSERT_NE(store.getMap("broken.zbm"), nullptr);
    EXPECT_FALSE(store.getMap("broken.zbm")->isLoaded());
    EXPECT_TRUE(store.getMap("a.zbm")->isLoaded());
}

TEST_F(ServerMapManagerTest, MissingFolderLoadsNothing)
{
    fs::remove_all(root / "UserData" / "Maps");
    ServerMapManager store;
    EXPECT_EQ(quietly([&store] { store.loadMaps(); }), "");
    EXPECT_TRUE(store.maps.empty());
    bool reloaded = true;
    EXPECT_EQ(quietly([&] { reloaded = store.reloadMaps(); }), "");
    EXPECT_FALSE(reloaded);
}

TEST_F(ServerMapManagerTest, ReloadingAnotherMapRepointsTheRotation)
{
    ServerMapManager store;
    loadStoreWithRound(store, "a.zbm");
    ServerMap* old = store.getMap("b.zbm");
    writeMap("b.zbm", "B2");
    bool current = true;
    const std::string output = quietly([&] { current = store.reloadMap("b.zbm"); });
    EXPECT_FALSE(current);
    EXPECT_EQ(output, "Loading map: b.zbm\nReoading resource: UserData/Tilesets/tiles.png\n");
    ServerMap* fresh = store.getMap("b.zbm");
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->getName(), "B2");
    EXPECT_EQ(g_round->mapList[1], fresh);
    EXPECT_EQ(g_round->getMap()->getName(), "A");
    EXPECT_TRUE(g_resourceManager.resources["UserData/Tilesets/tiles.png"].required);
}

TEST_F(ServerMapManagerTest, ReloadingTheCurrentMapTellsTheCaller)
{
    ServerMapManager store;
    loadStoreWithRound(store, "sub/c.zbm");
    bool current = false;
    quietly([&] { current = store.reloadMap("sub/c.zbm"); });
    EXPECT_TRUE(current);

    bool unknown = true;
    EXPECT_EQ(quietly([&] { unknown = store.reloadMap("nothere.zbm"); }), "Failed to reload map: nothere.zbm\n");
    EXPECT_FALSE(unknown);
}

TEST_F(ServerMapManagerTest, FailedReloadKeepsTheStoredMap)
{
    ServerMapManager store;
    loadStoreWithRound(store, "a.zbm");
    ServerMap* old = store.getMap("b.zbm");

    writeFile("UserData/Maps/b.zbm", "garbage");
    bool current = true;
    std::string output = quietly([&] { current = store.reloadMap("b.zbm"); });
    EXPECT_FALSE(current);
    EXPECT_NE(output.find("Failed to reload map: b.zbm\n"), std::string::npos) << output;
    EXPECT_EQ(store.getMap("b.zbm"), old);
    EXPECT_EQ(g_round->mapList[1], old);

    fs::remove(root / "UserData" / "Maps" / "b.zbm");
    quietly([&] { store.reloadMap("b.zbm"); });
    EXPECT_EQ(store.getMap("b.zbm"), old);

    // A tileset that exists nowhere: the map could not be drawn.
    writeMap("b.zbm", "B2", "gone.png");
    output = quietly([&] { store.reloadMap("b.zbm"); });
    EXPECT_NE(output.find("Resource not found: UserData/Tilesets/gone.png."), std::string::npos) << output;
    EXPECT_NE(output.find("Failed to reload map: b.zbm\n"), std::string::npos) << output;
    EXPECT_EQ(store.getMap("b.zbm"), old);
    EXPECT_EQ(old->getName(), "B");
}

TEST_F(ServerMapManagerTest, ReloadingAllMapsReloadsEveryOneAndReportsTheCurrent)
{
    ServerMapManager store;
    loadStoreWithRound(store, "a.zbm");
    const std::map<std::string, ServerMap*> before = store.maps;
    bool current = false;
    const std::string output = quietly([&] { current = store.reloadMaps(); });
    EXPECT_TRUE(current);
    for (const auto& entry : before)
        EXPECT_NE(store.getMap(entry.first), entry.second) << entry.first;
    EXPECT_LT(output.find("Loading map: a.zbm"), output.find("Loading map: b.zbm"));
    EXPECT_LT(output.find("Loading map: b.zbm"), output.find("Loading map: sub/c.zbm"));
    std::vector<ServerMap*> expected;
    for (const auto& entry : store.maps)
        expected.push_back(entry.second);
    EXPECT_EQ(g_round->mapList, expected);
}
