/*
 * Supplies the computed maxima, the special texts and the shared instances of the engine meters.
 * Maxima tied to the engine are asked from SynthLimits or CpuInfo at each call and not kept in the
 * descriptor. The peak meter instead relies on a table built once at start-up, which turns a
 * linear magnitude into hundredths of a decibel without a logarithm per reading.
 */
#include "Parameter/Descriptors/MeterParameterDescriptors.h"

#include "Engine/CpuInfo.h"
#include "Engine/SynthLimits.h"
#include "Parameter/TextConverters/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Orvane
{
namespace
{
// Entry 8192 is 0, entry 4096 is -602 (-6.02 dB), and entry 32767 would be about 12.04 dB but is
// held at 1200.
std::array<int32_t, 32768> MakePeakLevelMeterTable()
{
    std::array<int32_t, 32768> table{};
    for(int i = 0; i < (int) table.size(); ++i)
    {
        // log10(0) is minus infinity, which the clamp turns into -96 dB.
        const double decibels = std::clamp(20.0 * std::log10((double) i / 8192.0), -96.0, 12.0);
        table[i] = (int32_t) std::lround(100.0 * decibels);
    }
    return table;
}
} // namespace

// The table is filled at run time, so the initialiser of a static object in another source file
// may still find zeros here.
const std::array<int32_t, 32768> PeakLevelMeterParameterDescriptor::sMeterValueTable = MakePeakLevelMeterTable();

int StreamingBufferCountMeterParameterDescriptor::GetMaxValue() const
{
    return SynthLimits::GetMaxNumStreamingBuffers();
}

int VoiceCountMeterParameterDescriptor::GetMaxValue() const
{
    return SynthLimits::GetMaxNumVoices();
}

int BrimorEquivalentVoiceCountMeterParameterDescriptor::GetMaxValue() const
{
    return 2 * SynthLimits::GetMaxNumVoices();
}

int VoiceVectorCountMeterParameterDescriptor::GetMaxValue() const
{
    // The division drops a remainder: a limit of 130 voices gives 32 vectors.
    return SynthLimits::GetMaxNumVoices() / 4;
}

int CpuUsageMeterParameterDescriptor::GetMaxValue() const
{
    // The default budget stands in while there is no CpuInfo instance.
    const CpuInfo* info = CpuInfo::GetInstance();
    const int64_t budget = info != nullptr ? info->GetCycleBudget() : CpuInfo::kDefaultCycleBudget;
    // The product is formed in 64 bits before it is held to the int range: 2 × 1500000000 would
    // overflow an int and gives 2147483647 here.
    return NumberText::SaturateToInt((int64_t) multiplier * budget);
}

std::string CpuTemperatureMeterParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    // The type is checked first so that a value of another kind shows as zero degrees.
    const int thousandths = value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", (double) ((float) thousandths / 1000.0f));
    return text;
}

AvailableStorageMeterParameterDescriptor
    AvailableStorageMeterParameterDescriptor::TypicalInstance("Available Storage Meter");
DiskThroughputMeterParameterDescriptor DiskThroughputMeterParameterDescriptor::TypicalInstance("Disk Throughput Meter",
                                                                                               150000000);
PeakLevelMeterParameterDescriptor PeakLevelMeterParameterDescriptor::Instance("Peak Level Meter");
StreamingBufferCountMeterParameterDescriptor
    StreamingBufferCountMeterParameterDescriptor::TypicalInstance("Streaming Buffer Meter");
VoiceCountMeterParameterDescriptor VoiceCountMeterParameterDescriptor::TypicalInstance("Voice Count Meter");
BrimorEquivalentVoiceCountMeterParameterDescriptor
    BrimorEquivalentVoiceCountMeterParameterDescriptor::TypicalInstance("Brimor Equivalent Voice Count Meter");
VoiceVectorCountMeterParameterDescriptor
    VoiceVectorCountMeterParameterDescriptor::TypicalInstance("Voice Vector Count Meter");

// The descriptor keeps the unit pointer, which string literals satisfy because they last for the
// whole program.
SlotAllocatorMeterParameterDescriptor EffectSlotMeterParameterDescriptor("Effect Slot Meter", 136, "effects");
SlotAllocatorMeterParameterDescriptor PatchSlotMeterParameterDescriptor("Patch Slot Meter", 320, "patches");
SlotAllocatorMeterParameterDescriptor MixerChannelMeterParameterDescriptor("Mixer Channels Meter", 36,
                                                                           "mixer channels");
} // namespace Orvane
