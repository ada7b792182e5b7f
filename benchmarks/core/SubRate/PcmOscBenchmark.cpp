// CPU time of the audition sampler's audio path per 64-frame block: eight stereo voices through two PCM playback
// DSPs (8-tap table interpolation), mixed, then resampled to the device rate. "realtime_factor" is the real-time factor
// (seconds of audio rendered per second of CPU); the scalar model of the tests runs beside it for comparison.
#include "../../../tests/core/SubRate/Components/PcmOsc/PcmOscReference.h"
#include "SubRate/Components/PcmOsc/OutputResampler.h"
#include "SubRate/Components/PcmOsc/PcmOscDsp.h"
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <vector>

using namespace Orvane;

namespace
{
constexpr int kVoices = 8;
constexpr int kFrames = 48000;
// One block is 64 frames at 48 kHz, about 1.333 ms. The device rate does not enter, because the
// resampler is fed 64 frames per call whatever rate it converts to.
constexpr double kBlockSeconds = 64.0 / 48000.0;

// The fixed seed gives both benchmarks the same sample words. An increment of 1 << 26 stands for
// speed 1; the product is formed in 64 bits because it passes 32 before the division by 1000.
// Speed 16 ends at 1 << 30 for voice 0, while 32 would no longer fit the int32_t.
std::vector<Test::ReferenceNote> MakeNotes(int speed)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> word(-20000, 20000);
    std::vector<Test::ReferenceNote> notes(kVoices);
    for(int voice = 0; voice < kVoices; ++voice)
    {
        Test::ReferenceNote& note = notes[voice];
        note.channels = 2;
        note.stereo = true;
        note.words.resize(2 * kFrames);
        for(auto& w : note.words)
            w = static_cast<int16_t>(word(random));
        note.endFrame = kFrames - 1;
        note.loopStartFrame = 1000 + 100 * voice;
        // The end frame belongs to the loop, hence the + 1: voice 0 loops over frames 1000 to
        // 47999, which is 47000 frames.
        note.loopLengthFrames = note.endFrame - note.loopStartFrame + 1;
        // Slightly different pitches, so that the lanes use different phases.
        note.increment = static_cast<int32_t>(static_cast<int64_t>(speed) * (1 << 26) * (1000 - voice) / 1000);
        note.gainLeft = 0.9f;
        note.gainRight = 0.8f;
    }
    return notes;
}

// Folds the four lanes of each frame into one sample and adds it to what the buffers hold, so the
// caller must clear them once per block, before the first group.
void Mix(const PcmOscDsp::OutputSignal& signal, float* left, float* right)
{
    for(int frame = 0; frame < 64; ++frame)
    {
        left[frame] += HorizontalSum(signal.frames[frame].left);
        right[frame] += HorizontalSum(signal.frames[frame].right);
    }
}

void BM_PcmOscDsp(benchmark::State& state)
{
    const int speed = static_cast<int>(state.range(0));
    const double deviceRate = static_cast<double>(state.range(1));
    // The parameters below keep raw pointers into these notes' words, so the vector must stay
    // alive and unresized until the timed loop ends.
    const std::vector<Test::ReferenceNote> notes = MakeNotes(speed);
    PcmOscAudioRateParams params[2];
    auto dsps = std::make_unique<PcmOscDsp[]>(2);
    for(int voice = 0; voice < kVoices; ++voice)
    {
        // Voices fill the lanes group by group: voice 6 goes to group 1, lane 2.
        PcmOscAudioRateParams& p = params[voice / 4];
        const int lane = voice % 4;
        const Test::ReferenceNote& note = notes[voice];
        p.sampleData[lane] = note.words.data();
        p.framesAvailable[lane] = kFrames;
        p.loopStartFrame[lane] = note.loopStartFrame;
        p.endFrame[lane] = note.endFrame;
        p.loopLengthFrames[lane] = note.loopLengthFrames;
        // Equal start and target increments hold the pitch steady through the block.
        p.initialIncrement[lane] = p.targetIncrement[lane] = note.increment;
        p.setIncrementMask[lane] = -1;
        p.loopPitchFactor[lane] = 1.0f;
        p.gainLeft[lane] = note.gainLeft;
        p.gainRight[lane] = note.gainRight;
        p.bytesPerSample[lane] = 2;
        p.stereo[lane] = 1;
    }
    // Initialization uses the same interpolation mode and lane mask as the Process calls, and
    // stays outside the timed loop.
    for(int group = 0; group < 2; ++group)
        dsps[group].Initialize(params[group], PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
    auto resampler = std::make_unique<OutputResampler>();
    resampler->Prepare(deviceRate);
    PcmOscDsp::OutputSignal signal;

    for(auto _ : state)
    {
        // Cleared in every iteration, since Mix only adds; otherwise each block would pile onto
        // the last.
        alignas(16) float left[64] = {}, right[64] = {};
        for(int group = 0; group < 2; ++group)
        {
            dsps[group].Process(params[group], &signal, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
            Mix(signal, left, right);
        }
        benchmark::DoNotOptimize(resampler->ProcessSubBlock(left, right));
        benchmark::ClobberMemory();
    }
    // kIsRate divides by the elapsed CPU time. 750 iterations make one second of audio, so 0.01 s
    // of CPU for them gives 100.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds, benchmark::Counter::kIsRate);
}

void BM_ScalarModel(benchmark::State& state)
{
    const int speed = static_cast<int>(state.range(0));
    const double deviceRate = static_cast<double>(state.range(1));
    const std::vector<Test::ReferenceNote> notes = MakeNotes(speed);
    std::vector<Test::ReferenceLane> lanes(notes.begin(), notes.end());
    auto resampler = std::make_unique<OutputResampler>();
    resampler->Prepare(deviceRate);

    for(auto _ : state)
    {
        alignas(16) float left[64] = {}, right[64] = {};
        // Each lane renders its whole block before the next one starts and carries on from there
        // in the next iteration, so the lanes are built once, outside the loop.
        for(auto& lane : lanes)
            for(int frame = 0; frame < 64; ++frame)
            {
                float l, r;
                lane.Render(l, r);
                left[frame] += l;
                right[frame] += r;
            }
        benchmark::DoNotOptimize(resampler->ProcessSubBlock(left, right));
        benchmark::ClobberMemory();
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds, benchmark::Counter::kIsRate);
}

void Arguments(benchmark::internal::Benchmark* benchmark)
{
    // The names only label the output. The order in Args is what counts: range(0) is the speed and
    // range(1) the rate, giving six runs per benchmark.
    benchmark->ArgNames({"speed", "rate"});
    for(int speed : {1, 2, 16})
        for(int rate : {44100, 48000})
            benchmark->Args({speed, rate});
}
} // namespace

BENCHMARK(BM_PcmOscDsp)->Apply(Arguments);
BENCHMARK(BM_ScalarModel)->Apply(Arguments);
BENCHMARK_MAIN();
