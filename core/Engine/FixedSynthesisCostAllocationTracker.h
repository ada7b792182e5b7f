#pragma once
#include "Engine/FixedCostAllocationTrackerBase.h"

namespace Orvane
{
/** A fixed cost booked in the SystemCost of the context's engine object. In a context without an engine object
    (or with no context) nothing is booked: a reservation succeeds and an allocation always fits. */
class FixedSynthesisCostAllocationTracker : public FixedCostAllocationTrackerBase
{
public:
    explicit FixedSynthesisCostAllocationTracker(const char* name);

    // The stored cost as the fixed synthesis cost, 0 in the other amounts.
    AllocatedCost GetFixedCost() const override;
    bool DoReserve(Context* context, int cost, bool force, bool* stealing) override;
    // True when the stored cost fits in the room left: fixed-cost limit minus the allocated cost.
    bool DoCanAllocate(Context* context) const override;
    void DoAllocate(Context* context) override;
    void DoCancelReservation(Context* context) override;
    void DoFree(Context* context) override;
};
} // namespace Orvane
