// The library's writer lock: writes of two processes never interleave, whatever happens to its lock file, and each
// gets its turn; a write waits for another connection's database lock as long as the busy timeout, then fails saying
// why; a lock file that cannot serve fails set-up, saying why.
#include "Database/LibraryWriterLock.h"
#include "Database/SQLiteSession.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/BusySleeps.h"
#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::WriteLockTest
{
using DatabaseTest::BusySleeps;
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

    static std::string LockFileOf(const fs::path& root)
    {
        return (root / "Internal" / SoundLibrary::WriteLockFileName).string();
    }
};

// The flock waits of the library that began while it lives, as LibraryWriterLock's wait hook reports them: by
// thread, the file waited for and the deadline the wait was given.
class FlockWaits
{
public:
    using Clock = std::chrono::steady_clock;
    struct Wait
    {
        pid_t thread;
        std::string path; // what the descriptor names
        Clock::time_point deadline;
        Clock::time_point began; // read in the hook, after the deadline was given
    };

    FlockWaits()
    {
        LibraryWriterLock::SetWaitHookForTesting(
            [this](int descriptor, Clock::time_point deadline)
            {
                const Clock::time_point began = Clock::now();
                std::error_code error;
                const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
                std::lock_guard<std::mutex> lock(mutex);
                waits.push_back({(pid_t)::syscall(SYS_gettid), path.string(), deadline, began});
                added.notify_all();
            });
    }
    ~FlockWaits() { LibraryWriterLock::SetWaitHookForTesting({}); }
    FlockWaits(const FlockWaits&) = delete;
    FlockWaits& operator=(const FlockWaits&) = delete;

    // The waits for the file at path, of every thread (0) or of one.
    std::vector<Wait> For(const fs::path& path, pid_t thread = 0) const
    {
        const std::string name = fs::canonical(path).string();
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Wait> found;
        for(const Wait& wait : waits)
            if(wait.path == name && (thread == 0 || wait.thread == thread))
                found.push_back(wait);
        return found;
    }
    // The first wait for the file at path; false when none began within a minute (only when a test fails).
    bool WaitForFirst(const fs::path& path, Wait& first) const
    {
        const std::string name = fs::canonical(path).string();
        std::unique_lock<std::mutex> lock(mutex);
        const auto found = [&]
        { return std::find_if(waits.begin(), waits.end(), [&](const Wait& w) { return w.path == name; }); };
        if(!added.wait_for(lock, std::chrono::minutes(1), [&] { return found() != waits.end(); }))
            return false;
        first = *found();
        return true;
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable added;
    std::vector<Wait> waits;
};

// Something at the lock file's path that cannot serve as one fails set-up with its cause; nothing is changed there,
// and once it is gone the library sets up.
TEST_F(SoundLibraryWriteLockTest, SetUpNamesWhatStandsAtTheLockFilesPathWhenItCannotServe)
{
    struct BadLockCase
    {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& work)> make;
        const char* said;
    };
    const BadLockCase cases[] = {
        {"symbolic link to a file",
         [](const fs::path& lock, const fs::path& work) { fs::create_symlink(work / "elsewhere", lock); },
         "it is a symbolic link"},
        {"symbolic link to nothing",
         [](const fs::path& lock, const fs::path& work) { fs::create_symlink(work / "nothing", lock); },
         "it is a symbolic link"},
        {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, "it is a folder"},
        {"pipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "it is not a regular file"},
    };
    for(const BadLockCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryFolder work;
        const fs::path root = work.path / "root";
        {
            std::ofstream(work.path / "elsewhere") << "not the library's";
        }
        fs::create_directories(root / "Internal");
        const fs::path lock = LockFileOf(root);
        c.make(lock, work.path);
        const fs::file_type made = fs::symlink_status(lock).type();

        testing::internal::CaptureStderr();
        EXPECT_EQ(OpenLibrary(root), nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("write lock '" + lock.string() + "' cannot serve: " + c.said), std::string::npos) << said;
        EXPECT_EQ(fs::symlink_status(lock).type(), made) << "what stood at the lock's path was changed";
        EXPECT_EQ(FileBytes((work.path / "elsewhere").string()), "not the library's");

        ResetSingletons();
        fs::remove(lock);
        EXPECT_NE(OpenLibrary(root), nullptr) << "set-up fails without the lock file in the way";
        ResetSingletons();
    }

    // A lock file its user may not write, which only an ordinary user meets.
    TemporaryFolder work;
    const fs::path root = work.path / "root";
    fs::create_directories(root / "Internal");
    fs::permissions(work.path, fs::perms::owner_all | fs::perms::others_exec);
    for(const auto& entry : fs::recursive_directory_iterator(work.path))
        ASSERT_TRUE(::geteuid() != 0 || ::chown(entry.path().c_str(), 65534, 65534) == 0);
    const fs::path lock = LockFileOf(root);
    {
        std::ofstream(lock.string()) << "";
    }
    ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
    FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    const DatabaseTest::SetUpOutcome refused = DatabaseTest::SetUpWithoutRootRights(root);
    EXPECT_FALSE(refused.setUp);
    EXPECT_NE(refused.messages.find("write lock '" + lock.string() + "' cannot serve: it cannot be opened for writing"),
              std::string::npos)
        << refused.messages;
    ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
    const DatabaseTest::SetUpOutcome accepted = DatabaseTest::SetUpWithoutRootRights(root);
    EXPECT_TRUE(accepted.setUp) << accepted.messages;
}

// While another process's import holds the writer lock, its lock file is deleted, renamed or replaced: this process
// still cannot take the lock, and waits for the import, which then ends whole; every sound is accounted for.
TEST_F(SoundLibraryWriteLockTest, ALockFileDeletedRenamedOrReplacedWhileHeldKeepsOtherWritesWaiting)
{
    struct ChangeCase
    {
        const char* name;
        std::function<void(const std::string& lock)> change;
    };
    const ChangeCase cases[] = {
        {"deleted", [](const std::string& lock) { fs::remove(lock); }},
        {"renamed", [](const std::string& lock) { fs::rename(lock, lock + ".old"); }},
        {"replaced",
         [](const std::string& lock)
         {
             fs::remove(lock);
             std::ofstream(lock) << "";
         }},
    };
    int number = 200;
    for(const ChangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryFolder work;
        const fs::path root = work.path / "root";
        const std::vector<ImportSourceFile> first = WritePrograms(work.path / "first", number, 4, "first");
        const std::vector<ImportSourceFile> second = WritePrograms(work.path / "second", number + 10, 4, "second");
        number += 20;

        PausedImport holder(root, FolderOption(work.path / "first", true), 1000, ImportStep::Committed, 1);
        ASSERT_TRUE(holder.WaitForStep()) << "the other process's import never reached its commit";
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        c.change(LockFileOf(root));

        EXPECT_FALSE(library->TryLockForWriting()) << "a second writer lock was taken beside the held one";
        SQLiteSession::SetBusyTimeoutForTesting(100);
        testing::internal::CaptureStderr();
        SoundLibraryBase::ImportResult refused;
        EXPECT_FALSE(library->ImportFilesFromFolder(FolderOption(work.path / "second", false), refused));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("ms for the writes of another process"), std::string::npos) << said;
        SQLiteSession::SetBusyTimeoutForTesting(-1);

        const int status = holder.Resume();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the held import failed";
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "second", false), result));
        std::vector<ImportSourceFile> all = first;
        all.insert(all.end(), second.begin(), second.end());
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library, all, all);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
        for(const ImportSourceFile& source : all)
        {
            SoundLibraryBase::Record record;
            EXPECT_TRUE(library->ReadRecord(source.uuid, record)) << source.path;
        }
        ResetSingletons();
    }
}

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
        // The other process's journal is live, not left by an abandoned import: nothing to say of it.
        EXPECT_EQ(said.find("journals of abandoned imports"), std::string::npos) << said;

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
        {"writer lock held beyond the timeout", false, 0, false, "ms for the writes of another process"},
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
        {
            EXPECT_TRUE(releasedBeforeReturn) << "the import did not wait for the lock";
        }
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
// The threads of this process that are blocked in a flock call, as the kernel shows them.
int ThreadsWaitingInFlock()
{
    int waiting = 0;
    for(const auto& task : fs::directory_iterator("/proc/self/task"))
    {
        long call = -1;
        std::ifstream(task.path() / "syscall") >> call;
        waiting += call == SYS_flock ? 1 : 0;
    }
    return waiting;
}

// Another process's import holds the writer lock for as long as the test lets it: a write here answers that it
// waited as long as a write may, and no thread of this process is left waiting for the lock; a second write answers
// the same, and the library goes while the lock is still held.
TEST_F(SoundLibraryWriteLockTest, AWriteThatTimesOutLeavesNoThreadWaitingForTheLock)
{
    TemporaryFolder work;
    const fs::path root = work.path / "root";
    ASSERT_NE(OpenLibrary(root), nullptr);
    ResetSingletons();
    WritePrograms(work.path / "held", 400, 1, "held");
    const ImportSourceFile waiting = WriteProgram(work.path / "waiting.prog", 401, "waiting");
    PausedImport holder(root, FolderOption(work.path / "held", false), 1000, ImportStep::Staged, 1);
    ASSERT_TRUE(holder.WaitForStep()) << "the other process never held the lock";

    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SQLiteSession::SetBusyTimeoutForTesting(100);
    for(int write = 0; write < 2; ++write)
    {
        SCOPED_TRACE("write " + std::to_string(write + 1));
        testing::internal::CaptureStderr();
        SoundLibraryBase::ImportResult result;
        const bool imported = library->ImportFromBuffer(waiting.bytes, {}, result);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(imported);
        EXPECT_NE(said.find("ms for the writes of another process"), std::string::npos) << said;
        EXPECT_EQ(ThreadsWaitingInFlock(), 0) << "a thread still waits for the lock after the write's answer";
    }
    ResetSingletons();
    EXPECT_EQ(ThreadsWaitingInFlock(), 0);
    EXPECT_EQ(holder.Resume(), 0) << "the other process's import did not end well";
}

// What the kernel shows a thread of this process blocked in: the number of its system call, -1 while it runs.
long SystemCallOfThread(pid_t thread)
{
    long call = -1;
    std::ifstream(fs::path("/proc/self/task") / std::to_string(thread) / "syscall") >> call;
    return call;
}

// Another process holds the writer lock until told. Writes of this process, each called while the one before it
// waits (the first for the other process's lock, each next one for this process's connection behind it) and an
// eighth of a busy timeout after it: the write that gets the connection after the first reaches the other
// process's lock before its own busy timeout has run out. Every write waits for that lock only until its own
// call's deadline, not for a busy timeout from the moment it got this process's connection, and answers false
// saying what it waited for.
TEST_F(SoundLibraryWriteLockTest, WritesQueuedBehindAWriteThatWaitsForAnotherProcessEachAnswerWithinTheirBusyTimeout)
{
    constexpr int busyTimeoutMs = 2000;
    TemporaryFolder work;
    const fs::path root = work.path / "root";
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const std::vector<ImportSourceFile> kept = WritePrograms(work.path / "kept", 700, 2, "kept");
    SoundLibraryBase::ImportResult imported;
    ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "kept", false), imported));
    SoundLibraryBase::Rows rows;
    ASSERT_TRUE(library->GetIdsMatchingDataTypes({VelkProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM}, rows));
    ASSERT_EQ(rows.Size(), 2);
    ResetSingletons();
    WritePrograms(work.path / "held", 710, 1, "held");
    const ImportSourceFile waiting = WriteProgram(work.path / "waiting.prog", 711, "waiting");
    PausedImport holder(root, FolderOption(work.path / "held", false), 1000, ImportStep::Staged, 1);
    ASSERT_TRUE(holder.WaitForStep()) << "the other process never held the lock";
    library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SQLiteSession::SetBusyTimeoutForTesting(busyTimeoutMs);
    const FlockWaits flockWaits;

    struct QueuedWrite
    {
        const char* what; // as the write's message names it
        std::function<bool(SoundLibrary&)> write;
    };
    const QueuedWrite writes[] = {
        {"import",
         [&](SoundLibrary& l)
         {
             SoundLibraryBase::ImportResult result;
             return l.ImportFromBuffer(waiting.bytes, {}, result);
         }},
        {"edit", [&](SoundLibrary& l) { return l.AddTag(rows, {"queued"}); }},
        {"delete", [&](SoundLibrary& l) { return l.DeleteSounds(rows); }},
        {"rebuild",
         [](SoundLibrary& l)
         {
             SoundLibraryBase::ImportOption option;
             SoundLibraryBase::ImportResult result;
             return l.RebuildDatabase(option, result);
         }},
    };
    constexpr size_t count = std::size(writes);
    using Clock = std::chrono::steady_clock;
    const auto busyTimeout = std::chrono::milliseconds(busyTimeoutMs);
    std::atomic<pid_t> threadIds[count] = {};
    std::atomic<bool> answered[count] = {};
    bool answers[count] = {};
    Clock::time_point called[count] = {}; // before the call
    Clock::time_point seen[count] = {};   // once seen waiting, after the call
    Clock::duration took[count] = {};
    bool seenWaiting[count] = {};
    std::vector<std::thread> threads;
    testing::internal::CaptureStderr();
    for(size_t k = 0; k < count; ++k)
    {
        if(k > 0)
            std::this_thread::sleep_until(called[k - 1] + busyTimeout / 8);
        std::atomic<bool> calling{false};
        threads.emplace_back(
            [&, k]
            {
                threadIds[k] = (pid_t)::syscall(SYS_gettid);
                called[k] = Clock::now();
                calling = true;
                answers[k] = writes[k].write(*library);
                took[k] = Clock::now() - called[k];
                answered[k] = true;
            });
        // The next write is called only once this one waits: the first in the polled wait for the other process's
        // lock, each next one blocked on this process's connection.
        while(!calling)
            std::this_thread::yield();
        while(!answered[k] && !seenWaiting[k])
        {
            const long call = SystemCallOfThread(threadIds[k]);
            seenWaiting[k] =
                k == 0 ? call == SYS_clock_nanosleep || call == SYS_nanosleep || call == SYS_flock : call == SYS_futex;
            if(!seenWaiting[k])
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        seen[k] = Clock::now();
    }
    for(std::thread& thread : threads)
        thread.join();
    const std::string said = testing::internal::GetCapturedStderr();
    SQLiteSession::SetBusyTimeoutForTesting(-1);

    int queuedWritesThatWaitedForTheLock = 0;
    for(size_t k = 0; k < count; ++k)
    {
        SCOPED_TRACE(writes[k].what);
        EXPECT_TRUE(seenWaiting[k]) << "the write answered before it was seen waiting";
        EXPECT_FALSE(answers[k]) << "the write was done while the other process held the lock";
        std::cout << writes[k].what << " answered after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took[k]).count() << " ms\n";
        // The other process's lock is the flock of the library's folder. The call's deadline lies between a busy
        // timeout after the time read before the call and one after the write was seen waiting; a busy timeout
        // from the moment the write got this process's connection (later than that) would lie beyond.
        const std::vector<FlockWaits::Wait> waits = flockWaits.For(root / "Internal", threadIds[k]);
        if(k > 0 && !waits.empty())
            ++queuedWritesThatWaitedForTheLock;
        for(const FlockWaits::Wait& wait : waits)
        {
            EXPECT_GE(wait.deadline, called[k] + busyTimeout);
            EXPECT_LE(wait.deadline, seen[k] + busyTimeout)
                << "the write waited for the other process's lock past its call's deadline, by "
                << std::chrono::duration_cast<std::chrono::milliseconds>(wait.deadline - seen[k] - busyTimeout).count()
                << " ms at least";
        }
        const std::string line = "The sound library's " + std::string(writes[k].what) + " was not done: it waited ";
        const size_t at = said.find(line);
        ASSERT_NE(at, std::string::npos) << said;
        const std::string message = said.substr(at, said.find('\n', at) - at);
        EXPECT_NE(
            message.find(k == 0 ? "ms for the writes of another process" : "ms for another write of this process"),
            std::string::npos)
            << message;
        EXPECT_EQ(message.find(" 0 ms for"), std::string::npos) << "a wait that did not happen is said: " << message;
    }
    // The connection goes to the queued writes in no set order; the one that gets it from the first has time left.
    EXPECT_GE(queuedWritesThatWaitedForTheLock, 1) << "no queued write reached the other process's lock";
    SoundLibraryBase::Record record;
    EXPECT_TRUE(library->ReadRecord(kept[0].uuid, record)) << "a queued delete was done";
    ResetSingletons();
    EXPECT_EQ(holder.Resume(), 0) << "the other process's import did not end well";
}

// A write of this process is stopped inside its run, holding the writer lock: another write of this process answers
// false at its busy timeout, while the first is still stopped, saying that it waited for another write of this
// process; the first then ends well.
TEST_F(SoundLibraryWriteLockTest, AWriteBehindAWriteOfThisProcessAnswersAtItsBusyTimeoutSayingWhatItWaitedFor)
{
    constexpr int busyTimeoutMs = 300;
    TemporaryFolder work;
    const fs::path root = work.path / "root";
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const ImportSourceFile first = WriteProgram(work.path / "first.prog", 720, "first");
    const ImportSourceFile second = WriteProgram(work.path / "second.prog", 721, "second");
    std::promise<void> stopped, goOn;
    std::shared_future<void> goOnSignal = goOn.get_future().share();
    library->SetImportStepHook(
        [&, stops = 0](ImportStep step) mutable
        {
            if(step != ImportStep::Staged || stops++ > 0)
                return;
            stopped.set_value();
            goOnSignal.wait();
        });
    SQLiteSession::SetBusyTimeoutForTesting(busyTimeoutMs);
    bool firstImported = false;
    std::thread firstWrite(
        [&]
        {
            SoundLibraryBase::ImportResult result;
            firstImported = library->ImportFromBuffer(first.bytes, {}, result);
        });
    stopped.get_future().wait();

    std::atomic<bool> answered{false}, secondImported{true};
    std::chrono::steady_clock::duration took{};
    testing::internal::CaptureStderr();
    std::thread secondWrite(
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            SoundLibraryBase::ImportResult result;
            secondImported = library->ImportFromBuffer(second.bytes, {}, result);
            took = std::chrono::steady_clock::now() - start;
            answered = true;
        });
    // Only a guard against a write that waits for the first one's end: the answer is due after 300 ms.
    for(int k = 0; k < 300 && !answered; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool answeredWhileStopped = answered;
    goOn.set_value();
    secondWrite.join();
    firstWrite.join();
    const std::string said = testing::internal::GetCapturedStderr();
    SQLiteSession::SetBusyTimeoutForTesting(-1);

    EXPECT_TRUE(answeredWhileStopped) << "the write answered only once the write before it went on";
    EXPECT_FALSE(secondImported);
    // Answered while the first write was stopped shows it did not wait for it; the bound is generous for a busy
    // machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 10 * busyTimeoutMs);
    EXPECT_NE(said.find("The sound library's import was not done: it waited "), std::string::npos) << said;
    EXPECT_NE(said.find("ms for another write of this process, as long as a write may wait."), std::string::npos)
        << said;
    EXPECT_TRUE(firstImported);
    SoundLibraryBase::Record record;
    EXPECT_TRUE(library->ReadRecord(first.uuid, record));
    EXPECT_FALSE(library->ReadRecord(second.uuid, record));
}

// A write waits half its busy timeout for another writer's flock, then meets another connection's database lock:
// it waits for that only what is left of its busy timeout, and says so. What SQLite was given is read from its busy
// handler's sleeps, not from the clock, so that a busy machine neither fails the test nor hides the fault.
TEST_F(SoundLibraryWriteLockTest, AWriteWaitsForTheDatabaseLockOnlyWhatIsLeftOfItsBusyTimeout)
{
    constexpr int busyTimeoutMs = 1000;
    const BusySleeps busySleeps;
    TemporaryFolder work;
    const fs::path root = work.path / "root";
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const ImportSourceFile source = WriteProgram(work.path / "late.prog", 730, "late");
    Poco::Data::SQLite::Connector::registerConnector();
    auto other = std::make_unique<Poco::Data::Session>("SQLite", library->GetDatabaseFile().toString());
    *other << "BEGIN IMMEDIATE", Poco::Data::Keywords::now;
    const int folder = ::open((root / "Internal").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    SQLiteSession::SetBusyTimeoutForTesting(busyTimeoutMs);
    const FlockWaits flockWaits;

    using Clock = std::chrono::steady_clock;
    const auto busyTimeout = std::chrono::milliseconds(busyTimeoutMs);
    std::atomic<pid_t> writerThread{0};
    bool imported = true;
    testing::internal::CaptureStderr();
    std::thread writer(
        [&]
        {
            writerThread = (pid_t)::syscall(SYS_gettid);
            SoundLibraryBase::ImportResult result;
            imported = library->ImportFromBuffer(source.bytes, {}, result);
        });
    // The flock goes once the write has waited for it half its busy timeout at least.
    FlockWaits::Wait folderWait;
    const bool folderWaited = flockWaits.WaitForFirst(root / "Internal", folderWait);
    std::this_thread::sleep_until(folderWait.began + busyTimeout / 2);
    const Clock::time_point released = Clock::now();
    ::close(folder);
    writer.join();
    const std::string said = testing::internal::GetCapturedStderr();
    *other << "ROLLBACK", Poco::Data::Keywords::now;
    other.reset();
    SQLiteSession::SetBusyTimeoutForTesting(-1);

    ASSERT_TRUE(folderWaited) << "the write never waited for the other writer";
    EXPECT_FALSE(imported);
    // The call came before its wait for the flock began, and the database's wait after the flock was let go: what
    // is left to it is at most a busy timeout less the time between the two (rounded up to a whole millisecond).
    const auto left = busyTimeout - (released - folderWait.began) + std::chrono::milliseconds(1);
    const std::chrono::microseconds slept = busySleeps.Of(writerThread);
    EXPECT_GT(slept.count(), 0) << "the write never waited for the database lock\n" << said;
    EXPECT_LE(slept, left) << "the database's wait was given " << slept.count() / 1000 << " ms, more than the "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(left).count()
                           << " ms left to the write";
    EXPECT_NE(said.find("another connection has held its write lock for the "), std::string::npos) << said;
    EXPECT_NE(said.find("ms that were left of the write's wait, as long as a write may wait"), std::string::npos)
        << said;
    SoundLibraryBase::Record record;
    EXPECT_FALSE(library->ReadRecord(source.uuid, record));
    ResetSingletons();
    Poco::Data::SQLite::Connector::unregisterConnector();
}

// A write waits half its busy timeout for another writer's flock, then meets damage in the database: before it
// answers it recovers, which waits for the opening lock that another process's set-up holds while it opens the
// file. It waits for the opening lock only what is left of its busy timeout, and leaves the file as it is.
TEST_F(SoundLibraryWriteLockTest, AWriteWaitsForTheOpeningLockOnlyWhatIsLeftOfItsBusyTimeout)
{
    constexpr int busyTimeoutMs = 1000;
    constexpr int sounds = 100;
    TemporaryFolder work;
    const fs::path root = work.path / "root";
    ASSERT_EQ(DatabaseTest::MakeLibraryWithDamagedLeaf(root, work.path / "source", sounds).size(), size_t(sounds));
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const fs::path openingFile = root / "Internal" / "SoundLibrary.opening";
    const int opening = ::open(openingFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(opening, 0);
    ASSERT_EQ(::flock(opening, LOCK_SH | LOCK_NB), 0);
    const int folder = ::open((root / "Internal").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    SQLiteSession::SetBusyTimeoutForTesting(busyTimeoutMs);
    const FlockWaits flockWaits;

    using Clock = std::chrono::steady_clock;
    const auto busyTimeout = std::chrono::milliseconds(busyTimeoutMs);
    bool tagged = true;
    testing::internal::CaptureStderr();
    std::thread writer(
        [&]
        {
            SoundLibraryBase::Rows all;
            all.AddRange({1, sounds + 1});
            tagged = library->AddTag(all, {"Tagged"});
        });
    // The other writer lets go once the write has waited for it half its busy timeout at least.
    FlockWaits::Wait folderWait;
    const bool folderWaited = flockWaits.WaitForFirst(root / "Internal", folderWait);
    std::this_thread::sleep_until(folderWait.began + busyTimeout / 2);
    const Clock::time_point released = Clock::now();
    ::close(folder);
    writer.join();
    {
        // The recovery the write started holds the writer lock until it has given up.
        const SoundLibrary::WriteLock after = library->LockForWriting("wait for the recovery");
    }
    const std::string said = testing::internal::GetCapturedStderr();
    ::close(opening);
    SQLiteSession::SetBusyTimeoutForTesting(-1);

    ASSERT_TRUE(folderWaited) << "the write never waited for the other writer";
    EXPECT_FALSE(tagged);
    // The call came before its wait for the writer began, and the writer lock was taken after it was let go: what
    // is left to the write's waits is at most a busy timeout less the time between the two.
    const auto left = busyTimeout - (released - folderWait.began);
    const std::vector<FlockWaits::Wait> openingWaits = flockWaits.For(openingFile);
    ASSERT_FALSE(openingWaits.empty()) << "the write never waited for the opening lock\n" << said;
    for(const FlockWaits::Wait& wait : openingWaits)
        EXPECT_LE(wait.deadline - wait.began, left)
            << "the opening lock was given "
            << std::chrono::duration_cast<std::chrono::milliseconds>(wait.deadline - wait.began).count()
            << " ms, more than the " << std::chrono::duration_cast<std::chrono::milliseconds>(left).count()
            << " ms left to the write";
    EXPECT_NE(said.find("but another program holds its opening lock"), std::string::npos) << said;
    std::error_code error;
    for(const auto& entry : fs::directory_iterator(root / "Internal", error))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << "moved aside";
    ResetSingletons();
}

// Another writer holds the library's flock: a write on a thread that blocks every signal (as audio hosts do) answers
// at its busy timeout, saying so, while the lock is still held.
TEST_F(SoundLibraryWriteLockTest, AWriteOnAThreadThatBlocksEverySignalAnswersAtItsBusyTimeout)
{
    TemporaryFolder work;
    const fs::path root = work.path / "root";
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const ImportSourceFile source = WriteProgram(work.path / "blocked.prog", 500, "blocked");
    const int folder = ::open((root / "Internal").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    SQLiteSession::SetBusyTimeoutForTesting(100);

    std::atomic<bool> held{true};
    std::atomic<bool> answered{false}, imported{true}, answeredWhileHeld{false};
    testing::internal::CaptureStderr();
    std::thread writer(
        [&]
        {
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            SoundLibraryBase::ImportResult result;
            imported = library->ImportFromBuffer(source.bytes, {}, result);
            answeredWhileHeld = held.load();
            answered = true;
        });
    // Only a guard against a hang: the answer is due after 100 ms.
    for(int k = 0; k < 300 && !answered; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held = false;
    ::close(folder);
    writer.join();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(imported);
    EXPECT_TRUE(answeredWhileHeld) << "the write answered only once the lock was let go";
    EXPECT_NE(said.find("ms for the writes of another process"), std::string::npos) << said;
    SoundLibraryBase::Record record;
    EXPECT_FALSE(library->ReadRecord(source.uuid, record));
}

// Two processes write 100 times each, back to back: no write fails, and each gets its turn: while one write waited,
// the other process wrote at most a few times (a writer that comes back at once queues behind the one that waits).
// The count runs from before the write's call to after its return, so a busy machine that stops a process outside
// the lock's queue adds a few of the other's writes; a writer kept from its turn saw dozens.
TEST_F(SoundLibraryWriteLockTest, TwoProcessesWritingBackToBackTakeTurnsAndNoWriteFails)
{
    constexpr int writes = 100;
    TemporaryFolder work;
    const fs::path root = work.path / "root";
    std::vector<std::string> buffers[2];
    for(int process = 0; process < 2; ++process)
        for(const ImportSourceFile& source :
            WritePrograms(work.path / std::to_string(process), 1000 * (process + 1), writes, "turn"))
            buffers[process].push_back(source.bytes);
    ASSERT_NE(OpenLibrary(root), nullptr);
    ResetSingletons();

    // The writes each process has done, shared: a writer comes back at once, with nothing between its writes.
    void* const shared =
        ::mmap(nullptr, sizeof(std::atomic<int>) * 2, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* const done = new(shared) std::atomic<int>[2] {};
    // Both children set their libraries up, then start together; each reports its failed writes and the most
    // writes of the other process during one of its own.
    int ready[2], go[2], report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(report), 0);
    pid_t children[2];
    for(int process = 0; process < 2; ++process)
    {
        children[process] = ::fork();
        if(children[process] != 0)
            continue;
        FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        SoundLibrary* library = SoundLibrary::GetInstance();
        const bool setUp = library->SetUp();
        char byte = 0;
        (void) !::write(ready[1], &byte, 1);
        (void) !::read(go[0], &byte, 1);
        std::atomic<int>& others = done[1 - process];
        int figures[2] = {setUp ? 0 : writes, 0}; // failed writes, the other's writes during one
        for(int k = 0; setUp && k < writes; ++k)
        {
            const int before = others.load();
            SoundLibraryBase::ImportOption option;
            SoundLibraryBase::ImportResult result;
            figures[0] += library->ImportFromBuffer(buffers[process][(size_t) k], option, result) ? 0 : 1;
            figures[1] = std::max(figures[1], others.load() - before);
            ++done[process];
        }
        (void) !::write(report[1], figures, sizeof(figures));
        ::_exit(0);
    }
    char bytes[2];
    ASSERT_EQ(::read(ready[0], bytes, 1) + ::read(ready[0], bytes + 1, 1), 2);
    ASSERT_EQ(::write(go[1], bytes, 2), 2);
    for(int process = 0; process < 2; ++process)
    {
        int figures[2] = {writes, writes};
        EXPECT_EQ(::read(report[0], figures, sizeof(figures)), (ssize_t) sizeof(figures));
        EXPECT_EQ(figures[0], 0) << "writes failed";
        EXPECT_LE(figures[1], 10) << "the other process wrote " << figures[1] << " times while one write waited";
        std::cout << "the most writes of the other process during one write: " << figures[1] << "\n";
    }
    for(const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    for(const int descriptor : {ready[0], ready[1], go[0], go[1], report[0], report[1]})
        ::close(descriptor);
    ::munmap(shared, sizeof(std::atomic<int>) * 2);

    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SoundLibraryBase::Rows rows;
    ASSERT_TRUE(library->GetIdsMatchingDataTypes({VelkProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM}, rows));
    EXPECT_EQ(rows.Size(), 2 * writes);
}

// A duplication whose run cannot begin (another process's writer lock or another connection's transaction held
// beyond the busy timeout) lists every source as failed and answers true, as one whose run does not commit; an
// import of no buffers answers true.
TEST_F(SoundLibraryWriteLockTest, AWriteThatCannotBeginAnswersAsItsRunFailed)
{
    SQLiteSession::SetBusyTimeoutForTesting(100);
    const bool databaseLocks[] = {false, true};
    int number = 300;
    for(const bool databaseLock : databaseLocks)
    {
        SCOPED_TRACE(databaseLock ? "another connection's transaction" : "another process's writer lock");
        TemporaryFolder work;
        const fs::path root = work.path / "root";
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        const std::vector<ImportSourceFile> sources = WritePrograms(work.path / "source", number, 2, "busy");
        number += 10;
        SoundLibraryBase::ImportResult imported;
        ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "source", false), imported));
        std::vector<int64_t> rows;
        ASSERT_TRUE(library->GetRowIdsForUuids({sources[0].uuid, sources[1].uuid}, rows));

        std::unique_ptr<Poco::Data::Session> other;
        const int folder = ::open((root / "Internal").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if(databaseLock)
        {
            Poco::Data::SQLite::Connector::registerConnector();
            other = std::make_unique<Poco::Data::Session>("SQLite", library->GetDatabaseFile().toString());
            *other << "BEGIN IMMEDIATE", Poco::Data::Keywords::now;
        }
        else
            ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);

        testing::internal::CaptureStderr();
        SoundLibraryBase::DuplicateResult result;
        const bool answered = library->DuplicateSounds({rows[0], 0, rows[1]}, {}, result, 1);
        SoundLibraryBase::ImportResult none;
        const bool importedNone = library->ImportFromBuffers({}, {}, none, 1);
        testing::internal::GetCapturedStderr();
        if(other)
            *other << "ROLLBACK", Poco::Data::Keywords::now;
        ::close(folder);

        EXPECT_TRUE(answered);
        EXPECT_EQ(result.result_id, (std::vector<int64_t>{0, 0, 0}));
        EXPECT_EQ(result.result_uuid, (std::vector<Poco::UUID>(3, Poco::UUID::null())));
        EXPECT_EQ(result.failed_id, (std::vector<int64_t>{rows[0], rows[1]}));
        EXPECT_TRUE(importedNone);
        SoundLibraryBase::Rows all;
        ASSERT_TRUE(library->GetIdsMatchingDataTypes({VelkProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM}, all));
        EXPECT_EQ(all.Size(), 2) << "a copy was made";
        other.reset();
        ResetSingletons();
        if(databaseLock)
            Poco::Data::SQLite::Connector::unregisterConnector();
    }
}
} // namespace Orvane::WriteLockTest
