/*
 * Checks the parameter descriptors the step generator uses, without running a generator. Durations
 * are held in ticks, 750 to the second, and reach the control through a taper that is tested in
 * both directions and under modulation. The loop count and sequence mode descriptors are tested
 * for the text they show and for what they make of values outside their range.
 */
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/LoopCountParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

using Orvane::ParameterValue;
using Orvane::RhythmicStepGeneratorDurationParameterDescriptor;

// Expected ticks at a quarter, half and three quarters of the travel are about 0.6 %, 3.3 % and 17
// % of the maximum. For sixty seconds, 45000 ticks, that gives 270, 1485 and 7650.
TEST(RhythmicStepGeneratorDurationParameterDescriptor, TaperPutsMostOfTheTravelOnShortDurations)
{
    const RhythmicStepGeneratorDurationParameterDescriptor tenSeconds("Step", 0.0f, 10.0f, 0.0f, 10.0f, 0.001f, 750.0f,
                                                                      false);
    const RhythmicStepGeneratorDurationParameterDescriptor sixtySeconds("Vector Step", 0.0f, 60.0f, 0.0f, 60.0f, 0.001f,
                                                                        750.0f, true);
    const RhythmicStepGeneratorDurationParameterDescriptor twoMinutes("Master", 0.0013333333f, 120.0f, 0.0013333333f,
                                                                      120.0f, 0.001f, 750.0f, true);
    const float positions[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    // The last row holds the generator's own step time descriptor to the same numbers as the
    // ten-second one built here.
    const struct
    {
        const RhythmicStepGeneratorDurationParameterDescriptor* descriptor;
        int values[5];
    } cases[] = {
        {&tenSeconds, {0, 45, 247, 1275, 7500}},
        {&sixtySeconds, {0, 270, 1485, 7650, 45000}},
        {&twoMinutes, {1, 540, 2970, 15300, 90000}}, // starts at the descriptor's minimum
        {&Orvane::RhythmicStepGenerator::GetStepTimeParameterDescriptor(), {0, 45, 247, 1275, 7500}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.descriptor->GetName());
        ASSERT_NE(c.descriptor->GetControlTaper(), nullptr);
        for(int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(c.descriptor->TransformControlPositionToValue(positions[i], false, 1.0f),
                      ParameterValue::Int32(c.values[i]))
                << positions[i];
            // The way back must land on the same position although ticks are whole numbers: 3.3 %
            // of 7500 is 247.5, yet 247 has to give exactly 0.5.
            EXPECT_FLOAT_EQ(c.descriptor->TransformValueToControlPosition(ParameterValue::Int32(c.values[i])),
                            positions[i]);
        }
    }

    // The modulated value moves along the taper: 45 doubled is 90, between the points at 0.25 and 0.5.
    const float doubling = 100.0f / (float) sixtySeconds.GetModulationIntensity()->GetMagnitude();
    EXPECT_FLOAT_EQ(sixtySeconds.GetValueWithModulationsAsControlPosition(270, 0.0f), 0.25f);
    // 270 ticks doubled are 540. That is 270 of the 1215 ticks between the points 270 and 1485, so
    // the position is 0.25 + 0.25 x 0.222, about 0.306.
    EXPECT_FLOAT_EQ(sixtySeconds.GetValueWithModulationsAsControlPosition(270, doubling),
                    0.25f + 0.25f * 270.0f / 1215.0f);
    // 750 ticks are one second, shown with four decimals.
    EXPECT_EQ(tenSeconds.ConvertValueToText(ParameterValue::Int32(750)), "1.0000");
}

TEST(LoopCountParameterDescriptor, ReadsOffAndInfAtTheEnds)
{
    const Orvane::LoopCountParameterDescriptor loops("Loop Repeat", 0, 127, true, true);
    // 500 lies above the maximum of 127 and still reads "Inf". A Float is not converted: 5.0f
    // reads "Off", not "5".
    const struct
    {
        ParameterValue value;
        const char* text;
    } cases[] = {
        {ParameterValue::Int32(127), "Inf"}, {ParameterValue::Int32(0), "Off"},    {ParameterValue::Int32(5), "5"},
        {ParameterValue::Int32(500), "Inf"}, {ParameterValue::Float(5.0f), "Off"},
    };
    for(const auto& c : cases)
        EXPECT_EQ(loops.ConvertValueToText(c.value), c.text) << c.value.ToString();
    EXPECT_EQ(loops.ConvertTextToValue("12"), ParameterValue::Int32(12));
    EXPECT_TRUE(loops.CanModulate());
    EXPECT_TRUE(loops.ShouldSmooth());
}

TEST(SequenceModeParameterDescriptor, ModesAreTimeAndTempoStoredAsSequenceMode)
{
    const Orvane::FixedStringListParameterDescriptor& modes = Orvane::ClassicVectorEG::sSequenceModeParameterDescriptor;
    EXPECT_EQ(modes.ConvertValueToText(ParameterValue::Int32(0)), "Time");
    EXPECT_EQ(modes.ConvertValueToText(ParameterValue::Int32(1)), "Tempo");
    EXPECT_EQ(modes.ConvertValueToStorage(ParameterValue::Int32(1)), ParameterValue::Int32(1));
    // A stored number that is no known mode falls back to 0, "Time", and is not clamped to the
    // nearest mode.
    EXPECT_EQ(modes.ConvertValueFromStorage(ParameterValue::Int32(5)), ParameterValue::Int32(0));
}
