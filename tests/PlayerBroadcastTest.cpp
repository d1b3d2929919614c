#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "BitStream.h"
#include "ConfigFile.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "TestClient.h"

namespace
{

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A PlayerInfo with a few distinct fields, and its 66 bytes as written whole: reversed as one block,
// so the last field comes first, each field big-endian.
PlayerInfo sampleInfo()
{
    PlayerInfo info{};
    info.buildTile.type = 0;
    info.buildTile.payloadLength = 0;
    info.playerStates = 0x00002003;  // in game, spawned, spawn-protected
    info.team = TEAM_RED;
    info.health = 100;
    info.sauce = -2;
    info.weaponId = 0x0102;
    info.face = PFACE_HAPPY;
    info.kills = 7;
    info.hat = 9;
    info.hatMask = 0x0000000000000201ull;
    return info;
}

const std::vector<uint8_t> SAMPLE_INFO_BYTES = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01,  // hatMask
    0x09,                                            // hat
    0x00, 0x00, 0x00, 0x00,                          // buildTileCount
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // buildTile (17 bytes)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00,                                      // mouseY
    0x00, 0x00,                                      // mouseX
    0x00, 0x00,                                      // recentKills
    0x00, 0x00,                                      // spree
    0x00, 0x00,                                      // deaths
    0x00, 0x00,                                      // captures
    0x00, 0x07,                                      // kills
    0x00, 0x00, 0x00, 0x00,                          // powerups
    0x05,                                            // face
    0x00, 0x00,                                      // ammo
    0x00,                                            // grenadeCount
    0x00, 0x00,                                      // grenadeTypeId
    0x01, 0x02,                                      // weaponId
    0xFF, 0xFE,                                      // sauce
    0x00, 0x64,                                      // health
    0x02,                                            // team
    0x00,                                            // authority
    0x00, 0x00, 0x20, 0x03,                          // playerStates
};

// Vec2f (1.5, -2.0) written whole: y then x, each a big-endian float.
const std::vector<uint8_t> SAMPLE_POSITION_BYTES = {0xC0, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00};

const std::vector<uint8_t> SAMPLE_GUID_BYTES = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(PlayerBroadcastTest, SpawnMessageBytes)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
    player.x = 1.5f;
    player.y = -2.0f;
    player.playerInfo = sampleInfo();

    RakNet::BitStream bs;
    writePlayerSpawnMessage(bs, player);
    EXPECT_EQ(streamBytes(bs), concat({{155}, SAMPLE_GUID_BYTES, SAMPLE_POSITION_BYTES, SAMPLE_INFO_BYTES}));
}

TEST(PlayerBroadcastTest, PingMessageBytes)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
    player.ping = 0x1234;
    RakNet::BitStream bs;
    writePlayerPingMessage(bs, player);
    EXPECT_EQ(streamBytes(bs), concat({{160}, SAMPLE_GUID_BYTES, {0x00, 0x00, 0x12, 0x34}}));

    player.ping = -1;
    RakNet::BitStream unmeasured;
    writePlayerPingMessage(unmeasured, player);
    EXPECT_EQ(streamBytes(unmeasured), concat({{160}, SAMPLE_GUID_BYTES, {0xFF, 0xFF, 0xFF, 0xFF}}));
}

TEST(PlayerBroadcastTest, EffectOnPlayerMessageBytes)
{
    const RakNet::RakNetGUID guid(0x0102030405060708ull);
    RakNet::BitStream plain;
    writeEffectOnPlayerMessage(plain, EFFECT_SHATTER_SPAWN_GLASS, guid);
    EXPECT_EQ(streamBytes(plain), concat({{181, 0x2B, 0x0D}, SAMPLE_GUID_BYTES}));

    RakNet::BitStream placed;
    writeEffectOnPlayerMessage(placed, 11004, guid, Vec2f(1.5f, -2.0f));
    EXPECT_EQ(streamBytes(placed), concat({{181, 0x2A, 0xFC}, SAMPLE_GUID_BYTES, SAMPLE_POSITION_BYTES}));
}

// Sets bit n (counted from the first byte's most significant bit) of a message, growing it as needed.
void setBit(std::vector<uint8_t>& bytes, size_t n)
{
    if (bytes.size() <= n / 8)
        bytes.resize(n / 8 + 1, 0);
    bytes[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
}

TEST(PlayerBroadcastTest, PlayerDataMessageBytes)
{
    for (uint8_t accountFlag : {0, 1})
    {
        ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
        player.skinText = "skin";
        player.personalMsg = "hi all";
        const unsigned char skin[] = {0xDE, 0xAD, 0xBE};
        player.setSkinData(skin, 3);
        player.x = 1.5f;
        player.y = -2.0f;
        player.playerInfo = sampleInfo();
        player.accountFlag = accountFlag;

        RakNet::BitStream bs;
        writePlayerDataMessage(bs, player);

        OutMessage expected(135);
        expected.u64(0x0102030405060708ull).u8(3).text("Alice").text("skin").text("hi all").u32(3);
        expected.raw({0xDE, 0xAD, 0xBE}).raw(SAMPLE_POSITION_BYTES).raw(SAMPLE_INFO_BYTES);
        std::vector<uint8_t> expectedBytes = expected.bytes();
        const size_t flagBit = expected.stream().GetNumberOfBitsUsed();
        if (accountFlag != 0)
            setBit(expectedBytes, flagBit);
        else if (expectedBytes.size() <= flagBit / 8)
            expectedBytes.resize(flagBit / 8 + 1, 0);
        EXPECT_EQ(bs.GetNumberOfBitsUsed(), flagBit + 1);
        EXPECT_EQ(streamBytes(bs), expectedBytes) << "accountFlag " << int(accountFlag);

        // And read back as a client reads it.
        ReceivedMessage message{135, streamBytes(bs)};
        MessageReader reader = message.reader();
        EXPECT_EQ(reader.u64(), 0x0102030405060708ull);
        EXPECT_EQ(reader.u8(), 3);
        EXPECT_EQ(reader.text(), "Alice");
        EXPECT_EQ(reader.text(), "skin");
        EXPECT_EQ(reader.text(), "hi all");
        EXPECT_EQ(reader.u32(), 3u);
        EXPECT_TRUE(reader.ok());
    }
}

TEST(PlayerBroadcastTest, PlayerDataNeverCountsMoreSkinThanItHolds)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(1), 3);
    const unsigned char skin[] = {1, 2};
    player.setSkinData(skin, 2);
    player.skinSize = 50;

    RakNet::BitStream bs;
    writePlayerDataMessage(bs, player);
    ReceivedMessage message{135, streamBytes(bs)};
    MessageReader reader = message.reader();
    reader.u64();
    reader.u8();
    reader.text();
    reader.text();
    reader.text();
    EXPECT_EQ(reader.u32(), 2u);
}

TEST(PlayerBroadcastTest, ServerChatTextIsCutToItsCapacity)
{
    RakNet::BitStream bs;
    writeChatMessage(bs, ID_CHAT_MESSAGE, RakNet::RakNetGUID(5), PFACE_NORMAL, std::string(1500, 'a'), 1024);
    ReceivedMessage message{ID_CHAT_MESSAGE, streamBytes(bs)};
    MessageReader reader = message.reader();
    EXPECT_EQ(reader.u64(), 5u);
    EXPECT_EQ(reader.u8(), PFACE_NORMAL);
    EXPECT_EQ(reader.text(1024), std::string(1023, 'a'));
}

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
