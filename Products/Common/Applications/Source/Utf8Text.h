#pragma once
#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace Orvane::Common
{
/** The one way from bytes read out of a file to a juce::String. The framework's UTF-8 conversion requires valid
    UTF-8 and may read or write past its buffers otherwise, so text is checked first: well-formed sequences only,
    no overlong forms, no surrogates, nothing beyond U+10FFFF. Stateless; any thread. */
class Utf8Text
{
public:
    Utf8Text() = delete;

    static bool IsValid(std::string_view bytes); // Utf8Util::IsValid, the engine's rule

    /** Sets text from the bytes when they are valid UTF-8; false, with text unchanged, when they are not. */
    static bool ToString(std::string_view bytes, juce::String& text);
};

/** A framework string from UTF-8 bytes read from a file or a message; empty when the bytes are not UTF-8. Readers
    refuse records with such text before this, so the empty result is only a guard. */
inline juce::String FromUtf8(const std::string& text)
{
    juce::String converted;
    Utf8Text::ToString(text, converted);
    return converted;
}
} // namespace Orvane::Common
