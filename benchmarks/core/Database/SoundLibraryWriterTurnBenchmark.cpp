// Two processes write to one library back to back, 100 small imports each: the longest and the median wait of a
// write for the writer lock, beside its anchor, the longest time the lock was held by one write (a writer that gets
// its turn waits about one write of the other). Prints both, in milliseconds, and how many writes failed.

#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "StoredSounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace writerTurnFs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Writes = 100;

// What one process measured, sent to the parent through a pipe.
struct WriterFigures
{
    double longestWaitMs = 0;
    double medianWaitMs = 0;
    double longestHoldMs = 0;
    int failed = 0;
};

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The bytes of every stored sound file below the folder.
std::vector<std::string> ReadSounds(const writerTurnFs::path& folder)
{
    std::vector<std::string> sounds;
    for(const auto& entry : writerTurnFs::recursive_directory_iterator(folder))
        if(entry.is_regular_file())
        {
            std::ifstream in(entry.path(), std::ios::binary);
            sounds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return sounds;
}

// One process's writes: each takes the writer lock (timed), then imports one sound under it (the lock held).
WriterFigures Write(const writerTurnFs::path& root, const std::vector<std::string>& sounds, int ready, int go)
{
    WriterFigures figures;
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
    const bool setUp = library->SetUp();
    char byte = 0;
    (void) !::write(ready, &byte, 1);
    (void) !::read(go, &byte, 1);
    if(!setUp)
    {
        figures.failed = Writes;
        return figures;
    }
    std::vector<double> waits;
    for(const std::string& sound : sounds)
    {
        const auto start = Clock::now();
        const Orvane::SoundLibrary::WriteLock writing = library->LockForWriting("benchmark write");
        const auto taken = Clock::now();
        Orvane::SoundLibraryBase::ImportOption option;
        Orvane::SoundLibraryBase::ImportResult result;
        if(!writing || !library->ImportFromBuffer(sound, option, result))
            ++figures.failed;
        waits.push_back(Milliseconds(taken - start));
        figures.longestHoldMs = std::max(figures.longestHoldMs, Milliseconds(Clock::now() - taken));
    }
    std::sort(waits.begin(), waits.end());
    figures.longestWaitMs = waits.back();
    figures.medianWaitMs = waits[waits.size() / 2];
    return figures;
}
} // namespace

int main()
{
    std::string pattern = (writerTurnFs::temp_directory_path() / "quarvel-writer-turn-bench-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const writerTurnFs::path folder = pattern;
    const writerTurnFs::path root = folder / "root";
    std::vector<std::string> sounds[2];
    for(int process = 0; process < 2; ++process)
    {
        BenchmarkSupport::WriteStoredSounds(folder / std::to_string(process), Writes);
        sounds[process] = ReadSounds(folder / std::to_string(process));
    }
    {
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        if(!Orvane::SoundLibrary::GetInstance()->SetUp())
            return 1;
        delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
    }

    int ready[2], go[2], report[2];
    if(::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(report) != 0)
        return 1;
    pid_t children[2];
    for(int process = 0; process < 2; ++process)
    {
        children[process] = ::fork();
        if(children[process] == 0)
        {
            const WriterFigures figures = Write(root, sounds[process], ready[1], go[0]);
            (void) !::write(report[1], &figures, sizeof(figures));
            ::_exit(0);
        }
    }
    char bytes[2];
    if(::read(ready[0], bytes, 1) != 1 || ::read(ready[0], bytes + 1, 1) != 1 || ::write(go[1], bytes, 2) != 2)
        return 1;
    WriterFigures all;
    for(int process = 0; process < 2; ++process)
    {
        WriterFigures figures;
        if(::read(report[0], &figures, sizeof(figures)) != (ssize_t) sizeof(figures))
            return 1;
        all.longestWaitMs = std::max(all.longestWaitMs, figures.longestWaitMs);
        all.medianWaitMs = std::max(all.medianWaitMs, figures.medianWaitMs);
        all.longestHoldMs = std::max(all.longestHoldMs, figures.longestHoldMs);
        all.failed += figures.failed;
    }
    for(const pid_t child : children)
        ::waitpid(child, nullptr, 0);

    std::printf("writer lock, two processes writing %d times each back to back: longest wait %.1f ms, median wait "
                "%.1f ms (the larger of the two processes'), %d writes failed\n",
                Writes, all.longestWaitMs, all.medianWaitMs, all.failed);
    std::printf("anchor: the longest one write held the lock: %.1f ms\n", all.longestHoldMs);
    writerTurnFs::remove_all(folder);
    return 0;
}
