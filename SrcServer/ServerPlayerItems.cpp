#include "ServerPlayer.h"

#include <algorithm>
#include <cstddef>

#include "BitStream.h"
#include "Clock.h"
#include "GrenadeType.h"
#include "GrenadeTypeManager.h"
#include "Main.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerMap.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "TimerC.h"
#include "Utility.h"
#include "Weapon.h"
#include "WeaponManager.h"

// Pick-ups of power-ups and the F come with the power-ups and Capture the F play: until then they
// do nothing.

namespace
{
// Contact boxes of the spawners from their position: x offset, y offset, width, height.
const IntRect WEAPON_SPAWNER_BOX(0, -32, 26, 48);
const IntRect GRENADE_SPAWNER_BOX(0, -16, 16, 32);

bool touches(const ServerPlayer& player, const MoWeaponSpawner& spawner, const IntRect& box)
{
    const IntRect spawnerBox(saturatingFloatToInt<int>(spawner.x) + box.x, saturatingFloatToInt<int>(spawner.y) + box.y,
        box.w, box.h);
    const IntRect body(saturatingFloatToInt<int>(player.x), saturatingFloatToInt<int>(player.y), player.width,
        player.height);
    return body.intersects(spawnerBox);
}

void sendEmptied(unsigned char id, std::size_t index)
{
    RakNet::BitStream bs;
    ServerMap::writeSpawnerMessage(bs, id, static_cast<uint32_t>(index), 0);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}
}

void ServerPlayer::pickupWeapon(uint16_t weaponId, int32_t ammo)
{
    // Only catalogue weapons are given.
    const Weapon* weapon = g_weaponManager.getWeapon(weaponId);
    if (weapon == nullptr)
        return;
    removeSpawnProtection();
    playerInfo.weaponId = weaponId;
    playerInfo.ammo = ammo < 0 ? weapon->ammo : static_cast<uint16_t>(std::min<int32_t>(ammo, UINT16_MAX));
    RakNet::BitStream bs;
    writeWeaponPickupMessage(bs, guid, weaponId, playerInfo.ammo);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
    // Ready at once: as if the interval had just passed.
    const uint64_t ready = uint64_t(weapon->fireInterval) + 1;
    fireTimer.elapsedTime = ready;
    fireTimer.startTime = getClockTime() - ready;
    fireTimer.stopped = false;
}

void ServerPlayer::pickupGrenade(uint16_t grenadeTypeId, int32_t count)
{
    removeSpawnProtection();
    playerInfo.grenadeTypeId = grenadeTypeId;
    playerInfo.grenadeCount = static_cast<uint8_t>(std::clamp<int32_t>(count, 0, UINT8_MAX));
    RakNet::BitStream bs;
    writeGrenadePickupMessage(bs, playerInfo.grenadeCount, grenadeTypeId);
    g_server.send(bs, guid, RELIABLE_ORDERED);
}

void ServerPlayer::handleEPress()
{
    ServerMap* map = g_round != nullptr ? g_round->getMap() : nullptr;
    // The use key is read in every round state; between rounds the map is already the next
    // round's copy, so nothing is taken or captured and nobody spawns then.
    if (map == nullptr || !g_round->isPlayingOn(map))
        return;
    if (hasState(PSTATE_SPAWNED))
    {
        checkWeaponSpawnerCollision(true);
        checkGrenadeSpawnerCollision(true);
        checkPlPuSpawnerCollision();
        if (g_serverSettings.gameMode == GAME_MODE_CAPTURE_THE_F && hasState(PSTATE_SPAWNED) &&
            g_round->isPlayingOn(map))
            checkFCollision();
        return;
    }
    // A dead player comes back once the wait after his death is over; a player still joining is
    // not in the game yet.
    if (hasState(PSTATE_IN_GAME) && g_timer.elapsedTime > deathTime + SERVER_PLAYER_RESPAWN_DELAY)
        spawn();
}

void ServerPlayer::checkWeaponSpawnerCollision(bool switching)
{
    ServerMap* map = g_round != nullptr ? g_round->getMap() : nullptr;
    if (!hasState(PSTATE_SPAWNED) || map == nullptr)
        return;
    for (std::size_t index = 0; index < map->weaponSpawners.size(); ++index)
    {
        MoWeaponSpawner& spawner = map->weaponSpawners[index];
        const uint16_t item = spawner.currentItem;
        const Weapon* weapon = g_weaponManager.getWeapon(item);
        if (weapon == nullptr || !touches(*this, spawner, WEAPON_SPAWNER_BOX))
            continue;
        if (item != playerInfo.weaponId)
        {
            // Without the use key a player walks past other weapons.
            if (!switching)
                continue;
            pickupWeapon(item, -1);
        }
        else
        {
            const uint32_t most = 3u * weapon->ammo;
            if (playerInfo.ammo >= most)
            {
                // A full load (or more, given by command) is set to the most a spawner tops up to.
                playerInfo.ammo = static_cast<uint16_t>(std::min<uint32_t>(most, UINT16_MAX));
                continue;
            }
            const uint16_t added = static_cast<uint16_t>(std::min<uint32_t>(weapon->ammo, most - playerInfo.ammo));
            addAmmo(added);
            RakNet::BitStream bs;
            writeAmmoPickupMessage(bs, guid, added);
            g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
        }
        spawner.currentItem = WEAPON_NONE;
        sendEmptied(ID_WEAPON_SPAWNER, index);
        map->restartWeaponSpawnerTimer(static_cast<int32_t>(index));
    }
}

void ServerPlayer::checkGrenadeSpawnerCollision(bool switching)
{
    ServerMap* map = g_round != nullptr ? g_round->getMap() : nullptr;
    if (!hasState(PSTATE_SPAWNED) || map == nullptr)
        return;
    for (std::size_t index = 0; index < map->grenadeSpawners.size(); ++index)
    {
        MoGrenadeSpawner& spawner = map->grenadeSpawners[index];
        const uint16_t item = spawner.currentItem;
        // A type the catalogue does not know (kept from the map file) counts as an empty spawner.
        if (item == GRENADE_TYPE_NONE || !g_grenadeTypeManager.contains(item) ||
            !touches(*this, spawner, GRENADE_SPAWNER_BOX))
            continue;
        if (item != playerInfo.grenadeTypeId)
        {
            if (!switching)
                continue;
            removeSpawnProtection();
            pickupGrenade(item, 1);
        }
        else
        {
            const GrenadeType* type = g_grenadeTypeManager.getGrenadeType(item);
            const uint8_t most = static_cast<uint8_t>(std::clamp<int32_t>(type->maxCarry, 0, UINT8_MAX));
            if (playerInfo.grenadeCount >= most)
            {
                playerInfo.grenadeCount = most;
                continue;
            }
            addGrenades(1);
            RakNet::BitStream bs;
            writeGrenadePickupMessage(bs, playerInfo.grenadeCount, item);
            g_server.send(bs, guid, RELIABLE_ORDERED);
        }
        spawner.currentItem = GRENADE_TYPE_NONE;
        sendEmptied(ID_GRENADE_SPAWNER, index);
        map->restartGrenadeSpawnerTimer(static_cast<int32_t>(index));
    }
}

void ServerPlayer::checkPlPuSpawnerCollision()
{
}

void ServerPlayer::checkFCollision()
{
}

void ServerPlayer::pickupPlPu(uint16_t /*type*/)
{
}

void writeWeaponPickupMessage(RakNet::BitStream& bs, RakNet::RakNetGUID player, uint16_t weaponId, uint16_t ammo)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_WEAPON_PICKUP));
    bs.Write(player.g);
    bs.Write(weaponId);
    bs.Write(ammo);
}

void writeGrenadePickupMessage(RakNet::BitStream& bs, uint8_t count, uint16_t grenadeTypeId)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_GRENADE_PICKUP));
    bs.Write(count);
    bs.Write(grenadeTypeId);
}

void writeAmmoPickupMessage(RakNet::BitStream& bs, RakNet::RakNetGUID player, uint16_t added)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_AMMO_PICKUP));
    bs.Write(player.g);
    bs.Write(added);
}
