#include "Grenade.h"

#include <algorithm>
#include <cmath>

#include "BitStream.h"
#include "GrenadeTypeManager.h"
#include "Map.h"
#include "Utility.h"

Grenade::Grenade(uint16_t type, uint32_t id, RakNet::RakNetGUID owner, Vec2f position, Vec2f velocity)
    : type(type), id(id), owner(owner), stuckTo(RakNet::UNASSIGNED_RAKNET_GUID), fuseStart(0), deflectCharge(0),
      flags(0), stuckOffsetX(0), stuckOffsetY(0)
{
    x = position.x;
    y = position.y;
    this->velocity = velocity;
    angle = 0.0f;
    const GrenadeType* grenadeType = getGrenadeType();
    if (grenadeType != nullptr)
    {
        width = grenadeType->width;
        height = grenadeType->height;
        weight = grenadeType->weight;
    }
    else
    {
        weight = 0.0f;
    }
}

int32_t Grenade::getDamage() const
{
    const GrenadeType* grenadeType = getGrenadeType();
    if (grenadeType == nullptr)
        return 0;
    return deflectedDamage(grenadeType->damage, deflectCharge);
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
    bs.Write(Vec2f(x, y));
    bs.Write(velocity);
    bs.Write(width);
    bs.Write(height);
    bs.Write(weight);
    bs.Write(angle);
    bs.Write(type);
    bs.Write(id);
    bs.Write(owner.g);
    bs.Write(fuseStart);
    bs.Write(deflectCharge);
    bs.Write(flags);
    bs.Write(stuckTo.g);
    bs.Write(stuckOffsetX);
    bs.Write(stuckOffsetY);
}

bool Grenade::loadFromBitstream(RakNet::BitStream& bs)
{
    Vec2f position;
    uint64_t ownerId = 0;
    uint64_t stuckToId = 0;
    if (!bs.Read(position) || !bs.Read(velocity) || !bs.Read(width) || !bs.Read(height) || !bs.Read(weight) ||
        !bs.Read(angle) || !bs.Read(type) || !bs.Read(id) || !bs.Read(ownerId) || !bs.Read(fuseStart) ||
        !bs.Read(deflectCharge) || !bs.Read(flags) || !bs.Read(stuckToId) || !bs.Read(stuckOffsetX) ||
        !bs.Read(stuckOffsetY))
        return false;
    x = position.x;
    y = position.y;
    owner = RakNet::RakNetGUID(ownerId);
    stuckTo = RakNet::RakNetGUID(stuckToId);
    return true;
}

bool Grenade::prepareMapTest(const Map& map, IntRect& box, int& c0, int& c1, int& r0, int& r1) const
{
    if ((flags & GRENADE_FLAG_STUCK) != 0)
        return false;
    if (map.width == 0 || map.height == 0)
        return false;
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    if (y < static_cast<float>(-height) || y > static_cast<float>(map.getHeightInPixels()) ||
        x < static_cast<float>(-width) || x > static_cast<float>(map.getWidthInPixels()))
        return false;
    box = getMapBox();
    auto clampIndex = [](int64_t value, int count) {
        return static_cast<int>(std::clamp<int64_t>(value, 0, count - 1));
    };
    c0 = clampIndex(box.x / MAP_TILE_SIZE, map.width);
    c1 = clampIndex((int64_t(box.x) + box.w - 1) / MAP_TILE_SIZE, map.width);
    r0 = clampIndex(box.y / MAP_TILE_SIZE, map.height);
    r1 = clampIndex((int64_t(box.y) + box.h - 1) / MAP_TILE_SIZE, map.height);
    return true;
}

namespace
{

bool solidTileOverlaps(const Map& map, int column, int row, const IntRect& box)
{
    return map.isTileSolid(column, row) &&
        rectCollision(column * MAP_TILE_SIZE, row * MAP_TILE_SIZE, MAP_TILE_SIZE, MAP_TILE_SIZE, box.x, box.y, box.w,
            box.h);
}

}

bool Grenade::checkMapCollisionX(const Map& map)
{
    IntRect box;
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    if (!prepareMapTest(map, box, c0, c1, r0, r1))
        return false;
    const bool movingLeft = velocity.x < 0.0f;
    const int column = movingLeft ? c0 : c1;
    for (int row = r0; row <= r1; ++row)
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
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    if (!prepareMapTest(map, box, c0, c1, r0, r1))
        return false;
    const GrenadeType* grenadeType = getGrenadeType();
    const bool customBox = grenadeType != nullptr && grenadeType->customBox;
    const bool movingDown = velocity.y > 0.0f;
    const int row = movingDown ? r1 : r0;
    for (int column = c0; column <= c1; ++column)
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
