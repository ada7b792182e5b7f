// Damage of the sound database that set-up does not read (it opens the file by its schema and the ends of the
// table) is met by a later statement: then, as at set-up, the file goes aside, the rows are rebuilt from the
// library's files and the listeners hear of them.
#include "Engine/SoundDatabaseViewBase.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace Orvane::DamageTest
{
using DatabaseTest::CheckSoundLibraryConsistency;
using DatabaseTest::FileBytes;
using DatabaseTest::ImportSourceFile;
using DatabaseTest::ProblemsText;
using DatabaseTest::TemporaryFolder;
namespace fs = std::filesystem;
namespace Db = VelkProtocolMessage::SoundDatabase;

class SoundLibraryDamageTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    static std::vector<std::string> FilesAside(const fs::path& folder)
    {
        std::vector<std::string> names;
        for(const auto& entry : fs::directory_iterator(folder))
            if(entry.path().filename().string().rfind("SoundDatabase.db.corrupt-", 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }
};

// Counts the rows the listeners are told were added.
struct AddedCounter : SoundLibraryBase::Listener
{
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>& rows) override { added += rows.Size(); }
    uint64_t added = 0;
};

TEST_F(SoundLibraryDamageTest, DamageInPagesThatSetUpDoesNotReadEndsWithEverySoundBack)
{
    static constexpr int sounds = 100;
    struct FirstOperation
    {
        const char* name;
        std::function<void(SoundLibrary&)> run;
    };
    const FirstOperation operations[] = {
        {"a view read",
         [](SoundLibrary& library)
         {
             std::unique_ptr<SoundDatabaseViewBase> view = library.CreateView();
             ASSERT_NE(view, nullptr);
             google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> page;
             // The page meets the damaged rows; the library recovers once the read's locks are released.
             EXPECT_ANY_THROW(view->ReadRecords(page, sounds, 0));
         }},
        {"a rebuild",
         [](SoundLibrary& library)
         {
             SoundLibraryBase::ImportOption option;
             SoundLibraryBase::ImportResult result;
             EXPECT_TRUE(library.RebuildDatabase(option, result)) << "a rebuild must work whatever the old file";
             EXPECT_EQ(result.num_records_imported, sounds);
         }},
    };
    for(const FirstOperation& operation : operations)
    {
        SCOPED_TRACE(operation.name);
        TemporaryFolder work;
        const fs::path root = work.path / "root";
        std::vector<ImportSourceFile> sources;
        for(int i = 0; i < sounds; ++i)
        {
            const std::string path = (work.path / "source" / ("s" + std::to_string(i))).string();
            char text[40];
            std::snprintf(text, sizeof(text), "8d3e0000-0000-4000-8000-%012d", i);
            VelkProtocolMessage::ObjectInfo info;
            std::string uuid(16, '\0');
            Poco::UUID(text).copyTo(uuid.data());
            info.set_uuid(uuid);
            info.set_name("Sound " + std::to_string(i));
            info.set_note(std::string(300, 'n')); // rows over many pages of the table
            Db::Instrument payload;
            ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(path, payload, "Program", 0, &info, true));
            sources.push_back({path, FileBytes(path), Poco::UUID(text)});
        }

        // A leaf of the table between its first and its last: set-up reads neither it nor the rows in it.
        int64_t page = 0, pageSize = 0;
        std::string databaseFile;
        {
            SoundLibrary* library = OpenLibrary(root);
            ASSERT_NE(library, nullptr);
            SoundLibraryBase::ImportOption option;
            option.path = Poco::Path((work.path / "source").string());
            SoundLibraryBase::ImportResult result;
            ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
            ASSERT_EQ(result.num_records_imported, sounds);
            std::vector<int64_t> leaves;
            const boost::shared_ptr<SQLiteSession>& session = library->GetDatabase()->GetSession();
            session->ExecuteInto("SELECT pageno FROM dbstat WHERE name='Sounds' AND pagetype='leaf' ORDER BY pageno",
                                 leaves);
            session->ExecuteInto("PRAGMA page_size", pageSize);
            ASSERT_GE(leaves.size(), 5u);
            page = leaves[leaves.size() / 2];
            databaseFile = library->GetDatabaseFile().toString();
            ResetSingletons(); // the last connection's close writes the log into the file
        }
        ASSERT_FALSE(fs::exists(databaseFile + "-wal"));
        {
            std::fstream out(databaseFile, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp((page - 1) * pageSize);
            for(int64_t at = 0; at < pageSize; ++at)
                out.put((char) (at * 37 + 11));
        }

        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr) << "set-up reads pages it should not";
        ASSERT_TRUE(FilesAside(root / "Internal").empty()) << "set-up met the damage itself";
        AddedCounter listener;
        library->listeners.Add(&listener);
        testing::internal::CaptureStderr();
        operation.run(*library);
        const std::string said = testing::internal::GetCapturedStderr();
        library->listeners.Remove(&listener);

        EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
        EXPECT_EQ(FilesAside(root / "Internal").size(), 1u) << "the damaged file is kept aside";
        EXPECT_EQ(listener.added, (uint64_t) sounds) << "the listeners hear of every row rebuilt";
        std::unique_ptr<SoundDatabaseViewBase> view = library->CreateView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->CountResults(), sounds);
        google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
        view->ReadRecords(records, sounds, 0);
        EXPECT_EQ(records.size(), sounds);
        for(const ImportSourceFile& source : sources)
        {
            SoundLibraryBase::Record record;
            EXPECT_TRUE(library->ReadRecord(source.uuid, record)) << source.path;
            EXPECT_EQ(FileBytes(library->GetFilePathForUuid(source.uuid).toString()), source.bytes);
        }
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library, {}, sources);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);

        // A further import works on the new file.
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(sources[0].path);
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(library->ImportFile(option, result));
        ResetSingletons();
    }
}
} // namespace Orvane::DamageTest
