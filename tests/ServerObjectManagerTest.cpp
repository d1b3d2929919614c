// The short-lived objects on the in-process server: zaps of the zapper and the Electroom with their
// team rules and kills, the zapped state to its end, stun fields, the Tryptanade's and the Infroom's
// clouds, and the object manager's walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Effects.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "IoBraskoStun.h"
#include "IoInfroomCloud.h"
#include "IoMushroomCloud.h"
#include "IoZap.h"
#include "ProjectileType.h"
#include "ServerGrenadeManager.h"
#include "ServerObjectManager.h"
#include "SpeHpDrain.h"
#include "TestMessages.h"
#include "Weapon.h"
#include "WeaponsFixture.h"

class Objects : public WeaponsTest
{
protected:
    // A shooter at the spawn point and a victim beside him, both unprotected; the map has team
    // spawn points too, for the team games.
    void startArena(const SettingsOverrides& settings = {})
    {
        Arena arena = room();
        arena.blueSpawns = {Vec2f(ARENA_SPAWN_X, ARENA_STAND_Y)};
        arena.redSpawns = {Vec2f(300.0f, ARENA_STAND_Y)};
        start(arena, settings);
        if (HasFatalFailure())
            return;
        shooter = spawn("Shooter", shooterGuid);
        victim = spawn("Victim", victimGuid, 60.0f);
        ASSERT_NE(shooter, nullptr);
        ASSERT_NE(victim, nullptr);
        server->clearMessages();
    }

    void SetUp() override { startArena(); }

    static size_t effects(const ServerPlayer& player, ServerPlayerEffectType type)
    {
        size_t n = 0;
        for (const ServerPlayerEffect* effect : player.effectList)
            n += effect->type == type ? 1 : 0;
        return n;
    }

    // An object of the manager, acting from the next step on.
    template <typename T>
    T* addObject(T* object)
    {
        ServerObjectManager::m_instance.add(object);
        return object;
    }

    ServerPlayer* shooter = nullptr;
    ServerPlayer* victim = nullptr;
    RakNet::RakNetGUID shooterGuid;
    RakNet::RakNetGUID victimGuid;
};

TEST_F(Objects, AZapperShotZapsTheNeighbourUntilTheZapEnds)
{
    shooter->pickupWeapon(WEAPON_ZAPPER, -1);
    aim(*shooter, 200.0f, 142.0f);
    victim->pickupWeapon(WEAPON_BESCO, -1);
    server->clearMessages();
    const uint64_t zappedAt = server->clock().now();
    shooter->fireWeapon();

    // The victim loses 5 health and is zapped; the shooter in the same zap is spared.
    EXPECT_EQ(victim->getHealth(), 95);
    EXPECT_TRUE(victim->hasState(PSTATE_ZAPPED));
    EXPECT_EQ(shooter->getHealth(), 100);
    EXPECT_FALSE(shooter->hasState(PSTATE_ZAPPED));
    EXPECT_EQ(effects(*victim, SPE_ZAPPER_ZAP), 1u);
    EXPECT_EQ(+victim->playerInfo.face, PFACE_PAIN);
    for (const RakNet::RakNetGUID& to : {shooterGuid, victimGuid})
    {
        EXPECT_EQ(countBytes(to, effectOnPlayerBytes(EFFECT_ZAPPER_PLAYER_SOUND, victimGuid)), 1u);
        EXPECT_EQ(countBytes(to, stateBitBytes(ID_PLAYER_INFO_STATES_OR, victimGuid, PSTATE_BIT_ZAPPED)), 1u);
        const std::vector<SentMessage> inventory = aboutPlayer(to, ID_PLAYER_INFO_INVENTORY, victimGuid);
        ASSERT_EQ(inventory.size(), 1u);
        MessageReader reader(inventory[0].bytes);
        reader.u64();
        EXPECT_EQ(static_cast<int16_t>(reader.u16()), 95);
    }
    EXPECT_TRUE(ServerObjectManager::m_instance.objects.empty()) << "the zap is gone at once";

    // The zapped player's actions, shots and throws are ignored.
    server->send(victimGuid, useKeyMessage());
    server->pass();
    EXPECT_EQ(victim->keys & KEY_USE, 0u);
    server->clearMessages();
    victim->fireWeapon();
    EXPECT_TRUE(sent(victimGuid, ID_WEAPON_FIRED).empty());
    // His face goes back to pain whenever something else changed it.
    victim->setFace(PFACE_HAPPY);
    steps(1);
    EXPECT_EQ(+victim->playerInfo.face, PFACE_PAIN);

    // Not before its 2600 ms: the zap ends with its sound and the cleared bit.
    server->passStep = 1;
    server->advance(zappedAt + 2600 - server->clock().now());
    EXPECT_TRUE(victim->hasState(PSTATE_ZAPPED));
    server->clearMessages();
    server->advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_FALSE(victim->hasState(PSTATE_ZAPPED));
    EXPECT_EQ(effects(*victim, SPE_ZAPPER_ZAP), 0u);
    for (const RakNet::RakNetGUID& to : {shooterGuid, victimGuid})
    {
        EXPECT_EQ(countBytes(to, effectOnPlayerBytes(EFFECT_ZAPPER_PLAYER_SOUND_KILL, victimGuid)), 1u);
        EXPECT_EQ(countBytes(to, stateBitBytes(ID_PLAYER_INFO_STATES_AND, victimGuid, PSTATE_BIT_ZAPPED)), 1u);
    }
    server->send(victimGuid, useKeyMessage());
    server->pass();
    EXPECT_NE(victim->keys & KEY_USE, 0u);
}

TEST_F(Objects, ZapsSpareTheProtectedAndZapAgainFromTheStart)
{
    victim->setState(PSTATE_SPAWN_PROTECTED);
    addObject(new IoZap(victim->getCenterPos(), shooterGuid, false));
    g_playerManager.checkObjectCollision(ServerObjectManager::m_instance.objects.back());
    EXPECT_FALSE(victim->hasState(PSTATE_ZAPPED));
    EXPECT_EQ(victim->getHealth(), 100);
    victim->removeSpawnProtection();

    // A zap left for the manager's step is removed there without touching anybody.
    steps(1);
    EXPECT_TRUE(ServerObjectManager::m_instance.objects.empty());
    EXPECT_FALSE(victim->hasState(PSTATE_ZAPPED));

    // A second zap replaces the first with its whole time.
    IoZap first(victim->getCenterPos(), shooterGuid, false);
    first.onHitPlayer(victim);
    server->advance(2000);
    IoZap second(victim->getCenterPos(), shooterGuid, false);
    second.onHitPlayer(victim);
    EXPECT_EQ(effects(*victim, SPE_ZAPPER_ZAP), 1u);
    EXPECT_EQ(victim->getHealth(), 90);
    server->advance(2000);
    EXPECT_TRUE(victim->hasState(PSTATE_ZAPPED));
}

TEST_F(Objects, TheTeamRulesOfTheElectroomAndTheInfroomCloud)
{
    struct Case
    {
        const char* name;
        SettingsOverrides settings;
        // Hit: the thrower, a team mate of his, an opponent.
        bool zap[3];
        bool cloud[3];
    };
    const Case cases[] = {
        {"deathmatch", {{"GameMode", "DM"}}, {true, true, true}, {true, true, true}},
        {"team deathmatch", {{"GameMode", "TDM"}, {"FriendlyFire", "false"}}, {false, false, true}, {true, false, true}},
        {"friendly fire", {{"GameMode", "TDM"}, {"FriendlyFire", "true"}}, {true, true, true}, {true, true, true}},
    };
    for (const Case& c : cases)
    {
        for (int object = 0; object < 2; ++object)
        {
            startArena(c.settings);
            ASSERT_FALSE(HasFatalFailure()) << c.name;
            RakNet::RakNetGUID mateGuid;
            ServerPlayer* mate = spawn("Mate", mateGuid, 80.0f);
            ServerPlayer* players[3] = {shooter, mate, victim};
            const uint8_t teams[3] = {TEAM_BLUE, TEAM_BLUE, TEAM_RED};
            for (int i = 0; i < 3; ++i)
            {
                players[i]->playerInfo.team = teams[i];
                players[i]->setState(PSTATE_SPAWNED);
                place(*players[i], 40.0f + 20.0f * float(i), ARENA_STAND_Y);
            }
            const Vec2f middle(69.0f, 142.0f);
            if (object == 0)
            {
                // The Electroom goes off among them.
                Grenade* electroom = new Grenade(GRENADE_TYPE_ZROOM, g_grenadeManager.takeId(), shooterGuid, middle,
                    Vec2f());
                g_grenadeManager.add(electroom);
                g_grenadeManager.onDetonate(electroom);
            }
            else
            {
                addObject(new IoInfroomCloud(middle, shooterGuid));
                steps(1);
            }
            for (int i = 0; i < 3; ++i)
            {
                const bool expected = object == 0 ? c.zap[i] : c.cloud[i];
                const bool hit = object == 0 ? players[i]->hasState(PSTATE_ZAPPED)
                                             : players[i]->hasState(PSTATE_INFECTED);
                EXPECT_EQ(hit, expected) << c.name << (object == 0 ? ", Electroom, " : ", Infroom cloud, ") << i;
            }
        }
    }
}

TEST_F(Objects, AZapKillNamesItsWeapon)
{
    struct Case
    {
        bool large;
        uint8_t type;
        uint16_t id;
    };
    const Case cases[] = {{false, DAMAGE_PROJECTILE, PROJECTILE_TYPE_ZAPPER}, {true, DAMAGE_GRENADE, GRENADE_TYPE_ZROOM}};
    for (const Case& c : cases)
    {
        victim->spawn(true);
        victim->removeSpawnProtection();
        place(*victim, 60.0f, ARENA_STAND_Y);
        victim->playerInfo.health = 5;
        server->clearMessages();
        IoZap zap(victim->getCenterPos(), shooterGuid, c.large);
        zap.onHitPlayer(victim);
        EXPECT_FALSE(victim->hasState(PSTATE_SPAWNED));
        EXPECT_TRUE(victim->effectList.empty());
        const std::vector<SentMessage> killed = sent(shooterGuid, ID_PLAYER_KILLED);
        ASSERT_EQ(killed.size(), 1u);
        const KillRecord kill = readKill(killed[0]);
        EXPECT_EQ(kill.killed, victimGuid.g);
        EXPECT_EQ(kill.killer, shooterGuid.g);
        EXPECT_EQ(kill.type, c.type);
        EXPECT_EQ(kill.id, c.id);
        EXPECT_EQ(kill.force, 64.0f);
        // A death sends no zap sound.
        EXPECT_EQ(countBytes(shooterGuid, effectOnPlayerBytes(EFFECT_ZAPPER_PLAYER_SOUND, victimGuid)), 0u);
    }
}

TEST_F(Objects, AStunFieldStunsAgainInEveryStepOfItsLife)
{
    const uint64_t createdAt = g_timer.elapsedTime;
    addObject(new IoBraskoStun(victim->getCenterPos()));
    victim->keys = KEY_RIGHT;
    int steppedInField = 0;
    float stoodAt = 0.0f;
    while (!ServerObjectManager::m_instance.objects.empty())
    {
        steps(1);
        if (ServerObjectManager::m_instance.objects.empty())
            break;
        ++steppedInField;
        // Stunned afresh by this step: no time has run on the stun, and he stands still.
        EXPECT_TRUE(victim->hasState(PSTATE_STUNNED));
        EXPECT_EQ(victim->stunTimer.elapsedTime, 0u);
        EXPECT_EQ(victim->velocity, Vec2f(0.0f, 0.0f));
        // Held keys move him only in the step before the first stun.
        if (steppedInField == 1)
            stoodAt = victim->x;
        EXPECT_EQ(victim->x, stoodAt);
    }
    // The field lives through the steps up to 400 ms after its creation.
    EXPECT_EQ(steppedInField, int(IO_BRASKO_STUN_LIFETIME / PHYSICS_UPDATE_INTERVAL));
    EXPECT_LE(g_timer.elapsedTime, createdAt + 400 + PHYSICS_UPDATE_INTERVAL);
    EXPECT_TRUE(victim->hasState(PSTATE_STUNNED));

    // The last stun runs out 200 ms after the last step in the field.
    steps(int(200 / PHYSICS_UPDATE_INTERVAL) - 1);
    EXPECT_TRUE(victim->hasState(PSTATE_STUNNED));
    steps(1);
    EXPECT_FALSE(victim->hasState(PSTATE_STUNNED));
    EXPECT_EQ(countBytes(shooterGuid, stateBitBytes(ID_PLAYER_INFO_STATES_OR, victimGuid, PSTATE_BIT_STUNNED)), 1u);
    EXPECT_EQ(countBytes(shooterGuid, stateBitBytes(ID_PLAYER_INFO_STATES_AND, victimGuid, PSTATE_BIT_STUNNED)), 1u);

    // Spawn protection and god mode keep a player out of it, even the face.
    for (const uint32_t state : {PSTATE_SPAWN_PROTECTED, PSTATE_GOD_MODE})
    {
        victim->setState(state);
        victim->setFace(PFACE_NORMAL);
        victim->stunPlayer(200);
        EXPECT_FALSE(victim->hasState(PSTATE_STUNNED));
        EXPECT_EQ(+victim->playerInfo.face, PFACE_NORMAL);
        victim->clearState(state);
    }
}

TEST_F(Objects, AStunFieldReaches19PixelsEachWayFromItsPoint)
{
    // Around its point at x 100 the field covers the 38 pixels 81 to 118: a body (18 px wide) that
    // reaches either end pixel is stunned, one a pixel further out is not.
    struct Case
    {
        float x;
        bool stunned;
    };
    const Case cases[] = {{118.0f, true}, {119.0f, false}, {64.0f, true}, {63.0f, false}};
    for (const Case& c : cases)
    {
        place(*victim, c.x, ARENA_STAND_Y);
        victim->clearState(PSTATE_STUNNED);
        IoBraskoStun field(Vec2f(100.0f, victim->getCenterPos().y));
        g_playerManager.checkObjectCollision(&field);
        EXPECT_EQ(victim->hasState(PSTATE_STUNNED), c.stunned) << c.x;
    }
}

TEST_F(Objects, AnInfroomCloudInfectsOnceAndRestartsOneDrain)
{
    addObject(new IoInfroomCloud(victim->getCenterPos(), shooterGuid));
    int steppedInCloud = 0;
    while (!ServerObjectManager::m_instance.objects.empty())
    {
        steps(1);
        if (ServerObjectManager::m_instance.objects.empty())
            break;
        ++steppedInCloud;
        ASSERT_EQ(effects(*victim, SPE_INFROOM_DRAIN), 1u);
        const auto* drain = static_cast<const SpeHpDrain*>(victim->getServerPlayerEffect(SPE_INFROOM_DRAIN));
        // Restarted in this step: all its 40 ticks ahead, credited to the thrower.
        EXPECT_EQ(drain->ticksLeft, 40);
        EXPECT_EQ(drain->timer.elapsedTime, 0u);
        EXPECT_EQ(drain->attacker, shooterGuid);
    }
    EXPECT_EQ(steppedInCloud, int(IO_INFROOM_CLOUD_LIFETIME / PHYSICS_UPDATE_INTERVAL));
    EXPECT_TRUE(victim->hasState(PSTATE_INFECTED));
    EXPECT_EQ(victim->getHealth(), 100) << "no drain ticked while it was restarted";
    EXPECT_EQ(countBytes(victimGuid, effectOnPlayerBytes(EFFECT_INFROOM_PLAYER_SOUND, victimGuid)), 1u);
    EXPECT_EQ(countBytes(victimGuid, stateBitBytes(ID_PLAYER_INFO_STATES_OR, victimGuid, PSTATE_BIT_INFECTED)), 1u);
    // The thrower in his own cloud is hit too.
    EXPECT_TRUE(shooter->hasState(PSTATE_INFECTED));

    // Out of the cloud the drain takes its course: the first point more than 150 ms after the last
    // restart, one step before the cloud went.
    steps(9);
    EXPECT_EQ(victim->getHealth(), 100);
    steps(1);
    EXPECT_EQ(victim->getHealth(), 99);
}

TEST_F(Objects, TheMushroomStateEndsAfterItsDuration)
{
    victim->setState(PSTATE_GOD_MODE);
    addObject(new IoMushroomCloud(victim->getCenterPos()));
    steps(1);
    EXPECT_FALSE(victim->hasState(PSTATE_MUSHROOMED)) << "god mode";
    EXPECT_TRUE(shooter->hasState(PSTATE_MUSHROOMED));
    victim->clearState(PSTATE_GOD_MODE);
    while (!ServerObjectManager::m_instance.objects.empty())
        steps(1);
    // The last step in the cloud started the 12000 ms.
    const uint64_t lastHit = shooter->mushroomTimer.startTime;
    EXPECT_EQ(shooter->mushroomDuration, 12000u);
    EXPECT_TRUE(victim->hasState(PSTATE_MUSHROOMED));
    server->passStep = 1;
    server->advance(lastHit + 12000 - server->clock().now());
    EXPECT_TRUE(shooter->hasState(PSTATE_MUSHROOMED));
    server->clearMessages();
    server->advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_FALSE(shooter->hasState(PSTATE_MUSHROOMED));
    EXPECT_EQ(countBytes(victimGuid, stateBitBytes(ID_PLAYER_INFO_STATES_AND, shooterGuid, PSTATE_BIT_MUSHROOMED)), 1u);
}

namespace
{
// An object that notes each step and each contact in a shared log, and may act on the list when it
// touches somebody.
class Probe : public InteractableObject
{
public:
    Probe(Vec2f position, char name, std::string* log, std::function<void()> onHit = nullptr)
        : InteractableObject(position, 20, true), name(name), log(log), onHit(std::move(onHit))
    {
    }
    bool update() override
    {
        *log += name;
        return true;
    }
    void onHitPlayer(ServerPlayer* /*player*/) override
    {
        if (onHit)
            onHit();
    }

private:
    char name;
    std::string* log;
    std::function<void()> onHit;
};
}

TEST_F(Objects, ObjectsExpiringTogetherGoInOneStep)
{
    // Far from everybody.
    addObject(new IoBraskoStun(Vec2f(400.0f, 40.0f)));
    addObject(new IoMushroomCloud(Vec2f(400.0f, 40.0f)));
    addObject(new IoBraskoStun(Vec2f(400.0f, 40.0f)));
    const uint32_t firstId = ServerObjectManager::m_instance.objects.front()->id;
    server->passStep = 1;
    server->advance(400);
    EXPECT_EQ(ServerObjectManager::m_instance.objects.size(), 3u);
    steps(1);
    ASSERT_EQ(ServerObjectManager::m_instance.objects.size(), 1u) << "both stun fields in one step";
    EXPECT_EQ(ServerObjectManager::m_instance.objects[0]->id, firstId + 1);
}

TEST_F(Objects, TheWalkStepsWhatWasThereAtItsStart)
{
    std::string log;
    // A touches the victim: it destroys B before B's turn and makes D, which waits for the next step.
    Probe* b = nullptr;
    addObject(new Probe(victim->getCenterPos(), 'A', &log, [&] {
        ServerObjectManager::m_instance.destroyObject(b);
        b = nullptr;
        addObject(new Probe(Vec2f(400.0f, 40.0f), 'D', &log));
    }));
    b = addObject(new Probe(Vec2f(400.0f, 40.0f), 'B', &log));
    addObject(new Probe(Vec2f(400.0f, 40.0f), 'C', &log));
    ServerObjectManager::m_instance.update();
    EXPECT_EQ(log, "AC");
    log.clear();
    ServerObjectManager::m_instance.update();
    EXPECT_EQ(log, "ACD");
    EXPECT_EQ(ServerObjectManager::m_instance.objects.size(), 4u) << "A made a second D";
}
