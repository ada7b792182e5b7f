// CPU time of the audition processor per 64-frame block: eight stereo voices (8-tap interpolation at 1x, 2x and
// 16x the recorded rate) through processBlock, with the output at 44.1 kHz or 48 kHz, for 600 s of audio.
// "realtime_factor" is seconds of audio rendered per second of CPU on one core. Beside it run the plain scalar model
// of the tests, mixed and resampled the same way, and the anchor: FluidSynth playing the same eight held stereo notes
// (the same data, looped, at the same 1x, 2x or 16x the recorded rate and the same detuning, reverb and chorus off;
// its 4- and 7-point interpolation) at the device rate.
#include "../../../../../../tests/core/SubRate/Components/PcmOsc/PcmOscReference.h"
#include "MultiSample.h"
#include "QuarvelAudioProcessor.h"
#include "StereoSoundFont.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Orvane;
using namespace Orvane::Common;

namespace
{
constexpr int voices = 8;
constexpr int frames = 48000;
constexpr int hostBlock = 64;
constexpr double renderedSeconds = 600.0;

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

// FluidSynth plays the benchmark's data as one linked stereo sample: eight notes on eight channels, each held
// at `speed` times the recorded rate (the sample's coarse tune) and detuned by pitch bend as the processor's voices
// are, so that 16 mono voices sound.
// Interpolation 4 is FluidSynth's default (4 points); 7 is its highest (7 points), the nearest to our 8 taps.
void BM_FluidSynth(benchmark::State& state)
{
    const int speed = static_cast<int>(state.range(0));
    const double deviceRate = static_cast<double>(state.range(1));
    const int interpolation = static_cast<int>(state.range(2));
    const int octaves = static_cast<int>(std::lround(std::log2(speed)));
    const auto data = RandomStereoData();
    std::vector<int16_t> left(frames), right(frames);
    for(int frame = 0; frame < frames; ++frame)
    {
        left[frame] = data[2 * frame];
        right[frame] = data[2 * frame + 1];
    }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quarvel-anchor-" + std::to_string(::getpid()) + ".sf2");
    {
        std::ofstream file(path, std::ios::binary);
        file << Benchmark::SoundFontWriter::Stereo(left, right, 48000, 1000, 12 * octaves);
    }

    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", deviceRate);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    const int font = fluid_synth_sfload(synth, path.c_str(), 1);
    std::filesystem::remove(path);
    if(font == FLUID_FAILED)
        state.SkipWithError("FluidSynth refused the sound font");
    for(int i = 0; i < voices; ++i)
    {
        fluid_synth_program_select(synth, i, font, 0, 0);
        fluid_synth_pitch_bend(synth, i, 8192 - static_cast<int>(std::lround(8192.0 * 2.0 * i / 200.0)));
        fluid_synth_set_interp_method(synth, i, interpolation);
        fluid_synth_noteon(synth, i, 60 + i, 127);
    }
    float outLeft[hostBlock], outRight[hostBlock];
    fluid_synth_write_float(synth, hostBlock, outLeft, 0, 1, outRight, 0, 1);
    fluid_synth_write_float(synth, hostBlock, outLeft, 0, 1, outRight, 0, 1);
    if(fluid_synth_get_active_voice_count(synth) != 2 * voices || outLeft[hostBlock - 1] == 0.0f ||
       outRight[hostBlock - 1] == 0.0f)
        state.SkipWithError("the voices did not start");

    for(auto _ : state)
    {
        fluid_synth_write_float(synth, hostBlock, outLeft, 0, 1, outRight, 0, 1);
        benchmark::DoNotOptimize(outLeft);
        benchmark::ClobberMemory();
    }
    if(fluid_synth_get_active_voice_count(synth) != 2 * voices)
        state.SkipWithError("the voices stopped");
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * hostBlock / deviceRate, benchmark::Counter::kIsRate);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
}

// 600 s of audio at the device rate, in host blocks.
int64_t BlocksFor(int rate)
{
    return static_cast<int64_t>(renderedSeconds * rate / hostBlock);
}
} // namespace

int main(int argc, char** argv)
{
    // Each row's anchor runs right after it.
    for(int speed : {1, 2, 16})
        for(int rate : {44100, 48000})
        {
            benchmark::RegisterBenchmark("BM_QuarvelAudioProcessor", BM_QuarvelAudioProcessor)
                ->ArgNames({"speed", "rate"})
                ->Args({speed, rate})
                ->Iterations(BlocksFor(rate));
            benchmark::RegisterBenchmark("BM_ScalarModel", BM_ScalarModel)
                ->ArgNames({"speed", "rate"})
                ->Args({speed, rate});
            for(int interpolation : {FLUID_INTERP_4THORDER, FLUID_INTERP_7THORDER})
                benchmark::RegisterBenchmark("BM_FluidSynth", BM_FluidSynth)
                    ->ArgNames({"speed", "rate", "interpolation"})
                    ->Args({speed, rate, interpolation})
                    ->Iterations(BlocksFor(rate));
        }
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
