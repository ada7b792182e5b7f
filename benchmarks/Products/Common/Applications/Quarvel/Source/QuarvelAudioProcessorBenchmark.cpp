// CPU time of the audition processor per 64-frame block: eight stereo voices (8-tap interpolation at 1x, 2x and
// 16x the recorded rate) through processBlock, with the output at 44.1 kHz or 48 kHz. "realtime_factor" is seconds
// of audio rendered per second of CPU on one core; the plain scalar model of the tests, mixed and resampled the same
// way, runs beside it for comparison.
#include "../../../../../../tests/core/SubRate/Components/PcmOsc/PcmOscReference.h"
#include "MultiSample.h"
#include "QuarvelAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Orvane;
using namespace Orvane::Common;

namespace
{
constexpr int voices = 8;
constexpr int frames = 48000;
constexpr int hostBlock = 64;

std::shared_ptr<int16_t[]> RandomStereoData()
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> word(-20000, 20000);
    std::shared_ptr<int16_t[]> data(new int16_t[2 * frames]);
    for(int i = 0; i < 2 * frames; ++i)
        data[i] = static_cast<int16_t>(word(random));
    return data;
}

// Zone i holds note 60 + i and is tuned so that the note plays at `speed` times the recorded rate, a little
// detuned per voice so that the lanes use different phases.
void FillMultiSample(MultiSample& multiSample, int speed)
{
    const auto data = RandomStereoData();
    const int octaves = static_cast<int>(std::lround(std::log2(speed)));
    for(int i = 0; i < voices; ++i)
    {
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        zone->bottomKey = 60 + i;
        zone->topKey = 60 + i;
        zone->originalKey = 60 + i - 12 * octaves;
        zone->tuneTenthsOfCents = -20 * i;
        auto source = std::make_unique<SampleSource>();
        source->numChannels = 2;
        source->numFrames = frames;
        source->sampleRate = 48000;
        source->data = data;
        zone->sample->source = std::move(source);
        zone->sample->normalStartOffsetSampleFrames = 0;
        zone->sample->loopStartOffsetSampleFrames = 1000 + 100 * i;
        zone->sample->endOffsetSampleFrames = frames - 1;
        zone->sample->oneShot = false;
        multiSample.AddKeyZone(zone);
    }
}

void BM_QuarvelAudioProcessor(benchmark::State& state)
{
    const int speed = static_cast<int>(state.range(0));
    const double deviceRate = static_cast<double>(state.range(1));
    juce::UndoManager undoManager;
    MultiSample multiSample(&undoManager);
    multiSample.adjustNeighbourZones = false;
    FillMultiSample(multiSample, speed);

    auto processor = std::make_unique<QuarvelAudioProcessor>();
    processor->PublishMultiSample(multiSample);
    processor->prepareToPlay(deviceRate, hostBlock);
    for(int i = 0; i < voices; ++i)
        processor->AddPendingMidiMessage(juce::MidiMessage::noteOn(1, 60 + i, 1.0f));
    juce::AudioBuffer<float> buffer(2, hostBlock);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    if(processor->GetNumActiveVoices() != voices)
        state.SkipWithError("the voices did not start");

    for(auto _ : state)
    {
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * hostBlock / deviceRate, benchmark::Counter::kIsRate);
}

void BM_ScalarModel(benchmark::State& state)
{
    const int speed = static_cast<int>(state.range(0));
    const double deviceRate = static_cast<double>(state.range(1));
    const auto data = RandomStereoData();
    std::vector<Test::ReferenceLane> lanes;
    for(int i = 0; i < voices; ++i)
    {
        Test::ReferenceNote note;
        note.channels = 2;
        note.stereo = true;
        note.words.assign(data.get(), data.get() + 2 * frames);
        note.endFrame = frames - 1;
        note.loopStartFrame = 1000 + 100 * i;
        note.loopLengthFrames = note.endFrame - note.loopStartFrame + 1;
        note.increment = static_cast<int32_t>(
            std::min<double>(speed * std::pow(2.0, -0.02 * i / 12.0) * (1 << 26), 0xfffffff * 4.0));
        lanes.emplace_back(note);
    }
    auto resampler = std::make_unique<OutputResampler>();
    resampler->Prepare(deviceRate);
    double deviceFrames = 0.0;

    for(auto _ : state)
    {
        alignas(16) float left[64] = {}, right[64] = {};
        for(auto& lane : lanes)
            for(int frame = 0; frame < 64; ++frame)
            {
                float l, r;
                lane.Render(l, r);
                left[frame] += l;
                right[frame] += r;
            }
        deviceFrames += resampler->ProcessSubBlock(left, right);
        benchmark::ClobberMemory();
    }
    state.counters["realtime_factor"] = benchmark::Counter(deviceFrames / deviceRate, benchmark::Counter::kIsRate);
}

void Arguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"speed", "rate"});
    for(int speed : {1, 2, 16})
        for(int rate : {44100, 48000})
            benchmark->Args({speed, rate});
}
} // namespace

BENCHMARK(BM_QuarvelAudioProcessor)->Apply(Arguments);
BENCHMARK(BM_ScalarModel)->Apply(Arguments);
BENCHMARK_MAIN();
