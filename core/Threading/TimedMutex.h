#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Orvane
{
/** An exclusive lock that a thread may wait for until a deadline; not recursive. Made of a mutex and a condition
    variable rather than std::timed_mutex, whose timed wait the thread sanitizer of this toolchain does not see (it
    reports every unlock after one as an unlock of a mutex not held).

    Any thread; only the holder releases it. */
class TimedMutex
{
public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock();
    bool try_lock(); // false when it is held
    /** Waits for the lock until the deadline (one already past: a single try); false when it is still held then. */
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    void unlock(); // precondition: the calling thread holds the lock

private:
    std::mutex mMutex;
    std::condition_variable mFreed;
    bool mHeld = false; // guarded by mMutex
};
} // namespace Orvane
