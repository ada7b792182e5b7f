/*
 * Checks that the mutex counts the locks of its owner and lets another thread in only when each
 * has been released.
 */
#include "Engine/SharedRecursiveMutex.h"
#include "Threading/Thread.h"
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using Orvane::SharedRecursiveMutex;

namespace
{
// The probe needs its own thread, since the owner would simply get a recursive mutex again. It
// unlocks on the thread that locked, and the join makes `locked` ready to read.
bool TryLockOnAnotherThread(SharedRecursiveMutex& mutex)
{
    bool locked = false;
    std::thread(
        [&]
        {
            locked = mutex.try_lock();
            if(locked)
                mutex.unlock();
        })
        .join();
    return locked;
}
} // namespace

TEST(SharedRecursiveMutex, TakenTwiceOnOneThreadIsFreeOnlyAfterTheSecondRelease)
{
    SharedRecursiveMutex mutex;
    mutex.lock();
    {
        std::lock_guard<SharedRecursiveMutex> again(mutex);
        EXPECT_FALSE(TryLockOnAnotherThread(mutex));
    }
    // The guard's release took the count from 2 to 1, so the mutex is still owned.
    EXPECT_FALSE(TryLockOnAnotherThread(mutex));
    mutex.unlock();
    EXPECT_TRUE(TryLockOnAnotherThread(mutex));

    // Free again, it is taken as at first.
    std::unique_lock<SharedRecursiveMutex> lock(mutex);
    EXPECT_FALSE(TryLockOnAnotherThread(mutex));
}

TEST(SharedRecursiveMutex, AnotherThreadBlocksUntilTheLastRelease)
{
    SharedRecursiveMutex mutex;
    mutex.lock();
    mutex.lock();
    std::atomic<bool> acquired{false};
    std::thread other(
        [&]
        {
            std::lock_guard<SharedRecursiveMutex> lock(mutex);
            acquired = true;
        });
    mutex.unlock();
    // Gives the other thread time to get in wrongly after the first of two releases.
    Orvane::Thread::Sleep(30);
    EXPECT_FALSE(acquired);
    mutex.unlock();
    // Joining before the second unlock would deadlock, as the other thread waits for it.
    other.join();
    EXPECT_TRUE(acquired);
}
