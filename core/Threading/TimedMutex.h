#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Orvane
{
/** An exclusive lock that a thread may wait for until a deadline; not recursive. Made of a mutex and condition
    variables rather than std::timed_mutex, whose timed wait the thread sanitizer of this toolchain does not see (it
    reports every unlock after one as an unlock of a mutex not held).

    Fair: the threads that wait get it in the order they came, each from the release before it, so a thread that
    takes it again and again never keeps a waiter out until its deadline. A thread that does not wait (try_lock, or a
    deadline already past) gets it only while nobody waits.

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

    /** How many threads wait for it now. */
    std::size_t Waiting();

private:
    // A waiting thread's place in the queue, on its own stack.
    struct Waiter
    {
        std::condition_variable handedOver;
        bool owns = false;
        Waiter* next = nullptr;
    };

    bool Wait(std::unique_lock<std::mutex>& guard, const std::chrono::steady_clock::time_point* deadline);

    std::mutex mMutex;
    bool mHeld = false;       // guarded by mMutex; true while a waiter is queued
    Waiter* mFirst = nullptr; // guarded by mMutex
    Waiter* mLast = nullptr;  // guarded by mMutex
    std::size_t mWaiting = 0; // guarded by mMutex
};
} // namespace Orvane
