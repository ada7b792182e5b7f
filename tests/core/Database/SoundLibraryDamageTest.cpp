// Damage of the sound database that set-up does not read (it opens the file by its schema and the ends of the
// table) is met by a later statement, or by the read of every row that follows the start: then, as at set-up, the
// file goes aside, the rows are rebuilt from the library's files (reads made meanwhile wait for them) and the
// listeners hear of them. Damage is recovered once per file, and a rebuild cut short at any step is done again by
// the next set-up; every rebuild brings back the installed banks' multisamples. Roots behind a link, or too long
// for SQLite, are set up as their real paths say.
#include "Engine/SoundDatabaseViewBase.h"
#include "Object/Context.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include "core/Bank/PCM/SampleBankFiles.h"
#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::DamageTest
{
using DatabaseTest::CheckSoundLibraryConsistency;
using DatabaseTest::CloseAndDamageMiddleLeaf;
using DatabaseTest::DatabaseHolder;
using DatabaseTest::FileBytes;
using DatabaseTest::ImportSourceFile;
using DatabaseTest::MakeLibraryWithDamagedLeaf;
using DatabaseTest::PausedImport;
using DatabaseTest::ProblemsText;
using DatabaseTest::TemporaryFolder;
using DatabaseTest::WriteSoundFiles;
using Step = SoundLibrary::ImportStep;
namespace fs = std::filesystem;

class SoundLibraryDamageTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    static std::vector<std::string> FilesAside(const fs::path& folder)
    {
        std::vector<std::string> names;
        for(const auto& entry : fs::directory_iterator(folder))
            if(entry.path().filename().string().rfind("SoundDatabase.db.corrupt-", 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }

    // Every source has its row and, in the library, its bytes; the library agrees with its folders.
    static void ExpectEverySound(SoundLibrary& library, const std::vector<ImportSourceFile>& sources)
    {
        for(const ImportSourceFile& source : sources)
        {
            SoundLibraryBase::Record record;
            EXPECT_TRUE(library.ReadRecord(source.uuid, record)) << source.path;
            EXPECT_EQ(FileBytes(library.GetFilePathForUuid(source.uuid).toString()), source.bytes) << source.path;
        }
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(library, {}, sources);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
    }

    static SoundLibraryBase::ImportOption FolderOption(const fs::path& folder)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(folder.string());
        return option;
    }

    static constexpr int damagedSounds = 100;
    // Makes the library of damagedSounds sounds with a damaged leaf under root, from sources in work / "source".
    bool MakeDamagedLibrary(const fs::path& root)
    {
        sources = MakeLibraryWithDamagedLeaf(root, work.path / "source", damagedSounds);
        return sources.size() == (size_t) damagedSounds;
    }

    TemporaryFolder work;
    std::vector<ImportSourceFile> sources;
};

// Counts the rows the listeners are told were added.
struct AddedCounter : SoundLibraryBase::Listener
{
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>& rows) override { added += rows.Size(); }
    uint64_t added = 0;
};

TEST_F(SoundLibraryDamageTest, DamageInPagesThatSetUpDoesNotReadEndsWithEverySoundBack)
{
    static constexpr int sounds = damagedSounds;
    struct FirstOperation
    {
        const char* name;
        std::function<void(SoundLibrary&)> run;
    };
    const FirstOperation operations[] = {
        {"a view read",
         [](SoundLibrary& library)
         {
             std::unique_ptr<SoundDatabaseViewBase> view = library.CreateView();
             ASSERT_NE(view, nullptr);
             google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> page;
             // The page meets the damaged rows; the library recovers once the read's locks are released.
             EXPECT_ANY_THROW(view->ReadRecords(page, sounds, 0));
         }},
        {"a rebuild",
         [](SoundLibrary& library)
         {
             SoundLibraryBase::ImportOption option;
             SoundLibraryBase::ImportResult result;
             EXPECT_TRUE(library.RebuildDatabase(option, result)) << "a rebuild must work whatever the old file";
             EXPECT_EQ(result.num_records_imported, sounds);
         }},
        {"the check after set-up, as the engine starts the library",
         [](SoundLibrary& library)
         {
             library.StartDatabaseCheck();
             library.WaitForDatabaseCheck();
         }},
    };
    for(const FirstOperation& operation : operations)
    {
        SCOPED_TRACE(operation.name);
        const fs::path root = work.path / operation.name;
        ASSERT_TRUE(MakeDamagedLibrary(root));

        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr) << "set-up reads pages it should not";
        ASSERT_TRUE(FilesAside(root / "Internal").empty()) << "set-up met the damage itself";
        AddedCounter listener;
        library->listeners.Add(&listener);
        testing::internal::CaptureStderr();
        operation.run(*library);
        const std::string said = testing::internal::GetCapturedStderr();
        library->listeners.Remove(&listener);

        EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
        EXPECT_EQ(FilesAside(root / "Internal").size(), 1u) << "the damaged file is kept aside";
        EXPECT_EQ(listener.added, (uint64_t) sounds) << "the listeners hear of every row rebuilt";
        std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->CountResults(), sounds);
        google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
        view->ReadRecords(records, sounds, 0);
        EXPECT_EQ(records.size(), sounds);
        ExpectEverySound(*library, sources);

        // A further import works on the new file.
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(sources[0].path);
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(library->ImportFile(option, result));
        ResetSingletons();
    }
}

// While the check after set-up rebuilds the rows from the files after damage it met, the new file holds none of
// them until the rebuild commits: a listing made meanwhile on another thread waits for the rebuild and answers every
// sound, never a library without any. The rebuild is held before its commit until the listing has either answered
// or waits for the reading connection.
TEST_F(SoundLibraryDamageTest, AListingMadeWhileTheRowsAreRebuiltAfterDamageWaitsAndAnswersEverySound)
{
    static constexpr int sounds = damagedSounds;
    const fs::path root = work.path / "root";
    ASSERT_TRUE(MakeDamagedLibrary(root));
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    static thread_local bool tListing = false;
    std::mutex mutex;
    std::condition_variable changed;
    bool listed = false, listingWaits = false; // guarded by mutex
    SoundLibraryBase::Rows rows;
    std::thread lister;
    SoundLibrary::SetReadWaitHookForTesting(
        [&]
        {
            if(!tListing)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            listingWaits = true;
            changed.notify_all();
        });
    library->SetImportStepHook(
        [&](Step step)
        {
            if(step != Step::RebuildRowsWritten || lister.joinable())
                return;
            lister = std::thread(
                [&]
                {
                    tListing = true;
                    library->GetIdsMatchingDataTypes({}, rows);
                    std::lock_guard<std::mutex> lock(mutex);
                    listed = true;
                    changed.notify_all();
                });
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return listed || listingWaits; });
        });
    testing::internal::CaptureStderr();
    library->StartDatabaseCheck();
    library->WaitForDatabaseCheck();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lister.joinable()) << "the check did not rebuild the rows: " << said;
    lister.join();
    library->SetImportStepHook(nullptr);
    SoundLibrary::SetReadWaitHookForTesting(nullptr);

    EXPECT_EQ(FilesAside(root / "Internal").size(), 1u) << said;
    EXPECT_TRUE(listingWaits) << "the listing answered from the file being rebuilt";
    EXPECT_EQ(rows.Size(), (int64_t) sounds) << "rows listed while the rebuild ran: " << rows.Size();
    ExpectEverySound(*library, sources);
}

// A read made while a rebuild after damage is held before its commit waits for it no longer than its busy timeout:
// it answers false, and says that the library is being rebuilt, while the rebuild still holds. Once the rebuild
// commits, every sound reads again.
TEST_F(SoundLibraryDamageTest, AReadWhileTheRowsAreRebuiltAfterDamageAnswersWithinItsBusyTimeoutSayingSo)
{
    const fs::path root = work.path / "root";
    ASSERT_TRUE(MakeDamagedLibrary(root));
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    struct ShortBusyTimeout
    {
        ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(200); }
        ~ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(-1); }
    } const shortBusyTimeout;
    static thread_local bool tReader = false;
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false, readerWaited = false; // guarded by mutex
    bool read = true, rebuildHeld = false, answeredWhileHeld = false;
    std::thread reader;
    SoundLibrary::SetReadWaitHookForTesting(
        [&]
        {
            if(!tReader)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            readerWaited = true;
        });
    library->SetImportStepHook(
        [&](Step step)
        {
            if(step != Step::RebuildRowsWritten || reader.joinable())
                return;
            rebuildHeld = true;
            reader = std::thread(
                [&]
                {
                    tReader = true;
                    SoundLibraryBase::Record record;
                    const bool found = library->ReadRecord(sources.front().uuid, record);
                    std::lock_guard<std::mutex> lock(mutex);
                    read = found;
                    answered = true;
                    changed.notify_all();
                });
            // Held until the read answers; the bound only ends a test whose read waits for the whole rebuild.
            std::unique_lock<std::mutex> lock(mutex);
            answeredWhileHeld = changed.wait_for(lock, std::chrono::seconds(60), [&] { return answered; });
        });
    testing::internal::CaptureStderr();
    library->StartDatabaseCheck();
    library->WaitForDatabaseCheck();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rebuildHeld) << "the check did not rebuild the rows: " << said;
    reader.join();
    library->SetImportStepHook(nullptr);
    SoundLibrary::SetReadWaitHookForTesting(nullptr);

    EXPECT_TRUE(readerWaited) << "the read did not meet the rebuild's hold";
    EXPECT_TRUE(answeredWhileHeld) << "the read waited for the whole rebuild";
    EXPECT_FALSE(read) << "the read answered from the file being rebuilt";
    EXPECT_NE(said.find("The sound library is being rebuilt after damage to its database: a read waited"),
              std::string::npos)
        << said;
    ExpectEverySound(*library, sources);
}

// A rebuild of the rows, at set-up (the damaged database moved aside, or a missing one) or after the check met
// damage, killed in a child process after each of its steps: the next set-up has every sound with its row.
TEST_F(SoundLibraryDamageTest, ARebuildKilledAfterAnyStepIsDoneAgainByTheNextSetUp)
{
    static constexpr int sounds = damagedSounds;
    const fs::path damaged = work.path / "damaged";
    ASSERT_TRUE(MakeDamagedLibrary(damaged));
    const fs::path database = fs::path("Internal") / "SoundDatabase.db";
    struct RebuildCase
    {
        const char* name;
        std::function<void(const fs::path& root)> prepare;
        bool atSetUp;    // the rebuild is set-up's; otherwise the check's
        bool movesAside; // the damaged file is moved aside first
    };
    const RebuildCase cases[] = {
        {"set-up of a database that is no database",
         [&](const fs::path& root)
         {
             std::fstream out(root / database, std::ios::binary | std::ios::in | std::ios::out);
             out.write("no database here", 16);
         },
         true, true},
        {"set-up of a missing database",
         [&](const fs::path& root)
         {
             for(const char* suffix : {"", "-wal", "-shm"})
                 fs::remove(root / (database.string() + suffix));
         },
         true, false},
        {"the check after set-up", [](const fs::path&) {}, false, true},
    };
    struct ShortBusyTimeout // a set-up beside the live rebuild waits for its writer lock only briefly
    {
        ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(100); }
        ~ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(-1); }
    } shortBusyTimeout;
    const PausedImport::Operation check = [](SoundLibrary& library)
    {
        library.StartDatabaseCheck();
        library.WaitForDatabaseCheck();
        return true;
    };
    for(const RebuildCase& c : cases)
    {
        std::vector<Step> steps = {Step::DamagedFileMovedAside, Step::RebuildMarked, Step::RebuildTableMade,
                                   Step::RebuildRowsWritten, Step::RebuildCommitted};
        if(!c.movesAside)
            steps.erase(steps.begin());
        for(const Step step : steps)
        {
            SCOPED_TRACE(std::string(c.name) + ", killed after step " + std::to_string((int) step));
            const fs::path root = work.path / "killed";
            fs::remove_all(root);
            fs::copy(damaged, root, fs::copy_options::recursive);
            c.prepare(root);
            {
                PausedImport child(root, c.atSetUp ? [](SoundLibrary&) { return true; } : check, 1000, step, 1,
                                   c.atSetUp);
                ASSERT_TRUE(child.WaitForStep()) << "the child never reached the step";
                ASSERT_EQ(child.reached, step);
                // A set-up beside the live rebuild either waits for it in vain or shows every row. (Beside a file
                // just moved aside it would make the rows itself, and leave nothing of the kill to see.)
                SoundLibrary* beside = step == Step::DamagedFileMovedAside ? nullptr : OpenLibrary(root);
                if(beside != nullptr)
                {
                    std::unique_ptr<SoundDatabaseViewBase> view = beside->CreateView();
                    ASSERT_NE(view, nullptr);
                    EXPECT_EQ(view->CountResults(), sounds) << "a set-up beside the rebuild shows missing rows";
                }
                ResetSingletons();
                ASSERT_TRUE(child.Kill()) << "the child ended before it was killed";
            }
            EXPECT_EQ(FilesAside(root / "Internal").size(), c.movesAside ? 1u : 0u);
            SoundLibrary* library = OpenLibrary(root);
            ASSERT_NE(library, nullptr);
            std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->CountResults(), sounds);
            ExpectEverySound(*library, sources);
            ResetSingletons();
        }
    }
}

// The installed user bank's multisamples have no file of their own: each rebuild from the library's files, which
// runs without an engine context, reads them again from the bank's file. After set-up of a missing, overwritten or
// truncated database, after the check's recovery and after a rebuild killed before its commit, every multisample
// has its row with its UUID, name, tags, bank name and reference as the import with a context wrote it.
TEST_F(SoundLibraryDamageTest, EveryRebuildFromTheFilesBringsBackTheInstalledBanksMultiSamples)
{
    const fs::path damaged = work.path / "damaged";
    sources = WriteSoundFiles(work.path / "source", damagedSounds);
    ASSERT_EQ(sources.size(), (size_t) damagedSounds);
    const std::vector<uint8_t> ownId = {0x7d, 0x1f, 0x0e, 0x3a, 0x8c, 0x44, 0x4b, 0x8e,
                                        0x9e, 0x1a, 0x51, 0xc2, 0xa6, 0xf0, 0xb9, 0xd4};
    const std::string bankFile = SampleBankFiles::WriteBankFile(
        (work.path / "bank").string(), 2,
        SampleBankFiles::Bank("User", 5, "Keys", {{"Piano", {}, {"Acoustic"}}, {"Organ", ownId}}));
    std::vector<SoundLibraryBase::Record> bankRows;
    {
        SoundLibrary* library = OpenLibrary(damaged);
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "source"), result));
        Context context;
        context.SetDynamicHeapSize(1 << 20, 1 << 19);
        SoundLibraryBase::ImportOption option = FolderOption(bankFile);
        option.context = &context;
        ASSERT_TRUE(library->ImportFile(option, result));
        Poco::UUID own;
        own.copyFrom(reinterpret_cast<const char*>(ownId.data()));
        for(const Poco::UUID& uuid : {Poco::UUID(VelkUuid(2, 2, 5, 0)), own})
        {
            SoundLibraryBase::Record row;
            ASSERT_TRUE(library->ReadRecord(uuid, row)) << uuid.toString();
            ASSERT_EQ(row.info().tag_size(), 1) << "a user bank's multisample carries its tag";
            bankRows.push_back(row);
        }
        ASSERT_TRUE(CloseAndDamageMiddleLeaf(*library));
    }

    const fs::path database = fs::path("Internal") / "SoundDatabase.db";
    const auto removeDatabase = [&](const fs::path& root)
    {
        for(const char* suffix : {"", "-wal", "-shm"})
            fs::remove(root / (database.string() + suffix));
    };
    struct RebuildCase
    {
        const char* name;
        std::function<void(const fs::path& root)> prepare;
        bool check; // the check after set-up meets the damaged leaf
    };
    const RebuildCase cases[] = {
        {"set-up of a missing database", removeDatabase, false},
        {"set-up of a database whose first pages are overwritten",
         [&](const fs::path& root)
         {
             std::fstream out(root / database, std::ios::binary | std::ios::in | std::ios::out);
             out << std::string(8192, '\x5a');
         },
         false},
        {"set-up of a database cut to two pages", [&](const fs::path& root) { fs::resize_file(root / database, 8192); },
         false},
        {"the check's recovery after set-up", [](const fs::path&) {}, true},
        {"set-up after a rebuild at set-up killed before its commit",
         [&](const fs::path& root)
         {
             removeDatabase(root);
             PausedImport child(
                 root, [](SoundLibrary&) { return true; }, 1000, Step::RebuildRowsWritten, 1, true);
             ASSERT_TRUE(child.WaitForStep()) << "the child's set-up never rebuilt";
             ASSERT_TRUE(child.Kill()) << "the child ended before it was killed";
         },
         false},
    };
    for(const RebuildCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path root = work.path / "root";
        fs::remove_all(root);
        fs::copy(damaged, root, fs::copy_options::recursive);
        c.prepare(root);
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        if(library != nullptr && c.check)
        {
            library->StartDatabaseCheck();
            library->WaitForDatabaseCheck();
        }
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(library, nullptr) << said;
        EXPECT_NE(said.find("The sound database was rebuilt with"), std::string::npos) << said;
        for(const SoundLibraryBase::Record& before : bankRows)
        {
            SCOPED_TRACE(before.info().name());
            Poco::UUID uuid;
            UuidUtil::CopyFromBytes(before.info().uuid(), uuid);
            SoundLibraryBase::Record row;
            if(!library->ReadRecord(uuid, row))
            {
                ADD_FAILURE() << "the multisample lost its row";
                continue;
            }
            EXPECT_EQ(row.data_type(), before.data_type());
            EXPECT_EQ(row.info().name(), before.info().name());
            EXPECT_EQ(row.info().tag_size(), 1);
            EXPECT_EQ(row.info().tag(0), before.info().tag(0));
            EXPECT_EQ(row.info().collection_name(), before.info().collection_name());
            EXPECT_EQ(row.info().index_in_collection(), before.info().index_in_collection());
            ASSERT_EQ(row.info().reference_uuid_size(), 1);
            EXPECT_EQ(row.info().reference_uuid(0), before.info().reference_uuid(0));
        }
        ExpectEverySound(*library, sources);
        ResetSingletons();
    }
}

// Damage met again in the damaged file while its recovery waits for a read to end belongs to that file: the file is
// moved aside once, and the rebuilt one stays.
TEST_F(SoundLibraryDamageTest, DamageMetAgainWhileItsRecoveryWaitsForAReadIsRecoveredOnce)
{
    static constexpr int sounds = damagedSounds;
    const fs::path root = work.path / "root";
    ASSERT_TRUE(MakeDamagedLibrary(root));
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const auto readEveryRow = [&]
    {
        std::vector<SoundLibraryBase::Record> records;
        EXPECT_ANY_THROW(library->GetReadDatabase()->ReadRecords(Range<int64_t>{1, sounds + 1}, records));
    };
    // The writer lock's flock on the internal root, as another holder sees it.
    const std::string lockedFolder = (root / "Internal").string();
    const auto writerLockHeld = [&]
    {
        const int descriptor = ::open(lockedFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool held = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0;
        if(descriptor >= 0)
            ::close(descriptor);
        return held;
    };
    testing::internal::CaptureStderr();
    std::thread importer;
    bool imported = false;
    {
        const SoundLibrary::ConnectionLock reading = SoundLibrary::LockReadConnection();
        readEveryRow();
        importer = std::thread(
            [&]
            {
                SoundLibraryBase::ImportResult result;
                imported = library->ImportFilesFromFolder(FolderOption(work.path / "source"), result);
            });
        // The import's start takes the writer lock and recovers; the recovery waits for this read to end.
        while(!writerLockHeld())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        readEveryRow();
        EXPECT_TRUE(FilesAside(root / "Internal").empty()) << "the recovery did not wait for the read";
    }
    importer.join();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(imported) << "the import on the rebuilt file failed: " << said;
    EXPECT_EQ(FilesAside(root / "Internal").size(), 1u) << said;
    ExpectEverySound(*library, sources);
    EXPECT_EQ(FilesAside(root / "Internal").size(), 1u) << "a read after the recovery started another one";
}

// Damage reported late by a statement that met it in the file since moved aside (its session's handler taken before
// the recovery) belongs to that file: the new one, written since, is neither moved aside nor rebuilt again.
TEST_F(SoundLibraryDamageTest, DamageReportedLateFromAFileMovedAsideLeavesTheNewFileAlone)
{
    static constexpr int sounds = damagedSounds;
    const fs::path root = work.path / "root";
    ASSERT_TRUE(MakeDamagedLibrary(root));
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const std::function<void(const std::string&)> oldFileHandler = library->GetDamageHandlerForTesting();
    testing::internal::CaptureStderr();
    {
        std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
        ASSERT_NE(view, nullptr);
        google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
        EXPECT_ANY_THROW(view->ReadRecords(records, sounds, 0)); // meets the damage; recovered after the read
    }
    const std::string recovery = testing::internal::GetCapturedStderr();
    ASSERT_EQ(FilesAside(root / "Internal").size(), 1u) << recovery;
    SoundLibraryBase::Rows all; // the rebuilt rows' ids are new
    ASSERT_TRUE(library->GetIdsMatchingDataTypes({}, all));
    ASSERT_EQ(all.Size(), (int64_t) sounds);
    ASSERT_TRUE(library->AddTag(all, {"Tagged"}));

    testing::internal::CaptureStderr();
    oldFileHandler("database disk image is malformed");
    EXPECT_TRUE(library->AddTag(all, {"Again"}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("is damaged"), std::string::npos) << said;
    EXPECT_EQ(FilesAside(root / "Internal").size(), 1u) << "the new file was moved aside too";
    const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library, {}, {});
    EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
}

// While another process holds the damaged file open the recovery is refused, and said so once however many
// statements of a listing, a tag edit and an import meet the damage; once the holder is gone the next operation
// recovers.
TEST_F(SoundLibraryDamageTest, ARecoveryRefusedWhileAnotherProcessHoldsTheFileIsSaidOnce)
{
    static constexpr int sounds = damagedSounds;
    const fs::path root = work.path / "root";
    ASSERT_TRUE(MakeDamagedLibrary(root));
    // Forked before this process opens the file: a child must not inherit SQLite's open files.
    DatabaseHolder holder((root / "Internal" / "SoundDatabase.db").string(), DatabaseHolder::readingInChild);
    ASSERT_TRUE(holder.held);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);

    testing::internal::CaptureStderr();
    int listingFailures = 0;
    {
        std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
        ASSERT_NE(view, nullptr);
        for(int page = 0; page < sounds / 10; ++page)
        {
            google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
            try
            {
                view->ReadRecords(records, 10, page * 10);
            }
            catch(const std::exception&)
            {
                ++listingFailures;
            }
        }
    }
    SoundLibraryBase::Rows all;
    all.AddRange({1, sounds + 1});
    EXPECT_FALSE(library->AddTag(all, {"Tagged"})) << "the tag edit met no damage";
    SoundLibraryBase::ImportResult result;
    library->ImportFilesFromFolder(FolderOption(work.path / "source"), result);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GT(listingFailures, 0) << "the listing met no damage";
    size_t refusals = 0;
    for(size_t at = said.find("another connection has it open"); at != std::string::npos;
        at = said.find("another connection has it open", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << said;
    EXPECT_TRUE(FilesAside(root / "Internal").empty());

    holder.Release();
    {
        std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
        ASSERT_NE(view, nullptr);
        google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
        EXPECT_ANY_THROW(view->ReadRecords(records, sounds, 0)); // meets the damage again, then recovers
    }
    EXPECT_EQ(FilesAside(root / "Internal").size(), 1u) << "the holder's end let the next operation recover";
    ExpectEverySound(*library, sources);
}

// An import meets the damage while the check after set-up reads the rows, 20 times: one file is moved aside, every
// sound is back, and a library that goes away while its check may still recover ends cleanly.
TEST_F(SoundLibraryDamageTest, AnImportMeetingDamageWhileTheCheckRunsRecoversOnce)
{
    const fs::path damaged = work.path / "damaged";
    ASSERT_TRUE(MakeDamagedLibrary(damaged));
    for(int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path root = work.path / ("round" + std::to_string(round));
        fs::copy(damaged, root, fs::copy_options::recursive);
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        testing::internal::CaptureStderr();
        library->StartDatabaseCheck();
        SoundLibraryBase::ImportResult result;
        library->ImportFilesFromFolder(FolderOption(work.path / "source"), result);
        if(round % 2 == 0)
            library->WaitForDatabaseCheck();
        else
            ResetSingletons(); // the check is stopped and joined before the library goes
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(FilesAside(root / "Internal").size(), 1u) << said;
        library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        ExpectEverySound(*library, sources);
        EXPECT_EQ(FilesAside(root / "Internal").size(), 1u);
        ResetSingletons();
        fs::remove_all(root);
    }
}
// Something at the opening lock's path that cannot serve as the lock (a link, a dangling link, a folder, a file this
// user may not open for writing) is named as the cause when damage is met, at set-up or later; the damaged file
// stays where it is until the path serves again, and then it is recovered. Root's override of file modes is taken
// from this thread for the file that may not be opened, so that the check meets what any user meets.
TEST_F(SoundLibraryDamageTest, AnOpeningLockThatCannotServeIsNamedAndTheDamageIsRecoveredOnceItServes)
{
    struct Kind
    {
        const char* name;
        std::function<void(const fs::path& lock)> make;
        const char* cause;
        bool withoutPermissionOverride;
    };
    const Kind kinds[] = {
        {"a symbolic link to a file",
         [&](const fs::path& lock)
         {
             std::ofstream(work.path / "elsewhere") << "a user's file";
             fs::create_symlink(work.path / "elsewhere", lock);
         },
         "it is a symbolic link", false},
        {"a dangling symbolic link", [&](const fs::path& lock) { fs::create_symlink(work.path / "nowhere", lock); },
         "it is a symbolic link", false},
        {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }, "it is a folder", false},
        {"a file this user may not open for writing",
         [](const fs::path& lock)
         {
             std::ofstream(lock) << "";
             fs::permissions(lock, fs::perms::owner_read);
         },
         "it cannot be opened for writing: Permission denied", true},
    };
    for(const Kind& kind : kinds)
        for(const bool atOpening : {true, false})
        {
            SCOPED_TRACE(std::string(kind.name) + (atOpening ? ", damage met at set-up" : ", damage met later"));
            ResetSingletons();
            const fs::path root = work.path / (std::string(kind.name) + (atOpening ? " at set-up" : " later"));
            ASSERT_TRUE(MakeDamagedLibrary(root));
            const fs::path database = root / "Internal" / "SoundDatabase.db";
            const fs::path lock = root / "Internal" / "SoundLibrary.opening";
            fs::remove(lock);
            const std::string cause = "its opening lock '" + lock.string() + "' cannot serve: " + kind.cause;
            std::optional<DatabaseTest::WithoutPermissionOverride> unprivileged;
            if(kind.withoutPermissionOverride)
                unprivileged.emplace();
            std::string said;
            SoundLibrary* library = nullptr;
            if(atOpening)
            {
                std::fstream(database, std::ios::binary | std::ios::in | std::ios::out).write("no database here", 16);
                kind.make(lock);
                testing::internal::CaptureStderr();
                library = OpenLibrary(root);
                said = testing::internal::GetCapturedStderr();
                EXPECT_EQ(library, nullptr) << "set-up went on without its opening lock";
            }
            else
            {
                library = OpenLibrary(root);
                ASSERT_NE(library, nullptr);
                fs::remove(lock); // made by set-up
                kind.make(lock);
                testing::internal::CaptureStderr();
                {
                    std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
                    ASSERT_NE(view, nullptr);
                    google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
                    EXPECT_ANY_THROW(view->ReadRecords(records, damagedSounds, 0)); // meets the damage
                }
                SoundLibraryBase::Rows all;
                all.AddRange({1, damagedSounds + 1});
                EXPECT_FALSE(library->AddTag(all, {"Tagged"})) << "the tag edit met no damage";
                said = testing::internal::GetCapturedStderr();
            }
            EXPECT_NE(said.find(cause), std::string::npos) << said;
            EXPECT_EQ(said.find("another connection"), std::string::npos) << said;
            EXPECT_TRUE(FilesAside(root / "Internal").empty()) << "moved aside without the opening lock";

            // Once the path serves, the damage is recovered: at the next set-up, or at the next damage met.
            fs::remove(lock);
            testing::internal::CaptureStderr();
            if(atOpening)
                library = OpenLibrary(root);
            else
            {
                std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
                ASSERT_NE(view, nullptr);
                google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
                EXPECT_ANY_THROW(view->ReadRecords(records, damagedSounds, 0));
            }
            said = testing::internal::GetCapturedStderr();
            ASSERT_NE(library, nullptr) << said;
            EXPECT_EQ(FilesAside(root / "Internal").size(), 1u) << said;
            unprivileged.reset();
            ExpectEverySound(*library, sources);
            ResetSingletons();
        }
}
class SoundLibraryPathsTest : public SoundLibraryDamageTest
{
};

// A run killed after its commit through a root that is a symbolic link is finished by the next set-up through the
// real path: its journal names the real files, so nothing is refused and every sound has its row and its file.
TEST_F(SoundLibraryPathsTest, ARunKilledAfterItsCommitThroughALinkedRootIsFinishedThroughTheRealRoot)
{
    static constexpr int sounds = 10;
    sources = WriteSoundFiles(work.path / "source", sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);
    const fs::path real = work.path / "real";
    const fs::path link = work.path / "link";
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    {
        PausedImport child(link, FolderOption(work.path / "source"), 1000, Step::Committed, 1);
        ASSERT_TRUE(child.WaitForStep()) << "the child never reached its commit";
        ASSERT_EQ(child.reached, Step::Committed);
        ASSERT_TRUE(child.Kill()) << "the child ended before it was killed";
    }
    testing::internal::CaptureStderr();
    SoundLibrary* library = OpenLibrary(real);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(library, nullptr) << said;
    EXPECT_EQ(said.find("written for the library"), std::string::npos) << said;
    ExpectEverySound(*library, sources);
}

// SQLite opens no database whose path (links resolved) leaves its journal's name beyond its limit; such a root fails
// set-up at once, saying why, where the open used to be retried for a minute. A root one byte shorter opens.
TEST_F(SoundLibraryPathsTest, ARootTooLongForSQLiteFailsSetUpAtOnceSayingWhy)
{
    const fs::path real = fs::canonical(work.path);
    const std::string tail = "/Internal/SoundDatabase.db";
    const int longest = sqlite3_vfs_find(nullptr)->mxPathname - 8; // the database paths SQLite opens
    for(const int length : {longest, longest + 1})
    {
        SCOPED_TRACE("a database path of " + std::to_string(length) + " bytes");
        // Folders of at most 200 bytes up to the length the database path is to have.
        fs::path root = real / "r";
        const auto missing = [&] { return length - (int) (root.string().size() + tail.size()); };
        while(missing() > 201)
            root /= std::string(200, (char) ('a' + root.string().size() % 26));
        ASSERT_GT(missing(), 1);
        root /= std::string((size_t) missing() - 1, 'z');
        ASSERT_EQ(root.string().size() + tail.size(), (size_t) length);
        fs::create_directories(root);
        const auto started = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        const std::string said = testing::internal::GetCapturedStderr();
        if(length <= longest)
        {
            EXPECT_NE(library, nullptr) << said;
            continue;
        }
        EXPECT_EQ(library, nullptr);
        EXPECT_NE(said.find("bytes long, and SQLite opens none longer than"), std::string::npos) << said;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
            << "set-up waited for SQLite's open to time out";
    }
}
} // namespace Orvane::DamageTest
