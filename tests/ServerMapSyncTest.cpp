// Tile synchronisation: the change queue, ID_TILE_UPDATES / ID_TILE_HISTORY / ID_MAP_DATA and the history.
#include <gtest/gtest.h>

#include "Packets.h"
#include "ServerMapFixture.h"

TEST_F(ServerMapTest, ChangedCellsAreQueuedOnceAndOnlyOnAChange)
{
    auto map = drawnMap({"#..", "..%"});
    map->setFlagSolid(1, 0, true);
    map->setTilesetCoords(2, 1, 1, 7, 8);
    map->setFlagDeadly(1, 0, true);  // same cell again
    ASSERT_EQ(map->tilesToSend.size(), 2u);
    EXPECT_EQ(map->tilesToSend[0].x, 1);
    EXPECT_EQ(map->tilesToSend[0].y, 0);
    EXPECT_EQ(map->tilesToSend[1].x, 2);
    EXPECT_EQ(map->tilesToSend[1].y, 1);
    EXPECT_EQ(map->rowsToPack, (std::vector<int32_t>{0, 1}));

    // No change, a bad layer, a cell outside the map: nothing queued.
    auto quiet = drawnMap({"#..", "..%"});
    quiet->setFlagSolid(0, 0, true);
    quiet->setFlagHidden(1, 1, false);
    quiet->setTilesetCoords(0, 0, 3, 9, 9);
    quiet->setTilesetCoords(0, 0, -1, 9, 9);
    quiet->setFlagSolid(3, 0, true);
    quiet->setFlagSolid(-1, 0, true);
    quiet->setTilesetCoords(0, 2, 0, 9, 9);
    quiet->setFlag(0, 1, 8, true);
    quiet->addTileToSend(3, 0);
    quiet->addTileToSend(0, 2);
    EXPECT_TRUE(quiet->tilesToSend.empty());
    EXPECT_TRUE(quiet->rowsToPack.empty());

    EXPECT_EQ(quiet->getTag(2, 1), 0x0102);
    EXPECT_EQ(quiet->getTag(3, 1), 0);
    EXPECT_EQ(quiet->getTilesetCoordsAt(2, 1, 0), Vec2i(2, 0));
    EXPECT_EQ(quiet->getTilesetCoordsAt(2, 1, 3), Vec2i(0, 0));
    EXPECT_EQ(quiet->getTilesetCoordsAt(3, 1, 0), Vec2i(0, 0));
}

TEST_F(ServerMapTest, TileUpdatesCarryEachCellOnceWithItsFinalContent)
{
    auto map = drawnMap({"#..", "..%"});
    map->setFlagSolid(1, 0, true);
    map->setTilesetCoords(2, 1, 1, 7, 8);
    map->setFlagDeadly(1, 0, true);
    RakNet::BitStream bs;
    map->writeTileUpdates(bs);
    const Bytes expected = {
        207,
        0, 0, 0, 0,  // no moved tiles
        0, 0, 0, 2,  // two cells
        // (1, 0): flags solid | deadly; record reversed: damage, tag, health, flags, tilesetY 2..0, tilesetX 2..0
        0, 1, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0,
        // (2, 1): damage 1, tag 0x0102, health 5, flags 3, layer 1 now (7, 8), layer 0 x 2
        0, 2, 0, 1, 1, 0x01, 0x02, 5, 0x03, 0, 8, 0, 0, 7, 2,
        0,  // no carried players
    };
    EXPECT_EQ(streamBytes(bs), expected);
}

TEST_F(ServerMapTest, TileUpdatesListMovesAndCarriedPlayers)
{
    auto map = drawnMap({"#..", "..."});
    PlayerScope carried(0x0102030405060708ull, 40.0f, 50.0f, true);
    map->movedTiles.push_back(TileMove{0, 0, 1, 0});
    map->addTileToSend(0, 0);
    map->movedPlayers.push_back(MovedPlayer{RakNet::RakNetGUID(0x0102030405060708ull), 16.0f, 0.0f});
    RakNet::BitStream bs;
    map->writeTileUpdates(bs);
    const Bytes expected = {
        207,
        0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0,                 // one move: (0, 0) -> (1, 0)
        0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1,  // cell (0, 0), solid, tileset x 1
        1,                                                  // one carried player
        1, 2, 3, 4, 5, 6, 7, 8,                             // GUID
        0x41, 0x80, 0, 0, 0, 0, 0, 0,                       // dx 16, dy 0
        0x42, 0x20, 0, 0, 0xC6, 0x0C, 0xA4, 0,              // x 40; y not moved: -9001
    };
    EXPECT_EQ(streamBytes(bs), expected);
}

// A group a script moves to and fro within a step: the moves would grow the update with every call.
// More moves than changed cells are all left out; the cells carry their final contents.
TEST_F(ServerMapTest, TileUpdatesLeaveOutMovesBeyondTheChangedCells)
{
    auto map = drawnMap({"t.."});
    map->onRoundBegin();
    for (int i = 0; i < 100; ++i)
    {
        map->ttMove(7, 1, 0);
        map->ttMove(7, -1, 0);
    }
    map->ttMove(7, 1, 0);
    RakNet::BitStream bs;
    map->writeTileUpdates(bs);
    const Bytes expected = {
        207,
        0, 0, 0, 0,  // no moves
        0, 0, 0, 2,  // two cells: (0, 0) with its layer 0 only, (1, 0) the group's member
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3,
        0, 1, 0, 0, 0, 0, 0x07, 0, 0x11, 0, 0, 0, 0, 0, 0,
        0,  // no carried players
    };
    EXPECT_EQ(streamBytes(bs), expected);
}

// A client copies a moved tile on its side: a tile that a script's move brought into a cell and a blow
// then destroyed in the same step goes with the update after its announcement, or the client would
// keep the moved tile there.
TEST_F(ServerMapTest, ACellAMoveFilledStaysInTheUpdateWhenItsTileIsDestroyed)
{
    g_serverSettings.destructibleTiles = 1;
    auto map = drawnMap({"t.%"});
    map->onRoundBegin();
    map->setFlagDestructible(0, 0, true);
    map->sendTiles();
    map->ttMove(7, 1, 0);
    ASSERT_TRUE(map->damageTile(1, 0, 100, Vec2f(0.0f, 0.0f), 0.0f, nullptr, false, nullptr));
    // A tile destroyed without a move is announced and left out, as before.
    ASSERT_TRUE(map->damageTile(2, 0, 100, Vec2f(0.0f, 0.0f), 0.0f, nullptr, false, nullptr));
    ASSERT_EQ(map->tilesToSend.size(), 2u);
    EXPECT_EQ(map->tilesToSend[0].x, 0);
    EXPECT_EQ(map->tilesToSend[1].x, 1);
    RakNet::BitStream bs;
    map->writeTileUpdates(bs);
    const Bytes expected = {
        207,
        0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0,  // the move (0, 0) -> (1, 0)
        0, 0, 0, 2,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3,  // (0, 0): left, its layer 0 only
        0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // (1, 0): destroyed
        0,
    };
    EXPECT_EQ(streamBytes(bs), expected);
}

TEST_F(ServerMapTest, SendTilesRecordsHistoryAndEmptiesTheQueues)
{
    auto map = drawnMap({"#..", "..%"});
    PlayerScope gone(77, 0.0f, 0.0f, false);  // not spawned: dropped from the carried list
    map->movedPlayers.push_back(MovedPlayer{RakNet::RakNetGUID(77), 1.0f, 0.0f});

    // Nothing changed: nothing sent, carried players stay queued.
    map->sendTiles();
    EXPECT_EQ(map->movedPlayers.size(), 1u);

    g_timer.elapsedTime = 1000;
    map->setFlagSolid(1, 0, true);
    map->setFlagSolid(2, 0, true);
    map->sendTiles();
    EXPECT_TRUE(map->tilesToSend.empty());
    EXPECT_TRUE(map->movedPlayers.empty());

    g_timer.elapsedTime = 2000;
    map->setFlagSolid(1, 0, false);
    map->sendTiles();
    // One entry per cell, at its latest time, oldest first.
    ASSERT_EQ(map->sentTiles.size(), 2u);
    EXPECT_EQ(map->sentTiles.front().x, 2);
    EXPECT_EQ(map->sentTiles.front().time, 1000u);
    EXPECT_EQ(map->sentTiles.back().x, 1);
    EXPECT_EQ(map->sentTiles.back().time, 2000u);

    // The mark compares with >=.
    RakNet::BitStream since2000;
    map->writeTileHistory(since2000, 2000);
    const Bytes expected = {210, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(streamBytes(since2000), expected);
    RakNet::BitStream since2001;
    map->writeTileHistory(since2001, 2001);
    EXPECT_EQ(streamBytes(since2001), (Bytes{210, 0, 0, 0, 0}));
    RakNet::BitStream all;
    map->writeTileHistory(all, 0);
    EXPECT_EQ(streamBytes(all).size(), 1u + 4u + 2u * 15u);
}

TEST_F(ServerMapTest, CarriedPlayersStillSpawnedGetAMoveAcknowledgement)
{
    RakNet::BitStream ack;
    writeMoveAckMessage(ack, 0x0102030405060708ull);
    EXPECT_EQ(streamBytes(ack), (Bytes{212, 1, 2, 3, 4, 5, 6, 7, 8}));

    auto map = drawnMap({"#..", "..."});
    PlayerScope riding(21, 16.0f, 0.0f, true);
    PlayerScope dead(22, 32.0f, 0.0f, false);
    for (const uint64_t guid : {21u, 22u, 23u})  // 23 has left
        map->movedPlayers.push_back(MovedPlayer{RakNet::RakNetGUID(guid), 16.0f, 0.0f});
    map->movedTiles.push_back(TileMove{0, 0, 1, 0});
    map->addTileToSend(0, 0);
    map->addTileToSend(1, 0);
    g_timer.elapsedTime = 4321;
    map->sendTiles();
    EXPECT_TRUE(riding.player->moveAckPending);
    EXPECT_EQ(riding.player->moveAckId, 4321u);
    EXPECT_FALSE(dead.player->moveAckPending);
    EXPECT_TRUE(map->movedPlayers.empty());
}

TEST_F(ServerMapTest, HistoryIsPrunedByAgeOnlyAfterTwoMinutes)
{
    auto map = drawnMap({"...", "..."});
    g_timer.elapsedTime = 0;
    map->setFlagSolid(0, 0, true);
    map->sendTiles();
    g_timer.elapsedTime = 10000;
    map->setFlagSolid(1, 0, true);
    map->sendTiles();

    g_timer.elapsedTime = 120000;  // the clock itself at the limit: nothing pruned
    map->update(0.015f);
    EXPECT_EQ(map->sentTiles.size(), 2u);
    g_timer.elapsedTime = 130000;  // (0, 0) is older than 120000 ms, (1, 0) exactly that old
    map->update(0.015f);
    ASSERT_EQ(map->sentTiles.size(), 1u);
    EXPECT_EQ(map->sentTiles.front().x, 1);
    g_timer.elapsedTime = 130001;
    map->update(0.015f);
    EXPECT_TRUE(map->sentTiles.empty());

    // A pruned cell changed again gets a fresh entry.
    map->setFlagSolid(0, 0, false);
    map->update(0.015f);
    ASSERT_EQ(map->sentTiles.size(), 1u);
    EXPECT_EQ(map->sentTiles.front().time, 130001u);
}

TEST_F(ServerMapTest, MapDataCarriesHeaderPackedRowsAndObjects)
{
    MapWriter writer(3, 2);
    writer.name = "Tiny";
    writer.tilesetFilename = "tiles.png";
    writer.groundSpritesBack = "back.png";
    writer.gravity = 1.5f;
    writer.friction = 0.5f;
    std::string error;
    ASSERT_TRUE(writer.drawTiles({"#..", "###"}, LEGEND, error)) << error;
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 10.0f, 20.0f, 15, {2});
    writer.addPlPuSpawner(30.0f, 4.0f, 30, {3});
    writer.addFSpawner(MAP_OBJECT_F_SPAWNER_BLUE, 5.0f, 6.0f);
    auto map = loadMap(writer);
    MoBuildTile top;
    top.x = 99.0f;
    top.tag = 3;
    map->buildTilePiles.add({MoBuildTile(), top});
    map->buildTilePiles.add({});  // an empty pile is left out
    g_timer.elapsedTime = 0x0102030405ull;

    RakNet::BitStream bs;
    map->writeToBitStream(bs);
    RakNet::BitStream in(bs.GetData(), bs.GetNumberOfBytesUsed(), false);
    auto u8 = [&in]() { uint8_t v = 0; EXPECT_TRUE(in.Read(v)); return v; };
    auto raw = [&in](std::size_t n) {
        Bytes v(n);
        EXPECT_TRUE(in.Read(reinterpret_cast<char*>(v.data()), static_cast<unsigned int>(n)));
        return v;
    };
    auto text = [&in]() {
        char buffer[256] = {};
        EXPECT_TRUE(g_strComp.DecodeString(buffer, 256, &in));
        return std::string(buffer);
    };
    auto u32 = [&in]() { uint32_t v = 0; EXPECT_TRUE(in.Read(v)); return v; };
    uint64_t time = 0;
    uint16_t width = 0, height = 0;

    EXPECT_EQ(u8(), 151);
    EXPECT_TRUE(in.Read(time));
    EXPECT_EQ(time, 0x0102030405ull);
    EXPECT_EQ(u8(), MAP_HEADER_COLOR_TOP);
    EXPECT_EQ(raw(4), (Bytes{32, 48, 64, 255}));
    EXPECT_EQ(u8(), MAP_HEADER_COLOR_BOTTOM);
    EXPECT_EQ(raw(4), (Bytes{140, 170, 200, 255}));
    EXPECT_EQ(u8(), MAP_HEADER_GROUND_SPRITES_BACK);
    EXPECT_EQ(text(), "back.png");
    EXPECT_EQ(u8(), MAP_HEADER_GROUND_SPRITES_MID);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(u8(), MAP_HEADER_GRAVITY);
    EXPECT_EQ(raw(4), (Bytes{0, 0, 0xC0, 0x3F}));  // 1.5, little-endian
    EXPECT_EQ(u8(), MAP_HEADER_FRICTION);
    EXPECT_EQ(raw(4), (Bytes{0, 0, 0, 0x3F}));     // 0.5
    EXPECT_EQ(u8(), MAP_HEADER_NONE);
    EXPECT_TRUE(in.Read(width));
    EXPECT_TRUE(in.Read(height));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(text(), "Tiny");
    EXPECT_EQ(text(), "tiles.png");
    EXPECT_EQ(u8(), 11);
    // Runs reversed whole: tile (damage ... tilesetX 0), then the run length.
    const Bytes solidRun1 = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1};
    const Bytes emptyRun2 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const Bytes solidRun3 = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 3};
    const Bytes end(13, 0);
    EXPECT_EQ(raw(13), solidRun1);
    EXPECT_EQ(raw(13), emptyRun2);
    EXPECT_EQ(raw(13), end);
    EXPECT_EQ(raw(13), solidRun3);
    EXPECT_EQ(raw(13), end);

    auto record = [&raw](std::size_t n) { Bytes v = raw(n); std::reverse(v.begin(), v.end()); return v; };
    EXPECT_EQ(u32(), 1u);
    MoWeaponSpawner weapon;
    std::memcpy(&weapon, record(47).data(), 47);
    EXPECT_EQ(+weapon.x, 10.0f);
    EXPECT_EQ(+weapon.allowMask[0], 1u << 2);
    EXPECT_EQ(u32(), 0u);  // grenade spawners
    EXPECT_EQ(u32(), 1u);
    MoPlPuSpawner plPu;
    std::memcpy(&plPu, record(19).data(), 19);
    EXPECT_EQ(+plPu.respawnSeconds, 30);
    EXPECT_EQ(u32(), 1u);  // piles
    uint16_t pileSize = 0;
    EXPECT_TRUE(in.Read(pileSize));
    EXPECT_EQ(pileSize, 2);
    MoBuildTile shown;
    std::memcpy(&shown, record(17).data(), 17);
    EXPECT_EQ(+shown.x, 99.0f);
    EXPECT_EQ(+shown.tag, 3);
    EXPECT_EQ(u8(), 1);  // blue F base
    MoFSpawner blue;
    std::memcpy(&blue, record(21).data(), 21);
    EXPECT_EQ(+blue.x, 5.0f);
    EXPECT_EQ(+blue.type, MAP_OBJECT_F_SPAWNER_BLUE);
    EXPECT_EQ(u8(), 0);  // no red base: no record
    EXPECT_LT(in.GetNumberOfUnreadBits(), 8u);
}

TEST_F(ServerMapTest, MapDataPacksRowsChangedSinceTheLastWrite)
{
    auto map = drawnMap({"...", "..."});
    map->setFlagSolid(0, 0, true);
    RakNet::BitStream bs;
    map->writeToBitStream(bs);
    EXPECT_TRUE(map->rowsToPack.empty());
    ASSERT_EQ(map->packedRows[0].size(), 2u);
    EXPECT_EQ(+map->packedRows[0][0].runLength, 1);
    EXPECT_EQ(+map->packedRows[0][0].tile.flags, TILE_FLAG_SOLID);
}
