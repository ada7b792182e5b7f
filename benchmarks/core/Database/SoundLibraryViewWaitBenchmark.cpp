// The longest and the 99th-percentile wait of a view's count or page (a fresh view counted, then a page of 20
// read, every 10 ms on a thread of its own) while an import of 10,000 stored files and then a tag run over their
// 10,000 rows run, beside its anchor in the same run: the same reads for as long on the library left alone. Prints
// them, in milliseconds.

#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "File/FileSystem.h"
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
namespace ViewWaitDb = VelkProtocolMessage::SoundDatabase;
namespace viewWaitFs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Files = 10000;

// The reads' times, in milliseconds: the longest and the 99th percentile.
struct Waits
{
    double longest = 0;
    double percentile99 = 0;
};

// Reads the view every 10 ms while the work runs.
Waits WaitsDuring(Orvane::SoundLibrary& library, const std::function<void()>& work)
{
    std::atomic<bool> stop{false};
    std::vector<double> reads;
    std::thread reader(
        [&]
        {
            while(!stop)
            {
                const auto start = Clock::now();
                std::unique_ptr<Orvane::SoundDatabaseViewBase> view = library.CreateView();
                const int count = view->CountResults();
                google::protobuf::RepeatedPtrField<Orvane::SoundLibraryBase::Record> page;
                view->ReadRecords(page, 20, std::max(0, count - 20));
                view.reset();
                reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    work();
    stop = true;
    reader.join();
    Waits waits;
    if(reads.empty())
        return waits;
    std::sort(reads.begin(), reads.end());
    waits.longest = reads.back();
    waits.percentile99 = reads[std::min(reads.size() - 1, (size_t) ((double) reads.size() * 0.99))];
    return waits;
}
} // namespace

int main()
{
    std::string pattern = (viewWaitFs::temp_directory_path() / "quarvel-view-wait-bench-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const viewWaitFs::path folder = pattern;
    const viewWaitFs::path source = folder / "source";
    BenchmarkSupport::WriteStoredSounds(source, Files);
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path((folder / "root").string() + "/"));
    Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
    if(!library->SetUp())
        return 1;

    double importSeconds = 0, tagSeconds = 0;
    const Waits duringImport = WaitsDuring(*library,
                                           [&]
                                           {
                                               const auto start = Clock::now();
                                               Orvane::SoundLibraryBase::ImportOption option;
                                               option.path = Poco::Path(source.string());
                                               Orvane::SoundLibraryBase::ImportResult result;
                                               library->ImportFilesFromFolder(option, result);
                                               importSeconds =
                                                   std::chrono::duration<double>(Clock::now() - start).count();
                                           });
    const Waits duringTag = WaitsDuring(*library,
                                        [&]
                                        {
                                            const auto start = Clock::now();
                                            Orvane::SoundLibraryBase::Rows rows;
                                            library->GetIdsMatchingDataTypes({ViewWaitDb::DATA_TYPE_PROGRAM}, rows);
                                            library->AddTag(rows, {"Tagged"});
                                            tagSeconds = std::chrono::duration<double>(Clock::now() - start).count();
                                        });
    // The anchor: the same reads on the library left alone, for as long as the two runs took.
    const Waits alone = WaitsDuring(
        *library, [&] { std::this_thread::sleep_for(std::chrono::duration<double>(importSeconds + tagSeconds)); });

    std::printf("view read during an import of %d files (%.1f s): longest %.1f ms, 99th percentile %.1f ms\n", Files,
                importSeconds, duringImport.longest, duringImport.percentile99);
    std::printf("view read during a tag run over %d rows (%.1f s): longest %.1f ms, 99th percentile %.1f ms\n", Files,
                tagSeconds, duringTag.longest, duringTag.percentile99);
    std::printf("anchor: view read on the library left alone: longest %.1f ms, 99th percentile %.1f ms\n",
                alone.longest, alone.percentile99);

    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    viewWaitFs::remove_all(folder);
    return 0;
}
