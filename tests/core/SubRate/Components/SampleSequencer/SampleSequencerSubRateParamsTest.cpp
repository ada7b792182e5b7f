/*
 * Checks the release of a sample sequencer block by its holders without a pool, and the way the
 * test kit ties such blocks to step generator state. In the kit, a voice's block and its generator
 * state share one address, and rebuilding that state gives back the map entry its lane took at
 * Start.
 */
#include "core/SubRate/Components/RhythmicStepGenerator/StepListTestSupport.h"

#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"

#include <gtest/gtest.h>

using Orvane::RhythmicStepGeneratorSubRateParams;
using Orvane::SampleSequencerSubRateParams;

TEST(SampleSequencerSubRateParams, FreeingOneOfTwoHoldersOnlyMarksTheBlock)
{
    SampleSequencerSubRateParams block;
    Orvane::VoiceInitialState first, second;
    Orvane::Voice firstVoice, secondVoice;
    firstVoice.mInitialState = &first;
    secondVoice.mInitialState = &second;
    block.holders[0] = &first;
    block.holders[1] = &second;
    block.stateWord = 1;

    // The second holder lets go first, to show that the slot is found by its holder and not by
    // order.
    SampleSequencerSubRateParams::FreeVoiceInitialState(&secondVoice, &block);
    EXPECT_EQ(block.holders[1], nullptr);
    EXPECT_EQ(block.stateWord, SampleSequencerSubRateParams::kStateSharedHolderFreed);
    SampleSequencerSubRateParams::FreeVoiceInitialState(&firstVoice, &block);
    EXPECT_EQ(block.holders[0], nullptr);
    EXPECT_EQ(block.stateWord, SampleSequencerSubRateParams::kStateFree);
    SampleSequencerSubRateParams::FreeVoiceInitialState(&firstVoice, nullptr); // ignored
}

TEST(SampleSequencerSubRateParams, KitVoicesCarryTheirGeneratorStateAndRebuildingReturnsItsMapEntries)
{
    StepListTest::StepListFixture f;
    EngineTestKit::TestSourceData data;
    for(int lane = 0; lane < 4; ++lane)
    {
        SampleSequencerSubRateParams* block = data.GetVoice(lane).GetSampleSequencerSubRateParams();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(static_cast<void*>(block), static_cast<void*>(&data.GetStepGeneratorState(lane)));
    }

    const int freeAtStart = f.Pool().GetNumFreeEntries();
    f.Setup(6, 1, 3, 0, 0);
    f.Set(f.control.GetRandomization(), 1);
    // Each rebuild must return the entry taken in the round before. Otherwise the free count would
    // drop to 1, 2 and then 3 below the start instead of staying at 1 below.
    for(int round = 0; round < 3; ++round)
    {
        RhythmicStepGeneratorSubRateParams& state = data.BuildStepGeneratorState(2, f.generator);
        EXPECT_EQ(state.generator, &f.generator);
        EXPECT_EQ(state.voiceId, 3);
        EXPECT_EQ(state.lanePositions[0].mapIndex, -1);
        f.list.Start(&data, 2, &state);
        EXPECT_NE(state.lanePositions[0].mapIndex, -1);
        EXPECT_EQ(f.Pool().GetNumFreeEntries(), freeAtStart - 1);
    }
    // A last rebuild without a Start returns the remaining entry and takes no new one.
    data.BuildStepGeneratorState(2, f.generator);
    EXPECT_EQ(f.Pool().GetNumFreeEntries(), freeAtStart);
}
