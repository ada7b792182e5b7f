// Compiling and exporting a bank of about 400 MB of generated 16-bit stereo audio (pauses set to 0), next to `cp`
// of the same audio files. Each figure carries the peak resident memory of the process so far.

#include "TransferBankThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
using Orvane::Common::BankEditorComponent;
using Orvane::Common::MultiSample;
using Thread = BankEditorComponent::TransferBankThread;

constexpr int numFiles = 8;
constexpr int framesPerFile = 12500000; // 50,000,000 bytes of stereo 16-bit data each
constexpr int zonesPerMultiSample = 4;

juce::File sFolder;
juce::UndoManager sUndoManager;
juce::OwnedArray<MultiSample> sBank;
int64_t sPcmBytes = 0;

void PutLe(std::vector<char>& bytes, size_t at, uint32_t value, int size)
{
    for(int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

bool WriteWav(const juce::File& file, int frames, int seed)
{
    std::vector<char> header(44);
    const uint32_t dataBytes = uint32_t(frames) * 4;
    std::memcpy(header.data(), "RIFF", 4);
    PutLe(header, 4, 36 + dataBytes, 4);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    PutLe(header, 16, 16, 4);
    PutLe(header, 20, 1, 2);
    PutLe(header, 22, 2, 2);
    PutLe(header, 24, 48000, 4);
    PutLe(header, 28, 48000 * 4, 4);
    PutLe(header, 32, 4, 2);
    PutLe(header, 34, 16, 2);
    std::memcpy(header.data() + 36, "data", 4);
    PutLe(header, 40, dataBytes, 4);

    juce::FileOutputStream out(file);
    if(!out.openedOk() || !out.write(header.data(), header.size()))
        return false;
    std::vector<int16_t> chunk(1 << 20);
    uint32_t state = uint32_t(seed) * 2654435761u + 1;
    for(int64_t left = int64_t(frames) * 2; left > 0; left -= int64_t(chunk.size()))
    {
        for(auto& value : chunk)
        {
            state = state * 196314165u + 907633515u;
            value = static_cast<int16_t>(state >> 16);
        }
        const size_t count = size_t(std::min<int64_t>(left, int64_t(chunk.size())));
        if(!out.write(chunk.data(), count * sizeof(int16_t)))
            return false;
    }
    out.flush();
    return out.getStatus().wasOk();
}

bool SetUp()
{
    char pattern[] = "/tmp/bankbenchXXXXXX";
    if(mkdtemp(pattern) == nullptr)
        return false;
    sFolder = juce::File(juce::String(pattern));
    MultiSample* multiSample = nullptr;
    for(int index = 0; index < numFiles; ++index)
    {
        const juce::File file = sFolder.getChildFile("audio").getChildFile("audio" + juce::String(index) + ".wav");
        file.getParentDirectory().createDirectory();
        if(!WriteWav(file, framesPerFile, index))
            return false;
        if(index % zonesPerMultiSample == 0)
        {
            multiSample = sBank.add(new MultiSample(&sUndoManager));
            multiSample->name = "Generated";
        }
        auto zone = multiSample->CreateKeyZone();
        // Headers only: the compile loads each sample's audio when it needs it and releases it afterwards.
        if(!zone->sample->ReadFromAudioFile(file, true, false))
            return false;
        multiSample->AddKeyZone(zone);
        sPcmBytes += int64_t(framesPerFile) * 4;
    }
    return true;
}

double PeakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

std::unique_ptr<Thread> MakeThread(const juce::File& work)
{
    auto thread = std::make_unique<Thread>(nullptr, nullptr);
    thread->pauseAfterMultiSampleMs = 0;
    thread->pauseBeforeTransferMs = 0;
    thread->pauseAfterCleanUpMs = 0;
    thread->SetBank(&sBank, "Benchmark", "Bench", "");
    thread->SetTemporaryFolder(work);
    return thread;
}

void CompileBank(benchmark::State& state)
{
    for(auto _ : state)
    {
        state.PauseTiming();
        juce::File work;
        Thread::CreateTemporaryFolder(sFolder.getChildFile("work"), work);
        auto thread = MakeThread(work);
        thread->SetTotalBytes(Thread::EstimateBankBytes(sBank));
        state.ResumeTiming();
        if(!thread->CreateBankFiles())
            state.SkipWithError("compile failed");
        state.PauseTiming();
        work.deleteRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * sPcmBytes);
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}

void ExportBank(benchmark::State& state)
{
    juce::File work;
    Thread::CreateTemporaryFolder(sFolder.getChildFile("work"), work);
    auto thread = MakeThread(work);
    if(!thread->CreateBankFiles())
        state.SkipWithError("compile failed");
    thread->SetExportFilePath(sFolder.getChildFile("Benchmark.velkcompiledbank").getFullPathName());
    for(auto _ : state)
        if(!thread->CombineIntoSingleBankFile())
            state.SkipWithError("export failed");
    work.deleteRecursively();
    sFolder.getChildFile("Benchmark.velkcompiledbank").deleteFile();
    state.SetBytesProcessed(state.iterations() * sPcmBytes);
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}

// `cp` of the same audio files into a new folder, started without a shell.
void CopyWithCp(benchmark::State& state)
{
    const juce::File target = sFolder.getChildFile("copy");
    std::vector<std::string> arguments{"cp"};
    for(int index = 0; index < numFiles; ++index)
        arguments.push_back(sFolder.getChildFile("audio")
                                .getChildFile("audio" + juce::String(index) + ".wav")
                                .getFullPathName()
                                .toStdString());
    arguments.push_back(target.getFullPathName().toStdString());
    std::vector<char*> argv;
    for(auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    for(auto _ : state)
    {
        state.PauseTiming();
        target.deleteRecursively();
        target.createDirectory();
        state.ResumeTiming();
        pid_t child = 0;
        int status = 0;
        if(posix_spawnp(&child, "cp", nullptr, nullptr, argv.data(), environ) != 0 ||
           waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("cp failed");
    }
    target.deleteRecursively();
    state.SetBytesProcessed(state.iterations() * sPcmBytes);
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}

BENCHMARK(CompileBank)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExportBank)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyWithCp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    juce::MessageManager::getInstance();
    benchmark::Initialize(&argc, argv);
    const bool ready = SetUp();
    if(ready)
        benchmark::RunSpecifiedBenchmarks();
    else
        std::fprintf(stderr, "cannot generate the audio files\n");
    sBank.clear();
    // Only the folder made by SetUp, which lies in /tmp.
    if(sFolder.getFullPathName().startsWith("/tmp/bankbench"))
        sFolder.deleteRecursively();
    benchmark::Shutdown();
    juce::MessageManager::deleteInstance();
    return ready ? 0 : 1;
}
