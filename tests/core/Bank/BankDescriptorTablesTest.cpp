/*
 * Pins the bank's parameter descriptors by table: one table holds their static properties, another
 * holds single values with their text and stored form. A descriptor works on integers, which for a
 * list are indexes, and converts them to and from the numbers kept in storage; the tests run both
 * directions and then feed in stored numbers that have no entry. The start offset descriptor is
 * tested apart, since what it offers depends on the multisample it was last given. The last test
 * checks how a velocity zone combines its level, relative levels and velocity fade.
 */
#include "Bank/ArpeggiatorSlotDescriptors.h"
#include "Bank/PCM/DynamicMultiSampleSetVelocityZone.h"
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/StartOffsetParameterDescriptor.h"
#include "Bank/StepTransitionStorageConverters.h"
#include "Bank/TrackDescriptors.h"
#include "core/Parameter/Descriptors/StaticDescriptorCase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
namespace Arp = Orvane::ArpeggiatorSlotDescriptors;
using VelocityZone = Orvane::DynamicMultiSampleSetVelocityZone;

namespace
{
constexpr auto kBankNumeric = ParameterDescriptor::NumericInt;
constexpr auto kBankList = ParameterDescriptor::StringList;
constexpr auto kBankInt = ParameterValue::Type::Int32;
constexpr auto kBankFloat = ParameterValue::Type::Float;

// Ranges are in the descriptor's own integer steps, not in the unit beside them: the volume's
// upper limit of 60 is shown as +6.0 dB, and the step pitch's 4800 as +48.00 semitones. For a list
// the range is that of its indexes, so the maximum is one less than the number of strings: Arp
// Mode ends at 4 and has five.
const TestSupport::StaticDescriptorCase bankDescriptorCases[] = {
    {&Orvane::sParamDescArpeggiatorType, "Arpeggiator Type", 0, 1, kBankList, false, false, "", 1, kBankInt},
    {&Arp::ParamDescArpOctave, "Arp Octave", 0, 3, kBankList, false, false, "", 1, kBankInt},
    {&Arp::ParamDescArpResolution, "Arp Resolution", 0, 7, kBankList, true, false, "", 1, kBankInt},
    {&Arp::ParamDescArpType, "Arp Type", 0, 3, kBankList, false, false, "", 1, kBankInt},
    {&Arp::ParamDescArpOctaveMotion, "Arp Octave Motion", 0, 3, kBankList, false, false, "", 1, kBankInt},
    {&Arp::ParamDescArpStepsPerBeat, "Arp Steps Per Beat", 0, 2, kBankList, false, false, "", 1, kBankInt},
    {&Arp::ParamDescArpToneMode, "Arp Tone Mode", 0, 1, kBankList, false, false, "", 1, kBankInt},
    {&Arp::ParamDescArpFixedMotion, "Arp Fixed Motion", 0, 1, kBankList, false, false, "", 1, kBankInt},
    {&Arp::ParamDescArpMode, "Arp Mode", 0, 4, kBankList, false, false, "", 1, kBankInt},
    {&Arp::ParamDescLength, "Arp Length", 1, 64, kBankNumeric, true, true, "", 1, kBankFloat},
    {&Arp::ParamDescVelocity, "Arp Velocity", 0, 127, kBankNumeric, true, true, "", 1, kBankFloat},
    {&Arp::ParamDescVelocityNonMod, "Arp Velocity Non Mod", 0, 127, kBankNumeric, false, true, "", 1, kBankFloat},
    {&Arp::ParamDescFlam, "Arp Flam", -99, 99, kBankNumeric, false, true, "", 1, kBankFloat},
    {&Arp::ParamDescStepMod, "Arp Step Mod", -64, 64, kBankNumeric, true, true, "", 1, kBankFloat},
    {&Arp::ParamDescNonModulatableArpPitch, "Arp Step Pitch", -4800, 4800, kBankNumeric, false, true, "semitones", 100,
     kBankFloat},
    {&Orvane::OutputVolumeParamDescriptor, "Volume", -850, 60, kBankNumeric, true, true, "dB", 10, kBankFloat},
    {&Orvane::ParamDescAudioInputChannelSelect, "Audio Input Channel Select", 0, 2, kBankList, false, false, "", 1,
     kBankInt},
    {&Orvane::sParamDescTrackType, "Track Type", 0, 3, kBankList, false, false, "", 1, kBankInt},
    {&Orvane::OctaveShiftDescriptor, "Track Octave Shift", -3, 3, kBankNumeric, false, false, "", 1, kBankInt},
    {&Orvane::TrackTuneParameterDescriptor, "Track Tune", -100, 100, kBankNumeric, false, true, "cents", 10,
     kBankFloat},
    {&Orvane::VectorEGVolumeControlSelectDescriptor, "VEG Output Select", 0, 4, kBankList, false, false, "", 1,
     kBankInt},
    {&Orvane::ParameterDescriptorDirection::Instance, "Layer Rotate Direction", 0, 3, kBankList, false, false, "", 1,
     kBankInt},
    {&Orvane::ParamDescNumLayersPerNote, "Layer Rotate Layers Per Note", 1, 3, kBankNumeric, false, false, "", 1,
     kBankInt},
    {&Orvane::sParamDescAssignableMacroType, "Assignable Macro Type", 0, 3, kBankList, false, false, "", 1, kBankInt},
    {&VelocityZone::sParameterDescriptorVelocityZoneType, "Velocity Zone Types", 0, 1, kBankList, false, false, "", 1,
     kBankInt},
    {&VelocityZone::ParamDescZoneDetune, "Velocity Zone Detune", -100, 100, kBankNumeric, false, true, "cents", 10,
     kBankFloat},
    {&VelocityZone::ParamDescVelocityFadeRange, "MS Velocity Fade Range", 0, 126, kBankNumeric, false, false, "", 1,
     kBankInt},
    {&VelocityZone::ParamDescVelocityFadeStartRange, "MS Velocity Fade State Range", 0, 254, kBankNumeric, false, false,
     "", 1, kBankInt},
};

// One value in its three forms: the descriptor's integer, the text shown for it and the number
// kept in storage.
struct BankValueCase
{
    const ParameterDescriptor* descriptor;
    // The index for a list, the integer step for a numeric descriptor.
    int value;
    const char* text;
    // Used in both directions: expected from the conversion to storage, then fed to the conversion
    // back.
    ParameterValue stored;
};

const BankValueCase bankValueCases[] = {
    {&Orvane::sParamDescArpeggiatorType, 1, "Standard", ParameterValue::Int32(10)},
    {&Arp::ParamDescArpOctave, 3, "4", ParameterValue::Int32(3)},
    {&Arp::ParamDescArpResolution, 5, "1/8", ParameterValue::Int32(VelkProtocolMessage::TEMPO_RESOLUTION_EIGHTH)},
    {&Arp::ParamDescArpType, 1, "As Played(fill)", ParameterValue::Int32(1)},
    {&Arp::ParamDescArpOctaveMotion, 3, "Parallel", ParameterValue::Int32(3)},
    {&Arp::ParamDescArpStepsPerBeat, 2, "x4", ParameterValue::Int32(2)},
    {&Arp::ParamDescArpToneMode, 1, "Fixed", ParameterValue::Int32(1)},
    {&Arp::ParamDescArpFixedMotion, 1, "Trigger All Tones", ParameterValue::Int32(1)},
    {&Arp::ParamDescArpMode, 4, "Random", ParameterValue::Int32(4)},
    {&Arp::ParamDescLength, 16, "16", ParameterValue::Float(16.0f)},
    {&Arp::ParamDescFlam, 12, "+12", ParameterValue::Float(12.0f)},
    {&Arp::ParamDescStepMod, -5, "-5", ParameterValue::Float(-5.0f)},
    {&Arp::ParamDescNonModulatableArpPitch, 4800, "+48.00", ParameterValue::Float(4800.0f)},
    {&Arp::ParamDescNonModulatableArpPitch, -150, "-1.50", ParameterValue::Float(-150.0f)},
    {&Orvane::OutputVolumeParamDescriptor, 60, "+6.0", ParameterValue::Float(6.0f)},
    {&Orvane::OutputVolumeParamDescriptor, -850, "-Inf", ParameterValue::Float(-1000.0f)},
    {&Orvane::ParamDescAudioInputChannelSelect, 2, "R", ParameterValue::Int32(2)},
    {&Orvane::sParamDescTrackType, 1, "Instrument", ParameterValue::Int32(10)},
    {&Orvane::sParamDescTrackType, 2, "Audio", ParameterValue::Int32(12)},
    {&Orvane::sParamDescTrackType, 3, "Aux", ParameterValue::Int32(13)},
    {&Orvane::OctaveShiftDescriptor, 2, "+2", ParameterValue::Int32(2)},
    {&Orvane::TrackTuneParameterDescriptor, 25, "+25", ParameterValue::Float(25.0f)},
    {&Orvane::VectorEGVolumeControlSelectDescriptor, 0, "X+", ParameterValue::Int32(1)},
    {&Orvane::VectorEGVolumeControlSelectDescriptor, 3, "Y-", ParameterValue::Int32(4)},
    {&Orvane::VectorEGVolumeControlSelectDescriptor, 4, "Off", ParameterValue::Int32(0)},
    {&Orvane::ParameterDescriptorDirection::Instance, 2, "Forward/Backward", ParameterValue::Int32(2)},
    {&Orvane::ParamDescNumLayersPerNote, 3, "3", ParameterValue::Int32(3)},
    {&Orvane::sParamDescAssignableMacroType, 1, "Continuous (+)", ParameterValue::Int32(3)},
    {&Orvane::sParamDescAssignableMacroType, 3, "Switch (0/+)", ParameterValue::Int32(1)},
    {&VelocityZone::sParameterDescriptorVelocityZoneType, 0, "Multisample Velocity Zone", ParameterValue::Int32(1)},
    {&VelocityZone::sParameterDescriptorVelocityZoneType, 1, "Sample Sequence", ParameterValue::Int32(12)},
    {&VelocityZone::ParamDescZoneDetune, -7, "-7", ParameterValue::Float(-7.0f)},
};

/** A multisample that offers a number of valid start offsets and nothing else. */
class StartOffsetMultiSample : public Orvane::MultiSampleBase
{
public:
    explicit StartOffsetMultiSample(int validStartOffsets) : MultiSampleBase(nullptr, 0), valid(validStartOffsets) {}
    std::string GetMultiSampleName() const override { return "Offsets"; }
    std::string GetMultiSampleAuthor() const override { return {}; }
    int GetNumKeyZones() const override { return 0; }
    // Agrees with the key zone count of 0: there is no zone to hand out for any index.
    Orvane::MultiSampleKeyZoneBase* GetZone(int) const override { return nullptr; }
    void GetUuid(uint8_t bytes[16]) const override { std::fill(bytes, bytes + 16, uint8_t(0)); }
    int GetValidStartOffsets() const override { return valid; }
    const std::vector<std::string>& GetCategories() const override { return categories; }

private:
    int valid;
    // GetCategories returns a reference, so the empty list must live as long as the object.
    std::vector<std::string> categories;
};

// Pairs each offered number with its text and keeps the descriptor's order, so one comparison
// covers which offsets are offered, how they are labelled and in what sequence.
std::vector<std::pair<int, std::string>> OfferedStartOffsets(const Orvane::StartOffsetParameterDescriptor& d)
{
    std::vector<ParameterValue> values;
    d.GetValidValues(values);
    std::vector<std::pair<int, std::string>> offered;
    for(const ParameterValue& value : values)
        offered.emplace_back(value.GetInt32(), d.ConvertValueToText(value));
    return offered;
}
} // namespace

TEST(BankDescriptorTables, CarryTheirNameRangeTypeAndFlagsAndRoundTripTheirValues)
{
    for(const auto& c : bankDescriptorCases)
        TestSupport::ExpectStaticDescriptor(c);
}

TEST(BankDescriptorTables, ShowAndStoreTheirValuesAsTheTablesSay)
{
    for(const auto& c : bankValueCases)
    {
        SCOPED_TRACE(std::string(c.descriptor->GetName()) + " " + std::to_string(c.value));
        // An Int32 even where the stored form is a float: track tune 25 goes in as an integer and
        // is stored as 25.0f.
        const ParameterValue value = ParameterValue::Int32(c.value);
        EXPECT_EQ(c.descriptor->ConvertValueToText(value), c.text);
        EXPECT_EQ(c.descriptor->ConvertValueToStorage(value), c.stored);
        // The way back must restore the same integer: the volume's stored -1000.0 recalls as -850.
        EXPECT_EQ(c.descriptor->ConvertValueFromStorage(c.stored), value);
    }
}

// The fallback is each table's own default and need not be index 0: an unknown arp resolution
// recalls as index 5, an unknown track type as index 0. The VEG output has two rows that both end
// at index 4 for different reasons: 0 is the stored number of Off itself, while 9 has no entry and
// falls back to Off.
TEST(BankDescriptorTables, StoredValuesOutsideATableRecallAsItsDefaultIndex)
{
    const struct
    {
        const ParameterDescriptor* descriptor;
        int stored;
        // An index into the descriptor's list, not a stored number.
        int recalled;
    } cases[] = {
        {&Arp::ParamDescArpMode, VelkProtocolMessage::Arpeggiator::MODE_PATTERN, 0}, // "Up"
        {&Orvane::VectorEGVolumeControlSelectDescriptor, 0, 4},                      // "Off"
        {&Orvane::VectorEGVolumeControlSelectDescriptor, 9, 4},
        {&Arp::ParamDescArpResolution, 99, 5}, // "1/8"
        {&Orvane::sParamDescTrackType, 11, 0}, // the external instrument track is not offered
        {&Orvane::sParamDescAssignableMacroType, -1, 0},
        {&VelocityZone::sParameterDescriptorVelocityZoneType, 0, 0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.descriptor->GetName()) + " " + std::to_string(c.stored));
        EXPECT_EQ(c.descriptor->ConvertValueFromStorage(ParameterValue::Int32(c.stored)),
                  ParameterValue::Int32(c.recalled));
    }
    // One string for each of the indexes 0 to 4; the pattern mode adds no sixth.
    EXPECT_EQ(Arp::ParamDescArpMode.GetStringCount(), 5);
    // A value that is not an integer stores as index 0's entry.
    EXPECT_EQ(Orvane::VectorEGVolumeControlSelectDescriptor.ConvertValueToStorage(ParameterValue::Float(2.0f)),
              ParameterValue::Int32(1));
}

// The two converters differ in their last choice and in their fallback. For a lane, 4 means that
// the steps decide, and an unknown stored 7 recalls as that 4. For a single step there is no such
// choice, so a stored 4 is itself unknown and recalls as 0.
TEST(BankDescriptorTables, StepTransitionConvertersFallBackToTheirDefaults)
{
    // The converters take a descriptor argument; this one has nothing to do with step transitions,
    // and the expected results do not depend on it.
    const ParameterDescriptor& any = Orvane::sParamDescTrackType;
    const auto& lane = Orvane::LaneLevelStepTransitionTypeStorageConverter;
    const auto& step = Orvane::StepTransitionTypeStorageConverter;
    EXPECT_EQ(lane.ConvertValueToStorage(any, ParameterValue::Int32(4)),
              ParameterValue::Int32(VelkProtocolMessage::LANELEVEL_STEP_TRANSITION_TYPE_USE_STEPS));
    EXPECT_EQ(lane.ConvertValueFromStorage(any, ParameterValue::Int32(2)), ParameterValue::Int32(2));
    EXPECT_EQ(lane.ConvertValueFromStorage(any, ParameterValue::Int32(7)), ParameterValue::Int32(4));
    EXPECT_EQ(step.ConvertValueFromStorage(any, ParameterValue::Int32(3)), ParameterValue::Int32(3));
    EXPECT_EQ(step.ConvertValueFromStorage(any, ParameterValue::Int32(4)), ParameterValue::Int32(0));
}

TEST(StartOffsetParameterDescriptor, OffersWhatTheMultiSampleHas)
{
    using Offered = std::vector<std::pair<int, std::string>>;
    // Offsets are not offered in plain counting order. A single one is number 8, a second adds 7,
    // and a third adds 1 in front of them; with eight the numbers 1 to 8 are all there, and a
    // count of 12 gives no more than that. The label is the position in the offered list, not the
    // number: 7 is "1st" of two, "2nd" of three and "7th" of eight.
    const struct
    {
        int validStartOffsets;
        Offered offered;
    } cases[] = {
        {0, {{0, "Off"}}},
        {1, {{0, "Off"}, {8, "1st"}}},
        {2, {{0, "Off"}, {7, "1st"}, {8, "2nd"}}},
        {3, {{0, "Off"}, {1, "1st"}, {7, "2nd"}, {8, "3rd"}}},
        {8,
         {{0, "Off"}, {1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {5, "5th"}, {6, "6th"}, {7, "7th"}, {8, "8th"}}},
        {12,
         {{0, "Off"}, {1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {5, "5th"}, {6, "6th"}, {7, "7th"}, {8, "8th"}}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.validStartOffsets);
        // Declared before the descriptor that receives its address, so it is destroyed after it.
        StartOffsetMultiSample multiSample(c.validStartOffsets);
        Orvane::StartOffsetParameterDescriptor d;
        d.UpdateMultiSample(&multiSample);
        EXPECT_EQ(OfferedStartOffsets(d), c.offered);
        // The text can only be read back against the current multisample: "1st" means 8 with one
        // offset, 7 with two and 1 with three.
        for(const auto& [value, text] : c.offered)
            EXPECT_EQ(d.ConvertTextToValue(text), ParameterValue::Int32(value)) << text;
    }

    Orvane::StartOffsetParameterDescriptor d;
    StartOffsetMultiSample three(3);
    // A multisample is set first so that the null has something to take away: the three offsets
    // must be gone and Off must remain.
    d.UpdateMultiSample(&three);
    d.UpdateMultiSample(nullptr);
    EXPECT_EQ(OfferedStartOffsets(d), (Offered{{0, "Off"}}));
    EXPECT_FALSE(d.IsValidValue(ParameterValue::Int32(9)));
    EXPECT_TRUE(d.IsValidValue(ParameterValue::Float(3.0f))); // not an integer: the normal start
    EXPECT_EQ(d.ConvertValueToText(ParameterValue::Float(3.0f)), "Off");
    // The upper limit does not follow the multisample: it is 8 even now, when only Off is offered.
    EXPECT_EQ(d.GetMaxValue(), 8);
    EXPECT_EQ(d.GetMaxTextLength(), 9);
}

TEST(StartOffsetParameterDescriptor, StoresAsTheVelocityZoneStartOffsetNumbers)
{
    // No multisample is given, so the storage conversion must not depend on what is offered: 7 and
    // 8 convert although this descriptor has no such offsets to offer.
    const Orvane::StartOffsetParameterDescriptor d;
    // Storage numbers the offsets in two runs: 7 and 8 become 1 and 2, six less, while 1 and 6,
    // the ends of the other run, become 10 and 15, nine more. Only 0 keeps its number.
    const std::pair<int, int> bothWays[] = {{0, 0}, {7, 1}, {8, 2}, {1, 10}, {6, 15}};
    for(const auto& [value, stored] : bothWays)
    {
        SCOPED_TRACE(value);
        EXPECT_EQ(d.ConvertValueToStorage(ParameterValue::Int32(value)), ParameterValue::Int32(stored));
        EXPECT_EQ(d.ConvertValueFromStorage(ParameterValue::Int32(stored)), ParameterValue::Int32(value));
    }
    // -1 and 9 lie just outside the range 0 to 8; like the far value, they store as 0, the normal
    // start.
    for(const int value : {-1, 9, 100})
        EXPECT_EQ(d.ConvertValueToStorage(ParameterValue::Int32(value)), ParameterValue::Int32(0)) << value;
    // 3 and 9 are the edges of the gap between the two stored runs, and 16 is the first number
    // after the second. The last one is the smallest int, written as a subtraction because its
    // magnitude does not fit an int literal; subtracting 9 from it before a range check would
    // overflow.
    for(const int stored : {3, 9, 16, 100, -2147483647 - 1})
        EXPECT_EQ(d.ConvertValueFromStorage(ParameterValue::Int32(stored)), ParameterValue::Int32(0)) << stored;
}

TEST(MakeOrdinalNumberString, GivesEnglishOrdinals)
{
    // 1, 2 and 3 have suffixes of their own; 4 and 8 stand for the rest of the labels that the
    // start offsets need.
    const std::pair<int, const char*> cases[] = {{1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {8, "8th"}};
    for(const auto& [n, text] : cases)
        EXPECT_EQ(Orvane::MakeOrdinalNumberString(n), text);
}

TEST(MultiSampleSetVelocityZone, LevelCoefficientIsTheZoneLevelRaisedByEachRelativeLevel)
{
    Orvane::DynamicMultiSampleSetVelocityZone zone("Zone");
    zone.SetLevelPercent(50);
    const Orvane::FloatVectorBase relative(0.5f, -0.25f, 0.0f, 1.0f);
    // Velocity 100 is not faded, so each lane is the zone level times one plus its relative level:
    // 0.5 * 1.5 = 0.75, 0.5 * 0.75 = 0.375, 0.5 * 1 = 0.5 and 0.5 * 2 = 1.
    const Orvane::FloatVectorBase full = zone.CalcLevelCoeff(100, relative);
    EXPECT_FLOAT_EQ(full[0], 0.75f);
    EXPECT_FLOAT_EQ(full[1], 0.375f);
    EXPECT_FLOAT_EQ(full[2], 0.5f);
    EXPECT_FLOAT_EQ(full[3], 1.0f);

    // The velocity range's fade scales k: velocities 1 ... 4 rise in fifths.
    zone.GetVelocityRange().GetMinSlope().SetValue(ParameterValue::Int32(4), Orvane::Object::Internal);
    // Velocity 2 is two fifths of the way up the slope, so the first lane is 0.4 * 0.5 * 1.5 =
    // 0.3.
    EXPECT_FLOAT_EQ(zone.CalcLevelCoeff(2, relative)[0], 0.4f * 0.5f * 1.5f);
    EXPECT_FLOAT_EQ(zone.CalcLevelCoeff(0, relative)[0], 0.0f); // outside the range
}
