#ifndef DEFLECT_INFO_H
#define DEFLECT_INFO_H

#include <cstdint>
#include <vector>

#include "RakNetTypes.h"

// A short-lived area that turns projectiles and grenades back to their shooter.
struct DeflectInfo
{
    RakNet::RakNetGUID owner;  // the deflecting player
    uint32_t start;            // g_timer milliseconds when opened
    uint32_t duration;         // milliseconds
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// The open areas in order of creation; emptied at every round start.
extern std::vector<DeflectInfo> g_activeDeflects;

#endif
