// The projectile manager on the in-process server: flight by type, contacts with tiles and players,
// splits and reflections, scripts' projectiles, the walk's snapshot, deflecting areas; and the bytes
// of its messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "DeflectInfo.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ProjectileTypeManager.h"
#include "ServerGrenadeManager.h"
#include "ServerProjectileManager.h"
#include "ServerSettings.h"
#include "SpeHpDrain.h"
#include "Weapon.h"
#include "WeaponsFixture.h"

namespace
{
using Bytes = std::vector<uint8_t>;

const float PI = 3.14159265f;

Projectile* launch(uint16_t type, Vec2f at, Vec2f velocity, RakNet::RakNetGUID owner, uint8_t charge = 0)
{
    Projectile* projectile = new Projectile(type, g_projectileManager.takeId(), owner, at, velocity);
    projectile->deflectCharge = charge;
    g_projectileManager.add(projectile);
    return projectile;
}

struct Destroyed
{
    uint32_t id = 0;
    uint16_t effect = 0;
    Vec2f position;
    Vec2f velocity;
    size_t size = 0;
};

std::vector<Destroyed> readDestroyed(const std::vector<SentMessage>& messages)
{
    std::vector<Destroyed> all;
    for (const SentMessage& message : messages)
    {
        MessageReader reader(message.bytes);
        Destroyed destroyed;
        destroyed.size = message.bytes.size();
        destroyed.id = reader.u32();
        destroyed.effect = reader.u16();
        if (destroyed.effect != 0)
        {
            destroyed.position = reader.record<Vec2f>();
            destroyed.velocity = reader.record<Vec2f>();
        }
        EXPECT_EQ(reader.unreadBits(), 0u);
        all.push_back(destroyed);
    }
    return all;
}

struct Hit
{
    uint64_t victim = 0;
    int16_t health = 0;
    uint8_t cause = 0;
    uint16_t id = 0;
    Vec2f position;
    Vec2f vector;
};

std::vector<Hit> readHits(const std::vector<SentMessage>& messages)
{
    std::vector<Hit> all;
    for (const SentMessage& message : messages)
    {
        MessageReader reader(message.bytes);
        Hit hit;
        hit.victim = reader.u64();
        hit.health = static_cast<int16_t>(reader.u16());
        hit.cause = reader.u8();
        hit.id = reader.u16();
        hit.position = reader.record<Vec2f>();
        hit.vector = reader.record<Vec2f>();
        EXPECT_EQ(reader.unreadBits(), 0u);
        all.push_back(hit);
    }
    return all;
}
}

TEST(ProjectileMessages, TheRecordsAndTheDestroyMessageHaveTheirLayouts)
{
    g_projectileTypeManager.init();
    const Projectile beam(PROJECTILE_TYPE_RAILGUN, 7, RakNet::RakNetGUID(0x22), Vec2f(1.5f, -2.0f), Vec2f(10.0f, 0.0f));
    const Projectile* records[] = {&beam};
    RakNet::BitStream bs;
    writeRecordsMessage(bs, ID_PROJECTILES_UPDATE, records, 1);
    const Bytes expected = {170, 0x00, 0x01,
        0xC0, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00,  // position, y then x
        0x00, 0x00, 0x00, 0x00, 0x41, 0x20, 0x00, 0x00,  // velocity
        0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x05,  // width, height
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // weight, angle
        0x00, 0x10, 0x00, 0x00, 0x00, 0x07,              // type, id
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22,  // owner
        0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x0F};        // charge, age, power
    EXPECT_EQ(streamBytes(bs), expected);

    RakNet::BitStream plain;
    writeProjectileDestroyMessage(plain, 0x01020304, 0, Vec2f(1.5f, -2.0f), Vec2f(10.0f, 0.0f));
    EXPECT_EQ(streamBytes(plain), (Bytes{171, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00}));
    RakNet::BitStream withEffect;
    writeProjectileDestroyMessage(withEffect, 0x01020304, 11043, Vec2f(1.5f, -2.0f), Vec2f(10.0f, 0.0f));
    EXPECT_EQ(streamBytes(withEffect), (Bytes{171, 0x01, 0x02, 0x03, 0x04, 0x2B, 0x23, 0xC0, 0x00, 0x00, 0x00, 0x3F,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x20, 0x00, 0x00}));
}

TEST(ObjectIds, IdsRunFromOneAndWrapAfterTheLast)
{
    uint32_t next = 1;
    EXPECT_EQ(takeObjectId(next), 1u);
    EXPECT_EQ(next, 2u);
    next = OBJECT_ID_LAST;
    EXPECT_EQ(takeObjectId(next), 4294967294u);
    EXPECT_EQ(takeObjectId(next), 1u);
    // A counter that was never set, or holds 0xFFFFFFFF, starts again at 1.
    next = 0;
    EXPECT_EQ(takeObjectId(next), 1u);
    next = 0xFFFFFFFFu;
    EXPECT_EQ(takeObjectId(next), 1u);
}

class Projectiles : public WeaponsTest
{
protected:
    // Row 8 (y 128 to 143, the eye height of standing players) has a destructible tile of health 10
    // at column 10 and one of health 30 at column 14.
    static Arena arena()
    {
        Arena a = room();
        a.art[8][10] = 'a';
        a.art[8][14] = 'b';
        a.legend = {{'a', destructibleTile(10)}, {'b', destructibleTile(30)}};
        return a;
    }

    void SetUp() override
    {
        start(arena());
        shooter = spawn("Shooter", shooterGuid, 40.0f, ARENA_STAND_Y);
        victim = spawn("Victim", victimGuid, 300.0f, ARENA_STAND_Y);
        ASSERT_NE(shooter, nullptr);
        ASSERT_NE(victim, nullptr);
        aim(*shooter, 249.0f, 142.0f);
        server->clearMessages();
    }

    ServerPlayer* shooter = nullptr;
    ServerPlayer* victim = nullptr;
    RakNet::RakNetGUID shooterGuid;
    RakNet::RakNetGUID victimGuid;
};

TEST_F(Projectiles, AHitCostsTheVictimTheDamageGivesTheOwnerSauceAndAKillGoesThroughTheKill)
{
    map().tiles[8][10] = Tile();
    map().tiles[8][14] = Tile();
    shooter->pickupWeapon(WEAPON_SNIPER, -1);
    server->clearMessages();
    shooter->fireWeapon();
    const uint32_t id = g_projectileManager.projectiles.at(0)->id;
    for (int i = 0; i < 40 && !g_projectileManager.projectiles.empty(); ++i)
        steps(1);
    ASSERT_TRUE(g_projectileManager.projectiles.empty());

    const std::vector<Destroyed> destroyed = readDestroyed(sent(victimGuid, ID_PROJECTILE_DESTROY));
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].id, id);
    EXPECT_EQ(destroyed[0].effect, EFFECT_SNIPER_HIT_PLAYER);
    EXPECT_EQ(destroyed[0].size, 23u);
    EXPECT_EQ(destroyed[0].velocity, Vec2f(750.0f, 0.0f));
    EXPECT_GE(destroyed[0].position.x, 300.0f);
    const std::vector<Hit> hits = readHits(sent(shooterGuid, ID_PLAYER_HIT));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].victim, victimGuid.g);
    EXPECT_EQ(hits[0].health, 1);
    EXPECT_EQ(hits[0].cause, DAMAGE_PROJECTILE);
    EXPECT_EQ(hits[0].id, PROJECTILE_TYPE_SNIPER);
    EXPECT_EQ(hits[0].position, destroyed[0].position);
    EXPECT_EQ(hits[0].vector, Vec2f(750.0f, 0.0f));
    EXPECT_EQ(victim->getHealth(), 1);
    EXPECT_EQ(+victim->playerInfo.face, PFACE_PAIN);
    EXPECT_EQ(shooter->getSauce(), 99);
    ASSERT_FALSE(sent(victimGuid, ID_PLAYER_INFO_INVENTORY).empty());
    MessageReader inventory(sent(victimGuid, ID_PLAYER_INFO_INVENTORY).back().bytes);
    EXPECT_EQ(inventory.u64(), shooterGuid.g);
    inventory.u16();
    EXPECT_EQ(inventory.u16(), 99);

    // The next bullet kills, with the bullet's place and its damage as the force.
    server->clearMessages();
    shooter->pickupWeapon(WEAPON_SNIPER, -1);
    shooter->fireWeapon();
    for (int i = 0; i < 40 && !g_projectileManager.projectiles.empty(); ++i)
        steps(1);
    const std::vector<SentMessage> killed = sent(shooterGuid, ID_PLAYER_KILLED);
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_TRUE(sent(shooterGuid, ID_PLAYER_HIT).empty());
    MessageReader reader(killed[0].bytes);
    EXPECT_EQ(reader.u64(), victimGuid.g);
    reader.record<Vec2f>();
    reader.record<PlayerInfo>();
    EXPECT_EQ(reader.u64(), shooterGuid.g);
    EXPECT_EQ(+reader.record<PlayerInfo>().kills, 1);
    EXPECT_EQ(reader.u8(), DAMAGE_PROJECTILE);
    EXPECT_EQ(reader.u16(), PROJECTILE_TYPE_SNIPER);
    EXPECT_GE(reader.record<Vec2f>().x, 300.0f);
    EXPECT_EQ(reader.f32(), 99.0f);
    EXPECT_FALSE(victim->hasState(PSTATE_SPAWNED));
}

TEST_F(Projectiles, AProtectedOrGodModeVictimLosesNothingTheProjectileIsSpentAllTheSame)
{
    for (const uint32_t state : {PSTATE_SPAWN_PROTECTED, PSTATE_GOD_MODE})
    {
        victim->setState(state);
        server->clearMessages();
        launch(PROJECTILE_TYPE_BESCO, Vec2f(295.0f, 142.0f), Vec2f(300.0f, 0.0f), shooterGuid);
        steps(1);
        EXPECT_TRUE(g_projectileManager.projectiles.empty());
        const std::vector<Destroyed> destroyed = readDestroyed(sent(victimGuid, ID_PROJECTILE_DESTROY));
        ASSERT_EQ(destroyed.size(), 1u);
        // A slug on the glass of spawn protection looks like one on the map.
        EXPECT_EQ(destroyed[0].effect, state == PSTATE_SPAWN_PROTECTED ? EFFECT_BESCO_HIT_MAP : EFFECT_BESCO_HIT_PLAYER);
        EXPECT_TRUE(sent(victimGuid, ID_PLAYER_HIT).empty());
        EXPECT_EQ(victim->getHealth(), 100);
        EXPECT_EQ(shooter->getSauce(), 0);
        victim->clearState(state);
    }
}

TEST_F(Projectiles, ATrashCanTakesAQuarterButTheOwnerGainsTheWholeDamage)
{
    victim->playerInfo.powerups |= 1u << PLPU_TRASHCAN;
    launch(PROJECTILE_TYPE_SNIPER, Vec2f(295.0f, 142.0f), Vec2f(750.0f, 0.0f), shooterGuid);
    steps(1);
    EXPECT_EQ(victim->getHealth(), 100 - 24);
    EXPECT_EQ(shooter->getSauce(), 99);
}

TEST_F(Projectiles, TeammatesProjectilesPassWithoutFriendlyFire)
{
    g_serverSettings.teamGame = 1;
    g_serverSettings.friendlyFire = 0;
    shooter->playerInfo.team = TEAM_BLUE;
    victim->playerInfo.team = TEAM_BLUE;
    launch(PROJECTILE_TYPE_BESCO, Vec2f(295.0f, 142.0f), Vec2f(300.0f, 0.0f), shooterGuid);
    steps(2);
    EXPECT_EQ(g_projectileManager.projectiles.size(), 1u);
    EXPECT_EQ(victim->getHealth(), 100);
    victim->playerInfo.team = TEAM_RED;
    steps(1);
    EXPECT_EQ(victim->getHealth(), 96);
}

TEST_F(Projectiles, ATileThatBreaksLetsTheProjectileOnWithLessPowerOneOnlyDamagedSpendsIt)
{
    shooter->pickupWeapon(WEAPON_SNIPER, -1);
    server->clearMessages();
    shooter->fireWeapon();
    Projectile* bullet = g_projectileManager.projectiles.at(0);
    const uint32_t id = bullet->id;
    // Up to tile a (x 160): a quarter of 99 is 24, enough for its 10.
    while (map().isTileSolid(10, 8))
        steps(1);
    ASSERT_EQ(g_projectileManager.getProjectile(id), bullet);
    EXPECT_EQ(bullet->power, 24 - 10);
    EXPECT_EQ(shooter->blocksDestroyed, 1u);

    const std::vector<SentMessage> destroyedTiles = sent(victimGuid, ID_TILE_DESTROYED);
    ASSERT_EQ(destroyedTiles.size(), 1u);
    MessageReader tileReader(destroyedTiles[0].bytes);
    EXPECT_EQ(tileReader.u16(), 10);
    EXPECT_EQ(tileReader.u16(), 8);
    const Tile cleared = tileReader.record<Tile>();
    EXPECT_EQ(+cleared.flags, 0);
    EXPECT_EQ(+cleared.health, 10);
    EXPECT_EQ(+cleared.tilesetX[1], 0);
    tileReader.record<Vec2f>();
    EXPECT_EQ(tileReader.f32(), 20.0f) << "the sniper's force on a tile";
    EXPECT_EQ(sent(victimGuid, ID_BUILD_PILE_DROPPED).size(), 1u);

    // Tile b (health 30) only takes 24: the bullet is spent there.
    for (int i = 0; i < 20 && g_projectileManager.getProjectile(id) != nullptr; ++i)
        steps(1);
    ASSERT_EQ(g_projectileManager.getProjectile(id), nullptr);
    EXPECT_EQ(map().tiles[8][14].damage, 24);
    const std::vector<Destroyed> destroyed = readDestroyed(sent(victimGuid, ID_PROJECTILE_DESTROY));
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].effect, EFFECT_SNIPER_HIT_MAP);
    Vec2f corner;
    ASSERT_TRUE(effectAt(victimGuid, EFFECT_DAMAGE_TILE, corner));
    EXPECT_EQ(corner, Vec2f(14 * 16.0f, 8 * 16.0f));
    EXPECT_EQ(victim->getHealth(), 100);
}

TEST_F(Projectiles, RocketsAndMagnumBulletsExplodeOnWallsWithHalfTheTypeDamage)
{
    struct Case
    {
        uint16_t type;
        float speed;
        uint8_t charge;
        uint16_t visual;
        int16_t health;
    };
    // Within half the radius of the blast: the whole of half the type's damage, charged or not.
    const Case cases[] = {
        {PROJECTILE_TYPE_BILLY, 300.0f, 0, EFFECT_EXPLOSION_BILLY, 94},
        {PROJECTILE_TYPE_BILLY, 300.0f, 2, EFFECT_EXPLOSION_BILLY, 94},
        {PROJECTILE_TYPE_MAGNUM, 500.0f, 0, EFFECT_EXPLOSION_MAGNUM, 75},
    };
    for (const Case& c : cases)
    {
        place(*victim, 440.0f, ARENA_STAND_Y);
        victim->playerInfo.health = 100;
        server->clearMessages();
        launch(c.type, Vec2f(455.0f, 126.0f), Vec2f(c.speed, 0.0f), shooterGuid, c.charge);
        steps(1);
        ASSERT_TRUE(g_projectileManager.projectiles.empty()) << c.type;
        const std::vector<Destroyed> destroyed = readDestroyed(sent(victimGuid, ID_PROJECTILE_DESTROY));
        ASSERT_EQ(destroyed.size(), 1u);
        EXPECT_EQ(destroyed[0].effect, 0);
        EXPECT_EQ(destroyed[0].size, 7u);
        Vec2f blast;
        ASSERT_TRUE(effectAt(victimGuid, c.visual, blast)) << c.type;
        const std::vector<Hit> hits = readHits(sent(victimGuid, ID_PLAYER_HIT));
        ASSERT_EQ(hits.size(), 1u) << c.type;
        EXPECT_EQ(hits[0].health, c.health) << c.type;
        EXPECT_EQ(hits[0].cause, DAMAGE_PROJECTILE);
        EXPECT_EQ(hits[0].id, c.type);
        EXPECT_EQ(hits[0].position, blast);
        EXPECT_EQ(victim->getHealth(), c.health);
    }
}

TEST_F(Projectiles, ACharagedRocketHitsAPlayerThenExplodesWithHalfItsOwnDamage)
{
    place(*victim, 420.0f, ARENA_STAND_Y);
    // Charge 2: 48 on contact, then half of that from the blast at its nose.
    launch(PROJECTILE_TYPE_BILLY, Vec2f(400.0f, 142.0f), Vec2f(300.0f, 0.0f), shooterGuid, 2);
    for (int i = 0; i < 10 && !g_projectileManager.projectiles.empty(); ++i)
        steps(1);
    const std::vector<Hit> hits = readHits(sent(victimGuid, ID_PLAYER_HIT));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].health, 52);
    EXPECT_EQ(hits[0].id, PROJECTILE_TYPE_BILLY);
    EXPECT_EQ(hits[1].health, 28);
    EXPECT_EQ(victim->getHealth(), 28);
    EXPECT_EQ(shooter->getSauce(), 72);
}

TEST_F(Projectiles, ARocketSlowsBy50PixelsPerSecondEverySecondEitherWay)
{
    for (const float speed : {300.0f, -300.0f})
    {
        Projectile* rocket = launch(PROJECTILE_TYPE_BILLY, Vec2f(200.0f, 60.0f), Vec2f(speed, 0.0f), shooterGuid);
        steps(1);
        EXPECT_FLOAT_EQ(rocket->velocity.x, speed - std::copysign(50.0f * 0.015f, speed));
        g_projectileManager.clear();
    }
}

TEST_F(Projectiles, ARocketAndAMagnumBulletHitWithTheirNoseAndKillWithTheirOwnForce)
{
    struct Case
    {
        uint16_t type;
        float nose;  // ahead of the projectile's point
        float force;
    };
    const Case cases[] = {{PROJECTILE_TYPE_BILLY, 8.0f, 340.0f}, {PROJECTILE_TYPE_MAGNUM, 7.0f, 448.0f}};
    for (const Case& c : cases)
    {
        victim->spawn(true);
        victim->removeSpawnProtection();
        victim->playerInfo.health = 1;
        server->clearMessages();
        g_projectileManager.onHitPlayer(
            launch(c.type, Vec2f(290.0f, 142.0f), Vec2f(300.0f, 0.0f), shooterGuid), victim);
        const std::vector<SentMessage> killed = sent(shooterGuid, ID_PLAYER_KILLED);
        ASSERT_EQ(killed.size(), 1u) << c.type;
        const KillRecord kill = readKill(killed[0]);
        EXPECT_EQ(kill.id, c.type) << c.type;
        EXPECT_EQ(kill.position, Vec2f(290.0f + c.nose, 142.0f)) << c.type;
        EXPECT_EQ(kill.force, c.force) << c.type;
    }
}

TEST_F(Projectiles, ALightningBallSplitsInThreeAfterAQuarterSecond)
{
    Projectile* ball = launch(PROJECTILE_TYPE_LIGHTNING1, Vec2f(100.0f, 60.0f), Vec2f(175.0f, 0.0f), shooterGuid, 1);
    const uint32_t ballId = ball->id;
    steps(16);
    ASSERT_EQ(g_projectileManager.getProjectile(ballId), ball);
    const float x = ball->x;
    const uint32_t first = g_projectileManager.nextId;
    server->clearMessages();
    steps(1);
    EXPECT_EQ(g_projectileManager.getProjectile(ballId), nullptr);
    Vec2f where;
    ASSERT_TRUE(effectAt(shooterGuid, EFFECT_LIGHTNING_SPLIT1, where));
    EXPECT_EQ(where, Vec2f(x, 60.0f));
    const std::vector<SentMessage> made = sent(shooterGuid, ID_PROJECTILES);
    ASSERT_EQ(made.size(), 1u);
    const std::vector<ProjectileRecord> fragments = readProjectiles(made[0]);
    ASSERT_EQ(fragments.size(), 3u);
    const float turns[] = {0.0f, 20.0f, -20.0f};
    for (size_t i = 0; i < 3; ++i)
    {
        const float radians = turns[i] * PI / 180.0f;
        EXPECT_EQ(fragments[i].type, PROJECTILE_TYPE_LIGHTNING2);
        EXPECT_EQ(fragments[i].id, first + i);
        EXPECT_EQ(fragments[i].position, Vec2f(x, 60.0f));
        EXPECT_NEAR(fragments[i].velocity.x, 196.875f * std::cos(radians), 0.001f);
        EXPECT_NEAR(fragments[i].velocity.y, -196.875f * std::sin(radians), 0.001f);
        EXPECT_EQ(fragments[i].power, 7);
        EXPECT_EQ(fragments[i].deflectCharge, 1);
        EXPECT_EQ(fragments[i].owner, shooterGuid.g);
        // Made during the walk: first moved in the next step.
        EXPECT_EQ(g_projectileManager.getProjectile(first + i)->x, x);
    }
    const std::vector<Destroyed> destroyed = readDestroyed(sent(shooterGuid, ID_PROJECTILE_DESTROY));
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].id, ballId);
    EXPECT_EQ(destroyed[0].size, 7u);
    steps(1);
    EXPECT_GT(g_projectileManager.getProjectile(first)->x, x);
}

TEST_F(Projectiles, TheRailgunBeamReflectsThreeTimesAndIsSpentAtTheFourthWall)
{
    const uint32_t id = launch(PROJECTILE_TYPE_RAILGUN, Vec2f(200.0f, 60.0f), Vec2f(500.0f, 0.0f), shooterGuid)->id;
    for (int i = 0; i < 400 && g_projectileManager.getProjectile(id) != nullptr; ++i)
        steps(1);
    ASSERT_EQ(g_projectileManager.getProjectile(id), nullptr);
    EXPECT_EQ(effectsAt(shooterGuid), (std::vector<uint16_t>{EFFECT_RAILGUN_BOUNCE, EFFECT_RAILGUN_BOUNCE,
                                          EFFECT_RAILGUN_BOUNCE}));
    const std::vector<SentMessage> updates = sent(shooterGuid, ID_PROJECTILES_UPDATE);
    ASSERT_EQ(updates.size(), 3u);
    const int16_t powers[] = {6999, 3999, 999};
    for (size_t i = 0; i < 3; ++i)
    {
        const std::vector<ProjectileRecord> beam = readProjectiles(updates[i]);
        ASSERT_EQ(beam.size(), 1u);
        EXPECT_EQ(beam[0].power, powers[i]);
        EXPECT_EQ(beam[0].velocity.x, i % 2 == 0 ? -500.0f : 500.0f);
        EXPECT_NEAR(beam[0].angle, i % 2 == 0 ? 180.0f : 0.0f, 0.001f);
    }
    const std::vector<Destroyed> destroyed = readDestroyed(sent(shooterGuid, ID_PROJECTILE_DESTROY));
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].effect, EFFECT_RAILGUN_DESTROY);
    EXPECT_EQ(destroyed[0].velocity, Vec2f(-500.0f, 0.0f));
    EXPECT_LT(destroyed[0].position.x, 40.0f);
}

TEST_F(Projectiles, TheRailgunBeamTurnsOffAPlayerItComesAtFromTheSide)
{
    place(*victim, 300.0f, ARENA_STAND_Y);
    const uint32_t id = launch(PROJECTILE_TYPE_RAILGUN, Vec2f(280.0f, 142.0f), Vec2f(500.0f, 0.0f), shooterGuid)->id;
    for (int i = 0; i < 10 && victim->getHealth() == 100; ++i)
        steps(1);
    EXPECT_EQ(victim->getHealth(), 64);
    Projectile* beam = g_projectileManager.getProjectile(id);
    ASSERT_NE(beam, nullptr);
    EXPECT_EQ(beam->power, 6999);
    EXPECT_EQ(beam->velocity, Vec2f(-500.0f, 0.0f));
    // Placed 1 pixel clear of the body's left side.
    const IntRect box = beam->getBox();
    EXPECT_EQ(box.x + box.w, victim->getHitbox().x - 1);
    EXPECT_EQ(effectsAt(shooterGuid), (std::vector<uint16_t>{EFFECT_RAILGUN_BOUNCE}));
    EXPECT_EQ(sent(shooterGuid, ID_PROJECTILES_UPDATE).size(), 1u);
}

TEST_F(Projectiles, AFlameBurnsThePlayersItPassesAndDiesAfterSevenTenthsOfASecondEvenFrozen)
{
    for (const bool frozen : {false, true})
    {
        place(*victim, 300.0f, ARENA_STAND_Y);
        victim->clearServerPlayerEffects();
        victim->clearState(PSTATE_INFECTED);
        victim->playerInfo.health = 100;
        if (frozen)
            freeze(*shooter);
        server->clearMessages();
        const uint32_t id = launch(PROJECTILE_TYPE_INFERNUS, Vec2f(305.0f, 142.0f), Vec2f(60.0f, 0.0f), shooterGuid)->id;
        steps(1);
        // It passes on, and sets the player on fire credited to its owner.
        ASSERT_NE(g_projectileManager.getProjectile(id), nullptr) << frozen;
        EXPECT_EQ(victim->getHealth(), 98) << frozen;
        EXPECT_TRUE(victim->hasState(PSTATE_INFECTED));
        const ServerPlayerEffect* drain = victim->getServerPlayerEffect(SPE_INFERNUS_DRAIN);
        ASSERT_NE(drain, nullptr);
        EXPECT_EQ(getHpDrainAttacker(*drain), shooterGuid);
        Vec2f fire;
        EXPECT_TRUE(effectAt(victimGuid, EFFECT_FIRE_DESTROY, fire));
        ASSERT_FALSE(sent(victimGuid, ID_EFFECT_ON_PLAYER).empty());
        EXPECT_EQ(MessageReader(sent(victimGuid, ID_EFFECT_ON_PLAYER)[0].bytes).u16(), EFFECT_INFROOM_PLAYER_SOUND);
        if (frozen)
        {
            EXPECT_EQ(g_projectileManager.getProjectile(id)->x, 305.0f);
        }
        // 0.7 s after it was made: 46 steps still burn, the 47th ends it.
        steps(45);
        ASSERT_NE(g_projectileManager.getProjectile(id), nullptr) << frozen;
        steps(1);
        EXPECT_EQ(g_projectileManager.getProjectile(id), nullptr) << frozen;
        const std::vector<Destroyed> destroyed = readDestroyed(sent(victimGuid, ID_PROJECTILE_DESTROY));
        ASSERT_EQ(destroyed.size(), 1u);
        EXPECT_EQ(destroyed[0].effect, 0);
        shooter->clearState(PSTATE_FREEZING);
    }
}

TEST_F(Projectiles, AFrozenProjectileStaysUntilItsOwnerLeaves)
{
    freeze(*shooter);
    Projectile* slug = launch(PROJECTILE_TYPE_BESCO, Vec2f(100.0f, 60.0f), Vec2f(300.0f, 0.0f), shooterGuid);
    const uint32_t id = slug->id;
    steps(5);
    EXPECT_EQ(slug->x, 100.0f);
    EXPECT_EQ(slug->age, 0.0f);
    server->disconnect(shooterGuid);
    steps(1);
    ASSERT_EQ(g_projectileManager.getProjectile(id), slug);
    EXPECT_EQ(slug->x, 104.5f);
}

TEST_F(Projectiles, AProjectileFarAboveTheMapIsDestroyed)
{
    // More than 512 px above the map is too far. Without weight a slug stays where it is put.
    struct Case
    {
        float y;
        bool kept;
    };
    for (const Case& c : {Case{-500.0f, true}, Case{-512.0f, true}, Case{-513.0f, false}, Case{-600.0f, false}})
    {
        server->clearMessages();
        Projectile* slug = launch(PROJECTILE_TYPE_BESCO, Vec2f(100.0f, c.y), Vec2f(0.0f, 0.0f), shooterGuid);
        slug->weight = 0.0f;
        const uint32_t id = slug->id;
        steps(1);
        EXPECT_EQ(g_projectileManager.getProjectile(id) != nullptr, c.kept) << c.y;
        const std::vector<Destroyed> destroyed = readDestroyed(sent(victimGuid, ID_PROJECTILE_DESTROY));
        ASSERT_EQ(destroyed.size(), c.kept ? 0u : 1u) << c.y;
        if (!c.kept)
        {
            EXPECT_EQ(destroyed[0].id, id);
            EXPECT_EQ(destroyed[0].effect, 0);
        }
    }
}

TEST_F(Projectiles, DrainsAreCreditedToTheProjectilesOwnerGuidWhoeverHoldsIt)
{
    // A script's projectile has no owner, and an owner may have left: the drain keeps the GUID.
    const RakNet::RakNetGUID gone(0x99);
    struct Case
    {
        uint16_t type;
        RakNet::RakNetGUID owner;
        ServerPlayerEffectType drain;
    };
    const Case cases[] = {
        {PROJECTILE_TYPE_MUSKLO, RakNet::UNASSIGNED_RAKNET_GUID, SPE_MUSKLO_DRAIN},
        {PROJECTILE_TYPE_MUSKLO, gone, SPE_MUSKLO_DRAIN},
        {PROJECTILE_TYPE_INFERNUS, RakNet::UNASSIGNED_RAKNET_GUID, SPE_INFERNUS_DRAIN},
        {PROJECTILE_TYPE_INFERNUS, gone, SPE_INFERNUS_DRAIN},
    };
    for (const Case& c : cases)
    {
        victim->clearServerPlayerEffects();
        victim->playerInfo.health = 100;
        launch(c.type, Vec2f(305.0f, 142.0f), Vec2f(10.0f, 0.0f), c.owner);
        steps(1);
        const ServerPlayerEffect* drain = victim->getServerPlayerEffect(c.drain);
        ASSERT_NE(drain, nullptr) << c.type;
        EXPECT_EQ(getHpDrainAttacker(*drain), c.owner) << c.type;
        g_projectileManager.clear();
    }
}

TEST_F(Projectiles, AFlyDrainsEveryHalfSecondAndAFlameSparesItsVictimFor12Ms)
{
    // The clock moves on and the victim's effects take their turn, as in his step.
    const auto after = [this](uint64_t milliseconds) {
        server->clock().advance(milliseconds);
        victim->updateServerPlayerEffects();
    };
    g_projectileManager.onHitPlayer(
        launch(PROJECTILE_TYPE_MUSKLO, Vec2f(305.0f, 142.0f), Vec2f(10.0f, 0.0f), shooterGuid), victim);
    ASSERT_EQ(victim->getHealth(), 96);
    after(500);
    EXPECT_EQ(victim->getHealth(), 96);
    after(1);
    EXPECT_EQ(victim->getHealth(), 95);

    victim->clearServerPlayerEffects();
    victim->playerInfo.health = 100;
    Projectile* flame = launch(PROJECTILE_TYPE_INFERNUS, Vec2f(305.0f, 142.0f), Vec2f(10.0f, 0.0f), shooterGuid);
    g_projectileManager.onHitPlayer(flame, victim);
    ASSERT_EQ(victim->getHealth(), 98);
    after(12);
    g_projectileManager.onHitPlayer(flame, victim);
    EXPECT_EQ(victim->getHealth(), 98);
    after(1);
    g_projectileManager.onHitPlayer(flame, victim);
    EXPECT_EQ(victim->getHealth(), 96);
}

TEST_F(Projectiles, AHugeChargedDamageSaturatesInsteadOfHealing)
{
    // 99 x 2^9 = 50688 would wrap to -14848 in 16 bits.
    victim->playerInfo.health = 100;
    launch(PROJECTILE_TYPE_SNIPER, Vec2f(305.0f, 142.0f), Vec2f(750.0f, 0.0f), shooterGuid, 9);
    steps(1);
    EXPECT_FALSE(victim->hasState(PSTATE_SPAWNED));
    EXPECT_EQ(victim->getHealth(), 0);
    EXPECT_EQ(shooter->getSauce(), 100);
}

TEST_F(Projectiles, ScriptsProjectilesGoLiveAtTheNextStepInOneMessagePerType)
{
    EXPECT_EQ(g_projectileManager.luaCreateProjectile(17, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(g_projectileManager.luaCreateProjectile(PROJECTILE_TYPE_ZAPPER, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(g_projectileManager.luaCreateProjectile(0, 0, 0, 0, 0), nullptr);
    const uint32_t first = g_projectileManager.nextId;
    Projectile* a = g_projectileManager.luaCreateProjectile(4, 100.0f, 60.0f, 0.0f, 0.0f);
    Projectile* b = g_projectileManager.luaCreateProjectile(2, 120.0f, 60.0f, 0.0f, 0.0f);
    Projectile* c = g_projectileManager.luaCreateProjectile(4, 140.0f, 60.0f, 0.0f, 0.0f);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->owner, RakNet::UNASSIGNED_RAKNET_GUID);
    // Waiting, the scripts still find them; the step does not.
    EXPECT_EQ(g_projectileManager.getProjectile(b->id), nullptr);
    EXPECT_EQ(g_projectileManager.findProjectile(b->id), b);
    EXPECT_TRUE(server->messagesTo(shooterGuid).empty());

    steps(1);
    const std::vector<SentMessage> made = sent(shooterGuid, ID_PROJECTILES);
    ASSERT_EQ(made.size(), 2u);
    const std::vector<ProjectileRecord> slugs = readProjectiles(made[0]);
    ASSERT_EQ(slugs.size(), 1u);
    EXPECT_EQ(slugs[0].type, 2);
    EXPECT_EQ(slugs[0].id, first + 1);
    const std::vector<ProjectileRecord> balls = readProjectiles(made[1]);
    ASSERT_EQ(balls.size(), 2u);
    EXPECT_EQ(balls[0].id, first);
    EXPECT_EQ(balls[1].id, first + 2);
    EXPECT_EQ(balls[1].owner, RakNet::UNASSIGNED_RAKNET_GUID.g);
    EXPECT_EQ(g_projectileManager.getProjectile(c->id), c);
    EXPECT_TRUE(g_projectileManager.pending.empty());
}

TEST_F(Projectiles, IdsWrapAfterTheLastOne)
{
    g_projectileManager.nextId = OBJECT_ID_LAST;
    shooter->pickupWeapon(WEAPON_BRASKO, -1);
    server->clearMessages();
    shooter->fireWeapon();
    const std::vector<ProjectileRecord> notes = readProjectiles(sent(shooterGuid, ID_PROJECTILES).at(0));
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[0].id, 4294967294u);
    EXPECT_EQ(notes[1].id, 1u);
    EXPECT_EQ(notes[4].id, 4u);
}

TEST_F(Projectiles, ManyRecordsGoInSeveralMessagesOfAtMost65535)
{
    for (int i = 0; i < 65536; ++i)
        launch(PROJECTILE_TYPE_BESCO, Vec2f(100.0f, 60.0f), Vec2f(0.0f, 0.0f), shooterGuid);
    g_projectileManager.sendAllProjectilesToPlayer(victim);
    const std::vector<SentMessage> all = sent(victimGuid, ID_PROJECTILES);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].bytes.size(), 3u + 65535u * 53u);
    EXPECT_EQ(MessageReader(all[0].bytes).u16(), 65535);
    EXPECT_EQ(MessageReader(all[1].bytes).u16(), 1);
    EXPECT_EQ(all[1].bytes.size(), 3u + 53u);
    g_projectileManager.sendPlayerProjectilesToAll(shooter);
    EXPECT_EQ(sent(victimGuid, ID_PROJECTILES_UPDATE).size(), 2u);
    // The whole list went to the victim alone.
    EXPECT_TRUE(sent(shooterGuid, ID_PROJECTILES).empty());
}

TEST_F(Projectiles, RemovingWhatIsNotListedIsReported)
{
    const size_t before = server->lines().size();
    EXPECT_FALSE(g_projectileManager.removeAndDelete(nullptr));
    Projectile stray(PROJECTILE_TYPE_BESCO, 5, shooterGuid, Vec2f(), Vec2f());
    EXPECT_FALSE(g_projectileManager.removeAndDelete(&stray));
    EXPECT_FALSE(g_projectileManager.destroyProjectile(&stray, 0));
    EXPECT_TRUE(hasLine(*server, "Warning: ServerProjectileManager::remove(): p == NULL", before));
    EXPECT_TRUE(hasLine(*server, "Projectile not found.", before));
    EXPECT_TRUE(hasLine(*server, "Could not remove projectile with ID 5. This should never happen.", before));
    EXPECT_TRUE(sent(shooterGuid, ID_PROJECTILE_DESTROY).empty());
}

TEST_F(Projectiles, OnceAKillEndsTheRoundTheWalkAndTheExplosionLeaveTheOldMapAlone)
{
    g_serverSettings.scoreLimit = 1;
    g_serverSettings.scoreLimitValue = 1;
    victim->playerInfo.health = 1;
    place(*victim, 440.0f, ARENA_STAND_Y);
    // Walked first to last: the rocket (added last) goes first and its blast kills the victim.
    Projectile* slug = launch(PROJECTILE_TYPE_BESCO, Vec2f(100.0f, 60.0f), Vec2f(300.0f, 0.0f), shooterGuid);
    Grenade* grenade = new Grenade(GRENADE_TYPE_EXPLONADE, g_grenadeManager.takeId(), shooterGuid,
        Vec2f(450.0f, 120.0f), Vec2f(0.0f, 0.0f));
    g_grenadeManager.add(grenade);
    map().tiles[7][28] = destructibleTile(200);
    ServerMap* played = g_round->getMap();
    launch(PROJECTILE_TYPE_BILLY, Vec2f(455.0f, 126.0f), Vec2f(300.0f, 0.0f), shooterGuid);
    // The manager's step alone: the loop pass would delete the old map copy at its end.
    g_projectileManager.update(PHYSICS_UPDATE_INTERVAL / 1000.0f);
    ASSERT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    EXPECT_EQ(sent(shooterGuid, ID_PLAYER_KILLED).size(), 1u);
    EXPECT_EQ(slug->x, 100.0f) << "the walk stopped";
    EXPECT_EQ(g_grenadeManager.getGrenade(grenade->id), grenade) << "the blast left the grenades alone";
    EXPECT_TRUE(sent(shooterGuid, ID_GRENADE_DESTROY).empty());
    EXPECT_EQ(played->tiles[7][28].damage, 0) << "and the tiles";
}

class Deflection : public Projectiles
{
protected:
    // An area of the deflector's around (x, y), opened now and applied at once.
    void openArea(ServerPlayer& deflector, float x, float y, uint32_t duration = DEFLECT_PLAYER_DURATION)
    {
        DeflectInfo area;
        area.owner = deflector.guid;
        area.start = g_timer.elapsedTime;
        area.duration = duration;
        area.x = static_cast<int32_t>(x) - 21;
        area.y = static_cast<int32_t>(y) - 21;
        area.width = 42;
        area.height = 42;
        g_activeDeflects.push_back(area);
        g_projectileManager.updateNewDeflect();
    }
};

TEST_F(Deflection, AnAreaTurnsAnothersProjectileBackAsTheDeflectorsWithDoubleDamage)
{
    // The victim deflects a slug of the shooter's just in front of him.
    place(*shooter, 245.0f, ARENA_STAND_Y);
    Projectile* slug = launch(PROJECTILE_TYPE_BESCO, Vec2f(280.0f, 142.0f), Vec2f(300.0f, 0.0f), shooterGuid);
    openArea(*victim, 290.0f, 142.0f);
    EXPECT_EQ(slug->owner, victimGuid);
    EXPECT_EQ(slug->deflectCharge, 1);
    EXPECT_EQ(slug->velocity, Vec2f(-300.0f, 0.0f));
    EXPECT_EQ(victim->deflects, 1u);
    Vec2f where;
    ASSERT_TRUE(effectAt(shooterGuid, EFFECT_DEFLECT_HIT, where));
    EXPECT_EQ(where, Vec2f(280.0f, 142.0f));
    const std::vector<SentMessage> updates = sent(shooterGuid, ID_PROJECTILES_UPDATE);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(readProjectiles(updates[0]).at(0).owner, victimGuid.g);

    // Back at its shooter: twice the damage, credited to the deflector.
    for (int i = 0; i < 40 && shooter->getHealth() == 100; ++i)
        steps(1);
    EXPECT_EQ(shooter->getHealth(), 92);
    EXPECT_EQ(victim->getSauce(), 8);
}

TEST_F(Deflection, OwnAndTeammatesProjectilesPassEnemiesDoNot)
{
    g_serverSettings.teamGame = 1;
    g_serverSettings.friendlyFire = 0;
    victim->playerInfo.team = TEAM_BLUE;
    shooter->playerInfo.team = TEAM_BLUE;
    RakNet::RakNetGUID enemyGuid;
    ServerPlayer* enemy = spawn("Enemy", enemyGuid, 100.0f, ARENA_STAND_Y);
    enemy->playerInfo.team = TEAM_RED;
    Projectile* own = launch(PROJECTILE_TYPE_BESCO, Vec2f(280.0f, 142.0f), Vec2f(0.0f, 0.0f), victimGuid);
    Projectile* mate = launch(PROJECTILE_TYPE_BESCO, Vec2f(285.0f, 142.0f), Vec2f(0.0f, 0.0f), shooterGuid);
    Projectile* foe = launch(PROJECTILE_TYPE_BESCO, Vec2f(290.0f, 142.0f), Vec2f(0.0f, 0.0f), enemyGuid);
    openArea(*victim, 290.0f, 142.0f);
    EXPECT_EQ(own->deflectCharge, 0);
    EXPECT_EQ(mate->deflectCharge, 0);
    EXPECT_EQ(mate->owner, shooterGuid);
    EXPECT_EQ(foe->deflectCharge, 1);
    EXPECT_EQ(foe->owner, victimGuid);
    EXPECT_EQ(victim->deflects, 1u);
}

TEST_F(Deflection, AQuadDamageProjectileIsDeflectedTwiceAndBlowsUpOnTheThird)
{
    Projectile* slug = launch(PROJECTILE_TYPE_BESCO, Vec2f(250.0f, 60.0f), Vec2f(0.0f, 0.0f), shooterGuid, 2);
    const uint32_t id = slug->id;
    openArea(*victim, 250.0f, 60.0f);
    EXPECT_EQ(slug->deflectCharge, 3);
    EXPECT_EQ(slug->getDamage(), 32);
    openArea(*shooter, 250.0f, 60.0f);
    EXPECT_EQ(slug->deflectCharge, 4);
    EXPECT_EQ(slug->getDamage(), 64);
    place(*victim, 240.0f, 60.0f);
    server->clearMessages();
    openArea(*victim, 250.0f, 60.0f);
    EXPECT_EQ(g_projectileManager.getProjectile(id), nullptr);
    const std::vector<Destroyed> destroyed = readDestroyed(sent(shooterGuid, ID_PROJECTILE_DESTROY));
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].effect, 0);
    Vec2f blast;
    ASSERT_TRUE(effectAt(shooterGuid, EFFECT_EXPLOSION_DEFLECT_OVERCHARGE, blast));
    EXPECT_EQ(blast, Vec2f(250.0f, 60.0f));
    // No damage of its own, but a blast costs at least 1; nobody is credited.
    const std::vector<Hit> hits = readHits(sent(shooterGuid, ID_PLAYER_HIT));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].victim, victimGuid.g);
    EXPECT_EQ(hits[0].health, 99);
    EXPECT_EQ(hits[0].cause, DAMAGE_EXPLOSION);
    EXPECT_EQ(hits[0].id, 0);
    EXPECT_GT(hits[0].vector.getLength(), 0.0f);
    EXPECT_EQ(shooter->getSauce(), 0);
    EXPECT_EQ(victim->getSauce(), 0);
}

TEST_F(Deflection, AnAreaLastsItsDurationAndGoesWithItsOwner)
{
    Projectile* slug = launch(PROJECTILE_TYPE_BESCO, Vec2f(250.0f, 60.0f), Vec2f(0.0f, 0.0f), shooterGuid);
    DeflectInfo area;
    area.owner = victimGuid;
    area.duration = 333;
    area.x = 229;
    area.y = 39;
    area.width = 42;
    area.height = 42;
    // Opened 334 ms ago: gone at the first look.
    area.start = g_timer.elapsedTime - 334;
    g_activeDeflects = {area};
    EXPECT_TRUE(g_projectileManager.updateDeflect(0));
    EXPECT_TRUE(g_activeDeflects.empty());
    EXPECT_EQ(slug->deflectCharge, 0);
    // Opened 333 ms ago: still deflects.
    area.start = g_timer.elapsedTime - 333;
    g_activeDeflects = {area};
    EXPECT_FALSE(g_projectileManager.updateDeflect(0));
    EXPECT_EQ(slug->deflectCharge, 1);

    // Its owner leaves: it goes at the next step, time left or not.
    Projectile* other = launch(PROJECTILE_TYPE_BESCO, Vec2f(240.0f, 60.0f), Vec2f(0.0f, 0.0f), shooterGuid);
    area.start = g_timer.elapsedTime;
    g_activeDeflects = {area};
    server->disconnect(victimGuid);
    steps(1);
    EXPECT_TRUE(g_activeDeflects.empty());
    EXPECT_EQ(other->deflectCharge, 0);

    const size_t before = server->lines().size();
    g_projectileManager.updateNewDeflect();
    EXPECT_TRUE(hasLine(*server, "SPM::updateDeflect(): Invalid index.", before));
}

TEST_F(Deflection, AnAreaOpenedAfter49DaysOfUptimeStillDeflects)
{
    // The clock beyond 32 bits: a start cut to 32 bits would make every area expired at once.
    g_timer.elapsedTime = (uint64_t(1) << 32) + 5000;
    Projectile* slug = launch(PROJECTILE_TYPE_BESCO, Vec2f(250.0f, 60.0f), Vec2f(0.0f, 0.0f), shooterGuid);
    openArea(*victim, 250.0f, 60.0f);
    EXPECT_EQ(slug->deflectCharge, 1);
    EXPECT_EQ(g_activeDeflects.size(), 1u);
}

TEST_F(Projectiles, AttractTurnsThePlayersProjectilesAtTheirSpeedTowardThePoint)
{
    Projectile* own = launch(PROJECTILE_TYPE_BESCO, Vec2f(100.0f, 60.0f), Vec2f(300.0f, 0.0f), shooterGuid);
    Projectile* onPoint = launch(PROJECTILE_TYPE_BESCO, Vec2f(100.0f, 160.0f), Vec2f(300.0f, 0.0f), shooterGuid);
    Projectile* other = launch(PROJECTILE_TYPE_BESCO, Vec2f(120.0f, 60.0f), Vec2f(300.0f, 0.0f), victimGuid);
    g_projectileManager.attract(100, 160, shooter);
    EXPECT_NEAR(own->velocity.x, 0.0f, 0.001f);
    EXPECT_NEAR(own->velocity.y, 300.0f, 0.001f);
    EXPECT_EQ(onPoint->velocity, Vec2f(300.0f, 0.0f)) << "no way to turn on the point itself";
    EXPECT_EQ(other->velocity, Vec2f(300.0f, 0.0f));
    const std::vector<SentMessage> updates = sent(victimGuid, ID_PROJECTILES_UPDATE);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(readProjectiles(updates[0]).size(), 2u);
}

TEST_F(Projectiles, APlayerWhoDiesFreezingTellsEverybodyWhereHisObjectsStopped)
{
    freeze(*shooter);
    launch(PROJECTILE_TYPE_BESCO, Vec2f(100.0f, 60.0f), Vec2f(300.0f, 0.0f), shooterGuid);
    launch(PROJECTILE_TYPE_BESCO, Vec2f(120.0f, 60.0f), Vec2f(300.0f, 0.0f), victimGuid);
    Grenade* grenade = new Grenade(GRENADE_TYPE_EXPLONADE, g_grenadeManager.takeId(), shooterGuid,
        Vec2f(140.0f, 60.0f), Vec2f());
    g_grenadeManager.add(grenade);
    g_playerManager.killPlayer(shooter, nullptr, DAMAGE_DEADLY_TILE, 0, Vec2f(), 0.0f);
    EXPECT_FALSE(shooter->hasState(PSTATE_FREEZING));
    const std::vector<SentMessage> projectiles = sent(victimGuid, ID_PROJECTILES_UPDATE);
    ASSERT_EQ(projectiles.size(), 1u);
    ASSERT_EQ(readProjectiles(projectiles[0]).size(), 1u);
    EXPECT_EQ(readProjectiles(projectiles[0])[0].owner, shooterGuid.g);
    const std::vector<SentMessage> grenades = sent(victimGuid, ID_GRENADES_UPDATE);
    ASSERT_EQ(grenades.size(), 1u);
    EXPECT_EQ(readGrenades(grenades[0]).at(0).id, grenade->id);
}

TEST_F(Deflection, AChargeAScriptSetAtItsHighestBlowsUpInsteadOfWrapping)
{
    Projectile* slug = launch(PROJECTILE_TYPE_BESCO, Vec2f(250.0f, 60.0f), Vec2f(0.0f, 0.0f), shooterGuid, 255);
    const uint32_t id = slug->id;
    openArea(*victim, 250.0f, 60.0f);
    EXPECT_EQ(g_projectileManager.getProjectile(id), nullptr);
    Vec2f blast;
    EXPECT_TRUE(effectAt(shooterGuid, EFFECT_EXPLOSION_DEFLECT_OVERCHARGE, blast));
}

TEST_F(Projectiles, AProjectileWithoutAPlaceIsDestroyed)
{
    // A script may hand out a velocity that is no number: the projectile leaves the game.
    const uint32_t id =
        launch(PROJECTILE_TYPE_BESCO, Vec2f(250.0f, 60.0f), Vec2f(std::nanf(""), 0.0f), shooterGuid)->id;
    steps(1);
    EXPECT_EQ(g_projectileManager.getProjectile(id), nullptr);
    EXPECT_EQ(sent(shooterGuid, ID_PROJECTILE_DESTROY).size(), 1u);
}
