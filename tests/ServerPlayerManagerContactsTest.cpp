// The player side of the simulation step: walks over the players, stomps, infection, tiles that
// carry players, corrections after the step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Effects.h"
#include "Main.h"
#include "PlayerStepFixture.h"
#include "ServerPlayerEffect.h"
#include "ServerPlayerManager.h"
#include "SpeHpDrain.h"
#include "WeaponsFixture.h"

namespace
{
class Contacts : public PlayerStepTest
{
protected:
    void SetUp() override
    {
        useMap(flatRoom());
    }

    // A player falling in a stomp, his feet box over the player standing at (x, FLOOR_Y).
    ServerPlayer& stomperOver(float x)
    {
        ServerPlayer& stomper = *addPlayer(x, FLOOR_Y - 26.0f);
        stomper.setState(PSTATE_STOMPING);
        stomper.velocity.y = 900.0f;
        return stomper;
    }
};

class Drain : public ServerPlayerEffect
{
public:
    Drain(ServerPlayer* owner, ServerPlayerEffectType type) : ServerPlayerEffect(owner, type) {}
    void init() override {}
    bool update() override { return false; }
};

TEST_F(Contacts, AStompHurtsAnUnprotectedPlayerAndFeedsTheStomper)
{
    ServerPlayer& victim = *addPlayer(100.0f, FLOOR_Y);
    ServerPlayer& stomper = stomperOver(102.0f);
    stomper.setState(PSTATE_SPAWN_PROTECTED);
    g_playerManager.checkStompCollisions();
    EXPECT_EQ(victim.getHealth(), 65);
    EXPECT_EQ(victim.playerInfo.face, PFACE_PAIN);
    EXPECT_EQ(stomper.getSauce(), 35);
    EXPECT_EQ(stomper.y, FLOOR_Y - 31.0f);
    EXPECT_EQ(stomper.velocity.y, -420.0f);
    EXPECT_EQ(stomper.playerInfo.face, PFACE_ATTACK);
    EXPECT_FALSE(stomper.hasState(PSTATE_STOMPING));
    // Hurting somebody ends the stomper's own protection.
    EXPECT_FALSE(stomper.hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_EQ(stomper.lastStompTime, STEP_TEST_NOW);
}

TEST_F(Contacts, StompDamageDependsOnGoldenBootsAndTheTrashCan)
{
    struct Case
    {
        bool golden;
        bool trashcan;
        int16_t damage;
    };
    const Case cases[] = {{false, false, 35}, {true, false, 105}, {false, true, 8}, {true, true, 26}};
    for (const Case& c : cases)
    {
        ServerPlayer& victim = *addPlayer(100.0f, FLOOR_Y);
        victim.playerInfo.health = 100;
        if (c.trashcan)
            victim.playerInfo.powerups = 1u << PLPU_TRASHCAN;
        ServerPlayer& stomper = stomperOver(102.0f);
        if (c.golden)
            stomper.playerInfo.powerups = 1u << PLPU_GOLDEN_BOOTS;
        g_playerManager.checkStompCollisions();
        EXPECT_EQ(victim.getHealth(), std::max(0, 100 - c.damage)) << c.golden << c.trashcan;
        EXPECT_EQ(stomper.getSauce(), std::min<int16_t>(c.damage, 100)) << c.golden << c.trashcan;
        // Clear the place for the next pair.
        victim.clearState(PSTATE_SPAWNED);
        stomper.clearState(PSTATE_SPAWNED);
    }
}

TEST_F(Contacts, AProtectedPlayerOrATeammateOnlyBouncesTheStomper)
{
    struct Case
    {
        const char* name;
        uint32_t victimState;
        uint8_t team;
    };
    const Case cases[] = {
        {"spawn-protected", PSTATE_SPAWN_PROTECTED, TEAM_NONE},
        {"in god mode", PSTATE_GOD_MODE, TEAM_NONE},
        {"teammate", 0, TEAM_RED},
    };
    for (const Case& c : cases)
    {
        g_serverSettings.teamGame = c.team != TEAM_NONE ? 1 : 0;
        ServerPlayer& victim = *addPlayer(100.0f, FLOOR_Y);
        victim.setState(c.victimState);
        victim.playerInfo.team = c.team;
        ServerPlayer& stomper = stomperOver(102.0f);
        stomper.playerInfo.team = c.team;
        g_playerManager.checkStompCollisions();
        EXPECT_EQ(victim.getHealth(), 100) << c.name;
        EXPECT_EQ(victim.hasState(PSTATE_SPAWN_PROTECTED), c.victimState == PSTATE_SPAWN_PROTECTED) << c.name;
        EXPECT_EQ(stomper.getSauce(), 0) << c.name;
        EXPECT_EQ(stomper.velocity.y, -420.0f) << c.name;
        EXPECT_FALSE(stomper.hasState(PSTATE_STOMPING)) << c.name;
        victim.clearState(PSTATE_SPAWNED);
        stomper.clearState(PSTATE_SPAWNED);
    }
}

TEST_F(Contacts, PlayersWithoutATeamAreNobodysTeammates)
{
    ServerPlayer& victim = *addPlayer(100.0f, FLOOR_Y);
    ServerPlayer& stomper = stomperOver(102.0f);
    ASSERT_EQ(victim.getTeam(), stomper.getTeam());
    g_playerManager.checkStompCollisions();
    EXPECT_EQ(victim.getHealth(), 65);
}

TEST_F(Contacts, AStompKillCountsAsAKillAndAStomp)
{
    ServerPlayer& victim = *addPlayer(100.0f, FLOOR_Y);
    victim.playerInfo.health = 30;
    ServerPlayer& stomper = stomperOver(102.0f);
    g_playerManager.checkStompCollisions();
    EXPECT_FALSE(victim.hasState(PSTATE_SPAWNED));
    EXPECT_EQ(stomper.getKills(), 1);
    EXPECT_EQ(stomper.stomps, 1u);
    EXPECT_FALSE(stomper.hasState(PSTATE_STOMPING));
}

TEST_F(Contacts, AStompKillThatEndsTheRoundEndsTheStomps)
{
    g_serverSettings.scoreLimit = 1;
    g_serverSettings.scoreLimitValue = 1;
    ServerPlayer& firstVictim = *addPlayer(20.0f, FLOOR_Y);
    firstVictim.playerInfo.health = 30;
    stomperOver(22.0f);
    ServerPlayer& secondVictim = *addPlayer(140.0f, FLOOR_Y);
    ServerPlayer& secondStomper = stomperOver(142.0f);
    testing::internal::CaptureStdout();
    g_playerManager.checkStompCollisions();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    EXPECT_EQ(secondVictim.getHealth(), 100);
    EXPECT_TRUE(secondStomper.hasState(PSTATE_STOMPING));
}

TEST_F(Contacts, AnInfectedPlayerInfectsTheHealthyOneHeTouches)
{
    struct Case
    {
        const char* name;
        ServerPlayerEffectType drain;
        uint32_t otherState;
        float otherX;
        bool spreads;
    };
    const Case cases[] = {
        {"poison", SPE_INFROOM_DRAIN, 0, 105.0f, true},
        {"fire", SPE_INFERNUS_DRAIN, 0, 105.0f, true},
        {"another drain", SPE_MUSKLO_DRAIN, 0, 105.0f, false},
        {"not touching", SPE_INFROOM_DRAIN, 0, 118.0f, false},
        {"god mode", SPE_INFROOM_DRAIN, PSTATE_GOD_MODE, 105.0f, false},
        {"both infected", SPE_INFROOM_DRAIN, PSTATE_INFECTED, 105.0f, false},
    };
    for (const Case& c : cases)
    {
        ServerPlayer& source = *addPlayer(100.0f, FLOOR_Y);
        source.setState(PSTATE_INFECTED);
        source.addServerPlayerEffect(new Drain(&source, c.drain));
        ServerPlayer& other = *addPlayer(c.otherX, FLOOR_Y);
        other.setState(c.otherState);
        g_playerManager.checkPlayerCollisions();
        EXPECT_EQ(other.hasState(PSTATE_INFECTED), c.spreads || c.otherState == PSTATE_INFECTED) << c.name;
        EXPECT_TRUE(source.hasState(PSTATE_INFECTED)) << c.name;
        source.clearState(PSTATE_SPAWNED);
        other.clearState(PSTATE_SPAWNED);
    }
}

TEST_F(Contacts, AMovingTileCarriesThePlayerStandingOnItOncePerMove)
{
    ServerPlayer& player = *addPlayer(40.0f, FLOOR_Y);
    player.keys = KEY_RIGHT;
    player.movementId = 1;
    for (int k = 0; k < 3; ++k)
        tick(player);
    const float x0 = player.x;
    const float historyX = player.movementHistory.back().x;
    std::vector<MovedPlayer> moved;
    // The floor tile under him moves two tiles right; the next tile of the same move does not carry.
    g_playerManager.onTileMoved(3, 10, 2, 0, &moved);
    g_playerManager.onTileMoved(2, 10, 2, 0, &moved);
    EXPECT_EQ(player.x, x0 + 32.0f);
    EXPECT_EQ(player.y, FLOOR_Y);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].guid, player.guid);
    EXPECT_EQ(moved[0].dx, 32.0f);
    EXPECT_EQ(moved[0].dy, 0.0f);
    EXPECT_EQ(player.movementHistory.back().x, historyX + 32.0f);
    EXPECT_TRUE(player.carriedThisMove);
    g_playerManager.afterTileMoved();
    EXPECT_FALSE(player.carriedThisMove);
}

TEST_F(Contacts, ATileComingUpPushesAndOneComingDownIsCaughtWithTheUpKey)
{
    ServerPlayer& standing = *addPlayer(40.0f, FLOOR_Y);
    map().tiles[8][2].flags = TILE_FLAG_SOLID;
    std::vector<MovedPlayer> moved;
    g_playerManager.onTileMoved(2, 9, 0, -1, &moved);
    EXPECT_EQ(standing.y, FLOOR_Y - 16.0f);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].dy, -16.0f);
    g_playerManager.afterTileMoved();

    ServerPlayer& jumper = *addPlayer(120.0f, 100.0f);
    jumper.keys = KEY_UP;
    jumper.velocity = Vec2f(50.0f, -200.0f);
    map().tiles[6][7].flags = TILE_FLAG_SOLID;
    moved.clear();
    g_playerManager.onTileMoved(7, 5, 0, 1, &moved);
    EXPECT_TRUE(jumper.hasState(PSTATE_HANGING));
    EXPECT_EQ(jumper.y, 110.0f);
    EXPECT_EQ(jumper.velocity, Vec2f(0.0f, 0.0f));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].dy, 10.0f);
    EXPECT_FALSE(jumper.carriedThisMove);
}

TEST_F(Contacts, AfterTheStepOnlyPlayersMovedOrPushedByOthersAreCorrected)
{
    ServerPlayer& pushed = *addPlayer(20.0f, FLOOR_Y);
    ServerPlayer& stopped = *addPlayer(60.0f, FLOOR_Y);
    ServerPlayer& moved = *addPlayer(100.0f, FLOOR_Y);
    ServerPlayer& acknowledged = *addPlayer(140.0f, FLOOR_Y);
    stopped.velocity = Vec2f(100.0f, 0.0f);
    g_playerManager.onBeforeUpdates();
    pushed.velocity = Vec2f(300.0f, -100.0f);
    stopped.velocity = Vec2f(0.0f, 0.0f);
    moved.x += 0.5f;
    acknowledged.moveAckPending = true;
    acknowledged.x += 5.0f;
    g_playerManager.onAfterUpdates();
    EXPECT_TRUE(pushed.correctionPending);
    EXPECT_FALSE(stopped.correctionPending);
    EXPECT_TRUE(moved.correctionPending);
    EXPECT_FALSE(acknowledged.correctionPending);
}

TEST_F(Contacts, EveryPlayerMovesOnceWhileAKillReSortsTheList)
{
    std::vector<std::string> rows = flatRoom();
    rows[9][1] = 'X';
    useMap(rows);
    // First in the list, standing in a deadly tile: his death sends him to the end of the list.
    ServerPlayer& doomed = *addPlayer(16.0f, FLOOR_Y);
    std::vector<ServerPlayer*> runners;
    for (int i = 0; i < 3; ++i)
    {
        runners.push_back(addPlayer(60.0f + 40.0f * i, FLOOR_Y));
        runners.back()->keys = KEY_RIGHT;
        runners.back()->movementId = 1;
    }
    g_playerManager.movePlayers();
    EXPECT_FALSE(doomed.hasState(PSTATE_SPAWNED));
    EXPECT_EQ(g_playerManager.players.back(), &doomed);
    for (ServerPlayer* runner : runners)
    {
        EXPECT_EQ(runner->movementTicks, 1u) << runner->name;
        EXPECT_EQ(runner->velocity.x, 18.0f) << runner->name;
    }
}

TEST_F(Contacts, ARoundEndedInTheStepEndsTheStep)
{
    g_serverSettings.scoreLimit = 1;
    g_serverSettings.scoreLimitValue = 1;
    ServerPlayer& victim = *addPlayer(20.0f, FLOOR_Y);
    ServerPlayer& stomper = stomperOver(22.0f);
    stomper.velocity.y = 0.0f;
    // A changed cell waits for the map's part of the step, which broadcasts it.
    map().addTileToSend(5, 5);
    runSimulationStep();
    ASSERT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    EXPECT_TRUE(map().tilesToSend.empty());
    EXPECT_EQ(victim.getHealth(), 65);

    victim.playerInfo.health = 30;
    stomper.setState(PSTATE_STOMPING);
    stomper.y = FLOOR_Y - 26.0f;
    stomper.velocity.y = 0.0f;
    map().addTileToSend(5, 5);
    testing::internal::CaptureStdout();
    runSimulationStep();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    EXPECT_FALSE(victim.hasState(PSTATE_SPAWNED));
    // The rest of the step did not run: the map of a round that is over sends nothing.
    EXPECT_EQ(map().tilesToSend.size(), 1u);
}
}

namespace
{
class Spreading : public WeaponsTest
{
};
}

TEST_F(Spreading, BothDrainsPassWithTheirAttackersAndTheInfectionIsAnnouncedOnce)
{
    start(room());
    ASSERT_FALSE(HasFatalFailure());
    RakNet::RakNetGUID watcherGuid, sourceGuid, targetGuid;
    ServerPlayer* watcher = spawn("Watcher", watcherGuid, 300.0f);
    ServerPlayer* source = spawn("Source", sourceGuid, 100.0f);
    ServerPlayer* target = spawn("Target", targetGuid, 105.0f);
    ASSERT_TRUE(watcher != nullptr && source != nullptr && target != nullptr);
    infectWithDrain(*source, watcherGuid, 7, 500, SPE_INFROOM_DRAIN);
    infectWithDrain(*source, sourceGuid, 7, 500, SPE_INFERNUS_DRAIN);
    server->clearMessages();

    g_playerManager.checkPlayerCollisions();

    EXPECT_TRUE(target->hasState(PSTATE_INFECTED));
    const auto* poison = dynamic_cast<const SpeHpDrain*>(target->getServerPlayerEffect(SPE_INFROOM_DRAIN));
    const auto* fire = dynamic_cast<const SpeHpDrain*>(target->getServerPlayerEffect(SPE_INFERNUS_DRAIN));
    ASSERT_NE(poison, nullptr);
    ASSERT_NE(fire, nullptr);
    EXPECT_EQ(poison->attacker, watcherGuid);
    EXPECT_EQ(poison->ticksLeft, 40);
    EXPECT_EQ(poison->interval, 150);
    EXPECT_EQ(fire->attacker, sourceGuid);
    EXPECT_EQ(fire->ticksLeft, 20);
    EXPECT_EQ(fire->interval, 150);
    // The sound, then the state, once for both drains.
    std::vector<std::vector<uint8_t>> sent;
    for (const SentMessage& message : server->messagesTo(watcherGuid))
        sent.push_back(message.bytes);
    const std::vector<std::vector<uint8_t>> expected = {effectOnPlayerBytes(EFFECT_INFROOM_PLAYER_SOUND, targetGuid),
        stateBitBytes(ID_PLAYER_INFO_STATES_OR, targetGuid, PSTATE_BIT_INFECTED)};
    EXPECT_EQ(sent, expected);
}
