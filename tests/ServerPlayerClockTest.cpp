// The player's timers on the in-process server and its test clock: the resend of an unconfirmed
// correction, the suicide command's delay, spawn protection, and the replay allowance that follows
// the clock rather than the steps.
#include <gtest/gtest.h>

#include <cstdint>

#include "InProcessTest.h"
#include "Main.h"
#include "Packets.h"
#include "Player.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "TestClient.h"
#include "TestMessages.h"
#include "TimerC.h"

namespace
{
class PlayerClock : public ::testing::Test
{
protected:
    static InProcessSetup setup()
    {
        InProcessSetup s;
        s.settings = {{"PlayerSpawnProtectDuration", "2"}, {"TimeLimit", "false"}, {"ScoreLimit", "false"}};
        return s;
    }

    void SetUp() override
    {
        ASSERT_TRUE(startServer(server));
        ASSERT_TRUE(spawnPlayer(server, "Mover", client));
        player = g_playerManager.getPlayer(client);
        ASSERT_NE(player, nullptr);
        server.clearMessages();
    }

    // Moves the clock a millisecond at a time until it shows `time`.
    void advanceTo(uint64_t time)
    {
        while (server.clock().now() < time)
            server.advance(1);
    }

    // The server's reply to a lying report: a correction.
    void lie()
    {
        server.send(client, movementMessage(0, player->x, player->y));
        server.send(client, movementMessage(0, player->x + 50.0f, player->y, 1, 0));
        server.pass();
        ASSERT_EQ(server.count(client, ID_MOVEMENT_CORRECTION), 1u);
        ASSERT_TRUE(player->correctionPending);
    }

    InProcessServer server{setup()};
    RakNet::RakNetGUID client;
    ServerPlayer* player = nullptr;
};

TEST_F(PlayerClock, AnUnconfirmedCorrectionIsResentAfterTheLongerOfHalfASecondAndFivePings)
{
    struct Case
    {
        int ping;
        uint64_t wait;
    };
    for (const Case& c : {Case{40, 500}, Case{300, 1500}})
    {
        server.peer().averagePing = c.ping;
        // The next ping broadcast takes the library's measurement.
        server.advance(1001);
        ASSERT_EQ(player->ping, c.ping);
        server.clearMessages();
        player->movementId = 0;
        player->correctionPending = false;
        lie();
        const uint64_t sent = player->correctionTime;
        // Up to the wait (server clock) nothing more; within the next step it goes again.
        while (g_timer.elapsedTime < sent + c.wait)
            server.advance(1);
        EXPECT_EQ(server.count(client, ID_MOVEMENT_CORRECTION), 1u) << c.ping;
        server.advance(PHYSICS_UPDATE_INTERVAL);
        EXPECT_EQ(server.count(client, ID_MOVEMENT_CORRECTION), 2u) << c.ping;
        EXPECT_GT(player->correctionTime, sent + c.wait);
        // An honest report ends it.
        server.send(client, movementMessage(0, player->x, player->y, 1, 0));
        server.pass();
        EXPECT_FALSE(player->correctionPending);
    }
}

TEST_F(PlayerClock, ASuicideComesFiveSecondsAfterTheRequest)
{
    player->suicideTimer.restart();
    const uint64_t start = player->suicideTimer.startTime;
    advanceTo(start + 5000);
    EXPECT_TRUE(player->hasState(PSTATE_SPAWNED));
    EXPECT_EQ(server.count(client, ID_PLAYER_KILLED), 0u);
    server.advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_FALSE(player->hasState(PSTATE_SPAWNED));
    const auto killed = server.take(client, ID_PLAYER_KILLED);
    ASSERT_TRUE(killed);
    MessageReader reader(killed->bytes);
    EXPECT_EQ(reader.u64(), client.g);
    reader.record<Vec2f>();
    reader.record<PlayerInfo>();
    EXPECT_EQ(reader.u64(), client.g);
    EXPECT_EQ(+reader.record<PlayerInfo>().kills, -1);
    EXPECT_EQ(reader.u8(), DAMAGE_SUICIDE);
    EXPECT_TRUE(player->suicideTimer.stopped);
}

TEST_F(PlayerClock, SpawnProtectionEndsAfterItsSeconds)
{
    ASSERT_TRUE(player->hasState(PSTATE_SPAWN_PROTECTED));
    advanceTo(player->spawnProtectionTimer.startTime + 2000);
    EXPECT_TRUE(player->hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_EQ(server.count(client, ID_EFFECT_ON_PLAYER), 0u);
    server.advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_FALSE(player->hasState(PSTATE_SPAWN_PROTECTED));
    const auto shatter = server.take(client, ID_EFFECT_ON_PLAYER);
    ASSERT_TRUE(shatter);
    MessageReader reader(shatter->bytes);
    EXPECT_EQ(reader.u16(), 11021);
    EXPECT_EQ(reader.u64(), client.g);
}

TEST_F(PlayerClock, ReportsRunNoFurtherAheadThanTheClockAllows)
{
    // Right after the spawn the allowance is the slack of 16 ticks: the first report 16 ahead is
    // replayed, the next one at once is corrected where the player stands.
    server.send(client, movementMessage(KEY_RIGHT, player->x, player->y));
    server.send(client, movementMessage(KEY_RIGHT, 0.0f, 0.0f, 1, 16));
    server.send(client, movementMessage(KEY_RIGHT, 0.0f, 0.0f, 1, 16));
    server.pass();
    EXPECT_EQ(player->inputTicksSinceSpawn, 16u);
    ASSERT_EQ(server.count(client, ID_MOVEMENT_CORRECTION), 2u);
    const auto first = server.take(client, ID_MOVEMENT_CORRECTION);
    const auto second = server.take(client, ID_MOVEMENT_CORRECTION);
    EXPECT_EQ(first->bytes, second->bytes);
}

TEST_F(PlayerClock, ADroppedStepBacklogLeavesHonestPlayersAlone)
{
    server.send(client, movementMessage(0, player->x, player->y));
    server.pass();
    // A stall of five seconds: 267 steps run, the rest of the backlog (66 ticks) is dropped.
    server.passStep = 5000;
    server.advance(5000);
    server.passStep = 1;
    ASSERT_TRUE(hasLine(server, "Warning: Failed to complete physics updates in time."));
    const uint64_t ticks = player->inputTicksSinceSpawn;
    EXPECT_EQ(ticks, 267u);
    // The client lived through the whole five seconds: it is ahead of the server by the dropped
    // ticks, which its reports catch up 16 at a time. Measured against the clock (not the 267
    // steps) none of them is too many.
    server.send(client, movementMessage(0, player->x, player->y, 1, player->movementTicks + 16));
    for (uint32_t id = 2; id <= 4; ++id)
        server.send(client, movementMessage(0, player->x, player->y, id, 16));
    server.pass();
    EXPECT_EQ(player->inputTicksSinceSpawn, ticks + 64);
    EXPECT_EQ(player->movementId, 5u);
    EXPECT_EQ(server.count(client, ID_MOVEMENT_CORRECTION), 0u);
}
}
