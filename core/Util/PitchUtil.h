#pragma once
#include <cstdint>

namespace Orvane
{

/** Fixed-point pitch to frequency-ratio conversion for PCM playback. Any thread; the tables are read-only. */
namespace PitchUtil
{

// Entry i: floor(2^((i - 128) / 12) x 2^24) for i = 0 to 197, then two zero entries.
extern const uint32_t SemitoneFreqScaleTable[200];
// Entry k: floor((2^(k / 3072) - 1) x 2^20) for k = 0 to 256: the ratio of k / 256 semitone, less one, in Q20.
extern const uint16_t FractSemitoneFreqScaleTable[257];

// The frequency ratio 2^(pitch / 12) of a pitch in semitones with 16 fractional bits, as a ratio with 24 fractional
// bits. Pitches are clamped to -128 .. +69 semitones.
uint32_t ConvertPitchQ16ToFreqScaleQ24(int pitch);

} // namespace PitchUtil
} // namespace Orvane
