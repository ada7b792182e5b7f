// The library's writer lock: writes of two processes never interleave, and a write waits for another connection's
// database lock as long as the busy timeout, then fails saying why.
#include "Database/SQLiteSession.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::WriteLockTest
{
using DatabaseTest::CheckSoundLibraryConsistency;
using DatabaseTest::FileBytes;
using DatabaseTest::ImportSourceFile;
using DatabaseTest::PausedImport;
using DatabaseTest::ProblemsText;
using DatabaseTest::TemporaryFolder;
using ImportStep = SoundLibrary::ImportStep;
namespace fs = std::filesystem;

// The UUID of the stored program of that number.
Poco::UUID ProgramUuid(int number)
{
    char text[40];
    std::snprintf(text, sizeof(text), "6b1c0000-0000-4000-8000-%012d", number);
    return Poco::UUID(text);
}

// A stored program of its own UUID at path; what an import must not lose of it.
ImportSourceFile WriteProgram(const fs::path& path, int number, const std::string& body)
{
    fs::create_directories(path.parent_path());
    const Poco::UUID uuid = ProgramUuid(number);
    VelkProtocolMessage::ObjectInfo info;
    std::string bytes(16, '\0');
    uuid.copyTo(bytes.data());
    info.set_uuid(bytes);
    info.set_name("Sound " + std::to_string(number));
    VelkProtocolMessage::SoundDatabase::Instrument payload;
    payload.set_main_category(body);
    EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(path.string(), payload, "Program", 0, &info, true));
    return {path.string(), FileBytes(path.string()), uuid};
}

std::vector<ImportSourceFile> WritePrograms(const fs::path& folder, int first, int count, const std::string& body)
{
    std::vector<ImportSourceFile> written;
    for(int k = first; k < first + count; ++k)
        written.push_back(WriteProgram(folder / ("s" + std::to_string(k) + ".prog"), k, body));
    return written;
}

SoundLibraryBase::ImportOption FolderOption(const fs::path& folder, bool move)
{
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(folder.string());
    option.move_files = move;
    return option;
}

class SoundLibraryWriteLockTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    void TearDown() override
    {
        ResetSingletons();
        SQLiteSession::SetBusyTimeoutForTesting(-1);
    }
};

// A rebuild, a delete and an import of this process, each started while another process's import is paused
// between its commit and its placements: each waits for that run to end, and every sound is accounted for.
TEST_F(SoundLibraryWriteLockTest, WritesOfASecondProcessWaitForARunPausedBetweenItsCommitAndItsPlacements)
{
    struct WriteCase
    {
        const char* name;
        std::function<bool(SoundLibrary&, const fs::path& work)> write;
        int deletedFirst; // the sounds of numbers deletedFirst ... + 2 are gone afterwards; 0: none
    };
    const auto rowsOfSounds = [](SoundLibrary& library, int first, int count)
    {
        SoundLibraryBase::Rows rows;
        for(int k = first; k < first + count; ++k)
        {
            SoundLibraryBase::Record record;
            if(library.ReadRecord(ProgramUuid(k), record))
                rows.AddRange({record.id(), record.id() + 1});
        }
        return rows;
    };
    const WriteCase cases[] = {
        {"rebuild",
         [](SoundLibrary& library, const fs::path&)
         {
             SoundLibraryBase::ImportOption option;
             SoundLibraryBase::ImportResult result;
             return library.RebuildDatabase(option, result);
         },
         0},
        // The sounds the paused run replaces with new versions.
        {"delete",
         [&](SoundLibrary& library, const fs::path&) { return library.DeleteSounds(rowsOfSounds(library, 3, 3)); }, 3},
        {"import",
         [](SoundLibrary& library, const fs::path& work)
         {
             SoundLibraryBase::ImportResult result;
             return library.ImportFilesFromFolder(FolderOption(work / "third", true), result);
         },
         0},
    };
    for(const WriteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryFolder work;
        const fs::path root = work.path / "root";
        const std::vector<ImportSourceFile> old = WritePrograms(work.path / "old", 0, 10, "old");
        const std::vector<ImportSourceFile> replacing = WritePrograms(work.path / "first", 3, 12, "new");
        const std::vector<ImportSourceFile> third = WritePrograms(work.path / "third", 40, 6, "third");
        {
            SoundLibrary* library = OpenLibrary(root);
            ASSERT_NE(library, nullptr);
            SoundLibraryBase::ImportResult result;
            ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "old", false), result));
            ResetSingletons();
        }

        PausedImport first(root, FolderOption(work.path / "first", true), 1000, ImportStep::Committed, 1);
        ASSERT_TRUE(first.WaitForStep()) << "the other process's import never reached its commit";
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(library, nullptr);
        EXPECT_NE(said.find("Another process is writing"), std::string::npos) << said;

        std::atomic<bool> started{false}, finished{false};
        bool written = false;
        std::thread writer(
            [&]
            {
                started = true;
                written = c.write(*library, work.path);
                finished = true;
            });
        while(!started)
            std::this_thread::yield();
        // Long enough for any of these writes to end on a small library, had it not to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const bool finishedWhilePaused = finished;
        const int status = first.Resume();
        writer.join();
        EXPECT_FALSE(finishedWhilePaused) << "the write ran while the other process's run was between its steps";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the paused import failed";
        EXPECT_TRUE(written);

        library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        std::vector<ImportSourceFile> moved = replacing;
        if(std::string(c.name) == "import")
            moved.insert(moved.end(), third.begin(), third.end());
        const auto number = [](const ImportSourceFile& source)
        { return std::stoi(source.path.substr(source.path.rfind("/s") + 2)); };
        const auto deleted = [&](const ImportSourceFile& source)
        { return c.deletedFirst != 0 && number(source) >= c.deletedFirst && number(source) < c.deletedFirst + 3; };
        std::vector<ImportSourceFile> kept, versions = old;
        for(const ImportSourceFile& source : moved)
            (deleted(source) ? versions : kept).push_back(source);
        versions.insert(versions.end(), kept.begin(), kept.end());
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library, kept, versions);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
        for(const ImportSourceFile& source : moved)
        {
            SoundLibraryBase::Record record;
            EXPECT_EQ(library->ReadRecord(source.uuid, record), !deleted(source)) << source.path;
            EXPECT_FALSE(fs::exists(source.path)) << "a moved source stays: " << source.path;
            EXPECT_EQ(FileBytes(library->GetFilePathForUuid(source.uuid).toString()),
                      deleted(source) ? std::string() : source.bytes)
                << source.path;
        }
        for(const ImportSourceFile& source : old)
        {
            SoundLibraryBase::Record record;
            EXPECT_EQ(library->ReadRecord(source.uuid, record), !deleted(source)) << source.path;
        }
        ResetSingletons();
    }
}

// Another connection holding the database's write lock makes a write wait as long as the busy timeout: a short
// hold is waited out, a longer one fails the write with the cause said. The same for another process's writer lock.
TEST_F(SoundLibraryWriteLockTest, AWriteWaitsForAnotherConnectionsLockUpToTheBusyTimeoutThenFailsSayingWhy)
{
    constexpr int busyTimeoutMs = 400;
    SQLiteSession::SetBusyTimeoutForTesting(busyTimeoutMs);
    struct HoldCase
    {
        const char* name;
        bool databaseLock; // SQLite's write lock by another connection; else the library's lock file by flock
        int holdMs;        // released after this long; 0: only once the write has returned
        bool imported;
        const char* said;
    };
    const HoldCase cases[] = {
        {"database lock held briefly", true, 150, true, ""},
        {"database lock held beyond the timeout", true, 0, false, "another connection has held its write lock"},
        {"writer lock held briefly", false, 150, true, ""},
        {"writer lock held beyond the timeout", false, 0, false, "another process has been writing to the library"},
    };
    int number = 100;
    for(const HoldCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryFolder work;
        const fs::path root = work.path / "root";
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        const ImportSourceFile source = WriteProgram(work.path / "source" / "a.prog", number++, "held");

        std::unique_ptr<Poco::Data::Session> other;
        int lockFile = -1;
        if(c.databaseLock)
        {
            Poco::Data::SQLite::Connector::registerConnector();
            other = std::make_unique<Poco::Data::Session>("SQLite", library->GetDatabaseFile().toString());
            *other << "BEGIN IMMEDIATE", Poco::Data::Keywords::now;
        }
        else
        {
            const std::string path =
                Poco::Path(library->GetDatabaseFile()).setFileName(SoundLibrary::WriteLockFileName).toString();
            lockFile = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(::flock(lockFile, LOCK_EX | LOCK_NB), 0);
        }
        std::atomic<bool> released{false};
        const auto release = [&]
        {
            released = true;
            if(other)
                *other << "ROLLBACK", Poco::Data::Keywords::now;
            else
                ::close(lockFile);
        };
        std::thread holder(
            [&]
            {
                if(c.holdMs == 0)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
                release();
            });

        testing::internal::CaptureStderr();
        SoundLibraryBase::ImportResult result;
        SoundLibraryBase::ImportOption option = FolderOption(work.path / "source", false);
        const bool imported = library->ImportFilesFromFolder(option, result);
        const std::string said = testing::internal::GetCapturedStderr();
        holder.join();
        const bool releasedBeforeReturn = released;
        if(c.holdMs == 0)
            release();

        EXPECT_EQ(imported, c.imported) << said;
        if(c.imported)
            EXPECT_TRUE(releasedBeforeReturn) << "the import did not wait for the lock";
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        SoundLibraryBase::Record record;
        EXPECT_EQ(library->ReadRecord(source.uuid, record), c.imported);
        EXPECT_EQ(fs::exists(library->GetFilePathForUuid(source.uuid).toString()), c.imported);
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
        other.reset();
        ResetSingletons();
        if(c.databaseLock)
            Poco::Data::SQLite::Connector::unregisterConnector();
    }
}
} // namespace Orvane::WriteLockTest
