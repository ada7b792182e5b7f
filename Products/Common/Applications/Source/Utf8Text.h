#pragma once
#include <juce_core/juce_core.h>
#include <string>

namespace Orvane::Common
{
/** A framework string from UTF-8 bytes read from a file or a message. */
inline juce::String FromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace Orvane::Common
