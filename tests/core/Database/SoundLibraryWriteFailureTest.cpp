// Writes of the sound library that fail say why, naming the path and the system's cause, and count nothing they
// did not keep: a row whose file cannot be read, a database that refuses the commit, a full file system, and
// folders of another account.
#include "Database/SQLiteSession.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace Orvane;
using namespace Orvane::DatabaseTest;
namespace FailureDb = VelkProtocolMessage::SoundDatabase;

class SoundLibraryWriteFailureTest : public SoundLibraryRootTest
{
protected:
    TemporaryFolder work;

    // A library under root with the sounds of the folder source imported.
    SoundLibrary* LibraryWith(const fs::path& root, const fs::path& source, int sounds,
                              std::vector<ImportSourceFile>& written)
    {
        written = WriteSoundFiles(source, sounds);
        SoundLibrary* library = OpenLibrary(root);
        if(library == nullptr)
            return nullptr;
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(source.string());
        SoundLibraryBase::ImportResult result;
        if(!library->ImportFilesFromFolder(option, result) || result.num_records_imported != sounds)
            return nullptr;
        return library;
    }

    static SoundLibraryBase::Rows RowsOf(std::initializer_list<int64_t> ids)
    {
        SoundLibraryBase::Rows rows;
        for(const int64_t id : ids)
            rows.AddRange({id, id + 1});
        return rows;
    }

    static int64_t RowOf(SoundLibrary& library, const Poco::UUID& uuid)
    {
        std::vector<int64_t> rows;
        library.GetRowIdsForUuids({uuid}, rows);
        return rows.empty() ? 0 : rows[0];
    }

    // What a tag, a rename and a duplication of the row answered and said.
    struct Answers
    {
        bool tagged = false;
        bool renamed = false;
        SoundLibraryBase::DuplicateResult duplicated;
        std::string said;
    };
    static Answers TagRenameAndDuplicate(SoundLibrary& library, int64_t row)
    {
        Answers answers;
        testing::internal::CaptureStderr();
        answers.tagged = library.AddTag(RowsOf({row}), {"Tagged"});
        SoundLibraryBase::Record example;
        example.mutable_info()->set_name("Renamed");
        answers.renamed = library.UpdateMetadata(RowsOf({row}), {FailureDb::COLUMN_NAME}, example);
        library.DuplicateSounds({row}, SoundLibraryBase::DuplicateOption(), answers.duplicated, 1);
        answers.said = testing::internal::GetCapturedStderr();
        return answers;
    }

    // Expects every write of the answers refused with the cause said for each, and the row as it was.
    static void ExpectRefusedWithCause(SoundLibrary& library, int64_t row, const Answers& answers,
                                       const std::string& cause)
    {
        EXPECT_FALSE(answers.tagged);
        EXPECT_FALSE(answers.renamed);
        EXPECT_EQ(answers.duplicated.result_id, std::vector<int64_t>{0});
        EXPECT_EQ(answers.duplicated.failed_id, std::vector<int64_t>{row});
        EXPECT_NE(answers.said.find("The sound library's edit was not done: " + cause), std::string::npos)
            << answers.said;
        const size_t edits = std::count(answers.said.begin(), answers.said.end(), '\n');
        EXPECT_GE(edits, 3u) << "each write says its own failure:\n" << answers.said;
        EXPECT_NE(answers.said.find("(row " + std::to_string(row) + ") was not duplicated: " + cause),
                  std::string::npos)
            << answers.said;
        SoundLibraryBase::Record record;
        ASSERT_TRUE(library.ReadRecord(row, record));
        EXPECT_EQ(record.info().tag_size(), 0) << "the tag was written while the file could not take it";
        EXPECT_NE(record.info().name(), "Renamed");
    }
};

// A tag, a rename and a duplication of a row whose library file cannot be read answer false (the duplication
// lists the row as failed), each saying which file and why, and change nothing.
TEST_F(SoundLibraryWriteFailureTest, WritesOfARowWhoseFileCannotBeReadSayWhichFileAndWhy)
{
    struct Kind
    {
        const char* name;
        std::function<bool(const fs::path&)> make; // puts the thing at the library file's path
        std::string cause;
        bool withoutPermissionOverride = false;
    };
    const std::vector<Kind> kinds = {
        {"a FIFO", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0644) == 0; }, "it is a FIFO"},
        {"a folder", [](const fs::path& at) { return fs::create_directory(at); }, "it is a folder"},
        {"a device node", [](const fs::path& at) { return ::mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; },
         "it is a device node"},
        {"a link to a device",
         [](const fs::path& at)
         {
             fs::create_symlink("/dev/zero", at);
             return true;
         },
         "it is a symbolic link to '/dev/zero', which the library does not follow"},
        {"another account's 0600 file",
         [](const fs::path& at)
         {
             std::ofstream(at) << "private";
             return ::chown(at.c_str(), 1000, 1000) == 0 && ::chmod(at.c_str(), 0600) == 0;
         },
         "Permission denied; mode 0600, owned by uid 1000", true},
    };
    if(::geteuid() != 0)
        GTEST_SKIP() << "device nodes and another account's file need root";
    std::vector<ImportSourceFile> sources;
    SoundLibrary* library = LibraryWith(work.path / "root", work.path / "source", (int) kinds.size(), sources);
    ASSERT_NE(library, nullptr);
    for(size_t k = 0; k < kinds.size(); ++k)
    {
        const Kind& kind = kinds[k];
        SCOPED_TRACE(kind.name);
        const fs::path file = library->GetFilePathForUuid(sources[k].uuid).toString();
        fs::remove(file);
        ASSERT_TRUE(kind.make(file));
        std::optional<WithoutPermissionOverride> unprivileged;
        if(kind.withoutPermissionOverride)
            unprivileged.emplace();
        const int64_t row = RowOf(*library, sources[k].uuid);
        const Answers answers = TagRenameAndDuplicate(*library, row);
        ExpectRefusedWithCause(*library, row, answers,
                               "the file '" + file.string() + "' cannot be read (" + kind.cause);
    }
}

// What a child process said on standard error, and whether it ran its body and the body answered true.
struct ChildOutcome
{
    bool ran = false;
    bool answered = false;
    std::string said;
};

// Runs the body in a child process once prepare (run there first) has made it what the test needs; its standard
// error comes back in said. ran is false when prepare fails.
ChildOutcome RunInChild(const std::function<bool()>& prepare, const std::function<bool()>& body)
{
    ChildOutcome outcome;
    int messages[2];
    if(::pipe(messages) != 0)
        return outcome;
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if(child == 0)
    {
        ::close(messages[0]);
        ::dup2(messages[1], STDERR_FILENO);
        if(!prepare())
            ::_exit(10);
        const bool answered = body();
        std::cerr.flush();
        ::_exit(answered ? 0 : 1);
    }
    ::close(messages[1]);
    char bytes[4096];
    for(ssize_t got; (got = ::read(messages[0], bytes, sizeof(bytes))) > 0;)
        outcome.said.append(bytes, (size_t) got);
    ::close(messages[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.ran = WIFEXITED(status) && WEXITSTATUS(status) != 10;
    outcome.answered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

// Runs the body in a child process that has a mount namespace of its own with a tmpfs of the size mounted at
// folder; ran is false when the namespace or the mount cannot be had (not root, or a container that refuses them).
ChildOutcome RunOnSmallFileSystem(const fs::path& folder, const std::string& size, const std::function<bool()>& body)
{
    return RunInChild(
        [&]
        {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        },
        body);
}

// Fills the file system of the folder, then frees about `left` bytes of it again.
void FillFileSystem(const fs::path& folder, size_t left)
{
    const std::string chunk(4096, 'f');
    {
        std::ofstream filler(folder / "filler", std::ios::binary);
        while(filler.write(chunk.data(), (std::streamsize) chunk.size()) && filler.flush())
        {
        }
    }
    std::error_code error;
    const auto size = fs::file_size(folder / "filler", error);
    if(!error)
        fs::resize_file(folder / "filler", size > left ? size - left : 0, error);
}

// On a file system that is full, a tag, a rename and a duplication say so with the file that could not be written,
// and a move of a folder that fills it up midway says so, counts nothing and leaves every source in place.
TEST_F(SoundLibraryWriteFailureTest, WritesOnAFullFileSystemSaySoAndCountOnlyWhatCommitted)
{
    if(::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path mounted = work.path / "small";
    fs::create_directories(mounted);
    const std::vector<ImportSourceFile> moved = WriteSoundFiles(work.path / "moved", 12);
    const ChildOutcome outcome = RunOnSmallFileSystem(
        mounted, "4m",
        [&]
        {
            std::vector<ImportSourceFile> sources;
            SoundLibrary* library = LibraryWith(mounted / "root", mounted / "source", 1, sources);
            if(library == nullptr)
                return false;
            const int64_t row = RowOf(*library, sources[0].uuid);
            FillFileSystem(mounted, 0);
            const Answers answers = TagRenameAndDuplicate(*library, row);
            // Room for the run's journal and a few of the sounds, not for all twelve.
            FillFileSystem(mounted, 12 * 1024);
            SoundLibraryBase::ImportOption option;
            option.path = Poco::Path((work.path / "moved").string());
            option.move_files = true;
            SoundLibraryBase::ImportResult result;
            const bool imported = library->ImportFilesFromFolder(option, result);
            size_t sourcesLeft = 0;
            for(const ImportSourceFile& source : moved)
                sourcesLeft += FileBytes(source.path) == source.bytes ? 1 : 0;
            std::vector<int64_t> rows;
            std::vector<Poco::UUID> uuids;
            for(const ImportSourceFile& source : moved)
                if(source.uuid != sources[0].uuid) // the library's own sound has the first one's id
                    uuids.push_back(source.uuid);
            library->GetRowIdsForUuids(uuids, rows);
            std::cerr << answers.said << "tag " << answers.tagged << ", rename " << answers.renamed << ", copies "
                      << answers.duplicated.result_id.size() << " failed " << answers.duplicated.failed_id.size()
                      << "\nimport " << imported << ", records imported " << result.num_records_imported
                      << ", imported_records " << result.imported_records.size() << ", files imported "
                      << result.num_files_imported << ", rows "
                      << std::count_if(rows.begin(), rows.end(), [](int64_t id) { return id != 0; })
                      << ", sources left " << sourcesLeft << "\n";
            ResetSingletons();
            return true;
        });
    if(!outcome.ran)
        GTEST_SKIP() << "no mount namespace or tmpfs may be made here";
    ASSERT_TRUE(outcome.answered) << outcome.said;
    const std::string full = "its file system is full (No space left on device)";
    EXPECT_NE(outcome.said.find("tag 0, rename 0, copies 1 failed 1\n"), std::string::npos) << outcome.said;
    EXPECT_NE(outcome.said.find("The sound library's edit was not done: "), std::string::npos) << outcome.said;
    EXPECT_NE(outcome.said.find("The sound library's duplicate was not done: "), std::string::npos) << outcome.said;
    EXPECT_GE(std::count(outcome.said.begin(), outcome.said.end(), '\n'), 5) << outcome.said;
    size_t fullSaid = 0;
    for(size_t at = outcome.said.find(full); at != std::string::npos; at = outcome.said.find(full, at + 1))
        ++fullSaid;
    EXPECT_GE(fullSaid, 4u) << "each of the four writes says that the file system is full:\n" << outcome.said;
    EXPECT_NE(outcome.said.find("The sound library's import was not done: "), std::string::npos) << outcome.said;
    EXPECT_NE(outcome.said.find("import 0, records imported 0, imported_records 0, files imported 0, rows 0, "
                                "sources left 12\n"),
              std::string::npos)
        << outcome.said;
}

// Runs the body in a child process as the account nobody (uid and gid 65534).
ChildOutcome RunAsNobody(const std::function<bool()>& body)
{
    return RunInChild([] { return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0; },
                      body);
}

// Two accounts share one library whose folders and files are open to both. The folder that one account's import
// made for its sound (under its umask 022: mode 0755) refuses the other account's edits of that sound: each says
// which folder refuses, with its mode and owner, and changes nothing.
TEST_F(SoundLibraryWriteFailureTest, AFolderOfAnotherAccountThatRefusesAWriteIsNamedWithItsModeAndOwner)
{
    if(::geteuid() != 0)
        GTEST_SKIP() << "another account needs root";
    const fs::path root = work.path / "root";
    ASSERT_NE(OpenLibrary(root), nullptr);
    const auto share = [&]
    {
        fs::permissions(work.path, fs::perms::all);
        for(const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all
                                                               : fs::perms::owner_read | fs::perms::owner_write |
                                                                     fs::perms::group_read | fs::perms::group_write |
                                                                     fs::perms::others_read | fs::perms::others_write);
        fs::permissions(root, fs::perms::all);
    };
    share();
    const mode_t umaskBefore = ::umask(022);
    std::vector<ImportSourceFile> sources;
    SoundLibrary* library = LibraryWith(root, work.path / "source", 1, sources);
    ::umask(umaskBefore);
    ASSERT_NE(library, nullptr);
    const fs::path file = library->GetFilePathForUuid(sources[0].uuid).toString();
    const fs::path folder = file.parent_path();
    const int64_t row = RowOf(*library, sources[0].uuid);
    ResetSingletons();
    ASSERT_EQ(fs::status(folder).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                    fs::perms::others_read | fs::perms::others_exec);
    // The database's own files as the import left them are open to both; the sound's folder is root's.
    for(const char* suffix : {"", "-wal", "-shm"})
        if(fs::exists(root / "Internal" / (std::string("SoundDatabase.db") + suffix)))
            fs::permissions(root / "Internal" / (std::string("SoundDatabase.db") + suffix),
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    const ChildOutcome outcome = RunAsNobody(
        [&]
        {
            FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
            SoundLibrary* shared = SoundLibrary::GetInstance();
            if(!shared->SetUp())
                return false;
            const Answers answers = TagRenameAndDuplicate(*shared, row);
            std::cerr << answers.said << "tag " << answers.tagged << ", rename " << answers.renamed << "\n";
            ResetSingletons();
            return true;
        });
    ASSERT_TRUE(outcome.ran) << "rights not dropped";
    ASSERT_TRUE(outcome.answered) << outcome.said;
    EXPECT_NE(outcome.said.find("tag 0, rename 0\n"), std::string::npos) << outcome.said;
    const std::string cause = "no file can be made in '" + folder.string() +
                              "' (Permission denied; mode 0755, owned by uid 0 (root), while this process runs as "
                              "uid 65534";
    size_t said = 0;
    for(size_t at = outcome.said.find("The sound library's edit was not done: " + cause); at != std::string::npos;
        at = outcome.said.find("The sound library's edit was not done: " + cause, at + 1))
        ++said;
    EXPECT_EQ(said, 2u) << outcome.said;
    EXPECT_EQ(FileBytes(file.string()), sources[0].bytes);
}

// A library made by one account under umask 077 keeps its internal folder (mode 0700) to that account: another
// account's set-up names that folder, its mode and its owner, not the sound folder it could not reach, which it does
// not call missing.
TEST_F(SoundLibraryWriteFailureTest, SetUpNamesTheFolderOfAnotherAccountThatRefusesIt)
{
    if(::geteuid() != 0)
        GTEST_SKIP() << "another account needs root";
    const fs::path root = work.path / "root";
    const mode_t umaskBefore = ::umask(077);
    SoundLibrary* library = OpenLibrary(root);
    ::umask(umaskBefore);
    ASSERT_NE(library, nullptr);
    ResetSingletons();
    fs::permissions(work.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    const SetUpOutcome outcome = SetUpWithoutRootRights(root);
    EXPECT_FALSE(outcome.setUp);
    EXPECT_NE(outcome.messages.find("cannot be reached: the folder '" + (root / "Internal").string() +
                                    "' cannot be searched (Permission denied; mode 0700, owned by uid 0 (root), "
                                    "while this process runs as uid 65534"),
              std::string::npos)
        << outcome.messages;
    EXPECT_EQ(outcome.messages.find("no folder can be made in"), std::string::npos) << outcome.messages;
    EXPECT_EQ(outcome.messages.find("cannot be made"), std::string::npos) << outcome.messages;
}

// The busy timeout shortened for the scope, so that a wait that should not happen costs little.
struct ShortBusyTimeout
{
    explicit ShortBusyTimeout(int milliseconds) { SQLiteSession::SetBusyTimeoutForTesting(milliseconds); }
    ~ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(-1); }
};

// Holds the flock of the file exclusively, on a description of its own, as another program would.
struct HeldFlock
{
    explicit HeldFlock(const fs::path& path)
    {
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        held = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldFlock()
    {
        if(descriptor >= 0)
            ::close(descriptor);
    }
    int descriptor = -1;
    bool held = false;
};

// While another program holds the opening lock, set-up of an intact library opens it and says that it went on
// without the lock; of a damaged library it leaves the file and names the lock held, not an open connection.
TEST_F(SoundLibraryWriteFailureTest, AnOpeningLockHeldByAnotherProgramIsSaidAsSuch)
{
    std::vector<ImportSourceFile> sources;
    const fs::path root = work.path / "root";
    ASSERT_NE(LibraryWith(root, work.path / "source", 2, sources), nullptr);
    ResetSingletons();
    const fs::path lock = root / "Internal" / "SoundLibrary.opening";
    const fs::path database = root / "Internal" / "SoundDatabase.db";
    const std::string held = "another program holds its opening lock '" + lock.string() + "'";
    ShortBusyTimeout shortBusyTimeout(200);
    {
        HeldFlock holder(lock);
        ASSERT_TRUE(holder.held);
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(library, nullptr) << said;
        EXPECT_NE(
            said.find("The sound database '" + database.string() + "' is opened without its opening lock: " + held),
            std::string::npos)
            << said;
        ResetSingletons();
    }
    std::fstream(database, std::ios::binary | std::ios::in | std::ios::out).write("no database here", 16);
    HeldFlock holder(lock);
    ASSERT_TRUE(holder.held);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenLibrary(root), nullptr) << "a damaged file was replaced while another program held the lock";
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is damaged ("), std::string::npos) << said;
    EXPECT_NE(said.find(") but " + held + "; it is left as it is"), std::string::npos) << said;
    EXPECT_EQ(said.find("another connection has it open"), std::string::npos) << said;
}

// A committed row whose staged file is gone while its writer is stopped before placing it: a read answers at once
// that the committed file is missing, rather than waiting for the writer and blaming writes that moved it.
TEST_F(SoundLibraryWriteFailureTest, ACommittedFileThatIsGoneWhileItsWriterIsStoppedIsSaidMissing)
{
    const fs::path root = work.path / "root";
    ASSERT_NE(OpenLibrary(root), nullptr);
    ResetSingletons();
    const std::vector<ImportSourceFile> sources = WriteSoundFiles(work.path / "source", 1);
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path((work.path / "source").string());
    PausedImport writer(root, option, 1000, ImportStep::Committed, 1);
    ASSERT_TRUE(writer.WaitForStep()) << "the writer never committed";
    ASSERT_TRUE(writer.committed);
    ShortBusyTimeout shortBusyTimeout(300);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const fs::path file = library->GetFilePathForUuid(sources[0].uuid).toString();
    size_t removed = 0;
    for(const fs::directory_entry& entry : fs::directory_iterator(file.parent_path()))
        if(entry.path().filename().string()[0] == '.')
            removed += fs::remove(entry.path()) ? 1 : 0;
    ASSERT_EQ(removed, 1u) << "the staged file was not found beside its library path";
    ASSERT_FALSE(fs::exists(file));
    const int64_t row = RowOf(*library, sources[0].uuid);
    ASSERT_NE(row, 0);
    SoundLibraryBase::Record record;
    std::string bytes;
    bool fileFound = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(library->ReadRecordWithFile(row, record, bytes, fileFound));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fileFound);
    EXPECT_NE(said.find("The file of the sound '" + file.string() +
                        "' cannot be read: its committed file, waiting to take its place, is missing."),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("writes kept moving"), std::string::npos) << said;
    EXPECT_EQ(::waitpid(writer.child, nullptr, WNOHANG), 0) << "the writer did not stay stopped";
    ResetSingletons();
    EXPECT_TRUE(writer.Kill());
}

// A database that refuses a write's commit, or its transaction (a FIFO or a device node at its WAL's path, a folder
// at its shared memory's), makes each write say so, naming the database and what stands in the way, and an import
// that it rolls back counts nothing: no record imported, none listed.
TEST_F(SoundLibraryWriteFailureTest, AWriteWhoseCommitTheDatabaseRefusesSaysSoAndCountsNothing)
{
    struct Kind
    {
        const char* name;
        const char* suffix;
        std::function<bool(const std::string&)> make;
        const char* standing;
    };
    const std::vector<Kind> kinds = {
        {"a FIFO at the WAL", "-wal", [](const std::string& at) { return ::mkfifo(at.c_str(), 0644) == 0; },
         "is a FIFO, not a regular file"},
        {"a device node at the WAL", "-wal",
         [](const std::string& at) { return ::mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; },
         "is a device node, not a regular file"},
        {"a folder at the shared memory", "-shm", [](const std::string& at) { return fs::create_directory(at); },
         "is a folder, not a regular file"},
    };
    if(::geteuid() != 0)
        GTEST_SKIP() << "device nodes need root";
    const std::vector<ImportSourceFile> more = WriteSoundFiles(work.path / "more", 5);
    for(size_t k = 0; k < kinds.size(); ++k)
    {
        const Kind& kind = kinds[k];
        SCOPED_TRACE(kind.name);
        std::vector<ImportSourceFile> sources;
        const fs::path root = work.path / ("root" + std::to_string(k));
        SoundLibrary* library = LibraryWith(root, work.path / "source", 2, sources);
        ASSERT_NE(library, nullptr);
        const std::string database = library->GetDatabaseFile().toString();
        ResetSingletons(); // the last connection's close takes the log into the file
        ASSERT_FALSE(fs::exists(database + "-wal"));
        fs::remove(database + "-shm");
        ASSERT_TRUE(kind.make(database + kind.suffix));
        library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        const int64_t row = RowOf(*library, sources[0].uuid);
        const Answers answers = TagRenameAndDuplicate(*library, row);
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path((work.path / "more").string());
        SoundLibraryBase::ImportResult result;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(library->ImportFilesFromFolder(option, result));
        const std::string said = testing::internal::GetCapturedStderr();

        const std::string refused = "was not done: the database '" + database + "' refused ";
        const std::string standing = "; '" + database + kind.suffix + "' " + kind.standing + ")";
        EXPECT_FALSE(answers.tagged);
        EXPECT_FALSE(answers.renamed);
        EXPECT_EQ(answers.duplicated.failed_id, std::vector<int64_t>{row});
        for(const char* what : {"edit", "duplicate"})
        {
            const size_t at = answers.said.find(std::string("The sound library's ") + what + " " + refused);
            ASSERT_NE(at, std::string::npos) << answers.said;
            EXPECT_NE(answers.said.find(standing, at), std::string::npos) << answers.said;
        }
        EXPECT_NE(said.find("The sound library's import " + refused), std::string::npos) << said;
        EXPECT_NE(said.find(standing), std::string::npos) << said;
        EXPECT_EQ(result.num_records_imported, 0);
        EXPECT_EQ(result.num_files_imported, 0);
        EXPECT_TRUE(result.imported_records.empty());
        std::vector<int64_t> rows;
        library->GetRowIdsForUuids({more[2].uuid, more[4].uuid}, rows); // the first two are the library's own
        EXPECT_EQ(rows, (std::vector<int64_t>{0, 0}));
        ResetSingletons();
    }
}
} // namespace
