// What a committed run's journal or staged files may be replaced by, and a placement that keeps failing: a journal
// that is no journal of the run the database records as committed is "cannot tell" for reads, writes and set-up,
// its staged files kept; a staged file that is no regular file never takes a sound's place, said naming it; and a
// run's placement removes the files earlier runs left waiting only once its own is in place.
#include "Storage/StorableObjectBase.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::DamagedJournalTest
{
using DatabaseTest::NameInBytes;
using DatabaseTest::PausedImport;
using DatabaseTest::ReadRowsNamed;
using DatabaseTest::TemporaryFolder;
using ImportStep = SoundLibrary::ImportStep;
namespace damagedFs = std::filesystem;
namespace DamagedDb = VelkProtocolMessage::SoundDatabase;

// The journals and the staged files of runs below the folder.
void RunFiles(const damagedFs::path& folder, std::vector<std::string>& journals, std::vector<std::string>& staged)
{
    journals.clear();
    staged.clear();
    for(const damagedFs::directory_entry& entry : damagedFs::recursive_directory_iterator(folder))
    {
        const std::string name = entry.path().filename().string();
        if(name.rfind(".import-journal-", 0) == 0)
            journals.push_back(entry.path().string());
        else if(name.find(".import-") != std::string::npos)
            staged.push_back(entry.path().string());
    }
}

SoundLibraryBase::Rows AllRows()
{
    SoundLibraryBase::Rows rows;
    rows.AddRange({1, 1 << 30});
    return rows;
}

PausedImport::Operation RenameAllTo(const std::string& name)
{
    return [name](SoundLibrary& library)
    {
        SoundLibraryBase::Record example;
        example.mutable_info()->set_name(name);
        return library.UpdateMetadata(AllRows(), {DamagedDb::COLUMN_NAME}, example);
    };
}

// Makes a file of a kind at the path; false when this machine does not let it be made.
struct FileKind
{
    const char* name;
    std::function<bool(const damagedFs::path&)> make;
};

bool MakeSocket(const damagedFs::path& path)
{
    // Bound under a short name (a socket's path is short), then renamed into place.
    const damagedFs::path bound = damagedFs::temp_directory_path() / ("quarvel-socket-" + std::to_string(::getpid()));
    damagedFs::remove(bound);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, bound.c_str(), sizeof(address.sun_path) - 1);
    const bool made = descriptor >= 0 && ::bind(descriptor, (const sockaddr*) &address, sizeof(address)) == 0 &&
                      ::rename(bound.c_str(), path.c_str()) == 0;
    if(descriptor >= 0)
        ::close(descriptor);
    return made;
}

const FileKind pipeKind{"a named pipe", [](const damagedFs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }};
const FileKind deviceKind{"a device node", [](const damagedFs::path& path)
                          { return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; }};
const FileKind folderKind{"a folder", [](const damagedFs::path& path) { return damagedFs::create_directory(path); }};

class SoundLibraryDamagedJournalTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    // A library under root with the sounds of work/source; closed again.
    void MakeLibrary(const damagedFs::path& work, const damagedFs::path& root, int sounds)
    {
        ASSERT_EQ(DatabaseTest::WriteSoundFiles(work / "source", sounds).size(), (size_t) sounds);
        ImportIntoNewLibrary(root, work / "source");
    }
};

// A rename of six sounds in another process is held after two of its six placements, committed, and its journal is
// replaced by something that is no journal of its run. The database's record of the commit holds: reads of the four
// sounds whose files wait answer false naming the journal, the two placed are read renamed; the run killed, a write
// and a set-up refuse naming it, and every staged file stays; the journal back, the next set-up finishes the run.
TEST_F(SoundLibraryDamagedJournalTest, ACommittedRunsJournalThatIsNoJournalIsCannotTellAndItsFilesStay)
{
    constexpr int sounds = 6;
    const FileKind kinds[] = {
        pipeKind,
        deviceKind,
        folderKind,
        {"random bytes",
         [](const damagedFs::path& path)
         {
             std::mt19937 random(7);
             std::string bytes(4096, '\0');
             for(char& c : bytes)
                 c = (char) random();
             std::ofstream(path, std::ios::binary) << bytes;
             return true;
         }},
        {"an empty file", [](const damagedFs::path& path) { return std::ofstream(path).good(); }},
    };
    for(const FileKind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        TemporaryFolder work;
        const damagedFs::path root = work.path / "root";
        MakeLibrary(work.path, root, sounds);
        PausedImport rename(root, RenameAllTo("Renamed"), 1000, ImportStep::Renamed, 2);
        ASSERT_TRUE(rename.WaitForStep()) << "the rename never reached its second placement";
        ASSERT_TRUE(rename.committed);
        std::vector<std::string> journals, staged;
        RunFiles(root, journals, staged);
        ASSERT_EQ(journals.size(), 1u);
        ASSERT_EQ(staged.size(), (size_t) sounds - 2);
        const std::string journal = journals[0];
        std::ifstream in(journal, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        damagedFs::remove(journal);
        if(!kind.make(journal))
        {
            std::cout << "skipped: " << kind.name << " cannot be made here\n";
            ASSERT_TRUE(rename.Kill());
            continue;
        }
        const std::string named = "'" + journal + "'";

        SoundLibrary* library = OpenLibrary(root); // the rename still holds the writer lock: nothing is resolved
        ASSERT_NE(library, nullptr);
        testing::internal::CaptureStderr();
        int answered = 0, refused = 0;
        ReadRowsNamed(*library, sounds, "Renamed", answered, refused);
        if(HasFatalFailure())
            return;
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused, sounds - 2) << messages;
        EXPECT_NE(messages.find(named), std::string::npos) << messages;

        ASSERT_TRUE(rename.Kill());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(library->AddTag(AllRows(), {"t"}));
        messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find(named), std::string::npos) << messages;
        ResetSingletons();
        testing::internal::CaptureStderr();
        EXPECT_EQ(OpenLibrary(root), nullptr) << "set-up went on over the run's journal";
        messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find(named), std::string::npos) << messages;
        for(const std::string& file : staged)
            EXPECT_TRUE(damagedFs::is_regular_file(file)) << "a committed staged file went: " << file;

        damagedFs::remove_all(journal);
        std::ofstream(journal, std::ios::binary) << bytes;
        library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        RunFiles(root, journals, staged);
        EXPECT_TRUE(journals.empty() && staged.empty()) << "the run was not finished";
        for(int64_t row = 1; row <= sounds; ++row)
        {
            SoundLibraryBase::Record record;
            std::string file;
            bool found = false;
            ASSERT_TRUE(library->ReadRecordWithFile(row, record, file, found));
            EXPECT_TRUE(found);
            EXPECT_EQ(NameInBytes(file), "Renamed");
            EXPECT_EQ(record.info().tag_size(), 0) << "a refused tag was written";
        }
        ResetSingletons();
    }
}

// A committed rename killed after its first placement, the staged file of its second sound replaced by something
// that is no regular file: set-up never puts it at the sound's path, and says what stands where, naming the staged
// file.
TEST_F(SoundLibraryDamagedJournalTest, AStagedFileThatIsNoRegularFileNeverTakesASoundsPlace)
{
    const FileKind kinds[] = {
        pipeKind,
        {"a symbolic link to /dev/zero",
         [](const damagedFs::path& path) { return ::symlink("/dev/zero", path.c_str()) == 0; }},
        deviceKind,
        {"a socket", &MakeSocket},
        folderKind,
    };
    for(const FileKind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        TemporaryFolder work;
        const damagedFs::path root = work.path / "root";
        MakeLibrary(work.path, root, 2);
        PausedImport rename(root, RenameAllTo("Renamed"), 1000, ImportStep::Renamed, 1);
        ASSERT_TRUE(rename.WaitForStep()) << "the rename never reached its first placement";
        ASSERT_TRUE(rename.committed);
        ASSERT_TRUE(rename.Kill());
        std::vector<std::string> journals, staged;
        RunFiles(root, journals, staged);
        ASSERT_EQ(staged.size(), 1u);
        const damagedFs::path stagedPath = staged[0];
        const std::string stagedName = stagedPath.filename().string();
        const damagedFs::path target = stagedPath.parent_path() / stagedName.substr(1, stagedName.find(".import-") - 1);
        ASSERT_TRUE(damagedFs::is_regular_file(damagedFs::symlink_status(target)));
        damagedFs::remove(stagedPath);
        if(!kind.make(stagedPath))
        {
            std::cout << "skipped: " << kind.name << " cannot be made here\n";
            continue;
        }

        testing::internal::CaptureStderr();
        ASSERT_NE(OpenLibrary(root), nullptr);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(damagedFs::is_regular_file(damagedFs::symlink_status(target)))
            << "the staged file took the sound's place";
        EXPECT_FALSE(damagedFs::is_regular_file(damagedFs::symlink_status(stagedPath)));
        const size_t said = messages.find("'" + stagedPath.string() + "' is ");
        EXPECT_NE(said, std::string::npos) << messages;
        EXPECT_NE(messages.find("not a regular file", said), std::string::npos) << messages;
        EXPECT_EQ(messages.find("'" + target.string() + "' cannot take its place"), std::string::npos) << messages;
        ResetSingletons();
    }
}

// Whether the file's immutable flag could be set (or cleared); a file system without the flag cannot.
bool SetImmutable(const std::string& path, bool immutable)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool set = descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    set = set && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    if(descriptor >= 0)
        ::close(descriptor);
    return set;
}

// The file made immutable for as long as this lives, where the file system has the flag (made says so).
struct ImmutableFile
{
    explicit ImmutableFile(std::string file) : path(std::move(file)), made(SetImmutable(path, true)) {}
    ~ImmutableFile()
    {
        if(made)
            SetImmutable(path, false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    const std::string path;
    const bool made;
};

// A sound's library file is immutable, so no rename can take its place, and it is renamed again and again by
// other processes, each run leaving its file waiting. Each time, this process's read lists the waiting runs, and
// then (through the listing hook, before it opens the file) the next rename runs whole in another process: its
// placement fails, so the files earlier runs left waiting stay, and the read answers with the file of the rename
// it listed, or a later one, never the file from before the first rename.
TEST_F(SoundLibraryDamagedJournalTest, APlacementThatFailsLeavesTheFilesItWouldSupersedeForReadersThatListedThem)
{
    constexpr int renames = 12;
    TemporaryFolder work;
    const damagedFs::path root = work.path / "root";
    MakeLibrary(work.path, root, 1);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SoundLibraryBase::Record record;
    ASSERT_TRUE(library->ReadRecord(1, record));
    const std::string original = record.info().name();
    Poco::UUID uuid;
    ASSERT_TRUE(UuidUtil::CopyFromBytes(record.info().uuid(), uuid));
    const std::string target = library->GetFilePathForUuid(uuid).toString();
    ResetSingletons();
    const ImmutableFile immutable(target);
    if(!immutable.made)
        GTEST_SKIP() << "the file system cannot make a file immutable here";

    for(int k = 1; k <= renames; ++k)
    {
        SCOPED_TRACE("rename " + std::to_string(k));
        const std::string name = "Renamed " + std::to_string(k);
        PausedImport rename(root, RenameAllTo(name), 1000, ImportStep::Staged, 1);
        ASSERT_TRUE(rename.WaitForStep()) << "the rename never staged its file";
        library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        int listings = 0, ended = -1;
        library->SetWaitingRunsListingHook(
            [&]
            {
                if(++listings == 1)
                    ended = rename.Resume(); // commits; its placement fails
            });
        std::string bytes;
        ASSERT_TRUE(library->ExportToBuffer(1, &bytes, false));
        EXPECT_GE(listings, 1);
        EXPECT_NE(ended, -1) << "the rename did not run while the read was under way";
        SoundLibraryBase::Record renamed;
        ASSERT_TRUE(library->ReadRecord(1, renamed));
        ASSERT_EQ(renamed.info().name(), name) << "the rename did not commit"; // its file waits
        const std::string read = NameInBytes(bytes);
        const std::string listed = k == 1 ? original : "Renamed " + std::to_string(k - 1);
        EXPECT_TRUE(read == listed || read == name) << "read '" << read << "' where '" << listed << "' was listed";
        ResetSingletons();
    }
    std::vector<std::string> journals, staged;
    RunFiles(root, journals, staged);
    EXPECT_EQ(journals.size(), (size_t) renames) << "a rename placed its file over an immutable one";

    // Once the file can be replaced, the next write places every run in the order of their commits.
    ASSERT_TRUE(SetImmutable(target, false));
    library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->AddTag(AllRows(), {"Placed"}));
    RunFiles(root, journals, staged);
    EXPECT_TRUE(journals.empty() && staged.empty());
    std::string bytes;
    ASSERT_TRUE(library->ExportToBuffer(1, &bytes, false));
    EXPECT_EQ(NameInBytes(bytes), "Renamed " + std::to_string(renames));
}
// Updates the first sound's information with a new name, alone or as a list of one.
PausedImport::Operation UpdateInfo(const std::string& name, bool asList)
{
    return [name, asList](SoundLibrary& library)
    {
        SoundLibraryBase::Record record;
        if(!library.ReadRecord(1, record))
            return false;
        VelkProtocolMessage::ObjectInfo info = record.info();
        info.set_name(name);
        int64_t row = 0;
        SparseSet<int64_t> rows;
        return asList ? library.UpdateObjectInfos({info}, rows, 1) : library.UpdateObjectInfo(info, row);
    };
}

// An edit whose rows commit while the sound's file is immutable, so that its rewritten file cannot take its place:
// the edit is done (the call answers true, every read shows it) and its file waits for the next set-up, which is
// said with the path. Once the file can be replaced, that set-up places it.
TEST_F(SoundLibraryDamagedJournalTest, ACommittedEditWhoseFileWaitsAnswersTrueAndSaysTheFileWaits)
{
    using Info = VelkProtocolMessage::ObjectInfo;
    const auto hasTag = [](const Info& info, const std::string& tag)
    { return std::find(info.tag().begin(), info.tag().end(), tag) != info.tag().end(); };
    struct Edit
    {
        const char* what;
        PausedImport::Operation before; // done while the file can still be replaced
        PausedImport::Operation edit;
        std::function<bool(const Info&)> shows;
    };
    const std::vector<Edit> edits{
        {"a rename", nullptr, RenameAllTo("Renamed"), [](const Info& info) { return info.name() == "Renamed"; }},
        {"an added tag", nullptr, [](SoundLibrary& library) { return library.AddTag(AllRows(), {"Added"}); },
         [&](const Info& info) { return hasTag(info, "Added"); }},
        {"a removed tag", [](SoundLibrary& library) { return library.AddTag(AllRows(), {"Gone"}); },
         [](SoundLibrary& library) { return library.RemoveTag(AllRows(), {"Gone"}); },
         [&](const Info& info) { return !hasTag(info, "Gone"); }},
        {"an updated object information", nullptr, UpdateInfo("Updated", false),
         [](const Info& info) { return info.name() == "Updated"; }},
        {"updated object informations", nullptr, UpdateInfo("Updated all", true),
         [](const Info& info) { return info.name() == "Updated all"; }},
    };
    for(const Edit& edit : edits)
    {
        SCOPED_TRACE(edit.what);
        TemporaryFolder work;
        const damagedFs::path root = work.path / "root";
        MakeLibrary(work.path, root, 1);
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        if(edit.before)
        {
            ASSERT_TRUE(edit.before(*library));
        }
        SoundLibraryBase::Record record;
        ASSERT_TRUE(library->ReadRecord(1, record));
        ASSERT_FALSE(edit.shows(record.info()));
        Poco::UUID uuid;
        ASSERT_TRUE(UuidUtil::CopyFromBytes(record.info().uuid(), uuid));
        const std::string target = library->GetFilePathForUuid(uuid).toString();
        const ImmutableFile immutable(target);
        if(!immutable.made)
            GTEST_SKIP() << "the file system cannot make a file immutable here";

        testing::internal::CaptureStderr();
        const bool done = edit.edit(*library);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(done) << "a committed edit answered as if it had not been done:\n" << said;
        EXPECT_NE(said.find("'" + target + "' could not take its place"), std::string::npos) << said;
        EXPECT_NE(said.find("the next set-up places it"), std::string::npos) << said;
        ASSERT_TRUE(library->ReadRecord(1, record));
        EXPECT_TRUE(edit.shows(record.info()));
        std::string bytes;
        ASSERT_TRUE(library->ExportToBuffer(1, &bytes, false));
        Info info;
        ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &info));
        EXPECT_TRUE(edit.shows(info)) << "a read answered with the file from before the edit";
        ResetSingletons();

        ASSERT_TRUE(SetImmutable(target, false));
        library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromBuffer(DatabaseTest::FileBytes(target), &info));
        EXPECT_TRUE(edit.shows(info)) << "the set-up did not place the waiting file";
        ResetSingletons();
    }
}
} // namespace Orvane::DamagedJournalTest
