#include "ServerMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

#include "BitStream.h"
#include "Clock.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "TimerC.h"

static_assert(sizeof(Vec2f) == 8, "Vec2f is written whole as 8 bytes");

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

void ServerMap::sendTiles()
{
    if (tilesToSend.empty())
        return;
    // A replaced copy sends nothing: clients already have the next map, and these cells are not on it.
    if (isPlayedMap())
    {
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
    }
    tilesToSend.clear();
    queuedTiles.clear();
    movedTiles.clear();
    movedPlayers.clear();
}

void ServerMap::writeTileUpdates(RakNet::BitStream& out) const
{
    out.Write(static_cast<RakNet::MessageID>(ID_TILE_UPDATES));
    // A script moving a group to and fro within a step would grow the message with every call: moves
    // beyond the changed cells are all left out, the cells carry their final contents anyway.
    const bool listsMoves = movedTiles.size() <= tilesToSend.size();
    out.Write(static_cast<uint32_t>(listsMoves ? movedTiles.size() : 0));
    if (listsMoves)
    {
        for (const TileMove& move : movedTiles)
        {
            out.Write(move.fromX);
            out.Write(move.fromY);
            out.Write(move.toX);
            out.Write(move.toY);
        }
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
        out.Write(movedX ? player->x : POSITION_UNPLACED);
        out.Write(movedY ? player->y : POSITION_UNPLACED);
    }
}

void ServerMap::unqueueTile(uint16_t x, uint16_t y)
{
    if (queuedTiles.erase(cellKey(x, y)) == 0)
        return;
    tilesToSend.erase(std::remove_if(tilesToSend.begin(), tilesToSend.end(),
                          [x, y](const TileWithCoord& cell) { return cell.x == x && cell.y == y; }),
        tilesToSend.end());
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
        const bool placed = isPlaced(f.x);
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
