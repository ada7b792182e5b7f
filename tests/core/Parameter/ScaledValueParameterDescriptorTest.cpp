/*
 * Checks how integer parameter values turn into text, into stored floats and into control
 * positions, and how they come back. Inside a descriptor a value is an integer equal to the real
 * quantity times a factor, so factor 10 holds 1.5 as 15. The converters are first tested alone,
 * then through a descriptor, which adds range clipping and picks the text converter. Mostly the
 * expectations sit in small tables whose rows run through one loop, with a trace naming the
 * failing row. The taper checks read break points back from the protobuf message that a taper
 * stores itself into.
 */
#include "Parameter/ScaledValueParameterDescriptor.h"

#include "Parameter/ControlTaper.pb.h"
#include "Parameter/TextConverters/DecimalNumberParameterTextConverter.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using Orvane::BasicParameterDescriptor;
using Orvane::DecimalNumberParameterTextConverter;
using Orvane::IntegerNumberParameterTextConverter;
using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::ScaledValueParameterDescriptor;
using Orvane::ScaledValueParameterDescriptorSupport;

TEST(DecimalNumberParameterTextConverter, ShowsAndReadsDecimalFractions)
{
    struct Case
    {
        int divisor;
        bool showPlus;
        int value;
        const char* text;
    };
    // The divisor sets both the scale and the number of decimals: 25 over 50 is 0.5 but is shown
    // as "0.50", while divisor 1 gives no decimal point. Zero gets no plus sign even when the sign
    // is asked for, and -3 over 10 keeps its minus although the whole part is 0.
    const Case toText[] = {
        {10, true, 15, "+1.5"}, {10, true, -3, "-0.3"},      {10, true, 0, "0.0"},      {1, true, 7, "+7"},
        {1, false, -7, "-7"},   {100, false, 4000, "40.00"}, {1000, true, 1, "+0.001"}, {50, false, 25, "0.50"},
    };
    for(const Case& c : toText)
    {
        SCOPED_TRACE(std::to_string(c.divisor) + " " + std::to_string(c.value));
        EXPECT_EQ(DecimalNumberParameterTextConverter(c.divisor, c.showPlus).ConvertValueToText(c.value), c.text);
    }

    struct ReadCase
    {
        int divisor;
        const char* text;
        int value;
    };
    const int intMax = std::numeric_limits<int>::max();
    const int intMin = std::numeric_limits<int>::min();
    // Text is multiplied by the divisor and rounded to an integer. Surrounding spaces and
    // thousands commas are accepted, so "1,234.5" with 1000 gives 1234500. Trailing letters make
    // the whole text read as 0, unlike the integer converter, which keeps the leading digits.
    const ReadCase fromText[] = {
        {10, "2.25", 22}, // 22.5 goes to the even neighbour
        {10, "2.35", 24}, // 23.5 in float goes to 24
        {10, "+1.5", 15},      {10, " -0.3 ", -3}, {1000, "1,234.5", 1234500}, {10, "abc", 0},
        {10, "1.5abc", 0},     {10, "", 0},        {10, "1e30", intMax}, // beyond the int range: held at its end, never
                                                                         // wrapped to the other
        {10, "-1e30", intMin},
    };
    for(const ReadCase& c : fromText)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecimalNumberParameterTextConverter(c.divisor, false).ConvertTextToValue(c.text), c.value);
    }
}

TEST(IntegerNumberParameterTextConverter, ShowsDigitsAndReadsTheLeadingInteger)
{
    const auto& plain = IntegerNumberParameterTextConverter<false>::Instance;
    const auto& signedText = IntegerNumberParameterTextConverter<true>::Instance;
    EXPECT_EQ(plain.ConvertValueToText(5), "5");
    EXPECT_EQ(plain.ConvertValueToText(-5), "-5");
    EXPECT_EQ(signedText.ConvertValueToText(5), "+5");
    // Zero counts as unsigned here too, matching the decimal converter's "0.0".
    EXPECT_EQ(signedText.ConvertValueToText(0), "0");
    EXPECT_EQ(signedText.ConvertValueToText(-5), "-5");

    struct Case
    {
        const char* text;
        int value;
    };
    // Parsing skips leading spaces and stops at the first character that is not a digit, so "
    // -12abc" gives -12. The last row is 2^32 + 1, whose low 32 bits are 1; the decimal converter
    // holds such overflow at the int limit instead.
    const Case cases[] = {
        {"  -12abc", -12}, {"abc", 0}, {"", 0}, {"+7", 7}, {"4294967297", 1}, // truncated to 32 bits
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plain.ConvertTextToValue(c.text), c.value);
        EXPECT_EQ(signedText.ConvertTextToValue(c.text), c.value);
    }
}

TEST(ScaledFloatParameterStorageConverter, StoresTheRealQuantityAndRecallsTheNearestInt)
{
    const auto& tenths = ScaledValueParameterDescriptorSupport<10>::sParameterStorageConverter;
    const auto& halves = ScaledValueParameterDescriptorSupport<2>::sParameterStorageConverter;
    // The real range of -1000 to 1000 becomes -10000 to 10000 in integer steps of a tenth, which
    // is the range the last check of this test clips to.
    const ScaledValueParameterDescriptor<10> descriptor("Tenths", -1000, 1000, false, nullptr, false, false);
    struct Case
    {
        const char* name;
        ParameterValue stored;
        ParameterValue recalled;
    };
    // These rows call the converter directly, so the descriptor's range does not apply: the huge
    // value comes back as the int maximum, not 10000. A stored value that is not a float, or is
    // NaN, is recalled as 0.
    const Case cases[] = {
        {"0.25 is 2.5, to even", ParameterValue::Float(0.25f), ParameterValue::Int32(2)},
        {"0.75 is 7.5, to even", ParameterValue::Float(0.75f), ParameterValue::Int32(8)},
        {"negative", ParameterValue::Float(-1.5f), ParameterValue::Int32(-15)},
        {"another kind", ParameterValue::Int32(3), ParameterValue::Int32(0)},
        {"huge", ParameterValue::Float(1e30f), ParameterValue::Int32(std::numeric_limits<int>::max())},
        {"not a number", ParameterValue::Float(std::numeric_limits<float>::quiet_NaN()), ParameterValue::Int32(0)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tenths.ConvertValueFromStorage(descriptor, c.stored), c.recalled);
    }
    EXPECT_EQ(tenths.ConvertValueToStorage(descriptor, ParameterValue::Int32(-15)), ParameterValue::Float(-1.5f));
    // The value to be stored must be an Int32. A float is not passed through but stored as 0.
    EXPECT_EQ(tenths.ConvertValueToStorage(descriptor, ParameterValue::Float(2.0f)), ParameterValue::Float(0.0f));
    // The scale comes from the converter's own template argument, not from the descriptor handed
    // in: 3 becomes 3 / 2 = 1.5 although the descriptor counts in tenths.
    EXPECT_EQ(halves.ConvertValueToStorage(descriptor, ParameterValue::Int32(3)), ParameterValue::Float(1.5f));
    EXPECT_EQ(halves.ConvertValueFromStorage(descriptor, ParameterValue::Float(1.5f)), ParameterValue::Int32(3));
    // Through the descriptor the recalled value is clipped.
    EXPECT_EQ(descriptor.ConvertValueFromStorage(ParameterValue::Float(2000.0f)), ParameterValue::Int32(10000));
}

TEST(ScaledValueParameterDescriptor, TakesItsRangeTimesNAndItsTextsFromTheDefaultConverter)
{
    // Bounds are given as real quantities and multiplied by 100, so -1.5 becomes -150. They round
    // halves away from zero, whereas reading text or storage rounds halves to even; changing one
    // rounding to match the other would break expectations here.
    const ScaledValueParameterDescriptor<100> scaled("Scaled", -1.5f, 2.005f, true, nullptr, true, true);
    EXPECT_EQ(scaled.GetMinValue(), -150);
    EXPECT_EQ(scaled.GetMaxValue(), 201); // lroundf(200.5): halves away from zero
    EXPECT_EQ(scaled.GetCoarseChangeMultiplier(), 100);
    EXPECT_EQ(scaled.ConvertValueToText(ParameterValue::Int32(125)), "+1.25");
    EXPECT_EQ(scaled.ConvertTextToValue("0.5"), ParameterValue::Int32(50));
    EXPECT_EQ(scaled.ConvertValueToStorage(ParameterValue::Int32(125)), ParameterValue::Float(1.25f));
    EXPECT_TRUE(scaled.ShouldSmooth());
    // The intensity shows its values as the descriptor does.
    ASSERT_TRUE(scaled.CanModulate());
    // The assertion before this line ends the test if there is no modulation, so the intensity
    // descriptor is not dereferenced when it may be absent.
    EXPECT_EQ(scaled.GetModulationIntensityDescriptor()->ConvertValueToText(ParameterValue::Int32(-10)), "-0.10");

    // A converter passed in replaces the default one, including its sign setting: 3 shows as "+3"
    // although the descriptor is built with false for the plus sign.
    const IntegerNumberParameterTextConverter<true>& own = IntegerNumberParameterTextConverter<true>::Instance;
    const ScaledValueParameterDescriptor<1> withOwnText("Own", 0, 10, false, &own, false, false);
    EXPECT_EQ(withOwnText.ConvertValueToText(ParameterValue::Int32(3)), "+3");
    EXPECT_FALSE(withOwnText.CanModulate());
}

TEST(BasicParameterDescriptor, SmoothsOnlyNumericValues)
{
    struct Case
    {
        ParameterDescriptor::ParameterType type;
        bool smooth;
        bool shouldSmooth;
    };
    // Smoothing needs both the flag and a numeric type. The last two rows set the flag and still
    // expect false, so the type alone can veto it.
    const Case cases[] = {
        {ParameterDescriptor::NumericInt, true, true},
        {ParameterDescriptor::NumericInt, false, false},
        {ParameterDescriptor::Toggle, true, false},
        {ParameterDescriptor::StringList, true, false},
    };
    for(const Case& c : cases)
    {
        const BasicParameterDescriptor descriptor("Basic", 0, 1, nullptr, c.type, nullptr, false, c.smooth);
        EXPECT_EQ(descriptor.ShouldSmooth(), c.shouldSmooth) << c.type;
        EXPECT_EQ(descriptor.GetParameterType(), c.type);
    }
}

namespace
{
// The break points of a taper, through its stored form.
std::vector<std::pair<float, int>> ScaledTaperBreakPoints(const Orvane::PiecewiseLinearParameterControlTaper& taper)
{
    VelkProtocolMessage::ControlTaper message;
    taper.Store(message);
    std::vector<std::pair<float, int>> points;
    // The message holds each break point's value in raw form, so it is wrapped as an Int32
    // ParameterValue before the integer is taken out.
    for(const auto& point : message.piecewise_linear().break_point())
        points.emplace_back(point.control_position(),
                            ParameterValue(point.value(), ParameterValue::Type::Int32).GetInt32());
    return points;
}
} // namespace

TEST(ExpPiecewiseControlTaper, PlacesItsBreakPointsOnAnExponentialCurve)
{
    const ScaledValueParameterDescriptor<1> frequency("Frequency", 10, 24000, false, nullptr, false, false);
    // With 3 as the last argument the taper has five points: the two ends and three between them
    // at even steps of control position. A straight line would reach about 6007 at position 0.25,
    // where the curve has only 74, leaving most of the travel to the low values. The positions are
    // exact binary fractions, so comparing the floats for equality works.
    const ScaledValueParameterDescriptorSupport<1>::ExpPiecewiseControlTaper rising(frequency, 10, 24000, 3);
    EXPECT_EQ(ScaledTaperBreakPoints(rising),
              (std::vector<std::pair<float, int>>{{0.0f, 10}, {0.25f, 74}, {0.5f, 513}, {0.75f, 3511}, {1.0f, 24000}}));
    // 513 is itself a break point, so the inverse lookup must land on its position of 0.5.
    EXPECT_FLOAT_EQ(rising.TransformValueToControlPosition(ParameterValue::Int32(513)), 0.5f);

    const ScaledValueParameterDescriptor<1> symmetric("Symmetric", -24, 24, true, nullptr, false, false);
    // A range that crosses zero is built from two curves meeting at 0 in the middle. Each half has
    // five points and they share the centre, hence 5 + 5 - 1 = 9 points, even though the last
    // argument is 1.
    const ScaledValueParameterDescriptorSupport<1>::ExpPiecewiseControlTaper across(symmetric, -24, 24, 1);
    const auto points = ScaledTaperBreakPoints(across);
    // This must stop the test on a wrong count, because the checks below index up to the ninth
    // point.
    ASSERT_EQ(points.size(), 9u);
    EXPECT_EQ(points[4], (std::pair<float, int>{0.5f, 0}));
    EXPECT_EQ(points.front(), (std::pair<float, int>{0.0f, -24}));
    EXPECT_EQ(points.back(), (std::pair<float, int>{1.0f, 24}));
    // Indexes 1 to 3 pair with 7 to 5; the ends and the centre are already checked above.
    for(size_t i = 1; i < 4; ++i)
        EXPECT_EQ(points[i].second, -points[8 - i].second) << "the halves mirror each other";
    EXPECT_FLOAT_EQ(across.TransformValueToControlPosition(ParameterValue::Int32(0)), 0.5f);

    // Both bounds lie below zero, where a logarithm of the bounds themselves would not exist, so
    // the curve has to be formed another way.
    const ScaledValueParameterDescriptor<10> falling("Falling", -100, -1, false, nullptr, false, false);
    const ScaledValueParameterDescriptorSupport<10>::ExpPiecewiseControlTaper below(falling, -100, -1, 1);
    const auto fallingPoints = ScaledTaperBreakPoints(below);
    ASSERT_EQ(fallingPoints.size(), 5u);
    // Strictly greater also rules out neighbouring points that round to the same integer, not just
    // a curve running the wrong way.
    for(size_t i = 1; i < fallingPoints.size(); ++i)
        EXPECT_GT(fallingPoints[i].second, fallingPoints[i - 1].second);
}
