// Paint time of one 1000-pixel-wide lane pair (a stereo sample, 10 minutes at 48 kHz) offscreen, per level of
// detail of the waveform thumbnail: single samples (500 in view), columns read from memory at 100 and 250 samples
// per pixel, and the framework's cached summary at the whole sample.
#include "MultiSample.h"
#include "MyAudioThumbnail.h"
#include "SampleAudioFormatReader.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Orvane::Common;

namespace
{
constexpr int rate = 48000;
constexpr int frames = rate * 600;
constexpr int width = 1000;
constexpr int laneHeight = 120;

using Thumbnail = SampleEditorComponent::WaveformComponent::MyAudioThumbnail;

struct Fixture
{
    Fixture()
    {
        formatManager.registerFormat(new juce::WavAudioFormat(), true);
        zone = multiSample.CreateKeyZone();
        auto source = std::make_unique<SampleSource>();
        source->numChannels = 2;
        source->numFrames = frames;
        source->sampleRate = rate;
        source->data = std::shared_ptr<int16_t[]>(new int16_t[2 * (size_t) frames]);
        juce::uint32 noise = 1;
        for(size_t i = 0; i < 2 * (size_t) frames; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            source->data[i] = (int16_t) (noise >> 16);
        }
        zone->sample->source = std::move(source);
        zone->sample->file = juce::File("/tmp/benchmark-ten-minutes.wav");
        multiSample.AddKeyZone(zone);
        thumbnail = std::make_unique<Thumbnail>(formatManager, cache);
        thumbnail->SetSampleReader(new SampleAudioFormatReader(zone), 42);
        while(!thumbnail->isFullyLoaded())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::UndoManager undo;
    MultiSample multiSample{&undo};
    KeyZone::Ptr zone;
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache cache{10};
    std::unique_ptr<Thumbnail> thumbnail;
};

// Made at the first use; deleted by main while the framework still runs.
std::unique_ptr<Fixture> shared;

Fixture& Shared()
{
    if(shared == nullptr)
        shared = std::make_unique<Fixture>();
    return *shared;
}

// samplesInView frames from the middle of the sample (or the whole sample) over the 1000-pixel lanes.
void PaintLanes(benchmark::State& state, double samplesInView)
{
    auto& fixture = Shared();
    juce::Image image(juce::Image::ARGB, width, 2 * laneHeight, true);
    const double start = samplesInView >= frames ? 0.0 : (frames / 2) / (double) rate;
    const double end = start + samplesInView / rate;
    for(auto _ : state)
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        g.setColour(juce::Colours::white);
        for(int lane = 0; lane < 2; ++lane)
            fixture.thumbnail->drawChannel(g, {0, lane * laneHeight, width, laneHeight}, start, end, lane, 1.0f);
        benchmark::DoNotOptimize(image.getPixelAt(0, 0));
    }
    state.counters["samples_per_pixel"] = samplesInView / width;
}

void SingleSamples(benchmark::State& state)
{
    PaintLanes(state, 500.0);
}

void ColumnsAt100SamplesPerPixel(benchmark::State& state)
{
    PaintLanes(state, 100.0 * width);
}

void ColumnsAt250SamplesPerPixel(benchmark::State& state)
{
    PaintLanes(state, 250.0 * width);
}

void CachedSummaryOfTheWholeSample(benchmark::State& state)
{
    PaintLanes(state, frames);
}
} // namespace

BENCHMARK(SingleSamples)->Unit(benchmark::kMicrosecond);
BENCHMARK(ColumnsAt100SamplesPerPixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(ColumnsAt250SamplesPerPixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(CachedSummaryOfTheWholeSample)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    return 0;
}
