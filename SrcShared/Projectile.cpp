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

int clampIndex(int64_t value, int count)
{
    return static_cast<int>(std::clamp<int64_t>(value, 0, count - 1));
}

}

Projectile::Projectile(uint16_t type, uint32_t id, RakNet::RakNetGUID owner, Vec2f position, Vec2f velocity)
    : type(type), id(id), owner(owner), deflectCharge(0), age(0.0f), power(0)
{
    x = position.x;
    y = position.y;
    this->velocity = velocity;
    angle = 0.0f;
    weight = 0.0f;
    const ProjectileType* projectileType = getProjectileType();
    if (projectileType != nullptr)
    {
        width = projectileType->width;
        height = projectileType->height;
        // Whole part only: types lighter than 1 fly without gravity.
        weight = static_cast<float>(saturatingFloatToInt<int32_t>(projectileType->weight));
        power = static_cast<int16_t>(std::clamp<int32_t>(projectileType->damage / 4,
            std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
    }
    if (type == PROJECTILE_TYPE_RAILGUN)
        power = RAILGUN_START_POWER;
}

int32_t Projectile::getDamage() const
{
    const ProjectileType* projectileType = getProjectileType();
    if (projectileType == nullptr)
        return 0;
    return deflectedDamage(projectileType->damage, deflectCharge);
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
    bs.Write(Vec2f(x, y));
    bs.Write(velocity);
    bs.Write(width);
    bs.Write(height);
    bs.Write(weight);
    bs.Write(angle);
    bs.Write(type);
    bs.Write(id);
    bs.Write(owner.g);
    bs.Write(deflectCharge);
    bs.Write(age);
    bs.Write(power);
}

bool Projectile::loadFromBitstream(RakNet::BitStream& bs)
{
    Vec2f position;
    uint64_t ownerId = 0;
    if (!bs.Read(position) || !bs.Read(velocity) || !bs.Read(width) || !bs.Read(height) || !bs.Read(weight) ||
        !bs.Read(angle) || !bs.Read(type) || !bs.Read(id) || !bs.Read(ownerId) || !bs.Read(deflectCharge) ||
        !bs.Read(age) || !bs.Read(power))
        return false;
    x = position.x;
    y = position.y;
    owner = RakNet::RakNetGUID(ownerId);
    return true;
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
    if (map.width == 0 || map.height == 0)
        return false;
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    if (y < static_cast<float>(-height) || y > static_cast<float>(map.getHeightInPixels()) ||
        x < static_cast<float>(-width) || x > static_cast<float>(map.getWidthInPixels()))
        return false;

    const IntRect box = getBox();
    const int c0 = clampIndex(box.x / MAP_TILE_SIZE, map.width);
    const int c1 = clampIndex((int64_t(box.x) + box.w) / MAP_TILE_SIZE, map.width);
    const int r0 = clampIndex(box.y / MAP_TILE_SIZE, map.height);
    const int r1 = clampIndex((int64_t(box.y) + box.h) / MAP_TILE_SIZE, map.height);

    // The side the projectile moves toward; a horizontal speed of exactly 0 tests the right column.
    const bool forward = alongX ? !(velocity.x < 0.0f) : velocity.y > 0.0f;
    const int line = alongX ? (forward ? c1 : c0) : (forward ? r1 : r0);
    const int first = alongX ? r0 : c0;
    const int last = alongX ? r1 : c1;
    for (int i = first; i <= last; ++i)
    {
        const int column = alongX ? line : i;
        const int row = alongX ? i : line;
        if (!map.isTileSolid(column, row))
            continue;
        if (!rectCollision(column * MAP_TILE_SIZE, row * MAP_TILE_SIZE, MAP_TILE_SIZE, MAP_TILE_SIZE, box.x, box.y,
                box.w, box.h))
            continue;
        if (type == PROJECTILE_TYPE_RAILGUN && power > PROJECTILE_RAILGUN_REFLECT_POWER)
            reflect(alongX, forward, line);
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

void Projectile::reflect(bool alongX, bool forward, int tileIndex)
{
    if (alongX)
        velocity.x = -velocity.x;
    else
        velocity.y = -velocity.y;
    followVelocity();

    const IntRect box = getBox();
    const float start = static_cast<float>(alongX ? box.x : box.y);
    const float size = static_cast<float>(alongX ? box.w : box.h);
    const float tileStart = static_cast<float>(tileIndex * MAP_TILE_SIZE);
    float& coordinate = alongX ? x : y;
    if (forward)
        coordinate = coordinate - start + tileStart - size - 1.0f;
    else
        coordinate = coordinate - start + tileStart + static_cast<float>(MAP_TILE_SIZE) + 1.0f;
}

float getAngle(const Vec2f& a, const Vec2f& b)
{
    const float lengths = a.getLength() * b.getLength();
    if (!(lengths > 0.0f))
        return 0.0f;
    const float cosine = std::clamp(a.getDot(b) / lengths, -1.0f, 1.0f);
    return std::acos(cosine) * RADIANS_TO_DEGREES;
}
