// The library's costs grow linearly with the records of an import, a listing or a naming: measured as work done
// (SQLite's virtual machine steps, UUID comparisons), never as time.
#include "Database/SQLiteSession.h"
#include "Util/VelkUuid.h"

#include "core/Bank/PCM/SampleBankFiles.h"
#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <Poco/Data/SQLite/Utility.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Orvane::CostTest
{
namespace Db = VelkProtocolMessage::SoundDatabase;

/** Counts the steps of SQLite's virtual machine on the library's two connections while it lives. */
class StatementSteps
{
public:
    explicit StatementSteps(SoundLibrary& library)
    {
        for(SQLiteSession* session :
            {library.GetDatabase()->GetSession().get(), library.GetReadDatabase()->GetSession().get()})
        {
            sqlite3* handle = Poco::Data::SQLite::Utility::dbHandle(session->GetSession());
            sqlite3_progress_handler(handle, Period, &StatementSteps::Tick, this);
            handles.push_back(handle);
        }
    }
    ~StatementSteps()
    {
        for(sqlite3* handle : handles)
            sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    }
    uint64_t Count() const { return ticks.load() * Period; }

private:
    static constexpr int Period = 16;
    static int Tick(void* self)
    {
        ++static_cast<StatementSteps*>(self)->ticks;
        return 0;
    }
    std::vector<sqlite3*> handles;
    std::atomic<uint64_t> ticks{0};
};

/** The work of one operation: VM steps and the UUID comparisons of the import's record lookups. */
struct Work
{
    uint64_t steps = 0;
    uint64_t comparisons = 0;
};

template <typename Operation>
Work MeasureWork(SoundLibrary& library, Operation operation)
{
    const uint64_t comparisonsBefore = SoundLibrary::GetImportRecordComparisonsForTesting();
    StatementSteps steps(library);
    operation();
    return {steps.Count(), SoundLibrary::GetImportRecordComparisonsForTesting() - comparisonsBefore};
}

class SoundLibraryCostTest : public DatabaseTest::ImportingSoundLibraryFixture
{
protected:
    // A collection file of `count` programs whose ids are those of the collection `idsOf` (its own: 7).
    std::string WriteCollection(int count, uint16_t idsOf)
    {
        std::vector<StorageTest::Entry> entries{{"Program", 0, count}, {"ObjectInfo", 0, count}};
        std::vector<std::string> items;
        for(int i = 0; i < count; ++i)
            items.push_back(StorageTest::TextItem("Program"));
        for(int i = 0; i < count; ++i)
        {
            const VelkUuid id(0, 6, idsOf, (uint32_t) i);
            VelkProtocolMessage::ObjectInfo info;
            info.set_uuid(std::string(reinterpret_cast<const char*>(id.GetBytes()), 16));
            info.set_name("Item " + std::to_string(i));
            items.push_back(info.SerializeAsString());
        }
        return SampleBankFiles::WriteFile(source.File(SampleBankFiles::UuidText(VelkUuid(0, 6, 7, 0xFFFFFFFFu))),
                                          StorageTest::Container(entries, items));
    }

    // Starts again with an empty library.
    void Reset()
    {
        TearDown();
        std::filesystem::remove_all(root.path);
        std::filesystem::create_directories(root.path);
        SetUp();
    }

    DatabaseTest::TemporaryFolder source;
};

// A collection of 10 N items costs about ten times one of N: each item's record is found by hash, not by a walk
// of the records before it, and its row by the UUID index. Refused items leave a count and the first reasons.
TEST_F(SoundLibraryCostTest, ACollectionImportGrowsLinearlyWithItsItemsAndKeepsTheFirstReasonsOfRefusedOnes)
{
    constexpr int n = 400;
    struct Run
    {
        Work work;
        SoundLibraryBase::ImportResult result;
    };
    const auto import = [&](int count, uint16_t idsOf)
    {
        Reset();
        const std::string file = WriteCollection(count, idsOf);
        Run run;
        run.work = MeasureWork(*library, [&] { EXPECT_TRUE(ImportFile(file, run.result)); });
        return run;
    };

    const Run small = import(n, 7), large = import(10 * n, 7);
    EXPECT_EQ(small.result.num_records_imported, n);
    EXPECT_EQ(large.result.num_records_imported, 10 * n);
    EXPECT_EQ(large.result.imported_records.size(), (size_t) (10 * n));
    EXPECT_GT(small.work.steps, 0u);
    EXPECT_LT(large.work.steps, 15 * small.work.steps) << small.work.steps << " steps for " << n << " items";
    EXPECT_LT(large.work.comparisons, 15 * small.work.comparisons + 100)
        << small.work.comparisons << " comparisons for " << n << " items";

    // Ids of another collection: every item refused.
    const Run refusedSmall = import(n, 8), refusedLarge = import(10 * n, 8);
    for(const Run* run : {&refusedSmall, &refusedLarge})
    {
        EXPECT_EQ(run->result.num_records_imported, 0);
        EXPECT_EQ(run->result.skipped_records.size(), SoundLibraryBase::ImportResult::MaxSkippedRecordReasons);
        ASSERT_FALSE(run->result.skipped_records.empty());
        EXPECT_NE(run->result.skipped_records.front().find("outside the collection's"), std::string::npos)
            << run->result.skipped_records.front();
    }
    EXPECT_EQ(refusedSmall.result.num_records_skipped, n);
    EXPECT_EQ(refusedLarge.result.num_records_skipped, 10 * n);
    EXPECT_LT(refusedLarge.work.steps, 15 * refusedSmall.work.steps);
}

// Ten times the renamed copies of one sound cost about ten times the statement work: the names of their base are
// read once per duplication, not once per copy; each copy still gets the lowest free number.
TEST_F(SoundLibraryCostTest, RenamedCopiesReadTheNamesOfTheirBaseOncePerDuplication)
{
    constexpr int n = 40;
    const auto duplicate = [&](int copies, std::vector<std::string>& names) -> uint64_t
    {
        Reset();
        SoundLibraryBase::ImportResult imported;
        const std::string file = source.File("piano.prog");
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(BytesOf(Poco::UUIDGenerator::defaultGenerator().createRandom()));
        info.set_name("Piano");
        VelkProtocolMessage::SoundDatabase::Instrument payload;
        EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(file, payload, "Program", 0, &info, true));
        EXPECT_TRUE(ImportFile(file, imported));
        EXPECT_EQ(imported.imported_records.size(), 1u);
        if(imported.imported_records.empty())
            return 0;
        // A name of the base that the copies must skip.
        SoundDatabase::Record taken;
        taken.set_data_type(Db::DATA_TYPE_PROGRAM);
        taken.mutable_info()->set_uuid(BytesOf(Poco::UUIDGenerator::defaultGenerator().createRandom()));
        taken.mutable_info()->set_name("Piano_4");
        AddRecord(taken);

        const std::vector<int64_t> sources(copies, imported.imported_records[0].row_id);
        SoundLibraryBase::DuplicateOption option;
        option.should_rename = true;
        SoundLibraryBase::DuplicateResult result;
        const Work work = MeasureWork(*library, [&] { library->DuplicateSounds(sources, option, result, 0); });
        EXPECT_TRUE(result.failed_id.empty());
        names.clear();
        for(const int64_t row : result.result_id)
        {
            SoundDatabase::Record record;
            EXPECT_TRUE(library->ReadRecord(row, record));
            names.push_back(record.info().name());
        }
        return work.steps;
    };

    std::vector<std::string> names;
    const uint64_t small = duplicate(n, names);
    ASSERT_EQ(names.size(), (size_t) n);
    EXPECT_EQ(names[0], "Piano_2");
    EXPECT_EQ(names[1], "Piano_3");
    EXPECT_EQ(names[2], "Piano_5") << "Piano_4 is taken";
    EXPECT_EQ(names.back(), "Piano_" + std::to_string(n + 2));
    const uint64_t large = duplicate(10 * n, names);
    EXPECT_EQ(names.back(), "Piano_" + std::to_string(10 * n + 2));
    EXPECT_LT(large, 15 * small) << small << " steps for " << n << " copies";
}

} // namespace Orvane::CostTest
