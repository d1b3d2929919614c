// Message dispatch of the real server: the echo, relays, unknown identifiers, lost connections and
// messages that are short or garbage.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "JoinHelper.h"
#include "ServerProcess.h"
#include "TestClient.h"

using Bytes = std::vector<uint8_t>;

namespace
{
const uint8_t ID_REMOTE_DISCONNECTION_NOTIFICATION = 31;
const uint8_t ID_REMOTE_CONNECTION_LOST = 32;
const uint8_t ID_CONTROL = 130;
const uint8_t ID_JOIN_REQUEST = 131;
const uint8_t ID_CHAT_MESSAGE = 133;
const uint8_t ID_JOIN_ACCEPTED = 134;
const uint8_t CONTROL_ECHO_REQUEST = 6;
const uint8_t CONTROL_ECHO_REPLY = 7;

std::string unknownLine(const std::string& prefix, int id)
{
    return prefix + ": Unknown message with identifier " + std::to_string(id) + " has arrived.";
}

class Dispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.startReady());
    }

    // The server still answers, and ends with status 0 on "exit".
    void expectAliveThenCleanExit()
    {
        TestClient probe;
        ASSERT_TRUE(probe.connect(server.port()));
        EXPECT_TRUE(probe.echo());
        server.sendLine("exit");
        EXPECT_EQ(server.waitForExit(), 0);
    }

    ServerProcess server;
};

TEST_F(Dispatch, EchoRequestIsAnsweredWithoutJoining)
{
    TestClient client, other;
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(other.connect(server.port()));
    client.send(OutMessage(ID_CONTROL).u8(CONTROL_ECHO_REQUEST));
    const auto reply = client.waitFor(ID_CONTROL, CONTROL_ECHO_REPLY);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, (Bytes{ID_CONTROL, CONTROL_ECHO_REPLY}));
    // Only the sender is answered.
    EXPECT_TRUE(other.echo());
    EXPECT_EQ(other.count(ID_CONTROL), 1u);
}

TEST_F(Dispatch, OtherControlCodesWithoutPlayerAreIgnored)
{
    TestClient client;
    ASSERT_TRUE(client.connect(server.port()));
    client.send(OutMessage(ID_CONTROL).u8(9));
    EXPECT_TRUE(server.waitForExactLine("Object request from unknown player"));
    const size_t before = server.lineCount();
    for (uint8_t code : {0, 5, 7, 13, 14, 15, 16, 200})
        client.send(OutMessage(ID_CONTROL).u8(code));
    ASSERT_TRUE(client.echo());
    EXPECT_EQ(client.count(ID_CONTROL), 1u);
    EXPECT_EQ(server.lineCount(), before);
}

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

TEST_F(Dispatch, UnknownIdentifierWithoutPlayerIsReportedAndKeepsTheConnection)
{
    TestClient client;
    ASSERT_TRUE(client.connect(server.port()));
    for (int id : {128, 129, 132, 134, 214, 250, 255})
    {
        client.sendRaw({static_cast<uint8_t>(id), 1, 2, 3});
        EXPECT_TRUE(server.waitForExactLine(unknownLine(client.guidText(), id)));
    }
    EXPECT_TRUE(client.echo());
    EXPECT_TRUE(client.isConnected());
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

// Random payloads behind every id a connection may send, in a fixed sequence.
std::vector<Bytes> garbage(const Bytes& ids, int rounds)
{
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
    std::vector<Bytes> messages;
    for (int round = 0; round < rounds; ++round)
    {
        for (uint8_t id : ids)
        {
            Bytes message{id};
            const int size = length(random);
            for (int i = 0; i < size; ++i)
                message.push_back(static_cast<uint8_t>(byte(random)));
            messages.push_back(message);
        }
    }
    return messages;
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

// With a player of this offline server behind the connection.
class DispatchWithPlayer : public Dispatch
{
protected:
    // Connects and joins.
    ::testing::AssertionResult join(TestClient& client, const std::string& name)
    {
        const ::testing::AssertionResult joined = joinGame(client, server, name);
        return joined ? server.waitForExactLine(name + " is joining the game.") : joined;
    }
};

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

TEST_F(DispatchWithPlayer, EmptyChatIsIgnored)
{
    TestClient client;
    ASSERT_TRUE(join(client, "Quiet"));
    client.send(OutMessage(ID_CHAT_MESSAGE).u8(0).text(""));
    client.send(OutMessage(190).u8(0).text(""));
    // Replies come in order: a relay of the empty line would have come before the echo.
    ASSERT_TRUE(client.echo());
    EXPECT_EQ(client.count(ID_CHAT_MESSAGE), 0u);
    EXPECT_EQ(client.count(190), 0u);
    EXPECT_FALSE(server.findLine("Says"));
}

TEST_F(DispatchWithPlayer, ChatAndAimAreRelayedToEveryPlayerWithTheSender)
{
    const uint8_t ID_TEAM_CHAT_MESSAGE = 190, ID_AIM_POSITION = 179;
    TestClient talker, listener;
    ASSERT_TRUE(join(talker, "Talker"));
    ASSERT_TRUE(join(listener, "Listener"));
    talker.send(OutMessage(ID_CHAT_MESSAGE).u8(4).text("hi\x01there"));
    talker.send(OutMessage(ID_AIM_POSITION).u16(0x1234).u16(0xABCD));
    // Without a team, team chat is only logged.
    talker.send(OutMessage(ID_TEAM_CHAT_MESSAGE).u8(0).text("team only"));
    ASSERT_TRUE(talker.echo());
    ASSERT_TRUE(listener.echo());
    for (TestClient* client : {&talker, &listener})
    {
        const auto chat = client->waitFor(ID_CHAT_MESSAGE);
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->bytes,
                  OutMessage(ID_CHAT_MESSAGE).u64(talker.guid().g).u8(4).text("hi\x01there", 1024).bytes());
        const auto aim = client->waitFor(ID_AIM_POSITION);
        ASSERT_TRUE(aim);
        EXPECT_EQ(aim->bytes, OutMessage(ID_AIM_POSITION).u64(talker.guid().g).u16(0x1234).u16(0xABCD).bytes());
        EXPECT_EQ(client->count(ID_TEAM_CHAT_MESSAGE), 0u);
    }
    // The log shows the text with its control bytes replaced.
    EXPECT_TRUE(server.waitForExactLine("Talker: Says: hi?there"));
    EXPECT_TRUE(server.waitForExactLine("Talker: Says (team): team only"));
}

TEST_F(DispatchWithPlayer, EveryTypingStartAndStopIsAnnounced)
{
    const uint8_t ID_PLAYER_INFO_STATES_OR = 139, ID_PLAYER_INFO_STATES_AND = 140;
    const uint32_t PSTATE_BIT_TYPING = 21;
    TestClient typist;
    ASSERT_TRUE(join(typist, "Typist"));
    for (uint8_t code : {15, 15, 16, 16})
        typist.send(OutMessage(ID_CONTROL).u8(code));
    ASSERT_TRUE(typist.echo());
    EXPECT_EQ(typist.count(ID_PLAYER_INFO_STATES_OR), 2u);
    EXPECT_EQ(typist.count(ID_PLAYER_INFO_STATES_AND), 2u);
    const auto bitSet = typist.waitFor(ID_PLAYER_INFO_STATES_OR);
    ASSERT_TRUE(bitSet);
    MessageReader reader = bitSet->reader();
    EXPECT_EQ(reader.u64(), typist.guid().g);
    EXPECT_EQ(reader.u32(), PSTATE_BIT_TYPING);
    EXPECT_TRUE(reader.ok());
}

// Teams exist only in team games: a Deathmatch player who asks for one is not moved to a team (nor to
// the missing team spawn points).
TEST_F(DispatchWithPlayer, TeamChangeOutsideTeamGamesIsIgnored)
{
    const uint8_t ID_TEAM_CHANGE = 185, ID_PLAYER_INFO_TEAM = 142, ID_CONSOLE_MESSAGE = 206;
    TestClient client;
    ASSERT_TRUE(join(client, "Loner"));
    // Past the change cool-down of 6000 ms of server time, which counts from 0 for a new player.
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    client.sendRaw({ID_TEAM_CHANGE, 1});
    client.sendRaw({ID_TEAM_CHANGE, 2});
    ASSERT_TRUE(client.echo());
    EXPECT_EQ(client.count(ID_PLAYER_INFO_TEAM), 0u);
    EXPECT_EQ(client.count(ID_CONSOLE_MESSAGE), 0u);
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
