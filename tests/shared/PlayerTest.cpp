#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "BitStream.h"
#include "DrawnMap.h"
#include "GrenadeTypeManager.h"
#include "Player.h"
#include "TestClient.h"
#include "Utility.h"
#include "WeaponManager.h"

// Fields of the packed PlayerInfo are compared as values (+field): gtest takes references.

namespace
{

class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_weaponManager.init();
        g_grenadeTypeManager.init();
    }

    Player player{"Zub", RakNet::RakNetGUID(42), 7};

    void place(float px, float py, uint32_t states = 0)
    {
        player.x = px;
        player.y = py;
        player.playerInfo.playerStates = states;
    }
};

template <typename T>
std::vector<uint8_t> wholeRecordBytes(const T& record)
{
    RakNet::BitStream bs;
    bs.Write(record);
    return streamBytes(bs);
}

float floatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}

TEST_F(PlayerTest, NewPlayerIsUnplacedWithZeroInfo)
{
    EXPECT_EQ(player.x, -9001.0f);
    EXPECT_EQ(player.y, -9001.0f);
    EXPECT_EQ(player.width, 18);
    EXPECT_EQ(player.height, 21);
    EXPECT_EQ(player.weight, 40.0f);
    EXPECT_EQ(player.angle, 0.0f);
    EXPECT_EQ(player.jumpSpeed, 420.0f);
    EXPECT_EQ(player.runAcceleration, 1200.0f);
    EXPECT_EQ(player.maxRunSpeed, 200.0f);
    EXPECT_EQ(player.ping, 9001);
    EXPECT_EQ(player.shortId, 7);
    EXPECT_EQ(player.guid, RakNet::RakNetGUID(42));
    EXPECT_EQ(player.getName(), "Zub");
    EXPECT_EQ(player.movementId, 0u);
    EXPECT_EQ(player.movementTicks, 0u);
    EXPECT_EQ(wholeRecordBytes(player.playerInfo), std::vector<uint8_t>(66, 0));
    EXPECT_EQ(player.toString(), "Pos: -9001:-9001");
}

TEST_F(PlayerTest, PlayerInfoTravelsAsOneReversedBlock)
{
    PlayerInfo& info = player.playerInfo;
    info.playerStates = 0x01020304;
    info.authority = 0x05;
    info.team = 0x06;
    info.health = 0x0708;
    info.sauce = 0x090A;
    info.weaponId = 0x0B0C;
    info.grenadeTypeId = 0x0D0E;
    info.grenadeCount = 0x0F;
    info.ammo = 0x1011;
    info.face = 0x12;
    info.powerups = 0x13141516;
    info.kills = 0x1718;
    info.captures = 0x191A;
    info.deaths = 0x1B1C;
    info.spree = 0x1D1E;
    info.recentKills = 0x1F20;
    info.mouseX = 0x2122;
    info.mouseY = 0x2324;
    info.buildTile.type = 0x25;
    info.buildTile.payloadLength = 0x2627;
    info.buildTile.x = floatFromBits(0x28292A2B);
    info.buildTile.y = floatFromBits(0x2C2D2E2F);
    info.buildTile.tilesetX = 0x30;
    info.buildTile.tilesetY = 0x31;
    info.buildTile.health = 0x32;
    info.buildTile.flags = 0x33;
    info.buildTile.tag = 0x3435;
    info.buildTileCount = 0x36373839;
    info.hat = 0x3A;
    info.hatMask = 0x3B3C3D3E3F404142ull;
    // The last field first, each field big-endian.
    const std::vector<uint8_t> expected = {
        0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42,  // hatMask
        0x3A,                                            // hat
        0x36, 0x37, 0x38, 0x39,                          // buildTileCount
        0x34, 0x35, 0x33, 0x32, 0x31, 0x30,              // build tile: tag, flags, health, tileset y, x
        0x2C, 0x2D, 0x2E, 0x2F, 0x28, 0x29, 0x2A, 0x2B,  // build tile: y, x
        0x26, 0x27, 0x25,                                // build tile: payload length, type
        0x23, 0x24, 0x21, 0x22,                          // mouseY, mouseX
        0x1F, 0x20, 0x1D, 0x1E, 0x1B, 0x1C, 0x19, 0x1A,  // recentKills, spree, deaths, captures
        0x17, 0x18,                                      // kills
        0x13, 0x14, 0x15, 0x16,                          // powerups
        0x12, 0x10, 0x11, 0x0F,                          // face, ammo, grenadeCount
        0x0D, 0x0E, 0x0B, 0x0C, 0x09, 0x0A, 0x07, 0x08,  // grenadeTypeId, weaponId, sauce, health
        0x06, 0x05,                                      // team, authority
        0x01, 0x02, 0x03, 0x04,                          // playerStates
    };
    ASSERT_EQ(expected.size(), 66u);
    EXPECT_EQ(wholeRecordBytes(info), expected);
}

TEST_F(PlayerTest, MovementRecordIsReadAsOneReversedBlock)
{
    const std::vector<uint8_t> wire = {
        0x40, 0x00, 0x00, 0x00,  // velY 2.0
        0x3F, 0x00, 0x00, 0x00,  // velX 0.5
        0xC2, 0x48, 0x00, 0x00,  // y -50.0
        0x42, 0xC8, 0x00, 0x00,  // x 100.0
        0x00, 0x00, 0x00, 0x12,  // states
        0x00, 0x00, 0x40, 0x01,  // keys: KEY_FIRE | KEY_UP
        0x05, 0x06, 0x07, 0x08,  // ticks
        0x01, 0x02, 0x03, 0x04,  // id
    };
    RakNet::BitStream bs(const_cast<unsigned char*>(wire.data()), static_cast<unsigned int>(wire.size()), false);
    PlayerMovement movement;
    ASSERT_TRUE(bs.Read(movement));
    EXPECT_EQ(+movement.id, 0x01020304u);
    EXPECT_EQ(+movement.ticks, 0x05060708u);
    EXPECT_EQ(+movement.keys, KEY_FIRE | KEY_UP);
    EXPECT_EQ(+movement.states, 0x12u);
    EXPECT_EQ(+movement.x, 100.0f);
    EXPECT_EQ(+movement.y, -50.0f);
    EXPECT_EQ(+movement.velX, 0.5f);
    EXPECT_EQ(+movement.velY, 2.0f);
    EXPECT_EQ(wholeRecordBytes(movement), wire);
}

TEST_F(PlayerTest, ResetClearsRoundStateAndKeepsTheRest)
{
    place(12.0f, 34.0f, 0xFFFFFFFF);
    PlayerInfo& info = player.playerInfo;
    info.authority = AUTHORITY_ADMIN;
    info.team = TEAM_RED;
    info.health = 80;
    info.sauce = 50;
    info.weaponId = 3;
    info.grenadeTypeId = 2;
    info.grenadeCount = 4;
    info.ammo = 9;
    info.face = PFACE_HAPPY;
    info.powerups = 1u << PLPU_WINGS;
    info.kills = -2;
    info.captures = 1;
    info.deaths = 5;
    info.spree = 2;
    info.recentKills = 2;
    info.mouseX = 300;
    info.mouseY = 200;
    info.buildTile.tilesetX = 4;
    info.buildTileCount = 3;
    info.hat = 12;
    info.hatMask = 0xF0F0;
    player.velocity = Vec2f(5.0f, 6.0f);

    player.reset();

    EXPECT_EQ(+info.playerStates, 0xFFF00801u);
    for (int value : {+info.health, +info.sauce, +info.weaponId, +info.grenadeTypeId, +info.grenadeCount, +info.ammo,
             +info.face, +info.kills, +info.captures, +info.deaths, +info.spree, +info.recentKills})
        EXPECT_EQ(value, 0);
    EXPECT_EQ(player.velocity, Vec2f(0.0f, 0.0f));
    EXPECT_EQ(player.x, 12.0f);
    EXPECT_EQ(player.y, 34.0f);
    EXPECT_EQ(+info.authority, AUTHORITY_ADMIN);
    EXPECT_EQ(+info.team, TEAM_RED);
    EXPECT_EQ(+info.powerups, 1u << PLPU_WINGS);
    EXPECT_EQ(+info.mouseX, 300);
    EXPECT_EQ(+info.mouseY, 200);
    EXPECT_EQ(+info.buildTile.tilesetX, 4);
    EXPECT_EQ(+info.buildTileCount, 3u);
    EXPECT_EQ(+info.hat, 12);
    EXPECT_EQ(+info.hatMask, 0xF0F0u);
}

TEST_F(PlayerTest, HealthIsClampedWithoutWrapping)
{
    struct Case
    {
        int16_t health;
        int16_t delta;
        int16_t expected;
    };
    const Case cases[] = {
        {90, 30, 100}, {100, -250, 0}, {50, -10, 40}, {0, 0, 0},
        // A 16-bit sum would wrap to a negative number and give 0, or to a positive one.
        {100, 32767, 100}, {10, -32768, 0}, {9001, 30000, 100},
    };
    for (const Case& c : cases)
    {
        player.playerInfo.health = c.health;
        player.addHealth(c.delta);
        EXPECT_EQ(player.getHealth(), c.expected) << c.health << " + " << c.delta;
    }
}

TEST_F(PlayerTest, SauceIsClampedWithoutWrappingAndFullInGodModeOrWithSauce)
{
    struct Case
    {
        int16_t sauce;
        int16_t delta;
        uint32_t states;
        uint32_t powerups;
        int16_t expected;
    };
    const Case cases[] = {
        {5, -10, 0, 0, 0},
        {90, 30, 0, 0, 100},
        {40, 20, 0, 0, 60},
        {100, 32767, 0, 0, 100},
        {0, -32768, 0, 0, 0},
        {5, -10, 0, 1u << PLPU_SAUCE, 100},
        {5, -10, PSTATE_GOD_MODE, 0, 100},
        {5, -10, 0, 1u << PLPU_WINGS, 0},
    };
    for (const Case& c : cases)
    {
        player.playerInfo.sauce = c.sauce;
        player.playerInfo.playerStates = c.states;
        player.playerInfo.powerups = c.powerups;
        player.addSauce(c.delta);
        EXPECT_EQ(player.getSauce(), c.expected) << c.sauce << " + " << c.delta;
    }
}

TEST_F(PlayerTest, VelocityIsLimitedToFourteenPixelsPerStep)
{
    player.velocity = Vec2f(2000.0f, -2000.0f);
    player.clampVelocity();
    EXPECT_NEAR(player.velocity.x, 933.333f, 0.01f);
    EXPECT_NEAR(player.velocity.y, -933.333f, 0.01f);
    player.velocity = Vec2f(-10.0f, 900.0f);
    player.clampVelocity();
    EXPECT_EQ(player.velocity, Vec2f(-10.0f, 900.0f));
}

TEST_F(PlayerTest, HitboxFollowsProtectionTrashCanAndCrouching)
{
    struct Case
    {
        float x, y;
        uint32_t states;
        uint32_t powerups;
        IntRect expected;
    };
    const uint32_t trashcan = 1u << PLPU_TRASHCAN;
    const Case cases[] = {
        {10.7f, 20.2f, 0, 0, IntRect(10, 20, 18, 21)},
        {10.7f, 20.2f, PSTATE_CROUCHING, 0, IntRect(10, 31, 18, 13)},
        {10.7f, 20.2f, PSTATE_SPAWN_PROTECTED | PSTATE_CROUCHING, 0, IntRect(1, 14, 36, 41)},
        {10.7f, 20.2f, PSTATE_SPAWN_PROTECTED, trashcan, IntRect(1, 14, 36, 41)},
        {10.7f, 20.2f, 0, trashcan, IntRect(7, 17, 24, 24)},
        {10.7f, 20.2f, PSTATE_CROUCHING, trashcan, IntRect(7, 28, 24, 16)},
        {-10.7f, -0.5f, 0, 0, IntRect(-10, 0, 18, 21)},  // toward zero, not floor
        {NAN, 1e20f, 0, 0, IntRect(0, PIXEL_INT_LIMIT, 18, 21)},  // saturated, room left for offsets
    };
    for (const Case& c : cases)
    {
        place(c.x, c.y, c.states);
        player.playerInfo.powerups = c.powerups;
        EXPECT_EQ(player.getHitbox(), c.expected) << c.x << "," << c.y << " states " << c.states;
    }
}

TEST_F(PlayerTest, DistanceAboveGround)
{
    const Map map = drawnMap({".....",
                              ".....",
                              ".....",
                              ".....",
                              "####.",    // top at y = 64; column 4 has no ground
                              "....."});
    struct Case
    {
        float x, y;
        int32_t expected;
    };
    const Case cases[] = {
        {10.0f, 35.0f, 0},      // feet line exactly on the tile top
        {10.0f, 30.0f, 5},
        {10.0f, 30.5f, 4},      // 4.5 toward zero
        {10.0f, 40.0f, -5},     // feet inside the tile
        {10.0f, -100.0f, 135},  // above the map: scanning starts at row 0
        {55.0f, 30.0f, 5},      // feet over columns 3 and 4
        {66.0f, 30.0f, 9999},   // only the bottomless column
        {76.0f, 30.0f, 9999},
        {10.0f, 90.0f, 9999},   // below the floor
        {-14.0f, 30.0f, 5},     // right column 0
        {-14.5f, 30.0f, 9001},  // beside the map on the left
        {77.0f, 30.0f, 9001},   // width x 16 - 3
    };
    for (const Case& c : cases)
    {
        place(c.x, c.y);
        EXPECT_EQ(player.getDistanceAboveGround(&map), c.expected) << c.x << "," << c.y;
    }
}

TEST_F(PlayerTest, StandUpCeilingAndLadderProbes)
{
    const Map map = drawnMap({"#####",
                              ".#H..",
                              ".....",
                              ".....",
                              "....."});
    // Standing up: the head row is (y + 2) / 16; the body spans x + 3 .. x + 15.
    place(10.0f, 20.0f, PSTATE_CROUCHING);
    EXPECT_FALSE(player.canStandUp(&map));
    place(0.0f, 20.0f, PSTATE_CROUCHING);
    EXPECT_TRUE(player.canStandUp(&map));
    place(1.0f, 20.0f, PSTATE_CROUCHING);  // the body's right edge touches the solid tile
    EXPECT_TRUE(player.canStandUp(&map));

    // Ceiling: the row above the head row, overlapping (x + 4, y + 1, 10, 27).
    place(50.0f, 14.5f);
    EXPECT_TRUE(player.isUnderCeiling(&map));
    place(50.0f, 16.0f);
    EXPECT_FALSE(player.isUnderCeiling(&map));
    place(50.0f, 40.0f);
    EXPECT_FALSE(player.isUnderCeiling(&map));

    // Ladder at column 2, row 1 (32 .. 47, 16 .. 31).
    place(20.0f, 10.0f);
    EXPECT_TRUE(player.isOnLadder(&map));
    place(14.0f, 10.0f);  // right edge touches the ladder
    EXPECT_FALSE(player.isOnLadder(&map));
    place(33.0f, 40.0f);
    EXPECT_FALSE(player.isOnLadder(&map));
}

TEST_F(PlayerTest, ProbesWithoutAMapFindNothing)
{
    const Map empty = drawnMap({});
    place(10.0f, 10.0f);
    for (const Map* map : {&empty, static_cast<const Map*>(nullptr)})
    {
        EXPECT_EQ(player.getDistanceAboveGround(map), 9999);
        EXPECT_TRUE(player.canStandUp(map));
        EXPECT_FALSE(player.isUnderCeiling(map));
        EXPECT_FALSE(player.isOnLadder(map));
    }
}

TEST_F(PlayerTest, AimDirectionAndAngle)
{
    place(91.0f, 89.0f);  // eye at (100, 100)
    struct Case
    {
        uint16_t mouseX, mouseY;
        float dirX, dirY;
        float angle;
    };
    const Case cases[] = {
        {100, 0, 0.0f, -1.0f, 90.0f},
        {100, 150, 0.0f, 1.0f, -90.0f},
        {50, 100, -1.0f, 0.0f, 180.0f},
        {103, 104, 0.6f, 0.8f, -53.1301f},
        {150, 50, 0.707107f, -0.707107f, 45.0f},
        // The aim point on the eye: look right, never NaN.
        {100, 100, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        player.playerInfo.mouseX = c.mouseX;
        player.playerInfo.mouseY = c.mouseY;
        const Vec2f dir = player.getLookDirNormalized();
        EXPECT_NEAR(dir.x, c.dirX, 1e-5) << c.mouseX << "," << c.mouseY;
        EXPECT_NEAR(dir.y, c.dirY, 1e-5) << c.mouseX << "," << c.mouseY;
        EXPECT_NEAR(player.getLookAngle(), c.angle, 1e-3) << c.mouseX << "," << c.mouseY;
    }

    // Crouching lowers the eye by 11.
    place(91.0f, 89.0f, PSTATE_CROUCHING);
    EXPECT_EQ(player.getCenterPos(), Vec2f(100.0f, 111.0f));
    player.playerInfo.mouseX = 100;
    player.playerInfo.mouseY = 111;
    EXPECT_EQ(player.getLookDirNormalized(), Vec2f(1.0f, 0.0f));
    EXPECT_EQ(player.getLookAngle(), 0.0f);

    // The angle uses the eye truncated to whole pixels.
    place(91.9f, 89.9f);
    player.playerInfo.mouseX = 100;
    player.playerInfo.mouseY = 0;
    EXPECT_NEAR(player.getLookAngle(), 90.0f, 1e-4);
}

TEST_F(PlayerTest, MuzzleIsTheEyePlusTheTurnedHotspot)
{
    place(91.0f, 89.0f);
    player.playerInfo.mouseX = 100;
    player.playerInfo.mouseY = 0;  // straight up
    EXPECT_EQ(player.getWeaponHotspotWorldCoords(true), Vec2f(100.0f, 100.0f));  // no weapon

    player.playerInfo.weaponId = WEAPON_BILLY;  // hotspot (0, -12)
    EXPECT_EQ(player.getWeaponHotspotWorldCoords(false), Vec2f(100.0f, 88.0f));
    const Vec2f turned = player.getWeaponHotspotWorldCoords(true);
    EXPECT_NEAR(turned.x, 88.0f, 1e-4);
    EXPECT_NEAR(turned.y, 100.0f, 1e-4);
}

TEST_F(PlayerTest, AmmoAndGrenadesAreCapped)
{
    player.addAmmo(5);  // no weapon: nothing
    EXPECT_EQ(+player.playerInfo.ammo, 0);

    player.playerInfo.weaponId = WEAPON_BILLY;  // 12 rounds: at most 36
    player.playerInfo.ammo = 20;
    player.addAmmo(50);
    EXPECT_EQ(+player.playerInfo.ammo, 36);
    player.playerInfo.ammo = 1;
    player.addAmmo(5);
    EXPECT_EQ(+player.playerInfo.ammo, 6);
    player.playerInfo.ammo = 30;
    player.addAmmo(65535);
    EXPECT_EQ(+player.playerInfo.ammo, 36);

    player.playerInfo.grenadeTypeId = GRENADE_TYPE_EXPLONADE;  // carries at most 8
    player.playerInfo.grenadeCount = 6;
    player.addGrenades(5);
    EXPECT_EQ(+player.playerInfo.grenadeCount, 8);
    player.playerInfo.grenadeCount = 2;
    player.addGrenades(3);
    EXPECT_EQ(+player.playerInfo.grenadeCount, 5);
    player.playerInfo.grenadeCount = 6;
    player.addGrenades(65535);
    EXPECT_EQ(+player.playerInfo.grenadeCount, 8);
}

TEST_F(PlayerTest, StateBitsBeyondTheNamedOnesAreKept)
{
    player.setPlayerStates(0xFFC00000u | PSTATE_SPAWNED);
    player.reset();
    EXPECT_EQ(+player.playerInfo.playerStates, 0xFFC00000u);
}
