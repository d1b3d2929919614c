// The player's timers on the in-process server and its test clock: the resend of an unconfirmed
// correction, the suicide command's delay, spawn protection, regeneration and the expiry of timed
// faces with what everybody is shown of them, and the replay allowance that follows the clock rather
// than the steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Clock.h"
#include "Effects.h"
#include "InProcessTest.h"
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

    // How many messages to `to` since the last clearMessages are exactly these bytes.
    size_t countBytes(RakNet::RakNetGUID to, const std::vector<uint8_t>& bytes) const
    {
        size_t n = 0;
        for (const SentMessage& message : server.messagesTo(to))
            n += message.bytes == bytes ? 1 : 0;
        return n;
    }

    // The faces of the ID_PLAYER_INFO_FACE about the player sent to `to`, in order.
    std::vector<uint8_t> facesSent(RakNet::RakNetGUID to) const
    {
        std::vector<uint8_t> faces;
        for (const SentMessage& message : server.messagesTo(to))
        {
            MessageReader reader(message.bytes);
            if (message.id() == ID_PLAYER_INFO_FACE && reader.u64() == client.g)
                faces.push_back(reader.u8());
        }
        return faces;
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

TEST_F(PlayerClock, RegenerationIsShownToEverybodyAndEachPointSendsTheInventory)
{
    RakNet::RakNetGUID watcher;
    ASSERT_TRUE(spawnPlayer(server, "Watcher", watcher));
    player->addHealth(-10);
    const uint64_t hurt = player->regenTimer.startTime;
    const std::vector<uint8_t> regen =
        OutMessage(ID_EFFECT_ON_PLAYER).u16(EFFECT_PLAYER_HEALTH_REGEN).u64(client.g).bytes();
    server.clearMessages();
    advanceTo(hurt + 5000);
    EXPECT_EQ(countBytes(watcher, regen), 0u);

    server.advance(PHYSICS_UPDATE_INTERVAL);
    ASSERT_TRUE(player->regenerating);
    // A point each second step (more than 20 ms): one after the next two.
    server.advance(2 * PHYSICS_UPDATE_INTERVAL);
    ASSERT_EQ(player->getHealth(), 91);
    const PlayerInfo& info = player->playerInfo;
    const std::vector<uint8_t> inventory = OutMessage(ID_PLAYER_INFO_INVENTORY).u64(client.g).u16(91)
        .u16(static_cast<uint16_t>(info.sauce)).u16(info.weaponId).u16(info.grenadeTypeId).u8(info.grenadeCount)
        .u16(info.ammo).bytes();
    for (const RakNet::RakNetGUID& to : {client, watcher})
    {
        EXPECT_EQ(countBytes(to, regen), 1u);
        EXPECT_EQ(countBytes(to, inventory), 1u);
        EXPECT_EQ(server.count(to, ID_PLAYER_INFO_INVENTORY), 1u);
    }
}

// The expiry of a timed face is shown to everybody, also when a crouch keeps the face as it is.
TEST_F(PlayerClock, AnExpiredFaceIsShownToEverybodyAlsoWhenItCannotChange)
{
    RakNet::RakNetGUID watcher;
    ASSERT_TRUE(spawnPlayer(server, "Watcher", watcher));
    struct Case
    {
        bool crouching;
        uint8_t shown;
    };
    for (const Case& c : {Case{false, PFACE_NORMAL}, Case{true, PFACE_HAPPY}})
    {
        player->clearState(PSTATE_CROUCHING);
        player->setTimedFace(PFACE_HAPPY, 1000);
        if (c.crouching)
            player->setState(PSTATE_CROUCHING);
        const uint64_t shown = player->faceTimer.startTime;
        server.clearMessages();
        advanceTo(shown + 1000);
        EXPECT_TRUE(facesSent(watcher).empty()) << c.crouching;
        server.advance(PHYSICS_UPDATE_INTERVAL);
        for (const RakNet::RakNetGUID& to : {client, watcher})
            EXPECT_EQ(facesSent(to), std::vector<uint8_t>{c.shown}) << c.crouching;
    }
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
