#ifndef OWNED_OBJECT_H
#define OWNED_OBJECT_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Entity.h"
#include "Geometry.h"
#include "Map.h"
#include "OwnedObjectType.h"
#include "RakNetTypes.h"

namespace RakNet
{
class BitStream;
}

// Pixels a projectile or grenade moves per axis in one step at most.
constexpr float OWNED_OBJECT_STEP_LIMIT = 14.0f;

// Tile columns and rows, both ends included.
struct TileRange
{
    int firstColumn;
    int lastColumn;
    int firstRow;
    int lastRow;
};

// What a projectile and a grenade are alike: an object of a catalogue type with an id and the
// player credited with it, doubled in damage by each deflection, whose record starts with the same
// fields and which moves and meets the map's tiles by the same steps. Each adds the rest.
class OwnedObject : public Position, public PhysicalProperties
{
public:
    // Moves by dt times the velocity along the axis, at most OWNED_OBJECT_STEP_LIMIT pixels either
    // way; whether the coordinate changed.
    bool stepX(float dt) { return step(x, velocity.x, dt); }
    bool stepY(float dt) { return step(y, velocity.y, dt); }

    uint16_t type;
    uint32_t id;
    RakNet::RakNetGUID owner;  // UNASSIGNED_RAKNET_GUID for script-made objects
    uint8_t deflectCharge;

protected:
    // At position with velocity and angle 0; without size and weight until takeSizeOf.
    OwnedObject(uint16_t type, uint32_t id, RakNet::RakNetGUID owner, Vec2f position, Vec2f velocity)
        : type(type), id(id), owner(owner), deflectCharge(0)
    {
        x = position.x;
        y = position.y;
        this->velocity = velocity;
        angle = 0.0f;
    }

    // Width, height and weight of the type's entry; without an entry (an unknown type) weight 0.
    void takeSizeOf(const OwnedObjectType* entry)
    {
        if (entry == nullptr)
        {
            weight = 0.0f;
            return;
        }
        width = entry->width;
        height = entry->height;
        weight = entry->weight;
    }
    // The entry's damage times 2 to the power deflectCharge, saturated; 0 without an entry.
    int32_t damageOf(const OwnedObjectType* entry) const
    {
        return entry != nullptr ? deflectedDamage(entry->damage, deflectCharge) : 0;
    }

    // The fields both records start with: position, velocity, width, height, weight, angle, type,
    // id and owner, big-endian.
    void saveRecordStart(RakNet::BitStream& bs) const;
    // Reads them back; false when the record is cut short.
    bool loadRecordStart(RakNet::BitStream& bs);

    // Whether testing the tiles of map applies: the map has tiles and the position is a number
    // within the map, or above or left of it by at most the object's height or width.
    bool isWithinTileTest(const Map& map) const
    {
        if (map.width == 0 || map.height == 0 || !std::isfinite(x) || !std::isfinite(y))
            return false;
        return !(y < static_cast<float>(-height) || y > static_cast<float>(map.getHeightInPixels()) ||
                 x < static_cast<float>(-width) || x > static_cast<float>(map.getWidthInPixels()));
    }

private:
    static bool step(float& coordinate, float speed, float dt)
    {
        const float old = coordinate;
        coordinate += std::clamp(dt * speed, -OWNED_OBJECT_STEP_LIMIT, OWNED_OBJECT_STEP_LIMIT);
        return coordinate != old;
    }
};

// The tile cells under box, clamped to the map: up to its last pixel, or with pastEnd up to the
// pixel just past it. Inline, as isWithinTileTest and solidTileOverlaps: every step runs them for
// every object.
inline TileRange tilesUnder(const Map& map, const IntRect& box, bool pastEnd)
{
    const auto cell = [](int64_t pixel, int count) {
        return static_cast<int>(std::clamp<int64_t>(pixel / MAP_TILE_SIZE, 0, count - 1));
    };
    const int64_t end = pastEnd ? 0 : -1;
    return TileRange{cell(box.x, map.width), cell(int64_t(box.x) + box.w + end, map.width), cell(box.y, map.height),
        cell(int64_t(box.y) + box.h + end, map.height)};
}

// Whether the cell is solid and its square really overlaps box.
inline bool solidTileOverlaps(const Map& map, int column, int row, const IntRect& box)
{
    return map.isTileSolid(column, row) &&
           rectCollision(column * MAP_TILE_SIZE, row * MAP_TILE_SIZE, MAP_TILE_SIZE, MAP_TILE_SIZE, box.x, box.y, box.w,
               box.h);
}

#endif
