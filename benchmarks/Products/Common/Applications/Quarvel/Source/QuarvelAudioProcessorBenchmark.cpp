// CPU time of the audition processor rendering eight stereo voices (8-tap interpolation at 1x, 2x and 16x the
// recorded rate) through processBlock in host blocks of 64 frames, with the output at 44.1 kHz or 48 kHz, against
// its anchor: FluidSynth playing the same eight held stereo notes (the same data, looped, at the same 1x, 2x or 16x
// the recorded rate and the same detuning, reverb and chorus off) at the device rate, with its default 4-point
// interpolation (the headline ratio) and its 7-point interpolation (the nearest to our 8 taps). All three render
// 600 s of audio in alternating rounds; the table at the end gives per row the realtime factors (seconds of audio per
// CPU second) and the ratios, median (min-max) over the rounds. Beside them runs the plain scalar model of the tests,
// mixed and resampled the same way.
#include "../../../../../../tests/core/SubRate/Components/PcmOsc/PcmOscReference.h"
#include "MultiSample.h"
#include "QuarvelAudioProcessor.h"
#include "StereoSoundFont.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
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
constexpr double renderedSeconds = 600.0; // per side
constexpr int kRounds = 7;

// 600 s of audio at the device rate, in host blocks.
int64_t BlocksFor(int rate)
{
    return static_cast<int64_t>(renderedSeconds * rate / hostBlock);
}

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

// The processor with the eight notes started, at the device rate.
class ProcessorSide
{
public:
    ProcessorSide(int speed, double deviceRate) : multiSample(&undoManager), buffer(2, hostBlock)
    {
        multiSample.adjustNeighbourZones = false;
        FillMultiSample(multiSample, speed);
        processor = std::make_unique<QuarvelAudioProcessor>();
        processor->PublishMultiSample(multiSample);
        processor->prepareToPlay(deviceRate, hostBlock);
        for(int i = 0; i < voices; ++i)
            processor->AddPendingMidiMessage(juce::MidiMessage::noteOn(1, 60 + i, 1.0f));
        processor->processBlock(buffer, midi);
    }
    bool Sounds() const { return processor->GetNumActiveVoices() == voices; }
    void Render(int64_t blocks)
    {
        for(int64_t block = 0; block < blocks; ++block)
        {
            processor->processBlock(buffer, midi);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
            benchmark::ClobberMemory();
        }
    }

private:
    juce::UndoManager undoManager;
    MultiSample multiSample;
    std::unique_ptr<QuarvelAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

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
class FluidSynthSide
{
public:
    FluidSynthSide(int speed, double deviceRate, int interpolation)
    {
        const int octaves = static_cast<int>(std::lround(std::log2(speed)));
        const auto data = RandomStereoData();
        std::vector<int16_t> left(frames), right(frames);
        for(int frame = 0; frame < frames; ++frame)
        {
            left[frame] = data[2 * frame];
            right[frame] = data[2 * frame + 1];
        }
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("quarvel-anchor-" + std::to_string(::getpid()) + "-" + std::to_string(interpolation) + ".sf2");
        {
            std::ofstream file(path, std::ios::binary);
            file << Benchmark::SoundFontWriter::Stereo(left, right, 48000, 1000, 12 * octaves);
        }

        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", deviceRate);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        synth = new_fluid_synth(settings);
        const int font = fluid_synth_sfload(synth, path.c_str(), 1);
        std::filesystem::remove(path);
        if(font == FLUID_FAILED)
            return;
        for(int i = 0; i < voices; ++i)
        {
            fluid_synth_program_select(synth, i, font, 0, 0);
            fluid_synth_pitch_bend(synth, i, 8192 - static_cast<int>(std::lround(8192.0 * 2.0 * i / 200.0)));
            fluid_synth_set_interp_method(synth, i, interpolation);
            fluid_synth_noteon(synth, i, 60 + i, 127);
        }
        Render(2);
        started = outLeft[hostBlock - 1] != 0.0f && outRight[hostBlock - 1] != 0.0f;
    }
    ~FluidSynthSide()
    {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    bool Sounds() const { return started && fluid_synth_get_active_voice_count(synth) == 2 * voices; }
    void Render(int64_t blocks)
    {
        for(int64_t block = 0; block < blocks; ++block)
        {
            fluid_synth_write_float(synth, hostBlock, outLeft, 0, 1, outRight, 0, 1);
            benchmark::DoNotOptimize(outLeft);
            benchmark::ClobberMemory();
        }
    }

private:
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    bool started = false;
    float outLeft[hostBlock] = {}, outRight[hostBlock] = {};
};

double ThreadSeconds()
{
    timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Row
{
    int speed, rate;
    double processor, fluid4, fluid7; // median realtime factors
    double ratio4, ratio4Min, ratio4Max, ratio7, ratio7Min, ratio7Max;
};
std::vector<Row> sRows;

// The processor and FluidSynth's 4- and 7-point interpolation render the same notes in alternating rounds of
// equal audio (the order turning from round to round), each timed on this thread's CPU clock, so that a change in
// the machine's load falls on all three alike. The ratios are per round; the counters are their medians.
void BM_Audition(benchmark::State& state)
{
    const int speed = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    ProcessorSide processor(speed, rate);
    FluidSynthSide fourPoint(speed, rate, FLUID_INTERP_4THORDER);
    FluidSynthSide sevenPoint(speed, rate, FLUID_INTERP_7THORDER);
    if(!processor.Sounds() || !fourPoint.Sounds() || !sevenPoint.Sounds())
    {
        state.SkipWithError("the voices did not start");
        return;
    }

    const int64_t blocks = BlocksFor(rate) / kRounds;
    const double seconds = static_cast<double>(blocks) * hostBlock / rate; // audio per side and round
    std::vector<double> rates[3], ratio4, ratio7;
    for(auto _ : state)
        for(int round = 0; round < kRounds; ++round)
        {
            double cpu[3];
            for(int turn = 0; turn < 3; ++turn)
            {
                const int side = (round + turn) % 3;
                const double start = ThreadSeconds();
                if(side == 0)
                    processor.Render(blocks);
                else
                    (side == 1 ? fourPoint : sevenPoint).Render(blocks);
                cpu[side] = ThreadSeconds() - start;
            }
            for(int side = 0; side < 3; ++side)
                rates[side].push_back(seconds / cpu[side]);
            ratio4.push_back(cpu[1] / cpu[0]);
            ratio7.push_back(cpu[2] / cpu[0]);
        }
    if(!fourPoint.Sounds() || !sevenPoint.Sounds() || !processor.Sounds())
        state.SkipWithError("the voices stopped");

    Row row{speed,
            rate,
            Median(rates[0]),
            Median(rates[1]),
            Median(rates[2]),
            Median(ratio4),
            *std::min_element(ratio4.begin(), ratio4.end()),
            *std::max_element(ratio4.begin(), ratio4.end()),
            Median(ratio7),
            *std::min_element(ratio7.begin(), ratio7.end()),
            *std::max_element(ratio7.begin(), ratio7.end())};
    sRows.push_back(row);
    state.counters["realtime_factor"] = row.processor;
    state.counters["fluid_4point_realtime_factor"] = row.fluid4;
    state.counters["fluid_7point_realtime_factor"] = row.fluid7;
    state.counters["ratio_vs_4point"] = row.ratio4;
    state.counters["ratio_vs_7point"] = row.ratio7;
}

} // namespace

int main(int argc, char** argv)
{
    for(int speed : {1, 2, 16})
        for(int rate : {44100, 48000})
        {
            benchmark::RegisterBenchmark("BM_Audition", BM_Audition)
                ->ArgNames({"speed", "rate"})
                ->Args({speed, rate})
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_ScalarModel", BM_ScalarModel)
                ->ArgNames({"speed", "rate"})
                ->Args({speed, rate});
        }
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if(!sRows.empty())
    {
        std::printf(
            "\nAudition render, times faster than FluidSynth on the same notes, median (min-max) of %d rounds\n",
            kRounds);
        std::printf("%5s %6s %10s %10s %10s   %-22s %-22s\n", "speed", "rate", "processor", "fluid 4pt", "fluid 7pt",
                    "vs 4-point (default)", "vs 7-point");
        for(const Row& row : sRows)
            std::printf("%5d %6d %9.1fx %9.1fx %9.1fx   %5.2fx (%4.2f-%4.2f)     %5.2fx (%4.2f-%4.2f)\n", row.speed,
                        row.rate, row.processor, row.fluid4, row.fluid7, row.ratio4, row.ratio4Min, row.ratio4Max,
                        row.ratio7, row.ratio7Min, row.ratio7Max);
        std::printf("(processor and FluidSynth columns: seconds of audio per CPU second)\n");
    }
    return 0;
}
