#include "Shutdown.h"

#include <algorithm>

#include "Clock.h"

bool g_shutdown = false;
volatile std::sig_atomic_t g_stopRequested = 0;

namespace
{
// Longest sleep of a wait: a stop signal ends the wait within this many milliseconds.
constexpr uint64_t SHUTDOWN_WAIT_SLICE = 100;
}

bool isShuttingDown()
{
    if (g_stopRequested != 0)
        g_shutdown = true;
    return g_shutdown;
}

bool waitUnlessShuttingDown(uint64_t milliseconds)
{
    const uint64_t deadline = getClockTime() + milliseconds;
    while (!isShuttingDown())
    {
        const uint64_t now = getClockTime();
        if (now >= deadline)
            return true;
        clockSleep(static_cast<uint32_t>(std::min(deadline - now, SHUTDOWN_WAIT_SLICE)));
    }
    return false;
}
