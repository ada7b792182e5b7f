/*
 * Checks times and tempo values: linear times with their unit in the text, lists whose positions
 * map to other numbers in storage, and times multiplied by modulation. The list tests fix the
 * stored numbers one by one, since saved data is read back through them. The modulation tests use
 * a small descriptor with round octave numbers, so that results can be worked out by hand. They
 * run the plain, the time-adjusted and the four-lane evaluation on the same cases to keep the
 * three in agreement.
 */
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"
#include "Parameter/Descriptors/LinearTimeParameterDescriptor.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Orvane::FloatVectorBase;
using Orvane::IntVectorBase;
using Orvane::LinearTimeParameterDescriptor;
using Orvane::MultiplicativelyModulatedQuantizedTimeParameterDescriptor;
using Orvane::NoteLengthParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::TempoResolutionParameterDescriptor;

TEST(LinearTimeParameterDescriptor, ShowsSecondsOrMillisecondsAndReadsEither)
{
    // The template argument is the number of units per second, so one unit is half a second here.
    // The maximum of 1e9 s becomes 2000000000 units, which still fits into an int.
    const LinearTimeParameterDescriptor<2> halves("Hold", 0.0f, 1e9f, false, false);
    const LinearTimeParameterDescriptor<1000> millis("Lag", 0.0f, 10.0f, false, false);
    // Below one second the text is in milliseconds, from one second on in seconds, and trailing
    // zeros are dropped. A value that is not an Int32 counts as 0, hence "0 msec" for the float 4.
    const struct
    {
        const Orvane::IntParameterDescriptor* descriptor;
        ParameterValue value;
        const char* text;
    } toText[] = {
        {&halves, ParameterValue::Int32(1), "500 msec"},  {&halves, ParameterValue::Int32(2), "1 sec"},
        {&halves, ParameterValue::Int32(3), "1.5 sec"},   {&halves, ParameterValue::Int32(240), "120 sec"},
        {&halves, ParameterValue::Float(4.0f), "0 msec"}, {&millis, ParameterValue::Int32(1234), "1.234 sec"},
        {&millis, ParameterValue::Int32(5), "5 msec"},
    };
    for(const auto& c : toText)
        EXPECT_EQ(c.descriptor->ConvertValueToText(c.value), c.text);

    // A number without a unit is in seconds, and "msec" divides it by 1000. Reading stops at the
    // first character that is neither digit nor point, so "1e99" is 1 s, 2 units. The result is
    // truncated and then clipped: "30" would be 30000 units and ends at 10000.
    const struct
    {
        const Orvane::IntParameterDescriptor* descriptor;
        const char* text;
        int value;
    } fromText[] = {
        {&halves, "250 msec", 0}, // 0.25 s is half a unit, truncated
        {&halves, "1.5", 3},
        {&halves, "1.5 sec", 3},
        {&halves, "1000 msec", 2},
        {&halves, "abc", 0},
        {&halves, "-4", 0},                   // a sign ends the number
        {&halves, "1e99", 2},                 // "e" ends the number too
        {&halves, "99999999999", 2000000000}, // saturated at the largest int, then clipped
        {&millis, "20 msec", 20},
        {&millis, "0.25", 250},
        {&millis, "30", 10000},
    };
    for(const auto& c : fromText)
        EXPECT_EQ(c.descriptor->ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
    EXPECT_EQ(halves.ConvertValueToStorage(ParameterValue::Int32(3)), ParameterValue::Float(1.5f));
    // A coarse step is one second, whatever the resolution.
    EXPECT_EQ(halves.GetCoarseChangeMultiplier(), 2);
    // The unit is empty because the value text already carries "sec" or "msec"; a caller that
    // appends the unit would otherwise show it twice.
    EXPECT_EQ(halves.GetUnitText(), "");
}

TEST(NoteLengthParameterDescriptor, StoresEveryIndexAsItsSchemaNumber)
{
    // Position in the list to stored number. The numbers run from 0 to 25 without 12 and without
    // repeats, which lets each one lead back to a single index. Moving a list entry means moving
    // its number along with it.
    const int stored[25] = {20, 19, 25, 9, 8, 21, 7, 6, 10, 5, 4, 11, 3, 2, 13, 1, 15, 14, 0, 23, 16, 17, 24, 22, 18};
    const NoteLengthParameterDescriptor& lengths = NoteLengthParameterDescriptor::OffAllowedInstance;
    for(int index = 0; index < 25; ++index)
    {
        EXPECT_EQ(lengths.ConvertValueToStorage(ParameterValue::Int32(index)), ParameterValue::Int32(stored[index]))
            << index;
        EXPECT_EQ(lengths.ConvertValueFromStorage(ParameterValue::Int32(stored[index])), ParameterValue::Int32(index));
    }
    EXPECT_EQ(lengths.ConvertValueToStorage(lengths.ConvertTextToValue("Off")),
              ParameterValue::Int32(VelkProtocolMessage::NOTE_LENGTH_OFF));
    // Numbers outside the table, 12 among them, recall as "1/32".
    for(const int unknown : {12, 26, -1, 1000})
        EXPECT_EQ(lengths.ConvertValueToText(lengths.ConvertValueFromStorage(ParameterValue::Int32(unknown))), "1/32")
            << unknown;

    // The tempo's base note cannot be "Off"; the off-allowed list can.
    const auto& baseNote = Orvane::BPMParameterDescriptors::BaseNoteInstance;
    // "Off" reads as index 0 without being clipped, so the result can lie outside the range of 1
    // to 24 until ClipValue raises it to 1, "1/32 triplet".
    ParameterValue off = baseNote.ConvertTextToValue("Off");
    EXPECT_FALSE(baseNote.IsValidValue(off));
    baseNote.ClipValue(off);
    EXPECT_EQ(baseNote.ConvertValueToText(off), "1/32 triplet");
    off = lengths.ConvertTextToValue("Off");
    EXPECT_TRUE(lengths.IsValidValue(off));
    lengths.ClipValue(off);
    EXPECT_EQ(off, ParameterValue::Int32(0));
    EXPECT_EQ(lengths.GetMaxTextLength(), 16); // "2x Breve triplet"
}

TEST(TempoDescriptors, MapTheirListsOntoTheSchema)
{
    const TempoResolutionParameterDescriptor resolution("Resolution", false);
    // List position to stored number, each of 0 to 7 used once. A stored number outside the table,
    // such as 99, falls back to "1/8".
    const int stored[8] = {6, 5, 4, 3, 2, 1, 7, 0};
    for(int index = 0; index < 8; ++index)
        EXPECT_EQ(resolution.ConvertValueToStorage(ParameterValue::Int32(index)), ParameterValue::Int32(stored[index]));
    EXPECT_EQ(resolution.ConvertValueToText(resolution.ConvertValueFromStorage(ParameterValue::Int32(99))), "1/8");

    const auto& sync = Orvane::BPMParameterDescriptors::BPMMidiSwitchInstance;
    EXPECT_EQ(sync.ConvertValueToStorage(sync.ConvertTextToValue("System Tempo")),
              ParameterValue::Int32(VelkProtocolMessage::BPMParameter::SYNC_SWITCH_MIDI));
    // An unknown stored number falls back to the first list entry.
    EXPECT_EQ(sync.ConvertValueFromStorage(ParameterValue::Int32(7)), ParameterValue::Int32(0));

    const auto& bpm = Orvane::BPMParameterDescriptors::BPMInstance;
    // Tempo is held in hundredths of a beat per minute, so 12050 is 120.50, while storage holds
    // the plain tempo as a float.
    EXPECT_EQ(bpm.ConvertValueToText(ParameterValue::Int32(12050)), "120.50");
    EXPECT_EQ(bpm.ConvertValueToStorage(ParameterValue::Int32(12050)), ParameterValue::Float(120.5f));
}

namespace
{
// One unit a second, range 0 ... 1024 units, modulation floor 8 units, ceiling 1000 units. The modulation range
// is 300 (8 s) ... 1000 (1024 s) hundredths of an octave, so intensities span -700 ... 700 with magnitude 1000 and a
// sum of 0.1 is one octave.
class TestTimeDescriptor : public MultiplicativelyModulatedQuantizedTimeParameterDescriptor
{
public:
    // The floor and the top of the range are powers of two, 2^3 and 2^10, so their hundredths of
    // an octave are the whole numbers 300 and 1000 with no rounding.
    TestTimeDescriptor()
        : MultiplicativelyModulatedQuantizedTimeParameterDescriptor("Test Time", 0.0f, 1024.0f, 0.0f, 1000.0f, 8.0f,
                                                                    1.0f, true)
    {
    }
};
} // namespace

TEST(MultiplicativelyModulatedQuantizedTimeParameterDescriptor, ModulationMultipliesTheTime)
{
    const TestTimeDescriptor time;
    // The sums below rely on this magnitude: 0.1 x 1000 is 100 hundredths, one octave. With
    // another one every expected time would be wrong, so the test stops here.
    ASSERT_EQ(time.GetModulationIntensity()->GetMagnitude(), 1000u);
    struct Case
    {
        const char* name;
        int value;
        float sum;
        int result;
    };
    // A sum of 0 returns the time untouched, without the clamp that any modulated time gets.
    // Lengthening first raises the time to the floor, so 2 becomes 8 and then 16, while shortening
    // takes 2 straight to 1. A sum of -10 asks for -10000 hundredths and is held at -700, leaving
    // 1/128, which rounds to 0.
    const Case cases[] = {
        {"no modulation keeps even an out-of-range time", 5000, 0.0f, 5000},
        {"+100 doubles", 300, 0.1f, 600},
        {"-100 halves", 300, -0.1f, 150},
        {"lengthening starts from the floor", 2, 0.1f, 16},
        {"shortening does not", 2, -0.1f, 1},
        {"clamped to the range", 800, 0.1f, 1024},
        {"intensity clamped to its range", 1, -10.0f, 0},
        {"a modulated out-of-range time is clamped", 5000, -0.01f, 1024},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(time.GetParameterValueWithModulations(c.value, c.sum), c.result);
        // A time adjustment of 0 must give the same result as the plain evaluation.
        EXPECT_EQ(time.GetParameterValueWithModulationsWithTimeAdjust(c.value, c.sum, 0.0f, false), c.result);
        const IntVectorBase lanes = time.GetParameterValueWithModulationsVector(c.value, FloatVectorBase(c.sum));
        for(int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(lanes[lane], c.result) << "lane " << lane;
    }

    // 5 halved is 2.5: one lane rounds to even, four lanes away from zero.
    EXPECT_EQ(time.GetParameterValueWithModulations(5, -0.1f), 2);
    // The lanes hold 2.5, 5, 16 and 1.25 before rounding. The third is raised from 5 to the floor
    // 8 before it doubles. On an exact half a lane can differ by one from the single evaluation.
    const IntVectorBase lanes =
        time.GetParameterValueWithModulationsVector(5, FloatVectorBase(-0.1f, 0.0f, 0.1f, -0.2f));
    EXPECT_EQ(lanes[0], 3);
    EXPECT_EQ(lanes[1], 5);
    EXPECT_EQ(lanes[2], 16);
    EXPECT_EQ(lanes[3], 1);
}

TEST(MultiplicativelyModulatedQuantizedTimeParameterDescriptor, TimeAdjustMovesTheTimeInTheLogDomain)
{
    const TestTimeDescriptor time;
    struct Case
    {
        const char* name;
        int value;
        float sum;
        float adjust;
        // Lets a positive adjustment weaken the modulation: half of it is left at 0.125 and none
        // from 0.25 on.
        bool suppress;
        int result;
    };
    // The adjustment comes first and the modulation multiplies its result. A positive adjustment
    // moves that share of the way to the ceiling in logarithms: from 10 at +0.5 this is sqrt(10 x
    // 1000) = 100. A negative one moves towards 0.001 units in the same way, so 100 at -0.5 is
    // sqrt(100 x 0.001) = 0.32.
    const Case cases[] = {
        {"+1 reaches the ceiling", 100, 0.0f, 1.0f, false, 1000},
        {"-1 reaches a thousandth", 100, 0.0f, -1.0f, false, 0},
        {"+0.5 is halfway in the log domain", 10, 0.0f, 0.5f, false, 100},
        {"the floor raises a short time", 1, 0.0f, 0.5f, false, 89},        // sqrt(8 x 1000)
        {"suppressed from 0.25 on", 100, 0.1f, 0.25f, true, 178},           // 100^0.75 x 1000^0.25, unmodulated
        {"not suppressed without the flag", 100, 0.1f, 0.25f, false, 356},  // the same, doubled
        {"weakened below 0.25", 10, 0.1f, 0.125f, true, 25},                // 10^0.875 x 1000^0.125 x 2^0.5
        {"negative adjustments do not weaken", 100, 0.1f, -0.5f, true, 16}, // 0.32, from the floor 8, doubled
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(time.GetParameterValueWithModulationsWithTimeAdjust(c.value, c.sum, c.adjust, c.suppress), c.result);
    }
}
