#pragma once

#include <string>

namespace Orvane
{
/** Shows an integer parameter value as text and reads it back; integer descriptors convert through one of
    these. Converters are shared, stateless objects; any thread. */
class ParameterTextConverter
{
public:
    constexpr ParameterTextConverter() = default;
    virtual ~ParameterTextConverter() = default;

    virtual std::string ConvertValueToText(int value) const = 0;
    virtual int ConvertTextToValue(const std::string& text) const = 0;
    virtual int GetMaxTextLength() const { return 0; } // 0: no limit is known
    virtual std::string GetUnitText() const { return {}; }
};
} // namespace Orvane
