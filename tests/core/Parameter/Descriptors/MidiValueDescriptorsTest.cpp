/*
 * Checks descriptors whose integers stand for something with a name: keys, channels, key
 * signatures, curve shapes, lane types and input channels. The tables go from value to text and
 * from text to value separately, because the two directions often do not mirror each other. Each
 * descriptor has its own fallback for text it cannot read and its own choice between clipping and
 * keeping a number out of range. The last two tests cover values whose stored number comes from a
 * protocol enum.
 */
#include "Parameter/Descriptors/AudioInputChannelSelectParameterDescriptor.h"
#include "Parameter/Descriptors/CrossfadeShapeParameterDescriptor.h"
#include "Parameter/Descriptors/KeySignatureParameterDescriptor.h"
#include "Parameter/Descriptors/MidiChannelParameterDescriptor.h"
#include "Parameter/Descriptors/MidiKeyParameterDescriptor.h"
#include "Parameter/Descriptors/ValueLaneTypeParameterDescriptor.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <limits>

using Orvane::AudioInputChannelSelectParameterDescriptor;
using Orvane::CrossfadeShapeParameterDescriptor;
using Orvane::KeySignatureParameterDescriptor;
using Orvane::MidiChannelParameterDescriptor;
using Orvane::MidiKeyParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::ValueLaneTypeParameterDescriptor;

namespace
{
// Shared by the key, key signature and crossfade shape tests; the value is what reading the text
// must return.
struct MidiTextCase
{
    const char* text;
    int value;
};
} // namespace

TEST(MidiKeyParameterDescriptor, ShowsNoteNamesAndReadsNamesOrNumbers)
{
    const MidiKeyParameterDescriptor& key = MidiKeyParameterDescriptor::StandardRangeInstance;
    const struct
    {
        // The octave is the value divided by 12, rounded down, minus 1: 60 gives 5 - 1 = 4.
        // Rounding down matters below zero: -13 / 12 gives -2, so the text is B-3, where cutting
        // off the fraction would give B-2.
        int value;
        const char* text;
    } toText[] = {{60, "C4"}, {0, "C-1"}, {127, "G9"}, {61, "C#4"}, {11, "B-1"}, {-13, "B-3"}};
    for(const auto& c : toText)
        EXPECT_EQ(key.ConvertValueToText(ParameterValue::Int32(c.value)), c.text);
    // A float counts as 0, so this reads C-1 and not C4.
    EXPECT_EQ(key.ConvertValueToText(ParameterValue::Float(60.0f)), "C-1");

    // Text that is no full note name or number gives 60. That includes flats, a letter without an
    // octave, and E# and B#, which are not among the names. A10 is (10 + 1) * 12 + 9 = 141, and an
    // octave too large for an int ends at the largest int.
    const MidiTextCase fromText[] = {
        {"c#4", 61},
        {" C4 ", 60},
        {"Db4", 60},
        {"64", 64},
        {"xyz", 60},
        {"C-1", 0},
        {"G9", 127},
        {"C", 60},
        {"E#4", 60},
        {"B#4", 60},
        {"A10", 141}, // not clipped here
        {"C999999999", std::numeric_limits<int>::max()},
    };
    for(const MidiTextCase& c : fromText)
        EXPECT_EQ(key.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(MidiChannelParameterDescriptor, CountsChannelsFromOne)
{
    const MidiChannelParameterDescriptor& channel = MidiChannelParameterDescriptor::Instance;
    const MidiChannelParameterDescriptor& nullable = MidiChannelParameterDescriptor::NullableInstance;
    // Values count from 0 and the text from 1.
    EXPECT_EQ(channel.ConvertValueToText(ParameterValue::Int32(0)), "1");
    EXPECT_EQ(nullable.ConvertValueToText(ParameterValue::Int32(-1)), "None");
    EXPECT_EQ(channel.ConvertValueToText(ParameterValue::Int32(-1)), "1"); // clipped first
    const struct
    {
        const char* text;
        // The two columns differ only where no channel is read: the nullable descriptor can hold
        // -1, while the plain one starts at 0. 40 would be 39 and is clipped to 15 by both.
        int nullableValue;
        int value;
    } fromText[] = {{"None", -1, 0},      {"16", 15, 15},  {"1", 0, 0},
                    {"no number", -1, 0}, {"none", -1, 0}, {"40", 15, 15}};
    for(const auto& c : fromText)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nullable.ConvertTextToValue(c.text), ParameterValue::Int32(c.nullableValue));
        EXPECT_EQ(channel.ConvertTextToValue(c.text), ParameterValue::Int32(c.value));
    }
}

TEST(KeySignatureParameterDescriptor, ReadsTheLetterAndSharp)
{
    const KeySignatureParameterDescriptor& key = KeySignatureParameterDescriptor::NonModulatableKeySignatureInstance;
    EXPECT_EQ(key.ConvertValueToText(ParameterValue::Int32(1)), "C#");
    // 40 is clipped to 11, which is B. Wrapping by octaves would give 4, an E.
    EXPECT_EQ(key.ConvertValueToText(ParameterValue::Int32(40)), "B");
    EXPECT_EQ(key.ConvertValueToText(ParameterValue::Float(3.0f)), "C");
    // Only a letter and a sharp count, so Ebm reads as E, 4. E# is no key name here and gives 0,
    // as unknown or empty text does.
    const MidiTextCase fromText[] = {{" f# ", 6}, {"b", 11}, {"Ebm", 4}, {"E#", 0}, {"x", 0}, {"", 0}};
    for(const MidiTextCase& c : fromText)
        EXPECT_EQ(key.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(CrossfadeShapeParameterDescriptor, NamesItsEndsAndCentre)
{
    const CrossfadeShapeParameterDescriptor& shape = CrossfadeShapeParameterDescriptor::CrossfadeShapeInstance;
    const struct
    {
        int value;
        const char* text;
    } toText[] = {{100, "Exp"}, {-100, "Log"}, {0, "Linear"}, {35, "+35"}, {-35, "-35"}};
    for(const auto& c : toText)
        EXPECT_EQ(shape.ConvertValueToText(ParameterValue::Int32(c.value)), c.text);
    // The full words are read, not the short forms shown on screen, so log gives 0. Other text is
    // taken as a number and loses its fraction: -20.5 becomes -20.
    const MidiTextCase fromText[] = {
        {"Logarithmic", -100},
        {"Linear", 0},
        {"Exponential", 100},
        {"+35", 35},
        {"-20.5", -20},
        {"log", 0},
        {"1e30", std::numeric_limits<int>::max()}, // held within the int range, not clipped here
    };
    for(const MidiTextCase& c : fromText)
        EXPECT_EQ(shape.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(ValueLaneTypeParameterDescriptor, OffersOnlyItsTypesAndStoresTheLaneCase)
{
    static const char* const laneNames[12] = {"None", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};
    ValueLaneTypeParameterDescriptor lanes("Lane Types", laneNames);
    // Type 3 is the only one switched on here, which is why 4 is refused although it has a name.
    lanes.SetTypeOffered(3, true);
    const struct
    {
        const char* name;
        ParameterValue value;
        bool valid;
    } cases[] = {
        {"not an int", ParameterValue::Float(7.0f), true},
        {"0 always", ParameterValue::Int32(0), true},
        {"offered", ParameterValue::Int32(3), true},
        {"not offered", ParameterValue::Int32(4), false},
        {"above 11", ParameterValue::Int32(12), false},
        {"negative", ParameterValue::Int32(-1), false},
        {"far below", ParameterValue::Int32(std::numeric_limits<int>::min()), false},
    };
    for(const auto& c : cases)
        EXPECT_EQ(lanes.IsValidValue(c.value), c.valid) << c.name;

    using Lane = VelkProtocolMessage::RhythmicStepGeneratorLane;
    // The position is the lane type and the entry its stored case. The stored numbers have a gap
    // from 52 to 54, so type 3 is stored as 55 and no fixed offset fits the whole table.
    const int cases50To63[12] = {0, 50, 51, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    for(int type = 0; type < 12; ++type)
    {
        EXPECT_EQ(lanes.ConvertValueToStorage(ParameterValue::Int32(type)), ParameterValue::Int32(cases50To63[type]));
        EXPECT_EQ(lanes.ConvertValueFromStorage(ParameterValue::Int32(cases50To63[type])), ParameterValue::Int32(type));
    }
    // Ties the plain numbers above to the protocol enum, so renumbering this lane there would show
    // up here.
    EXPECT_EQ(cases50To63[3], (int) Lane::kJorv);
    // 52 lies in the gap and belongs to no type, so it recalls as 0, None.
    EXPECT_EQ(lanes.ConvertValueFromStorage(ParameterValue::Int32(52)), ParameterValue::Int32(0));
}

TEST(AudioInputChannelSelectParameterDescriptor, StoresTheTracksChannelSelection)
{
    static const char* const channelNames[3] = {"Original", "L", "R"};
    const AudioInputChannelSelectParameterDescriptor select("Audio Input Channel Select", channelNames);
    using Track = VelkProtocolMessage::AudioTrack;
    // Goes from text to value to storage: R is the third name, so its value is 2, and that must be
    // stored as the enum's right channel.
    EXPECT_EQ(select.ConvertValueToStorage(select.ConvertTextToValue("R")),
              ParameterValue::Int32(Track::AUDIO_INPUT_CHANNEL_SELECT_RIGHT));
    EXPECT_EQ(select.ConvertValueToText(select.ConvertValueFromStorage(ParameterValue::Int32(1))), "L");
    // A stored number without a channel falls back to 0, Original, and is not clipped to 2.
    EXPECT_EQ(select.ConvertValueFromStorage(ParameterValue::Int32(9)), ParameterValue::Int32(0));
    EXPECT_EQ(select.GetMaxValue(), 2);
}
