#ifndef CLOCK_H
#define CLOCK_H

#include <cstdint>

class TimerC;

// The game thread's millisecond clock: every TimerC and the main loop read it, and the waits of
// start-up and of the loop go through clockSleep. It is RakNet's clock unless a test installs a clock
// of its own (one it moves forward, with a sleep that moves it instead of waiting). The network
// library's own timing (its pings, time-outs and bans) stays on RakNet's clock.
uint64_t getClockTime();
void clockSleep(uint32_t milliseconds);

using ClockTimeFunction = uint64_t (*)();
using ClockSleepFunction = void (*)(uint32_t milliseconds);
// Null restores RakNet's clock and sleep.
void setClock(ClockTimeFunction time, ClockSleepFunction sleep);

// The server clock all rules read: restarted before the first round, advanced once per loop pass.
extern TimerC g_timer;

#endif
