/*
 * Changes the type of a lane slot while the sub-rate thread keeps ticking the generator that owns
 * it, and checks that each change is covered by exactly one pause. A modulator slot creates a
 * counting step sequencer, whose tick notes whether any lane slot was paused at that moment. The
 * slot itself counts the pauses that travel up to it. Both sides share only atomic counters. The
 * order matters: the tree is built first, then activated and ticked, and ticking ends before the
 * slot is destroyed.
 */
#include "EngineTestKit.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace ValueLaneThreadsTest
{
using namespace Orvane;

/** A step sequencer that counts its ticks and the ticks that ran while a lane slot was paused. */
class CountingStepSequencer : public StepSequencer
{
public:
    using StepSequencer::StepSequencer;
    // Replaces the sequencer's normal processing and does not call it, so a tick does nothing but
    // count. A tick that finds a paused slot means the pause failed to hold the tick back.
    void ProcessSubRate(const ModulationSourceData*, ModulatorBaseSubRateParams*, IntVectorBase) override
    {
        ticks.fetch_add(1);
        if(GetValueLanes().IsAnySlotPaused())
            ticksWhilePaused.fetch_add(1);
    }
    std::atomic<int> ticks{0};
    std::atomic<int> ticksWhilePaused{0};
};

/** A common slot whose step sequencer counts ticks, and which counts the pause periods that reach it. */
class CountingSlot : public DynamicCommonModulator
{
public:
    explicit CountingSlot(ModulationContext* modulationContext)
        : DynamicCommonModulator("Counting Slot", modulationContext, nullptr)
    {
    }
    ModulatorBase* CreateObjectOfType(int type) override
    {
        // Only type 7 is replaced by the counting sequencer; other types are created by the base
        // class as usual.
        if(type != 7)
            return DynamicCommonModulator::CreateObjectOfType(type);
        return new CountingStepSequencer(this, 1, false);
    }
    void HandleChildSubratePauseCountChange(int delta) override
    {
        // Only a rise is counted, so a pause and its release add one, not two. The base class
        // receives both, as it keeps the pause sum that the test reads later.
        if(delta > 0)
            pausesStarted.fetch_add(1);
        DynamicCommonModulator::HandleChildSubratePauseCountChange(delta);
    }
    std::atomic<int> pausesStarted{0};
};

TEST(DynamicRhythmicStepGeneratorLane, ThreadsEveryKindOfTypeChangeRunsInOnePausePeriodOfTheTickedGenerator)
{
    EngineTestKit::TickingTree tree;
    auto slot = std::make_unique<CountingSlot>(&tree.patch.modulationContext);
    Object* child = slot.get();
    tree.patch.AddChildObjects(&child, 1, -1);
    slot->GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(7), Object::Internal);
    auto* generator = dynamic_cast<CountingStepSequencer*>(slot->GetDynamicObject());
    ASSERT_NE(generator, nullptr);
    // The index is the lane type and the entry is the number of slots that may have it. Types 5,
    // 7, 8 and 9 are allowed once each.
    const unsigned maxima[12] = {0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0};
    generator->GetValueLanes().SetAllowedLanes(maxima);
    // The step sequencer's own lane is switched off, so that the slot below may become its step-sequencer lane.
    generator->GetValueLanes().GetSlot(0)->GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(0),
                                                                                    Object::Internal);
    DynamicRhythmicStepGeneratorLane* lane = generator->AddLane(LaneTypeVolume);
    ASSERT_NE(lane, nullptr);
    Object* type = lane->GetMutableChildObject("Type");

    tree.Activate(*slot);
    tree.Tick(slot.get());
    const auto waitForTicks = [&](int count)
    {
        // The target is relative to the present count, so the wait demands new ticks. Each round
        // hands an empty job to the sub-rate thread until the count is reached.
        const int target = generator->ticks.load() + count;
        while(generator->ticks.load() < target)
            tree.RunOnSubRateThread([] {});
    };
    // Makes sure that ticking is really under way before the first type change.
    waitForTicks(3);

    // Runs one change and expects one new pause, with the slot's sum and the lane's count back at
    // zero. The wait at the end would not finish if the generator were left paused.
    const auto expectOnePause = [&](const char* what, const std::function<void()>& change)
    {
        SCOPED_TRACE(what);
        const int before = slot->pausesStarted.load();
        change();
        EXPECT_EQ(slot->pausesStarted.load(), before + 1);
        EXPECT_EQ(slot->GetSubratePauseSum(), 0);
        EXPECT_EQ(lane->GetSubratePauseCount(), 0);
        waitForTicks(2);
    };
    expectOnePause("undoable",
                   [&]
                   {
                       // A user edit is recorded for undo, so its transaction is opened first,
                       // inside the measured change.
                       tree.patch.undoManager.BeginNewTransaction("Type");
                       type->SetValue(ParameterValue::Int32(LaneTypeShape), Object::UserEdit);
                   });
    EXPECT_EQ(lane->GetDynamicObjectTypeValue(), LaneTypeShape);
    expectOnePause("direct", [&] { type->SetValue(ParameterValue::Int32(LaneTypeGate), Object::Internal); });
    VelkProtocolMessage::RhythmicStepGeneratorLane message;
    // Touching the field is enough to select it as the message's lane, even with no content, and
    // so the recall changes the type.
    message.mutable_step_seq();
    expectOnePause("recalled", [&] { lane->Recall(message); });
    EXPECT_EQ(lane->GetDynamicObjectTypeValue(), LaneTypeStepSequencer);

    EXPECT_EQ(generator->ticksWhilePaused.load(), 0);
    // Ticking is taken off the slot before it is deactivated and destroyed, so no tick can reach a
    // dead generator.
    tree.Tick(nullptr);
    tree.Deactivate(*slot);
    slot.reset();
}
} // namespace ValueLaneThreadsTest
