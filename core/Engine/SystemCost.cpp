/*
 * Keeps the books of fixed and voice cost and decides when a reservation must steal. A reservation
 * is normally turned into an allocation and later freed, or it is cancelled; stolen cost offsets
 * the allocated and reserved sums in the meantime. Reserving calls out to the sound-transition
 * manager and the voice pool, and the former books its result back here through StealFixedCost, so
 * the terms can change in the middle of a reservation.
 */
#include "Engine/SystemCost.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/QvnManagerBase.h"
#include "Engine/VoicePoolBase.h"
#include "Object/Context.h"
#include <algorithm>
#include <limits>

namespace Orvane
{
namespace
{
// Sums are formed in 64 bits, so that extreme terms cannot overflow; what is handed on is clamped back.
int ClampToInt(int64_t value)
{
    return static_cast<int>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Stops at 0 when more is returned than is booked: 5 reduced by 8 gives 0.
int32_t ReduceNotBelowZero(int32_t amount, int cost)
{
    return ClampToInt(std::max<int64_t>(int64_t{amount} - cost, 0));
}
} // namespace

SystemCost::SystemCost(Context* ownerContext) : owner(ownerContext) {}

bool SystemCost::ReserveFixedSynthesisCost(int cost, bool force, bool* stealing, const char* /*label*/)
{
    // Without this flag the fixed-cost limit refuses nothing; exceeding it is then only reported
    // through the stealing flag.
    if(stealDyingObjectsFirst)
    {
        // With a limit of 100, 80 allocated, 10 reserved, nothing stolen and a cost of 30, the
        // need is 20. If stealing books 20, the sum read again below is exactly 100, which fits.
        const int64_t need = int64_t{cost} + allocatedFixedCost + reservedFixedCost - stolenFixedCost - fixedCostLimit;
        if(need > 0)
        {
            if(owner != nullptr && owner->GetQvnManager() != nullptr)
                owner->GetQvnManager()->StealDyingObjectsForFixedCost(ClampToInt(need), 0);
            // Stealing books what it took through StealFixedCost: read the terms again.
            const int64_t stillNeeded = int64_t{allocatedFixedCost} + cost + reservedFixedCost - stolenFixedCost;
            if(stillNeeded > fixedCostLimit && !force)
                return false;
        }
    }

    // Taken before the cost is booked, because the sum adds the cost itself; after the booking it
    // would count twice.
    const int64_t overflow = TotalCostOverflow(cost);

    reservedFixedCost = ClampToInt(int64_t{reservedFixedCost} + cost);
    SetFixedCostChanged();

    // Stolen cost is not counted as room here, so the flag can be set although the check above
    // passed.
    if(reservedFixedCost > int64_t{fixedCostLimit} - allocatedFixedCost && stealing != nullptr)
        *stealing = true;

    if(overflow > 0)
    {
        // The result does not depend on how much the pool could steal: the reservation is already
        // booked and stands.
        if(owner != nullptr && owner->GetVoicePool() != nullptr)
            owner->GetVoicePool()->StealCost(ClampToInt(overflow));
        if(stealing != nullptr)
            *stealing = true;
    }
    return true;
}

void SystemCost::AllocateFixedSynthesisCost(int cost, bool fromReservation, const char* /*label*/)
{
    allocatedFixedCost = ClampToInt(int64_t{allocatedFixedCost} + cost);
    if(fromReservation)
        reservedFixedCost = ReduceNotBelowZero(reservedFixedCost, cost);
}

void SystemCost::CancelFixedSynthesisCostReservation(int cost, const char* /*label*/)
{
    reservedFixedCost = ReduceNotBelowZero(reservedFixedCost, cost);
    stolenFixedCost = ReduceNotBelowZero(stolenFixedCost, cost);
}

void SystemCost::FreeFixedSynthesisCost(int cost, const char* /*label*/)
{
    allocatedFixedCost = ReduceNotBelowZero(allocatedFixedCost, cost);
    // Freeing settles the stolen cost together with the allocation: with 80 allocated and 20
    // stolen, freeing 20 leaves 60 and 0, so the difference of 60 is unchanged.
    stolenFixedCost = ReduceNotBelowZero(stolenFixedCost, cost);
    SetFixedCostChanged();
}

void SystemCost::StealFixedCost(const AllocatedCost& cost)
{
    stolenFixedCost = ClampToInt(int64_t{stolenFixedCost} + cost.fixedSynthesisCost);
    stolenSecondCost = ClampToInt(int64_t{stolenSecondCost} + cost.secondCost);
}

int64_t SystemCost::TotalCostOverflow(int cost) const
{
    // With 50 and 10 committed, 5 released, 30 allocated, 10 reserved, 5 stolen, a limit of 100
    // and a cost of 20, the overflow is 115 - 105 = 10. A negative result is the room left.
    return int64_t{otherCommittedCostA} + cost + otherCommittedCostB - otherReleasedCost + allocatedFixedCost +
           reservedFixedCost - (int64_t{stolenFixedCost} + totalCostLimit);
}

int SystemCost::GetTotalCostOverflow(int cost) const
{
    return ClampToInt(TotalCostOverflow(cost));
}

void SystemCost::AddAllocatedVoiceCost(int cost)
{
    otherCommittedCostA = ClampToInt(int64_t{otherCommittedCostA} + cost);
}

void SystemCost::StealVoiceCost(int cost)
{
    // The committed cost stays booked until ReleaseVoiceCost; the released cost offsets it until
    // then.
    otherReleasedCost = ClampToInt(int64_t{otherReleasedCost} + cost);
    stolenVoiceCostTotalA = ClampToInt(int64_t{stolenVoiceCostTotalA} + cost);
    stolenVoiceCostTotalB = ClampToInt(int64_t{stolenVoiceCostTotalB} + cost);
}

void SystemCost::ReleaseVoiceCost(int cost)
{
    otherCommittedCostA = ReduceNotBelowZero(otherCommittedCostA, cost);
    otherReleasedCost = ReduceNotBelowZero(otherReleasedCost, cost);
}

void SystemCost::SetFixedCostChanged()
{
    if(owner != nullptr)
        owner->GetAudioThreadManager()->SetFixedCostChanged(true);
}
} // namespace Orvane
