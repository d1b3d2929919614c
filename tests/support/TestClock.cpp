#include "TestClock.h"

#include <utility>

#include "Clock.h"

namespace
{
// The clock hooks are plain functions: the installed clock's state lives here.
uint64_t g_testNow = 0;
uint64_t g_testSlept = 0;
std::function<void()> g_whenSleeping;

uint64_t testTime()
{
    return g_testNow;
}

void testSleep(uint32_t milliseconds)
{
    g_testNow += milliseconds;
    g_testSlept += milliseconds;
    if (g_whenSleeping)
        g_whenSleeping();
}
}

TestClock::TestClock(uint64_t start)
{
    g_testNow = start;
    g_testSlept = 0;
    g_whenSleeping = nullptr;
    setClock(testTime, testSleep);
}

TestClock::~TestClock()
{
    setClock(nullptr, nullptr);
    g_whenSleeping = nullptr;
}

uint64_t TestClock::now() const
{
    return g_testNow;
}

void TestClock::advance(uint64_t milliseconds)
{
    g_testNow += milliseconds;
}

uint64_t TestClock::slept() const
{
    return g_testSlept;
}

void TestClock::whenSleeping(std::function<void()> action)
{
    g_whenSleeping = std::move(action);
}
