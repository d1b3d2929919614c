// Messages of the master-server link.
#include "NetworkServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BitStream.h"
#include "Clock.h"
#include "EchoingClient.h"
#include "FakeMasterServer.h"
#include "InProcessTest.h"
#include "JoinHelper.h"
#include "LobbyPlayerRecord.h"
#include "Packets.h"
#include "Player.h"
#include "ServerProcess.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "SharedVariables.h"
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
    master.addAccount(71, masterAccount("Account", 3, 1, 5, 0x20, "Hello"));
    master.addAccount(72, masterAccount("Guest", 0, 0, 0, 0, "Hi"));
    master.addAccount(73, masterAccount("AVeryLongAccountName"));
    ServerProcess server(onlineSetup(master));
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(master.acceptServer());

    TestClient guest;
    ASSERT_TRUE(joinWithToken(guest, server, 72));
    ASSERT_TRUE(master.waitForLobbyMessage(LOBBY_AUTH_REQUEST));

    TestClient accountClient;
    const auto requested = Clock::now();
    ASSERT_TRUE(accountClient.connect(server.port()));
    accountClient.send(accountJoinRequest(71));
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
    EXPECT_EQ(uint64_t{info.hatMask}, 0x20u);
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
        EXPECT_EQ(int16_t{record.kills}, 0);
        EXPECT_EQ(uint16_t{record.deaths}, 0u);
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
    master.addAccount(81, masterAccount("Account", 0, 1, 7));
    master.addAccount(82, masterAccount("Guest"));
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
    master.addAccount(91, masterAccount("Alice", 0, 1, 0, 0x1));
    master.addAccount(92, masterAccount("Bob"));
    ServerProcess server(onlineSetup(master));
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(master.acceptServer());
    TestClient alice, bob;
    ASSERT_TRUE(joinWithToken(alice, server, 91, false));
    ASSERT_TRUE(joinWithToken(bob, server, 92, false));
    TestClient* both[] = {&alice, &bob};

    // A public text reaches everybody with its prefix; a private-flagged one is only printed.
    master.send(lobbyMessage(LOBBY_TEXT).u8(1).text("Only for the log"));
    master.send(lobbyMessage(LOBBY_TEXT).u8(0).text("Hello all"));
    EXPECT_TRUE(server.waitForExactLine("Message from master server: Only for the log"));
    for (TestClient* client : both)
    {
        const auto text = client->waitFor(ID_LOBBY_MESSAGE, LOBBY_TEXT);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->bytes, OutMessage(183).u8(LOBBY_TEXT).text("Message from master server: Hello all").bytes());
    }
    EXPECT_TRUE(server.waitForExactLine("Message from master server: Hello all"));

    // A private text reaches the player named, in any letter case, as it came.
    master.send(lobbyMessage(LOBBY_PRIVATE_TEXT).text("aLiCe").text("Just you"));
    // Set-hat and hat-mask go to everybody; a hat outside the catalogue changes nothing.
    master.send(lobbyMessage(LOBBY_SET_HAT).text("bob").u8(12));
    master.send(lobbyMessage(LOBBY_HAT_MASK).text("Alice").u8(63).u64(0xFF));
    master.send(lobbyMessage(LOBBY_HAT_MASK).text("ALICE").u8(49).u64(0x0002000000000001ull));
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
        lobbyMessage(LOBBY_TEXT).u8(0).text("Forged"),
        lobbyMessage(LOBBY_PRIVATE_TEXT).text("Bob").text("Forged"),
        lobbyMessage(LOBBY_SET_HAT).text("Bob").u8(13),
        lobbyMessage(LOBBY_HAT_MASK).text("Bob").u8(50).u64(0xFFFF),
        lobbyMessage(LOBBY_KICK).text("Bob"),
    };
    for (const OutMessage& message : forged)
        alice.send(message);
    ASSERT_TRUE(alice.echo());
    // One line per connection and 5000 ms.
    EXPECT_EQ(server.countLines("Ignoring a master-server message from a connection that is not the master server."),
        1u);
    ASSERT_TRUE(bob.echo());
    EXPECT_EQ(bob.count(ID_LOBBY_MESSAGE), 1u);
    EXPECT_EQ(bob.count(ID_PLAYER_INFO_HAT), 1u);
    EXPECT_EQ(bob.count(ID_HAT_MASK), 1u);
    EXPECT_FALSE(server.findLine("Kicked player"));

    // The master server's kick: "Divine Intervention", the name in any letter case.
    master.send(lobbyMessage(LOBBY_KICK).text("BOB"));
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
    master.send(lobbyMessage(LOBBY_KICK).text("Nobody"));
    EXPECT_TRUE(server.waitForExactLine("Could not kick player Nobody. Player not found."));
    EXPECT_TRUE(alice.echo());
}

namespace
{
// A client whose network library sends the server's connection acceptance back, then the master server's
// kick of Bob and a public text: Bob stays, nobody sees the text, the client hears nothing meant for the
// master server and, online, the stand-in master server still admits players.
void expectAnEchoedAcceptanceChangesNothing(bool online)
{
    FakeMasterServer master;
    master.addAccount(111, masterAccount("Bob"));
    master.addAccount(112, masterAccount("Carol"));
    ServerProcess server(online ? onlineSetup(master) : ServerSetup());
    ASSERT_TRUE(server.startReady());
    TestClient bob;
    if (online)
    {
        ASSERT_TRUE(master.acceptServer());
        ASSERT_TRUE(joinWithToken(bob, server, 111, false));
    }
    else
    {
        ASSERT_TRUE(joinGame(bob, server, "Bob"));
    }

    EchoingClient echoing(server.port(),
        {lobbyMessage(LOBBY_KICK).text("Bob"), lobbyMessage(LOBBY_TEXT).u8(0).text("Forged")});
    ASSERT_TRUE(echoing.waitForLine("sent"));
    EXPECT_TRUE(server.waitForLine("Unexpected connection acceptance from 127.0.0.1|"));
    EXPECT_TRUE(bob.echo());
    EXPECT_EQ(bob.count(ID_LOBBY_MESSAGE), 0u);
    EXPECT_FALSE(server.findLine("Kicked player"));
    if (online)
    {
        TestClient carol;
        EXPECT_TRUE(joinWithToken(carol, server, 112, false));
    }
    EXPECT_EQ(echoing.finish(), 0);
    for (const std::string& line : echoing.lines())
        EXPECT_NE(line.rfind("received " + std::to_string(ID_LOBBY_MESSAGE) + " ", 0), 0u) << line;
}
}

TEST(MasterServerProcess, AClientThatSendsTheAcceptanceBackIsNotTheMasterServer)
{
    for (const bool online : {false, true})
    {
        SCOPED_TRACE(online ? "online" : "offline");
        expectAnEchoedAcceptanceChangesNothing(online);
    }
}

// ---- In process, on the test clock.

namespace
{
const RakNet::RakNetGUID MASTER = InProcessServer::masterGuid();

// An online server whose master server the test plays.
InProcessSetup onlineInProcess(const SettingsOverrides& more = {})
{
    InProcessSetup setup;
    setup.settings = {{"Offline", "false"}, {"LobbyAddress", "127.0.0.1"}, {"LobbyPort", "9010"}};
    setup.settings.insert(setup.settings.end(), more.begin(), more.end());
    return setup;
}

RakNet::RakNetGUID joinAccount(InProcessServer& server, const MasterAuthAnswer& answer)
{
    const RakNet::RakNetGUID guid = server.joinAccount(answer);
    EXPECT_NE(guid, RakNet::UNASSIGNED_RAKNET_GUID) << server.failure();
    return guid;
}

size_t sentToMaster(const InProcessServer& server, uint8_t subCode)
{
    size_t found = 0;
    for (const SentMessage& message : server.messagesTo(MASTER))
        found += message.id() == ID_LOBBY_MESSAGE && message.subCode() == subCode ? 1 : 0;
    return found;
}

ReceivedMessage received(const SentMessage& message)
{
    return ReceivedMessage{message.id(), message.bytes};
}

class LobbyLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.answerMasterAttempts({MasterAnswer::REGISTER, MasterAnswer::ACCEPT});
        ASSERT_TRUE(startServer(server));
        ASSERT_TRUE(hasLine(server, "Successfully registered with master server."));
        ASSERT_EQ(sentToMaster(server, LOBBY_REGISTER), 1u);
        ASSERT_EQ(sentToMaster(server, LOBBY_KEEPALIVE), 0u);
    }

    InProcessServer server{onlineInProcess()};
};
}

TEST_F(LobbyLink, KeepalivesFollowEverySecondWithTheMapAndTheRoundTime)
{
    // The registration went out reliable, to the master server's connection.
    const auto registration = server.take(MASTER, ID_LOBBY_MESSAGE, LOBBY_REGISTER);
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->reliability, RELIABLE);

    // Passes of one millisecond: a keep-alive in the pass in which more than 1000 ms have passed.
    server.advance(1000);
    EXPECT_EQ(sentToMaster(server, LOBBY_KEEPALIVE), 0u);
    uint32_t previousRoundTime = 0;
    for (int i = 0; i < 3; ++i)
    {
        server.advance(1);
        const auto keepalive = server.take(MASTER, ID_LOBBY_MESSAGE, LOBBY_KEEPALIVE);
        ASSERT_TRUE(keepalive) << i;
        EXPECT_EQ(keepalive->reliability, RELIABLE);
        const Keepalive read = readKeepalive(received(*keepalive));
        EXPECT_TRUE(read.whole);
        EXPECT_EQ(read.map, "Room");
        EXPECT_EQ(read.width, ROOM_WIDTH);
        EXPECT_EQ(read.height, ROOM_HEIGHT);
        EXPECT_EQ(read.roundTime, static_cast<uint32_t>(g_round->roundTimer.elapsedTime));
        if (i > 0)
        {
            EXPECT_EQ(read.roundTime - previousRoundTime, 1001u);
        }
        previousRoundTime = read.roundTime;
        server.advance(1000);
        EXPECT_EQ(sentToMaster(server, LOBBY_KEEPALIVE), size_t(i) + 1);
    }
}

// A new registration is asked for: it goes out at once, and no keep-alive until it is confirmed, how
// long that takes; the confirmation counts as a sign of life, so the link is not dropped for the wait.
TEST_F(LobbyLink, AReregistrationStopsTheKeepalivesUntilConfirmedAndTheConfirmationIsASignOfLife)
{
    server.advance(2500);
    const size_t before = sentToMaster(server, LOBBY_KEEPALIVE);
    EXPECT_EQ(before, 2u);
    server.sendFromMaster(lobbyMessage(LOBBY_REREGISTER));
    server.pass();
    EXPECT_EQ(sentToMaster(server, LOBBY_REGISTER), 2u);
    server.advance(30000);
    EXPECT_EQ(sentToMaster(server, LOBBY_KEEPALIVE), before);

    const size_t confirmed = server.lines().size();
    server.sendFromMaster(lobbyMessage(LOBBY_REGISTERED));
    server.advance(1001);
    EXPECT_TRUE(hasLine(server, "Successfully registered with master server.", confirmed));
    EXPECT_EQ(sentToMaster(server, LOBBY_KEEPALIVE), before + 1);
    // Silence from the confirmation on: 16 intervals are tolerated.
    server.advance(16000 - 1001 - 1);
    EXPECT_FALSE(server.findLine("Keepalive timeout."));
    server.advance(2);
    EXPECT_TRUE(hasLine(server, "Keepalive timeout.", confirmed));
}

namespace
{
// The console's "dump" lines about the master-server link, as it prints them now.
std::vector<std::string> dumpLink(InProcessServer& server)
{
    const size_t from = server.lines().size();
    server.console("dump");
    std::vector<std::string> link;
    for (size_t i = from + 1; i < server.lines().size(); ++i)
    {
        const std::string& line = server.lines()[i];
        if (line.rfind("timer = ", 0) != 0 && line.rfind("num", 0) != 0)
            link.push_back(line);
    }
    return link;
}
}

// The console shows the link as it stands: registered with the time of the last answer and the
// keep-alive timer running; waiting for a registration asked for again; waiting to reconnect.
TEST_F(LobbyLink, TheConsoleDumpShowsTheLinkAsItStands)
{
    server.advance(2500);
    server.sendFromMaster(lobbyMessage(LOBBY_KEEPALIVE));
    const uint64_t answered = g_timer.elapsedTime;
    server.pass();
    EXPECT_EQ(dumpLink(server),
        (std::vector<std::string>{"isConnectingToLobby = 0", "hasRegisteredWithLobby = 1",
            "lastKeepaliveTime = " + std::to_string(answered), "lobbyKeepAliveTimer = 498 ON",
            "lobbyReconnectTimer = 0 OFF"}));

    server.sendFromMaster(lobbyMessage(LOBBY_REREGISTER));
    server.pass();
    EXPECT_EQ(dumpLink(server),
        (std::vector<std::string>{"isConnectingToLobby = 1", "hasRegisteredWithLobby = 0",
            "lastKeepaliveTime = " + std::to_string(answered), "lobbyKeepAliveTimer = 498 ON",
            "lobbyReconnectTimer = 0 OFF"}));

    server.masterEvent(ID_DISCONNECTION_NOTIFICATION);
    server.pass();
    server.advance(300);
    EXPECT_EQ(dumpLink(server),
        (std::vector<std::string>{"isConnectingToLobby = 0", "hasRegisteredWithLobby = 0",
            "lastKeepaliveTime = " + std::to_string(answered), "lobbyKeepAliveTimer = 498 ON",
            "lobbyReconnectTimer = 300 ON"}));
}

// A master server that stops answering: timed out after 16 intervals, connected to again 10 s later
// with a fresh registration, and no keep-alive until that one is confirmed.
TEST_F(LobbyLink, ASilentMasterServerIsTimedOutAndRegisteredWithAfresh)
{
    for (int second = 0; second < 5; ++second)
    {
        server.advance(1000);
        server.sendFromMaster(lobbyMessage(LOBBY_KEEPALIVE));
    }
    server.pass();
    // Silence from the last answer on: 16 intervals are tolerated.
    const uint64_t lastKeepaliveTime = g_server.lobbyLink().lastKeepaliveTime;
    ASSERT_GT(lastKeepaliveTime + 16000, g_timer.elapsedTime);
    server.advance(lastKeepaliveTime + 16000 - g_timer.elapsedTime);
    EXPECT_FALSE(server.findLine("Keepalive timeout."));
    server.advance(1);
    ASSERT_TRUE(hasLine(server, "Keepalive timeout."));
    const size_t keepalives = sentToMaster(server, LOBBY_KEEPALIVE);

    server.advance(10002);
    ASSERT_TRUE(hasLine(server, "Reconnecting to master server."));
    server.pass();
    EXPECT_EQ(sentToMaster(server, LOBBY_REGISTER), 2u);
    server.advance(5000);
    EXPECT_EQ(sentToMaster(server, LOBBY_KEEPALIVE), keepalives);
    server.sendFromMaster(lobbyMessage(LOBBY_REGISTERED));
    server.advance(1001);
    EXPECT_EQ(sentToMaster(server, LOBBY_KEEPALIVE), keepalives + 1);
}

namespace
{
// An acceptance the server's own connection attempt did not ask for, and who sends it.
struct UnaskedAcceptance
{
    const char* name;
    bool online;
    bool reconnecting;     // the server is connecting to the master server again
    bool atMasterAddress;  // from a connection at the master server's address and port
    bool joined;           // from a connection that has joined as a player
};

void PrintTo(const UnaskedAcceptance& c, std::ostream* out)
{
    *out << c.name;
}

class LobbyUnaskedAcceptance : public ::testing::TestWithParam<UnaskedAcceptance>
{
};

RakNet::RakNetGUID senderOf(InProcessServer& server, const UnaskedAcceptance& c)
{
    if (c.joined)
        return server.join("Joined");
    if (!c.atMasterAddress)
        return server.connect();
    const RakNet::RakNetGUID guid(0x1A1A1A1A00000001ull);
    server.peer().addConnection(guid, RakNet::SystemAddress("127.0.0.1", 9010));
    return guid;
}
}

// Nobody becomes the master server by it: one line with the address, the connection closed (its player
// gone), nothing of the master server's sent to it; an attempt under way still takes the master server's.
TEST_P(LobbyUnaskedAcceptance, ClosesTheConnectionAndLeavesTheMasterServerAsItWas)
{
    const UnaskedAcceptance& c = GetParam();
    InProcessServer server(c.online ? onlineInProcess() : InProcessSetup());
    server.answerMasterAttempts({MasterAnswer::REGISTER, MasterAnswer::SILENT});
    ASSERT_TRUE(startServer(server));
    if (c.reconnecting)
    {
        server.masterEvent(ID_DISCONNECTION_NOTIFICATION);
        server.pass();
        server.advance(10001);
        ASSERT_TRUE(hasLine(server, "Reconnecting to master server."));
    }
    const RakNet::RakNetGUID master = g_server.lobbyLink().masterServerGuid;
    const RakNet::RakNetGUID sender = senderOf(server, c);
    ASSERT_NE(sender, RakNet::UNASSIGNED_RAKNET_GUID);
    const std::string address = server.peer().GetSystemAddressFromGuid(sender).ToString(true);
    server.pass();
    server.clearMessages();
    const size_t from = server.lines().size();

    server.peer().queueEvent(sender, ID_CONNECTION_REQUEST_ACCEPTED);
    server.pass();
    EXPECT_EQ(g_server.lobbyLink().masterServerGuid.g, master.g);
    EXPECT_TRUE(
        hasLine(server, "Unexpected connection acceptance from " + address + ". Closing the connection.", from));
    EXPECT_FALSE(server.peer().isConnected(sender));
    EXPECT_EQ(g_playerManager.getPlayer(sender), nullptr);
    EXPECT_EQ(server.count(sender, ID_LOBBY_MESSAGE), 0u);
    EXPECT_EQ(sentToMaster(server, LOBBY_REGISTER), 0u);

    if (c.reconnecting)
    {
        server.masterEvent(ID_CONNECTION_REQUEST_ACCEPTED);
        server.pass();
        EXPECT_EQ(sentToMaster(server, LOBBY_REGISTER), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, LobbyUnaskedAcceptance,
    ::testing::Values(UnaskedAcceptance{"ClientOfAnOfflineServer", false, false, false, false},
        UnaskedAcceptance{"PlayerOfAnOfflineServer", false, false, false, true},
        UnaskedAcceptance{"ClientOfARegisteredServer", true, false, false, false},
        UnaskedAcceptance{"PlayerOfARegisteredServer", true, false, false, true},
        UnaskedAcceptance{"MasterAddressWithoutAnAttempt", true, false, true, false},
        UnaskedAcceptance{"ClientDuringAReconnection", true, true, false, false}),
    [](const ::testing::TestParamInfo<UnaskedAcceptance>& info) { return std::string(info.param.name); });

// "LobbyAddress" may name a host: the attempt goes to the address it resolves to, and the acceptance
// from there is the master server's.
TEST(LobbyAcceptance, AHostNameIsResolvedWhenTheAttemptStarts)
{
    InProcessServer server(onlineInProcess({{"LobbyAddress", "localhost"}}));
    server.answerMasterAttempts({MasterAnswer::REGISTER});
    ASSERT_TRUE(startServer(server));
    EXPECT_TRUE(hasLine(server, "Successfully registered with master server."));
    ASSERT_EQ(server.peer().connectAttempts.size(), 1u);
    EXPECT_EQ(server.peer().connectAttempts[0].host, "127.0.0.1");
    EXPECT_EQ(sentToMaster(server, LOBBY_REGISTER), 1u);
}

namespace
{
ServerPlayer& playerOf(RakNet::RakNetGUID guid)
{
    ServerPlayer* player = g_playerManager.getPlayer(guid);
    EXPECT_NE(player, nullptr);
    return *player;
}

// An online server that is registered, with passes of `step` milliseconds.
::testing::AssertionResult startOnline(InProcessServer& server, uint64_t step = 1)
{
    server.answerMasterAttempts({MasterAnswer::REGISTER});
    server.passStep = step;
    return startServer(server);
}

// The next keep-alive, in passes of one millisecond; the players' timers stand as it found them.
std::optional<SentMessage> nextKeepalive(InProcessServer& server)
{
    for (int i = 0; i < 2000; ++i)
    {
        server.advance(1);
        if (auto keepalive = server.take(MASTER, ID_LOBBY_MESSAGE, LOBBY_KEEPALIVE))
            return keepalive;
    }
    return std::nullopt;
}
}

// Every player not spectating whose name fits 16 characters, in list order, with his counters, his
// account and the whole seconds since his admission.
TEST(LobbyStatistics, ThePlayerListOfTheKeepalive)
{
    InProcessServer server(onlineInProcess());
    ASSERT_TRUE(startOnline(server));
    server.peer().averagePing = 0x12345;  // only the low 16 bits go into a record
    const uint64_t admitted = server.clock().now();
    const RakNet::RakNetGUID developer = joinAccount(server, masterAccount("Developer", 3, 1));
    const RakNet::RakNetGUID guest = joinAccount(server, masterAccount("SixteenLettersAb"));
    const RakNet::RakNetGUID watcher = joinAccount(server, masterAccount("Watcher"));
    const RakNet::RakNetGUID tooLong = joinAccount(server, masterAccount("SeventeenLettersA"));
    for (RakNet::RakNetGUID guid : {developer, guest, watcher, tooLong})
        ASSERT_NE(guid, RakNet::UNASSIGNED_RAKNET_GUID);
    playerOf(developer).playerInfo.kills = -3;
    playerOf(developer).playerInfo.deaths = 7;
    playerOf(guest).playerInfo.kills = 12;
    // Spectating needs the change cool-down of the server's first seconds to have passed.
    server.advance(6000);
    server.send(watcher, OutMessage(ID_CONTROL).u8(CONTROL_SPECTATE));
    server.pass();
    ASSERT_TRUE(playerOf(watcher).hasState(PSTATE_SPECTATING));

    server.clearMessages();
    const size_t from = server.lines().size();
    const auto message = nextKeepalive(server);
    ASSERT_TRUE(message);
    const Keepalive keepalive = readKeepalive(received(*message));
    EXPECT_TRUE(keepalive.whole);
    ASSERT_EQ(keepalive.records.size(), 2u);
    EXPECT_TRUE(hasLine(server,
        "Problem when sending data to master server: Player name SeventeenLettersA is too long.", from));

    const struct
    {
        RakNet::RakNetGUID guid;
        LobbyPlayerRecord expected;
    } rows[] = {
        {developer, record("Developer", "127.0.0.1", -3, 7, 0x2345, 3, 1, 0)},
        {guest, record("SixteenLettersAb", "127.0.0.1", 12, 0, 0x2345, 0, 0, 0)},
    };
    for (size_t i = 0; i < 2; ++i)
    {
        LobbyPlayerRecord expected = rows[i].expected;
        const ServerPlayer& player = playerOf(rows[i].guid);
        const uint32_t seconds = static_cast<uint32_t>(player.connectionTimer.elapsedTime / 1000);
        expected.connectedSeconds = seconds;
        EXPECT_LE(seconds * 1000, server.clock().now() - admitted);
        EXPECT_GE(seconds, 6u);
        const LobbyPlayerRecord& r = keepalive.records[i];
        EXPECT_EQ(std::memcmp(&r, &expected, sizeof(expected)), 0)
            << i << ": " << r.name << " " << r.ip << " " << int{r.kills} << " " << unsigned{r.deaths} << " "
            << unsigned{r.ping} << " " << int{r.accountType} << " " << int{r.accountFlag} << " "
            << uint32_t{r.connectedSeconds};
    }
}

namespace
{
// Offline, or online with a round of three seconds and an intermission of one.
InProcessSetup shortRounds(bool online, const std::string& mode = "DM")
{
    const SettingsOverrides rounds = {{"GameMode", mode}, {"TimeLimit", "true"}, {"TimeLimitValue", "0.05"},
        {"TimeBetweenRounds", "1"}};
    InProcessSetup setup = online ? onlineInProcess(rounds) : InProcessSetup();
    if (!online)
        setup.settings = rounds;
    if (mode != "DM")
    {
        std::string error;
        setup.maps = {{"teams.zbm", roomMapFile("Teams", "BR", "zubarok_basic.png", "green_hills.png", "None", error)}};
    }
    return setup;
}

// Passes until the round has ended (the end reported in the pass that ends it).
::testing::AssertionResult endRound(InProcessServer& server)
{
    for (int i = 0; i < 10000 && g_round->getRoundState() == ROUND_STATE_PLAYING; ++i)
        server.advance(1);
    if (g_round->getRoundState() != ROUND_STATE_PLAYING)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the round did not end:\n" << server.output();
}

void waitForNextRound(InProcessServer& server)
{
    for (int i = 0; i < 10000 && g_round->getRoundState() != ROUND_STATE_PLAYING; ++i)
        server.advance(1);
}
}

// Passes of one millisecond until the server sends the master server an update; the milliseconds the
// player's connection timer had counted when it went out.
std::optional<SentMessage> nextUpdate(InProcessServer& server, RakNet::RakNetGUID player, uint64_t& counted)
{
    for (int i = 0; i < 10000; ++i)
    {
        counted = playerOf(player).connectionTimer.elapsedTime;
        server.advance(1);
        if (auto update = server.take(MASTER, ID_LOBBY_MESSAGE, LOBBY_UPDATE))
            return update;
    }
    return std::nullopt;
}

// At the round end: the players without the account flag with their seconds since the last report,
// then every hat worn.
TEST(LobbyStatistics, TheUpdateReportsPlayTimeSinceTheLastReportAndTheHatsWorn)
{
    InProcessServer server(shortRounds(true));
    ASSERT_TRUE(startOnline(server));
    const RakNet::RakNetGUID first = joinAccount(server, masterAccount("First"));
    const RakNet::RakNetGUID second = joinAccount(server, masterAccount("Second", 0, 0, 20));
    ASSERT_NE(joinAccount(server, masterAccount("Flagged", 0, 1, 5)), RakNet::UNASSIGNED_RAKNET_GUID);
    ASSERT_NE(first, RakNet::UNASSIGNED_RAKNET_GUID);
    ASSERT_NE(second, RakNet::UNASSIGNED_RAKNET_GUID);

    // Two round ends: the second report covers only the time since the first.
    for (int round = 0; round < 2; ++round)
    {
        uint64_t counted = 0;
        const auto update = nextUpdate(server, first, counted);
        ASSERT_TRUE(update) << round;
        EXPECT_NE(g_round->getRoundState(), ROUND_STATE_PLAYING);
        EXPECT_EQ(update->reliability, RELIABLE_ORDERED);
        // Joined just after the round began: 2.99 s of a 3 s round; then a second of intermission and
        // the next round, counted from the first report on.
        const uint32_t seconds = static_cast<uint32_t>(counted / 1000);
        EXPECT_EQ(seconds, round == 0 ? 2u : 4u);
        EXPECT_EQ(update->bytes, OutMessage(183).u8(LOBBY_UPDATE).u32(2).text("First").u32(seconds).text("Second")
                                     .u32(seconds).u32(2).text("Second").u8(20).text("Flagged").u8(5).bytes())
            << round;
        EXPECT_LT(playerOf(first).connectionTimer.elapsedTime, 1000u);
        waitForNextRound(server);
    }
}

// And every ten minutes of a round.
TEST(LobbyStatistics, TheUpdateGoesOutEveryTenMinutesOfARound)
{
    InProcessServer server(onlineInProcess({{"TimeLimit", "false"}}));
    ASSERT_TRUE(startOnline(server, 1000));
    const RakNet::RakNetGUID player = joinAccount(server, masterAccount("Player"));
    ASSERT_NE(player, RakNet::UNASSIGNED_RAKNET_GUID);
    server.advance(598000);
    server.passStep = 1;
    uint64_t counted = 0;
    const auto update = nextUpdate(server, player, counted);
    ASSERT_TRUE(update);
    EXPECT_EQ(g_round->lobbyUpdateTimer.elapsedTime, 0u);
    const uint64_t sent = server.clock().now();
    EXPECT_EQ(update->bytes, OutMessage(183).u8(LOBBY_UPDATE).u32(1).text("Player").u32(uint32_t(counted / 1000))
                                 .u32(0).bytes());
    EXPECT_GE(counted, 599000u);

    // The next one 600000 ms later.
    server.passStep = 1000;
    server.advance(599000);
    EXPECT_EQ(sentToMaster(server, LOBBY_UPDATE), 1u);
    server.passStep = 1;
    ASSERT_TRUE(nextUpdate(server, player, counted));
    EXPECT_EQ(server.clock().now() - sent, 600001u);
    EXPECT_EQ(counted, 600000u);
}

TEST(LobbyStatistics, NothingToReportSendsNoUpdate)
{
    InProcessServer server(shortRounds(true));
    ASSERT_TRUE(startOnline(server));
    ASSERT_NE(joinAccount(server, masterAccount("Flagged", 0, 1, 0)), RakNet::UNASSIGNED_RAKNET_GUID);
    ASSERT_TRUE(endRound(server));
    EXPECT_EQ(sentToMaster(server, LOBBY_UPDATE), 0u);
    EXPECT_EQ(sentToMaster(server, LOBBY_PLAYER_STATS), 1u);
}

namespace
{
struct StatsPlayer
{
    const char* name;
    uint8_t flag;
    uint8_t team;
    int16_t kills;
};

struct StatsCase
{
    const char* name;
    const char* mode;
    std::vector<StatsPlayer> players;
    int16_t blueScore;
    int16_t redScore;
    // The flagged players in list order, with their won byte (-1: none goes out).
    uint8_t draw;
    std::vector<std::pair<const char*, int>> reported;
};

void PrintTo(const StatsCase& c, std::ostream* out)
{
    *out << c.name;
}

class LobbyRoundStatistics : public ::testing::TestWithParam<StatsCase>
{
};
}

// The statistics of the account-flagged players at the round end, byte for byte.
TEST_P(LobbyRoundStatistics, AtTheRoundEnd)
{
    const StatsCase& c = GetParam();
    InProcessServer server(shortRounds(true, c.mode));
    ASSERT_TRUE(startOnline(server));
    std::vector<RakNet::RakNetGUID> guids;
    for (const StatsPlayer& p : c.players)
    {
        guids.push_back(joinAccount(server, masterAccount(p.name, 0, p.flag)));
        ASSERT_NE(guids.back(), RakNet::UNASSIGNED_RAKNET_GUID) << p.name;
        ServerPlayer& player = playerOf(guids.back());
        player.playerInfo.team = p.team;
        player.playerInfo.kills = p.kills;
        // Every counter distinct, in the order of the message.
        player.playerInfo.captures = 0x0102;
        player.playerInfo.deaths = 0x0304;
        player.suicides = 5;
        player.attracts = 6;
        player.deflects = 7;
        player.tilesPlaced = 8;
        player.blocksDestroyed = 0x090A0B0C;
    }
    g_round->blueScore = c.blueScore;
    g_round->redScore = c.redScore;
    ASSERT_TRUE(endRound(server));

    const auto stats = server.take(MASTER, ID_LOBBY_MESSAGE, LOBBY_PLAYER_STATS);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->reliability, RELIABLE_ORDERED);
    OutMessage expected = OutMessage(183).u8(LOBBY_PLAYER_STATS).u8(1).u8(c.draw).u16(uint16_t(c.reported.size()));
    for (const auto& [name, won] : c.reported)
    {
        int16_t kills = 0;
        for (const StatsPlayer& p : c.players)
            kills = std::string(p.name) == name ? p.kills : kills;
        expected.text(name);
        if (won >= 0)
            expected.u8(uint8_t(won));
        expected.u16(0x0102).u16(uint16_t(kills)).u16(0x0304).u32(5).u32(6).u32(7).u32(8).u32(0x090A0B0C);
    }
    EXPECT_EQ(stats->bytes, expected.bytes());
    EXPECT_EQ(sentToMaster(server, LOBBY_PLAYER_STATS), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rounds, LobbyRoundStatistics,
    ::testing::Values(
        StatsCase{"DeathmatchDraw", "DM", {{"Alice", 1, 0, 2}, {"Bob", 1, 0, 2}, {"Carl", 0, 0, 1}}, 0, 0, 1,
            {{"Alice", -1}, {"Bob", -1}}},
        // The flagged players keep their order; the winner is the first of the score order.
        StatsCase{"DeathmatchLeader", "DM", {{"Alice", 1, 0, 1}, {"Carl", 0, 0, 0}, {"Bob", 1, 0, 3}}, 0, 0, 0,
            {{"Alice", 0}, {"Bob", 1}}},
        StatsCase{"RedWins", "TDM", {{"Alice", 1, TEAM_RED, 0}, {"Bob", 1, TEAM_BLUE, 4}, {"Carl", 0, TEAM_RED, 0}},
            3, 5, 0, {{"Alice", 1}, {"Bob", 0}}},
        StatsCase{"BlueWins", "TDM", {{"Alice", 1, TEAM_RED, 0}, {"Bob", 1, TEAM_BLUE, 0}}, 2, 1, 0,
            {{"Alice", 0}, {"Bob", 1}}},
        StatsCase{"TeamDraw", "TDM", {{"Alice", 1, TEAM_RED, 3}, {"Bob", 1, TEAM_BLUE, 0}}, 4, 4, 1,
            {{"Alice", -1}, {"Bob", -1}}},
        StatsCase{"FlaggedPlayerAlone", "DM", {{"Alice", 1, 0, 9}}, 0, 0, 1, {{"Alice", -1}}}),
    [](const ::testing::TestParamInfo<StatsCase>& info) { return std::string(info.param.name); });

// Offline, none of the statistics goes anywhere: not at the round end, not when a player leaves.
TEST(LobbyStatistics, AnOfflineServerSendsNoStatistics)
{
    InProcessServer server(shortRounds(false));
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID player;
    ASSERT_TRUE(joinPlayer(server, "Alice", player));
    playerOf(player).accountFlag = 1;
    playerOf(player).playerInfo.hat = 3;
    ASSERT_TRUE(endRound(server));
    waitForNextRound(server);
    server.advance(601000);
    server.disconnect(player);
    server.pass();
    ASSERT_EQ(g_playerManager.getNumPlayers(), 0u);
    for (const SentMessage& message : server.peer().sent)
        EXPECT_NE(message.id(), ID_LOBBY_MESSAGE) << "sub-code " << message.subCode();
}
