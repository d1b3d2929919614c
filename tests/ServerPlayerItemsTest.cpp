// Pick-ups on the in-process server: weapons and grenades (switching with the use key, topping up,
// the limits, who hears of it, spawners that offer what the catalogue does not know) and power-ups
// (the use key, the emptied and refilled spawner, a later joiner).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "GrenadeType.h"
#include "ServerPlayerPu.h"
#include "TestMessages.h"
#include "Weapon.h"
#include "WeaponsFixture.h"

namespace
{
using Bytes = std::vector<uint8_t>;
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
    server->send(guid, useKeyMessage());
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
    server->send(guid, useKeyMessage());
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
    server->send(guid, useKeyMessage());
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
    server->send(guid, useKeyMessage());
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

class PowerupSpawners : public WeaponsTest
{
protected:
    // A sauce spawner under the spawn point, refilled 5 s after it is emptied; a watcher stands away.
    void SetUp() override
    {
        Arena arena = room();
        arena.plPuSpawners = {{Vec2f(ARENA_SPAWN_X, ARENA_FLOOR_Y), PLPU_SAUCE}};
        arena.respawnSeconds = 5;
        start(arena);
        player = spawn("Taker", guid);
        watcher = spawn("Watcher", watcherGuid, 300.0f, ARENA_STAND_Y);
        ASSERT_NE(player, nullptr);
        ASSERT_NE(watcher, nullptr);
        ASSERT_EQ(+map().plPuSpawners.at(0).currentItem, PLPU_SAUCE);
        server->clearMessages();
    }

    ServerPlayer* player = nullptr;
    ServerPlayer* watcher = nullptr;
    RakNet::RakNetGUID guid;
    RakNet::RakNetGUID watcherGuid;
};

TEST_F(PowerupSpawners, TheUseKeyTakesThePowerupAndTheSpawnerRefillsAfterItsTime)
{
    // Walking over it takes nothing.
    steps(3);
    EXPECT_EQ(+player->playerInfo.powerups, 0u);
    EXPECT_TRUE(sent(watcherGuid, ID_POWERUP_SPAWNER).empty());

    player->setState(PSTATE_SPAWN_PROTECTED);
    server->send(guid, useKeyMessage());
    steps(1);
    EXPECT_FALSE(player->hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_TRUE(player->hasPowerup(PLPU_SAUCE));
    EXPECT_EQ(player->getSauce(), 100);
    EXPECT_EQ(+map().plPuSpawners[0].currentItem, PLPU_NONE);
    for (const RakNet::RakNetGUID& to : {guid, watcherGuid})
    {
        // The glass, the sauce, the power-up, then the emptied spawner with its four-byte item.
        const std::vector<uint8_t> told = {
            ID_EFFECT_ON_PLAYER, ID_PLAYER_INFO_INVENTORY, ID_POWERUP_PICKUP, ID_POWERUP_SPAWNER};
        std::vector<uint8_t> order;
        for (const SentMessage& message : server->messagesTo(to))
            if (std::find(told.begin(), told.end(), message.id()) != told.end())
                order.push_back(message.id());
        EXPECT_EQ(order, told);
        EXPECT_EQ(sent(to, ID_POWERUP_PICKUP).at(0).bytes, OutMessage(ID_POWERUP_PICKUP).u64(guid.g).u16(8).bytes());
        EXPECT_EQ(sent(to, ID_POWERUP_SPAWNER).at(0).bytes, (Bytes{191, 0, 0, 0, 0, 0, 0, 0, 0}));
    }

    // Let go of the key: the refill comes strictly after the 5 s, with a two-byte item.
    player->keys = 0;
    const uint64_t emptiedAt = map().plPuSpawnerTimers[0].startTime;
    server->passStep = 1;
    server->advance(emptiedAt + 5000 - server->clock().now());
    EXPECT_EQ(+map().plPuSpawners[0].currentItem, PLPU_NONE);
    server->clearMessages();
    server->advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(+map().plPuSpawners[0].currentItem, PLPU_SAUCE);
    for (const RakNet::RakNetGUID& to : {guid, watcherGuid})
        EXPECT_EQ(sent(to, ID_POWERUP_SPAWNER).at(0).bytes, (Bytes{191, 0, 0, 0, 0, 0, 8}));

    // Taken again: the pick-up again, still one object, its time from the start.
    server->advance(1000);
    server->send(guid, useKeyMessage());
    server->passStep = PHYSICS_UPDATE_INTERVAL;
    steps(1);
    EXPECT_EQ(sent(watcherGuid, ID_POWERUP_PICKUP).size(), 1u);
    ASSERT_EQ(player->powerupList.size(), 1u);
    EXPECT_LE(player->powerupList[0]->timer.elapsedTime, PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(+map().plPuSpawners[0].currentItem, PLPU_NONE);
}

TEST_F(PowerupSpawners, APlayerWhoJoinsLaterSeesThePowerup)
{
    server->send(guid, useKeyMessage());
    steps(1);
    ASSERT_TRUE(player->hasPowerup(PLPU_SAUCE));
    RakNet::RakNetGUID lateGuid;
    ASSERT_TRUE(spawnPlayer(*server, "Late", lateGuid));
    bool seen = false;
    for (const SentMessage& message : server->messagesTo(lateGuid))
    {
        if (message.id() != ID_PLAYER_DATA)
            continue;
        MessageReader reader(message.bytes);
        if (reader.u64() != guid.g)
            continue;
        reader.u8();
        for (int text = 0; text < 3; ++text)
            reader.text();
        const uint32_t skinSize = reader.u32();
        for (uint32_t i = 0; i < skinSize; ++i)
            reader.u8();
        reader.record<Vec2f>();
        const PlayerInfo info = reader.record<PlayerInfo>();
        EXPECT_TRUE(reader.ok());
        EXPECT_EQ(+info.powerups, 1u << PLPU_SAUCE);
        seen = true;
    }
    EXPECT_TRUE(seen);
}

TEST_F(PowerupSpawners, OnlySpawnedPlayersTakePowerups)
{
    g_playerManager.killPlayer(player, nullptr, DAMAGE_DEADLY_TILE, 0, Vec2f(), 0.0f);
    place(*player, ARENA_SPAWN_X, ARENA_STAND_Y);
    player->checkPlPuSpawnerCollision();
    EXPECT_EQ(+map().plPuSpawners[0].currentItem, PLPU_SAUCE);
    EXPECT_EQ(+player->playerInfo.powerups, 0u);
}
