// Damage of the sound database that set-up does not read (it opens the file by its schema and the ends of the
// table) is met by a later statement, or by the read of every row that follows the start: then, as at set-up, the
// file goes aside, the rows are rebuilt from the library's files and the listeners hear of them.
#include "Engine/SoundDatabaseViewBase.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Orvane::DamageTest
{
using DatabaseTest::CheckSoundLibraryConsistency;
using DatabaseTest::FileBytes;
using DatabaseTest::ImportSourceFile;
using DatabaseTest::MakeLibraryWithDamagedLeaf;
using DatabaseTest::ProblemsText;
using DatabaseTest::TemporaryFolder;
namespace fs = std::filesystem;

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
        {"the check after set-up, as the engine starts the library",
         [](SoundLibrary& library)
         {
             library.StartDatabaseCheck();
             library.WaitForDatabaseCheck();
         }},
    };
    for(const FirstOperation& operation : operations)
    {
        SCOPED_TRACE(operation.name);
        TemporaryFolder work;
        const fs::path root = work.path / "root";
        const std::vector<ImportSourceFile> sources = MakeLibraryWithDamagedLeaf(root, work.path / "source", sounds);
        ASSERT_EQ(sources.size(), (size_t) sounds);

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
