/*
 * Shows a repeat count as text, with words for its two special values.
 */
#include "SubRate/Components/RhythmicStepGenerator/LoopCountParameterDescriptor.h"

namespace Orvane
{
LoopCountParameterDescriptor::LoopCountParameterDescriptor(const char* name, int minimum, int maximum, bool canModulate,
                                                           bool smooth)
    : BasicParameterDescriptor(name, minimum, maximum, nullptr, NumericInt, nullptr, canModulate, smooth)
{
}

std::string LoopCountParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    ParameterValue clipped = value;
    ClipValue(clipped);
    const int32_t count = clipped.GetInt32();
    // Tested before 0, so the maximum has priority. With a maximum of 64, both 64 and a larger
    // value clipped to it read "Inf", while 63 reads "63".
    if(count >= GetMaxValue())
        return "Inf";
    if(count == 0)
        return "Off";
    return std::to_string(count);
}
} // namespace Orvane
