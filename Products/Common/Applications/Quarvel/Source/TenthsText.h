#pragma once
#include <juce_core/juce_core.h>

#include <cmath>
#include <optional>

namespace Orvane::Common
{
// The text of a value in tenths (of a cent or a percent), with one decimal: -125 shows as "-12.5".
inline juce::String TenthsToText(int tenths)
{
    return juce::String((double) tenths / 10.0, 1);
}

// The leading decimal number of text (0 when there is none) as a float, times ten, truncated toward zero.
inline std::optional<int> TextToTenths(const juce::String& text)
{
    const float tenths = (float) text.trim().getDoubleValue() * 10.0f;
    if(!std::isfinite(tenths))
        return 0;
    return (int) juce::jlimit(-2147483520.0f, 2147483520.0f, std::trunc(tenths));
}
} // namespace Orvane::Common
