#include "ServerMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

#include "BitStream.h"
#include "Clock.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "TimerC.h"

static_assert(sizeof(Vec2f) == 8, "Vec2f is written whole as 8 bytes");

namespace
{
// Bytes of ID_TILE_UPDATES: the id and the three counts, a cell, a carried player.
constexpr int64_t TILE_UPDATE_HEADER_BYTES = 1 + 4 + 4 + 1;
constexpr int64_t TILE_UPDATE_CELL_BYTES = 2 * 2 + static_cast<int64_t>(sizeof(Tile));
constexpr int64_t TILE_UPDATE_CARRIED_BYTES = 8 + 4 * 4;
constexpr std::size_t TILE_UPDATE_MAX_CARRIED = 255;

// A player's credit for the tile updates of scripts' changes: a quarter of the window's bytes at
// once, the rest at an even rate, so that no window of LUA_SEND_WINDOW milliseconds holds more than
// LUA_TILE_BYTES_PER_PLAYER. In bytes x LUA_SEND_WINDOW: a millisecond adds TILE_CREDIT_RATE.
constexpr int64_t TILE_CREDIT_BURST = static_cast<int64_t>(LUA_TILE_BYTES_PER_PLAYER / 4);
constexpr int64_t TILE_CREDIT_RATE = static_cast<int64_t>(LUA_TILE_BYTES_PER_PLAYER) - TILE_CREDIT_BURST;
constexpr int64_t TILE_CREDIT_CAP = TILE_CREDIT_BURST * static_cast<int64_t>(LUA_SEND_WINDOW);

int64_t creditOf(int64_t bytes)
{
    return bytes * static_cast<int64_t>(LUA_SEND_WINDOW);
}
}  // namespace

void ServerMap::addTileToSend(uint16_t x, uint16_t y, TileChange change)
{
    // A cell outside the map would make every reader index past its grid.
    if (!isCell(x, y))
        return;
    const auto queued = queuedTiles.try_emplace(cellKey(x, y));
    if (queued.second)
    {
        TileWithCoord cell;
        cell.x = x;
        cell.y = y;
        tilesToSend.push_back(cell);
    }
    queued.first->second.byRules |= change == TileChange::RULES;
    queued.first->second.moved |= change == TileChange::SCRIPT_MOVE;
}

void ServerMap::sendTiles()
{
    // A replaced copy sends nothing: clients already have the next map, and these cells are not on it.
    if (!isPlayedMap())
    {
        if (!tilesToSend.empty())
            clearTileQueues();
        return;
    }
    const uint64_t now = g_timer.elapsedTime;
    updateTileReceivers(now);
    if (tilesToSend.empty())
    {
        // Moves and carried players wait for their cells; players who lack earlier changes get more.
        for (const ServerPlayer* player : g_playerManager.players)
        {
            TileReceiver& receiver = tileReceivers[player->guid.g];
            if (!hasEveryChange(receiver))
                sendOwnTileUpdates(*player, receiver, false);
        }
        return;
    }
    movedPlayers.erase(std::remove_if(movedPlayers.begin(), movedPlayers.end(),
                           [](const MovedPlayer& moved) {
                               const ServerPlayer* player = g_playerManager.getPlayer(moved.guid);
                               return player == nullptr || !player->hasState(PSTATE_SPAWNED);
                           }),
        movedPlayers.end());

    RakNet::BitStream shared;
    writeTileUpdates(shared);
    // What the credit pays of it: all but the cells the rules changed, nothing when only they changed.
    const int64_t rulesCells = std::count_if(queuedTiles.begin(), queuedTiles.end(),
        [](const std::pair<const uint32_t, QueuedTile>& queued) { return queued.second.byRules; });
    const bool byScripts = rulesCells < static_cast<int64_t>(tilesToSend.size()) || !movedPlayers.empty();
    const int64_t sharedCharge = byScripts
        ? creditOf(static_cast<int64_t>(shared.GetNumberOfBytesUsed()) - rulesCells * TILE_UPDATE_CELL_BYTES)
        : 0;

    std::unordered_set<uint64_t> hadEveryChange;
    for (const auto& [guid, receiver] : tileReceivers)
    {
        if (hasEveryChange(receiver))
            hadEveryChange.insert(guid);
    }
    for (const TileWithCoord& cell : tilesToSend)
        recordChangedTile(now, cell.x, cell.y);

    std::unordered_set<uint64_t> carriedReached;
    for (const ServerPlayer* player : g_playerManager.players)
    {
        TileReceiver& receiver = tileReceivers[player->guid.g];
        if (hadEveryChange.count(player->guid.g) != 0 && sharedCharge <= receiver.credit)
        {
            g_server.send(shared, player->guid, RELIABLE_ORDERED);
            receiver.credit -= sharedCharge;
            giveEveryChange(receiver);
            carriedReached.insert(player->guid.g);
        }
        else if (sendOwnTileUpdates(*player, receiver, true))
            carriedReached.insert(player->guid.g);
    }
    const std::size_t carried = std::min(movedPlayers.size(), TILE_UPDATE_MAX_CARRIED);
    for (std::size_t i = 0; i < carried; ++i)
    {
        ServerPlayer* player = g_playerManager.getPlayer(movedPlayers[i].guid);
        if (player != nullptr && carriedReached.count(player->guid.g) != 0)
            player->sendMoveAck();
    }
    clearTileQueues();
}

bool ServerMap::sendOwnTileUpdates(const ServerPlayer& player, TileReceiver& receiver, bool withStep)
{
    std::vector<TileWithCoord> cells;
    std::unordered_set<uint32_t> listed;
    std::vector<MovedPlayer> carried;
    int64_t charged = 0;  // bytes the credit pays, the header among them
    const auto fits = [&receiver, &charged](int64_t bytes) {
        return creditOf(TILE_UPDATE_HEADER_BYTES + charged + bytes) <= receiver.credit;
    };
    const auto list = [&cells, &listed](const TileWithCoord& cell) {
        if (listed.insert(cellKey(cell.x, cell.y)).second)
            cells.push_back(cell);
    };
    const auto queued = [this](const TileWithCoord& cell) {
        const auto found = queuedTiles.find(cellKey(cell.x, cell.y));
        return found != queuedTiles.end() ? found->second : QueuedTile();
    };
    bool ownCarried = false;
    if (withStep)
    {
        for (const TileWithCoord& cell : tilesToSend)
        {
            if (queued(cell).byRules)
                list(cell);
        }
        // His own record first: he moves with the tile on his side too.
        std::vector<const MovedPlayer*> records;
        for (std::size_t i = 0; i < std::min(movedPlayers.size(), TILE_UPDATE_MAX_CARRIED); ++i)
        {
            const MovedPlayer& moved = movedPlayers[i];
            records.insert(moved.guid == player.guid ? records.begin() : records.end(), &moved);
        }
        for (const MovedPlayer* moved : records)
        {
            if (!fits(TILE_UPDATE_CARRIED_BYTES))
                break;
            carried.push_back(*moved);
            charged += TILE_UPDATE_CARRIED_BYTES;
            ownCarried |= moved->guid == player.guid;
        }
        // The cells of the step's moves next: what carried players stand on.
        for (const TileWithCoord& cell : tilesToSend)
        {
            if (!queued(cell).moved || listed.count(cellKey(cell.x, cell.y)) != 0)
                continue;
            if (!fits(TILE_UPDATE_CELL_BYTES))
                break;
            list(cell);
            charged += TILE_UPDATE_CELL_BYTES;
        }
    }
    // Then what he lacks, oldest change first; a cell already listed goes with its contents now.
    auto next = receiver.hasLast ? std::next(receiver.last) : sentTiles.begin();
    for (; next != sentTiles.end(); ++next)
    {
        const bool listedAlready = listed.count(cellKey(next->x, next->y)) != 0;
        if (!listedAlready)
        {
            if (!fits(TILE_UPDATE_CELL_BYTES))
                break;
            TileWithCoord cell;
            cell.x = next->x;
            cell.y = next->y;
            list(cell);
            charged += TILE_UPDATE_CELL_BYTES;
        }
        receiver.hasLast = true;
        receiver.last = next;
    }
    if (cells.empty() && carried.empty())
        return false;
    RakNet::BitStream bs;
    writeTileUpdatesMessage(bs, std::vector<TileMove>(), cells, carried);
    g_server.send(bs, player.guid, RELIABLE_ORDERED);
    if (charged > 0)
        receiver.credit -= creditOf(TILE_UPDATE_HEADER_BYTES + charged);
    return ownCarried;
}

void ServerMap::writeTileUpdatesMessage(RakNet::BitStream& out, const std::vector<TileMove>& moves,
    const std::vector<TileWithCoord>& cells, const std::vector<MovedPlayer>& carried) const
{
    out.Write(static_cast<RakNet::MessageID>(ID_TILE_UPDATES));
    out.Write(static_cast<uint32_t>(moves.size()));
    for (const TileMove& move : moves)
    {
        out.Write(move.fromX);
        out.Write(move.fromY);
        out.Write(move.toX);
        out.Write(move.toY);
    }
    out.Write(static_cast<uint32_t>(cells.size()));
    for (const TileWithCoord& cell : cells)
    {
        out.Write(cell.x);
        out.Write(cell.y);
        out.Write(isCell(cell.x, cell.y) ? tiles[cell.y][cell.x] : Tile());
    }
    // The count is one byte: further carried players are left out.
    const std::size_t count = std::min(carried.size(), TILE_UPDATE_MAX_CARRIED);
    out.Write(static_cast<uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i)
    {
        const MovedPlayer& moved = carried[i];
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

void ServerMap::writeTileUpdates(RakNet::BitStream& out) const
{
    // A script moving a group to and fro within a step would grow the message with every call: moves
    // beyond the changed cells are all left out, the cells carry their final contents anyway.
    const bool listsMoves = movedTiles.size() <= tilesToSend.size();
    writeTileUpdatesMessage(out, listsMoves ? movedTiles : std::vector<TileMove>(), tilesToSend, movedPlayers);
}

void ServerMap::unqueueTile(uint16_t x, uint16_t y)
{
    const auto queued = queuedTiles.find(cellKey(x, y));
    // A client copies a moved tile on its side: the cell's contents must follow the move.
    if (queued == queuedTiles.end() || queued->second.moved)
        return;
    queuedTiles.erase(queued);
    tilesToSend.erase(std::remove_if(tilesToSend.begin(), tilesToSend.end(),
                          [x, y](const TileWithCoord& cell) { return cell.x == x && cell.y == y; }),
        tilesToSend.end());
}

void ServerMap::clearTileQueues()
{
    tilesToSend.clear();
    queuedTiles.clear();
    movedTiles.clear();
    movedPlayers.clear();
}

void ServerMap::recordSentTile(uint64_t now, uint16_t x, uint16_t y)
{
    std::vector<TileReceiver*> complete;
    for (auto& [guid, receiver] : tileReceivers)
    {
        if (hasEveryChange(receiver))
            complete.push_back(&receiver);
    }
    appendHistoryEntry(now, x, y);
    for (TileReceiver* receiver : complete)
        giveEveryChange(*receiver);
}

void ServerMap::recordChangedTile(uint64_t now, uint16_t x, uint16_t y)
{
    appendHistoryEntry(now, x, y);
}

void ServerMap::appendHistoryEntry(uint64_t now, uint16_t x, uint16_t y)
{
    const uint32_t key = cellKey(x, y);
    const auto found = sentTileIndex.find(key);
    if (found != sentTileIndex.end())
        eraseHistoryEntry(found->second);
    SentTile entry;
    entry.time = now;
    entry.x = x;
    entry.y = y;
    sentTiles.push_back(entry);
    sentTileIndex[key] = std::prev(sentTiles.end());
}

void ServerMap::eraseHistoryEntry(std::list<SentTile>::iterator entry)
{
    for (auto& [guid, receiver] : tileReceivers)
    {
        if (!receiver.hasLast || receiver.last != entry)
            continue;
        if (entry == sentTiles.begin())
            receiver.hasLast = false;
        else
            receiver.last = std::prev(entry);
    }
    sentTileIndex.erase(cellKey(entry->x, entry->y));
    sentTiles.erase(entry);
}

void ServerMap::pruneHistory()
{
    const uint64_t now = g_timer.elapsedTime;
    if (now <= SERVER_MAP_HISTORY_AGE)
        return;
    const auto lacksTheFirst = [](const std::pair<const uint64_t, TileReceiver>& entry) {
        return !entry.second.hasLast;
    };
    // A player who still lacks the oldest change keeps it (the history holds one entry per cell).
    while (!sentTiles.empty() && sentTiles.front().time < now - SERVER_MAP_HISTORY_AGE &&
           std::none_of(tileReceivers.begin(), tileReceivers.end(), lacksTheFirst))
        eraseHistoryEntry(sentTiles.begin());
}

void ServerMap::clearHistory()
{
    sentTiles.clear();
    sentTileIndex.clear();
    tileReceivers.clear();
}

bool ServerMap::hasEveryChange(const TileReceiver& receiver) const
{
    return receiver.hasLast ? std::next(receiver.last) == sentTiles.end() : sentTiles.empty();
}

void ServerMap::giveEveryChange(TileReceiver& receiver)
{
    receiver.hasLast = !sentTiles.empty();
    if (receiver.hasLast)
        receiver.last = std::prev(sentTiles.end());
}

void ServerMap::giveEveryChange(RakNet::RakNetGUID guid)
{
    const auto found = tileReceivers.find(guid.g);
    if (found != tileReceivers.end())
        giveEveryChange(found->second);
}

void ServerMap::updateTileReceivers(uint64_t now)
{
    std::unordered_set<uint64_t> listed;
    for (const ServerPlayer* player : g_playerManager.players)
    {
        listed.insert(player->guid.g);
        const auto found = tileReceivers.try_emplace(player->guid.g);
        TileReceiver& receiver = found.first->second;
        if (found.second)
        {
            giveEveryChange(receiver);
            receiver.credit = TILE_CREDIT_CAP;
        }
        else if (now > receiver.refilled)
        {
            const uint64_t elapsed = std::min<uint64_t>(now - receiver.refilled, LUA_SEND_WINDOW);
            receiver.credit =
                std::min(TILE_CREDIT_CAP, receiver.credit + static_cast<int64_t>(elapsed) * TILE_CREDIT_RATE);
        }
        receiver.refilled = now;
    }
    for (auto it = tileReceivers.begin(); it != tileReceivers.end();)
        it = listed.count(it->first) != 0 ? std::next(it) : tileReceivers.erase(it);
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
    // His map and the history hold every cell as it is now.
    giveEveryChange(player->guid);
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
    // The map holds every cell as it is now; what a later update overtakes, the history of his ready
    // message brings again.
    giveEveryChange(player->guid);
}

void ServerMap::sendToAllPlayers()
{
    RakNet::BitStream bs;
    writeToBitStream(bs);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
    for (auto& [guid, receiver] : tileReceivers)
        giveEveryChange(receiver);
}
