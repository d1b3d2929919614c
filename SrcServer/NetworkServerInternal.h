#ifndef NETWORK_SERVER_INTERNAL_H
#define NETWORK_SERVER_INTERNAL_H

// Shared by the NetworkServer*.cpp files only.

#include <cstdint>

#include "Main.h"
#include "RakNetTypes.h"
#include "TimerC.h"

namespace
{
constexpr RakNet::TimeMS NETWORK_CONNECTION_TIMEOUT = 6000;

inline uint64_t now()
{
    return g_timer.elapsedTime;
}
}

#endif
