// The longest and the 99th-percentile time of a file read (ExportToBuffer of one row, ReadRecordWithFile of one row,
// each every 5 ms on a thread of its own, of the library's first 10,000 rows) while a second import of 10,000 stored
// files runs, while an import's 10,000-entry journal is left waiting (one of its files could not take its place: a
// folder stood at its path), and while a tag run over the first 10,000 rows runs; beside its anchor in the same
// run: the same reads for as long on the library left alone. Prints them, in milliseconds.
//
// Then, on a library of 100,000 rows: the same reads during another process's tag of all its rows, beside the same
// reads for as long on the library alone; the first file read of a library opened afresh while another process's
// tag of 1,000, 10,000 and 100,000 rows has committed (before the run marks its journal) and the next read once the
// mark is appended, beside the first read of a library opened afresh with nothing waiting; and, for journals of
// 100,000 and 1,000,000 entries left waiting (written directly, with their key tables), the first read's time and the
// memory the reader keeps for them.

#include "Database/ImportJournal.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"
#include "StoredSounds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fileReadFs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Files = 10000;

// The reads' times, in milliseconds: the longest and the 99th percentile of each kind.
struct Waits
{
    double exportLongest = 0, export99 = 0;
    double readLongest = 0, read99 = 0;
    int failed = 0; // reads that did not answer with the row's file
};

void Summarize(std::vector<double> times, double& longest, double& percentile99)
{
    if(times.empty())
        return;
    std::sort(times.begin(), times.end());
    longest = times.back();
    percentile99 = times[std::min(times.size() - 1, (size_t) ((double) times.size() * 0.99))];
}

// Reads files of the first rows every 5 ms, alternating the two kinds, while the work runs.
Waits WaitsDuring(Orvane::SoundLibrary& library, const std::function<void()>& work)
{
    std::atomic<bool> stop{false};
    std::vector<double> exports, reads;
    int failed = 0;
    std::thread reader(
        [&]
        {
            for(int64_t k = 0; !stop; ++k)
            {
                const int64_t row = 1 + (k * 7919) % Files;
                const auto start = Clock::now();
                bool ok;
                if(k % 2 == 0)
                {
                    std::string bytes;
                    ok = library.ExportToBuffer(row, &bytes, false);
                    exports.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
                else
                {
                    Orvane::SoundLibraryBase::Record record;
                    std::string bytes;
                    bool found = false;
                    ok = library.ReadRecordWithFile(row, record, bytes, found) && found;
                    reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
                failed += ok ? 0 : 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    work();
    stop = true;
    reader.join();
    Waits waits;
    Summarize(exports, waits.exportLongest, waits.export99);
    Summarize(reads, waits.readLongest, waits.read99);
    waits.failed = failed;
    return waits;
}

double SecondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Print(const char* what, double seconds, const Waits& waits)
{
    std::printf("%s (%.1f s): ExportToBuffer longest %.1f ms, 99th percentile %.1f ms; ReadRecordWithFile longest "
                "%.1f ms, 99th percentile %.1f ms; %d reads without their file\n",
                what, seconds, waits.exportLongest, waits.export99, waits.readLongest, waits.read99, waits.failed);
}
// Another process sets the library up and, once told, tags its first `rows` rows; with pauses it stops after the
// commit (before its journal's mark) and after its first placement (after the mark), each until told to go on.
class TagInAnotherProcess
{
public:
    TagInAnotherProcess(const fileReadFs::path& root, int rows, bool pauses)
    {
        int report[2], resume[2];
        if(::pipe(report) != 0 || ::pipe(resume) != 0)
            std::abort();
        std::fflush(nullptr);
        mChild = ::fork();
        if(mChild == 0)
        {
            Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
            Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
            if(!library->SetUp())
                ::_exit(2);
            const auto stop = [&]
            {
                char byte = 1;
                (void) !::write(report[1], &byte, 1);
                (void) !::read(resume[0], &byte, 1);
            };
            int renamed = 0;
            if(pauses)
                library->SetImportStepHook(
                    [&](Orvane::SoundLibrary::ImportStep step)
                    {
                        if(step == Orvane::SoundLibrary::ImportStep::Committed ||
                           (step == Orvane::SoundLibrary::ImportStep::Renamed && ++renamed == 1))
                            stop();
                    });
            stop(); // set up; the tag begins when told
            Orvane::SoundLibraryBase::Rows selection;
            selection.AddRange({1, rows + 1});
            ::_exit(library->AddTag(selection, {"Tagged " + std::to_string(rows)}) ? 0 : 1);
        }
        mReport = report[0];
        mResume = resume[1];
        ::close(report[1]);
        ::close(resume[0]);
    }

    // Waits until the child stops (set up, or at a pause); false when it ended instead.
    bool WaitForStop()
    {
        char byte = 0;
        return ::read(mReport, &byte, 1) == 1;
    }
    void Go()
    {
        const char byte = 1;
        (void) !::write(mResume, &byte, 1);
    }
    int Wait()
    {
        int status = 0;
        ::waitpid(mChild, &status, 0);
        ::close(mReport);
        ::close(mResume);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t mChild = -1;
    int mReport = -1, mResume = -1;
};

Orvane::SoundLibrary* OpenedAfresh(const fileReadFs::path& root)
{
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
    if(!library->SetUp())
        std::abort();
    return library;
}

void CloseLibrary()
{
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
}

// The milliseconds of one file read of the row; the process ends when it does not answer with the file.
double ReadMilliseconds(Orvane::SoundLibrary& library, int64_t row)
{
    const auto start = Clock::now();
    Orvane::SoundLibraryBase::Record record;
    std::string bytes;
    bool found = false;
    if(!library.ReadRecordWithFile(row, record, bytes, found) || !found)
    {
        std::fprintf(stderr, "row %lld was read without its file\n", (long long) row);
        std::abort();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The heap in use, in bytes.
double HeapBytes()
{
    return (double) mallinfo2().uordblks;
}

void MeasureLargeRuns(const fileReadFs::path& folder)
{
    constexpr int Large = 100000;
    const fileReadFs::path work = folder / "large";
    Orvane::SoundLibrary* library = BenchmarkSupport::ImportedLibrary(work, Large);
    const fileReadFs::path root = work / "root";
    const std::string libraryFolder = library->GetLibraryFolder().toString();
    CloseLibrary();

    // Reads during another process's tag of every row, then as long on the library alone.
    {
        TagInAnotherProcess tag(root, Large, false);
        if(!tag.WaitForStop())
            std::abort();
        library = OpenedAfresh(root);
        double seconds = 0;
        const Waits during = WaitsDuring(*library,
                                         [&]
                                         {
                                             seconds = SecondsOf(
                                                 [&]
                                                 {
                                                     tag.Go();
                                                     if(tag.Wait() != 0)
                                                         std::abort();
                                                 });
                                         });
        const Waits alone =
            WaitsDuring(*library, [&] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
        char what[160];
        std::snprintf(what, sizeof(what), "file reads during another process's tag of %d rows", Large);
        Print(what, seconds, during);
        Print("anchor: file reads on that library left alone", seconds, alone);
        CloseLibrary();
    }

    // The first read of a library opened afresh after another process's commit, and the next after the mark.
    for(const int rows : {1000, 10000, Large})
    {
        TagInAnotherProcess tag(root, rows, true);
        if(!tag.WaitForStop())
            std::abort();
        tag.Go();
        if(!tag.WaitForStop()) // committed
            std::abort();
        library = OpenedAfresh(root);
        const double first = ReadMilliseconds(*library, 1 + rows / 2);
        tag.Go();
        if(!tag.WaitForStop()) // marked, its first file placed
            std::abort();
        const double marked = ReadMilliseconds(*library, 1 + rows / 3);
        tag.Go();
        if(tag.Wait() != 0)
            std::abort();
        library = OpenedAfresh(root);
        const double idle = ReadMilliseconds(*library, 1 + rows / 2);
        CloseLibrary();
        std::printf("first file read after another process committed a tag of %d rows: %.2f ms; the next read after "
                    "its mark: %.2f ms; anchor: the first read with nothing waiting %.2f ms\n",
                    rows, first, marked, idle);
    }

    // Journals of so many entries left waiting, written directly (their lock held here: a live run's).
    for(const int entries : {Large, 10 * Large})
    {
        Orvane::ImportJournal journal;
        if(!journal.Create(libraryFolder))
            std::abort();
        library = OpenedAfresh(root);
        for(int k = 0; k < entries; ++k)
        {
            const std::string target =
                library->GetFilePathForUuid(Poco::UUIDGenerator::defaultGenerator().createRandom()).toString();
            journal.Append(
                {target, Orvane::ImportJournal::StagedFilePath(target, journal.Run(), (size_t) k), std::string()});
        }
        journal.WriteKeyTable();
        journal.MarkCommitted(1ll << 40);
        library = OpenedAfresh(root);
        const double heapBefore = HeapBytes();
        const double first = ReadMilliseconds(*library, 1);
        const double heapAfter = HeapBytes();
        const double next = ReadMilliseconds(*library, 2);
        CloseLibrary();
        journal.Remove();
        library = OpenedAfresh(root);
        const double heapIdleBefore = HeapBytes();
        const double idle = ReadMilliseconds(*library, 1);
        const double heapIdleAfter = HeapBytes();
        CloseLibrary();
        std::printf("a waiting journal of %d entries: first read %.2f ms, next %.2f ms, the reader keeps %.1f MB more; "
                    "anchor: the first read with nothing waiting %.2f ms, %.1f MB more\n",
                    entries, first, next, (heapAfter - heapBefore) / 1e6, idle, (heapIdleAfter - heapIdleBefore) / 1e6);
    }
}
} // namespace

int main()
{
    std::string pattern = (fileReadFs::temp_directory_path() / "quarvel-file-read-wait-bench-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fileReadFs::path folder = pattern;
    Orvane::SoundLibrary* library = BenchmarkSupport::ImportedLibrary(folder, Files);
    const fileReadFs::path second = folder / "second";
    BenchmarkSupport::WriteStoredSounds(second, Files);
    // A folder stands at the library path of one of the second import's sounds: its file cannot take its place.
    VelkProtocolMessage::ObjectInfo info;
    Poco::UUID blocked;
    if(!Orvane::StorableObjectBase::ReadObjectInfoFromFile((second / "0" / "sound0").string(), &info, nullptr) ||
       info.uuid().size() != 16)
        return 1;
    blocked.copyFrom(info.uuid().data());
    const fileReadFs::path blocking = library->GetFilePathForUuid(blocked).toString();
    fileReadFs::create_directories(blocking / "in the way");

    double importSeconds = 0, tagSeconds = 0;
    const Waits duringImport = WaitsDuring(*library,
                                           [&]
                                           {
                                               importSeconds = SecondsOf(
                                                   [&]
                                                   {
                                                       Orvane::SoundLibraryBase::ImportOption option;
                                                       option.path = Poco::Path(second.string());
                                                       Orvane::SoundLibraryBase::ImportResult result;
                                                       library->ImportFilesFromFolder(option, result);
                                                   });
                                           });
    const double leftSeconds = std::max(5.0, importSeconds / 4);
    const Waits whileLeft =
        WaitsDuring(*library, [&] { std::this_thread::sleep_for(std::chrono::duration<double>(leftSeconds)); });
    const Waits duringTag = WaitsDuring(*library,
                                        [&]
                                        {
                                            tagSeconds = SecondsOf(
                                                [&]
                                                {
                                                    Orvane::SoundLibraryBase::Rows rows;
                                                    rows.AddRange({1, Files + 1});
                                                    library->AddTag(rows, {"Tagged"});
                                                });
                                        });
    // Nothing waits once the folder has gone and a write has finished the run that was left.
    fileReadFs::remove_all(blocking);
    Orvane::SoundLibraryBase::Rows one;
    one.AddRange({1, 2});
    library->AddTag(one, {"Finished"});
    const Waits alone = WaitsDuring(
        *library,
        [&] { std::this_thread::sleep_for(std::chrono::duration<double>(importSeconds + leftSeconds + tagSeconds)); });

    char what[160];
    std::snprintf(what, sizeof(what), "file reads during an import of %d files", Files);
    Print(what, importSeconds, duringImport);
    std::snprintf(what, sizeof(what), "file reads with an import's journal of %d entries left waiting", Files);
    Print(what, leftSeconds, whileLeft);
    std::snprintf(what, sizeof(what), "file reads during a tag run over %d rows", Files);
    Print(what, tagSeconds, duringTag);
    Print("anchor: file reads on the library left alone", importSeconds + leftSeconds + tagSeconds, alone);

    CloseLibrary();
    MeasureLargeRuns(folder);
    fileReadFs::remove_all(folder);
    return 0;
}
