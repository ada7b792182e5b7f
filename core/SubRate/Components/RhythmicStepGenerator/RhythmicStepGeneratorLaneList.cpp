/*
 * Manages the value-lane slots: hands out their lane indexes, limits which types they offer and
 * keeps the order in which they run. When slots are added or removed, the group updates itself
 * first, then the types are recounted against mMaxima and mExecutionOrder is sorted by
 * mPriorities. The order holds slot positions, not pointers, and passes to the sub-rate thread
 * through atomics. New priorities need a sort before they show in it.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "Util/LiteralNumberStrings.h"

#include <algorithm>

namespace Orvane
{
RhythmicStepGeneratorLaneList::RhythmicStepGeneratorLaneList(const char* name, bool loopOnly)
    : DynamicSizeObjectGroup(name), mLoopOnly(loopOnly)
{
    // Each type starts with its own number as priority, so lower type numbers run first until
    // SetTypePriorities and a sort change that.
    for(int i = 0; i < kNumPriorities; ++i)
        mPriorities[static_cast<size_t>(i)] = i;
    ResetExecutionOrder();
}

RhythmicStepGeneratorLaneList::~RhythmicStepGeneratorLaneList()
{
    PrepareForDestruction();
}

Object* RhythmicStepGeneratorLaneList::ConstructChildObject(int index)
{
    return new DynamicRhythmicStepGeneratorLane(LiteralNumberStrings::GetNumberString(index), this,
                                                TakeFreeLaneIndex(index), mLoopOnly);
}

int RhythmicStepGeneratorLaneList::TakeFreeLaneIndex(int preferred)
{
    // Every slot needs a position record of its own: after a removal, the position of a new slot may be the lane
    // index a remaining slot still holds.
    unsigned taken = mPendingLaneIndexes;
    // Example: slot 0 was removed and the remaining slots hold 1 and 2. A new slot at position 2
    // finds bit 2 set and gets 0, the lowest free index.
    for(int i = 0; i < GetNumChildObjects(); ++i)
        taken |= 1u << GetSlot(i)->GetLaneIndex();
    int laneIndex = preferred;
    if(preferred < 0 || preferred >= kMaxNumSlots || (taken & (1u << preferred)) != 0)
    {
        for(laneIndex = 0; laneIndex < kMaxNumSlots && (taken & (1u << laneIndex)) != 0; ++laneIndex)
        {
        }
        if(laneIndex == kMaxNumSlots)
            laneIndex = std::clamp(preferred, 0, kMaxNumSlots - 1);
    }
    // Remembered because several slots may be constructed before the group lists them; otherwise
    // they could get the same index. HandleChildAdded clears the bits once GetSlot can find the
    // slots.
    mPendingLaneIndexes |= 1u << laneIndex;
    return laneIndex;
}

void RhythmicStepGeneratorLaneList::SetAllowedLanes(const unsigned (&maxima)[kNumRhythmicStepGeneratorLaneTypes])
{
    for(int i = 0; i < GetNumChildObjects(); ++i)
    {
        DynamicRhythmicStepGeneratorLane* slot = GetSlot(i);
        slot->SetLaneList(this);
        ValueLaneTypeParameterDescriptor& descriptor = slot->GetTypeDescriptor();
        const int own = slot->GetDynamicObjectTypeValue();
        // A slot's own type stays offered even at a maximum of 0, so its current value does not
        // drop out of the choices. Type 0 is left alone.
        for(int type = 1; type < kNumRhythmicStepGeneratorLaneTypes; ++type)
            descriptor.SetTypeOffered(type, maxima[type] != 0 || type == own);
        descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    }
    std::copy(std::begin(maxima), std::end(maxima), mMaxima.begin());
    mMaxima[0] = 16;
}

void RhythmicStepGeneratorLaneList::UpdateAllowedLanes()
{
    mCounts.fill(0);
    const int numSlots = GetNumChildObjects();
    for(int i = 0; i < numSlots; ++i)
    {
        const int type = GetSlot(i)->GetDynamicObjectTypeValue();
        if(type >= 0 && type < kNumRhythmicStepGeneratorLaneTypes)
            ++mCounts[static_cast<size_t>(type)];
    }
    for(int i = 0; i < numSlots; ++i)
    {
        DynamicRhythmicStepGeneratorLane* slot = GetSlot(i);
        ValueLaneTypeParameterDescriptor& descriptor = slot->GetTypeDescriptor();
        const int own = slot->GetDynamicObjectTypeValue();
        for(int type = 1; type < kNumRhythmicStepGeneratorLaneTypes; ++type)
        {
            const auto index = static_cast<size_t>(type);
            // With a maximum of 2 and two Pitch slots, 2 < 2 fails: those two slots still offer
            // Pitch, the others do not.
            descriptor.SetTypeOffered(type, type == own || static_cast<unsigned>(mCounts[index]) < mMaxima[index]);
        }
        descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    }
}

int RhythmicStepGeneratorLaneList::GetNumCreatableChildObjects(int requested) const
{
    unsigned sum = 0;
    for(int type = 1; type < kNumRhythmicStepGeneratorLaneTypes; ++type)
        sum += mMaxima[static_cast<size_t>(type)];
    const int numSlots = GetNumChildObjects();
    // With maxima summing to 4, three slots and 5 requested, the result is 1. Capping the sum
    // while it is unsigned keeps a large one from turning negative in the cast; the outer max
    // below turns a negative remainder into 0.
    const int byMaxima = static_cast<int>(std::min<unsigned>(sum, kMaxNumSlots)) - numSlots;
    return std::max(0, std::min({requested, byMaxima, kMaxNumSlots - numSlots}));
}

void RhythmicStepGeneratorLaneList::HandleChildAdded(int index, int count)
{
    DynamicSizeObjectGroup::HandleChildAdded(index, count);
    mPendingLaneIndexes = 0;
    UpdateAllowedLanes();
    SortExecutionOrder();
}

void RhythmicStepGeneratorLaneList::HandleChildRemoved(int index, int count)
{
    DynamicSizeObjectGroup::HandleChildRemoved(index, count);
    mPendingLaneIndexes = 0;
    UpdateAllowedLanes();
    // The order named the removed slots: it starts again from the slots as they stand.
    ResetExecutionOrder();
    SortExecutionOrder();
}

void RhythmicStepGeneratorLaneList::UpdateActiveValueLaneExecutionOrderList()
{
    SortExecutionOrder();
}

void RhythmicStepGeneratorLaneList::SetTypePriorities(const int (&priorities)[kNumPriorities])
{
    std::copy(std::begin(priorities), std::end(priorities), mPriorities.begin());
}

bool RhythmicStepGeneratorLaneList::IsAnySlotPaused() const
{
    // Having no child list for the sub-rate thread counts as not paused.
    const std::vector<Object*>* slots = GetChildListForSubRate();
    if(slots == nullptr)
        return false;
    for(const Object* slot : *slots)
        if(static_cast<const DynamicRhythmicStepGeneratorLane*>(slot)->GetSubratePauseCount() != 0)
            return true;
    return false;
}

int RhythmicStepGeneratorLaneList::PriorityOfSlot(int index) const
{
    const int type = GetSlot(index)->GetDynamicObjectTypeValue();
    // A type outside 0 to 15 has no table entry and serves as its own priority.
    return type >= 0 && type < kNumPriorities ? mPriorities[static_cast<size_t>(type)] : type;
}

void RhythmicStepGeneratorLaneList::SortExecutionOrder()
{
    const int numSlots = std::min(GetNumChildObjects(), kNumPriorities);
    std::array<int, kNumPriorities> order{};
    for(int i = 0; i < kNumPriorities; ++i)
        order[static_cast<size_t>(i)] = GetExecutionOrderEntry(i);
    // Bubble sort on a local copy, so the swaps in between do not reach the sub-rate thread. Slots
    // 0, 1 and 2 of types 8, 4 and 7 end up, with the default priorities, in the order 1, 2, 0.
    for(int i = numSlots - 1; i >= 1; --i)
        for(int j = 0; j < i; ++j)
        {
            const int here = order[static_cast<size_t>(j)];
            const int next = order[static_cast<size_t>(j + 1)];
            // Entries that name a position without a slot are not looked up, since GetSlot has
            // nothing there. The strict comparison leaves equal priorities in place.
            if(here < numSlots && next < numSlots && PriorityOfSlot(next) < PriorityOfSlot(here))
                std::swap(order[static_cast<size_t>(j)], order[static_cast<size_t>(j + 1)]);
        }
    for(int i = 0; i < kNumPriorities; ++i)
        mExecutionOrder[static_cast<size_t>(i)].store(order[static_cast<size_t>(i)], std::memory_order_relaxed);
}

void RhythmicStepGeneratorLaneList::ResetExecutionOrder()
{
    for(int i = 0; i < kNumPriorities; ++i)
        mExecutionOrder[static_cast<size_t>(i)].store(i, std::memory_order_relaxed);
}
} // namespace Orvane
