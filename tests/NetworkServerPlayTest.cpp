// In-game messages through the real server: the echo, control codes, chat and aim relays, typing, team changes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DispatchFixture.h"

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
}
