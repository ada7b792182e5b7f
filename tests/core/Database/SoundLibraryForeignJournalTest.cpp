// A journal is the library's record of what its own account's runs did, never a list of orders. In a library shared
// through a group folder, a journal that another account wrote (or could have changed) creates, replaces or removes
// nothing outside the library, whatever it names, at a set-up or at a write run of a process already open, and is
// said with its path and owner each time; it is left for its owner, whose own set-up finishes the run. A journal of
// this account gives back or removes only the very file its run renamed or read.
#include "Database/ImportJournal.h"
#include "Database/MovedSource.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"
#include "md5/md5.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using Orvane::ImportJournal;
using Orvane::MovedSource;
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::DatabaseTest::FileBytes;
using Orvane::DatabaseTest::TemporaryFolder;
namespace foreignFs = std::filesystem;

constexpr uid_t foreignMemberUid = 65534; // a member of the library's group: forges, or moves files of its own
constexpr gid_t foreignGroupGid = 65534;
constexpr uid_t foreignVictimUid = 4242; // an account with a home outside the library

// Runs body in a child process as the group's member (or another account of the group), with the umask of a
// shared folder; body's result, or -1 when the child did not exit (100: the rights could not be dropped).
int ForeignAsMember(const std::function<int()>& body, uid_t account = foreignMemberUid)
{
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if(child == 0)
    {
        if(::setgroups(0, nullptr) != 0 || ::setresgid(foreignGroupGid, foreignGroupGid, foreignGroupGid) != 0 ||
           ::setresuid(account, account, account) != 0)
            ::_exit(100);
        ::umask(002);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ForeignWriteFile(const foreignFs::path& path, const std::string& bytes, uid_t owner, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(::lchown(path.c_str(), owner, (gid_t) -1), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path.string();
}

void ForeignMakeFolder(const foreignFs::path& path, uid_t owner, mode_t mode)
{
    foreignFs::create_directories(path);
    EXPECT_EQ(::lchown(path.c_str(), owner, (gid_t) -1), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
}

// Every file and folder below the folder, with its kind and mode, owner, inode and bytes, one a line.
std::string ForeignTreeText(const foreignFs::path& folder)
{
    std::vector<std::string> lines;
    std::error_code error;
    for(foreignFs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
        entry.increment(error))
    {
        struct stat info
        {
        };
        ::lstat(entry->path().c_str(), &info);
        lines.push_back(foreignFs::relative(entry->path(), folder).string() + " mode " + std::to_string(info.st_mode) +
                        " uid " + std::to_string(info.st_uid) + " inode " + std::to_string(info.st_ino) + " [" +
                        (S_ISREG(info.st_mode) ? FileBytes(entry->path().string()) : std::string()) + "]");
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for(const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The import journals in the library folder.
std::vector<std::string> ForeignJournalsIn(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for(foreignFs::directory_iterator entry(folder, error); !error && entry != foreignFs::directory_iterator();
        entry.increment(error))
        if(!ImportJournal::RunOfFileName(entry->path().filename().string()).empty())
            found.push_back(entry->path().string());
    return found;
}

std::string ForeignMd5Of(const std::string& bytes)
{
    MD5_CTX digest;
    MD5_Init(&digest);
    MD5_Update(&digest, bytes.data(), (unsigned long) bytes.size());
    unsigned char result[16];
    MD5_Final(result, &digest);
    return MovedSource::HexOf(result, sizeof(result));
}

std::string ForeignIdentityOf(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 ? MovedSource::IdentityOf(info) : std::string();
}

// A library under root, shared with the group as a setgid folder of umask 002 would make it: every folder group
// writable and setgid, every file group writable. Set up, run and set up again by root (this process) and the
// member.
class SoundLibraryForeignJournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if(::geteuid() != 0)
            GTEST_SKIP() << "the journals of two accounts need root to make the second account's files";
        savedUmask = ::umask(002);
        ::chmod(work.path.c_str(), 0755);
    }
    void TearDown() override
    {
        Drop();
        if(::geteuid() == 0)
            ::umask(savedUmask);
    }

    void Drop()
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        library = nullptr;
    }

    // Sets the library up in this process; what it said in messages.
    bool Open(std::string* messages = nullptr)
    {
        Drop();
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        library = SoundLibrary::GetInstance();
        if(messages != nullptr)
            testing::internal::CaptureStderr();
        const bool setUp = library->SetUp();
        if(messages != nullptr)
            *messages = testing::internal::GetCapturedStderr();
        return setUp;
    }

    // A new shared library under folder/root holding one sound; its library path in soundFile.
    void MakeSharedLibrary(const foreignFs::path& folder)
    {
        ForeignMakeFolder(folder, 0, 0755);
        root = folder / "root";
        ASSERT_TRUE(Open());
        Orvane::DatabaseTest::WriteProgramFile(folder / "first" / "first.prog", "First");
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path((folder / "first").string());
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
        SoundLibraryBase::Record record;
        ASSERT_TRUE(library->GetDatabase()->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_NAME, "First",
                                                              record));
        Poco::UUID uuid;
        uuid.copyFrom(record.info().uuid().data());
        soundFile = library->GetFilePathForUuid(uuid).toString();
        libraryFolder = library->GetLibraryFolder().toString();
        ASSERT_TRUE(foreignFs::is_regular_file(soundFile));
        Share();
    }

    void Share()
    {
        ::lchown(root.c_str(), (uid_t) -1, foreignGroupGid);
        ::chmod(root.c_str(), 02775);
        for(const auto& entry : foreignFs::recursive_directory_iterator(root))
        {
            ::lchown(entry.path().c_str(), (uid_t) -1, foreignGroupGid);
            if(!entry.is_symlink())
                ::chmod(entry.path().c_str(), entry.is_directory() ? 02775 : 0664);
        }
    }

    // The folders outside the library: the victim's home (0700) with its .bashrc and a folder of its own, and a
    // folder only root may enter, with a file only root may read.
    void MakeOutside(const foreignFs::path& folder)
    {
        outside = folder / "outside";
        ForeignMakeFolder(outside, 0, 0755);
        home = outside / "victim";
        ForeignMakeFolder(home, foreignVictimUid, 0700);
        bashrc = ForeignWriteFile(home / ".bashrc", "# ~/.bashrc: as /etc/skel has it\n", foreignVictimUid, 0644);
        ForeignMakeFolder(home / "Documents", foreignVictimUid, 0700);
        rootOnly = outside / "root-only";
        ForeignMakeFolder(rootOnly, 0, 0700);
        secret = ForeignWriteFile(rootOnly / "secret", "root's secret\n", 0, 0600);
    }

    TemporaryFolder work;
    foreignFs::path root, outside, home, rootOnly;
    std::string soundFile, libraryFolder, bashrc, secret;
    SoundLibrary* library = nullptr;
    mode_t savedUmask = 022;
};

// What a forged journal names: a run that did not commit and "renamed" its source (a staged file, a folder or
// nothing at the staged path), or one committed with its own mark that "copied" a source of the digest given.
struct Forgery
{
    const char* name;
    bool byMember;      // the group's member wrote it; otherwise this account, without a source's identity
    bool committed;     // with a commit mark, a "copied" entry; otherwise a "renamed" one
    const char* source; // outside the library: "home/…", "root-only/…"
    enum class Staged
    {
        File,
        Folder,
        Nothing
    } staged;
    const char* said; // besides the source's path
};

// Writes the journal of the forgery (aimed at the library's sound) and what it stages; 0 when it is written.
// The member records the identity of what it staged (of a copied source, the one given), as a forger who knows
// the format would.
int ForeignForge(const Forgery& forgery, const std::string& libraryFolder, const std::string& target,
                 const std::string& source, const std::string& digest, const std::string& identity)
{
    ImportJournal journal;
    if(!journal.Create(libraryFolder))
        return 1;
    const std::string staged = ImportJournal::StagedFilePath(target, journal.Run(), 0);
    if(forgery.staged == Forgery::Staged::File)
        std::ofstream(staged, std::ios::binary) << "alias ls='the forger'\n";
    else if(forgery.staged == Forgery::Staged::Folder)
    {
        foreignFs::create_directory(staged);
        std::ofstream(staged + "/settings", std::ios::binary) << "the forger's settings\n";
    }
    const std::string recorded = !forgery.byMember                            ? std::string()
                                 : forgery.staged == Forgery::Staged::Nothing ? identity
                                                                              : ForeignIdentityOf(staged);
    if(!journal.Append({target, staged, source, !forgery.committed, digest, recorded}))
        return 2;
    if(forgery.committed && !journal.MarkCommitted(1000))
        return 3;
    return journal.Sync() ? 0 : 4;
}

// Each forgery, met by a set-up (twice) and by a write run of a process whose library was open before the journal
// appeared: every file and folder outside the library stays as it was, and the journal is said.
TEST_F(SoundLibraryForeignJournalTest, AForgedJournalChangesNothingOutsideTheLibraryAndIsSaid)
{
    const Forgery forgeries[] = {
        {"renamed into another account's home", true, false, "home/.bash_aliases", Forgery::Staged::File, "uid 65534"},
        {"renamed into a root-only folder", true, false, "root-only/planted", Forgery::Staged::File, "uid 65534"},
        {"renamed over an existing folder", true, false, "home/Documents", Forgery::Staged::File, "uid 65534"},
        {"a folder renamed into another account's home", true, false, "home/.config", Forgery::Staged::Folder,
         "uid 65534"},
        {"copied: another account's .bashrc by its MD5", true, true, "home/.bashrc", Forgery::Staged::Nothing,
         "uid 65534"},
        {"copied: a root-only file by its MD5", true, true, "root-only/secret", Forgery::Staged::Nothing, "uid 65534"},
        {"this account's journal of no identity: renamed", false, false, "home/.bash_aliases", Forgery::Staged::File,
         "does not record which file"},
        {"this account's journal of no identity: copied", false, true, "root-only/secret", Forgery::Staged::Nothing,
         "does not record which file"},
    };
    int index = 0;
    for(const Forgery& forgery : forgeries)
        for(const bool openBefore : {false, true})
        {
            SCOPED_TRACE(std::string(forgery.name) +
                         (openBefore ? ", met by a process open before" : ", met by set-up"));
            const foreignFs::path folder = work.path / std::to_string(index++);
            MakeSharedLibrary(folder);
            MakeOutside(folder);
            const std::string relative = forgery.source;
            const std::string source = relative.rfind("home/", 0) == 0 ? (home / relative.substr(5)).string()
                                                                       : (rootOnly / relative.substr(10)).string();
            const std::string digest = forgery.committed ? ForeignMd5Of(FileBytes(source)) : std::string();
            const std::string identity = forgery.committed ? ForeignIdentityOf(source) : std::string();
            if(!openBefore)
                Drop();
            const std::string before = ForeignTreeText(outside);
            const auto forge = [&]
            { return ForeignForge(forgery, libraryFolder, soundFile, source, digest, identity); };
            ASSERT_EQ(forgery.byMember ? ForeignAsMember(forge) : forge(), 0) << "the journal was not written";
            const std::vector<std::string> journals = ForeignJournalsIn(libraryFolder);
            ASSERT_EQ(journals.size(), 1u);

            std::string messages;
            if(openBefore)
            {
                Orvane::DatabaseTest::WriteProgramFile(folder / "second" / "second.prog", "Second");
                SoundLibraryBase::ImportOption option;
                option.path = Poco::Path((folder / "second").string());
                SoundLibraryBase::ImportResult result;
                testing::internal::CaptureStderr();
                EXPECT_TRUE(library->ImportFilesFromFolder(option, result));
                messages = testing::internal::GetCapturedStderr();
            }
            else
                ASSERT_TRUE(Open(&messages));
            EXPECT_EQ(ForeignTreeText(outside), before) << "a file outside the library changed";
            EXPECT_NE(messages.find(source), std::string::npos) << messages;
            EXPECT_NE(messages.find(forgery.said), std::string::npos) << messages;
            if(forgery.byMember)
            {
                EXPECT_NE(messages.find(journals[0]), std::string::npos) << messages;
                // Left for its owner, and said again at the next set-up.
                ASSERT_TRUE(Open(&messages));
                EXPECT_NE(messages.find(journals[0]), std::string::npos) << messages;
                EXPECT_EQ(ForeignTreeText(outside), before) << "a file outside the library changed";
            }
            EXPECT_TRUE(foreignFs::is_regular_file(soundFile)) << "the library's sound is gone";
            Drop();
        }
}

// The member's own moves in the shared library: killed before its commit (its sources renamed into the library) or
// after it (a make-unique move, which copies its sources), the run's journal is the member's. Root's set-up leaves
// every file it names outside the library as it is and says so; the member's own set-up then gives every renamed
// source back, or removes every copied source.
TEST_F(SoundLibraryForeignJournalTest, AMembersKilledMoveIsLeftByAnotherAccountAndFinishedByItsOwnSetUp)
{
    struct KillCase
    {
        const char* name;
        SoundLibrary::ImportStep step;
        bool makeUnique;
        bool sourcesGo; // after the owner's set-up
    };
    const KillCase cases[] = {
        {"killed before its commit, its sources renamed", SoundLibrary::ImportStep::SourceRenamed, false, false},
        {"a copying move killed after its commit", SoundLibrary::ImportStep::Committed, true, true},
    };
    int index = 0;
    for(const KillCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const foreignFs::path folder = work.path / ("kill-" + std::to_string(index++));
        MakeSharedLibrary(folder);
        Drop();
        const foreignFs::path sourceFolder = folder / "member";
        std::vector<std::string> sources;
        for(int k = 0; k < 2; ++k)
        {
            sources.push_back((sourceFolder / ("s" + std::to_string(k) + ".prog")).string());
            Orvane::DatabaseTest::WriteProgramFile(sources.back(), "Member " + std::to_string(k));
        }
        for(const auto& entry : foreignFs::recursive_directory_iterator(sourceFolder))
            ::chmod(entry.path().c_str(), 0664); // as the member's umask made them
        ::chmod(sourceFolder.c_str(), 0775);
        for(const std::string& path : {sourceFolder.string(), sources[0], sources[1]})
            ::lchown(path.c_str(), foreignMemberUid, foreignGroupGid);
        std::vector<std::string> bytes;
        for(const std::string& path : sources)
            bytes.push_back(FileBytes(path));

        const int killed = ForeignAsMember(
            [&]
            {
                Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
                SoundLibrary* own = SoundLibrary::GetInstance();
                if(!own->SetUp())
                    return 2;
                int seen = 0;
                own->SetImportStepHook(
                    [&](SoundLibrary::ImportStep step)
                    {
                        if(step == c.step && ++seen == (c.makeUnique ? 1 : 2))
                            ::_exit(9); // dies at the step, as a kill would leave it
                    });
                SoundLibraryBase::ImportOption option;
                option.path = Poco::Path(sourceFolder.string());
                option.move_files = true;
                option.make_unique = c.makeUnique;
                SoundLibraryBase::ImportResult result;
                own->ImportFilesFromFolder(option, result);
                return 3; // the step was never reached
            });
        ASSERT_EQ(killed, 9) << "the member's move did not die at its step";
        const std::vector<std::string> journals = ForeignJournalsIn(libraryFolder);
        ASSERT_EQ(journals.size(), 1u);
        const std::string before = ForeignTreeText(sourceFolder);

        std::string messages;
        ASSERT_TRUE(Open(&messages));
        EXPECT_EQ(ForeignTreeText(sourceFolder), before) << "root's set-up acted on the member's journal";
        EXPECT_NE(messages.find(journals[0]), std::string::npos) << messages;
        EXPECT_NE(messages.find("uid 65534"), std::string::npos) << messages;
        Drop();

        const int ownSetUp = ForeignAsMember(
            [&]
            {
                Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
                return SoundLibrary::GetInstance()->SetUp() ? 0 : 2;
            });
        ASSERT_EQ(ownSetUp, 0) << "the member's set-up failed";
        EXPECT_EQ((size_t) std::distance(foreignFs::directory_iterator(sourceFolder), {}), c.sourcesGo ? 0 : 2)
            << "the member's folder holds other names than its sources";
        for(size_t k = 0; k < sources.size(); ++k)
        {
            SCOPED_TRACE(sources[k]);
            if(c.sourcesGo)
                EXPECT_FALSE(foreignFs::exists(sources[k])) << "the copied source stayed";
            else
                EXPECT_EQ(FileBytes(sources[k]), bytes[k]) << "the renamed source is not back";
        }
        EXPECT_TRUE(ForeignJournalsIn(libraryFolder).empty()) << "the member's run was not finished";
        ASSERT_TRUE(Open());
        for(int k = 0; k < 2; ++k)
        {
            SoundLibraryBase::Record record;
            EXPECT_EQ(library->GetDatabase()->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_NAME,
                                                                "Member " + std::to_string(k), record),
                      c.sourcesGo);
        }
        Drop();
    }
}
} // namespace

namespace
{
// The file opened at a renamed source's staged path (and found to be the source) is the one given back, whatever
// another account puts at that path after the check: exchanged for another file there, the source's path gets the
// file opened; removed from there, nothing is given back.
// A member's rename killed before its commit (or after it), its journal then made 0600: another account of the
// group, which can neither read nor write it, sets the library up and renames the sound when the database records
// no commit of the run, saying the journal's owner and mode; a committed run's journal keeps the stop, for its
// files wait to replace the sound's. The member's own set-up then ends its run without undoing the other's rename.
TEST_F(SoundLibraryForeignJournalTest, AnotherMembersUnreadableJournalStopsTheLibraryOnlyWhenItsRunCommitted)
{
    namespace Db = VelkProtocolMessage::SoundDatabase;
    constexpr uid_t otherMemberUid = foreignVictimUid;
    struct Case
    {
        const char* name;
        SoundLibrary::ImportStep killedAt;
        bool goesOn;
    };
    const Case cases[] = {
        {"killed before the commit", SoundLibrary::ImportStep::Synced, true},
        {"killed after the commit", SoundLibrary::ImportStep::Committed, false},
    };
    int index = 0;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MakeSharedLibrary(work.path / std::to_string(index++));
        Drop();
        const auto renameAll = [](SoundLibrary& own, const std::string& name)
        {
            SoundLibraryBase::Rows rows;
            SoundLibraryBase::Record edit;
            edit.mutable_info()->set_name(name);
            return own.GetIdsMatchingDataTypes({}, rows) && own.UpdateMetadata(rows, {Db::COLUMN_NAME}, edit);
        };
        ASSERT_EQ(ForeignAsMember(
                      [&]
                      {
                          return Orvane::DatabaseTest::KilledAtStep(
                                     root, c.killedAt, 1, [&](SoundLibrary& own) { renameAll(own, "Member's"); })
                                     ? 0
                                     : 1;
                      }),
                  0)
            << "the member's rename was not killed at its step";
        const std::vector<std::string> journals = ForeignJournalsIn(libraryFolder);
        ASSERT_EQ(journals.size(), 1u);
        ASSERT_EQ(::chmod(journals[0].c_str(), 0600), 0);

        // As the other member: 1 set up, 2 said the owner and mode, 4 renamed, 8 said the stop.
        std::string said;
        const int other = ForeignAsMember(
            [&]
            {
                testing::internal::CaptureStderr();
                Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
                SoundLibrary& own = *SoundLibrary::GetInstance();
                const bool setUp = own.SetUp();
                const bool renamed = setUp && renameAll(own, "Other's");
                const std::string text = testing::internal::GetCapturedStderr();
                std::cout << text << std::flush;
                const bool named = text.find("its owner is") != std::string::npos &&
                                   text.find("(uid 65534)") != std::string::npos &&
                                   text.find("its mode 0600") != std::string::npos;
                return (setUp ? 1 : 0) | (named ? 2 : 0) | (renamed ? 4 : 0) |
                       (text.find("nothing is written until it can be read") != std::string::npos ? 8 : 0);
            },
            otherMemberUid);
        std::cout << c.name << ": the other member's set-up and rename answered " << other << "\n";
        ASSERT_GE(other, 0);
        EXPECT_TRUE(other & 2) << "the journal's owner and mode were not said";
        EXPECT_EQ((other & 1) != 0, c.goesOn) << "set-up";
        EXPECT_EQ((other & 4) != 0, c.goesOn) << "the rename";
        EXPECT_EQ((other & 8) != 0, !c.goesOn) << "the stop";
        EXPECT_EQ(ForeignJournalsIn(libraryFolder).size(), 1u) << "the journal is left for its owner";

        // The member's own set-up ends its run: undone before its commit, placed after it.
        ASSERT_EQ(ForeignAsMember(
                      [&]
                      {
                          Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
                          return SoundLibrary::GetInstance()->SetUp() ? 0 : 1;
                      }),
                  0);
        EXPECT_TRUE(ForeignJournalsIn(libraryFolder).empty());
        ASSERT_TRUE(Open());
        SoundLibraryBase::Record record;
        EXPECT_TRUE(
            library->GetDatabase()->ReadRecordWithKey(Db::COLUMN_NAME, c.goesOn ? "Other's" : "Member's", record))
            << "the sound's name after both";
        Drop();
    }
}

TEST(MovedSourceGiveBack, GivesBackTheFileOpenedNotWhatWasPutAtItsStagedPathSince)
{
    struct SwapCase
    {
        const char* name;
        bool exchanged; // otherwise the other file is renamed over the staged path
    };
    for(const SwapCase c : {SwapCase{"exchanged", true}, SwapCase{"replaced", false}})
    {
        SCOPED_TRACE(c.name);
        TemporaryFolder work;
        const std::string staged = work.File(".sound.import-1-2-3-4-0"), source = work.File("source.prog"),
                          other = work.File("other");
        std::ofstream(staged, std::ios::binary) << "the source's bytes";
        std::ofstream(other, std::ios::binary) << "another account's bytes";
        const int descriptor = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        if(c.exchanged)
            ASSERT_EQ(::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, staged.c_str(), RENAME_EXCHANGE), 0);
        else
            ASSERT_EQ(::rename(other.c_str(), staged.c_str()), 0);
        testing::internal::CaptureStderr();
        const bool givenBack = MovedSource::GiveBackOpenFile(descriptor, staged, source);
        const std::string messages = testing::internal::GetCapturedStderr();
        ::close(descriptor);
        EXPECT_EQ(givenBack, c.exchanged);
        EXPECT_EQ(FileBytes(source), c.exchanged ? "the source's bytes" : "") << "another file took the source's path";
        std::vector<std::string> names;
        for(const auto& entry : foreignFs::directory_iterator(work.path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.exchanged ? std::vector<std::string>{".sound.import-1-2-3-4-0", "other", "source.prog"}
                        : std::vector<std::string>{".sound.import-1-2-3-4-0"};
        EXPECT_EQ(names, expected) << "the file given back has another name besides the source's";
        EXPECT_EQ(FileBytes(staged), "another account's bytes") << "the other file left the library's folder";
        if(!c.exchanged)
        {
            EXPECT_NE(messages.find(source), std::string::npos) << messages;
        }
    }
}
} // namespace

namespace
{
// A move undone in its own process gives back only the file it renamed: a file exchanged for it at its staged path
// (in the library's folder, which the group may write) stays there, and the source's path gets nothing of it.
TEST(MovedSourceGiveBack, AnUndoneMoveGivesNothingBackButTheFileItRenamed)
{
    TemporaryFolder work;
    delete SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path((work.path / "root").string() + "/"));
    SoundLibrary* library = SoundLibrary::GetInstance();
    ASSERT_TRUE(library->SetUp());
    const foreignFs::path source = work.path / "source" / "s0.prog";
    Orvane::DatabaseTest::WriteProgramFile(source, "Sound 0");
    const std::string other = (foreignFs::path(library->GetLibraryFolder().toString()) / "other").string();
    std::ofstream(other, std::ios::binary) << "another account's bytes";
    std::string staged;
    library->SetImportStepHook(
        [&](SoundLibrary::ImportStep step)
        {
            if(step != SoundLibrary::ImportStep::Synced)
                return;
            for(const auto& entry : foreignFs::recursive_directory_iterator(work.path / "root"))
                if(!ImportJournal::RunOfStagedName(entry.path().filename().string()).empty())
                    staged = entry.path().string();
            if(!staged.empty())
                ::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, staged.c_str(), RENAME_EXCHANGE);
            throw std::runtime_error("the sync before the commit fails");
        });
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(source.parent_path().string());
    option.move_files = true;
    SoundLibraryBase::ImportResult result;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(library->ImportFilesFromFolder(option, result));
    const std::string messages = testing::internal::GetCapturedStderr();
    library->SetImportStepHook(nullptr);
    ASSERT_FALSE(staged.empty()) << "the move staged nothing";
    EXPECT_EQ(FileBytes(staged), "another account's bytes") << "the file at the staged path left the library";
    EXPECT_FALSE(foreignFs::exists(source)) << "another file took the source's path: " << FileBytes(source.string());
    EXPECT_EQ(Orvane::DatabaseTest::NameInBytes(FileBytes(other)), "Sound 0") << "the renamed source is lost";
    EXPECT_NE(messages.find(staged), std::string::npos) << messages;
    delete SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
}
} // namespace
