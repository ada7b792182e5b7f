#include "Engine/SharedRecursiveMutex.h"

namespace Orvane
{
void SharedRecursiveMutex::lock()
{
    const pthread_t self = pthread_self();
    // Only the calling thread can store itself as owner, so a relaxed read that sees it is its own store.
    if(pthread_equal(owner.load(std::memory_order_relaxed), self))
    {
        ++count;
        return;
    }
    mutex.lock();
    owner.store(self, std::memory_order_relaxed);
    count = 1;
}

void SharedRecursiveMutex::unlock()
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

bool SharedRecursiveMutex::try_lock()
{
    const pthread_t self = pthread_self();
    if(pthread_equal(owner.load(std::memory_order_relaxed), self))
    {
        ++count;
        return true;
    }
    if(!mutex.try_lock())
        return false;
    owner.store(self, std::memory_order_relaxed);
    count = 1;
    return true;
}
} // namespace Orvane
