/*
 * Checks the envelope generators bottom up: first the curve table, then the descriptors that turn
 * curve, level and time values into text, storage and control positions, and last the stage
 * machine of GeneralEG and AdsrEG. A stage test sets parameters on a Rig, calls Start, and then
 * alternates edits with Tick while it reads stage, output, jump and duration of lane 0 from the
 * rig's block. Many outputs are compared exactly, so the expected values come from
 * ReferenceSegment or ReferenceShape and not from rounded literals. A change made between two
 * ticks shows in the second one.
 */
#include "EnvelopeTestSupport.h"
#include "SubRate/Components/Modulator/EG/AdsrEG.h"
#include "SubRate/Components/Modulator/EG/EGParameterDescriptors.h"
#include "SubRate/Components/Modulator/EG/GeneralEG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace EnvelopeCoreTest
{
using namespace EnvelopeTest;

// Each row needs 1026 entries: at phase kPhaseEnd the index is 0x80000000 >> 21 = 1024, and the
// interpolation also reads entry 1025. That last entry must be 1.0 so the read at the end of a
// segment stays at the target.
TEST(EGCurveTable, RowsRiseFromZeroToOneAndHoldTheListedEntries)
{
    struct Entry
    {
        int row;
        int index;
        float value;
    };
    // Spot checks at a quarter, half and three quarters of the phase, for the straightest listed
    // row, a middle one and the most curved one.
    const Entry listed[] = {
        {0, 256, 0.28920117f},  {0, 512, 0.55052304f},  {0, 768, 0.78665328f},
        {4, 256, 0.53333664f},  {4, 512, 0.79999977f},  {4, 768, 0.93333012f},
        {10, 256, 0.82403046f}, {10, 512, 0.96970022f}, {10, 768, 0.99545109f},
    };
    for(const Entry& entry : listed)
    {
        EXPECT_NEAR(EGBase::CurveTable[entry.row][entry.index], entry.value, 0.000021f)
            << "row " << entry.row << " entry " << entry.index;
    }
    for(int k = 0; k < EGBase::kNumCurves; ++k)
    {
        SCOPED_TRACE(k);
        const auto& row = EGBase::CurveTable[static_cast<size_t>(k)];
        EXPECT_EQ(row[0], 0.0f);
        EXPECT_NEAR(row[1024], 1.0f, 1e-6f);
        EXPECT_EQ(row[1025], 1.0f);
        for(int i = 1; i <= 1024; ++i)
        {
            // Strictly rising, so a segment has no flat step within the table. The assert leaves
            // the test at the first bad entry instead of reporting up to 1024 of them.
            ASSERT_GT(row[i], row[i - 1]) << i;
        }
        if(k > 0)
        {
            // Rows share both end points, so they are compared early, at entry 64 or 1/16 of the
            // phase. The order matters because a higher curve number has to mean a faster
            // beginning.
            EXPECT_GT(row[64], EGBase::CurveTable[static_cast<size_t>(k - 1)][64]) << "more curved: faster at first";
        }
    }
}

// Whole-number curves and tenths cover the same stored range: 6 is stored as 6.0 by the first
// descriptor, and 35 as 3.5 by the second, whose scale is 10.
TEST(EGDescriptors, CurvesShowTheirUnitsAndEnds)
{
    const ParameterDescriptorEGCurve& curve = ParameterDescriptorEGCurve::Instance;
    EXPECT_STREQ(curve.GetName(), "EG Curve Integer");
    EXPECT_EQ(curve.GetMinValue(), 0);
    EXPECT_EQ(curve.GetMaxValue(), 10);
    EXPECT_EQ(curve.GetScale(), 1);
    EXPECT_TRUE(curve.CanModulate());
    EXPECT_FALSE(curve.ShouldSmooth());
    EXPECT_EQ(curve.ConvertValueToText(ParameterValue::Int32(0)), "0 (linear)");
    EXPECT_EQ(curve.ConvertValueToText(ParameterValue::Int32(6)), "6");
    EXPECT_EQ(curve.ConvertValueToText(ParameterValue::Int32(10)), "10 (exp/log)");
    // The label in brackets is ignored when text is read back; the number alone decides, even
    // where the label belongs to 10.
    EXPECT_EQ(curve.ConvertTextToValue("7 (exp/log)").GetInt32(), 7);
    EXPECT_FLOAT_EQ(curve.ConvertValueToStorage(ParameterValue::Int32(6)).GetFloat(), 6.0f);

    const ParameterDescriptorEGCurveTenths& tenths = ParameterDescriptorEGCurveTenths::Instance;
    EXPECT_STREQ(tenths.GetName(), "EG Curve Tenths");
    EXPECT_EQ(tenths.GetMaxValue(), 100);
    EXPECT_EQ(tenths.GetScale(), 10);
    EXPECT_TRUE(tenths.CanModulate());
    EXPECT_TRUE(tenths.ShouldSmooth());
    EXPECT_EQ(tenths.ConvertValueToText(ParameterValue::Int32(35)), "3.5");
    EXPECT_EQ(tenths.ConvertValueToText(ParameterValue::Int32(100)), "10.0");
    EXPECT_FLOAT_EQ(tenths.ConvertValueToStorage(ParameterValue::Int32(35)).GetFloat(), 3.5f);
}

// Bipolar levels show their sign in text, unipolar ones do not. The unipolar level stays within 0
// to 100 while its modulation intensity may reach 150 either way.
TEST(EGDescriptors, LevelsAreBipolarOrUnipolarWithAnExtendedIntensity)
{
    const ParameterDescriptorEGBipolarLevel& bipolar = ParameterDescriptorEGBipolarLevel::Instance;
    EXPECT_STREQ(bipolar.GetName(), "EG Level Bipolar");
    EXPECT_EQ(bipolar.GetMinValue(), -100);
    EXPECT_EQ(bipolar.GetMaxValue(), 100);
    EXPECT_EQ(bipolar.ConvertValueToText(ParameterValue::Int32(50)), "+50");
    EXPECT_EQ(bipolar.ConvertValueToText(ParameterValue::Int32(-50)), "-50");
    EXPECT_TRUE(bipolar.CanModulate());
    EXPECT_TRUE(bipolar.ShouldSmooth());

    const ParameterDescriptorEGUnipolarExtendedLevel& unipolar = ParameterDescriptorEGUnipolarExtendedLevel::Instance;
    EXPECT_STREQ(unipolar.GetName(), "EG Level Unipolar Extended");
    EXPECT_EQ(unipolar.GetMinValue(), 0);
    EXPECT_EQ(unipolar.GetMaxValue(), 100);
    EXPECT_EQ(unipolar.ConvertValueToText(ParameterValue::Int32(50)), "50");
    EXPECT_TRUE(unipolar.ShouldSmooth());
    const auto* intensity = dynamic_cast<const EGUnipolarExtendedLevelModulationIntensityParameterDescriptor*>(
        unipolar.GetModulationIntensityDescriptor());
    // Stops here if the cast fails, since the next checks dereference the pointer.
    ASSERT_NE(intensity, nullptr);
    EXPECT_EQ(intensity->GetMinValue(), -150);
    EXPECT_EQ(intensity->GetMaxValue(), 150);
    EXPECT_EQ(intensity->GetMagnitude(), 100u) << "levels still read as value / 100";

    // Read normalized by an envelope: value / 100, clamped to the level's range with its modulations.
    Rig<GeneralEG> unipolarEnvelope(1, true, "EG", false, true);
    // The slope stage's level is the sustain level; the modulated reads below follow from the 40
    // set here.
    IntParameter& sustain = unipolarEnvelope.Stage(EGBase::SlopeStage).level;
    unipolarEnvelope.Set(sustain, 40);
    unipolarEnvelope.AddLaneSourceModulation(sustain, 150);
    // 0.40 + 1.50 * 0.2 = 0.70, which lies inside the range and so passes unclamped.
    unipolarEnvelope.tree.patch.laneSource.Set(0.2f);
    EXPECT_FLOAT_EQ(unipolarEnvelope.envelope->GetModulatedLevel(4, &unipolarEnvelope.data, 0), 0.7f);
    // 0.40 - 1.50 = -1.10, which is clamped to 0 because this envelope's levels are unipolar.
    unipolarEnvelope.tree.patch.laneSource.Set(-1.0f);
    EXPECT_FLOAT_EQ(unipolarEnvelope.envelope->GetModulatedLevel(4, &unipolarEnvelope.data, 0), 0.0f);
}

// A time is a count of envelope ticks, and a tick is 64 * subRateModulo samples at 48 kHz. The
// taper has points at control positions 0, 0.25, 0.5, 0.75 and 1, and the values there must
// convert in both directions.
TEST(EGDescriptors, TimesCountTicksOfTheEnvelopeAlongAFivePointTaper)
{
    struct TaperCase
    {
        int subRateModulo;
        // Stands for 0.1 s with modulo 1 and 7 but 0.5 s with 8 and 16, so it is listed by hand
        // and not derived from the rate.
        int quarter; // ticks at control position 0.25
        // 90 seconds in ticks, with a fraction going up: 90 * 93.75 = 8437.5 becomes 8438.
        int maximum;
    };
    const TaperCase cases[] = {
        {1, 75, 67500}, // 0.1 s at 750 ticks per second
        {7, 10, 9643},  // 0.1 s at 107.14 ticks per second
        {8, 46, 8438},  // 0.5 s at 93.75 ticks per second
        {16, 23, 4219},
    };
    for(const TaperCase& c : cases)
    {
        SCOPED_TRACE(c.subRateModulo);
        const EGTimeParameterDescriptor descriptor(c.subRateModulo, false);
        const float scale = 48000.0f / (64.0f * static_cast<float>(c.subRateModulo));
        EXPECT_STREQ(descriptor.GetName(), "EG Time");
        EXPECT_EQ(descriptor.GetMinValue(), 0);
        EXPECT_EQ(descriptor.GetMaxValue(), c.maximum);
        const float positions[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
        // The middle points are 1 s and 5 s with the fraction cut off. For modulo 7 the rate is
        // 107.14, which gives 107 and 535.
        const int values[] = {0, c.quarter, static_cast<int>(scale), static_cast<int>(5.0f * scale), c.maximum};
        for(int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(descriptor.TransformControlPositionToValue(positions[i], false, 1.0f).GetInt32(), values[i]);
            // The truncated tick counts must map back to the exact positions, so the taper's
            // points are the whole numbers themselves, not the seconds they came from.
            EXPECT_FLOAT_EQ(descriptor.TransformValueToControlPosition(ParameterValue::Int32(values[i])), positions[i]);
        }
    }
    // The second argument selects a release time. Its range is the same 67500 ticks; only the
    // ceiling for lengthening differs. 375 ticks at 750 per second are stored as 0.5 s.
    const EGTimeParameterDescriptor release(1, true);
    EXPECT_EQ(release.GetMaxValue(), 67500);
    EXPECT_FLOAT_EQ(release.ConvertValueToStorage(ParameterValue::Int32(375)).GetFloat(), 0.5f);
    // Lengthening adjustments reach 11 seconds for releases, 90 for the other stages.
    EXPECT_FLOAT_EQ(release.GetLogTimeCeiling(), std::log(8250.0f));
    EXPECT_FLOAT_EQ(EGTimeParameterDescriptor(1, false).GetLogTimeCeiling(), std::log(67500.0f));
}

// Edge cases of the stage machine, each a script on a multi-stage envelope (c = 1, bipolar, note-on triggering on):
// setup before the start, actions before ticks, and the output expected after the start (tick 0) or a tick.
struct Expected
{
    // 0 is the state right after Start, before any tick; n is the state after the nth tick.
    int tick;
    float value;
    // Compared with the block's second output array, which reports a sudden step of the level. It
    // is 0 wherever the level moves along a segment.
    float jump;
    int stage;        // -1: any
    int elapsed = -1; // -1: any
};

struct ScriptCase
{
    const char* name;
    std::function<void(Rig<GeneralEG>&)> setup;
    // Called before each tick from 1 on, so an action at tick n already affects the output
    // expected at n. It is not called for tick 0.
    std::function<void(Rig<GeneralEG>&, int)> beforeTick;
    // The last tick that is run. An expected entry with a later tick would be passed over
    // silently.
    int ticks;
    std::vector<Expected> expected;
};

// Gives the level for an explicit phase, for segments whose step changes on the way and which
// ReferenceSegment, with its one fixed step, can't describe.
float LevelAtPhase(float start, float target, int curve, uint32_t phase)
{
    return start + (target - start) * ReferenceShape(curve, phase);
}

// Each case names a behaviour, prepares a fresh rig, and lists only the ticks that matter. The
// reference values must repeat the envelope's float arithmetic, as outputs are compared for
// equality.
TEST(EGStages, ScriptedEdgeCases)
{
    using S = EGSubRateParams;
    using Stage = EGBase::StageIndex;
    // Scripts without actions still need a callable, because the loop calls beforeTick without
    // testing it and an empty std::function throws.
    const auto none = [](Rig<GeneralEG>&, int) {};
    const auto set = [](Rig<GeneralEG>& rig, Stage stage, int time, int curve, int level)
    {
        rig.Set(rig.Stage(stage).time, time);
        rig.Set(rig.Stage(stage).curve, curve);
        rig.Set(rig.Stage(stage).level, level);
    };
    // With all three times at 0 the envelope passes attack, decay and slope at the start and
    // outputs the sustain level at tick 0.
    const auto toSustain = [set](Rig<GeneralEG>& rig, int sustain)
    {
        set(rig, EGBase::AttackStage, 0, 0, 100);
        set(rig, EGBase::DecayStage, 0, 0, 100);
        set(rig, EGBase::SlopeStage, 0, 0, sustain);
    };
    // The end of the attack is taken from the reference and not written as 1.0, because 0.3f +
    // (1.0f - 0.3f) may round differently. The decay and release below build on this value.
    const float retriggerAttackEnd = ReferenceSegment(0.3f, 1.0f, 10, 0, 10);
    const float retriggerReleaseStart = ReferenceSegment(retriggerAttackEnd, 0.6f, 10, 6, 1);
    // The attack time is 0 here, so the decay begins at 1.0 on tick 0 and tick 7 is its seventh
    // step of 20.
    const float beforeLevelChange = ReferenceSegment(1.0f, 0.0f, 20, 6, 7);
    // The division drops a fraction, so ten steps end at 1073741820, just short of the true half
    // 1073741824. Starting from the exact half could miss the exact comparison.
    const uint32_t halfway = 10u * (kPhaseEnd / 20u);
    const uint32_t doubledStep = kPhaseEnd / 40u;

    const ScriptCase cases[] = {
        {"attack, decay and slope 0 go straight to sustain",
         [&](auto& rig) { toSustain(rig, 40); },
         none,
         3,
         {{0, 0.4f, 0.0f, S::Sustain}, {3, 0.4f, 0.0f, S::Sustain}}},
        {"... or straight to release when the note was released at the start",
         [&](auto& rig)
         {
             // The attack, decay and slope times are 0, so the whole path to the release is taken
             // within Start.
             toSustain(rig, 40);
             set(rig, EGBase::ReleaseStage, 10, 6, 0);
             // Set directly and not through NoteOff, because the block has not been started yet.
             // Start reads the state and goes to the release instead of the sustain.
             rig.data.GetVoice(0).mNoteState = Voice::NoteReleased;
         },
         none,
         11,
         {{0, 0.4f, 0.0f, S::Release},
          {5, ReferenceSegment(0.4f, 0.0f, 10, 6, 5), 0.0f, S::Release},
          {10, 0.0f, 0.0f, S::End}}},
        {"attack 0 with a decay starts at the attack level",
         [&](auto& rig)
         {
             set(rig, EGBase::AttackStage, 0, 0, 80);
             set(rig, EGBase::DecayStage, 10, 2, 20);
         },
         none,
         10,
         {{0, 0.8f, 0.0f, S::Decay},
          {4, ReferenceSegment(0.8f, 0.2f, 10, 2, 4), 0.0f, S::Decay},
          {10, ReferenceSegment(0.8f, 0.2f, 10, 2, 10), 0.0f, S::Slope}}},
        {"a retrigger during the release starts a new attack from the start level",
         [&](auto& rig)
         {
             // Both the first attack and the one after the retrigger must begin at this 0.3,
             // whatever level the release has reached by then.
             rig.Set(rig.envelope->GetStartLevel(), 30);
             set(rig, EGBase::AttackStage, 10, 0, 100);
             set(rig, EGBase::DecayStage, 10, 6, 60);
         },
         [](auto& rig, int tick)
         {
             // The attack takes ticks 1 to 10 and the decay its first step at 11, so this note-off
             // cuts the decay short. The release keeps its default of 38 ticks with curve 6.
             if(tick == 12)
                 rig.NoteOff();
             if(tick == 16)
             {
                 // The note-off at tick 12 left the voice released; it has to count as held again
                 // before the new attack. Tick 16 then gives the attack's first step.
                 rig.data.GetVoice(0).mNoteState = Voice::NoteActive;
                 rig.envelope->Retrigger(&rig.data.GetVoice(0), rig.block, false);
             }
         },
         16,
         {{0, 0.3f, 0.0f, S::Attack},
          {11, retriggerReleaseStart, 0.0f, S::Decay},
          {12, ReferenceSegment(retriggerReleaseStart, 0.0f, 38, 6, 1), 0.0f, S::Release},
          {15, ReferenceSegment(retriggerReleaseStart, 0.0f, 38, 6, 4), 0.0f, S::Release},
          {16, ReferenceSegment(0.3f, 1.0f, 10, 0, 1), 0.0f, S::Attack}}},
        {"raising the sustain level moves a sustaining lane on the next tick, without a ramp",
         [&](auto& rig)
         {
             set(rig, EGBase::AttackStage, 2, 0, 100);
             set(rig, EGBase::DecayStage, 2, 0, 100);
             set(rig, EGBase::SlopeStage, 2, 0, 50);
         },
         [](auto& rig, int tick)
         {
             // The three stages of 2 ticks are over by tick 6, so the lane is sustaining and takes
             // the new level at once. The jump stays 0.
             if(tick == 10)
                 rig.Set(rig.Stage(EGBase::SlopeStage).level, 80);
         },
         10,
         {{9, 0.5f, 0.0f, S::Sustain}, {10, 0.8f, 0.0f, S::Sustain}}},
        {"a stage level changed mid-segment restarts from the current level over the remaining ticks",
         [&](auto& rig) { set(rig, EGBase::DecayStage, 20, 6, 0); },
         [](auto& rig, int tick)
         {
             // Seven of 20 ticks are done, so 13 remain. The elapsed count starts over at 1 on
             // tick 8, and the segment still ends on tick 20.
             if(tick == 8)
                 rig.Set(rig.Stage(EGBase::DecayStage).level, 50);
         },
         20,
         {{7, beforeLevelChange, 0.0f, S::Decay, 7},
          {8, ReferenceSegment(beforeLevelChange, 0.5f, 13, 6, 1), 0.0f, S::Decay, 1},
          {14, ReferenceSegment(beforeLevelChange, 0.5f, 13, 6, 7), 0.0f, S::Decay, 7},
          {20, ReferenceSegment(beforeLevelChange, 0.5f, 13, 6, 13), 0.0f, S::Slope}}},
        {"a stage time doubled halfway doubles the elapsed count and keeps the phase",
         [&](auto& rig) { set(rig, EGBase::DecayStage, 20, 6, 0); },
         [](auto& rig, int tick)
         {
             // Ten of 20 ticks become 20 of 40, and this tick makes it 21. The phase is kept while
             // the step is halved, so the remaining half takes 20 ticks and ends on tick 30.
             if(tick == 11)
                 rig.Set(rig.Stage(EGBase::DecayStage).time, 40);
         },
         30,
         {{10, ReferenceSegment(1.0f, 0.0f, 20, 6, 10), 0.0f, S::Decay, 10},
          {11, LevelAtPhase(1.0f, 0.0f, 6, halfway + doubledStep), 0.0f, S::Decay, 21},
          {25, LevelAtPhase(1.0f, 0.0f, 6, halfway + 15u * doubledStep), 0.0f, S::Decay, 35},
          {30, 0.0f, 0.0f, S::Slope}}},
        {"a release time of 0 ends on the next tick; its jump is the step, clamped",
         [&](auto& rig)
         {
             // Sustain at the top and release to the bottom give the largest possible step, -2.0,
             // which the jump output reports as -1.0.
             toSustain(rig, 100);
             set(rig, EGBase::ReleaseStage, 0, 6, -100);
         },
         [](auto& rig, int tick)
         {
             // The step is reported for this tick only; from tick 4 the jump is 0 again while the
             // level stays at -1.0.
             if(tick == 3)
                 rig.NoteOff();
         },
         5,
         {{2, 1.0f, 0.0f, S::Sustain}, {3, -1.0f, -1.0f, S::End}, {4, -1.0f, 0.0f, S::End}, {5, -1.0f, 0.0f, S::End}}},
        {"note-on triggering offered and off: never sustains and ignores note-off",
         [&](auto& rig)
         {
             // The lane source has to rise through 0.5 to start the envelope; until then the lane
             // reports NotStarted and outputs 0.
             rig.UseLaneSourceTrigger(50);
             rig.Set(rig.envelope->GetTrigger()->GetTriggerAtNoteOn(), 0);
             set(rig, EGBase::AttackStage, 2, 0, 100);
             set(rig, EGBase::DecayStage, 2, 0, 50);
             set(rig, EGBase::SlopeStage, 2, 0, 50);
             set(rig, EGBase::ReleaseStage, 4, 6, 0);
         },
         [](auto& rig, int tick)
         {
             // The tick that sees the crossing outputs the start level and takes no step. The
             // 2-tick attack therefore reaches 1.0 at tick 3, not at tick 2.
             if(tick == 1)
                 rig.tree.patch.laneSource.Set(0.6f);
             // Calls ProcessNoteOff without changing the voice's state. The decay must run on, so
             // tick 5 still shows its end level, and the release begins only after the slope.
             if(tick == 4)
                 rig.envelope->ProcessNoteOff(&rig.data.GetVoice(0), rig.block);
         },
         12,
         {{0, 0.0f, 0.0f, S::NotStarted},
          {1, 0.0f, 0.0f, S::Attack},
          {3, 1.0f, 0.0f, S::Decay},
          {5, 0.5f, 0.0f, S::Slope},
          {7, 0.5f, 0.0f, S::Release},
          {9, ReferenceSegment(0.5f, 0.0f, 4, 6, 2), 0.0f, S::Release},
          {11, 0.0f, 0.0f, S::End},
          {12, 0.0f, 0.0f, S::End}}},
        {"the end stage holds its final level",
         [&](auto& rig)
         {
             // The release ends at 0.3 instead of 0, so holding the final level can be told apart
             // from falling silent.
             toSustain(rig, 100);
             set(rig, EGBase::ReleaseStage, 5, 6, 30);
         },
         [](auto& rig, int tick)
         {
             // Ticks 2 to 6 are the five release steps; the level reached at tick 6 must be
             // unchanged at tick 40.
             if(tick == 2)
                 rig.NoteOff();
         },
         40,
         {{6, ReferenceSegment(1.0f, 0.3f, 5, 6, 5), 0.0f, S::End},
          {40, ReferenceSegment(1.0f, 0.3f, 5, 6, 5), 0.0f, S::End}}},
    };

    for(const ScriptCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig per case keeps stage, voice state and parameters of one script out of the
        // next. Setup runs before Start because Start already reads them.
        Rig<GeneralEG> rig(1, true, "EG", true, true);
        c.setup(rig);
        rig.Start();
        for(int tick = 0; tick <= c.ticks; ++tick)
        {
            // Tick 0 checks what Start itself wrote, so neither the script nor a tick may run
            // before it.
            if(tick > 0)
            {
                c.beforeTick(rig, tick);
                rig.Tick();
            }
            for(const Expected& e : c.expected)
            {
                if(e.tick != tick)
                    continue;
                SCOPED_TRACE(tick);
                // Exact equality on purpose: a difference in the order of float operations between
                // envelope and reference would show up here.
                EXPECT_EQ(rig.Output(), e.value);
                EXPECT_EQ(rig.Jump(), e.jump);
                if(e.stage >= 0)
                {
                    EXPECT_EQ(rig.StageOf(), e.stage);
                }
                if(e.elapsed >= 0)
                {
                    EXPECT_EQ(rig.block->elapsed[0], e.elapsed);
                }
            }
        }
    }
}

// The slot's form of the ADSR: trigger at note-on not offered, threshold crossings of the kit's lane source.
struct CrossingRig : Rig<AdsrEG>
{
    // The base is built first, so the data can be switched to channel level and the trigger set up
    // before Start, which begins the lane with both in place.
    explicit CrossingRig(bool channelLevel) : Rig<AdsrEG>(1, false, "ADSR", true)
    {
        if(channelLevel)
            data.MakeChannelLevel();
        UseLaneSourceTrigger(50);
        Start();
    }
    // Up through the threshold before tick 1, back down before tick 50.
    std::vector<float> Run(const std::function<void(int)>& disturb)
    {
        std::vector<float> trace;
        for(int tick = 1; tick <= 100; ++tick)
        {
            // The source goes above the threshold of 0.5, and at tick 50 below it again.
            if(tick == 1)
                tree.patch.laneSource.Set(0.6f);
            if(tick == 50)
                tree.patch.laneSource.Set(0.3f);
            // Runs after the scripted source changes and before the tick, so it can override them
            // or add events in the same tick.
            disturb(tick);
            Tick();
            // The first entry belongs to tick 1, so trace[i] is the output of tick i + 1.
            trace.push_back(Output());
        }
        return trace;
    }
};

// Compares a channel-level lane, which releases on the crossing back, with a voice lane, which
// does not. The ADSR's defaults apply: 20 ticks attack, 20 decay, sustain 0.5, 40 release.
TEST(EGStages, ChannelLevelEnvelopesFollowTheirTriggerSourceBothWays)
{
    CrossingRig plain(true);
    const std::vector<float> trace = plain.Run([](int) {});
    EXPECT_EQ(trace[0], 0.0f) << "the crossing up restarts the attack";
    // Tick 1 only restarts the lane, so the 20 attack steps are ticks 2 to 21 and the peak is at
    // index 20.
    EXPECT_EQ(trace[20], 1.0f);
    EXPECT_EQ(trace[48], 0.5f);
    EXPECT_EQ(trace[49], 0.5f) << "the crossing back starts the release";
    // The crossing tick 50 still outputs the sustain level. Release step 1 is tick 51, and step 40
    // is tick 90 at index 89.
    EXPECT_EQ(trace[50], ReferenceSegment(0.5f, 0.0f, 40, 6, 1));
    EXPECT_EQ(trace[89], 0.0f);
    EXPECT_EQ(plain.StageOf(), EGSubRateParams::End);

    // A releasing lane ignores note-off and a second crossing back (the source touching the threshold and leaving).
    CrossingRig disturbed(true);
    const std::vector<float> disturbedTrace = disturbed.Run(
        [&](int tick)
        {
            if(tick == 60)
                disturbed.envelope->ProcessNoteOff(&disturbed.data.GetVoice(0), disturbed.block);
            // Exactly the threshold, so the source touches it without going above; the next tick
            // drops below once more.
            if(tick == 65)
                disturbed.tree.patch.laneSource.Set(0.5f);
            if(tick == 66)
                disturbed.tree.patch.laneSource.Set(0.3f);
        });
    // Comparing the whole traces shows that neither event restarted or bent the release at any
    // tick.
    EXPECT_EQ(disturbedTrace, trace);

    CrossingRig voices(false);
    const std::vector<float> voiceTrace = voices.Run([](int) {});
    EXPECT_EQ(voiceTrace[0], 0.0f);
    EXPECT_EQ(voiceTrace[99], 0.5f) << "lanes of a voice vector ignore the crossing back";
    EXPECT_EQ(voices.StageOf(), EGSubRateParams::Sustain);
}

// Runs the same note three times: with macros attached but unused, with the envelope counted as a
// built-in modulation, and after that count has gone back to 0.
TEST(EGStages, MacroAdjustmentsActOnlyWhileTheEnvelopeServesAsABuiltInModulation)
{
    Rig<AdsrEG> rig(1, true, "ADSR", true);
    ModulationMacroAdjustments macros;
    macros.attackTime[3] = 0.5f;
    macros.decayTime[3] = -0.1f;
    macros.sustainLevel[3] = 0.5f;
    macros.releaseTime[3] = 0.25f;
    rig.data.macroAdjustments = &macros;
    // Lane 0 reads the entries at index 3, the ones filled above. The data holds only a pointer to
    // the local macros.
    rig.data.macroIndex[0] = 3;

    struct Observed
    {
        int attack;
        int decay;
        float sustain;
        int release;
    };
    const auto run = [&rig]
    {
        Observed seen{};
        // The previous run ended with a note-off. A voice that is still released would pass from
        // the slope to the release, and the loop waiting for Sustain would never end.
        rig.data.GetVoice(0).mNoteState = Voice::NoteActive;
        rig.Start();
        // Start has already set the attack's length, so it is read before any tick.
        seen.attack = rig.block->duration[0];
        while(rig.StageOf() == EGSubRateParams::Attack)
            rig.Tick();
        seen.decay = rig.block->duration[0];
        while(rig.StageOf() != EGSubRateParams::Sustain)
            rig.Tick();
        // One more tick makes sure that the output read next was computed while sustaining.
        rig.Tick();
        seen.sustain = rig.Output();
        rig.NoteOff();
        // The note-off sets the length of the release itself, so no tick is needed before the
        // read.
        seen.release = rig.block->duration[0];
        return seen;
    };

    const Observed plain = run();
    EXPECT_EQ(plain.attack, 20);
    EXPECT_EQ(plain.decay, 20);
    EXPECT_EQ(plain.sustain, 0.5f);
    EXPECT_EQ(plain.release, 40);

    rig.envelope->IncrementUsedAsBuiltInModulation();
    ASSERT_TRUE(rig.envelope->IsMacroControlled());
    const Observed adjusted = run();
    const auto& stageTimes = rig.envelope->GetStageTimeDescriptor();
    // The expected times come from the descriptor's own adjustment. The bounds further down check
    // the direction independently: a positive amount lengthens, a negative one shortens.
    EXPECT_EQ(adjusted.attack, stageTimes.GetParameterValueWithModulationsWithTimeAdjust(20, 0.0f, 0.5f, false));
    EXPECT_EQ(adjusted.decay, stageTimes.GetParameterValueWithModulationsWithTimeAdjust(20, 0.0f, -0.1f, false));
    EXPECT_EQ(adjusted.release, rig.envelope->GetReleaseTimeDescriptor().GetParameterValueWithModulationsWithTimeAdjust(
                                    40, 0.0f, 0.25f, false));
    EXPECT_GT(adjusted.attack, 1000);
    EXPECT_LT(adjusted.decay, 20);
    // 0.5 + 0.5 * (1.0 - 0.5) = 0.75.
    EXPECT_FLOAT_EQ(adjusted.sustain, 0.75f) << "half way from 0.5 to the top";

    rig.envelope->DecrementUsedAsBuiltInModulation();
    // One decrement more than there were increments; the count must stop at 0 and not go negative,
    // or the next use would not switch the macros on.
    rig.envelope->DecrementUsedAsBuiltInModulation();
    EXPECT_EQ(rig.envelope->GetNumUsesAsBuiltInModulation(), 0);
    const Observed again = run();
    EXPECT_EQ(again.attack, 20);
    EXPECT_EQ(again.sustain, 0.5f);
}

// Drives curve, time and level far outside their ranges. The curve number picks a row of
// CurveTable, so a value beyond 0 to 10 would index outside the table.
TEST(EGStages, ModulatedCurvesAndTimesStayWithinTheirRanges)
{
    Rig<GeneralEG> rig(1, true, "EG", true, true);
    rig.Set(rig.Stage(EGBase::AttackStage).time, 45000);
    rig.Set(rig.Stage(EGBase::AttackStage).curve, 5);
    rig.AddLaneSourceModulation(rig.Stage(EGBase::AttackStage).curve, 20);
    rig.AddLaneSourceModulation(rig.Stage(EGBase::AttackStage).time, 1588);
    rig.AddLaneSourceModulation(rig.Stage(EGBase::AttackStage).level, 200);
    // 1 and -1 are the ends of a normal source; 40 and -40 go well beyond them, to check that the
    // clamping doesn't rely on the source's range.
    for(const float source : {-40.0f, -1.0f, 1.0f, 40.0f})
    {
        SCOPED_TRACE(source);
        rig.tree.patch.laneSource.Set(source);
        // Started anew for each source value, so the limits are checked for the values taken at
        // the start as well as for those read on later ticks.
        rig.Start();
        for(int tick = 0; tick < 5; ++tick)
        {
            rig.Tick();
            EXPECT_GE(rig.block->curve[0], 0);
            EXPECT_LE(rig.block->curve[0], 10);
            EXPECT_GE(rig.block->duration[0], 0);
            EXPECT_LE(rig.block->duration[0], rig.envelope->GetStageTimeDescriptor().GetMaxValue());
            EXPECT_GE(rig.Output(), -1.0f);
            EXPECT_LE(rig.Output(), 1.0f);
        }
    }
}
} // namespace EnvelopeCoreTest
