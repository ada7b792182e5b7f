/*
 * Writes an int as decimal digits and reads it back; the plus sign is the one difference between
 * the two instantiations.
 */
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

#include <cstdint>
#include <cstdlib>

namespace Orvane
{
template <bool ShowPlus>
std::string IntegerNumberParameterTextConverter<ShowPlus>::ConvertValueToText(int value) const
{
    std::string text = std::to_string(value);
    // Negative values already carry their sign from to_string, and 0 gets none.
    if(ShowPlus && value > 0)
        text.insert(text.begin(), '+');
    return text;
}

template <bool ShowPlus>
int IntegerNumberParameterTextConverter<ShowPlus>::ConvertTextToValue(const std::string& text) const
{
    // strtoll saturates at the 64-bit range; the result keeps its low 32 bits.
    return (int32_t) std::strtoll(text.c_str(), nullptr, 10);
}

// The header declares both instantiations extern and the member bodies are here, so these two
// lines supply the code other sources link to.
template class IntegerNumberParameterTextConverter<false>;
template class IntegerNumberParameterTextConverter<true>;
} // namespace Orvane
