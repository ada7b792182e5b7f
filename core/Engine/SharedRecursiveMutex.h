#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <shared_mutex>

namespace Orvane
{
/** The context lock: an exclusive lock that the thread holding it may take again, which then only counts. Used
    through std::unique_lock or std::lock_guard.

    Any thread; a thread releases only what it took. */
class SharedRecursiveMutex
{
public:
    SharedRecursiveMutex() = default;
    SharedRecursiveMutex(const SharedRecursiveMutex&) = delete;
    SharedRecursiveMutex& operator=(const SharedRecursiveMutex&) = delete;

    void lock();
    bool try_lock(); // false when another thread holds the lock
    void unlock();   // precondition: the calling thread holds the lock

private:
    std::shared_timed_mutex mutex;   // taken only exclusively
    std::atomic<pthread_t> owner{0}; // the holding thread, 0 when free
    int32_t count = 0;               // the owner's recursion count; touched only by the owner
};
} // namespace Orvane
