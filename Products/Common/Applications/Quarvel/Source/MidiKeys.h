#pragma once

namespace Orvane::Common
{
/** The MIDI keys that zones, played notes and original keys range over: 0 ... 127. */
inline constexpr int numKeys = 128;
inline constexpr int highestKey = numKeys - 1;
} // namespace Orvane::Common
