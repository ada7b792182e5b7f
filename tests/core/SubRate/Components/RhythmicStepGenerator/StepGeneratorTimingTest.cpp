/*
 * Follows the generator's timing tick by tick: when steps change, when the master period ends,
 * when a gate closes and when a start has to wait. The timing lane counts its step down, and each
 * time a step ends the value lanes move on by one, each looping over its own length. Step lengths
 * are in ticks in TIME mode and in clocks in TEMPO mode, and the mode also decides which master
 * settings are enabled. The tests choose lengths that do not divide evenly, so that the cause of a
 * change can be told from its tick.
 */
#include "TimingLaneTestSupport.h"

#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/SampleSequencer/SampleSeqVoiceAmpSubRateParams.h"
#include "TestProgramPatch.h"
#include "Voice/Program.h"

#include <gtest/gtest.h>

#include <memory>

namespace StepGeneratorTimingTest
{
using Orvane::Object;
using Orvane::TimingLane;
using TimingLaneTest::TimingFixture;

TEST(RhythmicStepGenerator, WithOnlyAnOffSlotTheTimingLaneRunsAndNoValueLane)
{
    TimingFixture f;
    f.TimeSteps({10, 10});
    Orvane::DynamicRhythmicStepGeneratorLane& slot = f.AddSlot(Orvane::LaneTypeOff);
    // Even an "Off" slot holds a lane object, here a volume lane. It is given steps so that only
    // the slot's type can be what keeps it from running.
    auto& unused = dynamic_cast<Orvane::VolumeLane&>(*slot.GetDynamicObject());
    unused.GetStepList().CreateChildObjectsAt(-1, 2, Object::Internal);
    f.Trigger();
    EXPECT_TRUE(f.Timing().preStarted);
    // Without a gate lane the step counts as fully open, 100 %.
    EXPECT_EQ(f.generator.GetStepPulseWidth(&f.data, 0, f.state), 100) << "no gate lane";
    EXPECT_EQ(f.RunAndListChanges(30), (std::vector<int>{10, 20, 30}));
    const Orvane::LaneSequencePositionData& position = *f.state->GetLanePosition(slot.GetLaneIndex());
    EXPECT_FALSE(position.initialised);
    EXPECT_EQ(position.step, 0);
}

// Lanes of 2, 3 and 4 steps drift apart and wrap on their own. After seven timing steps the timing
// lane is at 3 and both volume lanes are at 1, from 7 % 2 and 7 % 3.
TEST(RhythmicStepGenerator, ValueLanesAdvanceOneStepAtEachTimingStepAndRunAgainstEachOther)
{
    TimingFixture f;
    f.TimeSteps({10, 10, 10, 10});
    Orvane::VolumeLane& two = f.AddVolumeLane(2);
    Orvane::VolumeLane& three = f.AddVolumeLane(3);
    f.Trigger();
    for(int k = 1; k <= 7; ++k)
    {
        SCOPED_TRACE(k);
        f.Run(10);
        EXPECT_EQ(f.Timing().currentStep, k % 4);
        EXPECT_EQ(f.state->GetLanePosition(two.GetLaneIndex())->step, k % 2);
        EXPECT_EQ(f.state->GetLanePosition(three.GetLaneIndex())->step, k % 3);
    }
}

TEST(RhythmicStepGenerator, WithUseMasterEveryLaneRestartsWhenTheMasterDurationIsOver)
{
    for(const bool useMaster : {true, false})
    {
        SCOPED_TRACE(useMaster);
        TimingFixture f;
        f.TimeSteps({100, 100, 100});
        Orvane::VolumeLane& two = f.AddVolumeLane(2);
        Orvane::VolumeLane& three = f.AddVolumeLane(3);
        TimingFixture::Set(f.generator.GetUseMaster(), useMaster ? 1 : 0);
        TimingFixture::Set(f.generator.GetMasterControl().GetMasterDurationTime(), 750); // one second
        f.Trigger();
        // The period is set up in both runs, but only the run with Use Master acts on its end.
        EXPECT_DOUBLE_EQ(f.Timing().masterRemaining, 750.0);
        // Seven steps of 100 ticks have ended by tick 700 and the eighth would end at 800. Tick
        // 750 is therefore no step boundary, and a change there can only come from the master
        // period.
        f.Run(749);
        EXPECT_EQ(f.Timing().position.step, 7 % 3);
        EXPECT_EQ(f.state->GetLanePosition(two.GetLaneIndex())->step, 7 % 2);
        EXPECT_EQ(f.state->GetLanePosition(three.GetLaneIndex())->step, 7 % 3);
        f.Run(1);
        // Without the master the lanes simply stay on the step they had at tick 749, which is 1
        // for all three.
        const int expected = useMaster ? 0 : 7 % 3;
        EXPECT_EQ(f.Timing().position.step, expected);
        EXPECT_EQ(f.Timing().currentStep, expected);
        EXPECT_EQ(f.state->GetLanePosition(two.GetLaneIndex())->step, useMaster ? 0 : 1);
        EXPECT_EQ(f.state->GetLanePosition(three.GetLaneIndex())->step, useMaster ? 0 : 1);
        if(useMaster)
        {
            EXPECT_DOUBLE_EQ(f.Timing().masterRemaining, 750.0) << "the next period starts";
        }
    }
}

TEST(RhythmicStepGenerator, AGateLaneEndsTheGateAtItsPulseWidthAndTheFadesFallWithinThreeTicks)
{
    TimingFixture f;
    f.TimeSteps({250, 250});
    auto& gate = dynamic_cast<Orvane::PulseWidthLane&>(*f.AddSlot(Orvane::LaneTypeGate).GetDynamicObject());
    gate.GetStepList().CreateChildObjectsAt(-1, 2, Object::Internal);
    // The first gate closes partway through its step, while the second, at 100 %, stays open for
    // its whole length.
    TimingFixture::Set(gate.GetStepList().GetChild(0)->GetStepValueParameter(), 40);
    TimingFixture::Set(gate.GetStepList().GetChild(1)->GetStepValueParameter(), 100);
    TimingFixture::LoopForever(gate.GetSequenceControl(), 2);
    f.Trigger();
    EXPECT_EQ(f.generator.GetStepPulseWidth(&f.data, 0, f.state), 40);
    EXPECT_FLOAT_EQ(f.Timing().gateLength, 100.0f) << "40 % of 250 ticks";

    const std::vector<TimingLaneTest::TickRecord> records = f.Run(260);
    EXPECT_LT(f.Timing().gateProgress, 1.0f) << "the second step's gate is open all along";
    // Ticks are counted from 1 and the records from 0, so tick 100 is record 99.
    const auto fadeIn = [&](int tick) { return records[static_cast<size_t>(tick - 1)].fadeIn; };
    // The fade multiplies the level on each tick after the gate ends: 1 x 0.67 at tick 100, x 0.33
    // at tick 101, about 0.221, and 0 at tick 102. It then stays at 0 until the step is over.
    EXPECT_EQ(fadeIn(99), 1.0f);
    EXPECT_FLOAT_EQ(fadeIn(100), 0.67f) << "the gate ends after 40 x 2.5 ticks";
    EXPECT_FLOAT_EQ(fadeIn(101), 0.67f * 0.33f);
    EXPECT_EQ(fadeIn(102), 0.0f);
    EXPECT_EQ(fadeIn(249), 0.0f);
    EXPECT_EQ(fadeIn(251), 1.0f) << "the next step opens again";
}

TEST(RhythmicStepGenerator, ADelayedStartThatWaitsSilencesTheSampleLanesVoices)
{
    // At clock 8 the start has to wait for clock 12, and in the meantime the voices of the sample
    // lane must be silent. At clock 3 it joins without waiting and leaves them alone.
    for(const double startClock : {8.0, 3.0}) // waits 4 clocks; joins at once
    {
        SCOPED_TRACE(startClock);
        TimingFixture f;
        f.TempoSteps({9, 9});
        f.AddSlot(Orvane::LaneTypeSample);
        EngineTestKit::TestProgramPatchVoiceModel model;
        Orvane::Program program{&f.tree.context};
        auto& patch = static_cast<EngineTestKit::TestProgramPatch&>(*program.AddPatch(model));
        Orvane::SampleSeqVoiceAmpSubRateParams amplifier;
        patch.blocks.sampleSeqVoiceAmpSubRateParams = &amplifier;
        f.data.initialStates[1].mPatch = &patch;
        f.state->stepVoices[0] = &f.data.GetVoice(1);
        // 0.9 is neither silence nor full level, so finding it unchanged shows that nothing was
        // written.
        amplifier.stepLevel[1] = 0.9f;

        // The master state belongs to a second generator that is already running. That generator
        // is declared after the fixture and so is destroyed before the fixture's data, which must
        // not be left holding a state that refers to it.
        StepListTest::TestGenerator other(&f.tree.patch);
        Orvane::RhythmicStepGeneratorSubRateParams& master = f.data.BuildStepGeneratorState(2, other);
        master.started = true;
        f.state->masterState = &master;
        for(auto& clock : f.data.clocks)
            clock.position = static_cast<uint64_t>(startClock * 4294967296.0);
        f.Trigger();
        EXPECT_EQ(amplifier.stepLevel[1], startClock == 8.0 ? 0.0f : 0.9f);
        f.data.BuildStepGeneratorState(2, f.generator); // the other generator's state goes before it does
    }
}

/** A root that cannot take edits without pausing the sub-rate processing below it; without a context the pause
    periods begin and end in the caller. */
class PausingRoot : public Orvane::ServerObject
{
public:
    PausingRoot() : ServerObject("Pausing Root") {}
    // Called here, while the override below is still in force; within the base class's destructor
    // a virtual call would reach the base version instead.
    ~PausingRoot() override { PrepareForDestruction(); }
    bool CanPerformEditWithoutPausingSubrate() const override { return false; }
};

TEST(RhythmicStepGenerator, WhileASlotIsPausedThePerVoiceTickDoesNothing)
{
    PausingRoot root;
    StepListTest::TestGenerator generator(&root);
    Object* child = &generator;
    root.AddChildObjects(&child, 1, -1);
    // The limits have to be set before AddLane, which otherwise may refuse the volume lane.
    generator.GetValueLanes().SetAllowedLanes(TimingLaneTest::kTimingTestMaxima);
    TimingLane& lane = generator.GetTimingLane();
    TimingFixture::Set(lane.GetMode(), TimingLane::ModeTime);
    lane.GetStepList().CreateChildObjectsAt(-1, 2, Object::Internal);
    TimingFixture::LoopForever(lane.GetSequenceControl(), 2);
    Orvane::DynamicRhythmicStepGeneratorLane* slot = generator.AddLane(Orvane::LaneTypeVolume);
    ASSERT_NE(slot, nullptr);
    EngineTestKit::TestSourceData data;
    Orvane::RhythmicStepGeneratorSubRateParams& state = data.BuildStepGeneratorState(0, generator);
    generator.PreStartPrep(&data, 0, &state);
    generator.Start(&data, 0, &state, false);

    const double before = state.timing.stepRemaining;
    bool paused = false;
    // Pausing one slot has to stop the whole generator, since a tick would run through the slot
    // list. The count is read inside the task because the pause lasts only as long as the task
    // does.
    slot->PauseSubrateWhileRunningTask(
        [&]
        {
            paused = slot->GetSubratePauseCount() != 0;
            for(int i = 0; i < 300; ++i)
                generator.ProcessSubRate(&data, 0, &state);
        });
    EXPECT_TRUE(paused);
    EXPECT_EQ(state.timing.stepRemaining, before);
    EXPECT_EQ(state.stepSetups, 1);
    generator.ProcessSubRate(&data, 0, &state);
    // One tick after the pause takes exactly one off, so the 300 ticks sent during the pause were
    // dropped and not saved up.
    EXPECT_EQ(state.timing.stepRemaining, before - 1.0);
    // The generator is a local that is destroyed before the root, so the root has to let go of it
    // first, without deleting it.
    root.RemoveChildObject(0, 1, false);
}

TEST(RhythmicStepGenerator, MasterDurationSettingsFollowTheTimingLanesMode)
{
    TimingFixture f;
    Orvane::RhythmicStepGeneratorMasterControl& master = f.generator.GetMasterControl();
    // The two groups exclude each other: note length, multiplier, swing and speed ratio belong to
    // TEMPO, master time and speed to TIME.
    const auto expectTempoSettings = [&](bool tempo)
    {
        EXPECT_EQ(master.GetMasterDurationTime().IsEnabled(), !tempo);
        EXPECT_EQ(master.GetMasterDurationNote().IsEnabled(), tempo);
        EXPECT_EQ(master.GetMasterDurationNoteMultiplier().IsEnabled(), tempo);
        EXPECT_EQ(f.Lane().GetSwing().IsEnabled(), tempo);
        EXPECT_EQ(f.Lane().GetSpeedRatio().IsEnabled(), tempo);
        EXPECT_EQ(f.Lane().GetSpeed().IsEnabled(), !tempo);
    };
    expectTempoSettings(true); // "Tempo" from construction
    TimingFixture::Set(f.Lane().GetMode(), TimingLane::ModeTime);
    expectTempoSettings(false);
    TimingFixture::Set(f.Lane().GetMode(), TimingLane::ModeTempo);
    expectTempoSettings(true);

    // In TEMPO mode the master duration is the note length times the multiplier, in clocks.
    f.TempoSteps({9});
    TimingFixture::Set(master.GetMasterDurationNote(), 12);          // "1/4": 24 clocks
    TimingFixture::Set(master.GetMasterDurationNoteMultiplier(), 3); // 72 clocks
    f.Trigger();
    EXPECT_DOUBLE_EQ(f.Timing().masterRemaining, 72.0);
    // No tick has passed since the start, so the remaining time still equals the full period of 24
    // x 3 clocks.
    EXPECT_DOUBLE_EQ(f.Timing().masterDuration, 72.0);
}
} // namespace StepGeneratorTimingTest
