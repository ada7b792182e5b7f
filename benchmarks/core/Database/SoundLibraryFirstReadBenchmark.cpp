// The first file read of a new process (ReadRecordWithFile of one row, the library opened afresh) beside a
// committed journal of 1,000, 10,000, 100,000 and 1,000,000 entries left waiting, written by the library's own
// journal writer (entries, key table, sync, mark), beside the same read with nothing waiting, in one run: its
// processor time, its wall time and the memory the process keeps for it, each the median of several processes.
// Also the writer's time for its key table and the bytes the table adds.
// Then the first read of a new process after a writer was killed at its commit: a child tags every sound of a
// library of 1,000 and 10,000 sounds (more with --killed-writer-rows=1000,10000,100000) and is killed once its rows
// have committed, before any file takes its place; a new process then sets the library up and exports one sound
// (ExportToBuffer). Printed: the wall and processor time and the growth of the peak resident memory of its set-up
// and of its first read; beside them SQLite's own part, the first read of the same database, WAL and shared memory
// (copied) through the sqlite3 C API, whose connection recovers the killed writer's WAL as the library's does; and
// the same new process once nothing waits. --killed-writer-only skips the journal table above.

#include "Database/ImportJournal.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "StoredSounds.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <poll.h>
#include <sqlite3.h>
#include <string>
#include <string_view>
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

// Runs measure in a new process (forked) and returns what it reports; the benchmark ends when it fails.
template <typename Report>
Report InNewProcess(const std::function<bool(Report&)>& measure)
{
    int report[2];
    if(::pipe(report) != 0)
        std::abort();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if(child == 0)
    {
        ::close(report[0]);
        Report figures;
        if(!measure(figures))
            ::_exit(3);
        (void) !::write(report[1], &figures, sizeof(figures));
        ::_exit(0);
    }
    ::close(report[1]);
    Report figures;
    const bool got = ::read(report[0], &figures, sizeof(figures)) == (ssize_t) sizeof(figures);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if(!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::fprintf(stderr, "a measuring process failed (status %d)\n", status);
        std::abort();
    }
    return figures;
}

// The first read of a new process that opens the library afresh.
FirstRead FirstReadOfNewProcess(const firstReadFs::path& root, int64_t row)
{
    return InNewProcess<FirstRead>(
        [&](FirstRead& read)
        {
            Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
            Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
            if(!library->SetUp())
                return false;
            const double heap = (double) mallinfo2().uordblks, resident = ResidentBytes();
            const double processor = ProcessSeconds();
            const auto start = std::chrono::steady_clock::now();
            Orvane::SoundLibraryBase::Record record;
            std::string bytes;
            bool found = false;
            if(!library->ReadRecordWithFile(row, record, bytes, found) || !found)
                return false;
            read.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            read.processorMs = (ProcessSeconds() - processor) * 1e3;
            read.heapMB = ((double) mallinfo2().uordblks - heap) / 1e6;
            read.residentMB = (ResidentBytes() - resident) / 1e6;
            return true;
        });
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

// A figure of the resident memory in /proc/self/status ("VmRSS:", "VmHWM:"), in bytes.
double StatusBytes(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if(status == nullptr)
        return 0;
    char line[256];
    double bytes = 0;
    while(std::fgets(line, sizeof(line), status) != nullptr)
        if(std::strncmp(line, field, std::strlen(field)) == 0)
            bytes = std::atof(line + std::strlen(field)) * 1024;
    std::fclose(status);
    return bytes;
}

// One measured step of a new process: its time and how far its peak resident memory rose above what the process
// held as it began.
struct Step
{
    double wallMs = 0;
    double processorMs = 0;
    double peakMB = 0;
};

class StepTimer
{
public:
    StepTimer()
    {
        // Writing 5 resets the peak resident memory (VmHWM) to the present one.
        if(FILE* clear = std::fopen("/proc/self/clear_refs", "w"))
        {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        resident = StatusBytes("VmRSS:");
        processor = ProcessSeconds();
        start = std::chrono::steady_clock::now();
    }

    Step Done() const
    {
        Step step;
        step.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        step.processorMs = (ProcessSeconds() - processor) * 1e3;
        step.peakMB = (StatusBytes("VmHWM:") - resident) / 1e6;
        return step;
    }

private:
    double resident = 0, processor = 0;
    std::chrono::steady_clock::time_point start;
};

struct SetUpAndRead
{
    Step setUp, read;
};

// A new process sets the library up, then exports the row's stored file.
SetUpAndRead LibraryFirstExport(const firstReadFs::path& root, int64_t row)
{
    return InNewProcess<SetUpAndRead>(
        [&](SetUpAndRead& figures)
        {
            Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
            Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
            const StepTimer setUp;
            if(!library->SetUp())
                return false;
            figures.setUp = setUp.Done();
            const StepTimer read;
            std::string buffer;
            if(!library->ExportToBuffer(row, &buffer, false) || buffer.empty())
                return false;
            figures.read = read.Done();
            return true;
        });
}

// SQLite alone: a new process's first read of the row through the sqlite3 C API, on a copy of the database file
// with its WAL and shared memory as the killed writer left them. The connection is not closed (a close would
// checkpoint): the process ends.
Step SQLiteFirstRead(const firstReadFs::path& database, int64_t row)
{
    return InNewProcess<Step>(
        [&](Step& figures)
        {
            const StepTimer read;
            sqlite3* connection = nullptr;
            if(sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
                return false;
            sqlite3_stmt* statement = nullptr;
            if(sqlite3_prepare_v2(connection, "SELECT * FROM Sounds WHERE rowid = ?", -1, &statement, nullptr) !=
                   SQLITE_OK ||
               sqlite3_bind_int64(statement, 1, row) != SQLITE_OK || sqlite3_step(statement) != SQLITE_ROW)
            {
                std::fprintf(stderr, "sqlite3: %s\n", sqlite3_errmsg(connection));
                return false;
            }
            sqlite3_finalize(statement);
            figures = read.Done();
            return true;
        });
}

// A child tags every row of the library and is killed once the rows have committed (the step hook's Committed),
// before any rewritten file takes its place.
void KillTaggingWriterAtCommit(const firstReadFs::path& root, int rows, const std::string& tag)
{
    int report[2], resume[2];
    if(::pipe(report) != 0 || ::pipe(resume) != 0)
        std::abort();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if(child == 0)
    {
        ::close(report[0]);
        ::close(resume[1]);
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
        if(!library->SetUp())
            ::_exit(2);
        library->SetImportStepHook(
            [&](Orvane::SoundLibrary::ImportStep step)
            {
                if(step != Orvane::SoundLibrary::ImportStep::Committed)
                    return;
                (void) !::write(report[1], "c", 1);
                char go = 0;
                (void) !::read(resume[0], &go, 1); // until killed
            });
        Orvane::SoundLibraryBase::Rows all;
        all.AddRange({1, (int64_t) rows + 1});
        library->AddTag(all, {tag});
        ::_exit(4); // never reached the commit
    }
    ::close(report[1]);
    ::close(resume[0]);
    pollfd poll{report[0], POLLIN, 0};
    char reached = 0;
    if(::poll(&poll, 1, 600000) != 1 || ::read(report[0], &reached, 1) != 1)
    {
        std::fprintf(stderr, "the tagging writer did not reach its commit\n");
        std::abort();
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    ::close(resume[1]);
    if(!WIFSIGNALED(status))
        std::abort();
}

double FileMB(const firstReadFs::path& path)
{
    std::error_code error;
    const auto size = firstReadFs::file_size(path, error);
    return error ? 0 : (double) size / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Step MedianStep(const std::vector<Step>& steps)
{
    const auto median = [&](double Step::*field)
    {
        std::vector<double> values;
        for(const Step& step : steps)
            values.push_back(step.*field);
        return Median(values);
    };
    return {median(&Step::wallMs), median(&Step::processorMs), median(&Step::peakMB)};
}

void PrintStep(const char* what, const Step& step)
{
    std::printf("  %-52s wall %8.2f ms, processor %8.2f ms, peak resident +%6.2f MB\n", what, step.wallMs,
                step.processorMs, step.peakMB);
}

// The killed-writer case for a library of so many sounds, each figure the median of several kills.
void KilledWriterFirstRead(const firstReadFs::path& folder, int rows)
{
    const firstReadFs::path libraryFolder = folder / ("killed-" + std::to_string(rows));
    firstReadFs::create_directories(libraryFolder);
    BenchmarkSupport::ImportedLibrary(libraryFolder, rows);
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    const firstReadFs::path root = libraryFolder / "root";
    const firstReadFs::path database = root / "Internal" / "SoundDatabase.db";
    const firstReadFs::path copy = libraryFolder / "sqlite-copy";
    const int kills = rows >= 100000 ? 3 : 5;
    std::vector<Step> setUps, reads, sqliteReads, idleSetUps, idleReads;
    double walMB = 0, journalMB = 0;
    for(int k = 0; k < kills; ++k)
    {
        const int64_t row = 1 + (k * 7919) % rows;
        KillTaggingWriterAtCommit(root, rows, "Killed " + std::to_string(k));
        walMB = FileMB(database.string() + "-wal");
        journalMB = 0;
        for(const auto& entry : firstReadFs::recursive_directory_iterator(root / "Internal"))
            if(entry.path().string().find("ournal") != std::string::npos && entry.is_regular_file())
                journalMB += FileMB(entry.path());
        firstReadFs::remove_all(copy);
        firstReadFs::create_directories(copy);
        for(const char* suffix : {"", "-wal", "-shm"})
            firstReadFs::copy_file(database.string() + suffix, (copy / "SoundDatabase.db").string() + suffix);
        sqliteReads.push_back(SQLiteFirstRead(copy / "SoundDatabase.db", row));
        const SetUpAndRead killed = LibraryFirstExport(root, row);
        setUps.push_back(killed.setUp);
        reads.push_back(killed.read);
        const SetUpAndRead idle = LibraryFirstExport(root, row);
        idleSetUps.push_back(idle.setUp);
        idleReads.push_back(idle.read);
    }
    firstReadFs::remove_all(copy);
    const Step setUp = MedianStep(setUps), read = MedianStep(reads), sqlite = MedianStep(sqliteReads);
    std::printf("a tag of all %d sounds killed at its commit (WAL %.1f MB, journals %.1f MB), median of %d kills:\n",
                rows, walMB, journalMB, kills);
    PrintStep("new process: set-up", setUp);
    PrintStep("new process: first ExportToBuffer", read);
    PrintStep("SQLite alone: first read (sqlite3, copied files)", sqlite);
    PrintStep("anchor, nothing waiting: set-up", MedianStep(idleSetUps));
    PrintStep("anchor, nothing waiting: first ExportToBuffer", MedianStep(idleReads));
    std::printf("  SQLite's own share of set-up + first read: %.1f %% of the wall time, %.1f %% of the peak memory\n",
                100 * sqlite.wallMs / (setUp.wallMs + read.wallMs),
                100 * sqlite.peakMB / std::max(1e-9, std::max(setUp.peakMB, read.peakMB)));
    firstReadFs::remove_all(libraryFolder);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<int> killedWriterRows = {1000, 10000};
    bool killedWriterOnly = false;
    for(int k = 1; k < argc; ++k)
    {
        const std::string_view argument(argv[k]);
        const std::string_view rowsOption = "--killed-writer-rows=";
        if(argument == "--killed-writer-only")
            killedWriterOnly = true;
        else if(argument.substr(0, rowsOption.size()) == rowsOption)
        {
            killedWriterRows.clear();
            std::string list(argument.substr(rowsOption.size()));
            for(char* item = std::strtok(list.data(), ","); item != nullptr; item = std::strtok(nullptr, ","))
                if(std::atoi(item) > 0)
                    killedWriterRows.push_back(std::atoi(item));
        }
        else
        {
            std::fprintf(stderr, "usage: %s [--killed-writer-rows=N,N,...] [--killed-writer-only]\n", argv[0]);
            return 2;
        }
    }

    std::string pattern = (firstReadFs::temp_directory_path() / "quarvel-first-read-bench-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const firstReadFs::path folder = pattern;
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("first read of a new process; load %.1f, %ld processors online\n", load[0],
                ::sysconf(_SC_NPROCESSORS_ONLN));
    if(!killedWriterOnly)
    {
        Orvane::SoundLibrary* library = BenchmarkSupport::ImportedLibrary(folder, Rows);
        const firstReadFs::path root = folder / "root";
        const std::string libraryFolder = library->GetLibraryFolder().toString();
        std::vector<std::string> targets;
        for(int k = 0; k < 1000000; ++k)
            targets.push_back(
                library->GetFilePathForUuid(Poco::UUIDGenerator::defaultGenerator().createRandom()).toString());
        delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();

        std::printf("beside a committed journal left waiting, median of %d processes each:\n", Processes);
        double previous = 0;
        for(const int entries : {1000, 10000, 100000, 1000000})
        {
            // The run's journal, its lock held here (a live run's, which a set-up leaves alone).
            Orvane::ImportJournal journal;
            if(!journal.Create(libraryFolder))
                std::abort();
            for(int k = 0; k < entries; ++k)
                if(!journal.Append(
                       {targets[(size_t) k],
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
    }
    for(const int rows : killedWriterRows)
        KilledWriterFirstRead(folder, rows);
    ::getloadavg(load, 3);
    std::printf("load at the end %.1f\n", load[0]);
    firstReadFs::remove_all(folder);
    return 0;
}
