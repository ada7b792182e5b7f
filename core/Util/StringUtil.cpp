#include "Util/StringUtil.h"
#include <cmath>
#include <cstdio>

namespace Orvane
{
namespace StringUtil
{

std::string HumanReadableByteCount(long long bytes, bool /*si*/)
{
    char text[128];
    // Unsigned, so that the magnitude of the most negative count does not overflow.
    const unsigned long long magnitude = bytes < 0 ? 0ull - static_cast<unsigned long long>(bytes) : bytes;
    if(magnitude <= 999)
    {
        std::snprintf(text, sizeof(text), "%lld B", bytes);
        return text;
    }

    int exponent = static_cast<int>(std::log(static_cast<double>(magnitude)) / std::log(1000.0));
    if(exponent <= 5)
    {
        // A count that would print as 1000.0 of this prefix takes the next one. The threshold is lowered by 51 when
        // its low 12 bits are 0xD00, which corrects an inexact product of the power of 1000.
        auto threshold = static_cast<unsigned long long>(std::ceil(std::pow(1000.0, exponent) * 999.95));
        if((threshold & 0xfff) == 0xd00)
            threshold -= 51;
        if(magnitude >= threshold)
            ++exponent;
    }
    const char prefix = "KMGTPE"[exponent - 1];

    // Above tera the count is divided once in integers, so that the float below keeps its digits.
    long long scaled = bytes;
    int divisorExponent = exponent;
    if(exponent >= 5)
    {
        scaled = bytes / 1000;
        --divisorExponent;
    }
    const float scaledMagnitude = std::fabs(static_cast<float>(scaled));
    const auto value = static_cast<float>(static_cast<double>(scaledMagnitude) / std::pow(1000.0, divisorExponent));

    std::snprintf(text, sizeof(text), "%s%.1f %cB", bytes < 0 ? "-" : "", static_cast<double>(value), prefix);
    return text;
}

} // namespace StringUtil
} // namespace Orvane
