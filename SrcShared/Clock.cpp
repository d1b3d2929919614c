#include "Clock.h"

#include "GetTime.h"
#include "RakSleep.h"
#include "TimerC.h"

TimerC g_timer;

namespace
{
uint64_t libraryTime()
{
    return RakNet::GetTime();
}

void librarySleep(uint32_t milliseconds)
{
    RakSleep(milliseconds);
}

ClockTimeFunction g_clockTime = libraryTime;
ClockSleepFunction g_clockSleep = librarySleep;
}

uint64_t getClockTime()
{
    return g_clockTime();
}

void clockSleep(uint32_t milliseconds)
{
    g_clockSleep(milliseconds);
}

void setClock(ClockTimeFunction time, ClockSleepFunction sleep)
{
    g_clockTime = time != nullptr ? time : libraryTime;
    g_clockSleep = sleep != nullptr ? sleep : librarySleep;
}
