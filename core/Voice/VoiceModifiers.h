#pragma once
#include <cstdint>

namespace Orvane
{
/** What a sounding track varies its voices by: the random pitch, an amount in cents and the position (0 ... 1) in
    each voice's random-pitch table. Written by the track's owner; read on the sub-rate thread. */
struct VoiceModifiers
{
    int32_t mRandomPitchCents = 0;
    float mRandomPitchPosition = 0.0f;
};
} // namespace Orvane
