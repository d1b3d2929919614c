#include "ServerPlayer.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <limits>

#include "BitStream.h"
#include "Clock.h"
#include "GrenadeType.h"
#include "GrenadeTypeManager.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerMap.h"
#include "ServerPlayerManager.h"
#include "ServerPlayerPu.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "TimerC.h"
#include "Utility.h"
#include "Weapon.h"
#include "WeaponManager.h"

namespace
{
// Contact boxes from a spawner's or a base's position: x offset, y offset, width, height.
const IntRect WEAPON_SPAWNER_BOX(0, -32, 26, 48);
const IntRect GRENADE_SPAWNER_BOX(0, -16, 16, 32);
const IntRect PLPU_SPAWNER_BOX(-8, -32, 32, 32);
const IntRect F_BASE_BOX(0, -32, 32, 32);
// A dropped F, from where it lies.
const int F_SIZE = 32;
// Faces of pick-ups and of the F.
const uint32_t HAPPY_FACE_MS = 1000;

bool touches(const ServerPlayer& player, float x, float y, const IntRect& box)
{
    const IntRect placed(pixelToInt(x) + box.x, pixelToInt(y) + box.y, box.w, box.h);
    return player.getBodyBox().intersects(placed);
}

bool touches(const ServerPlayer& player, const MoWeaponSpawner& spawner, const IntRect& box)
{
    return touches(player, spawner.x, spawner.y, box);
}

// The player touches the base of that F; a map without the base has none to touch.
bool touchesBase(const ServerPlayer& player, const MoFSpawner& f)
{
    return isPlaced(f.x) && isPlaced(f.y) && touches(player, f.x, f.y, F_BASE_BOX);
}

// The F lies on the ground (not at its base, not carried) and the player touches it.
bool touchesDroppedF(const ServerPlayer& player, const MoFSpawner& f)
{
    if (f.atBase != 0 || !isPlaced(f.dropX) || !isPlaced(f.dropY))
        return false;
    return touches(player, f.dropX, f.dropY, IntRect(0, 0, F_SIZE, F_SIZE));
}

void sendEmptied(unsigned char id, std::size_t index)
{
    RakNet::BitStream bs;
    ServerMap::writeSpawnerMessage(bs, id, static_cast<uint32_t>(index), 0);
    g_playerManager.sendToAll(bs);
}

int16_t& teamScore(uint8_t team)
{
    return team == TEAM_BLUE ? g_round->blueScore : g_round->redScore;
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
    g_playerManager.sendToAll(bs);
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
    // The use key is read in every round state; between rounds the map is already the next
    // round's copy, so nothing is taken or captured and nobody spawns then.
    if (!isRoundPlayedOn(currentRoundMap()))
        return;
    if (hasState(PSTATE_SPAWNED))
    {
        checkWeaponSpawnerCollision(true);
        checkGrenadeSpawnerCollision(true);
        checkPlPuSpawnerCollision();
        if (g_serverSettings.gameMode == GAME_MODE_CAPTURE_THE_F)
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
    ServerMap* map = currentRoundMap();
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
            g_playerManager.sendToAll(bs);
        }
        spawner.currentItem = WEAPON_NONE;
        sendEmptied(ID_WEAPON_SPAWNER, index);
        map->restartWeaponSpawnerTimer(static_cast<int32_t>(index));
    }
}

void ServerPlayer::checkGrenadeSpawnerCollision(bool switching)
{
    ServerMap* map = currentRoundMap();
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
    ServerMap* map = currentRoundMap();
    if (!hasState(PSTATE_SPAWNED) || map == nullptr)
        return;
    for (std::size_t index = 0; index < map->plPuSpawners.size(); ++index)
    {
        MoPlPuSpawner& spawner = map->plPuSpawners[index];
        const uint16_t item = spawner.currentItem;
        if (item == PLPU_NONE || !touches(*this, spawner.x, spawner.y, PLPU_SPAWNER_BOX))
            continue;
        // Whatever the player holds: a held type starts again.
        removeSpawnProtection();
        pickupPlPu(item);
        spawner.currentItem = PLPU_NONE;
        RakNet::BitStream bs;
        writePowerupSpawnerEmptiedMessage(bs, static_cast<uint32_t>(index));
        g_playerManager.sendToAll(bs);
        map->restartPlPuSpawnerTimer(static_cast<int32_t>(index));
    }
}

void ServerPlayer::checkFCollision()
{
    ServerMap* map = currentRoundMap();
    const uint8_t own = playerInfo.team;
    // Only the two teams have an F; between rounds the map is already the next one, whose F wait
    // for its round.
    if (!hasState(PSTATE_SPAWNED) || !isRoundPlayedOn(map) || (own != TEAM_BLUE && own != TEAM_RED))
        return;
    const uint8_t enemy = own == TEAM_BLUE ? TEAM_RED : TEAM_BLUE;
    MoFSpawner& ownF = map->fSpawners[own - 1];
    MoFSpawner& enemyF = map->fSpawners[enemy - 1];
    const uint32_t enemies = enemy == TEAM_RED ? g_playerManager.getNumRedPlayers() : g_playerManager.getNumBluePlayers();

    bool captured = false;
    if (enemyF.atBase != 0 && enemies > 0 && touchesBase(*this, enemyF))
    {
        removeSpawnProtection();
        enemyF.atBase = 0;
        setState(PSTATE_CARRYING_F);
        clearState(PSTATE_BUILD_MODE);
        setTimedFace(PFACE_HAPPY, HAPPY_FACE_MS);
        RakNet::BitStream bs;
        writeFTakenMessage(bs, enemy, guid);
        g_playerManager.sendToAll(bs);
    }
    if (hasState(PSTATE_CARRYING_F) && ownF.atBase != 0 && touchesBase(*this, ownF))
    {
        removeSpawnProtection();
        enemyF.atBase = 1;
        clearState(PSTATE_CARRYING_F);
        setTimedFace(PFACE_HAPPY, HAPPY_FACE_MS);
        int16_t& score = teamScore(own);
        if (score < std::numeric_limits<int16_t>::max())
            ++score;
        if (playerInfo.captures < std::numeric_limits<uint16_t>::max())
            ++playerInfo.captures;
        RakNet::BitStream bs;
        writeFCapturedMessage(bs, *this, enemy, score);
        g_playerManager.sendToAll(bs);
        if (g_serverSettings.scoreLimit != 0 && score >= g_serverSettings.scoreLimitValue)
        {
            g_round->nextMap(false);
            return;
        }
        captured = true;
    }
    if (!captured && touchesDroppedF(*this, enemyF))
    {
        removeSpawnProtection();
        map->pickupF(enemy);
        setState(PSTATE_CARRYING_F);
        clearState(PSTATE_BUILD_MODE);
        setTimedFace(PFACE_HAPPY, HAPPY_FACE_MS);
        RakNet::BitStream bs;
        writeFPickedUpMessage(bs, enemy, guid);
        g_playerManager.sendToAll(bs);
    }
    if (touchesDroppedF(*this, ownF))
    {
        removeSpawnProtection();
        map->returnF(own, this);
        setTimedFace(PFACE_HAPPY, HAPPY_FACE_MS);
    }
}

void ServerPlayer::pickupPlPu(uint16_t type)
{
    // Checked before anything changes: an unknown type must not leave a bit that never expires.
    if (type < PLPU_DEFLECT || type > PLPU_HICCUP)
    {
        std::cout << "Failed to create player powerup." << std::endl;
        return;
    }
    removeSpawnProtection();
    setTimedFace(PFACE_HAPPY, HAPPY_FACE_MS);
    playerInfo.powerups |= 1u << (type % 32);
    const auto held = std::find_if(powerupList.begin(), powerupList.end(),
        [type](const ServerPlayerPu* powerup) { return powerup->type == type; });
    if (held != powerupList.end())
        (*held)->timer.restart();
    else
        powerupList.push_back(createPlPu(type, this));
    RakNet::BitStream bs;
    writePowerupPickupMessage(bs, guid, type);
    g_playerManager.sendToAll(bs);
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

void writePowerupPickupMessage(RakNet::BitStream& bs, RakNet::RakNetGUID player, uint16_t type)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_POWERUP_PICKUP));
    bs.Write(player.g);
    bs.Write(type);
}

void writePowerupSpawnerEmptiedMessage(RakNet::BitStream& bs, uint32_t index)
{
    // Four bytes of item here, where the filled form has two.
    const uint32_t none = PLPU_NONE;
    bs.Write(static_cast<RakNet::MessageID>(ID_POWERUP_SPAWNER));
    bs.Write(index);
    bs.Write(none);
}

void writeFTakenMessage(RakNet::BitStream& bs, uint8_t team, RakNet::RakNetGUID taker)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_F_TAKEN));
    bs.Write(team);
    bs.Write(taker.g);
}

void writeFPickedUpMessage(RakNet::BitStream& bs, uint8_t team, RakNet::RakNetGUID player)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_F_PICKED_UP));
    bs.Write(team);
    bs.Write(player.g);
}

void writeFCapturedMessage(RakNet::BitStream& bs, const Player& capturer, uint8_t capturedTeam, int16_t teamScore)
{
    const uint8_t team = capturer.playerInfo.team;
    const uint16_t score = static_cast<uint16_t>(teamScore);
    bs.Write(static_cast<RakNet::MessageID>(ID_F_CAPTURED));
    bs.Write(team);
    bs.Write(capturedTeam);
    bs.Write(capturer.guid.g);
    bs.Write(capturer.playerInfo);
    bs.Write(score);
}
