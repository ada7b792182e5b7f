#pragma once
#include <cstdint>

namespace Orvane
{

/** A voice's ring of sample data that the engine fills ahead of the play position. The PCM playback DSP only reads
    it: frame f past the directly readable frames lies at byte (f x stride) modulo the ring size. Filled on the
    engine's streaming side, read on the audio thread. */
class StreamingBuffer
{
public:
    static constexpr int kRingBytes = 131072;

    const uint8_t* GetData() const { return data; }
    uint8_t* GetMutableData() { return data; }

private:
    alignas(16) uint8_t data[kRingBytes] = {};
};

} // namespace Orvane
