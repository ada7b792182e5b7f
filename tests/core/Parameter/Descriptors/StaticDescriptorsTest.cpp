/*
 * Checks the ready-made descriptor instances that the program shares, mainly by running a table of
 * expected properties through one common helper. For each row the helper compares the fixed
 * properties, looks the descriptor up by its id and sends three values through storage and text
 * and back. Two further tests cover what the table cannot: the boolean, whose texts do not all
 * read back, and the name string, whose values are texts and not integers. The tests only read the
 * shared instances, so their order does not matter.
 */
#include "MIDI/ChordWithTriggerDescriptors.h"
#include "MIDI/RelativeNoteDescriptors.h"
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/CrossfadeShapeParameterDescriptor.h"
#include "Parameter/Descriptors/KeySignatureParameterDescriptor.h"
#include "Parameter/Descriptors/MidiChannelParameterDescriptor.h"
#include "Parameter/Descriptors/MidiKeyParameterDescriptor.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/Descriptors/PanParameterDescriptor.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/Descriptors/VelocityParameterDescriptor.h"
#include "Parameter/Descriptors/WetDryPercentParameterDescriptor.h"
#include "Parameter/ParameterDescriptorMap.h"

#include "StaticDescriptorCase.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::BasicParameterDescriptor;
using Orvane::BoolParameterDescriptor;
using Orvane::CrossfadeShapeParameterDescriptor;
using Orvane::KeySignatureParameterDescriptor;
using Orvane::MidiChannelParameterDescriptor;
using Orvane::MidiKeyParameterDescriptor;
using Orvane::NameStringParameterDescriptor;
using Orvane::NoteLengthParameterDescriptor;
using Orvane::PanParameterDescriptor;
using Orvane::ParameterDescriptor;
using Orvane::ParameterDescriptorMap;
using Orvane::ParameterValue;
using Orvane::PercentHundredthsParameterDescriptor;
using Orvane::PercentParameterDescriptor;
using Orvane::PercentTenthsParameterDescriptor;
using Orvane::sNoteOffsetDescriptor;
using Orvane::sNoteWithOffDescriptor;
using Orvane::sTriggerAdvanceGroupDescriptor;
using Orvane::sVelocityParamDescriptor;
using Orvane::sVelocityScaleDescriptor;
using Orvane::VelocityParameterDescriptor;
using Orvane::VolumeParameterDescriptor;
using Orvane::WetDryPercentParameterDescriptor;
namespace BPMParameterDescriptors = Orvane::BPMParameterDescriptors;

namespace
{
using StaticKind = ParameterValue::Type;
// The rows use three parameter types: numbers, lists with a text per index, and on/off switches.
// The type is compared as given, so a descriptor that changes from number to list needs its row
// changed too.
constexpr auto kStaticNumeric = ParameterDescriptor::NumericInt;
constexpr auto kStaticList = ParameterDescriptor::StringList;
constexpr auto kStaticToggle = ParameterDescriptor::Toggle;

using StaticCase = TestSupport::StaticDescriptorCase;

// A row gives the descriptor, name, minimum, maximum, type, modulatable, smoothed, unit, coarse
// step and stored type. Limits are in the descriptor's own integer units: BPM 4000 to 30000 is
// 40.00 to 300.00. The stored type does not follow from the range, as "Times" stores a float and
// "Crossfade Shape" an Int32. Names may repeat, so they cannot serve as keys. The last field is
// left out where texts read back; only the two boolean rows set it to false. The table holds
// addresses alone, so it does not depend on the instances being constructed first.
const StaticCase staticCases[] = {
    // Percentages
    {&PercentParameterDescriptor::SignedInstance, "Percent Signed", -100, 100, kStaticNumeric, true, true, "%", 10,
     StaticKind::Float},
    {&PercentParameterDescriptor::UnsignedInstance, "Percent Unsigned", 0, 100, kStaticNumeric, true, true, "%", 10,
     StaticKind::Float},
    {&PercentParameterDescriptor::SignedNonModulatableInstance, "Percent Signed", -100, 100, kStaticNumeric, false,
     true, "%", 10, StaticKind::Float},
    {&PercentParameterDescriptor::UnsignedNonModulatableInstance, "Percent Unsigned", 0, 100, kStaticNumeric, false,
     true, "%", 10, StaticKind::Float},
    {&PercentTenthsParameterDescriptor::SignedInstance, "PercentTenths Signed", -1000, 1000, kStaticNumeric, true, true,
     "%", 10, StaticKind::Float},
    {&PercentTenthsParameterDescriptor::UnsignedInstance, "PercentTenths Unsigned", 0, 1000, kStaticNumeric, true, true,
     "%", 10, StaticKind::Float},
    {&PercentTenthsParameterDescriptor::SignedNonModulatableInstance, "PercentTenths Signed", -1000, 1000,
     kStaticNumeric, false, true, "%", 10, StaticKind::Float},
    {&PercentTenthsParameterDescriptor::UnsignedNonModulatableInstance, "PercentTenths Unsigned", 0, 1000,
     kStaticNumeric, false, true, "%", 10, StaticKind::Float},
    {&PercentHundredthsParameterDescriptor::SignedInstance, "PercentHundredths Signed", -10000, 10000, kStaticNumeric,
     true, true, "%", 100, StaticKind::Float},
    {&PercentHundredthsParameterDescriptor::UnsignedInstance, "PercentHundredths Unsigned", 0, 10000, kStaticNumeric,
     true, true, "%", 100, StaticKind::Float},
    {&PercentHundredthsParameterDescriptor::SignedNonModulatableInstance, "PercentHundredths Signed", -10000, 10000,
     kStaticNumeric, false, true, "%", 100, StaticKind::Float},
    {&PercentHundredthsParameterDescriptor::UnsignedNonModulatableInstance, "PercentHundredths Unsigned", 0, 10000,
     kStaticNumeric, false, true, "%", 100, StaticKind::Float},
    // Pan, wet/dry, volume
    {&PanParameterDescriptor::Instance, "Pan", -100, 100, kStaticNumeric, true, true, "", 10, StaticKind::Float},
    {&PanParameterDescriptor::NonModulatableInstance, "Pan", -100, 100, kStaticNumeric, false, true, "", 10,
     StaticKind::Float},
    {&WetDryPercentParameterDescriptor::UnipolarInstance, "Wet/Dry Unipolar", 0, 100, kStaticNumeric, true, true, "",
     10, StaticKind::Float},
    {&WetDryPercentParameterDescriptor::BipolarInstance, "Wet/Dry Bipolar", -100, 100, kStaticNumeric, true, true, "",
     10, StaticKind::Float},
    {&VolumeParameterDescriptor::Instance, "Volume Decibel", -850, 0, kStaticNumeric, true, true, "dB", 10,
     StaticKind::Float},
    // Tempo and note lengths
    {&BPMParameterDescriptors::BPMInstance, "BPM", 4000, 30000, kStaticNumeric, true, false, "bpm", 100,
     StaticKind::Float},
    {&BPMParameterDescriptors::BPMMidiSwitchInstance, "BPM Midi Switch", 0, 2, kStaticList, false, false, "", 1,
     StaticKind::Int32},
    {&BPMParameterDescriptors::BaseNoteInstance, "Note Length", 1, 24, kStaticList, true, false, "", 1,
     StaticKind::Int32},
    {&BPMParameterDescriptors::TimesInstance, "Times", 1, 32, kStaticNumeric, true, true, "", 1, StaticKind::Float},
    {&NoteLengthParameterDescriptor::OffAllowedInstance, "Note Length", 0, 24, kStaticList, true, false, "", 1,
     StaticKind::Int32},
    {&NoteLengthParameterDescriptor::OffDisallowedInstance, "Note Length", 1, 24, kStaticList, true, false, "", 1,
     StaticKind::Int32},
    // Keys, channels and small MIDI values
    {&MidiKeyParameterDescriptor::StandardRangeInstance, "Standard Midi Key", 0, 127, kStaticNumeric, true, false, "",
     1, StaticKind::Int32},
    {&MidiKeyParameterDescriptor::NonModulatableStandardRangeInstance, "Non-Modulatable Standard Midi Key", 0, 127,
     kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&MidiChannelParameterDescriptor::Instance, "MIDI Channel", 0, 15, kStaticNumeric, false, false, "", 1,
     StaticKind::Int32},
    {&MidiChannelParameterDescriptor::NullableInstance, "Nullable MIDI Channel", -1, 15, kStaticNumeric, false, false,
     "", 1, StaticKind::Int32},
    {&KeySignatureParameterDescriptor::NonModulatableKeySignatureInstance, "Non-Modulatable Key Signature", 0, 11,
     kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&BoolParameterDescriptor::ModulatableInstance, "Bool Modulatable", 0, 1, kStaticToggle, true, false, "", 1,
     StaticKind::Int32, false},
    {&BoolParameterDescriptor::NonModulatableInstance, "Bool Non-Modulatable", 0, 1, kStaticToggle, false, false, "", 1,
     StaticKind::Int32, false},
    {&VelocityParameterDescriptor::ModulatableInstance, "Modulatable Velocity", 1, 127, kStaticNumeric, true, false, "",
     1, StaticKind::Int32},
    {&VelocityParameterDescriptor::NonModulatableInstance, "Non-Modulatable Velocity", 1, 127, kStaticNumeric, false,
     false, "", 1, StaticKind::Int32},
    {&CrossfadeShapeParameterDescriptor::CrossfadeShapeInstance, "Crossfade Shape", -100, 100, kStaticNumeric, false,
     true, "", 1, StaticKind::Int32},
    // The MIDI layer's settings
    {&sNoteWithOffDescriptor, "NoteWithOffDescriptor", -1, 127, kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&sVelocityParamDescriptor, "VelocityParamDesc", 0, 127, kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&sTriggerAdvanceGroupDescriptor, "NoteWithOffDescriptor", 0, 4, kStaticNumeric, false, false, "", 1,
     StaticKind::Int32},
    {&sNoteOffsetDescriptor, "RelativeNoteOffset", -36, 36, kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&sVelocityScaleDescriptor, "RelativeNoteVelocityScale", 1, 200, kStaticNumeric, false, false, "%", 10,
     StaticKind::Float},
};
} // namespace

// The helper uses non-fatal expectations, so one failing row does not hide the rows after it, and
// its trace adds the id to the name because several rows share a name. The middle value is the
// minimum plus half the span, rounded down: 7 for -1 to 15, and 17000 for BPM.
TEST(StaticDescriptors, CarryTheirNameRangeTypeAndFlagsAndRoundTripTheirValues)
{
    for(const StaticCase& c : staticCases)
        TestSupport::ExpectStaticDescriptor(c);
}

// Writing and reading are not inverse here: 1 is written as "On", but "On" reads as 0 because the
// reader expects a number. This is why the boolean rows skip the text round trip.
TEST(StaticDescriptors, BoolTextReadsOnlyIntegers)
{
    const BoolParameterDescriptor& d = BoolParameterDescriptor::NonModulatableInstance;
    EXPECT_EQ(d.ConvertValueToText(ParameterValue::Int32(1)), "On");
    EXPECT_EQ(d.ConvertValueToText(ParameterValue::Int32(0)), "Off");
    // A value outside 0 and 1 gets an empty text; it is not clipped to "On" first. Code that shows
    // the text has to cope with an empty string.
    EXPECT_EQ(d.ConvertValueToText(ParameterValue::Int32(2)), "");
    // Only an Int32 is looked at for the state, so a float of 1 counts as 0 and shows as "Off".
    EXPECT_EQ(d.ConvertValueToText(ParameterValue::Float(1.0f)), "Off");
    EXPECT_EQ(d.ConvertTextToValue("On"), ParameterValue::Int32(0));
    EXPECT_EQ(d.ConvertTextToValue("1"), ParameterValue::Int32(1));
    // The longer of the two texts, "Off", sets the length.
    EXPECT_EQ(d.GetMaxTextLength(), 3);
}

// The common helper feeds Int32 values, so this text descriptor needs its own round trip. The
// limit counts bytes, and ClipValue enforces it by cutting the end off; it does not reject the
// text.
TEST(StaticDescriptors, NameStringKeepsTextsOfUpTo256Bytes)
{
    const NameStringParameterDescriptor& d = NameStringParameterDescriptor::Instance;
    EXPECT_STREQ(d.GetName(), "Name String");
    EXPECT_EQ(d.GetMaxTextLength(), 256);
    EXPECT_FALSE(d.CanModulate());
    // An empty text, an ordinary one and one exactly at the limit must all pass unchanged. The
    // parentheses in the last string matter: with braces it would be a string of two characters
    // and miss the limit.
    for(const std::string& text : {std::string(), std::string("Unnamed"), std::string(256, 'n')})
    {
        ParameterValue value = d.ConvertTextToValue(text);
        // Clipping changes the value in place, which is why it is not const. For these three texts
        // it must change nothing.
        d.ClipValue(value);
        // The value goes into its stored form, back out and then to text, so a loss at any of the
        // three steps shows up here.
        EXPECT_EQ(d.ConvertValueToText(d.ConvertValueFromStorage(d.ConvertValueToStorage(value))), text);
    }
    // Built directly from a string, so that the 300 bytes reach ClipValue without passing through
    // the text conversion first.
    ParameterValue tooLong = ParameterValue::String(std::string(300, 'n'));
    d.ClipValue(tooLong);
    // The first 256 bytes remain and the other 44 are dropped. Since "n" takes one byte, bytes and
    // characters count the same here.
    EXPECT_EQ(d.ConvertValueToText(tooLong), std::string(256, 'n'));
}
