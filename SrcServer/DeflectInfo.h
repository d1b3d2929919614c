#ifndef DEFLECT_INFO_H
#define DEFLECT_INFO_H

#include <cstdint>
#include <vector>

#include "RakNetTypes.h"

// Sizes and lifetimes of the deflecting areas, pixels and milliseconds.
constexpr int32_t DEFLECT_PLAYER_SIZE = 42;
constexpr uint32_t DEFLECT_PLAYER_DURATION = 333;
constexpr int32_t DEFLECT_GRENADE_SIZE = 80;
constexpr uint32_t DEFLECT_GRENADE_DURATION = 366;
// A deflection that takes an object's charge above this blows it up.
constexpr uint8_t DEFLECT_MAX_CHARGE = 4;

// A short-lived area that turns projectiles and grenades back to their shooter.
struct DeflectInfo
{
    RakNet::RakNetGUID owner;  // the deflecting player
    uint64_t start = 0;        // g_timer milliseconds when opened, all 64 bits
    uint32_t duration = 0;     // milliseconds
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    // The area lasts while at most duration milliseconds have passed since start (unsigned: a start
    // after now counts as long gone).
    bool hasExpired(uint64_t now) const { return now - start > duration; }

    bool operator==(const DeflectInfo& o) const
    {
        return owner == o.owner && start == o.start && duration == o.duration && x == o.x && y == o.y &&
               width == o.width && height == o.height;
    }
};

// The open areas in order of creation; emptied at every round start.
extern std::vector<DeflectInfo> g_activeDeflects;

#endif
