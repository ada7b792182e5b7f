/*
 * Edits an ADSR envelope from the test thread while the kit's sub-rate thread ticks it. The
 * fixture puts the envelope in a slot, activates the slot and waits for ticks, and its destructor
 * deactivates the slot before freeing it. Tests change routings or use counts between waits, then
 * read lane 0 on the sub-rate thread, so that the read does not overlap a tick.
 */
#include "EnvelopeTestSupport.h"
#include "SubRate/Components/Modulator/EG/AdsrEG.h"

#include <gtest/gtest.h>

#include <memory>

namespace EnvelopeThreadsTest
{
using namespace EnvelopeTest;

/** An ADSR in an active common slot that the kit's sub-rate thread ticks. Its attack lasts a minute, so every tick
    reads the attack time. */
class EnvelopeThreads : public ::testing::Test
{
protected:
    EnvelopeThreads()
    {
        tree.patch.laneSource.Set(0.5f);
        Object* child = slot.get();
        tree.patch.AddChildObjects(&child, 1, -1);
        slot->GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(3), Object::Internal);
        adsr = dynamic_cast<AdsrEG*>(slot->GetDynamicObject());
        // Fatal assertions can't be used in a constructor, so the pointer stays null and each test
        // asserts it first.
        if(adsr == nullptr)
            return;
        // 45000 ticks at 750 per second are the minute named above.
        attackTime().SetValue(ParameterValue::Int32(45000), Object::Internal);
        tree.Activate(*slot);
        WaitForTicks(3);
    }
    ~EnvelopeThreads() override
    {
        // The thread must have stopped ticking the slot before the slot is destroyed.
        tree.Deactivate(*slot);
        slot.reset();
    }
    IntParameter& attackTime() { return adsr->GetStageParams(EGBase::AttackStage).time; }
    void WaitForTicks(int count)
    {
        // Counts from the present tick, and hands the thread empty jobs until the target is
        // reached.
        const uint64_t target = tree.GetTickCount() + static_cast<uint64_t>(count);
        while(tree.GetTickCount() < target)
            tree.RunOnSubRateThread([] {});
    }
    // The lane's stage and output, read between ticks.
    std::pair<int, float> LaneState()
    {
        std::pair<int, float> state;
        // The job writes to a local by reference, so this relies on the call returning only after
        // the job has run.
        tree.RunOnSubRateThread(
            [&]
            {
                const auto* block = static_cast<const EGSubRateParams*>(slot->GetSubRateParamsForModulator(nullptr));
                state = {block->stage[0], block->outputs[0].value[0]};
            });
        return state;
    }

    EngineTestKit::TickingTree tree;
    // Declared after the tree, whose modulation context it takes, and so destroyed before it.
    std::unique_ptr<DynamicCommonModulator> slot =
        std::make_unique<DynamicCommonModulator>("Envelope Slot", &tree.patch.modulationContext, nullptr);
    AdsrEG* adsr = nullptr;
};

TEST_F(EnvelopeThreads, ThreadsModulationsOfTheAttackTimeComeAndGoWhileTheEnvelopeTicks)
{
    ASSERT_NE(adsr, nullptr);
    // The edits below must be of the kind that has to pause the sub-rate thread; otherwise the
    // test would miss that path.
    ASSERT_FALSE(slot->CanPerformEditWithoutPausingSubrate());
    for(int round = 0; round < 20; ++round)
    {
        attackTime().CreateChildObjectsAt(-1, 1, Object::Internal);
        auto& routing = dynamic_cast<Modulation&>(*attackTime().GetMutableChildObject(0));
        routing.GetSourceSelector().SetValue(ParameterValue::Int32(EngineTestKit::TestPatch::kLaneSourceId),
                                             Object::Internal);
        // Goes from -300 to 270 in steps of 30 and passes 0 in round 10, so both signs are
        // covered.
        routing.GetIntensity().SetValue(ParameterValue::Int32(-300 + 30 * round), Object::Internal);
        // Lets at least one tick read the attack time with the routing in place before it is
        // removed.
        WaitForTicks(1);
        attackTime().RemoveChildObject(0, 1, true);
    }
    WaitForTicks(2);
    EXPECT_EQ(attackTime().GetNumChildObjects(), 0);
    const auto [stage, output] = LaneState();
    EXPECT_EQ(stage, EGSubRateParams::Attack);
    EXPECT_GT(output, 0.0f);
    EXPECT_LT(output, 1.0f);
}

TEST_F(EnvelopeThreads, ThreadsTheBuiltInUseCountChangesThroughTheSubRateQueue)
{
    ASSERT_NE(adsr, nullptr);
    adsr->IncrementUsedAsBuiltInModulation();
    EXPECT_EQ(adsr->GetNumUsesAsBuiltInModulation(), 1);
    EXPECT_TRUE(adsr->IsMacroControlled());
    WaitForTicks(2);
    adsr->DecrementUsedAsBuiltInModulation();
    // One more than the increments, to check the lower limit while the envelope is running.
    adsr->DecrementUsedAsBuiltInModulation();
    EXPECT_EQ(adsr->GetNumUsesAsBuiltInModulation(), 0) << "a decrement at 0 stays 0";
    EXPECT_FALSE(adsr->IsMacroControlled());
    WaitForTicks(2);
    EXPECT_EQ(LaneState().first, EGSubRateParams::Attack);
}
} // namespace EnvelopeThreadsTest
