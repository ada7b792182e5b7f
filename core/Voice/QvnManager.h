#pragma once
#include "Engine/QvnManagerBase.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvane
{
class Context;
class QvnStateMachine;

/** The context's dying objects (the sounding objects of previous sounds, first started first) and their stealing:
    all of them, those already holding after their last voice (for the voice pool), or as many as a fixed-cost demand
    needs. Stealing an object starts its quick fade; what the stolen objects held is credited once per operation to
    the context's counters of resources being released (SystemCost's stolen fixed cost, the two further resource
    trackers, the patch-slot manager's releasing count).

    Threads: the list changes under DelayedActivationBase::sRealTimeResourceAllocationMutex (every operation here
    takes it; it is recursive); the stealing operations run on the sub-rate thread. Nothing allocates after
    construction: the list holds at most kMaxNumDyingObjects. */
class QvnManager : public QvnManagerBase
{
public:
    static constexpr int kMaxNumDyingObjects = 128;

    explicit QvnManager(Context* context);

    QvnManager(const QvnManager&) = delete;
    QvnManager& operator=(const QvnManager&) = delete;

    /** Lists an object (in state 1 to 4) that starts dying; false when it is listed already or the list is full. */
    bool AddDyingObject(QvnStateMachine* object);
    /** Erases the first occurrence of the object; nothing when it is not listed. */
    void RemoveDyingObject(QvnStateMachine* object);

    /** Steals every dying object; true when there was one. */
    bool StealAllDyingObjects() override;
    /** Steals the dying objects in state 3 or 4 (in list order), telling each the request; returns the summed cost
        they held. Objects still sounding (state 2) stay listed. */
    AllocatedCost StealDyingHoldingObjects(VoiceStealingContext& context) override;
    /** Steals dying objects first started first, at least one while any is listed, until the fixed synthesis cost
        taken reaches fixedCost and the further cost reaches otherCost, or the list is empty. */
    void StealDyingObjectsForFixedCost(int fixedCost, int otherCost) override;

    int GetNumDyingObjects() const { return static_cast<int>(mDyingObjects.size()); }
    QvnStateMachine* GetDyingObject(int index) const { return mDyingObjects[size_t(index)]; }

private:
    /** What the objects stolen by one operation held. */
    struct Credit
    {
        void Add(const QvnStateMachine& object);
        int64_t fixedCost = 0;
        int64_t otherCost = 0;
        int64_t releasable1 = 0;
        int64_t releasable2 = 0;
        int64_t patchSlots = 0;
    };
    /** Reads the object's amounts into the credit, then steals it (and makes sure it left the list). */
    void StealObject(QvnStateMachine* object, VoiceStealingContext* request, Credit& credit);
    void CreditStolen(const Credit& credit);

    Context* mContext;
    std::vector<QvnStateMachine*> mDyingObjects; // capacity kMaxNumDyingObjects, reserved at construction
};
} // namespace Orvane
