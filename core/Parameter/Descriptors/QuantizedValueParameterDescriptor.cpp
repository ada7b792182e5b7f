/*
 * Maps an int that counts units of 1 / scale to decimal text and to a stored float, and back. Both
 * ways out divide by the scale; both ways in multiply by it and round to the nearest int, which
 * absorbs small rounding in the text or float. At scale 750, 1 reads 0.0013, and 0.0013 × 750 =
 * 0.975 gives 1 again. The descriptor's constructor builds the basic part first, then the
 * converters, and connects them last.
 */
#include "Parameter/Descriptors/QuantizedValueParameterDescriptor.h"

#include "Parameter/TextConverters/NumberText.h"

#include <cmath>
#include <cstdio>

namespace Orvane
{
namespace
{
// The fewest decimals that tell one unit of the scale from the next. In single precision, so that a unit of
// 1 / 100 or 1 / 1000 meets its threshold exactly.
int QuantizedDecimalsForScale(float scale)
{
    static constexpr float kThresholds[] = {1.0f, 0.1f, 0.01f, 0.001f, 0.0001f, 1e-5f, 1e-6f, 1e-7f, 1e-8f};
    static constexpr float kPowersOfTen[] = {1.0f, 10.0f, 100.0f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
    const float unit = std::fabs(1.0f / scale);
    int k = 9;
    // Finds the first decimal place where the unit amounts to at least 1: 750 gives a unit of
    // 0.00133, which passes at 0.001, so k is 3. A unit below all thresholds leaves k at 9.
    for(int candidate = 0; candidate < 9; ++candidate)
        if(unit >= kThresholds[candidate])
        {
            k = candidate;
            break;
        }
    const float power = kPowersOfTen[k];
    // k decimals are enough when the unit is 1, 2 or 5 in the last place; otherwise one more is
    // added. For 500 the unit is 0.002 and 1000 = 2 × 500 keeps 3, while 750 matches none and gets
    // 4.
    return (power == scale || power == 2.0f * scale || power == 5.0f * scale) ? k : k + 1;
}
} // namespace

QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter::DefaultParameterTextConverter(float scale,
                                                                                                       bool showPlus)
    : scale(scale), decimals(QuantizedDecimalsForScale(scale)), showPlus(showPlus)
{
}

std::string QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter::ConvertValueToText(int value) const
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, (double) ((float) value / scale));
    return (value > 0 && showPlus ? "+" : "") + std::string(buffer);
}

int QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter::ConvertTextToValue(
    const std::string& text) const
{
    double number = 0.0;
    if(!NumberText::ParseReal(text, number))
        return 0;
    // The product is narrowed to single precision before rounding, so text and stored floats both
    // round a single-precision product.
    return NumberText::RoundToIntSaturated((double) (float) ((double) scale * number));
}

ParameterValue
QuantizedValueParameterDescriptorSupport::StorageConverter::ConvertValueToStorage(const ParameterDescriptor&,
                                                                                  const ParameterValue& value) const
{
    const int32_t v = value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
    return ParameterValue::Float((float) v / scale);
}

ParameterValue
QuantizedValueParameterDescriptorSupport::StorageConverter::ConvertValueFromStorage(const ParameterDescriptor&,
                                                                                    const ParameterValue& stored) const
{
    const float f = stored.GetType() == ParameterValue::Type::Float ? stored.GetFloat() : 0.0f;
    return ParameterValue::Int32(NumberText::RoundToIntSaturated((double) (f * scale)));
}

QuantizedValueParameterDescriptorSupport::QuantizedValueParameterDescriptorSupport(float scale, bool showPlus)
    : scale(scale), storageConverterForScale(scale), defaultTextConverter(scale, showPlus)
{
}

QuantizedValueParameterDescriptor::QuantizedValueParameterDescriptor(const char* name, float minimum, float maximum,
                                                                     float scale, const ParameterTextConverter* text,
                                                                     bool canModulate)
    : BasicParameterDescriptor(name, NumberText::TruncateToIntSaturated(std::floor(minimum * scale)),
                               NumberText::TruncateToIntSaturated(std::ceil(maximum * scale)), nullptr, NumericInt,
                               nullptr, false, true),
      QuantizedValueParameterDescriptorSupport(scale, minimum < 0.0f)
{
    // The converters are members of the support base, built after the basic descriptor; the intensity descriptor
    // is made once they are in place, so that it takes them over.
    textConverter = text != nullptr ? text : &defaultTextConverter;
    // Points at a member of this object, so it holds while the descriptor lives and stays in
    // place.
    storageConverter = &storageConverterForScale;
    if(canModulate)
        CreateModulationIntensityDescriptor();
}
} // namespace Orvane
