#pragma once
#include <cstdint>

namespace Orvane
{
/** The sample-sequence amplifier state of a voice vector, as far as the step generator's lanes write it: per voice
    lane 0 to 3 the gate, the volume-lane level (a linear gain) and the sample lane's step level. Threads: the
    sub-rate thread. */
struct alignas(16) SampleSeqVoiceAmpSubRateParams
{
    // The gate of each voice lane 0 to 3: all bits while open; the gate lane closes it with 0, the voice model opens
    // it.
    int32_t gateFlag[4] = {-1, -1, -1, -1};
    float volumeLaneLevel[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // The sample lane's crossfade level of the step each voice lane plays, and all ones once the lane set it.
    float stepLevel[4] = {};
    int32_t stepLevelSet[4] = {};
};
} // namespace Orvane
