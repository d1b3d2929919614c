// Kills, scores, the kill and hit messages, and explosions on players.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BitStream.h"
#include "Packets.h"
#include "PlayerStepFixture.h"
#include "ServerPlayerManager.h"
#include "TestClient.h"

namespace
{
using Bytes = std::vector<uint8_t>;

const Bytes VICTIM_GUID = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11};
const Bytes KILLER_GUID = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22};
const Bytes NO_GUID(8, 0xFF);
// Vec2f (1.5, -2.0) written whole, and 140.0 as a big-endian float.
const Bytes POSITION = {0xC0, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00};
const Bytes FORCE = {0x43, 0x0C, 0x00, 0x00};

TEST(KillMessages, EveryTailOfTheKillMessage)
{
    ServerPlayer victim("V", RakNet::RakNetGUID(0x11), 1);
    ServerPlayer killer("K", RakNet::RakNetGUID(0x22), 2);
    victim.x = 1.5f;
    victim.y = -2.0f;
    victim.playerInfo.deaths = 3;
    killer.playerInfo.kills = 4;
    const Bytes head = concat({{173}, VICTIM_GUID, POSITION, recordBytes(victim.playerInfo)});
    const Bytes withKiller = concat({KILLER_GUID, recordBytes(killer.playerInfo)});
    const Bytes scores = {0x00, 0x05, 0xFF, 0xFE};

    struct Case
    {
        const char* name;
        const ServerPlayer* killer;
        DamageType type;
        GameMode mode;
        Bytes tail;
    };
    const Case cases[] = {
        {"deadly tile", nullptr, DAMAGE_DEADLY_TILE, GAME_MODE_DEATHMATCH, concat({NO_GUID, {0x07, 0x01, 0x02}})},
        {"projectile", &killer, DAMAGE_PROJECTILE, GAME_MODE_DEATHMATCH,
            concat({withKiller, {0x01, 0x01, 0x02}, POSITION, FORCE})},
        {"grenade", &killer, DAMAGE_GRENADE, GAME_MODE_CAPTURE_THE_F,
            concat({withKiller, {0x02, 0x01, 0x02}, POSITION, FORCE})},
        {"stomp in team deathmatch", &killer, DAMAGE_STOMP, GAME_MODE_TEAM_DEATHMATCH,
            concat({withKiller, {0x04, 0x01, 0x02}, POSITION, FORCE, scores})},
        {"overcharged deflection", nullptr, DAMAGE_EXPLOSION, GAME_MODE_DEATHMATCH,
            concat({NO_GUID, {0x05, 0x01, 0x02}, POSITION, FORCE})},
        {"suicide in team deathmatch", &victim, DAMAGE_SUICIDE, GAME_MODE_TEAM_DEATHMATCH,
            concat({VICTIM_GUID, recordBytes(victim.playerInfo), {0x06, 0x01, 0x02}, scores})},
    };
    for (const Case& c : cases)
    {
        RakNet::BitStream bs;
        writePlayerKilledMessage(bs, victim, c.killer, c.type, 0x0102, Vec2f(1.5f, -2.0f), 140.0f, c.mode, 5, -2);
        EXPECT_EQ(streamBytes(bs), concat({head, c.tail})) << c.name;
    }

    // Only projectiles, grenades, stomps and overcharged deflections tell where and how hard.
    for (int type = DAMAGE_NONE; type <= DAMAGE_INFERNUS_DRAIN; ++type)
    {
        RakNet::BitStream bs;
        writePlayerKilledMessage(bs, victim, nullptr, static_cast<DamageType>(type), 0, Vec2f(), 0.0f,
            GAME_MODE_DEATHMATCH, 0, 0);
        const bool placed = type == 1 || type == 2 || type == 4 || type == 5;
        EXPECT_EQ(streamBytes(bs).size(), head.size() + 8 + 3 + (placed ? 12 : 0)) << "type " << type;
    }
}

TEST(KillMessages, HitMessageBytes)
{
    RakNet::BitStream bs;
    writePlayerHitMessage(bs, RakNet::RakNetGUID(0x11), 37, DAMAGE_GRENADE, 5, Vec2f(1.5f, -2.0f),
        Vec2f(-420.0f, 18.0f));
    EXPECT_EQ(streamBytes(bs), concat({{172}, VICTIM_GUID, {0x00, 0x25, 0x02, 0x00, 0x05}, POSITION,
                                   {0x41, 0x90, 0x00, 0x00, 0xC3, 0xD2, 0x00, 0x00}}));
}

class Kills : public PlayerStepTest
{
protected:
    void SetUp() override
    {
        useMap(std::vector<std::string>(12, std::string(12, '.')));
    }

    // Runs what may print and returns the lines.
    template <typename F>
    std::string printed(F f)
    {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    void teams(GameMode mode)
    {
        g_serverSettings.gameMode = mode;
        g_serverSettings.teamGame = 1;
    }
};

TEST_F(Kills, AKillCountsForTheKillerAndEndsTheVictimsLife)
{
    ServerPlayer& victim = *addPlayer(20.0f, 20.0f);
    ServerPlayer& killer = *addPlayer(60.0f, 20.0f);
    victim.playerInfo.spree = 4;
    g_playerManager.killPlayer(&victim, &killer, DAMAGE_PROJECTILE, 1, Vec2f(), 0.0f);
    EXPECT_FALSE(victim.hasState(PSTATE_SPAWNED));
    EXPECT_EQ(victim.getHealth(), 0);
    EXPECT_EQ(victim.getDeaths(), 1);
    EXPECT_EQ(victim.playerInfo.spree, 0);
    EXPECT_EQ(killer.getKills(), 1);
    EXPECT_EQ(killer.playerInfo.spree, 1);
    EXPECT_EQ(killer.playerInfo.recentKills, 1);
    EXPECT_EQ(killer.playerInfo.face, PFACE_HAPPY);
    // The list follows the scores.
    EXPECT_EQ(g_playerManager.players.front(), &killer);

    // Dead is dead: a second kill of the same life counts nothing.
    g_playerManager.killPlayer(&victim, &killer, DAMAGE_PROJECTILE, 1, Vec2f(), 0.0f);
    EXPECT_EQ(victim.getDeaths(), 1);
    EXPECT_EQ(killer.getKills(), 1);
}

TEST_F(Kills, SuicidesAndFallsCostAKillWithoutCheer)
{
    for (DamageType type : {DAMAGE_SUICIDE, DAMAGE_OUT_OF_MAP})
    {
        ServerPlayer& player = *addPlayer(20.0f, 20.0f);
        g_playerManager.killPlayer(&player, &player, type, 0, Vec2f(), 0.0f);
        EXPECT_EQ(player.getKills(), -1) << type;
        EXPECT_EQ(player.getDeaths(), 1) << type;
        EXPECT_EQ(player.suicides, 1u) << type;
        EXPECT_EQ(player.playerInfo.spree, 0) << type;
        EXPECT_NE(player.playerInfo.face, PFACE_HAPPY) << type;
    }
}

TEST_F(Kills, DeathsWithoutKillerCountOnlyForTheVictim)
{
    ServerPlayer& player = *addPlayer(20.0f, 20.0f);
    ServerPlayer& other = *addPlayer(60.0f, 20.0f);
    g_playerManager.killPlayer(&player, nullptr, DAMAGE_DEADLY_TILE, 0, Vec2f(), 0.0f);
    EXPECT_EQ(player.getDeaths(), 1);
    EXPECT_EQ(player.getKills(), 0);
    EXPECT_EQ(other.getKills(), 0);
    const std::string out =
        printed([] { g_playerManager.killPlayer(nullptr, nullptr, DAMAGE_DEADLY_TILE, 0, Vec2f(), 0.0f); });
    EXPECT_EQ(out, "ServerPlayerManager::killPlayer(): Warning: killed == NULL. Returning.\n");
}

TEST_F(Kills, TeamKillsCostAKillAndOnlyKillsOfEnemiesScoreInTeamDeathmatch)
{
    teams(GAME_MODE_TEAM_DEATHMATCH);
    ServerPlayer& blue = *addPlayer(20.0f, 20.0f);
    ServerPlayer& blueMate = *addPlayer(40.0f, 20.0f);
    ServerPlayer& red = *addPlayer(60.0f, 20.0f);
    blue.playerInfo.team = TEAM_BLUE;
    blueMate.playerInfo.team = TEAM_BLUE;
    red.playerInfo.team = TEAM_RED;

    g_playerManager.killPlayer(&blueMate, &blue, DAMAGE_PROJECTILE, 1, Vec2f(), 0.0f);
    EXPECT_EQ(blue.getKills(), -1);
    EXPECT_EQ(blue.playerInfo.spree, 0);
    EXPECT_EQ(g_round->blueScore, 0);
    EXPECT_EQ(g_round->redScore, 0);

    g_playerManager.killPlayer(&red, &blue, DAMAGE_STOMP, 0, Vec2f(), 0.0f);
    EXPECT_EQ(blue.getKills(), 0);
    EXPECT_EQ(blue.playerInfo.spree, 1);
    EXPECT_EQ(g_round->blueScore, 1);

    g_playerManager.killPlayer(&blue, &blue, DAMAGE_SUICIDE, 0, Vec2f(), 0.0f);
    EXPECT_EQ(blue.getKills(), -1);
    EXPECT_EQ(blue.suicides, 1u);
    EXPECT_EQ(g_round->blueScore, 1);
    EXPECT_EQ(g_round->redScore, 0);
}

TEST_F(Kills, ATeamScoreStopsAtItsLimitInsteadOfWrapping)
{
    teams(GAME_MODE_TEAM_DEATHMATCH);
    ServerPlayer& blue = *addPlayer(20.0f, 20.0f);
    ServerPlayer& red = *addPlayer(60.0f, 20.0f);
    blue.playerInfo.team = TEAM_BLUE;
    red.playerInfo.team = TEAM_RED;
    g_round->blueScore = 32766;

    g_playerManager.killPlayer(&red, &blue, DAMAGE_PROJECTILE, 1, Vec2f(), 0.0f);
    EXPECT_EQ(g_round->blueScore, 32767);
    red.setState(PSTATE_SPAWNED);
    g_playerManager.killPlayer(&red, &blue, DAMAGE_PROJECTILE, 1, Vec2f(), 0.0f);
    EXPECT_EQ(g_round->blueScore, 32767);
    EXPECT_EQ(g_round->redScore, 0);
}

TEST_F(Kills, CaptureTheFKillsCountButScoreNothing)
{
    teams(GAME_MODE_CAPTURE_THE_F);
    ServerPlayer& blue = *addPlayer(20.0f, 20.0f);
    ServerPlayer& red = *addPlayer(60.0f, 20.0f);
    blue.playerInfo.team = TEAM_BLUE;
    red.playerInfo.team = TEAM_RED;
    g_playerManager.killPlayer(&red, &blue, DAMAGE_GRENADE, 2, Vec2f(), 0.0f);
    EXPECT_EQ(blue.getKills(), 1);
    EXPECT_EQ(g_round->blueScore, 0);
}

TEST_F(Kills, TheKillThatReachesTheScoreLimitEndsTheRoundOnce)
{
    g_serverSettings.scoreLimit = 1;
    g_serverSettings.scoreLimitValue = 2;
    ServerPlayer& killer = *addPlayer(20.0f, 20.0f);
    ServerPlayer& first = *addPlayer(40.0f, 20.0f);
    ServerPlayer& second = *addPlayer(60.0f, 20.0f);
    ServerPlayer& third = *addPlayer(80.0f, 20.0f);
    killer.playerInfo.kills = 1;
    std::string out = printed([&] {
        g_playerManager.killPlayer(&first, &killer, DAMAGE_PROJECTILE, 1, Vec2f(), 0.0f);
    });
    EXPECT_EQ(count(out, "Ending round."), 1u) << out;
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);

    // Between rounds (a replayed report, another kill of the same step) no kill ends it again.
    killer.playerInfo.kills = 1;
    out = printed([&] { g_playerManager.killPlayer(&second, &killer, DAMAGE_PROJECTILE, 1, Vec2f(), 0.0f); });
    EXPECT_EQ(count(out, "Ending round."), 0u) << out;
    EXPECT_EQ(second.getDeaths(), 1);

    // Below the limit nothing ends.
    g_round->state = ROUND_STATE_PLAYING;
    killer.playerInfo.kills = 0;
    out = printed([&] { g_playerManager.killPlayer(&third, &killer, DAMAGE_PROJECTILE, 1, Vec2f(), 0.0f); });
    EXPECT_EQ(count(out, "Ending round."), 0u) << out;
}

TEST_F(Kills, TheTeamScoreLimitEndsTeamDeathmatch)
{
    teams(GAME_MODE_TEAM_DEATHMATCH);
    g_serverSettings.scoreLimit = 1;
    g_serverSettings.scoreLimitValue = 3;
    g_round->redScore = 2;
    ServerPlayer& red = *addPlayer(20.0f, 20.0f);
    ServerPlayer& blue = *addPlayer(60.0f, 20.0f);
    red.playerInfo.team = TEAM_RED;
    blue.playerInfo.team = TEAM_BLUE;
    const std::string out =
        printed([&] { g_playerManager.killPlayer(&blue, &red, DAMAGE_PROJECTILE, 1, Vec2f(), 0.0f); });
    EXPECT_EQ(count(out, "Ending round."), 1u) << out;
}

// Explosions with radius 100 and damage 50 at a distance from a player's centre (x + 9, y + 11).
class Explosions : public Kills
{
protected:
    // A player in the air whose centre lies at (109, 61).
    ServerPlayer& target()
    {
        return *addPlayer(100.0f, 50.0f);
    }

    static void blast(float distance, float damage = 50.0f, ServerPlayer* owner = nullptr)
    {
        g_playerManager.handleExplosion(Vec2f(109.0f - distance, 61.0f), damage, 100.0f, 200.0f, 0, owner,
            DAMAGE_GRENADE, 1);
    }
};

TEST_F(Explosions, KnockBackAndDamageFadeFromHalfTheRadiusToTheRadius)
{
    struct Case
    {
        float distance;
        float push;   // force x (1 - smoothstep(50, 100, distance))
        int16_t health;
    };
    const Case cases[] = {
        {40.0f, 200.0f, 50},
        {75.0f, 100.0f, 75},
        {99.0f, 0.2368f, 99},  // about 0.1 % of the damage, raised to 1
        {100.0f, 0.0f, 100},   // the edge is outside
    };
    for (const Case& c : cases)
    {
        ServerPlayer& player = target();
        player.setState(PSTATE_ON_GROUND);
        blast(c.distance);
        EXPECT_NEAR(player.velocity.x, c.push, 0.001f) << c.distance;
        EXPECT_EQ(player.velocity.y, 0.0f) << c.distance;
        EXPECT_EQ(player.getHealth(), c.health) << c.distance;
        EXPECT_EQ(player.hasState(PSTATE_ON_GROUND), c.distance >= 100.0f) << c.distance;
        EXPECT_EQ(player.playerInfo.face, c.distance < 100.0f ? PFACE_PAIN : PFACE_NORMAL) << c.distance;
    }
}

TEST_F(Explosions, ATrashCanTakesAQuarterOfTheDamageTruncated)
{
    ServerPlayer& full = target();
    full.playerInfo.powerups = 1u << PLPU_TRASHCAN;
    blast(40.0f);
    EXPECT_EQ(full.getHealth(), 100 - 12);
    ServerPlayer& grazed = target();
    grazed.playerInfo.powerups = 1u << PLPU_TRASHCAN;
    blast(99.0f);
    EXPECT_EQ(grazed.getHealth(), 100);
    EXPECT_EQ(grazed.playerInfo.face, PFACE_PAIN);
}

TEST_F(Explosions, ProtectedPlayersAreOnlyPushed)
{
    for (uint32_t state : {PSTATE_SPAWN_PROTECTED, PSTATE_GOD_MODE})
    {
        ServerPlayer& player = target();
        player.setState(state);
        if (state == PSTATE_GOD_MODE)
            player.playerInfo.health = 9001;
        const int16_t health = player.getHealth();
        blast(40.0f);
        EXPECT_NEAR(player.velocity.x, 200.0f, 0.001f);
        EXPECT_EQ(player.getHealth(), health);
        EXPECT_NE(player.playerInfo.face, PFACE_PAIN);
    }
}

TEST_F(Explosions, FriendlyFireDecidesWhetherTeammatesAreHurt)
{
    teams(GAME_MODE_TEAM_DEATHMATCH);
    struct Case
    {
        const char* name;
        uint8_t ownerTeam;
        bool ownOwn;
        uint8_t friendlyFire;
        bool hurt;
    };
    const Case cases[] = {
        {"teammate", TEAM_BLUE, false, 0, false},
        {"teammate with friendly fire", TEAM_BLUE, false, 1, true},
        {"enemy", TEAM_RED, false, 0, true},
        {"his own explosion", TEAM_BLUE, true, 0, true},
    };
    for (const Case& c : cases)
    {
        g_serverSettings.friendlyFire = c.friendlyFire;
        ServerPlayer& player = target();
        player.playerInfo.team = TEAM_BLUE;
        ServerPlayer* owner = &player;
        if (!c.ownOwn)
        {
            owner = addPlayer(10.0f, 150.0f);
            owner->playerInfo.team = c.ownerTeam;
        }
        blast(40.0f, 50.0f, owner);
        EXPECT_NEAR(player.velocity.x, 200.0f, 0.001f) << c.name;
        EXPECT_EQ(player.getHealth(), c.hurt ? 50 : 100) << c.name;
        // The owner gains the damage he does to others as sauce.
        if (!c.ownOwn)
            EXPECT_EQ(owner->getSauce(), c.hurt ? 50 : 0) << c.name;
        else
            EXPECT_EQ(player.getSauce(), 0) << c.name;
        player.clearState(PSTATE_SPAWNED);
    }
}

TEST_F(Explosions, AnExplosionAtThePlayersCentrePushesInARandomDirection)
{
    ServerPlayer& player = target();
    blast(0.0f);
    EXPECT_NEAR(player.velocity.getLength(), 200.0f, 0.01f);
    EXPECT_EQ(player.getHealth(), 50);
}

TEST_F(Explosions, HugeDamageKillsAndNeverHeals)
{
    for (float damage : {40000.0f, 1e9f, 1e30f})
    {
        ServerPlayer& player = target();
        player.playerInfo.health = 60;
        blast(40.0f, damage);
        EXPECT_EQ(player.getHealth(), 0) << damage;
        EXPECT_FALSE(player.hasState(PSTATE_SPAWNED)) << damage;
    }
}

TEST_F(Explosions, AKillCreditsTheOwnerWithTheFadedForce)
{
    ServerPlayer& owner = *addPlayer(10.0f, 150.0f);
    ServerPlayer& player = target();
    player.playerInfo.health = 10;
    blast(75.0f, 50.0f, &owner);
    EXPECT_FALSE(player.hasState(PSTATE_SPAWNED));
    EXPECT_EQ(owner.getKills(), 1);
    EXPECT_EQ(owner.getSauce(), 25);
}

TEST_F(Explosions, ACrouchingPlayerOnTheGroundStaysOnItWhenPushedDown)
{
    useMap(flatRoom());
    ServerPlayer& player = *addPlayer(100.0f, FLOOR_Y);
    player.setState(PSTATE_CROUCHING);
    // Centre (109, 153); the blast comes from above.
    g_playerManager.handleExplosion(Vec2f(109.0f, 113.0f), 10.0f, 100.0f, 200.0f, 0, nullptr, DAMAGE_GRENADE, 1);
    EXPECT_EQ(player.velocity.y, 0.0f);
    EXPECT_TRUE(player.hasState(PSTATE_ON_GROUND));
    // From below it lifts him.
    g_playerManager.handleExplosion(Vec2f(109.0f, 193.0f), 10.0f, 100.0f, 200.0f, 0, nullptr, DAMAGE_GRENADE, 1);
    EXPECT_NEAR(player.velocity.y, -200.0f, 0.001f);
    EXPECT_FALSE(player.hasState(PSTATE_ON_GROUND));
}

TEST_F(Explosions, EveryPlayerIsHitOnceWhileKillsReSortTheList)
{
    ServerPlayer& owner = *addPlayer(10.0f, 150.0f);
    std::vector<ServerPlayer*> victims;
    for (int i = 0; i < 4; ++i)
    {
        victims.push_back(&target());
        victims.back()->playerInfo.health = i % 2 == 0 ? 10 : 100;
        // Scores that a kill re-sorts around.
        victims.back()->playerInfo.kills = static_cast<int16_t>(i);
    }
    g_playerManager.sortPlayers();
    blast(40.0f, 50.0f, &owner);
    for (int i = 0; i < 4; ++i)
    {
        const bool dies = i % 2 == 0;
        EXPECT_EQ(victims[i]->hasState(PSTATE_SPAWNED), !dies) << i;
        EXPECT_EQ(victims[i]->getDeaths(), dies ? 1 : 0) << i;
        EXPECT_EQ(victims[i]->getHealth(), dies ? 0 : 50) << i;
        EXPECT_NEAR(victims[i]->velocity.x, 200.0f, 0.001f) << i;
    }
    EXPECT_EQ(owner.getKills(), 2);
}

TEST_F(Explosions, AKillThatEndsTheRoundEndsTheBlast)
{
    g_serverSettings.scoreLimit = 1;
    g_serverSettings.scoreLimitValue = 1;
    ServerPlayer& owner = *addPlayer(10.0f, 150.0f);
    ServerPlayer& first = target();
    ServerPlayer& second = target();
    first.playerInfo.health = 10;
    testing::internal::CaptureStdout();
    blast(40.0f, 50.0f, &owner);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    EXPECT_FALSE(first.hasState(PSTATE_SPAWNED));
    // The next player is not pushed or hurt by an explosion of a round that is over.
    EXPECT_EQ(second.getHealth(), 100);
    EXPECT_EQ(second.velocity, Vec2f(0.0f, 0.0f));
}
}
