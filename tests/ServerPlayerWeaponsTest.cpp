// Firing and throwing on the in-process server: the messages and records of a shot and a throw,
// the fire interval in input ticks, refused shots, recoil and faces; and the builders' bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "BitStream.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "GrenadeTypeManager.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ServerGrenadeManager.h"
#include "ServerObjectManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "TestMessages.h"
#include "Weapon.h"
#include "WeaponsFixture.h"

namespace
{
using Bytes = std::vector<uint8_t>;

const float PI = 3.14159265f;

// Where a message to guid lies among everything sent to it; -1 when absent.
long positionOf(const InProcessServer& server, RakNet::RakNetGUID guid, const SentMessage& message)
{
    const std::vector<SentMessage> all = server.messagesTo(guid);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].bytes == message.bytes)
            return static_cast<long>(i);
    return -1;
}

// The angle of a record, 0 to 360, compared without its wrap.
float angleDistance(float a, float b)
{
    const float d = std::fmod(std::fabs(a - b), 360.0f);
    return std::min(d, 360.0f - d);
}
}

TEST(WeaponMessages, BuildersWriteTheLayouts)
{
    const Bytes guid = {0, 0, 0, 0, 0, 0, 0, 0x11};
    auto bytesOf = [](const RakNet::BitStream& bs) { return streamBytes(bs); };
    RakNet::BitStream fired;
    writeWeaponFiredMessage(fired, RakNet::RakNetGUID(0x11), 5, 300, 140);
    Bytes expected = {174};
    expected.insert(expected.end(), guid.begin(), guid.end());
    expected.insert(expected.end(), {0x00, 0x05, 0x01, 0x2C, 0x00, 0x8C});
    EXPECT_EQ(bytesOf(fired), expected);

    RakNet::BitStream thrown;
    writeThrowGrenadeMessage(thrown, RakNet::RakNetGUID(0x11), 7, 3, 300, 140);
    expected = {175};
    expected.insert(expected.end(), guid.begin(), guid.end());
    expected.insert(expected.end(), {0x00, 0x07, 0x03, 0x01, 0x2C, 0x00, 0x8C});
    EXPECT_EQ(bytesOf(thrown), expected);

    RakNet::BitStream weapon;
    writeWeaponPickupMessage(weapon, RakNet::RakNetGUID(0x11), 2, 36);
    expected = {164};
    expected.insert(expected.end(), guid.begin(), guid.end());
    expected.insert(expected.end(), {0x00, 0x02, 0x00, 0x24});
    EXPECT_EQ(bytesOf(weapon), expected);

    RakNet::BitStream grenade;
    writeGrenadePickupMessage(grenade, 4, 9);
    EXPECT_EQ(bytesOf(grenade), (Bytes{165, 0x04, 0x00, 0x09}));

    RakNet::BitStream ammo;
    writeAmmoPickupMessage(ammo, RakNet::RakNetGUID(0x11), 6);
    expected = {166};
    expected.insert(expected.end(), guid.begin(), guid.end());
    expected.insert(expected.end(), {0x00, 0x06});
    EXPECT_EQ(bytesOf(ammo), expected);
}

class Firing : public WeaponsTest
{
protected:
    void SetUp() override
    {
        start(room());
        shooter = spawn("Shooter", guid);
        ASSERT_NE(shooter, nullptr);
        // Aiming straight right from the eye point (49, 142).
        aim(*shooter, 249.0f, 142.0f);
        server->clearMessages();
    }

    // Holds the fire key from the next step on.
    void holdFire()
    {
        server->send(guid, movementMessage(KEY_FIRE, shooter->x, shooter->y, 0));
        server->pass();
    }

    ServerPlayer* shooter = nullptr;
    RakNet::RakNetGUID guid;
};

TEST_F(Firing, ABillyShotAnnouncesTheShotThenSixRocketsFannedAroundTheAim)
{
    shooter->pickupWeapon(WEAPON_BILLY, -1);
    const uint32_t firstId = g_projectileManager.nextId;
    server->clearMessages();
    holdFire();
    steps(1);

    const std::vector<SentMessage> fired = sent(guid, ID_WEAPON_FIRED);
    const std::vector<SentMessage> made = sent(guid, ID_PROJECTILES);
    ASSERT_EQ(fired.size(), 1u);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_LT(positionOf(*server, guid, fired[0]), positionOf(*server, guid, made[0]));
    MessageReader firedReader(fired[0].bytes);
    EXPECT_EQ(firedReader.u64(), guid.g);
    EXPECT_EQ(firedReader.u16(), 11) << "the ammunition after the shot";
    EXPECT_EQ(firedReader.u16(), 249);
    EXPECT_EQ(firedReader.u16(), 142);
    EXPECT_EQ(firedReader.unreadBits(), 0u);

    // The muzzle 12 px above the eye point whatever the aim, moved 2 px to the side faced.
    const std::vector<ProjectileRecord> rockets = readProjectiles(made[0]);
    ASSERT_EQ(rockets.size(), 6u);
    const float degrees[] = {-6.0f, -3.0f, 0.0f, 3.0f, 6.0f, 9.0f};
    for (size_t i = 0; i < rockets.size(); ++i)
    {
        const ProjectileRecord& rocket = rockets[i];
        const float radians = degrees[i] * PI / 180.0f;
        EXPECT_EQ(rocket.position, Vec2f(51.0f, 130.0f)) << i;
        EXPECT_NEAR(rocket.velocity.x, 300.0f * std::cos(radians), 0.01f) << i;
        EXPECT_NEAR(rocket.velocity.y, -300.0f * std::sin(radians), 0.01f) << i;
        EXPECT_EQ(rocket.width, 16);
        EXPECT_EQ(rocket.height, 6);
        EXPECT_EQ(rocket.weight, 10.0f);
        EXPECT_LT(angleDistance(rocket.angle, degrees[i] <= 0.0f ? -degrees[i] : 360.0f - degrees[i]), 0.01f) << i;
        EXPECT_EQ(rocket.type, PROJECTILE_TYPE_BILLY);
        EXPECT_EQ(rocket.id, firstId + i);
        EXPECT_EQ(rocket.owner, guid.g);
        EXPECT_EQ(rocket.deflectCharge, 0);
        EXPECT_EQ(rocket.age, 0.0f);
        EXPECT_EQ(rocket.power, 3);
    }
    EXPECT_EQ(g_projectileManager.nextId, firstId + 6);
    EXPECT_EQ(g_projectileManager.projectiles.size(), 6u);
}

TEST_F(Firing, AMagnumShotIsOneBulletAlongTheAimFromTheTurnedMuzzle)
{
    shooter->pickupWeapon(WEAPON_MAGNUM, -1);
    // Aiming straight up: the hotspot (24, 0) turns with the aim.
    aim(*shooter, 49.0f, 42.0f);
    const uint32_t firstId = g_projectileManager.nextId;
    server->clearMessages();
    shooter->fireWeapon();

    const std::vector<SentMessage> fired = sent(guid, ID_WEAPON_FIRED);
    ASSERT_EQ(fired.size(), 1u);
    MessageReader firedReader(fired[0].bytes);
    firedReader.u64();
    EXPECT_EQ(firedReader.u16(), 5);
    const std::vector<SentMessage> made = sent(guid, ID_PROJECTILES);
    ASSERT_EQ(made.size(), 1u);
    const std::vector<ProjectileRecord> bullets = readProjectiles(made[0]);
    ASSERT_EQ(bullets.size(), 1u);
    const ProjectileRecord& bullet = bullets[0];
    EXPECT_NEAR(bullet.position.x, 49.0f, 0.001f);
    EXPECT_NEAR(bullet.position.y, 142.0f - 24.0f, 0.001f);
    EXPECT_NEAR(bullet.velocity.x, 0.0f, 0.001f);
    EXPECT_NEAR(bullet.velocity.y, -500.0f, 0.001f);
    EXPECT_EQ(bullet.width, 15);
    EXPECT_EQ(bullet.height, 9);
    EXPECT_EQ(bullet.weight, 0.0f);
    EXPECT_NEAR(bullet.angle, 270.0f, 0.01f);
    EXPECT_EQ(bullet.type, PROJECTILE_TYPE_MAGNUM);
    EXPECT_EQ(bullet.id, firstId);
    EXPECT_EQ(bullet.owner, guid.g);
    EXPECT_EQ(bullet.deflectCharge, 0);
    EXPECT_EQ(bullet.age, 0.0f);
    EXPECT_EQ(bullet.power, 12);
    // The recoil pushes the shooter against the aim.
    EXPECT_NEAR(shooter->velocity.y, 280.0f, 0.001f);
    EXPECT_EQ(+shooter->playerInfo.face, PFACE_ATTACK);
}

TEST_F(Firing, EveryWeaponFiresItsShot)
{
    struct Case
    {
        uint16_t weapon;
        std::vector<uint16_t> types;
    };
    const Case cases[] = {
        {WEAPON_BESCO, std::vector<uint16_t>(12, PROJECTILE_TYPE_BESCO)},
        {WEAPON_LIGHTNING, {PROJECTILE_TYPE_LIGHTNING1}},
        {WEAPON_BRASKO, {7, 8, 9, 10, 11}},
        {WEAPON_MUSKLO, {PROJECTILE_TYPE_MUSKLO}},
        {WEAPON_SNIPER, {PROJECTILE_TYPE_SNIPER}},
        {WEAPON_INFERNUS, {PROJECTILE_TYPE_INFERNUS}},
        {WEAPON_RAILGUN, {PROJECTILE_TYPE_RAILGUN}},
        {WEAPON_ZAPPER, {}},
    };
    // By weapon id - 1.
    const float speeds[] = {300.0f, 300.0f, 175.0f, 0.0f, 500.0f, 400.0f, 750.0f, 300.0f, 500.0f, 0.0f};
    const float braskoSpeeds[] = {280.0f, 250.0f, 220.0f, 190.0f, 160.0f};
    for (const Case& c : cases)
    {
        shooter->pickupWeapon(c.weapon, -1);
        server->clearMessages();
        shooter->fireWeapon();
        ASSERT_EQ(sent(guid, ID_WEAPON_FIRED).size(), 1u) << c.weapon;
        const std::vector<SentMessage> made = sent(guid, ID_PROJECTILES);
        if (c.types.empty())
        {
            // The zapper makes no projectile: its zap sprite shows at the muzzle (23 px right of the eye).
            EXPECT_TRUE(made.empty());
            Vec2f where;
            ASSERT_TRUE(effectAt(guid, EFFECT_ZAPPER_ZAP_SPRITE, where));
            EXPECT_NEAR(where.x, 49.0f + 23.0f, 0.001f);
            EXPECT_NEAR(where.y, 142.0f, 0.001f);
            EXPECT_TRUE(ServerObjectManager::m_instance.objects.empty());
            continue;
        }
        ASSERT_EQ(made.size(), 1u) << c.weapon;
        const std::vector<ProjectileRecord> records = readProjectiles(made[0]);
        ASSERT_EQ(records.size(), c.types.size()) << c.weapon;
        for (size_t i = 0; i < records.size(); ++i)
        {
            EXPECT_EQ(records[i].type, c.types[i]) << c.weapon;
            const float speed = records[i].velocity.getLength();
            if (c.weapon == WEAPON_BESCO)
            {
                // 300 +- 95 px/s, turned up to 8 degrees off the aim.
                EXPECT_LE(std::fabs(speed - 300.0f), 95.0f);
                EXPECT_LE(std::fabs(std::atan2(records[i].velocity.y, records[i].velocity.x)) * 180.0f / PI, 8.0f);
            }
            else if (c.weapon == WEAPON_BRASKO)
                EXPECT_NEAR(speed, braskoSpeeds[i], 0.01f);
            else
                EXPECT_NEAR(speed, speeds[c.weapon - 1], 0.01f) << c.weapon;
        }
        g_projectileManager.clear();
    }
}

TEST_F(Firing, AmmunitionCountsDownAtTheIntervalInInputTicksAndTheWeaponStays)
{
    // The Besco fires every 360 ms: every 24th input tick, 18 times, then not although the key is held.
    shooter->pickupWeapon(WEAPON_BESCO, -1);
    server->clearMessages();
    holdFire();
    size_t shots = 0;
    for (int step = 1; step <= 18 * 24 + 30; ++step)
    {
        steps(1);
        const bool due = step <= 1 + 17 * 24 && (step - 1) % 24 == 0;
        const size_t now = sent(guid, ID_WEAPON_FIRED).size();
        ASSERT_EQ(now, shots + (due ? 1 : 0)) << "step " << step;
        if (due)
        {
            MessageReader reader(sent(guid, ID_WEAPON_FIRED).back().bytes);
            reader.u64();
            EXPECT_EQ(reader.u16(), 18 - (shots + 1)) << "step " << step;
        }
        shots = now;
    }
    EXPECT_EQ(shots, 18u);
    EXPECT_EQ(+shooter->playerInfo.ammo, 0);
    EXPECT_EQ(+shooter->playerInfo.weaponId, WEAPON_BESCO);
}

TEST_F(Firing, RapidFireHalvesTheIntervalAndGodModeKeepsTheAmmunition)
{
    shooter->pickupWeapon(WEAPON_BILLY, -1);
    shooter->setState(PSTATE_GOD_MODE);
    shooter->playerInfo.powerups |= 1u << PLPU_RAPID_FIRE;
    server->clearMessages();
    holdFire();
    // 1650 / 2 = 825 ms: 55 ticks.
    steps(1 + 55);
    EXPECT_EQ(sent(guid, ID_WEAPON_FIRED).size(), 2u);
    MessageReader reader(sent(guid, ID_WEAPON_FIRED).back().bytes);
    reader.u64();
    EXPECT_EQ(reader.u16(), 12);
    EXPECT_EQ(+shooter->playerInfo.ammo, 12);
}

TEST_F(Firing, ARefusedShotChangesAndSendsNothing)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"round not played", [] { g_round->state = ROUND_STATE_INTERMISSION; },
            [] { g_round->state = ROUND_STATE_PLAYING; }},
        {"no ammunition", [this] { shooter->playerInfo.ammo = 0; }, [] {}},
        {"zapped", [this] { shooter->setState(PSTATE_ZAPPED); }, [this] { shooter->clearState(PSTATE_ZAPPED); }},
        {"no weapon", [this] { shooter->playerInfo.weaponId = WEAPON_NONE; }, [] {}},
        // The sniper's muzzle 31 px right of the eye point, 23 of those samples in the wall.
        {"muzzle buried", [this] {
             shooter->x = 5 * 16 - 8 - 9;
             g_round->getMap()->tiles[8][5].flags = TILE_FLAG_SOLID;
             g_round->getMap()->tiles[8][6].flags = TILE_FLAG_SOLID;
             aim(*shooter, 300.0f, 142.0f);
         },
            [] {}},
    };
    for (const Case& c : cases)
    {
        shooter->pickupWeapon(WEAPON_SNIPER, -1);
        place(*shooter, ARENA_SPAWN_X, ARENA_STAND_Y);
        c.prepare();
        const Vec2f velocity = shooter->velocity;
        const uint16_t ammo = shooter->playerInfo.ammo;
        const uint32_t nextId = g_projectileManager.nextId;
        const uint64_t fireElapsed = shooter->fireTimer.elapsedTime;
        server->clearMessages();
        shooter->fireWeapon();
        EXPECT_EQ(shooter->velocity, velocity) << c.name;
        EXPECT_EQ(+shooter->playerInfo.ammo, ammo) << c.name;
        EXPECT_EQ(g_projectileManager.nextId, nextId) << c.name;
        EXPECT_TRUE(g_projectileManager.projectiles.empty()) << c.name;
        EXPECT_EQ(shooter->fireTimer.elapsedTime, fireElapsed) << c.name;
        EXPECT_TRUE(server->messagesTo(guid).empty()) << c.name;
        c.undo();
    }
    // With the muzzle 22 px or less from the eye point there is no test: the Billy fires from the wall.
    shooter->pickupWeapon(WEAPON_BILLY, -1);
    shooter->fireWeapon();
    EXPECT_EQ(sent(guid, ID_WEAPON_FIRED).size(), 1u);
}

TEST_F(Firing, ACrouchingShooterUnderALowCeilingIsNotPushedUp)
{
    shooter->pickupWeapon(WEAPON_RAILGUN, -1);
    shooter->setState(PSTATE_CROUCHING);
    // Aiming down: the recoil of 80 pushes up, halved while crouching.
    aim(*shooter, 49.0f, 250.0f);
    shooter->fireWeapon();
    EXPECT_NEAR(shooter->velocity.y, -40.0f, 0.001f);

    // A tile in the head row keeps him down.
    g_round->getMap()->tiles[8][2].flags = TILE_FLAG_SOLID;
    g_round->getMap()->tiles[8][3].flags = TILE_FLAG_SOLID;
    ASSERT_FALSE(shooter->canStandUp(g_round->getMap()));
    shooter->velocity = Vec2f(0.0f, 0.0f);
    shooter->pickupWeapon(WEAPON_RAILGUN, -1);
    shooter->fireWeapon();
    EXPECT_EQ(sent(guid, ID_WEAPON_FIRED).size(), 2u);
    EXPECT_EQ(shooter->velocity.y, 0.0f);
}

TEST_F(Firing, TheMuskloAlternatesItsFacesAndQuadDamageChargesEveryProjectile)
{
    shooter->pickupWeapon(WEAPON_MUSKLO, -1);
    shooter->fireWeapon();
    EXPECT_EQ(+shooter->playerInfo.face, PFACE_ATTACK);
    EXPECT_EQ(shooter->faceDuration, 300u);
    shooter->pickupWeapon(WEAPON_MUSKLO, -1);
    shooter->fireWeapon();
    EXPECT_EQ(+shooter->playerInfo.face, PFACE_SHOUT);

    shooter->playerInfo.powerups |= 1u << PLPU_QUAD_DMG;
    shooter->pickupWeapon(WEAPON_BESCO, -1);
    server->clearMessages();
    shooter->fireWeapon();
    ASSERT_EQ(sent(guid, ID_PROJECTILES).size(), 1u);
    for (const ProjectileRecord& slug : readProjectiles(sent(guid, ID_PROJECTILES)[0]))
        EXPECT_EQ(slug.deflectCharge, 2);
}

TEST_F(Firing, AShotStartingInsideAPlayerHitsHimWithinTheShot)
{
    RakNet::RakNetGUID otherGuid;
    ServerPlayer* other = spawn("Other", otherGuid, ARENA_SPAWN_X + 30.0f, ARENA_STAND_Y);
    ASSERT_NE(other, nullptr);
    shooter->pickupWeapon(WEAPON_SNIPER, -1);
    server->clearMessages();
    shooter->fireWeapon();
    // The bullet starts at x 80, inside the other's body (70 to 88): hit before any step.
    EXPECT_EQ(other->getHealth(), 1);
    EXPECT_TRUE(g_projectileManager.projectiles.empty());
    EXPECT_EQ(sent(guid, ID_PROJECTILE_DESTROY).size(), 1u);
    EXPECT_EQ(sent(guid, ID_PLAYER_HIT).size(), 1u);
}

class Throwing : public WeaponsTest
{
protected:
    void SetUp() override
    {
        start(room());
        thrower = spawn("Thrower", guid);
        ASSERT_NE(thrower, nullptr);
        aim(*thrower, 249.0f, 142.0f);
        server->clearMessages();
    }

    ServerPlayer* thrower = nullptr;
    RakNet::RakNetGUID guid;
};

TEST_F(Throwing, AThrowAnnouncesItselfThenTheGrenadeWithItsRecord)
{
    thrower->pickupGrenade(GRENADE_TYPE_EXPLONADE, 3);
    server->clearMessages();
    const uint32_t id = g_grenadeManager.nextId;
    server->send(guid, OutMessage(ID_THROW_GRENADE).u16(249).u16(42).u16(0));
    server->pass();

    const std::vector<SentMessage> thrown = sent(guid, ID_THROW_GRENADE);
    const std::vector<SentMessage> made = sent(guid, ID_GRENADES);
    ASSERT_EQ(thrown.size(), 1u);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_LT(positionOf(*server, guid, thrown[0]), positionOf(*server, guid, made[0]));
    MessageReader reader(thrown[0].bytes);
    EXPECT_EQ(reader.u64(), guid.g);
    EXPECT_EQ(reader.u16(), GRENADE_TYPE_EXPLONADE);
    EXPECT_EQ(reader.u8(), 2);
    EXPECT_EQ(reader.u16(), 249);
    EXPECT_EQ(reader.u16(), 42);
    EXPECT_EQ(reader.unreadBits(), 0u);

    // From the eye point (49, 142) toward (249, 42) at 375 px/s, its fuse lit at the round time.
    const std::vector<GrenadeRecord> grenades = readGrenades(made[0]);
    ASSERT_EQ(grenades.size(), 1u);
    const GrenadeRecord& grenade = grenades[0];
    const float length = std::sqrt(200.0f * 200.0f + 100.0f * 100.0f);
    EXPECT_EQ(grenade.position, Vec2f(49.0f, 142.0f));
    EXPECT_NEAR(grenade.velocity.x, 375.0f * 200.0f / length, 0.01f);
    EXPECT_NEAR(grenade.velocity.y, -375.0f * 100.0f / length, 0.01f);
    EXPECT_EQ(grenade.width, 8);
    EXPECT_EQ(grenade.height, 10);
    EXPECT_EQ(grenade.weight, 12.0f);
    EXPECT_EQ(grenade.angle, 0.0f);
    EXPECT_EQ(grenade.type, GRENADE_TYPE_EXPLONADE);
    EXPECT_EQ(grenade.id, id);
    EXPECT_EQ(grenade.owner, guid.g);
    EXPECT_EQ(grenade.fuseStart, g_round->roundTimer.elapsedTime);
    EXPECT_EQ(grenade.deflectCharge, 0);
    EXPECT_EQ(grenade.flags, 0u);
    EXPECT_EQ(grenade.stuckTo, RakNet::UNASSIGNED_RAKNET_GUID.g);
    EXPECT_EQ(grenade.stuckOffsetX, 0);
    EXPECT_EQ(grenade.stuckOffsetY, 0);
    EXPECT_EQ(+thrower->playerInfo.grenadeCount, 2);
    EXPECT_EQ(+thrower->playerInfo.face, PFACE_SHOUT);
}

TEST_F(Throwing, EachTypeStartsWhereAndHowItsRowSays)
{
    thrower->playerInfo.powerups |= 1u << PLPU_QUAD_DMG;
    const uint16_t charged[] = {1, 1, 1, 0, 1, 0, 1, 1, 1, 0};
    const bool fused[] = {true, true, false, true, true, false, true, false, false, false};
    for (uint16_t type = 1; type <= 10; ++type)
    {
        for (const bool crouching : {false, true})
        {
            thrower->pickupGrenade(type, 2);
            if (crouching)
                thrower->setState(PSTATE_CROUCHING);
            else
                thrower->clearState(PSTATE_CROUCHING);
            server->clearMessages();
            thrower->throwGrenade();
            ASSERT_EQ(sent(guid, ID_GRENADES).size(), 1u) << type;
            const GrenadeRecord grenade = readGrenades(sent(guid, ID_GRENADES)[0])[0];
            const float lift = type == GRENADE_TYPE_BOMBUS ? 2.0f : 0.0f;
            EXPECT_EQ(grenade.position, Vec2f(49.0f, (crouching ? 153.0f : 142.0f) - lift)) << type;
            const float speed = g_grenadeTypeManager.getGrenadeType(type)->throwSpeed;
            if (type == GRENADE_TYPE_VALKONDIS)
                EXPECT_EQ(grenade.velocity, Vec2f(0.0f, 0.0f));
            else
                EXPECT_NEAR(grenade.velocity.getLength(), speed, 0.01f) << type;
            EXPECT_EQ(grenade.deflectCharge, charged[type - 1] * 2) << type;
            EXPECT_EQ(grenade.fuseStart, fused[type - 1] ? g_round->roundTimer.elapsedTime : 0u) << type;
            g_grenadeManager.clear();
        }
    }
}

TEST_F(Throwing, TheLastGrenadeClearsTheTypeButNotInGodMode)
{
    thrower->pickupGrenade(GRENADE_TYPE_BLOBUS, 1);
    thrower->throwGrenade();
    EXPECT_EQ(+thrower->playerInfo.grenadeCount, 0);
    EXPECT_EQ(+thrower->playerInfo.grenadeTypeId, GRENADE_TYPE_NONE);
    MessageReader reader(sent(guid, ID_THROW_GRENADE).back().bytes);
    reader.u64();
    EXPECT_EQ(reader.u16(), GRENADE_TYPE_BLOBUS);
    EXPECT_EQ(reader.u8(), 0);

    thrower->setState(PSTATE_GOD_MODE);
    thrower->pickupGrenade(GRENADE_TYPE_BLOBUS, 1);
    thrower->throwGrenade();
    EXPECT_EQ(+thrower->playerInfo.grenadeCount, 1);
    EXPECT_EQ(+thrower->playerInfo.grenadeTypeId, GRENADE_TYPE_BLOBUS);
}

TEST_F(Throwing, RefusedThrowsSendNothingAndAFragmentIsNoThrowableGrenade)
{
    thrower->pickupGrenade(GRENADE_TYPE_EXPLONADE, 2);
    thrower->setState(PSTATE_ZAPPED);
    server->clearMessages();
    thrower->throwGrenade();
    EXPECT_TRUE(server->messagesTo(guid).empty());
    EXPECT_EQ(+thrower->playerInfo.grenadeCount, 2);
    thrower->clearState(PSTATE_ZAPPED);

    // Held by command: announced and counted, but nothing is thrown.
    thrower->pickupGrenade(GRENADE_TYPE_SPLITTER2, 1);
    const size_t before = server->lines().size();
    thrower->throwGrenade();
    EXPECT_TRUE(hasLine(*server, "Warning: ServerPlayer::throwGrenade: Unknown grenade. (256)", before));
    EXPECT_EQ(sent(guid, ID_THROW_GRENADE).size(), 1u);
    EXPECT_TRUE(sent(guid, ID_GRENADES).empty());
    EXPECT_TRUE(g_grenadeManager.grenades.empty());
    EXPECT_EQ(+thrower->playerInfo.grenadeTypeId, GRENADE_TYPE_NONE);
}
