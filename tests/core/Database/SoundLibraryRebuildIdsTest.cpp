// A rebuild of the rows from the library's files (after damage met by a read, or asked for, in this process or in
// another) never lets a row id given out before it name another sound: a rename and a delete by the ids a caller
// holds change the sounds chosen, or are refused saying that the library was rebuilt, and leave every other sound as
// it was.
#include "Database/SQLiteSession.h"
#include "Engine/SoundDatabaseViewBase.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Orvane::RebuildIdsTest
{
using DatabaseTest::FileBytes;
using DatabaseTest::ImportSourceFile;
using DatabaseTest::MakeLibraryWithDamagedLeaf;
using DatabaseTest::TemporaryFolder;
namespace fs = std::filesystem;
namespace IdsDb = VelkProtocolMessage::SoundDatabase;

class SoundLibraryRebuildIdsTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    static constexpr int sounds = 100;
    static constexpr int chosen = 10; // the sounds whose ids the caller holds: the first ones imported

    // The ids of the chosen sounds as the library gives them, and the rows they name.
    static SoundLibraryBase::Rows HeldIds(SoundLibrary& library, const std::vector<ImportSourceFile>& sources)
    {
        std::vector<Poco::UUID> uuids;
        for(int k = 0; k < chosen; ++k)
            uuids.push_back(sources[(size_t) k].uuid);
        std::vector<int64_t> ids;
        EXPECT_TRUE(library.GetRowIdsForUuids(uuids, ids));
        SoundLibraryBase::Rows rows;
        for(const int64_t id : ids)
        {
            EXPECT_NE(id, 0);
            rows.AddRange({id, id + 1});
        }
        return rows;
    }

    // Renames and deletes by the ids held after the rebuild: each answer refuses or acts on the chosen sounds, and
    // every other sound keeps its name and its file.
    static void ExpectOnlyChosenSoundsTouched(SoundLibrary& library, const SoundLibraryBase::Rows& held,
                                              const std::vector<ImportSourceFile>& sources)
    {
        SoundLibraryBase::Record example;
        example.mutable_info()->set_name("Renamed by an old id");
        testing::internal::CaptureStderr();
        const bool renamed = library.UpdateMetadata(held, {IdsDb::COLUMN_NAME}, example);
        const bool deleted = library.DeleteSounds(held);
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << "rename by the ids held answered " << renamed << ", delete " << deleted << "\n" << said;
        for(size_t k = 0; k < sources.size(); ++k)
        {
            SoundLibraryBase::Record record;
            const bool found = library.ReadRecord(sources[k].uuid, record);
            const bool exists = fs::exists(library.GetFilePathForUuid(sources[k].uuid).toString());
            if(k < (size_t) chosen)
            {
                // Refused, the sound is as it was; done, it is gone.
                EXPECT_EQ(found, !deleted) << sources[k].path;
                EXPECT_EQ(exists, !deleted) << sources[k].path;
                if(found)
                {
                    EXPECT_EQ(record.info().name(), renamed ? example.info().name() : "Sound " + std::to_string(k));
                }
                continue;
            }
            EXPECT_TRUE(found) << "a sound no request named was deleted: " << sources[k].path;
            EXPECT_TRUE(exists) << "the file of a sound no request named was deleted: " << sources[k].path;
            EXPECT_EQ(record.info().name(), "Sound " + std::to_string(k)) << "a sound no request named was renamed";
        }
        if(!renamed || !deleted)
        {
            EXPECT_NE(said.find("given before the sound library was rebuilt"), std::string::npos) << said;
        }
    }

    TemporaryFolder work;
};

TEST_F(SoundLibraryRebuildIdsTest, IdsHeldAcrossARebuildNeverNameAnotherSound)
{
    struct Rebuild
    {
        const char* name;
        std::function<void(SoundLibrary&)> run;
    };
    const Rebuild rebuilds[] = {
        {"a read meets damage and the library rebuilds",
         [](SoundLibrary& library)
         {
             library.StartDatabaseCheck();
             library.WaitForDatabaseCheck();
         }},
        {"a rebuild asked for",
         [](SoundLibrary& library)
         {
             SoundLibraryBase::ImportOption option;
             SoundLibraryBase::ImportResult result;
             EXPECT_TRUE(library.RebuildDatabase(option, result));
             EXPECT_EQ(result.num_records_imported, sounds);
         }},
    };
    for(const Rebuild& rebuild : rebuilds)
    {
        SCOPED_TRACE(rebuild.name);
        const fs::path root = work.path / rebuild.name;
        const std::vector<ImportSourceFile> sources =
            MakeLibraryWithDamagedLeaf(root, work.path / (std::string(rebuild.name) + " sources"), sounds);
        ASSERT_EQ(sources.size(), (size_t) sounds);
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        const SoundLibraryBase::Rows held = HeldIds(*library, sources);
        // The sounds were imported in the order of their names; a rebuild walks the files in the order of their
        // hashed folders, so that the old ids would name other sounds.
        testing::internal::CaptureStderr();
        rebuild.run(*library);
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << said;
        ExpectOnlyChosenSoundsTouched(*library, held, sources);
        ResetSingletons();
    }
}
// Another process rebuilds the rows while this one holds ids it read: the rebuild is held before its commit while
// this process reads the ids, then commits.
TEST_F(SoundLibraryRebuildIdsTest, IdsHeldAcrossARebuildInAnotherProcessNeverNameAnotherSound)
{
    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources = DatabaseTest::WriteSoundFiles(work.path / "sources", sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);
    ImportIntoNewLibrary(root, work.path / "sources");
    DatabaseTest::PausedImport other(
        root,
        [](SoundLibrary& library)
        {
            SoundLibraryBase::ImportOption option;
            SoundLibraryBase::ImportResult result;
            return library.RebuildDatabase(option, result) && result.num_records_imported == sounds;
        },
        1000, SoundLibrary::ImportStep::RebuildRowsWritten, 1);
    ASSERT_TRUE(other.WaitForStep()) << "the other process did not reach its rebuild's commit";
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const SoundLibraryBase::Rows held = HeldIds(*library, sources);
    const int status = other.Resume();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's rebuild failed";
    ExpectOnlyChosenSoundsTouched(*library, held, sources);
}
} // namespace Orvane::RebuildIdsTest
