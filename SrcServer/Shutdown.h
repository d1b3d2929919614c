#ifndef SHUTDOWN_H
#define SHUTDOWN_H

#include <csignal>
#include <cstdint>

// The server shuts down after the loop pass that sets it: the console's "exit", the administrators'
// chat command "shutdown", a network that cannot start or a registration with the master server that
// failed three times.
extern bool g_shutdown;
// Set by the process's SIGINT and SIGTERM handler and by nothing else: the loop, the start-up's waits
// for the master server and the console's "pause" take it as the console's "exit" (they set g_shutdown).
extern volatile std::sig_atomic_t g_stopRequested;

// A stop signal counts as the console's "exit": true once the server shuts down.
bool isShuttingDown();
// Sleeps in slices until the time has passed; false (at once) when the server shuts down.
bool waitUnlessShuttingDown(uint64_t milliseconds);

#endif
