// Messages of the master-server link.
#include "NetworkServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "BitStream.h"
#include "Packets.h"
#include "TestClient.h"

using Bytes = std::vector<uint8_t>;

namespace
{
// The stream's bytes and its exact length in bits: a builder that wrote a bit as a byte fails both.
void expectSameStream(const RakNet::BitStream& actual, const OutMessage& expected)
{
    EXPECT_EQ(streamBytes(actual), expected.bytes());
    EXPECT_EQ(actual.GetNumberOfBitsUsed(), expected.stream().GetNumberOfBitsUsed());
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

LobbyPlayerRecord record(const char* name, const char* ip, int16_t kills, uint16_t deaths, uint16_t ping,
    uint8_t accountType, uint8_t accountFlag, uint32_t seconds)
{
    LobbyPlayerRecord r{};
    std::snprintf(r.name, sizeof(r.name), "%s", name);
    std::snprintf(r.ip, sizeof(r.ip), "%s", ip);
    r.kills = kills;
    r.deaths = deaths;
    r.ping = ping;
    r.accountType = accountType;
    r.accountFlag = accountFlag;
    r.connectedSeconds = seconds;
    return r;
}
}

TEST(NetworkServerLobbyMessages, RegistrationCarriesTheConfiguredLimitsAndUnalignedBits)
{
    LobbyRegistration registration;
    registration.port = 9009;
    registration.serverName = "Test Server";
    registration.mapName = "Rusty Yard";
    registration.mapWidth = 40;
    registration.mapHeight = 0x0102;
    registration.password = true;
    registration.gameMode = 2;
    registration.timeLimit = true;
    registration.timeLimitValue = 10;
    registration.scoreLimit = false;
    registration.scoreLimitValue = 25;
    registration.roundTime = 0x01020304;
    registration.maxPlayers = 12;
    registration.movableTiles = true;
    RakNet::BitStream bs;
    writeLobbyRegisterMessage(bs, registration);
    expectSameStream(bs, OutMessage(183).u8(0).text("1.06").u16(9009).text("Test Server").text("Rusty Yard").u16(40)
                             .u16(0x0102).bit(true).u32(2).bit(true).u32(10).bit(false).u32(25).u32(0x01020304)
                             .u16(12).bit(true));
}

TEST(NetworkServerLobbyMessages, KeepaliveCarriesTheMapAndTheRoundTime)
{
    RakNet::BitStream bs;
    writeLobbyKeepaliveMessage(bs, "Rusty Yard", 40, 30, 70000);
    expectSameStream(bs, OutMessage(183).u8(2).text("Rusty Yard").u16(40).u16(30).u32(70000));
}

TEST(NetworkServerLobbyMessages, PlayerListRecordsGoOutReversedAsWholeBlocks)
{
    RakNet::BitStream bs;
    writeLobbyPlayerList(bs, {record("Alice", "127.0.0.1", -2, 3, 40, 3, 1, 0x00010203),
                                 record("Bob", "10.0.0.2", 0, 0, 0x1234, 0, 0, 7)});
    // Each record from its last byte to its first: seconds, flag, type, ping, deaths, kills (all
    // big-endian), then the address and the name, each 17 bytes back to front.
    const Bytes alice = concat({{0, 1, 2, 3, 1, 3, 0, 40, 0, 3, 0xFF, 0xFE}, Bytes(8, 0),
        {'1', '.', '0', '.', '0', '.', '7', '2', '1'}, Bytes(12, 0), {'e', 'c', 'i', 'l', 'A'}});
    const Bytes bob = concat({{0, 0, 0, 7, 0, 0, 0x12, 0x34, 0, 0, 0, 0}, Bytes(9, 0),
        {'2', '.', '0', '.', '0', '.', '0', '1'}, Bytes(14, 0), {'b', 'o', 'B'}});
    ASSERT_EQ(alice.size(), 46u);
    ASSERT_EQ(bob.size(), 46u);
    EXPECT_EQ(streamBytes(bs), concat({{0, 2}, alice, bob}));

    RakNet::BitStream empty;
    writeLobbyPlayerList(empty, {});
    EXPECT_EQ(streamBytes(empty), (Bytes{0, 0}));
}

TEST(NetworkServerLobbyMessages, UpdateListsPlayTimesThenHats)
{
    RakNet::BitStream bs;
    writeLobbyUpdateMessage(bs, {{"Alice", 65}, {"Bob", 0x01020304}}, {{"Carol", 20}});
    expectSameStream(bs, OutMessage(183).u8(27).u32(2).text("Alice").u32(65).text("Bob").u32(0x01020304).u32(1)
                             .text("Carol").u8(20));

    RakNet::BitStream hatsOnly;
    writeLobbyUpdateMessage(hatsOnly, {}, {{"Dave", 1}});
    expectSameStream(hatsOnly, OutMessage(183).u8(27).u32(0).u32(1).text("Dave").u8(1));
}

TEST(NetworkServerLobbyMessages, PlayerStatsCarryTheWonByteOnlyForAFinishedRoundWithoutDraw)
{
    LobbyPlayerStats stats;
    stats.name = "Alice";
    stats.won = 1;
    stats.captures = 2;
    stats.kills = -1;
    stats.deaths = 4;
    stats.suicides = 5;
    stats.attracts = 6;
    stats.deflects = 7;
    stats.tilesPlaced = 8;
    stats.blocksDestroyed = 0x01020304;
    const auto tail = [](OutMessage m) {
        return m.u16(2).u16(0xFFFF).u16(4).u32(5).u32(6).u32(7).u32(8).u32(0x01020304);
    };
    const struct
    {
        uint8_t roundFinished;
        uint8_t draw;
        bool wonByte;
    } cases[] = {{1, 0, true}, {1, 1, false}, {0, 0, false}, {0, 1, false}};
    for (const auto& c : cases)
    {
        RakNet::BitStream bs;
        writeLobbyPlayerStatsMessage(bs, c.roundFinished, c.draw, {stats, stats});
        OutMessage head = OutMessage(183).u8(22).u8(c.roundFinished).u8(c.draw).u16(2).text("Alice");
        if (c.wonByte)
            head.u8(1);
        OutMessage expected = tail(head).text("Alice");
        if (c.wonByte)
            expected.u8(1);
        expectSameStream(bs, tail(expected));
    }
}

TEST(NetworkServerLobbyMessages, HatMessagesToTheMasterServer)
{
    RakNet::BitStream setHat;
    writeLobbySetHatMessage(setHat, "Alice", 9);
    expectSameStream(setHat, OutMessage(183).u8(33).text("Alice").u8(9));

    RakNet::BitStream award;
    writeLobbyHatAwardMessage(award, "Alice", 51);
    expectSameStream(award, OutMessage(183).u8(34).text("Alice").u8(51));
}

TEST(NetworkServerLobbyMessages, MessagesToPlayers)
{
    RakNet::BitStream text;
    writeLobbyTextMessage(text, "Message from master server: hello");
    expectSameStream(text, OutMessage(183).u8(15).text("Message from master server: hello"));

    RakNet::BitStream mask;
    writeHatMaskMessage(mask, RakNet::RakNetGUID(0x0102030405060708ull), 49, 0x8000000000000003ull);
    EXPECT_EQ(streamBytes(mask), (Bytes{199, 1, 2, 3, 4, 5, 6, 7, 8, 49, 0x80, 0, 0, 0, 0, 0, 0, 3}));
}
