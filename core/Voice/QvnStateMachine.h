#pragma once
#include "Engine/AllocatedCost.h"

#include <cstdint>

namespace Orvane
{
class Context;
class VoiceStealingContext;

/** A sounding object that, when the instrument moves to another sound, keeps sounding and then fades instead of
    being cut: a dying object. Its state runs 2 (sounding) -> 3 (dying hold, after its last voice) -> 4 (stolen:
    fading quickly) -> 5 (finished); 0 is inactive. Stealing starts the quick fade; what the object holds (fixed
    synthesis cost, patch slots, two further resource counts) is credited by the QvnManager that steals it.

    Threads: the sub-rate thread; leaving the dying list takes DelayedActivationBase's real-time resource mutex. */
class QvnStateMachine
{
public:
    enum State : int32_t
    {
        Inactive = 0,
        Sounding = 2,
        DyingHold = 3,
        Stolen = 4,
        Finished = 5,
    };

    /** context may be null (then nothing is listed and the hold is 0 ticks). */
    explicit QvnStateMachine(Context* context);
    /** Leaves the context's dying list. */
    virtual ~QvnStateMachine();

    QvnStateMachine(const QvnStateMachine&) = delete;
    QvnStateMachine& operator=(const QvnStateMachine&) = delete;

    /** Tells the object which stealing request takes it; nothing by default. */
    virtual void NotifyStealing(VoiceStealingContext& context);
    /** What the object holds, read before it is stolen and credited when it is; nothing by default. */
    virtual AllocatedCost GetAllocatedCost() const;
    virtual int32_t GetReleasableCount1() const;
    virtual int32_t GetReleasableCount2() const;
    virtual int32_t GetNumPatchSlots() const;

    /** State 3, holding for the context's QVN hold time. */
    void StartDyingHold();
    /** Off the dying list and into state 4 with a fade step of -mFadeValue (at least 1 per tick; a fade from 0
        finishes on the next tick); stolen again, the steeper step stays. Nothing in state 0 or 5. */
    void Steal();

    Context* GetContext() const { return mContext; }

    Context* mContext;
    int32_t mState = Inactive;
    bool mWasStolen = false;
    int32_t mFadeValue = 0;  // the fade amount the object's fade starts from
    int32_t mFadeStep = 0;   // per tick, negative once stolen
    int32_t mFinishTick = 0; // when a stolen object with nothing to fade finishes
    int32_t mHoldTicks = 0;  // length of the dying hold, in sub-rate ticks
};
} // namespace Orvane
