/*
 * Checks how dying objects are listed, stolen and credited, first on single objects and then
 * through the voice pool and the cost reservations that trigger stealing. Scripted objects are put
 * straight into a chosen state and added to the context's manager in a known order. Stealing
 * should then move each eligible object to state 4, take it off the list and add its amounts to
 * the running totals of the system cost, the two resource trackers and the patch slot manager.
 * Those totals accumulate within a world, so table cases that check them build a fresh world each.
 */
#include "Voice/QvnManager.h"
#include "Engine/DelayedActivationBase.h"
#include "Engine/SystemPreferences.h"
#include "SubRate/Streaming/PatchSlotManager.h"
#include "Voice/QvnStateMachine.h"
#include "Voice/VoiceStealingContext.h"

#include "core/Voice/VoicePoolTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

using Orvane::AllocatedCost;
using Orvane::MidiMessage;
using Orvane::QvnManager;
using Orvane::QvnStateMachine;
using Orvane::VoiceStealingContext;
using PoolTest::PoolWorld;

namespace
{
/** A dying object holding scripted amounts until it is stolen (so they must be read before); it counts the stealing
    requests it is told about. */
class DyingObject : public QvnStateMachine
{
public:
    // Puts the object directly into the given state, so a test can list objects in states 2 to 5
    // without playing notes through the earlier transitions.
    DyingObject(Orvane::Context& context, int32_t state, int fixedCost, int otherCost = 0, int count1 = 0,
                int count2 = 0, int slots = 0)
        : QvnStateMachine(&context)
    {
        mState = state;
        cost.fixedSynthesisCost = fixedCost;
        cost.secondCost = otherCost;
        releasable1 = count1;
        releasable2 = count2;
        patchSlots = slots;
    }
    void NotifyStealing(VoiceStealingContext&) override { ++numStealingNotices; }
    // Answers zero once mWasStolen is set, as do the three getters below. A manager that stole
    // first and read the amounts afterwards would credit nothing, and the total checks would fail.
    AllocatedCost GetAllocatedCost() const override { return mWasStolen ? AllocatedCost{} : cost; }
    int32_t GetReleasableCount1() const override { return mWasStolen ? 0 : releasable1; }
    int32_t GetReleasableCount2() const override { return mWasStolen ? 0 : releasable2; }
    int32_t GetNumPatchSlots() const override { return mWasStolen ? 0 : patchSlots; }

    AllocatedCost cost;
    int32_t releasable1 = 0, releasable2 = 0, patchSlots = 0;
    int numStealingNotices = 0;
};

/** A context with an engine and dying objects listed in the order they are made. */
struct DyingWorld
{
    // The engine has to exist before cost() is used, because the system cost is reached through
    // it.
    DyingWorld() { context.CreateEngine(); }

    // The returned reference stays valid when more objects are added: the vector may move its
    // pointers, but the objects themselves stay where they are on the heap.
    DyingObject& Add(int32_t state, int fixedCost, int otherCost = 0, int count1 = 0, int count2 = 0, int slots = 0)
    {
        objects.push_back(std::make_unique<DyingObject>(context, state, fixedCost, otherCost, count1, count2, slots));
        manager().AddDyingObject(objects.back().get());
        return *objects.back();
    }
    QvnManager& manager() { return context.GetDyingObjectManager(); }
    Orvane::SystemCost& cost() { return context.GetEngine()->GetSystemCost(); }
    // Copies the list in index order, so one comparison checks both which objects remain and that
    // their order was kept.
    std::vector<QvnStateMachine*> Listed()
    {
        std::vector<QvnStateMachine*> listed;
        for(int i = 0; i < manager().GetNumDyingObjects(); ++i)
            listed.push_back(manager().GetDyingObject(i));
        return listed;
    }

    Orvane::Context context;
    // Declared after the context, so the objects are destroyed first, while the context they were
    // built with still exists.
    std::vector<std::unique_ptr<DyingObject>> objects;
};
} // namespace

TEST(QvnStateMachine, StealingStartsAQuickFadeAndAStolenObjectOnlyFadesFaster)
{
    struct Case
    {
        const char* name;
        int32_t state, fadeValue, fadeStep;
        // The fade step becomes the steeper of the current step and minus the fade value: fade 60
        // with step -40 gives -60, while fade 5 keeps -40. With nothing to fade the step is -1 and
        // the finish tick is the current tick plus one, 501. An expected finish of 7 means
        // stealing left the tick alone.
        int32_t expectedState, expectedStep, expectedFinish;
    };
    // The tick is 500; the finish tick starts at 7.
    const Case cases[] = {
        {"dying hold, nothing to fade", 3, 0, 0, 4, -1, 501},
        {"dying hold, fade 40", 3, 40, 0, 4, -40, 7},
        {"sounding", 2, 10, 0, 4, -10, 7},
        {"stolen, steeper step kept", 4, 5, -40, 4, -40, 7},
        {"stolen, steeper fade taken", 4, 60, -40, 4, -60, 7},
        {"inactive", 0, 40, 0, 0, 0, 7},
        {"finished", 5, 40, 0, 5, 0, 7},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DyingWorld world;
        world.context.SetCurrentSubrateTick(500);
        DyingObject& object = world.Add(c.state, 0);
        object.mFadeValue = c.fadeValue;
        object.mFadeStep = c.fadeStep;
        object.mFinishTick = 7;
        object.Steal();
        EXPECT_EQ(object.mState, c.expectedState);
        EXPECT_EQ(object.mFadeStep, c.expectedStep);
        EXPECT_EQ(object.mFinishTick, c.expectedFinish);
        // States 0 and 5 refuse the steal: state, step and list entry stay as they were. In the
        // other cases Steal() itself takes the object off the manager's list, since nothing here
        // removes it.
        const bool stolen = c.state != 0 && c.state != 5;
        EXPECT_EQ(object.mWasStolen, stolen);
        EXPECT_EQ(world.manager().GetNumDyingObjects(), stolen ? 0 : 1);
    }
}

TEST(QvnStateMachine, TrackDataStartsItsDyingHoldOnlyWhenItsLastVoiceGoesWhileSounding)
{
    PoolWorld world;
    world.context.GetSystemPreferences().SetQvnHoldTimeHalfSeconds(3); // 1.5 s: 563 ticks, rounded up
    for(int32_t state : {2, 3, 4})
    {
        SCOPED_TRACE(state);
        // A new timbre for each state gives each pass its own count of last voices freed, so the
        // expected value is 1 every time.
        PoolTest::Timbre& timbre = world.AddTimbre();
        timbre.trackData.mState = state;
        // A marker value. It must survive in states 3 and 4, which shows that a hold already
        // running is not started again and a stolen object gets no new hold.
        timbre.trackData.mHoldTicks = 9;
        Orvane::VoiceCluster* cluster = world.Start(timbre, 60);
        world.pool().Free(PoolWorld::FirstVoice(cluster), false);
        EXPECT_EQ(timbre.trackData.numLastVoiceFreed, 1);
        EXPECT_EQ(timbre.trackData.mState, state == 2 ? 3 : state);
        EXPECT_EQ(timbre.trackData.mHoldTicks, state == 2 ? world.context.GetSystemPreferences().GetQvnHoldTicks() : 9);
    }
}

// The sums are fixed cost 10 + 5 = 15, second cost 1 + 2 = 3, first count 2 + 1 = 3, second count
// 3 + 1 = 4 and patch slots 1 + 2 = 3. An empty list returns false.
TEST(QvnManager, StealingAllCreditsEverythingOnceAndSaysWhetherThereWasAnything)
{
    DyingWorld world;
    EXPECT_FALSE(world.manager().StealAllDyingObjects());
    DyingObject& first = world.Add(2, 10, 1, 2, 3, 1);
    DyingObject& second = world.Add(3, 5, 2, 1, 1, 2);
    // Starts above zero to show that stealing adds to the releasing count instead of overwriting
    // it: 4 + 3 slots = 7.
    world.context.GetPatchSlotManager().mNumReleasing = 4;
    EXPECT_TRUE(world.manager().StealAllDyingObjects());
    EXPECT_EQ(first.mState, 4);
    EXPECT_EQ(second.mState, 4);
    // This path has no stealing request to pass on, so the objects are not notified.
    EXPECT_EQ(first.numStealingNotices, 0);
    EXPECT_EQ(world.manager().GetNumDyingObjects(), 0);
    EXPECT_EQ(world.cost().GetStolenFixedCost(), 15);
    EXPECT_EQ(world.cost().GetStolenSecondCost(), 3);
    EXPECT_EQ(world.context.GetResourceTracker1().mNumReleasing, 3);
    EXPECT_EQ(world.context.GetResourceTracker2().mNumReleasing, 4);
    EXPECT_EQ(world.context.GetPatchSlotManager().mNumReleasing, 7);
}

TEST(QvnManager, StealingHoldingObjectsSkipsThoseStillSoundingAndReturnsWhatWasTaken)
{
    DyingWorld world;
    DyingObject& sounding = world.Add(2, 100);
    // This object and the next are neighbours and both have to go. A walk that stepped past the
    // gap after a removal would miss the second one.
    DyingObject& holding = world.Add(3, 10, 1);
    DyingObject& stolen = world.Add(4, 5, 2);
    DyingObject& soundingToo = world.Add(2, 100);
    VoiceStealingContext request(nullptr, nullptr, MidiMessage{0x90, 0, 64});
    const AllocatedCost taken = world.manager().StealDyingHoldingObjects(request);
    EXPECT_EQ(taken.fixedSynthesisCost, 15);
    EXPECT_EQ(taken.secondCost, 3);
    EXPECT_EQ(holding.numStealingNotices, 1);
    EXPECT_EQ(stolen.numStealingNotices, 1);
    // The two objects in state 2 stay in their old order, although each would have returned far
    // more than the 15 that was taken.
    EXPECT_EQ(world.Listed(), (std::vector<QvnStateMachine*>{&sounding, &soundingToo}));
    EXPECT_EQ(world.cost().GetStolenFixedCost(), 15);

    // With only sounding objects left, a second call returns zero and leaves the credited total at
    // 15.
    const AllocatedCost none = world.manager().StealDyingHoldingObjects(request);
    EXPECT_EQ(none.fixedSynthesisCost, 0);
    EXPECT_EQ(world.cost().GetStolenFixedCost(), 15);
}

TEST(QvnManager, StealingForAFixedCostTakesTheOldestUntilBothAmountsAreMet)
{
    struct Case
    {
        const char* name;
        int fixedCost, otherCost;
        int numLeft;
        // Objects are taken from the front until both sums reach the demand. For 10 and 5 the
        // first object gives 10 and 0, so the second is needed for its 5, which leaves one object
        // and a fixed total of 10. For 25 and 0 the sums run 10, 10, 30, so all three go.
        int stolenFixed;
    };
    // Listed: (fixed 10, other 0), (fixed 0, other 5), (fixed 20, other 0).
    const Case cases[] = {
        {"nothing demanded still takes the first", 0, 0, 2, 10}, {"the first covers it", 10, 0, 2, 10},
        {"the other cost needs the second", 10, 5, 1, 10},       {"the fixed cost needs all three", 25, 0, 0, 30},
        {"more than there is: all, credited", 100, 100, 0, 30},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DyingWorld world;
        DyingObject& first = world.Add(2, 10, 0);
        world.Add(3, 0, 5);
        world.Add(2, 20, 0);
        world.manager().StealDyingObjectsForFixedCost(c.fixedCost, c.otherCost);
        EXPECT_EQ(world.manager().GetNumDyingObjects(), c.numLeft);
        EXPECT_EQ(world.cost().GetStolenFixedCost(), c.stolenFixed);
        // The first object is stolen in every case, but it is told of a request only when a fixed
        // cost is demanded.
        EXPECT_EQ(first.numStealingNotices, c.fixedCost != 0 ? 1 : 0);
    }
    DyingWorld empty;
    empty.manager().StealDyingObjectsForFixedCost(10, 0);
    EXPECT_EQ(empty.cost().GetStolenFixedCost(), 0);
}

// An object in state 5 ignores Steal() and so does not unlist itself. The manager has to drop it,
// or a loop that takes the first entry until the list is empty would not end.
TEST(QvnManager, AListedObjectThatCannotBeStolenLeavesTheListInsteadOfStallingIt)
{
    DyingWorld world;
    DyingObject& finished = world.Add(5, 7);
    DyingObject& holding = world.Add(3, 3);
    EXPECT_TRUE(world.manager().StealAllDyingObjects());
    EXPECT_EQ(world.manager().GetNumDyingObjects(), 0);
    EXPECT_EQ(finished.mState, 5);
    EXPECT_EQ(holding.mState, 4);

    EXPECT_FALSE(world.manager().AddDyingObject(nullptr));
    // An object that was stolen and unlisted can be listed again; what is refused is a null
    // pointer or a second entry for the same object.
    EXPECT_TRUE(world.manager().AddDyingObject(&holding));
    EXPECT_FALSE(world.manager().AddDyingObject(&holding)); // listed once
    world.manager().RemoveDyingObject(&finished);           // not listed: nothing
    EXPECT_EQ(world.manager().GetNumDyingObjects(), 1);
}

TEST(QvnManager, StealCostOfZeroStillStealsHoldingObjectsButNoCluster)
{
    PoolWorld world;
    PoolTest::Timbre& timbre = world.AddTimbre();
    Orvane::VoiceCluster* cluster = world.Start(timbre, 60, 1, 10);
    // A local object is used because this test needs the voice pool as well. It is declared after
    // the world and is therefore destroyed before it.
    DyingObject holding(world.context, 3, 4);
    world.context.GetDyingObjectManager().AddDyingObject(&holding);
    EXPECT_EQ(world.pool().StealCost(0), 0);
    EXPECT_EQ(holding.mState, 4);
    EXPECT_EQ(world.pool().GetUsage(cluster), int(Orvane::VoicePool::Usage::Used));

    // The fixed cost a holding object returns counts against the voice cost demanded.
    DyingObject another(world.context, 3, 10);
    world.context.GetDyingObjectManager().AddDyingObject(&another);
    EXPECT_EQ(world.pool().StealCost(10), 0);
    EXPECT_EQ(world.pool().GetUsage(cluster), int(Orvane::VoicePool::Usage::Used));
}

TEST(QvnManager, AFixedCostReservationOverTheTotalLimitStealsVoicesUntilTheOverflowIsGone)
{
    PoolWorld world;
    Orvane::SystemCost& cost = world.cost();
    // Set far above what is reserved, so the total limit of 100 is the one that is exceeded.
    cost.SetFixedCostLimit(1000);
    cost.SetTotalCostLimit(100);
    PoolTest::Timbre& timbre = world.AddTimbre();
    timbre.patch->vectorCost = 20;
    for(int note = 60; note < 66; ++note)
        world.Start(timbre, note, 1, 10); // 2 vectors (40) and 6 voices (60)
    ASSERT_EQ(cost.GetOtherCommittedCostA(), 100);
    ASSERT_EQ(cost.GetTotalCostOverflow(0), 0);

    bool stealing = false;
    {
        std::lock_guard<std::recursive_mutex> lock(Orvane::DelayedActivationBase::sRealTimeResourceAllocationMutex);
        // The 100 already committed plus 25 goes 25 over the total limit. The reservation still
        // succeeds, and the flag reports that voices had to be stolen for it.
        EXPECT_TRUE(cost.ReserveFixedSynthesisCost(25, false, &stealing, "test"));
    }
    EXPECT_TRUE(stealing);
    EXPECT_GT(world.pool().GetNumStolenVoices(), 0);
    EXPECT_LE(cost.GetTotalCostOverflow(0), 0);
    // The released cost matches the cost of the stolen voices, so no voice is credited twice or
    // left out.
    EXPECT_EQ(cost.GetOtherReleasedCost(), cost.GetStolenVoiceCostTotalA());
}

TEST(QvnManager, AReservationThatStealsDyingObjectsFirstReachesTheContextsManager)
{
    DyingWorld world;
    Orvane::SystemCost& cost = world.cost();
    cost.SetFixedCostLimit(100);
    cost.SetTotalCostLimit(1000);
    cost.SetStealDyingObjectsFirst(true);
    cost.AllocateFixedSynthesisCost(90, false, "test");
    DyingObject& first = world.Add(2, 15);
    world.Add(2, 15);
    // 90 + 20 is 10 over the fixed limit of 100. The first object returns 15, which is enough, so
    // the second stays listed. The null flag pointer shows that the caller need not ask whether
    // anything was stolen.
    EXPECT_TRUE(cost.ReserveFixedSynthesisCost(20, false, nullptr, "test"));
    EXPECT_EQ(first.mState, 4);
    EXPECT_EQ(world.manager().GetNumDyingObjects(), 1);
    EXPECT_EQ(cost.GetStolenFixedCost(), 15);
}
