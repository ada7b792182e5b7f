// The library reaches its own folder ("Internal" under the root the user names) and everything in it without
// following a link: a link or anything not a folder put there, between runs or during one, is refused and said with
// the path and what stands there, and nothing outside the library is read, written, renamed or removed.
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "File/FileSystem.h"
#include "Object/Context.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace
{
using Orvane::Context;
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::DatabaseTest::FileBytes;
using Orvane::DatabaseTest::TemporaryFolder;
namespace ownFs = std::filesystem;

// Every entry below folder, by relative path, with its inode and bytes (a link's target): what a step outside the
// library must leave as it was.
std::map<std::string, std::string> OwnFolderSnapshot(const ownFs::path& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for(ownFs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        struct stat info
        {
        };
        ::lstat(it->path().c_str(), &info);
        std::string content = std::to_string(info.st_ino) + ":";
        if(it->is_symlink())
            content += ownFs::read_symlink(it->path()).string();
        else if(it->is_regular_file())
            content += FileBytes(it->path().string());
        entries[ownFs::relative(it->path(), folder).string()] = content;
    }
    return entries;
}

class SoundLibraryOwnFolderTest : public ::testing::Test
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
    bool Open(const ownFs::path& root, std::string* messages = nullptr)
    {
        Drop();
        const bool setUp = Orvane::DatabaseTest::SetUpLibraryAt(root, messages);
        library = SoundLibrary::GetInstance();
        return setUp;
    }

    // Imports a new program named name; its row.
    int64_t ImportProgram(const std::string& name)
    {
        const ownFs::path file = work.path / "sources" / (name + ".prog");
        Orvane::DatabaseTest::WriteProgramFile(file, name);
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(file.string());
        option.context = &context;
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(library->ImportFile(option, result));
        SoundLibraryBase::Record record;
        EXPECT_TRUE(
            library->GetDatabase()->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_NAME, name, record));
        return record.id();
    }

    // A private folder of the victim's, shaped as a library's own folder whose database is damaged: a set-up that
    // took it for the library would move that file aside and rebuild.
    ownFs::path PrivateFolder(const std::string& name)
    {
        const ownFs::path folder = work.path / name;
        ownFs::create_directories(folder / "SoundLibrary" / "Sounds");
        std::ofstream(folder / "SoundDatabase.db", std::ios::binary) << "the victim's private database, not SQLite\n";
        std::ofstream(folder / "SoundLibrary.preferences", std::ios::binary) << "the victim's private settings\n";
        std::ofstream(folder / "SoundLibrary" / "Sounds" / "private.prog", std::ios::binary) << "a private sound\n";
        return folder;
    }

    TemporaryFolder work;
    SoundLibrary* library = nullptr;
    Context context;
};

// Between two runs "Internal" is replaced by a link to a private folder, by a link that leads nowhere, or by a
// file: the next set-up is refused and says the path and what stands there, and nothing outside is made, renamed
// or removed. A library set up for the first time under a root where another account put such a link fares alike.
TEST_F(SoundLibraryOwnFolderTest, ALinkOrFileAtTheLibrarysOwnFolderIsRefusedAtSetUp)
{
    struct Case
    {
        const char* name;
        bool firstSetUp; // the link was there before the library's first set-up
        bool link;       // a link to the private folder; else a file, or a dangling link when danglingLink
        bool danglingLink;
        const char* said;
    };
    const Case cases[] = {
        {"link between runs", false, true, false, "is a symbolic link to '"},
        {"link before the first set-up", true, true, false, "is a symbolic link to '"},
        {"link leading nowhere", false, false, true, "is a symbolic link to '"},
        {"file between runs", false, false, false, "is a file, not a folder"},
    };
    int index = 0;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ownFs::path root = work.path / ("root" + std::to_string(index++));
        const ownFs::path internal = root / "Internal";
        if(!c.firstSetUp)
        {
            ASSERT_TRUE(Open(root));
            ImportProgram("Own" + std::to_string(index));
            Drop(); // the victim's program ends
            ownFs::rename(internal, root / "renamed-away");
        }
        else
            ownFs::create_directories(root);
        const ownFs::path outside = PrivateFolder("private" + std::to_string(index));
        if(c.link)
            ownFs::create_directory_symlink(outside, internal);
        else if(c.danglingLink)
            ownFs::create_directory_symlink(outside / "missing", internal);
        else
            std::ofstream(internal, std::ios::binary) << "a file in the folder's place\n";
        const auto before = OwnFolderSnapshot(outside);
        const auto rootBefore = OwnFolderSnapshot(root);

        std::string messages;
        EXPECT_FALSE(Open(root, &messages)) << messages;
        EXPECT_NE(messages.find("'" + internal.string() + "' " + c.said), std::string::npos) << messages;
        EXPECT_EQ(OwnFolderSnapshot(outside), before) << messages;
        EXPECT_EQ(OwnFolderSnapshot(root), rootBefore) << messages;
        EXPECT_FALSE(ownFs::exists(outside / "missing"));
        std::cout << c.name << ": " << messages;
    }
}

// The root the user names may lie behind a link: the library beneath it serves as before.
TEST_F(SoundLibraryOwnFolderTest, ALinkAtTheRootTheUserNamesStillServes)
{
    const ownFs::path real = work.path / "real-root";
    ASSERT_TRUE(Open(real));
    const int64_t row = ImportProgram("Linked");
    Drop();
    const ownFs::path linked = work.path / "linked-root";
    ownFs::create_directory_symlink(real, linked);

    std::string messages;
    ASSERT_TRUE(Open(linked, &messages)) << messages;
    SoundLibraryBase::Record record;
    std::string bytes;
    bool found = false;
    EXPECT_TRUE(library->ReadRecordWithFile(row, record, bytes, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(record.info().name(), "Linked");
}
// A link put at the preferences file leads neither their write nor their read outside: the file it points to (here
// the victim's own settings) is neither replaced nor taken for the library's; each is refused and said.
TEST_F(SoundLibraryOwnFolderTest, ALinkAtThePreferencesFileIsNeitherWrittenThroughNorRead)
{
    const ownFs::path root = work.path / "root";
    ASSERT_TRUE(Open(root));
    const Poco::UUID collection("11111111-0000-4000-8000-000000000001");
    ASSERT_TRUE(library->SetSampleCollectionPreload(collection, true)); // writes the library's preferences
    const ownFs::path preferences = root / "Internal" / SoundLibrary::PreferencesFileName;
    const ownFs::path outside = work.path / "profile";
    ownFs::rename(preferences, outside); // a file that reads as preferences: a read through the link would take it
    const std::string outsideBytes = FileBytes(outside.string());
    ownFs::create_symlink(outside, preferences);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(library->SetSampleCollectionPreload(collection, false));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileBytes(outside.string()), outsideBytes) << said;
    EXPECT_TRUE(ownFs::is_symlink(preferences));
    EXPECT_NE(said.find("'" + preferences.string() + "' cannot be written: it is a symbolic link"), std::string::npos)
        << said;

    testing::internal::CaptureStderr();
    EXPECT_FALSE(library->RecallPreferencesFile());
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("'" + preferences.string() + "' cannot be read"), std::string::npos) << said;
    EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
}

// While the library runs, another member replaces "Sounds" by a link to an empty folder: a delete of a sound
// there is refused and said, its row and its file are kept together, and nothing is made outside.
TEST_F(SoundLibraryOwnFolderTest, ADeleteBehindALinkedSoundFolderKeepsRowAndFileAndSaysWhy)
{
    const ownFs::path root = work.path / "root";
    ASSERT_TRUE(Open(root));
    const int64_t row = ImportProgram("Kept");
    const std::string path = library->GetFilePathForUuid(library->GetDatabase()->GetUUID(row)).toString();
    const ownFs::path sounds = ownFs::path(library->GetSoundFolder().toString()).parent_path();
    const ownFs::path away = work.path / "sounds-moved-away";
    ownFs::rename(sounds, away);
    const ownFs::path outside = work.path / "empty-outside";
    ownFs::create_directories(outside);
    ownFs::create_directory_symlink(outside, sounds);

    testing::internal::CaptureStderr();
    const bool deleted = library->DeleteSounds(std::vector<int64_t>{row}, 10);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(deleted) << said;
    EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
    SoundLibraryBase::Record record;
    EXPECT_TRUE(library->ReadRecord(row, record)) << "the row went while its file stays";
    EXPECT_TRUE(ownFs::exists(away / ownFs::relative(path, sounds))) << "the file went while its row stays";
    EXPECT_TRUE(ownFs::is_empty(outside));
}

// A damaged database that cannot be set aside, its folder read-only or "Internal" replaced by a link while the
// library runs: no message says the rows were rebuilt, and every later call that does not do its work says why.
TEST_F(SoundLibraryOwnFolderTest, ARecoveryThatCannotSetTheDamagedFileAsideSaysSoAndEveryCallAfterSaysWhy)
{
    if(::geteuid() != 0)
        GTEST_SKIP() << "the read-only case needs to drop the permission override of root";
    struct Case
    {
        const char* name;
        bool link; // else the folder is made read-only
    };
    const Case cases[] = {{"read-only folder", false}, {"link at the library's folder", true}};
    int index = 0;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ownFs::path root = work.path / ("damaged" + std::to_string(index++));
        const auto sources =
            Orvane::DatabaseTest::MakeLibraryWithDamagedLeaf(root, work.path / ("source" + std::to_string(index)), 100);
        ASSERT_EQ(sources.size(), 100u);
        ASSERT_TRUE(Open(root));
        const ownFs::path internal = root / "Internal";
        const ownFs::path away = root / "Internal-moved-away";
        std::unique_ptr<Orvane::DatabaseTest::WithoutPermissionOverride> noOverride;
        if(c.link)
        {
            ownFs::rename(internal, away);
            ownFs::create_directories(work.path / "victim-outside");
            ownFs::create_directory_symlink(work.path / "victim-outside", internal);
        }
        else
        {
            ASSERT_EQ(::chmod(internal.c_str(), 0555), 0);
            noOverride = std::make_unique<Orvane::DatabaseTest::WithoutPermissionOverride>();
        }

        // Each call: whether it did its work, and what it said.
        struct Call
        {
            const char* name;
            std::function<bool()> run;
        };
        const Call calls[] = {
            {"listing",
             [&]
             {
                 std::unique_ptr<Orvane::SoundDatabaseViewBase> view = library->CreateView();
                 if(view == nullptr)
                     return false;
                 google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> page;
                 view->ReadRecords(page, 100, 0);
                 return page.size() == 100;
             }},
            {"import",
             [&]
             {
                 SoundLibraryBase::ImportOption option;
                 option.path = Poco::Path(sources[0].path);
                 SoundLibraryBase::ImportResult result;
                 return library->ImportFile(option, result);
             }},
            {"read",
             [&]
             {
                 SoundLibraryBase::Record record;
                 return library->ReadRecord(sources[50].uuid, record);
             }},
            {"tag",
             [&]
             {
                 SoundLibraryBase::Rows rows;
                 rows.AddRange({1, 101});
                 return library->AddTag(rows, {"Tagged"});
             }},
        };
        std::string all;
        for(int round = 0; round < 2; ++round)
            for(const Call& call : calls)
            {
                SCOPED_TRACE(call.name);
                testing::internal::CaptureStderr();
                bool done = false;
                std::string thrown; // an error of the database layer says it too
                try
                {
                    done = call.run();
                }
                catch(const std::exception& error)
                {
                    thrown = error.what();
                }
                const std::string said = testing::internal::GetCapturedStderr() + thrown;
                all += said;
                if(!done)
                    EXPECT_NE(said, "") << "a call answered false with nothing said";
            }
        noOverride.reset();
        EXPECT_NE(all.find("is damaged"), std::string::npos) << all;
        EXPECT_EQ(all.find("rows were rebuilt"), std::string::npos) << all;
        EXPECT_EQ(all.find("was rebuilt with"), std::string::npos) << all;
        EXPECT_TRUE(!c.link || ownFs::is_empty(work.path / "victim-outside")) << all;
        std::cout << c.name << ":\n" << all;
        ::chmod(internal.c_str(), 0755);
        Drop();
    }
}
} // namespace
