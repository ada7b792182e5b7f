#pragma once
#include "Threading/RecursiveOwnership.h"
#include "Threading/TimedMutex.h"

#include <chrono>

namespace Orvane
{
/** An exclusive lock that the thread holding it may take again (which then only counts), and that a thread may
    wait for until a deadline: the recursive ownership over a TimedMutex, which the thread sanitizer sees. Used
    through std::unique_lock or std::lock_guard.

    Any thread; a thread releases only what it took. */
class RecursiveTimedMutex : private RecursiveOwnership<TimedMutex>
{
public:
    RecursiveTimedMutex() = default;

    using RecursiveOwnership::lock;
    using RecursiveOwnership::try_lock;       // false when another thread holds the lock
    using RecursiveOwnership::try_lock_until; // false when another thread still holds it at the deadline
    using RecursiveOwnership::unlock;         // precondition: the calling thread holds the lock
};
} // namespace Orvane
