/*
 * Multiplies a time held in whole units by a power of two made from modulation, for one lane or
 * for four at once. One-lane calls go through ModulateOneLane, after an optional shift of the time
 * in the log domain, unless a strong adjustment suppresses the modulation. The vector call repeats
 * those steps with its own exponential and rounding, so a change to the formula belongs in both.
 * The overloads taking a parameter only fetch its raw value and sums. The floor and log bounds are
 * worked out once, in the constructor.
 */
#include "Parameter/Descriptors/MultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"

#include "Parameter/Descriptors/ExponentialModulationIntensityParameterDescriptor.h"
#include "Parameter/TextConverters/NumberText.h"
#include "Util/VectorKernel.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
namespace
{
constexpr float kLnOfThousand = 6.9077554f;
constexpr float kOctaveHundredthToNaturalLog = 0.0069314718f; // ln(2) / 100

// Rounded to the nearest int, halves to even, held within the int range (NaN gives 0).
int32_t RoundTimeToInt(float time)
{
    // NaN fails both comparisons below and would reach the cast, whose result is then undefined.
    if(std::isnan(time))
        return 0;
    const float r = std::nearbyint(time);
    // INT32_MAX has no exact float: 2^31 is the first float too large to cast, while -2^31 itself
    // still fits, hence >= here and < below.
    if(r >= 2147483648.0f)
        return INT32_MAX;
    if(r < -2147483648.0f)
        return INT32_MIN;
    return (int32_t) r;
}
} // namespace

MultiplicativelyModulatedQuantizedTimeParameterDescriptorSupport::
    MultiplicativelyModulatedQuantizedTimeParameterDescriptorSupport(float maximumSeconds, float unitsPerSecond)
{
    // A maximum of 0.5 s at 10000 units per second is shown in milliseconds, with 10 units to
    // each.
    if(maximumSeconds >= 1.0f)
        timeTextConverter = std::make_unique<SecondsTextConverter>(unitsPerSecond);
    else
        timeTextConverter = std::make_unique<MillisecondsTextConverter>(unitsPerSecond / 1000.0f);
}

// Members are initialised in the order the header declares them, and logLowerModulationBound reads
// modulationFloor, so the floor must stay declared before it. With 0.001 s at 10000 units per
// second the floor is 10 units; a lower bound of 0 s then gives ln 10 rather than the logarithm of
// 0.
MultiplicativelyModulatedQuantizedTimeParameterDescriptor::MultiplicativelyModulatedQuantizedTimeParameterDescriptor(
    const char* name, float minimumSeconds, float maximumSeconds, float lowerModulationBoundSeconds,
    float upperModulationBoundSeconds, float minimumModulationTimeSeconds, float unitsPerSecond, bool withIntensity)
    : QuantizedValueParameterDescriptor(name, minimumSeconds, maximumSeconds, unitsPerSecond, nullptr, false),
      MultiplicativelyModulatedQuantizedTimeParameterDescriptorSupport(maximumSeconds, unitsPerSecond),
      minimumModulationTime(minimumModulationTimeSeconds),
      modulationFloor(minimumModulationTimeSeconds * unitsPerSecond),
      logLowerModulationBound(
          std::log(std::max(modulationFloor, std::floor(lowerModulationBoundSeconds * unitsPerSecond)))),
      logTimeCeiling(std::log(std::ceil(upperModulationBoundSeconds * unitsPerSecond)))
{
    // The converter belongs to the second base, which is built after
    // QuantizedValueParameterDescriptor, so the first base starts with a null pointer and gets the
    // real one here.
    textConverter = GetTimeTextConverter();
    smooth = false;
    // Made last: the intensity's range comes from this descriptor's modulation range.
    if(withIntensity)
        SetModulationIntensityDescriptor(
            std::make_unique<ExponentialModulationIntensityParameterDescriptor<2, 100>>(this, kIntensityStepFactor));
}

float MultiplicativelyModulatedQuantizedTimeParameterDescriptor::SecondsForModulation(int32_t value) const
{
    // A positive minimum modulation time keeps a value of 0 from reaching log2 as 0, which would
    // give minus infinity.
    return std::max(minimumModulationTime, (float) value / scale);
}

int MultiplicativelyModulatedQuantizedTimeParameterDescriptor::GetMinValueForModulation() const
{
    // Rounded outwards, like the maximum, so that the range covers both ends: 0.001 s gives
    // floor(-996.6) = -997, and a maximum of 10 s gives ceil(332.2) = 333.
    return NumberText::TruncateToIntSaturated(std::floor(100.0f * std::log2(SecondsForModulation(GetMinValue()))));
}

int MultiplicativelyModulatedQuantizedTimeParameterDescriptor::GetMaxValueForModulation() const
{
    return NumberText::TruncateToIntSaturated(std::ceil(100.0f * std::log2(SecondsForModulation(GetMaxValue()))));
}

float MultiplicativelyModulatedQuantizedTimeParameterDescriptor::GetValueWithModulationsAsControlPosition(
    int32_t value, float modulationSum) const
{
    return TransformValueToControlPosition(
        ParameterValue::Int32(GetParameterValueWithModulations(value, modulationSum)));
}

int32_t MultiplicativelyModulatedQuantizedTimeParameterDescriptor::ModulateOneLane(float time,
                                                                                   float modulationSum) const
{
    // An unmodulated time is only rounded; the range clamp at the end applies to modulated ones.
    if(modulationSum == 0.0f)
        return RoundTimeToInt(time);

    // Without an intensity m stays 0 and the factor is 1.
    float m = 0.0f;
    if(const ModulationIntensityParameterDescriptor* intensity = GetModulationIntensity())
        m = std::clamp(modulationSum * (float) intensity->GetMagnitude(), (float) intensity->GetMinValue(),
                       (float) intensity->GetMaxValue());
    const float factor = std::exp(m * kOctaveHundredthToNaturalLog);
    // With a floor of 10 units and m = 100 the factor is 2, and a time of 0 becomes 20, where 0 ×
    // 2 would never move. Shortening works on the time itself, so the floor cannot raise it.
    const float base = factor > 1.0f ? std::max(modulationFloor, time) : time;
    const int32_t result = RoundTimeToInt(base * factor);
    return std::clamp<int32_t>(result, GetMinValue(), GetMaxValue());
}

int32_t
MultiplicativelyModulatedQuantizedTimeParameterDescriptor::GetParameterValueWithModulations(int32_t value,
                                                                                            float modulationSum) const
{
    return ModulateOneLane((float) value, modulationSum);
}

int32_t MultiplicativelyModulatedQuantizedTimeParameterDescriptor::GetParameterValueWithModulationsWithTimeAdjust(
    int32_t value, float modulationSum, float adjust, bool suppress) const
{
    float time = (float) value;
    if(adjust != 0.0f)
    {
        // The logarithm needs a positive number, so a time of 0 is first raised to the floor, or
        // to 0.001 when shortening.
        const float x = std::max(adjust > 0.0f ? modulationFloor : 0.001f, time);
        const float logTime = std::log(x);
        // Moves in equal ratios: with adjust 0.5, a time of 100 and a ceiling of 10000 give 1000;
        // with -0.5, a time of 1000 becomes 1, half way to 0.001 on the log scale.
        if(adjust > 0.0f)
            time = std::exp(logTime + adjust * (logTimeCeiling - logTime));
        else
            time = std::exp(logTime + adjust * (kLnOfThousand + logTime));
    }
    if(modulationSum != 0.0f && suppress)
    {
        if(adjust >= 0.25f)
            return RoundTimeToInt(time);
        // The weight reaches 0 just where the cut-off above begins, so the modulation fades out
        // without a jump: adjust 0.1 leaves 0.6 of the sum. A negative adjust leaves it whole.
        modulationSum *= 1.0f - 4.0f * std::max(adjust, 0.0f);
    }
    return ModulateOneLane(time, modulationSum);
}

IntVectorBase MultiplicativelyModulatedQuantizedTimeParameterDescriptor::GetParameterValueWithModulationsVector(
    int32_t value, FloatVectorBase modulationSums) const
{
    const FloatVectorBase time((float) value);
    // Kept so that the last Select can return the value itself in these lanes, past both clamps.
    const BoolVectorBase unmodulated = modulationSums == FloatVectorBase(0.0f);

    FloatVectorBase m(0.0f);
    if(const ModulationIntensityParameterDescriptor* intensity = GetModulationIntensity())
        m = Clamp(modulationSums * FloatVectorBase((float) intensity->GetMagnitude()),
                  FloatVectorBase((float) intensity->GetMinValue()), FloatVectorBase((float) intensity->GetMaxValue()));
    // The same factor as in ModulateOneLane, since 2^(m / 100) equals exp(m × ln 2 / 100).
    const FloatVectorBase factor = VectorMath::VectorKernel::Exp2(m / FloatVectorBase(100.0f));
    const FloatVectorBase base =
        Select(factor > FloatVectorBase(1.0f), Max(FloatVectorBase(modulationFloor), time), time);
    // Clamped as floats first, so that the conversion to int stays in range.
    const FloatVectorBase modulated =
        Clamp(RoundHalfAwayFromZero(base * factor), FloatVectorBase((float) GetMinValue()),
              FloatVectorBase((float) GetMaxValue()));
    // Clamped again as integers because a limit above 2^24 may round past itself when cast to
    // float.
    const IntVectorBase clamped =
        Clamp(modulated.TruncateToIntSaturated(), IntVectorBase(GetMinValue()), IntVectorBase(GetMaxValue()));
    return Select(unmodulated, IntVectorBase(value), clamped);
}

int32_t MultiplicativelyModulatedQuantizedTimeParameterDescriptor::GetParameterValueWithModulations(
    const ModulatableIntParameterBase& parameter, const ModulationSourceData* data, int lane) const
{
    // The mask keeps the index within the four lanes: 5 reads lane 1.
    return GetParameterValueWithModulations(parameter.GetRawValue(),
                                            parameter.GetModulationsSumNormalized(data)[lane & 3]);
}

IntVectorBase MultiplicativelyModulatedQuantizedTimeParameterDescriptor::GetParameterValueWithModulationsVector(
    const ModulatableIntParameterBase& parameter, const ModulationSourceData* data) const
{
    return GetParameterValueWithModulationsVector(parameter.GetRawValue(), parameter.GetModulationsSumNormalized(data));
}

int32_t MultiplicativelyModulatedQuantizedTimeParameterDescriptor::GetParameterValueWithModulationsWithTimeAdjust(
    const ModulatableIntParameterBase& parameter, const ModulationSourceData* data, int lane, float adjust,
    bool suppress) const
{
    return GetParameterValueWithModulationsWithTimeAdjust(
        parameter.GetRawValue(), parameter.GetModulationsSumNormalized(data)[lane & 3], adjust, suppress);
}
} // namespace Orvane
