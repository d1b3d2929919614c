#include "TimerC.h"

#include "GetTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
}

TEST(TimerC, NewTimerStandsStillAtZero)
{
    TimerC timer;
    EXPECT_TRUE(timer.stopped);
    sleepMs(5);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, 0u);
    EXPECT_EQ(timer.tickCount, 0u);
    EXPECT_EQ(timer.updatesPerSecond, 0.0f);
}

TEST(TimerC, ElapsedTimeChangesOnlyOnUpdate)
{
    TimerC timer;
    timer.restart();
    EXPECT_FALSE(timer.stopped);
    sleepMs(20);
    EXPECT_EQ(timer.elapsedTime, 0u);
    timer.update();
    EXPECT_GE(timer.elapsedTime, 20u);
    EXPECT_EQ(timer.deltaTime, timer.elapsedTime);
    EXPECT_EQ(timer.tickCount, 1u);

    timer.restart();
    EXPECT_EQ(timer.elapsedTime, 0u);
}

TEST(TimerC, TimeSpentStoppedIsNotCounted)
{
    TimerC timer;
    timer.start();
    // As if started 300 ms ago.
    timer.startTime -= 300;
    timer.update();
    const uint64_t atStop = timer.elapsedTime;
    EXPECT_GE(atStop, 300u);
    timer.stop();
    sleepMs(200);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, atStop);

    timer.start();
    sleepMs(20);
    timer.update();
    EXPECT_GE(timer.elapsedTime, atStop + 20);
    EXPECT_LT(timer.elapsedTime, atStop + 200);
}

TEST(TimerC, StartOnRunningTimerCountsFromLastUpdate)
{
    TimerC timer;
    timer.restart();
    timer.startTime -= 1000;
    timer.update();
    const uint64_t atUpdate = timer.elapsedTime;
    sleepMs(100);
    timer.start();
    sleepMs(10);
    timer.update();
    EXPECT_GE(timer.elapsedTime, atUpdate + 10);
    EXPECT_LT(timer.elapsedTime, atUpdate + 100);
}

TEST(TimerC, ResetKeepsRunningState)
{
    TimerC stopped;
    stopped.restart();
    stopped.startTime -= 500;
    stopped.update();
    stopped.stop();
    stopped.reset();
    EXPECT_EQ(stopped.elapsedTime, 0u);
    EXPECT_TRUE(stopped.stopped);
    sleepMs(5);
    stopped.update();
    EXPECT_EQ(stopped.elapsedTime, 0u);

    TimerC running;
    running.restart();
    running.reset();
    EXPECT_FALSE(running.stopped);
}

TEST(TimerC, RateRefreshedOnceTheWindowReachesOneSecond)
{
    TimerC timer;
    timer.restart();
    timer.tickCount = 98;
    // A window 500 ms old: no refresh (unsigned arithmetic, so this holds right after the clock starts too).
    timer.rateWindowStart = RakNet::GetTime() - 500;
    timer.update();
    EXPECT_EQ(timer.tickCount, 99u);
    EXPECT_EQ(timer.updatesPerSecond, 0.0f);

    // 100 updates in a window of a second or a little more.
    const uint64_t now = RakNet::GetTime();
    timer.rateWindowStart = now - 1000;
    timer.update();
    EXPECT_EQ(timer.tickCount, 0u);
    EXPECT_GE(timer.rateWindowStart, now);
    EXPECT_LE(timer.updatesPerSecond, 100.0f);
    EXPECT_GT(timer.updatesPerSecond, 80.0f);
}

TEST(TimerC, ToStringAndSeconds)
{
    struct Case { uint64_t ms; const char* minutes; const char* hours; };
    const Case cases[] = {
        {0, "00:00", "00:00:00"},
        {999, "00:00", "00:00:00"},
        {3599999, "59:59", "00:59:59"},
        {3600000, "60:00", "01:00:00"},
        {4503000, "75:03", "01:15:03"},
        {3723000, "62:03", "01:02:03"},
        {360000000, "6000:00", "100:00:00"},
    };
    TimerC timer;
    for (const Case& c : cases)
    {
        timer.elapsedTime = c.ms;
        EXPECT_EQ(timer.toString(false), c.minutes) << c.ms;
        EXPECT_EQ(timer.toString(true), c.hours) << c.ms;
    }
    timer.elapsedTime = 1500;
    EXPECT_FLOAT_EQ(timer.getRunningTimeS(), 1.5f);
}

TEST(TimerC, CopiesAreIndependentValues)
{
    TimerC a;
    a.restart();
    a.startTime -= 100;
    a.update();
    TimerC b = a;
    b.stop();
    a.startTime -= 100;
    a.update();
    EXPECT_GT(a.elapsedTime, b.elapsedTime);
    EXPECT_FALSE(a.stopped);
}
