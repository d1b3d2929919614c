#include "ServerMap.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "BitStream.h"
#include "GrenadeTypeManager.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "SharedVariables.h"
#include "Utility.h"
#include "WeaponManager.h"

namespace
{
// Bit 31 of the last mask word: every item of the catalogue.
constexpr uint32_t SPAWNER_ALLOW_ALL = 0x80000000u;

bool isMaskBitSet(const uint32_t* mask, int id)
{
    return (mask[id / 32] & (1u << (id % 32))) != 0;
}

// Catalogue items a weapon or grenade spawner may offer.
template <typename Catalogue, typename Lookup>
std::vector<uint16_t> itemCandidates(const MoWeaponSpawner& spawner, const Catalogue& catalogue, Lookup lookup)
{
    // Copied out: the packed record's words may be misaligned.
    uint32_t mask[8];
    const unsigned char* record = reinterpret_cast<const unsigned char*>(&spawner);
    std::memcpy(mask, record + offsetof(MoWeaponSpawner, allowMask), sizeof(mask));
    if ((mask[7] & SPAWNER_ALLOW_ALL) != 0)
        return catalogue.getIds();
    std::vector<uint16_t> candidates;
    for (int id = 0; id < 256; ++id)
    {
        if (isMaskBitSet(mask, id) && lookup(static_cast<uint16_t>(id)))
            candidates.push_back(static_cast<uint16_t>(id));
    }
    return candidates;
}

std::vector<uint16_t> plPuCandidates(const MoPlPuSpawner& spawner)
{
    const uint32_t mask = spawner.allowMask;
    std::vector<uint16_t> candidates;
    for (int id = 1; id <= NUMBER_OF_PLPU_TYPES; ++id)
    {
        if ((mask & SPAWNER_ALLOW_ALL) != 0 || (mask & (1u << id)) != 0)
            candidates.push_back(static_cast<uint16_t>(id));
    }
    return candidates;
}

bool isTeam(uint8_t team)
{
    return team == TEAM_BLUE || team == TEAM_RED;
}

// Only empty spawners that have something to offer count down; spawn fills one by index.
template <typename Record, typename Spawn>
void refillSpawners(const std::vector<Record>& spawners, std::vector<TimerC>& timers,
    const std::vector<std::vector<uint16_t>>& candidates, Spawn spawn)
{
    for (std::size_t i = 0; i < spawners.size() && i < timers.size() && i < candidates.size(); ++i)
    {
        if (spawners[i].currentItem != 0 || candidates[i].empty())
            continue;
        timers[i].update();
        if (static_cast<float>(timers[i].elapsedTime) / 1000.0f > spawners[i].respawnSeconds)
            spawn(static_cast<int32_t>(i));
    }
}
}  // namespace

void ServerMap::prepareSpawners()
{
    weaponSpawnerTimers.assign(weaponSpawners.size(), TimerC());
    weaponSpawnerCandidates.clear();
    for (const MoWeaponSpawner& spawner : weaponSpawners)
    {
        weaponSpawnerCandidates.push_back(itemCandidates(spawner, g_weaponManager,
            [](uint16_t id) { return g_weaponManager.getWeapon(id) != nullptr; }));
        if (weaponSpawnerCandidates.back().empty())
            std::cout << "Warning: Weapon spawner has no weapon assigned to it." << std::endl;
    }

    grenadeSpawnerTimers.assign(grenadeSpawners.size(), TimerC());
    grenadeSpawnerCandidates.clear();
    for (const MoGrenadeSpawner& spawner : grenadeSpawners)
    {
        grenadeSpawnerCandidates.push_back(itemCandidates(spawner, g_grenadeTypeManager,
            [](uint16_t id) { return g_grenadeTypeManager.getGrenadeType(id) != nullptr; }));
        if (grenadeSpawnerCandidates.back().empty())
            std::cout << "Warning: Item spawner has no grenade assigned to it." << std::endl;
    }

    plPuSpawnerTimers.assign(plPuSpawners.size(), TimerC());
    plPuSpawnerCandidates.clear();
    for (const MoPlPuSpawner& spawner : plPuSpawners)
        plPuSpawnerCandidates.push_back(plPuCandidates(spawner));
}

void ServerMap::updateSpawners()
{
    refillSpawners(weaponSpawners, weaponSpawnerTimers, weaponSpawnerCandidates,
        [this](int32_t index) { spawnWeapon(index); });
    refillSpawners(grenadeSpawners, grenadeSpawnerTimers, grenadeSpawnerCandidates,
        [this](int32_t index) { spawnGrenade(index); });
    refillSpawners(plPuSpawners, plPuSpawnerTimers, plPuSpawnerCandidates, [this](int32_t index) { spawnPlPu(index); });
}

void ServerMap::writeSpawnerMessage(RakNet::BitStream& out, unsigned char id, uint32_t index, uint16_t item)
{
    out.Write(static_cast<RakNet::MessageID>(id));
    out.Write(index);
    out.Write(item);
}

void ServerMap::writeFDroppedMessage(RakNet::BitStream& out, uint8_t team, RakNet::RakNetGUID carrier, Vec2f position)
{
    out.Write(static_cast<RakNet::MessageID>(ID_F_DROPPED));
    out.Write(team);
    out.Write(carrier.g);
    out.Write(position);
}

void ServerMap::writeFReturnedMessage(RakNet::BitStream& out, uint8_t team, RakNet::RakNetGUID player)
{
    out.Write(static_cast<RakNet::MessageID>(ID_F_RETURNED));
    out.Write(team);
    out.Write(player.g);
}

void ServerMap::sendSpawnerMessage(unsigned char id, int32_t index, uint16_t item) const
{
    RakNet::BitStream bs;
    writeSpawnerMessage(bs, id, static_cast<uint32_t>(index), item);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

void ServerMap::spawnWeapon(int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= weaponSpawners.size()
        || static_cast<std::size_t>(index) >= weaponSpawnerCandidates.size())
        return;
    const std::vector<uint16_t>& candidates = weaponSpawnerCandidates[index];
    if (candidates.empty())
    {
        std::cout << "Warning: ServerMap::spawnWeapon(): Trying to spawn an empty weapon spawner." << std::endl;
        weaponSpawners[index].currentItem = 0;
        return;
    }
    const uint16_t item = candidates[static_cast<unsigned>(std::rand()) % candidates.size()];
    weaponSpawners[index].currentItem = item;
    sendSpawnerMessage(ID_WEAPON_SPAWNER, index, item);
}

void ServerMap::spawnGrenade(int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= grenadeSpawners.size()
        || static_cast<std::size_t>(index) >= grenadeSpawnerCandidates.size())
        return;
    const std::vector<uint16_t>& candidates = grenadeSpawnerCandidates[index];
    if (candidates.empty())
    {
        std::cout << "Warning: ServerMap::spawnGrenade(): Trying to spawn an empty grenade spawner." << std::endl;
        return;
    }
    const uint16_t item = candidates[static_cast<unsigned>(std::rand()) % candidates.size()];
    grenadeSpawners[index].currentItem = item;
    sendSpawnerMessage(ID_GRENADE_SPAWNER, index, item);
}

void ServerMap::spawnPlPu(int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= plPuSpawners.size()
        || static_cast<std::size_t>(index) >= plPuSpawnerCandidates.size())
        return;
    const std::vector<uint16_t>& candidates = plPuSpawnerCandidates[index];
    if (candidates.empty())
    {
        std::cout << "Warning: Trying to spawn an empty powerup spawner." << std::endl;
        return;
    }
    const uint16_t item = candidates[static_cast<unsigned>(std::rand()) % candidates.size()];
    plPuSpawners[index].currentItem = item;
    sendSpawnerMessage(ID_POWERUP_SPAWNER, index, item);
}

void ServerMap::spawnAllWeaponSpawners()
{
    for (std::size_t i = 0; i < weaponSpawners.size(); ++i)
    {
        spawnWeapon(static_cast<int32_t>(i));
        restartWeaponSpawnerTimer(static_cast<int32_t>(i));
    }
}

void ServerMap::spawnAllGrenadeSpawners()
{
    for (std::size_t i = 0; i < grenadeSpawners.size(); ++i)
    {
        spawnGrenade(static_cast<int32_t>(i));
        restartGrenadeSpawnerTimer(static_cast<int32_t>(i));
    }
}

void ServerMap::spawnAllPlPuSpawners()
{
    for (std::size_t i = 0; i < plPuSpawners.size(); ++i)
    {
        spawnPlPu(static_cast<int32_t>(i));
        restartPlPuSpawnerTimer(static_cast<int32_t>(i));
    }
}

void ServerMap::restartWeaponSpawnerTimer(int32_t index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < weaponSpawnerTimers.size())
        weaponSpawnerTimers[index].restart();
}

void ServerMap::restartGrenadeSpawnerTimer(int32_t index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < grenadeSpawnerTimers.size())
        grenadeSpawnerTimers[index].restart();
}

void ServerMap::restartPlPuSpawnerTimer(int32_t index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < plPuSpawnerTimers.size())
        plPuSpawnerTimers[index].restart();
}

void ServerMap::restartWeaponSpawnerTimers()
{
    for (TimerC& timer : weaponSpawnerTimers)
        timer.restart();
}

void ServerMap::restartGrenadeSpawnerTimers()
{
    for (TimerC& timer : grenadeSpawnerTimers)
        timer.restart();
}

void ServerMap::restartPlPuSpawnerTimers()
{
    for (TimerC& timer : plPuSpawnerTimers)
        timer.restart();
}

Vec2f ServerMap::getNextPlayerSpawnerPos(uint8_t team)
{
    std::vector<MoPlayerSpawner>* spawners = nullptr;
    uint32_t* index = nullptr;
    if (team == TEAM_BLUE)
    {
        spawners = &playerSpawnersBlue;
        index = &blueSpawnerIndex;
    }
    else if (team == TEAM_RED)
    {
        spawners = &playerSpawnersRed;
        index = &redSpawnerIndex;
    }
    if (spawners == nullptr || spawners->empty())
    {
        std::cout << "Problem encountered while trying to fetch player spawner index." << std::endl;
        return Vec2f(0.0f, 0.0f);
    }
    // Round robin over the team's spawners, shared by all its players.
    std::size_t chosen = 0;
    if (*index < spawners->size())
    {
        chosen = *index;
        ++*index;
    }
    else
    {
        *index = 1;
    }
    const MoPlayerSpawner& spawner = (*spawners)[chosen];
    return Vec2f(spawner.x, spawner.y);
}

Vec2f ServerMap::getRandomPlayerSpawnPostion(uint8_t team)
{
    if (isTeam(team))
        return getNextPlayerSpawnerPos(team);
    const std::size_t count = playerSpawners.size();
    if (count == 0)
    {
        std::cout << "Problem encountered while trying to fetch player spawner index." << std::endl;
        return Vec2f(0.0f, 0.0f);
    }
    // Scans forward from a random spawner for one with nobody near; gives up after 18 looks.
    std::size_t i = static_cast<unsigned>(std::rand()) % count;
    for (std::size_t advances = 0;; ++advances)
    {
        const Vec2f position(playerSpawners[i].x, playerSpawners[i].y);
        if (g_playerManager.closestPlayersDistanceToPoint(position) >= SERVER_MAP_SPAWN_CLEARANCE || advances == 17
            || advances > count)
        {
            return position;
        }
        i = (i + 1) % count;
    }
}

void ServerMap::setNewFs()
{
    const std::size_t count = g_fTypeNames.size();
    if (count == 0)
        return;
    const std::size_t blue = static_cast<unsigned>(std::rand()) % count;
    std::size_t red = blue;
    while (count > 1 && red == blue)
        red = static_cast<unsigned>(std::rand()) % count;
    fSpawners[TEAM_BLUE - 1].fType = static_cast<uint8_t>(blue);
    fSpawners[TEAM_RED - 1].fType = static_cast<uint8_t>(red);
    std::cout << "Capture object for blue team will be " << g_fTypeNames[blue] << "." << std::endl;
    std::cout << "Capture object for red team will be " << g_fTypeNames[red] << "." << std::endl;
}

void ServerMap::pickupF(uint8_t team)
{
    if (!isTeam(team))
        return;
    fReturnTimers[team - 1].stop();
    fReturnTimers[team - 1].reset();
    fSpawners[team - 1].dropX = POSITION_UNPLACED;
    fSpawners[team - 1].dropY = POSITION_UNPLACED;
}

void ServerMap::dropF(ServerPlayer* carrier)
{
    if (carrier == nullptr || !isTeam(carrier->playerInfo.team))
        return;
    carrier->clearState(PSTATE_CARRYING_F);
    // Between rounds the map is already the next one, its F at home: a carrier leaving or dying
    // then drops nothing on it.
    if (g_round != nullptr && g_round->getRoundState() != ROUND_STATE_PLAYING)
        return;
    const uint8_t team = carrier->playerInfo.team == TEAM_BLUE ? TEAM_RED : TEAM_BLUE;
    MoFSpawner& f = fSpawners[team - 1];
    const float x = carrier->x;
    const float y = carrier->y;
    const bool crouching = carrier->hasState(PSTATE_CROUCHING);
    float dropX = x - 7.0f;
    float dropY = carrier->hasState(PSTATE_HANGING) ? y + 25.0f : (crouching ? y - 22.0f : y - 33.0f);

    // Not inside a solid cell: then its lower edge is put at the carrier's centre height.
    const int row = saturatingFloatToInt<int>((dropY + 25.0f) / MAP_TILE_SIZE);
    if (isTileSolid(saturatingFloatToInt<int>((dropX + 8.0f) / MAP_TILE_SIZE), row)
        || isTileSolid(saturatingFloatToInt<int>((dropX + 24.0f) / MAP_TILE_SIZE), row))
    {
        dropY = crouching ? y + 22.0f - 25.0f : y + 11.0f - 25.0f;
    }

    if (dropX < -32.0f || dropX > getWidthInPixels() || dropY < -32.0f || dropY > getHeightInPixels())
    {
        returnF(team, nullptr);
        return;
    }
    f.dropX = dropX;
    f.dropY = dropY;
    fReturnTimers[team - 1].start();

    RakNet::BitStream bs;
    writeFDroppedMessage(bs, team, carrier->guid, Vec2f(dropX, dropY));
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

void ServerMap::returnF(uint8_t team, ServerPlayer* player)
{
    if (!isTeam(team))
        return;
    fReturnTimers[team - 1].stop();
    fReturnTimers[team - 1].reset();
    Map::returnF(team);

    RakNet::BitStream bs;
    writeFReturnedMessage(bs, team, player != nullptr ? player->guid : RakNet::UNASSIGNED_RAKNET_GUID);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

void ServerMap::returnF(uint8_t team)
{
    returnF(team, nullptr);
}
