#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"

#include <array>
#include <atomic>

namespace Orvane
{
/** The value-lane slots of a rhythmic step generator ("Value Lanes", at most six): how many slots of each lane type
    its front-end allows, and the order in which the generator runs the slots (sorted by type priority, lower
    first; the list always names every slot once).

    Threads: slots, limits and priorities on the editing thread; the generator reads the slots, their types and the
    execution order on the sub-rate thread. */
class RhythmicStepGeneratorLaneList : public DynamicSizeObjectGroup<DynamicRhythmicStepGeneratorLane, 6>
{
public:
    static constexpr int kMaxNumSlots = 6;
    static constexpr int kNumPriorities = 16;

    RhythmicStepGeneratorLaneList(const char* name, bool loopOnly);
    ~RhythmicStepGeneratorLaneList() override;

    /** A slot named by its index, with that lane index and the list's loop-only flag. */
    Object* ConstructChildObject(int index) override;
    /** Each slot allows the types whose maximum is not 0, with "Off" and its own type; then the maxima are kept
        (entry 0 as 16). */
    void SetAllowedLanes(const unsigned (&maxima)[kNumRhythmicStepGeneratorLaneTypes]);
    /** Recounts the slots per type: a slot allows a type while fewer slots than its maximum have it, "Off" and its
        own type always. */
    void UpdateAllowedLanes();
    /** The requested count, at most what the maxima of types 1 to 11 leave and what six slots leave. */
    int GetNumCreatableChildObjects(int requested) const override;
    void HandleChildAdded(int index, int count) override;   // renames, updates, sorts the execution order
    void HandleChildRemoved(int index, int count) override; // renames, updates, resets and sorts the order
    /** Sorts the execution order by the type priorities; equal priorities keep their order. */
    void UpdateActiveValueLaneExecutionOrderList();
    /** Replaces the 16 per-type priorities; they take effect at the next sort. */
    void SetTypePriorities(const int (&priorities)[kNumPriorities]);

    /** The slot that runs at position i of the execution order (0 ... number of slots - 1); sub-rate safe. */
    int GetExecutionOrderEntry(int i) const
    {
        return mExecutionOrder[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    }
    DynamicRhythmicStepGeneratorLane* GetSlot(int index) const { return GetChild(index); }
    /** Whether any slot's lane object is being replaced (a non-zero pause count). */
    bool IsAnySlotPaused() const;
    bool IsLoopOnly() const { return mLoopOnly; }
    unsigned GetMaximum(int type) const { return mMaxima[static_cast<size_t>(type)]; }

private:
    int PriorityOfSlot(int index) const;
    void SortExecutionOrder();
    void ResetExecutionOrder();
    // The slot's position index (preferred when no slot holds it, else the lowest free one).
    int TakeFreeLaneIndex(int preferred);

    bool mLoopOnly;
    unsigned mPendingLaneIndexes = 0; // handed to slots constructed but not yet added
    std::array<unsigned, kNumRhythmicStepGeneratorLaneTypes> mMaxima{};
    std::array<int, kNumRhythmicStepGeneratorLaneTypes> mCounts{};
    std::array<int, kNumPriorities> mPriorities{};
    std::array<std::atomic<int>, kNumPriorities> mExecutionOrder{};
};
} // namespace Orvane
