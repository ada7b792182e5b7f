/*
 * Presents a table of texts as an enumeration of indices. The constructor measures the table once
 * for GetMaxTextLength, and both text conversions read the table directly, so the base class gets
 * no text converter.
 */
#include "Parameter/FixedStringListParameterDescriptor.h"

#include "Parameter/GenericParameterStorageConverter.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

#include <algorithm>
#include <cstring>

namespace Orvane
{
FixedStringListParameterDescriptor::FixedStringListParameterDescriptor(const char* name, const char* const* strings,
                                                                       int count,
                                                                       const ParameterStorageConverter* storage,
                                                                       bool modulatable, int minimum)
    : BasicParameterDescriptor(name, minimum, count - 1, nullptr, StringList, storage, false, false), strings(strings),
      count(count)
{
    // strlen counts bytes, not characters, and needs each of the count entries to be a non-null,
    // terminated string.
    for(int i = 0; i < count; ++i)
        maxTextLength = std::max(maxTextLength, (int) std::strlen(strings[i]));
    // The base constructor is told false for modulation; a modulatable list gets its intensity
    // descriptor here instead, with converters of its own.
    if(modulatable)
        SetModulationIntensityDescriptor(std::make_unique<ModulationIntensityParameterDescriptor>(
            this, &IntegerNumberParameterTextConverter<false>::Instance, &GenericParameterStorageConverter::m_instance,
            0));
}

bool FixedStringListParameterDescriptor::ShouldSmooth() const
{
    return false;
}

ParameterValue FixedStringListParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    // The first match wins, so of two equal entries the later one reads back as the earlier index.
    // The search starts at 0 even when the minimum is higher.
    for(int i = 0; i < count; ++i)
        if(text == strings[i])
            return ParameterValue::Int32(i);
    return ParameterValue::Int32(0);
}

std::string FixedStringListParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    const int32_t index = value.GetInt32();
    // The check is against the table and not the minimum, so an entry below the selectable range
    // still has a text.
    if(index < 0 || index >= count)
        return {};
    return strings[index];
}

int FixedStringListParameterDescriptor::GetMaxTextLength() const
{
    return maxTextLength;
}
} // namespace Orvane
