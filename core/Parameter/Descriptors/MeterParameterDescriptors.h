#pragma once
#include "Parameter/IntParameterDescriptor.h"

#include <array>
#include <cstdint>

namespace Orvane
{
// Descriptors of the engine's read-only meters: int values from 0 (unless said) to a fixed or computed maximum,
// plain integer text and a unit, never smoothed unless said. Immutable after construction; any thread.

/** Free user storage in kilobytes, up to 500000000. */
class AvailableStorageMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit AvailableStorageMeterParameterDescriptor(const char* name) : IntParameterDescriptor(name) {}

    int GetMaxValue() const override { return 500000000; }
    bool ShouldSmooth() const override { return false; }
    std::string GetUnitText() const override { return "KB"; }

    static AvailableStorageMeterParameterDescriptor TypicalInstance; // "Available Storage Meter"
};

/** Disk throughput in bytes per second, up to the given maximum. */
class DiskThroughputMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    DiskThroughputMeterParameterDescriptor(const char* name, int32_t maximum)
        : IntParameterDescriptor(name), maximum(maximum)
    {
    }

    int GetMaxValue() const override { return maximum; }
    bool ShouldSmooth() const override { return false; }
    std::string GetUnitText() const override { return "bytes/sec"; }

    static DiskThroughputMeterParameterDescriptor TypicalInstance; // "Disk Throughput Meter", up to 150000000

private:
    int32_t maximum;
};

/** Streaming buffers in use, up to the engine's limit. */
class StreamingBufferCountMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit StreamingBufferCountMeterParameterDescriptor(const char* name) : IntParameterDescriptor(name) {}

    int GetMaxValue() const override;
    bool ShouldSmooth() const override { return false; }
    std::string GetUnitText() const override { return "buffers"; }

    static StreamingBufferCountMeterParameterDescriptor TypicalInstance; // "Streaming Buffer Meter"
};

/** Sounding voices, up to the engine's voice limit. */
class VoiceCountMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit VoiceCountMeterParameterDescriptor(const char* name) : IntParameterDescriptor(name) {}

    int GetMaxValue() const override;
    bool ShouldSmooth() const override { return false; }
    std::string GetUnitText() const override { return "voices"; }

    static VoiceCountMeterParameterDescriptor TypicalInstance; // "Voice Count Meter"
};

/** Voices counted in the cost of the Brimor voice model, up to twice the voice limit. */
class BrimorEquivalentVoiceCountMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit BrimorEquivalentVoiceCountMeterParameterDescriptor(const char* name) : IntParameterDescriptor(name) {}

    int GetMaxValue() const override;
    bool ShouldSmooth() const override { return false; }
    std::string GetUnitText() const override { return "voices"; }

    static BrimorEquivalentVoiceCountMeterParameterDescriptor TypicalInstance; // "Brimor Equivalent Voice Count Meter"
};

/** Sounding voice vectors (four voices each), up to a quarter of the voice limit. */
class VoiceVectorCountMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit VoiceVectorCountMeterParameterDescriptor(const char* name) : IntParameterDescriptor(name) {}

    int GetMaxValue() const override;
    bool ShouldSmooth() const override { return false; }
    std::string GetUnitText() const override { return "voice vectors"; }

    static VoiceVectorCountMeterParameterDescriptor TypicalInstance; // "Voice Vector Count Meter"
};

/** Slots of an allocator in use (effects, patches, mixer channels), up to the given maximum. */
class SlotAllocatorMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    /** unitText is not copied: it must outlive the descriptor. */
    SlotAllocatorMeterParameterDescriptor(const char* name, int32_t maximum, const char* unitText)
        : IntParameterDescriptor(name), maximum(maximum), unitText(unitText)
    {
    }

    int GetMaxValue() const override { return maximum; }
    bool ShouldSmooth() const override { return false; }
    std::string GetUnitText() const override { return unitText; }

private:
    int32_t maximum;
    const char* unitText;
};

/** Processor cycles used per synthesis block, up to multiplier × the cycle budget of CpuInfo (read at each call,
    so a changed budget shows at once; held within the int range). */
class CpuUsageMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    CpuUsageMeterParameterDescriptor(const char* name, int32_t multiplier)
        : IntParameterDescriptor(name), multiplier(multiplier)
    {
    }

    int GetMaxValue() const override;
    bool ShouldSmooth() const override { return false; }
    std::string GetUnitText() const override { return "cycles"; }

private:
    int32_t multiplier;
};

/** The processor temperature in thousandths of a degree, up to 90000. Its text is the value in degrees with two
    decimals ("45.25"), not clipped; a text reads as a plain integer, in degrees as written ("90.00" gives 90). */
class CpuTemperatureMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit CpuTemperatureMeterParameterDescriptor(const char* name) : IntParameterDescriptor(name) {}

    int GetMaxValue() const override { return 90000; }
    bool ShouldSmooth() const override { return false; }
    std::string GetUnitText() const override { return "Celsius"; }
    /** A value of another kind reads "0.00". */
    std::string ConvertValueToText(const ParameterValue& value) const override;
};

/** A peak level in hundredths of a decibel, -9600 ... 1200 (-96.00 ... +12.00 dB); smoothed. */
class PeakLevelMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit PeakLevelMeterParameterDescriptor(const char* name) : IntParameterDescriptor(name) {}

    int GetMinValue() const override { return -9600; }
    int GetMaxValue() const override { return 1200; }
    std::string GetUnitText() const override { return "dB"; }

    /** Linear peak magnitude (8192 is full scale) to the meter's value: entry i is
        round(100 × clamp(20 log10(i / 8192), -96, 12)). Filled during static initialisation. */
    static const std::array<int32_t, 32768> sMeterValueTable;

    static PeakLevelMeterParameterDescriptor Instance; // "Peak Level Meter"
};

// The engine's slot allocators.
extern SlotAllocatorMeterParameterDescriptor EffectSlotMeterParameterDescriptor;   // up to 136 "effects"
extern SlotAllocatorMeterParameterDescriptor PatchSlotMeterParameterDescriptor;    // up to 320 "patches"
extern SlotAllocatorMeterParameterDescriptor MixerChannelMeterParameterDescriptor; // up to 36 "mixer channels"
} // namespace Orvane
