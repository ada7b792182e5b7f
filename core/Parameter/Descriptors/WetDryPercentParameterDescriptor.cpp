/*
 * Turns a wet/dry percentage into ratio text and back, and builds the two shared descriptors,
 * which differ in name and lower limit. Both converters are constant-initialised, so they are
 * ready before the descriptors that point to them are constructed.
 */
#include "Parameter/Descriptors/WetDryPercentParameterDescriptor.h"

#include "Parameter/TextConverters/NumberText.h"

#include <algorithm>
#include <cstdint>

namespace Orvane
{
constinit const WetDryPercentParameterTextConverter WetDryPercentParameterDescriptor::sParameterTextConverter;
constinit const ScaledFloatParameterStorageConverter<1> WetDryPercentParameterDescriptor::sParameterStorageConverter;

WetDryPercentParameterDescriptor WetDryPercentParameterDescriptor::UnipolarInstance("Wet/Dry Unipolar", 0, 100);
WetDryPercentParameterDescriptor WetDryPercentParameterDescriptor::BipolarInstance("Wet/Dry Bipolar", -100, 100);

std::string WetDryPercentParameterTextConverter::ConvertValueToText(int value) const
{
    if(value == -100)
        return "-Wet";
    if(value == 100)
        return "Wet";
    if(value == 0)
        return "Dry";
    // Nothing is clipped here: a value beyond the limits still gives a ratio, so 130 reads
    // "130:-30".
    const int64_t v = value;
    return std::to_string(v) + ":" + std::to_string(v > 0 ? 100 - v : v + 100);
}

int WetDryPercentParameterTextConverter::ConvertTextToValue(const std::string& text) const
{
    const std::string upper = NumberText::ToUpper(NumberText::Trim(text));
    if(upper == "DRY")
        return 0;
    if(upper == "WET")
        return 100;
    if(upper == "-WET")
        return -100;
    // As a "%d" scan: an optional sign and digits at the start; beyond the int range it saturates.
    size_t i = 0;
    const bool negative = i < upper.size() && upper[i] == '-';
    if(i < upper.size() && (upper[i] == '-' || upper[i] == '+'))
        ++i;
    // A lone sign, or a sign followed by a space, also ends here, because a digit has to come
    // directly after it.
    if(i >= upper.size() || upper[i] < '0' || upper[i] > '9')
        return 50;
    int64_t magnitude = 0;
    // The cap of 2^40 is applied at each digit, so the next multiplication by ten fits in 64 bits
    // however long the text is. It lies beyond the int range, so SaturateToInt still sees an
    // overflow.
    for(; i < upper.size() && upper[i] >= '0' && upper[i] <= '9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (upper[i] - '0'), (int64_t) 1 << 40);
    return NumberText::SaturateToInt(negative ? -magnitude : magnitude);
}

WetDryPercentParameterDescriptor::WetDryPercentParameterDescriptor(const char* name, int min, int max)
    : BasicParameterDescriptor(name, min, max, &sParameterTextConverter, NumericInt, &sParameterStorageConverter, true,
                               true)
{
}
} // namespace Orvane
