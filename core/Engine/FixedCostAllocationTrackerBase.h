#pragma once
#include "Engine/AllocatedCost.h"
#include <cstdint>

namespace Orvane
{
class Context;

/** The fixed cost that one object holds in its context, and whether it is reserved or allocated. The tracker moves
    from nothing (0) to reserved (1) to allocated (2), and back to nothing on FreeFixedCost, which undoes whichever of
    the two was done. Derived classes say where the cost is booked.

    Callers hold DelayedActivationBase::sRealTimeResourceAllocationMutex; the tracker itself does not lock. */
class FixedCostAllocationTrackerBase
{
public:
    enum State
    {
        StateNothing = 0,
        StateReserved = 1,
        StateAllocated = 2
    };

    // `name` labels the tracker's cost operations; a static text, kept as a pointer.
    explicit FixedCostAllocationTrackerBase(const char* name);
    virtual ~FixedCostAllocationTrackerBase() = default;

    FixedCostAllocationTrackerBase(const FixedCostAllocationTrackerBase&) = delete;
    FixedCostAllocationTrackerBase& operator=(const FixedCostAllocationTrackerBase&) = delete;

    virtual AllocatedCost GetFixedCost() const = 0;
    virtual bool DoReserve(Context* context, int cost, bool force, bool* stealing) = 0;
    virtual bool DoCanAllocate(Context* context) const = 0;
    virtual void DoAllocate(Context* context) = 0;
    virtual void DoCancelReservation(Context* context) = 0;
    virtual void DoFree(Context* context) = 0;

    // Stores `cost` as reserved and reserves it (DoReserve). When that is refused, the tracker goes back to nothing
    // and the answer is false. Precondition: the tracker holds nothing (state 0).
    bool ReserveFixedCost(Context* context, int cost, bool force, bool* stealing);
    // Allocates the stored cost (DoAllocate) and moves to state 2.
    void AllocateFixedCost(Context* context);
    // Cancels a reservation or frees an allocation; then state and cost are both 0.
    void FreeFixedCost(Context* context);

    const char* GetName() const { return name; }
    int GetState() const { return state; }

protected:
    int32_t GetStoredFixedCost() const { return fixedCost; }

private:
    const char* name;
    int32_t state = StateNothing;
    int32_t fixedCost = 0; // the amount reserved or allocated
};
} // namespace Orvane
