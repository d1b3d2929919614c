#include "ServerMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BitStream.h"
#include "Clock.h"
#include "Effects.h"
#include "Packets.h"
#include "Projectile.h"
#include "ServerLuaWrappers.h"
#include "ServerOwnedObjectManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerSettings.h"
#include "TimerC.h"
#include "Utility.h"

namespace
{
// Blows of this amount or less leave a tile as it is; a tile takes a quarter of a blow.
const int32_t TILE_MIN_BLOW = 3;
const int32_t TILE_BLOW_DIVISOR = 4;
// What a projectile pays for a tile it only damages: all it has.
const int32_t TILE_STOPS_PROJECTILE = 9999;
// The force an explosion hands on with the tiles it breaks, per unit of its own.
const float EXPLOSION_TILE_FORCE = 0.08f;

void spendPower(Projectile& projectile, int32_t cost)
{
    projectile.power = static_cast<int16_t>(std::clamp<int32_t>(int32_t(projectile.power) - cost,
        std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

int clampedIndex(float pixels, int count)
{
    return std::clamp(saturatingFloatToInt<int>(pixels / MAP_TILE_SIZE), 0, count - 1);
}
}

bool ServerMap::damageTile(int32_t x, int32_t y, int32_t amount, Vec2f origin, float force, ServerPlayer* attacker,
    bool withSound, Projectile* projectile)
{
    // A script's object, and all it becomes, blows as the script does.
    return blowTile(x, y, amount, origin, force, attacker, withSound, projectile, isLuaObjectActing());
}

bool ServerMap::blowTile(int32_t x, int32_t y, int32_t amount, Vec2f origin, float force, ServerPlayer* attacker,
    bool withSound, Projectile* projectile, bool byScript)
{
    if (!isCell(x, y))
        return false;
    Tile& tile = tiles[y][x];
    if (g_serverSettings.destructibleTiles == 0 || (tile.flags & TILE_FLAG_DESTRUCTIBLE) == 0 || amount <= TILE_MIN_BLOW)
    {
        if (projectile != nullptr)
            projectile->power = 0;
        return false;
    }
    const int32_t old = tile.damage;
    const int32_t damage = std::min<int32_t>(old + amount / TILE_BLOW_DIVISOR, tile.health);
    const bool destroyed = damage == tile.health;
    if (projectile != nullptr)
    {
        // A map tile may come with more damage than health: breaking it never adds power.
        spendPower(*projectile, destroyed ? std::max(0, damage - old) : TILE_STOPS_PROJECTILE);
    }
    if (destroyed)
    {
        destroyTile(x, y, origin, force, attacker, byScript);
        return true;
    }
    if (damage == old)
        return false;
    tile.damage = static_cast<uint8_t>(damage);
    if (isPlayedMap())
    {
        const uint16_t effect = withSound ? EFFECT_DAMAGE_TILE_WITH_SOUND : EFFECT_DAMAGE_TILE;
        const Vec2f at(static_cast<float>(x * MAP_TILE_SIZE), static_cast<float>(y * MAP_TILE_SIZE));
        if (byScript)
            sendLuaMessageToAll([effect, at](RakNet::BitStream& bs) { writeEffectAtPositionMessage(bs, effect, at); });
        else
            sendEffectAt(effect, at);
    }
    addTileToSend(static_cast<uint16_t>(x), static_cast<uint16_t>(y),
        byScript ? TileChange::SCRIPT : TileChange::RULES);
    addRowToPack(y);
    return false;
}

void ServerMap::destroyTile(int32_t x, int32_t y, Vec2f origin, float force, ServerPlayer* attacker, bool byScript)
{
    Tile& tile = tiles[y][x];
    const bool played = isPlayedMap();
    // A map never holds more piles than it has cells: without a script that makes breakable tiles
    // again and again, it never gets there.
    bool dropsPile = g_serverSettings.movableTiles != 0 && buildTilePiles.size() < cellCount();
    // A script's blow drops its pile as a script makes its objects: while the map holds fewer than
    // OBJECT_SCRIPT_LIMIT piles, and within the window's.
    if (dropsPile && byScript)
        dropsPile = buildTilePiles.size() < OBJECT_SCRIPT_LIMIT && takeLuaObject(LuaObjectKind::PILE);
    if (dropsPile)
    {
        MoBuildTile pile;
        pile.x = static_cast<float>(x * MAP_TILE_SIZE + MAP_TILE_SIZE / 2);
        pile.y = static_cast<float>(y * MAP_TILE_SIZE + MAP_TILE_SIZE / 2);
        pile.tilesetX = tile.tilesetX[1];
        pile.tilesetY = tile.tilesetY[1];
        pile.health = tile.health;
        pile.flags = tile.flags;
        pile.tag = tile.tag;
        buildTilePiles.add(std::vector<MoBuildTile>{pile});
        if (played)
        {
            RakNet::BitStream bs;
            writeBuildPileDroppedMessage(bs, pile, 1);
            g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
        }
    }
    if ((tile.flags & TILE_FLAG_TAGGED) != 0)
        removeTaggedTile(tile.tag, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
    // Layers 0 and 2 and the health stay.
    tile.damage = 0;
    tile.flags = 0;
    tile.tilesetX[1] = 0;
    tile.tilesetY[1] = 0;
    tile.tag = 0;
    const uint16_t cellX = static_cast<uint16_t>(x);
    const uint16_t cellY = static_cast<uint16_t>(y);
    bool announced = true;
    if (played && byScript)
    {
        announced = sendLuaMessageToAll(
            [&](RakNet::BitStream& bs) { writeTileDestroyedMessage(bs, cellX, cellY, tile, origin, force); });
    }
    else if (played)
    {
        RakNet::BitStream bs;
        writeTileDestroyedMessage(bs, cellX, cellY, tile, origin, force);
        g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
    }
    if (g_playerManager.isValidPlayerPointer(attacker))
        attacker->incBlocksDestroyed();
    addRowToPack(y);
    // ID_TILE_DESTROYED carries the cell; the history gives it to clients whose map is older. Who
    // missed a script's announcement gets the cell with the step's tile updates.
    if (announced)
        unqueueTile(cellX, cellY);
    else
        addTileToSend(cellX, cellY, byScript ? TileChange::SCRIPT : TileChange::RULES);
    recordSentTile(g_timer.elapsedTime, cellX, cellY);
}

bool ServerMap::luaDamageTileAt(int32_t x, int32_t y, int32_t amount, bool withSound)
{
    return blowTile(x, y, amount, Vec2f(0.0f, 0.0f), 0.0f, nullptr, withSound, nullptr, true);
}

void ServerMap::handleExplosion(Vec2f position, float damage, float radius, float force, ServerPlayer* owner)
{
    if (width == 0 || height == 0 || !(radius > 0.0f))
        return;
    const int firstColumn = clampedIndex(position.x - radius, width);
    const int lastColumn = clampedIndex(position.x + radius, width);
    const int firstRow = clampedIndex(position.y - radius, height);
    const int lastRow = clampedIndex(position.y + radius, height);
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = firstColumn; column <= lastColumn; ++column)
        {
            if (!isTileSolid(column, row))
                continue;
            const Vec2f centre(static_cast<float>(column * MAP_TILE_SIZE + MAP_TILE_SIZE / 2),
                static_cast<float>(row * MAP_TILE_SIZE + MAP_TILE_SIZE / 2));
            const float distance = (centre - position).getLength();
            if (!(distance < radius))
                continue;
            const float falloff = 1.0f - smoothstep(0.5f * radius, radius, distance);
            const float amount = damage * falloff;
            damageTile(column, row, amount > 1.0f ? saturatingFloatToInt<int32_t>(amount) : 1, position,
                force * falloff * EXPLOSION_TILE_FORCE, owner, false, nullptr);
        }
    }
}

void ServerMap::writeTileDestroyedMessage(RakNet::BitStream& out, uint16_t x, uint16_t y, const Tile& tile,
    Vec2f origin, float force)
{
    out.Write(static_cast<RakNet::MessageID>(ID_TILE_DESTROYED));
    out.Write(x);
    out.Write(y);
    out.Write(tile);
    out.Write(origin);
    out.Write(force);
}

void ServerMap::writeBuildPileDroppedMessage(RakNet::BitStream& out, const MoBuildTile& top, uint32_t count)
{
    out.Write(static_cast<RakNet::MessageID>(ID_BUILD_PILE_DROPPED));
    out.Write(MAP_OBJECT_BUILD_TILE);
    out.Write(count);
    out.Write(top);
}
