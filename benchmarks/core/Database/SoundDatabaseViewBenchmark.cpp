// A sound database view over 10,000 and 100,000 rows (two data types, a tag group, a keyword over the twelve
// keyword columns, sorted by name): the rebuild of its row ids and the read of a 50-record page from its middle,
// each next to the identical SQL text prepared and stepped through the sqlite3 C API on the same file (the anchor
// copies the column values out but builds no records). Then GetIndexOfRowID for 10,000 ids of the 100,000-row view,
// next to a hash map from row id to index built once over the same rows.

#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseView.h"
#include "Database/SoundLibrary.h"

#include "StoredSounds.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
namespace BenchDb = VelkProtocolMessage::SoundDatabase;

// Times three uses of a sorted and filtered view against plain counterparts on the same data. The
// callback in main writes one file per row count, and each benchmark opens one of them through a
// Fixture, which pairs the database with a view. The SQL anchors first ask such a view for its
// statement text, then drop the view and run the text over a connection of their own. The lookup
// benchmarks draw their row ids from the view with SomeRowsOf. The files are shared by all
// benchmarks, so none of them may change the rows.
std::filesystem::path sFolder;

std::string FileFor(int rows)
{
    // The row count is part of the name, for example sounds10000.db, so a Fixture works only with
    // a count that main has passed to CreateFile.
    return (sFolder / ("sounds" + std::to_string(rows) + ".db")).string();
}

void CreateFile(int rows)
{
    // The fixed seed repeats the same contents in every run. The callback captures the generator
    // by reference, so its state moves on from record to record.
    std::mt19937 random(99);
    BenchmarkSupport::WriteDatabaseFile(
        FileFor(rows), rows,
        [&](int i, BenchDb::Record& record)
        {
            const char* words[] = {"Warm", "Pad", "Bright", "Lead", "Soft", "Bass", "Glass", "Strings"};
            const char* tags[] = {"Dark", "Soft", "Fast", "Bright"};
            // The values cycle through 1 to 8: i = 7 gives 8 and i = 8 gives 1 again. Both row
            // counts divide by 8, so each type gets exactly an eighth of the rows.
            record.set_data_type((BenchDb::DataType)(1 + i % 8));
            VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
            // The number at the end makes each name unique, so sorting by name leaves no ties.
            info.set_name(std::string(words[random() % 8]) + " " + words[random() % 8] + " " + std::to_string(i));
            info.add_tag(tags[random() % 4]);
            info.add_genre("Ambient");
            info.set_author("Author " + std::to_string(i % 50));
            info.set_rating(random() % 6);
        });
}

struct Fixture
{
    explicit Fixture(int rows)
    {
        database.OpenTable(FileFor(rows), false, false);
        BenchDb::SearchCondition search;
        search.add_data_type(BenchDb::DATA_TYPE_PROGRAM);
        search.add_data_type(BenchDb::DATA_TYPE_PERFORMANCE);
        auto* group = search.add_tag_group();
        group->add_tag("Dark");
        group->add_tag("Soft");
        // The names hold "Pad" with a capital; SQLite's LIKE ignores case for ASCII letters.
        search.set_keyword("pad");
        BenchDb::SortCondition sort;
        sort.add_sort_key_order()->set_key(BenchDb::SortCondition::KEY_NAME);
        view = std::make_unique<Orvane::SoundDatabaseView>(database, nullptr, google::protobuf::RepeatedField<int>(),
                                                           sort, search);
    }
    // The view has to go before the database it was built on. The order of the members below would
    // give the same result.
    ~Fixture() { view.reset(); }

    // Calls the view's change handler directly with an empty row set, as no library is there to
    // send the notice. The next CountResults then builds the row ids again.
    void MarkDirty() { view->SoundLibrarySoundChanged(nullptr, Orvane::SparseSet<int64_t>()); }

    std::string PageStatement()
    {
        // Starts at the middle index: with 800 rows in the view the page covers indexes 400 to
        // 449. The view needs at least 99 rows, or the loop runs past its last index.
        const int first = view->CountResults() / 2;
        std::string sql = view->GetRecordStatement() + "(";
        for(int i = first; i < first + 50; ++i)
            sql += (i > first ? "," : "") + std::to_string(view->GetRowIDOfIndex(i));
        // The record statement has to end where a list of ids in brackets can follow. The order
        // clause comes after the list because IN does not keep the order of its values.
        return sql + ")" + view->GetOrderClause();
    }

    Orvane::SoundDatabase database;
    std::unique_ptr<Orvane::SoundDatabaseView> view;
};

void ViewRebuild(benchmark::State& state)
{
    Fixture fixture((int) state.range(0));
    int count = 0;
    for(auto _ : state)
    {
        // Without this the loop would time only the return of a count already known.
        fixture.MarkDirty();
        count = fixture.view->CountResults();
        benchmark::DoNotOptimize(count);
    }
    state.counters["rows in view"] = count;
}

void AnchorRebuild(benchmark::State& state)
{
    Fixture fixture((int) state.range(0));
    // The text and the expected count have to be taken before the view is dropped.
    const std::string sql = fixture.view->GetRowIdStatement();
    const int expected = fixture.view->CountResults();
    fixture.view.reset();
    sqlite3* db = nullptr;
    sqlite3_open(FileFor((int) state.range(0)).c_str(), &db);
    std::vector<int64_t> rows;
    for(auto _ : state)
    {
        // clear keeps the capacity, so later iterations hardly pay for allocation.
        rows.clear();
        sqlite3_stmt* statement = nullptr;
        // Preparing inside the loop makes parsing and planning the SQL part of the anchor's time.
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        while(sqlite3_step(statement) == SQLITE_ROW)
            rows.push_back(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(rows.data());
    }
    // Checks the rows of the last iteration only. A statement that failed would leave the list
    // empty and be caught here as well.
    if((int) rows.size() != expected)
        state.SkipWithError("the anchor found other rows");
    sqlite3_close(db);
}

void ViewReadPage(benchmark::State& state)
{
    Fixture fixture((int) state.range(0));
    BenchmarkSupport::ReadMiddlePage(state, *fixture.view);
}

void AnchorReadPage(benchmark::State& state)
{
    Fixture fixture((int) state.range(0));
    const std::string sql = fixture.PageStatement();
    fixture.view.reset();
    sqlite3* db = nullptr;
    sqlite3_open(FileFor((int) state.range(0)).c_str(), &db);
    std::vector<std::string> texts;
    std::vector<int64_t> numbers;
    for(auto _ : state)
    {
        texts.clear();
        numbers.clear();
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        while(sqlite3_step(statement) == SQLITE_ROW)
            for(int column = 0; column < sqlite3_column_count(statement); ++column)
            {
                // The type is asked for first, because reading a column as text may convert it.
                // Everything but integers is read as text, and a NULL column gives a null pointer
                // and is skipped.
                if(sqlite3_column_type(statement, column) == SQLITE_INTEGER)
                    numbers.push_back(sqlite3_column_int64(statement, column));
                else if(const unsigned char* text = sqlite3_column_text(statement, column))
                    texts.emplace_back(reinterpret_cast<const char*>(text));
            }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(texts.data());
    }
    sqlite3_close(db);
}

std::vector<int64_t> SomeRowsOf(Orvane::SoundDatabaseView& view, int count)
{
    std::vector<int64_t> rows;
    // The fixed seed makes both lookup benchmarks search for the same ids in the same order.
    std::mt19937 random(5);
    const int size = view.CountResults();
    for(int i = 0; i < count; ++i)
        rows.push_back(view.GetRowIDOfIndex((int) (random() % (unsigned) size)));
    return rows;
}

void ViewIndexOfRowId(benchmark::State& state)
{
    Fixture fixture(100000);
    const std::vector<int64_t> rows = SomeRowsOf(*fixture.view, 10000);
    for(auto _ : state)
    {
        int64_t sum = 0;
        for(int64_t row : rows)
            sum += fixture.view->GetIndexOfRowID(row);
        // Using the sum keeps the compiler from dropping the lookups.
        benchmark::DoNotOptimize(sum);
    }
}

void AnchorIndexOfRowId(benchmark::State& state)
{
    Fixture fixture(100000);
    const std::vector<int64_t> rows = SomeRowsOf(*fixture.view, 10000);
    std::unordered_map<int64_t, int> indexOfRow;
    for(int i = 0; i < fixture.view->CountResults(); ++i)
        indexOfRow.emplace(fixture.view->GetRowIDOfIndex(i), i);
    for(auto _ : state)
    {
        int64_t sum = 0;
        // at throws for an unknown id, which cannot happen here, since the map covers every index
        // of the view that supplied the ids.
        for(int64_t row : rows)
            sum += indexOfRow.at(row);
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(ViewRebuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(AnchorRebuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ViewReadPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnchorReadPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// These two take no argument, as their row count is fixed in the functions.
BENCHMARK(ViewIndexOfRowId)->Unit(benchmark::kMillisecond);
BENCHMARK(AnchorIndexOfRowId)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    return BenchmarkSupport::RunInTemporaryFolder(argc, argv, "quarvel-view-bench", sFolder,
                                                  []
                                                  {
                                                      CreateFile(10000);
                                                      CreateFile(100000);
                                                  });
}
