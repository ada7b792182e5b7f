// The first file read of a new process (ReadRecordWithFile of one row, the library opened afresh) beside a
// committed journal of 1,000, 10,000, 100,000 and 1,000,000 entries left waiting, written by the library's own
// journal writer (entries, key table, sync, mark), beside the same read with nothing waiting, in one run: its
// processor time, its wall time and the memory the process keeps for it, each the median of several processes.
// Also the writer's time for its key table and the bytes the table adds.

#include "Database/ImportJournal.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "StoredSounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace firstReadFs = std::filesystem;

constexpr int Rows = 100;
constexpr int Processes = 7;

struct FirstRead
{
    double processorMs = 0;
    double wallMs = 0;
    double heapMB = 0; // kept on the heap after the read
    double residentMB = 0;
};

double ProcessSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

double ResidentBytes()
{
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if(statm == nullptr)
        return 0;
    if(std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return (double) resident * (double) ::sysconf(_SC_PAGESIZE);
}

// The first read of a new process that opens the library afresh.
FirstRead FirstReadOfNewProcess(const firstReadFs::path& root, int64_t row)
{
    int report[2];
    if(::pipe(report) != 0)
        std::abort();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if(child == 0)
    {
        ::close(report[0]);
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
        if(!library->SetUp())
            ::_exit(2);
        FirstRead read;
        const double heap = (double) mallinfo2().uordblks, resident = ResidentBytes();
        const double processor = ProcessSeconds();
        const auto start = std::chrono::steady_clock::now();
        Orvane::SoundLibraryBase::Record record;
        std::string bytes;
        bool found = false;
        if(!library->ReadRecordWithFile(row, record, bytes, found) || !found)
            ::_exit(3);
        read.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        read.processorMs = (ProcessSeconds() - processor) * 1e3;
        read.heapMB = ((double) mallinfo2().uordblks - heap) / 1e6;
        read.residentMB = (ResidentBytes() - resident) / 1e6;
        (void) !::write(report[1], &read, sizeof(read));
        ::_exit(0);
    }
    ::close(report[1]);
    FirstRead read;
    const bool got = ::read(report[0], &read, sizeof(read)) == (ssize_t) sizeof(read);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if(!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::fprintf(stderr, "the reading process failed (status %d)\n", status);
        std::abort();
    }
    return read;
}

// The median of each figure over so many new processes.
FirstRead MedianFirstRead(const firstReadFs::path& root, int64_t row)
{
    std::vector<FirstRead> reads;
    for(int k = 0; k < Processes; ++k)
        reads.push_back(FirstReadOfNewProcess(root, row));
    const auto median = [&](double FirstRead::*field)
    {
        std::vector<double> values;
        for(const FirstRead& read : reads)
            values.push_back(read.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(&FirstRead::processorMs), median(&FirstRead::wallMs), median(&FirstRead::heapMB),
            median(&FirstRead::residentMB)};
}
} // namespace

int main()
{
    std::string pattern = (firstReadFs::temp_directory_path() / "quarvel-first-read-bench-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const firstReadFs::path folder = pattern;
    Orvane::SoundLibrary* library = BenchmarkSupport::ImportedLibrary(folder, Rows);
    const firstReadFs::path root = folder / "root";
    const std::string libraryFolder = library->GetLibraryFolder().toString();
    std::vector<std::string> targets;
    for(int k = 0; k < 1000000; ++k)
        targets.push_back(
            library->GetFilePathForUuid(Poco::UUIDGenerator::defaultGenerator().createRandom()).toString());
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();

    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("first read of a new process, median of %d processes each; load %.1f, %ld processors online\n",
                Processes, load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    double previous = 0;
    for(const int entries : {1000, 10000, 100000, 1000000})
    {
        // The run's journal, its lock held here (a live run's, which a set-up leaves alone).
        Orvane::ImportJournal journal;
        if(!journal.Create(libraryFolder))
            std::abort();
        for(int k = 0; k < entries; ++k)
            if(!journal.Append({targets[(size_t) k],
                                Orvane::ImportJournal::StagedFilePath(targets[(size_t) k], journal.Run(), (size_t) k),
                                std::string()}))
                std::abort();
        if(!journal.Flush())
            std::abort();
        const double entriesBytes = (double) firstReadFs::file_size(journal.Path());
        const auto tableStart = std::chrono::steady_clock::now();
        if(!journal.WriteKeyTable())
            std::abort();
        const double tableMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tableStart).count();
        if(!journal.Sync() || !journal.MarkCommitted(1ll << 40) || !journal.Sync())
            std::abort();
        const double journalBytes = (double) firstReadFs::file_size(journal.Path());

        const FirstRead waiting = MedianFirstRead(root, 1 + entries % Rows);
        journal.Remove();
        const FirstRead idle = MedianFirstRead(root, 1 + entries % Rows);
        std::printf("a committed journal of %7d entries (%.1f MB, its key table %.1f %% more, written in %.1f ms): "
                    "processor %.2f ms, wall %.2f ms, heap +%.2f MB, resident +%.2f MB; anchor, nothing waiting: "
                    "processor %.2f ms, wall %.2f ms, heap +%.2f MB, resident +%.2f MB",
                    entries, journalBytes / 1e6, (journalBytes - entriesBytes) / entriesBytes * 100, tableMs,
                    waiting.processorMs, waiting.wallMs, waiting.heapMB, waiting.residentMB, idle.processorMs,
                    idle.wallMs, idle.heapMB, idle.residentMB);
        if(previous > 0)
            std::printf("; x%.2f the processor time at a tenth of the entries", waiting.processorMs / previous);
        std::printf("\n");
        previous = waiting.processorMs;
    }
    ::getloadavg(load, 3);
    std::printf("load at the end %.1f\n", load[0]);
    firstReadFs::remove_all(folder);
    return 0;
}
