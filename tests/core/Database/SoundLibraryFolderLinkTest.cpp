// The library's folders are its own: a symbolic link put at one of them (a sound's hash folder, the sound folder,
// the library folder) leads no read, write, rename or removal out of the library. What is refused is said with the
// path and what stands there, and the library's files elsewhere go on.
#include "Database/ImportJournal.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Object/Context.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryTestSupport.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using Orvane::Context;
using Orvane::ImportJournal;
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::DatabaseTest::FileBytes;
using Orvane::DatabaseTest::TemporaryFolder;
namespace linkFs = std::filesystem;

constexpr const char* linkTestPrivateBytes = "the victim's private sound\n";

ino_t LinkTestInodeOf(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class SoundLibraryFolderLinkTest : public ::testing::Test
{
protected:
    void SetUp() override { context.SetDynamicHeapSize(1 << 20, 1 << 19); }
    void TearDown() override { Drop(); }

    void Drop()
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        library = nullptr;
    }

    // Sets the library up under root; what it said in messages.
    bool Open(const linkFs::path& libraryRoot, std::string* messages = nullptr)
    {
        Drop();
        root = libraryRoot;
        const bool setUp = Orvane::DatabaseTest::SetUpLibraryAt(root, messages);
        library = SoundLibrary::GetInstance();
        return setUp;
    }

    SoundLibraryBase::ImportOption Option(const std::string& path)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(path);
        option.context = &context;
        return option;
    }

    // Imports a new program named name; its row.
    int64_t ImportProgram(const std::string& name)
    {
        const linkFs::path file = work.path / "sources" / (name + ".prog");
        Orvane::DatabaseTest::WriteProgramFile(file, name);
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(library->ImportFile(Option(file.string()), result));
        SoundLibraryBase::Record record;
        EXPECT_TRUE(
            library->GetDatabase()->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_NAME, name, record));
        return record.id();
    }

    std::string PathOfRow(int64_t row)
    {
        return library->GetFilePathForUuid(library->GetDatabase()->GetUUID(row)).toString();
    }

    // An outside folder holding a private file named as the library file at target; its path.
    std::string OutsideFileFor(const linkFs::path& folder, const std::string& target)
    {
        linkFs::create_directories(folder);
        const std::string file = (folder / linkFs::path(target).filename()).string();
        std::ofstream(file, std::ios::binary) << linkTestPrivateBytes;
        return file;
    }

    TemporaryFolder work;
    linkFs::path root;
    SoundLibrary* library = nullptr;
    Context context;
};

// Where the forged link stands, and what a set-up does then.
enum class LinkTestLinkAt
{
    HashFolder,   // Sounds/XX, a folder no sound uses yet
    SoundFolder,  // Sounds
    LibraryFolder // Internal/SoundLibrary, where the library's root is writable by others
};

// A journal of this account names a file under the linked folder: a new file written in place by a run that did
// not commit (which set-up removes while no row names it), or the committed removal of a deleted row's file. The
// file outside that the link leads to stays as it was, and the link is said; with a hash folder linked, the rest
// of the library goes on (its own sound still reads).
TEST_F(SoundLibraryFolderLinkTest, AForgedJournalRemovesNothingThroughALinkedFolder)
{
    struct Case
    {
        const char* name;
        LinkTestLinkAt at;
        bool committedRemoval;
    };
    const Case cases[] = {
        {"hash folder, in place", LinkTestLinkAt::HashFolder, false},
        {"hash folder, committed removal", LinkTestLinkAt::HashFolder, true},
        {"sound folder, in place", LinkTestLinkAt::SoundFolder, false},
        {"sound folder, committed removal", LinkTestLinkAt::SoundFolder, true},
        {"library folder, in place", LinkTestLinkAt::LibraryFolder, false},
        {"library folder, committed removal", LinkTestLinkAt::LibraryFolder, true},
    };
    int index = 0;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const linkFs::path folder = work.path / std::to_string(index++);
        ASSERT_TRUE(Open(folder / "root"));
        const int64_t kept = ImportProgram("Kept" + std::to_string(index));
        const std::string keptBytes = FileBytes(PathOfRow(kept));
        const std::string libraryFolder = library->GetLibraryFolder().toString();
        const std::string soundFolder = library->GetSoundFolder().toString();
        // A UUID whose hash folder holds no sound yet.
        std::string target;
        do
            target = library->GetFilePathForUuid(Poco::UUIDGenerator::defaultGenerator().createRandom()).toString();
        while(linkFs::exists(linkFs::path(target).parent_path()));
        {
            ImportJournal journal;
            ASSERT_TRUE(journal.Create(libraryFolder));
            const ImportJournal::Entry entry = c.committedRemoval ? ImportJournal::Entry(target, "", "")
                                                                  : ImportJournal::Entry::WrittenInPlace(target);
            ASSERT_TRUE(journal.Append(entry));
            if(c.committedRemoval)
            {
                ASSERT_TRUE(journal.MarkCommitted(1000));
            }
            ASSERT_TRUE(journal.Sync());
        }
        Drop();

        const linkFs::path outside = folder / "outside";
        const linkFs::path hashFolder = linkFs::path(target).parent_path();
        const linkFs::path sounds = linkFs::path(soundFolder).parent_path(); // without the last '/'
        const linkFs::path own = linkFs::path(libraryFolder).parent_path();
        std::string secret;
        if(c.at == LinkTestLinkAt::HashFolder)
        {
            secret = OutsideFileFor(outside, target);
            linkFs::create_directory_symlink(outside, hashFolder);
        }
        else
        {
            const linkFs::path moved = c.at == LinkTestLinkAt::SoundFolder ? sounds : own;
            linkFs::rename(moved, outside);
            linkFs::create_directory_symlink(outside, moved);
            secret = OutsideFileFor(outside / linkFs::relative(hashFolder, moved), target);
        }
        const ino_t inode = LinkTestInodeOf(secret);

        std::string messages;
        const bool setUp = Open(folder / "root", &messages);
        EXPECT_EQ(setUp, c.at == LinkTestLinkAt::HashFolder) << messages;
        EXPECT_EQ(FileBytes(secret), linkTestPrivateBytes);
        EXPECT_EQ(LinkTestInodeOf(secret), inode);
        EXPECT_NE(messages.find("is a symbolic link"), std::string::npos) << messages;
        if(c.at == LinkTestLinkAt::HashFolder)
        {
            std::string bytes;
            bool found = false;
            SoundLibraryBase::Record record;
            EXPECT_TRUE(library->ReadRecordWithFile(kept, record, bytes, found));
            EXPECT_TRUE(found);
            EXPECT_EQ(bytes, keptBytes);
        }
        std::cout << c.name << ": " << messages;
    }
}

// A row whose hash folder was replaced by a link to a folder outside holding a file of the same name: its read and
// export return nothing of that file, its rename and its delete change nothing there; and an import whose UUID
// falls under such a link writes nothing there. Each is refused and said; the library's other sounds go on.
TEST_F(SoundLibraryFolderLinkTest, AStepOnARowWhoseFolderIsALinkIsRefusedAndTouchesNothingOutside)
{
    ASSERT_TRUE(Open(work.path / "root"));
    const int64_t row = ImportProgram("Shared");
    const int64_t other = ImportProgram("Other");
    const std::string path = PathOfRow(row);
    const linkFs::path hashFolder = linkFs::path(path).parent_path();
    if(linkFs::path(PathOfRow(other)).parent_path() == hashFolder)
        GTEST_SKIP() << "both sounds fell in one hash folder";
    const linkFs::path outside = work.path / "private-library";
    const std::string secret = OutsideFileFor(outside, path);
    linkFs::rename(hashFolder, work.path / "moved-away");
    linkFs::create_directory_symlink(outside, hashFolder);
    const ino_t inode = LinkTestInodeOf(secret);

    std::string bytes;
    bool found = true;
    SoundLibraryBase::Record record;
    testing::internal::CaptureStderr();
    library->ReadRecordWithFile(row, record, bytes, found);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(found);
    EXPECT_NE(bytes, linkTestPrivateBytes);
    EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;

    std::string exported;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(library->ExportToBuffer(row, &exported, false));
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(exported, linkTestPrivateBytes);
    EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;

    VelkProtocolMessage::ObjectInfo info = record.info();
    info.set_name("Renamed");
    int64_t renamedRow = 0;
    testing::internal::CaptureStderr();
    library->UpdateObjectInfo(info, renamedRow);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileBytes(secret), linkTestPrivateBytes) << said;
    EXPECT_EQ(LinkTestInodeOf(secret), inode);

    testing::internal::CaptureStderr();
    library->DeleteSounds(std::vector<int64_t>{row}, 10);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileBytes(secret), linkTestPrivateBytes) << said;
    EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;

    // A new sound whose hash folder is a link to an empty folder outside.
    const linkFs::path source = work.path / "sources" / "new.prog";
    Orvane::DatabaseTest::WriteProgramFile(source, "New");
    VelkProtocolMessage::ObjectInfo newInfo;
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadObjectInfoFromFile(source.string(), &newInfo, nullptr));
    Poco::UUID uuid;
    uuid.copyFrom(newInfo.uuid().data());
    const linkFs::path newFolder = linkFs::path(library->GetFilePathForUuid(uuid).toString()).parent_path();
    const linkFs::path emptyOutside = work.path / "root-only";
    linkFs::create_directories(emptyOutside);
    if(!linkFs::exists(newFolder))
    {
        linkFs::create_directory_symlink(emptyOutside, newFolder);
        SoundLibraryBase::ImportResult result;
        testing::internal::CaptureStderr();
        library->ImportFile(Option(source.string()), result);
        said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(linkFs::is_empty(emptyOutside)) << said;
        EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
    }

    // The other sound still reads.
    EXPECT_TRUE(library->ReadRecordWithFile(other, record, bytes, found));
    EXPECT_TRUE(found);
}

// In a library shared with another account (its folders writable by it), that account puts a link to a folder only
// root may enter at a free hash folder and writes a journal of its own with the committed removal of a file there:
// the set-up removes nothing through the link, and says it.
TEST_F(SoundLibraryFolderLinkTest, AnotherAccountsLinkAndJournalRemoveNothingOutside)
{
    if(::geteuid() != 0)
        GTEST_SKIP() << "a second account's link and journal need root to make";
    const linkFs::path libraryRoot = work.path / "shared";
    ASSERT_TRUE(Open(libraryRoot));
    ImportProgram("Shared");
    const std::string libraryFolder = library->GetLibraryFolder().toString();
    std::string target;
    do
        target = library->GetFilePathForUuid(Poco::UUIDGenerator::defaultGenerator().createRandom()).toString();
    while(linkFs::exists(linkFs::path(target).parent_path()));
    Drop();
    for(const std::string& folder : {libraryFolder, libraryFolder + "Sounds"})
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); // shared: the other account may write in them
    const linkFs::path rootOnly = work.path / "root-only";
    const std::string secret = OutsideFileFor(rootOnly, target);
    ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
    ::chmod(work.path.c_str(), 0755);

    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if(child == 0)
    {
        if(::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
           ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        std::error_code error;
        linkFs::create_directory_symlink(rootOnly, linkFs::path(target).parent_path(), error);
        if(error)
            ::_exit(1);
        ImportJournal journal;
        if(!journal.Create(libraryFolder) || !journal.Append(ImportJournal::Entry(target, "", "")) ||
           !journal.MarkCommitted(1000) || !journal.Sync())
            ::_exit(2);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other account's link and journal";
    std::printf("the other account linked '%s' to a root-only folder and wrote its journal\n",
                linkFs::path(target).parent_path().c_str());

    std::string messages;
    EXPECT_TRUE(Open(libraryRoot, &messages)) << messages;
    EXPECT_EQ(FileBytes(secret), linkTestPrivateBytes) << messages;
    EXPECT_NE(messages.find("is a symbolic link"), std::string::npos) << messages;
}
} // namespace
