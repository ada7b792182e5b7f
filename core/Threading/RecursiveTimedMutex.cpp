/*
 * A recursive lock kept as an owner and a depth. mMutex guards both only within each call, and
 * threads that find another owner sleep on mFreed until the depth is 0.
 */
#include "Threading/RecursiveTimedMutex.h"

namespace Orvane
{
void RecursiveTimedMutex::lock()
{
    std::unique_lock<std::mutex> guard(mMutex);
    const std::thread::id self = std::this_thread::get_id();
    if(mDepth == 0 || mOwner != self)
        mFreed.wait(guard, [&] { return mDepth == 0; });
    mOwner = self;
    ++mDepth;
}

bool RecursiveTimedMutex::try_lock()
{
    std::lock_guard<std::mutex> guard(mMutex);
    const std::thread::id self = std::this_thread::get_id();
    if(mDepth > 0 && mOwner != self)
        return false;
    mOwner = self;
    ++mDepth;
    return true;
}

bool RecursiveTimedMutex::try_lock_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> guard(mMutex);
    const std::thread::id self = std::this_thread::get_id();
    // The owner must skip the wait: its own holds would keep the predicate false until the
    // deadline.
    if((mDepth > 0 && mOwner != self) && !mFreed.wait_until(guard, deadline, [&] { return mDepth == 0; }))
        return false;
    mOwner = self;
    ++mDepth;
    return true;
}

void RecursiveTimedMutex::unlock()
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if(--mDepth > 0)
            return;
        mOwner = std::thread::id();
    }
    // A newcomer may get in before the woken waiter, whose predicate then puts it back to sleep.
    mFreed.notify_one();
}
} // namespace Orvane
