#include "Util/Utf8Util.h"

#include <cstdint>

namespace Orvane
{
namespace
{
// The length of the well-formed sequence at the start of the bytes; 0 when none starts there.
size_t utf8SequenceLength(const uint8_t* data, size_t size)
{
    const uint8_t lead = data[0];
    if(lead < 0x80)
        return 1;
    size_t extra;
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
        return 0;
    if(size <= extra || data[1] < low || data[1] > high)
        return 0;
    for(size_t index = 2; index <= extra; ++index)
        if((data[index] & 0xC0) != 0x80)
            return 0;
    return extra + 1;
}
} // namespace

bool Utf8Util::IsValid(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for(size_t at = 0; at < bytes.size();)
    {
        const size_t length = utf8SequenceLength(data + at, bytes.size() - at);
        if(length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string Utf8Util::ToValid(std::string_view bytes)
{
    if(IsValid(bytes))
        return std::string(bytes);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    for(size_t at = 0; at < bytes.size();)
    {
        const size_t length = utf8SequenceLength(data + at, bytes.size() - at);
        if(length > 0)
        {
            text.append(bytes.data() + at, length);
            at += length;
            continue;
        }
        // A Latin-1 byte of 0x80 or above: U+0080 to U+00FF in two bytes.
        text += (char) (0xC0 | (data[at] >> 6));
        text += (char) (0x80 | (data[at] & 0x3F));
        ++at;
    }
    return text;
}
} // namespace Orvane
