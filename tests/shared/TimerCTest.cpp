#include "TimerC.h"

#include <gtest/gtest.h>

#include "TestClock.h"

// Every timer reads the game clock; these tests move it.

TEST(TimerC, NewTimerStandsStillAtZero)
{
    TestClock clock;
    TimerC timer;
    EXPECT_TRUE(timer.stopped);
    clock.advance(5);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, 0u);
    EXPECT_EQ(timer.tickCount, 0u);
    EXPECT_EQ(timer.updatesPerSecond, 0.0f);
}

TEST(TimerC, ElapsedTimeChangesOnlyOnUpdate)
{
    TestClock clock;
    TimerC timer;
    timer.restart();
    EXPECT_FALSE(timer.stopped);
    clock.advance(20);
    EXPECT_EQ(timer.elapsedTime, 0u);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, 20u);
    EXPECT_EQ(timer.deltaTime, 20u);
    EXPECT_EQ(timer.tickCount, 1u);
    clock.advance(7);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, 27u);
    EXPECT_EQ(timer.deltaTime, 7u);

    timer.restart();
    EXPECT_EQ(timer.elapsedTime, 0u);
}

TEST(TimerC, TimeSpentStoppedIsNotCounted)
{
    TestClock clock;
    TimerC timer;
    timer.start();
    clock.advance(300);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, 300u);
    timer.stop();
    clock.advance(1000);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, 300u);

    timer.start();
    clock.advance(200);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, 500u);
}

TEST(TimerC, StartOnRunningTimerCountsFromLastUpdate)
{
    TestClock clock;
    TimerC timer;
    timer.restart();
    clock.advance(1000);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, 1000u);
    clock.advance(500);
    timer.start();
    clock.advance(10);
    timer.update();
    EXPECT_EQ(timer.elapsedTime, 1010u);
}

TEST(TimerC, ResetKeepsRunningState)
{
    TestClock clock;
    TimerC stopped;
    stopped.restart();
    clock.advance(500);
    stopped.update();
    stopped.stop();
    stopped.reset();
    EXPECT_EQ(stopped.elapsedTime, 0u);
    EXPECT_TRUE(stopped.stopped);
    clock.advance(5);
    stopped.update();
    EXPECT_EQ(stopped.elapsedTime, 0u);

    TimerC running;
    running.restart();
    running.reset();
    EXPECT_FALSE(running.stopped);
}

TEST(TimerC, RateRefreshedOnceTheWindowReachesOneSecond)
{
    TestClock clock;
    TimerC timer;
    timer.restart();
    // Updated every 10 ms: nothing is measured before the window is a second old.
    for (int update = 1; update < 100; ++update)
    {
        clock.advance(10);
        timer.update();
    }
    EXPECT_EQ(timer.tickCount, 99u);
    EXPECT_EQ(timer.updatesPerSecond, 0.0f);

    // The update that closes the window counts: 100 updates in 1000 ms.
    clock.advance(10);
    timer.update();
    EXPECT_EQ(timer.tickCount, 0u);
    EXPECT_EQ(timer.rateWindowStart, clock.now());
    EXPECT_FLOAT_EQ(timer.updatesPerSecond, 100.0f);

    // The next window runs from there.
    clock.advance(999);
    timer.update();
    EXPECT_EQ(timer.tickCount, 1u);
    EXPECT_FLOAT_EQ(timer.updatesPerSecond, 100.0f);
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
