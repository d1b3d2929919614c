#ifndef TIMER_C_H
#define TIMER_C_H

#include <cstdint>
#include <string>

// Millisecond stopwatch on the game clock (getClockTime). It advances only when its owner calls update().
class TimerC
{
public:
    TimerC();

    // Resume from the current elapsed time; time spent stopped is not counted.
    void start();
    // Freeze; elapsedTime keeps its value of the last update.
    void stop();
    // Back to 0 and running.
    void restart();
    // Back to 0, running or stopped as before.
    void reset();
    // Advance elapsedTime and measure the update rate; nothing while stopped.
    void update();

    // Elapsed seconds.
    float getRunningTimeS() const;
    // Elapsed time as "HH:MM:SS" or, without hours, "MM:SS" with unwrapped minutes.
    std::string toString(bool showHours = false) const;

    // All times are milliseconds of the game clock.
    uint64_t startTime;
    uint64_t lastTickTime;
    uint64_t deltaTime;
    uint64_t tickCount;
    uint64_t rateWindowStart;
    uint64_t elapsedTime;
    float updatesPerSecond;
    bool stopped;
};

#endif
