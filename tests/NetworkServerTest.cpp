#include "NetworkServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "BitStream.h"
#include "Clock.h"
#include "CommandTestSupport.h"
#include "ConfigFile.h"
#include "DispatchFixture.h"
#include "InProcessTest.h"
#include "MessageIdentifiers.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "SharedVariables.h"
#include "TestMessages.h"

TEST(NetworkServerMessages, ChatMessageLayout)
{
    RakNet::BitStream bs;
    RakNet::RakNetGUID sender;
    sender.g = 0x0102030405060708ull;
    writeChatMessage(bs, ID_CHAT_MESSAGE, sender, 2, "hi", 1024);
    bs.ResetReadPointer();

    unsigned char id = 0;
    uint64_t guid = 0;
    uint8_t face = 0;
    std::string text;
    ASSERT_TRUE(bs.Read(id));
    ASSERT_TRUE(bs.Read(guid));
    ASSERT_TRUE(bs.Read(face));
    ASSERT_TRUE(readString(bs, text, 1024));
    EXPECT_EQ(ID_CHAT_MESSAGE, id);
    EXPECT_EQ(sender.g, guid);
    EXPECT_EQ(2, face);
    EXPECT_EQ("hi", text);
    // The GUID is big-endian right after the id.
    EXPECT_EQ(0x01, bs.GetData()[1]);
    EXPECT_EQ(0x08, bs.GetData()[8]);
}

TEST(NetworkServerMessages, RemoteConnectionLostCarriesTheGuid)
{
    RakNet::BitStream bs;
    RakNet::RakNetGUID guid;
    guid.g = 0x1122334455667788ull;
    writeRemoteConnectionLost(bs, guid);
    const std::string expected("\x20\x11\x22\x33\x44\x55\x66\x77\x88", 9);
    EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(bs.GetData()), bs.GetNumberOfBytesUsed()));
}

TEST(LogPrefix, NamesThePlayerWithControlBytesReplacedOrElseTheGuid)
{
    g_config.values["MaxPlayers"] = "16";
    RakNet::RakNetGUID guid;
    guid.g = 4242;
    ServerPlayer* player = new ServerPlayer(std::string("Bob\x1b[31m\n\x7f", 10), guid, 1);
    ASSERT_TRUE(g_playerManager.addPlayer(player));

    EXPECT_EQ("Bob?[31m??: ", getPlayerLogPrefix(guid));
    EXPECT_EQ(std::string("Bob\x1b[31m\n\x7f", 10), player->name);  // the stored name stays as sent

    testing::internal::CaptureStdout();
    g_playerManager.removePlayer(player);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(guid.ToString()) + ": ", getPlayerLogPrefix(guid));
    g_config.values.erase("MaxPlayers");
}

// Message dispatch of the real server: unknown identifiers, lost connections and messages that are short or
// garbage.
namespace dispatch_test
{
struct PasswordCase
{
    const char* serverPassword;
    const char* clientPassword;
    uint8_t result;
};

TEST(DispatchPassword, IncomingPasswordIsSetOnlyWhenEnabled)
{
    const uint8_t ACCEPTED = 16, INVALID_PASSWORD = 24;
    for (const PasswordCase& row : {PasswordCase{"true", "", INVALID_PASSWORD},
                                    PasswordCase{"true", "wrong", INVALID_PASSWORD},
                                    PasswordCase{"true", "Sesame", ACCEPTED},
                                    PasswordCase{"false", "", ACCEPTED}})
    {
        SCOPED_TRACE(std::string("ServerPassword = ") + row.serverPassword + ", client password '" +
                     row.clientPassword + "'");
        ServerSetup setup;
        setup.settings = {{"ServerPassword", row.serverPassword}, {"ServerPasswordString", "Sesame"}};
        ServerProcess server(setup);
        ASSERT_TRUE(server.startReady());
        TestClient client;
        EXPECT_EQ(client.connect(server.port(), row.clientPassword), row.result == ACCEPTED);
        EXPECT_EQ(client.connectResult(), row.result);
        if (row.result == ACCEPTED)
        {
            EXPECT_TRUE(client.echo());
        }
    }
}

// Each identifier from a connection of its own: a connection's line of this kind goes once per 5000 ms.
TEST_F(Dispatch, UnknownIdentifierWithoutPlayerIsReportedAndKeepsTheConnection)
{
    for (int id : {128, 129, 132, 134, 214, 250, 255})
    {
        TestClient client;
        ASSERT_TRUE(client.connect(server.port()));
        client.sendRaw({static_cast<uint8_t>(id), 1, 2, 3});
        EXPECT_TRUE(server.waitForExactLine(unknownLine(client.guidText(), id)));
        EXPECT_TRUE(client.echo());
        EXPECT_TRUE(client.isConnected());
    }
    EXPECT_FALSE(server.findLine("Disconnecting player."));
}

// Every message a connection without a player may send, cut short, and empty chat lines.
const std::vector<Bytes> SHORT_FROM_ANY_CONNECTION = {
    {ID_CHAT_MESSAGE, 0, 0xF0}, {190, 0, 0xF0},
    {ID_CONTROL}, {27}, {27, 0, 0, 0, 0, 0, 0, 0, 0}, {27, 0, 0, 0, 0, 0, 0, 0, 0, 130},
    {133}, {137}, {148}, {152}, {153}, {156, 1, 2, 3}, {157, 0}, {167}, {168, 1}, {175}, {179, 0, 0, 1},
    {183}, {183, 1}, {184}, {184, 0, 0, 0, 0}, {185}, {190}, {200}, {209}, {212, 1, 2}, {213},
};

TEST_F(Dispatch, ShortMessagesWithoutPlayerDoNotHurtTheServer)
{
    TestClient client;
    ASSERT_TRUE(client.connect(server.port()));
    for (const Bytes& message : SHORT_FROM_ANY_CONNECTION)
        client.sendRaw(message);
    EXPECT_TRUE(client.echo());
    expectAliveThenCleanExit();
}

// Ids a client may send, without the join request (which ends a connection on a wrong version).
const Bytes CLIENT_IDS = {130, 133, 137, 148, 152, 153, 156, 157, 167, 168, 175, 179, 183, 184, 185, 190, 200,
                          209, 212, 213};

TEST_F(Dispatch, GarbageWithoutPlayerDoesNotHurtTheServer)
{
    TestClient stranger;
    ASSERT_TRUE(stranger.connect(server.port()));
    for (const Bytes& message : garbage(CLIENT_IDS, 6))
        stranger.sendRaw(message);
    EXPECT_TRUE(stranger.echo());
    expectAliveThenCleanExit();
}

// The library's own connection messages sent again by a connected client: dropped without a trace
// (the sanitizer build reports any memory they leave behind when the server exits).
TEST_F(Dispatch, RepeatedLibraryConnectionMessagesLeaveNothingBehind)
{
    TestClient stranger;
    ASSERT_TRUE(stranger.connect(server.port()));
    for (uint8_t id : {16, 19})
    {
        Bytes message(64, 0);
        message[0] = id;
        for (int i = 0; i < 20; ++i)
            stranger.sendRaw(message);
    }
    EXPECT_TRUE(stranger.echo());
    expectAliveThenCleanExit();
}

// A connected client sending the library's own "connection attempt failed" notice (identifier 17),
// small and split into many datagrams: dropped, and freed (the sanitizer build reports any memory
// left behind when the server exits).
TEST_F(Dispatch, ConnectionAttemptFailedNoticeFromClientLeavesNothingBehind)
{
    TestClient stranger;
    ASSERT_TRUE(stranger.connect(server.port()));
    for (size_t size : {1, 64, 64 * 1024})
    {
        Bytes message(size, 0);
        message[0] = 17;
        for (int i = 0; i < 5; ++i)
            stranger.sendRaw(message);
    }
    EXPECT_TRUE(stranger.echo());
    expectAliveThenCleanExit();
}

TEST_F(DispatchWithPlayer, UnknownIdentifierFromPlayerRemovesThePlayerButNotTheConnection)
{
    TestClient offender, witness;
    ASSERT_TRUE(join(offender, "Offender"));
    ASSERT_TRUE(join(witness, "Witness"));
    offender.sendRaw({ID_JOIN_ACCEPTED});
    ASSERT_TRUE(server.waitForExactLine(unknownLine("Offender", ID_JOIN_ACCEPTED)));
    const auto line = server.findLine(unknownLine("Offender", ID_JOIN_ACCEPTED), 0, true);
    EXPECT_TRUE(server.waitForExactLine("Disconnecting player.", ServerProcess::defaultWait(), *line + 1));
    // Every player hears of it, the offender included.
    for (TestClient* client : {&witness, &offender})
    {
        const auto lost = client->waitFor(ID_REMOTE_CONNECTION_LOST);
        ASSERT_TRUE(lost);
        MessageReader reader = lost->reader();
        EXPECT_EQ(reader.u64(), offender.guid().g);
        EXPECT_TRUE(reader.ok());
    }
    // The connection stays, now without a player.
    EXPECT_TRUE(offender.echo());
    offender.sendRaw({129});
    EXPECT_TRUE(server.waitForExactLine(unknownLine(offender.guidText(), 129)));
}

TEST_F(DispatchWithPlayer, SilentPlayerIsDroppedAfterTheConnectionTimeOut)
{
    TestClient silent, witness;
    ASSERT_TRUE(join(silent, "Silent"));
    ASSERT_TRUE(join(witness, "Witness"));
    silent.dropSilently();
    // The library drops the connection 6000 ms after the last sign of life.
    const auto wait = std::chrono::milliseconds(6000) + ServerProcess::defaultWait();
    EXPECT_TRUE(server.waitForExactLine("Silent: Lost connection.", wait));
    const auto lost = witness.waitFor(ID_REMOTE_CONNECTION_LOST, ServerProcess::defaultWait());
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->reader().u64(), silent.guid().g);
    EXPECT_TRUE(witness.echo());
}

TEST_F(DispatchWithPlayer, DisconnectionIsAnnouncedToTheOthers)
{
    TestClient leaver, witness;
    ASSERT_TRUE(join(leaver, "Leaver"));
    ASSERT_TRUE(join(witness, "Witness"));
    leaver.disconnect();
    EXPECT_TRUE(server.waitForExactLine("Leaver: Disconnecting. Reason: Player disconnected."));
    const auto notice = witness.waitFor(ID_REMOTE_DISCONNECTION_NOTIFICATION);
    ASSERT_TRUE(notice);
    MessageReader reader = notice->reader();
    EXPECT_EQ(reader.u64(), leaver.guid().g);
    EXPECT_EQ(reader.text(), "Player disconnected.");
    EXPECT_TRUE(reader.ok());
    EXPECT_TRUE(witness.echo());
}

TEST_F(DispatchWithPlayer, ShortMessagesFromPlayerDoNotHurtTheServer)
{
    TestClient client;
    ASSERT_TRUE(join(client, "Shorty"));
    // In play order: the ready message spawns the player, so the later handlers get past their checks.
    const std::vector<Bytes> messages = {
        {ID_CONTROL}, {133}, {133, 2}, {190}, {190, 1}, {137}, {152}, {152, 0}, {213}, {209}, {209, 1, 2},
        {156}, {156, 1, 2, 3, 4, 5}, {157}, {157, 0, 0}, {167}, {167, 0, 1}, {168}, {168, 0, 0, 0}, {175},
        {175, 0, 1}, {179}, {179, 0, 0, 0}, {183}, {184}, {185}, {200}, {212}, {212, 1, 2, 3, 4},
        {ID_CONTROL, 9}, {ID_CONTROL, 13}, {ID_CONTROL, 14}, {ID_CONTROL, 15}, {ID_CONTROL, 16},
    };
    for (const Bytes& message : messages)
        client.sendRaw(message);
    EXPECT_TRUE(client.echo());
    // A skin of size 0 ends the player's connection.
    client.sendRaw({148});
    EXPECT_TRUE(server.waitForLine("Received skin of incorrect size."));
    expectAliveThenCleanExit();
}

TEST_F(DispatchWithPlayer, GarbageFromPlayerDoesNotHurtTheServer)
{
    TestClient player;
    ASSERT_TRUE(join(player, "Garbage"));
    // Without the ids that end the player's connection or the player (skin, file request, unknown ids).
    const Bytes ids = {130, 133, 137, 152, 156, 157, 167, 168, 175, 179, 183, 184, 185, 190, 200, 209, 212, 213};
    for (const Bytes& message : garbage(ids, 6))
        player.sendRaw(message);
    EXPECT_TRUE(player.echo());
    expectAliveThenCleanExit();
}

TEST_F(DispatchWithPlayer, ShortJoinRequestIsAWrongVersion)
{
    TestClient joiner;
    ASSERT_TRUE(joiner.connect(server.port()));
    joiner.sendRaw({ID_JOIN_REQUEST});
    EXPECT_TRUE(server.waitForLine("Invalid version detected: "));
    EXPECT_TRUE(joiner.waitForDisconnect());
    expectAliveThenCleanExit();
}
}

TEST(NetworkServerMessages, RemoteDisconnectionNotificationCarriesTheGuidAndTheReason)
{
    RakNet::BitStream bs;
    writeRemoteDisconnectionNotification(bs, RakNet::RakNetGUID(0x1122334455667788ull), "Player disconnected.");
    const Bytes head = {31, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    Bytes expected = head;
    const Bytes text = OutMessage(0).text("Player disconnected.").bytes();
    expected.insert(expected.end(), text.begin() + 1, text.end());
    EXPECT_EQ(streamBytes(bs), expected);
}

// Lines about one connection's messages, on the in-process server: each kind prints at most once per
// connection and 5000 ms, and what the server remembers of a connection ends with it.
namespace
{
using command_test::chatLine;
using command_test::teamRoom;

const char* const SENDER = "Sender";

// `text` with every "%s" replaced by who sent the message: the player's name or the GUID's text.
std::string lineOf(std::string text, const std::string& who)
{
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + who.size()))
        text.replace(at, 2, who);
    return text;
}


// Handled at server time `time` (handlers see the clock of the pass before).
void sendAt(InProcessServer& server, uint64_t time, RakNet::RakNetGUID from, const OutMessage& message)
{
    server.advance(time - g_timer.elapsedTime);
    server.send(from, message);
    server.pass();
}

const SettingsOverrides ONLINE = {{"Offline", "false"}};

// A server started with these settings; the master server registers it when they make it online.
::testing::AssertionResult startWith(InProcessServer& server, const SettingsOverrides& settings)
{
    if (settings == ONLINE)
        server.answerMasterAttempts({MasterAnswer::REGISTER});
    return startServer(server);
}

// One kind of line: the message that prints it, who sends it, and the server it needs.
struct ConnectionLineCase
{
    const char* name;
    SettingsOverrides settings;
    bool player;  // sent by a joined, spawned player; else by a connection without one
    OutMessage message;
    const char* line;  // "%s" stands for the sender
    void (*prepare)(InProcessServer&, RakNet::RakNetGUID) = nullptr;
};

void noAuthority(InProcessServer&, RakNet::RakNetGUID guid)
{
    g_playerManager.getPlayer(guid)->playerInfo.authority = 0;
}
}

TEST(ConnectionLines, EachKindPrintsAtMostOncePerConnectionAndFiveSeconds)
{
    const ConnectionLineCase cases[] = {
        {"malformed", {}, false, OutMessage(ID_CONTROL), "%s: Malformed message with identifier 130 dropped."},
        {"unknown", {}, false, OutMessage(ID_JOIN_ACCEPTED), "%s: Unknown message with identifier 134 has arrived."},
        {"master-server message", {}, false, lobbyMessage(LOBBY_REGISTERED),
            "%s: Ignoring a master-server message from a connection that is not the master server."},
        {"authorization", {}, false, OutMessage(ID_LOBBY_PLAYER_AUTH).u64(1).u8(0),
            "%s: Ignoring player authorization from a connection that is not the master server."},
        {"skin", {}, false, skinMessage(16), "ID_SKIN_DATA: Warning: p == NULL"},
        {"file check", {}, false, OutMessage(ID_FILE_CHECK),
            "Warning: p = NULL when receiving ID_FILE_CHECK. (this should not happen)"},
        {"object request", {}, false, OutMessage(ID_CONTROL).u8(CONTROL_RESEND_OBJECTS),
            "Object request from unknown player"},
        {"waiting join", ONLINE, false, joinRequest("Again"),
            "Player is already waiting to be verified. Ignoring request.",
            [](InProcessServer& server, RakNet::RakNetGUID guid) {
                server.send(guid, accountJoinRequest(1));
                server.pass();
            }},
        {"malformed from a player", {}, true, OutMessage(ID_CONTROL),
            "%s: Malformed message with identifier 130 dropped."},
        {"join in game", {}, true, joinRequest(SENDER), "%s: Already in the game. Join request ignored."},
        {"muted", {{"ChatSpamProtectCount", "1"}}, true, chatLine("Hello"), "%s: is muted for 10 seconds.",
            noAuthority},
        {"unknown team", {{"GameMode", "TDM"}}, true, OutMessage(ID_TEAM_CHANGE).u8(7),
            "Player %s is trying to join an unknown team.",
            [](InProcessServer& server, RakNet::RakNetGUID) { server.advance(6000); }},
        {"own team", {{"GameMode", "TDM"}}, true, OutMessage(ID_TEAM_CHANGE).u8(TEAM_BLUE),
            "Player %s is trying to join its own team.",
            [](InProcessServer& server, RakNet::RakNetGUID guid) {
                sendAt(server, 6000, guid, OutMessage(ID_TEAM_CHANGE).u8(TEAM_BLUE));
                server.advance(6000);
            }},
        {"map vote disabled", {{"AllowMapVote", "false"}}, true, chatLine("/mapvote teams.zbm"),
            "%s is trying to start a map vote but map voting is disabled."},
        {"kick vote disabled", {{"AllowKickVote", "false"}}, true, chatLine("/kickvote Sender"),
            "%s is trying to start a kick vote but kick voting is disabled."},
        {"vote without a vote", {}, true, chatLine("/vote"), "Failed to add vote. Nothing to vote on."},
    };
    for (const ConnectionLineCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        InProcessServer server(teamRoom(row.settings));
        ASSERT_TRUE(startWith(server, row.settings));
        server.passStep = 100;
        RakNet::RakNetGUID sender = row.player ? RakNet::UNASSIGNED_RAKNET_GUID : server.connect();
        if (row.player)
        {
            ASSERT_TRUE(spawnPlayer(server, SENDER, sender));
        }
        server.pass();
        if (row.prepare)
            row.prepare(server, sender);
        const std::string line = lineOf(row.line, row.player ? SENDER : sender.ToString());
        const uint64_t start = g_timer.elapsedTime;
        for (const auto& [at, printed] : {std::pair<uint64_t, size_t>{0, 1}, {4999, 1}, {5000, 2}})
        {
            sendAt(server, start + at, sender, row.message);
            EXPECT_EQ(server.countLines(line), printed) << "at " << at << " ms\n" << server.output();
        }
        EXPECT_EQ(g_playerManager.getPlayer(sender) != nullptr, row.player) << "the sender stays as he was";
    }
}

// A join request the server answers by closing the connection: the requests that arrive before the
// close is complete print one line, and the connection's record ends with the close.
TEST(ConnectionLines, RequestsBeforeAClosedConnectionEndsPrintOneLine)
{
    const struct
    {
        const char* name;
        SettingsOverrides settings;
        OutMessage message;
        const char* line;
    } cases[] = {
        {"wrong version", {}, joinRequest("Old", "1.05"),
            "%s: Invalid version detected: 1.05 (should be 1.06) Disconnecting..."},
        {"unregistered", ONLINE, joinRequest("Early"),
            "Server is currently not connected to Master Server. Disconnecting requesting player."},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        InProcessServer server(teamRoom(row.settings));
        ASSERT_TRUE(startWith(server, row.settings));
        // Online, registering again: join requests are turned away meanwhile.
        if (row.settings == ONLINE)
            server.sendFromMaster(lobbyMessage(LOBBY_REREGISTER));
        server.pass();
        const RakNet::RakNetGUID joiner = server.connect();
        for (int i = 0; i < 3; ++i)
            server.send(joiner, row.message);
        server.handleMessages();
        EXPECT_EQ(server.countLines(lineOf(row.line, joiner.ToString())), 1u) << server.output();
        // The closing event came after the requests.
        EXPECT_FALSE(server.peer().isConnected(joiner));
        EXPECT_FALSE(g_server.hasResendRecord(joiner));
    }
}

// Whichever way a connection ends, what the server remembered of it goes; a connection under the same
// GUID (a client that connects again) starts clean. A player's removal forgets it too.
TEST(ConnectionLines, TheRecordsEndWithTheConnection)
{
    const struct
    {
        const char* name;
        bool player;
        std::function<void(InProcessServer&, RakNet::RakNetGUID)> end;
    } cases[] = {
        {"disconnection", false, [](InProcessServer& server, RakNet::RakNetGUID guid) { server.disconnect(guid); }},
        {"lost connection", false,
            [](InProcessServer& server, RakNet::RakNetGUID guid) { server.loseConnection(guid); }},
        {"player's disconnection", true,
            [](InProcessServer& server, RakNet::RakNetGUID guid) { server.disconnect(guid); }},
        {"player's lost connection", true,
            [](InProcessServer& server, RakNet::RakNetGUID guid) { server.loseConnection(guid); }},
        {"kick", true, [](InProcessServer& server, RakNet::RakNetGUID) { server.console("kick Sender"); }},
        {"player's removal", true,
            [](InProcessServer& server, RakNet::RakNetGUID guid) { server.send(guid, OutMessage(ID_JOIN_ACCEPTED)); }},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        InProcessServer server;
        ASSERT_TRUE(startServer(server));
        RakNet::RakNetGUID sender = row.player ? RakNet::UNASSIGNED_RAKNET_GUID : server.connect();
        if (row.player)
        {
            ASSERT_TRUE(spawnPlayer(server, SENDER, sender));
        }
        server.pass();
        const RakNet::SystemAddress address = server.peer().GetSystemAddressFromGuid(sender);
        const std::string line = lineOf("%s: Malformed message with identifier 130 dropped.",
            row.player ? SENDER : sender.ToString());
        server.send(sender, OutMessage(ID_CONTROL));
        server.pass();
        ASSERT_EQ(server.countLines(line), 1u);
        ASSERT_TRUE(g_server.hasResendRecord(sender));

        row.end(server, sender);
        server.pass();
        server.pass();
        EXPECT_EQ(g_playerManager.getPlayer(sender), nullptr);
        EXPECT_FALSE(g_server.hasResendRecord(sender));

        if (!server.peer().isConnected(sender))
            server.peer().addConnection(sender, address);
        server.send(sender, OutMessage(ID_CONTROL));
        server.pass();
        EXPECT_EQ(server.countLines(lineOf("%s: Malformed message with identifier 130 dropped.", sender.ToString())),
            row.player ? 1u : 2u) << server.output();
    }
}

// The library ends a connection that never completed its handshake without telling: what the server
// remembered of it goes once nothing of it is within the interval; a player's record stays.
TEST(ConnectionLines, ARecordOfAConnectionThatEndedUnheardGoesAfterTheInterval)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID player;
    ASSERT_TRUE(spawnPlayer(server, SENDER, player));
    server.passStep = 100;
    const RakNet::RakNetGUID unheard(0x0DDBA11ull);
    const uint64_t start = g_timer.elapsedTime + 1000;
    sendAt(server, start, unheard, OutMessage(ID_CONTROL));
    ASSERT_TRUE(g_server.hasResendRecord(unheard));

    for (const auto& [at, kept] : {std::pair<uint64_t, bool>{4999, true}, {5000, false}})
    {
        sendAt(server, start + at, server.connect(), OutMessage(ID_CONTROL));
        EXPECT_EQ(g_server.hasResendRecord(unheard), kept) << "at " << at << " ms";
    }
    EXPECT_TRUE(g_server.hasResendRecord(player));
}
