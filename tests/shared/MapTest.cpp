#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <boost/filesystem.hpp>

#include "BitStream.h"
#include "Directory.h"
#include "Map.h"
#include "MapWriter.h"
#include "TestClient.h"

namespace fs = boost::filesystem;

// Fields of packed records are compared as values (+record.field): gtest takes its arguments
// by reference, and a reference to a misaligned field is not allowed.

namespace
{

// Whole-record wire form: every byte of the record in reverse order.
template <typename T>
std::vector<uint8_t> wholeRecordBytes(const T& record)
{
    RakNet::BitStream bs;
    bs.Write(record);
    return streamBytes(bs);
}

Tile makeTile(uint8_t tilesetX0, uint8_t flags)
{
    Tile tile;
    tile.tilesetX[0] = tilesetX0;
    tile.flags = flags;
    return tile;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

int countLinesStartingWith(const std::string& text, const std::string& prefix)
{
    int count = 0;
    for (const std::string& line : lines(text))
        count += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

// '#' solid, '%' solid and destructible, 'H' climbable, '^' deadly, 't' tagged, 'h' hidden.
const std::map<char, Tile> LEGEND = {
    {'#', makeTile(1, TILE_FLAG_SOLID)},
    {'%', makeTile(2, TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE)},
    {'H', makeTile(3, TILE_FLAG_CLIMBABLE)},
    {'^', makeTile(4, TILE_FLAG_DEADLY)},
    {'t', makeTile(5, TILE_FLAG_TAGGED)},
    {'h', makeTile(6, TILE_FLAG_HIDDEN)},
};

// A 5 x 3 map: a ladder, a deadly cell, a tagged and a hidden cell over a floor.
MapWriter smallMap()
{
    MapWriter writer(5, 3);
    writer.name = "Small";
    writer.tilesetFilename = "tiles.png";
    std::string error;
    EXPECT_TRUE(writer.drawTiles({"H.t.h",
                                  "H^..P",
                                  "##%##"},
                    LEGEND, error))
        << error;
    return writer;
}

class MapFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedDirectory = g_currentDirectory;
        root = fs::temp_directory_path() / fs::unique_path("zub-map-%%%%-%%%%");
        fs::create_directories(root / "UserData" / "Maps");
        g_currentDirectory = root.string() + "/";
    }

    void TearDown() override
    {
        g_currentDirectory = savedDirectory;
        boost::system::error_code ec;
        fs::remove_all(root, ec);
    }

    void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream file((root / "UserData" / "Maps" / name).string(), std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    void writeMap(const std::string& name, const MapWriter& writer)
    {
        writeBytes(name, writer.build());
    }

    // Loads name into map; the output printed meanwhile goes to output.
    bool load(Map& map, const std::string& name, std::string& output, bool headerOnly = false)
    {
        testing::internal::CaptureStdout();
        const bool result = map.load(name, headerOnly);
        output = testing::internal::GetCapturedStdout();
        return result;
    }

    void expectRefused(const std::string& name, const std::string& why)
    {
        SCOPED_TRACE(why);
        Map map;
        std::string output;
        EXPECT_FALSE(load(map, name, output));
        EXPECT_EQ(countLinesStartingWith(output, "Error: "), 1) << output;
        EXPECT_NE(output.find("UserData/Maps/" + name), std::string::npos) << output;
        EXPECT_FALSE(map.isLoaded());
        EXPECT_EQ(map.width, 0);
        EXPECT_EQ(map.height, 0);
        EXPECT_TRUE(map.tiles.empty());
        EXPECT_FALSE(map.isTileSolid(0, 0));
    }

    std::string savedDirectory;
    fs::path root;
};

}  // namespace

TEST(MapRecordTest, WholeRecordWireFormReversesAllBytes)
{
    Tile tile;
    const uint8_t tileBytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x09, 0x0B};
    std::memcpy(&tile, tileBytes, sizeof(tile));
    EXPECT_EQ(+tile.tag, 0x090A);
    EXPECT_EQ(tile.damage, 0x0B);
    EXPECT_EQ(wholeRecordBytes(tile), (std::vector<uint8_t>{0x0B, 0x09, 0x0A, 8, 7, 6, 5, 4, 3, 2, 1}));

    PackedTile packed;
    packed.runLength = 0x1234;
    packed.tile = tile;
    EXPECT_EQ(wholeRecordBytes(packed),
        (std::vector<uint8_t>{0x0B, 0x09, 0x0A, 8, 7, 6, 5, 4, 3, 2, 1, 0x12, 0x34}));

    MoPlayerSpawner spawner;
    spawner.x = 1.0f;
    spawner.y = -2.0f;
    EXPECT_EQ(wholeRecordBytes(spawner),
        (std::vector<uint8_t>{0xC0, 0, 0, 0, 0x3F, 0x80, 0, 0, 0x00, 0x08, 0x01}));

    MoWeaponSpawner weapon;
    weapon.x = 16.0f;
    weapon.y = 32.0f;
    weapon.allowMask[0] = 0x01020304;
    weapon.allowMask[7] = 0x80000000;
    weapon.respawnSeconds = 15;
    weapon.currentItem = 0x0102;
    std::vector<uint8_t> expectedWeapon = {0x01, 0x02, 0x00, 0x0F, 0x80, 0, 0, 0};
    expectedWeapon.insert(expectedWeapon.end(), 24, 0);
    const std::vector<uint8_t> weaponTail = {1, 2, 3, 4, 0x42, 0, 0, 0, 0x41, 0x80, 0, 0, 0x00, 0x2C, 0x02};
    expectedWeapon.insert(expectedWeapon.end(), weaponTail.begin(), weaponTail.end());
    EXPECT_EQ(wholeRecordBytes(weapon), expectedWeapon);

    MoPlPuSpawner plPu;
    plPu.x = 0.5f;
    plPu.y = 4.0f;
    plPu.allowMask = 0x80000206;
    plPu.respawnSeconds = 30;
    plPu.currentItem = 9;
    EXPECT_EQ(wholeRecordBytes(plPu), (std::vector<uint8_t>{0x00, 0x09, 0x00, 0x1E, 0x80, 0x00, 0x02, 0x06, 0x40,
                                          0x80, 0, 0, 0x3F, 0, 0, 0, 0x00, 0x10, 0x07}));

    MoFSpawner f;
    f.type = MAP_OBJECT_F_SPAWNER_BLUE;
    f.x = 100.0f;
    f.y = 200.0f;
    f.atBase = 1;
    f.fType = 11;
    f.dropX = -9001.0f;
    f.dropY = 2.0f;
    EXPECT_EQ(wholeRecordBytes(f), (std::vector<uint8_t>{0x40, 0, 0, 0, 0xC6, 0x0C, 0xA4, 0x00, 0x0B, 0x01, 0x43,
                                       0x48, 0, 0, 0x42, 0xC8, 0, 0, 0x00, 0x12, 0x09}));

    MoBuildTile build;
    build.x = 24.0f;
    build.y = 40.0f;
    build.tilesetX = 3;
    build.tilesetY = 4;
    build.health = 50;
    build.flags = 3;
    build.tag = 0x0102;
    EXPECT_EQ(wholeRecordBytes(build), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x32, 0x04, 0x03, 0x42, 0x20, 0, 0,
                                           0x41, 0xC0, 0, 0, 0x00, 0x0E, 0x06}));
}

TEST(MapRecordTest, NewMapHasDocumentedDefaults)
{
    const Map map;
    EXPECT_EQ(map.fileName, "map.zbm");
    EXPECT_EQ(map.gravity, 1.0f);
    EXPECT_EQ(map.friction, 1.0f);
    EXPECT_EQ(std::vector<uint8_t>(map.colorTop, map.colorTop + 4), (std::vector<uint8_t>{32, 48, 64, 255}));
    EXPECT_EQ(map.colorBottom[0], 255);
    EXPECT_FALSE(map.tilesPacked);
    EXPECT_FALSE(map.isLoaded());
    for (int team : {TEAM_BLUE, TEAM_RED})
    {
        const MoFSpawner& f = map.fSpawners[team - 1];
        EXPECT_EQ(f.type, team == TEAM_BLUE ? MAP_OBJECT_F_SPAWNER_BLUE : MAP_OBJECT_F_SPAWNER_RED);
        EXPECT_EQ(+f.payloadLength, 18);
        EXPECT_EQ(+f.x, -9001.0f);
        EXPECT_EQ(+f.y, -9001.0f);
        EXPECT_EQ(+f.dropX, -9001.0f);
        EXPECT_EQ(+f.dropY, -9001.0f);
        EXPECT_EQ(f.atBase, 1);
        EXPECT_EQ(f.fType, 0);
    }
}

TEST_F(MapFileTest, ReadsSmallMapInPackedAndPlainForm)
{
    for (bool packed : {true, false})
    {
        SCOPED_TRACE(packed ? "packed" : "plain");
        MapWriter writer = smallMap();
        writer.packed = packed;
        writeMap("small.zbm", writer);

        Map map;
        std::string output;
        ASSERT_TRUE(load(map, "small.zbm", output));
        EXPECT_EQ(output, "");
        EXPECT_TRUE(map.isLoaded());
        EXPECT_EQ(map.tilesPacked, packed);
        EXPECT_EQ(map.getWidth(), 5);
        EXPECT_EQ(map.getHeight(), 3);
        EXPECT_EQ(map.getWidthInPixels(), 80);
        EXPECT_EQ(map.getHeightInPixels(), 48);
        EXPECT_EQ(map.getName(), "Small");
        EXPECT_EQ(map.getTilesetFilename(), "tiles.png");
        EXPECT_EQ(map.getFileName(), "small.zbm");
        EXPECT_EQ(map.tiles, writer.tiles);
        ASSERT_EQ(map.packedRows.size(), 3u);
        EXPECT_TRUE(map.packedRows[0].empty());

        EXPECT_TRUE(map.isTileSolid(0, 2));
        EXPECT_FALSE(map.isTileDestructible(0, 2));
        EXPECT_TRUE(map.isTileDestructible(2, 2));
        EXPECT_TRUE(map.isTileClimbable(0, 0));
        EXPECT_TRUE(map.isTileDeadly(1, 1));
        EXPECT_TRUE(map.isTileTagged(2, 0));
        EXPECT_TRUE(map.isTileHidden(4, 0));
        EXPECT_FALSE(map.isTileSolid(1, 1));

        ASSERT_EQ(map.playerSpawners.size(), 1u);
        EXPECT_EQ(+map.playerSpawners[0].x, 4 * 16 - 1.0f);
        EXPECT_EQ(+map.playerSpawners[0].y, 2 * 16 - 30.0f);
    }
}

TEST_F(MapFileTest, TileQueriesOutsideTheMapAreFalse)
{
    MapWriter writer(5, 3);
    for (auto& row : writer.tiles)
        for (Tile& tile : row)
            tile.flags = 0x3F;
    writeMap("full.zbm", writer);
    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "full.zbm", output));
    EXPECT_TRUE(map.isTileSolid(4, 2));
    for (const auto& cell : std::vector<std::pair<int, int>>{{-1, 0}, {5, 0}, {0, -1}, {0, 3}, {-100000, 100000}})
    {
        EXPECT_FALSE(map.isTileSolid(cell.first, cell.second));
        EXPECT_FALSE(map.isTileDestructible(cell.first, cell.second));
        EXPECT_FALSE(map.isTileDeadly(cell.first, cell.second));
        EXPECT_FALSE(map.isTileClimbable(cell.first, cell.second));
        EXPECT_FALSE(map.isTileTagged(cell.first, cell.second));
        EXPECT_FALSE(map.isTileHidden(cell.first, cell.second));
    }
}

TEST_F(MapFileTest, ColourTagSetsBothColoursAndNoneScriptIsEmpty)
{
    MapWriter writer(2, 1);
    ZbmBytes entries;
    entries.u8(MAP_HEADER_COLOR_TOP).u8(10).u8(20).u8(30).u8(40);
    entries.u8(MAP_HEADER_SCRIPT).line("None");
    entries.u8(MAP_HEADER_NONE);
    writer.headerEntries = entries.bytes;
    writer.packed = false;
    writeMap("colour.zbm", writer);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "colour.zbm", output));
    EXPECT_EQ(std::vector<uint8_t>(map.colorTop, map.colorTop + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    EXPECT_EQ(std::vector<uint8_t>(map.colorBottom, map.colorBottom + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    EXPECT_EQ(map.getScriptFilename(), "");
}

TEST_F(MapFileTest, HeaderEntriesInAnyOrderLaterOnesWin)
{
    MapWriter writer(2, 1);
    ZbmBytes entries;
    entries.u8(MAP_HEADER_COLOR_BOTTOM).u8(1).u8(2).u8(3).u8(4);
    entries.u8(MAP_HEADER_GROUND_SPRITES_BACK).line("back.png");
    entries.u8(MAP_HEADER_GROUND_SPRITES_MID).line("None");
    entries.u8(MAP_HEADER_GRAVITY).f32(0.5f);
    entries.u8(MAP_HEADER_FRICTION).f32(2.0f);
    entries.u8(MAP_HEADER_SCRIPT).line("scripts/a.lua");
    entries.u8(MAP_HEADER_GRAVITY).f32(0.25f);
    entries.u8(MAP_HEADER_COLOR_TOP).u8(9).u8(8).u8(7).u8(6);  // overwrites the bottom colour too
    entries.u8(MAP_HEADER_NONE);
    writer.headerEntries = entries.bytes;
    writer.packed = false;
    writeMap("order.zbm", writer);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "order.zbm", output));
    EXPECT_EQ(map.groundSpritesBack, "back.png");
    EXPECT_EQ(map.groundSpritesMid, "");
    EXPECT_EQ(map.gravity, 0.25f);
    EXPECT_EQ(map.friction, 2.0f);
    EXPECT_EQ(map.getScriptFilename(), "scripts/a.lua");
    EXPECT_EQ(std::vector<uint8_t>(map.colorBottom, map.colorBottom + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
}

TEST_F(MapFileTest, UnknownHeaderTagWarnsAndNextByteIsATag)
{
    MapWriter writer(2, 1);
    ZbmBytes entries;
    entries.u8(9).u8(200).u8(MAP_HEADER_GRAVITY).f32(3.0f).u8(MAP_HEADER_NONE);
    writer.headerEntries = entries.bytes;
    writer.packed = false;
    writeMap("tags.zbm", writer);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "tags.zbm", output));
    EXPECT_EQ(output,
        "Warning: Unknown map background info type detected (9).\n"
        "Warning: Unknown map background info type detected (200).\n");
    EXPECT_EQ(map.gravity, 3.0f);
}

TEST_F(MapFileTest, PackedRowEndsAtRunLengthZero)
{
    MapWriter writer(5, 2);
    writer.packed = true;
    Tile a = makeTile(7, TILE_FLAG_SOLID);
    a.health = 40;
    a.tag = 0x0203;
    ZbmBytes rows;
    rows.u16(3).record(a);
    rows.u16(0).record(makeTile(99, 0x3F));  // the end pair's tile is not used
    rows.u16(0).record(Tile());
    writer.tileSection = rows.bytes;
    writeMap("runs.zbm", writer);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "runs.zbm", output));
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(map.tiles[0][x], x < 3 ? a : Tile()) << x;
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(map.tiles[1][x], Tile()) << x;
}

TEST_F(MapFileTest, PlainTilesAreColumnMajor)
{
    MapWriter writer(2, 3);
    writer.packed = false;
    ZbmBytes plain;
    for (uint8_t k = 1; k <= 6; ++k)
        plain.record(makeTile(k, 0));
    writer.tileSection = plain.bytes;
    writeMap("plain.zbm", writer);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "plain.zbm", output));
    // File order (column, row): (0,0), (0,1), (0,2), (1,0), (1,1), (1,2).
    EXPECT_EQ(map.tiles[0][0].tilesetX[0], 1);
    EXPECT_EQ(map.tiles[1][0].tilesetX[0], 2);
    EXPECT_EQ(map.tiles[2][0].tilesetX[0], 3);
    EXPECT_EQ(map.tiles[0][1].tilesetX[0], 4);
    EXPECT_EQ(map.tiles[1][1].tilesetX[0], 5);
    EXPECT_EQ(map.tiles[2][1].tilesetX[0], 6);
}

TEST_F(MapFileTest, ShortTileRecordsLeaveTheRestZero)
{
    for (bool packed : {true, false})
    {
        SCOPED_TRACE(packed ? "packed" : "plain");
        MapWriter writer(3, 2);
        writer.packed = packed;
        writer.tileRecordSize = 7;
        Tile full = makeTile(5, TILE_FLAG_SOLID | TILE_FLAG_CLIMBABLE);
        full.tilesetY[2] = 9;
        full.health = 77;
        full.tag = 500;
        full.damage = 3;
        writer.tileAt(1, 1) = full;
        writeMap("short.zbm", writer);

        Map map;
        std::string output;
        ASSERT_TRUE(load(map, "short.zbm", output));
        Tile expected = full;
        expected.health = 0;
        expected.tag = 0;
        expected.damage = 0;
        EXPECT_EQ(map.tiles[1][1], expected);
        EXPECT_EQ(map.tiles[0][0], Tile());
    }
}

TEST_F(MapFileTest, ReadsEveryFileVersion)
{
    struct Case
    {
        uint16_t version;
        bool tagged;  // tagged header entries, else the top colour alone
        bool oldWarning;
    };
    const Case cases[] = {
        {0, true, true},
        {1, true, true},
        {2, false, true},
        {3, false, true},
        {4, false, true},
        {5, true, false},
        {6, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("version " + std::to_string(c.version));
        MapWriter writer = smallMap();
        writer.version = c.version;
        writer.packed = false;
        writer.colorTop[0] = 11;
        writer.colorBottom[0] = 22;
        writer.scriptFilename = "s.lua";
        writer.gravity = 2.0f;
        writer.thirdLine = "unused third line";
        writeMap("v.zbm", writer);

        Map map;
        std::string output;
        ASSERT_TRUE(load(map, "v.zbm", output));
        const std::string warning = "Warning: Old map version detected in file UserData/Maps/v.zbm. Try resaving it "
                                    "using the editor.\n";
        EXPECT_EQ(output, c.oldWarning ? warning : "");
        EXPECT_EQ(map.getName(), "Small");
        EXPECT_EQ(map.getTilesetFilename(), "tiles.png");
        EXPECT_EQ(map.tiles, writer.tiles);
        EXPECT_EQ(map.playerSpawners.size(), 1u);
        EXPECT_EQ(map.colorTop[0], 11);
        EXPECT_EQ(map.colorBottom[0], c.tagged ? 22 : 255);
        EXPECT_EQ(map.getScriptFilename(), c.tagged ? "s.lua" : "");
        EXPECT_EQ(map.gravity, c.tagged ? 2.0f : 1.0f);
    }
}

TEST_F(MapFileTest, HeaderOnlyStopsAfterTheHeader)
{
    writeMap("small.zbm", smallMap());
    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "small.zbm", output, true));
    EXPECT_EQ(map.getName(), "Small");
    EXPECT_EQ(map.getWidth(), 5);
    EXPECT_TRUE(map.tiles.empty());
    EXPECT_TRUE(map.playerSpawners.empty());
    EXPECT_FALSE(map.isTileSolid(0, 2));
}

TEST_F(MapFileTest, ObjectsGoToTheirListsInFileOrder)
{
    MapWriter writer(4, 2);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 1, 2);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_BLUE, 3, 4);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_RED, 5, 6);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 7, 8);
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 9, 10, 15, {1, 40});
    writer.addWeaponSpawner(MAP_OBJECT_GRENADE_SPAWNER, 11, 12, 20, {});
    writer.addPlPuSpawner(13, 14, 30, {3});
    writer.addFSpawner(MAP_OBJECT_F_SPAWNER_RED, 15, 16);
    writer.addFSpawner(MAP_OBJECT_F_SPAWNER_BLUE, 17, 18);
    writer.addFSpawner(MAP_OBJECT_F_SPAWNER_BLUE, 19, 20);  // the second blue base wins
    writeMap("objects.zbm", writer);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "objects.zbm", output));
    EXPECT_EQ(output, "");
    ASSERT_EQ(map.playerSpawners.size(), 2u);
    EXPECT_EQ(+map.playerSpawners[0].x, 1.0f);
    EXPECT_EQ(+map.playerSpawners[1].y, 8.0f);
    ASSERT_EQ(map.playerSpawnersBlue.size(), 1u);
    EXPECT_EQ(map.playerSpawnersBlue[0].type, MAP_OBJECT_PLAYER_SPAWNER_BLUE);
    EXPECT_EQ(+map.playerSpawnersBlue[0].x, 3.0f);
    ASSERT_EQ(map.playerSpawnersRed.size(), 1u);
    EXPECT_EQ(+map.playerSpawnersRed[0].y, 6.0f);
    ASSERT_EQ(map.weaponSpawners.size(), 1u);
    EXPECT_EQ(+map.weaponSpawners[0].allowMask[0], 1u << 1);
    EXPECT_EQ(+map.weaponSpawners[0].allowMask[1], 1u << 8);
    EXPECT_EQ(+map.weaponSpawners[0].respawnSeconds, 15);
    ASSERT_EQ(map.grenadeSpawners.size(), 1u);
    EXPECT_EQ(+map.grenadeSpawners[0].allowMask[7], 1u << 31);
    ASSERT_EQ(map.plPuSpawners.size(), 1u);
    EXPECT_EQ(+map.plPuSpawners[0].allowMask, 1u << 3);
    EXPECT_EQ(+map.plPuSpawners[0].respawnSeconds, 30);
    EXPECT_EQ(map.fSpawners[0].type, MAP_OBJECT_F_SPAWNER_BLUE);
    EXPECT_EQ(+map.fSpawners[0].x, 19.0f);
    EXPECT_EQ(+map.fSpawners[1].x, 15.0f);
    EXPECT_EQ(map.fSpawners[1].atBase, 1);
    EXPECT_EQ(+map.fSpawners[1].dropX, -9001.0f);
}

TEST_F(MapFileTest, UnknownObjectTypesAreSkippedByPayloadLength)
{
    MapWriter writer(4, 2);
    MoBuildTile build;  // type 6: skipped in map files
    writer.objects.record(build);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 1, 2);
    MoFSpawner plainF;  // type 8: no team, skipped
    writer.objects.record(plainF);
    writer.objects.u8(200).u16(3).u8(1).u8(2).u8(3);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_RED, 3, 4);
    writeMap("skip.zbm", writer);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "skip.zbm", output));
    EXPECT_EQ(countLinesStartingWith(output, "Warning: Unknown object type in file. Skipping..."), 3) << output;
    EXPECT_EQ(lines(output).size(), 3u);
    EXPECT_EQ(map.playerSpawners.size(), 1u);
    EXPECT_EQ(map.playerSpawnersRed.size(), 1u);
    EXPECT_EQ(+map.fSpawners[0].x, -9001.0f);
    EXPECT_TRUE(map.buildTilePiles.empty());
}

TEST_F(MapFileTest, SeventeenSkippedObjectsAbortTheObjectList)
{
    const std::string warning = "Warning: Unknown object type in file. Skipping...";
    const std::string abort = "Error: Problem loading map objects. Aborting...";

    MapWriter sixteen(2, 1);
    for (int i = 0; i < 16; ++i)
        sixteen.objects.u8(50).u16(0);
    sixteen.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 1, 1);
    writeMap("sixteen.zbm", sixteen);
    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "sixteen.zbm", output));
    EXPECT_EQ(countLinesStartingWith(output, warning), 16);
    EXPECT_EQ(countLinesStartingWith(output, abort), 0);
    EXPECT_EQ(map.playerSpawners.size(), 1u);

    MapWriter seventeen(2, 1);
    seventeen.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 1, 1);
    for (int i = 0; i < 17; ++i)
        seventeen.objects.u8(50).u16(0);
    seventeen.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 2, 2);
    writeMap("seventeen.zbm", seventeen);
    ASSERT_TRUE(load(map, "seventeen.zbm", output));
    EXPECT_EQ(countLinesStartingWith(output, warning), 17);
    EXPECT_EQ(lines(output).back(), abort);
    ASSERT_EQ(map.playerSpawners.size(), 1u);
    EXPECT_EQ(+map.playerSpawners[0].x, 1.0f);
}

TEST_F(MapFileTest, ObjectListWithoutEndMarkerKeepsWhatWasRead)
{
    MapWriter writer(2, 1);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 1, 1);
    writer.endObjects = false;
    writeMap("noend.zbm", writer);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "noend.zbm", output));
    EXPECT_EQ(countLinesStartingWith(output, "Warning: Unknown object type in file. Skipping..."), 17);
    EXPECT_EQ(lines(output).size(), 18u);
    EXPECT_EQ(lines(output).back(), "Error: Problem loading map objects. Aborting...");
    EXPECT_EQ(map.playerSpawners.size(), 1u);
    EXPECT_TRUE(map.isLoaded());
}

TEST_F(MapFileTest, ObjectCutShortIsNotAppended)
{
    MapWriter writer(2, 1);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 1, 1);
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 1, 1, 15, {});
    writer.addFSpawner(MAP_OBJECT_F_SPAWNER_BLUE, 50, 60);
    writer.endObjects = false;
    std::vector<uint8_t> bytes = writer.build();
    bytes.resize(bytes.size() - 5);  // the F record loses its last bytes
    writeBytes("cut.zbm", bytes);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "cut.zbm", output));
    EXPECT_EQ(map.playerSpawners.size(), 1u);
    EXPECT_EQ(map.weaponSpawners.size(), 1u);
    EXPECT_EQ(+map.fSpawners[0].x, -9001.0f);
    EXPECT_EQ(lines(output).back(), "Error: Problem loading map objects. Aborting...");
}

TEST_F(MapFileTest, RefusesMalformedFiles)
{
    {
        MapWriter writer(3, 2);
        writer.tileRecordSize = 12;
        writeMap("recordsize.zbm", writer);
        expectRefused("recordsize.zbm", "tile record size above 11");
    }
    {
        MapWriter writer(3, 2);
        writer.packed = true;
        ZbmBytes rows;
        rows.u16(2).record(makeTile(1, 1)).u16(2).record(makeTile(2, 1)).u16(0).record(Tile());
        rows.u16(0).record(Tile());
        writer.tileSection = rows.bytes;
        writeMap("runs.zbm", writer);
        expectRefused("runs.zbm", "runs longer than the row");
    }
    {
        MapWriter writer(3, 1);
        writer.packed = true;
        ZbmBytes rows;
        rows.u16(3).record(makeTile(1, 1)).u16(1).record(makeTile(2, 1)).u16(0).record(Tile());
        writer.tileSection = rows.bytes;
        writeMap("fullrow.zbm", writer);
        expectRefused("fullrow.zbm", "a run after a full row");
    }
    {
        MapWriter writer(3, 1);
        writer.packed = true;
        ZbmBytes rows;
        rows.u16(0xFFFF).record(makeTile(1, 1)).u16(0).record(Tile());
        writer.tileSection = rows.bytes;
        writeMap("longrun.zbm", writer);
        expectRefused("longrun.zbm", "a run of 65535");
    }
    const std::pair<int, int> badSizes[] = {{0, 3}, {3, 0}, {0, 0}, {MAP_MAX_DIMENSIONS + 1, 1}, {1, MAP_MAX_DIMENSIONS + 1},
        {0xFFFF, 0xFFFF}};
    for (const auto& size : badSizes)
    {
        MapWriter writer(0, 0);  // no tile grid: only the header is written
        writer.width = static_cast<uint16_t>(size.first);
        writer.height = static_cast<uint16_t>(size.second);
        writer.tileSection = std::vector<uint8_t>();
        writeMap("size.zbm", writer);
        expectRefused("size.zbm", std::to_string(size.first) + " x " + std::to_string(size.second));
    }
}

TEST_F(MapFileTest, LargestDimensionIsAccepted)
{
    MapWriter writer(MAP_MAX_DIMENSIONS, 2);
    writer.packed = true;
    writeMap("wide.zbm", writer);
    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "wide.zbm", output));
    EXPECT_EQ(map.getWidth(), MAP_MAX_DIMENSIONS);
    EXPECT_EQ(map.tiles[1].size(), static_cast<std::size_t>(MAP_MAX_DIMENSIONS));
}

TEST_F(MapFileTest, RefusesFilesEndingInsideHeaderOrTiles)
{
    for (bool packed : {true, false})
    {
        MapWriter writer = smallMap();
        writer.packed = packed;
        writer.groundSpritesBack = "back.png";
        writer.objects = ZbmBytes();
        writer.endObjects = false;
        const std::vector<uint8_t> whole = writer.build();
        // Every cut before the last tile byte leaves the header or the tiles unfinished.
        for (std::size_t length = 0; length < whole.size(); ++length)
        {
            writeBytes("cut.zbm", std::vector<uint8_t>(whole.begin(), whole.begin() + length));
            expectRefused("cut.zbm", std::string(packed ? "packed" : "plain") + ", cut at " + std::to_string(length));
        }
    }
}

TEST_F(MapFileTest, RefusedFileLeavesNoPartialMap)
{
    writeMap("good.zbm", smallMap());
    MapWriter bad = smallMap();
    bad.tileRecordSize = 12;
    writeMap("bad.zbm", bad);

    Map map;
    std::string output;
    ASSERT_TRUE(load(map, "good.zbm", output));
    EXPECT_FALSE(load(map, "bad.zbm", output));
    EXPECT_EQ(map.getFileName(), "bad.zbm");
    EXPECT_EQ(map.getName(), "");
    EXPECT_TRUE(map.tiles.empty());
    EXPECT_TRUE(map.playerSpawners.empty());
}

TEST_F(MapFileTest, MissingFileIsAnError)
{
    Map map;
    std::string output;
    EXPECT_FALSE(load(map, "nothere.zbm", output));
    EXPECT_EQ(output, "Error: Failed to open map file UserData/Maps/nothere.zbm.\n");
    EXPECT_FALSE(map.isLoaded());
    EXPECT_EQ(map.getFileName(), "nothere.zbm");
}

TEST(MapPackTest, PackRowMergesEqualNeighboursOnly)
{
    Map map;
    map.width = 4;
    map.height = 1;
    const Tile a = makeTile(1, TILE_FLAG_SOLID);
    const Tile b = makeTile(2, TILE_FLAG_SOLID);
    map.tiles = {{a, a, b, a}};
    map.packedRows.assign(1, {});
    map.packRow(0);
    ASSERT_EQ(map.packedRows[0].size(), 3u);
    EXPECT_EQ(+map.packedRows[0][0].runLength, 2);
    EXPECT_EQ(map.packedRows[0][0].tile, a);
    EXPECT_EQ(+map.packedRows[0][1].runLength, 1);
    EXPECT_EQ(map.packedRows[0][1].tile, b);
    EXPECT_EQ(+map.packedRows[0][2].runLength, 1);
    EXPECT_EQ(map.packedRows[0][2].tile, a);

    Tile damaged = a;
    damaged.damage = 1;
    Tile otherLayer = a;
    otherLayer.tilesetX[2] = 1;
    map.tiles = {{a, damaged, otherLayer, otherLayer}};
    map.packRow(0);
    ASSERT_EQ(map.packedRows[0].size(), 3u);
    EXPECT_EQ(+map.packedRows[0][2].runLength, 2);

    const std::vector<std::vector<PackedTile>> before = map.packedRows;
    map.tiles = {{b, b, b, b}};
    map.packRow(1);
    map.packRow(-1);
    EXPECT_EQ(map.packedRows.size(), 1u);
    EXPECT_EQ(map.packedRows[0].size(), before[0].size());
}

TEST(MapPackTest, PackTilesWithoutPackedRowsDoesNothing)
{
    Map map;
    map.width = 2;
    map.height = 1;
    map.tiles = {{Tile(), Tile()}};
    map.packTiles();
    EXPECT_TRUE(map.packedRows.empty());
}

namespace
{

// A 20 x 6 map with a solid floor on row 3.
Map mapWithFloor()
{
    Map map;
    map.width = 20;
    map.height = 6;
    map.tiles.assign(6, std::vector<Tile>(20));
    for (Tile& tile : map.tiles[3])
        tile.flags = TILE_FLAG_SOLID;
    return map;
}

void dropF(Map& map, int team, float x, float y)
{
    MoFSpawner& f = map.fSpawners[team - 1];
    f.x = 50.0f;
    f.y = 60.0f;
    f.atBase = 0;
    f.dropX = x;
    f.dropY = y;
}

// A map that names its team count and records the F handed back to their bases.
class TeamsMap : public Map
{
public:
    explicit TeamsMap(const Map& map) : Map(map) {}
    int getTeamCount() const override { return teams; }
    void returnF(uint8_t team) override
    {
        returned.push_back(team);
        Map::returnF(team);
    }

    int teams = 2;
    std::vector<uint8_t> returned;
};

}  // namespace

TEST(MapUpdateTest, DroppedFFallsAndRestsOnSolidRow)
{
    Map map = mapWithFloor();
    dropF(map, TEAM_BLUE, 100.0f, 10.0f);
    for (int step = 0; step < 200; ++step)
        map.update(0.015f);
    EXPECT_FLOAT_EQ(+map.fSpawners[0].dropY, 16.0f);
    EXPECT_EQ(+map.fSpawners[0].dropX, 100.0f);
    EXPECT_EQ(map.fSpawners[0].atBase, 0);
}

TEST(MapUpdateTest, FAtBaseOrCarriedDoesNotMove)
{
    Map map = mapWithFloor();
    dropF(map, TEAM_BLUE, 100.0f, 10.0f);
    map.fSpawners[0].atBase = 1;
    dropF(map, TEAM_RED, -9001.0f, -9001.0f);  // carried
    map.update(1.0f);
    EXPECT_EQ(+map.fSpawners[0].dropY, 10.0f);
    EXPECT_EQ(+map.fSpawners[1].dropY, -9001.0f);
}

TEST(MapUpdateTest, FLeavingTheMapGoesHome)
{
    const std::pair<float, float> outside[] = {{100.0f, 6 * 16 + 1.0f}, {-33.0f, 10.0f}, {20 * 16 + 1.0f, 10.0f},
        {100.0f, -40.0f}};
    for (const auto& position : outside)
    {
        Map map = mapWithFloor();
        dropF(map, TEAM_RED, position.first, position.second);
        map.update(0.015f);
        EXPECT_EQ(map.fSpawners[1].atBase, 1);
        EXPECT_EQ(+map.fSpawners[1].dropX, -9001.0f);
        EXPECT_EQ(+map.fSpawners[1].dropY, -9001.0f);
    }
}

TEST(MapUpdateTest, FLeavingTheMapIsHandedToReturnF)
{
    TeamsMap map(mapWithFloor());
    dropF(map, TEAM_RED, 100.0f, 6 * 16 + 1.0f);
    dropF(map, TEAM_BLUE, 100.0f, 10.0f);
    map.update(0.015f);
    EXPECT_EQ(map.returned, std::vector<uint8_t>{TEAM_RED});
    EXPECT_EQ(map.fSpawners[1].atBase, 1);
    EXPECT_EQ(map.fSpawners[0].atBase, 0);
}

TEST(MapUpdateTest, TeamCountBoundsTheUpdate)
{
    TeamsMap map(mapWithFloor());
    dropF(map, TEAM_BLUE, 100.0f, 10.0f);
    map.teams = 0;
    map.update(1.0f);
    EXPECT_EQ(+map.fSpawners[0].dropY, 10.0f);

    // More teams than the map has F bases: only the two are stepped.
    map.teams = 255;
    map.update(0.1f);
    EXPECT_FLOAT_EQ(+map.fSpawners[0].dropY, 15.0f);
}

TEST(MapObjectTest, ObjectAtRectRespectsItemsOnlyAndStrictOverlap)
{
    Map map;
    MoPlayerSpawner spawn;
    spawn.x = 100.0f;
    spawn.y = 100.0f;
    map.playerSpawnersBlue.push_back(spawn);
    map.fSpawners[TEAM_RED - 1].x = 300.0f;
    map.fSpawners[TEAM_RED - 1].y = 300.0f;

    EXPECT_TRUE(map.isObjectAtRect(IntRect(110, 110, 4, 4), false, false));
    EXPECT_FALSE(map.isObjectAtRect(IntRect(110, 110, 4, 4), true, false));
    EXPECT_TRUE(map.isObjectAtRect(IntRect(331, 315, 10, 10), false, false));
    EXPECT_FALSE(map.isObjectAtRect(IntRect(332, 300, 10, 10), false, false));  // touches the base's edge

    MoWeaponSpawner weapon;
    weapon.x = 200.0f;
    weapon.y = 200.0f;
    map.weaponSpawners.push_back(weapon);
    EXPECT_TRUE(map.isObjectAtRect(IntRect(225, 215, 4, 4), true, false));
    EXPECT_FALSE(map.isObjectAtRect(IntRect(226, 200, 4, 4), true, false));  // touches the right edge

    MoBuildTile pileTop;
    pileTop.x = 500.5f;
    pileTop.y = 500.9f;
    map.buildTilePiles.add({pileTop});
    map.buildTilePiles.add({});
    EXPECT_TRUE(map.isObjectAtRect(IntRect(494, 494, 1, 1), true, false));
    EXPECT_FALSE(map.isObjectAtRect(IntRect(506, 494, 4, 4), true, false));
}

// A crafted map's pile far outside the map: its box stays within int, whatever the rectangle.
TEST(MapObjectTest, APileFarOutsideTheMapOverlapsNothingInIt)
{
    const float far[] = {3.0e9f, -3.0e9f, 1.0e38f, -1.0e38f, std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (const float x : far)
    {
        for (const float y : {x, 100.0f})
        {
            Map map;
            MoBuildTile top;
            top.x = x;
            top.y = y;
            map.buildTilePiles.add({top});
            EXPECT_FALSE(map.isObjectAtRect(IntRect(16, 16, 16, 16), true, false)) << x << ", " << y;
            const int edge = std::numeric_limits<int>::max();
            EXPECT_FALSE(map.isObjectAtRect(IntRect(edge - 8, edge - 8, 8, 8), true, false)) << x << ", " << y;
            const int low = std::numeric_limits<int>::min();
            EXPECT_FALSE(map.isObjectAtRect(IntRect(low, low, 8, 8), true, false)) << x << ", " << y;
        }
    }
}

// Among many piles, a pile is in the way by its first tile, wherever its top lies.
TEST(MapObjectTest, APileIsInTheWayByItsFirstTile)
{
    Map map;
    MoBuildTile tile;
    for (int column = 0; column < 40; ++column)
    {
        tile.x = float(column * MAP_TILE_SIZE + 8);
        tile.y = 24.0f;
        map.buildTilePiles.add({tile});
    }
    MoBuildTile bottom;
    bottom.x = 100.0f;
    bottom.y = 200.0f;
    MoBuildTile top;
    top.x = 300.0f;
    top.y = 400.0f;
    map.buildTilePiles.add({bottom, top});
    EXPECT_TRUE(map.isObjectAtRect(IntRect(96, 196, 16, 16), true, false));
    EXPECT_FALSE(map.isObjectAtRect(IntRect(296, 396, 16, 16), true, false));
    Map copy = map;
    EXPECT_TRUE(copy.isObjectAtRect(IntRect(96, 196, 16, 16), true, false));
}

TEST(MapObjectTest, RemoveObjectAtPositionTakesTheFirstHit)
{
    Map map;
    MoPlayerSpawner spawn;
    spawn.x = 0.0f;
    spawn.y = 0.0f;
    map.playerSpawners = {spawn, spawn};
    MoPlPuSpawner plPu;
    plPu.x = 100.0f;
    plPu.y = 0.0f;
    map.plPuSpawners.push_back(plPu);
    map.fSpawners[0].x = 200.0f;
    map.fSpawners[0].y = 0.0f;

    EXPECT_TRUE(map.removeObjectAtPosition(5, 5));
    EXPECT_EQ(map.playerSpawners.size(), 1u);
    EXPECT_TRUE(map.removeObjectAtPosition(100, 0));
    EXPECT_TRUE(map.plPuSpawners.empty());
    EXPECT_FALSE(map.removeObjectAtPosition(116, 0));
    EXPECT_TRUE(map.removeObjectAtPosition(231, 15));
    EXPECT_EQ(+map.fSpawners[0].x, -9000.0f);
}
