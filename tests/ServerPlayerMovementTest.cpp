// The movement physics of one tick and the check of the clients' reports, stepped by hand. The
// expected numbers are derived by hand: dt 0.015 s, run acceleration 18 px/s per tick, gravity
// 40 x 30 x 0.015 = 18 px/s per tick, ground friction 20 x 40 x 0.015 x 1.2 = 14.4 px/s per tick.
// Last, on the in-process server, what the others are shown of a wing flap and a ladder grab.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "Effects.h"
#include "PlayerStepFixture.h"
#include "WeaponsFixture.h"

namespace
{
const float PX = 0.001f;

class MovementPhysics : public PlayerStepTest
{
protected:
    // Keys held for the next ticks; a report id of 1 lets the input run.
    void hold(ServerPlayer& player, uint32_t keys)
    {
        player.keys = keys;
        player.movementId = 1;
    }
};

TEST_F(MovementPhysics, RunningFromRestAcceleratesToTheRunSpeed)
{
    useMap(flatRoom());
    ServerPlayer& player = *addPlayer(40.0f, FLOOR_Y);
    hold(player, KEY_RIGHT);
    for (int k = 1; k <= 16; ++k)
    {
        tick(player);
        EXPECT_NEAR(player.velocity.x, std::min(18.0f * k, 200.0f), PX) << "tick " << k;
    }
    // 0.015 x (18 x (1 + ... + 11) + 200 x 5)
    EXPECT_NEAR(player.x, 40.0f + 32.82f, PX);
    EXPECT_TRUE(player.hasState(PSTATE_RUNNING | PSTATE_ON_GROUND));
    // The aim point (0, 0) lies left of the player.
    EXPECT_TRUE(player.hasState(PSTATE_FACING_LEFT));
}

TEST_F(MovementPhysics, GroundFrictionStopsARunnerAndEndsTheRunning)
{
    useMap(flatRoom());
    ServerPlayer& player = *addPlayer(40.0f, FLOOR_Y);
    player.velocity.x = 200.0f;
    player.setState(PSTATE_RUNNING);
    player.moveX();
    EXPECT_NEAR(player.velocity.x, 185.6f, PX);
    for (int k = 2; k <= 13; ++k)
        player.moveX();
    EXPECT_NEAR(player.velocity.x, 12.8f, PX);
    EXPECT_TRUE(player.hasState(PSTATE_RUNNING));
    player.moveX();
    EXPECT_EQ(player.velocity.x, 0.0f);
    EXPECT_FALSE(player.hasState(PSTATE_RUNNING));
    // 0.015 x (200 - 14.4) + ... + 0.015 x 12.8
    EXPECT_NEAR(player.x, 40.0f + 19.344f, PX);
}

TEST_F(MovementPhysics, AirFrictionIsHalfTheGroundFriction)
{
    useMap(flatRoom());
    ServerPlayer& player = *addPlayer(40.0f, 40.0f);
    player.velocity.x = -100.0f;
    player.moveX();
    EXPECT_NEAR(player.velocity.x, -92.8f, PX);
}

TEST_F(MovementPhysics, ACrouchingRunnerReachesTwoThirdsOfTheRunSpeed)
{
    useMap(flatRoom());
    ServerPlayer& player = *addPlayer(150.0f, FLOOR_Y);
    hold(player, KEY_DOWN | KEY_LEFT);
    for (int k = 1; k <= 7; ++k)
        tick(player);
    EXPECT_TRUE(player.hasState(PSTATE_CROUCHING));
    EXPECT_NEAR(player.velocity.x, -126.0f, PX);
    for (int k = 8; k <= 12; ++k)
    {
        tick(player);
        EXPECT_NEAR(player.velocity.x, -133.2f, PX) << "tick " << k;
    }
}

TEST_F(MovementPhysics, StandingStillCreepsDownAndIsSnappedBackWithoutALanding)
{
    useMap(flatRoom());
    ServerPlayer& player = *addPlayer(40.0f, FLOOR_Y);
    const float expectedY[] = {131.27f, 131.81f, 131.0f, 131.27f, 131.81f, 131.0f};
    const float expectedVelY[] = {18.0f, 36.0f, 0.0f, 18.0f, 36.0f, 0.0f};
    for (int k = 0; k < 6; ++k)
    {
        player.moveY();
        EXPECT_NEAR(player.y, expectedY[k], PX) << "tick " << k + 1;
        EXPECT_NEAR(player.velocity.y, expectedVelY[k], PX) << "tick " << k + 1;
        EXPECT_TRUE(player.hasState(PSTATE_ON_GROUND));
    }
}

TEST_F(MovementPhysics, AJumpRisesToItsApexAndLandsOnTheFortySixthTick)
{
    useMap(flatRoom());
    ServerPlayer& player = *addPlayer(40.0f, FLOOR_Y);
    hold(player, KEY_UP);
    tick(player);
    EXPECT_NEAR(player.velocity.y, -402.0f, PX);
    EXPECT_NEAR(player.y, 124.97f, PX);
    EXPECT_FALSE(player.hasState(PSTATE_ON_GROUND));
    hold(player, 0);
    // After tick k: velY = -420 + 18k, y = 131 + 0.015 (-420k + 9k(k + 1)).
    for (int k = 2; k <= 23; ++k)
        tick(player);
    EXPECT_NEAR(player.velocity.y, -6.0f, PX);
    EXPECT_NEAR(player.y, 60.62f, PX);
    tick(player);
    EXPECT_NEAR(player.velocity.y, 12.0f, PX);
    EXPECT_NEAR(player.y, 60.8f, PX);
    for (int k = 25; k <= 45; ++k)
        tick(player);
    EXPECT_NEAR(player.y, 126.95f, PX);
    EXPECT_FALSE(player.hasState(PSTATE_ON_GROUND));
    tick(player);
    EXPECT_EQ(player.y, FLOOR_Y);
    EXPECT_EQ(player.velocity.y, 0.0f);
    EXPECT_TRUE(player.hasState(PSTATE_ON_GROUND));
}

TEST_F(MovementPhysics, JumpsWithGoldenBootsAndFlapsWithWings)
{
    useMap(flatRoom());
    ServerPlayer& booted = *addPlayer(40.0f, FLOOR_Y);
    booted.playerInfo.powerups = 1u << PLPU_GOLDEN_BOOTS;
    hold(booted, KEY_UP);
    booted.handleInput();
    EXPECT_NEAR(booted.velocity.y, -559.86f, PX);

    ServerPlayer& winged = *addPlayer(100.0f, FLOOR_Y);
    winged.playerInfo.powerups = 1u << PLPU_WINGS;
    hold(winged, KEY_UP);
    winged.handleInput();
    EXPECT_EQ(winged.velocity.y, -100.0f);
    // Wings flap on every tick the key is held, also in the air; gravity is a fifth.
    winged.moveY();
    EXPECT_NEAR(winged.velocity.y, -96.4f, PX);
    winged.handleInput();
    EXPECT_EQ(winged.velocity.y, -100.0f);
}

// A wall in column 6 in the body's rows 8 and 9 (or only 9) over the floor.
std::vector<std::string> roomWithWall(bool twoRows)
{
    std::vector<std::string> rows = flatRoom();
    rows[9][6] = '#';
    if (twoRows)
        rows[8][6] = '#';
    return rows;
}

TEST_F(MovementPhysics, RunningIntoAWallStopsAtItsFace)
{
    useMap(roomWithWall(true));
    ServerPlayer& player = *addPlayer(80.5f, FLOOR_Y);
    hold(player, KEY_RIGHT);
    player.velocity.x = 200.0f;
    player.moveX();
    // R x 16 - 15 with R = 6; 200 is not faster than the run speed.
    EXPECT_EQ(player.x, 81.0f);
    EXPECT_EQ(player.velocity.x, 0.0f);
}

TEST_F(MovementPhysics, AKnockedPlayerBouncesOffEachWallRowInTurn)
{
    struct Case
    {
        bool twoRows;
        float velocity;
    };
    for (const Case& c : {Case{false, -400.0f}, Case{true, 266.6667f}})
    {
        useMap(roomWithWall(c.twoRows));
        ServerPlayer& player = *addPlayer(75.0f, FLOOR_Y);
        hold(player, KEY_RIGHT);
        player.velocity.x = 600.0f;
        player.moveX();
        EXPECT_EQ(player.x, 81.0f) << "two rows: " << c.twoRows;
        EXPECT_NEAR(player.velocity.x, c.velocity, PX) << "two rows: " << c.twoRows;
    }
}

// A ladder in column 3 from row 5 to row 9, standing on the floor.
std::vector<std::string> roomWithLadder()
{
    std::vector<std::string> rows = flatRoom();
    for (int row = 5; row <= 9; ++row)
        rows[row][3] = 'H';
    return rows;
}

TEST_F(MovementPhysics, ALadderIsGrabbedClimbedInBothDirectionsAndLetGo)
{
    useMap(roomWithLadder());
    ServerPlayer& player = *addPlayer(48.0f, FLOOR_Y);
    hold(player, KEY_UP);
    tick(player);
    EXPECT_TRUE(player.hasState(PSTATE_ON_LADDER | PSTATE_CLIMBING));
    EXPECT_FALSE(player.hasState(PSTATE_ON_GROUND));
    EXPECT_EQ(player.velocity, Vec2f(0.0f, 0.0f));
    EXPECT_EQ(player.y, FLOOR_Y - 3.0f);

    hold(player, KEY_UP | KEY_RIGHT);
    tick(player);
    EXPECT_EQ(player.x, 49.5f);
    EXPECT_EQ(player.y, FLOOR_Y - 6.0f);

    // Holding no key: no gravity, no climbing.
    hold(player, 0);
    tick(player);
    EXPECT_EQ(player.y, FLOOR_Y - 6.0f);
    EXPECT_FALSE(player.hasState(PSTATE_CLIMBING));

    hold(player, KEY_DOWN);
    tick(player);
    EXPECT_FALSE(player.hasState(PSTATE_ON_LADDER));
    EXPECT_NEAR(player.velocity.y, 18.0f, PX);
}

TEST_F(MovementPhysics, LeavingALadderAtItsTopWithTheUpKeyJumps)
{
    useMap(roomWithLadder());
    ServerPlayer& player = *addPlayer(48.0f, 60.0f);
    player.setState(PSTATE_ON_LADDER | PSTATE_CLIMBING);
    hold(player, KEY_UP);
    player.update();
    EXPECT_EQ(player.y, 57.0f);
    EXPECT_FALSE(player.hasState(PSTATE_ON_LADDER | PSTATE_CLIMBING));
    EXPECT_EQ(player.velocity.y, -420.0f);
}

// A ceiling at row 6 over the floor.
std::vector<std::string> roomWithCeiling()
{
    std::vector<std::string> rows = flatRoom();
    rows[6] = std::string(12, '#');
    return rows;
}

TEST_F(MovementPhysics, AJumpWithTheUpKeyHeldHangsFromTheCeiling)
{
    useMap(roomWithCeiling());
    ServerPlayer& player = *addPlayer(40.0f, FLOOR_Y);
    hold(player, KEY_UP);
    const float expectedY[] = {124.97f, 119.21f, 113.72f};
    for (float y : expectedY)
    {
        tick(player);
        EXPECT_NEAR(player.y, y, PX);
    }
    tick(player);
    EXPECT_EQ(player.y, 110.0f);
    EXPECT_EQ(player.velocity, Vec2f(0.0f, 0.0f));
    EXPECT_TRUE(player.hasState(PSTATE_HANGING));

    hold(player, KEY_UP | KEY_LEFT);
    tick(player);
    EXPECT_TRUE(player.hasState(PSTATE_HANG_MOVING));
    EXPECT_NEAR(player.x, 40.0f - 1.5f, PX);
    EXPECT_EQ(player.y, 110.0f);

    hold(player, 0);
    tick(player);
    EXPECT_FALSE(player.hasState(PSTATE_HANGING | PSTATE_HANG_MOVING));
    EXPECT_NEAR(player.velocity.y, 18.0f, PX);
}

TEST_F(MovementPhysics, AJumpWithoutTheUpKeyHeldBumpsItsHead)
{
    useMap(roomWithCeiling());
    ServerPlayer& player = *addPlayer(40.0f, FLOOR_Y);
    hold(player, KEY_UP);
    tick(player);
    hold(player, 0);
    for (int k = 0; k < 3; ++k)
        tick(player);
    EXPECT_EQ(player.y, 110.0f);
    EXPECT_EQ(player.velocity.y, 0.0f);
    EXPECT_FALSE(player.hasState(PSTATE_HANGING));
}

TEST_F(MovementPhysics, AWedgedPlayerIsMovedToTheFirstFreePlaceOfTheSearch)
{
    struct Case
    {
        const char* name;
        std::vector<int> solidRows;  // full-width rows besides the floor
        float startY;
        float endY;                  // after the step's creep of 0.27
        bool crouching;
    };
    const Case cases[] = {
        {"one tile down", {4, 5}, 80.0f, 96.27f, false},
        {"crouched and a little down", {5}, 70.0f, 84.27f, true},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> rows = flatRoom();
        for (int row : c.solidRows)
            rows[row] = std::string(12, '#');
        useMap(rows);
        ServerPlayer& player = *addPlayer(40.0f, c.startY);
        ASSERT_TRUE(player.isInsideSolidTile()) << c.name;
        player.update();
        EXPECT_TRUE(player.hasState(PSTATE_SPAWNED)) << c.name;
        EXPECT_EQ(player.x, 40.0f) << c.name;
        EXPECT_NEAR(player.y, c.endY, PX) << c.name;
        EXPECT_EQ(player.hasState(PSTATE_CROUCHING), c.crouching) << c.name;
        EXPECT_FALSE(player.isInsideSolidTile()) << c.name;
    }
}

TEST_F(MovementPhysics, APlayerWithNoWayOutOfSolidTilesDies)
{
    useMap(std::vector<std::string>(12, std::string(12, '#')));
    ServerPlayer& player = *addPlayer(80.0f, 80.0f);
    player.update();
    EXPECT_FALSE(player.hasState(PSTATE_SPAWNED));
    EXPECT_EQ(player.getDeaths(), 1);
    EXPECT_EQ(player.getKills(), 0);
}

TEST_F(MovementPhysics, ADeadlyTileKillsAWalkerEvenWhenProtectedOnceInside)
{
    std::vector<std::string> rows = flatRoom();
    rows[8][5] = 'X';
    rows[9][5] = 'X';
    for (bool protectedPlayer : {false, true})
    {
        useMap(rows);
        ServerPlayer& player = *addPlayer(64.0f, FLOOR_Y);
        if (protectedPlayer)
            player.setState(PSTATE_SPAWN_PROTECTED);
        hold(player, KEY_RIGHT);
        player.velocity.x = 200.0f;
        player.moveX();
        // The walk itself only kills the unprotected...
        EXPECT_EQ(player.hasState(PSTATE_SPAWNED), protectedPlayer);
        player.update();
        // ...the probes of the step kill the protected one too.
        EXPECT_FALSE(player.hasState(PSTATE_SPAWNED));
        EXPECT_EQ(player.getDeaths(), 1);
    }
}

TEST_F(MovementPhysics, GodModeWalksThroughDeadlyTiles)
{
    std::vector<std::string> rows = flatRoom();
    rows[9][5] = 'X';
    useMap(rows);
    ServerPlayer& player = *addPlayer(67.0f, FLOOR_Y);
    player.setState(PSTATE_GOD_MODE);
    hold(player, KEY_RIGHT);
    player.update();
    EXPECT_TRUE(player.hasState(PSTATE_SPAWNED));
}

// The cells a move runs into are met in order, top to bottom and left to right: a deadly cell the
// unprotected body overlaps kills where the body is, after whatever a solid cell met before it did.
// To a protected body a deadly cell that is also solid is a wall, a floor or a ceiling.
TEST_F(MovementPhysics, EveryMoveKillsInTheFirstDeadlyCellItMeetsAndTheProtectedMeetItsSolidFace)
{
    struct Case
    {
        const char* what;
        std::vector<Vec2i> deadly;  // deadly and solid
        std::vector<Vec2i> solid;
        float x, y, velX, velY;
        uint32_t keys;
        bool horizontal;  // moveX, else moveY
        float diesAtX, diesAtY, stopsAtX, stopsAtY;
    };
    const Case cases[] = {
        {"right, deadly above a wall", {{6, 8}}, {{6, 9}}, 80.5f, FLOOR_Y, 200.0f, 0.0f, KEY_RIGHT, true,
            83.5f, FLOOR_Y, 81.0f, FLOOR_Y},
        {"right, a wall above deadly", {{6, 9}}, {{6, 8}}, 80.5f, FLOOR_Y, 200.0f, 0.0f, KEY_RIGHT, true, 81.0f,
            FLOOR_Y, 81.0f, FLOOR_Y},
        {"left", {{2, 8}, {2, 9}}, {}, 46.0f, FLOOR_Y, -200.0f, 0.0f, KEY_LEFT, true, 43.0f, FLOOR_Y, 45.0f,
            FLOOR_Y},
        {"down", {{5, 10}}, {}, 80.0f, 128.0f, 0.0f, 300.0f, 0, false, 80.0f, 132.77f, 80.0f, FLOOR_Y},
        {"down, deadly left of a floor", {{5, 10}}, {}, 85.0f, 128.0f, 0.0f, 300.0f, 0, false, 85.0f, 132.77f,
            85.0f, FLOOR_Y},
        {"down, a floor left of deadly", {{6, 10}}, {}, 85.0f, 128.0f, 0.0f, 300.0f, 0, false, 85.0f, FLOOR_Y,
            85.0f, FLOOR_Y},
        {"up", {{5, 5}}, {}, 80.0f, 100.0f, 0.0f, -420.0f, 0, false, 80.0f, 93.97f, 80.0f, 94.0f},
        {"up, deadly left of a ceiling", {{5, 5}}, {{6, 5}}, 85.0f, 100.0f, 0.0f, -420.0f, 0, false, 85.0f, 93.97f,
            85.0f, 94.0f},
        {"up, a ceiling left of deadly", {{6, 5}}, {{5, 5}}, 85.0f, 100.0f, 0.0f, -420.0f, 0, false, 85.0f, 94.0f,
            85.0f, 94.0f},
    };
    for (const Case& c : cases)
        for (bool protectedPlayer : {false, true})
        {
            SCOPED_TRACE(std::string(c.what) + (protectedPlayer ? ", protected" : ", unprotected"));
            useMap(flatRoom());
            for (const Vec2i& cell : c.deadly)
                map().tiles[cell.y][cell.x].flags = TILE_FLAG_DEADLY | TILE_FLAG_SOLID;
            for (const Vec2i& cell : c.solid)
                map().tiles[cell.y][cell.x].flags = TILE_FLAG_SOLID;
            ServerPlayer& player = *addPlayer(c.x, c.y);
            if (protectedPlayer)
                player.setState(PSTATE_SPAWN_PROTECTED);
            hold(player, c.keys);
            player.velocity = Vec2f(c.velX, c.velY);
            if (c.horizontal)
                player.moveX();
            else
                player.moveY();
            EXPECT_EQ(player.hasState(PSTATE_SPAWNED), protectedPlayer);
            EXPECT_EQ(player.getDeaths(), protectedPlayer ? 0 : 1);
            EXPECT_NEAR(player.x, protectedPlayer ? c.stopsAtX : c.diesAtX, PX);
            EXPECT_NEAR(player.y, protectedPlayer ? c.stopsAtY : c.diesAtY, PX);
        }
}

TEST_F(MovementPhysics, FallingBelowTheMapKillsTheFallerAsHisOwnKiller)
{
    // 20 rows without a floor: the bottom edge is at 320 and the kill line 16 below it.
    struct Case
    {
        float y;
        bool dies;
    };
    for (const Case& c : {Case{330.5f, true}, Case{330.0f, false}})
    {
        useMap(std::vector<std::string>(20, std::string(12, '.')));
        ServerPlayer& player = *addPlayer(40.0f, c.y);
        player.velocity.y = 382.0f;
        player.moveY();
        EXPECT_NEAR(player.y, c.y + 6.0f, PX);
        EXPECT_EQ(player.hasState(PSTATE_SPAWNED), !c.dies) << c.y;
        EXPECT_EQ(player.getDeaths(), c.dies ? 1 : 0);
        // A player killed by the fall loses a kill, as for a suicide.
        EXPECT_EQ(player.getKills(), c.dies ? -1 : 0);
    }
}

TEST_F(MovementPhysics, AStompStartsHighEnoughOnlyAndNotTooSoonAfterTheLast)
{
    useMap(flatRoom());
    ServerPlayer& high = *addPlayer(40.0f, 40.0f);
    hold(high, KEY_DOWN);
    high.handleInput();
    EXPECT_TRUE(high.hasState(PSTATE_STOMPING));
    EXPECT_EQ(high.velocity.y, 1000.0f);

    ServerPlayer& low = *addPlayer(100.0f, FLOOR_Y - 30.0f);
    hold(low, KEY_DOWN);
    low.handleInput();
    EXPECT_FALSE(low.hasState(PSTATE_STOMPING));

    ServerPlayer& recent = *addPlayer(150.0f, 40.0f);
    recent.lastStompTime = STEP_TEST_NOW - 500;
    hold(recent, KEY_DOWN);
    recent.handleInput();
    EXPECT_FALSE(recent.hasState(PSTATE_STOMPING));
    recent.lastStompTime = STEP_TEST_NOW - 501;
    recent.handleInput();
    EXPECT_TRUE(recent.hasState(PSTATE_STOMPING));
}

TEST_F(MovementPhysics, AStompLandingEndsTheStomp)
{
    useMap(flatRoom());
    ServerPlayer& player = *addPlayer(40.0f, FLOOR_Y - 10.0f);
    player.clearState(PSTATE_ON_GROUND);
    player.setState(PSTATE_STOMPING);
    player.velocity.y = 900.0f;
    player.moveY();
    EXPECT_EQ(player.y, FLOOR_Y);
    EXPECT_TRUE(player.hasState(PSTATE_ON_GROUND));
    EXPECT_FALSE(player.hasState(PSTATE_STOMPING));
    EXPECT_EQ(player.lastStompTime, STEP_TEST_NOW);
    EXPECT_EQ(player.playerInfo.face, PFACE_ATTACK);
}

TEST_F(MovementPhysics, StandingOnATileNeedsTheFeetRowAndTheBodyColumns)
{
    useMap(flatRoom());
    ServerPlayer& player = *addPlayer(40.0f, FLOOR_Y);
    // Body columns trunc(43 / 16) = 2 to floor(54 / 16) = 3, feet row trunc(160 / 16) = 10.
    EXPECT_TRUE(player.isStandingOnTile(2, 10));
    EXPECT_TRUE(player.isStandingOnTile(3, 10));
    EXPECT_FALSE(player.isStandingOnTile(4, 10));
    EXPECT_FALSE(player.isStandingOnTile(1, 10));
    EXPECT_FALSE(player.isStandingOnTile(2, 9));
    EXPECT_FALSE(player.isStandingOnTile(-1, 10));
    EXPECT_FALSE(player.isStandingOnTile(2, 12));
}

// The history, rollback and the checks of the clients' reports.
class MovementCheck : public PlayerStepTest
{
protected:
    void SetUp() override
    {
        useMap(flatRoom());
        player = addPlayer(40.0f, FLOOR_Y);
    }

    // The first report: keys, movement id 1, nothing replayed.
    void start(uint32_t keys)
    {
        player->addPlayerMovement(report(0, 0, keys, player->x, player->y));
        ASSERT_EQ(player->movementId, 1u);
        ASSERT_EQ(player->keys, keys);
    }

    ServerPlayer* player = nullptr;
};

TEST_F(MovementCheck, TheFirstReportSetsTheKeysAndAReportAheadIsReplayed)
{
    player->addPlayerMovement(report(0, 0, KEY_RIGHT, 500.0f, 500.0f));
    EXPECT_EQ(player->keys, KEY_RIGHT);
    EXPECT_EQ(player->movementId, 1u);
    EXPECT_EQ(player->x, 40.0f);
    EXPECT_FALSE(player->correctionPending);

    player->addPlayerMovement(report(1, 3, KEY_RIGHT, 41.62f, FLOOR_Y));
    EXPECT_NEAR(player->x, 41.62f, PX);
    EXPECT_EQ(player->y, FLOOR_Y);
    EXPECT_EQ(player->movementId, 2u);
    EXPECT_EQ(player->movementTicks, 0u);
    EXPECT_FALSE(player->correctionPending);
    EXPECT_EQ(player->movementHistory.size(), 3u);
}

TEST_F(MovementCheck, AReportWithinTheToleranceIsAcceptedAndOneBeyondIsCorrected)
{
    struct Case
    {
        float offset;
        bool accepted;
    };
    for (const Case& c : {Case{0.9999f, true}, Case{1.0f, false}})
    {
        player->movementId = 0;
        player->correctionPending = false;
        player->y = FLOOR_Y;
        player->velocity = Vec2f(0.0f, 0.0f);
        start(0);
        // Three ticks of standing: the creep is snapped back to the floor.
        player->addPlayerMovement(report(1, 3, KEY_LEFT, 40.0f, FLOOR_Y + c.offset));
        EXPECT_EQ(player->y, FLOOR_Y);
        EXPECT_EQ(player->correctionPending, !c.accepted) << c.offset;
        EXPECT_EQ(player->movementId, c.accepted ? 2u : 1u) << c.offset;
        EXPECT_EQ(player->movementTicks, 0u);
        // Corrected or not, the report's keys are taken.
        EXPECT_EQ(player->keys, KEY_LEFT);
    }
}

TEST_F(MovementCheck, SixteenTicksAheadAreReplayedAndSeventeenCorrected)
{
    start(KEY_RIGHT);
    player->addPlayerMovement(report(1, 17, KEY_RIGHT, 70.0f, FLOOR_Y));
    EXPECT_TRUE(player->correctionPending);
    EXPECT_EQ(player->x, 40.0f);
    EXPECT_EQ(player->movementId, 1u);
    EXPECT_EQ(player->correctionTime, STEP_TEST_NOW);

    player->correctionPending = false;
    player->addPlayerMovement(report(1, 16, KEY_RIGHT, 72.82f, FLOOR_Y + 0.27f));
    EXPECT_NEAR(player->x, 72.82f, PX);
    EXPECT_FALSE(player->correctionPending);
    EXPECT_EQ(player->movementId, 2u);
}

TEST_F(MovementCheck, AnotherIdIsIgnoredWhileACorrectionIsPendingButIdZeroResynchronises)
{
    start(KEY_RIGHT);
    player->addPlayerMovement(report(7, 0, KEY_UP, 40.0f, FLOOR_Y));
    // Not pending yet: the stray id is corrected.
    EXPECT_TRUE(player->correctionPending);
    EXPECT_EQ(player->keys, KEY_UP);
    EXPECT_EQ(player->movementId, 1u);

    player->addPlayerMovement(report(8, 0, KEY_LEFT, 40.0f, FLOOR_Y));
    EXPECT_EQ(player->keys, KEY_UP);
    EXPECT_EQ(player->movementId, 1u);

    player->addPlayerMovement(report(0, 0, KEY_LEFT, 300.0f, 20.0f));
    EXPECT_EQ(player->keys, KEY_LEFT);
    EXPECT_EQ(player->movementId, 2u);
    // A resynchronisation does not confirm the correction.
    EXPECT_TRUE(player->correctionPending);
}

TEST_F(MovementCheck, AReportBehindIsComparedWithTheStateOfTheTickItReached)
{
    start(KEY_RIGHT);
    std::vector<Vec2f> positions{Vec2f(player->x, player->y)};
    std::vector<Vec2f> velocities{player->velocity};
    for (int k = 1; k <= 10; ++k)
    {
        tick(*player);
        positions.emplace_back(player->x, player->y);
        velocities.push_back(player->velocity);
    }
    ASSERT_EQ(player->movementTicks, 10u);
    player->addPlayerMovement(report(1, 8, KEY_RIGHT, positions[8].x, positions[8].y));
    EXPECT_EQ(Vec2f(player->x, player->y), positions[8]);
    EXPECT_EQ(player->velocity, velocities[8]);
    EXPECT_FALSE(player->correctionPending);
    EXPECT_EQ(player->movementId, 2u);
}

TEST_F(MovementCheck, NothingIsRestoredWithoutAnEntryThatFarBack)
{
    start(KEY_RIGHT);
    tick(*player);
    tick(*player);
    const Vec2f after(player->x, player->y);
    // Two entries, two ticks behind: nothing to restore, the report is compared with now.
    player->addPlayerMovement(report(1, 0, KEY_RIGHT, after.x, after.y));
    EXPECT_EQ(Vec2f(player->x, player->y), after);
    EXPECT_FALSE(player->correctionPending);

    player->movementTicks = 17;
    player->addPlayerMovement(report(2, 0, KEY_RIGHT, after.x, after.y));
    EXPECT_TRUE(player->correctionPending);
}

TEST_F(MovementCheck, APendingCorrectionIsResentAfterTheLongerOfHalfASecondAndFivePings)
{
    struct Case
    {
        int32_t ping;
        uint64_t wait;
    };
    for (const Case& c : {Case{40, 500}, Case{200, 1000}})
    {
        player->ping = c.ping;
        player->sendPlayerMovementCorrection();
        const uint64_t sent = player->correctionTime;
        g_timer.elapsedTime = sent + c.wait;
        player->update();
        EXPECT_EQ(player->correctionTime, sent) << c.ping;
        g_timer.elapsedTime = sent + c.wait + 1;
        player->update();
        EXPECT_EQ(player->correctionTime, sent + c.wait + 1) << c.ping;
        // A confirmed correction is not sent again.
        player->correctionPending = false;
        g_timer.elapsedTime += 5000;
        player->update();
        EXPECT_EQ(player->correctionTime, sent + c.wait + 1) << c.ping;
    }
}

TEST_F(MovementCheck, EveryReportIsAcceptedWhileAMoveAcknowledgementIsPending)
{
    start(0);
    player->ping = 40;
    player->sendMoveAck();
    const uint64_t ackId = player->moveAckId;
    player->addPlayerMovement(report(1, 0, 0, 300.0f, 20.0f));
    EXPECT_FALSE(player->correctionPending);
    EXPECT_EQ(player->movementId, 2u);

    // Five pings later it still counts; one millisecond more and it is given up.
    g_timer.elapsedTime = ackId + 200;
    player->addPlayerMovement(report(2, 0, 0, 300.0f, 20.0f));
    EXPECT_FALSE(player->correctionPending);
    EXPECT_TRUE(player->moveAckPending);
    g_timer.elapsedTime = ackId + 201;
    player->addPlayerMovement(report(3, 0, 0, 300.0f, 20.0f));
    EXPECT_FALSE(player->moveAckPending);
    EXPECT_TRUE(player->correctionPending);
}

TEST_F(MovementCheck, TheEchoedAcknowledgementEndsTheFreePass)
{
    start(0);
    player->sendMoveAck();
    player->receiveMoveAck(player->moveAckId + 1);
    EXPECT_TRUE(player->moveAckPending);
    player->receiveMoveAck(player->moveAckId);
    EXPECT_FALSE(player->moveAckPending);
    player->addPlayerMovement(report(1, 0, 0, 300.0f, 20.0f));
    EXPECT_TRUE(player->correctionPending);
}

TEST_F(MovementCheck, ReplaysCannotRunAheadOfTheServerClock)
{
    start(KEY_RIGHT);
    // 150 ms since the spawn allow 10 x 1.01 + 16 = 26.1 input ticks.
    player->spawnTime = STEP_TEST_NOW - 150;
    player->inputTicksSinceSpawn = 20;
    player->addPlayerMovement(report(1, 7, KEY_RIGHT, 40.0f, FLOOR_Y));
    EXPECT_TRUE(player->correctionPending);
    EXPECT_EQ(player->x, 40.0f);
    EXPECT_EQ(player->inputTicksSinceSpawn, 20u);

    player->correctionPending = false;
    player->addPlayerMovement(report(1, 6, KEY_RIGHT, 40.0f + 0.015f * 18.0f * 21.0f, FLOOR_Y));
    EXPECT_EQ(player->inputTicksSinceSpawn, 26u);
    EXPECT_NEAR(player->x, 40.0f + 5.67f, PX);
    EXPECT_FALSE(player->correctionPending);
}

TEST_F(MovementCheck, RolledBackTicksAndTheClockGiveTheAllowanceBack)
{
    start(KEY_RIGHT);
    player->spawnTime = STEP_TEST_NOW;
    for (int k = 0; k < 16; ++k)
        tick(*player);
    // The steps ran without the clock (a stall): the allowance of 16 is used up...
    EXPECT_EQ(player->inputTicksSinceSpawn, 16u);
    player->addPlayerMovement(report(1, 10, KEY_RIGHT, 0.0f, 0.0f));
    // ...until six ticks are rolled back.
    EXPECT_EQ(player->inputTicksSinceSpawn, 10u);
    player->correctionPending = false;
    player->addPlayerMovement(report(1, 6, KEY_RIGHT, 0.0f, 0.0f));
    EXPECT_EQ(player->inputTicksSinceSpawn, 16u);

    // Time, not the steps run, sets the allowance: a dropped backlog leaves honest players alone.
    g_timer.elapsedTime = STEP_TEST_NOW + 60000;
    player->correctionPending = false;
    player->addPlayerMovement(report(player->movementId, 16, KEY_RIGHT, 0.0f, 0.0f));
    EXPECT_EQ(player->inputTicksSinceSpawn, 32u);
}

TEST_F(MovementCheck, TheHistoryHoldsTheStateBeforeEachTickAndStaysShort)
{
    start(KEY_RIGHT);
    tick(*player);
    ASSERT_EQ(player->movementHistory.size(), 1u);
    const PlayerMovement& first = player->movementHistory.front();
    EXPECT_EQ(first.id, 0u);
    EXPECT_EQ(first.ticks, 0u);
    EXPECT_EQ(first.keys, uint32_t(KEY_RIGHT));
    EXPECT_EQ(first.x, 40.0f);
    EXPECT_EQ(first.velX, 0.0f);
    EXPECT_TRUE((first.states & PSTATE_ON_GROUND) != 0);
    // Standing for a minute.
    player->keys = 0;
    for (int k = 0; k < 3999; ++k)
        tick(*player);
    EXPECT_EQ(player->movementHistory.size(), SERVER_PLAYER_HISTORY_SIZE);
    EXPECT_EQ(player->movementHistory.back().ticks, 3999u);
}

TEST_F(MovementCheck, ACarryingTileShiftsTheNewestSixteenEntries)
{
    start(KEY_RIGHT);
    for (int k = 0; k < 20; ++k)
        tick(*player);
    ASSERT_EQ(player->movementHistory.size(), SERVER_PLAYER_HISTORY_SIZE);
    const std::deque<PlayerMovement> before = player->movementHistory;
    player->addToRollback(Vec2f(32.0f, -16.0f));
    EXPECT_EQ(player->movementHistory.front().x, before.front().x);
    EXPECT_EQ(player->movementHistory.front().y, before.front().y);
    for (size_t i = 1; i < before.size(); ++i)
    {
        EXPECT_EQ(player->movementHistory[i].x, before[i].x + 32.0f) << i;
        EXPECT_EQ(player->movementHistory[i].y, before[i].y - 16.0f) << i;
    }
}

TEST_F(MovementCheck, AStunnedPlayersKeysAreDroppedEachTickButHisReportsAreChecked)
{
    start(KEY_RIGHT);
    player->setState(PSTATE_STUNNED);
    tick(*player);
    EXPECT_EQ(player->keys, 0u);
    EXPECT_EQ(player->velocity.x, 0.0f);
    player->addPlayerMovement(report(1, 1, KEY_RIGHT, 45.0f, FLOOR_Y));
    EXPECT_TRUE(player->correctionPending);
}

TEST_F(MovementCheck, ScriptSettersSnapPositionsAndCorrectOnlyChangedSpeeds)
{
    player->luaSetPos(10.0f, 20.0f);
    EXPECT_EQ(Vec2f(player->x, player->y), Vec2f(10.0f, 20.0f));
    player->luaSetPosX(11.0f);
    player->luaSetPosY(21.0f);
    EXPECT_EQ(Vec2f(player->x, player->y), Vec2f(11.0f, 21.0f));
    EXPECT_FALSE(player->correctionPending);

    player->velocity = Vec2f(200.0f, 0.0f);
    player->luaSetVel(-200.0f, 0.0f);
    EXPECT_EQ(player->velocity, Vec2f(-200.0f, 0.0f));
    EXPECT_FALSE(player->correctionPending);
    player->luaSetVelX(0.0f);
    EXPECT_TRUE(player->correctionPending);
    player->correctionPending = false;
    player->luaSetVelY(-420.0f);
    EXPECT_EQ(player->velocity, Vec2f(0.0f, -420.0f));
    EXPECT_TRUE(player->correctionPending);
}

TEST_F(MovementCheck, AReplayStopsWhereThePlayerDies)
{
    std::vector<std::string> rows = flatRoom();
    rows[9][3] = 'X';
    useMap(rows);
    ServerPlayer& walker = *addPlayer(20.0f, FLOOR_Y);
    walker.addPlayerMovement(report(0, 0, KEY_RIGHT, walker.x, walker.y));
    // The body reaches the deadly column (48) after a few of the sixteen ticks.
    walker.addPlayerMovement(report(1, 16, KEY_RIGHT, 100.0f, FLOOR_Y));
    EXPECT_FALSE(walker.hasState(PSTATE_SPAWNED));
    EXPECT_LT(walker.movementHistory.size(), 16u);
    EXPECT_LT(walker.x, 48.0f);
    // Nothing is left to compare: no correction for the dead.
    EXPECT_FALSE(walker.correctionPending);
}

TEST_F(MovementCheck, ANewLifeStartsWithoutHistory)
{
    MoPlayerSpawner spawner;
    spawner.x = 100.0f;
    spawner.y = FLOOR_Y;
    map().playerSpawners.push_back(spawner);
    start(KEY_RIGHT);
    for (int k = 0; k < 5; ++k)
        tick(*player);
    g_playerManager.killPlayer(player, nullptr, DAMAGE_DEADLY_TILE, 0, Vec2f(), 0.0f);
    player->spawn();
    ASSERT_TRUE(player->hasState(PSTATE_SPAWNED));
    EXPECT_TRUE(player->movementHistory.empty());
    EXPECT_EQ(player->inputTicksSinceSpawn, 0u);
    // A report behind cannot bring back a place of the last life.
    player->movementTicks = 3;
    player->addPlayerMovement(report(player->movementId, 1, 0, 100.0f, FLOOR_Y));
    EXPECT_EQ(player->x, 100.0f);
}

TEST_F(MovementCheck, ADeadPlayersReportsAreIgnored)
{
    start(KEY_RIGHT);
    player->clearState(PSTATE_SPAWNED);
    player->addPlayerMovement(report(0, 0, KEY_LEFT, 0.0f, 0.0f));
    EXPECT_EQ(player->keys, uint32_t(KEY_RIGHT));
    EXPECT_EQ(player->movementId, 1u);
}
// Positions far outside any map (a script or a command may set them): a whole step of the player
// side converts them without overflow (the sanitizer build halts on one) and leaves the others alone.
TEST_F(MovementPhysics, ExtremePositionsStepWithoutOverflow)
{
    useMap(flatRoom());
    ServerPlayer* walker = addPlayer(32.0f, FLOOR_Y);
    walker->keys = KEY_RIGHT;
    const float extremes[] = {4294967295.0f, -4294967295.0f, 3.0e38f, -3.0e38f, 2147483520.0f};
    for (float far : extremes)
    {
        ServerPlayer* stray = addPlayer(far, far);
        stray->keys = KEY_RIGHT | KEY_UP;
        stray->setState(PSTATE_STOMPING);
    }
    for (int step = 0; step < 3; ++step)
        g_playerManager.movePlayers();
    EXPECT_GT(walker->x, 32.0f);
    EXPECT_EQ(walker->y, FLOOR_Y);
}
}

namespace
{
// What the others are shown of a player's input step, on the in-process server: a mover standing
// right of a ladder (column 3, rows 5 to 9), a watcher far away.
class InputShown : public WeaponsTest
{
protected:
    void SetUp() override
    {
        Arena arena = room();
        Tile ladder;
        ladder.flags = TILE_FLAG_CLIMBABLE;
        arena.legend = {{'H', ladder}};
        for (int row = 5; row <= 9; ++row)
            arena.art[row][3] = 'H';
        start(arena);
        mover = spawn("Mover", moverGuid, 100.0f);
        watcher = spawn("Watcher", watcherGuid, 300.0f);
        ASSERT_NE(mover, nullptr);
        ASSERT_NE(watcher, nullptr);
    }

    // One input tick of the mover with these keys.
    void press(uint32_t keys)
    {
        mover->keys = keys;
        mover->movementId = 1;
        mover->handleInput();
    }

    // The effects on the mover and his state messages sent to `to`, in order.
    std::vector<std::vector<uint8_t>> shown(RakNet::RakNetGUID to) const
    {
        std::vector<std::vector<uint8_t>> found;
        for (const SentMessage& message : server->messagesTo(to))
        {
            MessageReader reader(message.bytes);
            if (message.id() == ID_EFFECT_ON_PLAYER)
                reader.u16();
            else if (message.id() != ID_PLAYER_INFO_STATES)
                continue;
            if (reader.u64() == moverGuid.g)
                found.push_back(message.bytes);
        }
        return found;
    }

    std::vector<uint8_t> effectBytes(uint16_t effect) const
    {
        return OutMessage(ID_EFFECT_ON_PLAYER).u16(effect).u64(moverGuid.g).bytes();
    }

    ServerPlayer* mover = nullptr;
    ServerPlayer* watcher = nullptr;
    RakNet::RakNetGUID moverGuid;
    RakNet::RakNetGUID watcherGuid;
};
}

TEST_F(InputShown, AWingFlapShowsTheOthersTheEndOfAStompThenTheFlapBothAtNoPlace)
{
    mover->pickupPlPu(PLPU_WINGS);
    server->clearMessages();
    press(KEY_UP);
    ASSERT_EQ(mover->velocity.y, -100.0f);
    const std::vector<uint8_t> noPlace(8, 0);
    const std::vector<std::vector<uint8_t>> expected = {
        concat({effectBytes(EFFECT_PLAYER_STOMP_END), noPlace}), concat({effectBytes(EFFECT_PLAY_FLAX), noPlace})};
    EXPECT_EQ(shown(watcherGuid), expected);
    EXPECT_TRUE(shown(moverGuid).empty()) << "his own client flaps by itself";
}

TEST_F(InputShown, GrabbingALadderEndsTheStompAndShowsTheOthersTheNewStates)
{
    place(*mover, 48.0f, 100.0f);
    mover->clearState(PSTATE_ON_GROUND);
    mover->setState(PSTATE_STOMPING);
    server->clearMessages();
    press(KEY_UP);
    ASSERT_TRUE(mover->hasState(PSTATE_ON_LADDER | PSTATE_CLIMBING));
    ASSERT_FALSE(mover->hasState(PSTATE_STOMPING));
    const std::vector<std::vector<uint8_t>> expected = {effectBytes(EFFECT_PLAYER_STOMP_END),
        OutMessage(ID_PLAYER_INFO_STATES).u64(moverGuid.g).u32(mover->playerInfo.playerStates).bytes()};
    EXPECT_EQ(shown(watcherGuid), expected);
    EXPECT_TRUE(shown(moverGuid).empty()) << "his own client grabs by itself";
}
