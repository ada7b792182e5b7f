/*
 * Tests how synthesis cost is booked against a fixed and a total limit, first on the cost object
 * itself and then through the trackers that reserve, allocate and free on behalf of one owner.
 * Three amounts matter: allocated, reserved, and stolen, which counts against the other two. When
 * a reservation does not fit, the cost object asks the context's dying-sound manager or voice pool
 * to give something up. Both are replaced here by scripted versions that log each demand, so the
 * tests can check the exact shortfall asked for and what happens when too little comes back.
 */
#include "Engine/SystemCost.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/Engine.h"
#include "Engine/FixedSynthesisCostAllocationTracker.h"
#include "Engine/QvnManagerBase.h"
#include "Engine/SynthLimits.h"
#include "Engine/VoicePoolBase.h"
#include "Object/Context.h"
#include <gtest/gtest.h>
#include <vector>

using namespace Orvane;

namespace
{
// Dying sounds: records each demand and books a scripted amount of fixed cost as taken over.
class ScriptedQvnManager : public QvnManagerBase
{
public:
    explicit ScriptedQvnManager(SystemCost& cost) : systemCost(cost) {}

    // Runs in the middle of a reservation and books into the same cost object, so the reservation
    // sees the larger stolen amount when it checks the room again.
    void StealDyingObjectsForFixedCost(int fixedCost, int secondCost) override
    {
        demands.push_back({fixedCost, secondCost});
        AllocatedCost taken;
        taken.fixedSynthesisCost = fixedCostTaken;
        systemCost.StealFixedCost(taken);
    }
    bool StealAllDyingObjects() override { return false; }

    SystemCost& systemCost;
    // Independent of what is demanded: 5 taken against a demand of 10 leaves a shortfall of 5.
    int fixedCostTaken = 0;
    std::vector<std::pair<int, int>> demands;
};

class ScriptedVoicePool : public VoicePoolBase
{
public:
    // Logs the demand but lowers no cost, so the amounts after a voice steal are those of the
    // reservation alone.
    int StealCost(int cost) override
    {
        demands.push_back(cost);
        return 1;
    }

    std::vector<int> demands;
};

class SystemCostTest : public ::testing::Test
{
protected:
    // Runs after the member initialisers, so the engine already exists. With limits of 100 and
    // 1000 the sums in the tests can be done by eye.
    SystemCostTest()
    {
        context.SetQvnManager(&dying);
        context.SetVoicePool(&pool);
        cost.SetFixedCostLimit(100);
        cost.SetTotalCostLimit(1000);
    }

    // Brings the fixed-cost terms to the given amounts.
    void Hold(int allocated, int reserved, int stolen)
    {
        cost.AllocateFixedSynthesisCost(allocated, false, "test");
        // Forced, so the set-up succeeds whatever is already held. ASSERT_TRUE returns from the
        // function on failure, which is why this helper must return void.
        ASSERT_TRUE(cost.ReserveFixedSynthesisCost(reserved, true, nullptr, "test"));
        AllocatedCost taken;
        taken.fixedSynthesisCost = stolen;
        cost.StealFixedCost(taken);
        // Clears the traces of the set-up, so a test sees only what its own calls cause.
        context.GetAudioThreadManager()->SetFixedCostChanged(false);
        pool.demands.clear();
    }

    Context context;
    // The order of these members matters: the engine comes from the context above, and the manager
    // below is built from this reference.
    SystemCost& cost = context.CreateEngine()->GetSystemCost();
    ScriptedQvnManager dying{cost};
    ScriptedVoicePool pool;
};

struct ReserveCase
{
    const char* name;
    bool stealDyingObjectsFirst;
    int allocated, reserved, stolen; // before
    // Count towards the total limit only: the two committed amounts add to it and the released one
    // is subtracted.
    int committedA, committedB, released;
    int dyingFixedCostTaken;
    int cost;
    bool force;
    bool stealingBefore;
    // expected
    bool result;
    // The old reservation plus the cost if accepted, or the old one unchanged if refused.
    int reservedAfter;
    // Pairs of fixed cost and second cost, in the order they were asked for.
    std::vector<std::pair<int, int>> dyingDemands;
    std::vector<int> voiceDemands;
    bool stealingAfter;
};
} // namespace

TEST_F(SystemCostTest, ReservationStealsDyingSoundsThenVoicesForTheShortfall)
{
    // The fixed demand is allocated + reserved - stolen + cost - 100. In the third case 60 + 20 -
    // 10 + 40 = 110, so 10 is asked for; getting 10 makes it fit, getting 5 leaves 105, which
    // passes only when forced. With the dying-first flag off, going over the fixed limit is
    // accepted and only reported through the stealing flag. For the total, 50 + 10 - 5 + 30 + 900
    // + 50 - 20 = 1015 asks the voices for 15, while releasing 35 gives exactly 1000 and asks for
    // nothing.
    const ReserveCase cases[] = {
        {"fits: nothing stolen", true, 50, 0, 0, 0, 0, 0, 0, 30, false, false, true, 30, {}, {}, false},
        {"exactly the room left", true, 60, 10, 0, 0, 0, 0, 0, 30, false, false, true, 40, {}, {}, false},
        {"dying sounds free enough", true, 60, 20, 10, 0, 0, 0, 10, 40, false, false, true, 60, {{10, 0}}, {}, true},
        {"no room after stealing, not forced",
         true,
         60,
         20,
         10,
         0,
         0,
         0,
         5,
         40,
         false,
         false,
         false,
         20,
         {{10, 0}},
         {},
         false},
        {"no room after stealing, forced",
         true,
         60,
         20,
         10,
         0,
         0,
         0,
         5,
         40,
         true,
         false,
         true,
         60,
         {{10, 0}},
         {},
         true},
        {"without the flag no dying sound is stolen",
         false,
         80,
         0,
         0,
         0,
         0,
         0,
         0,
         40,
         false,
         false,
         true,
         40,
         {},
         {},
         true},
        {"over the total limit voices are stolen for the overflow",
         false,
         50,
         10,
         5,
         900,
         50,
         20,
         0,
         30,
         false,
         false,
         true,
         40,
         {},
         {15},
         true},
        {"the total limit exactly met steals no voice",
         false,
         50,
         10,
         5,
         900,
         50,
         35,
         0,
         30,
         false,
         false,
         true,
         40,
         {},
         {},
         false},
        {"the stealing flag is never cleared", true, 0, 0, 0, 0, 0, 0, 0, 10, false, true, true, 10, {}, {}, true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new context and engine for each case, so no booked cost carries over from the one
        // before.
        Context fresh;
        fresh.CreateEngine();
        SystemCost& systemCost = fresh.GetEngine()->GetSystemCost();
        ScriptedQvnManager manager(systemCost);
        ScriptedVoicePool voices;
        fresh.SetQvnManager(&manager);
        fresh.SetVoicePool(&voices);
        systemCost.SetFixedCostLimit(100);
        systemCost.SetTotalCostLimit(1000);
        systemCost.AllocateFixedSynthesisCost(c.allocated, false, "test");
        ASSERT_TRUE(systemCost.ReserveFixedSynthesisCost(c.reserved, true, nullptr, "test"));
        AllocatedCost taken;
        taken.fixedSynthesisCost = c.stolen;
        systemCost.StealFixedCost(taken);
        systemCost.SetOtherCommittedCostA(c.committedA);
        systemCost.SetOtherCommittedCostB(c.committedB);
        systemCost.SetOtherReleasedCost(c.released);
        systemCost.SetStealDyingObjectsFirst(c.stealDyingObjectsFirst);
        manager.fixedCostTaken = c.dyingFixedCostTaken;
        voices.demands.clear();
        fresh.GetAudioThreadManager()->SetFixedCostChanged(false);

        // Passed in with a chosen value because the call may set it but leaves it as it is when
        // nothing is stolen.
        bool stealing = c.stealingBefore;
        EXPECT_EQ(systemCost.ReserveFixedSynthesisCost(c.cost, c.force, &stealing, "test"), c.result);
        EXPECT_EQ(systemCost.GetReservedFixedCost(), c.reservedAfter);
        EXPECT_EQ(systemCost.GetAllocatedFixedCost(), c.allocated);
        EXPECT_EQ(manager.demands, c.dyingDemands);
        EXPECT_EQ(voices.demands, c.voiceDemands);
        EXPECT_EQ(stealing, c.stealingAfter);
        // An accepted reservation marks the fixed cost as changed; a refused one leaves the mark
        // unset.
        EXPECT_EQ(fresh.GetAudioThreadManager()->HasFixedCostChanged(), c.result);
    }
}

TEST_F(SystemCostTest, ReleasingMoreThanIsHeldClampsAtZero)
{
    Hold(50, 30, 20);
    // The true argument takes the amount out of the reservation: 50 + 40 = 90 allocated, and 30 -
    // 40 stops at 0. The stolen 20 stays, and the changed mark is not set.
    cost.AllocateFixedSynthesisCost(40, true, "test");
    EXPECT_EQ(cost.GetAllocatedFixedCost(), 90);
    EXPECT_EQ(cost.GetReservedFixedCost(), 0);
    EXPECT_FALSE(context.GetAudioThreadManager()->HasFixedCostChanged());

    cost.ReserveFixedSynthesisCost(10, true, nullptr, "test");
    // Cancelling lowers reserved and stolen by the same 15, each with its own floor: 10 becomes 0
    // and 20 becomes 5.
    cost.CancelFixedSynthesisCostReservation(15, "test");
    EXPECT_EQ(cost.GetReservedFixedCost(), 0);
    EXPECT_EQ(cost.GetStolenFixedCost(), 5);
    cost.CancelFixedSynthesisCostReservation(15, "test");
    EXPECT_EQ(cost.GetStolenFixedCost(), 0);

    context.GetAudioThreadManager()->SetFixedCostChanged(false);
    cost.FreeFixedSynthesisCost(200, "test");
    EXPECT_EQ(cost.GetAllocatedFixedCost(), 0);
    EXPECT_TRUE(context.GetAudioThreadManager()->HasFixedCostChanged());

    AllocatedCost taken;
    taken.fixedSynthesisCost = 7;
    taken.secondCost = 3;
    cost.StealFixedCost(taken);
    // Booked twice on purpose: stolen amounts add up, 7 + 7 and 3 + 3, instead of replacing each
    // other.
    cost.StealFixedCost(taken);
    EXPECT_EQ(cost.GetStolenFixedCost(), 14);
    EXPECT_EQ(cost.GetStolenSecondCost(), 6);
    // Nothing is allocated any more, yet the stolen 14 is still worked off, again stopping at 0.
    cost.FreeFixedSynthesisCost(20, "test");
    EXPECT_EQ(cost.GetStolenFixedCost(), 0);
}

namespace
{
// Counts the calls that reach the tracker's cost operations.
class CountingTracker : public FixedSynthesisCostAllocationTracker
{
public:
    CountingTracker() : FixedSynthesisCostAllocationTracker("Counting") {}

    // Like the other two overrides, counts and then forwards, so the real booking still takes
    // place.
    void DoAllocate(Context* context) override
    {
        ++calls;
        FixedSynthesisCostAllocationTracker::DoAllocate(context);
    }
    void DoCancelReservation(Context* context) override
    {
        ++calls;
        FixedSynthesisCostAllocationTracker::DoCancelReservation(context);
    }
    void DoFree(Context* context) override
    {
        ++calls;
        FixedSynthesisCostAllocationTracker::DoFree(context);
    }

    int calls = 0;
};
} // namespace

TEST_F(SystemCostTest, TrackerReservesAllocatesAndReturnsItsCost)
{
    FixedSynthesisCostAllocationTracker tracker("Patch");
    bool stealing = false;
    ASSERT_TRUE(tracker.ReserveFixedCost(&context, 30, false, &stealing));
    EXPECT_EQ(tracker.GetState(), FixedSynthesisCostAllocationTracker::StateReserved);
    EXPECT_EQ(tracker.GetFixedCost().fixedSynthesisCost, 30);
    EXPECT_EQ(tracker.GetFixedCost().firstCost, 0);
    EXPECT_EQ(tracker.GetFixedCost().secondCost, 0);
    EXPECT_EQ(cost.GetReservedFixedCost(), 30);

    // Moves the 30 from reserved to allocated, so it is not counted twice.
    tracker.AllocateFixedCost(&context);
    EXPECT_EQ(tracker.GetState(), FixedSynthesisCostAllocationTracker::StateAllocated);
    EXPECT_EQ(cost.GetAllocatedFixedCost(), 30);
    EXPECT_EQ(cost.GetReservedFixedCost(), 0);

    tracker.FreeFixedCost(&context);
    EXPECT_EQ(tracker.GetState(), FixedSynthesisCostAllocationTracker::StateNothing);
    EXPECT_EQ(tracker.GetFixedCost().fixedSynthesisCost, 0);
    EXPECT_EQ(cost.GetAllocatedFixedCost(), 0);

    // Freed while reserved, the reservation is cancelled.
    ASSERT_TRUE(tracker.ReserveFixedCost(&context, 25, false, &stealing));
    // The tracker's state picks the way back: a reserved cost is cancelled, an allocated one is
    // freed.
    tracker.FreeFixedCost(&context);
    EXPECT_EQ(cost.GetReservedFixedCost(), 0);
    EXPECT_EQ(cost.GetAllocatedFixedCost(), 0);
}

TEST_F(SystemCostTest, RefusedReservationLeavesTheTrackerHoldingNothing)
{
    Hold(90, 0, 0);
    // Needed for a refusal: without it the cost object would accept 90 + 30 against the limit of
    // 100. The manager is scripted to take 0, so the shortfall of 20 remains.
    cost.SetStealDyingObjectsFirst(true);
    FixedSynthesisCostAllocationTracker tracker("Patch");
    bool stealing = false;
    EXPECT_FALSE(tracker.ReserveFixedCost(&context, 30, false, &stealing));
    EXPECT_EQ(tracker.GetState(), FixedSynthesisCostAllocationTracker::StateNothing);
    EXPECT_EQ(tracker.GetFixedCost().fixedSynthesisCost, 0);

    // Another tracker's reservation is not cancelled by freeing the refused one.
    FixedSynthesisCostAllocationTracker other("Modulator");
    // 90 + 5 fits under the limit. If the refused tracker still remembered its 30, freeing it
    // would cancel this 5 as well.
    ASSERT_TRUE(other.ReserveFixedCost(&context, 5, false, &stealing));
    tracker.FreeFixedCost(&context);
    EXPECT_EQ(cost.GetReservedFixedCost(), 5);
}

TEST_F(SystemCostTest, FreeingAnEmptyTrackerCallsNothing)
{
    CountingTracker tracker;
    tracker.FreeFixedCost(&context);
    EXPECT_EQ(tracker.calls, 0);
    EXPECT_EQ(tracker.GetState(), FixedSynthesisCostAllocationTracker::StateNothing);
    EXPECT_EQ(tracker.GetFixedCost().fixedSynthesisCost, 0);

    bool stealing = false;
    ASSERT_TRUE(tracker.ReserveFixedCost(&context, 10, false, &stealing));
    tracker.FreeFixedCost(&context);
    // The first call put the tracker back to holding nothing, so this one reaches no cost
    // operation and the count stays 1.
    tracker.FreeFixedCost(&context);
    EXPECT_EQ(tracker.calls, 1);
}

TEST_F(SystemCostTest, TrackerCanAllocateExactlyTheRoomLeft)
{
    Hold(60, 0, 0);
    bool stealing = false;
    FixedSynthesisCostAllocationTracker fits("Fits"), tooBig("TooBig");
    ASSERT_TRUE(fits.ReserveFixedCost(&context, 40, false, &stealing));
    // Goes over the fixed limit, at 60 + 40 + 41 = 141, but is accepted because the dying-first
    // flag is not set.
    ASSERT_TRUE(tooBig.ReserveFixedCost(&context, 41, false, &stealing));
    // Only allocated cost counts here, not the other tracker's reservation: 60 + 40 = 100 just
    // fits, while 60 + 41 = 101 does not.
    EXPECT_TRUE(fits.DoCanAllocate(&context));
    EXPECT_FALSE(tooBig.DoCanAllocate(&context));
}

// Uses no fixture, because the fixture would create an engine. The tracker still goes through its
// states, so its owner needs no special case.
TEST(SystemCostWithoutEngine, TrackersInAContextWithoutEngineBookNothing)
{
    Context context;
    FixedSynthesisCostAllocationTracker tracker("Patch");
    bool stealing = false;
    EXPECT_TRUE(tracker.ReserveFixedCost(&context, 30, false, &stealing));
    EXPECT_TRUE(tracker.DoCanAllocate(&context));
    tracker.AllocateFixedCost(&context);
    EXPECT_EQ(tracker.GetState(), FixedSynthesisCostAllocationTracker::StateAllocated);
    tracker.FreeFixedCost(&context);
    EXPECT_EQ(tracker.GetState(), FixedSynthesisCostAllocationTracker::StateNothing);
    // With no cost object to ask, nothing is stolen and the caller's flag keeps its value.
    EXPECT_FALSE(stealing);
}

// Pins the limits to exact numbers, so changing one of them has to be done here as well.
TEST(SynthLimits, GiveTheEngineLimits)
{
    EXPECT_EQ(SynthLimits::GetMaxNumVoices(), 96);
    EXPECT_EQ(SynthLimits::GetMaxNumStreamingBuffers(), 96);
    EXPECT_EQ(SynthLimits::GetMaxNumNotesForFixedPoly(), 0);
}
