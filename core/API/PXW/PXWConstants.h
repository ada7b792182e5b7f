#pragma once

namespace Orvane::PXWConstants
{
// The platform API an instrument must report before a connection is accepted.
inline constexpr char OrvaneApiName[] = "Orvane Development";
// The DNS-SD service type under which instruments announce themselves.
inline constexpr char BonjourServiceType[] = "_velk-synth._tcp";
} // namespace Orvane::PXWConstants
