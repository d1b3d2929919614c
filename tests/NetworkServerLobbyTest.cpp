// Messages of the master-server link.
#include "NetworkServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BitStream.h"
#include "FakeMasterServer.h"
#include "JoinHelper.h"
#include "LobbyPlayerRecord.h"
#include "Packets.h"
#include "Player.h"
#include "ServerProcess.h"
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

// ---- The real server with the stand-in master server.

namespace
{
using Clock = std::chrono::steady_clock;

const char* const ROOM_FILE = "lobby_room.zbm";
const char* const ROOM_NAME = "Lobby Room";
const uint16_t ROOM_WIDTH = 7;  // tiles: "#." and ".P" twice and "#"
const uint16_t ROOM_HEIGHT = 5;
const std::string KICKED = "You have been kicked from the server. Reason: ";

// An online server on one small room whose size the tests know.
ServerSetup onlineSetup(const FakeMasterServer& master, const SettingsOverrides& more = {})
{
    ServerSetup setup;
    setup.settings = master.settings();
    setup.settings.insert(setup.settings.end(), more.begin(), more.end());
    setup.mapList = std::string(ROOM_FILE) + "\n";
    setup.files = {{std::string("UserData/Maps/") + ROOM_FILE, testMapFile(ROOM_NAME, "PP")}};
    return setup;
}

MasterAuthAnswer account(const std::string& name, uint8_t type = 0, uint8_t flag = 0, uint8_t hat = 0,
    uint64_t mask = 0, const std::string& personalMessage = "N/A")
{
    MasterAuthAnswer answer;
    answer.accountType = type;
    answer.accountFlag = flag;
    answer.hat = hat;
    answer.hatMask = mask;
    answer.name = name;
    answer.personalMessage = personalMessage;
    return answer;
}

OutMessage tokenJoin(uint64_t token)
{
    return OutMessage(ID_JOIN_REQUEST).text("1.06", 16).u64(token).text("Not used");
}

// Joins with a token the master server knows; with `spawn`, verifies and becomes ready too.
::testing::AssertionResult joinWithToken(TestClient& client, const ServerProcess& server, uint64_t token,
    bool spawn = true)
{
    if (!client.connect(server.port()))
        return ::testing::AssertionFailure() << "no connection";
    client.send(tokenJoin(token));
    if (!client.waitFor(ID_JOIN_ACCEPTED, std::chrono::milliseconds(0)) && !client.waitFor(ID_JOIN_ACCEPTED))
        return ::testing::AssertionFailure() << "token " << token << " was not accepted";
    if (!spawn)
        return ::testing::AssertionSuccess();
    std::optional<ReceivedMessage> map;
    const ::testing::AssertionResult verified = verifyFiles(client, server, &map);
    return verified ? becomeReady(client, *map) : verified;
}

struct Keepalive
{
    std::string map;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t roundTime = 0;
    std::vector<LobbyPlayerRecord> records;
    bool whole = false;  // every field there and nothing after them
};

Keepalive readKeepalive(const ReceivedMessage& message)
{
    Keepalive keepalive;
    MessageReader reader(message.bytes, 2);
    keepalive.map = reader.text();
    keepalive.width = reader.u16();
    keepalive.height = reader.u16();
    keepalive.roundTime = reader.u32();
    const int16_t count = static_cast<int16_t>(reader.u16());
    for (int16_t i = 0; i < count && reader.ok(); ++i)
        keepalive.records.push_back(reader.record<LobbyPlayerRecord>());
    keepalive.whole = reader.ok() && reader.unreadBits() < 8;
    return keepalive;
}

// The first keep-alive from now on that lists `count` players.
std::optional<Keepalive> keepaliveListing(FakeMasterServer& master, size_t count)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline)
    {
        const auto message = master.waitForLobbyMessage(LOBBY_KEEPALIVE);
        if (!message)
            break;
        Keepalive keepalive = readKeepalive(*message);
        if (keepalive.records.size() == count)
            return keepalive;
    }
    return std::nullopt;
}
}

TEST(MasterServerProcess, RegistersFirstThenKeepsTheLinkAliveEverySecond)
{
    FakeMasterServer master;
    ServerProcess server(onlineSetup(master, {{"ServerName", "Link Test"}, {"ServerPassword", "true"},
        {"ServerPasswordString", "secret"}, {"TimeLimit", "true"}, {"TimeLimitValue", "10"}, {"ScoreLimit", "false"},
        {"ScoreLimitValue", "25"}, {"MovableTiles", "true"}, {"MaxPlayers", "12"}, {"GameMode", "DM"}}));
    const auto started = Clock::now();
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(master.acceptServer());
    EXPECT_TRUE(server.waitForExactLine("Successfully registered with master server."));

    const auto registration = master.waitForLobbyMessage(LOBBY_REGISTER);
    ASSERT_TRUE(registration);
    ASSERT_FALSE(master.history().empty());
    EXPECT_EQ(master.history().front().message.subCode(), LOBBY_REGISTER);
    // The round time as sent: the round started before the registration went out.
    MessageReader reader(registration->bytes, 2);
    reader.text();
    reader.u16();
    reader.text();
    reader.text();
    reader.u16();
    reader.u16();
    reader.bit();
    reader.u32();
    reader.bit();
    reader.u32();
    reader.bit();
    reader.u32();
    const uint32_t roundTime = reader.u32();
    ASSERT_TRUE(reader.ok());
    EXPECT_LE(roundTime, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    // Password, time limit in minutes, no score limit, movable tiles; nobody playing yet.
    const OutMessage expected = OutMessage(183).u8(LOBBY_REGISTER).text("1.06").u16(server.port()).text("Link Test")
                                    .text(ROOM_NAME).u16(ROOM_WIDTH).u16(ROOM_HEIGHT).bit(true).u32(1).bit(true).u32(10)
                                    .bit(false).u32(25).u32(roundTime).u16(12).bit(true).u16(0);
    EXPECT_EQ(registration->bytes, expected.bytes());

    // Keep-alives about every second, each with the map and a round time that goes with the clock.
    std::vector<std::pair<Clock::time_point, Keepalive>> keepalives;
    while (keepalives.size() < 3)
    {
        const auto message = master.waitForLobbyMessage(LOBBY_KEEPALIVE, std::chrono::seconds(5));
        ASSERT_TRUE(message) << keepalives.size() << " keep-alives";
        keepalives.emplace_back(Clock::now(), readKeepalive(*message));
    }
    for (size_t i = 0; i < keepalives.size(); ++i)
    {
        const Keepalive& keepalive = keepalives[i].second;
        EXPECT_TRUE(keepalive.whole);
        EXPECT_EQ(keepalive.map, ROOM_NAME);
        EXPECT_EQ(keepalive.width, ROOM_WIDTH);
        EXPECT_EQ(keepalive.height, ROOM_HEIGHT);
        EXPECT_TRUE(keepalive.records.empty());
        if (i == 0)
            continue;
        const int64_t gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(keepalives[i].first - keepalives[i - 1].first).count();
        const int64_t advance = int64_t(keepalive.roundTime) - int64_t(keepalives[i - 1].second.roundTime);
        EXPECT_GE(advance, 900) << i;
        EXPECT_LE(advance, 3000) << i;
        EXPECT_LE(std::abs(advance - gap), 1000) << i;
    }
    // Every keep-alive came after the registration was confirmed.
    const auto history = master.history();
    EXPECT_EQ(std::count_if(history.begin(), history.end(),
                  [](const MasterMessage& m) { return m.message.subCode() == LOBBY_REGISTER; }),
        1);
}

TEST(MasterServerProcess, AnAccountJoinsThroughTheMasterServerIsListedAndReportedWhenItLeaves)
{
    FakeMasterServer master;
    master.addAccount(71, account("Account", 3, 1, 5, 0x20, "Hello"));
    master.addAccount(72, account("Guest", 0, 0, 0, 0, "Hi"));
    master.addAccount(73, account("AVeryLongAccountName"));
    ServerProcess server(onlineSetup(master));
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(master.acceptServer());

    TestClient guest;
    ASSERT_TRUE(joinWithToken(guest, server, 72));
    ASSERT_TRUE(master.waitForLobbyMessage(LOBBY_AUTH_REQUEST));

    TestClient accountClient;
    const auto requested = Clock::now();
    ASSERT_TRUE(accountClient.connect(server.port()));
    accountClient.send(tokenJoin(71));
    const auto forwarded = master.waitForLobbyMessage(LOBBY_AUTH_REQUEST);
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->bytes, OutMessage(183).u8(LOBBY_AUTH_REQUEST).u64(accountClient.guid().g).u64(71).bytes());

    // The master server's name, personal message, developer authority (type 3) and the account bit.
    const auto accepted = accountClient.waitFor(ID_JOIN_ACCEPTED);
    ASSERT_TRUE(accepted);
    MessageReader acceptedReader = accepted->reader();
    EXPECT_EQ(acceptedReader.u64(), accountClient.guid().g);
    acceptedReader.u8();
    EXPECT_EQ(acceptedReader.text(), "Account");
    EXPECT_EQ(acceptedReader.text(), "Hello");
    EXPECT_EQ(acceptedReader.u8(), AUTHORITY_DEVELOPER);
    EXPECT_TRUE(acceptedReader.bit());
    EXPECT_TRUE(acceptedReader.ok());
    std::optional<ReceivedMessage> map;
    ASSERT_TRUE(verifyFiles(accountClient, server, &map));
    ASSERT_TRUE(becomeReady(accountClient, *map));

    // The others see the same in the newcomer's data.
    std::optional<ReceivedMessage> data;
    while ((data = guest.waitFor(ID_PLAYER_DATA)) && data->reader().u64() != accountClient.guid().g)
    {
    }
    ASSERT_TRUE(data);
    MessageReader dataReader = data->reader();
    dataReader.u64();
    dataReader.u8();
    EXPECT_EQ(dataReader.text(), "Account");
    dataReader.text();
    EXPECT_EQ(dataReader.text(), "Hello");
    dataReader.reversedBlock(dataReader.u32());
    dataReader.reversedBlock(sizeof(Vec2f));
    const PlayerInfo info = dataReader.record<PlayerInfo>();
    EXPECT_EQ(info.authority, AUTHORITY_DEVELOPER);
    EXPECT_EQ(info.hat, 5);
    EXPECT_EQ(info.hatMask, 0x20u);
    EXPECT_TRUE(dataReader.bit());
    EXPECT_TRUE(dataReader.ok());

    // A name longer than a record holds is left out of the list, with its line.
    TestClient longName;
    ASSERT_TRUE(joinWithToken(longName, server, 73, false));
    const auto listed = keepaliveListing(master, 2);
    const auto listedAt = Clock::now();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(server.waitForExactLine(
        "Problem when sending data to master server: Player name AVeryLongAccountName is too long."));
    const struct
    {
        const char* name;
        uint8_t type;
        uint8_t flag;
    } expected[] = {{"Guest", 0, 0}, {"Account", 3, 1}};
    for (size_t i = 0; i < 2; ++i)
    {
        const LobbyPlayerRecord& record = listed->records[i];
        EXPECT_STREQ(record.name, expected[i].name);
        EXPECT_STREQ(record.ip, "127.0.0.1");
        EXPECT_EQ(record.kills, 0);
        EXPECT_EQ(record.deaths, 0u);
        EXPECT_EQ(record.accountType, expected[i].type);
        EXPECT_EQ(record.accountFlag, expected[i].flag);
    }
    EXPECT_LE(listed->records[1].connectedSeconds * 1000,
        std::chrono::duration_cast<std::chrono::milliseconds>(listedAt - requested).count());

    // The flagged player leaves: his statistics, without a won byte; the guest leaves unreported.
    guest.disconnect();
    accountClient.disconnect();
    const auto stats = master.waitForLobbyMessage(LOBBY_PLAYER_STATS);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->bytes, OutMessage(183).u8(LOBBY_PLAYER_STATS).u8(0).u8(0).u16(1).text("Account").u16(0).u16(0)
                                .u16(0).u32(0).u32(0).u32(0).u32(0).u32(0).bytes());
    EXPECT_TRUE(master.receivesNoLobbyMessage(LOBBY_PLAYER_STATS, std::chrono::milliseconds(300)));
}

TEST(MasterServerProcess, TheRoundEndIsReported)
{
    FakeMasterServer master;
    master.addAccount(81, account("Account", 0, 1, 7));
    master.addAccount(82, account("Guest"));
    // A round of 4.8 seconds.
    ServerProcess server(onlineSetup(master, {{"TimeLimit", "true"}, {"TimeLimitValue", "0.08"},
        {"TimeBetweenRounds", "30"}}));
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(master.acceptServer());
    TestClient accountClient, guest;
    const auto joined = Clock::now();
    ASSERT_TRUE(joinWithToken(accountClient, server, 81, false));
    ASSERT_TRUE(joinWithToken(guest, server, 82, false));
    ASSERT_FALSE(server.findLine("Time limit has been reached.")) << "the round ended before the players joined";

    ASSERT_TRUE(server.waitForExactLine("Time limit has been reached.", std::chrono::seconds(10)));
    const auto update = master.waitForLobbyMessage(LOBBY_UPDATE);
    const auto ended = Clock::now();
    ASSERT_TRUE(update);
    // The guest's play time, then the hat the account wears.
    MessageReader reader(update->bytes, 2);
    EXPECT_EQ(reader.u32(), 1u);
    EXPECT_EQ(reader.text(), "Guest");
    const uint32_t seconds = reader.u32();
    EXPECT_LE(seconds * 1000, std::chrono::duration_cast<std::chrono::milliseconds>(ended - joined).count());
    EXPECT_EQ(update->bytes,
        OutMessage(183).u8(LOBBY_UPDATE).u32(1).text("Guest").u32(seconds).u32(1).text("Account").u8(7).bytes());

    // Deathmatch, nobody ahead: a draw, so no won byte.
    const auto stats = master.waitForLobbyMessage(LOBBY_PLAYER_STATS);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->bytes, OutMessage(183).u8(LOBBY_PLAYER_STATS).u8(1).u8(1).u16(1).text("Account").u16(0).u16(0)
                                .u16(0).u32(0).u32(0).u32(0).u32(0).u32(0).bytes());
}

TEST(MasterServerProcess, MasterServerMessagesReachThePlayersAndNoClientCanSendThem)
{
    FakeMasterServer master;
    master.addAccount(91, account("Alice", 0, 1, 0, 0x1));
    master.addAccount(92, account("Bob"));
    ServerProcess server(onlineSetup(master));
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(master.acceptServer());
    TestClient alice, bob;
    ASSERT_TRUE(joinWithToken(alice, server, 91, false));
    ASSERT_TRUE(joinWithToken(bob, server, 92, false));
    TestClient* both[] = {&alice, &bob};

    // A public text reaches everybody with its prefix; a private-flagged one is only printed.
    master.send(OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_TEXT).u8(1).text("Only for the log"));
    master.send(OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_TEXT).u8(0).text("Hello all"));
    EXPECT_TRUE(server.waitForExactLine("Message from master server: Only for the log"));
    for (TestClient* client : both)
    {
        const auto text = client->waitFor(ID_LOBBY_MESSAGE, LOBBY_TEXT);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->bytes, OutMessage(183).u8(LOBBY_TEXT).text("Message from master server: Hello all").bytes());
    }
    EXPECT_TRUE(server.waitForExactLine("Message from master server: Hello all"));

    // A private text reaches the player named, in any letter case, as it came.
    master.send(OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_PRIVATE_TEXT).text("aLiCe").text("Just you"));
    // Set-hat and hat-mask go to everybody; a hat outside the catalogue changes nothing.
    master.send(OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_SET_HAT).text("bob").u8(12));
    master.send(OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_HAT_MASK).text("Alice").u8(63).u64(0xFF));
    master.send(OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_HAT_MASK).text("ALICE").u8(49).u64(0x0002000000000001ull));
    const auto privateText = alice.waitFor(ID_LOBBY_MESSAGE, LOBBY_TEXT);
    ASSERT_TRUE(privateText);
    EXPECT_EQ(privateText->bytes, OutMessage(183).u8(LOBBY_TEXT).text("Just you").bytes());
    for (TestClient* client : both)
    {
        const auto hat = client->waitFor(ID_PLAYER_INFO_HAT);
        ASSERT_TRUE(hat);
        EXPECT_EQ(hat->bytes, OutMessage(ID_PLAYER_INFO_HAT).u64(bob.guid().g).u64(0).u8(12).bytes());
        const auto mask = client->waitFor(ID_HAT_MASK);
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->bytes, OutMessage(ID_HAT_MASK).u64(alice.guid().g).u8(49).u64(0x0002000000000001ull).bytes());
        EXPECT_EQ(client->count(ID_HAT_MASK), 1u);
    }
    EXPECT_EQ(bob.count(ID_LOBBY_MESSAGE), 1u);

    // The same messages from a game client change nothing.
    const std::vector<OutMessage> forged = {
        OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_TEXT).u8(0).text("Forged"),
        OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_PRIVATE_TEXT).text("Bob").text("Forged"),
        OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_SET_HAT).text("Bob").u8(13),
        OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_HAT_MASK).text("Bob").u8(50).u64(0xFFFF),
        OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_KICK).text("Bob"),
    };
    for (const OutMessage& message : forged)
        alice.send(message);
    ASSERT_TRUE(alice.echo());
    EXPECT_EQ(server.countLines("Ignoring a master-server message from a connection that is not the master server."),
        forged.size());
    ASSERT_TRUE(bob.echo());
    EXPECT_EQ(bob.count(ID_LOBBY_MESSAGE), 1u);
    EXPECT_EQ(bob.count(ID_PLAYER_INFO_HAT), 1u);
    EXPECT_EQ(bob.count(ID_HAT_MASK), 1u);
    EXPECT_FALSE(server.findLine("Kicked player"));

    // The master server's kick: "Divine Intervention", the name in any letter case.
    master.send(OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_KICK).text("BOB"));
    EXPECT_TRUE(server.waitForExactLine("Kicked player BOB. Reason: Divine Intervention."));
    std::optional<ReceivedMessage> notice;
    while ((notice = bob.waitFor(ID_CHAT_MESSAGE)) && notice->reader().u64() != bob.serverGuid().g)
    {
    }
    ASSERT_TRUE(notice);
    MessageReader noticeReader = notice->reader();
    noticeReader.u64();
    noticeReader.u8();
    EXPECT_EQ(noticeReader.text(), KICKED + "Divine Intervention");
    EXPECT_TRUE(bob.waitForDisconnect());
    master.send(OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_KICK).text("Nobody"));
    EXPECT_TRUE(server.waitForExactLine("Could not kick player Nobody. Player not found."));
    EXPECT_TRUE(alice.echo());
}
