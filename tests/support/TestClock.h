#ifndef TEST_CLOCK_H
#define TEST_CLOCK_H

#include <cstdint>
#include <functional>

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
    // Runs action after every sleep of the server, once the clock has moved (something that happens
    // while the server waits); empty: nothing.
    void whenSleeping(std::function<void()> action);
};

#endif
