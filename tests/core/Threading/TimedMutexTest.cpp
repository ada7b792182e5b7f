#include "Threading/TimedMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using Orvane::TimedMutex;

namespace
{
using TimedClock = std::chrono::steady_clock;

void waitUntilWaiting(TimedMutex& mutex, std::size_t count)
{
    while(mutex.Waiting() < count)
        std::this_thread::yield();
}
} // namespace

// A holder that lets go and takes the lock again at once finds it handed to the thread that waited: without the
// hand-over a thread that takes it in a loop keeps a waiter out until the waiter's deadline.
TEST(TimedMutex, AReleaseHandsTheLockToTheWaitersInTheOrderTheyCame)
{
    TimedMutex mutex;
    mutex.lock();
    std::vector<int> order;
    std::vector<std::future<void>> waiters;
    for(int k = 0; k < 3; ++k)
    {
        waiters.push_back(std::async(std::launch::async,
                                     [&, k]
                                     {
                                         ASSERT_TRUE(mutex.try_lock_until(TimedClock::now() + std::chrono::hours(1)));
                                         order.push_back(k);
                                         mutex.unlock();
                                     }));
        waitUntilWaiting(mutex, size_t(k) + 1); // each in the queue before the next comes
    }
    std::cout << "three threads wait for the lock\n";
    mutex.unlock();
    const auto takenBack = [&](bool taken)
    {
        if(taken)
            mutex.unlock(); // so that the waiters still end
        return taken;
    };
    EXPECT_FALSE(takenBack(mutex.try_lock()))
        << "the releasing thread took the lock back before the threads that waited";
    EXPECT_FALSE(takenBack(mutex.try_lock_until(TimedClock::now()))) << "a deadline already past took it before them";
    for(auto& waiter : waiters)
        waiter.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(mutex.Waiting(), 0u);
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

// A waiter whose deadline passes leaves the queue (here its end, behind two others); the ones before it still get
// the lock in turn, and a lock released with nobody waiting is free.
TEST(TimedMutex, AWaiterThatGivesUpLeavesTheQueueToTheOthers)
{
    TimedMutex mutex;
    mutex.lock();
    const auto patient = [&]
    {
        return std::async(std::launch::async,
                          [&]
                          {
                              const bool taken = mutex.try_lock_until(TimedClock::now() + std::chrono::hours(1));
                              if(taken)
                                  mutex.unlock();
                              return taken;
                          });
    };
    auto first = patient();
    waitUntilWaiting(mutex, 1);
    auto second = patient();
    waitUntilWaiting(mutex, 2);
    EXPECT_FALSE(mutex.try_lock_until(TimedClock::now() + std::chrono::milliseconds(50)));
    EXPECT_EQ(mutex.Waiting(), 2u);
    mutex.unlock();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(mutex.Waiting(), 0u);
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}
