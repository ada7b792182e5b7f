#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Orvane
{
/** An exclusive lock that the thread holding it may take again (which then only counts), and that a thread may
    wait for until a deadline. Used through std::unique_lock or std::lock_guard.

    Built on a mutex and a condition variable rather than on std::recursive_timed_mutex, whose timed wait the
    thread sanitizer of this toolchain does not see (it reports every unlock after one as an unlock of a mutex not
    held).

    Any thread; a thread releases only what it took. */
class RecursiveTimedMutex
{
public:
    RecursiveTimedMutex() = default;
    RecursiveTimedMutex(const RecursiveTimedMutex&) = delete;
    RecursiveTimedMutex& operator=(const RecursiveTimedMutex&) = delete;

    void lock();
    bool try_lock(); // false when another thread holds the lock
    /** Waits for the lock until the deadline (one already past: a single try); false when another thread still
        holds it then. */
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    void unlock(); // precondition: the calling thread holds the lock

private:
    std::mutex mMutex;
    std::condition_variable mFreed;
    std::thread::id mOwner; // the holding thread, none when free; guarded by mMutex
    int mDepth = 0;         // the owner's holds; guarded by mMutex
};
} // namespace Orvane
