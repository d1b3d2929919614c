#include "LoadSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "SharedVariables.h"

const char* const LOAD_CATCH_UP_WARNING = "Failed to complete physics updates in time.";

namespace
{
// Pass ends further apart than this (twice the example's position interval of 50 ms) enclose a pass
// that was still running when the broadcast was due.
const double LONG_PASS_MS = 100.0;

// Steps per whole second of a window, each interval's spread evenly over it.
class SecondBins
{
public:
    explicit SecondBins(double spanMs) : bins(static_cast<size_t>(std::max(0.0, spanMs) / 1000.0), 0.0) {}

    void credit(double from, double to, double steps)
    {
        if (to <= from)
        {
            const size_t bin = static_cast<size_t>(std::max(0.0, to) / 1000.0);
            if (bin < bins.size())
                bins[bin] += steps;
            return;
        }
        for (size_t s = static_cast<size_t>(std::max(0.0, from) / 1000.0); s < bins.size(); ++s)
        {
            const double overlap = std::min(to, double(s + 1) * 1000.0) - std::max(from, double(s) * 1000.0);
            if (overlap <= 0.0)
                break;
            bins[s] += steps * overlap / (to - from);
        }
    }

    double least() const { return bins.empty() ? 0.0 : *std::min_element(bins.begin(), bins.end()); }

private:
    std::vector<double> bins;
};
}

PassSteps stepsFromPassEnds(std::vector<double> passEnds, const std::vector<double>& catchUps, double windowMs)
{
    const double step = PHYSICS_UPDATE_INTERVAL;
    passEnds.erase(std::remove_if(passEnds.begin(), passEnds.end(), [](double t) { return t <= 0.0; }),
        passEnds.end());
    std::sort(passEnds.begin(), passEnds.end());
    const auto closing = std::lower_bound(passEnds.begin(), passEnds.end(), windowMs);
    const bool closed = closing != passEnds.end();
    passEnds.erase(closed ? closing + 1 : closing, passEnds.end());
    if (!closed)
        passEnds.push_back(windowMs);
    PassSteps result;
    SecondBins bins(windowMs);
    double owed = 0.0;
    double previous = 0.0;
    double total = 0.0;
    double stepMs = 0.0;
    size_t nextWarning = 0;
    for (size_t i = 0; i < passEnds.size(); ++i)
    {
        const double end = passEnds[i];
        const double gap = end - previous;
        const bool open = !closed && i + 1 == passEnds.size();
        // The warning is printed just before its pass's broadcast; the log and the network may swap them.
        bool warned = false;
        while (nextWarning < catchUps.size() && catchUps[nextWarning] <= end + LONG_PASS_MS / 2)
        {
            warned = true;
            ++nextWarning;
        }
        double steps = 0.0;
        if (warned)
        {
            steps = LOAD_MAX_STEPS_PER_PASS;
            stepMs = gap / steps;
            owed = 0.0;
        }
        else if (open && gap > LONG_PASS_MS)
        {
            steps = stepMs > 0.0 ? std::min<double>(LOAD_MAX_STEPS_PER_PASS, std::floor(gap / stepMs)) : 0.0;
            result.unknown = stepMs <= 0.0;
        }
        else
        {
            owed += gap;
            steps = std::floor(owed / step);
            owed -= steps * step;
        }
        if (gap > result.longestPassMs)
        {
            result.longestPassMs = gap;
            result.longestUnfinished = open && !warned;
        }
        bins.credit(previous, end, steps);
        // Of the interval past the window, only its part within.
        total += gap > 0.0 ? steps * (std::min(end, windowMs) - previous) / gap : steps;
        previous = end;
    }
    result.rate.mean = windowMs > 0.0 ? total * 1000.0 / windowMs : 0.0;
    result.rate.least = bins.least();
    return result;
}

int failuresInLine(const std::string& line, const std::string& callback)
{
    // Console input echoed a byte a pass may stand before the line.
    if (line.find("Script error in " + callback + ": ") == std::string::npos)
        return 0;
    const std::string folded = " since the last report)";
    if (line.size() < folded.size() || line.compare(line.size() - folded.size(), folded.size(), folded) != 0)
        return 1;
    const size_t open = line.rfind(" (");
    return open == std::string::npos ? 1 : std::atoi(line.c_str() + open + 2);
}

StepRate failuresPerSecond(const std::vector<FailureLine>& lines)
{
    StepRate rate;
    if (lines.empty() || lines.back().time <= 0.0)
        return rate;
    const double span = lines.back().time;
    SecondBins bins(span);
    double previous = 0.0;
    double total = 0.0;
    for (const FailureLine& line : lines)
    {
        bins.credit(previous, line.time, line.failures);
        total += line.failures;
        previous = line.time;
    }
    rate.mean = total * 1000.0 / span;
    rate.least = bins.least();
    return rate;
}
