#ifndef PROJECTILE_H
#define PROJECTILE_H

#include <cstdint>

#include "Geometry.h"
#include "OwnedObject.h"
#include "RakNetTypes.h"

class Map;
class ProjectileType;
struct MapCollisionInfo;

namespace RakNet
{
class BitStream;
}

// Bytes of a projectile record.
constexpr int32_t PROJECTILE_RECORD_SIZE = 53;

// A railgun beam reflects off tiles while its power is above this.
constexpr int16_t PROJECTILE_RAILGUN_REFLECT_POWER = 3000;

// One bullet, rocket, flame, note, lightning ball or beam in flight. The position is the point
// where the type's pivot sits.
class Projectile : public OwnedObject
{
public:
    Projectile(uint16_t type, uint32_t id, RakNet::RakNetGUID owner, Vec2f position, Vec2f velocity);

    // The type's damage times 2 to the power deflectCharge, saturated.
    int32_t getDamage() const;
    // Null (after the catalogue's warning) for an unknown type.
    const ProjectileType* getProjectileType() const;

    // Points angle along the velocity: clockwise from +x on the y-down screen, 0 to 360.
    void followVelocity();
    // Turns back on one axis, the angle following, and places the box 1 pixel clear of the span
    // of that axis from spanStart, spanSize long (a tile, a player): before it when the
    // projectile came forward (toward larger coordinates), past it otherwise.
    void reflect(bool alongX, bool forward, int spanStart, int spanSize);

    // The box that tiles and players hit: the type's box (or whole size) turned by angle.
    IntRect getBox() const;

    // Appends the 53-byte record, field by field, big-endian.
    void saveToBitstream(RakNet::BitStream& bs) const;
    // Reads a record written by saveToBitstream; false (fields partly read) when it is cut short.
    bool loadFromBitstream(RakNet::BitStream& bs);

    // Whether the box overlaps a solid tile of map on the side it moves toward; a hit fills the
    // tile's column and row. A railgun beam with power above 3000 is reflected.
    // X sets info to (-1, -1) when it finds nothing inside the map.
    bool checkMapCollisionX(const Map& map, MapCollisionInfo& info);
    bool checkMapCollisionY(const Map& map, MapCollisionInfo& info);

    float age;      // seconds
    int16_t power;  // penetration budget

private:
    bool checkMapCollision(const Map& map, MapCollisionInfo& info, bool alongX);
};

// Angle between two vectors in degrees, 0 to 180; 0 when either has no length.
float getAngle(const Vec2f& a, const Vec2f& b);

#endif
