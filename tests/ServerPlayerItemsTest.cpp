// Weapon and grenade pick-ups on the in-process server: switching with the use key, topping up,
// the limits, who hears of it, and spawners that offer what the catalogue does not know.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "GrenadeType.h"
#include "Weapon.h"
#include "WeaponsFixture.h"

namespace
{
OutMessage useKey()
{
    return OutMessage(ID_PLAYER_ACTION).u32(4);
}
}

class Pickups : public WeaponsTest
{
protected:
    // A Billy spawner and an Explonade spawner under the spawn point; an onlooker stands away.
    void SetUp() override
    {
        Arena arena = room();
        arena.weaponSpawners = {{Vec2f(ARENA_SPAWN_X, ARENA_FLOOR_Y), WEAPON_BILLY}};
        arena.grenadeSpawners = {{Vec2f(ARENA_SPAWN_X, ARENA_FLOOR_Y), GRENADE_TYPE_EXPLONADE}};
        start(arena);
        player = spawn("Taker", guid);
        onlooker = spawn("Onlooker", onlookerGuid, 300.0f, ARENA_STAND_Y);
        ASSERT_NE(player, nullptr);
        ASSERT_NE(onlooker, nullptr);
        ASSERT_EQ(+map().weaponSpawners.at(0).currentItem, WEAPON_BILLY);
        ASSERT_EQ(+map().grenadeSpawners.at(0).currentItem, GRENADE_TYPE_EXPLONADE);
        server->clearMessages();
    }

    ServerMap& map() { return *g_round->getMap(); }

    // The item of a spawner message: index and item.
    static std::pair<uint32_t, uint16_t> spawnerItem(const SentMessage& message)
    {
        MessageReader reader(message.bytes);
        const uint32_t index = reader.u32();
        return {index, reader.u16()};
    }

    ServerPlayer* player = nullptr;
    ServerPlayer* onlooker = nullptr;
    RakNet::RakNetGUID guid;
    RakNet::RakNetGUID onlookerGuid;
};

TEST_F(Pickups, WalkingOverAnotherItemTakesNothingTheUseKeySwitches)
{
    steps(3);
    EXPECT_EQ(+player->playerInfo.weaponId, WEAPON_NONE);
    EXPECT_EQ(+player->playerInfo.grenadeTypeId, GRENADE_TYPE_NONE);
    for (const uint8_t id : {ID_WEAPON_PICKUP, ID_GRENADE_PICKUP, ID_WEAPON_SPAWNER, ID_GRENADE_SPAWNER})
        EXPECT_TRUE(sent(guid, id).empty()) << int(id);

    player->setState(PSTATE_SPAWN_PROTECTED);
    server->send(guid, useKey());
    steps(1);
    EXPECT_EQ(+player->playerInfo.weaponId, WEAPON_BILLY);
    EXPECT_EQ(+player->playerInfo.ammo, 12);
    EXPECT_EQ(+player->playerInfo.grenadeTypeId, GRENADE_TYPE_EXPLONADE);
    EXPECT_EQ(+player->playerInfo.grenadeCount, 1);
    EXPECT_FALSE(player->hasState(PSTATE_SPAWN_PROTECTED));

    // Everybody hears of the weapon and the emptied spawners; only the taker of his grenades.
    for (const RakNet::RakNetGUID& to : {guid, onlookerGuid})
    {
        const std::vector<SentMessage> weapon = sent(to, ID_WEAPON_PICKUP);
        ASSERT_EQ(weapon.size(), 1u);
        MessageReader reader(weapon[0].bytes);
        EXPECT_EQ(reader.u64(), guid.g);
        EXPECT_EQ(reader.u16(), WEAPON_BILLY);
        EXPECT_EQ(reader.u16(), 12);
        ASSERT_EQ(sent(to, ID_WEAPON_SPAWNER).size(), 1u);
        EXPECT_EQ(spawnerItem(sent(to, ID_WEAPON_SPAWNER)[0]), std::make_pair(0u, uint16_t(0)));
        ASSERT_EQ(sent(to, ID_GRENADE_SPAWNER).size(), 1u);
        EXPECT_EQ(spawnerItem(sent(to, ID_GRENADE_SPAWNER)[0]), std::make_pair(0u, uint16_t(0)));
    }
    const std::vector<SentMessage> grenade = sent(guid, ID_GRENADE_PICKUP);
    ASSERT_EQ(grenade.size(), 1u);
    EXPECT_EQ(grenade[0].bytes, (std::vector<uint8_t>{165, 1, 0x00, GRENADE_TYPE_EXPLONADE}));
    EXPECT_TRUE(sent(onlookerGuid, ID_GRENADE_PICKUP).empty());
    EXPECT_EQ(+map().weaponSpawners[0].currentItem, 0);
    EXPECT_EQ(+map().grenadeSpawners[0].currentItem, 0);
    // The refill waits for the whole respawn time again.
    EXPECT_FALSE(map().weaponSpawnerTimers[0].stopped);
    EXPECT_LE(map().weaponSpawnerTimers[0].elapsedTime, uint64_t(PHYSICS_UPDATE_INTERVAL));
}

TEST_F(Pickups, AFreshWeaponFiresAtOnceEvenRightAfterAShot)
{
    player->pickupWeapon(WEAPON_SNIPER, -1);
    aim(*player, 249.0f, 142.0f);
    player->fireWeapon();
    server->clearMessages();
    server->send(guid, useKey());
    steps(1);
    ASSERT_EQ(+player->playerInfo.weaponId, WEAPON_BILLY);
    player->fireWeapon();
    EXPECT_EQ(sent(guid, ID_WEAPON_FIRED).size(), 1u);
}

TEST_F(Pickups, TheSameWeaponTopsUpToThreeLoadsAndAFullLoadLeavesTheSpawnerFilled)
{
    struct Case
    {
        uint16_t carried;
        uint16_t after;
        int added;  // -1: no message, the spawner stays filled
    };
    // The Billy's load is 12: at most 36 are carried; a command's 999 drops to 36.
    const Case cases[] = {{30, 36, 6}, {5, 17, 12}, {36, 36, -1}, {999, 36, -1}};
    for (const Case& c : cases)
    {
        player->pickupWeapon(WEAPON_BILLY, c.carried);
        map().weaponSpawners[0].currentItem = WEAPON_BILLY;
        server->clearMessages();
        steps(1);
        EXPECT_EQ(+player->playerInfo.ammo, c.after) << c.carried;
        const std::vector<SentMessage> ammo = sent(onlookerGuid, ID_AMMO_PICKUP);
        if (c.added < 0)
        {
            EXPECT_TRUE(ammo.empty()) << c.carried;
            EXPECT_EQ(+map().weaponSpawners[0].currentItem, WEAPON_BILLY) << c.carried;
            continue;
        }
        ASSERT_EQ(ammo.size(), 1u) << c.carried;
        MessageReader reader(ammo[0].bytes);
        EXPECT_EQ(reader.u64(), guid.g);
        EXPECT_EQ(reader.u16(), c.added) << c.carried;
        EXPECT_EQ(+map().weaponSpawners[0].currentItem, 0) << c.carried;
    }
}

TEST_F(Pickups, TheSameGrenadeAddsOneUpToItsLimit)
{
    struct Case
    {
        int32_t carried;
        uint8_t after;
        bool taken;
    };
    const Case cases[] = {{1, 2, true}, {7, 8, true}, {8, 8, false}, {255, 8, false}};
    for (const Case& c : cases)
    {
        player->pickupGrenade(GRENADE_TYPE_EXPLONADE, c.carried);
        map().grenadeSpawners[0].currentItem = GRENADE_TYPE_EXPLONADE;
        server->clearMessages();
        steps(1);
        EXPECT_EQ(+player->playerInfo.grenadeCount, c.after) << c.carried;
        EXPECT_EQ(sent(guid, ID_GRENADE_PICKUP).size(), c.taken ? 1u : 0u) << c.carried;
        EXPECT_TRUE(sent(onlookerGuid, ID_GRENADE_PICKUP).empty());
        EXPECT_EQ(+map().grenadeSpawners[0].currentItem, c.taken ? 0 : GRENADE_TYPE_EXPLONADE) << c.carried;
    }
    // Switching to another type gives exactly one.
    player->pickupGrenade(GRENADE_TYPE_BLOBUS, 5);
    map().grenadeSpawners[0].currentItem = GRENADE_TYPE_EXPLONADE;
    server->send(guid, useKey());
    steps(1);
    EXPECT_EQ(+player->playerInfo.grenadeTypeId, GRENADE_TYPE_EXPLONADE);
    EXPECT_EQ(+player->playerInfo.grenadeCount, 1);
}

TEST_F(Pickups, ASpawnerOfAGrenadeTheCatalogueDoesNotKnowIsEmpty)
{
    // Kept from the map file because no candidate could replace it.
    map().grenadeSpawners[0].currentItem = 300;
    map().grenadeSpawnerCandidates[0].clear();
    const size_t before = server->lines().size();
    server->send(guid, useKey());
    steps(5);
    EXPECT_EQ(+player->playerInfo.grenadeTypeId, GRENADE_TYPE_NONE);
    EXPECT_TRUE(sent(guid, ID_GRENADE_PICKUP).empty());
    EXPECT_EQ(+map().grenadeSpawners[0].currentItem, 300);
    EXPECT_EQ(server->lines().size(), before) << server->output(before);
}

TEST_F(Pickups, OnlySpawnedPlayersTakeItems)
{
    g_playerManager.killPlayer(player, nullptr, DAMAGE_DEADLY_TILE, 0, Vec2f(), 0.0f);
    place(*player, ARENA_SPAWN_X, ARENA_STAND_Y);
    player->keys = KEY_USE;
    player->checkWeaponSpawnerCollision(true);
    player->checkGrenadeSpawnerCollision(true);
    EXPECT_EQ(+map().weaponSpawners[0].currentItem, WEAPON_BILLY);
    EXPECT_EQ(+map().grenadeSpawners[0].currentItem, GRENADE_TYPE_EXPLONADE);
    EXPECT_EQ(+player->playerInfo.weaponId, WEAPON_NONE);
}

TEST_F(Pickups, CommandsGiveOnlyCatalogueWeaponsWithTheirLoadOrTheAmountAsked)
{
    player->pickupWeapon(11, -1);
    EXPECT_EQ(+player->playerInfo.weaponId, WEAPON_NONE);
    EXPECT_TRUE(server->messagesTo(guid).empty());
    player->pickupWeapon(WEAPON_INFERNUS, -1);
    EXPECT_EQ(+player->playerInfo.ammo, 200);
    player->pickupWeapon(WEAPON_INFERNUS, 999);
    EXPECT_EQ(+player->playerInfo.ammo, 999);
    player->pickupGrenade(GRENADE_TYPE_ZROOM, 300);
    EXPECT_EQ(+player->playerInfo.grenadeCount, 255);
}
