/*
 * Builds a framework string only from bytes that pass the UTF-8 checks.
 */
#include "Utf8Text.h"

#include "Util/Utf8Util.h"

#include <climits>

namespace Orvane::Common
{
bool Utf8Text::IsValid(std::string_view bytes)
{
    return Utf8Util::IsValid(bytes);
}

bool Utf8Text::ToString(std::string_view bytes, juce::String& text)
{
    // The size test comes first because the casts below would misstate a length beyond INT_MAX.
    if(bytes.size() > static_cast<size_t>(INT_MAX) || !IsValid(bytes) ||
       !juce::CharPointer_UTF8::isValidString(bytes.data(), static_cast<int>(bytes.size())))
        return false;
    text = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    return true;
}
} // namespace Orvane::Common
