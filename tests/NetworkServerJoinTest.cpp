// Joining the real server: version check, admission, skin, resource verification, the game
// state, the ready message; and what a joined player receives while playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "BitStream.h"
#include "DamageType.h"
#include "InProcessTest.h"
#include "JoinHelper.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "Player.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProcess.h"
#include "ServerResourceManager.h"
#include "ServerSettings.h"
#include "TestClient.h"

using Bytes = std::vector<uint8_t>;

namespace
{
const std::string BACK_IMAGE = "UserData/MapGroundScenery/green_hills.png";
const std::string TILESET_IMAGE = "UserData/Tilesets/zubarok_basic.png";
const std::string KICKED = "You have been kicked from the server. Reason: ";
const auto SHORT_WAIT = std::chrono::milliseconds(500);

Bytes fileBytes(const ServerProcess& server, const std::string& path)
{
    std::ifstream in(server.path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of the next server notice (ID_CHAT_MESSAGE from the server's GUID) to the client.
std::string nextNotice(TestClient& client, uint8_t* face = nullptr)
{
    const auto chat = client.waitFor(ID_CHAT_MESSAGE);
    if (!chat)
        return "<none>";
    MessageReader reader = chat->reader();
    EXPECT_EQ(reader.u64(), client.serverGuid().g);
    const uint8_t received = reader.u8();
    if (face != nullptr)
        *face = received;
    return reader.text();
}

TEST(JoinMessages, BuildersWriteTheirLayouts)
{
    RakNet::BitStream round;
    writeJoinerRoundInfoMessage(round, 1, 0x0A0B0C0D01020304ull, -2, 7);
    EXPECT_EQ(streamBytes(round), (Bytes{150, 0, 0, 0, 1, 10, 11, 12, 13, 1, 2, 3, 4, 0xFF, 0xFE, 0, 7}));

    RakNet::BitStream auth;
    writeLobbyAuthRequestMessage(auth, RakNet::RakNetGUID(0x1122334455667788ull), 0x0102030405060708ull);
    EXPECT_EQ(streamBytes(auth), (Bytes{183, 23, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 1, 2, 3, 4, 5, 6, 7,
                                        8}));

    RakNet::BitStream check;
    writeFileCheckMessage(check, "UserData/Tilesets/a.png");
    EXPECT_EQ(streamBytes(check), OutMessage(ID_FILE_CHECK).u8(1).text("UserData/Tilesets/a.png").bytes());

    // The account flag is the one bit after the authority byte.
    Player player("Name", RakNet::RakNetGUID(0x0102030405060708ull), 9);
    player.personalMsg = "Hi";
    player.playerInfo.authority = 3;
    player.accountFlag = 1;
    RakNet::BitStream accepted;
    writeJoinAcceptedMessage(accepted, player);
    const Bytes head =
        OutMessage(ID_JOIN_ACCEPTED).u64(0x0102030405060708ull).u8(9).text("Name").text("Hi").u8(3).bytes();
    const Bytes bytes = streamBytes(accepted);
    const size_t bits = accepted.GetNumberOfBitsUsed();
    ASSERT_EQ(bytes.size(), (bits + 7) / 8);
    const size_t flagBit = bits - 1;
    EXPECT_EQ((bytes[flagBit / 8] >> (7 - flagBit % 8)) & 1, 1);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + flagBit / 8, head.begin()));
}

// One map, so the required files are exactly its tileset and its ground image.
ServerSetup oneMapSetup()
{
    ServerSetup setup;
    setup.mapList = "dm_rusty_yard.zbm\n";
    return setup;
}

class Join : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.startReady());
    }

    ServerProcess server{oneMapSetup()};
};

TEST_F(Join, WrongVersionsAreRefusedWithTheirTexts)
{
    // The comparison is exact; a message too short for the version is a wrong version too.
    for (const std::string version : {"1.05", "1.06 ", "", "1.0\x01"})
    {
        SCOPED_TRACE("version '" + version + "'");
        TestClient client;
        ASSERT_TRUE(client.connect(server.port()));
        client.send(joinRequest("Old", version));
        std::string logged = version;
        std::replace(logged.begin(), logged.end(), '\x01', '?');
        EXPECT_TRUE(server.waitForExactLine(client.guidText() + ": Invalid version detected: " + logged +
                                            " (should be 1.06) Disconnecting..."));
        const std::string notice = nextNotice(client);
        EXPECT_EQ(notice.rfind(KICKED + "You are using a version that is incompatible with the server! Patch your game "
                                        "or",
                               0),
                  0u)
            << notice;
        EXPECT_TRUE(client.waitForDisconnect());
        EXPECT_EQ(client.count(ID_JOIN_ACCEPTED), 0u);
    }
    EXPECT_FALSE(server.findLine("is joining the game."));
}

TEST_F(Join, OfflineJoinAcceptsAnAdministratorWithPersonalMessageNA)
{
    struct Case
    {
        std::string name;
        std::string accepted;
        std::string logged;
    };
    uint8_t expectedShortId = 1;
    for (const Case& row : {Case{"", "NoName", "NoName"}, Case{"Tab\tName\x7f", "Tab\tName\x7f", "Tab?Name?"}})
    {
        SCOPED_TRACE(row.accepted);
        TestClient client;
        ASSERT_TRUE(client.connect(server.port()));
        client.send(joinRequest(row.name));
        const auto accepted = client.waitFor(ID_JOIN_ACCEPTED);
        ASSERT_TRUE(accepted);
        MessageReader reader = accepted->reader();
        EXPECT_EQ(reader.u64(), client.guid().g);
        EXPECT_EQ(reader.u8(), expectedShortId++);
        EXPECT_EQ(reader.text(), row.accepted);
        EXPECT_EQ(reader.text(), "N/A");
        EXPECT_EQ(reader.u8(), 1);  // AUTHORITY_ADMIN
        EXPECT_TRUE(reader.ok());
        // The last field is one bit: the account flag, clear offline.
        ASSERT_GE(reader.unreadBits(), 1u);
        EXPECT_LT(reader.unreadBits(), 9u);
        const size_t flagBit = accepted->bytes.size() * 8 - reader.unreadBits();
        EXPECT_EQ((accepted->bytes[flagBit / 8] >> (7 - flagBit % 8)) & 1, 0);
        EXPECT_TRUE(server.waitForExactLine(row.logged + " is joining the game."));
    }
}

TEST_F(Join, WholeJoinVerifiesFilesSendsTheGameStateAndSpawns)
{
    TestClient witness, newcomer;
    ASSERT_TRUE(joinAndSpawn(witness, server, "Witness"));
    ASSERT_TRUE(joinGame(newcomer, server, "Newcomer"));

    newcomer.send(skinMessage(16));
    // Paths in byte order: ground scenery before tilesets.
    auto check = newcomer.waitFor(ID_FILE_CHECK);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->bytes, OutMessage(ID_FILE_CHECK).u8(1).text(BACK_IMAGE).bytes());
    EXPECT_TRUE(server.waitForExactLine("Newcomer: Verifying files."));

    // A wrong checksum is answered with the file's exact bytes; the path stays queued.
    newcomer.send(OutMessage(ID_FILE_CHECK).text(BACK_IMAGE).u32(serverFileChecksum(server, BACK_IMAGE) + 1));
    const auto data = newcomer.waitFor(ID_FILE_DATA);
    ASSERT_TRUE(data);
    EXPECT_TRUE(server.waitForExactLine("Newcomer: File mismatch: " + BACK_IMAGE));
    const Bytes image = fileBytes(server, BACK_IMAGE);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(data->bytes, OutMessage(ID_FILE_DATA).text(BACK_IMAGE).u32(uint32_t(image.size())).raw(image).bytes());
    EXPECT_TRUE(newcomer.receivesNone(ID_FILE_CHECK, SHORT_WAIT));

    // The stored notice moves on to the next path.
    newcomer.send(OutMessage(ID_FILE_STORED).text(BACK_IMAGE));
    check = newcomer.waitFor(ID_FILE_CHECK);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->bytes, OutMessage(ID_FILE_CHECK).u8(1).text(TILESET_IMAGE).bytes());

    // The last matching check brings the settings, the round and the map.
    newcomer.send(fileCheckAnswer(server, TILESET_IMAGE));
    const auto settings = newcomer.waitFor(ID_SERVER_SETTINGS);
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->bytes.size(), 101u);
    ServerSettings block;
    std::reverse_copy(settings->bytes.begin() + 1, settings->bytes.end(), reinterpret_cast<uint8_t*>(&block));
    EXPECT_STREQ(block.name, "Zubarok Server");
    EXPECT_EQ(block.gameMode, GAME_MODE_DEATHMATCH);
    EXPECT_EQ(block.offline, 1);
    EXPECT_EQ(block.numTeams, 2);
    EXPECT_FLOAT_EQ(block.gravity, 30.0f);
    EXPECT_FLOAT_EQ(block.friction, 1.2f);
    EXPECT_FLOAT_EQ(block.timeLimitValue, 600.0f);

    const auto round = newcomer.waitFor(ID_ROUND_INFO);
    ASSERT_TRUE(round);
    MessageReader roundReader = round->reader();
    EXPECT_EQ(roundReader.u32(), 0u);  // playing
    EXPECT_GT(roundReader.u64(), 0u);
    EXPECT_EQ(roundReader.u16(), 0u);
    EXPECT_EQ(roundReader.u16(), 0u);
    EXPECT_TRUE(roundReader.ok());
    EXPECT_EQ(roundReader.unreadBits(), 0u);

    const auto map = newcomer.waitFor(ID_MAP_DATA);
    ASSERT_TRUE(map);
    EXPECT_EQ(newcomer.count(ID_PLAYER_DATA), 0u);
    EXPECT_EQ(newcomer.count(ID_PLAYER_SPAWN), 0u);

    // Ready: the others hear of the newcomer, the newcomer of the others, and it spawns.
    ASSERT_TRUE(becomeReady(newcomer, *map));
    const auto aboutNewcomer = witness.waitFor(ID_PLAYER_DATA);
    ASSERT_TRUE(aboutNewcomer);
    MessageReader aboutReader = aboutNewcomer->reader();
    EXPECT_EQ(aboutReader.u64(), newcomer.guid().g);
    aboutReader.u8();
    EXPECT_EQ(aboutReader.text(), "Newcomer");
    const auto aboutWitness = newcomer.waitFor(ID_PLAYER_DATA);
    ASSERT_TRUE(aboutWitness);
    EXPECT_EQ(aboutWitness->reader().u64(), witness.guid().g);
    const auto spawnSeen = witness.waitFor(ID_PLAYER_SPAWN);
    ASSERT_TRUE(spawnSeen);
    EXPECT_EQ(spawnSeen->reader().u64(), newcomer.guid().g);
}

TEST_F(Join, FullServerAnswersServerIsFull)
{
    ServerSetup setup = oneMapSetup();
    setup.settings = {{"MaxPlayers", "1"}};
    ServerProcess full(setup);
    ASSERT_TRUE(full.startReady());
    TestClient first, second;
    ASSERT_TRUE(joinGame(first, full, "First"));
    ASSERT_TRUE(second.connect(full.port()));
    second.send(joinRequest("Second"));
    uint8_t face = 99;
    EXPECT_EQ(nextNotice(second, &face), "Server is full.");
    EXPECT_EQ(face, 0);  // PFACE_NORMAL
    EXPECT_TRUE(second.waitForDisconnect());
    EXPECT_EQ(second.count(ID_JOIN_ACCEPTED), 0u);
    EXPECT_TRUE(first.echo());
}

TEST_F(Join, SkinSizesOutsideOneToTenThousandOrBeyondTheMessageAreRefused)
{
    struct Case
    {
        const char* name;
        OutMessage skin;
        bool accepted;
    };
    const Case cases[] = {
        {"Size0", skinMessage(0), false},
        {"Size1", skinMessage(1), true},
        {"Size10000", skinMessage(10000), true},
        {"Size10001", skinMessage(10001), false},
        // Claims more bytes than the message holds.
        {"Claims5000", OutMessage(ID_SKIN_DATA).text("Skin").u32(5000).raw(Bytes(10, 1)), false},
        {"NoSize", OutMessage(ID_SKIN_DATA).text("Skin"), false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        TestClient client;
        ASSERT_TRUE(joinGame(client, server, row.name));
        const size_t from = server.lineCount();
        client.send(row.skin);
        if (row.accepted)
        {
            EXPECT_TRUE(client.waitFor(ID_FILE_CHECK));
            EXPECT_TRUE(client.isConnected());
            continue;
        }
        EXPECT_TRUE(server.waitForExactLine("Received skin of incorrect size.", ServerProcess::defaultWait(), from));
        EXPECT_EQ(nextNotice(client), KICKED + "Invalid skin data size.");
        EXPECT_TRUE(client.waitForDisconnect());
        EXPECT_EQ(client.count(ID_FILE_CHECK), 0u);
    }
}

TEST_F(Join, JoinRequestFromAJoinedConnectionIsIgnored)
{
    TestClient client;
    ASSERT_TRUE(joinGame(client, server, "Once"));
    client.send(joinRequest("Twice"));
    EXPECT_TRUE(server.waitForExactLine("Once: Already in the game. Join request ignored."));
    EXPECT_TRUE(client.echo());
    EXPECT_EQ(client.count(ID_JOIN_ACCEPTED), 1u);
    EXPECT_EQ(server.countLines("is joining the game."), 1u);
    EXPECT_FALSE(server.findLine("Disconnecting"));
}

TEST_F(Join, RepeatedReadyAnnouncesAgainButDoesNotRespawn)
{
    TestClient witness, player;
    ASSERT_TRUE(joinAndSpawn(witness, server, "Witness"));
    std::optional<ReceivedMessage> map;
    ASSERT_TRUE(joinGame(player, server, "Ready"));
    ASSERT_TRUE(verifyFiles(player, server, &map));
    ASSERT_TRUE(becomeReady(player, *map));
    ASSERT_TRUE(witness.waitFor(ID_PLAYER_DATA));
    ASSERT_TRUE(witness.waitFor(ID_PLAYER_SPAWN));

    player.send(OutMessage(ID_CLIENT_READY).u64(map->reader().u64()));
    EXPECT_TRUE(witness.waitFor(ID_PLAYER_DATA));
    ASSERT_TRUE(player.echo());
    EXPECT_EQ(player.count(ID_TILE_HISTORY), 2u);
    EXPECT_TRUE(witness.receivesNone(ID_PLAYER_SPAWN, SHORT_WAIT));
    EXPECT_TRUE(player.receivesNone(ID_PLAYER_SPAWN, std::chrono::milliseconds(0)));
}

TEST_F(Join, SkinInTheGameRestartsTheChecksAndTheLastMatchDisconnects)
{
    TestClient client;
    ASSERT_TRUE(joinAndSpawn(client, server, "Again"));
    client.send(skinMessage(16));
    for (const std::string& path : {BACK_IMAGE, TILESET_IMAGE})
    {
        const auto check = client.waitFor(ID_FILE_CHECK);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->bytes, OutMessage(ID_FILE_CHECK).u8(1).text(path).bytes());
        client.send(fileCheckAnswer(server, path));
    }
    EXPECT_TRUE(server.waitForExactLine("Again: Error: Unknown state when receiving file check."));
    EXPECT_EQ(nextNotice(client), KICKED + "Failed to download file from server.");
    EXPECT_TRUE(client.waitForDisconnect());
}

TEST_F(Join, RepeatsOfLargeDataWithinAFewSecondsAreIgnored)
{
    TestClient client;
    ASSERT_TRUE(joinGame(client, server, "Greedy"));
    std::optional<ReceivedMessage> map;
    ASSERT_TRUE(verifyFiles(client, server, &map));

    // The same file twice: sent once.
    client.send(OutMessage(ID_FILE_REQUEST).text(TILESET_IMAGE));
    client.send(OutMessage(ID_FILE_REQUEST).text(TILESET_IMAGE));
    EXPECT_TRUE(server.waitForExactLine("Greedy: Ignoring a repeated request for " + TILESET_IMAGE + "."));
    EXPECT_EQ(server.countLines("Greedy: Requesting file: " + TILESET_IMAGE), 2u);
    // The game state again right after it went out: ignored.
    client.send(OutMessage(ID_FILE_STORED).text(BACK_IMAGE));
    EXPECT_TRUE(server.waitForExactLine("Greedy: Ignoring a repeated request for the game state."));
    ASSERT_TRUE(client.echo());
    EXPECT_EQ(client.count(ID_FILE_DATA), 1u);
    EXPECT_EQ(client.count(ID_MAP_DATA), 1u);
    EXPECT_EQ(client.count(ID_SERVER_SETTINGS), 1u);

    // A file the server does not have ends the connection.
    client.send(OutMessage(ID_FILE_REQUEST).text("UserData/Tilesets/none.png"));
    EXPECT_EQ(nextNotice(client), KICKED + "Invalid file request.");
    EXPECT_TRUE(client.waitForDisconnect());
}

// The client learns that the file does not exist: the answer carries the path and size 0.
TEST_F(Join, AFileCheckForAPathTheServerDoesNotHoldIsAnsweredWithSizeZero)
{
    TestClient client;
    ASSERT_TRUE(joinGame(client, server, "Curious"));
    const std::string path = "UserData/Tilesets/none.png";
    client.send(OutMessage(ID_FILE_CHECK).text(path).u32(1));
    const auto answer = client.waitFor(ID_FILE_DATA);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, OutMessage(ID_FILE_DATA).text(path).u32(0).bytes());
    EXPECT_TRUE(server.waitForExactLine("Could not locate data for resource: " + path + "."));
    for (const std::string& line : {"Could not locate checksum for resource: " + path + ".",
             "Curious: File mismatch: " + path, "Could not locate size for resource: " + path + "."})
        EXPECT_TRUE(server.findLine(line, 0, true)) << line;
    EXPECT_TRUE(client.isConnected());
}

// A player who leaves and joins again under the same GUID at once gets the game state again.
TEST(JoinAgain, ARejoinUnderTheSameGuidStartsWithACleanSendingRecord)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    const RakNet::RakNetGUID client = server.join("Back");
    ASSERT_NE(client, RakNet::UNASSIGNED_RAKNET_GUID) << server.failure();
    ASSERT_TRUE(server.verifyFiles(client)) << server.failure();
    server.disconnect(client);
    server.pass();
    ASSERT_EQ(g_playerManager.getPlayer(client), nullptr);

    server.send(client, joinRequest("Back"));
    server.handleMessages();
    ASSERT_TRUE(server.take(client, ID_JOIN_ACCEPTED));
    EXPECT_TRUE(server.verifyFiles(client)) << server.failure();
    EXPECT_FALSE(server.findLine("Back: Ignoring a repeated request for the game state."));
}

// An in-process server with a witness and a spawned player, its g_timer at the clock, so the next
// handled message sees the time the test moved to.
struct RepeatServer
{
    RepeatServer()
    {
        started = startServer(server);
        if (started)
            started = spawnPlayer(server, "Witness", witness);
        if (started)
            started = spawnPlayer(server, "Repeater", repeater);
        server.pass();
    }

    // The repeater's message, handled at the clock's time.
    void repeat(const OutMessage& message)
    {
        server.send(repeater, message);
        server.pass();
    }

    size_t spawnsOfRepeater() const
    {
        size_t spawns = 0;
        for (const SentMessage& message : server.messagesTo(witness))
            spawns += message.id() == ID_PLAYER_SPAWN && MessageReader(message.bytes).u64() == repeater.g ? 1 : 0;
        return spawns;
    }

    void killRepeater()
    {
        ServerPlayer* player = g_playerManager.getPlayer(repeater);
        g_playerManager.killPlayer(player, player, DAMAGE_SUICIDE, 0, Vec2f(), 0.0f);
        server.pass();
    }

    InProcessServer server;
    RakNet::RakNetGUID witness;
    RakNet::RakNetGUID repeater;
    ::testing::AssertionResult started = ::testing::AssertionSuccess();
};

// The join itself took the first skin and ready message; the first repeat is taken too, the next
// one 5000 ms after it, and the repeats between are dropped with one line per 5000 ms.
TEST(JoinRepeats, ASkinOrReadyRepeatIsTakenAtMostOncePerFiveSeconds)
{
    struct Case
    {
        const char* name;
        OutMessage message;
        bool witnessSees;  // a taken one sends ID_PLAYER_DATA to the witness, else ID_FILE_CHECK to him
        std::string dropped;
    };
    const Case cases[] = {
        {"skin", skinMessage(16), false, "Repeater: Ignoring a repeated skin message."},
        {"ready", OutMessage(ID_CLIENT_READY).u64(0), true, "Repeater: Ignoring a repeated ready message."},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        RepeatServer s;
        ASSERT_TRUE(s.started);
        const auto taken = [&] {
            return row.witnessSees ? s.server.count(s.witness, ID_PLAYER_DATA)
                                   : s.server.count(s.repeater, ID_FILE_CHECK);
        };
        const size_t before = taken();
        s.repeat(row.message);
        EXPECT_EQ(taken(), before + 1);
        s.repeat(row.message);
        s.repeat(row.message);
        EXPECT_EQ(taken(), before + 1);
        EXPECT_EQ(s.server.countLines(row.dropped), 1u);
        s.server.advance(4999);
        s.repeat(row.message);
        EXPECT_EQ(taken(), before + 1);
        EXPECT_EQ(s.server.countLines(row.dropped), 1u);
        s.server.advance(1);
        s.repeat(row.message);
        EXPECT_EQ(taken(), before + 2);
        s.repeat(row.message);
        EXPECT_EQ(taken(), before + 2);
        EXPECT_EQ(s.server.countLines(row.dropped), 2u);
        EXPECT_EQ(s.spawnsOfRepeater(), 1u) << "a living player stays where he is";
    }
}

// Once placed on the map copy, a dead player comes back only by the use key after the wait, however
// many ready messages he sends.
TEST(JoinRepeats, AReadyMessageDoesNotBringADeadPlayerBack)
{
    RepeatServer s;
    ASSERT_TRUE(s.started);
    s.killRepeater();
    const size_t announced = s.server.count(s.witness, ID_PLAYER_DATA);
    for (uint64_t wait : {0, 1, 2001, 5000})
    {
        s.server.advance(wait);
        s.repeat(OutMessage(ID_CLIENT_READY).u64(0));
    }
    EXPECT_EQ(s.server.count(s.witness, ID_PLAYER_DATA), announced + 2) << "the first repeat and one 5000 ms later";
    EXPECT_EQ(s.spawnsOfRepeater(), 1u);
    s.repeat(useKeyMessage());
    EXPECT_EQ(s.spawnsOfRepeater(), 2u);
}

// On a new map copy the first ready message is taken at once, and spawns as it does after joining:
// between rounds a dead player's spawn places him nowhere; the round start places him.
TEST(JoinRepeats, TheFirstReadyOnANewMapIsTakenWithinTheInterval)
{
    RepeatServer s;
    ASSERT_TRUE(s.started);
    s.repeat(OutMessage(ID_CLIENT_READY).u64(0));
    s.killRepeater();
    s.server.console("nextmap");
    s.server.pass();
    const size_t announced = s.server.count(s.witness, ID_PLAYER_DATA);
    for (int i = 0; i < 2; ++i)
        s.repeat(OutMessage(ID_CLIENT_READY).u64(0));
    EXPECT_EQ(s.server.count(s.witness, ID_PLAYER_DATA), announced + 1);
    EXPECT_TRUE(hasLine(s.server, "Repeater: Ignoring a repeated ready message."));
    EXPECT_EQ(s.spawnsOfRepeater(), 2u);
    s.server.advance(10001);
    EXPECT_EQ(s.spawnsOfRepeater(), 3u) << s.server.output();
}

// A file check with a wrong checksum, or a file request, is answered at most once per path and 5000 ms;
// one line pair tells of the repeats between. A path the server does not hold is answered with size
// 0, and all such paths share one record.
TEST(JoinRepeats, FileAnswersGoOutAtMostOncePerPathAndFiveSeconds)
{
    const std::string held = "UserData/Tilesets/zubarok_basic.png";
    const std::string heldToo = "UserData/MapGroundScenery/green_hills.png";
    const std::string unheld = "UserData/Tilesets/none.png";
    const std::string ignoring = "Repeater: Ignoring a repeated request for ";
    struct Case
    {
        const char* name;
        std::string path;
        OutMessage message;
        OutMessage other;  // the same for another path
        std::vector<std::string> answerLines;
        std::vector<std::string> repeatLines;  // the first repeat dropped within the interval
        bool otherAnswered;
    };
    const std::string unheldChecksum = "Could not locate checksum for resource: " + unheld + ".";
    const Case cases[] = {
        {"held check", held, OutMessage(ID_FILE_CHECK).text(held).u32(1),
            OutMessage(ID_FILE_CHECK).text(heldToo).u32(1), {"Repeater: File mismatch: " + held},
            {"Repeater: File mismatch: " + held, ignoring + held + "."}, true},
        {"request", held, OutMessage(ID_FILE_REQUEST).text(held), OutMessage(ID_FILE_REQUEST).text(heldToo),
            {"Repeater: Requesting file: " + held}, {"Repeater: Requesting file: " + held, ignoring + held + "."},
            true},
        {"unheld check", unheld, OutMessage(ID_FILE_CHECK).text(unheld).u32(1),
            OutMessage(ID_FILE_CHECK).text("UserData/Tilesets/other.png").u32(1),
            {unheldChecksum, "Repeater: File mismatch: " + unheld,
                "Could not locate size for resource: " + unheld + ".",
                "Could not locate data for resource: " + unheld + "."},
            {unheldChecksum, "Repeater: File mismatch: " + unheld, ignoring + unheld + "."}, false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        RepeatServer s;
        ASSERT_TRUE(s.started);
        const size_t from = s.server.lines().size();
        s.repeat(row.message);
        const std::optional<SentMessage> answer = s.server.take(s.repeater, ID_FILE_DATA);
        ASSERT_TRUE(answer);
        std::vector<uint8_t> expected = OutMessage(ID_FILE_DATA).text(row.path).u32(0).bytes();
        RakNet::BitStream file;
        if (g_resourceManager.writeFileData(file, row.path))
            expected = streamBytes(file);
        EXPECT_EQ(answer->bytes, expected);

        for (int i = 0; i < 3; ++i)
            s.repeat(row.message);
        s.server.advance(4999);
        s.repeat(row.message);
        EXPECT_EQ(s.server.count(s.repeater, ID_FILE_DATA), 1u);
        std::vector<std::string> lines = row.answerLines;
        lines.insert(lines.end(), row.repeatLines.begin(), row.repeatLines.end());
        EXPECT_EQ(std::vector<std::string>(s.server.lines().begin() + long(from), s.server.lines().end()), lines);

        s.repeat(row.other);
        const size_t answered = row.otherAnswered ? 2 : 1;
        EXPECT_EQ(s.server.count(s.repeater, ID_FILE_DATA), answered);
        s.server.advance(1);
        s.repeat(row.message);
        EXPECT_EQ(s.server.count(s.repeater, ID_FILE_DATA), answered + 1) << "5000 ms after the answer";
    }
}

TEST_F(Join, MasterServerMessagesFromGameClientsAreIgnored)
{
    TestClient victim, forger;
    ASSERT_TRUE(joinGame(victim, server, "Victim"));
    ASSERT_TRUE(forger.connect(server.port()));

    // "Registered", an authorisation that admits the forger, and one that refuses the victim.
    forger.send(lobbyMessage(LOBBY_REGISTERED));
    Bytes admit = OutMessage(ID_LOBBY_PLAYER_AUTH).u64(forger.guid().g).bytes();
    admit.insert(admit.end(), {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    forger.sendRaw(admit);
    forger.send(OutMessage(ID_LOBBY_PLAYER_AUTH).u64(victim.guid().g).u8(0));

    const std::string prefix = forger.guidText() + ": ";
    EXPECT_TRUE(server.waitForExactLine(prefix +
        "Ignoring a master-server message from a connection that is not the master server."));
    EXPECT_TRUE(server.waitForExactLine(prefix +
        "Ignoring player authorization from a connection that is not the master server."));
    ASSERT_TRUE(forger.echo());
    EXPECT_EQ(server.countLines("Ignoring player authorization"), 1u) << "one line per connection and 5000 ms";
    EXPECT_FALSE(server.findLine("Successfully registered"));
    EXPECT_EQ(forger.count(ID_JOIN_ACCEPTED), 0u);
    EXPECT_TRUE(victim.echo());
    EXPECT_FALSE(server.findLine("Disconnecting"));
}

TEST_F(Join, JoinRequestsCutShortAreDropped)
{
    const OutMessage cases[] = {
        OutMessage(ID_JOIN_REQUEST).text("1.06", 16),
        OutMessage(ID_JOIN_REQUEST).text("1.06", 16).u64(7),
    };
    for (const OutMessage& request : cases)
    {
        TestClient client;
        ASSERT_TRUE(client.connect(server.port()));
        client.send(request);
        EXPECT_TRUE(server.waitForExactLine(client.guidText() + ": Malformed message with identifier 131 dropped."));
        ASSERT_TRUE(client.echo());
        EXPECT_EQ(client.count(ID_JOIN_ACCEPTED), 0u);
    }
    EXPECT_FALSE(server.findLine("is joining the game."));
}

// An online server registered with a master server of the test.
class OnlineJoin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ServerSetup setup = oneMapSetup();
        setup.settings = master.settings();
        server.reset(new ServerProcess(setup));
        ASSERT_TRUE(server->startReady());
        ASSERT_TRUE(master.acceptServer());
        ASSERT_TRUE(server->waitForExactLine("Successfully registered with master server."));
    }

    // Connects and asks to join with this token; the master server's copy of the request.
    std::optional<ReceivedMessage> requestJoin(TestClient& client, uint64_t token)
    {
        if (!client.connect(server->port()))
            return std::nullopt;
        client.send(accountJoinRequest(token));
        return master.waitForLobbyMessage(LOBBY_AUTH_REQUEST);
    }

    FakeMasterServer master;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(OnlineJoin, TheMasterServersAnswerAdmitsTheAccount)
{
    TestClient client;
    const auto request = requestJoin(client, 0x1122334455667788ull);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes,
        lobbyMessage(LOBBY_AUTH_REQUEST).u64(client.guid().g).u64(0x1122334455667788ull).bytes());

    // Asking again while waiting changes nothing.
    client.send(joinRequest("Again"));
    EXPECT_TRUE(server->waitForExactLine("Player is already waiting to be verified. Ignoring request."));
    EXPECT_TRUE(master.receivesNoLobbyMessage(LOBBY_AUTH_REQUEST, SHORT_WAIT));

    MasterAuthAnswer answer;
    answer.guid = client.guid().g;
    answer.accountType = 3;  // developer
    answer.accountFlag = 1;
    answer.hat = 5;
    answer.hatMask = 0x20;
    answer.name = "Account";
    answer.personalMessage = "Hello";
    master.sendAuthAnswer(answer);
    const auto accepted = client.waitFor(ID_JOIN_ACCEPTED);
    ASSERT_TRUE(accepted);
    MessageReader reader = accepted->reader();
    EXPECT_EQ(reader.u64(), client.guid().g);
    EXPECT_EQ(reader.u8(), 1u);
    EXPECT_EQ(reader.text(), "Account");
    EXPECT_EQ(reader.text(), "Hello");
    EXPECT_EQ(reader.u8(), AUTHORITY_DEVELOPER);  // no administrator online
    EXPECT_TRUE(reader.ok());
    ASSERT_GE(reader.unreadBits(), 1u);
    const size_t flagBit = accepted->bytes.size() * 8 - reader.unreadBits();
    EXPECT_EQ((accepted->bytes[flagBit / 8] >> (7 - flagBit % 8)) & 1, 1);
    EXPECT_TRUE(server->waitForExactLine("Account is joining the game."));

    // The same answer again, and one for a connection that never asked, are not acted on.
    TestClient idle;
    ASSERT_TRUE(idle.connect(server->port()));
    master.sendAuthAnswer(answer);
    answer.guid = idle.guid().g;
    answer.name = "Idle";
    master.sendAuthAnswer(answer);
    EXPECT_TRUE(server->waitForExactLine(
        "Ignoring authorization of Idle: the connection is not waiting to be verified."));
    EXPECT_EQ(server->countLines("the connection is not waiting to be verified."), 2u);
    ASSERT_TRUE(idle.echo());
    EXPECT_EQ(idle.count(ID_JOIN_ACCEPTED), 0u);
    EXPECT_EQ(client.count(ID_JOIN_ACCEPTED), 1u);

    // An account already playing (names compare without case) closes the new connection silently.
    TestClient twin;
    ASSERT_TRUE(requestJoin(twin, 9));
    answer.guid = twin.guid().g;
    answer.name = "ACCOUNT";
    master.sendAuthAnswer(answer);
    EXPECT_TRUE(server->waitForExactLine(
        "A player with the same username as one already connected is trying to connect."));
    EXPECT_TRUE(server->waitForExactLine("(This should not be possible)"));
    EXPECT_TRUE(twin.waitForDisconnect());
    EXPECT_EQ(twin.count(ID_CHAT_MESSAGE), 0u);
    EXPECT_EQ(twin.count(ID_JOIN_ACCEPTED), 0u);
    EXPECT_TRUE(client.echo());
}

TEST_F(OnlineJoin, ARefusalKicksTheConnection)
{
    TestClient client;
    ASSERT_TRUE(requestJoin(client, 1));
    MasterAuthAnswer answer;
    answer.guid = client.guid().g;
    answer.accepted = false;
    master.sendAuthAnswer(answer);
    EXPECT_TRUE(server->waitForExactLine("Failed to authorize connecting player with master server."));
    EXPECT_EQ(nextNotice(client), KICKED + "Player authorization failed.");
    EXPECT_TRUE(client.waitForDisconnect());
    EXPECT_EQ(client.count(ID_JOIN_ACCEPTED), 0u);
}

TEST_F(OnlineJoin, AnAnswerForAConnectionThatLeftMeanwhileIsIgnored)
{
    RakNet::RakNetGUID gone;
    {
        TestClient client;
        ASSERT_TRUE(requestJoin(client, 1));
        gone = client.guid();
        client.disconnect();
    }
    // Another connection's echo: the server has taken the departure by now.
    TestClient other;
    ASSERT_TRUE(other.connect(server->port()));
    ASSERT_TRUE(other.echo());
    MasterAuthAnswer answer;
    answer.guid = gone.g;
    answer.name = "Gone";
    master.sendAuthAnswer(answer);
    EXPECT_TRUE(server->waitForExactLine(
        "Ignoring authorization of Gone: the connection is not waiting to be verified."));
    EXPECT_FALSE(server->findLine("Gone is joining the game."));
}

// Without an answer the connection is closed in the first pass that sees the request more than
// 10000 ms old (handlers see the clock of the pass before); asking again meanwhile does not restart
// the wait.
TEST(OnlineJoinTimeOut, AnUnansweredRequestTimesOutAfterTenSeconds)
{
    InProcessSetup setup;
    setup.settings = {{"Offline", "false"}};
    InProcessServer server(setup);
    server.answerMasterAttempts({MasterAnswer::REGISTER});
    ASSERT_TRUE(startServer(server));
    server.advance(500);
    const RakNet::RakNetGUID client = server.connect();
    server.send(client, accountJoinRequest(1));
    server.pass();
    ASSERT_TRUE(server.take(InProcessServer::masterGuid(), ID_LOBBY_MESSAGE, LOBBY_AUTH_REQUEST));

    server.advance(5000);
    server.send(client, joinRequest("Again"));
    server.advance(5001);
    EXPECT_TRUE(hasLine(server, "Player is already waiting to be verified. Ignoring request."));
    EXPECT_FALSE(server.take(InProcessServer::masterGuid(), ID_LOBBY_MESSAGE, LOBBY_AUTH_REQUEST));
    EXPECT_FALSE(server.findLine("Player authentication timed out."));
    EXPECT_TRUE(server.peer().isConnected(client));

    server.advance(1);
    EXPECT_TRUE(hasLine(server, "Player authentication timed out."));
    ASSERT_EQ(server.closed().size(), 1u);
    EXPECT_EQ(server.closed()[0].guid, client);
    EXPECT_TRUE(server.closed()[0].notified);
    EXPECT_EQ(server.count(client, ID_JOIN_ACCEPTED), 0u);
    // Once only.
    server.advance(20000);
    EXPECT_EQ(server.countLines("Player authentication timed out."), 1u);
}

TEST(OnlineJoinUnregistered, JoinBeforeTheMasterServerRegistersIsClosedWithoutNotice)
{
    FakeMasterServer master;
    ServerSetup setup = oneMapSetup();
    setup.settings = master.settings();
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    // Connected, but never told "registered": the server keeps handling messages meanwhile.
    ASSERT_TRUE(master.acceptServer(false));
    TestClient client;
    ASSERT_TRUE(client.connect(server.port()));
    client.send(joinRequest("Early"));
    EXPECT_TRUE(server.waitForExactLine(
        "Server is currently not connected to Master Server. Disconnecting requesting player."));
    EXPECT_TRUE(client.waitForDisconnect());
    EXPECT_EQ(client.count(ID_CHAT_MESSAGE), 0u);
    EXPECT_TRUE(master.receivesNoLobbyMessage(LOBBY_AUTH_REQUEST, std::chrono::milliseconds(0)));
}

TEST(JoinPlay, PositionsAndPingsReachSpawnedPlayersAtTheirIntervals)
{
    ServerSetup setup = oneMapSetup();
    setup.settings = {{"PlayerPositionSendInterval", "200"}};
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    TestClient client;
    ASSERT_TRUE(joinAndSpawn(client, server, "Mover"));
    client.clearMessages();

    const auto window = std::chrono::milliseconds(2100);
    client.receivesNone(ID_PLAYER_POSITIONS, window);
    // Never more often than the interval; with a loose lower bound for slow builds.
    const size_t positions = client.count(ID_PLAYER_POSITIONS);
    EXPECT_LE(positions, 12u);
    EXPECT_GE(positions, 2u);
    const size_t pings = client.count(ID_PLAYER_PING);
    EXPECT_LE(pings, 4u);
    EXPECT_GE(pings, 1u);

    const auto position = client.waitFor(ID_PLAYER_POSITIONS, std::chrono::milliseconds(0));
    ASSERT_TRUE(position);
    MessageReader reader = position->reader();
    EXPECT_EQ(reader.u8(), 1u);  // one spawned player
    EXPECT_EQ(reader.u8(), 1u);  // its short id
    const auto ping = client.waitFor(ID_PLAYER_PING, std::chrono::milliseconds(0));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->reader().u64(), client.guid().g);
}
}
