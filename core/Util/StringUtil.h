#pragma once
#include <string>

namespace Orvane
{

/** Text helpers for the user interface. Any thread. */
namespace StringUtil
{

// A byte count for people: up to 999 as "512 B", above that with one decimal and a decimal prefix
// ("1.5 KB", "999.9 KB", "1.0 MB", "-1.5 KB"). `si` is accepted and has no effect: units are always powers of 1000.
std::string HumanReadableByteCount(long long bytes, bool si);

} // namespace StringUtil
} // namespace Orvane
