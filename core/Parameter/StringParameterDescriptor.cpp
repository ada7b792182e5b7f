/*
 * Describes text values by their length in bytes: the minimum is 0 and the maximum is the text
 * limit. Both text kinds, short and long, are accepted through one test, and a value of another
 * kind counts as the empty text when clipping or converting to text.
 */
#include "Parameter/StringParameterDescriptor.h"

#include <cstring>

namespace Orvane
{
namespace
{
bool IsStringDescriptorText(const ParameterValue& value)
{
    return value.GetType() == ParameterValue::Type::ShortString || value.GetType() == ParameterValue::Type::LongString;
}
} // namespace

StringParameterDescriptor::StringParameterDescriptor(const char* name, int maxTextLength)
    : ServerParameterDescriptor(name), maxTextLength(maxTextLength)
{
}

ParameterDescriptor::ParameterType StringParameterDescriptor::GetParameterType() const
{
    return String;
}

int StringParameterDescriptor::GetMinValue() const
{
    return 0;
}

// Returns 0 for an unlimited text, so a caller must not take 0 to mean that only the empty text
// fits.
int StringParameterDescriptor::GetMaxValue() const
{
    return maxTextLength;
}

int StringParameterDescriptor::GetMaxTextLength() const
{
    return maxTextLength;
}

void StringParameterDescriptor::ClipValue(ParameterValue& value) const
{
    if(maxTextLength <= 0)
        return;
    // A value of another kind measures as length 0, so it leaves below unchanged rather than
    // turned into a text.
    const char* text = IsStringDescriptorText(value) ? value.GetString() : "";
    const size_t length = std::strlen(text);
    if(length <= (size_t) maxTextLength)
        return;
    // The shortened copy is complete before Set runs, so text may point into the value being
    // replaced. With a limit of 4, "Orvane" becomes "Orva".
    value.Set(std::string(text, (size_t) maxTextLength));
}

ParameterValue StringParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    return ParameterValue::String(text);
}

std::string StringParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    return IsStringDescriptorText(value) ? value.GetString() : "";
}

bool StringParameterDescriptor::IsValidValue(const ParameterValue&) const
{
    return true;
}

bool StringParameterDescriptor::AllowUndo() const
{
    return true;
}
} // namespace Orvane
