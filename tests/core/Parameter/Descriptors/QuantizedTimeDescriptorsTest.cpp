/*
 * Checks descriptors that hold a time as a whole number of units, seconds times units per second,
 * and the exponential intensity descriptors that go with them. A value comes in from text or
 * storage as seconds, milliseconds or a multiplier, becomes an Int32 count of units and goes back
 * out the same way; bad input falls back to 0 and the range clips last. The modulation tests
 * follow a time range into octaves, from there into the range of its intensity descriptor, and
 * finally through the evaluation. Tests that share the sample descriptors build their own copy, so
 * no state passes between them.
 */
#include "Parameter/Descriptors/ExponentialModulationIntensityParameterDescriptor.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"
#include "Parameter/Descriptors/QuantizedValueParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Orvane::ExponentialModulationIntensityParameterDescriptor;
using Orvane::FloatVectorBase;
using Orvane::IntParameterDescriptor;
using Orvane::IntVectorBase;
using Orvane::MultiplicativelyModulatedQuantizedTimeParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::QuantizedValueParameterDescriptor;

namespace
{
using QuantizedTime = MultiplicativelyModulatedQuantizedTimeParameterDescriptor;

// 1/750 s, so that the product with 750 units per second is one whole unit and the descriptor's
// minimum is 1 instead of 0.
constexpr float kOneInterval = 0.0013333333f; // one sub-rate interval, in seconds
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The descriptors of the tables: sub-rate times of 0 to 60 s and of one interval to 120 s, times at 1000 and 48000
// units per second, and one below a second, which shows milliseconds.
struct QuantizedTimeDescriptors
{
    // After the name come the shortest and longest time, the lower bound and ceiling for
    // modulation, the minimum modulation time, the units per second and whether the time can be
    // modulated. Here 60 s x 750 gives the range 0 to 45000.
    QuantizedTime sixtySeconds{"Sixty", 0.0f, 60.0f, 0.0f, 60.0f, 0.001f, 750.0f, true};
    QuantizedTime fromOneInterval{"Master", kOneInterval, 120.0f, kOneInterval, 120.0f, 0.001f, 750.0f, true};
    QuantizedTime milliseconds{"Milli", 0.0f, 10.0f, 0.0f, 10.0f, 0.001f, 1000.0f, false};
    QuantizedTime samples{"Samples", 0.0f, 2.0f, 0.0f, 2.0f, 0.001f, 48000.0f, false};
    QuantizedTime shortSamples{"Short", 0.0f, 0.5f, 0.0f, 0.5f, 0.001f, 48000.0f, false};
};
} // namespace

TEST(QuantizedValueParameterDescriptor, QuantizesTheRangeAndShowsTheUnitsDecimals)
{
    const QuantizedTimeDescriptors d;
    EXPECT_EQ(d.sixtySeconds.GetMinValue(), 0);
    EXPECT_EQ(d.sixtySeconds.GetMaxValue(), 45000);
    EXPECT_EQ(d.fromOneInterval.GetMinValue(), 1); // the single-precision product is exactly 1
    EXPECT_EQ(d.fromOneInterval.GetMaxValue(), 90000);
    EXPECT_EQ(d.sixtySeconds.GetUnitText(), "sec");
    EXPECT_EQ(d.shortSamples.GetUnitText(), "ms");
    EXPECT_EQ(d.sixtySeconds.GetMaxTextLength(), 0);

    // The number of decimals follows the units per second, so that neighbouring values stay
    // distinct: four at 750, three at 1000, six at 48000. The short descriptor has 48 units per
    // millisecond, so 1 unit is 1/48 = 0.021 ms. A value above the maximum is clipped before it is
    // printed: 50000 shows as 60 s, not 66.6667.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        int value;
        const char* text;
    } cases[] = {
        {&d.sixtySeconds, 1, "0.0013"},      {&d.sixtySeconds, 750, "1.0000"},    {&d.sixtySeconds, 45000, "60.0000"},
        {&d.sixtySeconds, 50000, "60.0000"}, {&d.milliseconds, 1, "0.001"},       {&d.milliseconds, 1500, "1.500"},
        {&d.samples, 1, "0.000021"},         {&d.samples, 48000, "1.000000"},     {&d.shortSamples, 1, "0.021"},
        {&d.shortSamples, 48, "1.000"},      {&d.shortSamples, 24000, "500.000"},
    };
    for(const auto& c : cases)
        EXPECT_EQ(c.descriptor->ConvertValueToText(ParameterValue::Int32(c.value)), c.text) << c.value;

    // The default text, with "+" for a range below 0.
    const QuantizedValueParameterDescriptor offset("Offset", -1.0f, 1.0f, 100.0f, nullptr, false);
    // 50 units at 100 per second are half a second. The sign is added only to values above 0, so 0
    // itself stays bare.
    EXPECT_EQ(offset.ConvertValueToText(ParameterValue::Int32(50)), "+0.50");
    EXPECT_EQ(offset.ConvertValueToText(ParameterValue::Int32(-50)), "-0.50");
    EXPECT_EQ(offset.ConvertValueToText(ParameterValue::Int32(0)), "0.00");
    EXPECT_EQ(offset.GetUnitText(), "");
    EXPECT_TRUE(offset.ShouldSmooth());
    EXPECT_FALSE(d.sixtySeconds.ShouldSmooth());
}

TEST(QuantizedValueParameterDescriptor, ReadsTextsSaturatingThenClipping)
{
    const QuantizedTimeDescriptors d;
    // Text is read in the shown unit, multiplied into units, rounded and then clipped, so "1.5"
    // gives 1.5 x 750 = 1125. Unreadable text and "nan" count as 0, which becomes 1 where the
    // range starts at 1. The comma in "1,000" does not end the number: 1 s would be 750, while
    // 1000 s clips to 45000. For the short descriptor "1.5" means milliseconds, 0.0015 x 48000 =
    // 72.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        const char* text;
        int value;
    } cases[] = {
        {&d.sixtySeconds, "1.5", 1125},    {&d.sixtySeconds, "abc", 0},
        {&d.fromOneInterval, "abc", 1}, // 0, then clipped
        {&d.fromOneInterval, "0", 1},      {&d.sixtySeconds, "1,000", 45000},
        {&d.sixtySeconds, "-0.5", 0},      {&d.sixtySeconds, "99999999999", 45000},
        {&d.sixtySeconds, "1e999", 45000}, {&d.sixtySeconds, "-1e999", 0},
        {&d.sixtySeconds, "inf", 45000},   {&d.sixtySeconds, "-Infinity", 0},
        {&d.fromOneInterval, "nan", 1},    {&d.milliseconds, "0.0025", 2}, // 2.5 units: halves to even
        {&d.milliseconds, "0.0035", 4},    {&d.shortSamples, "1.5", 72},   // milliseconds
    };
    for(const auto& c : cases)
        EXPECT_EQ(c.descriptor->ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(QuantizedValueParameterDescriptor, StoresSecondsAsAFloat)
{
    const QuantizedTimeDescriptors d;
    EXPECT_EQ(d.sixtySeconds.ConvertValueToStorage(ParameterValue::Int32(1125)), ParameterValue::Float(1.5f));
    // Storage is in seconds even for a descriptor that shows milliseconds: 24000 / 48000 is 0.5,
    // not 500.
    EXPECT_EQ(d.shortSamples.ConvertValueToStorage(ParameterValue::Int32(24000)), ParameterValue::Float(0.5f));

    // Only a stored float is taken as seconds. An Int32 or a string counts as 0 and is then
    // clipped, so Int32 1125 recalls as 0 or 1 and not as 1125 units. Huge and infinite floats end
    // at the nearest limit, and NaN is handled like 0.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        ParameterValue stored;
        int value;
    } cases[] = {
        {&d.sixtySeconds, ParameterValue::Float(1.5f), 1125},
        {&d.sixtySeconds, ParameterValue::Int32(1125), 0}, // not a float
        {&d.fromOneInterval, ParameterValue::Int32(1125), 1},
        {&d.sixtySeconds, ParameterValue::String("1.5"), 0},
        {&d.sixtySeconds, ParameterValue::Float(1e30f), 45000},
        {&d.sixtySeconds, ParameterValue::Float(kInfinity), 45000},
        {&d.sixtySeconds, ParameterValue::Float(-kInfinity), 0},
        {&d.fromOneInterval, ParameterValue::Float(std::nanf("")), 1},
        {&d.samples, ParameterValue::Float(0.5f), 24000},
    };
    for(const auto& c : cases)
        EXPECT_EQ(c.descriptor->ConvertValueFromStorage(c.stored), ParameterValue::Int32(c.value))
            << c.stored.ToString();
}

TEST(MultiplicativelyModulatedQuantizedTimeParameterDescriptor, ModulationRangeIsInHundredthsOfAnOctave)
{
    const QuantizedTimeDescriptors d;
    // The bounds are 100 x log2 of the time in seconds. For one interval that is -955.07, which
    // gives -956, so the lower end rounds downwards; 60 s gives 590.69 and so 591. The intensity
    // range is the full span either way, 591 + 997 = 1588, and the magnitude is the larger
    // absolute bound, 997.
    const struct
    {
        const QuantizedTime* descriptor;
        int minForModulation, maxForModulation, intensityMin, intensityMax;
        unsigned int magnitude;
    } cases[] = {
        {&d.sixtySeconds, -997, 591, -1588, 1588, 997}, // the minimum 0 counts as the minimum modulation time
        {&d.fromOneInterval, -956, 691, -1647, 1647, 956},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.descriptor->GetName());
        EXPECT_EQ(c.descriptor->GetMinValueForModulation(), c.minForModulation);
        EXPECT_EQ(c.descriptor->GetMaxValueForModulation(), c.maxForModulation);
        const auto* intensity = c.descriptor->GetModulationIntensity();
        // The lines below dereference the pointer, so a missing intensity descriptor has to end
        // the test here.
        ASSERT_NE(intensity, nullptr);
        EXPECT_EQ(intensity->GetMinValue(), c.intensityMin);
        EXPECT_EQ(intensity->GetMaxValue(), c.intensityMax);
        EXPECT_EQ(intensity->GetMagnitude(), c.magnitude);

        // Through the evaluation, an intensity of +100 doubles a time and -100 halves it.
        const float hundred = 100.0f / (float) c.magnitude;
        // The evaluation multiplies the sum by the magnitude, so 100 / magnitude comes out as 100
        // hundredths, one octave: 300 x 2 = 600 and 300 / 2 = 150.
        EXPECT_EQ(c.descriptor->GetParameterValueWithModulations(300, hundred), 600);
        EXPECT_EQ(c.descriptor->GetParameterValueWithModulations(300, -hundred), 150);
        // Each lane carries its own modulation sum for the same base time, and a lane with sum 0
        // keeps 300.
        const IntVectorBase lanes =
            c.descriptor->GetParameterValueWithModulationsVector(300, FloatVectorBase(hundred, -hundred, 0.0f, 0.0f));
        EXPECT_EQ(lanes[0], 600);
        EXPECT_EQ(lanes[1], 150);
        EXPECT_EQ(lanes[2], 300);
    }

    // The last constructor argument decides whether an intensity descriptor exists. Its name is
    // the time's name with a suffix; without modulation the pointer is null, so callers have to
    // test it.
    EXPECT_TRUE(d.sixtySeconds.CanModulate());
    EXPECT_EQ(d.sixtySeconds.GetModulationIntensityDescriptor()->GetName(), std::string("Sixty Modulation Intensity"));
    EXPECT_FALSE(d.milliseconds.CanModulate());
    EXPECT_EQ(d.milliseconds.GetModulationIntensityDescriptor(), nullptr);
}

TEST(MultiplicativelyModulatedQuantizedTimeParameterDescriptor, KeepsTheFloorAndTheLogBoundsInUnits)
{
    // A delay of 0 to 5 s at 750 intervals per second.
    const QuantizedTime delay("Delay", 0.0f, 5.0f, 0.0f, 5.0f, 0.001f, 750.0f, false);
    EXPECT_EQ(delay.GetMaxValue(), 3750);
    EXPECT_FLOAT_EQ(delay.GetMinimumModulationTime(), 0.001f);
    // 0.001 s x 750 is 0.75 units. The literal carries the single-precision rounding of that
    // product, since the comparison is exact.
    EXPECT_EQ(delay.GetModulationFloor(), 0.75000006f);
    EXPECT_EQ(delay.GetLogLowerModulationBound(), std::log(0.75000006f)); // the floor, above floor(0 s)
    // The ceiling is 5 s x 750 = 3750 units, kept as a natural logarithm.
    EXPECT_EQ(delay.GetLogTimeCeiling(), std::log(3750.0f));
    EXPECT_EQ(delay.GetUnitText(), "sec");
    EXPECT_EQ(delay.GetCoarseChangeMultiplier(), 1);
}

TEST(ExponentialModulationIntensityParameterDescriptor, ShowsAndStoresTheMultiplier)
{
    const QuantizedTimeDescriptors d;
    const IntParameterDescriptor& hundredths = *d.sixtySeconds.GetModulationIntensity(); // -1588 ... 1588
    const Orvane::IntegerParameterDescriptor target("Target", -2000, 2000, nullptr,
                                                    Orvane::ParameterDescriptor::NumericInt, nullptr, false, false);
    // The factor is ln 2 / 1000, so a value v stands for the multiplier 2^(v/1000) and 1000 units
    // are one octave. The hundredths above reach an octave at 100.
    const ExponentialModulationIntensityParameterDescriptor<2, 1000> thousandths(&target, 0.00069314719f);
    // One coarse step is a whole octave in both resolutions, a doubling or halving of the time.
    EXPECT_EQ(hundredths.GetCoarseChangeMultiplier(), 100);
    EXPECT_EQ(thousandths.GetCoarseChangeMultiplier(), 1000);
    EXPECT_EQ(hundredths.GetUnitText(), "");

    // The value 0 is the multiplier 1 and is marked as off. The multiplier 2 is printed with one
    // decimal fewer than 1 or 0.5, and the finer resolution has one decimal more throughout these
    // rows.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        int value;
        const char* text;
    } toText[] = {
        {&hundredths, 0, "x1.0000 (Off)"}, {&thousandths, 0, "x1.00000 (Off)"}, {&hundredths, 100, "x2.000"},
        {&hundredths, -100, "x0.5000"},    {&thousandths, 1000, "x2.0000"},
    };
    for(const auto& c : toText)
        EXPECT_EQ(c.descriptor->ConvertValueToText(ParameterValue::Int32(c.value)), c.text) << c.value;

    // The text is a multiplier with an optional "x" and surrounding spaces, and its base-2
    // logarithm gives the value: "x0.5" is -1 octave, -100. Zero, negative numbers and NaN have no
    // usable logarithm and read as 0, no modulation. A tiny positive number such as 1e-40 does
    // have one, about -13288, and is clipped to -1588.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        const char* text;
        int value;
    } fromText[] = {
        {&hundredths, "x2", 100},      {&hundredths, "2", 100},     {&hundredths, " x0.5 ", -100},
        {&thousandths, "2", 1000},     {&hundredths, "abc", 0},     {&hundredths, "x", 0},
        {&hundredths, "x0", 0},        {&hundredths, "-1", 0},      {&hundredths, "nan", 0},
        {&hundredths, "inf", 1588},    {&hundredths, "1e40", 1588}, // beyond a float: infinity, saturated and clipped
        {&hundredths, "1e-40", -1588},
    };
    for(const auto& c : fromText)
        EXPECT_EQ(c.descriptor->ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;

    // Storage holds the multiplier itself, so it does not depend on the resolution, and no
    // modulation is stored as 1 rather than 0.
    EXPECT_EQ(hundredths.ConvertValueToStorage(ParameterValue::Int32(100)), ParameterValue::Float(2.0f));
    EXPECT_EQ(hundredths.ConvertValueToStorage(ParameterValue::Int32(-100)), ParameterValue::Float(0.5f));
    EXPECT_EQ(thousandths.ConvertValueToStorage(ParameterValue::Int32(0)), ParameterValue::Float(1.0f));
    // The same stored 2.0 recalls as 100 or 1000 depending on the resolution. Anything without a
    // logarithm, and any value that is not a float, recalls as 0, so Int32 2 is not taken for a
    // doubling.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        ParameterValue stored;
        int value;
    } fromStorage[] = {
        {&hundredths, ParameterValue::Float(2.0f), 100},        {&hundredths, ParameterValue::Float(0.5f), -100},
        {&thousandths, ParameterValue::Float(2.0f), 1000},      {&hundredths, ParameterValue::Float(0.0f), 0},
        {&hundredths, ParameterValue::Float(-1.0f), 0},         {&hundredths, ParameterValue::Int32(2), 0},
        {&hundredths, ParameterValue::Float(std::nanf("")), 0}, {&hundredths, ParameterValue::Float(kInfinity), 1588},
    };
    for(const auto& c : fromStorage)
        EXPECT_EQ(c.descriptor->ConvertValueFromStorage(c.stored), ParameterValue::Int32(c.value))
            << c.stored.ToString();
}
