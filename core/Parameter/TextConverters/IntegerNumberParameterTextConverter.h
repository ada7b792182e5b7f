#pragma once
#include "Parameter/ParameterTextConverter.h"

namespace Orvane
{
/** Plain integer text: the decimal digits of the value, with "-" before negative values and, when ShowPlus is set,
    "+" before positive ones (0 stays "0"). Reading takes the leading integer of the text (white space skipped, an
    optional sign, the digits up to the first other character; 0 when there are none), truncated to 32 bits.
    Stateless; any thread. */
template <bool ShowPlus>
class IntegerNumberParameterTextConverter : public ParameterTextConverter
{
public:
    constexpr IntegerNumberParameterTextConverter() = default;

    std::string ConvertValueToText(int value) const override;
    int ConvertTextToValue(const std::string& text) const override;

    /** The process-wide instance; usable during static initialisation. */
    static const IntegerNumberParameterTextConverter Instance;
};

template <bool ShowPlus>
constinit const IntegerNumberParameterTextConverter<ShowPlus> IntegerNumberParameterTextConverter<ShowPlus>::Instance{};

extern template class IntegerNumberParameterTextConverter<false>;
extern template class IntegerNumberParameterTextConverter<true>;
} // namespace Orvane
