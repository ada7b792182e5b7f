/*
 * Compares the millisecond counter with std::chrono::steady_clock by nesting the readings: clock,
 * counter, clock, a 3 ms sleep, then the same in reverse. The counter's difference must lie
 * between the two clock intervals, so a slow machine cannot fail the test.
 */
#include "Util/TimeUtil.h"
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using Orvane::TimeUtil::GetMillisecondCounterHiRes;

TEST(TimeUtil, CounterAdvancesInMillisecondsOfTheMonotonicClock)
{
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::duration<double, std::milli>;

    const auto outerStart = Clock::now();
    const double start = GetMillisecondCounterHiRes();
    const auto innerStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const auto innerEnd = Clock::now();
    const double end = GetMillisecondCounterHiRes();
    const auto outerEnd = Clock::now();

    // The counter's interval contains the inner one and lies within the outer one.
    EXPECT_GE(end - start, Milliseconds(innerEnd - innerStart).count());
    EXPECT_LE(end - start, Milliseconds(outerEnd - outerStart).count());
}
