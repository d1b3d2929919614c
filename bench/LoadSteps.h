#ifndef LOAD_STEPS_H
#define LOAD_STEPS_H

#include <chrono>
#include <string>
#include <vector>

// The server's simulation steps per second as the load tool sees them from outside. Times are
// milliseconds from the start of the measured window.
//
// The server sends nothing per step when no tile or object changes. Its loop (runSimulationSteps in
// Main.cpp) pays at every pass the simulation time it owes, the time the steps themselves take
// included, in steps of PHYSICS_UPDATE_INTERVAL, at most LOAD_MAX_STEPS_PER_PASS in one pass, after
// which it prints LOAD_CATCH_UP_WARNING and drops what it still owes. A pass that finds the position
// interval gone ends its steps with the position broadcast (a full one at least every 500 ms), once a
// second followed by the pings: a bot sees the end of each such pass. And a map script's update that
// fails is one line in the log, its repeats within a second counted on the next line: for a script
// whose update fails in every step, the failures are the steps.

const int LOAD_MAX_STEPS_PER_PASS = 267;  // MAIN_MAX_STEPS_PER_PASS in Main.cpp
extern const char* const LOAD_CATCH_UP_WARNING;
// A pass that has not ended this long after the window is still running at its end: every pass that
// ends sends a full position broadcast at least every 500 ms.
const auto LOAD_PASS_END_WAIT = std::chrono::milliseconds(1000);

struct StepRate
{
    double mean = 0.0;
    double least = 0.0;  // the fewest in one whole second of the window
};

struct PassSteps
{
    StepRate rate;
    double longestPassMs = 0.0;
    bool longestUnfinished = false;  // the longest pass was still running at the window's end
    bool unknown = false;            // ... and no pass before it told the time of a step
};

// The steps the loop's rule gives for the pass ends (arrivals of the broadcasts) and the catch-up
// warnings in a window of windowMs: between two pass ends it paid what accrued, or it ran
// LOAD_MAX_STEPS_PER_PASS when a warning came with the later one and owed nothing then; each
// interval's steps are spread evenly over it, and the first pass end after the window closes the
// interval the window ends in. Without one, a pass still running at the window's end (longer than a
// broadcast interval so far) is credited at the step time of the last warned pass; without that too
// the figures are unknown.
PassSteps stepsFromPassEnds(std::vector<double> passEnds, const std::vector<double>& catchUps, double windowMs);

// A failure of a script's callback in the log: its line and the failures it stands for.
struct FailureLine
{
    double time = 0.0;
    int failures = 0;
};

// The failures a log line of the callback reports: 1 for its first line, N for "(N times since the
// last report)", 0 for any other line. Console input the server echoes may stand before the line.
int failuresInLine(const std::string& line, const std::string& callback);

// The failures per second up to the last line of the window (each line's failures spread since the
// line before, the first's since the window's start): nothing when no line came.
StepRate failuresPerSecond(const std::vector<FailureLine>& lines);

#endif
