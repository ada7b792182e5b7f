/*
 * Shows and reads 64-bit object ids as hexadecimal text. Both directions treat the Int64 as
 * unsigned bits, so -1 shows as sixteen F and reads back as -1.
 */
#include "Parameter/Descriptors/ObjectIdParameterDescriptor.h"
#include "Parameter/TextConverters/NumberText.h"

#include <cstdint>

namespace Orvane
{
ObjectIdParameterDescriptor ObjectIdParameterDescriptor::sInstance;

ObjectIdParameterDescriptor::ObjectIdParameterDescriptor() : ServerParameterDescriptor("Object ID") {}

ParameterDescriptor::ParameterType ObjectIdParameterDescriptor::GetParameterType() const
{
    return ObjectAlias;
}

int ObjectIdParameterDescriptor::GetMaxTextLength() const
{
    return 16;
}

std::string ObjectIdParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    static const char kDigits[] = "0123456789ABCDEF";
    uint64_t id = value.GetType() == ParameterValue::Type::Int64 ? static_cast<uint64_t>(value.GetInt64()) : 0;
    char text[17];
    int start = 16;
    text[16] = '\0';
    // Fills the buffer from its end, lowest four bits first: 0x1A puts A at index 15 and 1 at 14,
    // and the text starts there. Testing after the body gives 0 its one digit.
    do
    {
        text[--start] = kDigits[id & 0xF];
        id >>= 4;
    } while(id != 0);
    return std::string(text + start);
}

ParameterValue ObjectIdParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    const std::string digits = NumberText::Trim(text);
    // Sixteen digits fill the 64 bits; a longer text would shift its first digits out, so it reads
    // as 0 even when those are zeros.
    if(digits.empty() || digits.size() > 16)
        return ParameterValue::Int64(0);
    uint64_t id = 0;
    for(const char c : digits)
    {
        int digit = 0;
        if(c >= '0' && c <= '9')
            digit = c - '0';
        else if(c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if(c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return ParameterValue::Int64(0);
        id = (id << 4) | static_cast<uint64_t>(digit);
    }
    return ParameterValue::Int64(static_cast<int64_t>(id));
}
} // namespace Orvane
