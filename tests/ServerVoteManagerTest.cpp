#include "ServerVoteManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BitStream.h"
#include "CommandTestSupport.h"
#include "InProcessTest.h"
#include "Packets.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "TestClient.h"

using namespace command_test;
using Bytes = std::vector<uint8_t>;

TEST(VoteMessages, BuildersWriteTheirLayouts)
{
    RakNet::BitStream mapStarted, kickStarted, mapPassed, mapFailed, mapEnd, kickPassed, kickFailed;
    writeMapVoteStartedMessage(mapStarted, "dm/arena.zbm");
    writeKickVoteStartedMessage(kickStarted, "Bob");
    writeMapVoteResultMessage(mapPassed, true);
    writeMapVoteResultMessage(mapFailed, false);
    writeMapVoteEndMessage(mapEnd);
    writeKickVoteResultMessage(kickPassed, true);
    writeKickVoteResultMessage(kickFailed, false);
    const struct
    {
        const RakNet::BitStream& built;
        OutMessage expected;
    } cases[] = {
        {mapStarted, OutMessage(201).text("dm/arena.zbm")},
        {kickStarted, OutMessage(203).text("Bob")},
        {mapPassed, OutMessage(202).bit(true)},
        {mapFailed, OutMessage(202).bit(false)},
        {mapEnd, OutMessage(202)},
        {kickPassed, OutMessage(204).bit(true)},
        {kickFailed, OutMessage(204).bit(false)},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(streamBytes(c.built), c.expected.bytes());
        EXPECT_EQ(c.built.GetNumberOfBitsUsed(), c.expected.stream().GetNumberOfBitsUsed());
    }
    EXPECT_EQ(streamBytes(mapPassed), (Bytes{202, 0x80}));
    EXPECT_EQ(streamBytes(mapEnd), (Bytes{202}));
}

namespace
{
const std::string MAP_VOTE_TEXT = " has started a vote to change map to ct_b.zbm.\nUse the \"/vote\" command or the "
                                  "message box to cast a vote.\nIf enough votes are cast within 60 seconds from now "
                                  "there will be a map change.";

// A server with votes allowed and players joined (not spawned unless asked).
class Votes : public ::testing::Test
{
protected:
    void start(const SettingsOverrides& settings = {{"AllowMapVote", "true"}, {"AllowKickVote", "true"}})
    {
        server = std::make_unique<InProcessServer>(twoMaps(settings));
        ASSERT_TRUE(startServer(*server));
    }

    RakNet::RakNetGUID join(const std::string& name)
    {
        RakNet::RakNetGUID guid;
        EXPECT_TRUE(joinPlayer(*server, name, guid));
        return guid;
    }

    std::vector<RakNet::RakNetGUID> joinPlayers(int count)
    {
        std::vector<RakNet::RakNetGUID> joined;
        for (int i = 0; i < count; ++i)
            joined.push_back(join("P" + std::to_string(i)));
        return joined;
    }

    // The result messages of one kind to the player, as bytes, in order.
    std::vector<Bytes> results(RakNet::RakNetGUID player, uint8_t id)
    {
        std::vector<Bytes> found;
        while (const auto message = server->take(player, id))
            found.push_back(message->bytes);
        return found;
    }

    std::unique_ptr<InProcessServer> server;
    ServerVoteManager& votes = ServerVoteManager::m_instance;
};
}

// Started and cast through chat; passes in the pass after its 60 seconds, with its two results,
// its text and a round end on the voted map.
TEST_F(Votes, AMapVoteStartedAndCastThroughChatPassesAfterItsMinute)
{
    start({{"AllowMapVote", "true"}, {"TimeBetweenRounds", "30"}});
    RakNet::RakNetGUID alice, bob, carol;
    ASSERT_TRUE(spawnPlayer(*server, "Alice", alice));
    ASSERT_TRUE(spawnPlayer(*server, "Bob", bob));
    ASSERT_TRUE(spawnPlayer(*server, "Carol", carol));
    server->clearMessages();
    const size_t mark = server->lines().size();

    say(*server, alice, "/mapvote ct_b.zbm");
    EXPECT_TRUE(hasLine(*server, "Alice wants to change map to ct_b.zbm.", mark));
    EXPECT_FALSE(server->take(alice, ID_MAP_VOTE_STARTED));
    EXPECT_EQ(consoleTexts(*server, alice), std::vector<std::string>{"You have started a map vote."});
    for (RakNet::RakNetGUID other : {bob, carol})
    {
        const auto started = server->take(other, ID_MAP_VOTE_STARTED);
        ASSERT_TRUE(started);
        EXPECT_EQ(started->bytes, OutMessage(ID_MAP_VOTE_STARTED).text("ct_b.zbm").bytes());
        EXPECT_EQ(consoleTexts(*server, other), std::vector<std::string>{"Alice" + MAP_VOTE_TEXT});
    }

    // Each player counts once; the starter counts from the start.
    say(*server, bob, "/vote");
    EXPECT_TRUE(hasLine(*server, "Bob voted.", mark));
    EXPECT_EQ(consoleTexts(*server, bob), std::vector<std::string>{"Your vote has been cast."});
    say(*server, bob, "/vote");
    say(*server, alice, "/VOTE");
    EXPECT_EQ(consoleTexts(*server, bob), std::vector<std::string>{"Failed to cast vote."});
    EXPECT_EQ(consoleTexts(*server, alice), std::vector<std::string>{"Failed to cast vote."});
    EXPECT_EQ(server->countLines("Bob voted."), 1u);
    EXPECT_EQ(votes.voters, (std::vector<RakNet::RakNetGUID>{alice, bob}));

    server->advance(VOTE_DURATION);
    EXPECT_TRUE(votes.active);
    EXPECT_TRUE(results(carol, ID_MAP_VOTE_RESULT).empty());
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    server->advance(1);
    EXPECT_FALSE(votes.active);
    for (RakNet::RakNetGUID player : {alice, bob, carol})
    {
        EXPECT_EQ(results(player, ID_MAP_VOTE_RESULT), (std::vector<Bytes>{{202, 0x80}, {202}}));
        EXPECT_EQ(consoleTexts(*server, player), std::vector<std::string>{"Map vote successful.\nChanging map to ct_b.zbm."});
        const auto end = server->take(player, ID_ROUND_END);
        ASSERT_TRUE(end);
        EXPECT_EQ(MessageReader(end->bytes).text(), "Beta");
    }
    EXPECT_TRUE(hasLine(*server, "Ending round.", mark));
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
}

TEST_F(Votes, AFailedMapVoteChangesNothing)
{
    start();
    const auto players = joinPlayers(4);
    ASSERT_TRUE(votes.startVote(VOTE_MAP, players[0], "ct_b.zbm"));
    ASSERT_TRUE(votes.addVote(players[1]));
    server->advance(VOTE_DURATION + 1);
    for (RakNet::RakNetGUID player : players)
    {
        EXPECT_EQ(results(player, ID_MAP_VOTE_RESULT), (std::vector<Bytes>{{202, 0x00}, {202}}));
        EXPECT_EQ(consoleTexts(*server, player), std::vector<std::string>{"Map vote failed."});
        EXPECT_FALSE(server->take(player, ID_ROUND_END));
    }
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    EXPECT_TRUE(votes.voters.empty());
    EXPECT_EQ(votes.voteType, VOTE_NONE);
    EXPECT_TRUE(votes.subject.empty());
    EXPECT_TRUE(votes.voteTimer.stopped);
}

// More than half of the players registered at the end: 1 of 1, 2 of 2 or 3, 3 of 4 or 5.
TEST_F(Votes, TheThresholdForOneToFivePlayers)
{
    const struct
    {
        int players;
        size_t needed;
    } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}};
    for (const auto& c : cases)
    {
        for (size_t cast : {c.needed - 1, c.needed})
        {
            if (cast == 0)
                continue;
            start({{"MaxPlayers", "16"}});
            server->passStep = 1000;
            const auto players = joinPlayers(c.players);
            ASSERT_TRUE(votes.startVote(VOTE_MAP, players[0], "ct_b.zbm"));
            for (size_t i = 1; i < cast; ++i)
                ASSERT_TRUE(votes.addVote(players[i]));
            server->advance(VOTE_DURATION + 1000);
            const Bytes expected{202, static_cast<uint8_t>(cast >= c.needed ? 0x80 : 0x00)};
            EXPECT_EQ(results(players[0], ID_MAP_VOTE_RESULT), (std::vector<Bytes>{expected, {202}}))
                << c.players << " players, " << cast << " votes";
            server.reset();
        }
    }
}

// The count is taken at the end: a voter who left no longer counts, nor do the players who left.
TEST_F(Votes, VotersWhoLeftDoNotCount)
{
    start();
    auto players = joinPlayers(5);
    ASSERT_TRUE(votes.startVote(VOTE_MAP, players[0], "ct_b.zbm"));
    ASSERT_TRUE(votes.addVote(players[1]));
    ASSERT_TRUE(votes.addVote(players[2]));
    // 3 of 5 would pass; one voter leaves: 2 of 4 fail.
    server->disconnect(players[2]);
    server->advance(1);
    EXPECT_EQ(votes.voters, (std::vector<RakNet::RakNetGUID>{players[0], players[1]}));
    server->advance(VOTE_DURATION);
    EXPECT_EQ(results(players[0], ID_MAP_VOTE_RESULT), (std::vector<Bytes>{{202, 0x00}, {202}}));

    // 2 of 4 fail, but 2 of 3 pass when a player who did not vote leaves.
    ASSERT_TRUE(votes.startVote(VOTE_MAP, players[0], "ct_b.zbm"));
    ASSERT_TRUE(votes.addVote(players[1]));
    server->disconnect(players[4]);
    server->advance(VOTE_DURATION + 1);
    EXPECT_EQ(results(players[0], ID_MAP_VOTE_RESULT), (std::vector<Bytes>{{202, 0x80}, {202}}));
}

TEST_F(Votes, AKickVotePassesAndTheSubjectIsKickedForDemocracy)
{
    start();
    const RakNet::RakNetGUID alice = join("Alice");
    const RakNet::RakNetGUID bob = join("Bob");
    const RakNet::RakNetGUID carol = join("Carol");
    server->clearMessages();
    const size_t mark = server->lines().size();

    // The subject is the registered name, whatever the letter case typed.
    say(*server, alice, "/kickvote cAROL");
    EXPECT_TRUE(hasLine(*server, "Alice wants to kick player Carol.", mark));
    EXPECT_EQ(consoleTexts(*server, alice), std::vector<std::string>{"You have started a kick vote."});
    for (RakNet::RakNetGUID other : {bob, carol})
    {
        const auto started = server->take(other, ID_KICK_VOTE_STARTED);
        ASSERT_TRUE(started);
        EXPECT_EQ(started->bytes, OutMessage(ID_KICK_VOTE_STARTED).text("Carol").bytes());
        EXPECT_EQ(consoleTexts(*server, other),
            std::vector<std::string>{"Alice has started a vote to kick player Carol.\nEnter \"/vote\" to cast a "
                                     "vote.\nIf enough votes are cast within 60 seconds from now Carol will be kicked."});
    }
    say(*server, bob, "/vote");
    server->advance(VOTE_DURATION + 1);
    for (RakNet::RakNetGUID player : {alice, bob})
    {
        EXPECT_EQ(results(player, ID_KICK_VOTE_RESULT), (std::vector<Bytes>{{204, 0x80}}));
        const auto texts = consoleTexts(*server, player);
        EXPECT_EQ(texts.back(), "Kick vote successful.\nKicking player Carol.");
    }
    EXPECT_TRUE(hasLine(*server, "Carol: Disconnecting. Reason: Democracy.", mark));
    EXPECT_EQ(g_playerManager.getPlayer(carol), nullptr);
    const auto notice = notices(*server, carol);
    ASSERT_FALSE(notice.empty());
    EXPECT_EQ(notice.back().text, "You have been kicked from the server. Reason: Democracy.");
}

TEST_F(Votes, AKickVoteOnAPlayerWhoLeftOrThatFailsKicksNobody)
{
    start();
    const auto players = joinPlayers(3);
    // Passed, but the subject left: the not-found text and no result.
    ASSERT_TRUE(votes.startVote(VOTE_KICK, players[0], "p2"));
    EXPECT_EQ(votes.subject, "P2");
    ASSERT_TRUE(votes.addVote(players[1]));
    server->disconnect(players[2]);
    server->advance(VOTE_DURATION + 1);
    EXPECT_TRUE(results(players[0], ID_KICK_VOTE_RESULT).empty());
    EXPECT_EQ(consoleTexts(*server, players[0]), std::vector<std::string>{"Kick vote failed. Player P2 not found."});

    // Failed: the subject stays. A player may vote on himself.
    ASSERT_TRUE(votes.startVote(VOTE_KICK, players[1], "P1"));
    server->advance(VOTE_DURATION + 1);
    EXPECT_EQ(results(players[0], ID_KICK_VOTE_RESULT), (std::vector<Bytes>{{204, 0x00}}));
    EXPECT_EQ(consoleTexts(*server, players[0]), std::vector<std::string>{"Kick vote failed. P1 stays."});
    EXPECT_NE(g_playerManager.getPlayer(players[1]), nullptr);
}

TEST_F(Votes, OneVoteAtATime)
{
    start();
    const auto players = joinPlayers(2);
    ASSERT_TRUE(votes.startVote(VOTE_MAP, players[0], "ct_a.zbm"));
    EXPECT_FALSE(votes.startVote(VOTE_MAP, players[1], "ct_b.zbm"));
    EXPECT_FALSE(votes.startVote(VOTE_KICK, players[1], "P0"));
    server->clearMessages();
    say(*server, players[1], "/mapvote ct_b.zbm");
    say(*server, players[1], "/kickvote P0");
    EXPECT_EQ(consoleTexts(*server, players[1]),
        (std::vector<std::string>{"Failed to start a map vote.\nMake sure that you enter a valid map filename.",
            "Failed to start a kick vote.\nMake sure that you enter a valid player name."}));
    EXPECT_FALSE(server->take(players[0], ID_MAP_VOTE_STARTED));
    EXPECT_EQ(votes.subject, "ct_a.zbm");
    EXPECT_EQ(votes.voteType, VOTE_MAP);
}

// What cannot be voted on, with its replies and lines.
TEST_F(Votes, RefusedVotes)
{
    start();
    const RakNet::RakNetGUID alice = join("Alice");
    server->clearMessages();
    const size_t mark = server->lines().size();
    const struct
    {
        const char* typed;
        const char* reply;
    } cases[] = {
        {"/mapvote nope.zbm", "Failed to start a map vote.\nMake sure that you enter a valid map filename."},
        {"/mapvote ct_b", "Failed to start a map vote.\nMake sure that you enter a valid map filename."},
        {"/kickvote Nobody", "Failed to start a kick vote.\nMake sure that you enter a valid player name."},
        {"/mapvote", INVALID_CHAT_COMMAND.c_str()},
        {"/vote", "Failed to cast vote."},
    };
    for (const auto& c : cases)
    {
        say(*server, alice, c.typed);
        EXPECT_EQ(consoleTexts(*server, alice), std::vector<std::string>{c.reply}) << c.typed;
    }
    EXPECT_FALSE(votes.active);
    EXPECT_TRUE(hasLine(*server, "Failed to add vote. Nothing to vote on.", mark));

    EXPECT_FALSE(votes.startVote(VOTE_NONE, alice, "ct_b.zbm"));
    ASSERT_TRUE(votes.startVote(VOTE_MAP, alice, "ct_b.zbm"));
    EXPECT_FALSE(votes.addVote(RakNet::RakNetGUID(12345)));
    EXPECT_TRUE(hasLine(*server, "Unknown vote type.", mark));
    EXPECT_TRUE(hasLine(*server, "Failed to add vote. Player not found.", mark));
}

TEST_F(Votes, DisabledVotesAreRefusedWithTheirReplies)
{
    start({{"AllowMapVote", "false"}, {"AllowKickVote", "false"}});
    const RakNet::RakNetGUID alice = join("Alice");
    join("Bob");
    server->clearMessages();
    const size_t mark = server->lines().size();
    say(*server, alice, "/mapvote ct_b.zbm");
    say(*server, alice, "/kickvote Bob");
    EXPECT_EQ(consoleTexts(*server, alice), (std::vector<std::string>{"Map voting is disabled on this server.",
                                                "Kick voting is disabled on this server."}));
    EXPECT_TRUE(hasLine(*server, "Alice is trying to start a map vote but map voting is disabled.", mark));
    EXPECT_TRUE(hasLine(*server, "Alice is trying to start a kick vote but kick voting is disabled.", mark));
    EXPECT_FALSE(votes.active);
}

TEST_F(Votes, NamesFromClientsArePrintedSanitised)
{
    start();
    const RakNet::RakNetGUID odd = join("Odd\x07One");
    const RakNet::RakNetGUID bell = join("Bell\x1b");
    const size_t mark = server->lines().size();
    say(*server, odd, "/kickvote odd\x07one");
    say(*server, bell, "/vote");
    EXPECT_TRUE(hasLine(*server, "Odd?One wants to kick player Odd?One.", mark));
    EXPECT_TRUE(hasLine(*server, "Bell? voted.", mark));
}
