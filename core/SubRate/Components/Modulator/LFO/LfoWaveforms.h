#pragma once
#include "SubRate/Components/Modulator/LFO/LfoSubRateParams.h"
#include "SubRate/Modulation/ModulationSource.h"

#include <array>
#include <cstdint>

namespace Orvane
{
/** The LFO's waveforms; the stored LFO_Waveform numbers are the same. 13 ... 18 are random, and 14, 15, 17 and 18
    also vary their cycle length. */
enum LfoWaveform : int
{
    LfoWaveformTriangle = 0,
    LfoWaveformSawDown,
    LfoWaveformSawUp,
    LfoWaveformSquare,
    LfoWaveformSine,
    LfoWaveformGuitar,
    LfoWaveformExpTriangle,
    LfoWaveformExpSawDown,
    LfoWaveformExpSawUp,
    LfoWaveformStep4Triangle,
    LfoWaveformStep6Triangle,
    LfoWaveformStep4SawDown,
    LfoWaveformStep6SawDown,
    LfoWaveformRandomLevel,
    LfoWaveformRandomLevelTime,
    LfoWaveformRandomTime,
    LfoWaveformRandomLevelVector,
    LfoWaveformRandomLevelTimeVector,
    LfoWaveformRandomTimeVector,
    kNumLfoWaveforms
};

extern const char* const LfoWaveformTypeNames[kNumLfoWaveforms];

inline bool IsRandomLfoWaveform(int waveform)
{
    return waveform >= LfoWaveformRandomLevel && waveform <= LfoWaveformRandomTimeVector;
}
inline bool IsRandomSpeedLfoWaveform(int waveform)
{
    return waveform == LfoWaveformRandomLevelTime || waveform == LfoWaveformRandomTime ||
           waveform == LfoWaveformRandomLevelTimeVector || waveform == LfoWaveformRandomTimeVector;
}

/** One cycle of a table waveform is 128 steps; entries 128 and 129 guard the interpolation at step 127. */
constexpr int kLfoTableSize = 130;
using LfoWaveTable = std::array<float, kLfoTableSize>;

extern const std::array<float, 128> ExpSawTable;
extern const LfoWaveTable SineTable;
extern const LfoWaveTable ExpSawUpTable;
extern const LfoWaveTable ExpSawDownTable;
extern const LfoWaveTable ExpTriTable;
extern const LfoWaveTable GuitarTable;
/** Cycle-speed factors in Q13 (8192 = 1), 0.25 to 4 over 2^(1/32) steps; only entries 0 ... 127 are read. */
extern const std::array<uint16_t, 129> RandomSpeedPow2TableQ13;
/** Per-voice variation draws in about [-0.98, 0.98], indexed by a byte. */
extern const std::array<float, 256> LfoVariationTable;

/** A waveform generator: from the block's phases (and, for the random ones, levels and states) the raw value and
    the step made during this tick, for all four lanes. Only the lanes of mask change their random states and
    levels. Sub-rate thread; no allocation. */
using LfoWaveformGenerator = ModulationValue<FloatVectorBase> (*)(LfoSubRateParams& params, IntVectorBase mask);

/** The generators, indexed by LfoWaveform. */
extern const LfoWaveformGenerator LfoWaveformGenerators[kNumLfoWaveforms];

/** The speed factor of a new random state: RandomSpeedPow2TableQ13 at its top seven bits. */
inline int32_t RandomSpeedDraw(uint32_t state)
{
    return RandomSpeedPow2TableQ13[state >> 25];
}
} // namespace Orvane
