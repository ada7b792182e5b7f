#pragma once
#include "Parameter/Descriptors/GainDecibelParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Util/FloatVectorBase.h"

namespace Orvane
{
class ModulatableIntParameterBase;
class ModulationSourceData;

/** A gain in tenths of a decibel whose lowest value, -850 (-85.0 dB), means silence (minus infinity): it reads
    "-Inf" and is stored as -1000.0 dB; every stored value at or below -85.0 dB recalls as -850. Smoothed; its
    modulation starts from -100.0 dB. Immutable after construction; any thread. */
class MinusInfinityGainDecibelParameterDescriptor : public GainDecibelParameterDescriptorBase
{
public:
    /** Decimal text with "+"; values below -849 read "-Inf", and "-inf" (trimmed, any case) reads as -850. */
    class GainParameterTextConverter : public DecimalNumberParameterTextConverter
    {
    public:
        constexpr GainParameterTextConverter() : DecimalNumberParameterTextConverter(10, true) {}
        std::string ConvertValueToText(int value) const override;
        int ConvertTextToValue(const std::string& text) const override;
    };

    /** Float decibels; values below -849 are stored as -1000.0. */
    class GainStorageConverter : public ScaledFloatParameterStorageConverter<10>
    {
    public:
        constexpr GainStorageConverter() = default;
        ParameterValue ConvertValueToStorage(const ParameterDescriptor& descriptor,
                                             const ParameterValue& value) const override;
    };

    /** Control positions to values: most of the travel above -40.0 dB. */
    class GainControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        GainControlTaper(const ParameterDescriptor& descriptor, float maximumDecibels);
    };

    /** Intensities in decibels: text with one decimal and "+". */
    class GainModulationIntensityParameterDescriptor : public ModulationIntensityParameterDescriptor
    {
    public:
        explicit GainModulationIntensityParameterDescriptor(const MinusInfinityGainDecibelParameterDescriptor* target);
    };

    MinusInfinityGainDecibelParameterDescriptor(const char* name, float maximumDecibels, bool canModulate);

    const ParameterControlTaper* GetControlTaper() const override;
    int GetMinValueForModulation() const override; // -1000 (-100.0 dB)

    /** The linear gain of each of four voice lanes for the value (tenths of a dB) and the lanes' normalised
        modulation sums: without modulation 10^(value / 200) in every lane (0 at minus infinity); with it the
        modulation (sum × the intensity's magnitude) moves the value, from -100.0 dB for a value at minus infinity
        that is raised, clamped to the range, and lanes at minus infinity give 0. Real-time safe. */
    FloatVectorBase GetLevelWithModulations(int32_t value, FloatVectorBase normalizedModulationSum) const;
    /** The same for a modulatable parameter that this descriptor governs and the modulation data of one voice
        vector. On the sub-rate thread. */
    FloatVectorBase GetLevelWithModulationsImp(const ModulatableIntParameterBase& parameter,
                                               const ModulationSourceData* data) const;

private:
    GainControlTaper gainControlTaper;
    GainParameterTextConverter gainParameterTextConverter;
    GainStorageConverter gainStorageConverter;
};

/** The volume, a minus-infinity gain. */
class VolumeParameterDescriptor : public MinusInfinityGainDecibelParameterDescriptor
{
public:
    using MinusInfinityGainDecibelParameterDescriptor::MinusInfinityGainDecibelParameterDescriptor;

    static VolumeParameterDescriptor Instance; // "Volume Decibel", up to 0 dB, modulatable
};
} // namespace Orvane
