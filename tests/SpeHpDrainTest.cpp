// Health drains on the in-process server: one point per interval credited to the attacker, the
// messages of each tick, drain kills and their causes, and the infection that lasts as long as the
// last burning or poison drain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Effects.h"
#include "SpeHpDrain.h"
#include "SpeInfernus.h"
#include "WeaponsFixture.h"

class Drains : public WeaponsTest
{
protected:
    void SetUp() override
    {
        start(room());
        victim = spawn("Victim", victimGuid, 60.0f);
        attacker = spawn("Attacker", attackerGuid, 300.0f);
        ASSERT_NE(victim, nullptr);
        ASSERT_NE(attacker, nullptr);
        server->clearMessages();
    }

    SpeHpDrain* drain(RakNet::RakNetGUID from, int32_t ticks, int32_t interval, ServerPlayerEffectType type)
    {
        SpeHpDrain* effect = new SpeHpDrain(victim, from, ticks, interval, type);
        effect->init();
        victim->addServerPlayerEffect(effect);
        return effect;
    }

    // The clock moves on and the victim's effects take their turn, as in his step.
    void after(uint64_t milliseconds)
    {
        server->clock().advance(milliseconds);
        victim->updateServerPlayerEffects();
    }

    size_t inventories(RakNet::RakNetGUID of) const { return aboutPlayer(victimGuid, ID_PLAYER_INFO_INVENTORY, of).size(); }

    ServerPlayer* victim = nullptr;
    ServerPlayer* attacker = nullptr;
    RakNet::RakNetGUID victimGuid;
    RakNet::RakNetGUID attackerGuid;
};

TEST_F(Drains, AMuskloDrainTakesOnePointPerIntervalAndCreditsItsAttacker)
{
    RakNet::RakNetGUID leaverGuid;
    ASSERT_TRUE(spawnPlayer(*server, "Leaver", leaverGuid));
    server->disconnect(leaverGuid);
    server->pass();
    ASSERT_EQ(g_playerManager.getPlayer(leaverGuid), nullptr);

    struct Case
    {
        const char* name;
        RakNet::RakNetGUID from;
        bool credited;
    };
    const Case cases[] = {{"another player", attackerGuid, true}, {"himself", victimGuid, false},
        {"a player who left", leaverGuid, false}};
    for (const Case& c : cases)
    {
        victim->playerInfo.health = 100;
        victim->playerInfo.sauce = 0;
        attacker->playerInfo.sauce = 0;
        // A Musklo drain leaves an infection alone.
        victim->setState(PSTATE_INFECTED);
        server->clearMessages();
        drain(c.from, 10, 500, SPE_MUSKLO_DRAIN);

        // The first point after one whole interval, not at its end.
        after(500);
        EXPECT_EQ(victim->getHealth(), 100) << c.name;
        after(1);
        EXPECT_EQ(victim->getHealth(), 99) << c.name;
        EXPECT_EQ(+victim->playerInfo.face, PFACE_PAIN) << c.name;
        EXPECT_EQ(victim->faceDuration, 1000u) << c.name;
        for (int tick = 2; tick <= 10; ++tick)
        {
            after(500);
            EXPECT_EQ(victim->getHealth(), 100 - tick + 1) << c.name << " tick " << tick;
            after(1);
            EXPECT_EQ(victim->getHealth(), 100 - tick) << c.name << " tick " << tick;
        }
        EXPECT_TRUE(victim->effectList.empty()) << c.name;
        EXPECT_EQ(attacker->getSauce(), c.credited ? 10 : 0) << c.name;
        EXPECT_EQ(victim->getSauce(), 0) << c.name;
        // Each tick but the last is announced; the attacker's sauce with every tick.
        EXPECT_EQ(inventories(victimGuid), 9u) << c.name;
        EXPECT_EQ(inventories(attackerGuid), c.credited ? 10u : 0u) << c.name;
        EXPECT_TRUE(victim->hasState(PSTATE_INFECTED)) << c.name;
        EXPECT_EQ(countBytes(victimGuid, effectOnPlayerBytes(EFFECT_INFROOM_PLAYER_SOUND_KILL, victimGuid)), 0u);
    }
}

TEST_F(Drains, ADrainKillNamesItsAttackerAndItsCause)
{
    RakNet::RakNetGUID leaverGuid;
    ASSERT_TRUE(spawnPlayer(*server, "Leaver", leaverGuid));
    server->disconnect(leaverGuid);
    server->pass();

    struct Case
    {
        const char* name;
        ServerPlayerEffectType type;
        RakNet::RakNetGUID from;
        uint64_t killer;
        uint8_t cause;
        bool warns;
    };
    const uint64_t nobody = RakNet::UNASSIGNED_RAKNET_GUID.g;
    const Case cases[] = {
        {"Musklo", SPE_MUSKLO_DRAIN, attackerGuid, attackerGuid.g, DAMAGE_MUSKLO_DRAIN, false},
        {"poison", SPE_INFROOM_DRAIN, attackerGuid, attackerGuid.g, DAMAGE_INFROOM_DRAIN, false},
        {"burning, the attacker gone", SPE_INFERNUS_DRAIN, leaverGuid, nobody, DAMAGE_INFERNUS_DRAIN, false},
        {"no drain type", SPE_INFERNUS, attackerGuid, attackerGuid.g, DAMAGE_NONE, true},
    };
    for (const Case& c : cases)
    {
        victim->spawn(true);
        victim->removeSpawnProtection();
        place(*victim, 60.0f, ARENA_STAND_Y);
        victim->playerInfo.health = 1;
        server->clearMessages();
        const size_t linesBefore = server->lines().size();
        // The drain kills in the step; the walk stops there and the effect after it goes with the death.
        drain(c.from, 5, 100, c.type);
        SpeInfernus* after = new SpeInfernus(victim, 100000);
        after->init();
        victim->addServerPlayerEffect(after);
        steps(int(100 / PHYSICS_UPDATE_INTERVAL) + 1);

        EXPECT_FALSE(victim->hasState(PSTATE_SPAWNED)) << c.name;
        EXPECT_TRUE(victim->effectList.empty()) << c.name;
        const std::vector<SentMessage> killed = sent(attackerGuid, ID_PLAYER_KILLED);
        ASSERT_EQ(killed.size(), 1u) << c.name;
        const KillRecord kill = readKill(killed[0]);
        EXPECT_EQ(kill.killed, victimGuid.g) << c.name;
        EXPECT_EQ(kill.killer, c.killer) << c.name;
        EXPECT_EQ(kill.type, c.cause) << c.name;
        EXPECT_EQ(kill.id, 0) << c.name;
        EXPECT_EQ(server->findLine("Warning: Unknown hp drain type.", linesBefore, true).has_value(), c.warns)
            << c.name;
    }
    // Life goes on after the kills.
    victim->spawn(true);
    steps(3);
    EXPECT_TRUE(victim->hasState(PSTATE_SPAWNED));
}

TEST_F(Drains, BurningAndPoisonedStaysInfectedUntilTheLaterDrainEnds)
{
    struct Case
    {
        int32_t poisonTicks;
        int32_t burningTicks;
    };
    for (const Case& c : {Case{2, 4}, Case{4, 2}})
    {
        victim->setState(PSTATE_INFECTED);
        victim->playerInfo.health = 100;
        server->clearMessages();
        drain(attackerGuid, c.poisonTicks, 150, SPE_INFROOM_DRAIN);
        drain(attackerGuid, c.burningTicks, 150, SPE_INFERNUS_DRAIN);
        const int32_t first = std::min(c.poisonTicks, c.burningTicks);
        const int32_t last = std::max(c.poisonTicks, c.burningTicks);
        for (int32_t tick = 1; tick <= last; ++tick)
        {
            after(151);
            EXPECT_EQ(victim->effectList.size(), tick < first ? 2u : (tick < last ? 1u : 0u)) << tick;
            EXPECT_EQ(victim->hasState(PSTATE_INFECTED), tick < last) << tick;
        }
        EXPECT_EQ(victim->getHealth(), 100 - c.poisonTicks - c.burningTicks);
        for (const RakNet::RakNetGUID& to : {victimGuid, attackerGuid})
        {
            EXPECT_EQ(countBytes(to, effectOnPlayerBytes(EFFECT_INFROOM_PLAYER_SOUND_KILL, victimGuid)), 1u);
            EXPECT_EQ(countBytes(to, stateBitBytes(ID_PLAYER_INFO_STATES_AND, victimGuid, PSTATE_BIT_INFECTED)), 1u);
        }
    }
}
