#pragma once
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/Modulator/LFO/LFO.pb.h"
#include "Util/FloatVectorBase.h"

#include <string>

namespace Orvane
{
class ModulationSourceData;

/** A signed whole number from -100 to 100 with "+" on positive values, stored as the float of the number,
    modulatable; coarse steps of 10. The LFO's shape and offset. */
class LfoParamDesc : public ScaledValueParameterDescriptor<1>
{
public:
    LfoParamDesc(const char* name, int minimum, int maximum, bool smooth);
    int GetCoarseChangeMultiplier() const override { return 10; }
};

/** An angle in whole degrees, -180 ... 180 times Sign, as LfoParamDesc but not smoothed and with unit "deg". */
template <int Sign>
class PhaseDegreesParameterDescriptorTemplate : public LfoParamDesc
{
public:
    explicit PhaseDegreesParameterDescriptorTemplate(const char* name) : LfoParamDesc(name, -180, 180, false) {}
    std::string GetUnitText() const override { return "deg"; }

    static PhaseDegreesParameterDescriptorTemplate SignedInstance; // "Phase"; defined for Sign 1
};
template <>
PhaseDegreesParameterDescriptorTemplate<1> PhaseDegreesParameterDescriptorTemplate<1>::SignedInstance;

/** An LFO rate in thousandths of a hertz whose modulation moves it exponentially: up to 5 octaves up and about
    10 down (thousandths of an octave), with its own exponential intensity. */
template <int N>
class ExponentialLfoFrequencyParameterDescriptor : public ScalableLinearLfoFrequencyParameterDescriptor<N>
{
public:
    ExponentialLfoFrequencyParameterDescriptor(const char* name, float minimumHertz, float maximumHertz);

    /** floor(N x log2 of the minimum in hertz) and ceil(N x log2 of the maximum). */
    int GetMinValueForModulation() const override;
    int GetMaxValueForModulation() const override;
    int GetCoarseChangeMultiplier() const override { return 1; }

    /** The lane frequencies, thousandths of a hertz: the value moved geometrically by the built-in control x
        (-1 ... 1; +1 reaches the maximum, -1 the minimum), then by the lanes' modulation sums in octaves. */
    FloatVectorBase GetValueWithModulations(const ModulatableIntParameterBase& parameter,
                                            const ModulationSourceData* data, float builtInControl) const;
    /** The lane's modulated frequency, without the built-in control, through the control taper. */
    float GetValueWithModulationsAsControlPosition(const ModulatableIntParameterBase& parameter,
                                                   const ModulationSourceData* data, int lane) const override;
    const ParameterControlTaper* GetControlTaper() const override { return &taper; }

    /** The same from a base value (thousandths of a hertz) and the lanes' normalised modulation sums. */
    FloatVectorBase GetValueWithModulations(float base, FloatVectorBase modulationSums, float builtInControl) const;

private:
    PiecewiseLinearParameterControlTaper taper;
};

/** The LFO's frequency: 0.001 ... 32 Hz. */
class FrequencyParamDescriptor : public ExponentialLfoFrequencyParameterDescriptor<1000>
{
public:
    FrequencyParamDescriptor();
    static FrequencyParamDescriptor Instance;
};

extern const char* const LfoShapeModeNames[2];     // "Symmetric", "Asymmetric"
extern const char* const LfoSyncNotesModeNames[2]; // "Sync Notes", "Free Run"

/** "LFO Shape Mode": stored inverted, "Symmetric" as SHAPE_MODE_SYMMETRIC (1). */
class LfoShapeModeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<VelkProtocolMessage::LFO_ShapeMode, int, 2, 1>
    {
    public:
        constexpr StorageConverter()
            : TableMappingStorageConverter(
                  {VelkProtocolMessage::LFO::SHAPE_MODE_SYMMETRIC, VelkProtocolMessage::LFO::SHAPE_MODE_ASYMMETRIC})
        {
        }
    };
    LfoShapeModeParameterDescriptor();
    static const StorageConverter sStorageConverter;
};

/** An integer parameter that only sources outside the voice modulate: its modulation context is the first one up
    its parents that is not a voice's, so all lanes of a vector see the same value. */
class IntParameterExcludingVoiceModulation : public IntParameter
{
public:
    using IntParameter::IntParameter;
    ModulationContext* GetModulationContext() const override;
};
} // namespace Orvane
