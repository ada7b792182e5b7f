#pragma once
#include <cstdint>

namespace Orvane
{
/** The engine's fixed limits: a configuration record of twelve values, of which the maximum number of voices, of
    streaming buffers and of notes for fixed polyphony are read. */
class SynthLimits
{
public:
    static constexpr int32_t sConfiguration[12] = {4, 1, 96, 1, 4, 3, 14, 96, 0, 0, 0, 0};

    static constexpr int GetMaxNumVoices() { return sConfiguration[2]; }
    static constexpr int GetMaxNumStreamingBuffers() { return sConfiguration[7]; }
    static constexpr int GetMaxNumNotesForFixedPoly() { return sConfiguration[8]; }
};
} // namespace Orvane
