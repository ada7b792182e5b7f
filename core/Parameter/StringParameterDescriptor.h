#pragma once
#include "Parameter/ServerParameterDescriptor.h"

namespace Orvane
{
/** The descriptor of text values, with an optional maximum length in bytes (0: unlimited); clipping cuts a longer
    text to its first maximum bytes. Every value is valid. Immutable after construction; any thread. */
class StringParameterDescriptor : public ServerParameterDescriptor
{
public:
    StringParameterDescriptor(const char* name, int maxTextLength);

    ParameterType GetParameterType() const override; // String
    int GetMinValue() const override;                // 0
    int GetMaxValue() const override;                // the maximum text length
    int GetMaxTextLength() const override;
    void ClipValue(ParameterValue& value) const override;
    ParameterValue ConvertTextToValue(const std::string& text) const override;  // a text value
    std::string ConvertValueToText(const ParameterValue& value) const override; // the empty text for other kinds
    bool IsValidValue(const ParameterValue& value) const override;              // true
    bool AllowUndo() const override;                                            // true

protected:
    int maxTextLength;
};
} // namespace Orvane
