/*
 * Pins down how the Trebb Physics parameters turn their integer values into text, stored values
 * and control positions, and back. The lag time gets tests of its own, because its text changes
 * unit, its parser accepts loose input and its control follows a curve. The other descriptors
 * share one table of expected properties, with extra checks for the ends of a range and for
 * unknown stored values.
 */
#include "SubRate/Components/Modulator/TrebbPhysics/TrebbPhysicsParameterDescriptors.h"

#include <gtest/gtest.h>

#include <string>

namespace TrebbPhysicsParameterDescriptorsTest
{
using namespace Orvane;

// The value counts milliseconds, while the stored form is a float in seconds: 2500 is stored as
// 2.5, and 0.25 is read back as 250. The texts at 999 and 1000 pin the point where the unit
// changes.
TEST(LagTimeParameterDescriptor, TextInMillisecondsBelowOneSecondAndSecondsFromThere)
{
    const LagTimeParameterDescriptor& lag = ParamDescLagTime;
    EXPECT_STREQ(lag.GetName(), "Trebb Physics Lag Time");
    EXPECT_EQ(lag.GetMinValue(), 0);
    EXPECT_EQ(lag.GetMaxValue(), 10000);
    EXPECT_TRUE(lag.CanModulate());
    EXPECT_FALSE(lag.ShouldSmooth());
    EXPECT_EQ(lag.GetUnitText(), "");
    EXPECT_EQ(lag.GetCoarseChangeMultiplier(), 1000);
    const std::pair<int, const char*> texts[] = {{0, "0 msec"},   {250, "250 msec"}, {999, "999 msec"},
                                                 {1000, "1 sec"}, {1500, "1.5 sec"}, {10000, "10 sec"}};
    for(const auto& [value, text] : texts)
        EXPECT_EQ(lag.ConvertValueToText(ParameterValue::Int32(value)), text);
    EXPECT_FLOAT_EQ(lag.ConvertValueToStorage(ParameterValue::Int32(2500)).GetFloat(), 2.5f);
    EXPECT_EQ(lag.ConvertValueFromStorage(ParameterValue::Float(0.25f)).GetInt32(), 250);
}

TEST(LagTimeParameterDescriptor, ParsesALeadingNumberWithoutClipping)
{
    const std::pair<const char*, int> cases[] = {
        {"250 msec", 250}, {"0.25", 250}, {"0.25 sec", 250}, {"2.5 msec", 2},   {"12", 12000},
        {"sec", 0},        {"", 0},       {"x2", 0},         {"1,500 msec", 1}, {"99999999999", 2147483647},
    };
    for(const auto& [text, value] : cases)
        EXPECT_EQ(ParamDescLagTime.ConvertTextToValue(text).GetInt32(), value) << '"' << text << '"';
}

// At position 0.5 the curve gives the square root of 11 minus 1, about 2.3166 seconds, which
// rounds to 2317 milliseconds. The ends come out exactly: 1 - 1 = 0 and 11 - 1 = 10 seconds. Half
// of the control's travel thus covers less than a quarter of the range.
TEST(LagTimeParameterDescriptor, ControlFollowsElevenToThePowerMinusOneSeconds)
{
    const float positions[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    const int values[] = {0, 821, 2317, 5040, 10000};
    for(int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(ParamDescLagTime.TransformControlPositionToValue(positions[i], false, 1.0f).GetInt32(), values[i])
            << positions[i];
        EXPECT_FLOAT_EQ(ParamDescLagTime.TransformValueToControlPosition(ParameterValue::Int32(values[i])),
                        positions[i]);
    }
}

TEST(TrebbPhysicsParameterDescriptors, NamesRangesTextsAndStoredForms)
{
    struct Case
    {
        const ParameterDescriptor* descriptor;
        const char* name;
        int minimum;
        int maximum;
        bool modulatable;
        bool smoothed;
        int value;
        const char* text;
        // The expected type counts as well as the number: percent-like values are stored as a
        // fraction, degrees as a float of the same size, and the contour as an integer.
        ParameterValue stored;
    };
    const Case cases[] = {
        {&ParamDescPosition, "Position", 0, 100, true, true, 35, "35", ParameterValue::Float(0.35f)},
        {&ParamDescPositionNonMod, "Non-mod Position", 0, 100, false, false, 100, "100", ParameterValue::Float(1.0f)},
        {&ParamDescFrameRate, "Time", 0, 100, true, true, 5, "0.05", ParameterValue::Float(0.05f)},
        {&ParamDescLaunchCannonDegrees, "Degrees", 0, 360, false, false, 270, "270", ParameterValue::Float(270.0f)},
        {&sParamDescContour, "Gravity Contour", 0, 3, false, false, 3, "Steep", ParameterValue::Int32(3)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.descriptor->GetName(), c.name);
        EXPECT_EQ(c.descriptor->GetMinValue(), c.minimum);
        EXPECT_EQ(c.descriptor->GetMaxValue(), c.maximum);
        EXPECT_EQ(c.descriptor->CanModulate(), c.modulatable);
        EXPECT_EQ(c.descriptor->ShouldSmooth(), c.smoothed);
        const ParameterValue value = ParameterValue::Int32(c.value);
        EXPECT_EQ(c.descriptor->ConvertValueToText(value), c.text);
        EXPECT_EQ(c.descriptor->ConvertValueToStorage(value), c.stored);
        // The way back needs care with rounding: 0.35f lies slightly below 0.35, so cutting off a
        // precise product with 100 would give 34 instead of 35.
        EXPECT_EQ(c.descriptor->ConvertValueFromStorage(c.stored), value);
    }
    // Two decimals are kept even for whole numbers, at both ends of the range.
    EXPECT_EQ(ParamDescFrameRate.ConvertValueToText(ParameterValue::Int32(0)), "0.00");
    EXPECT_EQ(ParamDescFrameRate.ConvertValueToText(ParameterValue::Int32(100)), "1.00");
    EXPECT_EQ(ParamDescFrameRate.GetCoarseChangeMultiplier(), 10);
    const char* const contours[] = {"Gravity", "Linear", "Shallow", "Steep"};
    for(int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(sParamDescContour.ConvertValueToText(ParameterValue::Int32(i)), contours[i]);
        EXPECT_EQ(sParamDescContour.ConvertValueToStorage(ParameterValue::Int32(i)).GetInt32(), i);
    }
    // A stored contour outside 0 to 3 falls back to 0, Gravity, and is not clipped to the nearest
    // valid entry, which would be 3.
    EXPECT_EQ(sParamDescContour.ConvertValueFromStorage(ParameterValue::Int32(7)).GetInt32(), 0);
}
} // namespace TrebbPhysicsParameterDescriptorsTest
