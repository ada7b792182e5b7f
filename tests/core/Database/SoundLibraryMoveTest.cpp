// A move into the library renames its source where it can, and copies it where a rename cannot serve (another file
// system, a source with another name, a folder that does not let it go). Whatever stops a move (a kill at any step,
// an undo) leaves every source at its path or its sound in the library, whole; a source given back to a path that
// another file took is kept beside it, said. A copied source goes only while it holds the bytes imported.
#include "Database/SoundDatabase.h"
#include "Storage/StorableObjectBase.h"

#include <Poco/UUIDGenerator.h>

#include "core/Database/PowerLoss.h"
#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::StorableObjectBase;
using Orvane::DatabaseTest::FileBytes;
using Orvane::DatabaseTest::TemporaryFolder;
using Orvane::DatabaseTest::WriteProgramFile;
using Step = SoundLibrary::ImportStep;
namespace moveFs = std::filesystem;

ino_t InodeOf(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The bytes this process has read through the system's read calls so far (with calls, the number of those calls).
unsigned long long BytesReadByThisProcess(bool calls = false)
{
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while(io >> key >> value)
        if(key == (calls ? "syscr:" : "rchar:"))
            return value;
    return 0;
}

// The import journal below the root (empty when there is none).
std::string JournalBelow(const std::string& root)
{
    std::error_code error;
    for(moveFs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error))
        if(entry->path().filename().string().rfind(".import-journal-", 0) == 0)
            return entry->path().string();
    return std::string();
}

// The names of the hidden files below the folder.
std::vector<std::string> HiddenFilesIn(const moveFs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for(moveFs::directory_iterator entry(folder, error); !error && entry != moveFs::directory_iterator();
        entry.increment(error))
        if(entry->path().filename().string()[0] == '.')
            found.push_back(entry->path().filename().string());
    return found;
}

class SoundLibraryMoveTest : public ::testing::Test
{
protected:
    void SetUp() override { Restart(); }
    void TearDown() override { Drop(); }

    void Drop()
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        library = nullptr;
    }

    void Restart()
    {
        Drop();
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(Root() + "/"));
        library = SoundLibrary::GetInstance();
        ASSERT_TRUE(library->SetUp());
    }

    std::string Root() const { return (work.path / "root").string(); }

    static SoundLibraryBase::ImportOption MoveOf(const moveFs::path& path, bool makeUnique = false)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(path.string());
        option.move_files = true;
        option.make_unique = makeUnique;
        return option;
    }

    // The row named name: its library file and whether that file holds bytes (those of the source imported, or,
    // with make-unique, the same sound under the row's new UUID).
    struct Sound
    {
        bool found = false;
        std::string file;
        std::string bytes;
        std::string uuid; // its bytes
    };
    Sound SoundNamed(const std::string& name)
    {
        Sound sound;
        SoundLibraryBase::Record record;
        if(!library->GetDatabase()->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_NAME, name, record))
            return sound;
        Poco::UUID uuid;
        uuid.copyFrom(record.info().uuid().data());
        sound.found = true;
        sound.uuid = record.info().uuid();
        sound.file = library->GetFilePathForUuid(uuid).toString();
        sound.bytes = FileBytes(sound.file);
        return sound;
    }

    // Each source is at its path with its bytes and has no row, or has left its path and its sound is in the
    // library, whole and of one name; inLibrary says which is expected.
    void ExpectEachSourceAtItsPathOrInTheLibrary(const std::map<std::string, std::string>& sources, bool inLibrary,
                                                 bool makeUnique = false)
    {
        int index = 0;
        for(const auto& [path, bytes] : sources)
        {
            SCOPED_TRACE(path);
            const Sound sound = SoundNamed("Sound " + std::to_string(index++));
            if(!inLibrary)
            {
                EXPECT_EQ(FileBytes(path), bytes) << "the source is not back at its path";
                EXPECT_FALSE(sound.found) << "a row of a run that did not commit";
                continue;
            }
            EXPECT_FALSE(moveFs::exists(path)) << "the source stayed";
            ASSERT_TRUE(sound.found) << "the sound is not in the library";
            VelkProtocolMessage::ObjectInfo stored;
            if(makeUnique)
                EXPECT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(sound.file, &stored, nullptr) &&
                            stored.uuid() == sound.uuid && stored.name() == "Sound " + std::to_string(index - 1))
                    << "the library's file is not the whole sound under its new UUID";
            else
                EXPECT_EQ(sound.bytes, bytes) << "the library's file is not the source's bytes";
            EXPECT_EQ(moveFs::hard_link_count(sound.file), 1u);
        }
        EXPECT_TRUE(HiddenFilesIn(work.path / "source").empty()) << "a file set aside is left beside the sources";
        const auto problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
        EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
    }

    // The move of the folder's sources by an account without the power to override permissions, the folder made
    // read-only first when it refuses (so that it does not let its sources go) and writable again after; what the
    // import said is in said.
    bool MoveWithoutOverride(const moveFs::path& folder, bool refuses, std::string& said)
    {
        if(refuses)
            moveFs::permissions(folder, moveFs::perms::owner_read | moveFs::perms::owner_exec);
        SoundLibraryBase::ImportResult result;
        testing::internal::CaptureStderr();
        bool imported = false;
        {
            Orvane::DatabaseTest::WithoutPermissionOverride unprivileged;
            imported = library->ImportFilesFromFolder(MoveOf(folder), result);
        }
        said = testing::internal::GetCapturedStderr();
        moveFs::permissions(folder, moveFs::perms::owner_all);
        return imported;
    }

    // A move of work/source in a process of its own, killed once it renamed source, the folder's only file.
    void KillMoveOnceItsSourceIsRenamed(const moveFs::path& source)
    {
        Drop();
        Orvane::DatabaseTest::PausedImport mover(moveFs::path(Root()), MoveOf(work.path / "source"), 1000,
                                                 Step::SourceRenamed, 1);
        ASSERT_TRUE(mover.WaitForStep()) << "the move never renamed its source";
        ASSERT_FALSE(moveFs::exists(source)) << "the source was not renamed";
        ASSERT_TRUE(mover.Kill());
        std::printf("the move was killed after its source was renamed (step %d, committed: %d)\n", (int) mover.reached,
                    (int) mover.committed);
    }

    // Two sources "Sound 0" and "Sound 1" in work/source, by path.
    std::map<std::string, std::string> TwoSources()
    {
        moveFs::remove_all(work.path / "source");
        std::map<std::string, std::string> sources;
        for(int k = 0; k < 2; ++k)
        {
            const moveFs::path path = work.path / "source" / ("s" + std::to_string(k) + ".prog");
            sources[path.string()] = WriteProgramFile(path, "Sound " + std::to_string(k));
        }
        return sources;
    }

    TemporaryFolder work;
    SoundLibrary* library = nullptr;
};

// The library's file is the source's own file, renamed: nothing is copied.
TEST_F(SoundLibraryMoveTest, AMoveRenamesItsSourceIntoTheLibraryWithoutCopyingIt)
{
    const auto sources = TwoSources();
    std::map<std::string, ino_t> inodes;
    for(const auto& [path, bytes] : sources)
        inodes[path] = InodeOf(path);
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(MoveOf(work.path / "source"), result));
    EXPECT_EQ(result.num_records_imported, 2);
    ExpectEachSourceAtItsPathOrInTheLibrary(sources, true);
    int index = 0;
    for(const auto& [path, bytes] : sources)
        EXPECT_EQ(InodeOf(SoundNamed("Sound " + std::to_string(index++)).file), inodes[path]) << "copied: " << path;
}

// A move killed at each of its steps, then set up again: before the commit every source is back at its path, after
// it every sound is in the library; a make-unique move (which copies) likewise, killed with a source set aside.
// The sources leave their paths only once the journal that names them is synced, all of a batch after it.
TEST_F(SoundLibraryMoveTest, KillsAtEveryStepOfAMoveLeaveEachSourceAtItsPathOrItsSoundInTheLibrary)
{
    struct KillCase
    {
        const char* name;
        Step step;
        int occurrence;
        bool inLibrary;
        bool makeUnique;
        bool sourceRenamedAway; // at the kill, one source has left its path
    };
    const KillCase cases[] = {
        {"after the journal names the first source", Step::MoveNamed, 1, false, false, false},
        {"after the first source is staged, before the second's entry", Step::Staged, 1, false, false, false},
        {"after the journal names the second source", Step::MoveNamed, 2, false, false, false},
        {"after the journal naming both is synced, before their renames", Step::MovesJournaled, 1, false, false, false},
        {"after the first source is renamed", Step::SourceRenamed, 1, false, false, true},
        {"after the second source is renamed", Step::SourceRenamed, 2, false, false, true},
        {"after the sync before the commit", Step::Synced, 1, false, false, true},
        {"after the commit", Step::Committed, 1, true, false, true},
        {"after the first placement", Step::Renamed, 1, true, false, true},
        {"after the placements are synced", Step::RenamesSynced, 1, true, false, true},
        {"make-unique, after the commit", Step::Committed, 1, true, true, false},
        {"make-unique, with the first source set aside", Step::SourceSetAside, 1, true, true, true},
        {"make-unique, with the second source set aside", Step::SourceSetAside, 2, true, true, true},
    };
    for(const KillCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Drop();
        moveFs::remove_all(Root());
        const auto sources = TwoSources();
        {
            Orvane::DatabaseTest::PausedImport mover(moveFs::path(Root()), MoveOf(work.path / "source", c.makeUnique),
                                                     1000, c.step, c.occurrence);
            ASSERT_TRUE(mover.WaitForStep()) << "the move never reached the step";
            EXPECT_EQ(mover.reached, c.step);
            EXPECT_EQ(mover.committed, c.inLibrary);
            int away = 0;
            for(const auto& [path, bytes] : sources)
                away += moveFs::exists(path) ? 0 : 1;
            EXPECT_EQ(away > 0, c.sourceRenamedAway) << away << " sources had left their paths at the kill";
            ASSERT_TRUE(mover.Kill());
        }
        Restart();
        ExpectEachSourceAtItsPathOrInTheLibrary(sources, c.inLibrary, c.makeUnique);
    }
}

// A run undone in its own process (its sync before the commit fails) gives its renamed sources back too.
TEST_F(SoundLibraryMoveTest, AnUndoneMoveGivesItsRenamedSourcesBack)
{
    const auto sources = TwoSources();
    library->SetImportStepHook(
        [](Step step)
        {
            if(step == Step::Synced)
                throw std::runtime_error("the sync before the commit fails");
        });
    SoundLibraryBase::ImportResult result;
    EXPECT_FALSE(library->ImportFilesFromFolder(MoveOf(work.path / "source"), result));
    library->SetImportStepHook(nullptr);
    ExpectEachSourceAtItsPathOrInTheLibrary(sources, false);
}

// A source path that another file took while the move was stopped before its commit: that file stays, and the
// source is kept beside it under a name that says so, said by the set-up.
TEST_F(SoundLibraryMoveTest, AKilledMoveWhoseSourcePathWasTakenKeepsTheSourceBesideItAndSaysSo)
{
    const moveFs::path source = work.path / "source" / "sound.prog";
    const std::string original = WriteProgramFile(source, "Sound 0");
    ASSERT_NO_FATAL_FAILURE(KillMoveOnceItsSourceIsRenamed(source));
    std::ofstream(source, std::ios::binary) << "a file saved there since";
    testing::internal::CaptureStderr();
    Restart();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string beside = source.string() + ".move-undone";
    EXPECT_EQ(FileBytes(source.string()), "a file saved there since");
    EXPECT_EQ(FileBytes(beside), original);
    EXPECT_NE(said.find("The moved source '" + source.string() +
                        "' was not moved, but another file has taken its path; it is kept beside it as '" + beside +
                        "'"),
              std::string::npos)
        << said;
    EXPECT_FALSE(SoundNamed("Sound 0").found);
}

// A killed move gives its source back only into the folder it left: with a link to another folder put at that
// folder's path (by an account that may write its parent), nothing is put through the link; the file stays in the
// library, said, and goes back once its folder is at its path again.
TEST_F(SoundLibraryMoveTest, AKilledMoveGivesNothingThroughALinkPutAtItsSourcesFolder)
{
    const moveFs::path source = work.path / "source" / "sound.prog";
    const std::string original = WriteProgramFile(source, "Sound 0");
    moveFs::create_directories(work.path / "other");
    ASSERT_NO_FATAL_FAILURE(KillMoveOnceItsSourceIsRenamed(source));
    moveFs::rename(work.path / "source", work.path / "source-kept");
    moveFs::create_directory_symlink(work.path / "other", work.path / "source");
    testing::internal::CaptureStderr();
    Restart();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(moveFs::is_empty(work.path / "other")) << "a file was put through the link";
    EXPECT_NE(said.find("the folder '" + (work.path / "source").string() + "' of the moved source '" + source.string() +
                        "' is not the one the file was moved from"),
              std::string::npos)
        << said;
    EXPECT_FALSE(SoundNamed("Sound 0").found);

    moveFs::remove(work.path / "source");
    moveFs::rename(work.path / "source-kept", work.path / "source");
    testing::internal::CaptureStderr();
    Restart();
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileBytes(source.string()), original) << said;
    EXPECT_TRUE(moveFs::is_empty(work.path / "other"));
    EXPECT_FALSE(SoundNamed("Sound 0").found);
}

// Where a rename cannot serve the move copies: a source with another name (which would share the library's file) and
// a source whose folder does not let it go (it stays, said). The library's file is never the source's own file.
TEST_F(SoundLibraryMoveTest, AMoveThatCannotRenameCopiesAndTheLibraryFileIsItsOwn)
{
    struct CopyCase
    {
        const char* name;
        bool linked;
        bool folderRefuses;
    };
    const CopyCase cases[] = {{"a source with another name", true, false}, {"a folder that refuses", false, true}};
    for(const CopyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        const moveFs::path folder = work.path / "source";
        moveFs::remove_all(folder);
        moveFs::remove_all(work.path / "backup");
        const moveFs::path source = folder / "sound.prog";
        const std::string original = WriteProgramFile(source, c.name);
        const ino_t inode = InodeOf(source.string());
        if(c.linked)
        {
            moveFs::create_directories(work.path / "backup");
            moveFs::create_hard_link(source, work.path / "backup" / "sound.prog");
        }
        std::string said;
        const bool imported = MoveWithoutOverride(folder, c.folderRefuses, said);
        ASSERT_TRUE(imported) << said;
        const Sound sound = SoundNamed(c.name);
        ASSERT_TRUE(sound.found);
        EXPECT_EQ(sound.bytes, original);
        EXPECT_NE(InodeOf(sound.file), inode) << "the source's own file entered the library";
        EXPECT_EQ(moveFs::hard_link_count(sound.file), 1u);
        EXPECT_EQ(moveFs::exists(source), c.folderRefuses);
        const std::string stays = "The moved source '" + source.string() + "' stays: it cannot be removed (";
        EXPECT_EQ(said.find(stays + "Permission denied)") != std::string::npos, c.folderRefuses) << said;
        const std::string backup = (work.path / "backup" / "sound.prog").string();
        EXPECT_EQ(c.linked ? FileBytes(backup) : original, original);
    }
}

// A source on another file system (a tmpfs mounted in a mount namespace of a child process, which imports it)
// is copied, and its path goes once the run has committed.
TEST_F(SoundLibraryMoveTest, AMoveFromAnotherFileSystemCopiesTheSource)
{
    if(::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs in a namespace of its own needs root";
    const moveFs::path mounted = work.path / "other";
    moveFs::create_directories(mounted);
    Drop();
    const std::string log = (work.path / "child.log").string();
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if(child == 0)
    {
        if(::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           ::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=16m") != 0)
            ::_exit(3);
        std::ofstream out(log);
        const moveFs::path source = mounted / "sound.prog";
        const std::string original = WriteProgramFile(source, "Sound 0");
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(Root() + "/"));
        SoundLibrary* own = SoundLibrary::GetInstance();
        SoundLibraryBase::ImportResult result;
        const bool imported = own->SetUp() && own->ImportFilesFromFolder(MoveOf(mounted), result);
        out << (imported ? "imported" : "failed") << "\n"
            << (moveFs::exists(source) ? "source stayed" : "source gone") << "\n";
        out.close();
        std::ofstream(work.path / "original", std::ios::binary) << original;
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if(WIFEXITED(status) && WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "a tmpfs cannot be mounted in a namespace of its own here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(FileBytes(log), "imported\nsource gone\n");
    Restart();
    const Sound sound = SoundNamed("Sound 0");
    ASSERT_TRUE(sound.found);
    EXPECT_EQ(sound.bytes, FileBytes((work.path / "original").string()));
    EXPECT_EQ(moveFs::hard_link_count(sound.file), 1u);
}

// A move with make-unique gives each sound a new UUID, so the library's bytes are never the source's: each source
// goes once the library holds it as imported.
TEST_F(SoundLibraryMoveTest, AMoveWithMakeUniqueRemovesEverySourceItImported)
{
    const auto sources = TwoSources();
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(MoveOf(work.path / "source", true), result));
    EXPECT_EQ(result.num_records_imported, 2);
    ExpectEachSourceAtItsPathOrInTheLibrary(sources, true, true);
}

// A copied source written to after it was read stays with every byte written, said: appended before the end of its
// run it no longer holds the bytes imported; appended through its path once it is set aside, the bytes make a new
// file at its path, which stays.
TEST_F(SoundLibraryMoveTest, AMovedSourceWrittenToDuringItsMoveStaysWithEveryByte)
{
    struct AppendCase
    {
        const char* name;
        Step step;
        bool sourceRemoved; // the file imported goes; what was appended stays at the path
    };
    const AppendCase cases[] = {
        {"appended after the commit", Step::Committed, false},
        {"appended through its path once set aside", Step::SourceSetAside, true},
    };
    for(const AppendCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        moveFs::remove_all(work.path / "source");
        const moveFs::path source = work.path / "source" / "sound.prog";
        const std::string original = WriteProgramFile(source, "Sound 0");
        bool appended = false;
        library->SetImportStepHook(
            [&](Step step)
            {
                if(step != c.step || appended)
                    return;
                const int out = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
                appended = out >= 0 && ::write(out, "tail", 4) == 4;
                ::close(out);
            });
        SoundLibraryBase::ImportResult result;
        testing::internal::CaptureStderr();
        const bool imported = library->ImportFilesFromFolder(MoveOf(work.path / "source", true), result);
        const std::string said = testing::internal::GetCapturedStderr();
        library->SetImportStepHook(nullptr);
        ASSERT_TRUE(imported) << said;
        ASSERT_TRUE(appended) << "the step was never reached";
        EXPECT_EQ(FileBytes(source.string()), c.sourceRemoved ? std::string("tail") : original + "tail");
        EXPECT_EQ(said.find("changed after it was imported") != std::string::npos, !c.sourceRemoved) << said;
        EXPECT_TRUE(HiddenFilesIn(work.path / "source").empty());
        EXPECT_TRUE(SoundNamed("Sound 0").found);
    }
}
// A power loss may leave on the disk a move's renames and its journal only as far as it was synced: the journal is
// cut where the last sync this process really made on it left it (its name lost when its folder was never synced),
// at the moment a source is renamed (the child ends there, as a power loss would end it). Each rename comes after
// the journal entry that names its source is on the disk, so that set-up gives every source back to its path.
TEST_F(SoundLibraryMoveTest, APowerLossAfterASourceIsRenamedLeavesTheEntryThatGivesItBack)
{
    struct CutCase
    {
        const char* name;
        size_t batchFiles;
        int occurrence; // of the rename at which the power goes
    };
    const CutCase cases[] = {
        {"at the first rename, both sources in one batch", 1000, 1},
        {"at the second rename, a batch a file", 1, 2},
    };
    for(const CutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Drop();
        moveFs::remove_all(Root());
        const auto sources = TwoSources();
        const std::string report = (work.path / "cut").string();
        moveFs::remove(report);
        std::cout.flush();
        std::cerr.flush();
        const pid_t child = ::fork();
        if(child == 0)
        {
            Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(Root() + "/"));
            SoundLibrary* own = SoundLibrary::GetInstance();
            if(!own->SetUp())
                ::_exit(2);
            own->SetImportBatchLimits(c.batchFiles, 1ull << 40);
            Orvane::DatabaseTest::PowerLoss::Record(Root());
            int renames = 0;
            own->SetImportStepHook(
                [&](Step step)
                {
                    if(step != Step::SourceRenamed || ++renames != c.occurrence)
                        return;
                    const std::string journal = JournalBelow(Root());
                    std::error_code error;
                    const unsigned long long length = moveFs::file_size(journal, error);
                    const long long synced = Orvane::DatabaseTest::PowerLoss::SyncedLength(journal);
                    if(error || !Orvane::DatabaseTest::PowerLoss::Cut(false))
                        ::_exit(4);
                    int away = 0;
                    for(const auto& [path, bytes] : sources)
                        away += moveFs::exists(path) ? 0 : 1;
                    std::ofstream(report) << away << " " << length << " " << synced << "\n";
                    ::_exit(0);
                });
            SoundLibraryBase::ImportResult result;
            own->ImportFilesFromFolder(MoveOf(work.path / "source"), result);
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the move never renamed its source";
        int away = 0;
        unsigned long long length = 0;
        long long synced = 0;
        std::ifstream(report) >> away >> length >> synced;
        EXPECT_EQ(away, c.occurrence) << "sources that had left their paths when the power went";
        SCOPED_TRACE("the journal of " + std::to_string(length) + " bytes cut to " + std::to_string(synced) +
                     " (-1: its name lost)");
        Restart();
        ExpectEachSourceAtItsPathOrInTheLibrary(sources, false);
    }
}

// A move undone (in its own process, or at the set-up after a kill) gives its renamed sources back and then removes
// its journal. Should the power go once the journal is removed, the renames back that were not synced are lost too:
// they are synced before the journal goes, so that every source is at its path after the next set-up.
TEST_F(SoundLibraryMoveTest, APowerLossOnceAnUndoneMoveRemovedItsJournalLeavesEverySourceAtItsPath)
{
    struct UndoCase
    {
        const char* name;
        bool killedFirst; // undone by the next set-up, after a kill once both sources were renamed
    };
    const UndoCase cases[] = {{"undone in its own process", false}, {"undone at the set-up after a kill", true}};
    for(const UndoCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Drop();
        moveFs::remove_all(Root());
        const auto sources = TwoSources();
        const auto run = [&](const std::function<void(SoundLibrary&)>& body)
        {
            std::cout.flush();
            std::cerr.flush();
            const pid_t child = ::fork();
            if(child == 0)
            {
                Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(Root() + "/"));
                body(*SoundLibrary::GetInstance());
                ::_exit(3);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        // The power goes once the journal is removed: what the syncs did not put on the disk is lost.
        const auto cutAtTheJournalsRemoval = [&]
        {
            Orvane::DatabaseTest::PowerLoss::Record(Root());
            Orvane::DatabaseTest::PowerLoss::OnUnlink(
                [](const std::string& path)
                {
                    if(moveFs::path(path).filename().string().rfind(".import-journal-", 0) == 0)
                        ::_exit(Orvane::DatabaseTest::PowerLoss::Cut(true) ? 0 : 4);
                });
        };
        if(c.killedFirst)
        {
            ASSERT_EQ(run(
                          [&](SoundLibrary& own)
                          {
                              int renames = 0;
                              own.SetImportStepHook(
                                  [&](Step step)
                                  {
                                      if(step == Step::SourceRenamed && ++renames == 2)
                                          ::_exit(0);
                                  });
                              SoundLibraryBase::ImportResult result;
                              if(own.SetUp())
                                  own.ImportFilesFromFolder(MoveOf(work.path / "source"), result);
                          }),
                      0)
                << "the move never renamed both sources";
            for(const auto& [path, bytes] : sources)
                ASSERT_FALSE(moveFs::exists(path));
            ASSERT_EQ(run(
                          [&](SoundLibrary& own)
                          {
                              cutAtTheJournalsRemoval();
                              own.SetUp();
                          }),
                      0)
                << "the set-up never removed the journal";
        }
        else
        {
            ASSERT_EQ(run(
                          [&](SoundLibrary& own)
                          {
                              if(!own.SetUp())
                                  return;
                              own.SetImportStepHook(
                                  [](Step step)
                                  {
                                      if(step == Step::Synced)
                                          throw std::runtime_error("the sync before the commit fails");
                                  });
                              cutAtTheJournalsRemoval();
                              SoundLibraryBase::ImportResult result;
                              own.ImportFilesFromFolder(MoveOf(work.path / "source"), result);
                          }),
                      0)
                << "the undone move never removed its journal";
        }
        Restart();
        ExpectEachSourceAtItsPathOrInTheLibrary(sources, false);
    }
}

// An import takes in a stored file only as the library reads it back: one longer or shorter than its header
// declares is refused by a copy, a move and a folder's move before anything is staged or renamed, said with its
// path and both lengths; the source stays as it was.
TEST_F(SoundLibraryMoveTest, AnImportRefusesAFileOfAnotherLengthThanItsHeaderDeclaresAndLeavesItsSource)
{
    struct LengthCase
    {
        const char* name;
        bool move;
        bool folder;
        long long change; // bytes added (zeros) or cut at the end
    };
    const LengthCase cases[] = {
        {"a copy of a file with a tail", false, false, 4 << 20},
        {"a copy of a file cut short", false, false, -3},
        {"a move of a file with a tail", true, false, 4 << 20},
        {"a move of a file cut short", true, false, -3},
        {"a folder's move of a file with a tail", true, true, 1},
        {"a folder's move of a file cut short", true, true, -3},
    };
    for(const LengthCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        moveFs::remove_all(work.path / "source");
        const moveFs::path source = work.path / "source" / "sound.prog";
        const std::string declared = std::to_string(WriteProgramFile(source, "Sound 0").size());
        ASSERT_EQ(::truncate(source.c_str(), (off_t) (std::stoll(declared) + c.change)), 0);
        const std::string before = FileBytes(source.string());
        const ino_t inode = InodeOf(source.string());
        const std::set<std::string> libraryFiles =
            Orvane::DatabaseTest::RegularFilesBelow(library->GetSoundFolder().toString());

        SoundLibraryBase::ImportOption option = MoveOf(c.folder ? source.parent_path() : source);
        option.move_files = c.move;
        SoundLibraryBase::ImportResult result;
        if(c.folder)
            library->ImportFilesFromFolder(option, result);
        else
            library->ImportFile(option, result);
        EXPECT_EQ(result.num_records_imported, 0);
        const std::string said = ::testing::PrintToString(result.skipped_records);
        EXPECT_NE(said.find("the file '" + source.string() + "' is not imported: it is " +
                            std::to_string(before.size()) + " bytes long, and its header declares " + declared +
                            " bytes"),
                  std::string::npos)
            << said;
        EXPECT_EQ(FileBytes(source.string()), before) << "the source did not stay as it was";
        EXPECT_EQ(InodeOf(source.string()), inode);
        EXPECT_TRUE(HiddenFilesIn(source.parent_path()).empty());
        EXPECT_FALSE(SoundNamed("Sound 0").found);
        EXPECT_EQ(Orvane::DatabaseTest::RegularFilesBelow(library->GetSoundFolder().toString()), libraryFiles);
    }
}

// A link to a regular file that this account cannot read is refused for that cause, not for being a link.
TEST_F(SoundLibraryMoveTest, AMoveOfALinkToAnUnreadableFileSaysPermissionDenied)
{
    const moveFs::path secret = work.path / "private" / "secret";
    WriteProgramFile(secret, "Sound 0");
    moveFs::permissions(secret, moveFs::perms::none);
    moveFs::create_directories(work.path / "source");
    const moveFs::path link = work.path / "source" / "sound.prog";
    moveFs::create_symlink(secret, link);
    SoundLibraryBase::ImportResult result;
    {
        Orvane::DatabaseTest::WithoutPermissionOverride unprivileged;
        library->ImportFilesFromFolder(MoveOf(link.parent_path()), result);
    }
    moveFs::permissions(secret, moveFs::perms::owner_read | moveFs::perms::owner_write);
    EXPECT_EQ(result.num_records_imported, 0);
    const std::string said = ::testing::PrintToString(result.skipped_records);
    EXPECT_NE(said.find("the file '" + link.string() + "' cannot be read (Permission denied; mode 0000"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("it is a symbolic link to '" + secret.string() + "')"), std::string::npos) << said;
    EXPECT_TRUE(moveFs::is_symlink(link));
}

// Sources replaced by links to /dev/zero before their renames (their folder lets them go, or refuses, so that
// they would be copied): the move names each source and what took its path, never a staged file.
TEST_F(SoundLibraryMoveTest, SourcesReplacedByLinksDuringAMoveAreNamedWithWhatTookTheirPaths)
{
    for(const bool folderRefuses : {false, true})
    {
        SCOPED_TRACE(folderRefuses ? "a folder that refuses the rename" : "a folder that lets the source go");
        Restart();
        const auto sources = TwoSources();
        const moveFs::path folder = work.path / "source";
        int replaced = 0;
        library->SetImportStepHook(
            [&](Step step)
            {
                if(step != Step::MoveNamed)
                    return;
                moveFs::permissions(folder, moveFs::perms::owner_all);
                const std::string path = std::next(sources.begin(), replaced)->first;
                replaced +=
                    ::rename(path.c_str(), (path + ".kept").c_str()) == 0 && ::symlink("/dev/zero", path.c_str()) == 0;
                if(folderRefuses)
                    moveFs::permissions(folder, moveFs::perms::owner_read | moveFs::perms::owner_exec);
            });
        std::string said;
        const bool imported = MoveWithoutOverride(folder, folderRefuses, said);
        library->SetImportStepHook(nullptr);
        ASSERT_EQ(replaced, 2) << "the sources were not replaced before their renames";
        EXPECT_FALSE(imported);
        EXPECT_NE(said.find("the moved source '" + sources.begin()->first + "' changed after it was read ('" +
                            sources.begin()->first +
                            "' is a symbolic link to '/dev/zero', which is not a regular file)"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("could not be staged"), std::string::npos) << said;
        for(const auto& [path, bytes] : sources)
        {
            EXPECT_EQ(FileBytes(path + ".kept"), bytes);
            EXPECT_TRUE(moveFs::is_symlink(path));
        }
        EXPECT_TRUE(HiddenFilesIn(folder).empty());
    }
}

// A source written to between its read and its rename stays at its path with every byte written, and the move,
// which would place bytes its row was not made of, is not done and says why.
TEST_F(SoundLibraryMoveTest, ASourceChangedBeforeItsRenameStaysWithEveryByteAndTheMoveSaysWhy)
{
    const auto sources = TwoSources();
    const std::string changed = sources.begin()->first;
    int staged = 0;
    bool appended = false;
    library->SetImportStepHook(
        [&](Step step)
        {
            if(step != Step::Staged || ++staged != 2)
                return;
            const int out = ::open(changed.c_str(), O_WRONLY | O_APPEND);
            appended = out >= 0 && ::write(out, "tail", 4) == 4;
            ::close(out);
        });
    SoundLibraryBase::ImportResult result;
    testing::internal::CaptureStderr();
    const bool imported = library->ImportFilesFromFolder(MoveOf(work.path / "source"), result);
    const std::string said = testing::internal::GetCapturedStderr();
    library->SetImportStepHook(nullptr);
    ASSERT_TRUE(appended) << "both sources were never staged";
    EXPECT_FALSE(imported);
    EXPECT_EQ(result.num_records_imported, 0);
    EXPECT_NE(said.find("the moved source '" + changed + "' changed after it was read"), std::string::npos) << said;
    for(const auto& [path, bytes] : sources)
        EXPECT_EQ(FileBytes(path), path == changed ? bytes + "tail" : bytes) << path;
    EXPECT_FALSE(SoundNamed("Sound 0").found);
    EXPECT_TRUE(HiddenFilesIn(work.path / "source").empty());
}

// The path below root of the file with the inode (empty when none has it).
std::string PathOfInode(const std::string& root, ino_t inode)
{
    std::error_code error;
    for(moveFs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error))
        if(InodeOf(entry->path().string()) == inode)
            return entry->path().string();
    return std::string();
}

// A moved source found otherwise at its staged name right after its rename goes back only as the file renamed: one
// written to there goes back with every byte; another account's file put there in its place never takes the
// source's path or a name beside it, and the move says the source was replaced at its staged name.
TEST_F(SoundLibraryMoveTest, AFileReplacingAMovedSourceAtItsStagedNameIsNeverGivenBackToTheSourcePath)
{
    struct ReplaceCase
    {
        const char* name;
        bool replaced;    // another file takes the staged name (else the source's own file is written to there)
        bool pathRetaken; // a file is saved at the source's path meanwhile, which must stay as it is
    };
    const ReplaceCase cases[] = {
        {"the source written to at its staged name", false, false},
        {"another file put at the staged name", true, false},
        {"another file put at the staged name, the source's path taken since", true, true},
    };
    for(const ReplaceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        moveFs::remove_all(work.path / "source");
        moveFs::remove_all(work.path / "away");
        moveFs::create_directories(work.path / "away");
        const moveFs::path source = work.path / "source" / "sound.prog";
        const std::string original = WriteProgramFile(source, "Sound 0");
        const ino_t inode = InodeOf(source.string());
        std::string staged;
        library->SetImportStepHook(
            [&](Step step)
            {
                if(step != Step::SourceRenamedUnchecked || !staged.empty())
                    return;
                staged = PathOfInode(Root(), inode);
                if(!c.replaced)
                {
                    std::ofstream(staged, std::ios::binary | std::ios::app) << "tail";
                    return;
                }
                moveFs::rename(staged, work.path / "away" / "taken");
                std::ofstream(staged, std::ios::binary) << "another account's file";
                if(c.pathRetaken)
                    std::ofstream(source, std::ios::binary) << "a file saved there since";
            });
        SoundLibraryBase::ImportResult result;
        testing::internal::CaptureStderr();
        const bool imported = library->ImportFilesFromFolder(MoveOf(work.path / "source"), result);
        const std::string said = testing::internal::GetCapturedStderr();
        library->SetImportStepHook(nullptr);
        ASSERT_FALSE(staged.empty()) << "the move never renamed its source";
        std::printf("%s: reached between the rename to '%s' and its check\n", c.name, staged.c_str());
        EXPECT_FALSE(imported);
        EXPECT_FALSE(SoundNamed("Sound 0").found);
        if(!c.replaced)
        {
            EXPECT_EQ(FileBytes(source.string()), original + "tail");
            EXPECT_NE(said.find("the moved source '" + source.string() + "' changed after it was read"),
                      std::string::npos)
                << said;
        }
        else
        {
            EXPECT_EQ(moveFs::exists(source), c.pathRetaken) << "a file was placed at the source's path";
            if(c.pathRetaken)
            {
                EXPECT_EQ(FileBytes(source.string()), "a file saved there since");
            }
            EXPECT_FALSE(moveFs::exists(source.string() + ".move-undone")) << "a file was placed beside the source";
            EXPECT_EQ(FileBytes((work.path / "away" / "taken").string()), original);
            EXPECT_NE(said.find("the moved source '" + source.string() + "' was renamed to '" + staged +
                                "' and is not given back: the file at '" + staged + "' is not the moved source"),
                      std::string::npos)
                << said;
        }
        EXPECT_TRUE(HiddenFilesIn(work.path / "source").empty());
    }
}

// A renamed source that a later file of the same move supersedes goes back only as the file renamed: another file
// put at its staged name meanwhile never takes the source's path, and that is said.
TEST_F(SoundLibraryMoveTest, ASupersededSourceWhoseStagedNameWasTakenIsNotGivenBackByItsPath)
{
    moveFs::remove_all(work.path / "source");
    std::map<ino_t, moveFs::path> sources;
    std::string uuid(16, '\0');
    Poco::UUIDGenerator::defaultGenerator().createRandom().copyTo(uuid.data());
    for(const char* name : {"a.prog", "b.prog"})
    {
        const moveFs::path path = work.path / "source" / name;
        moveFs::create_directories(path.parent_path());
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(uuid); // one sound: the later file supersedes the earlier
        info.set_name(std::string("Sound ") + name);
        VelkProtocolMessage::SoundDatabase::Instrument payload;
        payload.set_main_category(name);
        ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(path.string(), payload, "Program", 0, &info, true));
        sources[InodeOf(path.string())] = path;
    }
    moveFs::path first;
    std::string staged;
    library->SetImportBatchLimits(1, 1ull << 40); // each source is renamed before the next is staged
    library->SetImportStepHook(
        [&](Step step)
        {
            if(step != Step::SourceRenamed || !staged.empty())
                return;
            for(const auto& [inode, path] : sources)
                if(staged.empty() && !(staged = PathOfInode(Root(), inode)).empty())
                    first = path;
            moveFs::rename(staged, work.path / "taken");
            std::ofstream(staged, std::ios::binary) << "another account's file";
        });
    SoundLibraryBase::ImportResult result;
    testing::internal::CaptureStderr();
    library->ImportFilesFromFolder(MoveOf(work.path / "source"), result);
    const std::string said = testing::internal::GetCapturedStderr();
    library->SetImportStepHook(nullptr);
    library->SetImportBatchLimits(1000, 256ull << 20);
    ASSERT_FALSE(staged.empty()) << "the move never renamed a source";
    std::printf("the staged name '%s' was taken once its source was renamed\n", staged.c_str());
    ASSERT_NE(said.find("a later file of the import gives its sound other bytes"), std::string::npos)
        << "the renamed source was never superseded:\n"
        << said;
    EXPECT_FALSE(moveFs::exists(first)) << "a file was placed at the superseded source's path";
    EXPECT_FALSE(moveFs::exists(first.string() + ".move-undone")) << "a file was placed beside the source";
    EXPECT_NE(said.find("The moved source '" + first.string() + "' is not given back: the file at '" + staged +
                        "' is not the moved source"),
              std::string::npos)
        << said;
}

// A source that a move renames becomes the library's file as it is: the import reads of it what makes its row
// (its header, its items' lengths, its object information), not its whole bytes, and its header once: what the
// check of its length read serves the reads of its type and its record.
TEST_F(SoundLibraryMoveTest, AMoveReadsOfARenamedSourceOnlyWhatMakesItsRow)
{
    std::map<std::string, std::string> sources;
    unsigned long long total = 0;
    constexpr int count = 16;
    for(int k = 0; k < count; ++k)
    {
        // named in the order of the sounds' names, as ExpectEachSourceAtItsPathOrInTheLibrary takes them
        const moveFs::path path = work.path / "source" / ("s" + std::to_string(100 + k) + ".prog");
        sources[path.string()] = WriteProgramFile(path, "Sound " + std::to_string(k), std::string(900 << 10, 'p'));
        total += sources[path.string()].size();
    }
    SoundLibraryBase::ImportResult result;
    const unsigned long long before = BytesReadByThisProcess();
    const unsigned long long callsBefore = BytesReadByThisProcess(true);
    ASSERT_TRUE(library->ImportFilesFromFolder(MoveOf(work.path / "source"), result));
    const unsigned long long read = BytesReadByThisProcess() - before;
    const unsigned long long calls = BytesReadByThisProcess(true) - callsBefore;
    std::printf("the move of %d sources of %llu bytes read %llu bytes in %llu read calls\n", count, total, read, calls);
    EXPECT_EQ(result.num_records_imported, count);
    EXPECT_LT(read, total / 4) << "the move read " << read << " bytes of sources of " << total;
    EXPECT_LT(read, count * (16ull << 10)) << "the move read more of each source than its header and its record";
    EXPECT_LE(calls, count * 4ull) << "the move read a source's header more than once";
    ExpectEachSourceAtItsPathOrInTheLibrary(sources, true);
}
// An undone move reaches its renamed sources beneath the library's folder: with the folder of a staged source moved
// out of the library and a link to it put in its place, nothing is taken through the link (said); once the folder is
// back, the next set-up gives the source back.
TEST_F(SoundLibraryMoveTest, AnUndoneMoveTakesNothingThroughALinkAtTheFolderOfItsStagedSource)
{
    const moveFs::path source = work.path / "source" / "sound.prog";
    const std::string original = WriteProgramFile(source, "Sound 0");
    const moveFs::path outside = work.path / "outside";
    std::string staged;
    library->SetImportStepHook(
        [&](Step step)
        {
            if(step != Step::SourceRenamed)
                return;
            for(const auto& entry : moveFs::recursive_directory_iterator(moveFs::path(Root()) / "Internal"))
                if(entry.path().filename().string().find(".import-") != std::string::npos &&
                   entry.path().filename().string().rfind(".import-journal", 0) != 0)
                    staged = entry.path().string();
            const moveFs::path folder = moveFs::path(staged).parent_path();
            moveFs::rename(folder, outside);
            moveFs::create_directory_symlink(outside, folder);
            std::printf("the staged source's folder '%s' is now a link out of the library\n", folder.c_str());
            throw std::runtime_error("the run fails once its source is renamed");
        });
    SoundLibraryBase::ImportResult result;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(library->ImportFilesFromFolder(MoveOf(work.path / "source"), result));
    std::string said = testing::internal::GetCapturedStderr();
    library->SetImportStepHook(nullptr);
    ASSERT_FALSE(staged.empty()) << "the move never renamed its source";
    const moveFs::path kept = outside / moveFs::path(staged).filename();
    EXPECT_EQ(FileBytes(kept.string()), original) << "the staged source was taken through the link\n" << said;
    EXPECT_FALSE(moveFs::exists(source));
    EXPECT_NE(said.find("cannot be opened beneath the library's folder"), std::string::npos) << said;

    moveFs::remove(moveFs::path(staged).parent_path());
    moveFs::rename(outside, moveFs::path(staged).parent_path());
    testing::internal::CaptureStderr();
    Restart();
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileBytes(source.string()), original) << said;
    EXPECT_FALSE(SoundNamed("Sound 0").found);
}
} // namespace
