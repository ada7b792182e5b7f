// A new sound written from bytes (an import from a buffer, an engine object's save of a new row) whose run is killed
// after its commit, before its journal's mark, and whose database is then lost (removed or damaged): the staged
// file is the only copy of its bytes, and the set-up's rebuild takes it in rather than remove it.
#include "Database/ImportJournal.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace Orvane::LostCommitTest
{
using DatabaseTest::FileBytes;
using DatabaseTest::ImportSourceFile;
using DatabaseTest::PausedImport;
using DatabaseTest::TemporaryFolder;
using Step = SoundLibrary::ImportStep;
namespace fs = std::filesystem;

class SoundLibraryLostCommitTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    // A write of a new sound from bytes, run in a child process.
    struct Write
    {
        const char* name;
        PausedImport::Operation run;
    };
    // A loss of the database while the library is closed.
    struct Loss
    {
        const char* name;
        std::function<void(const fs::path& root)> make;
    };

    ImportSourceFile Sound()
    {
        const std::vector<ImportSourceFile> sources = DatabaseTest::WriteSoundFiles(work.path / "sources", 1);
        EXPECT_EQ(sources.size(), 1u);
        return sources.front();
    }

    static std::vector<Write> Writes(const ImportSourceFile& sound)
    {
        return {
            {"an import from a buffer",
             [=](SoundLibrary& library)
             {
                 SoundLibraryBase::ImportOption option;
                 SoundLibraryBase::ImportResult result;
                 return library.ImportFromBuffer(sound.bytes, option, result);
             }},
            {"an object's save of a new row",
             [=](SoundLibrary& library)
             {
                 SoundLibraryBase::Record record;
                 record.set_data_type(VelkProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM);
                 StorableObjectBase::ReadObjectInfoFromBuffer(sound.bytes, record.mutable_info());
                 const SoundLibrary::WriteLock writing = library.LockForWriting("test");
                 return writing && library.WriteObjectRecordAndFile(nullptr, record, sound.bytes) != 0;
             }},
        };
    }

    static std::vector<Loss> Losses()
    {
        const fs::path database = fs::path("Internal") / "SoundDatabase.db";
        return {
            {"removed",
             [=](const fs::path& root)
             {
                 for(const char* suffix : {"", "-wal", "-shm"})
                     fs::remove(root / (database.string() + suffix));
             }},
            {"damaged, its log lost with the commit",
             [=](const fs::path& root)
             {
                 // The log's pages would stand in for those of the file.
                 for(const char* suffix : {"-wal", "-shm"})
                     fs::remove(root / (database.string() + suffix));
                 std::fstream out(root / database, std::ios::binary | std::ios::in | std::ios::out);
                 out.write("no database here", 16);
             }},
        };
    }

    // A new library under root whose write is killed after its commit, before its journal's mark; then the
    // database is lost.
    static void KillAtCommitThenLose(const fs::path& root, const Write& write, const Loss& loss)
    {
        ASSERT_NE(OpenLibrary(root), nullptr);
        ResetSingletons();
        {
            PausedImport child(root, write.run, 1000, Step::Committed, 1);
            ASSERT_TRUE(child.WaitForStep()) << "the write never reached its commit";
            ASSERT_TRUE(child.committed);
            ASSERT_TRUE(child.Kill()) << "the write ended before it was killed";
        }
        loss.make(root);
    }

    TemporaryFolder work;
};

TEST_F(SoundLibraryLostCommitTest, ANewSoundFromBytesKilledAtItsCommitIsKeptWhenTheDatabaseIsLost)
{
    const ImportSourceFile sound = Sound();
    for(const Write& write : Writes(sound))
        for(const Loss& loss : Losses())
        {
            SCOPED_TRACE(std::string(write.name) + ", the database " + loss.name);
            const fs::path root = work.path / (std::string(write.name) + " " + loss.name);
            ASSERT_NO_FATAL_FAILURE(KillAtCommitThenLose(root, write, loss));
            testing::internal::CaptureStderr();
            SoundLibrary* library = OpenLibrary(root);
            const std::string said = testing::internal::GetCapturedStderr();
            std::cout << said;
            ASSERT_NE(library, nullptr) << said;
            SoundLibraryBase::Record record;
            EXPECT_TRUE(library->ReadRecord(sound.uuid, record)) << "the sound is not in the library";
            EXPECT_EQ(FileBytes(library->GetFilePathForUuid(sound.uuid).toString()), sound.bytes)
                << "the sound's bytes were lost";
            EXPECT_NE(said.find("is kept in the library, and the rebuild takes it in"), std::string::npos) << said;
            ResetSingletons();
        }
}

// The same run, but its new sound cannot take its place while the set-up rebuilds (a link put in place of the sound's
// folder as the rebuild begins): the run is left for later, and the rebuild ends. Once the folder is back, a later
// set-up, whose database no longer says it is being rebuilt, still cannot tell the run's commit: it keeps the new
// sound and takes it into the library, never removes it.
TEST_F(SoundLibraryLostCommitTest, ANewSoundKeptOnlyAfterTheRebuildEndedIsNotRemoved)
{
    const ImportSourceFile sound = Sound();
    for(const Write& write : Writes(sound))
        for(const Loss& loss : Losses())
        {
            SCOPED_TRACE(std::string(write.name) + ", the database " + loss.name);
            const fs::path root = work.path / ("later " + std::string(write.name) + " " + loss.name);
            ASSERT_NO_FATAL_FAILURE(KillAtCommitThenLose(root, write, loss));

            FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
            SoundLibrary* library = SoundLibrary::GetInstance();
            fs::path folder, moved;
            bool linked = false;
            library->SetImportStepHook(
                [&](Step step)
                {
                    if(step != Step::RebuildTableMade || linked)
                        return;
                    folder = fs::path(library->GetFilePathForUuid(sound.uuid).toString()).parent_path();
                    moved = folder.string() + ".moved";
                    fs::rename(folder, moved);
                    fs::create_directory_symlink(moved, folder);
                    linked = true;
                    std::cout << "'" << folder.string() << "' is a link while the rebuild resolves the run\n";
                });
            testing::internal::CaptureStderr();
            const bool setUp = library->SetUp();
            std::string said = testing::internal::GetCapturedStderr();
            library->SetImportStepHook(nullptr);
            std::cout << "the set-up that rebuilds: " << said;
            ASSERT_TRUE(setUp) << said;
            ASSERT_TRUE(linked) << "the set-up did not rebuild";
            ASSERT_NE(said.find("cannot be kept"), std::string::npos) << said;
            ASSERT_NE(said.find("was rebuilt with"), std::string::npos) << said;
            ResetSingletons();
            fs::remove(folder);
            fs::rename(moved, folder);

            testing::internal::CaptureStderr();
            library = OpenLibrary(root);
            said = testing::internal::GetCapturedStderr();
            std::cout << "the set-up after it: " << said;
            ASSERT_NE(library, nullptr) << said;
            SoundLibraryBase::Record record;
            EXPECT_TRUE(library->ReadRecord(sound.uuid, record)) << "the sound is not in the library";
            EXPECT_EQ(FileBytes(library->GetFilePathForUuid(sound.uuid).toString()), sound.bytes)
                << "the sound's bytes were lost";
            EXPECT_NE(said.find("is kept in the library, and a set-up reads it"), std::string::npos) << said;

            // The run is resolved: another set-up finds the sound and has nothing left to say of it.
            testing::internal::CaptureStderr();
            library = OpenLibrary(root);
            said = testing::internal::GetCapturedStderr();
            ASSERT_NE(library, nullptr) << said;
            EXPECT_TRUE(library->ReadRecord(sound.uuid, record)) << "the sound left the library";
            EXPECT_EQ(said, "");
            ResetSingletons();
        }
}

// The run's commit record garbled in its table's page (the last byte of the run's name changed; the index that
// holds the name too is left whole), with the log's pages in the file: the file opens, its schema reads, and the
// record names another run.
void GarbleCommitRecord(const fs::path& database)
{
    sqlite3* connection = nullptr;
    std::vector<std::string> runs;
    int64_t page = 0, pageSize = 0;
    ASSERT_EQ(sqlite3_open(database.c_str(), &connection), SQLITE_OK);
    const auto each = [&](const char* statement, const std::function<void(sqlite3_stmt*)>& row)
    {
        sqlite3_stmt* prepared = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(connection, statement, -1, &prepared, nullptr), SQLITE_OK) << statement;
        while(prepared != nullptr && sqlite3_step(prepared) == SQLITE_ROW)
            row(prepared);
        sqlite3_finalize(prepared);
    };
    each("PRAGMA wal_checkpoint(TRUNCATE)", [](sqlite3_stmt*) {});
    each("SELECT run FROM ImportCommit",
         [&](sqlite3_stmt* row) { runs.emplace_back((const char*) sqlite3_column_text(row, 0)); });
    each("SELECT pageno FROM dbstat WHERE name = 'ImportCommit'",
         [&](sqlite3_stmt* row) { page = sqlite3_column_int64(row, 0); });
    each("PRAGMA page_size", [&](sqlite3_stmt* row) { pageSize = sqlite3_column_int64(row, 0); });
    sqlite3_close(connection);
    ASSERT_EQ(runs.size(), 1u) << "the killed run's commit is not recorded";
    ASSERT_GT(page, 0);
    std::fstream file(database, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes((size_t) pageSize, '\0');
    file.seekg((page - 1) * pageSize);
    file.read(bytes.data(), pageSize);
    const size_t at = bytes.find(runs.front());
    ASSERT_NE(at, std::string::npos) << "the record is not in its table's page";
    const size_t last = at + runs.front().size() - 1;
    file.seekp((page - 1) * pageSize + (std::streamoff) last);
    file.put(bytes[last] == 'x' ? 'y' : 'x');
    ASSERT_TRUE(file.good());
    std::cout << "the commit record of the run " << runs.front() << " is garbled in page " << page << "\n";
}

// A new sound killed at its commit whose commit record is then garbled (the file opens): the set-up finds no record
// of the run, but the records do not pass their check, so the database is one that lost its commits: it is rebuilt,
// and the sound, whose staged file is its only copy, is kept and said, never removed.
TEST_F(SoundLibraryLostCommitTest, ANewSoundKilledAtItsCommitIsKeptWhenItsCommitRecordIsGarbled)
{
    const ImportSourceFile sound = Sound();
    const Loss garbled{"its commit record garbled",
                       [](const fs::path& root) { GarbleCommitRecord(root / "Internal" / "SoundDatabase.db"); }};
    for(const Write& write : Writes(sound))
    {
        SCOPED_TRACE(write.name);
        const fs::path root = work.path / ("garbled " + std::string(write.name));
        ASSERT_NO_FATAL_FAILURE(KillAtCommitThenLose(root, write, garbled));
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << said;
        ASSERT_NE(library, nullptr) << said;
        SoundLibraryBase::Record record;
        EXPECT_TRUE(library->ReadRecord(sound.uuid, record)) << "the sound is not in the library";
        EXPECT_EQ(FileBytes(library->GetFilePathForUuid(sound.uuid).toString()), sound.bytes)
            << "the sound's bytes were lost";
        EXPECT_NE(said.find("commit records are damaged"), std::string::npos) << said;
        EXPECT_NE(said.find("is kept in the library, and the rebuild takes it in"), std::string::npos) << said;
        ResetSingletons();
    }
}

// The state that the rebuild above leaves, made by hand: the journal of a run without a commit mark whose staged file
// waits, in a library whose database is whole; the run listed in the database as one whose commit a lost database
// could not tell, or not. A listed run's new sound is kept and read into the database, a new version of a sound that
// stands is set aside and said, and the run leaves the list; a run not listed did not commit, and its staged file
// goes.
TEST_F(SoundLibraryLostCommitTest, ASetUpKeepsTheFilesOfARunThatTheRebuiltDatabaseListsAsLost)
{
    const std::vector<ImportSourceFile> sounds = DatabaseTest::WriteSoundFiles(work.path / "listed", 2);
    ASSERT_EQ(sounds.size(), 2u);
    struct Case
    {
        const char* name;
        bool standing; // the library holds the sound before the run
        bool listed;
    };
    const Case cases[] = {
        {"a listed run's new sound", false, true},
        {"a listed run's new version of a sound that stands", true, true},
        {"a new sound of a run not listed", false, false},
    };
    const auto sql = [](const fs::path& database, const std::string& statement)
    {
        sqlite3* connection = nullptr;
        int64_t answer = -1;
        if(sqlite3_open(database.c_str(), &connection) == SQLITE_OK)
            sqlite3_exec(
                connection, statement.c_str(),
                [](void* to, int, char** values, char**)
                {
                    *static_cast<int64_t*>(to) = values[0] != nullptr ? std::atoll(values[0]) : 0;
                    return 0;
                },
                &answer, nullptr);
        sqlite3_close(connection);
        return answer;
    };
    int index = 0;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path root = work.path / ("listed" + std::to_string(index++));
        const ImportSourceFile& sound = sounds[c.standing ? 0 : 1];
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        if(c.standing)
        {
            SoundLibraryBase::ImportOption option;
            SoundLibraryBase::ImportResult result;
            ASSERT_TRUE(library->ImportFromBuffer(sound.bytes, option, result));
        }
        const std::string target = library->GetFilePathForUuid(sound.uuid).toString();
        const std::string newBytes = c.standing ? sound.bytes + "a new version" : sound.bytes;
        std::string run, staged;
        {
            ImportJournal journal;
            ASSERT_TRUE(journal.Create(library->GetLibraryFolder().toString()));
            run = journal.Run();
            staged = ImportJournal::StagedFilePath(target, run, 0);
            fs::create_directories(fs::path(staged).parent_path());
            std::ofstream(staged, std::ios::binary) << newBytes;
            ASSERT_EQ(FileBytes(staged), newBytes);
            ASSERT_TRUE(journal.Append({target, staged, std::string()}));
            ASSERT_TRUE(journal.Sync());
        }
        ResetSingletons();
        const fs::path database = root / "Internal" / "SoundDatabase.db";
        if(c.listed)
            ASSERT_EQ(sql(database, "CREATE TABLE IF NOT EXISTS LostCommitRuns (run VARCHAR PRIMARY KEY); "
                                    "INSERT INTO LostCommitRuns (run) VALUES ('" +
                                        run + "'); SELECT count(*) FROM LostCommitRuns"),
                      1);

        testing::internal::CaptureStderr();
        library = OpenLibrary(root);
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << c.name << ": " << said;
        ASSERT_NE(library, nullptr) << said;
        EXPECT_FALSE(fs::exists(staged));
        SoundLibraryBase::Record record;
        const fs::path aside = root / "Internal" / (fs::path(target).filename().string() + ".unplaced-" + run);
        if(!c.listed)
        {
            EXPECT_FALSE(library->ReadRecord(sound.uuid, record));
            EXPECT_FALSE(fs::exists(target));
            EXPECT_EQ(said, "");
        }
        else if(c.standing)
        {
            EXPECT_TRUE(library->ReadRecord(sound.uuid, record));
            EXPECT_EQ(FileBytes(target), sound.bytes) << "the sound that stood changed";
            EXPECT_EQ(FileBytes(aside.string()), newBytes) << "the new version was not set aside";
            EXPECT_NE(said.find("it is kept as '" + aside.string() + "'"), std::string::npos) << said;
        }
        else
        {
            EXPECT_TRUE(library->ReadRecord(sound.uuid, record)) << "the sound is not in the library";
            EXPECT_EQ(FileBytes(target), sound.bytes) << "the sound's bytes were lost";
            EXPECT_NE(said.find("is kept in the library, and a set-up reads it"), std::string::npos) << said;
        }
        ResetSingletons();
        if(c.listed)
            EXPECT_EQ(sql(database, "SELECT count(*) FROM LostCommitRuns"), 0) << "the run resolved stays listed";
    }
}
} // namespace Orvane::LostCommitTest
