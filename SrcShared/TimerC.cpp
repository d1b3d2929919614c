#include "TimerC.h"

#include "Clock.h"
#include "Utility.h"

#include <iomanip>
#include <sstream>

TimerC::TimerC()
    : startTime(0), lastTickTime(0), deltaTime(0), tickCount(0), rateWindowStart(0), elapsedTime(0),
      updatesPerSecond(0.0f), stopped(true)
{
}

void TimerC::start()
{
    const uint64_t now = getClockTime();
    startTime = now - elapsedTime;
    lastTickTime = now;
    rateWindowStart = now;
    stopped = false;
}

void TimerC::stop()
{
    stopped = true;
}

void TimerC::restart()
{
    reset();
    stopped = false;
}

void TimerC::reset()
{
    const uint64_t now = getClockTime();
    elapsedTime = 0;
    startTime = now;
    lastTickTime = now;
    rateWindowStart = now;
}

void TimerC::update()
{
    if (stopped)
        return;
    const uint64_t now = getClockTime();
    deltaTime = now - lastTickTime;
    elapsedTime = now - startTime;
    ++tickCount;
    const uint64_t window = now - rateWindowStart;
    if (window > 999)
    {
        // Divides by the window's exact length: single-precision clock values lose whole seconds on long uptimes.
        updatesPerSecond = static_cast<float>(tickCount) / (static_cast<float>(window) / 1000.0f);
        rateWindowStart = now;
        tickCount = 0;
    }
    lastTickTime = now;
}

float TimerC::getRunningTimeS() const
{
    return static_cast<float>(elapsedTime) / 1000.0f;
}

std::string TimerC::toString(bool showHours) const
{
    uint64_t seconds = saturatingFloatToInt<uint64_t>(static_cast<float>(elapsedTime) / 1000.0f);
    std::ostringstream stream;
    stream << std::setfill('0');
    if (showHours)
    {
        stream << std::setw(2) << seconds / 3600 << ":";
        seconds %= 3600;
    }
    stream << std::setw(2) << seconds / 60 << ":" << std::setw(2) << seconds % 60;
    return stream.str();
}
