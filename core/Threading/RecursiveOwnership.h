#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace Orvane
{
/** Makes an exclusive lock recursive: the thread that holds it may take it again, which then only counts, and the
    lock goes at that thread's last release. The recursive locks are this over the lock each needs (Mutex: lock,
    try_lock, unlock, and try_lock_until for a timed wait; not recursive itself), which it takes only exclusively.

    Any thread; a thread releases only what it took. */
template <class Mutex>
class RecursiveOwnership
{
public:
    RecursiveOwnership() = default;
    RecursiveOwnership(const RecursiveOwnership&) = delete;
    RecursiveOwnership& operator=(const RecursiveOwnership&) = delete;

    void lock()
    {
        if(TakeAgain())
            return;
        mutex.lock();
        Own();
    }

    bool try_lock() // false when another thread holds the lock
    {
        if(TakeAgain())
            return true;
        if(!mutex.try_lock())
            return false;
        Own();
        return true;
    }

    /** Waits for the lock until the deadline (one already past: a single try); false when another thread still
        holds it then. */
    template <class TimePoint>
    bool try_lock_until(const TimePoint& deadline)
    {
        if(TakeAgain())
            return true;
        if(!mutex.try_lock_until(deadline))
            return false;
        Own();
        return true;
    }

    void unlock() // precondition: the calling thread holds the lock
    {
        if(count < 2)
        {
            owner.store(0, std::memory_order_relaxed);
            count = 0;
            mutex.unlock();
        }
        else
            --count;
    }

private:
    // Only the calling thread stores itself as owner, so a relaxed read that sees it is its own store.
    bool TakeAgain()
    {
        if(!pthread_equal(owner.load(std::memory_order_relaxed), pthread_self()))
            return false;
        ++count;
        return true;
    }

    void Own()
    {
        owner.store(pthread_self(), std::memory_order_relaxed);
        count = 1;
    }

    Mutex mutex;
    std::atomic<pthread_t> owner{0}; // the holding thread, 0 when free
    int32_t count = 0;               // the owner's holds; touched only by the owner
};
} // namespace Orvane
