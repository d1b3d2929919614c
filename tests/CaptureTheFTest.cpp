// Capture the F on the in-process server: taking the F from its base, capturing it while the own F
// is home, the score limit, dropping it (the throw request, a death, leaving, outside the map),
// picking it up again, returning it by touch or after a minute, players without a team, and a
// carrier between rounds; and the bytes of the F messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "WeaponsFixture.h"

namespace
{
using Bytes = std::vector<uint8_t>;

const float BLUE_BASE_X = 40.0f;
const float RED_BASE_X = 300.0f;
}

TEST(CaptureMessages, TakenPickedUpAndCapturedBytes)
{
    const Bytes guid = {1, 2, 3, 4, 5, 6, 7, 8};
    RakNet::BitStream taken;
    writeFTakenMessage(taken, TEAM_RED, RakNet::RakNetGUID(0x0102030405060708ull));
    EXPECT_EQ(streamBytes(taken), (Bytes{194, 2, 1, 2, 3, 4, 5, 6, 7, 8}));
    RakNet::BitStream pickedUp;
    writeFPickedUpMessage(pickedUp, TEAM_BLUE, RakNet::RakNetGUID(0x0102030405060708ull));
    EXPECT_EQ(streamBytes(pickedUp), (Bytes{196, 1, 1, 2, 3, 4, 5, 6, 7, 8}));

    ServerPlayer capturer("C", RakNet::RakNetGUID(0x0102030405060708ull), 1);
    capturer.playerInfo.team = TEAM_BLUE;
    capturer.playerInfo.captures = 3;
    capturer.playerInfo.kills = -2;
    RakNet::BitStream captured;
    writeFCapturedMessage(captured, capturer, TEAM_RED, 0x0102);
    const Bytes expected = concat({{198, 1, 2}, guid, recordBytes(capturer.playerInfo), {0x01, 0x02}});
    EXPECT_EQ(streamBytes(captured), expected);
    EXPECT_EQ(expected.size(), 1u + 2 + 8 + 66 + 2);
}

class CaptureTheF : public WeaponsTest
{
protected:
    // A room with the blue base on the left and the red one on the right; team spawn points between.
    void startRound(const SettingsOverrides& settings = {})
    {
        Arena arena = room();
        arena.blueSpawns = {Vec2f(120.0f, ARENA_STAND_Y)};
        arena.redSpawns = {Vec2f(400.0f, ARENA_STAND_Y)};
        arena.blueBase = Vec2f(BLUE_BASE_X, ARENA_FLOOR_Y);
        arena.redBase = Vec2f(RED_BASE_X, ARENA_FLOOR_Y);
        SettingsOverrides all = {{"GameMode", "CTF"}};
        all.insert(all.end(), settings.begin(), settings.end());
        start(arena, all);
    }

    void SetUp() override { startRound(); }

    // A spawned player of that team standing at x, unprotected.
    ServerPlayer* joinTeam(const std::string& name, uint8_t team, RakNet::RakNetGUID& guid, float x)
    {
        EXPECT_TRUE(spawnPlayer(*server, name, guid));
        ServerPlayer* player = g_playerManager.getPlayer(guid);
        EXPECT_NE(player, nullptr);
        if (player == nullptr)
            return nullptr;
        player->playerInfo.team = team;
        player->spawn(true);
        EXPECT_TRUE(player->hasState(PSTATE_SPAWNED));
        player->removeSpawnProtection();
        place(*player, x, ARENA_STAND_Y);
        return player;
    }

    MoFSpawner& f(uint8_t team) { return map().fSpawners[team - 1]; }

    // Blue takes the red F from its base.
    void blueTakes()
    {
        place(*blue, RED_BASE_X, ARENA_STAND_Y);
        blue->checkFCollision();
        ASSERT_TRUE(blue->hasState(PSTATE_CARRYING_F));
    }

    // Steps until the dropped F of that team rests on the floor.
    void letFall(uint8_t team)
    {
        for (int i = 0; i < 200 && f(team).dropY != ARENA_FLOOR_Y - 32.0f; ++i)
            steps(1);
        ASSERT_EQ(+f(team).dropY, ARENA_FLOOR_Y - 32.0f);
    }

    ServerPlayer* blue = nullptr;
    ServerPlayer* red = nullptr;
    RakNet::RakNetGUID blueGuid;
    RakNet::RakNetGUID redGuid;
};

class CaptureTheFTwoTeams : public CaptureTheF
{
protected:
    void SetUp() override
    {
        CaptureTheF::SetUp();
        blue = joinTeam("Blue", TEAM_BLUE, blueGuid, 120.0f);
        red = joinTeam("Red", TEAM_RED, redGuid, 400.0f);
        ASSERT_NE(blue, nullptr);
        ASSERT_NE(red, nullptr);
        server->clearMessages();
    }
};

TEST_F(CaptureTheF, TakingNeedsAnOpponentAndEndsProtection)
{
    blue = joinTeam("Blue", TEAM_BLUE, blueGuid, RED_BASE_X);
    ASSERT_NE(blue, nullptr);
    blue->setState(PSTATE_SPAWN_PROTECTED | PSTATE_BUILD_MODE);
    server->clearMessages();
    // Nobody in the red team: the red F stays.
    blue->keys = KEY_USE;
    steps(2);
    EXPECT_EQ(+f(TEAM_RED).atBase, 1);
    EXPECT_FALSE(blue->hasState(PSTATE_CARRYING_F));
    EXPECT_TRUE(blue->hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_TRUE(sent(blueGuid, ID_F_TAKEN).empty());

    red = joinTeam("Red", TEAM_RED, redGuid, 400.0f);
    ASSERT_NE(red, nullptr);
    server->clearMessages();
    steps(1);
    EXPECT_EQ(+f(TEAM_RED).atBase, 0);
    EXPECT_TRUE(blue->hasState(PSTATE_CARRYING_F));
    EXPECT_FALSE(blue->hasState(PSTATE_BUILD_MODE));
    EXPECT_FALSE(blue->hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_EQ(+blue->playerInfo.face, PFACE_HAPPY);
    for (const RakNet::RakNetGUID& to : {blueGuid, redGuid})
        EXPECT_EQ(countBytes(to, teamAndGuid(ID_F_TAKEN, TEAM_RED, blueGuid)), 1u);

    // Another blue player on the base of the F that is away gets nothing.
    RakNet::RakNetGUID secondGuid;
    ServerPlayer* second = joinTeam("Second", TEAM_BLUE, secondGuid, RED_BASE_X);
    ASSERT_NE(second, nullptr);
    second->setState(PSTATE_SPAWN_PROTECTED);
    second->checkFCollision();
    EXPECT_FALSE(second->hasState(PSTATE_CARRYING_F));
    EXPECT_TRUE(second->hasState(PSTATE_SPAWN_PROTECTED));
}

TEST_F(CaptureTheFTwoTeams, NoCaptureWhileTheOwnFIsAwayThenTheCaptureWithItsMessage)
{
    blueTakes();
    // Red takes the blue F.
    place(*red, BLUE_BASE_X, ARENA_STAND_Y);
    red->checkFCollision();
    ASSERT_TRUE(red->hasState(PSTATE_CARRYING_F));
    EXPECT_EQ(countBytes(blueGuid, teamAndGuid(ID_F_TAKEN, TEAM_BLUE, redGuid)), 1u);

    // Blue on his own base with the red F: his F is away.
    place(*blue, BLUE_BASE_X + 10.0f, ARENA_STAND_Y);
    blue->checkFCollision();
    EXPECT_TRUE(blue->hasState(PSTATE_CARRYING_F));
    EXPECT_TRUE(sent(blueGuid, ID_F_CAPTURED).empty());

    // Red drops it there; it falls and blue, touching it, returns it: still no capture in that test.
    map().dropF(red);
    letFall(TEAM_BLUE);
    server->clearMessages();
    blue->checkFCollision();
    EXPECT_EQ(+f(TEAM_BLUE).atBase, 1);
    EXPECT_EQ(countBytes(redGuid, teamAndGuid(ID_F_RETURNED, TEAM_BLUE, blueGuid)), 1u);
    EXPECT_TRUE(blue->hasState(PSTATE_CARRYING_F));

    // The next test captures.
    blue->setState(PSTATE_SPAWN_PROTECTED);
    blue->setFace(PFACE_NORMAL);
    server->clearMessages();
    blue->checkFCollision();
    EXPECT_FALSE(blue->hasState(PSTATE_CARRYING_F));
    EXPECT_FALSE(blue->hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_EQ(+f(TEAM_RED).atBase, 1);
    EXPECT_EQ(+blue->playerInfo.captures, 1);
    EXPECT_EQ(g_round->blueScore, 1);
    EXPECT_EQ(+blue->playerInfo.face, PFACE_HAPPY);
    const Bytes expected = concat({{ID_F_CAPTURED, TEAM_BLUE, TEAM_RED}, guidBytes(blueGuid),
        recordBytes(blue->playerInfo), {0x00, 0x01}});
    for (const RakNet::RakNetGUID& to : {blueGuid, redGuid})
        EXPECT_EQ(countBytes(to, expected), 1u);
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING) << "no score limit";
}

TEST_F(CaptureTheF, TheCaptureAtTheScoreLimitEndsTheRoundOnce)
{
    struct Case
    {
        const char* name;
        SettingsOverrides settings;
        int16_t scoreBefore;
        bool ends;
    };
    const Case cases[] = {
        {"below the limit", {{"ScoreLimit", "true"}, {"ScoreLimitValue", "3"}}, 1, false},
        {"at the limit", {{"ScoreLimit", "true"}, {"ScoreLimitValue", "3"}}, 2, true},
        {"without a limit", {{"ScoreLimit", "false"}, {"ScoreLimitValue", "3"}}, 7, false},
    };
    for (const Case& c : cases)
    {
        startRound(c.settings);
        blue = joinTeam("Blue", TEAM_BLUE, blueGuid, RED_BASE_X);
        red = joinTeam("Red", TEAM_RED, redGuid, 400.0f);
        g_round->blueScore = c.scoreBefore;
        blueTakes();
        // Home with the use key held: the capture comes in the step.
        place(*blue, BLUE_BASE_X, ARENA_STAND_Y);
        blue->keys = KEY_USE;
        server->clearMessages();
        steps(3);
        EXPECT_EQ(sent(redGuid, ID_F_CAPTURED).size(), 1u) << c.name;
        EXPECT_EQ(sent(redGuid, ID_ROUND_END).size(), c.ends ? 1u : 0u) << c.name;
        EXPECT_EQ(g_round->getRoundState(), c.ends ? ROUND_STATE_INTERMISSION : ROUND_STATE_PLAYING) << c.name;
        EXPECT_EQ(g_round->blueScore, c.scoreBefore + 1) << c.name;
        EXPECT_EQ(server->countLines("Ending round."), c.ends ? 1u : 0u) << c.name;
    }
}

TEST_F(CaptureTheFTwoTeams, ADroppedFFallsIsPickedUpByAnEnemyAndReturnedByItsTeam)
{
    blueTakes();
    place(*blue, 200.0f, ARENA_STAND_Y);
    blue->y = 130.5f;
    server->clearMessages();
    // The throw request drops it above his head.
    server->send(blueGuid, OutMessage(ID_THROW_GRENADE).u16(0).u16(0).u16(0));
    server->pass();
    EXPECT_FALSE(blue->hasState(PSTATE_CARRYING_F));
    EXPECT_EQ(+f(TEAM_RED).dropX, 193.0f);
    EXPECT_EQ(+f(TEAM_RED).dropY, 97.5f);
    EXPECT_FALSE(map().fReturnTimers[1].stopped);
    for (const RakNet::RakNetGUID& to : {blueGuid, redGuid})
        EXPECT_EQ(countBytes(to, OutMessage(ID_F_DROPPED).u8(TEAM_RED).u64(blueGuid.g).record(Vec2f(193.0f, 97.5f)).bytes()),
            1u);

    // It falls to the floor.
    const float startY = f(TEAM_RED).dropY;
    steps(1);
    EXPECT_GT(+f(TEAM_RED).dropY, startY);
    letFall(TEAM_RED);
    EXPECT_EQ(+f(TEAM_RED).dropX, 193.0f);

    // Blue, an enemy of the red F, picks it up with the use key.
    server->clearMessages();
    blue->keys = KEY_USE;
    steps(1);
    EXPECT_TRUE(blue->hasState(PSTATE_CARRYING_F));
    EXPECT_FALSE(isPlaced(f(TEAM_RED).dropX));
    EXPECT_TRUE(map().fReturnTimers[1].stopped);
    EXPECT_EQ(+f(TEAM_RED).atBase, 0);
    EXPECT_EQ(countBytes(redGuid, teamAndGuid(ID_F_PICKED_UP, TEAM_RED, blueGuid)), 1u);

    // Red touching the carrier does nothing to the carried F.
    red->keys = KEY_USE;
    place(*red, 205.0f, ARENA_STAND_Y);
    steps(2);
    EXPECT_TRUE(blue->hasState(PSTATE_CARRYING_F));
    EXPECT_TRUE(sent(redGuid, ID_F_RETURNED).empty());

    // Dropped again, the red player returns it by touch on its way down.
    blue->keys = 0;
    map().dropF(blue);
    server->clearMessages();
    for (int i = 0; i < 100 && f(TEAM_RED).atBase == 0; ++i)
        steps(1);
    EXPECT_EQ(+f(TEAM_RED).atBase, 1);
    EXPECT_FALSE(isPlaced(f(TEAM_RED).dropX));
    EXPECT_TRUE(map().fReturnTimers[1].stopped);
    for (const RakNet::RakNetGUID& to : {blueGuid, redGuid})
        EXPECT_EQ(countBytes(to, teamAndGuid(ID_F_RETURNED, TEAM_RED, redGuid)), 1u);
}

TEST_F(CaptureTheFTwoTeams, ADroppedFGoesHomeStrictlyAfterAMinuteCountedFromTheLastDrop)
{
    const Bytes home = OutMessage(ID_F_RETURNED).u8(TEAM_RED).u64(RakNet::UNASSIGNED_RAKNET_GUID.g).bytes();
    blueTakes();
    place(*blue, 200.0f, ARENA_STAND_Y);
    map().dropF(blue);
    const uint64_t droppedAt = server->clock().now();
    // Picked up after 30 s and dropped again: the minute starts afresh.
    server->advance(30000);
    blue->keys = KEY_USE;
    steps(1);
    ASSERT_TRUE(blue->hasState(PSTATE_CARRYING_F));
    blue->keys = 0;
    EXPECT_GT(server->clock().now(), droppedAt + 30000);
    map().dropF(blue);
    const uint64_t droppedAgainAt = server->clock().now();
    place(*blue, 400.0f, ARENA_STAND_Y);
    server->clearMessages();

    server->passStep = 1;
    server->advance(droppedAgainAt + SERVER_MAP_F_RETURN_TIME - server->clock().now());
    EXPECT_EQ(+f(TEAM_RED).atBase, 0);
    EXPECT_TRUE(isPlaced(f(TEAM_RED).dropX));
    EXPECT_EQ(countBytes(redGuid, home), 0u);
    server->advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(+f(TEAM_RED).atBase, 1);
    EXPECT_FALSE(isPlaced(f(TEAM_RED).dropX));
    EXPECT_TRUE(map().fReturnTimers[1].stopped);
    EXPECT_EQ(map().fReturnTimers[1].elapsedTime, 0u);
    for (const RakNet::RakNetGUID& to : {blueGuid, redGuid})
        EXPECT_EQ(countBytes(to, home), 1u);
}

TEST_F(CaptureTheFTwoTeams, ACarrierWhoDiesOrLeavesDropsIt)
{
    blueTakes();
    place(*blue, 200.0f, ARENA_STAND_Y);
    blue->y = 130.0f;
    g_playerManager.killPlayer(blue, red, DAMAGE_STOMP, 0, Vec2f(), 0.0f);
    EXPECT_FALSE(blue->hasState(PSTATE_CARRYING_F));
    EXPECT_EQ(countBytes(redGuid, OutMessage(ID_F_DROPPED).u8(TEAM_RED).u64(blueGuid.g).record(Vec2f(193.0f, 97.0f)).bytes()),
        1u);

    // Picked up by another blue player who then leaves.
    RakNet::RakNetGUID leaverGuid;
    ServerPlayer* leaver = joinTeam("Leaver", TEAM_BLUE, leaverGuid, 200.0f);
    ASSERT_NE(leaver, nullptr);
    leaver->checkFCollision();
    letFall(TEAM_RED);
    leaver->checkFCollision();
    ASSERT_TRUE(leaver->hasState(PSTATE_CARRYING_F));
    const float x = leaver->x;
    const float y = leaver->y;
    server->clearMessages();
    server->disconnect(leaverGuid);
    server->pass();
    EXPECT_EQ(g_playerManager.getPlayer(leaverGuid), nullptr);
    EXPECT_EQ(countBytes(redGuid, OutMessage(ID_F_DROPPED).u8(TEAM_RED).u64(leaverGuid.g).record(Vec2f(x - 7.0f, y - 33.0f)).bytes()),
        1u);
}

TEST_F(CaptureTheFTwoTeams, ADropOutsideTheMapGoesHomeAtOnce)
{
    const Bytes home = OutMessage(ID_F_RETURNED).u8(TEAM_RED).u64(RakNet::UNASSIGNED_RAKNET_GUID.g).bytes();
    struct Case
    {
        float x;
        bool home;
    };
    // The drop is 7 pixels left of the carrier: at -32 it still lies in the map.
    for (const Case& c : {Case{-25.0f, false}, Case{-25.5f, true}})
    {
        f(TEAM_RED).atBase = 1;
        f(TEAM_RED).dropX = f(TEAM_RED).dropY = POSITION_UNPLACED;
        blueTakes();
        blue->x = c.x;
        server->clearMessages();
        map().dropF(blue);
        EXPECT_EQ(+f(TEAM_RED).atBase, c.home ? 1 : 0) << c.x;
        EXPECT_EQ(countBytes(redGuid, home), c.home ? 1u : 0u) << c.x;
        EXPECT_EQ(sent(redGuid, ID_F_DROPPED).size(), c.home ? 0u : 1u) << c.x;
        EXPECT_EQ(map().fReturnTimers[1].stopped, c.home) << c.x;
    }
}

TEST_F(CaptureTheFTwoTeams, ACarrierBetweenRoundsDropsNothingOnTheNextMap)
{
    blueTakes();
    RakNet::RakNetGUID secondGuid;
    ServerPlayer* second = joinTeam("Second", TEAM_RED, secondGuid, BLUE_BASE_X);
    ASSERT_NE(second, nullptr);
    second->checkFCollision();
    ASSERT_TRUE(second->hasState(PSTATE_CARRYING_F));
    server->console("nextmap");
    server->pass();
    ASSERT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    server->clearMessages();

    // One carrier dies, the other leaves: the next map's F stay on their bases.
    blue->onDeath();
    EXPECT_FALSE(blue->hasState(PSTATE_CARRYING_F));
    server->disconnect(secondGuid);
    server->pass();
    for (const uint8_t team : {TEAM_BLUE, TEAM_RED})
    {
        EXPECT_EQ(+f(team).atBase, 1) << int(team);
        EXPECT_FALSE(isPlaced(f(team).dropX)) << int(team);
        EXPECT_TRUE(map().fReturnTimers[team - 1].stopped) << int(team);
    }
    EXPECT_TRUE(sent(redGuid, ID_F_DROPPED).empty());
    EXPECT_TRUE(sent(redGuid, ID_F_RETURNED).empty());

    // Nor can anybody take the next map's F before its round.
    place(*red, BLUE_BASE_X, ARENA_STAND_Y);
    red->checkFCollision();
    EXPECT_EQ(+f(TEAM_BLUE).atBase, 1);
    EXPECT_FALSE(red->hasState(PSTATE_CARRYING_F));
    EXPECT_TRUE(sent(blueGuid, ID_F_TAKEN).empty());

    // The next round starts with both F at home and nobody carrying.
    server->advance(60000);
    ASSERT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    EXPECT_EQ(+f(TEAM_RED).atBase, 1);
    EXPECT_FALSE(red->hasState(PSTATE_CARRYING_F));
}

TEST_F(CaptureTheFTwoTeams, APlayerWithoutATeamHasNoF)
{
    RakNet::RakNetGUID loneGuid;
    ASSERT_TRUE(spawnPlayer(*server, "Lone", loneGuid));
    ServerPlayer* lone = g_playerManager.getPlayer(loneGuid);
    ASSERT_NE(lone, nullptr);
    // Spawned by hand: the round does not place a player without a team.
    ASSERT_FALSE(lone->hasState(PSTATE_SPAWNED));
    lone->setState(PSTATE_SPAWNED);
    lone->removeSpawnProtection();
    place(*lone, RED_BASE_X, ARENA_STAND_Y);
    lone->checkFCollision();
    place(*lone, BLUE_BASE_X, ARENA_STAND_Y);
    lone->checkFCollision();
    EXPECT_FALSE(lone->hasState(PSTATE_CARRYING_F));
    EXPECT_EQ(+f(TEAM_RED).atBase, 1);
    EXPECT_EQ(+f(TEAM_BLUE).atBase, 1);
    EXPECT_TRUE(sent(redGuid, ID_F_TAKEN).empty());
}
