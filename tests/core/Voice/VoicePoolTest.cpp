/*
 * Tests how the voice pool ranks clusters by loudness, steals them to meet a demand and frees
 * their voices. A PoolWorld supplies the pool, cost counters and timbres; Start gives a sounding
 * cluster, while Allocate leaves its voices pending until TriggerCluster. Stealing a sounding
 * voice marks it stolen and counts its cost as released, and a later Free takes that cost out of
 * the committed total. Many expectations depend on state built up by earlier calls in the same
 * test, so the order of steps matters.
 */
#include "Engine/AudioThreadManager.h"
#include "Voice/PatchVoiceRequirements.h"
#include "Voice/QvnManager.h"
#include "Voice/VoiceInitialState.h"
#include "Voice/VoiceStealingContext.h"

#include "core/Voice/VoicePoolTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using Orvane::ClusterHoldingState;
using Orvane::MidiMessage;
using Orvane::Voice;
using Orvane::VoiceCluster;
using Orvane::VoicePool;
using Orvane::VoiceStealingContext;
using PoolTest::PoolWorld;
using PoolTest::Timbre;

namespace
{
using PoolUsage = VoicePool::Usage;

// Every recent peak of the voice's lane.
void SetPeak(Voice* voice, float peak)
{
    // Each block holds one value per lane. Only this voice's lane is written, so voices sharing
    // the same DSP object keep their own peaks.
    for(auto& block : voice->GetDynamicVoiceDsp()->mRecentPeaks)
        block[size_t(voice->GetLane())] = peak;
}
} // namespace

TEST(VoicePoolEstimate, SquaredPeakLevelsAreScaledByHoldingStateAndTimbreLevel)
{
    struct Case
    {
        const char* name;
        ClusterHoldingState holding;
        float timbreFactor;
        // The factors multiply the sum of 0.32: Held2 gives 0.256 and Held4 gives 0.224. The
        // released row gets its 0.16 from the timbre factor of 0.5 alone, so being released adds
        // no factor of its own.
        float expected;
    };
    // Two voices at peak 0.5 through level 0.8: (0.4)^2 twice = 0.32.
    const Case cases[] = {
        {"key down", ClusterHoldingState::KeyDown, 1.0f, 0.32f},
        {"held 2", ClusterHoldingState::Held2, 1.0f, 0.32f * 0.8f},
        {"held 4", ClusterHoldingState::Held4, 1.0f, 0.32f * 0.7f},
        {"released, half-level timbre", ClusterHoldingState::Released, 0.5f, 0.16f},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PoolWorld world;
        Timbre& timbre = world.AddTimbre();
        timbre.patch->level = 0.8f;
        timbre.trackData.SetTimbreLevelFactor(c.timbreFactor);
        VoiceCluster* cluster = world.Start(timbre, 60, 2);
        for(auto* link = cluster->mVoices.GetFirst(); link != nullptr; link = link->next)
            SetPeak(link->element, 0.5f);
        timbre.allocator().SetHoldingState(cluster, c.holding);
        EXPECT_FALSE(cluster->PrepareLevelEstimateForSort());
        EXPECT_FLOAT_EQ(cluster->mLevelEstimate, c.expected);
    }
}

TEST(VoicePoolEstimate, LoudVoicesCapTheSumAtOneAndNegativePeaksCountAsSilence)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    timbre.patch->level = 1.0f;
    // Three voices at 0.9 would add up to 3 * 0.81 = 2.43, which is capped at 1.
    VoiceCluster* loud = world.Start(timbre, 60, 3);
    for(auto* link = loud->mVoices.GetFirst(); link != nullptr; link = link->next)
        SetPeak(link->element, 0.9f);
    loud->PrepareLevelEstimateForSort();
    EXPECT_FLOAT_EQ(loud->mLevelEstimate, 1.0f);

    VoiceCluster* quiet = world.Start(timbre, 62);
    // Squaring this peak directly would give 0.25, so the expected 0 shows that negative peaks are
    // dropped before squaring.
    SetPeak(PoolWorld::FirstVoice(quiet), -0.5f);
    quiet->PrepareLevelEstimateForSort();
    EXPECT_EQ(quiet->mLevelEstimate, 0.0f);
}

TEST(VoicePoolEstimate, AVoiceNotYetSoundingMakesTheEstimateExactlyOneWhateverElse)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    timbre.trackData.SetTimbreLevelFactor(0.3f);
    for(int i = 0; i < 8; ++i) // a dense keyboard region around note 60
        world.Start(timbre, 56 + i);
    VoiceCluster* cluster = world.Allocate(timbre, 60); // its voice in state 2
    // Held4, the dense region, the timbre factor of 0.3, priority 4 and a request for the same
    // note would each change a normal estimate. None of them may move the fixed value of 1.
    timbre.allocator().SetHoldingState(cluster, ClusterHoldingState::Held4);
    cluster->PrepareLevelEstimateForStealingSort(4, &timbre.allocator(), 60);
    EXPECT_EQ(cluster->mLevelEstimate, 1.0f);

    // Being uncounted wins over not yet sounding: the same cluster now drops from 1 to 0.
    cluster->mIsUncounted = true;
    cluster->PrepareLevelEstimateForStealingSort(4, &timbre.allocator(), 60);
    EXPECT_EQ(cluster->mLevelEstimate, 0.0f);
}

TEST(VoicePoolEstimate, DenseNeighbourhoodsPriorityAndTheRequestersNoteScaleTheStealingEstimate)
{
    struct Case
    {
        const char* name;
        int below, same, above; // further counted clusters in the groups of notes 50, 61 and 70 (the target is 60)
        int priority;
        bool requesterNote;
        // The rows agree with d = below + above + 4 * own group, where the own group includes the
        // target: 20 + 12 + 4 * 2 = 40. They also agree with a factor of 1 - 0.125 * (d / 4) in
        // integer division, never under 0.25: d = 7 gives 0.875, d = 27 gives 0.25, and d = 28
        // would give 0.125 but stays at 0.25. Priority 2 then doubles the result, and the
        // requester's own note takes a quarter off.
        float factor;
    };
    const Case cases[] = {
        {"d = 27", 12, 0, 11, 0, false, 0.25f},
        {"d = 28", 12, 0, 12, 0, false, 0.25f},
        {"d = 40", 20, 1, 12, 0, false, 0.25f},
        {"d = 7", 3, 0, 0, 0, false, 0.875f},
        {"d = 4, priority 2", 0, 0, 0, 2, false, 0.875f * 2.0f},
        {"d = 4, the requester's note", 0, 0, 0, 0, true, 0.875f * 0.75f},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PoolWorld world;
        Timbre& timbre = world.AddTimbre();
        timbre.patch->level = 1.0f;
        VoiceCluster* target = world.Start(timbre, 60);
        SetPeak(PoolWorld::FirstVoice(target), 0.5f);
        for(int i = 0; i < c.below; ++i)
            world.Start(timbre, 50);
        for(int i = 0; i < c.same; ++i)
            world.Start(timbre, 61);
        for(int i = 0; i < c.above; ++i)
            world.Start(timbre, 70);
        // Note 61 lies in the target's group but is a different note, so the 0.75 factor must not
        // apply. Only an exact match with 60 brings it in.
        target->PrepareLevelEstimateForStealingSort(c.priority, &timbre.allocator(), c.requesterNote ? 60 : 61);
        EXPECT_FLOAT_EQ(target->mLevelEstimate, 0.25f * c.factor);
    }

    // d = 3: the cluster's own group is empty (it counts on another note of the keyboard).
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    timbre.patch->level = 1.0f;
    VoiceCluster* target = world.Start(timbre, 100);
    SetPeak(PoolWorld::FirstVoice(target), 0.5f);
    for(int i = 0; i < 3; ++i)
        world.Start(timbre, 50);
    // Rewriting the note after the start leaves the keyboard count on 100, so the estimate looks
    // around 60 and finds only the three neighbours. With d = 3 there is no reduction yet, and 0.5
    // squared stays 0.25.
    target->mNoteOn.GetData()[1] = 60;
    target->PrepareLevelEstimateForStealingSort(0, nullptr, 0);
    EXPECT_FLOAT_EQ(target->mLevelEstimate, 0.25f);
}

TEST(VoicePoolEstimate, LowerEstimatesSortFirstAndEqualOnesByAgeAcrossTheTickWrap)
{
    struct Case
    {
        const char* name;
        float estimateA, estimateB;
        uint32_t startA, startB;
        // Two equal clusters must give false, because a sort needs a strict ordering.
        bool aFirst;
    };
    const Case cases[] = {
        {"lower estimate", 0.2f, 0.3f, 50, 10, true},
        {"higher estimate", 0.4f, 0.3f, 10, 50, false},
        {"equal, older", 0.3f, 0.3f, 10, 50, true},
        {"equal, younger", 0.3f, 0.3f, 50, 10, false},
        {"equal, older across the wrap", 0.3f, 0.3f, 0xFFFFFFF0u, 5, true},
        {"equal, younger across the wrap", 0.3f, 0.3f, 5, 0xFFFFFFF0u, false},
        {"the same cluster twice", 0.3f, 0.3f, 7, 7, false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceCluster a, b;
        a.mLevelEstimate = c.estimateA;
        b.mLevelEstimate = c.estimateB;
        // The cast turns 0xFFFFFFF0 into -16, so a start at tick 5 is 21 ticks later and the
        // cluster from before the wrap counts as the older one.
        a.mStartTick = int32_t(c.startA);
        b.mStartTick = int32_t(c.startB);
        EXPECT_EQ(VoiceCluster::CompareLevelEstimates(&a, &b), c.aFirst);
    }
}

TEST(VoicePoolSteal, ClustersGoBucketByBucketAndPassByPassOldestFirstWithinAPass)
{
    PoolWorld world;
    Timbre& off = world.AddTimbre(false);
    Timbre& on = world.AddTimbre(true);
    world.context.SetCurrentSubrateTick(10000);

    struct Row
    {
        const char* name;
        Timbre* timbre;
        int note;
        // Values from 0 up are cast directly to ClusterHoldingState, so the rows depend on the
        // numbering of that enum.
        int holding; // -1: the cluster stays KeyDown
        bool uncounted, ageProtected;
        int age;
    };
    // Listed in the pool's order; each pass steals its candidates oldest first (all estimates are 0).
    const Row rows[] = {
        {"kd", &off, 70, -1, false, false, 100},
        {"h2 lone lowest", &off, 40, 2, false, false, 9000},
        {"h2 protected young", &off, 50, 2, false, true, 1500},
        {"h4 protected young", &off, 52, 4, false, true, 1400},
        {"released", &off, 54, 5, false, false, 200},
        {"h4", &off, 56, 4, false, false, 300},
        {"h2 protected old", &off, 58, 2, false, true, 1501},
        {"uncounted", &off, 60, -1, true, false, 10},
        {"h1 shared lowest", &on, 30, 1, false, false, 50},
        {"kd on the same note", &on, 30, -1, false, false, 60},
        {"on, released", &on, 80, 5, false, false, 70},
    };
    std::map<VoiceCluster*, std::string> names;
    for(const Row& row : rows)
    {
        VoiceCluster* cluster =
            world.pool().AllocateCluster(&row.timbre->allocator(), row.note, 1, row.uncounted, true);
        world.pool().AllocateVoice(cluster, {row.timbre->patch, 2, 0, 100, 10, 0, 1});
        world.pool().TriggerCluster(cluster, 0, row.note, row.note, 100);
        if(row.holding >= 0)
            row.timbre->allocator().SetHoldingState(cluster, ClusterHoldingState(row.holding));
        cluster->mIsAgeProtected = row.ageProtected;
        // Written after the trigger, so the age from the row is what the sort sees. At the current
        // tick of 10000, an age of 1501 means a start at 8499.
        cluster->mStartTick = 10000 - row.age;
        names[cluster] = row.name;
    }

    // Cost for the first bucket only: the timbre with stealing priority keeps every cluster.
    EXPECT_EQ(world.pool().StealCost(8 * 10), 8);
    std::vector<std::string> order;
    for(VoiceCluster* cluster : world.StolenClusters())
        order.push_back(names[cluster]);
    // The uncounted cluster goes first. Pass B takes the old protected, Held4 and released
    // clusters at ages 1501, 300 and 200. Pass C takes the young protected ones and the key-down
    // one at 1500, 1400 and 100. The lone lowest note goes last, although at 9000 ticks it is the
    // oldest of all.
    const std::vector<std::string> firstBucket = {"uncounted",          "h2 protected old",   "h4", "released",
                                                  "h2 protected young", "h4 protected young", "kd", "h2 lone lowest"};
    EXPECT_EQ(order, firstBucket);
    EXPECT_EQ(on.allocator().GetStolenClusters().GetCount(), 0);

    // The demand is far larger than what remains, so the three clusters of the second timbre go as
    // well.
    EXPECT_EQ(world.pool().StealCost(1000), 3);
    order.clear();
    for(VoiceCluster* cluster : world.StolenClusters())
        order.push_back(names[cluster]);
    std::vector<std::string> all = firstBucket;
    // Two clusters share note 30, so neither is a lone lowest note. The held one goes in pass B,
    // ahead of the key-down one, although it is 10 ticks younger.
    all.insert(all.end(), {"on, released", "h1 shared lowest", "kd on the same note"});
    EXPECT_EQ(order, all);
}

TEST(VoicePoolSteal, AnAgeProtectedHeld4ClusterIsSparedByPassBUntilItIsOlderThan1500Ticks)
{
    // The age limit is strict. At 1500 the held cluster waits for pass C, where the key-down
    // cluster from tick 0 is older and meets the demand first. At 1501 pass B takes the held
    // cluster before pass C begins.
    for(int age : {1500, 1501})
    {
        SCOPED_TRACE(age);
        PoolWorld world;
        Timbre& timbre = world.AddTimbre();
        world.context.SetCurrentSubrateTick(5000);
        VoiceCluster* keyDown = world.Start(timbre, 74, 1, 10);
        keyDown->mStartTick = 0; // older: first among the candidates of pass C
        // This is also the lone lowest note, but as Held4 that does not spare it, unlike the Held2
        // cluster in the previous test.
        VoiceCluster* held = world.Start(timbre, 72, 1, 10);
        timbre.allocator().SetHoldingState(held, ClusterHoldingState::Held4);
        held->mIsAgeProtected = true;
        held->mStartTick = 5000 - age;
        world.pool().StealCost(10);
        EXPECT_EQ(world.pool().GetUsage(held), int(age > 1500 ? PoolUsage::Stolen : PoolUsage::Used));
        EXPECT_EQ(world.pool().GetUsage(keyDown), int(age > 1500 ? PoolUsage::Used : PoolUsage::Stolen));
    }
}

TEST(VoicePoolSteal, AKeyDownLoneLowestNoteSurvivesUntilPassD)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    VoiceCluster* lowest = world.Start(timbre, 36, 1, 10);
    // Age alone would put this cluster first, so only the lone lowest rule can explain why the
    // other one is taken.
    lowest->mStartTick = -100; // the oldest
    VoiceCluster* other = world.Start(timbre, 48, 1, 10);
    world.pool().StealCost(10);
    EXPECT_EQ(world.pool().GetUsage(other), int(PoolUsage::Stolen));
    EXPECT_EQ(world.pool().GetUsage(lowest), int(PoolUsage::Used));
    // With the other cluster already stolen, this one is all that is left, and the last pass takes
    // it.
    world.pool().StealCost(10);
    EXPECT_EQ(world.pool().GetUsage(lowest), int(PoolUsage::Stolen));
}

TEST(VoicePoolSteal, StealCostCountsVoicesAndStopsWhenNothingIsLeft)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    world.Start(timbre, 60, 2, 10);
    // The return value counts voices, not cost: two voices are stolen, and the 20 they cost
    // appears in the released total.
    EXPECT_EQ(world.pool().StealCost(1000), 2);
    EXPECT_EQ(world.cost().GetOtherReleasedCost(), 20);
    EXPECT_EQ(world.pool().StealCost(1000), 0); // stolen voices are not stolen again
    EXPECT_EQ(world.pool().GetNumStolenVoices(), 2);
    EXPECT_EQ(world.pool().StealCost(0), 0);
}

TEST(VoicePoolSteal, ARequesterMayRetriggerItsOwnClusterInsteadOfStealingIt)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    VoiceCluster* cluster = world.Start(timbre, 60, 1, 10);
    VoiceStealingContext request(&timbre.allocator(), nullptr, MidiMessage{0x90, 64, 90});
    request.mCostToSteal = 10;
    // Lets the request be met by reusing the requester's own cluster. The cluster moves from note
    // 60 to the 64 of the request's message, no voice is stolen, and mDone reports success
    // although the cost demand of 10 was set.
    request.mTryRetrigger = true;
    world.pool().Steal(request);
    EXPECT_TRUE(request.mDone);
    EXPECT_EQ(request.mNumVoicesStolen, 0);
    EXPECT_EQ(cluster->GetNote(), 64);
    EXPECT_EQ(world.pool().GetUsage(cluster), int(PoolUsage::Used));
}

TEST(VoicePoolSteal, AVoiceThatFreesAWholeVectorOfItsPatchAlsoFreesTheVectorsCost)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    timbre.patch->vectorCost = 100;
    VoiceCluster* cluster = world.Start(timbre, 60, 5, 10, 3);
    ASSERT_EQ(timbre.patch->GetNumVoices(), 5);
    // Five voices need two vectors of four lanes, so the committed cost is 2 * 100 for the vectors
    // plus 5 * 10 for the voices. The fixed cost is 3 per voice, 15 in all.
    EXPECT_EQ(world.cost().GetOtherCommittedCostA(), 2 * 100 + 5 * 10);
    EXPECT_EQ(world.context.GetVoiceFixedCost().mAllocated, 15);

    VoiceStealingContext request(nullptr, nullptr, MidiMessage{0x90, 0, 64});
    request.mCostToSteal = 1000;
    request.mVectorsToSteal = 1;
    // One voice brings 3 of fixed cost, more than the 2 asked for. The remainder must end at 0 and
    // not at -1.
    request.mFixedCostToSteal = 2;
    // Going from five voices to four lowers the need from two vectors to one, so this voice counts
    // 10 for itself and 100 for the vector.
    world.pool().Steal(request, PoolWorld::FirstVoice(cluster)); // 5 voices, 1 stolen: 4 left
    EXPECT_EQ(request.mCostToSteal, 1000 - 10 - 100);
    EXPECT_EQ(request.mVectorsToSteal, 0);
    EXPECT_EQ(request.mFixedCostToSteal, 0);
    EXPECT_EQ(world.pool().GetNumVectorsReleasing(), 1);
    EXPECT_EQ(world.cost().GetOtherReleasedCost(), 110);
    EXPECT_EQ(world.cost().GetStolenVoiceCostTotalA(), 110);
    EXPECT_EQ(world.cost().GetStolenVoiceCostTotalB(), 110);
    EXPECT_EQ(world.context.GetVoiceFixedCost().mReleasing, 3);

    // Three voices need one vector just as four did, so only the voice's own 10 is added.
    world.pool().Steal(request, cluster->mVoices.GetLast()->element); // 3 left: no whole vector
    EXPECT_EQ(request.mCostToSteal, 1000 - 20 - 100);
    EXPECT_EQ(world.pool().GetNumVectorsReleasing(), 1);
    EXPECT_EQ(request.mNumVoicesStolen, 2);
}

TEST(VoicePoolSteal, StealingIsCompleteByVoiceCountRetriggerOrWhenNoDemandIsLeft)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    timbre.patch->vectorCost = 50;
    // A voice count that has been reached completes the request even with cost, vectors and fixed
    // cost still open. The last row differs from the completed one with 3 patch voices only in its
    // cost: 60 is 10 more than one vector's 50.
    struct Case
    {
        const char* name;
        int numToSteal, numStolen, cost, vectors, fixedCost;
        int patchVoices, requiredVoices; // requiredVoices < 0: no requirements
        bool complete;
    };
    const Case cases[] = {
        {"nothing demanded", 0, 0, 0, 0, 0, 0, -1, true},
        {"cost left", 0, 0, 1, 0, 0, 0, -1, false},
        {"fixed cost left", 0, 0, 0, 0, 1, 0, -1, false},
        {"voice count reached", 2, 2, 100, 1, 1, 0, -1, true},
        {"voice count not reached", 3, 2, 0, 1, 0, 0, -1, false},
        {"a partly used vector takes the new voices", 0, 0, 50, 1, 0, 3, 1, true},
        {"too many new voices for its free lanes", 0, 0, 50, 1, 0, 1, 2, false},
        {"a full vector", 0, 0, 50, 1, 0, 4, 1, false},
        {"cost beyond the vector's", 0, 0, 60, 1, 0, 3, 1, false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Orvane::PatchVoiceRequirements requirements;
        if(c.requiredVoices >= 0)
            requirements.Add(timbre.patch, c.requiredVoices);
        // Sets the patch's counts directly, without any real voices in the pool, so each row can
        // choose its own fill level.
        timbre.patch->SetVoiceCounts(c.patchVoices, 0, 0);
        VoiceStealingContext request(nullptr, c.requiredVoices >= 0 ? &requirements : nullptr, MidiMessage{});
        request.mNumVoicesToSteal = c.numToSteal;
        request.mNumVoicesStolen = c.numStolen;
        request.mCostToSteal = c.cost;
        request.mVectorsToSteal = c.vectors;
        request.mFixedCostToSteal = c.fixedCost;
        EXPECT_EQ(request.IsStealingComplete(), c.complete);
    }
    // Takes back the counts of the last row, since no voice in the pool stands behind them.
    timbre.patch->SetVoiceCounts(0, 0, 0);
    VoiceStealingContext done(nullptr, nullptr, MidiMessage{});
    done.mCostToSteal = 5;
    // The flag alone completes the request, although a cost of 5 is still open.
    done.mDone = true;
    EXPECT_TRUE(done.IsStealingComplete());
}

TEST(VoicePoolSteal, StealingAClusterWhoseVoicesDoNotSoundYetFreesItAtOnce)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    // Allocated but not triggered, so both voices are still pending and have nothing to fade out.
    VoiceCluster* pending = world.Allocate(timbre, 60, 2, 10);
    ASSERT_EQ(world.pool().GetNumPendingVoices(), 2);
    EXPECT_EQ(world.pool().StealCost(20), 2);
    // The cluster skips the stolen state: it never enters the stolen list, its committed cost is
    // gone at once, and the track is told that its last voice was freed.
    EXPECT_EQ(world.pool().GetUsage(pending), int(PoolUsage::Free));
    EXPECT_EQ(world.pool().GetNumPendingVoices(), 0);
    EXPECT_EQ(timbre.allocator().GetStolenClusters().GetCount(), 0);
    EXPECT_EQ(timbre.patch->GetNumStolen(), 0);
    EXPECT_EQ(timbre.patch->GetNumVoices(), 0);
    EXPECT_EQ(world.cost().GetOtherCommittedCostA(), 0);
    EXPECT_EQ(timbre.trackData.numLastVoiceFreed, 1);
}

TEST(VoicePoolSteal, BadInputIsLeftAlone)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    VoiceCluster* cluster = world.Start(timbre, 60, 1, 10);
    VoiceStealingContext request(nullptr, nullptr, MidiMessage{0x90, 0, 64});
    // One voice of cost 10 leaves 90 open, so the later calls find the request still unmet and
    // must be turned down because of what they are given.
    request.mCostToSteal = 100;
    world.pool().Steal(request, cluster);
    ASSERT_EQ(request.mNumVoicesStolen, 1);

    world.pool().Steal(request, cluster);                        // already stolen
    world.pool().Steal(request, PoolWorld::FirstVoice(cluster)); // already stolen
    world.pool().Steal(request, &world.pool().GetCluster(90));   // free
    world.pool().Steal(request, &world.pool().GetVoice(90));     // free
    // Neither this cluster nor the voice below belongs to the pool; both must be ignored, and Free
    // returns 0 for the voice.
    VoiceCluster foreign;
    world.pool().Steal(request, &foreign);
    EXPECT_EQ(request.mNumVoicesStolen, 1);
    EXPECT_EQ(world.pool().Free(&world.pool().GetVoice(90), false), 0);
    Voice stranger;
    EXPECT_EQ(world.pool().Free(&stranger, false), 0);
}

TEST(VoicePoolFree, TheLastVoiceOfAVectorReleasesTheVectorsWholeCostAndReturnsIt)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    timbre.patch->vectorCost = 100;
    VoiceCluster* cluster = world.Start(timbre, 60, 2, 10, 4);
    Voice* first = PoolWorld::FirstVoice(cluster);
    Voice* second = cluster->mVoices.GetLast()->element;
    // Kept in its own pointer because the checks after the last Free still look at this vector.
    Orvane::SoundingVoiceVector* vector = first->mVector;
    Orvane::AudioThreadManager& threads = *world.context.GetAudioThreadManager();
    Orvane::SynthesisThread& thread = *threads.GetSynthesisThread(vector->mSynthesisThreadIndex);
    // The vector's 100 plus two voices at 10. The synthesis thread carries the same total, since
    // this is the only sounding vector.
    ASSERT_EQ(vector->mCost, 120);
    ASSERT_EQ(thread.GetTotalCost(), 120);
    ASSERT_TRUE(vector->mPatchLink.IsInList()); // two free lanes left
    EXPECT_EQ(world.pool().GetNumVectorsInUse(), 1);
    EXPECT_EQ(world.pool().GetNumBrimorEquivalentVoices(), 2);

    // Returns only the voice's own 10, because the second voice keeps the vector in use.
    EXPECT_EQ(world.pool().Free(first, false), 10);
    EXPECT_EQ(vector->mCost, 110);
    EXPECT_EQ(thread.GetTotalCost(), 110);
    EXPECT_EQ(world.cost().GetOtherCommittedCostA(), 110);
    EXPECT_EQ(world.context.GetVoiceFixedCost().mAllocated, 4);
    EXPECT_EQ(world.pool().GetUsage(cluster), int(PoolUsage::Used));
    EXPECT_EQ(world.pool().GetNumBrimorEquivalentVoices(), 1);

    VoiceCluster* other = world.Start(timbre, 62, 1, 10); // takes a free lane of the same vector
    EXPECT_EQ(PoolWorld::FirstVoice(other)->mVector, vector);
    // Freed again so that the second voice is once more the last in the vector. Otherwise the next
    // Free would not release the vector's 100.
    world.pool().Free(PoolWorld::FirstVoice(other), false);

    EXPECT_EQ(world.pool().Free(second, false), 110);
    EXPECT_EQ(thread.GetTotalCost(), 0);
    EXPECT_FALSE(thread.GetSoundingVoiceVectors().Contains(&vector->mSynthesisThreadLink));
    // The emptied vector goes to the end of the free list.
    EXPECT_EQ(world.pool().GetFreeVectors().GetLast()->element, vector);
    EXPECT_EQ(vector->mPatch, nullptr);
    EXPECT_TRUE(timbre.patch->GetVectorsWithFreeLanes().IsEmpty());
    EXPECT_EQ(world.cost().GetOtherCommittedCostA(), 0);
    EXPECT_EQ(world.context.GetVoiceFixedCost().mAllocated, 0);
    EXPECT_EQ(world.pool().GetNumVectorsInUse(), 0);
    EXPECT_EQ(world.pool().GetUsage(cluster), int(PoolUsage::Free));
    // Still 1, although the other cluster was also freed completely above: a voice of this timbre
    // was still sounding then, so only the final Free counts.
    EXPECT_EQ(timbre.trackData.numLastVoiceFreed, 1);
    EXPECT_EQ(world.pool().Free(second, false), 0); // already free
}

TEST(VoicePoolFree, AStolenVoiceReleasesWhatStealingCountedWithoutGoingBelowZero)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    timbre.patch->vectorCost = 100;
    VoiceCluster* cluster = world.Start(timbre, 60, 1, 10, 5);
    // A demand of 1 still takes a whole voice, and as the only one in its vector it releases 10 +
    // 100.
    EXPECT_EQ(world.pool().StealCost(1), 1);
    EXPECT_EQ(world.cost().GetOtherReleasedCost(), 110);
    EXPECT_EQ(world.pool().GetNumVectorsReleasing(), 1);
    EXPECT_EQ(timbre.patch->GetNumStolen(), 1);
    // Taking 110 from 30 would give -80; the committed cost must stop at 0. Free still returns the
    // full 110.
    world.cost().SetOtherCommittedCostA(30); // something else changed the terms meanwhile

    EXPECT_EQ(world.pool().Free(PoolWorld::FirstVoice(cluster), false), 110);
    EXPECT_EQ(world.cost().GetOtherCommittedCostA(), 0);
    EXPECT_EQ(world.cost().GetOtherReleasedCost(), 0);
    EXPECT_EQ(world.context.GetVoiceFixedCost().mReleasing, 0);
    EXPECT_EQ(world.pool().GetNumVectorsReleasing(), 0);
    EXPECT_EQ(timbre.patch->GetNumStolen(), 0); // it was in state 6
    EXPECT_EQ(world.pool().GetUsage(cluster), int(PoolUsage::Free));
    EXPECT_EQ(timbre.allocator().GetStolenClusters().GetCount(), 0);
}

TEST(VoicePoolFree, APendingVoiceLeavesTheRingAndTheLaterOnesMoveForward)
{
    PoolWorld world;
    Timbre& timbre = world.AddTimbre();
    VoiceCluster* cluster = world.Allocate(timbre, 60, 4);
    Voice* voices[4];
    for(int i = 0; i < 4; ++i)
        voices[i] = world.pool().GetPendingVoice(i);
    // Removes an entry from the middle: the voices behind it close the gap and keep their order,
    // and the index past the new end gives null.
    world.pool().Free(voices[1], false);
    ASSERT_EQ(world.pool().GetNumPendingVoices(), 3);
    EXPECT_EQ(world.pool().GetPendingVoice(0), voices[0]);
    EXPECT_EQ(world.pool().GetPendingVoice(1), voices[2]);
    EXPECT_EQ(world.pool().GetPendingVoice(2), voices[3]);
    EXPECT_EQ(world.pool().GetPendingVoice(3), nullptr);

    world.pool().TriggerCluster(cluster, 0, 60, 60, 100); // the others start sounding
    EXPECT_EQ(world.pool().GetNumPendingVoices(), 0);
    // Only the three remaining voices begin to sound; the freed one must not come back with the
    // trigger.
    EXPECT_EQ(world.pool().GetNumBrimorEquivalentVoices(), 3);
}
