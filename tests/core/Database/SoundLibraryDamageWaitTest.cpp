// A call that meets damage of the sound database answers within its busy timeout while the rebuild of the rows goes
// on (on a thread of its own), and so do the reads behind it: each waits once, never for the whole rebuild and never
// twice its timeout. The rebuild is held before its commit by a hook until the calls have answered.
#include "Database/SQLiteSession.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::DamageWaitTest
{
using DatabaseTest::ImportSourceFile;
using DatabaseTest::TemporaryFolder;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class SoundLibraryDamageWaitTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    TemporaryFolder work;
};

TEST_F(SoundLibraryDamageWaitTest, ACallMeetingDamageAndTheReadsBehindItAnswerWithinTheBusyTimeoutWhileTheRebuildRuns)
{
    static constexpr int sounds = 100;
    static constexpr int busyMs = 1500;
    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources =
        DatabaseTest::MakeLibraryWithDamagedLeaf(root, work.path / "sources", sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SoundLibraryBase::Rows rows; // listed from an index: the damaged leaf is not read
    ASSERT_TRUE(library->GetIdsMatchingDataTypes({}, rows));
    ASSERT_EQ(rows.Size(), (int64_t) sounds);

    struct BusyTimeout
    {
        BusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(busyMs); }
        ~BusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(-1); }
    } const busyTimeout;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false, heldToTheEnd = false; // guarded by mutex
    library->SetImportStepHook(
        [&](SoundLibrary::ImportStep step)
        {
            if(step != SoundLibrary::ImportStep::RebuildRowsWritten)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            // Until the calls have answered; the bound only ends a test whose calls wait for the whole rebuild.
            heldToTheEnd = changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        });
    const auto answersWhileHeld = [&]
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held && !released;
    };

    testing::internal::CaptureStderr();
    // The call that meets the damage: a read of every row's record.
    google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
    const auto started = Clock::now();
    const bool read = library->ReadRecords(rows, records);
    const auto metDamage = Clock::now() - started;
    {
        // On a busy machine the rebuild may reach its step only after the call answered: it has not ended either.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; });
    }
    const bool metDamageWhileHeld = answersWhileHeld();
    // A read behind it, made while the rebuild is held.
    bool listed = true;
    Clock::duration behind{};
    bool behindWhileHeld = false;
    std::thread reader(
        [&]
        {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; });
            }
            SoundLibraryBase::Rows listing;
            const auto start = Clock::now();
            listed = library->GetIdsMatchingDataTypes({}, listing);
            behind = Clock::now() - start;
            behindWhileHeld = answersWhileHeld();
        });
    reader.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    SQLiteSession::SetBusyTimeoutForTesting(-1);
    SoundLibraryBase::Rows after; // waits for the rebuild's end
    EXPECT_TRUE(library->GetIdsMatchingDataTypes({}, after));
    const std::string said = testing::internal::GetCapturedStderr();
    library->SetImportStepHook(nullptr);
    const auto ms = [](Clock::duration d)
    { return (long long) std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "the call that met the damage answered " << read << " after " << ms(metDamage)
              << " ms, the read behind it " << listed << " after " << ms(behind) << " ms (busy timeout " << busyMs
              << " ms)\n"
              << said;

    EXPECT_TRUE(heldToTheEnd) << "the rebuild was released by its last guard: a call waited for the whole rebuild";
    EXPECT_TRUE(metDamageWhileHeld) << "the call that met the damage did not answer while the rebuild was held";
    EXPECT_TRUE(behindWhileHeld) << "the read behind it did not answer while the rebuild was held";
    EXPECT_FALSE(read) << "rows answered from a file being rebuilt";
    EXPECT_FALSE(listed) << "rows listed from a file being rebuilt";
    // One wait of the busy timeout each, never two.
    EXPECT_LT(metDamage, std::chrono::milliseconds(2 * busyMs));
    EXPECT_LT(behind, std::chrono::milliseconds(2 * busyMs));
    EXPECT_NE(said.find("is being rebuilt after damage to its database"), std::string::npos) << said;
    EXPECT_EQ(after.Size(), (int64_t) sounds) << "the rebuilt library lists every sound";
}
// Holds the rebuild after damage at the step where its rows are written, until released (or a bound that only ends
// a test whose calls wait for the whole rebuild).
class HeldRebuild
{
public:
    explicit HeldRebuild(SoundLibrary& library) : library(library)
    {
        library.SetImportStepHook(
            [this](SoundLibrary::ImportStep step)
            {
                if(step != SoundLibrary::ImportStep::RebuildRowsWritten)
                    return;
                std::unique_lock<std::mutex> lock(mutex);
                held = true;
                changed.notify_all();
                heldToTheEnd = changed.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
            });
    }
    ~HeldRebuild()
    {
        Release();
        library.SetImportStepHook(nullptr);
    }
    void WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [this] { return held; });
    }
    bool HeldNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held && !released;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool HeldToTheEnd()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heldToTheEnd;
    }

private:
    SoundLibrary& library;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false, heldToTheEnd = false; // guarded by mutex
};

// A write whose own statement meets the damage (a rename that reads every row) answers false within its busy
// timeout while the rebuild is held, and so does a write behind it; the rebuilt library has every sound unrenamed,
// and the rename made again by the rebuilt ids renames each sound once.
TEST_F(SoundLibraryDamageWaitTest, AWriteMeetingDamageAndTheWritesBehindItAnswerWithinTheBusyTimeoutAndDoNothing)
{
    namespace Db = VelkProtocolMessage::SoundDatabase;
    static constexpr int sounds = 100;
    static constexpr int busyMs = 1500;
    const fs::path root = work.path / "root";
    ASSERT_EQ(DatabaseTest::MakeLibraryWithDamagedLeaf(root, work.path / "sources", sounds).size(), (size_t) sounds);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SoundLibraryBase::Rows rows; // listed from an index: the damaged leaf is not read
    ASSERT_TRUE(library->GetIdsMatchingDataTypes({}, rows));
    ASSERT_EQ(rows.Size(), (int64_t) sounds);
    SoundLibraryBase::Record renamed;
    renamed.mutable_info()->set_name("Renamed");

    struct BusyTimeout
    {
        BusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(busyMs); }
        ~BusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(-1); }
    } busyTimeout;
    HeldRebuild rebuild(*library);
    testing::internal::CaptureStderr();
    const auto started = Clock::now();
    const bool wrote = library->UpdateMetadata(rows, {Db::COLUMN_NAME}, renamed);
    const auto metDamage = Clock::now() - started;
    rebuild.WaitUntilHeld(); // on a busy machine it may reach its step only after the write answered
    const bool metDamageWhileHeld = rebuild.HeldNow();
    bool tagged = true;
    Clock::duration behind{};
    bool behindWhileHeld = false;
    std::thread writer(
        [&]
        {
            rebuild.WaitUntilHeld();
            const auto start = Clock::now();
            tagged = library->AddTag(rows, {"behind"});
            behind = Clock::now() - start;
            behindWhileHeld = rebuild.HeldNow();
        });
    writer.join();
    rebuild.Release();
    SQLiteSession::SetBusyTimeoutForTesting(-1);
    SoundLibraryBase::Rows after; // waits for the rebuild's end
    EXPECT_TRUE(library->GetIdsMatchingDataTypes({}, after));
    const std::string said = testing::internal::GetCapturedStderr();
    const auto ms = [](Clock::duration d)
    { return (long long) std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "the write that met the damage answered " << wrote << " after " << ms(metDamage)
              << " ms, the write behind it " << tagged << " after " << ms(behind) << " ms (busy timeout " << busyMs
              << " ms)\n"
              << said;

    EXPECT_TRUE(rebuild.HeldToTheEnd()) << "the rebuild was released by its last guard: a write waited for it";
    EXPECT_TRUE(metDamageWhileHeld) << "the write that met the damage did not answer while the rebuild was held";
    EXPECT_TRUE(behindWhileHeld) << "the write behind it did not answer while the rebuild was held";
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(tagged);
    EXPECT_LT(metDamage, std::chrono::milliseconds(2 * busyMs));
    EXPECT_LT(behind, std::chrono::milliseconds(2 * busyMs));
    EXPECT_NE(said.find("edit met damage of its database, whose rows are being rebuilt"), std::string::npos) << said;
    EXPECT_NE(said.find("edit was not done: its database is being rebuilt after damage"), std::string::npos) << said;
    ASSERT_EQ(after.Size(), (int64_t) sounds) << "the rebuilt library lists every sound";
    const auto countNamed = [&](const std::string& name)
    {
        google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
        EXPECT_TRUE(library->ReadRecords(after, records));
        int count = 0;
        for(const auto& record : records)
            count += record.info().name() == name ? 1 : 0;
        return count;
    };
    EXPECT_EQ(countNamed("Renamed"), 0) << "a write not done left a sound renamed";
    EXPECT_TRUE(library->UpdateMetadata(after, {Db::COLUMN_NAME}, renamed));
    EXPECT_EQ(countNamed("Renamed"), sounds) << "the rename made again renamed each sound once";
}

// A listing that meets damage (here in the table's indexes, which set-up does not read) answers the rows of the
// rebuilt library once the rebuild has committed within its busy timeout: never an empty answer, never a failure
// for damage the library has recovered.
TEST_F(SoundLibraryDamageWaitTest, AListingThatMeetsDamageAnswersTheRowsOfTheRebuiltLibrary)
{
    static constexpr int sounds = 100;
    const fs::path root = work.path / "root";
    ASSERT_EQ(DatabaseTest::WriteSoundFiles(work.path / "sources", sounds).size(), (size_t) sounds);
    ImportIntoNewLibrary(root, work.path / "sources");
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    std::vector<int64_t> leaves;
    int64_t pageSize = 0;
    const boost::shared_ptr<SQLiteSession>& session = library->GetDatabase()->GetSession();
    session->ExecuteInto("SELECT pageno FROM dbstat WHERE name IN (SELECT name FROM sqlite_master WHERE "
                         "type='index' AND tbl_name='Sounds') ORDER BY pageno",
                         leaves);
    session->ExecuteInto("PRAGMA page_size", pageSize);
    const std::string file = library->GetDatabaseFile().toString();
    ResetSingletons();
    ASSERT_FALSE(leaves.empty());
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        for(const int64_t page : leaves)
        {
            out.seekp((page - 1) * pageSize);
            for(int64_t at = 0; at < pageSize; ++at)
                out.put((char) (at * 37 + 11));
        }
    }
    library = OpenLibrary(root);
    ASSERT_NE(library, nullptr) << "set-up reads the indexes";
    testing::internal::CaptureStderr();
    SoundLibraryBase::Rows rows;
    const bool listed = library->GetIdsMatchingDataTypes({VelkProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM}, rows);
    const std::string said = testing::internal::GetCapturedStderr();
    std::cout << "the listing answered " << listed << " with " << rows.Size() << " rows\n" << said;
    ASSERT_NE(said.find("is damaged"), std::string::npos) << "the listing did not meet the damage";
    EXPECT_TRUE(listed) << said;
    EXPECT_EQ(rows.Size(), (int64_t) sounds);
}
} // namespace Orvane::DamageWaitTest
