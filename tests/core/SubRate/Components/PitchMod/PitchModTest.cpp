/*
 * Checks pitch modulation from its parameter descriptors to the pitch it computes for four voice
 * lanes at once. Most tests build a PitchFixture, set parameters or source data, call Process and
 * compare the modulated pitch of each lane in semitones. Settings stay in the fixture between
 * calls, so later expectations in a test often include earlier settings. The pitch itself does not
 * build up: ProcessSubRate starts again from the key pitch, while ApplyRSGPitchOffset adds to the
 * pitch already there.
 */
#include "Engine/Engine.h"
#include "EngineTestKit.h"
#include "SubRate/Components/PitchMod/PitchModParamDescriptors.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/VoiceVariationSettings.h"
#include "core/Parameter/Descriptors/StaticDescriptorCase.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using Orvane::FloatVectorBase;
using Orvane::IntVectorBase;
using Orvane::Object;
using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::VoicePitchMod;
using Orvane::VoicePitchModSubRateParams;
namespace PitchDescriptors = Orvane::PitchModParamDescriptors;

namespace
{
constexpr auto kPitchNumeric = ParameterDescriptor::NumericInt;
constexpr auto kPitchInt = ParameterValue::Type::Int32;
constexpr auto kPitchFloat = ParameterValue::Type::Float;

/** Voice-vector data whose engine, track data and voices a test sets. */
class PitchTestData : public EngineTestKit::TestSourceData
{
public:
    const Orvane::Engine* GetEngine() const override { return engine; }
    const Orvane::SoundingInstrumentTrackData* GetSoundingInstrumentTrackData() const override { return trackData; }
    // The modifiers are a member of the track data, so a test sets one pointer for both, and
    // without a track there are no modifiers.
    const Orvane::VoiceModifiers* GetVoiceModifiers() const override
    {
        return trackData != nullptr ? &trackData->mVoiceModifiers : nullptr;
    }

    // Both pointers are borrowed: the test keeps the objects alive while it calls Process. Left
    // null, they add nothing to the pitch.
    const Orvane::Engine* engine = nullptr;
    const Orvane::SoundingInstrumentTrackData* trackData = nullptr;
};

/** A pitch modulation under the kit's patch (its modulation context offers the lane source), key pitch 60. */
struct PitchFixture
{
    // All lanes start at 60, so an expected pitch minus 60 is the sum of the offsets under test.
    PitchFixture() { params.mKeyPitch = {60.0f, 60.0f, 60.0f, 60.0f}; }

    // Takes the descriptor's integer, not the displayed number: 50 for the tune means 50 cents, or
    // half a semitone.
    void Set(Orvane::ParameterBase& parameter, int value)
    {
        parameter.SetValue(ParameterValue::Int32(value), Object::Internal);
    }

    // The default mask has all bits set in each lane, so all four lanes are active. The returned
    // array is a copy of the pitches in params, where inactive lanes keep what they held before.
    std::array<float, 4> Process(IntVectorBase active = IntVectorBase(-1))
    {
        pitch.ProcessSubRate(&data, &params, active);
        return params.mModulatedPitch;
    }

    // Must stay declared before pitch, whose initializer takes the address of the patch: members
    // are built in declaration order and destroyed in reverse.
    EngineTestKit::TestTree tree;
    // The second argument is the highest pitch the result may reach, which the clamping tests rely
    // on.
    VoicePitchMod pitch{&tree.patch, 127.0f};
    PitchTestData data;
    VoicePitchModSubRateParams params;
};

// The tolerance of 1e-4 semitones absorbs float rounding in the sums yet is far below one cent,
// which is 0.01.
void ExpectLanes(const std::array<float, 4>& actual, const std::array<float, 4>& expected)
{
    for(size_t lane = 0; lane < 4; ++lane)
        EXPECT_NEAR(actual[lane], expected[lane], 1e-4f) << "lane " << lane;
}
} // namespace

TEST(PitchModDescriptors, CarryTheirNameRangeTypeAndFlagsAndRoundTripTheirValues)
{
    // The divisor before the value type turns integers into displayed units: the tune's -1200 to
    // 1200 cents show as -12.00 to +12.00 semitones, and the slope's -100 to 200 as -1.00 to
    // +2.00.
    const TestSupport::StaticDescriptorCase cases[] = {
        {&PitchDescriptors::ParamDescOctave, "Pitch Octave", -2, 2, kPitchNumeric, true, false, "octaves", 1,
         kPitchInt},
        {&PitchDescriptors::ParamDescTranspose, "Pitch Transpose", -12, 12, kPitchNumeric, true, false, "semitones", 2,
         kPitchInt},
        {&PitchDescriptors::ParamDescTune, "Pitch Mod Tune", -1200, 1200, kPitchNumeric, true, true, "semitones", 100,
         kPitchFloat},
        {&Orvane::SlopeParameterDescriptor::Instance, "Pitch Slope", -100, 200, kPitchNumeric, true, true, "", 100,
         kPitchFloat},
        {&Orvane::PitchBendRangeSemitonesParameterDescriptor::Instance, "Pitch Bend Range", -60, 60, kPitchNumeric,
         false, false, "semitones", 1, kPitchInt},
    };
    for(const auto& c : cases)
        TestSupport::ExpectStaticDescriptor(c);

    // Tune and slope share the divisor 100 but store differently. Tune 20 shows as "+0.20" and
    // stores its cents, 20.0, while slope 100 shows as "+1.00" and stores the divided 1.0.
    const struct
    {
        const ParameterDescriptor* descriptor;
        int value;
        const char* text;
        ParameterValue stored;
    } values[] = {
        {&PitchDescriptors::ParamDescOctave, 2, "+2", ParameterValue::Int32(2)},
        {&PitchDescriptors::ParamDescTranspose, -12, "-12", ParameterValue::Int32(-12)},
        {&PitchDescriptors::ParamDescTune, 20, "+0.20", ParameterValue::Float(20.0f)},
        {&PitchDescriptors::ParamDescTune, -1200, "-12.00", ParameterValue::Float(-1200.0f)},
        {&Orvane::SlopeParameterDescriptor::Instance, 100, "+1.00", ParameterValue::Float(1.0f)},
        {&Orvane::PitchBendRangeSemitonesParameterDescriptor::Instance, 12, "+12", ParameterValue::Int32(12)},
    };
    for(const auto& c : values)
    {
        SCOPED_TRACE(std::string(c.descriptor->GetName()) + " " + std::to_string(c.value));
        EXPECT_EQ(c.descriptor->ConvertValueToText(ParameterValue::Int32(c.value)), c.text);
        EXPECT_EQ(c.descriptor->ConvertValueToStorage(ParameterValue::Int32(c.value)), c.stored);
    }

    const ParameterDescriptor& tune = PitchDescriptors::ParamDescTune;
    // Modulation may carry the tune beyond its own 1200 cents, up to 7200 either way. An intensity
    // of 14400 equals the whole distance from -7200 to 7200.
    EXPECT_EQ(tune.GetMinValueForModulation(), -7200);
    EXPECT_EQ(tune.GetMaxValueForModulation(), 7200);
    const ParameterDescriptor* intensity = tune.GetModulationIntensityDescriptor();
    ASSERT_NE(intensity, nullptr);
    EXPECT_EQ(intensity->GetMinValue(), -14400);
    EXPECT_EQ(intensity->GetMaxValue(), 14400);
}

TEST(PitchModDescriptors, TuneTaperKeepsSmallDetuningsAndIntervalsEasyToReach)
{
    const Orvane::ParameterControlTaper* taper = PitchDescriptors::ParamDescTune.GetControlTaper();
    ASSERT_NE(taper, nullptr);
    // The centre is fine and the ends are coarse: moving from 0.5 to 0.7 covers 20 cents, from
    // 0.875 to 1.0 it covers 800. The lower half mirrors the upper, and 0.875 and 0.88 both give
    // 400, so the control rests on that interval.
    const std::pair<float, int> points[] = {{0.5f, 0},   {0.7f, 20},     {0.8f, 100},  {0.875f, 400}, {0.88f, 400},
                                            {0.3f, -20}, {0.125f, -400}, {1.0f, 1200}, {0.0f, -1200}};
    for(const auto& [position, cents] : points)
        EXPECT_EQ(taper->TransformControlPositionToValue(position, 1.0f, nullptr), ParameterValue::Int32(cents))
            << position;

    const Orvane::ParameterControlTaper* intensityTaper =
        PitchDescriptors::ParamDescTune.GetModulationIntensityDescriptor()->GetControlTaper();
    ASSERT_NE(intensityTaper, nullptr);
    // The intensity taper has the same shape over a wider range: the last tenth of travel runs
    // from 1200 to 14400, and 0.9 and 0.905 both hold at one octave.
    const std::pair<float, int> intensityPoints[] = {{0.0f, -14400}, {0.1f, -1200}, {0.3f, -200},   {0.5f, 0},
                                                     {0.7f, 200},    {0.9f, 1200},  {0.905f, 1200}, {1.0f, 14400}};
    for(const auto& [position, cents] : intensityPoints)
        EXPECT_EQ(intensityTaper->TransformControlPositionToValue(position, 1.0f, nullptr),
                  ParameterValue::Int32(cents))
            << position;
    // The quantization grows with the value, from 10 cents at 7 to a whole octave at 5000.
    EXPECT_EQ(intensityTaper->FindParamQuantization(7), 10);
    EXPECT_EQ(intensityTaper->FindParamQuantization(5000), 1200);
}

TEST(VoicePitchMod, RegistersItsParametersAndRoutingsWithoutSources)
{
    PitchFixture f;
    EXPECT_EQ(f.pitch.GetParentObject(), &f.tree.patch);
    EXPECT_EQ(f.pitch.GetOctave().GetParameterDescriptor(), &PitchDescriptors::ParamDescOctave);
    EXPECT_EQ(f.pitch.GetTune().GetParameterDescriptor(), &PitchDescriptors::ParamDescTune);
    // The raw default of 100 is a slope of +1.00.
    EXPECT_EQ(f.pitch.GetSlope().GetRawValue(), 100);
    EXPECT_EQ(f.pitch.GetPitchBendRangeDown().GetParameterDescriptor(),
              &Orvane::PitchBendRangeSemitonesParameterDescriptor::Instance);
    EXPECT_EQ(f.pitch.GetTune().GetNumChildObjects(), 0); // the built-in routings are not user routings
    // Source id 0 means that no source is chosen, so a fresh routing leaves the pitch alone.
    EXPECT_EQ(f.pitch.GetTuneLfoModulation().GetSourceSelector().GetSourceId(), 0);
    EXPECT_EQ(f.pitch.GetTuneEgModulation().GetSourceSelector().GetSourceId(), 0);
    EXPECT_FLOAT_EQ(f.pitch.GetMaxPitch(), 127.0f);
}

TEST(VoicePitchMod, AddsOctaveTransposeAndTuneAndClampsTheSum)
{
    PitchFixture f;
    f.Set(f.pitch.GetOctave(), 2);
    f.Set(f.pitch.GetTranspose(), -12);
    f.Set(f.pitch.GetTune(), 50);
    // Two octaves up, twelve semitones down and 50 cents up give 24 - 12 + 0.5 = 12.5 above the
    // key pitch.
    ExpectLanes(f.Process(), {72.5f, 72.5f, 72.5f, 72.5f});

    f.params.mKeyPitch = {-40.0f, 0.0f, 100.0f, 60.0f};
    f.params.mKeyPitchOffset = {-40.0f, 0.0f, 40.0f, 0.5f};
    // The same 12.5 is added to key pitch and key offset before clamping. Lane 0 sums to -67.5 and
    // stops at -59, lane 2 sums to 152.5 and stops at 127, and lanes 1 and 3 pass unchanged.
    ExpectLanes(f.Process(), {-59.0f, 12.5f, 127.0f, 73.0f});
}

TEST(VoicePitchMod, PitchBendMovesByTheRangeOfItsDirectionTimesTheVariationFactor)
{
    PitchFixture f;
    f.Set(f.pitch.GetPitchBendRangeUp(), 12);
    // The down range carries its own sign and is multiplied by the size of the bend: a full
    // downward bend with -2 lowers the pitch by 2, with +2 it raises it by 2, and half a bend with
    // -12 gives -6.
    const struct
    {
        float bend;
        int downRange;
        float offset;
    } cases[] = {{1.0f, 0, 12.0f}, {-1.0f, -2, -2.0f}, {-1.0f, 2, 2.0f}, {-0.5f, -12, -6.0f}, {0.0f, -12, 0.0f}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bend) + " " + std::to_string(c.downRange));
        f.Set(f.pitch.GetPitchBendRangeDown(), c.downRange);
        f.data.channel.pitchBend = c.bend;
        const float p = 60.0f + c.offset;
        ExpectLanes(f.Process(), {p, p, p, p});
    }

    // With voice variation ("Master" 50 %, "Pitch" 100 %: k = 0.02) each lane's bend scales by 1 + k × random.
    Orvane::VoiceVariationSettings variation;
    f.data.variationSettings = &variation;
    f.params.mVariationRandom = {1.0f, -1.0f, 0.5f, 0.0f};
    f.data.channel.pitchBend = 1.0f;
    // The up range of 12 is still set, so lane 0 bends by 12 × 1.02 = 12.24 semitones and lane 1
    // by 12 × 0.98 = 11.76. Lane 3 has a random value of 0 and gets the plain 12.
    ExpectLanes(f.Process(), {60.0f + 12.0f * 1.02f, 60.0f + 12.0f * 0.98f, 60.0f + 12.0f * 1.01f, 72.0f});

    const FloatVectorBase factor =
        VoicePitchMod::GetTuneModulationIntensityVariationFactor(&f.data, FloatVectorBase(0.5f));
    EXPECT_FLOAT_EQ(factor[0], 1.01f);
    // Without variation settings, or with no source data at all, the factor is exactly 1 whatever
    // the random values are.
    f.data.variationSettings = nullptr;
    const FloatVectorBase plain =
        VoicePitchMod::GetTuneModulationIntensityVariationFactor(&f.data, FloatVectorBase(1.0f, -1.0f, 0.7f, 0.2f));
    const FloatVectorBase none =
        VoicePitchMod::GetTuneModulationIntensityVariationFactor(nullptr, FloatVectorBase(1.0f));
    for(int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(plain[lane], 1.0f);
        EXPECT_EQ(none[lane], 1.0f);
    }
}

TEST(VoicePitchMod, UpdatesOnlyActiveLanesAndClearsTheirPendingSlope)
{
    PitchFixture f;
    // Every lane starts with a different pitch, so a lane that is skipped can be told from one
    // that is written.
    f.params.mModulatedPitch = {1.0f, 2.0f, 3.0f, 4.0f};
    f.params.mModulatedPitchSlope = {9.0f, 9.0f, 9.0f, 9.0f};
    f.params.mPendingPitchSlope = {0.25f, 0.5f, 0.75f, 1.0f};
    f.params.mRsgPitchOffset = {2.0f, 2.0f, 2.0f, 2.0f};
    // Lanes 0 and 2 become 60 + 2; lanes 1 and 3 keep their old pitches.
    ExpectLanes(f.Process(IntVectorBase(-1, 0, -1, 0)), {62.0f, 2.0f, 62.0f, 4.0f});
    // An active lane takes over its pending slope and then has it zeroed, so it is applied once.
    // An inactive lane keeps both values, and its pending slope goes on waiting.
    ExpectLanes(f.params.mModulatedPitchSlope, {0.25f, 9.0f, 0.75f, 9.0f});
    ExpectLanes(f.params.mPendingPitchSlope, {0.0f, 0.5f, 0.0f, 1.0f});

    // The step offset alone, for the masked lanes.
    f.params.mRsgPitchOffset = {-1.0f, -1.0f, 12.0f, 12.0f};
    // Adds to the pitches left by the previous call: lane 2 goes from 62 to 74 and lane 3 from 4
    // to 16, while the -1 in lanes 0 and 1 is ignored.
    f.pitch.ApplyRSGPitchOffset(&f.data, &f.params, IntVectorBase(0, 0, -1, -1));
    ExpectLanes(f.params.mModulatedPitch, {62.0f, 2.0f, 74.0f, 16.0f});
}

TEST(VoicePitchMod, RandomPitchInterpolatesEachVoicesTableAtNineTimesThePosition)
{
    PitchFixture f;
    Orvane::SoundingInstrumentTrackData track(&f.tree.context, nullptr, nullptr, 0);
    f.data.trackData = &track;
    // The table value is scaled by this amount, so 50 cents limit the random pitch to half a
    // semitone either way.
    track.mVoiceModifiers.mRandomPitchCents = 50;
    // Entries are fixed-point numbers in which 16384 stands for 1. Ten entries enclose nine
    // intervals, hence the position times nine.
    const std::array<int16_t, VoicePitchMod::kRandomPitchTableSize> rising = {0,    1638, 3277,  4915,  6554,
                                                                              8192, 9830, 11469, 13107, 16384};
    const std::array<int16_t, VoicePitchMod::kRandomPitchTableSize> falling = {0,      -16384, -16384, -16384, -16384,
                                                                               -16384, -16384, -16384, -16384, -16384};
    // The voices only point at these arrays, which must outlive the Process calls below. A null
    // table, as in lane 2, means no random pitch.
    f.data.GetVoice(0).mRandomPitchTable = rising.data();
    f.data.GetVoice(1).mRandomPitchTable = falling.data();
    f.data.GetVoice(2).mRandomPitchTable = nullptr;

    const struct
    {
        float position;
        float rising;
        float falling;
    } cases[] = {
        {0.0f, 0.0f, 0.0f},
        {1.0f / 18.0f, 819.0f / 16384.0f, -0.5f},  // halfway between entries 0 and 1
        {8.5f / 9.0f, 14745.5f / 16384.0f, -1.0f}, // halfway between entries 8 and 9
        {1.0f, 1.0f, -1.0f},                       // the last entry
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.position);
        track.mVoiceModifiers.mRandomPitchPosition = c.position;
        // At 8.5 / 9 the rising table gives (13107 + 16384) / 2 = 14745.5, about 0.9 of full
        // scale, so lane 0 reaches about 60.45 and lane 1 falls to 59.5. Position 1 lands on the
        // last entry, which has no next entry to blend with.
        ExpectLanes(f.Process(), {60.0f + 0.5f * c.rising, 60.0f + 0.5f * c.falling, 60.0f, 60.0f});
    }

    // Without a voice in a lane there is no random pitch either.
    f.data.MakeChannelLevel();
    ExpectLanes(f.Process(), {60.0f, 60.0f, 60.0f, 60.0f});
}

TEST(VoicePitchMod, MasterTuneAndTrackPitchRaiseEveryLane)
{
    PitchFixture f;
    Orvane::Engine* engine = f.tree.context.CreateEngine();
    // Ten cents are 0.1 semitone.
    engine->GetSystemPreferences().SetMasterTuneCents(10);
    f.data.engine = engine;
    ExpectLanes(f.Process(), {60.1f, 60.1f, 60.1f, 60.1f});

    Orvane::SoundingInstrumentTrackData track(&f.tree.context, nullptr, nullptr, 0);
    track.mPitch = -2.0f;
    f.data.trackData = &track;
    // The engine is still set, so both offsets add up: 60 + 0.1 - 2 = 58.1. The track pitch is in
    // semitones, unlike the master tune.
    ExpectLanes(f.Process(), {58.1f, 58.1f, 58.1f, 58.1f});
}

TEST(VoicePitchMod, TuneRoutingsAddTheirSourceScaledToTheTunesFullRange)
{
    PitchFixture f;
    f.tree.patch.laneSource.values = {0.5f, -0.5f, 1.0f, 0.0f};
    ExpectLanes(f.Process(), {60.0f, 60.0f, 60.0f, 60.0f}); // no source yet

    Orvane::Modulation& lfo = f.pitch.GetTuneLfoModulation();
    lfo.GetSourceSelector().SetValue(ParameterValue::Int32(EngineTestKit::TestPatch::kLaneSourceId), Object::Internal);
    lfo.GetIntensity().SetValue(ParameterValue::Int32(1200), Object::Internal); // an octave at full source
    // The 1200 cents are multiplied by each lane's source value, so 0.5 adds 6 semitones and -0.5
    // takes 6 away.
    ExpectLanes(f.Process(), {66.0f, 54.0f, 72.0f, 60.0f});

    Orvane::Modulation& eg = f.pitch.GetTuneEgModulation();
    eg.GetSourceSelector().SetValue(ParameterValue::Int32(EngineTestKit::TestPatch::kLaneSourceId), Object::Internal);
    eg.GetIntensity().SetValue(ParameterValue::Int32(-100), Object::Internal);
    // The two routings add up: 12 - 1 = 11 semitones at full source, hence 5.5 up in lane 0 and
    // 5.5 down in lane 1.
    ExpectLanes(f.Process(), {65.5f, 54.5f, 71.0f, 60.0f});

    // A user routing of the tune moves it through the tune's own modulated value.
    lfo.GetSourceSelector().SetValue(ParameterValue::Int32(0), Object::Internal);
    // With both built-in routings back on id 0, the next result comes from the user routing alone.
    eg.GetSourceSelector().SetValue(ParameterValue::Int32(0), Object::Internal);
    // The tune has no child objects until one is created here, so the new routing is the child at
    // index 0.
    f.pitch.GetTune().CreateChildObjectsAt(0, 1, Object::Internal);
    auto* user = static_cast<Orvane::Modulation*>(f.pitch.GetTune().GetMutableChildObject(0));
    ASSERT_NE(user, nullptr);
    user->GetSourceSelector().SetValue(ParameterValue::Int32(EngineTestKit::TestPatch::kLaneSourceId),
                                       Object::Internal);
    user->GetIntensity().SetValue(ParameterValue::Int32(7200), Object::Internal);
    // 7200 cents are 72 semitones: lane 0 gains 36 and lane 1 loses 36. Lane 2 would reach 132 and
    // is clamped to 127.
    ExpectLanes(f.Process(), {96.0f, 24.0f, 127.0f, 60.0f});
}
