#pragma once
#include <cstdint>
#include <mutex>

namespace Orvane
{
/** Base of engine objects whose activation waits for real-time resources (fixed synthesis cost, patch slots): the
    owner polls IsActivationDelayComplete() until it answers true, then calls CompleteActivation(); Deactivate()
    returns the resources. The activation state is 0 while inactive; 1 to 3 mean activating or active, as the derived
    class and its owner set them. The meaning of the flag is the derived class's.

    sRealTimeResourceAllocationMutex serialises the allocation and release of the engine's real-time resources on
    every thread: fixed costs, patch slots and the dying-object list are taken and returned under it. */
class DelayedActivationBase
{
public:
    static std::recursive_mutex sRealTimeResourceAllocationMutex;

    DelayedActivationBase() = default;
    virtual ~DelayedActivationBase() = default;

    DelayedActivationBase(const DelayedActivationBase&) = delete;
    DelayedActivationBase& operator=(const DelayedActivationBase&) = delete;

    virtual bool IsActivationDelayComplete() = 0;
    virtual void CompleteActivation() = 0;
    virtual void Deactivate() = 0;

    int32_t GetActivationState() const { return mActivationState; }
    void SetActivationState(int32_t state) { mActivationState = state; }
    bool IsActivatingOrActive() const { return mActivationState >= 1 && mActivationState <= 3; }
    bool GetActivationFlag() const { return mActivationFlag; }
    void SetActivationFlag(bool flag) { mActivationFlag = flag; }

protected:
    int32_t mActivationState = 0;
    bool mActivationFlag = false;
};
} // namespace Orvane
