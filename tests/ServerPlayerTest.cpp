#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "ConfigFile.h"
#include "RoundMapFixture.h"
#include "ServerPlayer.h"
#include "ServerPlayerEffect.h"
#include "ServerPlayerManager.h"
#include "ServerPlayerPu.h"
#include "TimerC.h"

namespace
{

// Ages a running timer by ms milliseconds of the RakNet clock, as if they had passed.
void age(TimerC& timer, uint64_t ms)
{
    timer.startTime -= ms;
    timer.update();
}

// An effect that finishes when told to, counting its deletions.
class FakeEffect : public ServerPlayerEffect
{
public:
    FakeEffect(ServerPlayer* owner, ServerPlayerEffectType type, int* deleted)
        : ServerPlayerEffect(owner, type), deleted(deleted)
    {
    }
    ~FakeEffect() override { ++*deleted; }
    void init() override {}
    bool update() override
    {
        ++updates;
        if (killsOwner)
            owner->onDeath();
        return finished;
    }

    int* deleted;
    int updates = 0;
    bool finished = false;
    bool killsOwner = false;
};

class FakePowerup : public ServerPlayerPu
{
public:
    FakePowerup(uint32_t type, ServerPlayer* owner, int* deleted) : ServerPlayerPu(type, owner), deleted(deleted)
    {
        owner->playerInfo.powerups |= 1u << type;
    }
    ~FakePowerup() override { ++*deleted; }
    void init() override {}
    bool update() override { return expired; }

    int* deleted;
    bool expired = false;
};

// Map of 6 x 5 tiles: a spawn point at (32, 19), whose feet line y + 29 lies on top of the solid floor.
const std::vector<std::string> ROWS = {
    "......",
    "......",
    "......",
    "######",
    "######",
};

class ServerPlayerTest : public ::testing::Test
{
protected:
    ServerPlayerTest() : savedConfig(g_config.values), savedNow(g_timer.elapsedTime), scope(ROWS)
    {
        g_config.values["PlayerStartHealth"] = "100";
        g_config.values["PlayerStartSauce"] = "50";
        g_config.values["PlayerSpawnProtectDuration"] = "2.5";
        g_config.values["MaxPlayers"] = "16";
        MoPlayerSpawner spawner;
        spawner.x = 32.0f;
        spawner.y = 19.0f;
        scope.map->playerSpawners.push_back(spawner);
        g_round->state = ROUND_STATE_PLAYING;
        g_serverSettings.gameMode = GAME_MODE_DEATHMATCH;
        g_serverSettings.teamGame = 0;
        g_timer.elapsedTime = 123456;
    }

    ~ServerPlayerTest() override
    {
        g_config.values = savedConfig;
        g_timer.elapsedTime = savedNow;
    }

    std::map<std::string, std::string> savedConfig;
    uint64_t savedNow;
    RoundMapScope scope;
    ServerPlayer player{"Alice", RakNet::RakNetGUID(77), 3};
};

TEST_F(ServerPlayerTest, NewPlayerHasNothingRunningAndNothingSent)
{
    EXPECT_EQ(player.ip, "N/A");
    EXPECT_EQ(player.lastSentX, -9999);
    EXPECT_EQ(player.lastSentY, -9999);
    EXPECT_EQ(player.lastSentStates, 0u);
    EXPECT_FALSE(player.connectionTimer.stopped);
    EXPECT_TRUE(player.spawnProtectionTimer.stopped);
    EXPECT_TRUE(player.suicideTimer.stopped);
    EXPECT_TRUE(player.faceTimer.stopped);
    EXPECT_EQ(player.toString(), "Name: Alice | IP: N/A | Ping: 9001");
}

TEST_F(ServerPlayerTest, SpawnGivesStartValuesProtectionAndPlace)
{
    player.velocity = Vec2f(50.0f, -20.0f);
    player.playerInfo.weaponId = 4;
    player.playerInfo.grenadeTypeId = 2;
    player.playerInfo.grenadeCount = 3;
    player.playerInfo.ammo = 17;
    player.playerInfo.face = PFACE_PAIN;
    player.keys = KEY_FIRE | KEY_LEFT;
    player.setState(PSTATE_BUILD_MODE | PSTATE_IN_GAME);

    player.spawn();

    EXPECT_TRUE(player.hasState(PSTATE_SPAWNED));
    EXPECT_TRUE(player.hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_TRUE(player.hasState(PSTATE_IN_GAME));
    EXPECT_FALSE(player.hasState(PSTATE_BUILD_MODE));
    EXPECT_FALSE(player.spawnProtectionTimer.stopped);
    EXPECT_FLOAT_EQ(player.x, 32.0f);
    EXPECT_FLOAT_EQ(player.y, 19.0f);
    EXPECT_EQ(+player.playerInfo.health, 100);
    EXPECT_EQ(+player.playerInfo.sauce, 50);
    EXPECT_EQ(+player.playerInfo.weaponId, 0);
    EXPECT_EQ(+player.playerInfo.grenadeTypeId, 0);
    EXPECT_EQ(+player.playerInfo.grenadeCount, 0);
    EXPECT_EQ(+player.playerInfo.ammo, 0);
    EXPECT_EQ(+player.playerInfo.face, PFACE_NORMAL);
    EXPECT_EQ(player.keys, 0u);
    EXPECT_EQ(player.spawnTime, 123456u);
    // The floor under the feet: on the ground without vertical speed.
    EXPECT_TRUE(player.hasState(PSTATE_ON_GROUND));
    EXPECT_FLOAT_EQ(player.velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(player.velocity.y, 0.0f);
}

TEST_F(ServerPlayerTest, SpawnInTheAirIsNotOnTheGround)
{
    scope.map->playerSpawners[0].y = 0.0f;
    player.spawn();
    EXPECT_TRUE(player.hasState(PSTATE_SPAWNED));
    EXPECT_FALSE(player.hasState(PSTATE_ON_GROUND));
}

TEST_F(ServerPlayerTest, StartValuesAreReadAtSpawnAndKeptInSixteenBits)
{
    struct Case
    {
        const char* configured;
        int16_t health;
    };
    const Case cases[] = {{"75", 75}, {"70000", 32767}, {"-70000", -32768}, {nullptr, 0}};
    for (const Case& c : cases)
    {
        if (c.configured != nullptr)
            g_config.values["PlayerStartHealth"] = c.configured;
        else
            g_config.values.erase("PlayerStartHealth");
        player.spawn(true);
        EXPECT_EQ(+player.playerInfo.health, c.health) << (c.configured ? c.configured : "missing");
    }
}

TEST_F(ServerPlayerTest, FilesLeftToVerifyPreventTheSpawnUntilVerified)
{
    player.filesToVerify["UserData/Tilesets/a.png"] = 1;
    player.filesToVerify["UserData/Tilesets/b.png"] = 2;
    testing::internal::CaptureStdout();
    player.spawn();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "Player Alice has files left to verify. Does not spawn.\n");
    EXPECT_FALSE(player.hasState(PSTATE_SPAWNED));
    EXPECT_EQ(+player.playerInfo.health, 0);

    player.filesToVerify.clear();
    player.spawn();
    EXPECT_TRUE(player.hasState(PSTATE_SPAWNED));
}

TEST_F(ServerPlayerTest, SpectatorDoesNotSpawn)
{
    player.setState(PSTATE_SPECTATING);
    player.spawn();
    EXPECT_FALSE(player.hasState(PSTATE_SPAWNED));
    EXPECT_FALSE(player.hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_EQ(+player.playerInfo.health, 0);
    EXPECT_FLOAT_EQ(player.x, -9001.0f);
}

TEST_F(ServerPlayerTest, SpawnThatPlacesNobody)
{
    struct Case
    {
        const char* name;
        RoundState state;
        uint8_t teamGame;
        uint8_t team;
    };
    const Case cases[] = {
        {"intermission", ROUND_STATE_INTERMISSION, 0, TEAM_NONE},
        {"team game without a team", ROUND_STATE_PLAYING, 1, TEAM_NONE},
    };
    for (const Case& c : cases)
    {
        ServerPlayer p("Bob", RakNet::RakNetGUID(5), 4);
        p.setState(PSTATE_SPAWNED);
        g_round->state = c.state;
        g_serverSettings.teamGame = c.teamGame;
        p.playerInfo.team = c.team;
        p.spawn(true);
        EXPECT_FALSE(p.hasState(PSTATE_SPAWNED)) << c.name;
        EXPECT_FLOAT_EQ(p.x, 0.0f) << c.name;
        EXPECT_FLOAT_EQ(p.y, 0.0f) << c.name;
        EXPECT_EQ(+p.playerInfo.health, 100) << c.name;
    }
}

TEST_F(ServerPlayerTest, RepeatedSpawnLeavesALivingPlayerAloneUnlessRespawned)
{
    player.spawn();
    player.x = 70.0f;
    player.playerInfo.health = 40;
    player.playerInfo.weaponId = 3;
    player.removeSpawnProtection();

    player.spawn();
    EXPECT_FLOAT_EQ(player.x, 70.0f);
    EXPECT_EQ(+player.playerInfo.health, 40);
    EXPECT_EQ(+player.playerInfo.weaponId, 3);
    EXPECT_FALSE(player.hasState(PSTATE_SPAWN_PROTECTED));

    player.spawn(true);
    EXPECT_FLOAT_EQ(player.x, 32.0f);
    EXPECT_EQ(+player.playerInfo.health, 100);
    EXPECT_TRUE(player.hasState(PSTATE_SPAWN_PROTECTED));
}

TEST_F(ServerPlayerTest, SpawnProtectionEndsAfterTheConfiguredSeconds)
{
    player.spawn();
    age(player.spawnProtectionTimer, 2400);
    player.update();
    EXPECT_TRUE(player.hasState(PSTATE_SPAWN_PROTECTED));

    age(player.spawnProtectionTimer, 200);
    player.update();
    EXPECT_FALSE(player.hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_TRUE(player.spawnProtectionTimer.stopped);

    // A change of the setting counts at the next check.
    player.spawn(true);
    g_config.values["PlayerSpawnProtectDuration"] = "0.1";
    age(player.spawnProtectionTimer, 150);
    player.update();
    EXPECT_FALSE(player.hasState(PSTATE_SPAWN_PROTECTED));
}

TEST_F(ServerPlayerTest, DeathClearsTheLifeButKeepsTheLastingStates)
{
    for (bool spectate : {false, true})
    {
        ServerPlayer p("Carol", RakNet::RakNetGUID(9), 5);
        int effectsDeleted = 0;
        int powerupsDeleted = 0;
        p.setPlayerStates(0xFFFFFFFFu);
        p.playerInfo.health = 80;
        p.playerInfo.sauce = 30;
        p.playerInfo.spree = 4;
        p.playerInfo.recentKills = 2;
        p.playerInfo.kills = 6;
        p.playerInfo.buildTile.tilesetX = 3;
        p.playerInfo.buildTile.tilesetY = 4;
        p.buildTileIndex = 2;
        p.keys = KEY_RIGHT;
        p.lastStompTime = p.lastDeflectTime = p.freezeStartTime = p.lastKillTime = 99;
        p.addServerPlayerEffect(new FakeEffect(&p, SPE_ZAPPER_ZAP, &effectsDeleted));
        p.powerupList.push_back(new FakePowerup(PLPU_WINGS, &p, &powerupsDeleted));

        if (spectate)
            p.onBeginSpectate();
        else
            p.onDeath();

        // Freezing and the death mask go; running, facing, ground, stun, protection and the lasting bits stay.
        EXPECT_EQ(+p.playerInfo.playerStates, 0xFFFFFFFFu & ~PSTATE_DEATH_CLEAR_MASK & ~PSTATE_FREEZING);
        EXPECT_EQ(+p.playerInfo.health, 0);
        EXPECT_EQ(+p.playerInfo.sauce, 0);
        EXPECT_EQ(+p.playerInfo.spree, 0);
        EXPECT_EQ(+p.playerInfo.recentKills, 0);
        EXPECT_EQ(+p.playerInfo.kills, 6);
        EXPECT_EQ(+p.playerInfo.buildTile.tilesetX, 0);
        EXPECT_EQ(+p.playerInfo.buildTile.tilesetY, 0);
        EXPECT_EQ(p.buildTileIndex, 0);
        EXPECT_EQ(p.keys, 0u);
        EXPECT_EQ(p.lastStompTime + p.lastDeflectTime + p.freezeStartTime + p.lastKillTime, 0u);
        EXPECT_EQ(p.deathTime, 123456u);
        EXPECT_TRUE(p.effectList.empty());
        EXPECT_TRUE(p.powerupList.empty());
        EXPECT_EQ(effectsDeleted, 1);
        EXPECT_EQ(powerupsDeleted, 1);
        EXPECT_EQ(+p.playerInfo.powerups, 0u);
    }
}

TEST_F(ServerPlayerTest, PendingSuicideEndsWithTheLifeItWasAskedIn)
{
    for (bool spectate : {false, true})
    {
        auto* p = new ServerPlayer("Dave", RakNet::RakNetGUID(11), 6);
        ASSERT_TRUE(g_playerManager.addPlayer(p));
        p->spawn();
        p->suicideTimer.restart();
        age(p->suicideTimer, 3000);

        if (spectate)
            p->onBeginSpectate();
        else
            p->onDeath();
        EXPECT_TRUE(p->suicideTimer.stopped);

        p->clearState(PSTATE_SPECTATING);
        p->spawn();
        age(p->suicideTimer, 6000);
        p->update();
        EXPECT_TRUE(p->hasState(PSTATE_SPAWNED)) << (spectate ? "spectate" : "death");
        testing::internal::CaptureStdout();
        g_playerManager.removePlayer(p);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(ServerPlayerTest, SuicideTimerKillsAfterFiveSeconds)
{
    auto* p = new ServerPlayer("Erin", RakNet::RakNetGUID(12), 7);
    ASSERT_TRUE(g_playerManager.addPlayer(p));
    p->spawn();
    p->suicideTimer.restart();
    age(p->suicideTimer, 4900);
    p->update();
    EXPECT_TRUE(p->hasState(PSTATE_SPAWNED));

    age(p->suicideTimer, 200);
    p->update();
    EXPECT_FALSE(p->hasState(PSTATE_SPAWNED));
    EXPECT_TRUE(p->suicideTimer.stopped);
    testing::internal::CaptureStdout();
    g_playerManager.removePlayer(p);
    testing::internal::GetCapturedStdout();
}

TEST_F(ServerPlayerTest, HealthIsClampedAndHeldInGodMode)
{
    struct Case
    {
        int16_t start;
        int16_t delta;
        int16_t expected;
    };
    const Case cases[] = {{90, 30, 100}, {100, -250, 0}, {50, -10, 40}, {0, -1, 0}};
    for (const Case& c : cases)
    {
        player.playerInfo.health = c.start;
        player.addHealth(c.delta);
        EXPECT_EQ(+player.playerInfo.health, c.expected) << c.start << " + " << c.delta;
    }

    player.regenerating = true;
    player.addHealth(-10);
    EXPECT_FALSE(player.regenerating);
    EXPECT_FALSE(player.regenTimer.stopped);

    ServerPlayer god("Frank", RakNet::RakNetGUID(13), 8);
    god.setState(PSTATE_GOD_MODE);
    god.addHealth(-10);
    EXPECT_EQ(+god.playerInfo.health, 9001);
    EXPECT_TRUE(god.regenTimer.stopped);
}

TEST_F(ServerPlayerTest, SauceIsClamped)
{
    struct Case
    {
        int16_t start;
        int16_t delta;
        int16_t expected;
    };
    const Case cases[] = {{5, -10, 0}, {90, 30, 100}, {40, 5, 45}};
    for (const Case& c : cases)
    {
        player.playerInfo.sauce = c.start;
        player.addSauce(c.delta);
        EXPECT_EQ(+player.playerInfo.sauce, c.expected) << c.start << " + " << c.delta;
    }
}

TEST_F(ServerPlayerTest, RegenerationStartsAfterFiveSecondsAndStopsAtFull)
{
    player.spawn();
    player.playerInfo.health = 100;
    player.addHealth(-10);
    age(player.regenTimer, 4900);
    player.update();
    EXPECT_FALSE(player.regenerating);

    age(player.regenTimer, 200);
    player.update();
    EXPECT_TRUE(player.regenerating);
    EXPECT_EQ(+player.playerInfo.face, PFACE_HAPPY);
    EXPECT_EQ(+player.playerInfo.health, 90);

    for (int point = 0; point < 12; ++point)
    {
        age(player.regenTimer, 21);
        player.update();
    }
    EXPECT_EQ(+player.playerInfo.health, 100);
}

TEST_F(ServerPlayerTest, TimedFacesRunOutAndIgnoreCrouching)
{
    player.setTimedFace(PFACE_PAIN, 1000);
    EXPECT_EQ(+player.playerInfo.face, PFACE_PAIN);
    age(player.faceTimer, 900);
    player.updateFace();
    EXPECT_EQ(+player.playerInfo.face, PFACE_PAIN);
    age(player.faceTimer, 200);
    player.updateFace();
    EXPECT_EQ(+player.playerInfo.face, PFACE_NORMAL);
    EXPECT_TRUE(player.faceTimer.stopped);

    player.setState(PSTATE_CROUCHING);
    player.setTimedFace(PFACE_HAPPY, 1000);
    EXPECT_EQ(+player.playerInfo.face, PFACE_NORMAL);
    EXPECT_TRUE(player.faceTimer.stopped);

    // A face that runs out while crouching stays as it is.
    player.clearState(PSTATE_CROUCHING);
    player.setTimedFace(PFACE_ATTACK, 250);
    player.setState(PSTATE_CROUCHING);
    age(player.faceTimer, 300);
    player.updateFace();
    EXPECT_EQ(+player.playerInfo.face, PFACE_ATTACK);
    EXPECT_TRUE(player.faceTimer.stopped);
}

TEST_F(ServerPlayerTest, EffectsOfOneTypeAreRemovedInOrder)
{
    int deleted = 0;
    auto* firstDrain = new FakeEffect(&player, SPE_INFROOM_DRAIN, &deleted);
    auto* zap = new FakeEffect(&player, SPE_ZAPPER_ZAP, &deleted);
    auto* secondDrain = new FakeEffect(&player, SPE_INFROOM_DRAIN, &deleted);
    player.addServerPlayerEffect(firstDrain);
    player.addServerPlayerEffect(zap);
    player.addServerPlayerEffect(secondDrain);
    EXPECT_EQ(player.getServerPlayerEffect(SPE_INFROOM_DRAIN), firstDrain);
    EXPECT_EQ(player.getServerPlayerEffect(SPE_MUSKLO_DRAIN), nullptr);

    player.removeServerPlayerEffects(SPE_INFROOM_DRAIN);
    ASSERT_EQ(player.effectList.size(), 1u);
    EXPECT_EQ(player.effectList[0], zap);
    EXPECT_EQ(deleted, 2);
}

TEST_F(ServerPlayerTest, FinishedEffectsAreDeletedAndAKillStopsTheWalk)
{
    player.spawn();
    int deleted = 0;
    auto* done = new FakeEffect(&player, SPE_INFERNUS, &deleted);
    auto* running = new FakeEffect(&player, SPE_ZAPPER_ZAP, &deleted);
    done->finished = true;
    player.addServerPlayerEffect(done);
    player.addServerPlayerEffect(running);
    player.updateServerPlayerEffects();
    ASSERT_EQ(player.effectList.size(), 1u);
    EXPECT_EQ(player.effectList[0], running);
    EXPECT_EQ(running->updates, 1);
    EXPECT_EQ(deleted, 1);

    // The first effect kills its owner: the death deletes every effect, the walk ends at once.
    auto* killer = new FakeEffect(&player, SPE_MUSKLO_DRAIN, &deleted);
    killer->killsOwner = true;
    killer->finished = true;
    player.effectList.insert(player.effectList.begin(), killer);
    player.updateServerPlayerEffects();
    EXPECT_TRUE(player.effectList.empty());
    EXPECT_EQ(deleted, 3);
}

TEST_F(ServerPlayerTest, ExpiredPowerupLosesItsBit)
{
    player.spawn();
    int deleted = 0;
    auto* wings = new FakePowerup(PLPU_WINGS, &player, &deleted);
    auto* boots = new FakePowerup(PLPU_GOLDEN_BOOTS, &player, &deleted);
    player.powerupList = {wings, boots};
    wings->expired = true;
    player.updatePowerups();
    ASSERT_EQ(player.powerupList.size(), 1u);
    EXPECT_EQ(player.powerupList[0], boots);
    EXPECT_EQ(+player.playerInfo.powerups, 1u << PLPU_GOLDEN_BOOTS);
    EXPECT_EQ(+player.playerInfo.face, PFACE_PAIN);
    EXPECT_EQ(deleted, 1);
}

TEST_F(ServerPlayerTest, ResetStartsTheRoundAfresh)
{
    int deleted = 0;
    player.blocksDestroyed = player.tilesPlaced = player.suicides = 1;
    player.deflects = player.attracts = player.stomps = 2;
    player.regenerating = true;
    player.playerInfo.buildTile.tilesetX = 5;
    player.buildTiles.resize(3);
    player.buildTileIndex = 2;
    player.addServerPlayerEffect(new FakeEffect(&player, SPE_INFERNUS, &deleted));
    player.powerupList.push_back(new FakePowerup(PLPU_SAUCE, &player, &deleted));
    player.suicideTimer.restart();
    age(player.suicideTimer, 1000);

    player.reset();

    EXPECT_EQ(player.blocksDestroyed + player.tilesPlaced + player.suicides, 0u);
    EXPECT_EQ(player.deflects + player.attracts + player.stomps, 0u);
    EXPECT_FALSE(player.regenerating);
    EXPECT_EQ(+player.playerInfo.buildTile.tilesetX, 0);
    EXPECT_TRUE(player.buildTiles.empty());
    EXPECT_EQ(player.buildTileIndex, 0);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(+player.playerInfo.powerups, 0u);
    EXPECT_EQ(player.suicideTimer.elapsedTime, 0u);
    EXPECT_TRUE(player.spawnProtectionTimer.stopped);
}

}
