#ifndef TEST_CLOCK_H
#define TEST_CLOCK_H

#include <cstdint>

// The game clock of a test: installed for the life of the object (one at a time), it stands still
// until the test moves it, and a sleep of the server moves it by the time slept instead of waiting.
class TestClock
{
public:
    // Far from 0, as a real clock is, so that times computed backwards stay positive.
    static const uint64_t START = 1000000;

    explicit TestClock(uint64_t start = START);
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    uint64_t now() const;
    void advance(uint64_t milliseconds);
    // Milliseconds the server slept on this clock.
    uint64_t slept() const;
};

#endif
