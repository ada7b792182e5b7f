// What a costly view costs the library's other clients, on 100,000 rows. The costly view holds the costliest
// condition a view takes: a tag group of 10,000 tags, a LIKE per row and tag, whose query runs until the bound a
// view's query has (the database's busy timeout) stops it; it is read in a loop, each read asked anew. Beside it
// three other clients run, each in a loop every 10 ms on a thread of its own: another view's read (a fresh view of
// one tag, counted, then a page of 20 read), a record read (one row by id) and a write (a tag added to, then removed
// from, one stored sound). Their times while a costly query runs are printed beside the anchor of the same run: the
// same clients for as long on the library with no costly view. Then the costly view's own reads: how long each took,
// and whether it was answered or stopped. Milliseconds: median, 99th percentile, longest.

#include "Database/SQLiteSession.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "File/FileSystem.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"
#include "StoredSounds.h"
#include "Util/VelkUuid.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace CostlyViewDb = VelkProtocolMessage::SoundDatabase;
namespace costlyViewFs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Rows = 100000;
constexpr int StoredSounds = 100; // the sounds the writer edits; the other rows are items of one collection
constexpr int CostlyTags = 10000;
const char* const Tags[] = {"Dark", "Soft", "Fast", "Bright"};

// A collection file of Rows - StoredSounds programs, each with two tags, named by the collection's id as an import
// expects.
std::string WriteCollection(const costlyViewFs::path& folder)
{
    const Orvane::VelkUuid collection(0, 6, 8, 0xFFFFFFFFu);
    const int items = Rows - StoredSounds;
    costlyViewFs::create_directories(folder);
    const std::string file = (folder / Poco::UUID(collection).toString()).string();
    Orvane::FileHeader header;
    header.AddPayload("Program", 0, items);
    header.AddPayload("ObjectInfo", 0, items);
    Orvane::CodedStreamOutput output;
    output.DoOpen(file, 0, true, false);
    header.Write(output);
    CostlyViewDb::Instrument program;
    program.set_main_category("Keys");
    for(int i = 0; i < items; ++i)
        output.WriteSizedMessage(program.SerializeAsString());
    for(int i = 0; i < items; ++i)
    {
        const Orvane::VelkUuid id(0, 6, 8, (uint32_t) i);
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(std::string(reinterpret_cast<const char*>(id.GetBytes()), 16));
        info.set_name("Item " + std::to_string(i));
        info.add_tag(Tags[i % 4]);
        info.add_tag(Tags[(i / 4) % 4]);
        output.WriteSizedMessage(info.SerializeAsString());
    }
    output.Close();
    return file;
}

// Times of one kind of operation, in milliseconds.
class Times
{
public:
    void Add(double milliseconds)
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(milliseconds);
    }

    std::string Summary()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if(times.empty())
            return "no operation";
        std::sort(times.begin(), times.end());
        const auto at = [&](double share)
        { return times[std::min(times.size() - 1, (size_t) (share * times.size()))]; };
        char text[160];
        std::snprintf(text, sizeof text, "median %8.1f, 99th percentile %8.1f, longest %8.1f  (%zu operations)",
                      at(0.5), at(0.99), times.back(), times.size());
        return text;
    }

private:
    std::mutex mutex;
    std::vector<double> times;
};

struct ClientTimes
{
    Times viewRead, recordRead, write;
    std::atomic<int> failures{0};
};

// Runs the three clients side by side for the duration; an operation is counted when counts() says so at its start
// and at its end.
void RunClients(Orvane::SoundLibrary& library, const std::vector<int64_t>& storedRows, Clock::duration duration,
                const std::function<bool()>& counts, ClientTimes& times)
{
    const Clock::time_point end = Clock::now() + duration;
    const auto loop = [&](Times& into, const std::function<bool(int)>& operation)
    {
        return std::thread(
            [&, operation]
            {
                for(int k = 0; Clock::now() < end; ++k)
                {
                    const bool counted = counts();
                    const auto start = Clock::now();
                    if(!operation(k))
                        ++times.failures;
                    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    if(counted && counts())
                        into.Add(milliseconds);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
    };
    std::thread viewReader =
        loop(times.viewRead,
             [&](int)
             {
                 CostlyViewDb::SearchCondition search;
                 search.add_tag_group()->add_tag("Soft");
                 std::unique_ptr<Orvane::SoundDatabaseViewBase> view =
                     library.CreateView(google::protobuf::RepeatedField<int>(), CostlyViewDb::SortCondition(), search);
                 const int count = view->CountResults();
                 google::protobuf::RepeatedPtrField<CostlyViewDb::Record> page;
                 view->ReadRecords(page, 20, count / 2);
                 return count > 0 && page.size() == 20;
             });
    std::thread recordReader = loop(times.recordRead,
                                    [&](int k)
                                    {
                                        CostlyViewDb::Record record;
                                        return library.ReadRecord(storedRows[(size_t) k % storedRows.size()], record);
                                    });
    std::thread writer =
        loop(times.write,
             [&](int k)
             {
                 Orvane::SoundLibraryBase::Rows rows;
                 const int64_t row = storedRows[(size_t) (k / 2) % storedRows.size()];
                 rows.AddRange({row, row + 1});
                 return k % 2 == 0 ? library.AddTag(rows, {"Edited"}) : library.RemoveTag(rows, {"Edited"});
             });
    viewReader.join();
    recordReader.join();
    writer.join();
}
} // namespace

int main()
{
    std::string pattern = (costlyViewFs::temp_directory_path() / "quarvel-costly-view-bench-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const costlyViewFs::path folder = pattern;

    // The library: the stored sounds imported, then the collection.
    Orvane::SoundLibrary* library = BenchmarkSupport::ImportedLibrary(folder, StoredSounds);
    std::vector<int64_t> storedRows;
    {
        Orvane::SoundLibraryBase::Rows all;
        library->GetIdsMatchingDataTypes({}, all);
        for(int i = 0; i < all.GetNumRanges(); ++i)
            for(int64_t row = all.GetRange(i).start; row < all.GetRange(i).end; ++row)
                storedRows.push_back(row);
    }
    Orvane::SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(WriteCollection(folder / "collection"));
    Orvane::SoundLibraryBase::ImportResult imported;
    if(storedRows.size() != (size_t) StoredSounds || !library->ImportFile(option, imported) ||
       imported.num_records_imported != Rows - StoredSounds)
    {
        std::fprintf(stderr, "the library of %d rows could not be made\n", Rows);
        return 1;
    }

    // Each run lasts two bounds and a half, so that whole costly queries run under the clients.
    const int boundMilliseconds = Orvane::SQLiteSession::GetBusyTimeoutMilliseconds();
    const auto runFor = std::chrono::milliseconds(boundMilliseconds * 5 / 2);

    // The anchor: the clients alone.
    ClientTimes alone;
    RunClients(
        *library, storedRows, runFor, [] { return true; }, alone);

    // The clients beside the costly view; an operation counts when a costly query runs at its start and at its end.
    ClientTimes beside;
    Times costlyAnswered, costlyStopped;
    std::string stoppedReason;
    {
        CostlyViewDb::SearchCondition search;
        CostlyViewDb::SearchCondition::TagGroup& group = *search.add_tag_group();
        for(int i = 0; i < CostlyTags - 1; ++i)
            group.add_tag("none " + std::to_string(i));
        group.add_tag("Soft");
        std::unique_ptr<Orvane::SoundDatabaseViewBase> costly =
            library->CreateView(google::protobuf::RepeatedField<int>(), CostlyViewDb::SortCondition(), search);
        std::atomic<bool> stop{false}, querying{false};
        std::thread costlyReader(
            [&]
            {
                while(!stop)
                {
                    costly->SearchConditionChanged(); // read anew
                    const auto start = Clock::now();
                    querying = true;
                    bool answered = true;
                    try
                    {
                        costly->CountResults();
                    }
                    catch(const Poco::Exception& error)
                    {
                        answered = false;
                        stoppedReason = error.displayText();
                    }
                    catch(const std::exception& error)
                    {
                        answered = false;
                        stoppedReason = error.what();
                    }
                    querying = false;
                    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    (answered ? costlyAnswered : costlyStopped).Add(milliseconds);
                }
            });
        RunClients(
            *library, storedRows, runFor, [&] { return querying.load(); }, beside);
        stop = true;
        costlyReader.join();
    }

    std::printf("library of %d rows; a view's query is stopped after %d ms (the database's busy timeout); times in "
                "ms\n",
                Rows, boundMilliseconds);
    std::printf("another view's read (count, page of 20):\n  beside the costly view: %s\n  anchor, no costly view: "
                "%s\n",
                beside.viewRead.Summary().c_str(), alone.viewRead.Summary().c_str());
    std::printf("a record read:\n  beside the costly view: %s\n  anchor, no costly view: %s\n",
                beside.recordRead.Summary().c_str(), alone.recordRead.Summary().c_str());
    std::printf("a write (one tag of one stored sound):\n  beside the costly view: %s\n  anchor, no costly view: %s\n",
                beside.write.Summary().c_str(), alone.write.Summary().c_str());
    std::printf("the costly view's read (a tag group of %d tags):\n  answered: %s\n  stopped:  %s\n", CostlyTags,
                costlyAnswered.Summary().c_str(), costlyStopped.Summary().c_str());
    if(!stoppedReason.empty())
        std::printf("  said when stopped: %s\n", stoppedReason.c_str());
    std::printf("failed client operations: %d beside the costly view, %d in the anchor\n", beside.failures.load(),
                alone.failures.load());

    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    costlyViewFs::remove_all(folder);
    return beside.failures + alone.failures == 0 ? 0 : 1;
}
