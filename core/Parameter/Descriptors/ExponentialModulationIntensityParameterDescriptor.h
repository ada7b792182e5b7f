#pragma once
#include "Parameter/ModulationIntensityParameterDescriptor.h"

namespace Orvane
{
/** A modulation intensity whose int value v stands for the multiplier Base^(v / Divisor) (Base 2, Divisor 100:
    hundredths of an octave). It reads "x2.000" for a doubling and "x1.0000 (Off)" at 0, with as many decimals as
    the step factor (the relative change of the multiplier for one step, ln Base / Divisor) asks for; it is stored
    as the multiplier, a float. The range is the target's, as for every intensity.
    Built by its target's constructor; then any thread. */
template <int Base, int Divisor>
class ExponentialModulationIntensityParameterDescriptor : public ModulationIntensityParameterDescriptor
{
public:
    /** target must outlive this descriptor. */
    ExponentialModulationIntensityParameterDescriptor(const IntParameterDescriptor* target, float stepFactor);

    int GetCoarseChangeMultiplier() const override { return Divisor; }
    std::string GetUnitText() const override { return {}; }

    /** "x" and the multiplier, " (Off)" appended at 0; the value is clipped first (another kind counts as 0). */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** A leading "x" is dropped and the rest parsed as a number; its logarithm to the base, times Divisor, rounded
        to the nearest int (halves to even) and clipped. Text that does not parse, and numbers of 0 or below, give 0
        (then clipped); infinity saturates before clipping, NaN gives 0. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    /** The float multiplier of the clipped value. */
    ParameterValue ConvertValueToStorage(const ParameterValue& value) const override;
    /** The stored multiplier back to the int as from text; a value that is not a float, or a float of 0 or below,
        gives 0, then clipped. */
    ParameterValue ConvertValueFromStorage(const ParameterValue& stored) const override;

    float GetStepFactor() const { return stepFactor; }

private:
    float stepFactor;
};

extern template class ExponentialModulationIntensityParameterDescriptor<2, 100>;
extern template class ExponentialModulationIntensityParameterDescriptor<2, 1000>;
} // namespace Orvane
