/*
 * Keeps an ordered list of sound objects that are fading out and cuts them short when their
 * resources are wanted. Each stealing operation holds the shared resource mutex throughout, picks
 * objects from the list and passes them one by one to StealObject, which adds up what they held,
 * steals them and unlists them. The sums then go to CreditStolen in one step, which raises the
 * context's counters of resources on their way to being free.
 */
#include "Voice/QvnManager.h"
#include "Engine/DelayedActivationBase.h"
#include "Engine/Engine.h"
#include "MIDI/MidiMessage.h"
#include "Object/Context.h"
#include "SubRate/Streaming/PatchSlotManager.h"
#include "Voice/QvnStateMachine.h"
#include "Voice/VoiceStealingContext.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace Orvane
{
namespace
{
using ResourceLock = std::lock_guard<std::recursive_mutex>;

// Adds in 64 bits before narrowing, so a counter saturates instead of wrapping: 2147483647 plus 5
// stays 2147483647.
int32_t ClampedSum(int32_t counter, int64_t amount)
{
    return int32_t(std::clamp<int64_t>(int64_t{counter} + amount, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}
} // namespace

QvnManager::QvnManager(Context* context) : mContext(context)
{
    mDyingObjects.reserve(kMaxNumDyingObjects);
}

bool QvnManager::AddDyingObject(QvnStateMachine* object)
{
    ResourceLock lock(DelayedActivationBase::sRealTimeResourceAllocationMutex);
    // The size check keeps push_back within the reserved capacity, so adding never reallocates;
    // the search keeps entries unique.
    if(object == nullptr || mDyingObjects.size() >= size_t(kMaxNumDyingObjects) ||
       std::find(mDyingObjects.begin(), mDyingObjects.end(), object) != mDyingObjects.end())
        return false;
    mDyingObjects.push_back(object);
    return true;
}

void QvnManager::RemoveDyingObject(QvnStateMachine* object)
{
    ResourceLock lock(DelayedActivationBase::sRealTimeResourceAllocationMutex);
    const auto found = std::find(mDyingObjects.begin(), mDyingObjects.end(), object);
    if(found != mDyingObjects.end())
        mDyingObjects.erase(found);
}

void QvnManager::Credit::Add(const QvnStateMachine& object)
{
    const AllocatedCost cost = object.GetAllocatedCost();
    fixedCost += cost.fixedSynthesisCost;
    otherCost += cost.secondCost;
    releasable1 += object.GetReleasableCount1();
    releasable2 += object.GetReleasableCount2();
    patchSlots += object.GetNumPatchSlots();
}

void QvnManager::StealObject(QvnStateMachine* object, VoiceStealingContext* request, Credit& credit)
{
    // The amounts are read before the object is notified or stolen, so the credit reflects what it
    // held on entry.
    credit.Add(*object);
    if(request != nullptr)
        object->NotifyStealing(*request);
    object->Steal();
    // An object that Steal leaves alone (inactive or finished, so it should not be listed) must not stay listed, or
    // the loops that take the first object would never end.
    RemoveDyingObject(object);
}

void QvnManager::CreditStolen(const Credit& credit)
{
    if(mContext == nullptr)
        return;
    // Without an engine only the system cost is skipped; the trackers and patch slots below are
    // still credited.
    if(Engine* engine = mContext->GetEngine())
    {
        AllocatedCost taken;
        taken.fixedSynthesisCost = ClampedSum(0, credit.fixedCost);
        taken.secondCost = ClampedSum(0, credit.otherCost);
        engine->GetSystemCost().StealFixedCost(taken);
    }
    Context::ResourceTracker& tracker1 = mContext->GetResourceTracker1();
    Context::ResourceTracker& tracker2 = mContext->GetResourceTracker2();
    tracker1.mNumReleasing = ClampedSum(tracker1.mNumReleasing, credit.releasable1);
    tracker2.mNumReleasing = ClampedSum(tracker2.mNumReleasing, credit.releasable2);
    PatchSlotManager& slots = mContext->GetPatchSlotManager();
    slots.mNumReleasing = ClampedSum(slots.mNumReleasing, credit.patchSlots);
}

bool QvnManager::StealAllDyingObjects()
{
    ResourceLock lock(DelayedActivationBase::sRealTimeResourceAllocationMutex);
    if(mDyingObjects.empty())
        return false;
    Credit credit;
    // Restarts from the front each time because StealObject shortens the list, which would
    // invalidate an iterator.
    while(!mDyingObjects.empty())
        StealObject(mDyingObjects.front(), nullptr, credit);
    CreditStolen(credit);
    return true;
}

AllocatedCost QvnManager::StealDyingHoldingObjects(VoiceStealingContext& context)
{
    ResourceLock lock(DelayedActivationBase::sRealTimeResourceAllocationMutex);
    // Matches are copied out first, since StealObject erases from the list being walked. The array
    // is as large as the list's cap, so no match is dropped.
    std::array<QvnStateMachine*, kMaxNumDyingObjects> holding;
    size_t numHolding = 0;
    for(QvnStateMachine* object : mDyingObjects)
        if((object->mState == QvnStateMachine::DyingHold || object->mState == QvnStateMachine::Stolen) &&
           numHolding < holding.size())
            holding[numHolding++] = object;
    Credit credit;
    for(size_t i = 0; i < numHolding; ++i)
        StealObject(holding[i], &context, credit);
    CreditStolen(credit);
    AllocatedCost total;
    total.fixedSynthesisCost = ClampedSum(0, credit.fixedCost);
    total.secondCost = ClampedSum(0, credit.otherCost);
    return total;
}

void QvnManager::StealDyingObjectsForFixedCost(int fixedCost, int otherCost)
{
    ResourceLock lock(DelayedActivationBase::sRealTimeResourceAllocationMutex);
    VoiceStealingContext request(nullptr, nullptr, MidiMessage{0x90, 0, 64});
    Credit credit;
    // The test comes after the first steal, so even a demand of 0 and 0 takes one object. With
    // fixedCost 10, otherCost 0 and three objects costing 6 each, the sum goes 6, then 12, and the
    // third stays listed.
    do
    {
        if(mDyingObjects.empty())
            break;
        // A demand for the other cost alone passes no request, so those objects are stolen without
        // NotifyStealing.
        StealObject(mDyingObjects.front(), fixedCost != 0 ? &request : nullptr, credit);
    } while(credit.fixedCost < fixedCost || credit.otherCost < otherCost);
    CreditStolen(credit);
}
} // namespace Orvane
