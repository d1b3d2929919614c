#include "Entity.h"

#include <limits>

#include "Utility.h"

Position::Position() : x(POSITION_UNPLACED), y(POSITION_UNPLACED)
{
}

std::string Position::toString() const
{
    return "Pos: " + tToString<float>(x) + ":" + tToString<float>(y);
}

PhysicalProperties::PhysicalProperties()
    : width(0), height(0), velocity(0.0f, 0.0f), weight(1.0f), angle(0.0f)
{
}

std::string PhysicalProperties::toString() const
{
    return " | Velocity: " + tToString<float>(velocity.x) + ":" + tToString<float>(velocity.y) +
        " | Weight: " + tToString<float>(weight);
}

int32_t deflectedDamage(int32_t damage, uint8_t deflectCharge)
{
    int64_t result = damage;
    for (int i = 0; i < deflectCharge && result != 0; ++i)
    {
        result *= 2;
        if (result >= std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
        if (result <= std::numeric_limits<int32_t>::min())
            return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(result);
}
