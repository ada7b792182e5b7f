/*
 * Checks the static parameter descriptors of Performance, Program and Track, and the voice counts
 * these objects report. The descriptor tests walk tables of raw values, texts and stored forms.
 * The unison tests put a UnisonAnswerModel into a PatchWorld; its CreateProgramPatch hands its
 * flag on to a UnisonAnswerPatch, so the program meets a patch whose answer is known. The other
 * tests build a Performance or a Program directly on a Context.
 */
#include "Object/Context.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Voice/Performance.h"
#include "Voice/Program.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Track.h"

#include "core/Parameter/Descriptors/StaticDescriptorCase.h"
#include "core/Voice/ProgramPatchTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;

namespace
{
/** A recording patch whose answer to CanDoUnison the test sets. */
class UnisonAnswerPatch : public ProgramPatchTest::RecordingPatch
{
public:
    UnisonAnswerPatch(const Orvane::VoiceModelBase* model, Orvane::Program* program, bool unison)
        : RecordingPatch(model, program, {}), unison(unison)
    {
    }
    bool CanDoUnison() const override { return unison; }

private:
    bool unison;
};

/** A voice model whose patches answer CanDoUnison as it was built to. */
class UnisonAnswerModel : public ProgramPatchTest::PatchTestModel
{
public:
    explicit UnisonAnswerModel(bool unison) : unison(unison) {}
    std::unique_ptr<Orvane::ProgramPatchBase> CreateProgramPatch(Orvane::Program* program) const override
    {
        auto patch = std::make_unique<UnisonAnswerPatch>(this, program, unison);
        // ConstructorCommon is a separate step on the finished object. While a base constructor
        // runs, virtual calls do not yet reach the overrides of UnisonAnswerPatch.
        patch->ConstructorCommon();
        return patch;
    }

private:
    bool unison;
};
} // namespace

TEST(PerformanceProgramTrackDescriptors, StaticDescriptorsCarryTheirNamesRangesAndTexts)
{
    using TestSupport::StaticDescriptorCase;
    const auto numeric = ParameterDescriptor::NumericInt;
    const auto asInt = ParameterValue::Type::Int32;
    const auto asFloat = ParameterValue::Type::Float;
    // The ranges are raw integers, not displayed units. The track volume's -850 to 60 counts
    // tenths of a decibel, so its top is +6.0 dB, while the program volume ends at 0 and cannot
    // boost.
    const StaticDescriptorCase cases[] = {
        {&Orvane::Performance::OctaveShiftDescriptor, "Keyboard Octave Shift", -2, 2, numeric, false, false, "", 1,
         asInt},
        {&Orvane::Performance::TransposeDescriptor, "Keyboard Transpose", -12, 12, numeric, false, false, "", 1, asInt},
        {&Orvane::ParamDescRandomPitch, "Performance Random Pitch", 0, 500, numeric, false, true, "cents", 100,
         asFloat},
        {&Orvane::Program::ParamDescTranspose, "Pitch Transpose", -60, 60, numeric, false, false, "", 1, asInt},
        {&Orvane::Program::ParamDescProgRandomPitch, "Program Random Pitch", 0, 500, numeric, false, true, "cents", 100,
         asFloat},
        {&Orvane::Program::ProgramVolumeParamDescriptor, "Program Volume", -850, 0, numeric, false, true, "dB", 10,
         asFloat},
        {&Orvane::ParamDescKeySlope, "Key Fade Range", 0, 127, numeric, false, false, "", 1, asInt},
        {&Orvane::ParamDescVelocitySlope, "Velocity Fade Range", 0, 126, numeric, false, false, "", 1, asInt},
        {&Orvane::Track::TrackVolumeParamDescriptor, "Track Volume", -850, 60, numeric, true, true, "dB", 10, asFloat},
    };
    for(const auto& c : cases)
        TestSupport::ExpectStaticDescriptor(c);
}

TEST(PerformanceProgramTrackDescriptors, TextsAndStoredFormsOfTheirKinds)
{
    // The text and the stored form both come from the raw value: 125 becomes "12.5" and is stored
    // as 12.5. The lowest volume is a special case, since -850 is not stored as -85 but as -1000,
    // and it reads "-Inf".
    const struct
    {
        const ParameterDescriptor* descriptor;
        int value;
        const char* text;
        ParameterValue stored;
    } cases[] = {
        {&Orvane::ParamDescRandomPitch, 125, "12.5", ParameterValue::Float(12.5f)},
        {&Orvane::Program::ParamDescProgRandomPitch, 500, "50.0", ParameterValue::Float(50.0f)},
        {&Orvane::Performance::OctaveShiftDescriptor, 2, "+2", ParameterValue::Int32(2)},
        {&Orvane::Program::ParamDescTranspose, -60, "-60", ParameterValue::Int32(-60)},
        {&Orvane::ParamDescKeySlope, 127, "127", ParameterValue::Int32(127)},
        {&Orvane::Track::TrackVolumeParamDescriptor, 60, "+6.0", ParameterValue::Float(6.0f)},
        {&Orvane::Program::ProgramVolumeParamDescriptor, -850, "-Inf", ParameterValue::Float(-1000.0f)},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.descriptor->GetName());
        const ParameterValue value = ParameterValue::Int32(c.value);
        EXPECT_EQ(c.descriptor->ConvertValueToText(value), c.text);
        EXPECT_EQ(c.descriptor->ConvertValueToStorage(value), c.stored);
    }
}

TEST(PerformanceProgramTrackDescriptors, FadeRangesAcceptTheirOwnMaximum)
{
    // The two fade ranges end one apart, so they cannot share a descriptor: 127 is the last valid
    // key range but already too large for velocity.
    EXPECT_TRUE(Orvane::ParamDescVelocitySlope.IsValidValue(ParameterValue::Int32(126)));
    EXPECT_FALSE(Orvane::ParamDescVelocitySlope.IsValidValue(ParameterValue::Int32(127)));
    EXPECT_TRUE(Orvane::ParamDescKeySlope.IsValidValue(ParameterValue::Int32(127)));
    EXPECT_FALSE(Orvane::ParamDescKeySlope.IsValidValue(ParameterValue::Int32(128)));
}

TEST(Performance, CountsTheSoundingVoicesOfItsTracksThatSound)
{
    Orvane::Context context;
    Orvane::Performance performance(&context);
    EXPECT_EQ(performance.GetNumSoundingVoicesForActiveTracks(), 0) << "no tracks";

    // This track never gets sounding data, so the sum has to pass over a null pointer before it
    // reaches the two tracks that do have voices.
    Orvane::InstrumentTrack* silent = performance.AddInstrumentTrack();
    Orvane::InstrumentTrack* first = performance.AddInstrumentTrack();
    Orvane::InstrumentTrack* second = performance.AddInstrumentTrack();
    Orvane::SoundingInstrumentTrackData firstData(&context, first, nullptr, 1);
    Orvane::SoundingInstrumentTrackData secondData(&context, second, nullptr, 2);
    EXPECT_EQ(performance.GetNumSoundingVoicesForActiveTracks(), 0) << "no sounding data";

    first->SetSoundingTrackData(&firstData);
    second->SetSoundingTrackData(&secondData);
    for(int i = 0; i < 3; ++i)
        firstData.GetVoiceAllocator().NotifyVoiceAllocated();
    // The allocators are told of voices directly, without any being played: three on the first
    // track and one here make the expected four.
    secondData.GetVoiceAllocator().NotifyVoiceAllocated();
    EXPECT_EQ(performance.GetNumSoundingVoicesForActiveTracks(), 4);
    EXPECT_EQ(silent->GetSoundingTrackData(), nullptr);
    EXPECT_EQ(first->GetPerformance(), &performance);
}

TEST(Program, ReachesItsPerformanceThroughItsTrack)
{
    Orvane::Context context;
    Orvane::Performance performance(&context);
    Orvane::Program withTrack(&context, performance.AddInstrumentTrack());
    Orvane::Program withoutTrack(&context);
    EXPECT_EQ(withTrack.GetPerformance(), &performance);
    EXPECT_EQ(withoutTrack.GetPerformance(), nullptr);
}

TEST(Program, UnisonVoicesFallToOneWhileAPatchThatCannotDoUnisonIsActivatingOrActive)
{
    // The refusal counts in states 1 to 3 and nowhere else, so states 0 and 4 keep all four
    // voices. The last row shows that an active patch alone does not lower the number.
    const struct
    {
        const char* name;
        bool unison;
        int state;
        int expected;
    } cases[] = {
        {"refusing patch inactive", false, 0, 4},
        {"refusing patch being activated", false, 1, 1},
        {"refusing patch active", false, 2, 1},
        {"refusing patch active, state 3", false, 3, 1},
        {"refusing patch past the active states", false, 4, 4},
        {"willing patch active", true, 2, 4},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Orvane::Context context;
        ProgramPatchTest::PatchWorld world(&context);
        const UnisonAnswerModel willing(true);
        const UnisonAnswerModel patchModel(c.unison);
        // A willing patch sits beside the one under test, so the rows with 1 show that a single
        // refusing patch is enough to bring the whole program down.
        world.AddPatch(willing, 0);
        ProgramPatchTest::RecordingPatch& patch = world.AddPatch(patchModel, 1);
        world.program->SetNumUnisonVoices(4);
        patch.SetActivationState(c.state);
        EXPECT_EQ(world.program->GetNumUnisonVoices(), c.expected);
        // The state was set by hand without a real activation, so it is put back to inactive
        // before the world is torn down.
        patch.SetActivationState(0);
    }
}

TEST(Program, UnisonVoicesAreClippedToTheirDescriptorAndReadWithoutSoundingData)
{
    Orvane::Context context;
    Orvane::Program program(&context);
    EXPECT_EQ(program.GetNumUnisonVoices(), 1);
    // The program has no track here, so the limits must hold without any sounding data: 40 reads
    // back as 16, and 0 as 1.
    program.SetNumUnisonVoices(40);
    EXPECT_EQ(program.GetNumUnisonVoices(), 16);
    program.SetNumUnisonVoices(0);
    EXPECT_EQ(program.GetNumUnisonVoices(), 1);
}
