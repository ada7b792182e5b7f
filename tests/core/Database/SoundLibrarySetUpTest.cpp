// Set-ups of several processes at once, on real SQLite and real files: a new library gets its table once and a
// damaged database is moved aside once and rebuilt once, and every process answers true with every sound. Set-up
// speaks of abandoned journals only when there are some.
#include "Database/SQLiteSession.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"

#include "core/Database/BusySleeps.h"
#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/Session.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane::SetUpTest
{
using DatabaseTest::BusySleeps;
using DatabaseTest::FileBytes;
using DatabaseTest::ImportSourceFile;
using DatabaseTest::TemporaryFolder;
using DatabaseTest::WithoutPermissionOverride;
using DatabaseTest::WriteSoundFiles;
namespace fs = std::filesystem;

class SoundLibrarySetUpTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    static size_t CountOf(const std::string& text, const std::string& part)
    {
        size_t count = 0;
        for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    // Renames the row's sound "Renamed" in a run that commits and then finds a folder at the sound's file's path:
    // the run's journal is left for later. The folder's path.
    static fs::path RenameBehindAFolder(SoundLibrary& library, const Poco::UUID& uuid, int64_t row)
    {
        const fs::path blocked = library.GetFilePathForUuid(uuid).toString();
        library.SetImportStepHook(
            [&](SoundLibrary::ImportStep step)
            {
                if(step != SoundLibrary::ImportStep::Committed || fs::is_directory(blocked))
                    return;
                fs::remove(blocked);
                fs::create_directories(blocked / "in the way");
            });
        SoundLibraryBase::Rows one;
        one.AddRange({row, row + 1});
        SoundLibraryBase::Record example;
        example.mutable_info()->set_name("Renamed");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(
            library.UpdateMetadata(one, {VelkProtocolMessage::SoundDatabase::COLUMN_NAME}, example)); // committed
        library.SetImportStepHook(nullptr);
        const std::string placing = testing::internal::GetCapturedStderr();
        EXPECT_NE(placing.find("could not take its place"), std::string::npos) << placing;
        return blocked;
    }

    static std::vector<std::string> FilesAside(const fs::path& folder)
    {
        std::vector<std::string> names;
        for(const auto& entry : fs::directory_iterator(folder))
            if(entry.path().filename().string().rfind("SoundDatabase.db.corrupt-", 0) == 0 &&
               entry.path().filename().string().find("-wal") == std::string::npos &&
               entry.path().filename().string().find("-shm") == std::string::npos)
                names.push_back(entry.path().string());
        return names;
    }

    static constexpr int kProcessesBusyTimeoutMs = 90000;

    /** Sets the library under root up in `processes` child processes released at once, once each has reached
        the start; each then runs check on its library, given its number. Each waits up to kProcessesBusyTimeoutMs
        for the others' locks. What every child said on standard error, and whether each answered true to set-up
        and to check. */
    struct Outcome
    {
        bool allReady = false;
        std::vector<bool> answered;
        std::string said;
    };
    static Outcome SetUpAtOnce(const fs::path& root, int processes,
                               const std::function<bool(SoundLibrary&, int process)>& check)
    {
        Outcome outcome;
        int ready[2], start[2];
        if(::pipe(ready) != 0 || ::pipe(start) != 0)
            return outcome;
        std::vector<pid_t> children;
        std::vector<std::string> logs;
        std::cout.flush();
        std::cerr.flush();
        for(int k = 0; k < processes; ++k)
        {
            logs.push_back((root.parent_path() / ("child-" + std::to_string(k) + ".log")).string());
            const pid_t child = ::fork();
            if(child == 0)
            {
                ::close(ready[0]);
                ::close(start[1]);
                const int log = ::open(logs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(log, 2);
                // The processes' writes wait for each other's; on a busy machine under a sanitizer that takes longer
                // than a user's 10 s. This limit only catches a process that never lets go.
                SQLiteSession::SetBusyTimeoutForTesting(kProcessesBusyTimeoutMs);
                FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
                SoundLibrary* library = SoundLibrary::GetInstance();
                (void) !::write(ready[1], "r", 1);
                char go = 0;
                (void) !::read(start[0], &go, 1); // every child waits here until all have come
                const bool setUp = library->SetUp();
                std::cerr.flush();
                ::_exit(setUp && check(*library, k) ? 0 : 1);
            }
            children.push_back(child);
        }
        ::close(ready[1]);
        ::close(start[0]);
        int readyCount = 0;
        char byte = 0;
        while(readyCount < processes && ::read(ready[0], &byte, 1) == 1)
            ++readyCount;
        outcome.allReady = readyCount == processes;
        const std::string go(processes, 'g');
        (void) !::write(start[1], go.data(), go.size());
        ::close(start[1]);
        ::close(ready[0]);
        for(size_t k = 0; k < children.size(); ++k)
        {
            int status = 0;
            ::waitpid(children[k], &status, 0);
            outcome.answered.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            outcome.said += FileBytes(logs[k]);
        }
        return outcome;
    }

    // Whether the library has the row and the bytes of every source.
    static bool HasEverySound(SoundLibrary& library, const std::vector<ImportSourceFile>& sources)
    {
        for(const ImportSourceFile& source : sources)
        {
            SoundLibraryBase::Record record;
            if(!library.ReadRecord(source.uuid, record) ||
               FileBytes(library.GetFilePathForUuid(source.uuid).toString()) != source.bytes)
            {
                std::cerr << "The sound " << source.path << " is missing.\n";
                return false;
            }
        }
        return true;
    }

    // Imports the folder work/source into the library.
    bool ImportSources(SoundLibrary& library)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path((work.path / "source").string());
        SoundLibraryBase::ImportResult result;
        return library.ImportFilesFromFolder(option, result);
    }

    // Writes `sounds` sources into work/source and imports them into a new library under root, which is closed
    // again; the sources, empty (with a test failure) when that fails.
    std::vector<ImportSourceFile> MakeLibrary(const fs::path& root, int sounds)
    {
        const std::vector<ImportSourceFile> sources = WriteSoundFiles(work.path / "source", sounds);
        SoundLibrary* library = OpenLibrary(root);
        const bool made = sources.size() == (size_t) sounds && library != nullptr && ImportSources(*library);
        ResetSingletons();
        if(made)
            return sources;
        ADD_FAILURE() << "the library of " << sounds << " sounds was not made";
        return {};
    }

    TemporaryFolder work;
};

TEST_F(SoundLibrarySetUpTest, ProcessesSettingUpANewLibraryAtOnceAllSucceedAndKeepTheirSounds)
{
    for(const int processes : {2, 4})
        for(int round = 0; round < 5; ++round)
        {
            SCOPED_TRACE(std::to_string(processes) + " processes, round " + std::to_string(round));
            const fs::path root =
                work.path / ("new-" + std::to_string(processes) + "-" + std::to_string(round)) / "root";
            fs::create_directories(root);
            const std::vector<ImportSourceFile> sources = WriteSoundFiles(root.parent_path() / "source", processes);
            ASSERT_EQ(sources.size(), (size_t) processes);
            // Each process imports a sound of its own into the library it set up.
            const Outcome outcome = SetUpAtOnce(root, processes,
                                                [&](SoundLibrary& library, int process)
                                                {
                                                    SoundLibraryBase::ImportOption option;
                                                    option.path = Poco::Path(sources[(size_t) process].path);
                                                    SoundLibraryBase::ImportResult result;
                                                    return library.ImportFile(option, result);
                                                });
            ASSERT_TRUE(outcome.allReady) << "the processes did not all reach the start";
            for(size_t k = 0; k < outcome.answered.size(); ++k)
                EXPECT_TRUE(outcome.answered[k]) << "process " << k << " said:\n" << outcome.said;
            EXPECT_EQ(CountOf(outcome.said, "not set up"), 0u) << outcome.said;
            SoundLibrary* library = OpenLibrary(root);
            ASSERT_NE(library, nullptr);
            EXPECT_TRUE(HasEverySound(*library, sources)) << "a sound imported after a set-up is missing";
            ResetSingletons();
        }
}

TEST_F(SoundLibrarySetUpTest, ProcessesSettingUpADamagedLibraryAtOnceMoveItAsideOnceAndAllHaveEverySound)
{
    static constexpr int sounds = 30;
    const fs::path made = work.path / "made";
    const std::vector<ImportSourceFile> sources = MakeLibrary(made, sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);
    const fs::path database = fs::path("Internal") / "SoundDatabase.db";
    for(const int processes : {2, 4})
        for(int round = 0; round < 4; ++round)
        {
            SCOPED_TRACE(std::to_string(processes) + " processes, round " + std::to_string(round));
            const fs::path root =
                work.path / ("damaged-" + std::to_string(processes) + "-" + std::to_string(round)) / "root";
            fs::create_directories(root.parent_path());
            fs::copy(made, root, fs::copy_options::recursive);
            {
                std::fstream out(root / database, std::ios::binary | std::ios::in | std::ios::out);
                out.write("no database here", 16); // damage that every set-up meets as it opens the file
            }
            const std::string damagedBytes = FileBytes((root / database).string());

            const Outcome outcome = SetUpAtOnce(
                root, processes, [&](SoundLibrary& library, int) { return HasEverySound(library, sources); });
            ASSERT_TRUE(outcome.allReady) << "the processes did not all reach the start";
            for(size_t k = 0; k < outcome.answered.size(); ++k)
                EXPECT_TRUE(outcome.answered[k]) << "process " << k << " said:\n" << outcome.said;
            // One move aside and one rebuild for one damage; the damaged file is the one kept.
            EXPECT_EQ(CountOf(outcome.said, "it was moved to"), 1u) << outcome.said;
            EXPECT_EQ(CountOf(outcome.said, "was rebuilt with"), 1u) << outcome.said;
            const std::vector<std::string> aside = FilesAside(root / "Internal");
            ASSERT_EQ(aside.size(), 1u) << outcome.said;
            EXPECT_TRUE(FileBytes(aside[0]) == damagedBytes) << "the damaged file is not what was kept";
            SoundLibrary* library = OpenLibrary(root);
            ASSERT_NE(library, nullptr);
            EXPECT_TRUE(HasEverySound(*library, sources));
            ResetSingletons();
        }
}
// A set-up that has taken its opening lock and is about to open a damaged file (held there by its step hook, in a
// child process) keeps another process's set-up from moving that file aside: the other waits its busy timeout and
// leaves the file. Once the first goes on, it moves the file aside once and rebuilds every sound.
TEST_F(SoundLibrarySetUpTest, ASetUpAboutToOpenADamagedFileKeepsAnotherFromMovingItAside)
{
    static constexpr int sounds = 6;
    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources = MakeLibrary(root, sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);
    const fs::path database = root / "Internal" / "SoundDatabase.db";
    std::fstream(database, std::ios::binary | std::ios::in | std::ios::out).write("no database here", 16);

    DatabaseTest::PausedImport opener(
        root, [](SoundLibrary&) { return true; }, 1000, DatabaseTest::ImportStep::OpeningLockTaken, 1, true);
    ASSERT_TRUE(opener.WaitForStep()) << "the other process's set-up never took its opening lock";
    ASSERT_EQ(opener.reached, DatabaseTest::ImportStep::OpeningLockTaken);
    {
        struct ShortBusyTimeout // the wait for the opening lock ends at once; the 10 s come back after
        {
            ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(100); }
            ~ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(-1); }
        } shortBusyTimeout;
        testing::internal::CaptureStderr();
        EXPECT_EQ(OpenLibrary(root), nullptr) << "set-up replaced a file that another set-up was opening";
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("another program holds its opening lock"), std::string::npos) << said;
        EXPECT_EQ(said.find("another connection has it open"), std::string::npos) << said;
        EXPECT_TRUE(FilesAside(root / "Internal").empty()) << said;
        ResetSingletons();
    }
    const int status = opener.Resume();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the paused set-up failed once it went on";
    EXPECT_EQ(FilesAside(root / "Internal").size(), 1u);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(HasEverySound(*library, sources));
}

// Another connection holds a new database file shared while set-up turns it to WAL, at the opening without the writer
// lock and again at the first under it (reached through the journal-mode statement): set-up opens it again once the
// other lets go, within its busy timeout, and the library is set up.
TEST_F(SoundLibrarySetUpTest, ANewFileHeldWhileSetUpTurnsItToWalIsOpenedOnceTheHolderLetsGo)
{
    const fs::path root = work.path / "root";
    const fs::path database = root / "Internal" / "SoundDatabase.db";
    fs::create_directories(database.parent_path());
    // SQLite answers the turn to WAL busy at once, without waiting (both connections want the file alone). The
    // timeout is set-up's whole time: long enough for a loaded machine to make a new file in it; the 10 s come
    // back after.
    struct ShortBusyTimeout
    {
        ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(2000); }
        ~ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(-1); }
    } shortBusyTimeout;
    Poco::Data::SQLite::Connector::registerConnector();
    int turns = 0;
    int busyTurns = 0;
    SQLiteSession::SetJournalModeRunnerForTesting(
        [&](Poco::Data::Session& session, const std::string& sql)
        {
            using namespace Poco::Data::Keywords;
            if(turns++ >= 2)
            {
                session << sql, now;
                return;
            }
            // Another set-up turning the file to WAL at the same moment: it holds the file to write it.
            Poco::Data::Session holder("SQLite", database.string());
            holder << "BEGIN IMMEDIATE", now;
            try
            {
                session << sql, now;
            }
            catch(const Poco::Data::SQLite::DBLockedException&)
            {
                ++busyTurns;
                holder << "COMMIT", now;
                throw;
            }
            holder << "COMMIT", now;
        });
    testing::internal::CaptureStderr();
    SoundLibrary* library = OpenLibrary(root);
    const std::string said = testing::internal::GetCapturedStderr();
    SQLiteSession::SetJournalModeRunnerForTesting(nullptr);
    Poco::Data::SQLite::Connector::unregisterConnector();
    EXPECT_EQ(busyTurns, 2) << "the holder did not keep set-up from turning the file to WAL twice";
    EXPECT_NE(library, nullptr) << said;
    EXPECT_EQ(said.find("another connection holds it"), std::string::npos) << said;
}
// Set-up on a root that is a file, or on a folder this user may not write (as another account, in a child process),
// says which path failed and how, and sets nothing up.
TEST_F(SoundLibrarySetUpTest, SetUpOnARootThatCannotHoldTheLibrarySaysWhichPathFailedAndHow)
{
    const fs::path file = work.path / "a file";
    std::ofstream(file) << "not a folder";
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenLibrary(file), nullptr);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot be made: '" + file.string() + "' is not a folder"), std::string::npos) << said;
    EXPECT_EQ(said.find("does not exist"), std::string::npos) << said;
    EXPECT_EQ(FileBytes(file.string()), "not a folder");
    ResetSingletons();

    if(::geteuid() != 0)
        GTEST_SKIP() << "a folder this user may not write needs another account, which only root can switch to";
    const fs::path folder = work.path / "not writable";
    fs::create_directories(folder);
    fs::permissions(work.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec); // nobody reaches the folder
    FileSystem::GetInstance()->SetRootPath(Poco::Path(folder.string() + "/"));
    const DatabaseTest::SetUpOutcome outcome = DatabaseTest::SetUpWithoutRootRights(folder); // as nobody
    EXPECT_FALSE(outcome.setUp);
    EXPECT_NE(outcome.messages.find("no folder can be made in '" + folder.string() +
                                    "' (Permission denied; mode 0755, owned by uid 0"),
              std::string::npos)
        << outcome.messages;
    EXPECT_EQ(outcome.messages.find("does not exist"), std::string::npos) << outcome.messages;
    EXPECT_TRUE(fs::is_empty(folder));
}
// While another process writes, set-up leaves journals for later: it says so only when some are left. The writer's
// own journal is live, not left.
TEST_F(SoundLibrarySetUpTest, SetUpBesideAWriteSpeaksOfJournalsLeftOnlyWhenThereAreSome)
{
    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources = WriteSoundFiles(work.path / "source", 3);
    ASSERT_NE(OpenLibrary(root), nullptr);
    ResetSingletons();
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path((work.path / "source").string());
    DatabaseTest::PausedImport writer(root, option, 1000, DatabaseTest::ImportStep::Staged, 1);
    ASSERT_TRUE(writer.WaitForStep()) << "the other process's import never staged a file";
    const fs::path libraryFolder = root / "Internal" / "SoundLibrary";
    for(const bool journalLeft : {false, true})
    {
        SCOPED_TRACE(journalLeft ? "a journal left by an abandoned import" : "only the writer's live journal");
        if(journalLeft)
            std::ofstream(libraryFolder / ".import-journal-abandoned") << "left";
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(library, nullptr) << said;
        EXPECT_EQ(said.find("the journals of abandoned imports are left") != std::string::npos, journalLeft) << said;
        ResetSingletons();
    }
    ASSERT_TRUE(writer.Kill());
}

// A library file that a rebuild cannot read is named as the cause; later set-ups read that file again, not the
// whole library, and its sound comes back once it reads.
TEST_F(SoundLibrarySetUpTest, AnUnreadableLibraryFileIsNamedAndReadAgainWithoutAWholeRebuild)
{
    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources = WriteSoundFiles(work.path / "source", 4);
    std::string unreadable;
    {
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(ImportSources(*library));
        unreadable = library->GetFilePathForUuid(sources[1].uuid).toString();
        ResetSingletons();
    }
    for(const char* suffix : {"", "-wal", "-shm"})
        fs::remove(root / "Internal" / (std::string("SoundDatabase.db") + suffix)); // rows come from the files
    fs::permissions(unreadable, fs::perms::none);
    struct SetUpSaid
    {
        bool setUp = false;
        std::string said;
        bool unreadSoundHasRow = false;
    };
    const auto setUp = [&]
    {
        SetUpSaid outcome;
        WithoutPermissionOverride unprivileged; // as for any user: the file does not open
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        outcome.said = testing::internal::GetCapturedStderr();
        outcome.setUp = library != nullptr;
        SoundLibraryBase::Record record;
        outcome.unreadSoundHasRow = library != nullptr && library->ReadRecord(sources[1].uuid, record);
        for(const size_t k : {0, 2, 3})
            EXPECT_TRUE(library != nullptr && library->ReadRecord(sources[k].uuid, record)) << k;
        ResetSingletons();
        return outcome;
    };

    const SetUpSaid rebuilt = setUp();
    ASSERT_TRUE(rebuilt.setUp) << rebuilt.said;
    EXPECT_NE(rebuilt.said.find("The library file '" + unreadable + "' cannot be read"), std::string::npos)
        << rebuilt.said;
    EXPECT_FALSE(rebuilt.unreadSoundHasRow);

    const SetUpSaid later = setUp();
    ASSERT_TRUE(later.setUp) << later.said;
    EXPECT_EQ(later.said.find("cut short"), std::string::npos) << later.said;
    EXPECT_EQ(later.said.find("was rebuilt"), std::string::npos) << "a whole rebuild for one file: " << later.said;
    EXPECT_NE(later.said.find("The library file '" + unreadable + "' still cannot be read"), std::string::npos)
        << later.said;

    fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);
    const SetUpSaid readable = setUp();
    ASSERT_TRUE(readable.setUp) << readable.said;
    EXPECT_TRUE(readable.said.empty()) << readable.said;
    EXPECT_TRUE(readable.unreadSoundHasRow) << "the file that reads again has its row";
}
// A committed run whose file waits behind a folder at its path leaves its journal for later; each write run after it
// tries that journal once, before its own transaction, and says once that it is left.
TEST_F(SoundLibrarySetUpTest, EachWriteRunTriesAJournalLeftForLaterOnce)
{
    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources = WriteSoundFiles(work.path / "source", 2);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(ImportSources(*library));
    std::vector<int64_t> rows;
    ASSERT_TRUE(library->GetRowIdsForUuids({sources[0].uuid, sources[1].uuid}, rows));
    // The rename of the first sound commits; then a folder takes its file's place before the rename can.
    const fs::path blocked = RenameBehindAFolder(*library, sources[0].uuid, rows[0]);
    ASSERT_FALSE(HasFailure());

    constexpr int edits = 5;
    SoundLibraryBase::Rows second;
    second.AddRange({rows[1], rows[1] + 1});
    testing::internal::CaptureStderr();
    for(int k = 0; k < edits; ++k)
        EXPECT_TRUE(k % 2 == 0 ? library->AddTag(second, {"Edited"}) : library->RemoveTag(second, {"Edited"}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(said, "is left for a later set-up"), (size_t) edits) << said;
    EXPECT_TRUE(fs::is_directory(blocked / "in the way"));
}

// Several journals left for later are said together: one line a write run, with their count, rather than a line for
// each journal at every write.
TEST_F(SoundLibrarySetUpTest, JournalsLeftForLaterAreSaidOnceAWriteRunWithTheirCount)
{
    const fs::path root = work.path / "root";
    constexpr int blockedRuns = 3;
    const std::vector<ImportSourceFile> sources = WriteSoundFiles(work.path / "source", blockedRuns + 1);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(ImportSources(*library));
    std::vector<Poco::UUID> uuids;
    for(const ImportSourceFile& source : sources)
        uuids.push_back(source.uuid);
    std::vector<int64_t> rows;
    ASSERT_TRUE(library->GetRowIdsForUuids(uuids, rows));
    ASSERT_EQ(rows.size(), sources.size());
    // Each rename commits; then a folder takes its file's place before the rename can.
    for(int k = 0; k < blockedRuns; ++k)
        RenameBehindAFolder(*library, uuids[(size_t) k], rows[(size_t) k]);
    ASSERT_FALSE(HasFailure());

    constexpr int edits = 4;
    SoundLibraryBase::Rows last;
    last.AddRange({rows.back(), rows.back() + 1});
    testing::internal::CaptureStderr();
    for(int k = 0; k < edits; ++k)
        EXPECT_TRUE(k % 2 == 0 ? library->AddTag(last, {"Edited"}) : library->RemoveTag(last, {"Edited"}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(said, "left for a later set-up"), (size_t) edits) << said;
    EXPECT_EQ(CountOf(said, "The " + std::to_string(blockedRuns) + " import journals of the library are left"),
              (size_t) edits)
        << said;
}
// Another program's connection (as a sqlite3 shell would) turns the database to rollback mode and holds it exclusive
// in a child process. SQLite's own wait for it is set-up's whole busy timeout: set-up answers false once SQLite has
// waited that long, never waiting for the holder once more under the writer lock. The wait is read from SQLite's
// busy handler's sleeps, not from the clock. Once the holder has gone, set-up opens the library with every sound.
TEST_F(SoundLibrarySetUpTest, ASetUpBesideAConnectionHoldingTheDatabaseInRollbackModeWaitsOneBusyTimeout)
{
    constexpr int sounds = 2;
    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources = MakeLibrary(root, sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);
    const std::string database = (root / "Internal" / "SoundDatabase.db").string();

    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::cout.flush();
    std::cerr.flush();
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if(holder == 0)
    {
        ::close(ready[0]);
        ::close(release[1]);
        sqlite3* connection = nullptr;
        std::string mode;
        if(sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        {
            sqlite3_stmt* statement = nullptr;
            if(sqlite3_prepare_v2(connection, "PRAGMA journal_mode=DELETE", -1, &statement, nullptr) == SQLITE_OK &&
               sqlite3_step(statement) == SQLITE_ROW)
                mode = (const char*) sqlite3_column_text(statement, 0);
            sqlite3_finalize(statement);
        }
        const char held =
            mode == "delete" && sqlite3_exec(connection, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK
                ? 'h'
                : 'n';
        if(::write(ready[1], &held, 1) != 1)
            ::_exit(2);
        char ignored;
        while(::read(release[0], &ignored, 1) > 0)
        {
        }
        sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(connection);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char held = 0;
    const bool holding = ::read(ready[0], &held, 1) == 1 && held == 'h';
    ::close(ready[0]);
    const auto letGo = [&]
    {
        ::close(release[1]);
        int status = 0;
        return ::waitpid(holder, &status, 0) == holder && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if(!holding)
    {
        letGo();
        FAIL() << "the other connection did not hold the database in rollback mode";
    }

    constexpr int busyTimeout = 2000;
    struct ShortBusyTimeout
    {
        ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(busyTimeout); }
        ~ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(-1); }
    } shortBusyTimeout;
    std::chrono::microseconds slept{};
    {
        const BusySleeps busySleeps;
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        slept = busySleeps.Of(BusySleeps::ThisThread());
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << "SQLite's busy handler slept " << slept.count() / 1000 << " ms in a set-up with a busy timeout of "
                  << busyTimeout << " ms: " << said;
        EXPECT_EQ(library, nullptr) << "set-up went on beside a connection holding the database";
        EXPECT_NE(said.find("'" + database + "' cannot be opened"), std::string::npos) << said;
        ResetSingletons();
    }
    // It waited for the holder a whole busy timeout, and only once: a second wait makes two.
    EXPECT_GE(slept, std::chrono::milliseconds(busyTimeout)) << "set-up did not wait for the holder";
    EXPECT_LE(slept, std::chrono::milliseconds(busyTimeout * 3 / 2)) << "set-up waited for the holder once more";

    ASSERT_TRUE(letGo());
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(HasEverySound(*library, sources));
}
} // namespace Orvane::SetUpTest
