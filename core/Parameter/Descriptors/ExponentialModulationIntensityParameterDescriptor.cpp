/*
 * Turns an int step count into a multiplier with pow and back with a logarithm, for display text
 * and for storage. The step count is the common form: text and stored floats pass through
 * StepsOfMultiplier, then ClipValue, while the outward conversions clip a copy first and raise
 * Base to v / Divisor. The arithmetic is single precision, so the way back rounds to the nearest
 * step.
 */
#include "Parameter/Descriptors/ExponentialModulationIntensityParameterDescriptor.h"

#include "Parameter/TextConverters/NumberText.h"

#include <cmath>
#include <cstdio>

namespace Orvane
{
namespace
{
// Divisor / ln 2 as the stored values were made, in single precision.
constexpr float StepsPerNaturalLogUnit(int divisor)
{
    // Multiplied by the natural logarithm this gives steps: for divisor 100 a multiplier of 2
    // yields 0.6931472 × 144.2695, about 100.
    return divisor == 100 ? 144.2695f : divisor == 1000 ? 1442.695f : (float) divisor / 0.6931472f;
}

// One more decimal for every tenfold drop of the multiplier's change per step: 1 decimal from 1 on, 10 below 1e-8.
int ExponentialIntensityDecimals(float change)
{
    // The thresholds must stay in falling order, as the first one reached decides. With a step
    // factor of 0.00693, multiplier 1 gives 4 decimals and multiplier 2 (change 0.01386) gives 3.
    static constexpr float kThresholds[] = {1.0f, 0.1f, 0.01f, 0.001f, 0.0001f, 1e-5f, 1e-6f, 1e-7f, 1e-8f};
    for(int k = 0; k < 9; ++k)
        if(change >= kThresholds[k])
            return k + 1;
    return 10;
}

// Base^(steps / Divisor) back to steps; 0 for a multiplier that has no logarithm (0 or below, NaN).
int StepsOfMultiplier(double multiplier, int base, int divisor)
{
    // The negated comparison also catches NaN, which a plain test for 0 or below would let through
    // to the logarithm.
    if(!(multiplier > 0.0))
        return 0;
    const float logarithm = std::log((float) multiplier);
    const float steps =
        base == 2 ? logarithm * StepsPerNaturalLogUnit(divisor) : logarithm * (float) divisor / std::log((float) base);
    return NumberText::RoundToIntSaturated((double) steps);
}
} // namespace

template <int Base, int Divisor>
ExponentialModulationIntensityParameterDescriptor<Base, Divisor>::ExponentialModulationIntensityParameterDescriptor(
    const IntParameterDescriptor* target, float stepFactor)
    : ModulationIntensityParameterDescriptor(target, nullptr, nullptr, 0), stepFactor(stepFactor)
{
}

template <int Base, int Divisor>
std::string
ExponentialModulationIntensityParameterDescriptor<Base, Divisor>::ConvertValueToText(const ParameterValue& value) const
{
    ParameterValue clipped = value;
    // ClipValue changes its argument in place, hence the copy of the const input.
    ClipValue(clipped);
    const int v = clipped.GetInt32();
    const float multiplier = std::pow((float) Base, (float) v / (float) Divisor);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "x%.*f", ExponentialIntensityDecimals(std::fabs(multiplier * stepFactor)),
                  (double) multiplier);
    return v == 0 ? std::string(buffer) + " (Off)" : std::string(buffer);
}

template <int Base, int Divisor>
ParameterValue
ExponentialModulationIntensityParameterDescriptor<Base, Divisor>::ConvertTextToValue(const std::string& text) const
{
    std::string number = NumberText::Trim(text);
    // One lower-case x is removed, and only after trimming, so that leading blanks do not hide it.
    if(!number.empty() && number[0] == 'x')
        number.erase(0, 1);
    double parsed = 0.0;
    // With Divisor 100, "x0.5" gives -100 steps before clipping.
    ParameterValue value = ParameterValue::Int32(
        NumberText::ParseReal(number, parsed) ? StepsOfMultiplier((float) parsed, Base, Divisor) : 0);
    ClipValue(value);
    return value;
}

template <int Base, int Divisor>
ParameterValue ExponentialModulationIntensityParameterDescriptor<Base, Divisor>::ConvertValueToStorage(
    const ParameterValue& value) const
{
    ParameterValue clipped = value;
    ClipValue(clipped);
    return ParameterValue::Float(std::pow((float) Base, (float) clipped.GetInt32() / (float) Divisor));
}

template <int Base, int Divisor>
ParameterValue ExponentialModulationIntensityParameterDescriptor<Base, Divisor>::ConvertValueFromStorage(
    const ParameterValue& stored) const
{
    // A stored value of another kind becomes 0.0, which StepsOfMultiplier turns into 0 steps, the
    // neutral multiplier 1 where the range allows it.
    const double multiplier = stored.GetType() == ParameterValue::Type::Float ? stored.GetFloat() : 0.0;
    ParameterValue value = ParameterValue::Int32(StepsOfMultiplier(multiplier, Base, Divisor));
    ClipValue(value);
    return value;
}

// The header declares these two as extern templates and the member bodies live here, so a further
// Base and Divisor pair used elsewhere needs its own line.
template class ExponentialModulationIntensityParameterDescriptor<2, 100>;
template class ExponentialModulationIntensityParameterDescriptor<2, 1000>;
} // namespace Orvane
