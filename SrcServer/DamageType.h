#ifndef DAMAGE_TYPE_H
#define DAMAGE_TYPE_H

#include <cstdint>

// The cause of a hit or a kill, one byte on the wire.
enum DamageType : uint8_t
{
    DAMAGE_NONE = 0,
    DAMAGE_PROJECTILE = 1,
    DAMAGE_GRENADE = 2,
    DAMAGE_OUT_OF_MAP = 3,
    DAMAGE_STOMP = 4,
    DAMAGE_EXPLOSION = 5,
    DAMAGE_SUICIDE = 6,
    DAMAGE_DEADLY_TILE = 7,
    DAMAGE_MUSKLO_DRAIN = 8,
    DAMAGE_INFROOM_DRAIN = 9,
    DAMAGE_INFERNUS_DRAIN = 10
};

#endif
