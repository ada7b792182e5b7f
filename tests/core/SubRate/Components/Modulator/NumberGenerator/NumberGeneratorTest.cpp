/*
 * Checks a generator whose lanes either follow a value parameter with its modulation, tick by
 * tick, or hold numbers drawn from one seed they share. The rig drives it on the test's own
 * thread: params are created once, Start begins a lane, Tick processes the active lanes, and Value
 * reads the result from the first output. Tests without the rig cover the child objects and their
 * enablement, and storing and recalling, both directly and through a modulator slot.
 */
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.h"
#include "EngineTestKit.h"
#include "SubRate/Modulation/Modulation.h"
#include "core/SubRate/Components/Modulator/ModulatorSlotTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

using namespace Orvane;

namespace NumberGeneratorTest
{
static_assert(EngineTestKit::FitsCommonModulatorBuffer<NumberGeneratorSubRateParams>);

constexpr int kNumberGeneratorSlotType = 8;

// The trigger child's enablement (ModulatorTrigger::IsEnabled answers its "Enable" switch).
bool TriggerChildEnabled(const NumberGenerator& generator)
{
    // The cast makes name lookup start in Object, so that the function of the same name declared
    // in ModulatorTrigger isn't picked.
    return static_cast<const Object*>(generator.GetTrigger())->IsEnabled();
}

struct NumberGeneratorRig : ::testing::Test
{
    NumberGeneratorRig() : generator(&tree.patch)
    {
        Object* child = &generator;
        tree.patch.AddChildObjects(&child, 1, -1);
        // The params are requested for the rig's own buffer, and the pointer is used by every
        // later step, so this has to come before any Start or Tick.
        params = static_cast<NumberGeneratorSubRateParams*>(generator.CreateModulatorSubRateParams(memory));
    }
    void Set(Object& parameter, int value) { parameter.SetValue(ParameterValue::Int32(value), Object::Internal); }
    void Start(int lane) { generator.DoStartProcessing(&data, params, lane); }
    // The lane mask is taken from the params and not set by the rig, so tests start their lanes
    // before they tick.
    void Tick() { generator.ProcessSubRate(&data, params, params->activeMask); }
    float Value(int lane) const { return params->outputs[0].value[lane]; }
    // The threshold is in percent of the source's full scale: 50 is crossed by a source going from
    // 0.0 to 0.7. The source is the patch's laneSource, which holds a separate value for each
    // lane.
    void UseLaneSourceTrigger(int thresholdPercent)
    {
        Set(generator.GetTrigger()->GetSourceSelector(), EngineTestKit::TestPatch::kLaneSourceId);
        Set(generator.GetTrigger()->GetThreshold(), thresholdPercent);
    }

    EngineTestKit::TestTree tree;
    EngineTestKit::TestSourceData data;
    NumberGenerator generator;
    alignas(16) unsigned char memory[sizeof(NumberGeneratorSubRateParams)];
    NumberGeneratorSubRateParams* params = nullptr;
};

TEST(NumberGenerator, ChildrenAnswersAndEnablement)
{
    NumberGenerator generator(nullptr);
    ASSERT_EQ(generator.GetNumChildObjects(), 3);
    EXPECT_STREQ(generator.GetMutableChildObject(0)->GetName(), "Trigger");
    EXPECT_STREQ(generator.GetMutableChildObject(1)->GetName(), "Value");
    EXPECT_STREQ(generator.GetMutableChildObject(2)->GetName(), "Random");
    EXPECT_STREQ(generator.GetName(), "Number Generator");
    EXPECT_STREQ(generator.GetModulatorTypeName(), "Number Generator");
    EXPECT_STREQ(generator.GetAbbreviatedModulatorTypeName(), "Num Generator");
    EXPECT_EQ(generator.GetModulationSourceCategory(), ModulationSourceCategoryOther);
    EXPECT_EQ(generator.GetSubRateCost(), 1000);
    EXPECT_FALSE(generator.GetTrigger()->IsTriggerAtNoteOnOffered());
    EXPECT_STREQ(generator.GetStorageTypeName(), "NumberGenerator");

    // Raw values are hundredths of a percent, so 2500 reads as 25.00 and the smallest step, 1, as
    // 0.01.
    EXPECT_EQ(NumberGenerator::sParamDescValue.ConvertValueToText(ParameterValue::Int32(2500)), "+25.00");
    EXPECT_EQ(NumberGenerator::sParamDescValue.ConvertValueToText(ParameterValue::Int32(-1)), "-0.01");

    // The random switch decides which child is in use: off enables the value and disables the
    // trigger, on does the reverse. Switching back is checked too, so that the state is shown to
    // follow the switch both ways.
    EXPECT_TRUE(generator.GetValue().IsEnabled());
    EXPECT_FALSE(TriggerChildEnabled(generator));
    generator.GetRandom().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_FALSE(generator.GetValue().IsEnabled());
    EXPECT_TRUE(TriggerChildEnabled(generator));
    generator.GetRandom().SetValue(ParameterValue::Int32(0), Object::Internal);
    EXPECT_TRUE(generator.GetValue().IsEnabled());
    EXPECT_FALSE(TriggerChildEnabled(generator));
}

TEST_F(NumberGeneratorRig, SetValueFollowsItsModulationTickByTick)
{
    // Raw 10000 is full scale 1.0, so 2500 gives 0.25.
    Set(generator.GetValue(), 2500);
    for(int lane = 0; lane < 4; ++lane)
        Start(lane);
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_FLOAT_EQ(Value(lane), 0.25f) << lane;

    // The modulation is added after the lanes have started, so the ticks below must pick it up
    // without a new Start.
    generator.GetValue().CreateChildObjectsAt(-1, 1, Object::Internal);
    auto& routing = dynamic_cast<Modulation&>(*generator.GetValue().GetMutableChildObject(0));
    Set(routing.GetSourceSelector(), EngineTestKit::TestPatch::kLaneSourceId);
    Set(routing.GetIntensity(), 5000); // half the source
    const std::array<float, 4> sources[] = {{0.5f, -0.5f, 1.0f, 0.0f}, {2.0f, -3.0f, 0.1f, -0.1f}};
    // Each result is 0.25 plus half the source, limited to -1..1: a source of -0.5 gives 0.0,
    // while 2.0 would give 1.25 and is held at 1.0, and -3.0 would give -1.25 and is held at -1.0.
    const std::array<float, 4> expected[] = {{0.5f, 0.0f, 0.75f, 0.25f}, {1.0f, -1.0f, 0.3f, 0.2f}};
    for(int tick = 0; tick < 2; ++tick)
    {
        tree.patch.laneSource.values = sources[tick];
        Tick();
        for(int lane = 0; lane < 4; ++lane)
        {
            EXPECT_NEAR(Value(lane), expected[tick][lane], 1e-6f) << "tick " << tick << " lane " << lane;
            EXPECT_EQ(params->outputs[0].second[lane], 0.0f);
        }
    }
}

TEST_F(NumberGeneratorRig, RandomValuesAreDrawnFromOneSharedSequenceAtEachStart)
{
    Set(generator.GetRandom(), 1);
    // Has to be set before the lanes start, since each Start draws one number and moves the seed
    // on. Lane n therefore gets the draw numbered n + 1.
    params->secondSeed = 0x12345678u;
    for(int lane = 0; lane < 4; ++lane)
        Start(lane);
    // s' = s x 196314165 + 907633515 from 0x12345678, read as signed x 2^-31.
    const float golden[] = {-0.83260602f, -0.27079210f, 0.95446271f, -0.64425379f};
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_FLOAT_EQ(Value(lane), golden[lane]) << lane;
    // The seed is the last state drawn: 0xad89178c read as signed is -1383524468, and times 2^-31
    // that is the -0.644 of lane 3.
    EXPECT_EQ(params->secondSeed, 0xad89178cu);

    // Trigger source Off: the values hold for the whole note, whatever the value parameter does.
    Set(generator.GetValue(), 10000);
    for(int tick = 0; tick < 50; ++tick)
        Tick();
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(Value(lane), golden[lane]) << lane;

    // Only lane 1's voice is retriggered. The last argument marks the retrigger as legato, in
    // which case the held number stays.
    generator.Retrigger(&data.GetVoice(1), params, false);
    EXPECT_NE(Value(1), golden[1]) << "a retrigger draws again";
    const float drawn = Value(1);
    generator.Retrigger(&data.GetVoice(1), params, true);
    EXPECT_EQ(Value(1), drawn) << "a legato retrigger does not";
}

TEST_F(NumberGeneratorRig, ATriggerSourceDrawsForTheCrossingLanesOnly)
{
    Set(generator.GetRandom(), 1);
    // Both signs are run, because a negative threshold is crossed downwards: -0.7 passes -50,
    // while +0.7 does not.
    for(const int threshold : {50, -50})
    {
        SCOPED_TRACE(threshold);
        UseLaneSourceTrigger(threshold);
        // At zero the lanes start on the near side of either threshold, so the move below counts
        // as a crossing. It also undoes the values left by the first pass.
        tree.patch.laneSource.Set(0.0f);
        for(int lane = 0; lane < 4; ++lane)
            Start(lane);
        std::array<float, 4> before{};
        for(int lane = 0; lane < 4; ++lane)
            before[(size_t) lane] = Value(lane);

        const float beyond = threshold > 0 ? 0.7f : -0.7f;
        // Lanes 0 and 2 go past the threshold, lane 1 moves just as far the other way and lane 3
        // stays at zero.
        tree.patch.laneSource.values = {beyond, -beyond, beyond, 0.0f};
        // Draw advances the seed it is given, so a copy taken before the tick predicts the numbers
        // without disturbing the generator. The copy matching the real seed afterwards shows that
        // the tick made exactly two draws, and none for lanes 1 and 3.
        uint32_t seed = params->secondSeed;
        Tick();
        const float first = NumberGenerator::Draw(seed);
        const float second = NumberGenerator::Draw(seed);
        EXPECT_EQ(Value(0), first) << "lane 0 draws first";
        EXPECT_EQ(Value(1), before[1]);
        EXPECT_EQ(Value(2), second);
        EXPECT_EQ(Value(3), before[3]);
        EXPECT_EQ(params->secondSeed, seed);

        const float held = Value(0);
        // The source values are unchanged, so lane 0 is still beyond the threshold but doesn't
        // cross it again.
        Tick();
        EXPECT_EQ(Value(0), held) << "staying beyond the threshold does not draw again";
    }
}

TEST_F(NumberGeneratorRig, SwitchingRandomOffFollowsTheValueAgain)
{
    Set(generator.GetRandom(), 1);
    Start(0);
    // The lane was started with random on and isn't restarted, so the next tick alone must replace
    // the drawn number with -5000 / 10000 = -0.5.
    Set(generator.GetRandom(), 0);
    Set(generator.GetValue(), -5000);
    Tick();
    EXPECT_FLOAT_EQ(Value(0), -0.5f);
}

TEST(NumberGenerator, StoreRecallAndAbsentFields)
{
    NumberGenerator generator(nullptr);
    generator.GetValue().SetValue(ParameterValue::Int32(-1234), Object::Internal);
    generator.GetRandom().SetValue(ParameterValue::Int32(1), Object::Internal);
    generator.GetTrigger()->GetThreshold().SetValue(ParameterValue::Int32(-20), Object::Internal);
    VelkProtocolMessage::NumberGenerator stored;
    generator.Store(stored);
    ASSERT_TRUE(stored.has_value_percent());
    ASSERT_TRUE(stored.has_random());
    ASSERT_TRUE(stored.has_trigger());
    // The message holds percent and not the raw number: -1234 is stored as -12.34, and the recall
    // below has to arrive at exactly -1234 again.
    EXPECT_FLOAT_EQ(stored.value_percent().value(), -12.34f);
    EXPECT_EQ(stored.random().value(), true);

    NumberGenerator copy(nullptr);
    copy.Recall(stored);
    EXPECT_EQ(copy.GetValue().GetRawValue(), -1234);
    EXPECT_EQ(copy.GetRandom().GetRawValue(), 1);
    EXPECT_FALSE(copy.GetValue().IsEnabled());
    EXPECT_EQ(copy.GetTrigger()->GetThreshold().GetRawValue(), -20);

    // The copy still holds the recalled settings, so this shows that absent fields put value and
    // random back to 0 instead of leaving them as they were.
    copy.Recall(VelkProtocolMessage::NumberGenerator::default_instance());
    EXPECT_EQ(copy.GetValue().GetRawValue(), 0);
    EXPECT_EQ(copy.GetRandom().GetRawValue(), 0);
    EXPECT_TRUE(copy.GetValue().IsEnabled());
    EXPECT_TRUE(copy.GetTrigger()->GetEnable().GetRawValue() != 0) << "the trigger's own rule for an absent Enable";

    std::string buffer;
    ASSERT_TRUE(generator.WriteToBuffer(&buffer));
    EXPECT_FALSE(copy.ReadFromBuffer("\xff\xff\xff"));
    EXPECT_EQ(copy.GetRandom().GetRawValue(), 0) << "an unparsable buffer changes nothing";
    // The same object accepts a good buffer after the failed read.
    ASSERT_TRUE(copy.ReadFromBuffer(buffer));
    EXPECT_EQ(copy.GetValue().GetRawValue(), -1234);
}

TEST(NumberGenerator, RoundTripThroughTheModulatorSlot)
{
    Context context;
    ModulatorSlotTest::ModulatorTestPatch patch(&context);
    patch.AddSlots({kNumberGeneratorSlotType});
    // The cast gives null if the slot type number creates another kind of modulator, which the
    // assertion turns into a clear failure.
    auto* generator = dynamic_cast<NumberGenerator*>(patch.Slot(0).GetDynamicObject());
    ASSERT_NE(generator, nullptr);
    generator->GetValue().SetValue(ParameterValue::Int32(4200), Object::Internal);
    generator->GetRandom().SetValue(ParameterValue::Int32(1), Object::Internal);
    VelkProtocolMessage::Modulator message;
    patch.Slot(0).Store(message);
    ASSERT_EQ(message.modulator_type_case(), VelkProtocolMessage::Modulator::kNumberGenerator);
    EXPECT_FLOAT_EQ(message.number_generator().value_percent().value(), 42.0f);

    ModulatorSlotTest::ModulatorTestPatch other(&context);
    // This slot starts with type 0, so Recall has to switch its type from the message before the
    // generator's settings can be applied. The generator is therefore fetched only after the
    // recall.
    other.AddSlots({0});
    other.Slot(0).Recall(message);
    auto* recalled = dynamic_cast<NumberGenerator*>(other.Slot(0).GetDynamicObject());
    ASSERT_NE(recalled, nullptr);
    EXPECT_EQ(recalled->GetValue().GetRawValue(), 4200);
    EXPECT_EQ(recalled->GetRandom().GetRawValue(), 1);
}
} // namespace NumberGeneratorTest
