/*
 * Checks the ranges, texts and lookup table of the descriptors behind the voice, peak level,
 * temperature and CPU usage meters. The voice maxima are fixed numbers, whereas the CPU usage
 * maximum depends on the cycle budget held by the process-wide CpuInfo. Tests that change this
 * budget do so through a scoped helper, so that later tests see the old one again.
 */
#include "Engine/ActivityMonitorDescriptors.h"
#include "Engine/CpuInfo.h"
#include "Engine/SystemMeterDescriptors.h"
#include "Parameter/Descriptors/MeterParameterDescriptors.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <climits>

using Orvane::BrimorEquivalentVoiceCountMeterParameterDescriptor;
using Orvane::CpuInfo;
using Orvane::CpuUsageMeterParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::PeakLevelMeterParameterDescriptor;
using Orvane::VoiceCountMeterParameterDescriptor;
using Orvane::VoiceVectorCountMeterParameterDescriptor;

namespace
{
// Sets the processor's cycle budget for one test and puts the old one back.
class ScopedCycleBudget
{
public:
    explicit ScopedCycleBudget(int32_t cycles) : info(*CpuInfo::GetInstance()), saved(info.GetCycleBudget())
    {
        // This changes the one shared instance, so descriptors built earlier see the new budget as
        // well.
        info.SetCycleBudget(cycles);
    }
    // Runs also when a failed ASSERT leaves the test early.
    ~ScopedCycleBudget() { info.SetCycleBudget(saved); }

private:
    // Must stay declared before saved: members are initialised in this order, and saved is read
    // through info.
    CpuInfo& info;
    int32_t saved;
};
} // namespace

TEST(MeterDescriptors, VoiceMetersFollowTheEngineVoiceLimit)
{
    EXPECT_EQ(VoiceCountMeterParameterDescriptor::TypicalInstance.GetMaxValue(), 96);
    // A voice vector carries four voices: 96 / 4 = 24.
    EXPECT_EQ(VoiceVectorCountMeterParameterDescriptor::TypicalInstance.GetMaxValue(), 24);
    EXPECT_EQ(BrimorEquivalentVoiceCountMeterParameterDescriptor::TypicalInstance.GetMaxValue(), 192);
    EXPECT_EQ(VoiceVectorCountMeterParameterDescriptor::TypicalInstance.GetUnitText(), "voice vectors");
}

TEST(MeterDescriptors, PeakTableMapsMagnitudesToHundredthsOfADecibel)
{
    // The index is a magnitude with 8192 as 0 dB. Half of it, 4096, gives 20 * log10(0.5) = -6.02
    // dB, hence -602. Magnitude 0 has no logarithm and takes the floor of -9600.
    const auto& table = PeakLevelMeterParameterDescriptor::sMeterValueTable;
    EXPECT_EQ(table[0], -9600);
    EXPECT_EQ(table[1], -7827);
    EXPECT_EQ(table[4096], -602);
    EXPECT_EQ(table[8192], 0);
    EXPECT_EQ(table[32594], 1199);
    // The table is capped at 12 dB; without the cap the last entry would be 1204.
    for(int i = 32595; i < 32768; ++i)
        ASSERT_EQ(table[i], 1200) << i;
    for(int i = 1; i < 32768; ++i)
        ASSERT_GE(table[i], table[i - 1]) << "the table rises with the magnitude at " << i;
    EXPECT_TRUE(PeakLevelMeterParameterDescriptor::Instance.ShouldSmooth());
}

TEST(MeterDescriptors, CpuTemperatureReadsDegreesWithTwoDecimals)
{
    const auto& meter = Orvane::SystemMeterDescriptors::CpuTemperatureMeterDescriptor;
    EXPECT_EQ(meter.ConvertValueToText(ParameterValue::Int32(45250)), "45.25");
    EXPECT_EQ(meter.ConvertValueToText(ParameterValue::Int32(90000)), "90.00");
    // A float value is not converted: it reads as zero, not as 45 degrees.
    EXPECT_EQ(meter.ConvertValueToText(ParameterValue::Float(45.0f)), "0.00");
    // The text does not read back: the integer text takes the whole degrees.
    EXPECT_EQ(meter.ConvertTextToValue("90.00"), ParameterValue::Int32(90));
}

TEST(MeterDescriptors, CpuUsageMaximumIsTheMultiplierTimesTheCycleBudget)
{
    // Built before a budget is set, so the maxima below are right only if GetMaxValue reads the
    // budget on each call.
    const CpuUsageMeterParameterDescriptor triple("Triple Cpu Usage Meter", 3);
    {
        ScopedCycleBudget budget(1000000);
        EXPECT_EQ(Orvane::ActivityMonitorDescriptors::CpuUsageMeterDescriptor.GetMaxValue(), 1000000);
        EXPECT_EQ(Orvane::SystemMeterDescriptors::CpuUsageMeterDescriptor.GetMaxValue(), 1000000);
        EXPECT_EQ(triple.GetMaxValue(), 3000000);
        ParameterValue reading = ParameterValue::Int32(5000000);
        triple.ClipValue(reading);
        EXPECT_EQ(reading, ParameterValue::Int32(3000000));
    }
    {
        // Three times this budget does not fit an int, so the product must be held at INT_MAX and
        // not wrap round.
        ScopedCycleBudget budget(INT_MAX);
        EXPECT_EQ(triple.GetMaxValue(), INT_MAX) << "held within the int range";
    }
}
