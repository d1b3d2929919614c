// The position stream: full and delta forms of ID_PLAYER_POSITIONS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "BitStream.h"
#include "ConfigFile.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "TestClient.h"

namespace
{

// The position stream of a registry of its own.
class PositionStreamTest : public ::testing::Test
{
protected:
    PositionStreamTest() : savedConfig(g_config.values) { g_config.values["MaxPlayers"] = "16"; }
    ~PositionStreamTest() override { g_config.values = savedConfig; }

    ServerPlayer* add(uint8_t shortId, float x, float y, bool spawned = true)
    {
        auto* player = new ServerPlayer("P" + std::to_string(shortId), RakNet::RakNetGUID(100 + shortId), shortId);
        player->x = x;
        player->y = y;
        if (spawned)
            player->setState(PSTATE_SPAWNED);
        EXPECT_TRUE(manager.addPlayer(player));
        return player;
    }

    // The message for now, or empty when none is due.
    std::vector<uint8_t> positions(uint64_t now)
    {
        RakNet::BitStream bs;
        if (!manager.writePlayerPositions(bs, now))
            return {};
        return streamBytes(bs);
    }

    std::map<std::string, std::string> savedConfig;
    ServerPlayerManager manager;
};

TEST_F(PositionStreamTest, FullFormListsEverySpawnedPlayer)
{
    ServerPlayer* still = add(1, 10.9f, 20.0f);
    ServerPlayer* right = add(2, -3.7f, 300.0f);
    add(3, 50.0f, 50.0f, false);
    ServerPlayer* left = add(4, 0.0f, -1.0f);
    right->velocity.x = 5.0f;
    left->velocity.x = -0.01f;

    const std::vector<uint8_t> expected = {
        158, 3,
        1, 15, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x00, 0x00, 0x02,
        2, 23, 0xFF, 0xFD, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x02,
        4, 39, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02,
    };
    EXPECT_EQ(positions(501), expected);
    EXPECT_EQ(manager.lastSentForced, 501u);
    // The full form leaves the per-player record alone.
    EXPECT_EQ(still->lastSentX, -9999);
    EXPECT_EQ(still->lastSentStates, 0u);
}

TEST_F(PositionStreamTest, FullFormIsSentEvenWithNobodySpawned)
{
    add(1, 10.0f, 20.0f, false);
    EXPECT_EQ(positions(600), (std::vector<uint8_t>{158, 0}));
    EXPECT_TRUE(positions(700).empty());
}

TEST_F(PositionStreamTest, DeltasCarryOnlyWhatChanged)
{
    ServerPlayer* player = add(7, 10.0f, 20.0f);
    positions(501);

    // Never sent by a delta: position and states.
    EXPECT_EQ(positions(600), (std::vector<uint8_t>{158, 1, 7, 0x7, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x00, 0x00, 0x02}));
    EXPECT_EQ(player->lastSentX, 10);
    EXPECT_EQ(player->lastSentY, 20);
    EXPECT_EQ(player->lastSentStates, PSTATE_SPAWNED);
    // Standing still: omitted.
    EXPECT_TRUE(positions(615).empty());

    // Walking right: the first delta carries the direction, later ones only the position.
    player->velocity.x = 200.0f;
    player->x = 13.0f;
    EXPECT_EQ(positions(630), (std::vector<uint8_t>{158, 1, 7, 0x11, 0x00, 0x0D}));
    player->x = 16.0f;
    EXPECT_EQ(positions(645), (std::vector<uint8_t>{158, 1, 7, 0x01, 0x00, 0x10}));

    // Stopping: the zero-speed bit alone.
    player->velocity.x = 0.0f;
    EXPECT_EQ(positions(660), (std::vector<uint8_t>{158, 1, 7, 0x08}));

    // A state change alone.
    player->setState(PSTATE_CROUCHING);
    EXPECT_EQ(positions(675), (std::vector<uint8_t>{158, 1, 7, 0x04, 0x00, 0x00, 0x02, 0x02}));
}

TEST_F(PositionStreamTest, LandingListsThePlayerWithAnEmptyRecord)
{
    ServerPlayer* player = add(7, 10.0f, 20.0f);
    positions(501);
    positions(600);
    player->velocity.x = 1.0f;
    player->velocity.y = 300.0f;
    positions(615);  // the velocity record now holds a downward speed
    player->velocity.y = 0.5f;
    EXPECT_EQ(positions(630), (std::vector<uint8_t>{158, 1, 7, 0x00}));
}

TEST_F(PositionStreamTest, PositionsBeyondSixteenBitsAreClamped)
{
    struct Case
    {
        float x;
        uint8_t high;
        uint8_t low;
    };
    const Case cases[] = {
        {40000.0f, 0x7F, 0xFF},
        {-1.0e10f, 0x80, 0x00},
        {std::numeric_limits<float>::quiet_NaN(), 0x00, 0x00},
        {32767.9f, 0x7F, 0xFF},
        {-32768.5f, 0x80, 0x00},
    };
    ServerPlayer* player = add(1, 0.0f, 0.0f);
    uint64_t now = 1000;
    for (const Case& c : cases)
    {
        player->x = c.x;
        now += 1000;
        const std::vector<uint8_t> bytes = positions(now);
        ASSERT_EQ(bytes.size(), 12u);
        EXPECT_EQ(bytes[4], c.high) << c.x;
        EXPECT_EQ(bytes[5], c.low) << c.x;
    }
}

}
