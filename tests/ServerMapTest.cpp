// The live map: copies and the resource check.
#include <gtest/gtest.h>

#include "ServerMapFixture.h"

TEST_F(ServerMapTest, ACopyIsDeepAndStartsWithEmptyQueues)
{
    MapWriter writer(3, 2);
    writer.tilesetFilename = "tiles.png";
    std::string error;
    ASSERT_TRUE(writer.drawTiles({"t..", "..."}, LEGEND, error)) << error;
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {});
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_BLUE, 1.0f, 2.0f);
    auto stored = loadMap(writer);
    stored->getNextPlayerSpawnerPos(TEAM_BLUE);
    stored->setFlagSolid(1, 0, true);

    auto copy = std::make_unique<ServerMap>(*stored);
    EXPECT_TRUE(copy->isLoaded());
    EXPECT_TRUE(copy->tilesToSend.empty());
    EXPECT_TRUE(copy->rowsToPack.empty());
    // ... yet the row the stored map changed is packed as the copy's tiles are.
    ASSERT_EQ(copy->packedRows[0].size(), 3u);
    EXPECT_EQ(+copy->packedRows[0][1].tile.flags, TILE_FLAG_SOLID);
    EXPECT_TRUE(copy->sentTiles.empty());
    EXPECT_TRUE(copy->taggedTiles.empty());
    EXPECT_EQ(copy->blueSpawnerIndex, 0u);
    EXPECT_EQ(copy->weaponSpawnerCandidates, stored->weaponSpawnerCandidates);
    EXPECT_EQ(copy->weaponSpawnerTimers.size(), 1u);

    // Changes on the copy never reach the stored map, and the copy outlives it.
    copy->setFlagClimbable(2, 1, true);
    EXPECT_FALSE(stored->isTileClimbable(2, 1));
    stored.reset();
    copy->onRoundBegin();
    ASSERT_EQ(copy->taggedTiles.size(), 1u);
    EXPECT_EQ(copy->taggedTiles[0].tag, 7);
    copy->sendTiles();
    ASSERT_EQ(copy->sentTiles.size(), 1u);
    EXPECT_EQ(copy->sentTiles.front().x, 2);
}

TEST_F(ServerMapTest, ResourceCheckMarksWhatTheMapUses)
{
    MapWriter writer(3, 2);
    writer.tilesetFilename = "tiles.png";
    writer.groundSpritesBack = "sky.png";
    writer.groundSpritesMid = "sky.png";
    auto map = loadMap(writer);
    ServerResourceManager saved = g_resourceManager;
    g_resourceManager.resources.clear();

    testing::internal::CaptureStdout();
    EXPECT_FALSE(map->onAddToMapList());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Failed to find tileset: tiles.png\n");

    g_resourceManager.resources["UserData/Tilesets/tiles.png"] = ServerResource();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(map->onAddToMapList());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "  Using tileset: tiles.png\nError: Failed to find background sprite: sky.png\n");

    g_resourceManager.resources["UserData/MapGroundScenery/sky.png"] = ServerResource();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(map->onAddToMapList());
    // Equal back and middle images: checked once.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "  Using tileset: tiles.png\n  Using background image: sky.png\n");
    EXPECT_TRUE(g_resourceManager.resources["UserData/Tilesets/tiles.png"].required);
    EXPECT_TRUE(g_resourceManager.resources["UserData/MapGroundScenery/sky.png"].required);
    g_resourceManager = saved;
}

TEST_F(ServerMapTest, LoadPrintsTheFileAndPacksItsRows)
{
    MapWriter writer(5, 3);
    writer.tilesetFilename = "tiles.png";
    std::string error;
    ASSERT_TRUE(writer.drawTiles({".....", ".....", "##%##"}, LEGEND, error)) << error;
    std::string output;
    auto map = loadMap(writer, &output);
    EXPECT_EQ(output, "Loading map: m.zbm\n");
    ASSERT_EQ(map->packedRows.size(), 3u);
    ASSERT_EQ(map->packedRows[2].size(), 3u);
    EXPECT_EQ(+map->packedRows[2][0].runLength, 2);
    EXPECT_EQ(+map->packedRows[2][1].runLength, 1);
    EXPECT_EQ(+map->packedRows[2][2].runLength, 2);
}

TEST_F(ServerMapTest, FallenOutFIsHandedToReturnF)
{
    testing::internal::CaptureStdout();
    ServerMap map("none.zbm");  // not on disk: an empty map, every position is outside
    testing::internal::GetCapturedStdout();
    map.fSpawners[0].atBase = 0;
    map.fSpawners[0].dropX = 10.0f;
    map.fSpawners[0].dropY = 10.0f;
    map.fReturnTimers[0].start();
    map.update(0.015f);
    EXPECT_EQ(map.fSpawners[0].atBase, 1);
    EXPECT_EQ(+map.fSpawners[0].dropY, -9001.0f);
    EXPECT_TRUE(map.fReturnTimers[0].stopped);
}

TEST_F(ServerMapTest, TheRoundsTeamCountBoundsTheFallingF)
{
    auto map = drawnMap({"..........", "..........", "..........", "##########"});
    map->fSpawners[0].atBase = 0;
    map->fSpawners[0].dropX = 100.0f;
    map->fSpawners[0].dropY = 10.0f;
    g_serverSettings.numTeams = 0;
    map->update(1.0f);
    EXPECT_EQ(+map->fSpawners[0].dropY, 10.0f);
    g_serverSettings.numTeams = 2;
    map->update(0.1f);
    EXPECT_FLOAT_EQ(+map->fSpawners[0].dropY, 15.0f);
}
