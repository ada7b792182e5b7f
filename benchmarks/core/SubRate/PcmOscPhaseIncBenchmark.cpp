// CPU time of the PCM oscillator's per-tick phase increment: the four lanes of 64 voice vectors per sub-rate tick,
// the pitch changing on every tick, with and without a frequency offset. Beside it, the bare loop of
// PitchUtil::ConvertPitchQ16ToFreqScaleQ24 over the same pitches as the anchor.
#include "SubRate/Components/PcmOsc/PcmOsc.h"
#include "Util/PitchUtil.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/Voice.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

using namespace Orvane;

namespace
{
constexpr int kVectors = 64;
constexpr int kLanes = 4;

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
        auto block = std::make_unique<PhaseIncVector>();
        for(int lane = 0; lane < kLanes; ++lane)
        {
            block->vector.AttachVoice(lane, &block->voices[(size_t) lane]);
            block->voices[(size_t) lane].mIndex = lane;
            block->vector.mNoteNumber[(size_t) lane] = 48 + lane + v % 24;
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
    return 40.0f + (float) ((vector * 7 + lane * 3) % 48) + (float) (tick % 97) * 0.01f;
}

void ProcessPhaseIncPerTick(benchmark::State& state, int frequencyOffset)
{
    PcmOsc osc(nullptr);
    osc.GetFrequencyOffset().SetValue(ParameterValue::Int32(frequencyOffset), Object::Internal);
    auto vectors = MakeVectors();
    int64_t tick = 0;
    for(auto _ : state)
    {
        ++tick;
        for(int v = 0; v < kVectors; ++v)
        {
            PhaseIncVector& block = *vectors[(size_t) v];
            for(int lane = 0; lane < kLanes; ++lane)
            {
                block.pitch[(size_t) lane] = PitchOf(v, lane, tick);
                osc.ProcessPhaseInc(&block.voices[(size_t) lane], &block.sub, &block.audio, false);
            }
            benchmark::DoNotOptimize(block.audio.targetIncrement);
        }
    }
    state.counters["lanes_per_tick"] = kVectors * kLanes;
}

void BM_ProcessPhaseInc(benchmark::State& state)
{
    ProcessPhaseIncPerTick(state, 0);
}

void BM_ProcessPhaseIncWithFrequencyOffset(benchmark::State& state)
{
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
