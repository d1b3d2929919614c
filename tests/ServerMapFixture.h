#ifndef SERVER_MAP_FIXTURE_H
#define SERVER_MAP_FIXTURE_H

// The live map tests: a temporary working directory, maps drawn as text, registered players.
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
#include "Clock.h"
#include "Directory.h"
#include "GetTime.h"
#include "GrenadeTypeManager.h"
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

inline Tile makeTile(uint8_t tilesetX0, uint8_t flags, uint8_t health = 0, uint16_t tag = 0, uint8_t damage = 0)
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
inline void age(TimerC& timer, uint64_t ms)
{
    timer.startTime -= ms;
}

#endif
