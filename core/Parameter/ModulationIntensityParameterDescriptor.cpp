/*
 * Turns the target's modulation range into the limits, scale factors and name of an intensity
 * descriptor. The constructor hands the base an empty name and lets Refresh fill in the name and
 * numbers. The range getters return what the last Refresh stored, while the unit text and coarse
 * multiplier are asked of the target at each call.
 */
#include "Parameter/ModulationIntensityParameterDescriptor.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace Orvane
{
ModulationIntensityParameterDescriptor::ModulationIntensityParameterDescriptor(const IntParameterDescriptor* target,
                                                                               const ParameterTextConverter* text,
                                                                               const ParameterStorageConverter* storage,
                                                                               int defaultValue)
    : IntParameterDescriptor("", text != nullptr ? text : target->GetTextConverter(),
                             storage != nullptr ? storage : target->GetStorageConverter()),
      defaultValue(defaultValue), target(target)
{
    Refresh();
}

void ModulationIntensityParameterDescriptor::Refresh()
{
    std::string newName = std::string(target->GetName()) + " Modulation Intensity";
    // The base's name points into nameText, so an unchanged text is left alone and its pointer
    // stays valid.
    if(newName != nameText)
    {
        nameText = std::move(newName);
        name = nameText.c_str();
    }

    // In 64 bits: the span of an extreme int range does not fit an int.
    const int64_t a = target->GetMinValueForModulation();
    const int64_t b = target->GetMaxValueForModulation();
    // For a target range of -1 ... 7 the magnitude is 7, the intensity spans -8 ... 8 and the
    // normalized limits are -1/7 and 1.
    const int64_t largest = std::max(std::llabs(a), std::llabs(b));
    magnitude = (unsigned int) std::min<int64_t>(largest, 0xffffffffLL);
    // A range of 0 ... 0 has magnitude 0; the inverse is then 0 rather than a division by zero,
    // and both normalized limits become 0.
    inverseMagnitude = magnitude != 0 ? 1.0 / (double) magnitude : 0.0;
    minimum = (int) std::max<int64_t>(a - b, INT32_MIN);
    maximum = (int) std::min<int64_t>(b - a, INT32_MAX);
    normalizedMinimum = (float) ((double) a * inverseMagnitude);
    normalizedMaximum = (float) ((double) b * inverseMagnitude);

    // Comes last, so that listeners read the new name and range.
    Notify(&Listener::ParameterDescriptorChanged);
}

int ModulationIntensityParameterDescriptor::GetMinValue() const
{
    return minimum;
}

int ModulationIntensityParameterDescriptor::GetMaxValue() const
{
    return maximum;
}

int ModulationIntensityParameterDescriptor::GetCoarseChangeMultiplier() const
{
    return target->GetCoarseChangeMultiplier();
}

std::string ModulationIntensityParameterDescriptor::GetUnitText() const
{
    return target->GetUnitText();
}

int ModulationIntensityParameterDescriptor::GetDefaultValue() const
{
    return defaultValue;
}
} // namespace Orvane
