// Weapons and grenades through the real server and protocol clients: taking a weapon with the use
// key and shooting another player; taking a grenade and throwing it until it goes off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Effects.h"
#include "GrenadeType.h"
#include "JoinHelper.h"
#include "Packets.h"
#include "Player.h"
#include "ProjectileType.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "Weapon.h"
#include "WeaponsFixture.h"

namespace
{
using namespace std::chrono_literals;

// Two spawn points, each over a weapon and a grenade spawner.
ServerSetup arenaSetup(int weapon, int grenade)
{
    Arena arena = room();
    const Vec2f left(40.0f, ARENA_STAND_Y);
    const Vec2f right(300.0f, ARENA_STAND_Y);
    arena.spawns = {left, right};
    for (const Vec2f& spawn : arena.spawns)
    {
        arena.weaponSpawners.push_back({Vec2f(spawn.x, ARENA_FLOOR_Y), weapon});
        arena.grenadeSpawners.push_back({Vec2f(spawn.x, ARENA_FLOOR_Y), grenade});
    }
    return arenaProcessSetup(arena, {{"PlayerSpawnProtectDuration", "0"}, {"PlayerStartSauce", "0"}});
}

}

TEST(WeaponsProcess, APlayerTakesAWeaponWithTheUseKeyAndShootsAnother)
{
    ServerProcess server(arenaSetup(WEAPON_SNIPER, GRENADE_TYPE_EXPLONADE));
    ASSERT_TRUE(server.startReady());
    TestClient first, second;
    ASSERT_TRUE(joinAndSpawn(first, server, "First"));
    ASSERT_TRUE(joinAndSpawn(second, server, "Second"));
    // Whoever stands on the left shoots the one on the right.
    const bool firstLeft = ownSpawn(first).x < ownSpawn(second).x;
    TestClient& shooter = firstLeft ? first : second;
    TestClient& target = firstLeft ? second : first;
    const Vec2f at = ownSpawn(shooter);

    shooter.send(useKeyMessage());
    const auto pickup = target.waitFor(ID_WEAPON_PICKUP);
    ASSERT_TRUE(pickup);
    MessageReader pickupReader = pickup->reader();
    EXPECT_EQ(pickupReader.u64(), shooter.guid().g);
    EXPECT_EQ(pickupReader.u16(), WEAPON_SNIPER);
    EXPECT_EQ(pickupReader.u16(), 8);
    const auto emptied = target.waitFor(ID_WEAPON_SPAWNER);
    ASSERT_TRUE(emptied);
    EXPECT_EQ(emptied->reader().u32(), 0u) << "the shooter's spawner is the first";

    // Aim at the target's eye height and pull the trigger.
    shooter.send(OutMessage(ID_AIM_POSITION).u16(400).u16(142));
    shooter.send(movementMessage(KEY_FIRE, at.x, at.y));
    const auto fired = target.waitFor(ID_WEAPON_FIRED);
    ASSERT_TRUE(fired);
    MessageReader firedReader = fired->reader();
    EXPECT_EQ(firedReader.u64(), shooter.guid().g);
    EXPECT_EQ(firedReader.u16(), 7);
    EXPECT_EQ(firedReader.u16(), 400);
    EXPECT_EQ(firedReader.u16(), 142);
    const auto made = target.waitFor(ID_PROJECTILES);
    ASSERT_TRUE(made);
    MessageReader madeReader = made->reader();
    ASSERT_EQ(madeReader.u16(), 1);
    const ProjectileRecord bullet = readProjectileRecord(madeReader);
    EXPECT_EQ(bullet.type, PROJECTILE_TYPE_SNIPER);
    EXPECT_EQ(bullet.owner, shooter.guid().g);
    // A player standing still creeps below a pixel: the eye height is 142 within that.
    EXPECT_EQ(bullet.position.x, at.x + 9.0f + 31.0f);
    EXPECT_NEAR(bullet.position.y, 142.0f, 1.0f);
    EXPECT_NEAR(bullet.velocity.x, 750.0f, 0.01f);
    EXPECT_EQ(madeReader.unreadBits(), 0u);

    const auto destroyed = target.waitFor(ID_PROJECTILE_DESTROY);
    ASSERT_TRUE(destroyed);
    MessageReader destroyedReader = destroyed->reader();
    EXPECT_EQ(destroyedReader.u32(), bullet.id);
    EXPECT_EQ(destroyedReader.u16(), EFFECT_SNIPER_HIT_PLAYER);
    const auto hit = target.waitFor(ID_PLAYER_HIT);
    ASSERT_TRUE(hit);
    MessageReader hitReader = hit->reader();
    EXPECT_EQ(hitReader.u64(), target.guid().g);
    EXPECT_EQ(static_cast<int16_t>(hitReader.u16()), 1);
    EXPECT_EQ(hitReader.u8(), 1);
    EXPECT_EQ(hitReader.u16(), PROJECTILE_TYPE_SNIPER);
}

TEST(WeaponsProcess, AThrownGrenadeIsAnnouncedAndGoesOffWhenItsFuseEnds)
{
    ServerProcess server(arenaSetup(WEAPON_BESCO, GRENADE_TYPE_EXPLONADE));
    ASSERT_TRUE(server.startReady());
    TestClient thrower, watcher;
    ASSERT_TRUE(joinAndSpawn(thrower, server, "Thrower"));
    ASSERT_TRUE(joinAndSpawn(watcher, server, "Watcher"));

    // The grenade itself is told to the taker alone; the emptied spawner to everybody.
    thrower.send(useKeyMessage());
    const auto pickup = thrower.waitFor(ID_GRENADE_PICKUP);
    ASSERT_TRUE(pickup);
    EXPECT_EQ(pickup->bytes, (std::vector<uint8_t>{165, 1, 0x00, GRENADE_TYPE_EXPLONADE}));
    EXPECT_TRUE(watcher.waitFor(ID_GRENADE_SPAWNER));
    EXPECT_TRUE(watcher.echo());
    EXPECT_EQ(watcher.count(ID_GRENADE_PICKUP), 0u);

    // Up into the room's air, away from everybody.
    const Vec2f at = ownSpawn(thrower);
    thrower.send(OutMessage(ID_THROW_GRENADE).u16(static_cast<uint16_t>(at.x + 9.0f)).u16(20).u16(0));
    const auto thrown = watcher.waitFor(ID_THROW_GRENADE);
    ASSERT_TRUE(thrown);
    MessageReader thrownReader = thrown->reader();
    EXPECT_EQ(thrownReader.u64(), thrower.guid().g);
    EXPECT_EQ(thrownReader.u16(), GRENADE_TYPE_EXPLONADE);
    EXPECT_EQ(thrownReader.u8(), 0);
    const auto made = watcher.waitFor(ID_GRENADES);
    ASSERT_TRUE(made);
    MessageReader madeReader = made->reader();
    ASSERT_EQ(madeReader.u16(), 1);
    const GrenadeRecord grenade = readGrenadeRecord(madeReader);
    EXPECT_EQ(grenade.type, GRENADE_TYPE_EXPLONADE);
    EXPECT_EQ(grenade.owner, thrower.guid().g);
    EXPECT_EQ(grenade.position.x, at.x + 9.0f);
    EXPECT_NEAR(grenade.position.y, at.y + 11.0f, 1.0f);
    const auto start = std::chrono::steady_clock::now();

    const auto destroyed = watcher.waitFor(ID_GRENADE_DESTROY, 5s);
    ASSERT_TRUE(destroyed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_EQ(destroyed->reader().u32(), grenade.id);
    bool visual = false;
    while (!visual)
    {
        const auto effect = watcher.waitFor(ID_EFFECT_AT_POSITION, 1s);
        if (!effect)
            break;
        visual = effect->reader().u16() == EFFECT_EXPLOSION_EXPLONADE;
    }
    EXPECT_TRUE(visual);
}
