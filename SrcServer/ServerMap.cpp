#include "ServerMap.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "BitStream.h"
#include "GrenadeTypeManager.h"
#include "Main.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerResourceManager.h"
#include "ServerRound.h"
#include "SharedVariables.h"
#include "Utility.h"
#include "WeaponManager.h"

static_assert(sizeof(Vec2f) == 8, "Vec2f is written whole as 8 bytes");

namespace
{

// The map the scripts' "zubMap" names.
ServerMap* g_scriptMap = nullptr;

const char* const MAP_SCRIPT_CALLBACKS[] = {"mapOnRoundBegin", "mapOnUpdate", "mapOnTileActivate",
    "mapOnTileDeactivate", "mapOnTilePlayerCollision", "mapOnTileLmbClick"};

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

// Calls the script function on top of the stack; a failing script stops the server.
void callScriptFunction(int arguments)
{
    if (lua_pcall(g_lua, arguments, 0, 0) != LUA_OK)
    {
        const char* text = lua_tostring(g_lua, -1);
        const std::string message = text != nullptr ? text : "unknown script error";
        lua_pop(g_lua, 1);
        throw std::runtime_error(message);
    }
}

}  // namespace

bool luaFuncExists(const std::string& name)
{
    if (g_lua == nullptr)
        return false;
    lua_getglobal(g_lua, name.c_str());
    const bool exists = lua_isfunction(g_lua, -1);
    lua_pop(g_lua, 1);
    return exists;
}

void removeLuaFunc(const std::string& name)
{
    if (!luaFuncExists(name))
        return;
    lua_pushnil(g_lua);
    lua_setglobal(g_lua, name.c_str());
}

ServerMap::ServerMap(const std::string& fileName) : blueSpawnerIndex(0), redSpawnerIndex(0)
{
    load(fileName);
}

ServerMap::ServerMap(const ServerMap& other)
    : Map(other),
      scriptString(other.scriptString),
      blueSpawnerIndex(0),
      redSpawnerIndex(0),
      fReturnTimers{other.fReturnTimers[0], other.fReturnTimers[1]},
      weaponSpawnerTimers(other.weaponSpawnerTimers),
      weaponSpawnerCandidates(other.weaponSpawnerCandidates),
      grenadeSpawnerTimers(other.grenadeSpawnerTimers),
      grenadeSpawnerCandidates(other.grenadeSpawnerCandidates),
      plPuSpawnerTimers(other.plPuSpawnerTimers),
      plPuSpawnerCandidates(other.plPuSpawnerCandidates)
{
    // Rows the original changed but has not packed yet (a script acting on a stored map): the
    // copy's map message must show its own tiles.
    for (const int32_t row : other.rowsToPack)
        packRow(row);
}

ServerMap::~ServerMap()
{
    if (g_scriptMap == this)
        setScriptMap(nullptr);
}

bool ServerMap::load(const std::string& fileName)
{
    std::cout << "Loading map: " << fileName << std::endl;
    const bool loadedOk = Map::load(fileName, false);
    if (loadedOk)
        packTiles();
    prepareSpawners();
    blueSpawnerIndex = 0;
    redSpawnerIndex = 0;
    return loadedOk;
}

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

void ServerMap::update(float dt)
{
    Map::update(dt);
    updateSpawners();
    for (int i = 0; i < 2; ++i)
    {
        fReturnTimers[i].update();
        if (fReturnTimers[i].elapsedTime > SERVER_MAP_F_RETURN_TIME)
            returnF(static_cast<uint8_t>(TEAM_BLUE + i), nullptr);
    }
    if (!scriptFilename.empty())
    {
        callScript("mapOnUpdate");
        // The script ended the round: this copy is replaced and its step is over.
        if (!isPlayedMap())
            return;
        updateTaggedTiles();
    }
    packRows();
    sendTiles();
    pruneHistory();
}

void ServerMap::updateSpawners()
{
    refillSpawners(weaponSpawners, weaponSpawnerTimers, weaponSpawnerCandidates,
        [this](int32_t index) { spawnWeapon(index); });
    refillSpawners(grenadeSpawners, grenadeSpawnerTimers, grenadeSpawnerCandidates,
        [this](int32_t index) { spawnGrenade(index); });
    refillSpawners(plPuSpawners, plPuSpawnerTimers, plPuSpawnerCandidates, [this](int32_t index) { spawnPlPu(index); });
}

void ServerMap::onRoundBegin()
{
    sentTiles.clear();
    sentTileIndex.clear();
    buildTaggedTiles();
    spawnAllWeaponSpawners();
    restartWeaponSpawnerTimers();
    spawnAllGrenadeSpawners();
    restartGrenadeSpawnerTimers();
    spawnAllPlPuSpawners();
    restartPlPuSpawnerTimers();
    if (!scriptFilename.empty())
    {
        reloadMapScript();
        callScript("mapOnRoundBegin");
    }
}

bool ServerMap::onAddToMapList()
{
    if (!scriptFilename.empty())
        std::cout << "  Using map script: " << scriptFilename << std::endl;

    ServerResource* tileset = g_resourceManager.findResource(SERVER_RESOURCE_TILESET_PREFIX + tilesetFilename);
    if (tileset == nullptr)
    {
        std::cout << "Error: Failed to find tileset: " << tilesetFilename << std::endl;
        return false;
    }
    std::cout << "  Using tileset: " << tilesetFilename << std::endl;
    tileset->required = true;

    std::vector<std::string> images;
    if (!groundSpritesBack.empty())
        images.push_back(groundSpritesBack);
    if (!groundSpritesMid.empty() && groundSpritesMid != groundSpritesBack)
        images.push_back(groundSpritesMid);
    for (const std::string& image : images)
    {
        ServerResource* resource = g_resourceManager.findResource(SERVER_RESOURCE_SCENERY_PREFIX + image);
        if (resource == nullptr)
        {
            std::cout << "Error: Failed to find background sprite: " << image << std::endl;
            return false;
        }
        std::cout << "  Using background image: " << image << std::endl;
        resource->required = true;
    }
    return true;
}

bool ServerMap::isCell(int32_t x, int32_t y) const
{
    return x >= 0 && y >= 0 && x < width && y < height && static_cast<std::size_t>(y) < tiles.size()
        && static_cast<std::size_t>(x) < tiles[y].size();
}

void ServerMap::addRowToPack(int32_t row)
{
    if (std::find(rowsToPack.begin(), rowsToPack.end(), row) == rowsToPack.end())
        rowsToPack.push_back(row);
}

void ServerMap::packRows()
{
    for (const int32_t row : rowsToPack)
        packRow(row);
    rowsToPack.clear();
}

void ServerMap::addTileToSend(uint16_t x, uint16_t y)
{
    // A cell outside the map would make every reader index past its grid.
    if (!isCell(x, y))
        return;
    if (queuedTiles.insert(cellKey(x, y)).second)
    {
        TileWithCoord cell;
        cell.x = x;
        cell.y = y;
        tilesToSend.push_back(cell);
    }
}

void ServerMap::setFlag(int32_t x, int32_t y, uint8_t bit, bool on)
{
    if (!isCell(x, y) || bit > 7)
        return;
    Tile& tile = tiles[y][x];
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    const uint8_t flags = on ? static_cast<uint8_t>(tile.flags | mask) : static_cast<uint8_t>(tile.flags & ~mask);
    if (flags == tile.flags)
        return;
    tile.flags = flags;
    addRowToPack(y);
    addTileToSend(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

void ServerMap::setFlagSolid(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 0, on);
}

void ServerMap::setFlagDestructible(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 1, on);
}

void ServerMap::setFlagDeadly(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 2, on);
}

void ServerMap::setFlagClimbable(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 3, on);
}

void ServerMap::setFlagHidden(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 5, on);
}

void ServerMap::setTilesetCoords(int32_t x, int32_t y, int32_t layer, uint8_t tx, uint8_t ty)
{
    if (!isCell(x, y) || layer < 0 || layer > 2)
        return;
    Tile& tile = tiles[y][x];
    if (tile.tilesetX[layer] == tx && tile.tilesetY[layer] == ty)
        return;
    tile.tilesetX[layer] = tx;
    tile.tilesetY[layer] = ty;
    addRowToPack(y);
    addTileToSend(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

Vec2i ServerMap::getTilesetCoordsAt(uint16_t x, uint16_t y, int32_t layer) const
{
    if (!isCell(x, y) || layer < 0 || layer > 2)
        return Vec2i(0, 0);
    const Tile& tile = tiles[y][x];
    return Vec2i(tile.tilesetX[layer], tile.tilesetY[layer]);
}

uint16_t ServerMap::getTag(int32_t x, int32_t y) const
{
    return isCell(x, y) ? tiles[y][x].tag : 0;
}

void ServerMap::sendTiles()
{
    if (tilesToSend.empty())
        return;
    if (!isPlayedMap())
    {
        // Clients already have the next map: these cells are not on it.
        tilesToSend.clear();
        queuedTiles.clear();
        movedTiles.clear();
        movedPlayers.clear();
        return;
    }
    const uint64_t now = g_timer.elapsedTime;
    movedPlayers.erase(std::remove_if(movedPlayers.begin(), movedPlayers.end(),
                           [](const MovedPlayer& moved) {
                               const ServerPlayer* player = g_playerManager.getPlayer(moved.guid);
                               return player == nullptr || !player->hasState(PSTATE_SPAWNED);
                           }),
        movedPlayers.end());

    RakNet::BitStream bs;
    writeTileUpdates(bs);
    for (const TileWithCoord& cell : tilesToSend)
        recordSentTile(now, cell.x, cell.y);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
    for (const MovedPlayer& moved : movedPlayers)
    {
        if (ServerPlayer* player = g_playerManager.getPlayer(moved.guid))
            player->sendMoveAck();
    }

    tilesToSend.clear();
    queuedTiles.clear();
    movedTiles.clear();
    movedPlayers.clear();
}

bool ServerMap::isPlayedMap() const
{
    return g_round == nullptr || g_round->getMap() == this;
}

void ServerMap::writeTileUpdates(RakNet::BitStream& out) const
{
    out.Write(static_cast<RakNet::MessageID>(ID_TILE_UPDATES));
    out.Write(static_cast<uint32_t>(movedTiles.size()));
    for (const TileMove& move : movedTiles)
    {
        out.Write(move.fromX);
        out.Write(move.fromY);
        out.Write(move.toX);
        out.Write(move.toY);
    }
    out.Write(static_cast<uint32_t>(tilesToSend.size()));
    for (const TileWithCoord& cell : tilesToSend)
    {
        out.Write(cell.x);
        out.Write(cell.y);
        out.Write(isCell(cell.x, cell.y) ? tiles[cell.y][cell.x] : Tile());
    }
    // The count is one byte: further carried players are left out.
    const std::size_t carried = std::min<std::size_t>(movedPlayers.size(), 255);
    out.Write(static_cast<uint8_t>(carried));
    for (std::size_t i = 0; i < carried; ++i)
    {
        const MovedPlayer& moved = movedPlayers[i];
        const ServerPlayer* player = g_playerManager.getPlayer(moved.guid);
        const bool movedX = player != nullptr && std::abs(moved.dx) > 0.0001f;
        const bool movedY = player != nullptr && std::abs(moved.dy) > 0.0001f;
        out.Write(moved.guid.g);
        out.Write(moved.dx);
        out.Write(moved.dy);
        out.Write(movedX ? player->x : -9001.0f);
        out.Write(movedY ? player->y : -9001.0f);
    }
}

void ServerMap::recordSentTile(uint64_t now, uint16_t x, uint16_t y)
{
    const uint32_t key = cellKey(x, y);
    const auto found = sentTileIndex.find(key);
    if (found != sentTileIndex.end())
        sentTiles.erase(found->second);
    SentTile entry;
    entry.time = now;
    entry.x = x;
    entry.y = y;
    sentTiles.push_back(entry);
    sentTileIndex[key] = std::prev(sentTiles.end());
}

void ServerMap::pruneHistory()
{
    const uint64_t now = g_timer.elapsedTime;
    if (now <= SERVER_MAP_HISTORY_AGE)
        return;
    while (!sentTiles.empty() && sentTiles.front().time < now - SERVER_MAP_HISTORY_AGE)
    {
        sentTileIndex.erase(cellKey(sentTiles.front().x, sentTiles.front().y));
        sentTiles.pop_front();
    }
}

void ServerMap::sendSentTilesHistory(ServerPlayer* player, uint64_t since)
{
    if (player == nullptr)
        return;
    // Changes queued while messages were handled belong to the history too.
    sendTiles();
    RakNet::BitStream bs;
    writeTileHistory(bs, since);
    g_server.send(bs, player->guid, RELIABLE_ORDERED);
}

void ServerMap::writeTileHistory(RakNet::BitStream& out, uint64_t since) const
{
    out.Write(static_cast<RakNet::MessageID>(ID_TILE_HISTORY));
    const auto first = std::find_if(sentTiles.begin(), sentTiles.end(),
        [since](const SentTile& entry) { return entry.time >= since; });
    out.Write(static_cast<uint32_t>(std::distance(first, sentTiles.end())));
    for (auto it = first; it != sentTiles.end(); ++it)
    {
        out.Write(it->x);
        out.Write(it->y);
        out.Write(isCell(it->x, it->y) ? tiles[it->y][it->x] : Tile());
    }
}

void ServerMap::writeToBitStream(RakNet::BitStream& out)
{
    packRows();
    if (packedRows.size() != height)
    {
        packedRows.assign(height, std::vector<PackedTile>());
        packTiles();
    }

    // Strings are bit-packed, so raw bytes after them go through Write(const char*, n).
    out.Write(static_cast<RakNet::MessageID>(ID_MAP_DATA));
    out.Write(g_timer.elapsedTime);
    out.Write(MAP_HEADER_COLOR_TOP);
    out.Write(reinterpret_cast<const char*>(colorTop), sizeof(colorTop));
    out.Write(MAP_HEADER_COLOR_BOTTOM);
    out.Write(reinterpret_cast<const char*>(colorBottom), sizeof(colorBottom));
    out.Write(MAP_HEADER_GROUND_SPRITES_BACK);
    writeString(out, groundSpritesBack, 256);
    out.Write(MAP_HEADER_GROUND_SPRITES_MID);
    writeString(out, groundSpritesMid, 256);
    // The two factors go as little-endian bytes, unlike every other number.
    out.Write(MAP_HEADER_GRAVITY);
    out.Write(reinterpret_cast<const char*>(&gravity), sizeof(gravity));
    out.Write(MAP_HEADER_FRICTION);
    out.Write(reinterpret_cast<const char*>(&friction), sizeof(friction));
    out.Write(MAP_HEADER_NONE);
    out.Write(width);
    out.Write(height);
    writeString(out, name, 256);
    writeString(out, tilesetFilename, 256);
    out.Write(static_cast<uint8_t>(MAP_TILE_RECORD_SIZE));
    for (const std::vector<PackedTile>& row : packedRows)
    {
        for (const PackedTile& run : row)
            out.Write(run);
        out.Write(PackedTile());
    }

    out.Write(static_cast<uint32_t>(weaponSpawners.size()));
    for (const MoWeaponSpawner& spawner : weaponSpawners)
        out.Write(spawner);
    out.Write(static_cast<uint32_t>(grenadeSpawners.size()));
    for (const MoGrenadeSpawner& spawner : grenadeSpawners)
        out.Write(spawner);
    out.Write(static_cast<uint32_t>(plPuSpawners.size()));
    for (const MoPlPuSpawner& spawner : plPuSpawners)
        out.Write(spawner);

    // A pile is shown by its top tile; empty piles have none and are left out.
    const auto piles = static_cast<uint32_t>(std::count_if(buildTilePiles.begin(), buildTilePiles.end(),
        [](const std::vector<MoBuildTile>& pile) { return !pile.empty(); }));
    out.Write(piles);
    for (const std::vector<MoBuildTile>& pile : buildTilePiles)
    {
        if (pile.empty())
            continue;
        out.Write(static_cast<uint16_t>(std::min<std::size_t>(pile.size(), UINT16_MAX)));
        out.Write(pile.back());
    }

    for (const MoFSpawner& f : fSpawners)
    {
        const bool placed = f.x > -9000.0f;
        out.Write(static_cast<uint8_t>(placed ? 1 : 0));
        if (placed)
            out.Write(f);
    }
}

void ServerMap::sendToPlayer(ServerPlayer* player)
{
    if (player == nullptr)
        return;
    RakNet::BitStream bs;
    writeToBitStream(bs);
    g_server.send(bs, player->guid, RELIABLE, MEDIUM_PRIORITY);
}

void ServerMap::sendToAllPlayers()
{
    RakNet::BitStream bs;
    writeToBitStream(bs);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

void ServerMap::writeSpawnerMessage(RakNet::BitStream& out, unsigned char id, uint32_t index, uint16_t item)
{
    out.Write(static_cast<RakNet::MessageID>(id));
    out.Write(index);
    out.Write(item);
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
    fSpawners[team - 1].dropX = -9001.0f;
    fSpawners[team - 1].dropY = -9001.0f;
}

void ServerMap::dropF(ServerPlayer* carrier)
{
    if (carrier == nullptr || !isTeam(carrier->playerInfo.team))
        return;
    carrier->clearState(PSTATE_CARRYING_F);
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
    bs.Write(static_cast<RakNet::MessageID>(ID_F_DROPPED));
    bs.Write(team);
    bs.Write(carrier->guid.g);
    bs.Write(Vec2f(dropX, dropY));
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

void ServerMap::returnF(uint8_t team, ServerPlayer* player)
{
    if (!isTeam(team))
        return;
    fReturnTimers[team - 1].stop();
    fReturnTimers[team - 1].reset();
    MoFSpawner& f = fSpawners[team - 1];
    f.atBase = 1;
    f.dropX = -9001.0f;
    f.dropY = -9001.0f;

    RakNet::BitStream bs;
    bs.Write(static_cast<RakNet::MessageID>(ID_F_RETURNED));
    bs.Write(team);
    bs.Write(player != nullptr ? player->guid.g : RakNet::UNASSIGNED_RAKNET_GUID.g);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

ServerMap* ServerMap::getScriptMap()
{
    return g_scriptMap;
}

void ServerMap::setScriptMap(ServerMap* map)
{
    g_scriptMap = map;
    if (g_lua == nullptr)
        return;
    // Scripts see the map once its script class is registered; never a map that is gone.
    if (map != nullptr && isScriptClassRegistered(typeid(ServerMap)))
    {
        luabind::globals(g_lua)["zubMap"] = map;
        return;
    }
    lua_pushnil(g_lua);
    lua_setglobal(g_lua, "zubMap");
}

void ServerMap::reloadMapScript()
{
    if (scriptFilename.empty())
        return;
    setScriptMap(this);
    for (const char* callback : MAP_SCRIPT_CALLBACKS)
        removeLuaFunc(callback);
    scriptString.clear();
    const std::string path = g_currentDirectory + "UserData/Maps/" + scriptFilename;
    if (!fileToString(scriptString, path))
    {
        std::cout << "Failed to locate map script: " << scriptFilename << std::endl;
        return;
    }
    if (g_lua == nullptr)
        return;
    if (luaL_loadfile(g_lua, path.c_str()) != LUA_OK || lua_pcall(g_lua, 0, 0, 0) != LUA_OK)
    {
        const char* text = lua_tostring(g_lua, -1);
        std::cout << "Error loading script: " << path << std::endl;
        std::cout << "Lua Error (0x1): " << (text != nullptr ? text : "") << std::endl;
        lua_pop(g_lua, 1);
    }
}

void ServerMap::callScript(const char* name)
{
    if (!luaFuncExists(name))
        return;
    lua_getglobal(g_lua, name);
    callScriptFunction(0);
}

void ServerMap::callScript(const char* name, uint16_t tag)
{
    if (!luaFuncExists(name))
        return;
    lua_getglobal(g_lua, name);
    lua_pushinteger(g_lua, tag);
    callScriptFunction(1);
}

void ServerMap::updateTaggedTiles()
{
    if (scriptFilename.empty())
        return;
    // By index and tag: a callback may change the groups.
    for (std::size_t i = 0; i < taggedTiles.size();)
    {
        TaggedTiles& group = taggedTiles[i];
        if (!group.sleepTimer.stopped)
        {
            group.sleepTimer.update();
            if (static_cast<float>(group.sleepTimer.elapsedTime) / 1000.0f > group.sleepSeconds)
            {
                // Stopped first, so a sleep the callback asks for is kept.
                group.sleepTimer.stop();
                if (!group.active)
                {
                    group.active = true;
                    callScript("mapOnTileActivate", group.tag);
                }
            }
        }
        if (i < taggedTiles.size() && taggedTiles[i].members.empty())
            taggedTiles.erase(taggedTiles.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    packRows();
    sendTiles();
}

void ServerMap::buildTaggedTiles()
{
    taggedTiles.clear();
    for (std::size_t y = 0; y < tiles.size() && y < height; ++y)
    {
        for (std::size_t x = 0; x < tiles[y].size() && x < width; ++x)
        {
            if ((tiles[y][x].flags & TILE_FLAG_TAGGED) != 0)
                addTaggedTile(tiles[y][x].tag, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        }
    }
}

TaggedTiles* ServerMap::getTaggedTiles(uint16_t tag)
{
    for (TaggedTiles& group : taggedTiles)
    {
        if (group.tag == tag)
            return &group;
    }
    return nullptr;
}

void ServerMap::addTaggedTile(uint16_t tag, uint16_t x, uint16_t y)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
    {
        taggedTiles.emplace_back();
        group = &taggedTiles.back();
        group->tag = tag;
    }
    TileWithCoord member;
    member.x = x;
    member.y = y;
    group->members.push_back(member);
}

void ServerMap::removeTaggedTile(uint16_t tag, uint16_t x, uint16_t y)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
        return;
    const auto it = std::find_if(group->members.begin(), group->members.end(),
        [x, y](const TileWithCoord& member) { return member.x == x && member.y == y; });
    if (it != group->members.end())
        group->members.erase(it);
}
