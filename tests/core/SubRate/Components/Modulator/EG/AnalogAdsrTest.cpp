/*
 * Drives an AnalogAdsr directly, lane by lane, and checks its stages, levels, curves, looping,
 * per-voice variation and storage. The fixture adds the envelope to a test patch and keeps its
 * sub-rate state in a local buffer; tests set parameters, start a lane, tick it and read stage,
 * level and output from that state. Raw times are milliseconds and a tick is 1/750 s, so a time in
 * ms x 0.75 gives its ticks. Most tick counts are checked as ranges or with a margin because the
 * stages advance in floating point. Loops that wait for a stage carry a tick limit, so a stuck
 * envelope fails instead of hanging.
 */
#include "SubRate/Components/Modulator/EG/AnalogAdsr.h"
#include "EngineTestKit.h"
#include "Util/PearsonHashGenerator.h"
#include "Voice/VoiceVariationSettings.h"
#include "core/SubRate/Components/Modulator/ModulatorSlotTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orvane;

namespace AnalogAdsrTest
{
// Breaks the build if the per-voice state outgrows the buffer that a modulator slot reserves for
// it.
static_assert(EngineTestKit::FitsCommonModulatorBuffer<AnalogAdsrSubRateParams>);

constexpr int kAnalogAdsrSlotType = 4;
using S = AnalogAdsrSubRateParams;

// Holds one bipolar envelope with the state for its lanes. The members are constructed in
// declaration order, so the tree exists before the envelope is given its patch, and the state is
// created last, in the constructor body, once the envelope and the buffer are there.
struct AnalogAdsrRig : ::testing::Test
{
    AnalogAdsrRig() : adsr(&tree.patch, false, "Analog ADSR", false)
    {
        Object* child = &adsr;
        tree.patch.AddChildObjects(&child, 1, -1);
        params = static_cast<S*>(adsr.CreateModulatorSubRateParams(memory));
    }
    void Set(Object& parameter, int value) { parameter.SetValue(ParameterValue::Int32(value), Object::Internal); }
    void Start(int lane = 0) { adsr.DoStartProcessing(&data, params, lane); }
    // The mask is read anew on each tick, so lanes started since the last one are included and
    // lanes that never started keep their output of 0.
    void Tick() { adsr.ProcessSubRate(&data, params, params->activeMask); }
    void NoteOff(int lane = 0)
    {
        // The voice is marked released before the envelope is told, so both agree when
        // ProcessNoteOff looks at the voice.
        data.GetVoice(lane).mNoteState = Voice::NoteReleased;
        adsr.ProcessNoteOff(&data.GetVoice(lane), params);
    }
    // The output is the clipped value the rest of the engine sees; Level below is the unclipped
    // one and can go above 1 during an overshoot.
    float Output(int lane = 0) const { return params->outputs[0].value[lane]; }
    int Stage(int lane = 0) const { return params->stage[lane]; }
    double Level(int lane = 0) const { return params->level[lane]; }

    EngineTestKit::TestTree tree;
    EngineTestKit::TestSourceData data;
    AnalogAdsr adsr;
    alignas(16) unsigned char memory[sizeof(S)];
    S* params = nullptr;
};

TEST(AnalogAdsr, ChildrenDescriptorsAndTables)
{
    AnalogAdsr bipolar(nullptr, false, "Analog ADSR", false);
    const char* const names[] = {"Trigger",      "Loop",        "Start From",    "Delay Time",      "Attack Time",
                                 "Hold Time",    "Decay Time",  "Sustain Level", "Release Time",    "Release Level",
                                 "Attack Curve", "Decay Curve", "Release Curve", "Attack Overshoot"};
    ASSERT_EQ(bipolar.GetNumChildObjects(), 14);
    for(int i = 0; i < 14; ++i)
        EXPECT_STREQ(bipolar.GetMutableChildObject(i)->GetName(), names[i]);
    EXPECT_EQ(bipolar.GetStartFrom().GetRawValue(), 1);
    EXPECT_EQ(bipolar.GetSustainLevel().GetRawValue(), 100);
    EXPECT_EQ(bipolar.GetAttackCurve().GetRawValue(), 30);
    EXPECT_EQ(bipolar.GetDecayCurve().GetRawValue(), 100);
    EXPECT_STREQ(bipolar.GetModulatorTypeName(), "Analog ADSR");
    EXPECT_EQ(bipolar.GetModulationSourceCategory(), ModulationSourceCategoryEG);
    EXPECT_EQ(bipolar.GetSubRateCost(), 1000);
    EXPECT_TRUE(bipolar.HasReleaseLevel());
    // The same storage name as AdsrEG, since both write the ADSR message; in a slot's message they
    // are told apart by the field that holds it.
    EXPECT_STREQ(bipolar.GetStorageTypeName(), "ADSR");

    // The last constructor argument makes the envelope unipolar, which drops the release level and
    // leaves 13 children instead of 14.
    AnalogAdsr unipolar(nullptr, true, "Analog ADSR", true);
    EXPECT_EQ(unipolar.GetNumChildObjects(), 13);
    EXPECT_FALSE(unipolar.HasReleaseLevel());
    EXPECT_TRUE(unipolar.GetTrigger()->IsTriggerAtNoteOnOffered());

    // 90000 ms, so the longest stage is 90 seconds.
    EXPECT_EQ(AnalogAdsr::TimeParamDesciptor.GetMaxValue(), 90000);
    EXPECT_EQ(ParameterDescriptorEGStartFrom::Instance.ConvertValueToText(ParameterValue::Int32(0)), "Zero");
    EXPECT_EQ(ParameterDescriptorEGStartFrom::Instance.ConvertValueToText(ParameterValue::Int32(1)), "Current Value");
    EXPECT_EQ(AnalogAdsr::AttackOvershootParamDescriptor.GetMaxValue(), 20);

    // From 10 to 50 the amounts follow 1 / (2^(curve / 10) - 1): curve 30 gives 1 / (8 - 1) = 1/7.
    // The ends are set apart from that formula, with 40 at curve 0 and exactly 0 at curve 100,
    // repeated at index 101.
    const struct
    {
        int index;
        float amount;
    } overshoots[] = {{0, 40.0f},         {10, 1.0f},  {20, 1.0f / 3.0f}, {30, 1.0f / 7.0f},
                      {50, 1.0f / 31.0f}, {100, 0.0f}, {101, 0.0f}};
    for(const auto& c : overshoots)
        EXPECT_FLOAT_EQ(OvershootAmountTable[(size_t) c.index], c.amount) << c.index;
    // 9.5 lies half way between entry 9 and entry 10, and entry 10 is 1.0, so the result is their
    // mean.
    EXPECT_FLOAT_EQ(AnalogAdsr::CalculateOvershoot(9.5f), (OvershootAmountTable[9] + 1.0f) / 2.0f) << "interpolated";

    // The variation draws index this table, so a changed entry would alter how stored patches
    // sound; the values are compared exactly.
    const float given[] = {-0.423435f, -0.630615f, -0.609066f, -0.230802f, 0.19268f, -0.543918f, -0.005599f, 0.250936f};
    for(int i = 0; i < 8; ++i)
        EXPECT_EQ(AnalogAdsrVariationTable[i], given[i]) << i;
}

TEST_F(AnalogAdsrRig, ZeroTimesJumpToFullLevelThenSustainThenRelease)
{
    Set(adsr.GetSustainLevel(), 50);
    Set(adsr.GetReleaseLevel(), -20);
    Start();
    // With no delay, attack or hold time, Start itself reaches the peak, before any tick has run.
    EXPECT_EQ(Output(), 1.0f) << "level 1 at once";
    EXPECT_EQ(Stage(), S::DecaySustain);
    Tick();
    EXPECT_FLOAT_EQ(Output(), 0.5f) << "the sustain level on the next tick";
    Tick();
    EXPECT_FLOAT_EQ(Output(), 0.5f);
    EXPECT_EQ(Stage(), S::DecaySustain);
    NoteOff();
    // Note-off does not move the output by itself; the change to the release level shows with this
    // tick.
    Tick();
    EXPECT_EQ(Stage(), S::Release);
    EXPECT_FLOAT_EQ(Output(), -0.2f) << "the release level on the first tick after note-off";
    EXPECT_EQ(Output(1), 0.0f) << "a lane that never started";
}

TEST_F(AnalogAdsrRig, AnOvershootingAttackClipsTheOutputAndHoldsAtItsPeak)
{
    // An overshoot of 20 percent puts the attack's peak at 1.2, while the output stops at 1.
    Set(adsr.GetAttackOvershoot(), 20);
    Set(adsr.GetAttackTime(), 1000);
    Set(adsr.GetHoldTime(), 100);
    Start();
    EXPECT_EQ(Stage(), S::Attack);
    int firstFull = -1;
    double previous = 0.0;
    // The attack is 750 ticks long; the limit of 1500 merely ends the loop if the stage never
    // changes.
    for(int tick = 1; tick <= 1500 && Stage() == S::Attack; ++tick)
    {
        Tick();
        ASSERT_GE(Level(), previous) << tick;
        ASSERT_LE(Output(), 1.0f);
        previous = Level();
        // Notes the first tick with full output. It must come before tick 750, as the level passes
        // 1 on its way to 1.2.
        if(firstFull < 0 && Output() == 1.0f)
            firstFull = tick;
    }
    EXPECT_GT(firstFull, 0);
    EXPECT_LT(firstFull, 750) << "full output before one second";
    EXPECT_EQ(Stage(), S::Hold) << "the level goes on to the peak";
    EXPECT_FLOAT_EQ((float) Level(), 1.2f);
    EXPECT_EQ(Output(), 1.0f);
    // 70 ticks stay short of the 75 that the hold lasts, and the 10 below bring the total to 80,
    // past its end.
    for(int tick = 0; tick < 70; ++tick)
        Tick();
    EXPECT_EQ(Stage(), S::Hold) << "0.1 s of hold is 75 ticks";
    EXPECT_FLOAT_EQ((float) Level(), 1.2f);
    for(int tick = 0; tick < 10; ++tick)
        Tick();
    EXPECT_EQ(Stage(), S::DecaySustain);
}

TEST_F(AnalogAdsrRig, ARetriggerFromZeroDropsToZeroForOneTick)
{
    Set(adsr.GetStartFrom(), 0);
    Set(adsr.GetSustainLevel(), 70);
    Start();
    // This tick takes the envelope from the peak to its sustain level, so the retrigger has a
    // value above zero to drop from.
    Tick();
    ASSERT_FLOAT_EQ(Output(), 0.7f);
    // Set after the first start, which could therefore jump straight to the peak; the retriggered
    // attack now takes 75 ticks and can be seen rising.
    Set(adsr.GetAttackTime(), 100);
    adsr.Retrigger(&data.GetVoice(0), params, false);
    EXPECT_EQ(Stage(), S::ToZero);
    Tick();
    EXPECT_EQ(Output(), 0.0f);
    EXPECT_EQ(Stage(), S::Attack);
    Tick();
    EXPECT_GT(Output(), 0.0f) << "the attack runs on the next tick";

    // The lane is in the middle of its attack here, so going through ToZero would be visible as a
    // different stage.
    Set(adsr.GetStartFrom(), 1);
    adsr.Retrigger(&data.GetVoice(0), params, false);
    EXPECT_EQ(Stage(), S::Attack) << "\"Current Value\" attacks from where it is";
}

TEST_F(AnalogAdsrRig, ADelayHoldsTheStartForItsTicks)
{
    Set(adsr.GetDelayTime(), 4); // 3 ticks
    Set(adsr.GetSustainLevel(), 50);
    Start();
    // The delay counts down as a fraction from 1 to 0, not in ticks; with 3 ticks each step is
    // about a third, and the remainder left by rounding can cost one more tick.
    EXPECT_EQ(params->delayRemaining[0], 1.0f);
    EXPECT_EQ(Output(), 0.0f);
    int ticks = 0;
    while(params->delayRemaining[0] != 0.0f && ticks < 10)
    {
        Tick();
        ++ticks;
    }
    EXPECT_GE(ticks, 3) << "4 ms is three ticks, the countdown's rounding may add one";
    EXPECT_LE(ticks, 4);
    EXPECT_EQ(Stage(), S::Attack);

    // Lane 1 starts with no delay and zero times, so it is at full level at once.
    Set(adsr.GetDelayTime(), 0);
    Start(1);
    EXPECT_EQ(params->delayRemaining[1], 0.0f);
    EXPECT_EQ(Output(1), 1.0f);
}

TEST_F(AnalogAdsrRig, CurvesChooseHowBentASegmentIs)
{
    Set(adsr.GetAttackTime(), 1000);
    const struct
    {
        int curve;
        // An exponential that aims at 1 + 1/7, the table amount for curve 30, and reaches 1 at
        // tick 750 is at about 0.74 on tick 375, inside the middle window. Curve 0 is close to a
        // straight line, hence about 0.5.
        float low, high; // the output half way through the attack
    } cases[] = {{0, 0.48f, 0.52f}, {30, 0.7f, 0.78f}, {100, 0.88f, 0.92f}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.curve);
        Set(adsr.GetAttackCurve(), c.curve);
        // Each case restarts the same lane in mid-attack; the windows hold only if the start
        // begins again from zero.
        Start();
        for(int tick = 0; tick < 375; ++tick)
            Tick();
        EXPECT_GT(Output(), c.low);
        EXPECT_LT(Output(), c.high);
    }
}

TEST_F(AnalogAdsrRig, ALongTimeConvergesWithoutPassingItsTarget)
{
    Set(adsr.GetSustainLevel(), 0);
    // 90 s is 67500 ticks, so each step is tiny and a rounding error could stall the level or
    // carry it past the target.
    Set(adsr.GetDecayTime(), 90000);
    Set(adsr.GetDecayCurve(), 50);
    Set(adsr.GetLoop(), 1); // the decay then ends at the sustain level
    Start();
    double previous = Level();
    int tick = 0;
    // The limit of 92 seconds leaves room for the tolerance of one second checked at the end.
    for(; tick < 92 * 750 && Stage() == S::DecaySustain; ++tick)
    {
        Tick();
        ASSERT_LE(Level(), previous);
        ASSERT_GE(Level(), 0.0);
        previous = Level();
    }
    EXPECT_EQ(Stage(), S::Release);
    // The level must land on the target exactly, not merely approach it, or the stage would have
    // no clear end.
    EXPECT_EQ(Level(), 0.0);
    EXPECT_NEAR(tick, 90 * 750, 750) << "about 90 seconds";
}

TEST_F(AnalogAdsrRig, LoopingCyclesWhileTheNoteIsHeld)
{
    Set(adsr.GetLoop(), 1);
    // 10 ms is 7.5 ticks, so a cycle of four stages takes roughly 30 ticks and the 200 ticks below
    // cover several cycles; the checks need two.
    Set(adsr.GetAttackTime(), 10);
    Set(adsr.GetHoldTime(), 10);
    Set(adsr.GetDecayTime(), 10);
    Set(adsr.GetReleaseTime(), 10);
    Set(adsr.GetSustainLevel(), 50);
    Start();
    std::vector<int> stages;
    for(int tick = 0; tick < 200; ++tick)
    {
        Tick();
        // Records a stage only when it changes, so the list shows the order of stages and not
        // their length.
        if(stages.empty() || stages.back() != Stage())
            stages.push_back(Stage());
    }
    ASSERT_GE(stages.size(), 8u);
    const int cycle[] = {S::Attack, S::Hold, S::DecaySustain, S::Release};
    for(size_t i = 0; i < 8; ++i)
        EXPECT_EQ(stages[i], cycle[i % 4]) << i;

    NoteOff();
    // 100 ticks are far more than the rest of a cycle, so a loop that ignored the note-off would
    // have started another attack or left a nonzero level.
    for(int tick = 0; tick < 100; ++tick)
        Tick();
    EXPECT_EQ(Stage(), S::Release) << "the cycling ends";
    EXPECT_EQ(Output(), 0.0f);
}

TEST_F(AnalogAdsrRig, ALaneReleasedAtItsStartReleasesOnReachingTheSustainLevel)
{
    Set(adsr.GetSustainLevel(), 50);
    Set(adsr.GetDecayTime(), 20);
    // The voice is released before Start, so no ProcessNoteOff call will follow; the lane has to
    // remember the release itself.
    data.GetVoice(0).mNoteState = Voice::NoteReleased;
    Start();
    EXPECT_NE(params->releasedAtStart[0], 0);
    int tick = 0;
    while(Stage() == S::DecaySustain && tick < 100)
    {
        Tick();
        ++tick;
    }
    EXPECT_EQ(Stage(), S::Release);
    // The decay of 20 ms is 15 ticks; it runs in full before the release, and the limit of 30
    // rules out waiting at the sustain level.
    EXPECT_LT(tick, 30);
}

TEST_F(AnalogAdsrRig, VoiceVariationDrawsRepeatForAVoiceAndIndex)
{
    Voice& voice = data.GetVoice(2);
    voice.mVariationKey = 77;
    adsr.InitializeVoiceVariation(&voice, params, 5);
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    // The hash mixes the voice's key with the index, 77 and 5, and each draw then mixes in its own
    // number i. The casts keep every index within a byte, so the table is never read past its end.
    const uint8_t hash = table[table[(uint8_t) (5 ^ table[77])]];
    float first[5];
    for(int i = 0; i < 5; ++i)
    {
        first[i] = params->variations[i][2];
        EXPECT_EQ(first[i], AnalogAdsrVariationTable[table[(uint8_t) (hash ^ i)]]) << i;
    }
    // Drawing for index 6 in between overwrites the values, so the match below comes from
    // computing them again and not from leftovers.
    adsr.InitializeVoiceVariation(&voice, params, 6);
    adsr.InitializeVoiceVariation(&voice, params, 5);
    for(int i = 0; i < 5; ++i)
        EXPECT_EQ(params->variations[i][2], first[i]);
    EXPECT_EQ(params->variations[0][0], 0.0f) << "other lanes keep theirs";

    // Without voice-variation settings the draws change no time: a 4 ms delay still counts its ticks.
    params->variations[0].SetLane(0, -0.9f);
    Set(adsr.GetDelayTime(), 4);
    Start();
    int ticks = 0;
    while(params->delayRemaining[0] != 0.0f && ticks < 10)
    {
        Tick();
        ++ticks;
    }
    // Scaled by 1 - 0.9 x 0.4 = 0.64, the delay would be 2.56 ms or about 2 ticks, so the lower
    // bound would catch a scaling applied without settings.
    EXPECT_GE(ticks, 3);
    EXPECT_LE(ticks, 4);

    // With settings the times scale by 1 + draw x 0.4 x "Master" x "Envelope": 40 ms x (1 - 0.9 x 0.4) = 25.6 ms.
    VoiceVariationSettings settings;
    settings.GetMaster().SetValue(ParameterValue::Int32(100), Object::Internal);
    settings.GetEnvelope().SetValue(ParameterValue::Int32(100), Object::Internal);
    data.variationSettings = &settings;
    // Unscaled, 40 ms would take 30 ticks, well above the upper limit of 20 below.
    Set(adsr.GetDelayTime(), 40);
    Start();
    ticks = 0;
    while(params->delayRemaining[0] != 0.0f && ticks < 100)
    {
        Tick();
        ++ticks;
    }
    EXPECT_GE(ticks, 19) << "25.6 ms is 19.2 ticks";
    EXPECT_LE(ticks, 20);
}

TEST(AnalogAdsr, StoreRecallAndTheSlot)
{
    AnalogAdsr adsr(nullptr, false, "Analog ADSR", false);
    adsr.GetAttackTime().SetValue(ParameterValue::Int32(1500), Object::Internal);
    // Curves are stored in tenths of their raw value, so 45 becomes 4.5, and times in seconds, so
    // 1500 becomes 1.5.
    adsr.GetDecayCurve().SetValue(ParameterValue::Int32(45), Object::Internal);
    adsr.GetReleaseLevel().SetValue(ParameterValue::Int32(-30), Object::Internal);
    adsr.GetStartFrom().SetValue(ParameterValue::Int32(0), Object::Internal);
    VelkProtocolMessage::ADSR stored;
    adsr.Store(stored);
    EXPECT_FLOAT_EQ(stored.attack_time_secs().value(), 1.5f);
    EXPECT_FLOAT_EQ(stored.decay_curve().value(), 4.5f);
    ASSERT_TRUE(stored.has_release_level_percent());
    EXPECT_FLOAT_EQ(stored.release_level_percent().value(), -30.0f);
    EXPECT_EQ(stored.start_from().value(), VelkProtocolMessage::ADSR::START_FROM_ZERO);
    EXPECT_TRUE(stored.has_trigger());

    AnalogAdsr unipolar(nullptr, false, "Analog ADSR", true);
    VelkProtocolMessage::ADSR withoutReleaseLevel;
    unipolar.Store(withoutReleaseLevel);
    EXPECT_FALSE(withoutReleaseLevel.has_release_level_percent());

    Context context;
    ModulatorSlotTest::ModulatorTestPatch patch(&context);
    patch.AddSlots({kAnalogAdsrSlotType});
    VelkProtocolMessage::Modulator message;
    // Storing a real slot of this type first fills in the slot's own fields; its envelope message
    // is then replaced by the one stored above.
    patch.Slot(0).Store(message);
    *message.mutable_analog_adsr() = stored;
    ModulatorSlotTest::ModulatorTestPatch other(&context);
    // The target slot starts as type 0, so the recall must switch its type before it can restore
    // the values.
    other.AddSlots({0});
    other.Slot(0).Recall(message);
    auto* recalled = dynamic_cast<AnalogAdsr*>(other.Slot(0).GetDynamicObject());
    ASSERT_NE(recalled, nullptr);
    EXPECT_TRUE(recalled->HasReleaseLevel()) << "the slot builds the bipolar form";
    EXPECT_EQ(recalled->GetAttackTime().GetRawValue(), 1500);
    EXPECT_EQ(recalled->GetDecayCurve().GetRawValue(), 45);
    EXPECT_EQ(recalled->GetReleaseLevel().GetRawValue(), -30);
    EXPECT_EQ(recalled->GetStartFrom().GetRawValue(), 0);

    // Raw 0 means "Zero", so an absent field must not simply recall as 0 here.
    stored.clear_start_from();
    recalled->Recall(stored);
    EXPECT_EQ(recalled->GetStartFrom().GetRawValue(), 1) << "no start_from recalls \"Current Value\"";
    EXPECT_FALSE(recalled->ReadFromBuffer("\x0a\xff"));
    EXPECT_EQ(recalled->GetAttackTime().GetRawValue(), 1500) << "an unparsable buffer changes nothing";
}
} // namespace AnalogAdsrTest
