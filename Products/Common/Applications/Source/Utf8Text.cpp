#include "Utf8Text.h"

#include <climits>
#include <cstdint>

namespace Orvane::Common
{
bool Utf8Text::IsValid(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    size_t at = 0;
    while(at < size)
    {
        const uint8_t lead = data[at];
        if(lead < 0x80)
        {
            ++at;
            continue;
        }
        int extra;
        uint8_t low = 0x80, high = 0xBF; // the range of the second byte
        if(lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if(lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            if(lead == 0xE0)
                low = 0xA0; // overlong below U+0800
            else if(lead == 0xED)
                high = 0x9F; // surrogates
        }
        else if(lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            if(lead == 0xF0)
                low = 0x90; // overlong below U+10000
            else if(lead == 0xF4)
                high = 0x8F; // beyond U+10FFFF
        }
        else
            return false;
        if(size - at <= static_cast<size_t>(extra))
            return false;
        if(data[at + 1] < low || data[at + 1] > high)
            return false;
        for(int index = 2; index <= extra; ++index)
            if((data[at + index] & 0xC0) != 0x80)
                return false;
        at += static_cast<size_t>(extra) + 1;
    }
    return true;
}

bool Utf8Text::ToString(std::string_view bytes, juce::String& text)
{
    if(bytes.size() > static_cast<size_t>(INT_MAX) || !IsValid(bytes) ||
       !juce::CharPointer_UTF8::isValidString(bytes.data(), static_cast<int>(bytes.size())))
        return false;
    text = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    return true;
}
} // namespace Orvane::Common
