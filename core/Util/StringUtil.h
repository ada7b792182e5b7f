#pragma once
#include <string>
#include <type_traits>

namespace Orvane
{

/** Text helpers for the user interface and for SQL text. Any thread. */
namespace StringUtil
{

// A byte count for people: up to 999 as "512 B", above that with one decimal and a decimal prefix
// ("1.5 KB", "999.9 KB", "1.0 MB", "-1.5 KB"). `si` is accepted and has no effect: units are always powers of 1000.
std::string HumanReadableByteCount(long long bytes, bool si);

// Appends the decimal text of an integer or of an enumerator's numeric value: no padding, "-" for negatives.
template <typename T>
void Append(std::string& text, T value)
{
    if constexpr(std::is_enum_v<T>)
        text += std::to_string(static_cast<std::underlying_type_t<T>>(value));
    else
        text += std::to_string(value);
}

} // namespace StringUtil
} // namespace Orvane
