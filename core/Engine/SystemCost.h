#pragma once
#include "Engine/AllocatedCost.h"
#include <cstdint>

namespace Orvane
{
class Context;

/** The fixed synthesis cost of one context: what objects that cost processing whether or not voices sound have
    reserved and allocated, against a fixed-cost limit and a total-cost limit. When a reservation does not fit, dying
    sounds (QvnManagerBase) and then voices (VoicePoolBase) of the context are stolen. Every operation takes a label,
    the name of the tracker that asks, for diagnostics only.

    Nothing here locks: the allocators call it under DelayedActivationBase::sRealTimeResourceAllocationMutex, and the
    voice engine changes its terms on the thread that steals voices. */
class SystemCost
{
public:
    // `owner` gives the sound-transition manager, the voice pool and the audio thread manager; it may be null.
    explicit SystemCost(Context* owner);

    SystemCost(const SystemCost&) = delete;
    SystemCost& operator=(const SystemCost&) = delete;

    // Reserves `cost`. With the steal-dying-objects-first flag, dying sounds are stolen first for what exceeds the
    // fixed-cost limit; when that is not enough and `force` is false, nothing is reserved and the answer is false.
    // Otherwise the cost is reserved (true); voices are stolen for what exceeds the total-cost limit. `stealing`
    // (may be null) is set when the reservation exceeds the room left or voices were stolen, and never cleared here.
    bool ReserveFixedSynthesisCost(int cost, bool force, bool* stealing, const char* label);
    // Adds `cost` to the allocated cost; `fromReservation` takes it off the reservation (not below 0).
    void AllocateFixedSynthesisCost(int cost, bool fromReservation, const char* label);
    // Takes `cost` off the reservation and the stolen fixed cost, neither below 0.
    void CancelFixedSynthesisCostReservation(int cost, const char* label);
    // Takes `cost` off the allocated and the stolen fixed cost, neither below 0.
    void FreeFixedSynthesisCost(int cost, const char* label);
    // Books cost taken over from dying objects: it counts as room until it is freed or cancelled.
    void StealFixedCost(const AllocatedCost& cost);

    // The terms that the owner and the voice engine set.
    void SetFixedCostLimit(int limit) { fixedCostLimit = limit; }
    int GetFixedCostLimit() const { return fixedCostLimit; }
    void SetTotalCostLimit(int limit) { totalCostLimit = limit; }
    int GetTotalCostLimit() const { return totalCostLimit; }
    void SetOtherCommittedCostA(int cost) { otherCommittedCostA = cost; }
    void SetOtherCommittedCostB(int cost) { otherCommittedCostB = cost; }
    void SetOtherReleasedCost(int cost) { otherReleasedCost = cost; }
    void SetStealDyingObjectsFirst(bool steal) { stealDyingObjectsFirst = steal; }

    // The voice pool's terms: the voice cost allocated is other committed cost A, the voice cost being released by
    // stealing the other released cost. Stealing adds to the released cost and to the two stolen-cost totals, which
    // no check reads; releasing a voice takes its cost off the first two, neither below 0.
    void AddAllocatedVoiceCost(int cost);
    void StealVoiceCost(int cost);
    void ReleaseVoiceCost(int cost);
    int GetOtherCommittedCostA() const { return otherCommittedCostA; }
    int GetOtherCommittedCostB() const { return otherCommittedCostB; }
    int GetOtherReleasedCost() const { return otherReleasedCost; }
    int GetStolenVoiceCostTotalA() const { return stolenVoiceCostTotalA; }
    int GetStolenVoiceCostTotalB() const { return stolenVoiceCostTotalB; }

    // What the total cost with `cost` added would exceed the total-cost limit by (the sum a reservation steals
    // voices for when it is positive), clamped to the int range.
    int GetTotalCostOverflow(int cost) const;

    int GetAllocatedFixedCost() const { return allocatedFixedCost; }
    int GetReservedFixedCost() const { return reservedFixedCost; }
    int GetStolenFixedCost() const { return stolenFixedCost; }
    int GetStolenSecondCost() const { return stolenSecondCost; }

private:
    void SetFixedCostChanged();
    int64_t TotalCostOverflow(int cost) const;

    Context* owner;
    int32_t fixedCostLimit = 0;
    int32_t totalCostLimit = 0;
    int32_t allocatedFixedCost = 0;
    int32_t reservedFixedCost = 0;
    int32_t stolenFixedCost = 0; // taken over from dying objects; counts as room
    int32_t stolenSecondCost = 0;
    int32_t otherCommittedCostA = 0;
    int32_t otherCommittedCostB = 0;
    int32_t otherReleasedCost = 0;
    int32_t stolenVoiceCostTotalA = 0;
    int32_t stolenVoiceCostTotalB = 0;
    bool stealDyingObjectsFirst = false;
};
} // namespace Orvane
