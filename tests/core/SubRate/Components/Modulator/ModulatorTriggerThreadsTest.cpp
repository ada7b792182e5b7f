#include "EngineTestKit.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "core/Object/DynamicTypedObjectTestSupport.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace ModulatorTriggerThreadsTest
{
using namespace Orvane;

/** A type-switchable child slot that notes, when its new object is created, what the common slot above says and
    how many ticks ran so far. */
class ObservedChildSlot : public DynamicTypedObjectTest::NamedTestSlot
{
public:
    using NamedTestSlot::NamedTestSlot;

    void NewObjectCreatedOnTypeChange(DynamicTypedObjectTest::TestInner* created) override
    {
        NamedTestSlot::NewObjectCreatedOnTypeChange(created);
        if(above == nullptr)
            return;
        aboveSumDuringChange = above->GetSubratePauseSum();
        ++changes;
        if(duringChange)
            duringChange();
    }

    const DynamicCommonModulator* above = nullptr;
    std::function<void()> duringChange; // runs inside the pause
    int aboveSumDuringChange = -1;
    int changes = 0;
};

/** A triggered modulator with one modulatable parameter and one child slot. Each tick reads the trigger's
    threshold at its start and end and the parameter's modulations between, and counts ticks that ran while the
    slot above was paused. */
class TickedTriggerModulator : public ModulatorWithTriggerBase<ModulatorWithTriggerBaseSubRateParams>
{
public:
    explicit TickedTriggerModulator(ServerObject* owner) : ModulatorWithTriggerBase("Ticked", owner, 1, true, true)
    {
        RegisterParameter(level, "Level", &ModulationTest::ModulatableLevelDescriptor(), ParameterValue::Int32(0),
                          Enabled);
        Object* child = &childSlot;
        AddChildObjects(&child, 1, -1);
    }
    ~TickedTriggerModulator() override
    {
        if(const int count = GetNumChildObjects(); count > 0)
            RemoveChildObject(0, count, false);
    }
    const char* GetModulatorTypeName() const override { return "Ticked"; }

    void ProcessSubRate(const ModulationSourceData*, ModulatorBaseSubRateParams*, IntVectorBase) override
    {
        ticks.fetch_add(1);
        if(childSlot.above != nullptr && childSlot.above->IsSubratePaused())
            ticksWhilePaused.fetch_add(1);
        const float atStart = GetTrigger()->GetNormalizedThreshold();
        // The tick lasts about 20 microseconds, so that an edit that does not wait for the tick lands inside one.
        float sum = 0.0f;
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while(std::chrono::steady_clock::now() < end)
            sum += level.GetModulationsSumNormalized(&data)[0];
        modulationSum.store(sum);
        if(GetTrigger()->GetNormalizedThreshold() != atStart)
            tornTicks.fetch_add(1);
    }

    IntParameter level;
    ObservedChildSlot childSlot{"Child"};
    ModulationTest::TestSourceData data;
    std::atomic<int> ticks{0};
    std::atomic<int> ticksWhilePaused{0};
    std::atomic<int> tornTicks{0};
    std::atomic<float> modulationSum{0.0f};
};

/** A common slot whose type 1 is the ticked test modulator. */
class TickedTestSlot : public DynamicCommonModulator
{
public:
    explicit TickedTestSlot(ModulationContext* modulationContext)
        : DynamicCommonModulator("Ticked Slot", modulationContext, nullptr)
    {
    }
    ModulatorBase* CreateObjectOfType(int type) override
    {
        if(type != 1)
            return DynamicCommonModulator::CreateObjectOfType(type);
        auto* modulator = new TickedTriggerModulator(this);
        modulator->childSlot.above = this;
        return modulator;
    }
};

class TriggerThreads : public ::testing::Test
{
protected:
    TriggerThreads()
    {
        Object* child = slot.get();
        tree.patch.AddChildObjects(&child, 1, -1);
        slot->GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(1), Object::Internal);
        modulator = dynamic_cast<TickedTriggerModulator*>(slot->GetDynamicObject());
    }
    ~TriggerThreads() override
    {
        tree.Tick(nullptr);
        if(slot->IsActivatingOrActive())
            tree.Deactivate(*slot);
        slot.reset();
    }
    void StartTicking()
    {
        tree.Activate(*slot);
        tree.Tick(slot.get());
        WaitForTicks(3);
    }
    void WaitForTicks(int count)
    {
        const int target = modulator->ticks.load() + count;
        while(modulator->ticks.load() < target)
            tree.RunOnSubRateThread([] {});
    }
    void SetChildType(int type, Object::ChangeType changeType)
    {
        if(changeType == Object::UserEdit)
            tree.patch.undoManager.BeginNewTransaction("Type");
        modulator->childSlot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(type), changeType);
    }

    EngineTestKit::TickingTree tree;
    std::unique_ptr<TickedTestSlot> slot = std::make_unique<TickedTestSlot>(&tree.patch.modulationContext);
    TickedTriggerModulator* modulator = nullptr;
};

TEST_F(TriggerThreads, ThreadsThresholdEditsTakeEffectBetweenTicks)
{
    ASSERT_NE(modulator, nullptr);
    StartTicking();
    ASSERT_FALSE(slot->CanPerformEditWithoutPausingSubrate());
    IntParameter& threshold = modulator->GetTrigger()->GetThreshold();
    const int target = modulator->ticks.load() + 20;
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
    modulator->childSlot.duringChange = [&]
    {
        const int before = modulator->ticks.load();
        const uint64_t target = tree.GetTickCount() + 2;
        while(tree.GetTickCount() < target)
            std::this_thread::yield();
        modulatorTicksDuringPauses += modulator->ticks.load() - before;
    };
    EXPECT_FALSE(slot->CanPerformEditWithoutPausingSubrate());

    SetChildType(1, Object::UserEdit);
    EXPECT_EQ(modulator->childSlot.aboveSumDuringChange, 1);
    EXPECT_EQ(slot->GetSubratePauseSum(), 0);
    ASSERT_TRUE(tree.patch.undoManager.Undo());
    EXPECT_EQ(modulator->childSlot.GetDynamicObjectTypeValue(), 0);
    EXPECT_EQ(modulator->childSlot.aboveSumDuringChange, 1);

    SetChildType(2, Object::Internal);
    EXPECT_EQ(modulator->childSlot.aboveSumDuringChange, 1);
    EXPECT_EQ(slot->GetSubratePauseSum(), 0);

    DynamicTypedObjectTest::NamedTestSlot scratch("Scratch");
    scratch.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(1), Object::Internal);
    DynamicTypedObjectTest::ModulatorMessage message;
    scratch.Store(message);
    modulator->childSlot.aboveSumDuringChange = -1;
    modulator->childSlot.Recall(message);
    EXPECT_EQ(modulator->childSlot.GetDynamicObjectTypeValue(), 1);
    EXPECT_EQ(modulator->childSlot.aboveSumDuringChange, 1);

    EXPECT_EQ(modulator->childSlot.changes, 4);
    EXPECT_EQ(modulatorTicksDuringPauses, 0);
    EXPECT_EQ(slot->GetSubratePauseSum(), 0);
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
