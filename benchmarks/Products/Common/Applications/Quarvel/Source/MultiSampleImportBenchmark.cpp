// The import of 520 audio files as multisamples (each read, turned into a multisample and written, all put in
// place after one sync), beside its anchor: the same 520 files' bytes written through temporary files with one
// sync, renamed, the folder synced. For comparison also the same bytes with a sync of each file and its folder,
// as every save of a single file does. The files lie in $QUARVEL_BENCHMARK_FOLDER, else /var/tmp: a tmpfs
// (often /tmp) makes every sync free.
#include "MultiSampleImport.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int numFiles = 520;
constexpr int framesPerFile = 4800;

juce::File folder;
juce::Array<juce::File> audioFiles;
std::vector<std::string> multisampleBytes; // what an import wrote, file by file
int runs = 0;

void WriteAudioFiles()
{
    const char* base = std::getenv("QUARVEL_BENCHMARK_FOLDER");
    std::string pattern = std::string(base != nullptr ? base : "/var/tmp") + "/qmiXXXXXX";
    if(mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    folder = juce::File(juce::String(pattern));
    juce::WavAudioFormat wav;
    juce::AudioBuffer<float> buffer(1, framesPerFile);
    for(int frame = 0; frame < framesPerFile; ++frame)
        buffer.setSample(0, frame, std::sin(frame * 0.05f) * 0.5f);
    for(int index = 1; index <= numFiles; ++index)
    {
        const juce::File file = folder.getChildFile("audio/Tone " + juce::String(index).paddedLeft('0', 3) + ".wav");
        file.getParentDirectory().createDirectory();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            stream != nullptr ? wav.createWriterFor(stream.get(), 48000.0, 1, 16, {}, 0) : nullptr);
        if(writer == nullptr)
            throw std::runtime_error("cannot write an audio file");
        stream.release();
        writer->writeFromAudioSampleBuffer(buffer, 0, framesPerFile);
        audioFiles.add(file);
    }
}

juce::File NextTarget()
{
    return folder.getChildFile("out/" + juce::String(runs++));
}

void RemoveTargets()
{
    folder.getChildFile("out").deleteRecursively();
}

void Import(benchmark::State& state)
{
    size_t written = 0;
    for(auto _ : state)
    {
        const auto result = Orvane::Common::MultiSampleImport::Import(nullptr, audioFiles, NextTarget(), "Bench");
        if(result.failed || result.created.size() != numFiles)
            state.SkipWithError("the import failed");
        state.PauseTiming();
        if(multisampleBytes.empty())
            for(const auto& path : result.created)
            {
                juce::MemoryBlock block;
                juce::File(path).loadFileAsData(block);
                multisampleBytes.emplace_back(static_cast<const char*>(block.getData()), block.getSize());
                written += block.getSize();
            }
        RemoveTargets();
        state.ResumeTiming();
    }
    state.counters["files"] = numFiles;
    state.counters["bytes"] = static_cast<double>(written);
}

bool WriteWhole(const std::string& path, const std::string& bytes)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if(descriptor < 0)
        return false;
    const bool written = ::write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(descriptor) == 0 && written;
}

bool Sync(const std::string& path, int flags)
{
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if(descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

// The same bytes, files and renames as the import; oneSync: one syncfs before the renames and one sync of the
// folder after them, else each file synced before its rename and the folder after it.
void WriteSameBytes(benchmark::State& state, bool oneSync)
{
    if(multisampleBytes.size() != numFiles)
    {
        state.SkipWithError("run the import first");
        return;
    }
    for(auto _ : state)
    {
        const std::string target = NextTarget().getFullPathName().toStdString();
        juce::File(target).createDirectory();
        bool ok = true;
        std::vector<std::pair<std::string, std::string>> renames;
        for(int index = 0; index < numFiles; ++index)
        {
            const std::string path = target + "/Tone " + std::to_string(index) + ".velkmultisample";
            const std::string temporary = target + "/.Tone " + std::to_string(index) + ".tmp";
            ok = WriteWhole(temporary, multisampleBytes[index]) && ok;
            if(!oneSync)
                ok = Sync(temporary, O_RDONLY) && ::rename(temporary.c_str(), path.c_str()) == 0 &&
                     Sync(target, O_RDONLY | O_DIRECTORY) && ok;
            else
                renames.emplace_back(temporary, path);
        }
        if(oneSync)
        {
            const int descriptor = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ok = descriptor >= 0 && ::syncfs(descriptor) == 0 && ok;
            if(descriptor >= 0)
                ::close(descriptor);
            for(const auto& [from, to] : renames)
                ok = ::rename(from.c_str(), to.c_str()) == 0 && ok;
            ok = Sync(target, O_RDONLY | O_DIRECTORY) && ok;
        }
        if(!ok)
            state.SkipWithError("a write failed");
        state.PauseTiming();
        RemoveTargets();
        state.ResumeTiming();
    }
    state.counters["files"] = numFiles;
}

void AnchorSameBytesOneSync(benchmark::State& state)
{
    WriteSameBytes(state, true);
}

void SameBytesSyncEachFile(benchmark::State& state)
{
    WriteSameBytes(state, false);
}

BENCHMARK(Import)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(AnchorSameBytesOneSync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SameBytesSyncEachFile)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    WriteAudioFiles();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only ever the folder made above.
    if(folder.getFileName().startsWith("qmi") && folder.isDirectory())
        folder.deleteRecursively();
    return 0;
}
