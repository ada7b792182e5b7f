/*
 * Tracks one fixed cost through reserve, allocate and free, leaving the booking itself to the
 * virtual Do methods and keeping the state that tells a later free what to undo.
 */
#include "Engine/FixedCostAllocationTrackerBase.h"

namespace Orvane
{
FixedCostAllocationTrackerBase::FixedCostAllocationTrackerBase(const char* trackerName) : name(trackerName) {}

bool FixedCostAllocationTrackerBase::ReserveFixedCost(Context* context, int cost, bool force, bool* stealing)
{
    fixedCost = cost;
    state = StateReserved;
    if(DoReserve(context, cost, force, stealing))
        return true;
    // Nothing was reserved, so a later FreeFixedCost must not cancel anything.
    fixedCost = 0;
    state = StateNothing;
    return false;
}

void FixedCostAllocationTrackerBase::AllocateFixedCost(Context* context)
{
    DoAllocate(context);
    state = StateAllocated;
}

void FixedCostAllocationTrackerBase::FreeFixedCost(Context* context)
{
    if(state == StateReserved)
        DoCancelReservation(context);
    else if(state == StateAllocated)
        DoFree(context);
    // Cleared only after the Do call, since derived classes read the stored cost there.
    state = StateNothing;
    fixedCost = 0;
}
} // namespace Orvane
