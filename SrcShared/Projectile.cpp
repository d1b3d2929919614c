#include "Projectile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BitStream.h"
#include "Map.h"
#include "ProjectileTypeManager.h"
#include "Utility.h"

namespace
{

const float RADIANS_TO_DEGREES = 57.295776f;
const int16_t RAILGUN_START_POWER = 9999;

}

Projectile::Projectile(uint16_t type, uint32_t id, RakNet::RakNetGUID owner, Vec2f position, Vec2f velocity)
    : OwnedObject(type, id, owner, position, velocity), age(0.0f), power(0)
{
    const ProjectileType* projectileType = getProjectileType();
    takeSizeOf(projectileType);
    if (projectileType != nullptr)
    {
        // Whole part only: types lighter than 1 fly without gravity.
        weight = static_cast<float>(saturatingFloatToInt<int32_t>(weight));
        power = static_cast<int16_t>(std::clamp<int32_t>(projectileType->damage / 4,
            std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
    }
    if (type == PROJECTILE_TYPE_RAILGUN)
        power = RAILGUN_START_POWER;
}

int32_t Projectile::getDamage() const
{
    return damageOf(getProjectileType());
}

const ProjectileType* Projectile::getProjectileType() const
{
    return g_projectileTypeManager.getProjectileType(type);
}

IntRect Projectile::getBox() const
{
    const ProjectileType* projectileType = getProjectileType();
    if (projectileType == nullptr)
        return getAABB(Vec2f(x, y), width, height, angle, Vec2f(0.0f, 0.0f));
    if (projectileType->useBox)
    {
        const Vec2f boxPoint(x + static_cast<float>(projectileType->boxX), y + static_cast<float>(projectileType->boxY));
        return getAABB(boxPoint, projectileType->boxWidth, projectileType->boxHeight, angle, projectileType->pivot);
    }
    return getAABB(Vec2f(x, y), width, height, angle, projectileType->pivot);
}

void Projectile::saveToBitstream(RakNet::BitStream& bs) const
{
    saveRecordStart(bs);
    bs.Write(deflectCharge);
    bs.Write(age);
    bs.Write(power);
}

bool Projectile::loadFromBitstream(RakNet::BitStream& bs)
{
    return loadRecordStart(bs) && bs.Read(deflectCharge) && bs.Read(age) && bs.Read(power);
}

bool Projectile::checkMapCollisionX(const Map& map, MapCollisionInfo& info)
{
    return checkMapCollision(map, info, true);
}

bool Projectile::checkMapCollisionY(const Map& map, MapCollisionInfo& info)
{
    return checkMapCollision(map, info, false);
}

bool Projectile::checkMapCollision(const Map& map, MapCollisionInfo& info, bool alongX)
{
    if (!isWithinTileTest(map))
        return false;
    const IntRect box = getBox();
    const TileRange tiles = tilesUnder(map, box, true);

    // The side the projectile moves toward; a horizontal speed of exactly 0 tests the right column.
    const bool forward = alongX ? !(velocity.x < 0.0f) : velocity.y > 0.0f;
    const int line = alongX ? (forward ? tiles.lastColumn : tiles.firstColumn)
                            : (forward ? tiles.lastRow : tiles.firstRow);
    const int first = alongX ? tiles.firstRow : tiles.firstColumn;
    const int last = alongX ? tiles.lastRow : tiles.lastColumn;
    for (int i = first; i <= last; ++i)
    {
        const int column = alongX ? line : i;
        const int row = alongX ? i : line;
        if (!solidTileOverlaps(map, column, row, box))
            continue;
        if (type == PROJECTILE_TYPE_RAILGUN && power > PROJECTILE_RAILGUN_REFLECT_POWER)
            reflect(alongX, forward, line * MAP_TILE_SIZE, MAP_TILE_SIZE);
        info.tileX = column;
        info.tileY = row;
        return true;
    }
    if (alongX)
    {
        info.tileX = -1;
        info.tileY = -1;
    }
    return false;
}

void Projectile::followVelocity()
{
    angle = getAngle(velocity, Vec2f(1.0f, 0.0f));
    if (velocity.y < 0.0f)
        angle = 360.0f - angle;
}

void Projectile::reflect(bool alongX, bool forward, int spanStart, int spanSize)
{
    if (alongX)
        velocity.x = -velocity.x;
    else
        velocity.y = -velocity.y;
    followVelocity();

    const IntRect box = getBox();
    const float start = static_cast<float>(alongX ? box.x : box.y);
    const float size = static_cast<float>(alongX ? box.w : box.h);
    float& coordinate = alongX ? x : y;
    if (forward)
        coordinate = coordinate - start + static_cast<float>(spanStart) - size - 1.0f;
    else
        coordinate = coordinate - start + static_cast<float>(spanStart) + static_cast<float>(spanSize) + 1.0f;
}

float getAngle(const Vec2f& a, const Vec2f& b)
{
    const float lengths = a.getLength() * b.getLength();
    if (!(lengths > 0.0f))
        return 0.0f;
    const float cosine = std::clamp(a.getDot(b) / lengths, -1.0f, 1.0f);
    return std::acos(cosine) * RADIANS_TO_DEGREES;
}
