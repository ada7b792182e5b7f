#include "Threading/TimedMutex.h"

namespace Orvane
{
void TimedMutex::lock()
{
    std::unique_lock<std::mutex> guard(mMutex);
    Wait(guard, nullptr);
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
    return Wait(guard, &deadline);
}

bool TimedMutex::Wait(std::unique_lock<std::mutex>& guard, const std::chrono::steady_clock::time_point* deadline)
{
    if(!mHeld)
    {
        mHeld = true;
        return true;
    }
    if(deadline != nullptr && *deadline <= std::chrono::steady_clock::now())
        return false;
    Waiter self;
    (mLast != nullptr ? mLast->next : mFirst) = &self;
    mLast = &self;
    ++mWaiting;
    if(deadline == nullptr)
        self.handedOver.wait(guard, [&] { return self.owns; });
    else if(!self.handedOver.wait_until(guard, *deadline, [&] { return self.owns; }))
    {
        // Out of the queue, wherever it stands: the ones behind move up.
        Waiter* before = nullptr;
        for(Waiter* waiter = mFirst; waiter != &self; waiter = waiter->next)
            before = waiter;
        (before != nullptr ? before->next : mFirst) = self.next;
        if(mLast == &self)
            mLast = before;
        --mWaiting;
        return false;
    }
    return true;
}

void TimedMutex::unlock()
{
    std::lock_guard<std::mutex> guard(mMutex);
    Waiter* const first = mFirst;
    if(first == nullptr)
    {
        mHeld = false;
        return;
    }
    // Handed to the first waiter: it stays held, so that the releasing thread cannot take it back first.
    mFirst = first->next;
    if(mFirst == nullptr)
        mLast = nullptr;
    --mWaiting;
    first->owns = true;
    first->handedOver.notify_one(); // under the guard: the waiter's variable lives until it has seen owns
}

std::size_t TimedMutex::Waiting()
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mWaiting;
}
} // namespace Orvane
