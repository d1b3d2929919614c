#ifndef ENTITY_H
#define ENTITY_H

#include <cstdint>
#include <string>

#include "Geometry.h"

// The reference point of everything that moves; POSITION_UNPLACED in both until placed.
class Position
{
public:
    Position();
    virtual ~Position() = default;

    // "Pos: x:y".
    virtual std::string toString() const;

    float x;  // pixels
    float y;
};

// Size, motion and gravity factor of everything that moves.
class PhysicalProperties
{
public:
    PhysicalProperties();
    virtual ~PhysicalProperties() = default;

    // " | Velocity: x:y | Weight: w".
    virtual std::string toString() const;

    int32_t width;   // whole pixels, set by the derived class
    int32_t height;
    Vec2f velocity;  // pixels per second
    float weight;    // factor on the map's gravity
    float angle;     // degrees
};

// The damage of a projectile or grenade: damage times 2 to the power deflectCharge, formed in
// 64 bits and saturated to the 32-bit range.
int32_t deflectedDamage(int32_t damage, uint8_t deflectCharge);

#endif
