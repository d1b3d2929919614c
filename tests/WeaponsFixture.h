#ifndef WEAPONS_FIXTURE_H
#define WEAPONS_FIXTURE_H

// An arena on the in-process server for the weapon, projectile, grenade, tile and explosion tests: a
// map drawn as text with destructible tiles, spawn points and item spawners placed exactly, players
// put where a test wants them, and readers of the object records.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Geometry.h"
#include "InProcessTest.h"
#include "Map.h"
#include "MapWriter.h"
#include "Packets.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProcess.h"
#include "ServerRound.h"
#include "TestClient.h"
#include "TimerC.h"

// The fields a projectile record and a grenade record both start with.
struct ObjectRecord
{
    Vec2f position;
    Vec2f velocity;
    int32_t width = 0;
    int32_t height = 0;
    float weight = 0.0f;
    float angle = 0.0f;
    uint16_t type = 0;
    uint32_t id = 0;
    uint64_t owner = 0;
};

inline void readObjectRecord(MessageReader& reader, ObjectRecord& record)
{
    record.position = reader.record<Vec2f>();
    record.velocity = reader.record<Vec2f>();
    record.width = static_cast<int32_t>(reader.u32());
    record.height = static_cast<int32_t>(reader.u32());
    record.weight = reader.f32();
    record.angle = reader.f32();
    record.type = reader.u16();
    record.id = reader.u32();
    record.owner = reader.u64();
}

// One projectile record read back field by field.
struct ProjectileRecord : ObjectRecord
{
    uint8_t deflectCharge = 0;
    float age = 0.0f;
    int16_t power = 0;
};

inline ProjectileRecord readProjectileRecord(MessageReader& reader)
{
    ProjectileRecord record;
    readObjectRecord(reader, record);
    record.deflectCharge = reader.u8();
    record.age = reader.f32();
    record.power = static_cast<int16_t>(reader.u16());
    return record;
}

struct GrenadeRecord : ObjectRecord
{
    uint64_t fuseStart = 0;
    uint8_t deflectCharge = 0;
    uint32_t flags = 0;
    uint64_t stuckTo = 0;
    int16_t stuckOffsetX = 0;
    int16_t stuckOffsetY = 0;
};

inline GrenadeRecord readGrenadeRecord(MessageReader& reader)
{
    GrenadeRecord record;
    readObjectRecord(reader, record);
    record.fuseStart = reader.u64();
    record.deflectCharge = reader.u8();
    record.flags = reader.u32();
    record.stuckTo = reader.u64();
    record.stuckOffsetX = static_cast<int16_t>(reader.u16());
    record.stuckOffsetY = static_cast<int16_t>(reader.u16());
    return record;
}

// The records of a message that is a count and that many records (ID_PROJECTILES,
// ID_PROJECTILES_UPDATE, ID_GRENADES, ID_GRENADES_UPDATE); a failure when the count does not match
// what follows.
template <typename Record>
std::vector<Record> readRecords(const SentMessage& message, Record (*readRecord)(MessageReader&))
{
    MessageReader reader(message.bytes);
    const uint16_t count = reader.u16();
    std::vector<Record> records;
    for (uint16_t i = 0; i < count; ++i)
        records.push_back(readRecord(reader));
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.unreadBits(), 0u) << "the records end the message";
    return records;
}

inline std::vector<ProjectileRecord> readProjectiles(const SentMessage& message)
{
    return readRecords(message, readProjectileRecord);
}

inline std::vector<GrenadeRecord> readGrenades(const SentMessage& message)
{
    return readRecords(message, readGrenadeRecord);
}

// The bytes of a GUID as messages carry it (big-endian).
inline std::vector<uint8_t> guidBytes(RakNet::RakNetGUID guid)
{
    std::vector<uint8_t> bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(guid.g >> shift));
    return bytes;
}

// ID_EFFECT_ON_PLAYER with that effect about the player, as it goes out.
inline std::vector<uint8_t> effectOnPlayerBytes(uint16_t effect, RakNet::RakNetGUID about)
{
    std::vector<uint8_t> bytes = {ID_EFFECT_ON_PLAYER, static_cast<uint8_t>(effect >> 8), static_cast<uint8_t>(effect)};
    const std::vector<uint8_t> guid = guidBytes(about);
    bytes.insert(bytes.end(), guid.begin(), guid.end());
    return bytes;
}

// ID_PLAYER_INFO_STATES_OR or ID_PLAYER_INFO_STATES_AND of one bit about the player.
inline std::vector<uint8_t> stateBitBytes(uint8_t id, RakNet::RakNetGUID about, uint32_t bit)
{
    std::vector<uint8_t> bytes = {id};
    const std::vector<uint8_t> guid = guidBytes(about);
    bytes.insert(bytes.end(), guid.begin(), guid.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(bit >> shift));
    return bytes;
}

// ID_F_TAKEN, ID_F_PICKED_UP or ID_F_RETURNED about that team's F and the player, as it goes out.
inline std::vector<uint8_t> teamAndGuid(uint8_t id, uint8_t team, RakNet::RakNetGUID guid)
{
    return OutMessage(id).u8(team).u64(guid.g).bytes();
}

// Who died, who killed (all bits set: nobody), the cause and its id, and for the causes that carry
// them where the blow came from and its force, from an ID_PLAYER_KILLED.
struct KillRecord
{
    uint64_t killed = 0;
    uint64_t killer = 0;
    uint8_t type = 0;
    uint16_t id = 0;
    Vec2f position;
    float force = 0.0f;
};

inline KillRecord readKill(const SentMessage& message)
{
    MessageReader reader(message.bytes);
    KillRecord kill;
    kill.killed = reader.u64();
    reader.record<Vec2f>();
    reader.record<PlayerInfo>();
    kill.killer = reader.u64();
    if (kill.killer != RakNet::UNASSIGNED_RAKNET_GUID.g)
        reader.record<PlayerInfo>();
    kill.type = reader.u8();
    kill.id = reader.u16();
    // Only the team scores (32 bits) may follow a kill without them.
    if (reader.unreadBits() >= 96)
    {
        kill.position = reader.record<Vec2f>();
        kill.force = reader.f32();
    }
    EXPECT_TRUE(reader.ok());
    return kill;
}

// A map drawn as text: '#' solid, the legend's characters their tiles, anything else empty; spawn
// points and item spawners placed exactly (pixels).
struct Arena
{
    std::vector<std::string> art;
    std::map<char, Tile> legend;
    std::vector<Vec2f> spawns;
    std::vector<std::pair<Vec2f, int>> weaponSpawners;   // position, the one weapon it offers
    std::vector<std::pair<Vec2f, int>> grenadeSpawners;  // position, the one grenade type it offers
    std::vector<std::pair<Vec2f, int>> plPuSpawners;     // position, the one power-up it offers
    uint16_t respawnSeconds = 600;
    // Team spawn points and the two F bases (a base unplaced: none).
    std::vector<Vec2f> blueSpawns;
    std::vector<Vec2f> redSpawns;
    Vec2f blueBase = Vec2f(POSITION_UNPLACED, POSITION_UNPLACED);
    Vec2f redBase = Vec2f(POSITION_UNPLACED, POSITION_UNPLACED);
};

// A solid destructible tile of that health.
inline Tile destructibleTile(uint8_t health)
{
    Tile tile;
    tile.flags = TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE;
    tile.health = health;
    tile.tilesetX[1] = 3;
    tile.tilesetY[1] = 4;
    return tile;
}

inline std::string arenaFile(const Arena& arena)
{
    MapWriter writer(static_cast<uint16_t>(arena.art[0].size()), static_cast<uint16_t>(arena.art.size()));
    writer.name = "Arena";
    writer.tilesetFilename = "zubarok_basic.png";
    Tile solid;
    solid.flags = TILE_FLAG_SOLID;
    std::map<char, Tile> legend = arena.legend;
    legend.emplace('#', solid);
    std::string error;
    EXPECT_TRUE(writer.drawTiles(arena.art, legend, error)) << error;
    for (const Vec2f& spawn : arena.spawns)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, spawn.x, spawn.y);
    for (const auto& [position, item] : arena.weaponSpawners)
        writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, position.x, position.y, arena.respawnSeconds, {item});
    for (const auto& [position, item] : arena.grenadeSpawners)
        writer.addWeaponSpawner(MAP_OBJECT_GRENADE_SPAWNER, position.x, position.y, arena.respawnSeconds, {item});
    for (const auto& [position, item] : arena.plPuSpawners)
        writer.addPlPuSpawner(position.x, position.y, arena.respawnSeconds, {item});
    for (const Vec2f& spawn : arena.blueSpawns)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_BLUE, spawn.x, spawn.y);
    for (const Vec2f& spawn : arena.redSpawns)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_RED, spawn.x, spawn.y);
    if (isPlaced(arena.blueBase.x))
        writer.addFSpawner(MAP_OBJECT_F_SPAWNER_BLUE, arena.blueBase.x, arena.blueBase.y);
    if (isPlaced(arena.redBase.x))
        writer.addFSpawner(MAP_OBJECT_F_SPAWNER_RED, arena.redBase.x, arena.redBase.y);
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

// The default arena: a closed room of 30 x 12 tiles whose floor starts at row 10 (y 160); a player
// standing on it has y ARENA_STAND_Y; one spawn point at (ARENA_SPAWN_X, ARENA_STAND_Y).
const float ARENA_FLOOR_Y = 160.0f;
const float ARENA_STAND_Y = ARENA_FLOOR_Y - 29.0f;
const float ARENA_SPAWN_X = 40.0f;

inline Arena room()
{
    Arena arena;
    arena.art.assign(12, "#" + std::string(28, '.') + "#");
    arena.art[0] = arena.art[10] = arena.art[11] = std::string(30, '#');
    arena.spawns = {Vec2f(ARENA_SPAWN_X, ARENA_STAND_Y)};
    return arena;
}

// A server process whose one map is the arena, without round limits; the test's settings come last.
inline ServerSetup arenaProcessSetup(const Arena& arena, const SettingsOverrides& settings)
{
    ServerSetup setup;
    setup.files = {{"UserData/Maps/arena.zbm", arenaFile(arena)}};
    setup.mapList = "arena.zbm\n";
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
    setup.settings.insert(setup.settings.end(), settings.begin(), settings.end());
    return setup;
}

class WeaponsTest : public ::testing::Test
{
protected:
    // Settings of every arena: no round limits, long spawn protection (tests end it where they
    // want), no start sauce; the test's own settings come last.
    void start(const Arena& arena, const SettingsOverrides& settings = {})
    {
        InProcessSetup setup;
        setup.maps = {{"arena.zbm", arenaFile(arena)}};
        setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"PlayerSpawnProtectDuration", "600"},
            {"PlayerStartSauce", "0"}, {"PlayerStartHealth", "100"}, {"DestructibleTiles", "true"},
            {"MovableTiles", "true"}};
        setup.settings.insert(setup.settings.end(), settings.begin(), settings.end());
        // One server at a time: the last one goes first.
        server.reset();
        server.reset(new InProcessServer(setup));
        ASSERT_TRUE(startServer(*server));
        // One pass per simulation step.
        server->passStep = PHYSICS_UPDATE_INTERVAL;
    }

    // A joined, spawned player without spawn protection, at rest at (x, y).
    ServerPlayer* spawn(const std::string& name, RakNet::RakNetGUID& guid, float x = ARENA_SPAWN_X,
        float y = ARENA_STAND_Y)
    {
        EXPECT_TRUE(spawnPlayer(*server, name, guid));
        ServerPlayer* player = g_playerManager.getPlayer(guid);
        EXPECT_NE(player, nullptr);
        if (player == nullptr)
            return nullptr;
        player->removeSpawnProtection();
        place(*player, x, y);
        return player;
    }

    static void place(ServerPlayer& player, float x, float y)
    {
        player.x = x;
        player.y = y;
        player.velocity = Vec2f(0.0f, 0.0f);
        if (player.getDistanceAboveGround(currentRoundMap()) == 0)
            player.setState(PSTATE_ON_GROUND);
    }

    static void aim(ServerPlayer& player, float x, float y)
    {
        player.playerInfo.mouseX = static_cast<uint16_t>(x);
        player.playerInfo.mouseY = static_cast<uint16_t>(y);
    }

    // Freezing his objects, with sauce for seconds of it.
    static void freeze(ServerPlayer& player)
    {
        player.setState(PSTATE_FREEZING);
        player.playerInfo.sauce = 100;
        player.freezeStartTime = g_timer.elapsedTime;
    }

    // The map of the running round.
    static ServerMap& map() { return *g_round->getMap(); }

    // Everything of that id the server sent to guid since the last clearMessages, in order.
    std::vector<SentMessage> sent(RakNet::RakNetGUID guid, uint8_t id) const
    {
        std::vector<SentMessage> found;
        for (const SentMessage& message : server->messagesTo(guid))
            if (message.id() == id)
                found.push_back(message);
        return found;
    }

    // The messages of that id to guid whose payload starts with the player's GUID.
    std::vector<SentMessage> aboutPlayer(RakNet::RakNetGUID guid, uint8_t id, RakNet::RakNetGUID player) const
    {
        std::vector<SentMessage> found;
        for (const SentMessage& message : sent(guid, id))
            if (MessageReader(message.bytes).u64() == player.g)
                found.push_back(message);
        return found;
    }

    // How many messages to guid since the last clearMessages are exactly these bytes.
    size_t countBytes(RakNet::RakNetGUID guid, const std::vector<uint8_t>& bytes) const
    {
        size_t n = 0;
        for (const SentMessage& message : server->messagesTo(guid))
            n += message.bytes == bytes ? 1 : 0;
        return n;
    }

    // The effect ids of the ID_EFFECT_AT_POSITION messages to guid, in order.
    std::vector<uint16_t> effectsAt(RakNet::RakNetGUID guid) const
    {
        std::vector<uint16_t> effects;
        for (const SentMessage& message : sent(guid, ID_EFFECT_AT_POSITION))
            effects.push_back(MessageReader(message.bytes).u16());
        return effects;
    }

    // The first ID_EFFECT_AT_POSITION with that effect: where it happened; false when none.
    bool effectAt(RakNet::RakNetGUID guid, uint16_t effect, Vec2f& where) const
    {
        for (const SentMessage& message : sent(guid, ID_EFFECT_AT_POSITION))
        {
            MessageReader reader(message.bytes);
            if (reader.u16() != effect)
                continue;
            where = reader.record<Vec2f>();
            return true;
        }
        return false;
    }

    // n simulation steps.
    void steps(int n) { server->advance(static_cast<uint64_t>(n) * PHYSICS_UPDATE_INTERVAL); }

    std::unique_ptr<InProcessServer> server;
};

#endif
