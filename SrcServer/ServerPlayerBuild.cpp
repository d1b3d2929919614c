#include "ServerPlayer.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "BitStream.h"
#include "Clock.h"
#include "Packets.h"
#include "ServerMap.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "TimerC.h"
#include "Utility.h"

namespace
{
// A dropped pile lies at least this far inside the map's edges, pixels.
const int BUILD_DROP_MARGIN = 8;
// A dig: the blow (a tile takes a quarter of it), the god-mode blow, milliseconds between digs.
const int32_t BUILD_DIG_DAMAGE = 24;
const int32_t BUILD_DIG_DAMAGE_GOD_MODE = 9999;
const uint64_t BUILD_DIG_INTERVAL = 250;

// The round's map while the round is being played on it, else null: nothing is built on the next
// round's copy during the intermission.
ServerMap* playedMap()
{
    ServerMap* map = currentRoundMap();
    return isRoundPlayedOn(map) ? map : nullptr;
}

// Within the reach of "TilePlacementReach" (a reach that is not a number reaches nothing).
bool withinReach(Vec2f from, float x, float y)
{
    return from.getLengthTo(x, y) <= g_serverSettings.tilePlacementReach;
}
}

bool ServerPlayer::placeCurrentBuildTile()
{
    if (!hasState(PSTATE_SPAWNED))
        return false;
    ServerMap* map = playedMap();
    if (map == nullptr)
        return false;
    const bool godMode = hasState(PSTATE_GOD_MODE);
    const Vec2f centre = getCenterPos();
    const int aimX = playerInfo.mouseX;
    const int aimY = playerInfo.mouseY;

    if (!placedThisPress && !dugThisPress)
    {
        // The piles whose square may hold the aim, in list order.
        std::vector<uint64_t> near;
        map->buildTilePiles.findNear(IntRect(aimX, aimY, 0, 0), MAP_BUILD_PILE_SIZE / 2, near);
        for (const uint64_t serial : near)
        {
            const BuildTilePiles::Pile* pile = map->buildTilePiles.find(serial);
            if (pile == nullptr || pile->empty())
                continue;
            const MoBuildTile& top = pile->back();
            if (!godMode && !withinReach(centre, top.x, top.y))
                continue;
            if (pointInsideRect(buildPileBox(top), aimX, aimY) && takeBuildPile(*map, serial))
            {
                tookPileThisPress = true;
                placedThisPress = false;
                dugThisPress = false;
                return true;
            }
        }
    }
    // A press that took a pile takes further piles only.
    if (tookPileThisPress)
        return false;

    const int column = aimX / MAP_TILE_SIZE;
    const int row = aimY / MAP_TILE_SIZE;
    if (column >= map->width || row >= map->height || static_cast<std::size_t>(row) >= map->tiles.size() ||
        static_cast<std::size_t>(column) >= map->tiles[row].size())
        return false;
    const bool solid = map->isTileSolid(column, row);
    if (solid && !map->isTileDestructible(column, row))
        return false;
    const float cellCentreX = static_cast<float>(column * MAP_TILE_SIZE + MAP_TILE_SIZE / 2);
    const float cellCentreY = static_cast<float>(row * MAP_TILE_SIZE + MAP_TILE_SIZE / 2);
    if (!godMode && !withinReach(centre, cellCentreX, cellCentreY))
        return false;
    const IntRect cell(column * MAP_TILE_SIZE, row * MAP_TILE_SIZE, MAP_TILE_SIZE, MAP_TILE_SIZE);
    if (map->isObjectAtRect(cell, true, g_serverSettings.gameMode != GAME_MODE_CAPTURE_THE_F) ||
        g_playerManager.isPlayerAtRect(cell.x, cell.y, cell.w, cell.h))
        return false;

    const uint64_t now = g_timer.elapsedTime;
    if (!placedThisPress && solid && (godMode || now > lastDigTime + BUILD_DIG_INTERVAL))
    {
        map->damageTile(column, row, godMode ? BUILD_DIG_DAMAGE_GOD_MODE : BUILD_DIG_DAMAGE, Vec2f(x, y), 0.0f, this,
            true, nullptr);
        lastDigTime = now;
        dugThisPress = true;
        placedThisPress = false;
        tookPileThisPress = false;
        return false;
    }

    // The selected tile is the carried one at buildTileIndex; placing uses it up.
    const bool selected = playerInfo.buildTile.tilesetX != 0 || playerInfo.buildTile.tilesetY != 0;
    if (dugThisPress || g_serverSettings.movableTiles == 0 || !selected || buildTileIndex < 0 ||
        static_cast<std::size_t>(buildTileIndex) >= buildTiles.size())
        return false;
    Tile& tile = map->tiles[row][column];
    if (tile.flags != 0)
        return false;
    const MoBuildTile placed = buildTiles[static_cast<std::size_t>(buildTileIndex)];
    tile.tilesetX[1] = placed.tilesetX;
    tile.tilesetY[1] = placed.tilesetY;
    tile.health = placed.health;
    tile.damage = 0;
    tile.flags = placed.flags;
    if ((placed.flags & TILE_FLAG_TAGGED) != 0)
    {
        tile.tag = placed.tag;
        map->addTaggedTile(placed.tag, static_cast<uint16_t>(column), static_cast<uint16_t>(row));
    }
    incTilesPlaced();
    RakNet::BitStream bs;
    writeTilePlacedMessage(bs, static_cast<uint16_t>(column), static_cast<uint16_t>(row), tile);
    g_playerManager.sendToAll(bs);

    buildTiles.erase(buildTiles.begin() + buildTileIndex);
    buildTileIndex = std::max(buildTileIndex - 1, 0);
    if (static_cast<std::size_t>(buildTileIndex) < buildTiles.size())
        playerInfo.buildTile = buildTiles[static_cast<std::size_t>(buildTileIndex)];
    else
        clearBuildTileSelection();
    playerInfo.buildTileCount = static_cast<uint32_t>(buildTiles.size());
    sendPlayerInfoBuild(false);
    placedThisPress = true;
    dugThisPress = false;
    tookPileThisPress = false;
    map->addRowToPack(row);
    return true;
}

void ServerPlayer::checkBuildTileCollision()
{
    if (!hasState(PSTATE_SPAWNED))
        return;
    ServerMap* map = playedMap();
    if (map == nullptr)
        return;
    const IntRect body = getBodyBox();
    // The piles whose square may reach the body, in list order: the first one is taken first.
    // Each is looked up again as it comes, for the ones before it may have been taken.
    std::vector<uint64_t> near;
    map->buildTilePiles.findNear(body, MAP_BUILD_PILE_SIZE / 2, near);
    for (const uint64_t serial : near)
    {
        const BuildTilePiles::Pile* pile = map->buildTilePiles.find(serial);
        if (pile != nullptr && !pile->empty() && buildPileBox(pile->back()).intersects(body))
            takeBuildPile(*map, serial);
    }
}

bool ServerPlayer::takeBuildPile(ServerMap& map, uint64_t serial)
{
    const BuildTilePiles::Pile* pile = map.buildTilePiles.find(serial);
    // A pile that would take the player beyond what he can carry stays where it lies.
    const std::size_t room = SERVER_PLAYER_MAX_BUILD_TILES - std::min(buildTiles.size(), SERVER_PLAYER_MAX_BUILD_TILES);
    if (pile == nullptr || pile->empty() || pile->size() > room)
        return false;
    const MoBuildTile top = pile->back();
    buildTiles.insert(buildTiles.end(), pile->begin(), pile->end());
    map.buildTilePiles.remove(serial);
    buildTileIndex = static_cast<int32_t>(buildTiles.size() - 1);
    playerInfo.buildTile = top;
    playerInfo.buildTileCount = static_cast<uint32_t>(buildTiles.size());

    RakNet::BitStream removed;
    writeBuildPileRemovedMessage(removed, Vec2f(top.x, top.y));
    g_playerManager.sendToAll(removed);
    RakNet::BitStream taken;
    writeBuildPileTakenMessage(taken, guid, top, playerInfo.buildTileCount);
    g_playerManager.sendToAll(taken);
    return true;
}

void ServerPlayer::dropAllBuildTiles()
{
    if (!hasState(PSTATE_SPAWNED) || g_serverSettings.movableTiles == 0 || buildTiles.empty())
        return;
    ServerMap* map = playedMap();
    if (map == nullptr)
        return;
    const Vec2f centre = getCenterPos();
    const int right = map->getWidthInPixels() - BUILD_DROP_MARGIN;
    const int bottom = map->getHeightInPixels() - BUILD_DROP_MARGIN;
    const int dropX = std::max(BUILD_DROP_MARGIN, std::min(pixelToInt(centre.x), right));
    const int dropY = std::max(BUILD_DROP_MARGIN, std::min(pixelToInt(centre.y), bottom));
    for (MoBuildTile& tile : buildTiles)
    {
        tile.x = static_cast<float>(dropX);
        tile.y = static_cast<float>(dropY);
    }
    const MoBuildTile top = buildTiles.back();
    const uint32_t count = static_cast<uint32_t>(buildTiles.size());
    map->buildTilePiles.add(std::move(buildTiles));
    buildTiles.clear();
    playerInfo.buildTileCount = 0;

    RakNet::BitStream bs;
    ServerMap::writeBuildPileDroppedMessage(bs, top, count);
    g_playerManager.sendToAll(bs);
}

void ServerPlayer::incBuildTileIndex()
{
    if (buildTiles.size() < 2)
        return;
    const int32_t last = static_cast<int32_t>(buildTiles.size() - 1);
    selectBuildTile(buildTileIndex >= last ? 0 : std::max(buildTileIndex + 1, 0));
}

void ServerPlayer::decBuildTileIndex()
{
    if (buildTiles.size() < 2)
        return;
    const int32_t last = static_cast<int32_t>(buildTiles.size() - 1);
    selectBuildTile(buildTileIndex <= 0 ? last : std::min(buildTileIndex - 1, last));
}

void ServerPlayer::selectBuildTile(int32_t index)
{
    buildTileIndex = index;
    playerInfo.buildTile = buildTiles[static_cast<std::size_t>(index)];
    sendPlayerInfoBuild(false);
}

void ServerPlayer::clearBuildTileSelection()
{
    playerInfo.buildTile.tilesetX = 0;
    playerInfo.buildTile.tilesetY = 0;
}

void writeBuildPileTakenMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, const MoBuildTile& tile,
    uint32_t count)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_BUILD_PILE_TAKEN));
    bs.Write(guid.g);
    // The templated write reverses the whole record on a little-endian host.
    bs.Write(tile);
    bs.Write(count);
}

void writeBuildPileRemovedMessage(RakNet::BitStream& bs, Vec2f position)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_BUILD_PILE_REMOVED));
    bs.Write(position);
}

void writeTilePlacedMessage(RakNet::BitStream& bs, uint16_t column, uint16_t row, const Tile& tile)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_TILE_PLACED));
    bs.Write(column);
    bs.Write(row);
    bs.Write(tile);
}
