// A folder of the library replaced by a symbolic link after set-up, while the library is open: the library's root
// ("Internal", held open since set-up), its library folder, its sound folder or a sound's hash folder. A write that
// makes a journal (and takes the writer lock), a read that lists the waiting runs, a rebuild, the set-up of a
// database lost with a commit, a set-up that has taken its opening lock and the recovery from damage that opens the
// database again read, make, replace and remove nothing through the link: the folder it leads to is as it was, the
// link is said, and where the library's own folder still stands (its root moved away) the library goes on there.
#include "Database/ImportJournal.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "File/FileSystem.h"
#include "Object/Context.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvane::LinkAfterSetUpTest
{
using DatabaseTest::FileBytes;
using DatabaseTest::TemporaryFolder;
namespace fs = std::filesystem;

// The folder a link takes the place of.
enum class At
{
    InternalRoot,  // the library's root, held open since set-up
    LibraryFolder, // Internal/SoundLibrary
    SoundFolder,   // Internal/SoundLibrary/Sounds
    HashFolder     // Internal/SoundLibrary/Sounds/XX
};

const char* NameOf(At at)
{
    switch(at)
    {
    case At::InternalRoot:
        return "a link at the root";
    case At::LibraryFolder:
        return "a link at the library folder";
    case At::SoundFolder:
        return "a link at the sound folder";
    case At::HashFolder:
        return "a link at a hash folder";
    }
    return "";
}

// Every entry below folder, a link never followed: a file with its bytes, a link with its target, a folder.
std::map<std::string, std::string> TreeOf(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for(const auto& entry : fs::recursive_directory_iterator(folder))
    {
        const std::string name = entry.path().lexically_relative(folder).string();
        if(entry.is_symlink())
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if(entry.is_directory())
            tree[name] = "folder";
        else
            tree[name] = "file " + FileBytes(entry.path().string());
    }
    return tree;
}

// What the library's own steps could reach through the link: all of the folder outside, the places of the database
// and of its lock files beside it included.
fs::path Compared(At, const fs::path& outside)
{
    return outside;
}

class SoundLibraryLinkAfterSetUpTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    void SetUp() override
    {
        SoundLibraryRootTest::SetUp();
        context.SetDynamicHeapSize(1 << 20, 1 << 19);
    }

    SoundLibraryBase::ImportOption Option(const fs::path& path)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(path.string());
        option.context = &context;
        return option;
    }

    // Writes a new program named name under the sources folder; its path, and its UUID in uuid.
    fs::path WriteProgram(const std::string& name, Poco::UUID& uuid)
    {
        const fs::path file = work.path / "sources" / (name + ".prog");
        DatabaseTest::WriteProgramFile(file, name);
        VelkProtocolMessage::ObjectInfo info;
        EXPECT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(file.string(), &info, nullptr));
        uuid.copyFrom(info.uuid().data());
        return file;
    }

    // Imports a new program named name into the library; its library path.
    std::string ImportProgram(SoundLibrary& library, const std::string& name)
    {
        Poco::UUID uuid;
        const fs::path file = WriteProgram(name, uuid);
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(library.ImportFile(Option(file), result));
        return library.GetFilePathForUuid(uuid).toString();
    }

    // The folder a link at at takes the place of, on the way to the library path.
    static fs::path FolderAt(SoundLibrary& library, At at, const std::string& libraryPath)
    {
        const fs::path own = fs::path(library.GetLibraryFolder().toString()).parent_path();
        switch(at)
        {
        case At::InternalRoot:
            return own.parent_path();
        case At::LibraryFolder:
            return own;
        case At::SoundFolder:
            return fs::path(library.GetSoundFolder().toString()).parent_path();
        case At::HashFolder:
            return fs::path(libraryPath).parent_path();
        }
        return {};
    }

    // Where path, beneath the folder, stands once the folder is outside (or moved).
    static fs::path Beneath(const fs::path& outside, const fs::path& folder, const std::string& path)
    {
        return outside / fs::path(path).lexically_relative(folder);
    }

    // Moves the folder away (beside it, ".moved"), when it stands, and puts a link to outside in its place, as
    // another account with a right to the folder above it can; the folder it moved.
    static fs::path ReplaceWithLink(const fs::path& folder, const fs::path& outside)
    {
        const fs::path moved = folder.string() + ".moved";
        if(fs::exists(folder))
            fs::rename(folder, moved);
        fs::create_directory_symlink(outside, folder);
        std::cout << "'" << folder.string() << "' is now a link to '" << outside.string() << "'\n";
        return moved;
    }

    static void WriteFile(const fs::path& path, const std::string& bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    TemporaryFolder work;
    Context context;
};

// A write after the link makes its journal beneath the library's own folder, or not at all: at no step of it does
// anything appear, change or go in the folder the link leads to. With the root replaced, the write goes on in the
// library's own folder; with a folder below it replaced, it is refused and the link said.
TEST_F(SoundLibraryLinkAfterSetUpTest, AWriteMakesNoJournalThroughALinkPutAfterSetUp)
{
    int index = 0;
    for(const At at : {At::InternalRoot, At::LibraryFolder, At::SoundFolder})
    {
        SCOPED_TRACE(NameOf(at));
        const fs::path root = work.path / ("write" + std::to_string(index++));
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        ImportProgram(*library, "Kept");
        Poco::UUID uuid;
        const fs::path source = WriteProgram("New" + std::to_string(index), uuid);
        const std::string target = library->GetFilePathForUuid(uuid).toString();
        const fs::path folder = FolderAt(*library, at, target);
        const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
        // The folder outside holds the library's folders as the link would lead to them, and a private file at the
        // new sound's path.
        fs::create_directories(Beneath(outside, folder, library->GetLibraryFolder().toString()));
        WriteFile(Beneath(outside, folder, target), "a private file\n");
        ReplaceWithLink(folder, outside);
        const std::map<std::string, std::string> before = TreeOf(Compared(at, outside));

        int steps = 0;
        std::string changedAt;
        library->SetImportStepHook(
            [&](SoundLibrary::ImportStep step)
            {
                ++steps;
                if(changedAt.empty() && TreeOf(Compared(at, outside)) != before)
                    changedAt = "step " + std::to_string((int) step);
            });
        SoundLibraryBase::ImportResult result;
        testing::internal::CaptureStderr();
        const bool imported = library->ImportFile(Option(source), result);
        const std::string said = testing::internal::GetCapturedStderr();
        library->SetImportStepHook(nullptr);
        std::cout << NameOf(at) << ": the write " << (imported ? "went on" : "was refused") << " after " << steps
                  << " steps; " << said;

        EXPECT_TRUE(changedAt.empty()) << "the folder outside changed at " << changedAt;
        EXPECT_EQ(TreeOf(Compared(at, outside)), before);
        if(at == At::InternalRoot)
            EXPECT_TRUE(imported) << said;
        else
        {
            EXPECT_FALSE(imported);
            EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
        }
        ResetSingletons();
    }
}

// A sound's hash folder replaced by a link to the folder of the file imported, which bears the sound's file name:
// through the link the source stands at the sound's library path, yet it is not the library's own file. A copy and a
// move alike are refused with the link said, take no row and leave the source as it was.
TEST_F(SoundLibraryLinkAfterSetUpTest, ASourceReachedThroughALinkAtItsHashFolderIsNotTheLibrarysOwnFile)
{
    int index = 0;
    for(const bool move : {false, true})
    {
        SCOPED_TRACE(move ? "move" : "copy");
        const fs::path root = work.path / ("own" + std::to_string(index++));
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        ImportProgram(*library, "Kept");
        Poco::UUID uuid;
        const fs::path written = WriteProgram("Linked" + std::to_string(index), uuid);
        const std::string target = library->GetFilePathForUuid(uuid).toString();
        const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
        const fs::path source = outside / fs::path(target).filename();
        fs::create_directories(outside);
        fs::rename(written, source);
        const std::string bytes = FileBytes(source.string());
        ReplaceWithLink(fs::path(target).parent_path(), outside);

        SoundLibraryBase::ImportOption option = Option(source);
        option.move_files = move;
        SoundLibraryBase::ImportResult result;
        testing::internal::CaptureStderr();
        const bool imported = library->ImportFile(option, result);
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << (move ? "move: " : "copy: ") << (imported ? "imported" : "refused") << "; " << said;

        EXPECT_FALSE(imported);
        EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
        SoundLibraryBase::Record record;
        EXPECT_FALSE(library->ReadRecord(uuid, record));
        EXPECT_EQ(FileBytes(source.string()), bytes);
        ResetSingletons();
    }
}

// A read lists the waiting runs beneath the library's own folder: a journal that cannot be read and a hidden file of
// its run, in the folder the link leads to, are not read. With the library folder replaced, the read is refused and
// the link said as the reason the journals cannot be listed.
TEST_F(SoundLibraryLinkAfterSetUpTest, AReadListsNoWaitingRunThroughALinkPutAfterSetUp)
{
    ImportJournal scratch;
    ASSERT_TRUE(scratch.Create((work.path / "scratch").string()));
    const std::string run = scratch.Run();
    int index = 0;
    for(const At at : {At::LibraryFolder})
    {
        SCOPED_TRACE(NameOf(at));
        const fs::path root = work.path / ("read" + std::to_string(index++));
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        const std::string path = ImportProgram(*library, "Shared");
        const fs::path folder = FolderAt(*library, at, path);
        const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
        // A journal that no one can read (a link), and a hidden file of its run beside the sound's path.
        const fs::path journal =
            Beneath(outside, folder, library->GetLibraryFolder().toString() + ImportJournal::FileNameOfRun(run));
        fs::create_directories(journal.parent_path());
        fs::create_symlink("/nonexistent", journal);
        WriteFile(Beneath(outside, folder, ImportJournal::StagedFilePath(path, run, 0)), "forged\n");
        ReplaceWithLink(folder, outside);
        const std::map<std::string, std::string> before = TreeOf(outside);

        std::string read;
        bool found = false;
        SoundLibraryBase::Record record;
        ASSERT_TRUE(library->ReadRecord(UuidUtil::GetUuidFromFilePath(Poco::Path(path)), record));
        const int64_t row = record.id();
        testing::internal::CaptureStderr();
        library->ReadRecordWithFile(row, record, read, found);
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << NameOf(at) << ": the read " << (found ? "found the sound" : "was refused") << "; " << said;

        EXPECT_EQ(TreeOf(outside), before);
        EXPECT_FALSE(found);
        EXPECT_NE(read, "forged\n");
        EXPECT_NE(said.find("cannot be listed"), std::string::npos) << said;
        EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
        ResetSingletons();
    }
}

// A rebuild walks the library's folders beneath its own: a sound in the folder a link leads to becomes no row. With
// the root replaced, the rebuild goes on in the library's own folder; with a folder below it replaced, it is
// refused (its old rows kept) and the link said.
TEST_F(SoundLibraryLinkAfterSetUpTest, ARebuildReadsNoSoundThroughALinkPutAfterSetUp)
{
    int index = 0;
    for(const At at : {At::InternalRoot, At::LibraryFolder, At::SoundFolder, At::HashFolder})
    {
        SCOPED_TRACE(NameOf(at));
        const fs::path root = work.path / ("rebuild" + std::to_string(index++));
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        const std::string kept = ImportProgram(*library, "Kept");
        // A private sound of another library, at its path in this one, in a hash folder of its own.
        Poco::UUID uuid;
        fs::path source;
        std::string path;
        do
        {
            source = WriteProgram("Private", uuid);
            path = library->GetFilePathForUuid(uuid).toString();
        } while(fs::path(path).parent_path() == fs::path(kept).parent_path());
        const fs::path folder = FolderAt(*library, at, path);
        const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
        WriteFile(Beneath(outside, folder, path), FileBytes(source.string()));
        ReplaceWithLink(folder, outside);
        const std::map<std::string, std::string> before = TreeOf(Compared(at, outside));

        SoundLibraryBase::ImportOption option;
        SoundLibraryBase::ImportResult result;
        testing::internal::CaptureStderr();
        const bool rebuilt = library->RebuildDatabase(option, result);
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << NameOf(at) << ": the rebuild " << (rebuilt ? "went on" : "was refused") << "; " << said;

        std::set<std::string> rows;
        for(const auto& record : result.imported_records)
            rows.insert(record.uuid.toString());
        EXPECT_EQ(rows.count(uuid.toString()), 0u) << "a sound outside the library became a row";
        EXPECT_EQ(TreeOf(Compared(at, outside)), before);
        if(at == At::InternalRoot)
        {
            EXPECT_TRUE(rebuilt) << said;
            EXPECT_EQ(rows.count(UuidUtil::GetUuidFromFilePath(Poco::Path(kept)).toString()), 1u);
        }
        else
        {
            EXPECT_FALSE(rebuilt);
            EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
        }
        ResetSingletons();
    }
}

// A run that staged a new sound was killed at its commit, and the database that recorded the commit is lost: the
// set-up's rebuild keeps the staged file at its path. A link put in place of the root or of the sound's hash folder
// as the rebuild begins (after its mark) leads that rename nowhere: a staged file of the same name in the folder
// outside stays, no file is made there. With the root replaced, the new sound is kept in the library's own folder;
// with the hash folder replaced, the run is left for later and the link said.
TEST_F(SoundLibraryLinkAfterSetUpTest, ALostCommitsNewSoundIsKeptThroughNoLinkPutAfterSetUp)
{
    int index = 0;
    for(const At at : {At::InternalRoot, At::HashFolder})
    {
        SCOPED_TRACE(NameOf(at));
        const fs::path root = work.path / ("lost" + std::to_string(index++));
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        const std::string kept = ImportProgram(*library, "Kept");
        Poco::UUID uuid;
        std::string target;
        fs::path source;
        do
        {
            source = WriteProgram("Lost", uuid);
            target = library->GetFilePathForUuid(uuid).toString();
        } while(fs::path(target).parent_path() == fs::path(kept).parent_path());
        const std::string libraryFolder = library->GetLibraryFolder().toString();
        const fs::path folder = FolderAt(*library, at, target);
        const fs::path database = fs::path(libraryFolder).parent_path().parent_path() / "SoundDatabase.db";
        std::string staged;
        {
            // The journal of a run killed at its commit, with no mark: its staged new sound waits beside its path.
            ImportJournal journal;
            ASSERT_TRUE(journal.Create(libraryFolder));
            staged = ImportJournal::StagedFilePath(target, journal.Run(), 0);
            WriteFile(staged, FileBytes(source.string()));
            ASSERT_TRUE(journal.Append({target, staged, std::string()}));
            ASSERT_TRUE(journal.Sync());
        }
        ResetSingletons();
        for(const char* suffix : {"", "-wal", "-shm"})
            fs::remove(database.string() + suffix);
        const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
        WriteFile(Beneath(outside, folder, staged), "another account's file\n");
        const std::map<std::string, std::string> before = TreeOf(Compared(at, outside));

        FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        library = SoundLibrary::GetInstance();
        fs::path moved;
        library->SetImportStepHook(
            [&](SoundLibrary::ImportStep step)
            {
                if(step == SoundLibrary::ImportStep::RebuildTableMade && moved.empty())
                    moved = ReplaceWithLink(folder, outside);
            });
        testing::internal::CaptureStderr();
        library->SetUp();
        const std::string said = testing::internal::GetCapturedStderr();
        library->SetImportStepHook(nullptr);
        std::cout << NameOf(at) << ": " << said;

        ASSERT_FALSE(moved.empty()) << "the set-up did not rebuild";
        EXPECT_EQ(TreeOf(Compared(at, outside)), before);
        if(at == At::InternalRoot)
        {
            EXPECT_EQ(FileBytes(Beneath(moved, folder, target).string()), FileBytes(source.string()));
            EXPECT_NE(said.find("is kept in the library, and the rebuild takes it in"), std::string::npos) << said;
        }
        else
            EXPECT_NE(said.find("cannot be kept: the library's folder"), std::string::npos) << said;
        ResetSingletons();
    }
}
// The sound database, or its log, replaced by a link to a file outside while the library is closed: the set-up opens
// nothing through it (SQLite would make its log beside the file the link leads to), says the link, and is refused.
TEST_F(SoundLibraryLinkAfterSetUpTest, TheDatabaseIsOpenedThroughNoLink)
{
    int index = 0;
    for(const char* linked : {"SoundDatabase.db", "SoundDatabase.db-wal"})
    {
        SCOPED_TRACE(linked);
        const fs::path root = work.path / ("database" + std::to_string(index++));
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        ImportProgram(*library, "Kept");
        const fs::path internal = fs::path(library->GetLibraryFolder().toString()).parent_path().parent_path();
        ResetSingletons();
        const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
        fs::create_directories(outside);
        const fs::path file = internal / linked;
        if(fs::exists(file))
            fs::copy_file(file, outside / linked);
        else
            WriteFile(outside / linked, "");
        fs::remove(file);
        fs::create_symlink(outside / linked, file);
        std::cout << "'" << file.string() << "' is now a link to '" << (outside / linked).string() << "'\n";
        const std::map<std::string, std::string> before = TreeOf(outside);

        FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        testing::internal::CaptureStderr();
        const bool setUp = SoundLibrary::GetInstance()->SetUp();
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << linked << ": " << said;

        EXPECT_FALSE(setUp);
        EXPECT_EQ(TreeOf(outside), before);
        EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
        ResetSingletons();
    }
}

// A set-up has opened the library's root and taken its opening lock when the root is replaced by a link (the hook
// of that step stands in for another account's timing): it opens the database, takes the writer lock and checks the
// write lock's file beneath the root it opened, never through the link. SQLite would follow it, so the database is
// refused, said with the link; nothing is made in the folder outside.
TEST_F(SoundLibraryLinkAfterSetUpTest, ASetUpOpensNoDatabaseAndNoLockThroughALinkPutAtItsRoot)
{
    const fs::path root = work.path / "setup";
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    ImportProgram(*library, "Kept");
    const fs::path internal = FolderAt(*library, At::InternalRoot, std::string());
    ResetSingletons();
    const fs::path outside = work.path / "setup-outside";
    WriteFile(outside / "private", "another account's file\n");
    const std::map<std::string, std::string> before = TreeOf(outside);

    FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    library = SoundLibrary::GetInstance();
    fs::path moved;
    library->SetImportStepHook(
        [&](SoundLibrary::ImportStep step)
        {
            if(step == SoundLibrary::ImportStep::OpeningLockTaken && moved.empty())
                moved = ReplaceWithLink(internal, outside);
        });
    testing::internal::CaptureStderr();
    const bool setUp = library->SetUp();
    const std::string said = testing::internal::GetCapturedStderr();
    library->SetImportStepHook(nullptr);
    std::cout << "the set-up " << (setUp ? "went on" : "was refused") << "; " << said;

    ASSERT_FALSE(moved.empty()) << "the set-up took no opening lock";
    EXPECT_FALSE(setUp);
    EXPECT_EQ(TreeOf(outside), before);
    EXPECT_NE(said.find("'" + internal.string() + "' is a symbolic link"), std::string::npos) << said;
}

// The database is damaged in pages that set-up does not read; after set-up the database file, or the library's root
// that holds it, is replaced by a link to a folder outside holding an empty file at the database's name (which
// SQLite would take as an empty database and write). A read meets the damage and the recovery takes the opening
// lock and opens the database again: neither goes through the link, nothing outside is made or changed, and the
// refusal is said with the link.
TEST_F(SoundLibraryLinkAfterSetUpTest, TheRecoveryFromDamageReopensNothingThroughALinkPutAfterSetUp)
{
    constexpr int sounds = 100;
    int index = 0;
    for(const char* linked : {"the database", "the root"})
    {
        SCOPED_TRACE(linked);
        const fs::path root = work.path / ("damaged" + std::to_string(index));
        const fs::path outside = work.path / ("damaged" + std::to_string(index++) + "-outside");
        const std::vector<DatabaseTest::ImportSourceFile> sources =
            DatabaseTest::MakeLibraryWithDamagedLeaf(root, root.string() + "-sources", sounds);
        ASSERT_EQ(sources.size(), (size_t) sounds);
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr) << "set-up met the damage";
        const fs::path internal = FolderAt(*library, At::InternalRoot, std::string());
        const fs::path database = internal / "SoundDatabase.db";
        WriteFile(outside / "SoundDatabase.db", "");
        if(std::string(linked) == "the database")
        {
            // The library's connections keep the file they have open, under another name.
            fs::rename(database, database.string() + ".moved");
            fs::create_symlink(outside / "SoundDatabase.db", database);
            std::cout << "'" << database.string() << "' is now a link to '" << (outside / "SoundDatabase.db").string()
                      << "'\n";
        }
        else
            ReplaceWithLink(internal, outside);
        const std::map<std::string, std::string> before = TreeOf(outside);

        testing::internal::CaptureStderr();
        {
            std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
            ASSERT_NE(view, nullptr);
            google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
            EXPECT_ANY_THROW(view->ReadRecords(records, sounds, 0)); // meets the damage, and recovers
        }
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << linked << ": " << said;

        EXPECT_NE(said.find("is damaged"), std::string::npos) << "no recovery began\n" << said;
        EXPECT_EQ(TreeOf(outside), before);
        const std::string link = std::string(linked) == "the database" ? database.string() : internal.string();
        EXPECT_NE(said.find("'" + link + "' is a symbolic link"), std::string::npos) << said;
        // The library has no database now: a read says so, and finds nothing outside.
        SoundLibraryBase::Record record;
        testing::internal::CaptureStderr();
        const bool read = library->ReadRecord(sources.front().uuid, record);
        std::cout << "a read then " << (read ? "answered" : "was refused") << "; "
                  << testing::internal::GetCapturedStderr();
        EXPECT_FALSE(read);
        EXPECT_EQ(TreeOf(outside), before);
        ResetSingletons();
    }
}
} // namespace Orvane::LinkAfterSetUpTest
