/*
 * Edits a step sequencer from the test thread while the kit's sub-rate thread keeps ticking the
 * slot that holds it. A derived sequencer counts its ticks, so the test can wait for real progress
 * after every edit and see whether a tick ever ran during a pause. Each round makes undoable
 * edits, direct edits and whole recalls, and ends in the state it began with. The setup is done
 * before ticking starts, and at the end ticking stops before the slot is deactivated and removed.
 */
#include "EngineTestKit.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace StepSequencerThreadsTest
{
using namespace Orvane;

/** A step sequencer that does its real work and counts its ticks, and the ticks that reached it while one of its
    lane slots was paused. */
class WatchedStepSequencer : public StepSequencer
{
public:
    using StepSequencer::StepSequencer;
    // Runs on the ticking thread. The count goes up before the real work, so a test thread that
    // sees a new count knows that a tick has begun, not that it has finished.
    void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                        IntVectorBase activeMask) override
    {
        ticks.fetch_add(1);
        if(GetValueLanes().IsAnySlotPaused())
            ticksWhilePaused.fetch_add(1);
        StepSequencer::ProcessSubRate(data, params, activeMask);
    }
    // Both counters are written by the ticking thread and read by the test thread, so they have to
    // be atomic.
    std::atomic<int> ticks{0};
    std::atomic<int> ticksWhilePaused{0};
};

/** A common slot that builds the watched step sequencer for type 7. */
class WatchedSlot : public DynamicCommonModulator
{
public:
    WatchedSlot(ModulationContext* modulationContext, CommonModulatorList* list)
        : DynamicCommonModulator("Watched Slot", modulationContext, list)
    {
    }
    // Setting the slot's type to 7 ends up here, which is how the watched class gets into an
    // otherwise ordinary slot. Other types are left to the base class.
    ModulatorBase* CreateObjectOfType(int type) override
    {
        if(type != 7)
            return DynamicCommonModulator::CreateObjectOfType(type);
        return new WatchedStepSequencer(this, 1, false);
    }
};

// The kind decides whether an edit can be undone: the undo checks below pass UserEdit, while setup
// and direct edits use the Internal default.
void SetInt(Object& parameter, int value, Object::ChangeType kind = Object::Internal)
{
    parameter.SetValue(ParameterValue::Int32(value), kind);
}

// Both ends are inclusive indices, so three timing steps loop over 0 to 2 and four value steps
// over 0 to 3.
void LoopOverAll(SequenceControl& control, int n)
{
    SetInt(control.GetEndStep(), n - 1);
    SetInt(control.GetLoopEndStep(), n - 1);
    SetInt(control.GetLoopStartStep(), 0);
    SetInt(control.GetLoopRepeatCount(), SequenceControl::kEndlessLoopRepeatCount);
}

TEST(StepSequencer, ThreadsStepAndTypeEditsDirectUndoableAndRecalledNeverRaceTheTickingSlot)
{
    EngineTestKit::TickingTree tree;
    // The test owns the slot and the patch merely lists it. The slot is destroyed before the tree,
    // so it must be taken out of the patch at the end of the test.
    auto slot = std::make_unique<WatchedSlot>(&tree.patch.modulationContext, &tree.commonList);
    Object* child = slot.get();
    tree.patch.AddChildObjects(&child, 1, -1);
    SetInt(*slot->GetMutableChildObject("Type"), 7);
    // This pointer is used to the end of the test. That holds because the slot's own type is not
    // set again; the later type edits concern a lane slot inside the sequencer.
    auto* sequencer = dynamic_cast<WatchedStepSequencer*>(slot->GetDynamicObject());
    ASSERT_NE(sequencer, nullptr);

    // Three timing steps of five ticks, four step-sequencer steps and four gate steps, all looping.
    TimingLane& timing = sequencer->GetTimingLane();
    SetInt(timing.GetMode(), TimingLane::ModeTime);
    timing.GetStepList().CreateChildObjectsAt(-1, 3, Object::Internal);
    for(int i = 0; i < 3; ++i)
        SetInt(timing.GetStepList().GetChild(i)->GetDurationTime(), 5);
    LoopOverAll(timing.GetSequenceControl(), 3);
    auto& values = dynamic_cast<StepSeqLane&>(*sequencer->FindLane(LaneTypeStepSequencer));
    values.GetStepList().CreateChildObjectsAt(-1, 4, Object::Internal);
    for(int i = 0; i < 4; ++i)
        SetInt(values.GetStepList().GetChild(i)->GetStepValueParameter(), 25 * i);
    LoopOverAll(values.GetSequenceControl(), 4);
    DynamicRhythmicStepGeneratorLane* gateSlot = sequencer->AddLane(LaneTypeGate);
    ASSERT_NE(gateSlot, nullptr);
    auto& gate = dynamic_cast<PulseWidthLane&>(*gateSlot->GetDynamicObject());
    gate.GetStepList().CreateChildObjectsAt(-1, 4, Object::Internal);
    LoopOverAll(gate.GetSequenceControl(), 4);
    // A recall builds the lanes anew: look them up after each one.
    const auto Steps = [&]() -> StepSeqStepList&
    { return dynamic_cast<StepSeqLane&>(*sequencer->FindLane(LaneTypeStepSequencer)).GetStepList(); };
    // Slot 0 holds the step sequencer lane that a new sequencer has, so the gate lane added above
    // sits in slot 1.
    const auto GateSlot = [&]() -> DynamicRhythmicStepGeneratorLane& { return *sequencer->GetValueLanes().GetSlot(1); };
    const auto GateType = [&]() -> Object& { return *GateSlot().GetMutableChildObject("Type"); };

    // Two stored states are prepared while nothing ticks yet: the original with four steps and a
    // gate lane, and a variant with six steps and a shape lane. The sequencer is edited into the
    // variant and then read back from the original bytes.
    std::string original;
    ASSERT_TRUE(sequencer->WriteToBuffer(&original));
    // The recalled variant: six steps, and the second slot a shape lane.
    Steps().CreateChildObjectsAt(-1, 2, Object::Internal);
    SetInt(GateType(), LaneTypeShape);
    std::string variant;
    ASSERT_TRUE(sequencer->WriteToBuffer(&variant));
    ASSERT_TRUE(sequencer->ReadFromBuffer(original));
    ASSERT_EQ(Steps().GetNumChildObjects(), 4);

    tree.Activate(*slot);
    tree.Tick(slot.get());
    // Waits until count more ticks have begun, handing empty jobs to the sub-rate thread in the
    // meantime. If the sequencer were no longer ticked, this loop would not end.
    const auto waitForTicks = [&](int count)
    {
        const int target = sequencer->ticks.load() + count;
        while(sequencer->ticks.load() < target)
            tree.RunOnSubRateThread([] {});
    };
    waitForTicks(5);
    // Makes one change on the test thread while ticks go on. Any pause taken for the change must
    // be given back by the time it returns, so the sum is 0 again. The three further ticks then
    // run on the edited structure, where a stale step or lane would be used.
    const auto edit = [&](const std::function<void()>& change)
    {
        change();
        EXPECT_EQ(slot->GetSubratePauseSum(), 0);
        waitForTicks(3);
    };
    UndoManager& undo = tree.patch.undoManager;

    // The step count goes 4, 6, 4, 3, 4 through the undoable edits, 5 and 4 through the direct
    // ones, and 6 and 4 through the recalls. Returning to the start lets the next round use the
    // same fixed numbers.
    for(int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        // Undoable: steps added and removed, the gate slot switched, each undone.
        edit(
            [&]
            {
                // A transaction of its own for each edit makes the following Undo take back that
                // edit and nothing before it.
                undo.BeginNewTransaction("Add Steps");
                Steps().CreateChildObjectsAt(-1, 2, Object::UserEdit);
            });
        EXPECT_EQ(Steps().GetNumChildObjects(), 6);
        edit([&] { EXPECT_TRUE(undo.Undo()); });
        EXPECT_EQ(Steps().GetNumChildObjects(), 4);
        edit(
            [&]
            {
                undo.BeginNewTransaction("Remove Step");
                Steps().DeleteChildObjects(0, 1, Object::UserEdit);
            });
        EXPECT_EQ(Steps().GetNumChildObjects(), 3);
        edit([&] { EXPECT_TRUE(undo.Undo()); });
        EXPECT_EQ(Steps().GetNumChildObjects(), 4);
        edit(
            [&]
            {
                undo.BeginNewTransaction("Type");
                SetInt(GateType(), LaneTypeShape, Object::UserEdit);
            });
        EXPECT_EQ(GateSlot().GetDynamicObjectTypeValue(), LaneTypeShape);
        edit([&] { EXPECT_TRUE(undo.Undo()); });
        EXPECT_EQ(GateSlot().GetDynamicObjectTypeValue(), LaneTypeGate);

        // Directly.
        edit([&] { Steps().CreateChildObjectsAt(-1, 1, Object::Internal); });
        // Index 4 is the fifth step, there since the edit before, so the count returns to four.
        edit([&] { Steps().DeleteChildObjects(4, 1, Object::Internal); });
        edit([&] { SetInt(GateType(), LaneTypeShape); });
        edit([&] { SetInt(GateType(), LaneTypeGate); });
        EXPECT_EQ(Steps().GetNumChildObjects(), 4);

        // By a recall of the whole step sequencer.
        edit([&] { EXPECT_TRUE(sequencer->ReadFromBuffer(variant)); });
        EXPECT_EQ(Steps().GetNumChildObjects(), 6);
        EXPECT_EQ(GateSlot().GetDynamicObjectTypeValue(), LaneTypeShape);
        edit([&] { EXPECT_TRUE(sequencer->ReadFromBuffer(original)); });
        EXPECT_EQ(Steps().GetNumChildObjects(), 4);
        EXPECT_EQ(GateSlot().GetDynamicObjectTypeValue(), LaneTypeGate);
    }

    EXPECT_EQ(sequencer->ticksWhilePaused.load(), 0) << "the slot skips its generator while a pause lasts";
    int setups = 0;
    // stepSetups belongs to the state the ticking thread works on, so it is read on that thread
    // and carried out through a local variable.
    tree.RunOnSubRateThread(
        [&]
        {
            setups = static_cast<RhythmicStepGeneratorSubRateParams*>(slot->GetSubRateParamsForModulator(nullptr))
                         ->stepSetups;
        });
    // Each round has 12 edits with at least 3 ticks each, so five rounds and the first wait give
    // at least 185 ticks. At five ticks a step that is about 37 steps, well above the limit of 20.
    EXPECT_GT(setups, 20) << "the generator kept stepping";
    // Ticking has to stop first; otherwise the sub-rate thread could still be inside the slot
    // while it is deactivated and removed.
    tree.Tick(nullptr);
    tree.Deactivate(*slot);
    tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false);
}
} // namespace StepSequencerThreadsTest
