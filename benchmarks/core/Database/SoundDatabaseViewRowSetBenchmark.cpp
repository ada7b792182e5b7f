// GetIndexOfRowID of a row set on sound database views of 1,000 and 100,000 rows (every row, sorted by name), for
// sets of width 10^3, 10^6 and 2^62 starting at the first row id, next to the view's own read of all its rows
// (GetRowIDOfIndex over every index) in the same run: a lookup costs what the view holds, whatever the width.

#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseView.h"
#include "Database/SoundLibrary.h"

#include "StoredSounds.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace BenchDb = VelkProtocolMessage::SoundDatabase;

// Times the lookup of view indexes for a set of row ids, and a full read of the view as the
// yardstick. main's callback writes one file per view size, and a Fixture opens it with its view
// already built, so the loops time the calls alone. Both loops empty and reuse their result
// container, whose last contents supply the counter shown beside the time.
std::filesystem::path sFolder;

std::string FileFor(int rows)
{
    return (sFolder / ("sounds" + std::to_string(rows) + ".db")).string();
}

void CreateFile(int rows)
{
    BenchmarkSupport::WriteDatabaseFile(
        FileFor(rows), rows,
        [](int i, BenchDb::Record& record)
        {
            const char* words[] = {"Warm", "Pad", "Bright", "Lead", "Soft", "Bass", "Glass", "Strings"};
            record.set_data_type(BenchDb::DATA_TYPE_PROGRAM);
            // 7 and 8 share no factor, so eight successive rows use all eight words: row 1 takes
            // "Strings", row 2 "Glass". The order by name therefore differs from the order of row
            // ids.
            record.mutable_info()->set_name(std::string(words[(i * 7) % 8]) + " " + std::to_string(i));
        });
}

struct Fixture
{
    explicit Fixture(int rows)
    {
        database.OpenTable(FileFor(rows), false, false);
        BenchDb::SortCondition sort;
        sort.add_sort_key_order()->set_key(BenchDb::SortCondition::KEY_NAME);
        view = std::make_unique<Orvane::SoundDatabaseView>(database, nullptr, google::protobuf::RepeatedField<int>(),
                                                           sort, BenchDb::SearchCondition());
        view->CountResults(); // built once, outside the timing
    }
    // Drops the view before the database it reads from.
    ~Fixture() { view.reset(); }

    Orvane::SoundDatabase database;
    std::unique_ptr<Orvane::SoundDatabaseView> view;
};

void ViewIndexesOfRowSet(benchmark::State& state, int64_t width)
{
    Fixture fixture((int) state.range(0));
    const int64_t first = 1; // the table's first row id
    Orvane::SparseSet<int64_t> rows;
    // The end is exclusive: a width of 1000 gives 1 to 1001 and covers the ids 1 to 1000. Even
    // with a width of 2^62 the end still fits into 64 bits.
    rows.AddRange({first, first + width});
    Orvane::SparseSet<int32_t> indexes;
    for(auto _ : state)
    {
        indexes.Clear();
        fixture.view->GetIndexOfRowID(rows, indexes);
        benchmark::DoNotOptimize(indexes.GetBoundaries().data());
    }
    // Shows how much of the set really met rows, since the wider sets reach far beyond the table's
    // last id.
    state.counters["indexes found"] = (double) indexes.Size();
}

void AnchorReadAllRows(benchmark::State& state)
{
    Fixture fixture((int) state.range(0));
    Orvane::SparseSet<int32_t> all;
    // Covers the indexes 0 to count - 1, which is every row of the view.
    all.AddRange({0, fixture.view->CountResults()});
    std::vector<int64_t> rows;
    for(auto _ : state)
    {
        // Emptied each time, so the counter below reports the rows of a single read.
        rows.clear();
        fixture.view->GetRowIDOfIndex(all, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows read"] = (double) rows.size();
}

BENCHMARK_CAPTURE(ViewIndexesOfRowSet, width_1000, int64_t(1000))
    ->ArgName("view rows")
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ViewIndexesOfRowSet, width_1000000, int64_t(1000000))
    ->ArgName("view rows")
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
// The 1 is widened before the shift, as shifting a plain int by 62 would be undefined.
BENCHMARK_CAPTURE(ViewIndexesOfRowSet, width_2pow62, int64_t(1) << 62)
    ->ArgName("view rows")
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(AnchorReadAllRows)->ArgName("view rows")->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return BenchmarkSupport::RunInTemporaryFolder(argc, argv, "quarvel-rowset-bench", sFolder,
                                                  []
                                                  {
                                                      // The sizes here have to match the Arg values above,
                                                      // since Fixture opens its file by row count.
                                                      CreateFile(1000);
                                                      CreateFile(100000);
                                                  });
}
