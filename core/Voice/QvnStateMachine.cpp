/*
 * Drives the dying-object states by setting the state, fade and timing fields. StartDyingHold
 * records how long to hold, and Steal cuts either sounding or holding short by switching to the
 * quick fade. The cost getters return empty values that derived classes override with what they
 * really hold.
 */
#include "Voice/QvnStateMachine.h"
#include "Engine/DelayedActivationBase.h"
#include "Engine/SystemPreferences.h"
#include "Object/Context.h"
#include "Voice/QvnManager.h"

#include <algorithm>
#include <mutex>

namespace Orvane
{
QvnStateMachine::QvnStateMachine(Context* context) : mContext(context) {}

QvnStateMachine::~QvnStateMachine()
{
    if(mContext != nullptr)
        mContext->GetDyingObjectManager().RemoveDyingObject(this);
}

void QvnStateMachine::NotifyStealing(VoiceStealingContext&) {}

AllocatedCost QvnStateMachine::GetAllocatedCost() const
{
    return {};
}

int32_t QvnStateMachine::GetReleasableCount1() const
{
    return 0;
}

int32_t QvnStateMachine::GetReleasableCount2() const
{
    return 0;
}

int32_t QvnStateMachine::GetNumPatchSlots() const
{
    return 0;
}

void QvnStateMachine::StartDyingHold()
{
    mState = DyingHold;
    mHoldTicks = mContext != nullptr ? mContext->GetSystemPreferences().GetQvnHoldTicks() : 0;
}

void QvnStateMachine::Steal()
{
    if(mState == Inactive || mState == Finished)
        return;
    if(mContext != nullptr)
    {
        // The mutex is recursive, so a thread that already holds it can steal without deadlocking
        // on itself.
        std::lock_guard<std::recursive_mutex> lock(DelayedActivationBase::sRealTimeResourceAllocationMutex);
        mContext->GetDyingObjectManager().RemoveDyingObject(this);
    }
    // -mFadeValue in 64 bits: the most negative fade value has no positive counterpart.
    const int32_t step = int32_t(std::clamp<int64_t>(-int64_t{mFadeValue}, INT32_MIN, -1));
    // A fade value of 100 gives step -100 and one of 0 gives -1, so the step is always negative.
    // On a second steal the minimum keeps the steeper one: -100 against -20 stays -100.
    if(mState == Stolen)
        mFadeStep = std::min(mFadeStep, step);
    else
    {
        mState = Stolen;
        mFadeStep = step;
        // The finish tick is set on the first steal only, so a repeated steal does not postpone
        // it.
        if(mFadeValue == 0 && mContext != nullptr)
            mFinishTick = int32_t(mContext->GetCurrentSubrateTick() + 1);
    }
    mWasStolen = true;
}
} // namespace Orvane
