// CPU time of the PCM oscillator's per-tick phase increment: the four lanes of 64 voice vectors per sub-rate tick,
// the pitch changing on every tick, with and without a frequency offset. In the same row its anchor: the whole
// per-tick work in a plain loop over plain arrays (the pitch check, the Q16 pitch with its offsets, the conversion,
// the frequency offset and the hand-over mask), "anchor_ns_per_tick" beside "ns_per_tick", "x_anchor" their ratio.
// Beside them, the bare loop of PitchUtil::ConvertPitchQ16ToFreqScaleQ24 over the same pitches.
#include "SubRate/Components/PcmOsc/PcmOsc.h"
#include "Util/PitchUtil.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/Voice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

using namespace Orvane;

namespace
{
constexpr int kVectors = 64;
constexpr int kLanes = 4;

// One voice vector with its voices and parameter blocks. The sub-rate parameters point into the
// pitch array of the same object, so a block must not be copied or moved once MakeVectors has
// linked it.
struct PhaseIncVector
{
    SoundingVoiceVector vector;
    std::array<Voice, kLanes> voices;
    std::array<float, 8> pitch{};
    PcmOscSubRateParams sub;
    PcmOscAudioRateParams audio;
};

std::vector<std::unique_ptr<PhaseIncVector>> MakeVectors()
{
    std::vector<std::unique_ptr<PhaseIncVector>> vectors;
    for(int v = 0; v < kVectors; ++v)
    {
        // Each block is allocated by itself, so the addresses handed out below stay valid when the
        // outer vector grows.
        auto block = std::make_unique<PhaseIncVector>();
        for(int lane = 0; lane < kLanes; ++lane)
        {
            block->vector.AttachVoice(lane, &block->voices[(size_t) lane]);
            block->voices[(size_t) lane].mIndex = lane;
            block->vector.mNoteNumber[(size_t) lane] = 48 + lane + v % 24;
            // Q16 semitones: lane 0 gets 3 semitones (196608), lane 3 gets 6. PlainPhaseIncSeconds
            // sets the same offsets and notes, and the two must stay alike for the ratio to mean
            // anything.
            block->sub.mPitchOffset[(size_t) lane] = (3 + lane) * 65536;
        }
        block->sub.mPitch = block->pitch.data();
        vectors.push_back(std::move(block));
    }
    return vectors;
}

// A pitch per lane and tick that never repeats the last one.
float PitchOf(int vector, int lane, int64_t tick)
{
    // The base lies between 40 and 87, and the tick adds 0 to 0.96. Vector 2, lane 1, tick 5 gives
    // 40 + 17 + 0.05 = 57.05. At the wrap, tick 96 adds 0.96 and tick 97 adds 0, so neighbouring
    // ticks still differ.
    return 40.0f + (float) ((vector * 7 + lane * 3) % 48) + (float) (tick % 97) * 0.01f;
}

int32_t Saturated(double value)
{
    // The negated comparison also catches NaN, which comes out as the minimum. The cast at the end
    // therefore sees only values that fit, as converting any other double to int32_t is undefined.
    if(!(value >= (double) std::numeric_limits<int32_t>::min()))
        return value > 0.0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    if(value > (double) std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return (int32_t) value;
}

// Overload for sums formed in 64 bits: the terms are added without overflow first and clamped once
// at the end.
int32_t Saturated(int64_t value)
{
    return (int32_t) std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max());
}

// The anchor's state: the fields the phase increment reads and writes, lane by lane.
struct PlainLanes
{
    std::array<float, kVectors * kLanes> pitch{}, lastPitch{};
    std::array<int32_t, kVectors * kLanes> pitchOffset{}, zoneDetune{}, stepPitchOffset{}, originalKey{}, note{};
    std::array<int32_t, kVectors * kLanes> increment{}, targetIncrement{}, setIncrementMask{};
    std::array<bool, kVectors * kLanes> fixedPitch{};
};

// Seconds for `ticks` ticks of the plain per-tick work.
double PlainPhaseIncSeconds(int64_t ticks, int frequencyOffset)
{
    // Everything starts at zero, so the detune and step offsets are added but change nothing, and
    // the fixed-pitch branch is tested but not taken. The lowest pitch is 40, so the first tick
    // already differs from lastPitch.
    PlainLanes lanes;
    for(int v = 0; v < kVectors; ++v)
        for(int lane = 0; lane < kLanes; ++lane)
        {
            const size_t i = (size_t) (v * kLanes + lane);
            lanes.pitchOffset[i] = (3 + lane) * 65536;
            lanes.note[i] = 48 + lane + v % 24;
        }
    const float offset = (float) frequencyOffset;
    const auto start = std::chrono::steady_clock::now();
    // Ticks count from 1, as in ProcessPhaseIncPerTick, so both loops see the same pitches.
    for(int64_t tick = 1; tick <= ticks; ++tick)
    {
        for(int v = 0; v < kVectors; ++v)
        {
            for(int lane = 0; lane < kLanes; ++lane)
            {
                const size_t i = (size_t) (v * kLanes + lane);
                lanes.pitch[i] = PitchOf(v, lane, tick);
                // Read before either branch overwrites it; the mask at the end of the lane
                // compares against it.
                const int32_t held = lanes.targetIncrement[i];
                const float pitch = lanes.pitch[i];
                // An unchanged pitch skips the conversion but still restores the plain increment,
                // because the frequency offset is added to the target afresh on each tick and
                // would otherwise accumulate.
                if(pitch == lanes.lastPitch[i])
                    lanes.targetIncrement[i] = lanes.increment[i];
                else
                {
                    // Pitch 57 in lane 0 gives (57 - 69) * 65536 = -786432, plus the offset 196608
                    // makes -589824, nine semitones below the reference.
                    int64_t pitchQ16 = (int64_t) Saturated((double) (pitch - 69.0f) * 65536.0) + lanes.pitchOffset[i] +
                                       lanes.zoneDetune[i] + lanes.stepPitchOffset[i];
                    if(lanes.fixedPitch[i])
                        pitchQ16 += ((int64_t) lanes.originalKey[i] - lanes.note[i]) * 65536;
                    // The cap applies to the Q24 scale, so it comes before the multiplication by 4
                    // that turns it into a Q26 increment.
                    const uint32_t scale = std::min(PitchUtil::ConvertPitchQ16ToFreqScaleQ24(Saturated(pitchQ16)),
                                                    (uint32_t) PcmOsc::kMaxFreqScale);
                    lanes.lastPitch[i] = pitch;
                    lanes.increment[i] = (int32_t) (scale * 4);
                    lanes.targetIncrement[i] = lanes.increment[i];
                }
                if(offset != 0.0f)
                {
                    // 786432 is 12 * 65536, so the exponent is the pitch offset in octaves. An
                    // offset of 35 in lane 0 gives 35 * 2^0.25 / 4400, about 0.00946, and a delta
                    // of roughly 634,800 in Q26.
                    const float hertzRatio =
                        offset * std::exp2f((float) lanes.pitchOffset[i] * (1.0f / 786432.0f)) * (1.0f / 4400.0f);
                    const int32_t delta = Saturated((double) hertzRatio * 67108864.0);
                    lanes.targetIncrement[i] = Saturated((int64_t) lanes.targetIncrement[i] + delta);
                }
                // All bits set when the target differs from the previous tick's, otherwise zero.
                lanes.setIncrementMask[i] = lanes.targetIncrement[i] != held ? -1 : 0;
            }
            benchmark::DoNotOptimize(lanes.targetIncrement[(size_t) (v * kLanes)]);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(lanes.setIncrementMask);
    return seconds;
}

void ProcessPhaseIncPerTick(benchmark::State& state, int frequencyOffset)
{
    PcmOsc osc(nullptr);
    osc.GetFrequencyOffset().SetValue(ParameterValue::Int32(frequencyOffset), Object::Internal);
    auto vectors = MakeVectors();
    int64_t tick = 0;
    const auto start = std::chrono::steady_clock::now();
    for(auto _ : state)
    {
        // The final tick equals the number of iterations and is handed to the anchor, so both
        // sides do the same number of ticks.
        ++tick;
        for(int v = 0; v < kVectors; ++v)
        {
            PhaseIncVector& block = *vectors[(size_t) v];
            for(int lane = 0; lane < kLanes; ++lane)
            {
                // The pitch is computed inside the timed loop here and in the anchor, so its cost
                // is part of both figures.
                block.pitch[(size_t) lane] = PitchOf(v, lane, tick);
                osc.ProcessPhaseInc(&block.voices[(size_t) lane], &block.sub, &block.audio, false);
            }
            benchmark::DoNotOptimize(block.audio.targetIncrement);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Runs after the benchmark loop has ended, so it adds nothing to the time the library reports.
    const double anchorSeconds = PlainPhaseIncSeconds(tick, frequencyOffset);
    state.counters["lanes_per_tick"] = kVectors * kLanes;
    // A tick covers all 256 lanes: 2 ms over 1000 ticks is 2000 ns per tick, about 7.8 ns per
    // lane.
    state.counters["ns_per_tick"] = seconds * 1e9 / (double) tick;
    state.counters["anchor_ns_per_tick"] = anchorSeconds * 1e9 / (double) tick;
    state.counters["x_anchor"] = seconds / anchorSeconds;
}

void BM_ProcessPhaseInc(benchmark::State& state)
{
    ProcessPhaseIncPerTick(state, 0);
}

void BM_ProcessPhaseIncWithFrequencyOffset(benchmark::State& state)
{
    // Any nonzero value makes the anchor take its offset branch as well, exp2f included.
    ProcessPhaseIncPerTick(state, 35);
}

void BM_ConvertPitchQ16ToFreqScaleQ24(benchmark::State& state)
{
    int64_t tick = 0;
    std::array<int32_t, kVectors * kLanes> increments{};
    for(auto _ : state)
    {
        ++tick;
        for(int v = 0; v < kVectors; ++v)
            for(int lane = 0; lane < kLanes; ++lane)
            {
                // No saturation or cap is needed here: with PitchOf's range and offsets of 3 to 6
                // semitones, the sum stays between about -26 and 25 semitones, far inside int32_t.
                const int32_t pitchQ16 = (int32_t) ((PitchOf(v, lane, tick) - 69.0f) * 65536.0f) + (3 + lane) * 65536;
                increments[(size_t) (v * kLanes + lane)] =
                    (int32_t) (PitchUtil::ConvertPitchQ16ToFreqScaleQ24(pitchQ16) * 4);
            }
        benchmark::DoNotOptimize(increments);
    }
    state.counters["lanes_per_tick"] = kVectors * kLanes;
}
} // namespace

BENCHMARK(BM_ConvertPitchQ16ToFreqScaleQ24);
BENCHMARK(BM_ProcessPhaseInc);
BENCHMARK(BM_ProcessPhaseIncWithFrequencyOffset);
BENCHMARK_MAIN();
