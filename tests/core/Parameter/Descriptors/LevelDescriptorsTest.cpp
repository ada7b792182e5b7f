/*
 * Checks how gain, pan, wet/dry and percent values turn into text and back, and how gains are
 * stored, tapered and modulated. Gains are integers in tenths of a decibel, with the lowest value,
 * -850, standing for minus infinity; most of the gain cases circle around that special value.
 * Linear gain is computed for four lanes at once, so those tests give each lane its own modulation
 * and compare it with the decibel formula.
 */
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/PanParameterDescriptor.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/Descriptors/WetDryPercentParameterDescriptor.h"
#include "Parameter/ParameterControlTaper.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using Orvane::FloatVectorBase;
using Orvane::MinusInfinityGainDecibelParameterDescriptor;
using Orvane::PanParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::PercentTenthsParameterDescriptor;
using Orvane::VolumeParameterDescriptor;
using Orvane::WetDryPercentParameterDescriptor;

namespace
{
// Shared by the gain, pan and wet/dry tests, so the value is in the unit of the descriptor under
// test: -60 is -6.0 dB for the volume, while -30 is L30 for the pan.
struct LevelTextCase
{
    const char* text;
    int value;
};

// A tolerance of 0 asks for exact equality, which the test for silence relies on.
void ExpectLanesNear(FloatVectorBase actual, float expected, float tolerance)
{
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_NEAR(actual[lane], expected, tolerance) << "lane " << lane;
}
} // namespace

TEST(MinusInfinityGainDecibelParameterDescriptor, ShowsStoresAndReadsMinusInfinity)
{
    const VolumeParameterDescriptor& volume = VolumeParameterDescriptor::Instance;
    EXPECT_EQ(volume.ConvertValueToText(ParameterValue::Int32(-850)), "-Inf");
    EXPECT_EQ(volume.ConvertValueToText(ParameterValue::Int32(-849)), "-84.9");
    EXPECT_EQ(volume.ConvertValueToText(ParameterValue::Int32(-125)), "-12.5");
    // Minus infinity is stored as -1000.0 dB, not as -85.0; other values are divided by ten.
    EXPECT_EQ(volume.ConvertValueToStorage(ParameterValue::Int32(-850)), ParameterValue::Float(-1000.0f));
    EXPECT_EQ(volume.ConvertValueToStorage(ParameterValue::Int32(-60)), ParameterValue::Float(-6.0f));

    const struct
    {
        float stored;
        int recalled;
    } recalls[] = {{-1000.0f, -850}, {-90.0f, -850}, {-85.0f, -850}, {-6.0f, -60}, {3.0f, 0}};
    // The stored decibels are multiplied by ten and then clipped: -90.0 becomes -900 and ends at
    // -850, 3.0 becomes 30 and ends at the maximum 0.
    for(const auto& c : recalls)
        EXPECT_EQ(volume.ConvertValueFromStorage(ParameterValue::Float(c.stored)), ParameterValue::Int32(c.recalled))
            << c.stored;

    // Surrounding spaces and letter case do not matter. -6.05 is -60.5 tenths and has to give -60,
    // not -61. Text without a number gives 0, which is full level here and not silence.
    const LevelTextCase texts[] = {
        {" -iNf ", -850}, {"-INF", -850}, {"-6", -60}, {"-6.05", -60}, {"abc", 0},
        {"-200", -850},   {"+3", 0},      {"1e30", 0}, // beyond the int range: the largest int, clipped to the maximum
        {"-1e30", -850},
    };
    for(const LevelTextCase& c : texts)
        EXPECT_EQ(volume.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;

    // Modulation works from a lower floor than the value range, -100.0 dB instead of -85.0 dB.
    EXPECT_EQ(volume.GetMinValueForModulation(), -1000);
    const auto* taper = volume.GetControlTaper();
    ASSERT_NE(taper, nullptr);
    EXPECT_FLOAT_EQ(volume.TransformValueToControlPosition(ParameterValue::Int32(-60)), 0.85f);
    EXPECT_FLOAT_EQ(volume.TransformValueToControlPosition(ParameterValue::Int32(-400)), 0.15f);
}

TEST(MinusInfinityGainDecibelParameterDescriptor, GainTapersFollowTheMaximum)
{
    struct Case
    {
        float maximum;
        int value;
        float position;
    };
    // The same value sits lower on the control when the maximum is higher: -60 is at 0.85 for a 0
    // dB maximum but at 0.75 for 6 dB. With 12 dB, the top 6 dB take only the last 0.05 of the
    // travel.
    const Case cases[] = {
        {0.0f, -60, 0.85f},  {6.0f, -60, 0.75f}, {6.0f, 60, 1.0f},
        {12.0f, -400, 0.1f}, {12.0f, 60, 0.95f}, {12.0f, 120, 1.0f},
    };
    for(const Case& c : cases)
    {
        const MinusInfinityGainDecibelParameterDescriptor gain("Gain", c.maximum, false);
        EXPECT_EQ(gain.GetMaxValue(), (int) std::rint(c.maximum * 10));
        EXPECT_FLOAT_EQ(gain.TransformValueToControlPosition(ParameterValue::Int32(c.value)), c.position)
            << c.maximum << " dB, value " << c.value;
    }
}

TEST(MinusInfinityGainDecibelParameterDescriptor, IntensitiesReadAndStoreInDecibels)
{
    const auto* intensity = VolumeParameterDescriptor::Instance.GetModulationIntensity();
    ASSERT_NE(intensity, nullptr);
    EXPECT_EQ(intensity->GetMinValue(), -1000);
    EXPECT_EQ(intensity->GetMaxValue(), 1000);
    EXPECT_EQ(intensity->GetMagnitude(), 1000u);
    EXPECT_EQ(intensity->ConvertValueToText(ParameterValue::Int32(60)), "+6.0");
    EXPECT_EQ(intensity->GetUnitText(), "dB");
    // An intensity of -90.0 dB is kept, not taken for minus infinity.
    const ParameterValue stored = intensity->ConvertValueToStorage(ParameterValue::Int32(-900));
    EXPECT_EQ(stored, ParameterValue::Float(-90.0f));
    // The volume itself would recall -90.0 as -850. An intensity is a difference between levels,
    // so it has no minus infinity and must come back unchanged.
    EXPECT_EQ(intensity->ConvertValueFromStorage(stored), ParameterValue::Int32(-900));
}

TEST(MinusInfinityGainDecibelParameterDescriptor, LinearGainFollowsTheValueAndItsModulation)
{
    const VolumeParameterDescriptor& volume = VolumeParameterDescriptor::Instance;
    const FloatVectorBase none(0.0f);
    // -60 is -6 dB, and 10^(-6/20) is about 0.501.
    ExpectLanesNear(volume.GetLevelWithModulations(-60, none), std::pow(10.0f, -0.3f), 1e-6f);
    ExpectLanesNear(volume.GetLevelWithModulations(0, none), 1.0f, 1e-6f);
    ExpectLanesNear(volume.GetLevelWithModulations(-850, none), 0.0f, 0.0f);

    // Lanes: no modulation in a lane of a modulated vector, down, up within range, far up (clamped at 0 dB).
    const FloatVectorBase sums(0.0f, -0.1f, 0.03f, 1.0f);
    // A modulation of 1.0 is worth 1000 tenths. From -60, the lanes reach -60, -160, -30 and 940,
    // the last held at 0. Dividing tenths by 200 gives the power of ten for the gain.
    const FloatVectorBase gains = volume.GetLevelWithModulations(-60, sums);
    // The modulated lanes use the fast exponential (relative error below 1e-5).
    EXPECT_NEAR(gains[0], std::pow(10.0f, -60 / 200.0f), 1e-5f);
    EXPECT_NEAR(gains[1], std::pow(10.0f, -160 / 200.0f), 1e-5f);
    EXPECT_NEAR(gains[2], std::pow(10.0f, -30 / 200.0f), 1e-5f);
    EXPECT_NEAR(gains[3], 1.0f, 1e-5f);

    // From minus infinity an upward modulation starts at -100.0 dB; a downward one stays silent.
    const FloatVectorBase fromSilence = volume.GetLevelWithModulations(-850, FloatVectorBase(0.3f, 0.1f, -0.5f, 0.0f));
    // The lane reaches -1000 + 300 = -700, a gain of only about 0.0003. The ratio is compared
    // because an absolute tolerance of 1e-5 would let an error of 3 percent pass.
    EXPECT_NEAR(fromSilence[0] / std::pow(10.0f, -700 / 200.0f), 1.0f, 1e-5f);
    EXPECT_EQ(fromSilence[1], 0.0f) << "-90.0 dB is still below minus infinity";
    EXPECT_EQ(fromSilence[2], 0.0f);
    EXPECT_EQ(fromSilence[3], 0.0f);
}

TEST(PanParameterDescriptor, ShowsSidesAndReadsThemUnclipped)
{
    const PanParameterDescriptor& pan = PanParameterDescriptor::Instance;
    const struct
    {
        // Holds a ParameterValue and not an int so that the last case can pass a float, which
        // reads as the centre whatever its number.
        ParameterValue value;
        const char* text;
    } toText[] = {
        {ParameterValue::Int32(0), "C0"},
        {ParameterValue::Int32(-50), "L50"},
        {ParameterValue::Int32(100), "R100"},
        {ParameterValue::Float(3.0f), "C0"},
    };
    for(const auto& c : toText)
        EXPECT_EQ(pan.ConvertValueToText(c.value), c.text);

    // A side letter sets the sign and a bare number brings its own. L150 stays -150 because
    // reading does not clip, the comma in 1,000 is skipped, and a letter without a number gives
    // the centre.
    const LevelTextCase fromText[] = {
        {"C0", 0},       {" c0 ", 0}, {"r25", 25}, {"L150", -150}, {"-30", -30},
        {"1,000", 1000}, {"abc", 0},  {"Lx", 0},   {"", 0},
    };
    for(const LevelTextCase& c : fromText)
        EXPECT_EQ(pan.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
    EXPECT_EQ(pan.GetMaxTextLength(), 4);
}

TEST(WetDryPercentParameterDescriptor, ShowsTheBalanceAndReadsItsFirstNumber)
{
    const WetDryPercentParameterDescriptor& bipolar = WetDryPercentParameterDescriptor::BipolarInstance;
    const struct
    {
        // The text pairs the value with 100 minus its magnitude, so -30 reads -30:70. Zero and
        // both ends are shown as words instead.
        int value;
        const char* text;
    } toText[] = {{70, "70:30"}, {-30, "-30:70"}, {0, "Dry"}, {100, "Wet"}, {-100, "-Wet"}};
    for(const auto& c : toText)
        EXPECT_EQ(bipolar.ConvertValueToText(ParameterValue::Int32(c.value)), c.text);

    // Reading stops at the colon, so 30:70 gives 30. Text with neither a known word nor a number
    // gives an even 50, not 0 as for pan.
    const LevelTextCase fromText[] = {
        {"30:70", 30},          {" wet ", 100},       {"-wet", -100}, {"dry", 0}, {"no number", 50}, {"", 50},
        {"-20", -20},           {"99999999999", 100}, // beyond the int range: the largest int, clipped
        {"-99999999999", -100},
    };
    for(const LevelTextCase& c : fromText)
        EXPECT_EQ(bipolar.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(PercentParameterDescriptor, TenthsReadWithOneDecimal)
{
    // The same 505 is shown with a plus sign only by the signed descriptor.
    EXPECT_EQ(PercentTenthsParameterDescriptor::SignedInstance.ConvertValueToText(ParameterValue::Int32(505)), "+50.5");
    EXPECT_EQ(PercentTenthsParameterDescriptor::UnsignedInstance.ConvertValueToText(ParameterValue::Int32(505)),
              "50.5");
    EXPECT_EQ(PercentTenthsParameterDescriptor::UnsignedInstance.ConvertValueToStorage(ParameterValue::Int32(505)),
              ParameterValue::Float(50.5f));
}
