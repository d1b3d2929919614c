// The grenade manager and explosions on the in-process server: bounces and rest, fuses on the round's
// clock, contacts by type, sticking, fragments, teleports, chains, damage by distance, scripts'
// grenades, the walk's snapshot and the Deflectonade's area; and the bytes of its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "DeflectInfo.h"
#include "ExplosionManager.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "GrenadeTypeManager.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ServerGrenadeManager.h"
#include "ServerObjectManager.h"
#include "ServerProjectileManager.h"
#include "ServerSettings.h"
#include "WeaponsFixture.h"

namespace
{
using Bytes = std::vector<uint8_t>;

uint64_t roundTime()
{
    return g_round->roundTimer.elapsedTime;
}

// A live grenade, its fuse lit now when its type has one.
Grenade* drop(uint16_t type, Vec2f at, Vec2f velocity, RakNet::RakNetGUID owner)
{
    Grenade* grenade = new Grenade(type, g_grenadeManager.takeId(), owner, at, velocity);
    if (g_grenadeTypeManager.getGrenadeType(type)->hasFuse)
        grenade->fuseStart = roundTime();
    g_grenadeManager.add(grenade);
    return grenade;
}

std::vector<uint32_t> destroyedIds(const std::vector<SentMessage>& messages)
{
    std::vector<uint32_t> ids;
    for (const SentMessage& message : messages)
    {
        EXPECT_EQ(message.bytes.size(), 5u);
        ids.push_back(MessageReader(message.bytes).u32());
    }
    return ids;
}
}

TEST(GrenadeMessages, TheRecordsAndTheDestroyMessageHaveTheirLayouts)
{
    g_grenadeTypeManager.init();
    Grenade blobus(GRENADE_TYPE_BLOBUS, 9, RakNet::RakNetGUID(0x22), Vec2f(1.5f, -2.0f), Vec2f(10.0f, 0.0f));
    blobus.fuseStart = 0x0102030405060708ull;
    blobus.deflectCharge = 1;
    blobus.flags = GRENADE_FLAG_STUCK | GRENADE_FLAG_WARNED;
    blobus.stuckTo = RakNet::RakNetGUID(0x33);
    blobus.stuckOffsetX = -3;
    blobus.stuckOffsetY = 16;
    const Grenade* records[] = {&blobus};
    RakNet::BitStream bs;
    writeRecordsMessage(bs, ID_GRENADES, records, 1);
    const Bytes expected = {176, 0x00, 0x01,
        0xC0, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00,  // position, y then x
        0x00, 0x00, 0x00, 0x00, 0x41, 0x20, 0x00, 0x00,  // velocity
        0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x0A,  // width, height
        0x41, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // weight 12, angle
        0x00, 0x07, 0x00, 0x00, 0x00, 0x09,              // type, id
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22,  // owner
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // fuse start
        0x01, 0x00, 0x00, 0x00, 0x0A,                    // charge, flags
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33,  // stuck to
        0xFF, 0xFD, 0x00, 0x10};                          // offsets
    EXPECT_EQ(streamBytes(bs), expected);

    RakNet::BitStream destroy;
    writeGrenadeDestroyMessage(destroy, 0x01020304);
    EXPECT_EQ(streamBytes(destroy), (Bytes{178, 0x01, 0x02, 0x03, 0x04}));
}

class Grenades : public WeaponsTest
{
protected:
    void SetUp() override { begin(room()); }

    void begin(const Arena& arena)
    {
        start(arena);
        thrower = spawn("Thrower", throwerGuid, 40.0f, ARENA_STAND_Y);
        victim = spawn("Victim", victimGuid, 300.0f, ARENA_STAND_Y);
        ASSERT_NE(thrower, nullptr);
        ASSERT_NE(victim, nullptr);
        server->clearMessages();
    }

    // Moves the clock a millisecond at a time until the round time shows t.
    void advanceRoundTimeTo(uint64_t t)
    {
        server->passStep = 1;
        while (roundTime() < t)
            server->advance(1);
        server->passStep = PHYSICS_UPDATE_INTERVAL;
    }

    ServerPlayer* thrower = nullptr;
    ServerPlayer* victim = nullptr;
    RakNet::RakNetGUID throwerGuid;
    RakNet::RakNetGUID victimGuid;
};

TEST_F(Grenades, AGrenadeBouncesOffACeilingComesToRestOnTheFloorAndExplodesWhenItsFuseEnds)
{
    for (int column = 11; column <= 13; ++column)
        map().tiles[7][column].flags = TILE_FLAG_SOLID;
    Grenade* grenade = drop(GRENADE_TYPE_EXPLONADE, Vec2f(200.0f, 150.0f), Vec2f(0.0f, -300.0f), throwerGuid);
    const uint32_t id = grenade->id;
    const uint64_t fuseEnd = grenade->fuseStart + 2000;
    float highest = grenade->y;
    bool bounced = false;
    for (int i = 0; i < 100; ++i)
    {
        const float before = grenade->velocity.y;
        steps(1);
        highest = std::min(highest, grenade->y);
        bounced = bounced || (before < 0.0f && grenade->velocity.y > 0.0f);
    }
    // Its box stops on the ceiling's bottom edge (y 128): the centre 4 px below.
    EXPECT_EQ(highest, 132.0f);
    EXPECT_TRUE(bounced);
    // At rest on the floor (y 160) long before its fuse ends: its 8 px box settles on the floor
    // (y 156) again whenever gravity has pulled it a pixel down.
    EXPECT_GE(grenade->y, 156.0f);
    EXPECT_LT(grenade->y, 157.0f);
    EXPECT_EQ(grenade->velocity.x, 0.0f);
    EXPECT_LT(grenade->velocity.y, 50.0f);
    EXPECT_EQ(grenade->x, 200.0f);

    advanceRoundTimeTo(fuseEnd);
    ASSERT_EQ(g_grenadeManager.getGrenade(id), grenade);
    EXPECT_TRUE(sent(throwerGuid, ID_GRENADE_DESTROY).empty());
    steps(1);
    EXPECT_EQ(g_grenadeManager.getGrenade(id), nullptr);
    EXPECT_EQ(destroyedIds(sent(throwerGuid, ID_GRENADE_DESTROY)), std::vector<uint32_t>{id});
    Vec2f blast;
    ASSERT_TRUE(effectAt(throwerGuid, EFFECT_EXPLOSION_EXPLONADE, blast));
    EXPECT_EQ(blast.x, 200.0f);
    EXPECT_NEAR(blast.y, 156.5f, 0.5f);
}

TEST_F(Grenades, BouncesHalveTheSpeedAndSlowGrenadesStop)
{
    struct Case
    {
        Vec2f velocity;
        bool hitX;
        bool hitY;
        Vec2f after;
    };
    // Explonade: weight 12, slide friction 1; the round's friction 1.2 on a map of factor 1.
    const float slide = 0.015f * 12.0f * 1.2f * 200.0f;
    const Case cases[] = {
        {Vec2f(0.0f, 300.0f), false, true, Vec2f(0.0f, -150.0f)},
        {Vec2f(0.0f, 40.0f), false, true, Vec2f(0.0f, 0.0f)},
        {Vec2f(0.0f, 50.0f), false, true, Vec2f(0.0f, 0.0f)},
        {Vec2f(0.0f, 51.0f), false, true, Vec2f(0.0f, -25.5f)},
        {Vec2f(20.0f, 40.0f), false, true, Vec2f(0.0f, 0.0f)},
        {Vec2f(100.0f, 40.0f), false, true, Vec2f(100.0f - slide, 0.0f)},
        {Vec2f(100.0f, 0.0f), true, false, Vec2f(-50.0f, 0.0f)},
        {Vec2f(-20.0f, 0.0f), true, false, Vec2f(0.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        Grenade* grenade = drop(GRENADE_TYPE_EXPLONADE, Vec2f(200.0f, 60.0f), c.velocity, throwerGuid);
        EXPECT_FALSE(g_grenadeManager.onHitMap(grenade, c.hitX, c.hitY));
        EXPECT_NEAR(grenade->velocity.x, c.after.x, 0.001f) << c.velocity.x << " " << c.velocity.y;
        EXPECT_NEAR(grenade->velocity.y, c.after.y, 0.001f) << c.velocity.x << " " << c.velocity.y;
    }
    // A Valkondis only stops falling: it slides and never goes off on tiles.
    Grenade* valkondis = drop(GRENADE_TYPE_VALKONDIS, Vec2f(200.0f, 60.0f), Vec2f(80.0f, 90.0f), throwerGuid);
    EXPECT_FALSE(g_grenadeManager.onHitMap(valkondis, true, true));
    EXPECT_EQ(valkondis->velocity, Vec2f(80.0f, 0.0f));
}

TEST_F(Grenades, AnExplonadeExplodesOnAPlayerItTouches)
{
    Grenade* grenade = drop(GRENADE_TYPE_EXPLONADE, Vec2f(290.0f, 142.0f), Vec2f(375.0f, 0.0f), throwerGuid);
    const uint32_t id = grenade->id;
    steps(2);
    EXPECT_EQ(g_grenadeManager.getGrenade(id), nullptr);
    EXPECT_EQ(destroyedIds(sent(victimGuid, ID_GRENADE_DESTROY)), std::vector<uint32_t>{id});
    Vec2f blast;
    ASSERT_TRUE(effectAt(victimGuid, EFFECT_EXPLOSION_EXPLONADE, blast));
    // Within half the radius of 42: the whole damage of 70.
    EXPECT_LT((blast - victim->getCenterPos()).getLength(), 21.0f);
    EXPECT_EQ(victim->getHealth(), 30);
    EXPECT_EQ(thrower->getSauce(), 70);
    const std::vector<SentMessage> hits = sent(victimGuid, ID_PLAYER_HIT);
    ASSERT_EQ(hits.size(), 1u);
    MessageReader reader(hits[0].bytes);
    EXPECT_EQ(reader.u64(), victimGuid.g);
    EXPECT_EQ(static_cast<int16_t>(reader.u16()), 30);
    EXPECT_EQ(reader.u8(), DAMAGE_GRENADE);
    EXPECT_EQ(reader.u16(), GRENADE_TYPE_EXPLONADE);
    EXPECT_EQ(reader.record<Vec2f>(), blast);
}

TEST_F(Grenades, ExplosionDamageFallsWithDistanceAndCreditsTheOwner)
{
    const Vec2f centre = victim->getCenterPos();
    // 30 px away, beyond half the radius of 42: 70 x (1 - smoothstep(21, 42, 30)), cut to 42.
    Grenade* near = drop(GRENADE_TYPE_EXPLONADE, centre + Vec2f(30.0f, 0.0f), Vec2f(), throwerGuid);
    ExplosionManager::m_instance.createExplosion(near, true);
    EXPECT_EQ(victim->getHealth(), 58);
    EXPECT_EQ(thrower->getSauce(), 42);

    // A Senor Bombus 20 px away: the whole 128, a kill credited to its owner with the blast's force.
    server->clearMessages();
    Grenade* bombus = drop(GRENADE_TYPE_BOMBUS, victim->getCenterPos() + Vec2f(20.0f, 0.0f), Vec2f(), throwerGuid);
    const Vec2f at(bombus->x, bombus->y);
    ExplosionManager::m_instance.createExplosion(bombus, true);
    const std::vector<SentMessage> killed = sent(victimGuid, ID_PLAYER_KILLED);
    ASSERT_EQ(killed.size(), 1u);
    MessageReader reader(killed[0].bytes);
    EXPECT_EQ(reader.u64(), victimGuid.g);
    reader.record<Vec2f>();
    reader.record<PlayerInfo>();
    EXPECT_EQ(reader.u64(), throwerGuid.g);
    EXPECT_EQ(+reader.record<PlayerInfo>().kills, 1);
    EXPECT_EQ(reader.u8(), DAMAGE_GRENADE);
    EXPECT_EQ(reader.u16(), GRENADE_TYPE_BOMBUS);
    EXPECT_EQ(reader.record<Vec2f>(), at);
    EXPECT_EQ(reader.f32(), 1000.0f);
    EXPECT_EQ(thrower->getSauce(), 100);
}

TEST_F(Grenades, AnExplosionSetsOffEveryGrenadeInRangeOnceEvenAsTheChainRemovesThem)
{
    // Three Explonades 20 px apart (radius 42), a destructible tile only the first one reaches.
    map().tiles[9][4] = destructibleTile(100);
    Grenade* a = drop(GRENADE_TYPE_EXPLONADE, Vec2f(100.0f, 150.0f), Vec2f(), throwerGuid);
    Grenade* b = drop(GRENADE_TYPE_EXPLONADE, Vec2f(120.0f, 150.0f), Vec2f(), throwerGuid);
    Grenade* c = drop(GRENADE_TYPE_EXPLONADE, Vec2f(140.0f, 150.0f), Vec2f(), throwerGuid);
    const std::vector<uint32_t> ids = {a->id, b->id, c->id};
    ExplosionManager::m_instance.createExplosion(a, true);
    EXPECT_TRUE(g_grenadeManager.grenades.empty());
    EXPECT_EQ(destroyedIds(sent(throwerGuid, ID_GRENADE_DESTROY)), ids);
    const std::vector<uint16_t> effects = effectsAt(throwerGuid);
    EXPECT_EQ(std::count(effects.begin(), effects.end(), EFFECT_EXPLOSION_EXPLONADE), 3);
    // The first blast reaches its tile only after the chain: 70 x 0.74 = 51 at 28 px, a quarter of it.
    EXPECT_EQ(map().tiles[9][4].damage, 12);
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(effects.back(), EFFECT_DAMAGE_TILE);
}

TEST_F(Grenades, AnExplosionSetsOffGrenadesStrictlyWithinItsRadius)
{
    struct Case
    {
        float distance;  // from the exploding Explonade (radius 42)
        bool setOff;
    };
    for (const Case& c : {Case{41.5f, true}, Case{42.0f, false}})
    {
        Grenade* first = drop(GRENADE_TYPE_EXPLONADE, Vec2f(100.0f, 60.0f), Vec2f(), throwerGuid);
        Grenade* second = drop(GRENADE_TYPE_EXPLONADE, Vec2f(100.0f + c.distance, 60.0f), Vec2f(), throwerGuid);
        const uint32_t secondId = second->id;
        ExplosionManager::m_instance.createExplosion(first, true);
        EXPECT_EQ(g_grenadeManager.getGrenade(secondId) == nullptr, c.setOff) << c.distance;
        g_grenadeManager.clear();
    }
}

TEST_F(Grenades, GrenadesDestroyedOrMadeDuringTheWalkAreLookedUpAgain)
{
    // Walked last to first: the Splitter goes off first, its blast takes the Explonade before its turn,
    // and its fragments first move in the next step.
    advanceRoundTimeTo(1000);
    Grenade* explonade = drop(GRENADE_TYPE_EXPLONADE, Vec2f(230.0f, 60.0f), Vec2f(), throwerGuid);
    Grenade* splitter = drop(GRENADE_TYPE_SPLITTER1, Vec2f(250.0f, 60.0f), Vec2f(), throwerGuid);
    splitter->weight = 0.0f;
    const std::vector<uint32_t> ids = {splitter->id, explonade->id};
    splitter->fuseStart = roundTime() - 601;
    explonade->fuseStart = roundTime();
    steps(1);
    EXPECT_EQ(destroyedIds(sent(throwerGuid, ID_GRENADE_DESTROY)), ids);
    ASSERT_EQ(g_grenadeManager.grenades.size(), 3u);
    for (const Grenade* fragment : g_grenadeManager.grenades)
        EXPECT_EQ(Vec2f(fragment->x, fragment->y), Vec2f(250.0f, 60.0f));
    steps(1);
    for (const Grenade* fragment : g_grenadeManager.grenades)
        EXPECT_NE(Vec2f(fragment->x, fragment->y), Vec2f(250.0f, 60.0f));
}

TEST_F(Grenades, ASplitterBurstsIntoThreeFragmentsThatExplodeAfterTheirOwnFuse)
{
    place(*victim, 440.0f, ARENA_STAND_Y);
    struct Case
    {
        Vec2f velocity;
        RakNet::RakNetGUID owner;
    };
    // At rest a Splitter has no direction: its fragments fly up as from one thrown up. One whose
    // owner is gone makes them without an owner.
    const Case cases[] = {{Vec2f(0.0f, -100.0f), throwerGuid}, {Vec2f(0.0f, 0.0f), throwerGuid},
        {Vec2f(0.0f, -100.0f), RakNet::RakNetGUID(0x99)}};
    for (const Case& c : cases)
    {
        server->clearMessages();
        Grenade* splitter = drop(GRENADE_TYPE_SPLITTER1, Vec2f(250.0f, 60.0f), c.velocity, c.owner);
        splitter->deflectCharge = 1;
        const uint32_t first = g_grenadeManager.nextId;
        const size_t before = server->lines().size();
        EXPECT_TRUE(g_grenadeManager.onDetonate(splitter));
        Vec2f blast;
        EXPECT_TRUE(effectAt(throwerGuid, EFFECT_EXPLOSION_SPLITTER, blast));
        const std::vector<SentMessage> made = sent(throwerGuid, ID_GRENADES);
        ASSERT_EQ(made.size(), 1u);
        const std::vector<GrenadeRecord> fragments = readGrenades(made[0]);
        ASSERT_EQ(fragments.size(), 3u);
        const Vec2f velocities[] = {Vec2f(0.0f, -250.0f), Vec2f(125.0f, -216.50635f), Vec2f(-125.0f, -216.50635f)};
        const bool orphan = c.owner != throwerGuid;
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(fragments[i].type, GRENADE_TYPE_SPLITTER2);
            EXPECT_EQ(fragments[i].id, first + i);
            EXPECT_EQ(fragments[i].position, Vec2f(250.0f, 60.0f));
            EXPECT_NEAR(fragments[i].velocity.x, velocities[i].x, 0.01f);
            EXPECT_NEAR(fragments[i].velocity.y, velocities[i].y, 0.01f);
            EXPECT_EQ(fragments[i].deflectCharge, 1);
            EXPECT_EQ(fragments[i].fuseStart, roundTime());
            EXPECT_EQ(fragments[i].owner, orphan ? RakNet::UNASSIGNED_RAKNET_GUID.g : throwerGuid.g);
        }
        EXPECT_EQ(server->findLine("ServerGrenadeManager::onDetonate(): Warning: owner == NULL (splitter).", before,
                      true)
                      .has_value(),
            orphan);
        EXPECT_EQ(g_grenadeManager.grenades.size(), 3u);
        g_grenadeManager.clear();
    }

    // Each fragment goes off 2000 ms after the burst (they are caught in each other's blasts).
    server->clearMessages();
    Grenade* splitter = drop(GRENADE_TYPE_SPLITTER1, Vec2f(250.0f, 100.0f), Vec2f(), throwerGuid);
    const uint64_t burst = roundTime();
    g_grenadeManager.onDetonate(splitter);
    for (Grenade* fragment : g_grenadeManager.grenades)
        fragment->velocity = Vec2f(0.0f, 0.0f);
    advanceRoundTimeTo(burst + 2000);
    EXPECT_EQ(g_grenadeManager.grenades.size(), 3u);
    steps(1);
    EXPECT_TRUE(g_grenadeManager.grenades.empty());
    const std::vector<uint16_t> effects = effectsAt(throwerGuid);
    EXPECT_EQ(std::count(effects.begin(), effects.end(), EFFECT_EXPLOSION_SPLITTER_FRAGMENT), 3);

    // A Splitter that meets a player bursts without fragments.
    server->clearMessages();
    place(*victim, 300.0f, ARENA_STAND_Y);
    drop(GRENADE_TYPE_SPLITTER1, Vec2f(290.0f, 142.0f), Vec2f(320.0f, 0.0f), throwerGuid);
    steps(2);
    EXPECT_EQ(sent(throwerGuid, ID_GRENADE_DESTROY).size(), 1u);
    EXPECT_TRUE(sent(throwerGuid, ID_GRENADES).empty());
    EXPECT_TRUE(g_grenadeManager.grenades.empty());
}

TEST_F(Grenades, ABlobusSticksWarnsHalfASecondBeforeItsFuseAndExplodesOnItsHolder)
{
    Grenade* blobus = drop(GRENADE_TYPE_BLOBUS, Vec2f(290.0f, 142.0f), Vec2f(375.0f, 0.0f), throwerGuid);
    const uint32_t id = blobus->id;
    for (int i = 0; i < 5 && (blobus->flags & GRENADE_FLAG_STUCK) == 0; ++i)
        steps(1);
    ASSERT_TRUE((blobus->flags & GRENADE_FLAG_STUCK) != 0);
    const uint64_t stuckAt = roundTime();
    EXPECT_EQ(blobus->fuseStart, stuckAt);
    EXPECT_EQ(blobus->stuckTo, victimGuid);
    // About 11 px below the top: it follows a crouching player down.
    EXPECT_LT(blobus->stuckOffsetY, 13);
    EXPECT_EQ(blobus->flags, GRENADE_FLAG_STUCK | GRENADE_FLAG_STUCK_HIGH);
    const std::vector<SentMessage> updates = sent(victimGuid, ID_GRENADES_UPDATE);
    ASSERT_EQ(updates.size(), 1u);
    const GrenadeRecord stuck = readGrenades(updates[0]).at(0);
    EXPECT_EQ(stuck.stuckTo, victimGuid.g);
    EXPECT_EQ(stuck.stuckOffsetX, blobus->stuckOffsetX);
    EXPECT_EQ(stuck.flags, GRENADE_FLAG_STUCK | GRENADE_FLAG_STUCK_HIGH);
    Vec2f where;
    EXPECT_TRUE(effectAt(victimGuid, EFFECT_BLOBUS_STICK, where));

    // It goes where its holder goes; the velocity it kept still moves it one step's way from there.
    place(*victim, 200.0f, ARENA_STAND_Y);
    steps(1);
    const float dt = PHYSICS_UPDATE_INTERVAL / 1000.0f;
    EXPECT_NEAR(blobus->x, static_cast<int>(victim->x) + blobus->stuckOffsetX + dt * blobus->velocity.x, 0.001f);
    EXPECT_NEAR(blobus->y, static_cast<int>(victim->y) + blobus->stuckOffsetY + dt * blobus->velocity.y, 0.001f);

    advanceRoundTimeTo(stuckAt + 3500);
    EXPECT_EQ(sent(victimGuid, ID_GRENADES_UPDATE).size(), 1u);
    steps(1);
    ASSERT_EQ(sent(victimGuid, ID_GRENADES_UPDATE).size(), 2u);
    EXPECT_EQ(readGrenades(sent(victimGuid, ID_GRENADES_UPDATE)[1]).at(0).flags,
        GRENADE_FLAG_STUCK | GRENADE_FLAG_STUCK_HIGH | GRENADE_FLAG_WARNED);
    advanceRoundTimeTo(stuckAt + 4000);
    EXPECT_EQ(g_grenadeManager.getGrenade(id), blobus);
    steps(1);
    EXPECT_EQ(g_grenadeManager.getGrenade(id), nullptr);
    EXPECT_EQ(victim->getHealth(), 100 - 66);
}

TEST_F(Grenades, AStuckBlobusFollowsACrouchingHolderDownOnlyWhenStuckHigh)
{
    for (const int16_t offset : {10, 16})
    {
        place(*victim, 300.0f, ARENA_STAND_Y);
        Grenade* blobus = drop(GRENADE_TYPE_BLOBUS, Vec2f(305.0f, ARENA_STAND_Y + offset), Vec2f(), throwerGuid);
        EXPECT_FALSE(g_grenadeManager.onHitPlayer(blobus, victim));
        EXPECT_EQ(blobus->stuckOffsetY, offset);
        victim->setState(PSTATE_CROUCHING);
        steps(1);
        EXPECT_EQ(blobus->y, static_cast<float>(static_cast<int>(victim->y) + offset + (offset < 13 ? 13 : 0)));
        victim->clearState(PSTATE_CROUCHING);
        g_grenadeManager.clear();
    }
}

TEST_F(Grenades, ABlobusOnAProtectedPlayerGoesOffAtOnceAndOneWhoseHolderLeavesToo)
{
    victim->setState(PSTATE_SPAWN_PROTECTED);
    Grenade* blobus = drop(GRENADE_TYPE_BLOBUS, Vec2f(305.0f, 142.0f), Vec2f(), throwerGuid);
    EXPECT_TRUE(g_grenadeManager.onHitPlayer(blobus, victim));
    EXPECT_TRUE(g_grenadeManager.grenades.empty());
    Vec2f blast;
    EXPECT_TRUE(effectAt(throwerGuid, EFFECT_EXPLOSION_BLOBUS, blast));
    victim->clearState(PSTATE_SPAWN_PROTECTED);

    server->clearMessages();
    blobus = drop(GRENADE_TYPE_BLOBUS, Vec2f(305.0f, 142.0f), Vec2f(), throwerGuid);
    EXPECT_FALSE(g_grenadeManager.onHitPlayer(blobus, victim));
    server->disconnect(victimGuid);
    steps(1);
    EXPECT_TRUE(g_grenadeManager.grenades.empty());
    EXPECT_TRUE(effectAt(throwerGuid, EFFECT_EXPLOSION_BLOBUS, blast));
}

TEST_F(Grenades, ATeleporbTakesItsOwnerToTheWallItReaches)
{
    Grenade* teleporb = drop(GRENADE_TYPE_TELEPORB, Vec2f(440.0f, 100.0f), Vec2f(750.0f, 0.0f), throwerGuid);
    const uint32_t id = teleporb->id;
    steps(1);
    const Vec2f before = thrower->getCenterPos();
    steps(1);
    EXPECT_EQ(g_grenadeManager.getGrenade(id), nullptr);
    // Against the wall at x 460: 18 px wide, he stands 4 px into it from its left, half his height
    // above it.
    EXPECT_EQ(thrower->x, 446.0f);
    EXPECT_EQ(thrower->y, 90.0f);
    EXPECT_EQ(thrower->velocity, Vec2f(0.01f, -0.01f));
    const std::vector<SentMessage> onPlayer = sent(victimGuid, ID_EFFECT_ON_PLAYER);
    ASSERT_EQ(onPlayer.size(), 1u);
    EXPECT_EQ(onPlayer[0].bytes.size(), 11u);
    MessageReader effect(onPlayer[0].bytes);
    EXPECT_EQ(effect.u16(), EFFECT_PLAYER_STOMP_END);
    EXPECT_EQ(effect.u64(), throwerGuid.g);
    std::vector<Vec2f> teleports;
    for (const SentMessage& message : sent(victimGuid, ID_EFFECT_AT_POSITION))
    {
        MessageReader reader(message.bytes);
        if (reader.u16() == EFFECT_TELEPORB_TELEPORT)
            teleports.push_back(reader.record<Vec2f>());
    }
    ASSERT_EQ(teleports.size(), 2u);
    EXPECT_NEAR(teleports[0].x, before.x, 1.0f);
    EXPECT_NEAR(teleports[0].y, before.y, 1.0f);
    EXPECT_EQ(teleports[1], Vec2f(455.0f, 101.0f));
    const std::vector<SentMessage> snaps = sent(victimGuid, ID_PLAYER_POSITION_SNAP);
    ASSERT_EQ(snaps.size(), 1u);
    MessageReader snap(snaps[0].bytes);
    EXPECT_EQ(snap.u64(), throwerGuid.g);
    EXPECT_EQ(snap.record<Vec2f>(), Vec2f(446.0f, 90.0f));
    EXPECT_EQ(destroyedIds(sent(victimGuid, ID_GRENADE_DESTROY)), std::vector<uint32_t>{id});

    // With its owner dead it only disappears.
    server->clearMessages();
    g_playerManager.killPlayer(thrower, nullptr, DAMAGE_DEADLY_TILE, 0, Vec2f(), 0.0f);
    drop(GRENADE_TYPE_TELEPORB, Vec2f(440.0f, 100.0f), Vec2f(750.0f, 0.0f), throwerGuid);
    steps(2);
    EXPECT_TRUE(g_grenadeManager.grenades.empty());
    EXPECT_EQ(sent(victimGuid, ID_GRENADE_DESTROY).size(), 1u);
    EXPECT_TRUE(sent(victimGuid, ID_EFFECT_ON_PLAYER).empty());
    EXPECT_TRUE(sent(victimGuid, ID_PLAYER_POSITION_SNAP).empty());
}

TEST_F(Grenades, ATeleporbTakesItsOwnerOntoTheFloorOrUnderTheCeilingItReaches)
{
    struct Case
    {
        const char* name;
        Vec2f from;
        float speed;
        Vec2f at;
        float nudge;
    };
    // Falling, it comes to rest with its box on the floor (y 156.25): he stands 34 px above it.
    // Rising, it stops under the ceiling (y 19.75): he hangs 4 px above it. Half his width left
    // of it either way, as it has no horizontal speed.
    const Case cases[] = {
        {"floor", Vec2f(200.0f, 150.0f), 750.0f, Vec2f(191.0f, 122.25f), 0.01f},
        {"ceiling", Vec2f(200.0f, 24.0f), -750.0f, Vec2f(191.0f, 15.75f), -0.01f},
    };
    for (const Case& c : cases)
    {
        place(*thrower, 40.0f, ARENA_STAND_Y);
        drop(GRENADE_TYPE_TELEPORB, c.from, Vec2f(0.0f, c.speed), throwerGuid);
        // The grenades' part of a step alone: his own part would end the climb first.
        const uint32_t climbing = PSTATE_ON_LADDER | PSTATE_CLIMBING | PSTATE_HANGING | PSTATE_HANG_MOVING;
        thrower->setState(climbing);
        g_grenadeManager.update();
        EXPECT_TRUE(g_grenadeManager.grenades.empty()) << c.name;
        EXPECT_EQ(Vec2f(thrower->x, thrower->y), c.at) << c.name;
        EXPECT_EQ(thrower->velocity, Vec2f(-0.01f, c.nudge)) << c.name;
        EXPECT_FALSE(thrower->hasState(climbing)) << c.name;
    }
}

TEST_F(Grenades, ATeleporbThatReachesAPlayerSwapsHimWithItsOwner)
{
    const Vec2f throwerAt(thrower->x, thrower->y);
    const Vec2f victimAt(victim->x, victim->y);
    drop(GRENADE_TYPE_TELEPORB, Vec2f(290.0f, 142.0f), Vec2f(750.0f, 0.0f), throwerGuid);
    // Both stand still: the step's own movement leaves them where they are.
    steps(1);
    EXPECT_TRUE(g_grenadeManager.grenades.empty());
    EXPECT_NEAR(thrower->x, victimAt.x, 0.5f);
    EXPECT_NEAR(victim->x, throwerAt.x, 0.5f);
    std::vector<uint64_t> stompEnds;
    for (const SentMessage& message : sent(throwerGuid, ID_EFFECT_ON_PLAYER))
    {
        MessageReader reader(message.bytes);
        EXPECT_EQ(reader.u16(), EFFECT_PLAYER_STOMP_END);
        stompEnds.push_back(reader.u64());
    }
    EXPECT_EQ(stompEnds, (std::vector<uint64_t>{victimGuid.g, throwerGuid.g}));
    const std::vector<SentMessage> snaps = sent(throwerGuid, ID_PLAYER_POSITION_SNAP);
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(MessageReader(snaps[0].bytes).u64(), victimGuid.g);
    EXPECT_EQ(MessageReader(snaps[1].bytes).u64(), throwerGuid.g);
    const std::vector<uint16_t> effects = effectsAt(throwerGuid);
    EXPECT_EQ(std::count(effects.begin(), effects.end(), EFFECT_TELEPORB_TELEPORT), 2);
}

TEST_F(Grenades, AFrozenFuseWaitsButASenorBombusCannotBeStopped)
{
    Grenade* explonade = drop(GRENADE_TYPE_EXPLONADE, Vec2f(200.0f, 60.0f), Vec2f(50.0f, 0.0f), throwerGuid);
    Grenade* bombus = drop(GRENADE_TYPE_BOMBUS, Vec2f(100.0f, 60.0f), Vec2f(50.0f, 0.0f), throwerGuid);
    const uint64_t explonadeStart = explonade->fuseStart;
    const uint64_t bombusStart = bombus->fuseStart;
    freeze(*thrower);
    steps(67);
    // Frozen in the air; the Explonade's fuse moved 15 ms per step, the Bombus's not at all.
    EXPECT_EQ(explonade->x, 200.0f);
    EXPECT_EQ(explonade->velocity, Vec2f(50.0f, 0.0f));
    EXPECT_EQ(explonade->fuseStart, explonadeStart + 67 * 15);
    EXPECT_EQ(bombus->fuseStart, bombusStart);
}

TEST_F(Grenades, AFrozenGrenadeStillMeetsPlayers)
{
    freeze(*thrower);
    const uint32_t id = drop(GRENADE_TYPE_EXPLONADE, victim->getCenterPos(), Vec2f(), throwerGuid)->id;
    steps(1);
    EXPECT_EQ(g_grenadeManager.getGrenade(id), nullptr);
    EXPECT_EQ(destroyedIds(sent(victimGuid, ID_GRENADE_DESTROY)), std::vector<uint32_t>{id});
    EXPECT_LT(victim->getHealth(), 100);
}

TEST_F(Grenades, ContactsByType)
{
    struct Case
    {
        uint16_t type;
        bool gone;
        uint16_t effect;
    };
    // What touching a player does: explode, detonate their own way, stick, or nothing.
    const Case cases[] = {
        {GRENADE_TYPE_EXPLONADE, true, EFFECT_EXPLOSION_EXPLONADE},
        {GRENADE_TYPE_VALKONDIS, true, EFFECT_EXPLOSION_VALKONDIS},
        {GRENADE_TYPE_DEFLECTONADE, true, EFFECT_DEFLECTONADE_DEFLECT},
        {GRENADE_TYPE_MUSH, true, EFFECT_MUSH_DESTROY},
        {GRENADE_TYPE_INFROOM, true, EFFECT_INFROOM_DESTROY},
        {GRENADE_TYPE_ZROOM, true, EFFECT_ZROOM_DESTROY},
        {GRENADE_TYPE_BOMBUS, false, 0},
    };
    for (const Case& c : cases)
    {
        victim->playerInfo.health = 100;
        server->clearMessages();
        Grenade* grenade = drop(c.type, Vec2f(305.0f, 142.0f), Vec2f(), throwerGuid);
        EXPECT_EQ(g_grenadeManager.onHitPlayer(grenade, victim), c.gone) << c.type;
        EXPECT_EQ(g_grenadeManager.grenades.empty(), c.gone) << c.type;
        Vec2f where;
        if (c.effect != 0)
        {
            EXPECT_TRUE(effectAt(throwerGuid, c.effect, where)) << c.type;
        }
        // The Infroom's and the Electroom's explosions have no visual: no message of it.
        const std::vector<uint16_t> effects = effectsAt(throwerGuid);
        EXPECT_EQ(std::count(effects.begin(), effects.end(), EFFECT_EXPLOSION_NONE), 0) << c.type;
        g_grenadeManager.clear();
    }
    // The two clouds stay in the object manager for their 500 ms; the large zap is gone at once.
    EXPECT_EQ(ServerObjectManager::m_instance.objects.size(), 2u);
    steps(34);
    EXPECT_TRUE(ServerObjectManager::m_instance.objects.empty());
}

TEST_F(Grenades, ScriptsGrenadesWaitForTheScriptToReleaseThem)
{
    EXPECT_EQ(g_grenadeManager.luaCreateGrenade(GRENADE_TYPE_SPLITTER2, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(g_grenadeManager.luaCreateGrenade(11, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(g_grenadeManager.luaCreateGrenade(0, 0, 0, 0, 0), nullptr);
    const uint32_t first = g_grenadeManager.nextId;
    Grenade* a = g_grenadeManager.luaCreateGrenade(GRENADE_TYPE_MUSH, 100.0f, 60.0f, 0.0f, 0.0f);
    Grenade* b = g_grenadeManager.luaCreateGrenade(GRENADE_TYPE_EXPLONADE, 120.0f, 60.0f, 0.0f, 0.0f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->fuseStart, roundTime());
    EXPECT_EQ(a->fuseStart, 0u);
    EXPECT_EQ(b->owner, RakNet::UNASSIGNED_RAKNET_GUID);
    steps(3);
    // The step neither moves nor announces them.
    EXPECT_EQ(b->y, 60.0f);
    EXPECT_TRUE(sent(throwerGuid, ID_GRENADES).empty());
    EXPECT_EQ(g_grenadeManager.findGrenade(a->id), a);
    EXPECT_EQ(g_grenadeManager.getGrenade(a->id), nullptr);

    g_grenadeManager.luaAddGrenades();
    const std::vector<SentMessage> made = sent(throwerGuid, ID_GRENADES);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(readGrenades(made[0]).at(0).id, first + 1);
    EXPECT_EQ(readGrenades(made[1]).at(0).id, first);
    EXPECT_EQ(g_grenadeManager.getGrenade(a->id), a);
    EXPECT_TRUE(g_grenadeManager.pending.empty());
}

TEST_F(Grenades, ManyRecordsGoInSeveralMessagesOfAtMost65535)
{
    for (int i = 0; i < 65536; ++i)
        drop(GRENADE_TYPE_MUSH, Vec2f(100.0f, 60.0f), Vec2f(), throwerGuid);
    g_grenadeManager.sendPlayerGrenadesToAll(thrower);
    const std::vector<SentMessage> all = sent(victimGuid, ID_GRENADES_UPDATE);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(MessageReader(all[0].bytes).u16(), 65535);
    EXPECT_EQ(all[0].bytes.size(), 3u + 65535u * 71u);
    EXPECT_EQ(MessageReader(all[1].bytes).u16(), 1);
}

class GrenadeDeflection : public Grenades
{
protected:
    // The victim's Deflectonade at (300, 100) opens its 80 x 80 area.
    void detonateDeflectonade(RakNet::RakNetGUID owner)
    {
        Grenade* deflectonade = drop(GRENADE_TYPE_DEFLECTONADE, Vec2f(300.0f, 100.0f), Vec2f(), owner);
        EXPECT_TRUE(g_grenadeManager.onDetonate(deflectonade));
    }
};

TEST_F(GrenadeDeflection, ADeflectonadesAreaTurnsOthersObjectsBackToItsOwner)
{
    Grenade* explonade = drop(GRENADE_TYPE_EXPLONADE, Vec2f(320.0f, 100.0f), Vec2f(-100.0f, 30.0f), throwerGuid);
    Grenade* bombus = drop(GRENADE_TYPE_BOMBUS, Vec2f(280.0f, 110.0f), Vec2f(100.0f, 0.0f), throwerGuid);
    Projectile* slug = new Projectile(PROJECTILE_TYPE_BESCO, g_projectileManager.takeId(), throwerGuid,
        Vec2f(310.0f, 90.0f), Vec2f(-300.0f, 0.0f));
    g_projectileManager.add(slug);
    explonade->fuseStart = 5;
    bombus->fuseStart = 5;
    detonateDeflectonade(victimGuid);

    EXPECT_EQ(explonade->owner, victimGuid);
    EXPECT_EQ(explonade->deflectCharge, 1);
    EXPECT_EQ(explonade->velocity, Vec2f(100.0f, -30.0f));
    EXPECT_EQ(explonade->fuseStart, roundTime());
    EXPECT_EQ(bombus->owner, victimGuid);
    EXPECT_EQ(bombus->fuseStart, 5u) << "a Senor Bombus keeps its fuse";
    EXPECT_EQ(slug->owner, victimGuid);
    EXPECT_EQ(slug->deflectCharge, 1);
    EXPECT_EQ(victim->deflects, 3u);
    // The burst, then the projectiles' turn, then the grenades'.
    const std::vector<uint16_t> effects = effectsAt(throwerGuid);
    ASSERT_EQ(effects.size(), 4u);
    EXPECT_EQ(effects[0], EFFECT_DEFLECTONADE_DEFLECT);
    EXPECT_EQ(effects[1], EFFECT_DEFLECT_HIT);
    EXPECT_EQ(sent(throwerGuid, ID_PROJECTILES_UPDATE).size(), 1u);
    const std::vector<SentMessage> updates = sent(throwerGuid, ID_GRENADES_UPDATE);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(readGrenades(updates[1]).at(0).owner, victimGuid.g);
    ASSERT_EQ(g_activeDeflects.size(), 1u);
    EXPECT_EQ(g_activeDeflects[0].x, 260);
    EXPECT_EQ(g_activeDeflects[0].y, 60);
    EXPECT_EQ(g_activeDeflects[0].width, 80);
    EXPECT_EQ(g_activeDeflects[0].duration, 366u);
}

TEST_F(GrenadeDeflection, OwnStuckAndTeammatesGrenadesPassAndTheAreaLasts366Ms)
{
    g_serverSettings.teamGame = 1;
    g_serverSettings.friendlyFire = 0;
    victim->playerInfo.team = TEAM_RED;
    thrower->playerInfo.team = TEAM_RED;
    Grenade* own = drop(GRENADE_TYPE_EXPLONADE, Vec2f(310.0f, 100.0f), Vec2f(), victimGuid);
    Grenade* mate = drop(GRENADE_TYPE_EXPLONADE, Vec2f(290.0f, 100.0f), Vec2f(), throwerGuid);
    detonateDeflectonade(victimGuid);
    EXPECT_EQ(own->deflectCharge, 0);
    EXPECT_EQ(mate->deflectCharge, 0);

    // A stuck Blobus of an enemy is never turned.
    thrower->playerInfo.team = TEAM_BLUE;
    Grenade* stuck = drop(GRENADE_TYPE_BLOBUS, Vec2f(300.0f, 95.0f), Vec2f(), throwerGuid);
    stuck->flags |= GRENADE_FLAG_STUCK;
    stuck->stuckTo = victimGuid;
    g_grenadeManager.updateNewDeflect();
    EXPECT_EQ(stuck->deflectCharge, 0);
    EXPECT_EQ(mate->deflectCharge, 1);

    // 366 ms after it opened it still turns what comes in; a millisecond later it is gone.
    DeflectInfo& area = g_activeDeflects.at(0);
    Grenade* late = drop(GRENADE_TYPE_EXPLONADE, Vec2f(300.0f, 100.0f), Vec2f(), throwerGuid);
    area.start = g_timer.elapsedTime - 366;
    EXPECT_FALSE(g_grenadeManager.updateDeflect(0));
    EXPECT_EQ(late->deflectCharge, 1);
    g_activeDeflects.at(0).start = g_timer.elapsedTime - 367;
    EXPECT_TRUE(g_grenadeManager.updateDeflect(0));
    EXPECT_TRUE(g_activeDeflects.empty());
}

TEST_F(GrenadeDeflection, AGrenadeDeflectedPastItsLastChargeBlowsUp)
{
    Grenade* explonade = drop(GRENADE_TYPE_EXPLONADE, Vec2f(320.0f, 100.0f), Vec2f(), throwerGuid);
    explonade->deflectCharge = 4;
    const uint32_t id = explonade->id;
    detonateDeflectonade(victimGuid);
    EXPECT_EQ(g_grenadeManager.getGrenade(id), nullptr);
    Vec2f blast;
    ASSERT_TRUE(effectAt(throwerGuid, EFFECT_EXPLOSION_DEFLECT_OVERCHARGE, blast));
    EXPECT_EQ(blast, Vec2f(320.0f, 100.0f));
    // Its damage is 0: the victim, in reach, loses the least a blast takes, and nobody is credited.
    EXPECT_EQ(victim->getHealth(), 99);
    EXPECT_EQ(victim->getSauce(), 0);
    EXPECT_EQ(thrower->getSauce(), 0);
}

TEST_F(GrenadeDeflection, AnAreaWhoseOwnerIsGoneIsAppliedByNeitherManager)
{
    // A script's Deflectonade has no owner: the projectiles' turn removes its area at once. The
    // grenades' turn must neither complain about it nor apply another area in its place.
    const size_t before = server->lines().size();
    detonateDeflectonade(RakNet::UNASSIGNED_RAKNET_GUID);
    EXPECT_TRUE(g_activeDeflects.empty());
    EXPECT_FALSE(server->findLine("SGM::updateDeflect(): Invalid index.", before).has_value());

    // An older area of the victim's, not yet applied to an Explonade that just came into it.
    DeflectInfo older;
    older.owner = victimGuid;
    older.start = g_timer.elapsedTime;
    older.duration = 366;
    older.x = 0;
    older.y = 0;
    older.width = 80;
    older.height = 80;
    g_activeDeflects.push_back(older);
    Grenade* explonade = drop(GRENADE_TYPE_EXPLONADE, Vec2f(40.0f, 40.0f), Vec2f(), throwerGuid);
    detonateDeflectonade(RakNet::UNASSIGNED_RAKNET_GUID);
    EXPECT_EQ(explonade->deflectCharge, 0);
    EXPECT_EQ(g_activeDeflects.size(), 1u);
    // Its own turn comes with the step.
    steps(1);
    EXPECT_EQ(explonade->deflectCharge, 1);
}

TEST_F(Grenades, AttractTurnsOnlyTheLooseAttractableGrenadesOfThePlayer)
{
    Grenade* explonade = drop(GRENADE_TYPE_EXPLONADE, Vec2f(100.0f, 60.0f), Vec2f(0.0f, -200.0f), throwerGuid);
    Grenade* valkondis = drop(GRENADE_TYPE_VALKONDIS, Vec2f(120.0f, 60.0f), Vec2f(0.0f, -200.0f), throwerGuid);
    Grenade* stuck = drop(GRENADE_TYPE_BLOBUS, Vec2f(140.0f, 60.0f), Vec2f(0.0f, -200.0f), throwerGuid);
    stuck->flags |= GRENADE_FLAG_STUCK;
    Grenade* other = drop(GRENADE_TYPE_EXPLONADE, Vec2f(160.0f, 60.0f), Vec2f(0.0f, -200.0f), victimGuid);
    g_grenadeManager.attract(300, 60, thrower);
    EXPECT_NEAR(explonade->velocity.x, 200.0f, 0.001f);
    EXPECT_NEAR(explonade->velocity.y, 0.0f, 0.001f);
    EXPECT_EQ(valkondis->velocity, Vec2f(0.0f, -200.0f));
    EXPECT_EQ(stuck->velocity, Vec2f(0.0f, -200.0f));
    EXPECT_EQ(other->velocity, Vec2f(0.0f, -200.0f));
    // Every grenade of his goes out again, turned or not.
    const std::vector<SentMessage> updates = sent(victimGuid, ID_GRENADES_UPDATE);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(readGrenades(updates[0]).size(), 3u);
}

TEST_F(Grenades, OnceAKillEndsTheRoundTheGrenadeWalkStops)
{
    g_serverSettings.scoreLimit = 1;
    g_serverSettings.scoreLimitValue = 1;
    advanceRoundTimeTo(3000);
    victim->playerInfo.health = 1;
    // Walked last to first: the Explonade on the victim goes off first and kills him.
    Grenade* flying = drop(GRENADE_TYPE_EXPLONADE, Vec2f(100.0f, 60.0f), Vec2f(0.0f, -100.0f), throwerGuid);
    Grenade* onVictim = drop(GRENADE_TYPE_EXPLONADE, victim->getCenterPos(), Vec2f(), throwerGuid);
    onVictim->fuseStart = roundTime() - 2001;
    const uint32_t flyingId = flying->id;
    steps(1);
    ASSERT_EQ(g_round->getRoundState(), ROUND_STATE_INTERMISSION);
    EXPECT_EQ(g_grenadeManager.getGrenade(flyingId), flying);
    EXPECT_EQ(Vec2f(flying->x, flying->y), Vec2f(100.0f, 60.0f));
    EXPECT_EQ(flying->velocity, Vec2f(0.0f, -100.0f));
}
