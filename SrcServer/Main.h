#ifndef MAIN_H
#define MAIN_H

#include <cstdint>

class TimerC;

// The loop's own timer (the process-wide objects are declared with their classes and concerns).
extern TimerC g_posUpdateTimer;  // since the last position broadcast

// What the main loop keeps from one pass to the next.
struct MainLoopState
{
    int sleepMs = 0;            // "CpuSleepDuration", read once before the loop
    bool console = true;        // take console input (tests run passes without the terminal)
    bool pinged = false;        // a ping broadcast has gone out
    uint64_t lastPingTime = 0;  // clock milliseconds of the last ping broadcast
};

// The process: start-up, registration, main loop, shutdown. Returns the exit status.
int serverMain();

// After a successful init: restarts the server clock, starts the first round, registers with the
// master server (which may set g_shutdown; a stop signal ends its attempts and waits) and restarts
// the loop timers.
MainLoopState startServing();
// One pass of the main loop: console byte, messages, server clock, round, players, simulation steps
// and positions while playing, pings, master-server link, votes, retired maps, sleep. A console
// command that sets g_shutdown, or a stop signal (which sets it), ends the pass at once.
void runLoopPass(MainLoopState& loop);
// One simulation step of PHYSICS_UPDATE_INTERVAL while the round is played: players, objects,
// projectiles, grenades, the map, corrections.
void runSimulationStep();

// The start-up sequence; false when the server cannot run.
bool init();
// The shutdown steps, for what start-up has made: network, round, script state.
void shutdownServer();
// Loads g_config, creating the settings file from the default file or completing it.
bool initConfig();

#endif
