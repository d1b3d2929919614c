#include "Grenade.h"

#include <algorithm>
#include <cmath>

#include "BitStream.h"
#include "GrenadeTypeManager.h"
#include "Map.h"
#include "Utility.h"

Grenade::Grenade(uint16_t type, uint32_t id, RakNet::RakNetGUID owner, Vec2f position, Vec2f velocity)
    : OwnedObject(type, id, owner, position, velocity), stuckTo(RakNet::UNASSIGNED_RAKNET_GUID), fuseStart(0),
      flags(0), stuckOffsetX(0), stuckOffsetY(0)
{
    takeSizeOf(getGrenadeType());
}

int32_t Grenade::getDamage() const
{
    return damageOf(getGrenadeType());
}

const GrenadeType* Grenade::getGrenadeType() const
{
    return g_grenadeTypeManager.getGrenadeType(type);
}

IntRect Grenade::getMapBox() const
{
    const GrenadeType* grenadeType = getGrenadeType();
    if (grenadeType != nullptr && grenadeType->customBox)
    {
        const int left = saturatingFloatToInt<int>(x - static_cast<float>(width / 2));
        const int top = saturatingFloatToInt<int>(y - static_cast<float>(height / 2));
        return IntRect(left + grenadeType->boxX, top + grenadeType->boxY, grenadeType->boxWidth,
            grenadeType->boxHeight);
    }
    const int side = std::min(width, height);
    return IntRect(saturatingFloatToInt<int>(x - static_cast<float>(side / 2)),
        saturatingFloatToInt<int>(y - static_cast<float>(side / 2)), side, side);
}

void Grenade::saveToBitstream(RakNet::BitStream& bs) const
{
    saveRecordStart(bs);
    bs.Write(fuseStart);
    bs.Write(deflectCharge);
    bs.Write(flags);
    bs.Write(stuckTo.g);
    bs.Write(stuckOffsetX);
    bs.Write(stuckOffsetY);
}

bool Grenade::loadFromBitstream(RakNet::BitStream& bs)
{
    uint64_t stuckToId = 0;
    if (!loadRecordStart(bs) || !bs.Read(fuseStart) || !bs.Read(deflectCharge) || !bs.Read(flags) ||
        !bs.Read(stuckToId) || !bs.Read(stuckOffsetX) || !bs.Read(stuckOffsetY))
        return false;
    stuckTo = RakNet::RakNetGUID(stuckToId);
    return true;
}

bool Grenade::prepareMapTest(const Map& map, IntRect& box, TileRange& tiles) const
{
    if ((flags & GRENADE_FLAG_STUCK) != 0 || !isWithinTileTest(map))
        return false;
    box = getMapBox();
    tiles = tilesUnder(map, box, false);
    return true;
}

bool Grenade::checkMapCollisionX(const Map& map)
{
    IntRect box;
    TileRange tiles{};
    if (!prepareMapTest(map, box, tiles))
        return false;
    const bool movingLeft = velocity.x < 0.0f;
    const int column = movingLeft ? tiles.firstColumn : tiles.lastColumn;
    for (int row = tiles.firstRow; row <= tiles.lastRow; ++row)
    {
        if (!solidTileOverlaps(map, column, row, box))
            continue;
        // Left: 1 pixel right of the tile. Right: the box's right edge on the tile's left edge.
        if (movingLeft)
            x = static_cast<float>((column + 1) * MAP_TILE_SIZE + 1 + box.w / 2);
        else
            x = static_cast<float>(column * MAP_TILE_SIZE - box.w / 2);
        return true;
    }
    return false;
}

bool Grenade::checkMapCollisionY(const Map& map)
{
    IntRect box;
    TileRange tiles{};
    if (!prepareMapTest(map, box, tiles))
        return false;
    const GrenadeType* grenadeType = getGrenadeType();
    const bool customBox = grenadeType != nullptr && grenadeType->customBox;
    const bool movingDown = velocity.y > 0.0f;
    const int row = movingDown ? tiles.lastRow : tiles.firstRow;
    for (int column = tiles.firstColumn; column <= tiles.lastColumn; ++column)
    {
        if (!solidTileOverlaps(map, column, row, box))
            continue;
        // The box ends on the tile's top edge, or starts on its bottom edge.
        if (movingDown)
        {
            if (customBox)
                y += static_cast<float>(row * MAP_TILE_SIZE - box.h - box.y);
            else
                y = static_cast<float>(row * MAP_TILE_SIZE - box.h / 2);
        }
        else
        {
            if (customBox)
                y += static_cast<float>((row + 1) * MAP_TILE_SIZE - box.y);
            else
                y = static_cast<float>((row + 1) * MAP_TILE_SIZE + box.h / 2);
        }
        return true;
    }
    return false;
}
