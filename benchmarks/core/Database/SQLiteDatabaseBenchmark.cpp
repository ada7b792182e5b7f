// Reading and deleting 10,000 row ids out of 100,000 rows through the generic table (batched range and list
// statements with the sound table's range threshold and batch size), next to the same reads and deletes through one
// prepared "rowid=?" statement of the sqlite3 C API in one transaction. Patterns (argument): 0 one dense range, 1 every
// other id, 2 random ids. Deletes work on a fresh copy of the same file each iteration; the copy is not timed.

#include "Database/SQLiteDatabase.h"
#include "Database/SoundDatabase.h"

#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Data/AbstractPreparator.h>
#include <Poco/Data/TypeHandler.h>

#include "StoredSounds.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
// Compares the generic table's batched reads and deletes with a plain row-by-row loop over the
// same data. CreateBaseFile fills one base file; the read benchmarks open it directly, while the
// delete benchmarks work on the copy that CopyBaseToWork makes. BenchRecord, its TypeHandler and
// BenchTable's column descriptors describe the same three columns, so their order has to change
// together. SelectedIds gives both sides of a pair the same ids, which SetOf turns into the set
// that the table side takes.
struct BenchRecord
{
    // Zero stands for a row without an id yet; bind turns it into NULL.
    int64_t rowId = 0;
    std::string key;
    int64_t number = 0;
    int64_t id() const { return rowId; }
};
} // namespace

namespace Poco::Data
{
// Lets Poco bind and extract a whole record as consecutive columns starting at pos. The offsets 0,
// 1 and 2 are id, key and number, matching BenchTable's descriptors.
template <>
class TypeHandler<BenchRecord> : public AbstractTypeHandler
{
public:
    // Tells Poco how many positions a record takes, so a value after it starts at pos + 3.
    static std::size_t size() { return 3; }
    static void bind(std::size_t pos, const BenchRecord& record, AbstractBinder::Ptr binder,
                     AbstractBinder::Direction dir)
    {
        // SQLite replaces a NULL in an integer primary key with a new row id. Inserted into an
        // empty table, the records thus get the ids 1, 2, 3 and so on, which SelectedIds counts
        // on.
        if(record.rowId == 0)
            binder->bind(pos, NULL_GENERIC, dir);
        else
            binder->bind(pos, static_cast<Poco::Int64>(record.rowId), dir);
        binder->bind(pos + 1, record.key, dir);
        binder->bind(pos + 2, static_cast<Poco::Int64>(record.number), dir);
    }
    static void prepare(std::size_t pos, const BenchRecord& record, AbstractPreparator::Ptr preparator)
    {
        preparator->prepare(pos, static_cast<Poco::Int64>(record.rowId));
        preparator->prepare(pos + 1, record.key);
        preparator->prepare(pos + 2, static_cast<Poco::Int64>(record.number));
    }
    static void extract(std::size_t pos, BenchRecord& record, const BenchRecord&, AbstractExtractor::Ptr extractor)
    {
        Poco::Int64 value = 0;
        // extract returns false for a NULL column, and the field then becomes 0. The local
        // variable is needed because Poco takes its own 64-bit type by reference.
        record.rowId = extractor->extract(pos, value) ? value : 0;
        extractor->extract(pos + 1, record.key);
        value = 0;
        record.number = extractor->extract(pos + 2, value) ? value : 0;
    }
};
} // namespace Poco::Data

namespace
{
// Row ids run from 1 to this number, so each pattern in SelectedIds has to stay within it.
constexpr int64_t numRows = 100000;
constexpr int64_t numSelected = 10000;

class BenchTable : public Orvane::SQLiteDatabase
{
public:
    BenchTable()
    {
        mRangeThreshold = Orvane::SoundDatabase::RangeThreshold;
        mBatchSize = Orvane::SoundDatabase::BatchSize;
        // The anchors spell out the name "items" in their SQL, so a new name has to be changed
        // there too.
        mName = mTableName = "items";
    }
    int GetNumColumns() const override { return 3; }
    const ColumnDescriptor* GetColumnDescriptor(int column) const override
    {
        static const ColumnDescriptor columns[] = {
            {"ID", ColumnDescriptor::Integer, ColumnDescriptor::PrimaryKey | ColumnDescriptor::AutoIncrement},
            {"Key", ColumnDescriptor::VarChar, ColumnDescriptor::KeywordSearchable},
            {"Number", ColumnDescriptor::Integer, 0},
        };
        // An index outside 0 to 2 gives null. The array is static, so the returned pointers stay
        // valid after the call.
        return column >= 0 && column < 3 ? &columns[column] : nullptr;
    }
    int GetNumIndices() const override { return 0; }
    const IndexDescriptor* GetIndexDescriptor(int) const override { return nullptr; }
};

std::filesystem::path sFolder;

std::string BaseFile()
{
    return (sFolder / "base.db").string();
}
std::string WorkFile()
{
    return (sFolder / "work.db").string();
}

void CreateBaseFile()
{
    BenchTable table;
    table.OpenTable(BaseFile(), true, false);
    // One transaction spares a commit per insert. It is declared after the table and therefore
    // ends first, while the table is still open.
    Orvane::SQLiteDatabase::ScopedTransaction transaction(table);
    for(int64_t i = 1; i <= numRows; ++i)
        table.WriteRecord(BenchRecord{0, "Sound name " + std::to_string(i), i * 7});
    transaction.mCommit = true;
}

// The row ids of a pattern, ascending.
std::vector<int64_t> SelectedIds(int pattern)
{
    std::vector<int64_t> ids;
    // Pattern 0 gives 40001 to 50000 without a gap. Pattern 1 gives 1, 3, 5 up to 19999, where no
    // two ids are neighbours and no range is longer than one id.
    if(pattern == 0)
        for(int64_t id = 40001; id < 40001 + numSelected; ++id)
            ids.push_back(id);
    else if(pattern == 1)
        for(int64_t i = 0; i < numSelected; ++i)
            ids.push_back(1 + 2 * i);
    else
    {
        std::vector<int64_t> all(numRows);
        for(int64_t i = 0; i < numRows; ++i)
            all[(size_t) i] = i + 1;
        // The fixed seed gives the table benchmark and its anchor the same ids.
        std::mt19937_64 random(12345);
        std::shuffle(all.begin(), all.end(), random);
        // Taking the front of a shuffled list of all ids gives distinct ids. Independent draws
        // could repeat one, and the reads would then miss the expected record count.
        ids.assign(all.begin(), all.begin() + numSelected);
        std::sort(ids.begin(), ids.end());
    }
    return ids;
}

Orvane::SparseSet<int64_t> SetOf(const std::vector<int64_t>& ids)
{
    Orvane::SparseSet<int64_t> set;
    // The ids go in through AddSortedValue, so the caller has to pass them in ascending order.
    for(int64_t id : ids)
        set.AddSortedValue(id);
    return set;
}

void CopyBaseToWork()
{
    // A -wal or -shm file left from the previous iteration belongs to the old contents and must
    // not sit beside the new copy. remove only returns false when the file is missing, so the
    // first iteration passes too. The work database has to be closed by now.
    std::filesystem::remove(WorkFile() + "-wal");
    std::filesystem::remove(WorkFile() + "-shm");
    std::filesystem::copy_file(BaseFile(), WorkFile(), std::filesystem::copy_options::overwrite_existing);
}

void TableReadRecords(benchmark::State& state)
{
    const auto set = SetOf(SelectedIds((int) state.range(0)));
    BenchTable table;
    table.OpenTable(BaseFile(), false, false);
    for(auto _ : state)
    {
        std::vector<BenchRecord> records;
        table.ReadRecords(set, records);
        benchmark::DoNotOptimize(records.data());
        // Every selected id exists once in the base file, so any other count means the timing
        // covers different work.
        if((int64_t) records.size() != numSelected)
            state.SkipWithError("wrong number of records");
    }
}

void AnchorReadRecords(benchmark::State& state)
{
    const auto ids = SelectedIds((int) state.range(0));
    sqlite3* db = nullptr;
    sqlite3_open(BaseFile().c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM items WHERE rowid=?", -1, &statement, nullptr);
    for(auto _ : state)
    {
        std::vector<BenchRecord> records;
        // Without an explicit transaction each SELECT would open and close a read transaction of
        // its own.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for(int64_t id : ids)
        {
            sqlite3_bind_int64(statement, 1, id);
            while(sqlite3_step(statement) == SQLITE_ROW)
            {
                // The text pointer is valid only until the statement is stepped or reset, so the
                // record takes a copy. A NULL column gives a null pointer, which becomes an empty
                // string.
                const unsigned char* key = sqlite3_column_text(statement, 1);
                records.push_back(BenchRecord{sqlite3_column_int64(statement, 0),
                                              key ? reinterpret_cast<const char*>(key) : "",
                                              sqlite3_column_int64(statement, 2)});
            }
            // A stepped statement has to be reset before the next id can be bound to it.
            sqlite3_reset(statement);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(records.data());
        if((int64_t) records.size() != numSelected)
            state.SkipWithError("wrong number of records");
    }
    // The statement goes first, since sqlite3_close refuses to close a connection with unfinalized
    // statements.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

void TableDeleteRecords(benchmark::State& state)
{
    const auto set = SetOf(SelectedIds((int) state.range(0)));
    for(auto _ : state)
    {
        state.PauseTiming();
        CopyBaseToWork();
        {
            // The inner block destroys the table while the timer is paused, so closing the file is
            // not timed and is done before the next copy replaces it.
            BenchTable table;
            table.OpenTable(WorkFile(), false, false);
            state.ResumeTiming();
            table.DeleteRecords(set);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

void AnchorDeleteRecords(benchmark::State& state)
{
    const auto ids = SelectedIds((int) state.range(0));
    for(auto _ : state)
    {
        state.PauseTiming();
        CopyBaseToWork();
        sqlite3* db = nullptr;
        sqlite3_open(WorkFile().c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "DELETE FROM items WHERE rowid=?", -1, &statement, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for(int64_t id : ids)
        {
            sqlite3_bind_int64(statement, 1, id);
            // A DELETE returns no rows, so a single step runs it to the end.
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        // The commit belongs to the timed part, as the deletes are not complete without it.
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_finalize(statement);
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

BENCHMARK(TableReadRecords)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(AnchorReadRecords)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// The iteration count is fixed because the library would otherwise choose it from the timed part
// alone, however long the untimed copies take.
BENCHMARK(TableDeleteRecords)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(AnchorDeleteRecords)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace

int main(int argc, char** argv)
{
    return BenchmarkSupport::RunInTemporaryFolder(argc, argv, "quarvel-sqlite-bench", sFolder,
                                                  [] { CreateBaseFile(); });
}
