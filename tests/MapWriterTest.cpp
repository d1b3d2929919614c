#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <boost/filesystem.hpp>

#include "Directory.h"
#include "Map.h"
#include "MapWriter.h"
#include "TestPaths.h"

namespace fs = boost::filesystem;

// Fields of packed records are compared as values (+record.field): gtest takes its arguments
// by reference, and a reference to a misaligned field is not allowed.

namespace
{

std::string readText(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<uint8_t> readBytes(const fs::path& path)
{
    const std::string text = readText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

const char* const SMALL_DESCRIPTION = R"(# A 5 x 3 test map.
name = Little Yard
tileset = tiles.png
back = hills.png
mid = None
script = yard.lua
gravity = 0.5
friction = 2
colortop = 1 2 3 4
colorbottom = 5 6 7 8
packed = no
weapons = 1 33
weaponrespawn = 12
grenades = all
poweruprespawn = 40

tile # 1 0 solid health=100
tile % 2 0 solid,destructible health=30 tag=7 layer1=3,4 layer2=5,6
tile H 3 0 climbable

map
PW.Gb
H.Ur.
##%##
end
)";

// Loads bytes as a map file in a temporary working directory.
class MapWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedDirectory = g_currentDirectory;
        root = fs::temp_directory_path() / fs::unique_path("zub-writer-%%%%-%%%%");
        fs::create_directories(root / "UserData" / "Maps");
        g_currentDirectory = root.string() + "/";
    }

    void TearDown() override
    {
        g_currentDirectory = savedDirectory;
        boost::system::error_code ec;
        fs::remove_all(root, ec);
    }

    bool load(const MapWriter& writer, Map& map, std::string& output)
    {
        std::string error;
        EXPECT_TRUE(writer.writeFile((root / "UserData" / "Maps" / "m.zbm").string(), error)) << error;
        testing::internal::CaptureStdout();
        const bool result = map.load("m.zbm", false);
        output = testing::internal::GetCapturedStdout();
        return result;
    }

    std::string savedDirectory;
    fs::path root;
};

}  // namespace

TEST_F(MapWriterTest, DescriptionRoundTripsThroughTheReader)
{
    MapWriter writer(0, 0);
    std::string error;
    ASSERT_TRUE(MapWriter::fromDescription(SMALL_DESCRIPTION, writer, error)) << error;
    Map map;
    std::string output;
    ASSERT_TRUE(load(writer, map, output));
    EXPECT_EQ(output, "");

    EXPECT_EQ(map.getName(), "Little Yard");
    EXPECT_EQ(map.getTilesetFilename(), "tiles.png");
    EXPECT_EQ(map.groundSpritesBack, "hills.png");
    EXPECT_EQ(map.groundSpritesMid, "");
    EXPECT_EQ(map.getScriptFilename(), "yard.lua");
    EXPECT_EQ(map.gravity, 0.5f);
    EXPECT_EQ(map.friction, 2.0f);
    EXPECT_EQ(std::vector<uint8_t>(map.colorTop, map.colorTop + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(map.colorBottom, map.colorBottom + 4), (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_FALSE(map.tilesPacked);
    ASSERT_EQ(map.getWidth(), 5);
    ASSERT_EQ(map.getHeight(), 3);

    EXPECT_TRUE(map.isTileSolid(0, 2));
    EXPECT_TRUE(map.isTileDestructible(2, 2));
    EXPECT_TRUE(map.isTileClimbable(0, 1));
    EXPECT_EQ(map.tiles[0][0], Tile());  // a marker cell stays empty
    const Tile& brick = map.tiles[2][2];
    EXPECT_EQ(brick.tilesetX[0], 2);
    EXPECT_EQ(brick.tilesetX[1], 3);
    EXPECT_EQ(brick.tilesetY[1], 4);
    EXPECT_EQ(brick.tilesetX[2], 5);
    EXPECT_EQ(brick.tilesetY[2], 6);
    EXPECT_EQ(brick.health, 30);
    EXPECT_EQ(+brick.tag, 7);

    // Objects stand on the floor of their cell.
    ASSERT_EQ(map.playerSpawners.size(), 1u);
    EXPECT_EQ(+map.playerSpawners[0].x, -1.0f);
    EXPECT_EQ(+map.playerSpawners[0].y, -14.0f);
    ASSERT_EQ(map.weaponSpawners.size(), 1u);
    EXPECT_EQ(+map.weaponSpawners[0].x, 11.0f);
    EXPECT_EQ(+map.weaponSpawners[0].y, 0.0f);
    EXPECT_EQ(+map.weaponSpawners[0].respawnSeconds, 12);
    EXPECT_EQ(+map.weaponSpawners[0].allowMask[0], 1u << 1);
    EXPECT_EQ(+map.weaponSpawners[0].allowMask[1], 1u << 1);
    EXPECT_EQ(+map.weaponSpawners[0].allowMask[7], 0u);
    ASSERT_EQ(map.grenadeSpawners.size(), 1u);
    EXPECT_EQ(+map.grenadeSpawners[0].x, 48.0f);
    EXPECT_EQ(+map.grenadeSpawners[0].allowMask[7], 1u << 31);
    ASSERT_EQ(map.plPuSpawners.size(), 1u);
    EXPECT_EQ(+map.plPuSpawners[0].y, 16.0f);
    EXPECT_EQ(+map.plPuSpawners[0].respawnSeconds, 40);
    EXPECT_EQ(+map.plPuSpawners[0].allowMask, 1u << 31);
    EXPECT_EQ(+map.fSpawners[TEAM_BLUE - 1].x, 56.0f);
    EXPECT_EQ(+map.fSpawners[TEAM_BLUE - 1].y, 0.0f);
    EXPECT_EQ(+map.fSpawners[TEAM_RED - 1].x, 40.0f);
    EXPECT_EQ(+map.fSpawners[TEAM_RED - 1].y, 16.0f);
    EXPECT_EQ(map.fSpawners[TEAM_RED - 1].atBase, 1);
}

TEST_F(MapWriterTest, PackedAndPlainFormsLoadTheSameTiles)
{
    MapWriter writer(0, 0);
    std::string error;
    ASSERT_TRUE(MapWriter::fromDescription(SMALL_DESCRIPTION, writer, error)) << error;
    Map plain;
    Map packed;
    std::string output;
    writer.packed = false;
    ASSERT_TRUE(load(writer, plain, output));
    writer.packed = true;
    ASSERT_TRUE(load(writer, packed, output));
    EXPECT_TRUE(packed.tilesPacked);
    EXPECT_EQ(plain.tiles, packed.tiles);
    EXPECT_EQ(packed.tiles, writer.tiles);
}

TEST(MapWriterDescriptionTest, MalformedDescriptionsNameTheLine)
{
    struct Case
    {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"map\n..\n..\nend\nmap\n..\nend\n", "line 5: a second map block"},
        {"name = x\n", "no map block"},
        {"map\n...\n", "map block without end"},
        {"map\n...\n..\nend\n", "art row 1 has 2 columns"},
        {"map\n.x.\nend\n", "unknown tile character 'x'"},
        {"tile P 1 0 solid\nmap\n.\nend\n", "line 1: 'P' is reserved"},
        {"tile # 1 0 sticky\n", "line 1: expected: tile"},
        {"tile # 1\n", "line 1: expected: tile"},
        {"tile # 1 0 health=300\n", "line 1: expected: tile"},
        {"\n\nsize = 3\n", "line 3: unknown key or bad value: size"},
        {"colortop = 1 2 3\n", "bad value for colortop"},
        {"packed = maybe\n", "bad value for packed"},
        {"weapons = 1 256\n", "bad value for weapons"},
        // Bit 255 of a mask and bit 31 of a power-up mask mean every item; no id may alias them.
        {"weapons = 255\n", "bad value for weapons"},
        {"grenades = 255\n", "bad value for grenades"},
        {"powerups = 31\n", "bad value for powerups"},
        {"powerups = 10\n", "bad value for powerups"},
        {"powerups = 0\n", "bad value for powerups"},
        {"just words\n", "expected key = value"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        MapWriter writer(0, 0);
        std::string error;
        EXPECT_FALSE(MapWriter::fromDescription(c.text, writer, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The committed example maps are exactly what their descriptions produce, and each is playable
// in the game mode it was made for.
TEST(ExampleDataTest, ExampleMapsMatchTheirDescriptions)
{
    const fs::path source(sourceDirPath());
    const fs::path server = source / "server";
    const std::string mapList = readText(server / "Settings" / "ServerMapList.cfg");
    std::set<std::string> listed;
    std::istringstream listStream(mapList);
    for (std::string line; std::getline(listStream, line);)
        listed.insert(line);

    const std::string savedDirectory = g_currentDirectory;
    g_currentDirectory = server.string() + "/";
    int count = 0;
    for (fs::directory_iterator it(source / "tools" / "maps"); it != fs::directory_iterator(); ++it)
    {
        if (it->path().extension() != ".txt")
            continue;
        ++count;
        const std::string mapName = it->path().stem().string() + ".zbm";
        SCOPED_TRACE(mapName);
        MapWriter writer(0, 0);
        std::string error;
        ASSERT_TRUE(MapWriter::fromDescription(readText(it->path()), writer, error)) << error;
        EXPECT_EQ(readBytes(server / "UserData" / "Maps" / mapName), writer.build())
            << "regenerate with zbm-make " << it->path().string();
        EXPECT_EQ(listed.count(mapName), 1u);

        Map map;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(map.load(mapName, false));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(fs::is_regular_file(server / "UserData" / "Tilesets" / map.getTilesetFilename()));
        EXPECT_TRUE(fs::is_regular_file(server / "UserData" / "MapGroundScenery" / map.groundSpritesBack));
        EXPECT_FALSE(map.playerSpawners.empty());
        EXPECT_FALSE(map.playerSpawnersBlue.empty());
        EXPECT_FALSE(map.playerSpawnersRed.empty());
        EXPECT_FALSE(map.weaponSpawners.empty());
        EXPECT_FALSE(map.grenadeSpawners.empty());
        EXPECT_FALSE(map.plPuSpawners.empty());
        if (mapName.compare(0, 4, "ctf_") == 0)
        {
            EXPECT_GT(+map.fSpawners[TEAM_BLUE - 1].x, -9000.0f);
            EXPECT_GT(+map.fSpawners[TEAM_RED - 1].x, -9000.0f);
        }
        bool solid = false, destructible = false, climbable = false, deadly = false;
        for (int y = 0; y < map.getHeight(); ++y)
        {
            for (int x = 0; x < map.getWidth(); ++x)
            {
                solid |= map.isTileSolid(x, y);
                destructible |= map.isTileDestructible(x, y);
                climbable |= map.isTileClimbable(x, y);
                deadly |= map.isTileDeadly(x, y);
            }
        }
        EXPECT_TRUE(solid && destructible && climbable && deadly);
        // A map script is its source beside the description: the example data links to it.
        if (!map.getScriptFilename().empty())
        {
            const fs::path script = server / "UserData" / "Maps" / map.getScriptFilename();
            const fs::path origin = source / "tools" / "maps" / map.getScriptFilename();
            EXPECT_EQ(readText(script), readText(origin)) << "regenerate with tools/make-example-data.sh";
            boost::system::error_code error;
            EXPECT_TRUE(fs::equivalent(script, origin, error)) << "regenerate with tools/make-example-data.sh";
        }
    }
    g_currentDirectory = savedDirectory;
    EXPECT_GE(count, 3);
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(count));
}

// The map-script fuzz target starts from the example script itself, not from a copy of it.
TEST(ExampleDataTest, TheMapScriptSeedIsTheExampleScript)
{
    const fs::path source(sourceDirPath());
    boost::system::error_code error;
    EXPECT_TRUE(fs::equivalent(source / "fuzz" / "corpus" / "MapScript" / "clockwork.lua",
        source / "tools" / "maps" / "dm_clockwork.lua", error))
        << "clockwork.lua should link to tools/maps/dm_clockwork.lua " << error.message();
}
