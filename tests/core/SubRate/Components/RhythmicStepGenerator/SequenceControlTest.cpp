/*
 * Tests how a step list is walked under a sequence control, and who owns the shuffled step order
 * while notes play. Tests of the walk set up steps and loop through the fixture, take a fresh
 * state from NewState, then call Start and GetNextNonSkippableStep, or Walk, which move lane
 * position 0 of that state. With randomisation on, the order sits in an entry of a pool in the
 * context, and the state holds only its index in mapIndex, with -1 for none. The later tests
 * follow such entries through copies, releases and common modulator slots, comparing the free
 * count of the pool before and after. An entry has to go back before its state is rebuilt or
 * dropped, and only once even when two states name it.
 */
#include "StepListTestSupport.h"

#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using Orvane::LaneSequencePositionData;
using Orvane::Object;
using Orvane::RhythmicStepGenerator;
using Orvane::RhythmicStepGeneratorSubRateParams;
using Orvane::SequenceControl;
using StepListTest::StepListFixture;

// A common modulator slot keeps this state in a buffer of its own, which the slot tests below read
// through GetSubRateParamsBuffer. A state that outgrows the buffer stops the build here instead of
// failing at run time.
static_assert(EngineTestKit::FitsCommonModulatorBuffer<RhythmicStepGeneratorSubRateParams>);

namespace
{
// Takes the steps by value because it sorts them. Comparing with the full run first..last rejects
// duplicates, gaps and a wrong count together: 3, 1, 2, 4 passes for 1 to 4, while 3, 1, 2, 2 does
// not.
bool IsPermutationOf(std::vector<int> steps, int first, int last)
{
    std::sort(steps.begin(), steps.end());
    std::vector<int> expected;
    for(int step = first; step <= last; ++step)
        expected.push_back(step);
    return steps == expected;
}
} // namespace

// Plays a list of six steps with a loop from 1 to 3 and compares the whole walk, including the
// start step and the steps held after the end.
TEST(SequenceControlledStepList, WalksTheLoopRegionAsTheLoopTypeAndRepeatCountSay)
{
    struct WalkCase
    {
        const char* name;
        // 0 is forward, 1 backward/forward and 2 backward; the first pass up to the loop end runs
        // forward in each of them.
        int loopType;
        // Extra passes after the first one: 0 switches the loop off and 101 repeats without end.
        int repeats;
        int rsgType;
        std::vector<int> steps;
    };
    const int vectorEnvelope = RhythmicStepGenerator::kRSGTypeVectorEnvelope;
    const int stepSequencer = RhythmicStepGenerator::kRSGTypeStepSequencer;
    // The turning step is not played twice. Backward with two repeats goes 0 1 2 3, then 2 1, then
    // jumps up for 3 2 1, and leaves the loop for 4 5. Backward/forward counts the way down and up
    // again as one repeat, so 2 1 2 3 follows the first 3. After the last repeat a step sequencer
    // goes on to step 5, while a vector envelope stays on the loop end 3.
    const WalkCase cases[] = {
        {"forward, one repeat", 0, 1, stepSequencer, {0, 1, 2, 3, 1, 2, 3, 4, 5, 5, 5, 5}},
        {"backward/forward, one repeat", 1, 1, stepSequencer, {0, 1, 2, 3, 2, 1, 2, 3, 4, 5, 5, 5}},
        {"backward, two repeats", 2, 2, stepSequencer, {0, 1, 2, 3, 2, 1, 3, 2, 1, 4, 5, 5}},
        {"repeats off never loop", 0, 0, stepSequencer, {0, 1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 5}},
        {"repeats Inf loop on", 0, 101, stepSequencer, {0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}},
        {"vector envelope holds step 3", 0, 1, vectorEnvelope, {0, 1, 2, 3, 1, 2, 3, 3, 3, 3, 3, 3}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepListFixture f;
        f.Setup(6, 1, 3, c.repeats, c.loopType);
        f.generator.rsgType = c.rsgType;
        RhythmicStepGeneratorSubRateParams* state = f.NewState();
        EXPECT_EQ(f.Walk(state, static_cast<int>(c.steps.size())), c.steps);
        // The endless loop has no end to reach and the vector envelope holds inside the list, so
        // only the other cases are asked to have stopped.
        if(c.repeats != 101 && c.rsgType == stepSequencer)
        {
            EXPECT_FALSE(state->lanePositions[0].running);
        }
    }
}

// Asks for the step ahead first and then really advances: both must agree, and the question must
// leave the position as it was.
TEST(SequenceControlledStepList, LookAheadAnswersTheNextStepAndChangesNothing)
{
    for(const int loopType : {0, 1})
    {
        SCOPED_TRACE(loopType);
        StepListFixture f;
        f.Setup(6, 1, 3, 1, loopType);
        RhythmicStepGeneratorSubRateParams* state = f.NewState();
        LaneSequencePositionData& position = state->lanePositions[0];
        f.list.Start(nullptr, 0, state);
        // Ten advances go past the end for both loop types: the forward walk reaches step 5 on the
        // eighth advance and the backward/forward walk on the ninth, so holding the last step is
        // looked ahead too.
        for(int advance = 0; advance < 10; ++advance)
        {
            const LaneSequencePositionData before = position;
            // No map index is passed, as randomisation is off in this part.
            const int ahead = f.control.GetLookAheadOneStepIndex(position.step, nullptr, 0, state, nullptr, &position);
            EXPECT_EQ(std::memcmp(&before, &position, sizeof position), 0);
            EXPECT_EQ(ahead, f.list.GetNextNonSkippableStep(nullptr, 0, state)) << "advance " << advance;
        }
    }

    // With randomisation the first look-ahead acquires the lane's entry; later ones leave the pool alone.
    StepListFixture f;
    f.Setup(6, 1, 3, 1, 0);
    f.Set(f.control.GetRandomization(), 1);
    RhythmicStepGeneratorSubRateParams* state = f.NewState(99);
    LaneSequencePositionData& position = state->lanePositions[0];
    f.control.GetLookAheadOneStepIndex(0, nullptr, 0, state, &position.mapIndex, &position);
    ASSERT_NE(position.mapIndex, -1);
    const int freeCount = f.Pool().GetNumFreeEntries();
    // Copied by value, so that a reshuffle in place under the same index would still be noticed
    // below.
    const std::vector<int> map = f.Pool().GetEntry(position.mapIndex)->map;
    // Drawing a number changes the random state, so an unchanged value shows that the later
    // look-ahead calls draw nothing. An extra draw would alter the notes that follow.
    const uint32_t random = state->randomState[0];
    for(int step = 0; step < 6; ++step)
        f.control.GetLookAheadOneStepIndex(step, nullptr, 0, state, &position.mapIndex, &position);
    EXPECT_EQ(f.Pool().GetNumFreeEntries(), freeCount);
    EXPECT_EQ(f.Pool().GetEntry(position.mapIndex)->map, map);
    EXPECT_EQ(state->randomState[0], random);
}

// Asks whether the position has come round to a step again since the loop counter stood at count.
// The passes made since then are count minus loopsRemaining.
TEST(SequenceControl, HasLoopedBackToStep)
{
    struct LoopedCase
    {
        const char* name;
        bool running;
        bool inLoop;
        bool backward;
        int positionStep;
        int loopsRemaining;
        int step;
        // The value loopsRemaining had at the earlier moment. With count 3 and one loop remaining,
        // two passes have gone by, which is enough wherever the position is now.
        int count;
        bool looped;
    };
    // A stopped position, or one outside the loop, counts as looped back, so a caller waiting for
    // the step is not left waiting. After exactly one pass the direction decides: forward needs a
    // position at or above the step (2 for step 2, not 1), backward one at or below it (1, not 3).
    // With no pass made the answer is false even at position 3 for step 2.
    const LoopedCase cases[] = {
        {"stopped", false, true, false, 2, 1, 2, 1, true},
        {"outside the loop", true, false, false, 2, 1, 2, 1, true},
        {"two passes back", true, true, false, 0, 1, 3, 3, true},
        {"no pass yet", true, true, false, 3, 1, 2, 1, false},
        {"one pass, forward at the step", true, true, false, 2, 1, 2, 2, true},
        {"one pass, forward before the step", true, true, false, 1, 1, 2, 2, false},
        {"one pass, backward at or below", true, true, true, 1, 1, 2, 2, true},
        {"one pass, backward above", true, true, true, 3, 1, 2, 2, false},
    };
    StepListFixture f;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LaneSequencePositionData position;
        position.running = c.running;
        position.inLoop = c.inLoop;
        position.backward = c.backward;
        position.step = c.positionStep;
        position.loopsRemaining = c.loopsRemaining;
        EXPECT_EQ(f.control.HasLoopedBackToStep(c.step, c.count, &position, nullptr, 0), c.looped);
    }
}

// The parameter accepts 64 although the list has eight steps; the getter limits it to the last
// index, 7. The loop and its repeat play no part while a solo step is set.
TEST(SequenceControlledStepList, SoloStepPlaysOnEveryAdvanceLimitedToTheLastStep)
{
    StepListFixture f;
    f.Setup(8, 1, 3, 1, 0);
    f.Set(f.control.GetSoloStepIndexParameter(), 64);
    EXPECT_EQ(f.control.GetSoloStepIndex(), 7);
    EXPECT_EQ(f.Walk(f.NewState(), 5), std::vector<int>(5, 7));
}

// Steps 1 and 4 are passed over both when walking on and when nearing the end, and the last step
// is held as usual.
TEST(SequenceControlledStepList, StepsWithProbabilityZeroAreSkipped)
{
    StepListFixture f;
    f.Setup(6, 1, 3, 0, 0);
    f.Set(f.list.GetChild(1)->GetProbabilityParameter(), 0);
    f.Set(f.list.GetChild(4)->GetProbabilityParameter(), 0);
    EXPECT_EQ(f.Walk(f.NewState(), 5), (std::vector<int>{0, 2, 3, 5, 5}));

    // With every step at 0 the third candidate plays.
    for(int step = 0; step < 6; ++step)
        f.Set(f.list.GetChild(step)->GetProbabilityParameter(), 0);
    // Start refuses step 0 and moves on three times, to 1, 2 and 3, then accepts what it has. The
    // limit makes sure that a list without a playable step still gives an answer.
    EXPECT_EQ(f.list.Start(nullptr, 0, f.NewState()), 3);
}

TEST(SequenceControlledStepList, ProbabilityDrawComparesWholeHundredthsOfAPercent)
{
    // Seeds whose next state is 0 (a draw of 5000), the most negative (0) and the most positive value (10000).
    struct DrawCase
    {
        const char* name;
        uint32_t seed;
        int probability;
        int startStep;
    };
    // A step plays when the draw is not above its probability times 100. The draw of 5000 passes
    // at 50 percent (5000) and fails at 49 (4900), where step 1 starts instead. The draw of 10000
    // passes at 100 percent, so such a step is never skipped, and fails at 99 (9900).
    const DrawCase cases[] = {
        {"middle draw, 50 percent", 0x969b02e1u, 50, 0},  {"middle draw, 49 percent", 0x969b02e1u, 49, 1},
        {"lowest draw, 1 percent", 0x169b02e1u, 1, 0},    {"highest draw, 100 percent", 0xf34454c4u, 100, 0},
        {"highest draw, 99 percent", 0xf34454c4u, 99, 1},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepListFixture f;
        f.Setup(6, 1, 3, 0, 0);
        f.Set(f.list.GetChild(0)->GetProbabilityParameter(), c.probability);
        EXPECT_EQ(f.list.Start(nullptr, 0, f.NewState(c.seed)), c.startStep);
    }
}

// Successive notes start on successive steps, and after step 5 the start wraps to 0. PreStartPrep
// comes before GetStartStepIndex for each note, since the first moves the shared position and the
// second reads it.
TEST(SequenceControl, NoteOnAdvanceStartsSuccessiveNotesOnSuccessiveSteps)
{
    StepListFixture f;
    f.Setup(6, 1, 3, 0, 0);
    f.Set(f.control.GetNoteOnAdvance(), 1);
    RhythmicStepGeneratorSubRateParams* states[] = {f.NewState(), f.NewState()};
    std::vector<int> starts;
    for(int note = 0; note < 8; ++note)
    {
        // Notes of different voices and states share the control's pre-start position.
        RhythmicStepGeneratorSubRateParams* state = states[note % 2];
        f.control.PreStartPrep(nullptr, note % 4, state);
        starts.push_back(f.control.GetStartStepIndex(nullptr, note % 4, state));
    }
    EXPECT_EQ(starts, (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 1}));

    // A state with a leader moves nothing.
    RhythmicStepGeneratorSubRateParams* follower = f.NewState();
    follower->leaderState = states[0];
    // The eighth note left the shared position at 1. The follower reads 1 three times, so its
    // notes neither advance the position nor carry out the reset raised here.
    f.control.RaiseResetFlag();
    std::vector<int> followerStarts;
    for(int note = 0; note < 3; ++note)
    {
        f.control.PreStartPrep(nullptr, 0, follower);
        followerStarts.push_back(f.control.GetStartStepIndex(nullptr, 0, follower));
    }
    EXPECT_EQ(followerStarts, (std::vector<int>{1, 1, 1}));
}

// Start, end and loop all cover steps 1 to 4, so a pass is four steps long and twelve steps make
// three passes.
TEST(SequenceControl, RandomizationShufflesStartToEndAndReshufflesAtTheLoopRestart)
{
    StepListFixture f;
    f.Setup(6, 1, 4, 101, 0);
    // The end is lowered only to the loop end 4. A lower value would pull the loop steps down with
    // it.
    f.Set(f.control.GetEndStep(), 4);
    f.Set(f.control.GetStartStep(), 1);
    f.Set(f.control.GetRandomization(), 1);
    RhythmicStepGeneratorSubRateParams* state = f.NewState(12345);
    const std::vector<int> steps = f.Walk(state, 12);
    // Golden from the fixed seed; the first pass is the shuffle of 1..4 worked out by hand from the seed.
    EXPECT_EQ(steps, (std::vector<int>{3, 1, 2, 4, 4, 3, 1, 2, 2, 3, 4, 1}));
    std::vector<std::vector<int>> passes;
    for(int pass = 0; pass < 3; ++pass)
    {
        // Pass 1, for example, takes elements 4 to 7, which are 4 3 1 2. A step may sound twice in
        // a row where two passes meet, as 4 does here, but not within a pass.
        passes.emplace_back(steps.begin() + 4 * pass, steps.begin() + 4 * pass + 4);
        EXPECT_TRUE(IsPermutationOf(passes.back(), 1, 4)) << "pass " << pass;
    }
    // Being permutations would also hold if one shuffle were reused; this shows that the loop
    // restart made a new one.
    EXPECT_NE(passes[0], passes[1]);

    // Steps outside start..end keep their place.
    int& mapIndex = state->lanePositions[0].mapIndex;
    EXPECT_EQ(f.control.MappedStepListIndex(0, nullptr, 0, state, &mapIndex), 0);
    EXPECT_EQ(f.control.MappedStepListIndex(5, nullptr, 0, state, &mapIndex), 5);

    // A follower maps through its leader's entry and takes none of its own.
    state->started = true;
    // The seed differs from the leader's, so an order drawn by the follower itself would be
    // unlikely to agree with the leader's map.
    RhythmicStepGeneratorSubRateParams* follower = f.NewState(777);
    follower->leaderState = state;
    const int freeCount = f.Pool().GetNumFreeEntries();
    for(int step = 1; step <= 4; ++step)
        EXPECT_EQ(f.control.MappedStepListIndex(step, nullptr, 0, follower, &follower->lanePositions[0].mapIndex),
                  f.Pool().Lookup(mapIndex, step));
    EXPECT_EQ(follower->lanePositions[0].mapIndex, -1);
    EXPECT_EQ(f.Pool().GetNumFreeEntries(), freeCount);
}

// Running out of entries is no error: the walk falls back to plain order, and mapIndex stays at -1
// so that the next call can try again.
TEST(SequenceControl, AnExhaustedPoolPlaysInOrderAndTriesAgainOnTheNextCall)
{
    StepListFixture f;
    f.Setup(6, 1, 3, 0, 0);
    f.Set(f.control.GetRandomization(), 1);
    uint32_t random = 5;
    std::vector<int> taken;
    // Takes entries until Acquire answers -1, which leaves the pool empty whatever its size.
    for(int entry; (entry = f.Pool().Acquire(random, 0, 5)) != -1;)
        taken.push_back(entry);
    RhythmicStepGeneratorSubRateParams* state = f.NewState(3);
    EXPECT_EQ(f.Walk(state, 4), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(state->lanePositions[0].mapIndex, -1);

    f.Pool().Release(taken.back());
    f.list.GetNextNonSkippableStep(nullptr, 0, state);
    // Only one entry was free, so the state must have received exactly that one.
    EXPECT_EQ(state->lanePositions[0].mapIndex, taken.back());
    // The state took over the last entry of the list, so this loop returns it on the state's
    // behalf. It must not be released through the state as well.
    for(const int entry : taken)
        f.Pool().Release(entry);
}

TEST(RhythmicStepGenerator, NewStateHasNoMapEntriesAndItsEntriesGoBackToThePool)
{
    StepListFixture f;
    RhythmicStepGeneratorSubRateParams* state = f.NewState();
    EXPECT_EQ(state->generator, &f.generator);
    // The limit is inclusive, as the timing lane has the last index and a position of its own.
    for(int lane = 0; lane <= RhythmicStepGeneratorSubRateParams::kTimingLaneIndex; ++lane)
        EXPECT_EQ(state->GetLanePosition(lane)->mapIndex, -1) << "lane " << lane;
    EXPECT_EQ(state->timing.recordedLength, 9);
    EXPECT_EQ(state->timing.releaseLevel, 1.0f);
    EXPECT_EQ(state->shapeValue, 1.0f);

    const int freeAtStart = f.Pool().GetNumFreeEntries();
    f.Setup(6, 1, 3, 0, 0);
    f.Set(f.control.GetRandomization(), 1);
    // An entry lost in a round would add up over the rounds, showing either as a failed acquire or
    // in the free count at the end. An entry returned twice would make that count too high.
    for(int round = 0; round < 1000; ++round)
    {
        f.list.Start(nullptr, 0, state);
        ASSERT_NE(state->lanePositions[0].mapIndex, -1);
        // A copy of the state shares the entry: it goes back once.
        RhythmicStepGeneratorSubRateParams* copy = f.NewState();
        // Copies the map index along with the position, so both states now name one entry.
        copy->lanePositions[0] = state->lanePositions[0];
        f.generator.ReleaseModulatorSubRateParams(state);
        f.generator.ReleaseModulatorSubRateParams(copy);
        // NewState added a buffer for the copy; dropping it keeps the fixture from collecting one
        // per round. This has to follow the release, because the copy pointer is invalid
        // afterwards.
        f.buffers.pop_back();
        EXPECT_EQ(state->lanePositions[0].mapIndex, -1);
        // Marks the position as not set up, so that the next Start begins afresh on the same
        // state.
        state->lanePositions[0].initialised = false;
    }
    EXPECT_EQ(f.Pool().GetNumFreeEntries(), freeAtStart);
    // After many releases the pool must still hand out a complete order, not just the right number
    // of entries.
    EXPECT_TRUE(IsPermutationOf(f.Walk(state, 6), 0, 5));
}

// With no step or one step, an advance is a full pass through the loop. It therefore stays at 0
// and takes one from the counter, 2 to 1 to 0, and running ends when the counter reaches 0. An
// empty list must answer 0 too, not an invalid index.
TEST(SequenceControlledStepList, EmptyAndOneStepListsStepToZeroAndCountTheLoopsDown)
{
    for(const int n : {0, 1})
    {
        SCOPED_TRACE(n);
        StepListFixture f;
        f.list.CreateChildObjectsAt(-1, n, Object::Internal);
        f.Set(f.control.GetLoopRepeatCount(), 2);
        RhythmicStepGeneratorSubRateParams* state = f.NewState();
        EXPECT_EQ(f.list.Start(nullptr, 0, state), 0);
        const LaneSequencePositionData& position = state->lanePositions[0];
        EXPECT_EQ(f.list.GetNextNonSkippableStep(nullptr, 0, state), 0);
        EXPECT_EQ(position.loopsRemaining, 1);
        EXPECT_TRUE(position.running);
        EXPECT_EQ(f.list.GetNextNonSkippableStep(nullptr, 0, state), 0);
        EXPECT_EQ(position.loopsRemaining, 0);
        EXPECT_FALSE(position.running);
    }
}

// Keeps the rule that no loop step lies behind the end: lowering the end from 7 to 2 moves the
// loop 4..6 to 2..2.
TEST(SequenceControl, EndStepBelowTheLoopPullsBothLoopStepsDown)
{
    StepListFixture f;
    f.Setup(8, 4, 6, 1, 0);
    f.Set(f.control.GetEndStep(), 2, Object::UserEdit);
    EXPECT_EQ(f.Get(f.control.GetEndStep()), 2);
    EXPECT_EQ(f.Get(f.control.GetLoopStartStep()), 2);
    EXPECT_EQ(f.Get(f.control.GetLoopEndStep()), 2);

    // Proposed values are clamped against the other indices.
    f.Set(f.control.GetStartStep(), 5, Object::UserEdit);
    EXPECT_EQ(f.Get(f.control.GetStartStep()), 2);
}

// The end stays on the same step when others come or go in front of it: 5 becomes 6 after one
// insertion and 4 after two removals. It is -1 while the list has no steps.
TEST(SequenceControl, StepIndicesFollowInsertedAndRemovedSteps)
{
    StepListFixture f;
    EXPECT_EQ(f.Get(f.control.GetEndStep()), -1); // no steps yet
    f.Setup(8, 1, 3, 1, 0);
    f.Set(f.control.GetEndStep(), 5);
    f.list.CreateChildObjectsAt(0, 1, Object::Internal);
    EXPECT_EQ(f.Get(f.control.GetEndStep()), 6);
    f.list.DeleteChildObjects(0, 2, Object::Internal);
    EXPECT_EQ(f.Get(f.control.GetEndStep()), 4);
    f.list.DeleteChildObjects(0, f.list.GetNumChildObjects(), Object::Internal);
    // The list is empty again here, so 64 of the 70 requested steps can be made and the return
    // value tells how many were.
    EXPECT_EQ(f.Get(f.control.GetEndStep()), -1);

    // At most 64 steps.
    EXPECT_EQ(f.list.CreateChildObjectsAt(-1, 70, Object::Internal), 64);
}

// Stores one control and recalls it into another whose settings differ, first as a message and
// then as a byte buffer.
TEST(SequenceControl, StoresAndRecallsItsSettings)
{
    using Message = VelkProtocolMessage::SequenceControlParams;
    StepListFixture f;
    f.Setup(8, 2, 5, 4, SequenceControl::LoopBackward);
    f.Set(f.control.GetRandomization(), 1);
    f.Set(f.control.GetSoloStepIndexParameter(), 3);
    Message stored;
    f.control.Store(stored);
    EXPECT_EQ(stored.end_step().value(), 7);
    EXPECT_EQ(stored.loop_start_step().value(), 2);
    EXPECT_EQ(stored.loop_type().value(), Message::LOOP_TYPE_BACKWARD);
    EXPECT_TRUE(stored.randomization().value());
    // The step count belongs to the list, so the message leaves the field unset.
    EXPECT_FALSE(stored.has_number_of_steps());

    StepListFixture other;
    // The old loop 6..7 and start 6 lie above the stored loop 2..5 and start 0. A recall that
    // limited a new index by an old neighbour would end with wrong values.
    other.Setup(8, 6, 7, 0, 0);
    other.Set(other.control.GetStartStep(), 6);
    other.Set(other.control.GetSoloStepIndexParameter(), 1);
    other.control.Recall(stored);
    EXPECT_EQ(other.Get(other.control.GetStartStep()), 0);
    EXPECT_EQ(other.Get(other.control.GetEndStep()), 7);
    EXPECT_EQ(other.Get(other.control.GetLoopStartStep()), 2);
    EXPECT_EQ(other.Get(other.control.GetLoopEndStep()), 5);
    EXPECT_EQ(other.Get(other.control.GetLoopRepeatCount()), 4);
    EXPECT_EQ(other.Get(other.control.GetLoopType()), SequenceControl::LoopBackward);
    EXPECT_EQ(other.Get(other.control.GetSoloStepIndexParameter()), -1); // not stored

    // A start behind the end recalls as the end, whatever the start was before; a loop type outside the table as
    // "Forward".
    other.Set(other.control.GetStartStep(), 6);
    Message reversed;
    reversed.mutable_start_step()->set_value(5);
    reversed.mutable_end_step()->set_value(2);
    reversed.mutable_loop_type()->set_value(7);
    other.control.Recall(reversed);
    EXPECT_EQ(other.Get(other.control.GetEndStep()), 2);
    EXPECT_EQ(other.Get(other.control.GetStartStep()), 2);
    // The value 7 is taken as a default and not as an index into the table of loop types.
    EXPECT_EQ(other.Get(other.control.GetLoopType()), SequenceControl::LoopForward);

    // A buffer that does not parse changes nothing.
    EXPECT_FALSE(other.control.ReadFromBuffer(std::string("\x0a\xff\xff", 3)));
    // Still the 2 from the reversed message: a failed read reports false and leaves the earlier
    // settings in place.
    EXPECT_EQ(other.Get(other.control.GetEndStep()), 2);

    std::string buffer;
    ASSERT_TRUE(f.control.WriteToBuffer(&buffer));
    EXPECT_TRUE(other.control.ReadFromBuffer(buffer));
    EXPECT_EQ(other.Get(other.control.GetEndStep()), 7);
    EXPECT_EQ(other.Get(other.control.GetLoopEndStep()), 5);
}

// The ends of the repeat range read as words, 0 as Off and 101 as Inf, while values between them
// read as numbers.
TEST(SequenceControl, DescriptorsReadAsTheirTexts)
{
    const struct
    {
        const Orvane::ParameterDescriptor* descriptor;
        int value;
        const char* text;
    } cases[] = {
        {&SequenceControl::sLoopRepeatDescriptor, 0, "Off"},
        {&SequenceControl::sLoopRepeatDescriptor, 101, "Inf"},
        {&SequenceControl::sLoopRepeatDescriptor, 12, "12"},
        {&SequenceControl::sLoopTypesDescriptor, 1, "Backward/Forward"},
        {&SequenceControl::sSoloStepIndexDescriptor, -1, "-1"},
    };
    for(const auto& c : cases)
        EXPECT_EQ(c.descriptor->ConvertValueToText(Orvane::ParameterValue::Int32(c.value)), c.text);
}

// Copies source lane 2 into destination lane 1. Values that exist per lane go to that lane alone;
// step positions, timing and shape exist once for the block and are copied whole.
TEST(RhythmicStepGeneratorSubRateParams, CopyLaneMasksTheFlagsAndCopiesTheBlockState)
{
    StepListFixture f;
    RhythmicStepGeneratorSubRateParams* source = f.NewState();
    RhythmicStepGeneratorSubRateParams* destination = f.NewState();
    source->activeMask.SetLane(2, 1);
    source->trigger.triggered.SetLane(2, 7);
    source->trigger.previousChannelFlag.SetLane(2, 0);
    // Set to -1 beforehand so that the zero expected below must have been written by the copy.
    destination->trigger.previousChannelFlag.SetLane(1, -1);
    source->trigger.previousValue.SetLane(2, 0.75f);
    source->outputs[1].value.SetLane(2, 0.25f);
    source->started = true;
    source->lanePositions[3].step = 5;
    source->lanePositions[3].mapIndex = 9;
    source->timing.stepRemaining = 12.5;
    source->timing.position.loopsRemaining = 4;
    source->shapeValue = 0.5f;
    source->fixedModStepSeq.captureStatus[1] = 2;
    destination->outputs[1].value.SetLane(0, 0.5f);

    destination->CopyLane(1, 2, *source);
    // Flags arrive as full masks with all bits set: 1 and 7 both become -1.
    EXPECT_EQ(destination->activeMask[1], -1);
    EXPECT_EQ(destination->trigger.triggered[1], -1);
    EXPECT_EQ(destination->trigger.previousChannelFlag[1], 0); // zero stays zero
    EXPECT_EQ(destination->trigger.previousValue[1], 0.75f);
    EXPECT_EQ(destination->outputs[1].value[1], 0.25f);
    EXPECT_EQ(destination->outputs[1].value[0], 0.5f); // other lanes stay
    EXPECT_TRUE(destination->started);
    EXPECT_EQ(destination->lanePositions[3].step, 5);
    // The index is copied, not the entry, so after this both states refer to one entry of the
    // pool.
    EXPECT_EQ(destination->lanePositions[3].mapIndex, 9);
    EXPECT_EQ(destination->timing.stepRemaining, 12.5);
    EXPECT_EQ(destination->timing.position.loopsRemaining, 4);
    EXPECT_EQ(destination->shapeValue, 0.5f);
    EXPECT_EQ(destination->fixedModStepSeq.captureStatus[1], 2);
}

namespace
{
/** A generator whose state takes a map entry at every start, as a randomising lane does. */
class AcquiringGenerator : public StepListTest::TestGenerator
{
public:
    using TestGenerator::TestGenerator;
    // Takes the entry after the base class has started, so nothing in the base start can overwrite
    // the index. Whatever mapIndex held before is replaced, so an entry not returned earlier would
    // be lost and show in the free count.
    void DoStartProcessing(const Orvane::ModulationSourceData* data, Orvane::ModulatorBaseSubRateParams* block,
                           int lane) override
    {
        TestGenerator::DoStartProcessing(data, block, lane);
        auto* state = static_cast<RhythmicStepGeneratorSubRateParams*>(block);
        state->lanePositions[0].mapIndex = GetContext()->GetStepListMapPool().Acquire(state->randomState[0], 0, 7);
    }
};

// A common slot that makes an AcquiringGenerator for its generator type and leaves other types to
// the base class.
class GeneratorSlot : public Orvane::DynamicCommonModulator
{
public:
    using DynamicCommonModulator::DynamicCommonModulator;
    // Runs the preparation while this class is still intact; once the base destructor runs,
    // virtual calls no longer reach the overrides here.
    ~GeneratorSlot() override { PrepareForDestruction(); }
    Orvane::ModulatorBase* CreateObjectOfType(int type) override
    {
        return type == kGeneratorType ? new AcquiringGenerator(this) : DynamicCommonModulator::CreateObjectOfType(type);
    }
    static constexpr int kGeneratorType = 7;
};
} // namespace

// Activates and deactivates a slot many times with a generator that takes an entry at each start.
// While the slot is active exactly one entry is out, and Deactivate brings it back.
TEST(RhythmicStepGenerator, ACommonSlotReturnsTheMapEntriesOfTheStateItDrops)
{
    EngineTestKit::TestTree tree;
    GeneratorSlot slot("Slot", &tree.patch.modulationContext, nullptr);
    Object* child = &slot;
    tree.patch.AddChildObjects(&child, 1, -1);
    // Choosing the type makes the slot create its generator through CreateObjectOfType.
    slot.GetMutableChildObject("Type")->SetValue(Orvane::ParameterValue::Int32(GeneratorSlot::kGeneratorType),
                                                 Object::Internal);
    auto& pool = tree.context.GetStepListMapPool();
    const int freeAtStart = pool.GetNumFreeEntries();
    for(int round = 0; round < 1000; ++round)
    {
        slot.IsActivationDelayComplete();
        slot.CompleteActivation();
        auto* state = static_cast<RhythmicStepGeneratorSubRateParams*>(slot.GetSubRateParamsForModulator(nullptr));
        ASSERT_NE(state, nullptr);
        ASSERT_NE(state->lanePositions[0].mapIndex, -1) << "round " << round;
        EXPECT_EQ(pool.GetNumFreeEntries(), freeAtStart - 1);
        slot.Deactivate();
    }
    EXPECT_EQ(pool.GetNumFreeEntries(), freeAtStart);

    // Rebuilding an active slot's state returns the old state's entries first.
    slot.CompleteActivation();
    // The second call starts the generator again without a Deactivate between. One entry out, not
    // two, shows that the first was returned before the state was overwritten.
    slot.CompleteActivation();
    EXPECT_EQ(pool.GetNumFreeEntries(), freeAtStart - 1);
    slot.Deactivate();
    // The slot is a local declared after the tree and so is destroyed first; the patch must let go
    // of its pointer before that.
    tree.patch.RemoveChildObject(0, 1, false);
}

// The same cycle with an ordinary slot and a real step sequencer; here the fixture's list takes
// the entry, working on the state of the slot.
TEST(RhythmicStepGenerator, CommonSlotDeactivationsReturnTheMapEntriesOfItsStepSequencer)
{
    StepListFixture f;
    Orvane::DynamicCommonModulator slot("Mod 1", &f.tree.patch.modulationContext, nullptr);
    Object* child = &slot;
    f.tree.patch.AddChildObjects(&child, 1, -1);
    f.Set(*slot.GetMutableChildObject("Type"), 7);
    auto* stepSequencer = dynamic_cast<RhythmicStepGenerator*>(slot.GetDynamicObject());
    ASSERT_NE(stepSequencer, nullptr);
    EXPECT_EQ(stepSequencer->GetRSGType(), RhythmicStepGenerator::kRSGTypeStepSequencer);
    // The fixture's list takes lane position 0; the sequencer's own lane, which would start there, is switched off.
    f.Set(*stepSequencer->GetValueLanes().GetSlot(0)->GetMutableChildObject("Type"), 0);

    f.Setup(6, 1, 3, 0, 0);
    f.Set(f.control.GetRandomization(), 1);
    const int freeAtStart = f.Pool().GetNumFreeEntries();
    // Fetched once before the first activation: the slot builds its state in the same buffer in
    // each round, so the pointer stays good. The check of the generator in the loop confirms it.
    auto* state = static_cast<RhythmicStepGeneratorSubRateParams*>(const_cast<void*>(slot.GetSubRateParamsBuffer()));
    for(int round = 0; round < 1000; ++round)
    {
        slot.IsActivationDelayComplete();
        slot.CompleteActivation();
        ASSERT_EQ(state->generator, stepSequencer);
        f.list.Start(nullptr, 0, state);
        ASSERT_NE(state->lanePositions[0].mapIndex, -1);
        // Even rounds rebuild the active state and odd rounds go straight to Deactivate, so both
        // ways of dropping an entry are covered.
        if(round % 2 == 0)
            slot.CompleteActivation(); // a rebuild over the state in use returns its entries too
        slot.Deactivate();
    }
    EXPECT_EQ(f.Pool().GetNumFreeEntries(), freeAtStart);

    slot.CompleteActivation();
    EXPECT_TRUE(IsPermutationOf(f.Walk(state, 6), 0, 5));
    EXPECT_NE(state->lanePositions[0].mapIndex, -1);
    slot.Deactivate();
    EXPECT_EQ(f.Pool().GetNumFreeEntries(), freeAtStart);
    // The slot was appended last, so the last index removes it and leaves the fixture's own
    // children alone.
    f.tree.patch.RemoveChildObject(f.tree.patch.GetNumChildObjects() - 1, 1, false);
}

// Checks the types the two front ends report, then the conditions and the extent of the copy from
// master to slave.
TEST(RhythmicStepGenerator, FrontEndsAndMasterToSlaveCopy)
{
    StepListFixture f;
    const Orvane::StepSequencer stepSequencer(&f.tree.patch, 1, false);
    const Orvane::ClassicVectorEG vectorEnvelope(&f.tree.patch, 1, false);
    EXPECT_EQ(stepSequencer.GetDatabaseType(), 10);
    EXPECT_EQ(stepSequencer.GetRSGType(), 2);
    EXPECT_EQ(vectorEnvelope.GetDatabaseType(), 11);
    EXPECT_EQ(vectorEnvelope.GetRSGType(), 1);
    ASSERT_NE(stepSequencer.GetTrigger(), nullptr);
    // Compares addresses: the sequencer must hand out the shared descriptor itself and not one of
    // its own.
    EXPECT_EQ(stepSequencer.GetMaxTimingStepTimeParameterDescriptor(),
              &RhythmicStepGenerator::GetStepTimeParameterDescriptor());
    EXPECT_EQ(stepSequencer.GetMaxTimingStepTimeParameterDescriptor()->GetName(), std::string("RSG Step Time"));

    RhythmicStepGeneratorSubRateParams* master = f.NewState();
    RhythmicStepGeneratorSubRateParams* slave = f.NewState();
    master->voiceId = 1;
    slave->voiceId = 2;
    master->stepSetups = 7;
    master->lanePositions[3].step = 5;
    master->timing.stepRemaining = 12.5;
    master->outputs[0].value.SetLane(0, 0.25f);
    slave->masterState = master;

    EXPECT_FALSE(slave->MasterToSlaveCopy()); // the master has not started
    master->started = true;
    // The master has started by now, so equal voice ids are the only reason left for the refusal.
    master->voiceId = 2; // the same voice, which follows no master
    EXPECT_FALSE(slave->MasterToSlaveCopy());
    master->voiceId = 1;
    ASSERT_TRUE(slave->MasterToSlaveCopy());
    EXPECT_EQ(slave->stepSetups, 7);
    EXPECT_EQ(slave->lanePositions[3].step, 5);
    EXPECT_EQ(slave->timing.stepRemaining, 12.5);
    EXPECT_EQ(slave->outputs[0].value[0], 0.25f);
    // The slave takes over steps, timing and outputs but keeps its own voice id. With the master's
    // id it would count as the same voice, and the next copy would be refused.
    EXPECT_EQ(slave->voiceId, 2);
}
