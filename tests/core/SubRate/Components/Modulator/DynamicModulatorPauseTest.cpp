/*
 * Checks when a type change has to pause the sub-rate thread, and that active modulators are taken
 * out of use before they are altered or deleted. The fixture hangs a test slot beneath an LFO slot
 * while the engine ticks. Changing the test slot's type triggers a callback that records the pause
 * state at that moment, and the test compares it with the state afterwards. The last test uses its
 * own context and a list of three slots.
 */
#include "ModulatorSlotTestSupport.h"
#include "core/Engine/EngineTestSupport.h"
#include "core/Object/DynamicTypedObjectTestSupport.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using Orvane::Object;
using Orvane::ParameterValue;

/** A type-switchable test slot that notes, when its new object is installed, what the modulator slot above it and
    its own pauser say. */
class PauseObservingSlot : public DynamicTypedObjectTest::NamedTestSlot
{
public:
    using NamedTestSlot::NamedTestSlot;

    void NewObjectCreatedOnTypeChange(DynamicTypedObjectTest::TestInner* created) override
    {
        NamedTestSlot::NewObjectCreatedOnTypeChange(created);
        if(above == nullptr)
            return;
        aboveSumDuringChange = above->GetSubratePauseSum();
        abovePausedDuringChange = above->IsSubratePaused();
        ownCountDuringChange = GetSubratePauseCount();
    }

    const Orvane::DynamicCommonModulator* above = nullptr;
    // Starts at -1 so that an expected 0 also proves the callback ran.
    int aboveSumDuringChange = -1;
    bool abovePausedDuringChange = false;
    int ownCountDuringChange = -1;
};

/** A patch with one LFO slot, a test slot placed below the LFO (under its "Object"), and a ticking sub-rate
    thread. */
class ModulatorSlotPauseTest : public EngineTest::RunningEngine
{
protected:
    ModulatorSlotPauseTest()
    {
        patch.AddSlots({1});
        lfo = &patch.Slot(0);
        // Read once, so it stands for the LFO's object only while the LFO keeps its type.
        inner = lfo->GetDynamicObject();
        Object* child = &testSlot;
        inner->AddChildObjects(&child, 1, -1);
        testSlot.above = lfo;
    }
    // testSlot is destroyed before patch, so it must leave the LFO's object first, or that object
    // would keep a pointer to a dead child.
    ~ModulatorSlotPauseTest() override { inner->RemoveChildObject(0, 1, false); }

    void ChangeTestSlotType(int type)
    {
        testSlot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(type), Object::Internal);
    }

    ModulatorSlotTest::ModulatorTestPatch patch{&context};
    Orvane::DynamicCommonModulator* lfo = nullptr;
    Orvane::ModulatorBase* inner = nullptr;
    PauseObservingSlot testSlot{"Test"};
    ModulationTest::TestSourceData data;
};
} // namespace

using ModulatorSlotTest::ModulatorTestPatch;

TEST_F(ModulatorSlotPauseTest, ThreadsTypeChangeBelowAnActiveSlotRunsInOnePausePeriod)
{
    ASSERT_TRUE(patch.owner.ActivateModulators(&data));
    EXPECT_FALSE(lfo->CanPerformEditWithoutPausingSubrate());

    ChangeTestSlotType(2);
    EXPECT_EQ(testSlot.GetDynamicObject()->kind, 2);
    EXPECT_EQ(testSlot.ownCountDuringChange, 1);
    // The LFO's sum takes in the test slot's single pause; 1 rather than 2 means the change opened
    // no second one.
    EXPECT_EQ(testSlot.aboveSumDuringChange, 1);
    EXPECT_TRUE(testSlot.abovePausedDuringChange);

    EXPECT_EQ(testSlot.GetSubratePauseCount(), 0);
    EXPECT_EQ(lfo->GetSubratePauseSum(), 0);
    EXPECT_FALSE(lfo->IsSubratePaused());
    EXPECT_EQ(lfo->GetActiveType(), 1); // a change below the slot leaves it running
}

TEST_F(ModulatorSlotPauseTest, ThreadsBelowAnInactiveSlotTheParentAnswers)
{
    EXPECT_TRUE(lfo->CanPerformEditWithoutPausingSubrate());
    ChangeTestSlotType(1);
    EXPECT_EQ(testSlot.GetDynamicObject()->kind, 1);
    // No pause is taken here: the callback sees 0 where the active case sees 1.
    EXPECT_EQ(testSlot.ownCountDuringChange, 0);
    EXPECT_EQ(testSlot.aboveSumDuringChange, 0);
    EXPECT_FALSE(testSlot.abovePausedDuringChange);
}

TEST(DynamicModulatorThreads, ThreadsActiveSlotsAreDeactivatedOnTheSubRateThreadBeforeTheyChangeOrGo)
{
    Orvane::Context context;
    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
    ASSERT_TRUE(context.StartEngineThreads());
    {
        // The patch lives in an inner scope so that it is torn down while the engine threads still
        // run.
        ModulatorTestPatch patch(&context);
        patch.AddSlots({1, 1, 1});
        ModulationTest::TestSourceData data;
        ASSERT_TRUE(patch.owner.ActivateModulators(&data));

        patch.SetType(0, 2, Object::UserEdit);
        EXPECT_EQ(patch.Slot(0).GetActiveType(), -1);
        ASSERT_TRUE(patch.undoManager.Undo());
        EXPECT_EQ(patch.Slot(0).GetDynamicObjectTypeValue(), 1);

        patch.Slot(1).GetMutableChildObject("Enable")->SetValue(ParameterValue::Int32(0), Object::Internal);
        EXPECT_EQ(patch.Slot(1).GetActiveType(), -1);
        EXPECT_EQ(patch.Slot(2).GetActiveType(), 1);

        // Slot 2 is still active at this point, so the deletion itself has to take it out of use.
        EXPECT_TRUE(patch.List().DeleteChildObjects(2, 1, Object::Internal));
        EXPECT_EQ(patch.List().GetNumChildObjects(), 2);
    }
    context.StopEngineThreads();
}
