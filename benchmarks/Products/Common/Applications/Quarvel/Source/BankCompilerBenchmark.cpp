// Compiling and exporting a bank of about 400 MB of generated 16-bit stereo audio (pauses set to 0), each next to
// `cp` + `sync` of the same audio files in the same rounds, with the job's own peak resident memory. The compile's
// files are fsync'ed (with their folder) before its time stops, as the anchor's copies are: "ratio" compares equal
// durability; "ratio_without_output_sync" leaves the compile's sync out and is shown only beside it. Each side's
// output is removed after its time stops.

#include "TransferBankThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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
double sOutputSyncSeconds = 0; // the part of the last compile's time spent syncing its files
juce::File sCompileFolder;     // the last compile's files, removed after its time stops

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

/** The process's resident memory now and at its peak since the last Reset, from the kernel's own counters. Reset
    starts a new peak at the present figure (Linux: "5" written to /proc/self/clear_refs), so that each job reports
    its own peak and not one left by an earlier job. */
class PeakMemory
{
public:
    static bool Reset()
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.close();
        return !clear.fail();
    }
    static int64_t ResidentBytes() { return StatusBytes("VmRSS:"); }
    static int64_t PeakBytes() { return StatusBytes("VmHWM:"); }

private:
    static int64_t StatusBytes(const std::string& key)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while(std::getline(status, line))
            if(line.rfind(key, 0) == 0)
                return std::atoll(line.c_str() + key.size()) * 1024; // kilobytes
        return 0;
    }
};

struct Job
{
    double seconds = 0;
    double syncSeconds = 0; // of seconds, the time spent syncing the job's output
    int64_t peakBytes = 0;  // the process's resident peak during the job
    int64_t addedBytes = 0; // that peak above the resident memory at the job's start
};

Job RunJob(const std::function<bool()>& job, bool& ok)
{
    Job result;
    sOutputSyncSeconds = 0;
    PeakMemory::Reset();
    const int64_t before = PeakMemory::ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    ok = job() && ok;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.syncSeconds = sOutputSyncSeconds;
    result.peakBytes = PeakMemory::PeakBytes();
    result.addedBytes = result.peakBytes - before;
    return result;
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

// Runs a program with its arguments, without a shell; true when it ends with status 0.
bool Run(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for(auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    return posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
           waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `cp` of the bank's audio files into a new folder, then `sync` of the copies: the same bytes read and on the disk.
bool CopyAndSync()
{
    const juce::File target = sFolder.getChildFile("copy");
    target.createDirectory();
    std::vector<std::string> copy{"cp"}, sync{"sync"};
    for(int index = 0; index < numFiles; ++index)
    {
        const juce::String name = "audio" + juce::String(index) + ".wav";
        copy.push_back(sFolder.getChildFile("audio").getChildFile(name).getFullPathName().toStdString());
        sync.push_back(target.getChildFile(name).getFullPathName().toStdString());
    }
    copy.push_back(target.getFullPathName().toStdString());
    return Run(copy) && Run(sync);
}

// fsync of every file the compile made, then of their folder: what `sync` does for the anchor's copies.
bool SyncOutput(const BankEditorComponent::TransferBankThread& thread, const juce::File& work)
{
    bool ok = true;
    std::vector<juce::File> files;
    for(const auto& part : thread.GetParts())
        files.push_back(part.second);
    files.push_back(work);
    for(const juce::File& file : files)
    {
        const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        ok = descriptor >= 0 && ::fsync(descriptor) == 0 && ok;
        if(descriptor >= 0)
            ::close(descriptor);
    }
    return ok;
}

// The copies of the anchor and the files of a compile, once their times have stopped.
void RemoveOutputs()
{
    sFolder.getChildFile("copy").deleteRecursively();
    if(sCompileFolder != juce::File())
        sCompileFolder.deleteRecursively();
    sCompileFolder = juce::File();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/** Each round runs the job and `cp` + `sync` of the audio files, in alternating order, and the counters give the
    medians: the job's rate over the PCM bytes, the anchor's rate, their ratio, and the job's own peak memory. */
void AgainstCopyAndSync(benchmark::State& state, const std::function<bool()>& job)
{
    std::vector<double> jobSeconds, unsyncedSeconds, copySeconds, peaks, added;
    bool ok = true;
    for(auto _ : state)
    {
        Job run, copy;
        if(jobSeconds.size() % 2 == 0)
        {
            copy = RunJob(CopyAndSync, ok);
            RemoveOutputs();
            run = RunJob(job, ok);
            RemoveOutputs();
        }
        else
        {
            run = RunJob(job, ok);
            RemoveOutputs();
            copy = RunJob(CopyAndSync, ok);
            RemoveOutputs();
        }
        jobSeconds.push_back(run.seconds);
        unsyncedSeconds.push_back(run.seconds - run.syncSeconds);
        copySeconds.push_back(copy.seconds);
        peaks.push_back(double(run.peakBytes));
        added.push_back(double(run.addedBytes));
        state.SetIterationTime(run.seconds);
    }
    if(!ok)
        state.SkipWithError("a run failed");
    const double mb = double(sPcmBytes) / 1e6;
    state.counters["job_MBps"] = mb / Median(jobSeconds);
    state.counters["cp_sync_MBps"] = mb / Median(copySeconds);
    state.counters["ratio"] = Median(copySeconds) / Median(jobSeconds);
    if(Median(unsyncedSeconds) != Median(jobSeconds))
        state.counters["ratio_without_output_sync"] = Median(copySeconds) / Median(unsyncedSeconds);
    state.counters["job_peak_MB"] = Median(peaks) / 1e6;
    state.counters["job_added_MB"] = Median(added) / 1e6;
}

void CompileBank(benchmark::State& state)
{
    AgainstCopyAndSync(state,
                       []
                       {
                           juce::File work;
                           Thread::CreateTemporaryFolder(sFolder.getChildFile("work"), work);
                           auto thread = MakeThread(work);
                           thread->SetTotalBytes(Thread::EstimateBankBytes(sBank));
                           bool compiled = thread->CreateBankFiles();
                           const auto syncStart = std::chrono::steady_clock::now();
                           compiled = SyncOutput(*thread, work) && compiled;
                           sOutputSyncSeconds =
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - syncStart).count();
                           sCompileFolder = work;
                           return compiled;
                       });
}

void ExportBank(benchmark::State& state)
{
    juce::File work;
    Thread::CreateTemporaryFolder(sFolder.getChildFile("work"), work);
    auto thread = MakeThread(work);
    if(!thread->CreateBankFiles())
        state.SkipWithError("compile failed");
    const juce::File exported = sFolder.getChildFile("Benchmark.velkcompiledbank");
    thread->SetExportFilePath(exported.getFullPathName());
    AgainstCopyAndSync(state, [&] { return thread->CombineIntoSingleBankFile(); });
    work.deleteRecursively();
    exported.deleteFile();
}

BENCHMARK(CompileBank)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ExportBank)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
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
