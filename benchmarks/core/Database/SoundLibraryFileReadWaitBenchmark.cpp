// The longest and the 99th-percentile time of a file read (ExportToBuffer of one row, ReadRecordWithFile of one row,
// each every 5 ms on a thread of its own, of the library's first 10,000 rows) while a second import of 10,000 stored
// files runs, while an import's 10,000-entry journal is left waiting (one of its files could not take its place: a
// folder stood at its path), and while a tag run over the first 10,000 rows runs; beside its anchor in the same
// run: the same reads for as long on the library left alone. Prints them, in milliseconds.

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
#include <string>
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

    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    fileReadFs::remove_all(folder);
    return 0;
}
