/*
 * Runs a step sequencer on the test kit's sub-rate thread while the test thread reads its state or
 * edits its lanes. The fixture builds the sequencer inside a common modulator slot; a test then
 * activates the slot, hands it to the ticking and waits for a number of ticks. Running state is
 * read only through tasks executed on the sub-rate thread, so that a read cannot overlap a tick.
 * Before a test ends it takes the slot out of the ticking, and the fixture's destructor
 * deactivates and removes it.
 */
#include "EngineTestKit.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include <gtest/gtest.h>

#include <memory>

namespace StepGeneratorThreadsTest
{
using Orvane::Object;
using Orvane::ParameterValue;

void SetValue(Object& parameter, int value)
{
    parameter.SetValue(ParameterValue::Int32(value), Object::Internal);
}

// Makes steps 0 to n - 1 repeat without end: for n = 3 the end and the loop end are both 2. It
// needs n of at least 1, and the callers create the steps beforehand.
void LoopOver(Orvane::SequenceControl& control, int n)
{
    SetValue(control.GetEndStep(), n - 1);
    SetValue(control.GetLoopEndStep(), n - 1);
    SetValue(control.GetLoopStartStep(), 0);
    SetValue(control.GetLoopRepeatCount(), Orvane::SequenceControl::kEndlessLoopRepeatCount);
}

/** A step sequencer in a common modulator slot of the kit's ticking test patch, with a timing lane of three
    five-tick steps (TIME mode) and a volume lane of three steps. */
class RunningStepSequencer
{
public:
    // A failed step returns early and leaves the sequencer or volume pointer null, because a
    // constructor cannot report a fatal test failure; each test therefore asserts both pointers
    // before using them.
    RunningStepSequencer()
    {
        Object* child = slot.get();
        tree.patch.AddChildObjects(&child, 1, -1);
        // Setting the type makes the slot create its modulator, so the sequencer can only be
        // fetched afterwards.
        SetValue(*slot->GetMutableChildObject("Type"), 7); // "Step Sequencer"
        sequencer = dynamic_cast<Orvane::StepSequencer*>(slot->GetDynamicObject());
        if(sequencer == nullptr)
            return;
        // Limits how many lanes of each type may exist. Two volume lanes have to fit, since the
        // edit test recalls its added slot as a volume lane beside the one made here.
        const unsigned maxima[12] = {0, 0, 0, 0, 0, 1, 0, 2, 1, 1, 0, 0};
        sequencer->GetValueLanes().SetAllowedLanes(maxima);
        Orvane::TimingLane& timing = sequencer->GetTimingLane();
        SetValue(timing.GetMode(), Orvane::TimingLane::ModeTime);
        timing.GetStepList().CreateChildObjectsAt(-1, 3, Object::Internal);
        for(int i = 0; i < 3; ++i)
            SetValue(timing.GetStepList().GetChild(i)->GetDurationTime(), 5);
        LoopOver(timing.GetSequenceControl(), 3);
        Orvane::DynamicRhythmicStepGeneratorLane* lane = sequencer->AddLane(Orvane::LaneTypeVolume);
        volume = lane != nullptr ? dynamic_cast<Orvane::VolumeLane*>(lane->GetDynamicObject()) : nullptr;
        if(volume == nullptr)
            return;
        volume->GetStepList().CreateChildObjectsAt(-1, 3, Object::Internal);
        LoopOver(volume->GetSequenceControl(), 3);
    }
    ~RunningStepSequencer()
    {
        // Deactivation comes first, while the slot is still part of the tree; only then is it
        // removed from the patch, and the members are destroyed after that.
        tree.Deactivate(*slot);
        tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false);
    }

    void WaitForTicks(uint64_t count)
    {
        const uint64_t target = tree.GetTickCount() + count;
        // Waits for at least the given number of ticks and keeps looping as long as the count
        // stands still, so the tree must be ticking.
        while(tree.GetTickCount() < target)
            tree.RunOnSubRateThread([] {});
    }

    /** A copy of the state, taken between two ticks. */
    Orvane::RhythmicStepGeneratorSubRateParams* State()
    {
        // The cast is unchecked and holds only while the slot contains a step generator.
        return static_cast<Orvane::RhythmicStepGeneratorSubRateParams*>(slot->GetSubRateParamsForModulator(nullptr));
    }

    EngineTestKit::TickingTree tree;
    // Declared after the tree because it is built from the tree's members, and so it is also
    // destroyed before them.
    std::unique_ptr<Orvane::DynamicCommonModulator> slot =
        std::make_unique<Orvane::DynamicCommonModulator>("Step Slot", &tree.patch.modulationContext, &tree.commonList);
    Orvane::StepSequencer* sequencer = nullptr;
    Orvane::VolumeLane* volume = nullptr;
};

TEST(RhythmicStepGenerator, ThreadsAStepSequencerInACommonSlotStepsItsLanesWithItsOwnGeneratorPointer)
{
    RunningStepSequencer r;
    ASSERT_NE(r.sequencer, nullptr);
    ASSERT_NE(r.volume, nullptr);
    r.tree.Activate(*r.slot); // a note-on start: the slot offers no trigger at note-on, so it always starts
    r.tree.Tick(r.slot.get());
    r.WaitForTicks(40);
    // These start with values that fail the checks below. The assertion inside the task only
    // leaves the lambda, so a null state would otherwise go on with plausible numbers.
    Orvane::RhythmicStepGenerator* generator = nullptr;
    int voiceId = -1;
    int clockIndex = -1;
    bool started = false;
    int setups = 0;
    bool laneStarted = false;
    r.tree.RunOnSubRateThread(
        [&]
        {
            const Orvane::RhythmicStepGeneratorSubRateParams* state = r.State();
            ASSERT_NE(state, nullptr);
            generator = state->generator;
            voiceId = state->voiceId;
            clockIndex = state->clockIndex;
            started = state->started;
            setups = state->stepSetups;
            laneStarted = state->GetLanePosition(r.volume->GetLaneIndex())->initialised;
        });
    EXPECT_EQ(generator, r.sequencer);
    EXPECT_EQ(voiceId, 0);
    EXPECT_EQ(clockIndex, 0);
    EXPECT_TRUE(started);
    // 40 ticks hold eight steps of five ticks, so five setups is a lower bound with some room.
    EXPECT_GE(setups, 5) << "a step every five ticks";
    EXPECT_TRUE(laneStarted);
    r.tree.Tick(nullptr);
}

TEST(RhythmicStepGenerator, ThreadsLaneEditsOnARunningGeneratorNeverRaceTheTick)
{
    RunningStepSequencer r;
    ASSERT_NE(r.sequencer, nullptr);
    ASSERT_NE(r.volume, nullptr);
    VelkProtocolMessage::RhythmicStepGenerator stored;
    // The qualified name calls the base class's version, which works on the generator's own
    // message type.
    r.sequencer->RhythmicStepGenerator::Store(stored);
    ASSERT_EQ(stored.value_lanes_size(), 2); // the step sequencer's own lane, then the volume lane
    VelkProtocolMessage::RhythmicStepGeneratorLane volumeLane = stored.value_lanes(1);
    r.tree.Activate(*r.slot);
    r.tree.Tick(r.slot.get());
    r.WaitForTicks(5);

    // Each round changes the lane list in four ways while the sequencer runs: adding a slot,
    // changing a slot's type, recalling a single slot and recalling the whole generator. The waits
    // in between make ticks run over every intermediate arrangement.
    for(int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        Orvane::RhythmicStepGeneratorLaneList& lanes = r.sequencer->GetValueLanes();
        Orvane::DynamicRhythmicStepGeneratorLane* added = r.sequencer->AddLane(Orvane::LaneTypeGate);
        ASSERT_NE(added, nullptr);
        r.WaitForTicks(3);
        SetValue(*added->GetMutableChildObject("Type"), Orvane::LaneTypeShape);
        r.WaitForTicks(3);
        added->Recall(volumeLane);
        EXPECT_EQ(added->GetDynamicObjectTypeValue(), Orvane::LaneTypeVolume);
        r.WaitForTicks(3);
        // Slot 0 held the step sequencer's own lane, so here the lane that the sequencer brought
        // along is replaced during the run.
        SetValue(*lanes.GetSlot(0)->GetMutableChildObject("Type"), Orvane::LaneTypeGate);
        r.WaitForTicks(3);
        // The list goes from three slots back to two, so the pointer to the added slot is not used
        // past this point; the next round gets a new one.
        r.sequencer->RhythmicStepGenerator::Recall(stored); // back to the step-sequencer and volume lanes
        EXPECT_EQ(lanes.GetNumChildObjects(), 2);
        EXPECT_EQ(lanes.GetSlot(0)->GetDynamicObjectTypeValue(), Orvane::LaneTypeStepSequencer);
        r.WaitForTicks(3);
    }
    // No edit may leave the slot counted as paused, which would keep it from ticking.
    EXPECT_EQ(r.slot->GetSubratePauseSum(), 0);
    uint64_t setups = 0;
    r.tree.RunOnSubRateThread([&] { setups = static_cast<uint64_t>(r.State()->stepSetups); });
    // Five waits of three ticks in ten rounds make at least 150 ticks, about 30 steps of five
    // ticks, so more than 10 is a loose bound.
    EXPECT_GT(setups, 10u) << "the generator kept running";
    r.tree.Tick(nullptr);
}
} // namespace StepGeneratorThreadsTest
