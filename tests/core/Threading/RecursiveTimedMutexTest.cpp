#include "Threading/RecursiveTimedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using Orvane::RecursiveTimedMutex;
using Clock = std::chrono::steady_clock;

// The holder takes the lock again and lets go as often; meanwhile another thread's tries and timed waits fail, and
// a wait with a far deadline ends with the lock once the holder's last hold goes.
TEST(RecursiveTimedMutex, OnlyTheLastReleaseOfTheHolderLetsAWaiterIn)
{
    RecursiveTimedMutex mutex;
    mutex.lock();
    ASSERT_TRUE(mutex.try_lock());
    ASSERT_TRUE(mutex.try_lock_until(Clock::now()));
    mutex.unlock();
    mutex.unlock();

    const auto other = [&](auto attempt)
    {
        return std::async(std::launch::async,
                          [&, attempt]
                          {
                              const bool taken = attempt();
                              if(taken)
                                  mutex.unlock();
                              return taken;
                          })
            .get();
    };
    EXPECT_FALSE(other([&] { return mutex.try_lock(); }));
    EXPECT_FALSE(other([&] { return mutex.try_lock_until(Clock::now() + std::chrono::milliseconds(20)); }));

    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async,
                             [&]
                             {
                                 waiting = true;
                                 const bool taken = mutex.try_lock_until(Clock::now() + std::chrono::hours(1));
                                 if(taken)
                                     mutex.unlock();
                                 return taken;
                             });
    while(!waiting)
        std::this_thread::yield();
    mutex.unlock(); // the last hold
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(other([&] { return mutex.try_lock(); }));
}
