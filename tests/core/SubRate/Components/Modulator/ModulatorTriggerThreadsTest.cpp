/*
 * Runs a modulator slot in a patch whose sub-rate thread keeps ticking, and checks what the test's
 * own thread can do meanwhile: remove a second slot, edit the trigger threshold, change a child
 * slot's type, add and remove modulations. The results are read from counters the test modulator
 * keeps, so progress is measured in ticks and not in elapsed time. The slot joins the patch and
 * gets its type in the constructor, but a test has to call StartTicking before it waits for ticks.
 */
#include "EngineTestKit.h"
#include "TestTriggerModulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace ModulatorTriggerThreadsTest
{
using namespace Orvane;
using EngineTestKit::TestChildSlot;
using EngineTestKit::TestCommonModulatorSlot;
using EngineTestKit::TestTriggerModulator;

/** The kit's test modulator in a common slot of the ticking test patch. */
class TriggerThreads : public ::testing::Test
{
protected:
    TriggerThreads()
    {
        Object* child = slot.get();
        tree.patch.AddChildObjects(&child, 1, -1);
        slot->GetMutableChildObject("Type")->SetValue(
            ParameterValue::Int32(TestCommonModulatorSlot::kTestModulatorType), Object::Internal);
        modulator = slot->GetTestModulator();
    }
    // The slot is deactivated before it is destroyed, so the ticking tree no longer runs it when
    // its memory goes.
    ~TriggerThreads() override
    {
        tree.Deactivate(*slot);
        slot.reset();
    }
    void StartTicking()
    {
        tree.Activate(*slot);
        WaitForTicks(3);
    }
    // The target is relative to the count read on entry: with 10 ticks done and a count of 3, it
    // returns at 13 or later. It has no timeout, so the modulator must be active and not paused.
    void WaitForTicks(int count)
    {
        const int target = modulator->ticks.load() + count;
        while(modulator->ticks.load() < target)
            tree.RunOnSubRateThread([] {});
    }
    TestChildSlot& ChildSlot() { return modulator->childSlot; }

    // Declared before the slot, which is built with pointers into the tree and so must be
    // destroyed first.
    EngineTestKit::TickingTree tree;
    std::unique_ptr<TestCommonModulatorSlot> slot =
        std::make_unique<TestCommonModulatorSlot>(&tree.patch.modulationContext, &tree.commonList);
    TestTriggerModulator* modulator = nullptr;
};

TEST_F(TriggerThreads, ThreadsEveryActiveSlotTicksAgainstItsListsData)
{
    ASSERT_NE(modulator, nullptr);
    TestCommonModulatorSlot second(&tree.patch.modulationContext, &tree.commonList);
    Object* child = &second;
    tree.patch.AddChildObjects(&child, 1, -1);
    second.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(TestCommonModulatorSlot::kTestModulatorType),
                                                   Object::Internal);
    TestTriggerModulator& other = *second.GetTestModulator();
    // Activated ahead of the fixture's slot, so the ticks StartTicking waits for also give this
    // one time to run.
    tree.Activate(second);
    StartTicking();
    EXPECT_GT(other.ticks.load(), 0);
    EXPECT_EQ(modulator->lastData.load(), &tree.sourceData);
    EXPECT_EQ(other.lastData.load(), &tree.sourceData);

    tree.Deactivate(second);
    const int stopped = other.ticks.load();
    // Three more ticks of the first modulator prove that the thread still runs while the
    // deactivated one stands still.
    WaitForTicks(3);
    EXPECT_EQ(other.ticks.load(), stopped);
    // The slot is a local object, so it has to leave the patch before the scope ends.
    tree.patch.RemoveChildObject(tree.patch.GetIndexOfChildObject(&second), 1, false);
}

TEST_F(TriggerThreads, ThreadsThresholdEditsTakeEffectBetweenTicks)
{
    ASSERT_NE(modulator, nullptr);
    StartTicking();
    ASSERT_FALSE(slot->CanPerformEditWithoutPausingSubrate());
    IntParameter& threshold = modulator->GetTrigger()->GetThreshold();
    const int target = modulator->ticks.load() + 20;
    // Even passes write -70 and odd ones 10, for as long as 20 ticks take, so the writes fall at
    // arbitrary points of a tick.
    for(int i = 0; modulator->ticks.load() < target; ++i)
        threshold.SetValue(ParameterValue::Int32(i % 2 == 0 ? -70 : 10), Object::Internal);
    threshold.SetValue(ParameterValue::Int32(30), Object::Internal);
    WaitForTicks(2);
    EXPECT_EQ(modulator->tornTicks.load(), 0);
    EXPECT_FLOAT_EQ(modulator->GetTrigger()->GetNormalizedThreshold(), 0.3f);
}

TEST_F(TriggerThreads, ThreadsAnActiveSlotSkipsItsModulatorWhileAChildTypeChangePauses)
{
    ASSERT_NE(modulator, nullptr);
    EXPECT_TRUE(slot->CanPerformEditWithoutPausingSubrate()) << "inactive: as its parent";
    StartTicking();
    // Inside each pause the sub-rate thread ticks twice more; the modulator must not run in those ticks.
    int modulatorTicksDuringPauses = 0;
    // Waits on the tree's tick count, because the modulator's own count is expected to stand still
    // here and would never reach a target.
    ChildSlot().duringChange = [&]
    {
        const int before = modulator->ticks.load();
        const uint64_t target = tree.GetTickCount() + 2;
        while(tree.GetTickCount() < target)
            std::this_thread::yield();
        modulatorTicksDuringPauses += modulator->ticks.load() - before;
    };
    EXPECT_FALSE(slot->CanPerformEditWithoutPausingSubrate());

    ChildSlot().SetType(1, Object::UserEdit);
    EXPECT_EQ(ChildSlot().aboveSumDuringChange, 1);
    EXPECT_EQ(slot->GetSubratePauseSum(), 0);
    // Reset to -1 so that the 1 left by the previous change can't satisfy the next check.
    ChildSlot().aboveSumDuringChange = -1;
    ASSERT_TRUE(tree.patch.undoManager.Undo());
    EXPECT_EQ(ChildSlot().GetDynamicObjectTypeValue(), 0);
    EXPECT_EQ(ChildSlot().aboveSumDuringChange, 1);

    ChildSlot().aboveSumDuringChange = -1;
    ChildSlot().SetType(1, Object::Internal);
    EXPECT_EQ(ChildSlot().GetDynamicObjectTypeValue(), 1);
    EXPECT_EQ(ChildSlot().aboveSumDuringChange, 1);
    EXPECT_EQ(slot->GetSubratePauseSum(), 0);

    // Its type is never set, so recalling its message takes the child slot from type 1 back to 0.
    TestChildSlot scratch("Scratch");
    VelkProtocolMessage::Modulator message;
    scratch.Store(message);
    ChildSlot().aboveSumDuringChange = -1;
    ChildSlot().Recall(message);
    EXPECT_EQ(ChildSlot().GetDynamicObjectTypeValue(), 0);
    EXPECT_EQ(ChildSlot().aboveSumDuringChange, 1);

    // The four are SetType to 1, the undo to 0, SetType to 1 again and the recall to 0.
    EXPECT_EQ(ChildSlot().changes, 4);
    EXPECT_EQ(modulatorTicksDuringPauses, 0);
    EXPECT_EQ(slot->GetSubratePauseSum(), 0);
    // Returns only if the modulator runs again after the last pause.
    WaitForTicks(3);
    EXPECT_EQ(modulator->ticksWhilePaused.load(), 0);
}

TEST_F(TriggerThreads, ThreadsModulationsComeAndGoWhileTheModulatorTicks)
{
    ASSERT_NE(modulator, nullptr);
    StartTicking();
    for(int round = 0; round < 20; ++round)
    {
        modulator->level.CreateChildObjectsAt(-1, 1, Object::Internal);
        modulator->level.RemoveChildObject(0, 1, true);
    }
    WaitForTicks(2);
    EXPECT_EQ(modulator->level.GetNumChildObjects(), 0);
    EXPECT_EQ(modulator->ticksWhilePaused.load(), 0);
}
} // namespace ModulatorTriggerThreadsTest
