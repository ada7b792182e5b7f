// Header-only loading of 128 audio files and the planning of their import as key zones, next to a plain read of
// the same headers through the framework's audio format manager.
#include "KeyZonePlanner.h"
#include "MultiSample.h"
#include "SampleSource.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace
{
// Also bounds the key: WriteFiles uses the file's index as its MIDI note number, and 0 to 127 is
// the whole note range, so a larger count would need another way to choose keys.
constexpr int numFiles = 128;
constexpr int framesPerFile = 48000;

// WriteFiles fills both of these before the first benchmark runs; the benchmarks only read them,
// so each measures the same files.
juce::File folder;
juce::Array<juce::File> files;

void WriteFiles()
{
    // A writable array, because mkdtemp replaces the six X characters in place. RemoveFiles checks
    // for the same prefix, so the two must change together.
    char pattern[] = "/tmp/qbXXXXXX";
    if(mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    folder = juce::File(juce::String(pattern));
    juce::WavAudioFormat wav;
    juce::AudioBuffer<float> buffer(1, framesPerFile);
    for(int frame = 0; frame < framesPerFile; ++frame)
        buffer.setSample(0, frame, std::sin(frame * 0.05f) * 0.5f);
    for(int index = 0; index < numFiles; ++index)
    {
        // Every other file carries its key in a sampler chunk, the rest in the file name.
        juce::StringPairArray metadata;
        // Index 60 gives "Sample60_x.wav" with 60 as MidiUnityNote; index 61 gives "Sample
        // C#4.wav" without metadata, since octave 4 is the one that holds middle C (note 60).
        juce::String name = "Sample" + juce::String(index) + "_x.wav";
        if(index % 2 == 0)
            metadata.set("MidiUnityNote", juce::String(index));
        else
            name = "Sample " + juce::MidiMessage::getMidiNoteName(index, true, true, 4) + ".wav";
        const juce::File file = folder.getChildFile(name);
        auto stream = file.createOutputStream();
        if(stream == nullptr)
            throw std::runtime_error("cannot write an audio file");
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 1, 16, metadata, 0));
        if(writer == nullptr)
            throw std::runtime_error("cannot write an audio file");
        // The writer owns the stream once it exists, so the pointer lets go here to avoid a double
        // delete. Until then the pointer keeps ownership, so the throw above still frees the
        // stream.
        stream.release();
        writer->writeFromAudioSampleBuffer(buffer, 0, framesPerFile);
        files.add(file);
    }
}

void RemoveFiles()
{
    // Only ever the folder made above, which lies in /tmp.
    if(folder.getFullPathName().startsWith("/tmp/qb") && folder.isDirectory())
        folder.deleteRecursively();
}

/** Sends standard output to /dev/null for its lifetime: the auto-map prints a line per zone boundary. */
class QuietStandardOutput
{
public:
    QuietStandardOutput()
    {
        // Text buffered so far must leave before the descriptor changes, or it would end up in
        // /dev/null too.
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if(null >= 0)
        {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStandardOutput()
    {
        // Pushes out what was printed during the lifetime while descriptor 1 still points at
        // /dev/null; flushed after the dup2, it would show up on the real output.
        std::fflush(stdout);
        if(saved >= 0)
        {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }

private:
    int saved = -1;
};

void PlainJuceHeaderRead(benchmark::State& state)
{
    // Set up outside the loop, so that registering the formats is not timed.
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    for(auto _ : state)
    {
        juce::int64 totalFrames = 0;
        for(const juce::File& file : files)
        {
            std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(file));
            if(reader != nullptr)
                totalFrames += reader->lengthInSamples + reader->metadataValues.size();
        }
        benchmark::DoNotOptimize(totalFrames);
    }
    // The rate multiplies the value by the iterations and divides by the time: 10 passes over 128
    // files in one second give 1280 files/s.
    state.counters["files/s"] = benchmark::Counter(double(numFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(PlainJuceHeaderRead)->Unit(benchmark::kMillisecond);

void SampleSourceHeaderRead(benchmark::State& state)
{
    for(auto _ : state)
    {
        // An int is wide enough: 128 files of 48000 frames add up to 6,144,000.
        int totalFrames = 0;
        for(const juce::File& file : files)
        {
            Orvane::Common::SampleSource source;
            if(source.ReadFromAudioFile(file, false))
                totalFrames += source.numFrames;
        }
        benchmark::DoNotOptimize(totalFrames);
    }
    state.counters["files/s"] = benchmark::Counter(double(numFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(SampleSourceHeaderRead)->Unit(benchmark::kMillisecond);

// The whole plan for a new multisample: a zone per file, headers read, keys detected, zones auto-mapped.
void PlanImportIntoNewMultiSample(benchmark::State& state)
{
    // Declared before the multisample that gets its address, so it is destroyed after it.
    juce::UndoManager undoManager;
    Orvane::Common::MultiSample multiSample(&undoManager);
    Orvane::Common::KeyZonePlan plan;
    bool planned = true;
    {
        // Wraps the whole loop, so the redirection itself is not timed and output is restored
        // before the result is checked.
        QuietStandardOutput quiet;
        for(auto _ : state)
        {
            juce::StringArray invalid;
            // The call stands left of &&, so it runs in every pass, even after a failure, and one
            // failed pass keeps the flag false.
            planned =
                Orvane::Common::KeyZonePlanner::BuildPlanForImport(multiSample, plan, files, false, invalid, -1) &&
                planned;
        }
    }
    // The plan object is reused by all passes, so the count also shows that ranges do not pile up
    // from one pass to the next.
    if(!planned || plan.ranges.size() != numFiles)
        state.SkipWithError("the plan failed");
    state.counters["files/s"] = benchmark::Counter(double(numFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(PlanImportIntoNewMultiSample)->Unit(benchmark::kMillisecond);

// Adding 32 files beside 64 one-key zones: the free-key search and placement, headers read, no auto-map.
void PlanImportBesideExistingZones(benchmark::State& state)
{
    juce::UndoManager undoManager;
    Orvane::Common::MultiSample multiSample(&undoManager);
    // Takes the even keys 0 to 126, which leaves 64 odd keys free, enough for the 32 files.
    for(int key = 0; key < 128; key += 2)
    {
        auto zone = multiSample.CreateKeyZone();
        zone->bottomKey = key;
        zone->topKey = key;
        multiSample.AddKeyZone(zone);
    }
    const juce::Array<juce::File> someFiles(files.getRawDataPointer(), 32);
    Orvane::Common::KeyZonePlan plan;
    bool planned = true;
    for(auto _ : state)
    {
        juce::StringArray invalid;
        planned =
            Orvane::Common::KeyZonePlanner::BuildPlanForImport(multiSample, plan, someFiles, false, invalid, -1) &&
            planned;
    }
    // The plan is expected to hold the existing zones as well as the new ones, 96 ranges in all.
    if(!planned || plan.ranges.size() != 64 + 32)
        state.SkipWithError("the plan failed");
    state.counters["files/s"] = benchmark::Counter(32.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(PlanImportBesideExistingZones)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    // Leaves before WriteFiles, so a mistyped option creates no folder.
    if(benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    WriteFiles();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveFiles();
    return 0;
}
