// Reads run on a connection of their own: a view is counted and paged while a write run is inside its transaction,
// and sees the run's rows only once the run has committed.
#include "Database/SQLiteSession.h"
#include "Database/SoundDatabaseView.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryTestSupport.h"

#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::ReadersTest
{
namespace Db = VelkProtocolMessage::SoundDatabase;

/** Counts and pages a fresh view of the library every 10 ms on a thread of its own, noting the reads that began
    and ended inside one and the same transaction of the writing connection, and the counts they saw. */
class ViewReader
{
public:
    explicit ViewReader(SoundLibrary& library)
        : library(library), writer(*library.GetDatabase()->GetSession()), thread([this] { Run(); })
    {
    }
    ~ViewReader() { Stop(); }

    void Stop()
    {
        stop = true;
        if(thread.joinable())
            thread.join();
    }

    SoundLibrary& library;
    SQLiteSession& writer;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    int readsInsideARun = 0;       // read by the test only after Stop
    std::vector<int> countsInside; // the counts those reads saw
    bool failed = false;

private:
    void Run()
    {
        while(!stop)
        {
            const uint64_t begun = writer.GetTransactionsBegun();
            const bool inside = writer.IsInTransaction();
            std::unique_ptr<SoundDatabaseViewBase> view = library.CreateView();
            if(view == nullptr)
            {
                failed = true;
                return;
            }
            const int count = view->CountResults();
            google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> page;
            view->ReadRecords(page, 20, count > 40 ? count - 40 : 0);
            failed = failed || page.size() != std::min(count, 20);
            view.reset();
            if(inside && writer.IsInTransaction() && writer.GetTransactionsBegun() == begun)
            {
                ++readsInsideARun;
                countsInside.push_back(count);
            }
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::thread thread;
};

class SoundLibraryReadersTest : public DatabaseTest::ImportingSoundLibraryFixture
{
protected:
    // Stored programs of their own UUIDs in a folder.
    void WriteSources(const std::filesystem::path& folder, int count)
    {
        for(int i = 0; i < count; ++i)
        {
            VelkProtocolMessage::ObjectInfo info;
            char text[40];
            std::snprintf(text, sizeof(text), "7c2d0000-0000-4000-8000-%012d", i);
            info.set_uuid(BytesOf(Poco::UUID(text)));
            info.set_name("Sound " + std::to_string(i));
            Db::Instrument payload;
            payload.set_main_category("body");
            const std::string file = (folder / std::to_string(i / 500) / ("s" + std::to_string(i))).string();
            ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(file, payload, "Program", 0, &info, true));
        }
    }

    DatabaseTest::TemporaryFolder source;
};

// While an import and then a tag run over its rows are inside their transactions (each held there at its first
// staged file until the view has been read three times), the view is counted and paged again and again, and sees
// the rows as they were before the run until the run commits.
TEST_F(SoundLibraryReadersTest, AViewIsCountedAndPagedWhileAnImportAndATagRunAreInsideTheirTransactions)
{
    constexpr int existing = 100, imported = 20;
    {
        SQLiteDatabase::ScopedTransaction transaction(*database);
        for(int i = 0; i < existing; ++i)
        {
            SoundDatabase::Record record;
            record.set_data_type(Db::DATA_TYPE_SCALE);
            record.mutable_info()->set_uuid(BytesOf(Poco::UUIDGenerator::defaultGenerator().createRandom()));
            record.mutable_info()->set_name("Existing " + std::to_string(i));
            AddRecord(record);
        }
        transaction.mCommit = true;
    }
    WriteSources(source.path, imported);

    struct RunCase
    {
        const char* name;
        std::function<bool()> run;
        int countBefore, countAfter;
    };
    const RunCase runs[] = {
        {"import",
         [&]
         {
             SoundLibraryBase::ImportResult result;
             return library->ImportFilesFromFolder(Option(source.path.string()), result) &&
                    result.num_records_imported == imported;
         },
         existing, existing + imported},
        {"tag",
         [&]
         {
             SoundLibraryBase::Rows rows;
             return library->GetIdsMatchingDataTypes({Db::DATA_TYPE_PROGRAM}, rows) && rows.Size() == imported &&
                    library->AddTag(rows, {"Tagged"});
         },
         existing + imported, existing + imported},
    };
    for(const RunCase& c : runs)
    {
        SCOPED_TRACE(c.name);
        ViewReader reader(*library);
        while(reader.reads < 2)
            std::this_thread::yield();
        bool held = false;
        library->SetImportStepHook(
            [&](SoundLibrary::ImportStep step)
            {
                if(step != SoundLibrary::ImportStep::Staged || held || !reader.writer.IsInTransaction())
                    return;
                held = true;
                // Bounded only for a reader that stopped reading: the test fails then.
                const int from = reader.reads;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while(reader.reads < from + 3 && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        EXPECT_TRUE(c.run());
        library->SetImportStepHook(nullptr);
        EXPECT_TRUE(held) << "the run staged no file inside its transaction";
        reader.Stop();
        EXPECT_FALSE(reader.failed) << "a page did not hold the rows the count promised";
        EXPECT_GE(reader.readsInsideARun, 3) << "no view read ran while the write was inside its transaction";
        for(const int count : reader.countsInside)
            EXPECT_EQ(count, c.countBefore) << "a read saw rows of a run that had not committed";
        std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
        EXPECT_EQ(view->CountResults(), c.countAfter);
    }
    SoundLibraryBase::Record record;
    ASSERT_TRUE(library->ReadRecord(Poco::UUID("7c2d0000-0000-4000-8000-000000000007"), record));
    ASSERT_EQ(record.info().tag_size(), 1);
    EXPECT_EQ(record.info().tag(0), "Tagged");
}
/** Told that a pooled sound is to be refreshed, reads that sound's row through a fresh view of the library. */
class RowReadingListener : public SoundLibraryBase::Listener
{
public:
    explicit RowReadingListener(SoundLibrary& library) : library(library) {}

    void SoundLibraryRefreshObjectInPool(SoundLibraryBase*, int64_t row) override
    {
        std::string seen = "(no row)";
        if(std::unique_ptr<SoundDatabaseViewBase> view = library.CreateView())
        {
            google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> page;
            view->ReadRecords(page, view->CountResults(), 0);
            for(const SoundLibraryBase::Record& record : page)
                if(record.id() == row)
                    seen = record.info().name();
        }
        namesSeen.push_back(seen);
    }

    SoundLibrary& library;
    std::vector<std::string> namesSeen;
};

// The announcements of an import's walk come after its commit: a listener that reads the row it is told about
// sees the row as the import wrote it, on a first import and on a re-import that renames the sound.
TEST_F(SoundLibraryReadersTest, AListenerToldAboutAnImportedSoundSeesItsRowThroughAView)
{
    RowReadingListener listener(*library);
    library->listeners.Add(&listener);
    const Poco::UUID uuid("7c2d0000-0000-4000-8000-000000000042");
    const std::string file = (source.path / "sound").string();
    for(const std::string name : {"First", "Second"})
    {
        SCOPED_TRACE(name);
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(BytesOf(uuid));
        info.set_name(name);
        Db::Instrument payload;
        payload.set_main_category("body");
        ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(file, payload, "Program", 0, &info, true));
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(ImportFile(file, result));
        ASSERT_FALSE(listener.namesSeen.empty());
        EXPECT_EQ(listener.namesSeen.back(), name);
    }
    library->listeners.Remove(&listener);
    EXPECT_EQ(listener.namesSeen.size(), 2u);
}
} // namespace Orvane::ReadersTest
