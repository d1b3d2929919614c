// The live map: tile change queue, ID_TILE_UPDATES / ID_TILE_HISTORY / ID_MAP_DATA, the history,
// spawners and spawn points, the two F and the map script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <boost/filesystem.hpp>
#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "BitStream.h"
#include "GetTime.h"
#include "GrenadeTypeManager.h"
#include "Main.h"
#include "MapWriter.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerResourceManager.h"
#include "ServerSettings.h"
#include "SharedVariables.h"
#include "StringCompressor.h"
#include "TestClient.h"
#include "TestPaths.h"
#include "TimerC.h"
#include "WeaponManager.h"

namespace fs = boost::filesystem;
using Bytes = std::vector<uint8_t>;

// Packed record fields are compared as values (+record.field): gtest takes references.

namespace
{

Tile makeTile(uint8_t tilesetX0, uint8_t flags, uint8_t health = 0, uint16_t tag = 0, uint8_t damage = 0)
{
    Tile tile;
    tile.tilesetX[0] = tilesetX0;
    tile.flags = flags;
    tile.health = health;
    tile.tag = tag;
    tile.damage = damage;
    return tile;
}

// '#' solid, '%' destructible with health 5, damage 1 and tag 0x0102, 't' tagged 7, 'u' tagged 9.
const std::map<char, Tile> LEGEND = {
    {'#', makeTile(1, TILE_FLAG_SOLID)},
    {'%', makeTile(2, TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE, 5, 0x0102, 1)},
    {'t', makeTile(3, TILE_FLAG_TAGGED | TILE_FLAG_SOLID, 0, 7)},
    {'u', makeTile(4, TILE_FLAG_TAGGED, 0, 9)},
};

// A registered player for the life of the object.
class PlayerScope
{
public:
    PlayerScope(uint64_t guid, float x, float y, bool spawned)
    {
        player = new ServerPlayer("P" + std::to_string(guid), RakNet::RakNetGUID(guid), static_cast<uint8_t>(guid));
        player->x = x;
        player->y = y;
        if (spawned)
            player->setState(PSTATE_SPAWNED);
        g_playerManager.players.push_back(player);
    }
    ~PlayerScope()
    {
        auto& players = g_playerManager.players;
        players.erase(std::remove(players.begin(), players.end(), player), players.end());
        delete player;
    }
    PlayerScope(const PlayerScope&) = delete;
    PlayerScope& operator=(const PlayerScope&) = delete;

    ServerPlayer* player;
};

class ServerMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedDirectory = g_currentDirectory;
        savedSettings = g_serverSettings;
        savedClock = g_timer.elapsedTime;
        root = fs::temp_directory_path() / fs::unique_path("zub-smap-%%%%-%%%%");
        fs::create_directories(root / "UserData" / "Maps");
        g_currentDirectory = root.string() + "/";
        g_serverSettings.numTeams = 2;
        g_weaponManager.init();
        g_grenadeTypeManager.init();
        if (g_fTypeNames.empty())
            initFTypeNames();
    }

    void TearDown() override
    {
        closeLua();
        g_timer.elapsedTime = savedClock;
        g_currentDirectory = savedDirectory;
        g_serverSettings = savedSettings;
        boost::system::error_code ec;
        fs::remove_all(root, ec);
    }

    void writeFile(const std::string& relative, const std::string& text)
    {
        fs::create_directories((root / relative).parent_path());
        std::ofstream((root / relative).string(), std::ios::binary) << text;
    }

    // Writes the map and loads it; output receives what loading printed.
    std::unique_ptr<ServerMap> loadMap(const MapWriter& writer, std::string* output = nullptr)
    {
        const std::vector<uint8_t> bytes = writer.build();
        std::ofstream((root / "UserData" / "Maps" / "m.zbm").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        testing::internal::CaptureStdout();
        std::unique_ptr<ServerMap> map(new ServerMap("m.zbm"));
        const std::string printed = testing::internal::GetCapturedStdout();
        if (output != nullptr)
            *output = printed;
        EXPECT_TRUE(map->isLoaded()) << printed;
        return map;
    }

    // A drawn map, tileset "tiles.png".
    std::unique_ptr<ServerMap> drawnMap(const std::vector<std::string>& rows)
    {
        MapWriter writer(static_cast<uint16_t>(rows[0].size()), static_cast<uint16_t>(rows.size()));
        writer.name = "Tiny";
        writer.tilesetFilename = "tiles.png";
        std::string error;
        EXPECT_TRUE(writer.drawTiles(rows, LEGEND, error)) << error;
        return loadMap(writer);
    }

    fs::path root;
    std::string savedDirectory;
    ServerSettings savedSettings;
    uint64_t savedClock = 0;
};

// Moves a running timer's start back, as if ms had passed.
void age(TimerC& timer, uint64_t ms)
{
    timer.startTime -= ms;
}

}  // namespace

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
    map->buildTilePiles.push_back({MoBuildTile(), top});
    map->buildTilePiles.push_back({});  // an empty pile is left out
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

TEST_F(ServerMapTest, TeamSpawnersAreUsedInTurn)
{
    MapWriter writer(10, 5);
    writer.tilesetFilename = "tiles.png";
    for (int i = 0; i < 3; ++i)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_BLUE, 10.0f * i, 1.0f);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_RED, 77.0f, 2.0f);
    auto map = loadMap(writer);
    std::vector<float> blues;
    for (int i = 0; i < 4; ++i)
        blues.push_back(map->getRandomPlayerSpawnPostion(TEAM_BLUE).x);
    EXPECT_EQ(blues, (std::vector<float>{0.0f, 10.0f, 20.0f, 0.0f}));
    // One red spawner serves every red player.
    EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_RED), Vec2f(77.0f, 2.0f));
    EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_RED), Vec2f(77.0f, 2.0f));

    // No plain spawner for a team-less player, an unknown team: (0, 0) and a line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_NONE), Vec2f(0.0f, 0.0f));
    EXPECT_EQ(map->getNextPlayerSpawnerPos(7), Vec2f(0.0f, 0.0f));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Problem encountered while trying to fetch player spawner index.\n"
        "Problem encountered while trying to fetch player spawner index.\n");
}

TEST_F(ServerMapTest, RandomSpawnPrefersAFreeSpawner)
{
    MapWriter writer(40, 5);
    writer.tilesetFilename = "tiles.png";
    for (int i = 0; i < 4; ++i)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 100.0f * i, 10.0f);
    auto map = loadMap(writer);
    // Players stand (eye point within 48 pixels) on spawners 0, 1 and 3.
    PlayerScope a(1, 0.0f, 10.0f, true);
    PlayerScope b(2, 100.0f, 10.0f, true);
    PlayerScope c(3, 300.0f, 10.0f, true);
    PlayerScope away(4, 200.0f, 10.0f, false);  // not spawned: does not count
    std::srand(7);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_NONE), Vec2f(200.0f, 10.0f));

    // Every spawner taken: still a spawner's position.
    PlayerScope d(5, 200.0f, 10.0f, true);
    for (int i = 0; i < 20; ++i)
    {
        const Vec2f p = map->getRandomPlayerSpawnPostion(TEAM_NONE);
        EXPECT_EQ(p.y, 10.0f);
        EXPECT_EQ(static_cast<int>(p.x) % 100, 0);
    }
}

TEST_F(ServerMapTest, SpawnerCandidatesFollowTheAllowMask)
{
    MapWriter writer(10, 5);
    writer.tilesetFilename = "tiles.png";
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {});          // every weapon
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {9, 3, 200});  // 200 is no weapon
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {200});
    writer.addWeaponSpawner(MAP_OBJECT_GRENADE_SPAWNER, 0.0f, 0.0f, 5, {3, 255});    // 255: every type
    writer.addPlPuSpawner(0.0f, 0.0f, 5, {0});                                       // id 0 is never offered
    writer.addPlPuSpawner(0.0f, 0.0f, 5, {9, 2});
    writer.addPlPuSpawner(0.0f, 0.0f, 5, {});
    std::string output;
    auto map = loadMap(writer, &output);
    EXPECT_EQ(output, "Loading map: m.zbm\nWarning: Weapon spawner has no weapon assigned to it.\n");
    EXPECT_EQ(map->weaponSpawnerCandidates[0], g_weaponManager.getIds());
    EXPECT_EQ(map->weaponSpawnerCandidates[1], (std::vector<uint16_t>{3, 9}));
    EXPECT_TRUE(map->weaponSpawnerCandidates[2].empty());
    EXPECT_EQ(map->grenadeSpawnerCandidates[0], g_grenadeTypeManager.getIds());
    EXPECT_TRUE(map->plPuSpawnerCandidates[0].empty());
    EXPECT_EQ(map->plPuSpawnerCandidates[1], (std::vector<uint16_t>{2, 9}));
    EXPECT_EQ(map->plPuSpawnerCandidates[2], (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ServerMapTest, RoundStartFillsSpawnersAndTheStepRefillsThem)
{
    MapWriter writer(10, 5);
    writer.tilesetFilename = "tiles.png";
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {4});
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {200});
    writer.addWeaponSpawner(MAP_OBJECT_GRENADE_SPAWNER, 0.0f, 0.0f, 3, {});
    writer.addPlPuSpawner(0.0f, 0.0f, 2, {5});
    writer.addPlPuSpawner(0.0f, 0.0f, 2, {0});
    auto map = loadMap(writer);
    map->grenadeSpawners[0].currentItem = 0;
    map->plPuSpawners[1].currentItem = 6;  // an empty list keeps what the file gave it

    testing::internal::CaptureStdout();
    map->onRoundBegin();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Warning: ServerMap::spawnWeapon(): Trying to spawn an empty weapon spawner.\n"
        "Warning: Trying to spawn an empty powerup spawner.\n");
    EXPECT_EQ(+map->weaponSpawners[0].currentItem, 4);
    EXPECT_EQ(+map->weaponSpawners[1].currentItem, 0);
    EXPECT_NE(+map->grenadeSpawners[0].currentItem, 0);
    EXPECT_EQ(+map->plPuSpawners[0].currentItem, 5);
    EXPECT_EQ(+map->plPuSpawners[1].currentItem, 6);
    EXPECT_FALSE(map->weaponSpawnerTimers[0].stopped);

    // Taken: refilled only once more than respawnSeconds have passed since.
    map->weaponSpawners[0].currentItem = 0;
    map->restartWeaponSpawnerTimer(0);
    map->plPuSpawners[0].currentItem = 0;
    map->restartPlPuSpawnerTimer(0);
    map->update(0.015f);
    EXPECT_EQ(+map->weaponSpawners[0].currentItem, 0);
    age(map->weaponSpawnerTimers[0], 5100);
    age(map->plPuSpawnerTimers[0], 1900);
    testing::internal::CaptureStdout();
    map->update(0.015f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the empty spawner is not tried
    EXPECT_EQ(+map->weaponSpawners[0].currentItem, 4);
    EXPECT_EQ(+map->plPuSpawners[0].currentItem, 0);
    age(map->plPuSpawnerTimers[0], 200);
    map->update(0.015f);
    EXPECT_EQ(+map->plPuSpawners[0].currentItem, 5);
}

TEST_F(ServerMapTest, SpawnerMessageLayout)
{
    RakNet::BitStream bs;
    ServerMap::writeSpawnerMessage(bs, 162, 3, 0x0102);
    EXPECT_EQ(streamBytes(bs), (Bytes{162, 0, 0, 0, 3, 1, 2}));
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

TEST_F(ServerMapTest, DroppedFFallsFromAboveTheCarrierOrGoesHome)
{
    // A ceiling cell over column 2 and 3 of row 1.
    auto map = drawnMap({"..........", "..##......", "..........", "..........", "..........", ".........."});
    PlayerScope carrier(5, 100.0f, 60.0f, true);
    carrier.player->playerInfo.team = TEAM_BLUE;
    carrier.player->setState(PSTATE_CARRYING_F);
    map->fSpawners[1].atBase = 0;
    map->dropF(carrier.player);
    EXPECT_FALSE(carrier.player->hasState(PSTATE_CARRYING_F));
    EXPECT_EQ(+map->fSpawners[1].dropX, 93.0f);  // the red F: the carrier is blue
    EXPECT_EQ(+map->fSpawners[1].dropY, 27.0f);
    EXPECT_FALSE(map->fReturnTimers[1].stopped);
    EXPECT_TRUE(map->fReturnTimers[0].stopped);

    // Under the ceiling: the F's lower edge at the carrier's centre.
    carrier.player->x = 40.0f;
    carrier.player->y = 30.0f;  // lower edge in row (30 - 33 + 25) / 16 = 1, columns 2 and 3
    map->dropF(carrier.player);
    EXPECT_EQ(+map->fSpawners[1].dropX, 33.0f);
    EXPECT_EQ(+map->fSpawners[1].dropY, 16.0f);

    // Left alone for more than 60 s: home.
    age(map->fReturnTimers[1], 60001);
    map->update(0.0f);
    EXPECT_EQ(+map->fSpawners[1].atBase, 1);
    EXPECT_EQ(+map->fSpawners[1].dropX, -9001.0f);
    EXPECT_TRUE(map->fReturnTimers[1].stopped);
    EXPECT_EQ(map->fReturnTimers[1].elapsedTime, 0u);

    // Outside the map: home at once.
    map->fSpawners[1].atBase = 0;
    carrier.player->x = -25.6f;  // drop x -32.6
    map->dropF(carrier.player);
    EXPECT_EQ(+map->fSpawners[1].atBase, 1);
    EXPECT_TRUE(map->fReturnTimers[1].stopped);
}

TEST_F(ServerMapTest, NewFTypesDifferBetweenTeams)
{
    auto map = drawnMap({"..."});
    for (unsigned seed = 0; seed < 30; ++seed)
    {
        std::srand(seed);
        testing::internal::CaptureStdout();
        map->setNewFs();
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(+map->fSpawners[0].fType, +map->fSpawners[1].fType);
        EXPECT_NE(output.find("Capture object for blue team will be " + g_fTypeNames[map->fSpawners[0].fType] + "."),
            std::string::npos);
    }
}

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
