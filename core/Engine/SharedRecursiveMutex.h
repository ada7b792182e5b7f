#pragma once
#include "Threading/RecursiveOwnership.h"

#include <shared_mutex>

namespace Orvane
{
/** The context lock: an exclusive lock that the thread holding it may take again, which then only counts: the
    recursive ownership over a std::shared_timed_mutex, taken only exclusively. Used through std::unique_lock or
    std::lock_guard.

    Any thread; a thread releases only what it took. */
class SharedRecursiveMutex : private RecursiveOwnership<std::shared_timed_mutex>
{
public:
    SharedRecursiveMutex() = default;

    using RecursiveOwnership::lock;
    using RecursiveOwnership::try_lock; // false when another thread holds the lock
    using RecursiveOwnership::unlock;   // precondition: the calling thread holds the lock
};
} // namespace Orvane
