// A rebuild of the rows from the library's files (after damage met by a read, or asked for, in this process or in
// another) never lets a row id given out before it name another sound: a rename and a delete by the ids a caller
// holds change the sounds chosen, or are refused saying that the library was rebuilt, and leave every other sound as
// it was.
#include "Database/LibraryRebuild.h"
#include "Database/SQLiteSession.h"
#include "Engine/SoundDatabaseViewBase.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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
// The database removed while nothing else remembers the ids it gave (no damaged file set aside, no old table), and
// those ids lie above any floor the clock gives (given while the clock ran ahead): only the row-id mark beside the
// database keeps the rebuild from giving them again.
TEST_F(SoundLibraryRebuildIdsTest, IdsHeldAcrossALostDatabaseAreKeptByTheMarkAlone)
{
    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources = DatabaseTest::WriteSoundFiles(work.path / "sources", sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    library->GetDatabase()->RaiseRowIdSequence(int64_t(1) << 61);
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path((work.path / "sources").string());
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
    const SoundLibraryBase::Rows held = HeldIds(*library, sources);
    ASSERT_GT(held.GetRange(0).start, int64_t(1) << 61);
    ResetSingletons();
    const fs::path internal = root / "Internal";
    ASSERT_TRUE(fs::exists(internal / LibraryRebuild::RowIdMarkFileName));
    for(const char* name : {"SoundDatabase.db", "SoundDatabase.db-wal", "SoundDatabase.db-shm"})
        fs::remove(internal / name);

    testing::internal::CaptureStderr();
    library = OpenLibrary(root);
    std::cout << testing::internal::GetCapturedStderr();
    ASSERT_NE(library, nullptr);
    SoundLibraryBase::Rows rebuilt;
    library->GetIdsMatchingDataTypes({}, rebuilt);
    ASSERT_EQ(rebuilt.Size(), sounds) << "the rebuild did not bring every sound back";
    ExpectOnlyChosenSoundsTouched(*library, held, sources);
}
// The database lost together with the row-id mark twice while the clock stands at one reading (as two rebuilds in
// the same instant would meet it): the first rebuild ends only once the clock's floor has passed the ids it gave,
// so the second numbers above every one of them.
TEST_F(SoundLibraryRebuildIdsTest, ARebuildFromTheClocksFloorNeverGivesTheIdsOfAnEarlierOneAgain)
{
    // Stands still but for the rebuild's own waits, which move it on to the moment waited for.
    std::atomic<int64_t> clock{std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::sys_days{std::chrono::year{2027} / 1 / 1}.time_since_epoch())
                                   .count() +
                               500000000};
    std::atomic<int> waits{0};
    LibraryRebuild::SetClockOfRowIds(
        [&] { return LibraryRebuild::Clock::time_point(std::chrono::nanoseconds(clock.load())); },
        [&](LibraryRebuild::Clock::time_point until)
        {
            ++waits;
            const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
            clock = std::max(clock.load(), at);
        });
    struct ClockBack
    {
        ~ClockBack() { LibraryRebuild::SetClockOfRowIds({}, {}); }
    } clockBack;

    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources = DatabaseTest::WriteSoundFiles(work.path / "sources", chosen);
    ASSERT_EQ(sources.size(), (size_t) chosen);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path((work.path / "sources").string());
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
    const auto loseDatabaseAndMark = [&]
    {
        ResetSingletons();
        for(const fs::directory_entry& entry : fs::directory_iterator(root / "Internal"))
            if(entry.path().filename().string().rfind("SoundDatabase.", 0) == 0)
                fs::remove(entry.path());
        fs::remove(root / "Internal" / LibraryRebuild::RowIdMarkFileName);
    };

    std::pair<int64_t, int64_t> rebuilt[2];
    for(auto& [lowest, highest] : rebuilt)
    {
        loseDatabaseAndMark();
        const int64_t floor = LibraryRebuild::ClockFloorOfRowIds();
        testing::internal::CaptureStderr();
        library = OpenLibrary(root);
        std::cout << testing::internal::GetCapturedStderr();
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::Rows rows;
        library->GetIdsMatchingDataTypes({}, rows);
        ASSERT_EQ(rows.Size(), chosen) << "the rebuild did not bring every sound back";
        lowest = rows.GetValue(0);
        highest = rows.GetValue(rows.Size() - 1);
        std::cout << "rebuilt at the clock's floor " << floor << ": ids " << lowest << " to " << highest << ", "
                  << waits.load() << " waits for the clock so far\n";
        EXPECT_GT(lowest, floor);
    }
    // The state: the second rebuild met the clock where the first one left it, no time of its own between them.
    EXPECT_GT(waits.load(), 0);
    EXPECT_GT(rebuilt[1].first, rebuilt[0].second) << "the second rebuild gave ids the first one gave";
}

// The highest row id of the library, and the mark beside its database (-1 when it does not read as a number).
static std::pair<int64_t, int64_t> HighestIdAndMark(SoundLibrary& library, const fs::path& root)
{
    SoundLibraryBase::Rows rows;
    library.GetIdsMatchingDataTypes({}, rows);
    std::ifstream in(root / "Internal" / LibraryRebuild::RowIdMarkFileName);
    int64_t mark = -1;
    in >> mark;
    return {rows.IsEmpty() ? 0 : rows.GetValue(rows.Size() - 1), mark};
}

// The database lost together with the row-id mark (removed, unreadable as a mark, lowered as by a restored older
// copy, or past any id the library could give): the rebuild numbers its rows above a floor no id given before
// reaches, says the mark it could not believe, writes the mark again above its ids, and the library sets up.
TEST_F(SoundLibraryRebuildIdsTest, IdsHeldAcrossALostDatabaseAndMarkNeverNameAnotherSound)
{
    struct MarkCase
    {
        const char* name;
        std::function<void(const fs::path&)> make; // at the mark's path
        const char* said;                          // null: the mark is believed
    };
    const auto write = [](const std::string& text)
    { return [text](const fs::path& at) { std::ofstream(at) << text; }; };
    const MarkCase cases[] = {
        {"removed", [](const fs::path&) {}, "there is none"},
        {"empty", write(""), "it is empty"},
        {"zero", write("0\n"), "it is 0"},
        {"lowered", write("5\n"), nullptr},
        {"garbage", write("\x93zz\x01"), "no number"},
        {"negative", write("-42\n"), "no number"},
        {"2^63-1", write("9223372036854775807\n"), "past any id the library could have given"},
        {"2^63", write("9223372036854775808\n"), "past any id the library could have given"},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
         "no regular file stands at its path"},
        {"a link",
         [&](const fs::path& at)
         {
             std::ofstream(work.path / "elsewhere") << "9\n";
             fs::create_symlink(work.path / "elsewhere", at);
         },
         "a symbolic link stands at its path"},
    };
    constexpr int few = 40;
    for(const MarkCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path root = work.path / c.name;
        const std::vector<ImportSourceFile> sources =
            DatabaseTest::WriteSoundFiles(work.path / (std::string(c.name) + " sources"), few);
        ASSERT_EQ(sources.size(), (size_t) few);
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        // Ids given before these sounds came, so that the ids held lie above a lowered mark.
        library->GetDatabase()->RaiseRowIdSequence(1000);
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path((work.path / (std::string(c.name) + " sources")).string());
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
        const SoundLibraryBase::Rows held = HeldIds(*library, sources);
        ResetSingletons();
        // What a user gets who clears Internal/SoundDatabase.* for the library to rebuild itself, or restores it.
        for(const fs::directory_entry& entry : fs::directory_iterator(root / "Internal"))
            if(entry.path().filename().string().rfind("SoundDatabase.", 0) == 0)
                fs::remove(entry.path());
        c.make(root / "Internal" / LibraryRebuild::RowIdMarkFileName);

        testing::internal::CaptureStderr();
        library = OpenLibrary(root);
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << said;
        ASSERT_NE(library, nullptr) << "the library does not set up";
        if(c.said != nullptr)
        {
            EXPECT_NE(said.find("cannot be believed ("), std::string::npos) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        SoundLibraryBase::Rows rebuilt;
        library->GetIdsMatchingDataTypes({}, rebuilt);
        ASSERT_EQ(rebuilt.Size(), few) << "the rebuild did not bring every sound back";
        const auto [highest, mark] = HighestIdAndMark(*library, root);
        EXPECT_GE(mark, highest) << "the rebuild left no mark above the ids it gave";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "Internal" / LibraryRebuild::RowIdMarkFileName)));
        ExpectOnlyChosenSoundsTouched(*library, held, sources);
        ResetSingletons();
    }
}

// The mark removed while a program runs, then a rebuild in that program: it writes the mark again above every id it
// gave, so that a later loss of the database still finds it.
TEST_F(SoundLibraryRebuildIdsTest, AProcessThatRebuildsWritesTheMarkAgain)
{
    const fs::path root = work.path / "root";
    const std::vector<ImportSourceFile> sources = DatabaseTest::WriteSoundFiles(work.path / "sources", 20);
    ASSERT_EQ(sources.size(), 20u);
    ImportIntoNewLibrary(root, work.path / "sources");
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(fs::remove(root / "Internal" / LibraryRebuild::RowIdMarkFileName));
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->RebuildDatabase(option, result));
    const auto [highest, mark] = HighestIdAndMark(*library, root);
    EXPECT_GT(highest, 20);
    EXPECT_GE(mark, highest) << "the rebuild left no mark above the ids it gave";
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
