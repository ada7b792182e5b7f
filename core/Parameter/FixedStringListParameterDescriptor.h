#pragma once
#include "Parameter/BasicParameterDescriptor.h"

namespace Orvane
{
/** An enumeration over a fixed table of display texts: the value is an index into the table, from the first
    selectable index to the last entry. A text reads as the index of the entry equal to it byte for byte, 0 when no
    entry is. Never smoothed; parameter type StringList. Immutable after construction; any thread. */
class FixedStringListParameterDescriptor : public BasicParameterDescriptor
{
public:
    /** strings (count entries) is not copied and must outlive the descriptor. With modulatable, the intensity
        descriptor shows and stores plain integers, since the texts do not describe intensities. */
    FixedStringListParameterDescriptor(const char* name, const char* const* strings, int count,
                                       const ParameterStorageConverter* storage, bool modulatable, int minimum);

    bool ShouldSmooth() const override; // false
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    /** The entry at the value's index; the empty text for an index outside the table. Not clipped. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    int GetMaxTextLength() const override; // the length of the longest entry

    const char* const* GetStrings() const { return strings; }
    int GetStringCount() const { return count; }

protected:
    const char* const* strings;
    int count;
    int maxTextLength = 0;
};
} // namespace Orvane
