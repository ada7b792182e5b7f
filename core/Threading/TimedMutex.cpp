#include "Threading/TimedMutex.h"

namespace Orvane
{
void TimedMutex::lock()
{
    std::unique_lock<std::mutex> guard(mMutex);
    mFreed.wait(guard, [&] { return !mHeld; });
    mHeld = true;
}

bool TimedMutex::try_lock()
{
    std::lock_guard<std::mutex> guard(mMutex);
    if(mHeld)
        return false;
    mHeld = true;
    return true;
}

bool TimedMutex::try_lock_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> guard(mMutex);
    if(!mFreed.wait_until(guard, deadline, [&] { return !mHeld; }))
        return false;
    mHeld = true;
    return true;
}

void TimedMutex::unlock()
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mHeld = false;
    }
    mFreed.notify_one();
}
} // namespace Orvane
