/*
 * Runs an LFO tick by tick and checks its phase, output and jump per voice lane. The fixture owns
 * the LFO, the patch above it, the source data and one parameter block. Tests set parameters,
 * start a lane, tick, and read the block directly. Each tick advances the clocks first and then
 * processes the active lanes. Later cases bring in what a start or retrigger also depends on:
 * reference voices, the trigger's source, voice variation settings and the program patch.
 */
#include "EngineTestKit.h"
#include "TestProgramPatch.h"
#include "Util/PearsonHashGenerator.h"
#include "Voice/Program.h"
#include "Voice/VoiceInitialState.h"
#include "Voice/VoiceVariationSettings.h"
#include "SubRate/Components/Modulator/LFO/LFO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace Orvane;

namespace LfoProcessingTest
{
static_assert(EngineTestKit::FitsCommonModulatorBuffer<LfoSubRateParams>);

// A cycle is 2^31 phase units and there are 750 ticks a second, so 2 x 2147483648 / 750 =
// 5726623.06, cut to a whole number.
constexpr int32_t kTwoHertzIncrement = 5726623;

float TriangleAt(int64_t phase)
{
    // Moves the phase on by three quarters of a cycle and wraps it, which puts the zero crossing
    // at phase 0 and the peak at 0x20000000. Phase 0 gives 0x60000000, which is 1.5 x 2^30, and so
    // 2 x 0.5 - 1 = 0. The sum needs 64 bits, because it passes the 32-bit limit within the 200
    // ticks tested.
    const int64_t shifted = (phase + 0x60000000) & 0x7fffffff;
    return 2.0f * std::fabs((float) shifted / 1073741824.0f - 1.0f) - 1.0f;
}

// The LFO takes a pointer to the patch in its constructor, so the tree must stay declared before
// it. The parameter block lives in memory and is built once, which means that tests restarting a
// lane reuse the same block.
struct LfoFixture : ::testing::Test
{
    LfoFixture() : lfo(&tree.patch, 1, true)
    {
        Object* child = &lfo;
        tree.patch.AddChildObjects(&child, 1, -1);
        lfo.GetTrigger()->GetEnable().SetValue(ParameterValue::Int32(0), Object::Internal); // note-on only
        params = static_cast<LfoSubRateParams*>(lfo.CreateModulatorSubRateParams(memory));
    }
    void Set(Object& parameter, int value) { parameter.SetValue(ParameterValue::Int32(value), Object::Internal); }
    void Start(int lane = 0) { lfo.DoStartProcessing(&data, params, lane); }
    float Value(int lane = 0) const { return params->outputs[0].value[lane]; }
    float Jump(int lane = 0) const { return params->outputs[0].second[lane]; }
    void Tick()
    {
        // Clocks move first, because a tempo-synced LFO takes its step from the clocks that passed
        // since the previous tick.
        data.AdvanceClocks();
        lfo.ProcessSubRate(&data, params, params->activeMask);
    }

    EngineTestKit::FixedCycleCounter counter;
    EngineTestKit::TestTree tree;
    EngineTestKit::TestSourceData data;
    LFO lfo;
    alignas(16) unsigned char memory[sizeof(LfoSubRateParams)];
    LfoSubRateParams* params = nullptr;
};

TEST_F(LfoFixture, FreeRunningTriangleAtTwoHertz)
{
    Start();
    EXPECT_EQ(params->activeMask[0], -1);
    EXPECT_EQ(params->trigger.triggered[0], -1);
    EXPECT_EQ(Value(), 0.0f);
    // 200 ticks are a little over half of the 375 that make a cycle, so both the rising and the
    // falling part are covered without a wrap.
    for(int tick = 1; tick <= 200; ++tick)
    {
        Tick();
        ASSERT_NEAR(Value(), TriangleAt((int64_t) tick * kTwoHertzIncrement), 1e-6f) << tick;
    }
    EXPECT_EQ(Value(1), 0.0f) << "a lane that never started";
}

// Degrees map to fractions of 2^31 and negative angles wrap: -90 is three quarters, 0x60000000,
// and both 180 and -180 are one half, 0x40000000. The random waveforms begin at 0 whatever the
// angle or the random switch says.
TEST_F(LfoFixture, StartPhasesAndRandomWaveforms)
{
    const struct
    {
        int waveform;
        int degrees;
        bool random;
        int32_t phase;
    } cases[] = {
        {LfoWaveformTriangle, -90, false, 0x60000000},
        {LfoWaveformTriangle, 180, false, 0x40000000},
        {LfoWaveformTriangle, -180, false, 0x40000000},
        {LfoWaveformRandomLevel, -90, false, 0},
        {LfoWaveformRandomTimeVector, 90, true, 0},
    };
    for(const auto& c : cases)
    {
        Set(lfo.GetWaveform(), c.waveform);
        Set(lfo.GetStartPhase(), c.degrees);
        Set(lfo.GetStartPhaseRandom(), c.random ? 1 : 0);
        Start();
        EXPECT_EQ(params->phase[0], c.phase) << c.waveform << " " << c.degrees;
    }
    Set(lfo.GetWaveform(), LfoWaveformTriangle);
    Set(lfo.GetStartPhase(), -90);
    Set(lfo.GetStartPhaseRandom(), 0);
    Start();
    EXPECT_FLOAT_EQ(Value(), -1.0f) << "the start's output is the waveform at the start phase";
}

TEST_F(LfoFixture, FadeAndDelay)
{
    Set(lfo.GetWaveform(), LfoWaveformSquare); // +1 over the first half
    // Four ticks of fade raise the level by a quarter each. The square stays at +1 for all the
    // ticks run here, so the output shows the fade level itself.
    Set(lfo.GetFade(), 4);
    Start();
    EXPECT_EQ(Value(), 0.0f) << "a fade starts from nothing";
    const float levels[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for(const float level : levels)
    {
        Tick();
        EXPECT_FLOAT_EQ(Value(), level);
    }

    Set(lfo.GetFade(), 0);
    // Delays of 0 and 1 behave alike, as the first tick after the start is the first one processed
    // in both cases.
    for(const int delay : {0, 1})
    {
        Set(lfo.GetDelay(), delay);
        Start();
        EXPECT_FLOAT_EQ(Value(), 1.0f) << "full level from the start without a fade";
        const int32_t phase = params->phase[0];
        Tick();
        EXPECT_EQ(params->phase[0], phase + kTwoHertzIncrement) << "processed from the next tick, delay " << delay;
    }
    // With a delay of 3 the phase and output stand still for two ticks, and the third tick takes
    // the first step.
    Set(lfo.GetDelay(), 3);
    Start();
    Tick();
    Tick();
    EXPECT_EQ(params->phase[0], 0);
    EXPECT_EQ(Value(), 0.0f) << "delaying lanes read 0";
    Tick();
    EXPECT_EQ(params->phase[0], kTwoHertzIncrement);
    EXPECT_FLOAT_EQ(Value(), 1.0f);
}

TEST_F(LfoFixture, ARetriggerReportsTheJumpToTheStartPhase)
{
    Set(lfo.GetWaveform(), LfoWaveformSawUp);
    Start();
    for(int tick = 0; tick < 100; ++tick)
        Tick();
    const float before = Value();
    lfo.Retrigger(&data.GetVoice(0), params, false);
    EXPECT_EQ(params->phase[0], 0);
    EXPECT_FLOAT_EQ(Value(), -1.0f);
    // The jump is the new value minus the old one, held at -1 from below. Falling from 0.2 to -1
    // would be -1.2 and is reported as -1.
    EXPECT_FLOAT_EQ(Jump(), std::max(-1.0f, -1.0f - before));

    for(int tick = 0; tick < 10; ++tick)
        Tick();
    const int32_t phase = params->phase[0];
    lfo.Retrigger(&data.GetVoice(0), params, true);
    EXPECT_EQ(params->phase[0], phase) << "legato does nothing";
}

TEST_F(LfoFixture, TempoSyncFollowsTheClock)
{
    data.SetTempo(120.0);
    Set(lfo.GetMidiSync().GetTempoSync(), 1);
    Set(lfo.GetWaveform(), LfoWaveformSawUp);
    Start();
    int ticks = 0;
    do
    {
        Tick();
        ++ticks;
    } while(params->wrapMask[0] == 0 && ticks < 1000);
    EXPECT_EQ(ticks, 375) << "a quarter note is 24 clocks, 375 ticks at 120 BPM";

    // The built-in control drives the note length to the shortest (+1) while the LFO serves as built-in modulation.
    lfo.IncrementUsedAsBuiltInModulation();
    data.channel.builtInControls[2] = 1.0f;
    data.builtInControlIndex = 2;
    Start();
    ticks = 0;
    do
    {
        Tick();
        ++ticks;
    } while(params->wrapMask[0] == 0 && ticks < 1000);
    // At 0.064 clocks a tick, 2 clocks take 31.25 ticks, so the wrap falls in the 32nd.
    EXPECT_EQ(ticks, 32) << "a 1/32 triplet is 2 clocks";

    // Without sync the control drives the frequency to 32 Hz.
    Set(lfo.GetMidiSync().GetTempoSync(), 0);
    Start();
    Tick();
    EXPECT_EQ(params->phase[0], LFO::FreeRunIncrement(FloatVectorBase(32000.0f), FloatVectorBase(1.0f), 1)[0]);
}

TEST_F(LfoFixture, ReferenceVoicesAndPatchMode)
{
    Set(lfo.GetWaveform(), LfoWaveformSine);
    Start(0);
    for(int tick = 0; tick < 40; ++tick)
        Tick();

    // Sync Notes: lane 1 takes over lane 0 as it stands, outputs included, and goes on from there.
    Set(lfo.GetSyncNotes(), 1);
    EXPECT_TRUE(lfo.StartProcessingWantsReferenceVoice(&data.GetVoice(1)));
    // Source and destination are the same block here, with lane 0 as the reference and lane 1 as
    // the lane of the new voice.
    lfo.StartProcessingWithReferenceVoice(&data.GetVoice(1), params, params, 0, 0);
    EXPECT_EQ(params->phase[1], params->phase[0]);
    EXPECT_EQ(Value(1), Value(0));
    EXPECT_EQ(params->syncNotes[1], 1);
    Tick();
    EXPECT_EQ(params->phase[1], params->phase[0]);
    EXPECT_EQ(Value(1), Value(0));

    // Patch mode: a note-on starts lane 0 only when the trigger's source has passed the threshold.
    Set(lfo.GetSyncNotesMode(), 1);
    EXPECT_TRUE(lfo.VoiceModulatorUsingPatchMode());
    Set(lfo.GetStartPhase(), 90);
    ModulatorTrigger& trigger = *lfo.GetTrigger();
    Set(trigger.GetEnable(), 1);
    Set(trigger.GetSourceSelector(), EngineTestKit::TestPatch::kLaneSourceId);
    Set(trigger.GetThreshold(), 50);
    // The threshold is 50 percent, so 0.25 leaves the phase running and 0.75 restarts it at 90
    // degrees, a quarter of 2^31.
    tree.patch.laneSource.Set(0.25f);
    const int32_t running = params->phase[0];
    lfo.NotifyPatchProcessNoteOn(&data, params);
    EXPECT_EQ(params->phase[0], running);
    tree.patch.laneSource.Set(0.75f);
    lfo.NotifyPatchProcessNoteOn(&data, params);
    EXPECT_EQ(params->phase[0], 0x20000000);
}
TEST_F(LfoFixture, VoiceVariationDrawsRepeatAndScaleTheStart)
{
    Voice& voice = data.GetVoice(2);
    voice.mVariationKey = 0x5a;
    lfo.InitializeVoiceVariation(&voice, params, 7);
    const float frequency = params->frequencyVariation[2];
    const float delay = params->delayVariation[2];
    const float fade = params->fadeVariation[2];
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    // Rebuilds the expected draw by hand: the voice's key goes through the table, is combined with
    // the seed 7 and is hashed twice more. Flipping one of the low two bits then gives delay and
    // fade draws of their own from the same hash.
    const uint8_t hash = table[table[7 ^ table[0x5a]]];
    EXPECT_EQ(frequency, LfoVariationTable[table[hash]]);
    EXPECT_EQ(delay, LfoVariationTable[table[hash ^ 1]]);
    EXPECT_EQ(fade, LfoVariationTable[table[hash ^ 2]]);
    EXPECT_EQ(params->frequencyVariation[0], 0.0f) << "only the voice's lane";
    lfo.InitializeVoiceVariation(&voice, params, 7);
    EXPECT_EQ(params->frequencyVariation[2], frequency);
    lfo.InitializeVoiceVariation(&voice, params, 8);
    EXPECT_NE(params->frequencyVariation[2], frequency);

    // The start's delay grows by 0.4 x "Master" x "LFO" x the lane's delay draw.
    VoiceVariationSettings settings;
    settings.GetMaster().SetValue(ParameterValue::Int32(100), Object::Internal);
    settings.GetLfo().SetValue(ParameterValue::Int32(100), Object::Internal);
    data.variationSettings = &settings;
    // A fixed draw replaces the hashed one to make the result predictable: 100 x (1 + 0.4 x 1 x 1
    // x 0.5) = 120 ticks. Without settings the delay stays at 100.
    params->delayVariation.SetLane(2, 0.5f);
    Set(lfo.GetDelay(), 100);
    Start(2);
    EXPECT_EQ(params->delayCountdown[2], 120);
    data.variationSettings = nullptr;
    Start(2);
    EXPECT_EQ(params->delayCountdown[2], 100);
}

TEST_F(LfoFixture, SyncNotesRetriggerAsksTheProgramPatch)
{
    EngineTestKit::TestProgramPatchVoiceModel model;
    Program program(&tree.context);
    auto& patch = static_cast<EngineTestKit::TestProgramPatch&>(*program.AddPatch(model));
    VoiceInitialState state{&patch};
    Voice& voice = data.GetVoice(0);
    // Points at a local while the voice belongs to the fixture, which lives longer. The pointer is
    // therefore cleared before the test ends.
    voice.mInitialState = &state;

    Set(lfo.GetSyncNotes(), 1);
    Start();
    for(int tick = 0; tick < 10; ++tick)
        Tick();
    const int32_t phase = params->phase[0];
    patch.blocks.retriggerSyncNotesVoice = false;
    lfo.Retrigger(&voice, params, false);
    EXPECT_EQ(params->phase[0], phase);
    patch.blocks.retriggerSyncNotesVoice = true;
    lfo.Retrigger(&voice, params, false);
    EXPECT_EQ(params->phase[0], 0);

    // With Sync Notes off the patch is not asked.
    Set(lfo.GetSyncNotes(), 0);
    // Moves the phase away from 0, where the last retrigger left it. Otherwise the final check
    // would pass even if the retrigger did nothing.
    Tick();
    patch.blocks.retriggerSyncNotesVoice = false;
    lfo.Retrigger(&voice, params, false);
    EXPECT_EQ(params->phase[0], 0);
    voice.mInitialState = nullptr;
}
} // namespace LfoProcessingTest
