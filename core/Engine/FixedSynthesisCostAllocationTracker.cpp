/*
 * Passes the base tracker's steps on to the SystemCost of the context's engine, with the stored
 * cost and the tracker's name. Each booking call looks the SystemCost up again from its context
 * argument, so one cost needs the same context from reservation to release.
 */
#include "Engine/FixedSynthesisCostAllocationTracker.h"
#include "Engine/Engine.h"
#include "Engine/SystemCost.h"
#include "Object/Context.h"
#include <cstdint>

namespace Orvane
{
namespace
{
SystemCost* FindSystemCost(Context* context)
{
    if(context == nullptr || context->GetEngine() == nullptr)
        return nullptr;
    return &context->GetEngine()->GetSystemCost();
}
} // namespace

FixedSynthesisCostAllocationTracker::FixedSynthesisCostAllocationTracker(const char* trackerName)
    : FixedCostAllocationTrackerBase(trackerName)
{
}

AllocatedCost FixedSynthesisCostAllocationTracker::GetFixedCost() const
{
    AllocatedCost cost;
    cost.fixedSynthesisCost = GetStoredFixedCost();
    return cost;
}

bool FixedSynthesisCostAllocationTracker::DoReserve(Context* context, int cost, bool force, bool* stealing)
{
    SystemCost* systemCost = FindSystemCost(context);
    // Without a SystemCost this short-circuits to true: the base still moves to reserved, and
    // stealing is left unwritten.
    return systemCost == nullptr || systemCost->ReserveFixedSynthesisCost(cost, force, stealing, GetName());
}

bool FixedSynthesisCostAllocationTracker::DoCanAllocate(Context* context) const
{
    const SystemCost* systemCost = FindSystemCost(context);
    // Both sides are widened to 64 bits so the subtraction is not done in int. With a limit of 100
    // and 70 allocated, a stored cost of 30 fits and 31 does not.
    return systemCost == nullptr || int64_t{GetStoredFixedCost()} <=
                                        int64_t{systemCost->GetFixedCostLimit()} - systemCost->GetAllocatedFixedCost();
}

void FixedSynthesisCostAllocationTracker::DoAllocate(Context* context)
{
    if(SystemCost* systemCost = FindSystemCost(context))
        systemCost->AllocateFixedSynthesisCost(GetStoredFixedCost(), true, GetName());
}

void FixedSynthesisCostAllocationTracker::DoCancelReservation(Context* context)
{
    if(SystemCost* systemCost = FindSystemCost(context))
        systemCost->CancelFixedSynthesisCostReservation(GetStoredFixedCost(), GetName());
}

void FixedSynthesisCostAllocationTracker::DoFree(Context* context)
{
    if(SystemCost* systemCost = FindSystemCost(context))
        systemCost->FreeFixedSynthesisCost(GetStoredFixedCost(), GetName());
}
} // namespace Orvane
