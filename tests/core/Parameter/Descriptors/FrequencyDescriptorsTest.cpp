/*
 * Checks the frequency and Q descriptors by converting between control position, value, text and
 * storage. Values are integers in the unit of the descriptor: hertz for the EQ frequency,
 * thousandths of a hertz for the LFO rate, tenths for Q. One helper samples a taper at evenly
 * spaced positions for comparison with a table; the other tests look at what lies between two
 * points, at the scaling and at the clipping at the range ends.
 */
#include "Engine/TestSignalGeneratorDescriptors.h"
#include "Parameter/Descriptors/EQMajorParameterDescriptors.h"
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <array>

using Orvane::CommonFxLfoFrequencyInstance;
using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
namespace EQMajorParameterDescriptors = Orvane::EQMajorParameterDescriptors;

namespace
{
// Positions 0, 0.25, 0.5, 0.75 and 1 are exact in a float, so the samples carry no error from the
// position itself.
std::array<int, 5> FrequencyTaperPoints(const ParameterDescriptor& descriptor)
{
    std::array<int, 5> values{};
    for(int i = 0; i < 5; ++i)
        values[i] = descriptor.TransformControlPositionToValue(0.25f * (float) i, false, 1.0f).GetInt32();
    return values;
}
} // namespace

TEST(FrequencyDescriptors, TapersPassThroughTheirExponentialPoints)
{
    const struct
    {
        const ParameterDescriptor* descriptor;
        std::array<int, 5> points;
    } cases[] = {
        {&EQMajorParameterDescriptors::FreqInstance, {20, 116, 647, 3599, 20000}},
        {&EQMajorParameterDescriptors::NonModulatableFreqInstance, {20, 116, 647, 3599, 20000}},
        {&Orvane::ParamDescModulatableMidFreq, {100, 318, 1004, 3169, 10000}},
        {&Orvane::ParamDescNonModulatableMidFreq, {100, 318, 1004, 3169, 10000}},
        {&CommonFxLfoFrequencyInstance, {20, 1173, 3628, 8859, 20000}},
        {&Orvane::TestSignalGeneratorDescriptors::ParamDescFrequency, {10, 74, 513, 3511, 24000}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.descriptor->GetName());
        // A descriptor without a taper ends the whole test here, so the cases after it do not run.
        ASSERT_NE(c.descriptor->GetControlTaper(), nullptr);
        EXPECT_EQ(FrequencyTaperPoints(*c.descriptor), c.points);
        // Index 2 was sampled at 0.5, so its value must map back there: 647 for the EQ frequency
        // gives 0.5 again.
        EXPECT_FLOAT_EQ(c.descriptor->TransformValueToControlPosition(ParameterValue::Int32(c.points[2])), 0.5f);
    }
}

TEST(FrequencyDescriptors, EqFrequencyBetweenPointsLiesOnTheStraightLine)
{
    const auto& eq = EQMajorParameterDescriptors::FreqInstance;
    EXPECT_EQ(eq.TransformControlPositionToValue(0.5f, false, 1.0f), ParameterValue::Int32(647));
    // 0.4 is 3/5 of the way from 0.25 (116 Hz) to 0.5 (647 Hz).
    const int atPointFour = eq.TransformControlPositionToValue(0.4f, false, 1.0f).GetInt32();
    // The line gives 116 + 531 * 0.6 = 434.6, so 434 and 435 both pass, whichever way the result
    // is rounded. An exponential between the same two points would give about 325 and fail.
    EXPECT_NEAR(atPointFour, 116 + (647 - 116) * 0.6, 1.0);
    EXPECT_EQ(eq.ConvertValueToText(ParameterValue::Int32(647)), "647");
    EXPECT_EQ(eq.GetUnitText(), "Hz");
}

TEST(FrequencyDescriptors, CommonLfoRateKeepsThousandthsOfAHertz)
{
    const auto& lfo = CommonFxLfoFrequencyInstance;
    EXPECT_EQ(lfo.ConvertTextToValue("0.5"), ParameterValue::Int32(500));
    EXPECT_EQ(lfo.ConvertValueToText(ParameterValue::Int32(500)), "0.500");
    // Storage holds hertz as a float: 0.5 times 1000 recalls as 500, and 500 goes back as 0.5.
    EXPECT_EQ(lfo.ConvertValueFromStorage(ParameterValue::Float(0.5f)), ParameterValue::Int32(500));
    EXPECT_EQ(lfo.ConvertValueToStorage(ParameterValue::Int32(500)), ParameterValue::Float(0.5f));
    // Out of range rates are clipped both ways.
    EXPECT_EQ(lfo.ConvertValueFromStorage(ParameterValue::Float(0.001f)), ParameterValue::Int32(20));
    // 50 Hz would be 50000, above the maximum of 20000; the 0.001 Hz before it would be 1, below
    // the minimum of 20.
    EXPECT_EQ(lfo.ConvertTextToValue("50"), ParameterValue::Int32(20000));

    // "+" only when the range reaches below zero.
    const Orvane::ScalableLinearLfoFrequencyParameterDescriptor<1000> bipolar("Bipolar Rate", -2.0f, 2.0f, false);
    EXPECT_EQ(bipolar.ConvertValueToText(ParameterValue::Int32(1500)), "+1.500");
    EXPECT_EQ(lfo.ConvertValueToText(ParameterValue::Int32(1500)), "1.500");
    EXPECT_TRUE(bipolar.ShouldSmooth());
    EXPECT_FALSE(bipolar.CanModulate());
}

TEST(FrequencyDescriptors, QRecallsInTenthsAndClipsToItsRange)
{
    const auto& q = EQMajorParameterDescriptors::QInstance;
    // The limits are in tenths too, so 5 to 100 means a Q of 0.5 to 10.0.
    EXPECT_EQ(q.GetMinValue(), 5);
    EXPECT_EQ(q.GetMaxValue(), 100);
    // 0.4 recalls as 4, below the minimum 5.
    EXPECT_EQ(q.ConvertValueFromStorage(ParameterValue::Float(0.4f)), ParameterValue::Int32(5));
    EXPECT_EQ(q.ConvertValueFromStorage(ParameterValue::Float(2.5f)), ParameterValue::Int32(25));
    EXPECT_EQ(q.ConvertValueToText(ParameterValue::Int32(25)), "2.5");
    EXPECT_EQ(q.GetUnitText(), "");
    EXPECT_EQ(q.GetControlTaper(), nullptr);
}
