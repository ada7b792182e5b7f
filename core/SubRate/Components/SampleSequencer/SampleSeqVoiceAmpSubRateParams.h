#pragma once

namespace Orvane
{
/** The sample-sequence amplifier state of a voice vector, as far as the step generator's volume lane writes it: the
    volume-lane level (a linear gain) of each voice lane 0 to 3. Threads: the sub-rate thread. */
struct alignas(16) SampleSeqVoiceAmpSubRateParams
{
    float volumeLaneLevel[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};
} // namespace Orvane
