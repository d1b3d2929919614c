#include "PlayerAwardManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "BitStream.h"
#include "InProcessTest.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "TestClient.h"

using Bytes = std::vector<uint8_t>;

namespace
{
const RakNet::RakNetGUID ALICE(0x0102030405060708ull);
const RakNet::RakNetGUID BOB(0x1112131415161718ull);

Bytes listOf(const PlayerAwardManager& awards)
{
    RakNet::BitStream bs;
    awards.writeToBitstream(bs);
    return streamBytes(bs);
}

// One award of the list: type, holder, value.
struct Award
{
    uint8_t type;
    uint64_t holder;
    uint32_t value;
};

Bytes listBytes(const std::vector<Award>& awards)
{
    OutMessage list(0);
    for (const Award& award : awards)
        list.u8(award.type).u64(award.holder).u32(award.value);
    list.u8(0);
    Bytes bytes = list.bytes();
    bytes.erase(bytes.begin());  // the placeholder id
    return bytes;
}
}

TEST(PlayerAwards, EachCategoryEntersFromItsMinimum)
{
    const struct
    {
        PlayerAwardType type;
        uint32_t below;  // refused
        uint32_t least;  // enters
    } cases[] = {
        {PLAYER_AWARD_SPREE, 1, 2},
        {PLAYER_AWARD_RECENT_KILLS, 1, 2},
        {PLAYER_AWARD_BLOCKS_DESTROYED, 1, 2},
        {PLAYER_AWARD_TILES_PLACED, 1, 2},
        {PLAYER_AWARD_DEFLECTS, 1, 2},
        {PLAYER_AWARD_ATTRACTS, 1, 2},
        {PLAYER_AWARD_SUICIDES, 1, 2},
        {PLAYER_AWARD_TIME_ALIVE, 1, 2},
        {PLAYER_AWARD_STOMPS, 0, 1},
    };
    for (const auto& c : cases)
    {
        PlayerAwardManager awards;
        EXPECT_FALSE(awards.tryEntryUint(c.type, ALICE, c.below)) << int(c.type);
        EXPECT_EQ(listOf(awards), Bytes{0}) << int(c.type);
        EXPECT_TRUE(awards.tryEntryUint(c.type, ALICE, c.least)) << int(c.type);
        EXPECT_EQ(listOf(awards), listBytes({{uint8_t(c.type), ALICE.g, c.least}})) << int(c.type);
    }
}

TEST(PlayerAwards, AnEqualValueKeepsTheFirstLeaderAndAHigherOneTakesOver)
{
    PlayerAwardManager awards;
    EXPECT_TRUE(awards.tryEntryUint(PLAYER_AWARD_DEFLECTS, ALICE, 5));
    EXPECT_FALSE(awards.tryEntryUint(PLAYER_AWARD_DEFLECTS, BOB, 5));
    EXPECT_FALSE(awards.tryEntryUint(PLAYER_AWARD_DEFLECTS, BOB, 4));
    EXPECT_EQ(awards.getEntry(PLAYER_AWARD_DEFLECTS)->holder, ALICE);
    EXPECT_TRUE(awards.tryEntryUint(PLAYER_AWARD_DEFLECTS, BOB, 6));
    EXPECT_EQ(awards.getEntry(PLAYER_AWARD_DEFLECTS)->holder, BOB);
    EXPECT_EQ(awards.getEntry(PLAYER_AWARD_DEFLECTS)->value, 6u);
}

TEST(PlayerAwards, TheRatioWinsOnlyAboveOne)
{
    PlayerAwardManager awards;
    EXPECT_FALSE(awards.tryEntryFloat(PLAYER_AWARD_KILL_DEATH_RATIO, ALICE, 1.0f));
    EXPECT_FALSE(awards.tryEntryFloat(PLAYER_AWARD_KILL_DEATH_RATIO, ALICE, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(listOf(awards), Bytes{0});
    EXPECT_TRUE(awards.tryEntryFloat(PLAYER_AWARD_KILL_DEATH_RATIO, ALICE, 1.5f));
    EXPECT_FALSE(awards.tryEntryFloat(PLAYER_AWARD_KILL_DEATH_RATIO, BOB, 1.5f));
    EXPECT_FALSE(awards.tryEntryFloat(PLAYER_AWARD_KILL_DEATH_RATIO, BOB, 1.25f));
    // The float's bit pattern: 1.5 is 0x3FC00000.
    EXPECT_EQ(listOf(awards), listBytes({{3, ALICE.g, 0x3FC00000u}}));
    EXPECT_TRUE(awards.tryEntryFloat(PLAYER_AWARD_KILL_DEATH_RATIO, BOB, 2.0f));
    EXPECT_EQ(listOf(awards), listBytes({{3, BOB.g, 0x40000000u}}));
}

TEST(PlayerAwards, AValueOfTheWrongKindIsWarnedAboutAndRefused)
{
    PlayerAwardManager awards;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(awards.tryEntryUint(PLAYER_AWARD_KILL_DEATH_RATIO, ALICE, 5));
    EXPECT_FALSE(awards.tryEntryUint(static_cast<PlayerAwardType>(11), ALICE, 5));
    EXPECT_FALSE(awards.tryEntryFloat(PLAYER_AWARD_SPREE, ALICE, 5.0f));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Warning: Unknown player award: 3 (USHORT)\n"
        "Warning: Unknown player award: 11 (USHORT)\n"
        "Warning: Unknown player award: 1 (float)\n");
    EXPECT_EQ(listOf(awards), Bytes{0});
}

// Nobody takes over a category whose leader left until a new value meets its minimum.
TEST(PlayerAwards, ALeavingLeadersEntriesAreClearedAtOnce)
{
    PlayerAwardManager awards;
    EXPECT_TRUE(awards.tryEntryUint(PLAYER_AWARD_SPREE, ALICE, 5));
    EXPECT_FALSE(awards.tryEntryUint(PLAYER_AWARD_SPREE, BOB, 4));
    EXPECT_TRUE(awards.tryEntryUint(PLAYER_AWARD_STOMPS, ALICE, 1));
    EXPECT_TRUE(awards.tryEntryUint(PLAYER_AWARD_SUICIDES, BOB, 2));
    EXPECT_TRUE(awards.tryEntryFloat(PLAYER_AWARD_KILL_DEATH_RATIO, ALICE, 3.0f));

    awards.onPlayerQuit(ALICE);
    EXPECT_EQ(listOf(awards), listBytes({{8, BOB.g, 2}}));
    EXPECT_EQ(awards.getEntry(PLAYER_AWARD_SPREE)->holder, RakNet::UNASSIGNED_RAKNET_GUID);
    // A spree of 2 now enters: the category starts again from its minimum.
    EXPECT_TRUE(awards.tryEntryUint(PLAYER_AWARD_SPREE, BOB, 2));
}

TEST(PlayerAwards, TheListIsInTypeOrderAndResetEmptiesIt)
{
    PlayerAwardManager awards;
    EXPECT_EQ(listOf(awards), Bytes{0});
    EXPECT_TRUE(awards.tryEntryUint(PLAYER_AWARD_STOMPS, BOB, 3));
    EXPECT_TRUE(awards.tryEntryUint(PLAYER_AWARD_TIME_ALIVE, ALICE, 0x01020304));
    EXPECT_TRUE(awards.tryEntryUint(PLAYER_AWARD_SPREE, ALICE, 2));
    EXPECT_EQ(listOf(awards), listBytes({{1, ALICE.g, 2}, {9, ALICE.g, 0x01020304}, {10, BOB.g, 3}}));
    awards.reset();
    EXPECT_EQ(listOf(awards), Bytes{0});
}

TEST(PlayerAwards, OneDeflectsAwardIsFourteenBytes)
{
    PlayerAwardManager awards;
    ASSERT_TRUE(awards.tryEntryUint(PLAYER_AWARD_DEFLECTS, ALICE, 7));
    EXPECT_EQ(listOf(awards), (Bytes{0x06, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 7, 0}));
}

// ---- Through the server, on the test clock.

namespace
{
// Rounds of a minute; an intermission of five seconds.
InProcessSetup minuteRounds()
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "true"}, {"TimeLimitValue", "1"}, {"TimeBetweenRounds", "5"}};
    return setup;
}

Bytes awardsOf(const SentMessage& roundEnd)
{
    MessageReader reader(roundEnd.bytes);
    reader.text();
    Bytes rest;
    while (reader.unreadBits() >= 8)
        rest.push_back(reader.u8());
    return rest;
}
}

// The longest life goes to the living at the time limit, in whole seconds; a player who never
// spawned is not credited; the next round starts again from nothing.
TEST(PlayerAwardsInRounds, TheTimeLimitCreditsTheLongestLifeOfTheSpawnedAndTheNextRoundStartsEmpty)
{
    InProcessServer server(minuteRounds());
    server.passStep = 5;
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID waiting;
    ASSERT_TRUE(joinPlayer(server, "Waiting", waiting));
    server.advance(1500);
    RakNet::RakNetGUID alive;
    ASSERT_TRUE(spawnPlayer(server, "Alive", alive));
    ASSERT_EQ(g_playerManager.getPlayer(alive)->spawnTime, 1500u);

    server.advance(60000 - 1500);
    EXPECT_FALSE(server.take(alive, ID_ROUND_END));
    server.advance(5);
    const auto end = server.take(alive, ID_ROUND_END);
    ASSERT_TRUE(end) << server.output();
    // Alive from 1.5 s to just past 60 s: 58 whole seconds.
    EXPECT_EQ(awardsOf(*end), listBytes({{9, alive.g, 58}}));
    const auto toWaiting = server.take(waiting, ID_ROUND_END);
    ASSERT_TRUE(toWaiting);
    EXPECT_EQ(awardsOf(*toWaiting), awardsOf(*end));

    // The next round: nobody has lived two seconds when it is ended at once.
    server.advance(5005);
    ASSERT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    server.console("nextmap");
    const auto next = server.take(alive, ID_ROUND_END);
    ASSERT_TRUE(next);
    EXPECT_EQ(awardsOf(*next), Bytes{0});
}

// Two "/suicide" commands, each followed by its kill: the suicides award and his lives.
TEST(PlayerAwardsInRounds, APlayerWhoKilledHimselfTwiceHoldsTheSuicidesAward)
{
    InProcessServer server;
    server.passStep = 5;
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID quitter, watcher;
    ASSERT_TRUE(spawnPlayer(server, "Quitter", quitter));
    ASSERT_TRUE(spawnPlayer(server, "Watcher", watcher));
    for (int life = 0; life < 2; ++life)
    {
        server.send(quitter, OutMessage(ID_CHAT_MESSAGE).u8(0).text("/suicide"));
        server.advance(5100);
        ASSERT_FALSE(g_playerManager.getPlayer(quitter)->hasState(PSTATE_SPAWNED)) << life;
        // Offline, every player may respawn himself.
        server.send(quitter, OutMessage(ID_CHAT_MESSAGE).u8(0).text("/respawn"));
        server.pass();
    }
    server.clearMessages();
    server.console("nextmap");
    const auto end = server.take(watcher, ID_ROUND_END);
    ASSERT_TRUE(end);
    // His suicides; the longest life is the watcher's, ten seconds and more.
    EXPECT_EQ(awardsOf(*end), listBytes({{8, quitter.g, 2}, {9, watcher.g, 10}}));
}
