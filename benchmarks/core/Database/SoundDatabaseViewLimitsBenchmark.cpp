// A sound database view over 100,000 rows given the largest conditions of each kind that it takes (lists of 1,000
// tags, tag groups, instruments and additional types, queried as one term over a table of their patterns; a keyword
// whose LIKE pattern is as long as SQLite allows; 2,000 sort keys, 17 of them distinct; 2,001 read columns), each
// next to its anchor: the same view with a one-term condition of the same kind. A search and a sort are timed as the
// rebuild of the view's row ids (CountResults after a change), the read columns as the read of a 50-record page.
// A list's cost grows with its length (one LIKE per value and row, as when it is written term by term), so the
// 5,000 instruments or types a view takes as well cost about five times the 1,000 timed here.

#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseView.h"
#include "Database/SoundLibrary.h"

#include "StoredSounds.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace
{
namespace BenchDb = VelkProtocolMessage::SoundDatabase;
using Search = BenchDb::SearchCondition;
using Sort = BenchDb::SortCondition;

constexpr int kRows = 100000;
std::filesystem::path sFolder;

std::string File()
{
    return (sFolder / "sounds.db").string();
}

void CreateFile()
{
    std::mt19937 random(41);
    BenchmarkSupport::WriteDatabaseFile(
        File(), kRows,
        [&](int i, BenchDb::Record& record)
        {
            const char* words[] = {"Warm", "Pad", "Bright", "Lead", "Soft", "Bass", "Glass", "Strings"};
            const char* tags[] = {"Dark", "Soft", "Fast", "Bright"};
            const char* mains[] = {"Keys", "Strings", "Brass", "Bass"};
            record.set_data_type((BenchDb::DataType)(1 + i % 8));
            VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
            info.set_name(std::string(words[random() % 8]) + " " + words[random() % 8] + " " + std::to_string(i));
            info.add_tag(tags[random() % 4]);
            info.add_tag(tags[random() % 4]);
            info.add_genre("Ambient");
            info.add_instrument_main_category(mains[random() % 4]);
            info.add_additional_type(words[random() % 8]);
            info.set_author("Author " + std::to_string(i % 50));
            info.set_rating(random() % 6);
        });
}

struct Conditions
{
    Search search;
    Sort sort;
    google::protobuf::RepeatedField<int> columns;
};

// `count` values that match no row, then one that does.
void AddValues(int count, const std::string& last, const std::function<void(const std::string&)>& add)
{
    for(int i = 0; i < count - 1; ++i)
        add("none " + std::to_string(i));
    add(last);
}

Conditions TagGroup(int tags)
{
    Conditions c;
    auto* group = c.search.add_tag_group();
    AddValues(tags, "Soft", [&](const std::string& tag) { group->add_tag(tag); });
    return c;
}

Conditions TagGroups(int groups)
{
    Conditions c;
    AddValues(groups, "",
              [&](const std::string& tag)
              {
                  auto* group = c.search.add_tag_group();
                  group->add_tag("Soft");
                  if(!tag.empty())
                      group->add_tag(tag);
              });
    return c;
}

Conditions Instruments(int count)
{
    Conditions c;
    AddValues(count, "Strings", [&](const std::string& main) { c.search.add_instrument()->set_main_category(main); });
    return c;
}

Conditions AdditionalTypes(int count)
{
    Conditions c;
    AddValues(count, "Pad", [&](const std::string& type) { c.search.add_additional_type(type); });
    return c;
}

Conditions ExcludedTypes(int count)
{
    Conditions c;
    AddValues(count, "Pad", [&](const std::string& type) { c.search.add_exclude_additional_type(type); });
    return c;
}

// The keyword "Pad", padded with "%" to the length (49,998 bytes make the longest contains-pattern SQLite takes).
Conditions Keyword(size_t length)
{
    Conditions c;
    c.search.set_keyword("Pad" + std::string(length - 3, '%'));
    return c;
}

Conditions SortKeys(int count)
{
    Conditions c;
    for(int k = 0; k < count; ++k)
    {
        auto* key = c.sort.add_sort_key_order();
        key->set_key((Sort::Key)(k % 17 == 0 ? Sort::KEY_NAME : k % 17 == 1 ? Sort::KEY_DATA_TYPE : k % 17));
        key->set_order(k % 2 ? Sort::ORDER_DESCENDING : Sort::ORDER_ASCENDING);
    }
    return c;
}

Conditions ReadColumns(int count)
{
    Conditions c;
    for(int k = 0; k < count; ++k)
        c.columns.Add(k % 29);
    return c;
}

struct Fixture
{
    explicit Fixture(const Conditions& conditions)
    {
        database.OpenTable(File(), false, false);
        view = std::make_unique<Orvane::SoundDatabaseView>(database, nullptr, conditions.columns, conditions.sort,
                                                           conditions.search);
    }
    ~Fixture() { view.reset(); }

    Orvane::SoundDatabase database;
    std::unique_ptr<Orvane::SoundDatabaseView> view;
};

void Rebuild(benchmark::State& state, const Conditions& conditions)
{
    Fixture fixture(conditions);
    int count = 0;
    for(auto _ : state)
    {
        fixture.view->SoundLibrarySoundChanged(nullptr, Orvane::SparseSet<int64_t>()); // marks it for a rebuild
        count = fixture.view->CountResults();
        benchmark::DoNotOptimize(count);
    }
    state.counters["rows in view"] = count;
    state.counters["statement bytes"] = (double) fixture.view->GetRowIdStatement().size();
}

void ReadPage(benchmark::State& state, const Conditions& conditions)
{
    Fixture fixture(conditions);
    BenchmarkSupport::ReadMiddlePage(state, *fixture.view);
}

#define VIEW_PAIR(function, name, largest, anchor)                                                                     \
    BENCHMARK_CAPTURE(function, name, largest)->Unit(benchmark::kMillisecond)->MinTime(0.5);                           \
    BENCHMARK_CAPTURE(function, name##_anchor, anchor)->Unit(benchmark::kMillisecond)->MinTime(0.5)

VIEW_PAIR(Rebuild, tag_group_of_1000_tags, TagGroup(1000), TagGroup(1));
// The longest list written term by term, and the shortest queried over a table: the cost of a tag either way.
VIEW_PAIR(Rebuild, tag_group_of_100_tags_written, TagGroup(100), TagGroup(1));
VIEW_PAIR(Rebuild, tag_group_of_101_tags_in_a_table, TagGroup(101), TagGroup(1));
VIEW_PAIR(Rebuild, tag_groups_1000, TagGroups(1000), TagGroups(1));
VIEW_PAIR(Rebuild, instruments_1000, Instruments(1000), Instruments(1));
VIEW_PAIR(Rebuild, additional_types_1000, AdditionalTypes(1000), AdditionalTypes(1));
VIEW_PAIR(Rebuild, excluded_additional_types_1000, ExcludedTypes(1000), ExcludedTypes(1));
VIEW_PAIR(Rebuild, keyword_of_49998_bytes, Keyword(49998), Keyword(3));
VIEW_PAIR(Rebuild, sort_keys_2000, SortKeys(2000), SortKeys(1));
VIEW_PAIR(ReadPage, read_columns_2001, ReadColumns(2001), ReadColumns(1));
} // namespace

int main(int argc, char** argv)
{
    return BenchmarkSupport::RunInTemporaryFolder(argc, argv, "quarvel-view-limits-bench", sFolder,
                                                  [] { CreateFile(); });
}
