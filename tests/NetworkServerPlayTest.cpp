// In-game messages through the real server (the echo, control codes, chat and aim relays, typing) and on
// the in-process server (the cool-downs and refusals of spectating and team changes).
#include <gtest/gtest.h>

#include "BitStream.h"
#include "Clock.h"
#include "CommandTestSupport.h"
#include "ConfigFile.h"
#include "DispatchFixture.h"
#include "InProcessTest.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "Player.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "SharedVariables.h"
#include "TestMessages.h"
#include "TimerC.h"

namespace dispatch_test
{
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

}

namespace
{
ServerPlayer* playerOf(RakNet::RakNetGUID guid)
{
    return g_playerManager.getPlayer(guid);
}

// At server time `time` (handlers see the clock of the pass before).
void sendAt(InProcessServer& server, uint64_t time, RakNet::RakNetGUID from, const std::vector<uint8_t>& bytes)
{
    server.advance(time - g_timer.elapsedTime);
    server.sendRaw(from, bytes);
    server.pass();
}

// Teams exist only in team games: a Deathmatch player who asks for one is not moved to a team (nor to
// the missing team spawn points).
TEST(PlayTeamChange, TeamChangeOutsideTeamGamesIsIgnored)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID client;
    ASSERT_TRUE(joinPlayer(server, "Loner", client));
    // Past the change cool-down of 6000 ms of server time, which counts from 0 for a new player.
    sendAt(server, 6000, client, {ID_TEAM_CHANGE, TEAM_BLUE});
    sendAt(server, 6001, client, {ID_TEAM_CHANGE, TEAM_RED});
    EXPECT_EQ(server.count(client, ID_PLAYER_INFO_TEAM), 0u);
    EXPECT_EQ(server.count(client, ID_CONSOLE_MESSAGE), 0u);
    EXPECT_EQ(playerOf(client)->playerInfo.team, TEAM_NONE);
}

// Entering and leaving spectating each wait 6000 ms of server time after the last change, counted
// from 0 for a new player.
TEST(PlaySpectate, ChangesWaitSixSecondsAfterTheLastOne)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID client;
    ASSERT_TRUE(spawnPlayer(server, "Watcher", client));
    const std::vector<uint8_t> spectate = {ID_CONTROL, CONTROL_SPECTATE};
    const std::vector<uint8_t> stop = {ID_CONTROL, CONTROL_STOP_SPECTATING};

    sendAt(server, 5999, client, spectate);
    EXPECT_FALSE(playerOf(client)->hasState(PSTATE_SPECTATING));
    EXPECT_EQ(server.count(client, ID_PLAYER_INFO), 0u);
    sendAt(server, 6000, client, spectate);
    EXPECT_TRUE(playerOf(client)->hasState(PSTATE_SPECTATING));
    EXPECT_EQ(server.count(client, ID_PLAYER_INFO), 1u);

    server.clearMessages();
    sendAt(server, 11999, client, stop);
    EXPECT_TRUE(playerOf(client)->hasState(PSTATE_SPECTATING));
    EXPECT_EQ(server.count(client, ID_PLAYER_INFO), 0u);
    sendAt(server, 12000, client, stop);
    EXPECT_FALSE(playerOf(client)->hasState(PSTATE_SPECTATING));
    EXPECT_EQ(server.count(client, ID_PLAYER_INFO), 1u);
    // Back in the round at once.
    EXPECT_EQ(server.count(client, ID_PLAYER_SPAWN), 1u);
}

// A server of that game mode on a room with plain, blue and red spawn points.
InProcessSetup roomSetup(const std::string& gameMode)
{
    InProcessSetup setup = command_test::teamRoom({{"GameMode", gameMode}});
    EXPECT_FALSE(setup.maps[0].second.empty()) << "the map writer took the room";
    return setup;
}

// Leaving spectating is refused while the playing players fill "MaxPlayers" (read at the request),
// and in team games, where a spectator comes back by choosing a team: nothing changes, nothing is sent.
TEST(PlaySpectate, LeavingIsRefusedOnAFullServerAndInTeamGames)
{
    struct Case
    {
        const char* gameMode;
        const char* maxPlayers;
    };
    for (const Case& c : {Case{"DM", "1"}, Case{"TDM", "16"}})
    {
        InProcessServer server(roomSetup(c.gameMode));
        ASSERT_TRUE(startServer(server));
        RakNet::RakNetGUID spectator, other;
        ASSERT_TRUE(spawnPlayer(server, "Spectator", spectator));
        ASSERT_TRUE(spawnPlayer(server, "Other", other));
        sendAt(server, 6000, spectator, {ID_CONTROL, CONTROL_SPECTATE});
        ASSERT_TRUE(playerOf(spectator)->hasState(PSTATE_SPECTATING)) << c.gameMode;
        g_config.values["MaxPlayers"] = c.maxPlayers;
        server.clearMessages();

        sendAt(server, 12000, spectator, {ID_CONTROL, CONTROL_STOP_SPECTATING});
        EXPECT_TRUE(playerOf(spectator)->hasState(PSTATE_SPECTATING)) << c.gameMode;
        for (const RakNet::RakNetGUID& to : {spectator, other})
        {
            EXPECT_EQ(server.count(to, ID_PLAYER_INFO), 0u) << c.gameMode;
            EXPECT_EQ(server.count(to, ID_PLAYER_SPAWN), 0u) << c.gameMode;
        }
    }
}

// A change to no team or to the own team is refused with a line on the console, one that would
// unbalance the teams with a line to the player alone; none of them starts the cool-down.
TEST(PlayTeamChange, RefusalsAreLoggedOrToldToThePlayerAlone)
{
    InProcessServer server(roomSetup("TDM"));
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID switcher, other;
    ASSERT_TRUE(joinPlayer(server, "Switcher", switcher));
    ASSERT_TRUE(joinPlayer(server, "Other", other));

    size_t from = server.lines().size();
    sendAt(server, 6000, switcher, {ID_TEAM_CHANGE, 7});
    EXPECT_TRUE(hasLine(server, "Player Switcher is trying to join an unknown team.", from));
    sendAt(server, 6001, switcher, {ID_TEAM_CHANGE, TEAM_BLUE});
    ASSERT_EQ(playerOf(switcher)->playerInfo.team, TEAM_BLUE);
    sendAt(server, 6002, other, {ID_TEAM_CHANGE, TEAM_RED});
    ASSERT_EQ(playerOf(other)->playerInfo.team, TEAM_RED);

    server.clearMessages();
    from = server.lines().size();
    sendAt(server, 12001, switcher, {ID_TEAM_CHANGE, TEAM_BLUE});
    EXPECT_TRUE(hasLine(server, "Player Switcher is trying to join its own team.", from));
    // One player on each team: a move would unbalance them.
    sendAt(server, 12002, switcher, {ID_TEAM_CHANGE, TEAM_RED});
    EXPECT_EQ(playerOf(switcher)->playerInfo.team, TEAM_BLUE);
    const auto told = server.take(switcher, ID_CONSOLE_MESSAGE);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->bytes, OutMessage(ID_CONSOLE_MESSAGE).text("You may not join that team right now.", 1024).bytes());
    for (const RakNet::RakNetGUID& to : {switcher, other})
    {
        EXPECT_EQ(server.count(to, ID_CONSOLE_MESSAGE), to == switcher ? 1u : 0u);
        EXPECT_EQ(server.count(to, ID_PLAYER_INFO_TEAM), 0u);
    }
}

// In a team game a team change waits 6000 ms of server time after the last one.
TEST(PlayTeamChange, ChangesWaitSixSecondsAfterTheLastOne)
{
    InProcessServer server(roomSetup("TDM"));
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID client;
    ASSERT_TRUE(joinPlayer(server, "Switcher", client));

    sendAt(server, 5999, client, {ID_TEAM_CHANGE, TEAM_BLUE});
    EXPECT_EQ(playerOf(client)->playerInfo.team, TEAM_NONE);
    sendAt(server, 6000, client, {ID_TEAM_CHANGE, TEAM_BLUE});
    EXPECT_EQ(playerOf(client)->playerInfo.team, TEAM_BLUE);
    const auto joined = server.take(client, ID_CONSOLE_MESSAGE);
    ASSERT_TRUE(joined);
    EXPECT_EQ(MessageReader(joined->bytes).text(), "Switcher has joined the Blue Team.");

    sendAt(server, 11999, client, {ID_TEAM_CHANGE, TEAM_RED});
    EXPECT_EQ(playerOf(client)->playerInfo.team, TEAM_BLUE);
    sendAt(server, 12000, client, {ID_TEAM_CHANGE, TEAM_RED});
    EXPECT_EQ(playerOf(client)->playerInfo.team, TEAM_RED);
    EXPECT_EQ(server.count(client, ID_PLAYER_INFO_TEAM), 2u);
}
}

TEST(NetworkServerPlayMessages, EchoReplyAndAimRelayBytes)
{
    RakNet::BitStream echo;
    writeEchoReplyMessage(echo);
    EXPECT_EQ(streamBytes(echo), (Bytes{130, 7}));

    RakNet::BitStream aim;
    writeAimPositionMessage(aim, RakNet::RakNetGUID(0x0102030405060708ull), 0x1234, 0xABCD);
    EXPECT_EQ(streamBytes(aim), (Bytes{179, 1, 2, 3, 4, 5, 6, 7, 8, 0x12, 0x34, 0xAB, 0xCD}));
}
