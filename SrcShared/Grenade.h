#ifndef GRENADE_H
#define GRENADE_H

#include <cstdint>

#include "Geometry.h"
#include "OwnedObject.h"
#include "RakNetTypes.h"

class GrenadeType;
class Map;

namespace RakNet
{
class BitStream;
}

// Bits of Grenade::flags (0x1 is never set).
constexpr uint32_t GRENADE_FLAG_STUCK = 0x2;       // stuck to stuckTo; no map collision
constexpr uint32_t GRENADE_FLAG_STUCK_HIGH = 0x4;  // follows a crouching player 13 pixels lower
constexpr uint32_t GRENADE_FLAG_WARNED = 0x8;      // the pre-detonation warning went out

// Bytes of a grenade record.
constexpr int32_t GRENADE_RECORD_SIZE = 71;

// One thrown object in the world. The position is its centre.
class Grenade : public OwnedObject
{
public:
    Grenade(uint16_t type, uint32_t id, RakNet::RakNetGUID owner, Vec2f position, Vec2f velocity);

    // The type's damage times 2 to the power deflectCharge, saturated.
    int32_t getDamage() const;
    // Null (after the catalogue's warning) for an unknown type.
    const GrenadeType* getGrenadeType() const;

    // The box tested against tiles, whole pixels: the type's custom box, or the square of the
    // smaller side centred on the position.
    IntRect getMapBox() const;

    // Appends the 71-byte record, field by field, big-endian.
    void saveToBitstream(RakNet::BitStream& bs) const;
    // Reads a record written by saveToBitstream; false (fields partly read) when it is cut short.
    bool loadFromBitstream(RakNet::BitStream& bs);

    // Whether the grenade touched a solid tile of map on the side it moves toward; a hit moves it
    // out of the tile on that axis. Stuck grenades never collide.
    bool checkMapCollisionX(const Map& map);
    bool checkMapCollisionY(const Map& map);

    RakNet::RakNetGUID stuckTo;  // the player a Blobus sticks to
    uint64_t fuseStart;          // round time in milliseconds; set by whoever lights the fuse
    uint32_t flags;              // GRENADE_FLAG_*
    int16_t stuckOffsetX;        // position minus the player's when it stuck
    int16_t stuckOffsetY;

private:
    // Map box and the tiles under it; false when the test does not apply.
    bool prepareMapTest(const Map& map, IntRect& box, TileRange& tiles) const;
};

#endif
