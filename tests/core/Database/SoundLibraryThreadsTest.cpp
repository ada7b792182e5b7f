// Several clients at once: the service calls the library from one thread per client.
#include "Database/SoundDatabaseView.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Orvane::SoundDatabaseViewBase;
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
namespace ThreadsDb = VelkProtocolMessage::SoundDatabase;

class SoundLibraryThreadsTest : public Orvane::DatabaseTest::SoundLibraryFixture
{
protected:
    // Writes a stored program of the UUID under the source folder; its path.
    std::string WriteSound(const Poco::UUID& uuid, const std::string& name)
    {
        const std::string file = source.File(uuid.toString() + ".prog");
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(BytesOf(uuid));
        info.set_name(name);
        ThreadsDb::Instrument payload;
        payload.set_main_category("body");
        EXPECT_TRUE(Orvane::StorableObjectBase::WriteToFileStatic(file, payload, "Program", 0, &info, true));
        return file;
    }

    static Poco::UUID UuidOf(int client, int number)
    {
        char text[37];
        std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-000000000000", number + 1, client + 1);
        return Poco::UUID(text);
    }

    bool Import(const Poco::UUID& uuid, const std::string& name)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(WriteSound(uuid, name));
        SoundLibraryBase::ImportResult result;
        return library->ImportFile(option, result);
    }

    // The row of the UUID now (a rebuild numbers the rows anew); empty when it has none.
    SparseSet<int64_t> RowsOf(const Poco::UUID& uuid)
    {
        std::vector<int64_t> rows;
        SparseSet<int64_t> set;
        if(library->GetRowIdsForUuids({uuid}, rows) && !rows.empty() && rows.front() != 0)
            set.AddSortedValue(rows.front());
        return set;
    }

    static ThreadsDb::Record Renamed(const std::string& name)
    {
        ThreadsDb::Record example;
        example.mutable_info()->set_name(name);
        return example;
    }

    Orvane::DatabaseTest::TemporaryFolder source;
};

// Counts the calls of each kind of operation and those that failed or threw, and how many calls began while
// another thread's call was still running.
class OperationLog
{
public:
    template <class Call>
    void Run(const char* kind, Call&& call)
    {
        if(running.fetch_add(1) > 0)
            ++overlapping;
        bool ok = false;
        try
        {
            ok = call();
        }
        catch(const std::exception& error)
        {
            std::lock_guard<std::mutex> lock(mutex);
            failures.push_back(std::string(kind) + " threw: " + error.what());
        }
        --running;
        std::lock_guard<std::mutex> lock(mutex);
        ++counts[kind];
        if(!ok && (failures.empty() || failures.back().rfind(kind, 0) != 0))
            failures.push_back(std::string(kind) + " returned false");
    }

    void Print() const
    {
        std::printf("calls that began while another was running: %d\n", overlapping.load());
        for(const auto& [kind, count] : counts)
            std::printf("  %-10s %d\n", kind.c_str(), count);
    }

    std::atomic<int> running{0};
    std::atomic<int> overlapping{0};
    std::mutex mutex;
    std::map<std::string, int> counts; // guarded by mutex
    std::vector<std::string> failures; // guarded by mutex
};

TEST_F(SoundLibraryThreadsTest, ThreadsOfThreeClientsMixingEveryOperationAllSucceed)
{
    constexpr int clients = 3;
    constexpr int rounds = 10;
    OperationLog log;
    // A rebuild numbers the rows anew, so a row looked up just before it names another sound after it: the
    // clients' look-up and use of a row hold this shared, the rebuild exclusive. Imports and views overlap it.
    std::shared_mutex rowNumbering;
    const auto client = [&](int number)
    {
        for(int round = 0; round < rounds; ++round)
        {
            const Poco::UUID uuid = UuidOf(number, round);
            log.Run("import", [&] { return Import(uuid, "Sound"); });
            log.Run("tag",
                    [&]
                    {
                        std::shared_lock numbering(rowNumbering);
                        return library->AddTag(RowsOf(uuid), {"client" + std::to_string(number)});
                    });
            log.Run("rename",
                    [&]
                    {
                        std::shared_lock numbering(rowNumbering);
                        return library->UpdateMetadata(RowsOf(uuid), {ThreadsDb::COLUMN_NAME}, Renamed("Renamed"));
                    });
            log.Run("untag",
                    [&]
                    {
                        std::shared_lock numbering(rowNumbering);
                        return library->RemoveTag(RowsOf(uuid), {"client" + std::to_string(number)});
                    });
            log.Run("read",
                    [&]
                    {
                        std::shared_lock numbering(rowNumbering);
                        google::protobuf::RepeatedPtrField<ThreadsDb::Record> records;
                        return library->ReadRecords(RowsOf(uuid), records);
                    });
            log.Run("view",
                    [&]
                    {
                        std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
                        google::protobuf::RepeatedPtrField<ThreadsDb::Record> records;
                        view->ReadRecords(records, 10, 0);
                        return view->CountResults() >= 0;
                    });
            if(round % 2 == 1)
                log.Run("delete",
                        [&]
                        {
                            std::shared_lock numbering(rowNumbering);
                            return library->DeleteSounds(RowsOf(UuidOf(number, round - 1)));
                        });
            if(number == 0 && round % 3 == 2)
                log.Run("rebuild",
                        [&]
                        {
                            std::unique_lock numbering(rowNumbering);
                            SoundLibraryBase::ImportOption option;
                            SoundLibraryBase::ImportResult result;
                            return library->RebuildDatabase(option, result);
                        });
        }
    };
    // The first run to stage a file waits there, inside its call, until another client's call has begun: the
    // clients overlap in every run.
    std::atomic<bool> held{false};
    library->SetImportStepHook(
        [&](SoundLibrary::ImportStep step)
        {
            if(step != SoundLibrary::ImportStep::Staged || held.exchange(true))
                return;
            // Only a guard against a hang: the other clients begin at once.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while(log.running < 2 && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
        });
    std::vector<std::thread> threads;
    for(int number = 0; number < clients; ++number)
        threads.emplace_back(client, number);
    for(std::thread& thread : threads)
        thread.join();
    library->SetImportStepHook(nullptr);

    log.Print();
    EXPECT_TRUE(held) << "no run staged a file";
    EXPECT_TRUE(log.failures.empty()) << log.failures.size() << " failures, the first: " << log.failures.front();
    EXPECT_GT(log.overlapping.load(), 0) << "the clients never overlapped";
    EXPECT_EQ(log.counts["rebuild"], rounds / 3);
    EXPECT_EQ(Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library), std::vector<std::string>{});

    // Every sound of an odd round is still there, renamed, without its tag; those of even rounds are gone.
    for(int number = 0; number < clients; ++number)
        for(int round = 0; round < rounds; ++round)
        {
            ThreadsDb::Record record;
            ASSERT_EQ(library->ReadRecord(UuidOf(number, round), record), round % 2 == 1) << number << " " << round;
            if(round % 2 == 0)
                continue;
            EXPECT_EQ(record.info().name(), "Renamed");
            EXPECT_EQ(record.info().tag_size(), 0);
        }
}

// A view's listener that asks the view for its rows, as a client's session does, and notes every call that
// reaches it once its view is gone. Held for a drop, it stays in its call until the drop of its view begins.
class QueryingViewListener : public SoundDatabaseViewBase::Listener
{
public:
    void SoundDatabaseViewUpdated(SoundDatabaseViewBase* view) override
    {
        inCall = true;
        if(retired)
            ++callsAfterDrop;
        else
            view->CountResults();
        while(heldForDrop && !dropping)
            std::this_thread::yield();
        ++calls;
        inCall = false;
    }

    std::atomic<bool> heldForDrop{false};
    std::atomic<bool> dropping{false};
    std::atomic<bool> inCall{false};
    std::atomic<bool> retired{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterDrop{0};
};

TEST_F(SoundLibraryThreadsTest, ThreadsDroppingViewsWhileOthersRenameAndDeleteNeverReachADroppedView)
{
    constexpr int sounds = 12;
    for(int i = 0; i < sounds; ++i)
        ASSERT_TRUE(Import(UuidOf(9, i), "Sound"));

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread renamer(
        [&]
        {
            for(int round = 0; !done; ++round)
                if(!library->UpdateMetadata(RowsOf(UuidOf(9, round % sounds)), {ThreadsDb::COLUMN_NAME},
                                            Renamed("Name " + std::to_string(round))))
                    ++failures;
        });
    std::thread deleter(
        [&]
        {
            for(int round = 0; !done; ++round)
            {
                const Poco::UUID uuid = UuidOf(9, round % sounds);
                if(!library->DeleteSounds(RowsOf(uuid)) || !Import(uuid, "Again"))
                    ++failures;
            }
        });

    constexpr int drops = 60;
    int dropsDuringACall = 0, listenerCalls = 0, callsAfterDrop = 0;
    for(int drop = 0; drop < drops; ++drop)
    {
        // Every other view is dropped while its listener is being called: the listener waits in its call.
        auto listener = std::make_unique<QueryingViewListener>();
        listener->heldForDrop = drop % 2 == 0;
        std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
        view->listeners.Add(listener.get());
        EXPECT_GE(view->CountResults(), 0);
        // Only a guard against a hang: the renames and deletes tell the view at once.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while(listener->heldForDrop && !listener->inCall && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        if(listener->inCall)
            ++dropsDuringACall;
        listener->dropping = true;
        view.reset();
        listener->retired = true;
        listenerCalls += listener->calls;
        callsAfterDrop += listener->callsAfterDrop;
    }
    done = true;
    renamer.join();
    deleter.join();

    std::printf("views dropped %d, while their listener was being called %d; listener calls %d\n", drops,
                dropsDuringACall, listenerCalls);
    EXPECT_GE(dropsDuringACall, drops / 2) << "a view held for a drop was not dropped during a call";
    EXPECT_EQ(callsAfterDrop, 0);
    EXPECT_EQ(failures.load(), 0);
}
} // namespace
