/*
 * Defines how LFO parameters map stored integers to control positions, modulated values and
 * display names. Frequency is held in steps of 1/N hertz, and its modulation works in octaves, so
 * equal amounts of modulation multiply the rate by equal factors. The built-in control bends the
 * base value first, then the lanes' modulation sums scale it, and the result is limited to the
 * parameter's range. The rest supplies name tables, shared descriptor instances and a context
 * lookup that skips voice-level contexts.
 */
#include "SubRate/Components/Modulator/LFO/LfoDescriptors.h"
#include "Parameter/Descriptors/ExponentialModulationIntensityParameterDescriptor.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "Util/VectorKernel.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
LfoParamDesc::LfoParamDesc(const char* name, int minimum, int maximum, bool smooth)
    : ScaledValueParameterDescriptor<1>(name, (float) minimum, (float) maximum, true, nullptr, true, smooth)
{
}

namespace
{
// ln 2 / 1000: one step of the frequency's intensity is a thousandth of an octave.
constexpr float kLfoFrequencyIntensityStepFactor = 0.0006931472f;

// (control position, hertz)
constexpr float kLfoFrequencyTaperPoints[][2] = {
    {0.0f, 0.001f}, {0.1f, 0.08f}, {0.2f, 0.4f}, {0.3f, 1.0f}, {0.4f, 2.0f},  {0.5f, 3.0f},
    {0.6f, 4.2f},   {0.7f, 5.7f},  {0.8f, 7.5f}, {0.9f, 9.5f}, {1.0f, 32.0f},
};
} // namespace

template <int N>
ExponentialLfoFrequencyParameterDescriptor<N>::ExponentialLfoFrequencyParameterDescriptor(const char* name,
                                                                                        float minimumHertz,
                                                                                        float maximumHertz)
    : ScalableLinearLfoFrequencyParameterDescriptor<N>(name, minimumHertz, maximumHertz, true)
{
    // The points must rise steadily, because the taper is also read backwards, from value to
    // control position. With N = 1000, position 0.3 stores 1000, which is 1 Hz.
    for(const auto& point : kLfoFrequencyTaperPoints)
        taper.AddBreakPoint(point[0], ParameterValue::Int32((int32_t) std::lrint(point[1] * (float) N)), 0.0f);
    // Made last: the intensity's range comes from this descriptor's modulation range.
    this->SetModulationIntensityDescriptor(
        std::make_unique<ExponentialModulationIntensityParameterDescriptor<2, N>>(this,
                                                                                 kLfoFrequencyIntensityStepFactor));
}

// The bounds are in 1/N octaves relative to 1 Hz, rounded outwards so that both ends stay
// reachable: for 0.001 Hz, 1000 x log2(0.001) = -9965.8 gives -9966, and 32 Hz gives 5000.
template <int N>
int ExponentialLfoFrequencyParameterDescriptor<N>::GetMinValueForModulation() const
{
    return (int) std::floor(N * std::log2((double) this->GetMinValue() / N));
}

template <int N>
int ExponentialLfoFrequencyParameterDescriptor<N>::GetMaxValueForModulation() const
{
    return (int) std::ceil(N * std::log2((double) this->GetMaxValue() / N));
}

template <int N>
FloatVectorBase ExponentialLfoFrequencyParameterDescriptor<N>::GetValueWithModulations(
    const ModulatableIntParameterBase& parameter, const ModulationSourceData* data, float builtInControl) const
{
    const FloatVectorBase sums = data != nullptr ? parameter.GetModulationsSumNormalized(data) : FloatVectorBase();
    return GetValueWithModulations((float) parameter.GetRawValue(), sums, builtInControl);
}

template <int N>
FloatVectorBase ExponentialLfoFrequencyParameterDescriptor<N>::GetValueWithModulations(float base,
                                                                                      FloatVectorBase sums,
                                                                                      float x) const
{
    const float minimum = (float) this->GetMinValue();
    const float maximum = (float) this->GetMaxValue();
    // The control moves the base along a logarithmic scale, so the base must be above 0. At x =
    // 0.5, 2000 goes halfway to 32000 in ratio, giving 8000; a negative x raises the base to the
    // power 1 + x, reaching 1 at x = -1.
    float b = base;
    if(x > 0.0f)
        b = std::exp(std::log(b) + x * (std::log(maximum) - std::log(b)));
    else if(x < 0.0f)
        b = std::exp((1.0f + x) * std::log(b));
    b = std::clamp(b, minimum, maximum);
    if((sums == FloatVectorBase(0.0f)).All())
        return FloatVectorBase(b);

    // The summed modulations are limited together to the range of one intensity, so stacking
    // several cannot exceed it.
    const auto* intensity = this->GetModulationIntensity();
    const FloatVectorBase steps = Clamp(sums * FloatVectorBase((float) intensity->GetMagnitude()),
                                        FloatVectorBase((float) intensity->GetMinValue()),
                                        FloatVectorBase((float) intensity->GetMaxValue()));
    // At N = 1000, 1000 steps are one octave and turn 2000 into 4000. The limits keep the exponent
    // near the span of a single-precision float before Exp2.
    const FloatVectorBase octaves =
        Clamp(steps * FloatVectorBase(1.0f / N), FloatVectorBase(-127.0f), FloatVectorBase(128.0f));
    return Clamp(FloatVectorBase(b) * VectorMath::VectorKernel::Exp2(octaves), FloatVectorBase(minimum),
                 FloatVectorBase(maximum));
}

template <int N>
float ExponentialLfoFrequencyParameterDescriptor<N>::GetValueWithModulationsAsControlPosition(
    const ModulatableIntParameterBase& parameter, const ModulationSourceData* data, int lane) const
{
    // The built-in control is passed as 0, so the position reflects only the base and its
    // modulations. The mask wraps the lane into the four of a vector: lane 5 reads element 1.
    const float frequency = GetValueWithModulations(parameter, data, 0.0f)[lane & 3];
    return taper.TransformValueToControlPosition(ParameterValue::Int32((int32_t) frequency));
}

// The member templates are defined in this source file, so another N needs its own instantiation
// here.
template class ExponentialLfoFrequencyParameterDescriptor<1000>;

FrequencyParamDescriptor::FrequencyParamDescriptor()
    : ExponentialLfoFrequencyParameterDescriptor<1000>("LFO Frequency", 0.001f, 32.0f)
{
}

FrequencyParamDescriptor FrequencyParamDescriptor::Instance;

// For a specialised static member, the initialiser is what makes this a definition and not just a
// declaration.
template <>
PhaseDegreesParameterDescriptorTemplate<1> PhaseDegreesParameterDescriptorTemplate<1>::SignedInstance("Phase");

// The order is part of the meaning: LFO::ShapeOutput takes 0 as symmetric and 1 as asymmetric.
const char* const LfoShapeModeNames[2] = {"Symmetric", "Asymmetric"};
const char* const LfoSyncNotesModeNames[2] = {"Sync Notes", "Free Run"};

// Constant initialisation means the converter exists before any descriptor built during static
// initialisation takes its address.
constinit const LfoShapeModeParameterDescriptor::StorageConverter LfoShapeModeParameterDescriptor::sStorageConverter;

LfoShapeModeParameterDescriptor::LfoShapeModeParameterDescriptor()
    : FixedStringListParameterDescriptor("LFO Shape Mode", LfoShapeModeNames, 2, &sStorageConverter, false, 0)
{
}

ModulationContext* IntParameterExcludingVoiceModulation::GetModulationContext() const
{
    ModulationContext* context = IntParameter::GetModulationContext();
    while(context != nullptr && context->IsVoiceLevelModulationContext())
    {
        // The search resumes from the parent of the context's owner, to climb out of the voice
        // level. A missing owner, or a parent that is not a ServerObject, ends it with null.
        const Object* owner = context->GetModulationContextOwnerObject();
        const auto* parent = owner != nullptr ? dynamic_cast<const ServerObject*>(owner->GetParentObject()) : nullptr;
        context = parent != nullptr ? parent->GetModulationContext() : nullptr;
    }
    return context;
}
} // namespace Orvane
