/*
 * Checks a view that turns search, sort and column conditions into SQL over the Sounds table,
 * keeps the resulting row ids and reads records by position. Most tests write rows through a
 * fixture, build a view from protobuf conditions and compare the SQL text as well as the rows, so
 * new wording in a statement fails here even when the rows stay right. A second group attaches the
 * view to a tree of list objects, whose item values supply the row ids in place of a query. The
 * last group holds a query inside SQLite on one thread while other calls run beside it. Changes
 * reach a view through notifications or its Changed calls, and the next query rebuilds the rows;
 * teardown releases held queries and drops views before what they use.
 */
#include "Database/SoundDatabaseView.h"
#include "Database/SoundDatabaseViewStatements.h"

#include "core/Database/HeldLike.h"
#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Object/ObjectTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Orvane::SoundDatabaseView;
using Orvane::SoundDatabaseViewBase;
using Orvane::SparseSet;
using Orvane::DatabaseTest::StatementLog;
namespace ViewTestDb = VelkProtocolMessage::SoundDatabase;
using Search = ViewTestDb::SearchCondition;
using Sort = ViewTestDb::SortCondition;

namespace
{
// The twelve keyword-searchable columns, each compared with the pattern.
std::string AllKeywordColumns(const std::string& literal)
{
    // The order counts, because the tests compare the whole statement as text: a column moved here
    // must move in the view's statement too.
    const char* names[] = {"Name",
                           "Genre",
                           "InstrumentMainCategory",
                           "InstrumentSubCategory",
                           "Author",
                           "SongTitle",
                           "SongArtist",
                           "Tag",
                           "Collection",
                           "Note",
                           "Product",
                           "AdditionalType"};
    std::string text = "(";
    // The text holds just the opening bracket before the first column, so a size above 1 means
    // that a term is already there and needs " OR " before the next. The literal comes with its
    // quotes and wildcards, which gives "(Name LIKE '%pad%' OR Genre LIKE '%pad%' ...)".
    for(const char* name : names)
        text += std::string(text.size() > 1 ? " OR " : "") + name + " LIKE " + literal;
    return text + ")";
}

SparseSet<int64_t> MetaRowsOf(int64_t row)
{
    SparseSet<int64_t> rows;
    rows.AddSortedValue(row);
    return rows;
}

// Counts the notifications of a view. The counter is atomic, so an update told on another thread
// can be counted without a lock.
class ViewListener : public SoundDatabaseViewBase::Listener
{
public:
    void SoundDatabaseViewUpdated(SoundDatabaseViewBase*) override { ++updates; }
    std::atomic<int> updates{0};
};

class SoundDatabaseViewTest : public Orvane::DatabaseTest::SoundLibraryFixture
{
protected:
    // The tests fill this by position, so a field added or moved here shifts the values of the
    // braced rows below it in the tests. The lists stand for repeated fields of the record, the
    // scalars for single ones.
    struct Sound
    {
        const char* name;
        ViewTestDb::DataType type;
        std::vector<std::string> genre, main, sub, tags, additional;
        uint32_t rating;
        bool writeProtected;
        uint32_t color;
        const char* collection;
        const char* product;
        const char* note;
        bool inProgramBank;
        uint32_t bankAndProgram;
    };

    // Copies the description field by field into a protobuf record and stores it through the
    // fixture. The result is the row id, which the list and index tests compare with what a view
    // returns.
    int64_t Add(const Sound& sound)
    {
        ViewTestDb::Record record;
        record.set_data_type(sound.type);
        VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
        info.set_name(sound.name);
        for(const auto& text : sound.genre)
            info.add_genre(text);
        for(const auto& text : sound.main)
            info.add_instrument_main_category(text);
        for(const auto& text : sound.sub)
            info.add_instrument_sub_category(text);
        for(const auto& text : sound.tags)
            info.add_tag(text);
        for(const auto& text : sound.additional)
            info.add_additional_type(text);
        info.set_rating(sound.rating);
        info.set_write_protected(sound.writeProtected);
        info.set_color_ahsv(sound.color);
        info.set_collection_name(sound.collection);
        info.set_product(sound.product);
        info.set_note(sound.note);
        info.set_is_in_program_bank(sound.inProgramBank);
        info.set_bank_and_program(sound.bankAndProgram);
        return AddRecord(record);
    }

    // Rows named "0", "1", ... in row order.
    std::vector<int64_t> AddNumberedRows(int count)
    {
        // The rating equals the number in the name, so a sort by descending rating gives the exact
        // reverse of row order. Numbering starts at 0 in each call, so a second call adds names
        // that exist already.
        std::vector<int64_t> rows;
        for(int i = 0; i < count; ++i)
        {
            ViewTestDb::Record record;
            record.mutable_info()->set_name(std::to_string(i));
            record.mutable_info()->set_rating((uint32_t) i);
            rows.push_back(AddRecord(record));
        }
        return rows;
    }

    // Builds a view on the fixture's database. Without a sound list it queries the Sounds table;
    // with one it follows the list's items. Columns are plain ints so that a test can pass numbers
    // that name no column.
    std::unique_ptr<SoundDatabaseView> MakeView(const Search& search = Search(), const Sort& sort = Sort(),
                                                std::vector<int> columns = {}, Orvane::Object* soundList = nullptr)
    {
        google::protobuf::RepeatedField<int> readColumns(columns.begin(), columns.end());
        return std::make_unique<SoundDatabaseView>(*database, soundList, readColumns, sort, search);
    }

    static std::vector<std::string> NamesOf(const google::protobuf::RepeatedPtrField<ViewTestDb::Record>& records)
    {
        std::vector<std::string> names;
        for(const auto& record : records)
            names.push_back(record.info().name());
        return names;
    }

    std::vector<std::string> NamesInView(SoundDatabaseView& view)
    {
        google::protobuf::RepeatedPtrField<ViewTestDb::Record> records;
        // Reads up to 100 records from position 0, more than the tests using this helper expect to
        // see, so the names stand for the whole view in its order.
        view.ReadRecords(records, 100, 0);
        return NamesOf(records);
    }
};

// Runs each condition twice over: the SQL text must match exactly, and the names it selects from
// five fixed rows must come in the expected order. The text catches a changed clause that happens
// to select the same rows, the names catch a clause that SQLite reads differently than intended.
TEST_F(SoundDatabaseViewTest, ConditionsGiveTheirStatementsAndSelectTheirRows)
{
    Add({"Pad Warm",
         ViewTestDb::DATA_TYPE_PROGRAM,
         {"Rock"},
         {"Synth"},
         {"Pad"},
         {"Rock'n'Roll", "Soft"},
         {"A"},
         3,
         false,
         1,
         "Factory",
         "",
         "",
         false,
         0});
    Add({"pad",
         ViewTestDb::DATA_TYPE_PERFORMANCE,
         {"Rock", "Pop"},
         {"Strings"},
         {"Solo"},
         {"Dark"},
         {"B"},
         4,
         true,
         2,
         "User",
         "Corvelle",
         "",
         true,
         5});
    Add({"Bass",
         ViewTestDb::DATA_TYPE_PROGRAM,
         {"Jazz"},
         {"Bass"},
         {},
         {"Fast"},
         {},
         1,
         false,
         0,
         "",
         "",
         "great pad",
         true,
         2});
    Add({"Lead",
         ViewTestDb::DATA_TYPE_MULTISAMPLE,
         {"Rock"},
         {"Brass"},
         {"Solo"},
         {},
         {"A", "B"},
         0,
         true,
         3,
         "Factory",
         "",
         "",
         false,
         0});
    Add({"Padded", ViewTestDb::DATA_TYPE_PERFORMANCE, {}, {}, {}, {"Soft"}, {}, 5, false, 0, "", "", "", false, 0});

    // The three helpers below return setters for the case table. They take enum values as int and
    // cast them, so that a case can pass a number outside the enum, such as column 77, operator 42
    // or sort key 99, and show what the view falls back to.
    const auto keyword = [](const char* text, int column, int option)
    {
        return [=](Search& search, Sort&)
        {
            search.set_keyword(text);
            search.set_column_to_search((ViewTestDb::Column) column);
            search.set_keyword_search_option((Search::KeywordSearchOption) option);
        };
    };
    const auto rating = [](uint32_t value, int comparison)
    {
        return [=](Search& search, Sort&)
        {
            search.mutable_rating()->set_rating(value);
            search.mutable_rating()->set_comparison_operator((Search::IntOperator) comparison);
        };
    };
    const auto sortBy = [](int key, int order)
    {
        return [=](Search&, Sort& sort)
        {
            auto* entry = sort.add_sort_key_order();
            entry->set_key((Sort::Key) key);
            entry->set_order((Sort::Order) order);
        };
    };
    // Row id is the last sort term in the cases below, which makes the order of rows with equal
    // keys definite and the expected lists stable.
    const std::string byId = " ORDER BY ID ASC";

    struct Case
    {
        const char* name;
        std::function<void(Search&, Sort&)> set;
        std::string where; // "" for none
        std::string order;
        std::vector<std::string> rows;
    };
    // LIKE ignores ASCII case while = does not, and the row names are chosen to tell them apart.
    // List values are matched with a closing semicolon: '%Rock;%' finds a whole value in
    // "Rock;Pop;" and would not find "Rocker;". This is also why the keyword 'pad' without
    // wildcards misses the row "Pad Warm", although its sub category is "Pad".
    const Case cases[] = {
        {"default", [](Search&, Sort&) {}, "", byId, {"Pad Warm", "pad", "Bass", "Lead", "Padded"}},
        {"types and genre",
         [](Search& s, Sort&)
         {
             // Conditions of different kinds are joined by AND. "Lead" has the genre Rock as well,
             // but its type is multisample, so the list of types drops it.
             s.add_data_type(ViewTestDb::DATA_TYPE_PROGRAM);
             s.add_data_type(ViewTestDb::DATA_TYPE_PERFORMANCE);
             s.set_genre("Rock");
         },
         "DataType IN (4,5) AND Genre LIKE '%Rock;%'",
         byId,
         {"Pad Warm", "pad"}},
        {"keyword over all columns",
         keyword("pad", ViewTestDb::COLUMN_ID, 0),
         AllKeywordColumns("'%pad%'"),
         byId,
         {"Pad Warm", "pad", "Bass", "Padded"}},
        {"keyword on an unsearchable column",
         keyword("pad", ViewTestDb::COLUMN_RATING, 3),
         AllKeywordColumns("'pad'"),
         byId,
         {"pad"}},
        {"keyword on an unknown column",
         keyword("pad", 77, 1),
         AllKeywordColumns("'pad%'"),
         byId,
         {"Pad Warm", "pad", "Padded"}},
        {"name matches exactly", keyword("pad", ViewTestDb::COLUMN_NAME, 3), "Name = 'pad'", byId, {"pad"}},
        {"name starts with",
         keyword("pad", ViewTestDb::COLUMN_NAME, 1),
         "Name LIKE 'pad%'",
         byId,
         {"Pad Warm", "pad", "Padded"}},
        {"name ends with", keyword("pad", ViewTestDb::COLUMN_NAME, 2), "Name LIKE '%pad'", byId, {"pad"}},
        {"rating greater", rating(3, 2), "Rating > 3", byId, {"pad", "Padded"}},
        {"rating equal", rating(3, 0), "Rating == 3", byId, {"Pad Warm"}},
        {"rating at most", rating(1, 5), "Rating <= 1", byId, {"Bass", "Lead"}},
        {"rating, unknown operator", rating(3, 42), "Rating == 3", byId, {"Pad Warm"}},
        {"not write protected",
         [](Search& s, Sort&) { s.mutable_write_protected()->set_write_protected(false); },
         "WriteProtected == 0",
         byId,
         {"Pad Warm", "Bass", "Padded"}},
        {"write protection differs",
         [](Search& s, Sort&)
         {
             // No operator is set in the case before, which gives "== 0"; here the operator is
             // explicit and gives "!= 1". With a flag of 0 or 1 both select the same three rows,
             // so the text alone tells the two cases apart.
             s.mutable_write_protected()->set_write_protected(true);
             s.mutable_write_protected()->set_comparison_operator(Search::INT_OPERATOR_NOT_EQUAL_TO);
         },
         "WriteProtected != 1",
         byId,
         {"Pad Warm", "Bass", "Padded"}},
        {"sub category only",
         [](Search& s, Sort&) { s.add_instrument()->set_sub_category("Solo"); },
         "((InstrumentSubCategory LIKE '%Solo;%'))",
         byId,
         {"pad", "Lead"}},
        {"both categories, empty entry skipped",
         [](Search& s, Sort&)
         {
             // Within one entry the two categories are joined by AND, and the entries by OR. "pad"
             // matches Strings with Solo and "Bass" matches the last entry; "Lead" has Solo but
             // Brass, so it matches neither. The empty first entry must leave no empty brackets,
             // which would be invalid SQL.
             s.add_instrument();
             auto* entry = s.add_instrument();
             entry->set_main_category("Strings");
             entry->set_sub_category("Solo");
             s.add_instrument()->set_main_category("Bass");
         },
         "((InstrumentMainCategory LIKE '%Strings;%' AND InstrumentSubCategory LIKE '%Solo;%') OR "
         "(InstrumentMainCategory LIKE '%Bass;%'))",
         byId,
         {"pad", "Bass"}},
        {"only empty entries add nothing",
         [](Search& s, Sort&)
         {
             // An entry without values puts no limit on the search. If it became a condition that
             // nothing meets, a client sending an empty entry would get an empty list instead of
             // the five rows.
             s.add_instrument();
             s.add_tag_group();
         },
         "",
         byId,
         {"Pad Warm", "pad", "Bass", "Lead", "Padded"}},
        {"additional types",
         [](Search& s, Sort&)
         {
             // Several additional types widen the search: "Pad Warm" has A, "pad" has B and "Lead"
             // has both, yet "Lead" appears once. Excluded types in the next case use NOT LIKE,
             // which also keeps rows that have no additional type.
             s.add_additional_type("A");
             s.add_additional_type("B");
         },
         "(AdditionalType LIKE '%A;%' OR AdditionalType LIKE '%B;%')",
         byId,
         {"Pad Warm", "pad", "Lead"}},
        {"excluded additional type",
         [](Search& s, Sort&) { s.add_exclude_additional_type("A"); },
         "(AdditionalType NOT LIKE '%A;%')",
         byId,
         {"pad", "Bass", "Padded"}},
        {"tag with apostrophes",
         [](Search& s, Sort&) { s.add_tag_group()->add_tag("Rock'n'Roll"); },
         "((Tag LIKE '%Rock''n''Roll;%'))",
         byId,
         {"Pad Warm"}},
        {"tag groups",
         [](Search& s, Sort&)
         {
             // Tags inside a group are alternatives, while the groups must hold together. "Pad
             // Warm" has Soft and Rock'n'Roll; "pad" passes the first group through Dark and
             // "Padded" through Soft, but both fail the last one. The empty group in the middle
             // adds no term, and the apostrophes are doubled as SQL literals require.
             auto* group = s.add_tag_group();
             group->add_tag("Soft");
             group->add_tag("Dark");
             s.add_tag_group();
             s.add_tag_group()->add_tag("Rock'n'Roll");
         },
         "((Tag LIKE '%Soft;%' OR Tag LIKE '%Dark;%') AND (Tag LIKE '%Rock''n''Roll;%'))",
         byId,
         {"Pad Warm"}},
        {"colours, collections, product",
         [](Search& s, Sort&)
         {
             // Colours and collections are compared as whole values with IN, so they need no
             // wildcards or semicolons. No row has the collection O'Brien; it is there for its
             // apostrophe, which must be doubled in the list.
             s.add_color(1);
             s.add_color(3);
             s.add_collection_name("Factory");
             s.add_collection_name("O'Brien");
         },
         "Color IN (1,3) AND Collection IN ('Factory','O''Brien')",
         byId,
         {"Pad Warm", "Lead"}},
        {"product", [](Search& s, Sort&) { s.set_product("Corvelle"); }, "Product='Corvelle'", byId, {"pad"}},
        {"name descending",
         sortBy(Sort::KEY_NAME, Sort::ORDER_DESCENDING),
         "",
         " ORDER BY Name COLLATE NOCASE DESC, ID ASC",
         {"Padded", "Pad Warm", "pad", "Lead", "Bass"}},
        {"bank and program",
         sortBy(Sort::KEY_BANK_AND_PROGRAM, Sort::ORDER_DEFAULT),
         "",
         " ORDER BY IsInProgramBank DESC, BankAndProgram ASC, ID ASC",
         {"Bass", "pad", "Pad Warm", "Lead", "Padded"}},
        {"instrument category, unknown key ignored",
         [&](Search& s, Sort& sort)
         {
             // The unknown key comes first, so the known key after it must still produce its
             // terms. One instrument key gives two terms, main then sub category. "Padded" has no
             // category and sorts first; the rest follow as Bass, Brass, Strings, Synth.
             sortBy(99, Sort::ORDER_DESCENDING)(s, sort);
             sortBy(Sort::KEY_INSTRUMENT_CATEGORY, Sort::ORDER_ASCENDING)(s, sort);
         },
         "",
         " ORDER BY InstrumentMainCategory COLLATE NOCASE ASC, InstrumentSubCategory COLLATE NOCASE ASC, ID ASC",
         {"Padded", "Bass", "Lead", "pad", "Pad Warm"}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Search search;
        Sort sort;
        // The conditions are filled before the view is made, because the constructor receives them
        // and the statement is read straight after it, before a query has run.
        c.set(search, sort);
        auto view = MakeView(search, sort);
        EXPECT_EQ(view->GetRowIdStatement(),
                  "SELECT rowid FROM Sounds" + (c.where.empty() ? "" : " WHERE " + c.where) + c.order);
        EXPECT_EQ(view->GetOrderClause(), c.order);
        // The sort by name shows why NOCASE matters here: descending by bytes would put the
        // lower-case "pad" first, while the expected order puts it after "Padded" and "Pad Warm".
        EXPECT_EQ(NamesInView(*view), c.rows);
    }
}

// A list long enough to be queried as one term over a table of its patterns finds the rows its short form finds,
// whatever bytes its values hold.
TEST_F(SoundDatabaseViewTest, LongListsFindTheRowsOfTheirShortForm)
{
    // The apostrophe also ends the \xff escape in the C++ literal: a d straight after it would be
    // read as a further hex digit. The byte 0xff is not valid UTF-8, so a step that checks or
    // converts the text would lose this value.
    const std::string odd = "Q\"\\\x01\xff'd"; // what a JSON string and an SQL literal must escape
    Add({"Odd",
         ViewTestDb::DATA_TYPE_PROGRAM,
         {},
         {"Keys"},
         {"Odd\"\\"},
         {odd},
         {odd},
         0,
         false,
         0,
         "",
         "",
         "",
         false,
         0});
    Add({"Soft",
         ViewTestDb::DATA_TYPE_PROGRAM,
         {},
         {"Strings"},
         {"Solo"},
         {"Soft"},
         {"A"},
         0,
         false,
         0,
         "",
         "",
         "",
         false,
         0});
    // A row without tags, categories or types. It must stay out of the positive lists and remain
    // in the result of the excluding one.
    Add({"Plain", ViewTestDb::DATA_TYPE_PROGRAM, {}, {}, {}, {}, {}, 0, false, 0, "", "", "", false, 0});

    struct Case
    {
        const char* name;
        std::function<void(Search&, const std::vector<std::string>& fillers)> set; // the fillers match no row
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"one tag group",
         [&](Search& s, const std::vector<std::string>& fillers)
         {
             // The two values that match come after the fillers, so a list cut short at its limit
             // would lose them and fail the case.
             auto* group = s.add_tag_group();
             for(const std::string& filler : fillers)
                 group->add_tag(filler);
             group->add_tag("Soft");
             group->add_tag(odd);
         },
         {"Odd", "Soft"}},
        {"tag groups, each needed",
         [&](Search& s, const std::vector<std::string>& fillers)
         {
             // Each filler group accepts both "Odd" and "Soft", and the last group accepts "Soft"
             // alone. "Odd" therefore drops out only if the last group is applied as a condition
             // of its own; groups merged into one list would let it through.
             for(const std::string& filler : fillers)
             {
                 auto* group = s.add_tag_group();
                 group->add_tag(filler);
                 group->add_tag(odd);
                 group->add_tag("Soft");
             }
             s.add_tag_group()->add_tag("Soft");
         },
         {"Soft"}},
        {"instruments",
         [&](Search& s, const std::vector<std::string>& fillers)
         {
             // The fillers are entries with a main category alone, followed by one with both
             // categories and one with a sub category alone. The long form must keep these three
             // shapes apart: the Strings and Solo entry finds "Soft", the last one finds "Odd".
             for(const std::string& filler : fillers)
                 s.add_instrument()->set_main_category(filler);
             auto* both = s.add_instrument();
             both->set_main_category("Strings");
             both->set_sub_category("Solo");
             s.add_instrument()->set_sub_category("Odd\"\\");
         },
         {"Odd", "Soft"}},
        {"additional types",
         [&](Search& s, const std::vector<std::string>& fillers)
         {
             for(const std::string& filler : fillers)
                 s.add_additional_type(filler);
             s.add_additional_type("A");
             s.add_additional_type(odd);
         },
         {"Odd", "Soft"}},
        {"excluded additional types",
         [&](Search& s, const std::vector<std::string>& fillers)
         {
             // Here the fillers must all be absent from a row for it to stay, which they are, so
             // the last value alone decides and removes "Odd". "Soft" has the type A, which is not
             // excluded.
             for(const std::string& filler : fillers)
                 s.add_exclude_additional_type(filler);
             s.add_exclude_additional_type(odd);
         },
         {"Soft", "Plain"}},
    };
    // With 98 fillers, a tag group, the instruments and the additional types reach exactly 100
    // values, as each adds two of its own: the longest list still written term by term. With 5000
    // the statement must take the other form. The expected rows are the same for the three sizes.
    for(const Case& c : cases)
        for(const int fillers : {0, 98, 5000}) // up to 100 values written term by term
        {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(fillers) + " more values");
            std::vector<std::string> values;
            for(int i = 0; i < fillers; ++i)
                values.push_back("none " + std::to_string(i));
            Search search;
            c.set(search, values);
            auto view = MakeView(search);
            EXPECT_EQ(NamesInView(*view), c.rows);
            // Searching backwards from position 0 can match at the start alone, so this asks
            // whether the statement begins with "WITH ", the form that carries the patterns in a
            // table.
            EXPECT_EQ(view->GetRowIdStatement().rfind("WITH ", 0) == 0, fillers == 5000) << view->GetRowIdStatement();
        }
}

// Repeats add nothing to a query: a view given 2,000 sort keys, 2,001 read columns or 2,000 copies of a tag builds
// the statements of the distinct ones, which SQLite runs.
TEST_F(SoundDatabaseViewTest, RepeatedSortKeysReadColumnsAndValuesAreQueriedOnce)
{
    AddNumberedRows(5);
    Sort repeated, once;
    for(int k = 0; k < 2000; ++k)
    {
        auto* key = repeated.add_sort_key_order();
        // The keys run from 16 down to 0 and start again every 17 steps. As 17 is odd, a key comes
        // back with the opposite direction: key 16 is ascending at k = 0 and descending at k = 17.
        // The second sort takes the first 17 entries, so equal statements mean that the first
        // direction given for a key wins.
        key->set_key((Sort::Key)(16 - k % 17));
        key->set_order(k % 2 ? Sort::ORDER_DESCENDING : Sort::ORDER_ASCENDING);
        if(k < 17)
            *once.add_sort_key_order() = *key;
    }
    std::vector<int> manyColumns, columns;
    for(int k = 0; k < 2001; ++k)
        manyColumns.push_back(28 - k % 29);
    columns.assign(manyColumns.begin(), manyColumns.begin() + 29);
    Search manyTags, oneTag;
    for(int k = 0; k < 2000; ++k)
        manyTags.add_tag_group()->add_tag("Soft");
    oneTag.add_tag_group()->add_tag("Soft");

    auto repeatedView = MakeView(manyTags, repeated, manyColumns);
    auto view = MakeView(oneTag, once, columns);
    EXPECT_EQ(repeatedView->GetRowIdStatement(), view->GetRowIdStatement());
    EXPECT_EQ(repeatedView->GetRecordStatement(), view->GetRecordStatement());
    // The numbered rows have no tags, so the search would find nothing to compare. Clearing it
    // leaves the sort keys and read columns in force, and the Changed call makes the view take up
    // the edited condition.
    repeatedView->searchCondition.Clear();
    repeatedView->SearchConditionChanged();
    view->searchCondition.Clear();
    view->SearchConditionChanged();
    google::protobuf::RepeatedPtrField<ViewTestDb::Record> got, expected;
    repeatedView->ReadRecords(got, 10, 0);
    view->ReadRecords(expected, 10, 0);
    ASSERT_EQ(got.size(), 5);
    for(int i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].DebugString(), expected[i].DebugString());
}

// Each bound is SQLite's own: a condition just within it runs, one just beyond is refused, naming its length, and
// SQLite would indeed refuse it.
TEST_F(SoundDatabaseViewTest, ConditionsWithinSQLitesLimitsRunAndThoseBeyondAreRefusedWithTheirLength)
{
    namespace Limits = Orvane::SoundDatabaseViewStatements;
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
    // A new limit of -1 leaves SQLite's setting alone and returns the current one. The view's
    // constants must agree with it; a library built with other limits fails here first, before the
    // cases below give less direct errors.
    EXPECT_EQ(sqlite3_limit(connection, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1), (int) Limits::LongestLikePattern);
    EXPECT_EQ(sqlite3_limit(connection, SQLITE_LIMIT_SQL_LENGTH, -1), (int) Limits::LongestStatement);
    EXPECT_EQ(sqlite3_limit(connection, SQLITE_LIMIT_EXPR_DEPTH, -1), 1000);
    sqlite3_close(connection);
    // SQLite checks the length of a LIKE pattern when the function runs on a row, so an empty
    // table would let patterns that are too long pass. Two rows are enough to make the refused
    // searches throw.
    AddNumberedRows(2);

    // Builds the expected message. The first number is the length of the value as given, the
    // second that of the pattern made from it, so a mistake in counting the added wildcards shows
    // in the text.
    const auto refusal = [](const char* what, size_t text, size_t pattern)
    {
        return std::string("its ") + what + " of " + std::to_string(text) + " bytes makes a LIKE pattern of " +
               std::to_string(pattern) + " bytes, which exceeds the limit of 50000 bytes";
    };
    const auto keyword = [](size_t length, int column, int option)
    {
        return [=](Search& s)
        {
            s.set_keyword(std::string(length, 'k'));
            s.set_column_to_search((ViewTestDb::Column) column);
            s.set_keyword_search_option((Search::KeywordSearchOption) option);
        };
    };
    // A long list, so that a value's pattern goes into the table of patterns.
    const auto tagAmong = [](size_t length)
    {
        // With 200 short tags and the long one, the group has 201 values and is past the 100 that
        // are written term by term.
        return [=](Search& s)
        {
            auto* group = s.add_tag_group();
            for(int k = 0; k < 200; ++k)
                group->add_tag("t" + std::to_string(k));
            group->add_tag(std::string(length, 't'));
        };
    };
    struct Case
    {
        const char* name;
        std::function<void(Search&)> set;
        std::string refusal;
    };
    // The bound moves with the characters added to the value. A contained keyword gets two
    // wildcards, so 49998 bytes make 50000 and still run, while 49999 make 50001. A keyword at the
    // start gets one, and an exact one none. List values get "%", ";" and "%", so 49997 is the
    // longest. An exact name is compared with =, which makes no pattern, so 1 MiB runs.
    const Case cases[] = {
        {"keyword contained, just within", keyword(49998, ViewTestDb::COLUMN_ID, 0), ""},
        {"keyword contained, just beyond", keyword(49999, ViewTestDb::COLUMN_ID, 0), refusal("keyword", 49999, 50001)},
        {"name starts with, just within", keyword(49999, ViewTestDb::COLUMN_NAME, 1), ""},
        {"name starts with, just beyond", keyword(50000, ViewTestDb::COLUMN_NAME, 1), refusal("keyword", 50000, 50001)},
        {"keyword exactly in every column, just within", keyword(50000, ViewTestDb::COLUMN_ID, 3), ""},
        {"keyword exactly in every column, just beyond", keyword(50001, ViewTestDb::COLUMN_ID, 3),
         refusal("keyword", 50001, 50001)},
        {"name equal to 1 MiB (no pattern)", keyword(1 << 20, ViewTestDb::COLUMN_NAME, 3), ""},
        {"genre, just within", [](Search& s) { s.set_genre(std::string(49997, 'g')); }, ""},
        {"genre of 1 MiB", [](Search& s) { s.set_genre(std::string(1 << 20, 'g')); },
         refusal("genre", 1 << 20, (1 << 20) + 3)},
        {"tag among many, just within", tagAmong(49997), ""},
        {"tag among many, just beyond", tagAmong(49998), refusal("tag", 49998, 50001)},
        {"sub category", [](Search& s) { s.add_instrument()->set_sub_category(std::string(49998, 's')); },
         refusal("sub category", 49998, 50001)},
        {"excluded additional type", [](Search& s) { s.add_exclude_additional_type(std::string(49998, 'x')); },
         refusal("excluded additional type", 49998, 50001)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Search search;
        c.set(search);
        // The check is static and needs no view, so a caller can ask for the reason before
        // building one. An empty text means that the condition will run.
        EXPECT_EQ(SoundDatabaseView::SearchConditionRefusal(search), c.refusal);
        // Building the view does not throw even for a refused search. The error comes from SQLite
        // once the rows are asked for, and so shows that the refusal matches what SQLite does.
        auto view = MakeView(search);
        if(c.refusal.empty())
            EXPECT_EQ(view->CountResults(), 0);
        else
            EXPECT_ANY_THROW(view->CountResults()) << "SQLite runs what is refused";
    }

    // The deepest search written term by term: every list at the longest that is written so.
    Search deepest;
    // Makes 100 tag groups of 100 tags, which is 10000 LIKE terms, plus 100 entries in each of the
    // other long lists. The terms nest in the parsed expression, whose depth SQLite limits to
    // 1000, so a change to the list limit or to the bracketing can push this search over.
    for(int g = 0; g < 100; ++g)
    {
        auto* group = deepest.add_tag_group();
        for(int t = 0; t < 100; ++t)
            group->add_tag(std::to_string(g) + "." + std::to_string(t));
        deepest.add_instrument()->set_main_category("m" + std::to_string(g));
        deepest.mutable_instrument(g)->set_sub_category("s");
        deepest.add_additional_type("a" + std::to_string(g));
        deepest.add_exclude_additional_type("x" + std::to_string(g));
    }
    deepest.set_genre("g");
    deepest.set_keyword("k");
    deepest.add_data_type(ViewTestDb::DATA_TYPE_PROGRAM);
    deepest.mutable_rating()->set_rating(1);
    deepest.add_color(1);
    deepest.add_collection_name("c");
    deepest.set_product("p");
    // Asking for the mutable sub-message is enough to mark it as present, with its default values
    // inside.
    deepest.mutable_write_protected();
    auto view = MakeView(deepest);
    // The statement must not have switched to the pattern table, or the depth of the written-out
    // form would go untested. The count then makes SQLite parse and run it; the numbered rows
    // match none of these values.
    EXPECT_EQ(view->GetRowIdStatement().rfind("WITH ", 0), std::string::npos);
    EXPECT_EQ(view->CountResults(), 0);
}

TEST_F(SoundDatabaseViewTest, APlainViewListsEveryRowWithoutConditions)
{
    AddNumberedRows(3);
    // The constructor that takes the database alone gives no ORDER BY at all, unlike a view with
    // an empty sort condition, which still orders by ID.
    SoundDatabaseView view(*database);
    EXPECT_EQ(view.GetRowIdStatement(), "SELECT rowid FROM Sounds");
    EXPECT_EQ(view.GetRecordStatement(), "SELECT * FROM Sounds WHERE rowid IN ");
    EXPECT_EQ(NamesInView(view), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(SoundDatabaseViewTest, ReadRecordsReadsAPageInViewOrder)
{
    AddNumberedRows(12);
    Sort sort;
    auto* key = sort.add_sort_key_order();
    key->set_key(Sort::KEY_RATING);
    key->set_order(Sort::ORDER_DESCENDING);
    auto view = MakeView(Search(), sort);
    // Counting first builds the row list, so that the reads of nothing further down have no
    // rebuild of their own to run and the statement log can stay empty.
    ASSERT_EQ(view->CountResults(), 12);

    google::protobuf::RepeatedPtrField<ViewTestDb::Record> records;
    // Asks for ten records from position 5 of twelve, so the page is cut to seven. In descending
    // order the ratings run from 11 to 0, which puts 6 at position 5.
    view->ReadRecords(records, 10, 5);
    EXPECT_EQ(NamesOf(records), (std::vector<std::string>{"6", "5", "4", "3", "2", "1", "0"}));

    StatementLog log;
    // Starts at the end, starts beyond it, asks for none and asks for a negative count. The list
    // still holds the seven records of the read above, so an empty result also shows that the call
    // clears what it is given.
    for(const auto& [count, first] : std::vector<std::pair<int, int>>{{5, 12}, {5, 40}, {0, 0}, {-1, 0}})
    {
        view->ReadRecords(records, count, first);
        EXPECT_TRUE(records.empty()) << count << " from " << first;
    }
    EXPECT_TRUE(log.Take().empty()) << "nothing to read runs no statement";
}

TEST_F(SoundDatabaseViewTest, ReadColumnsFillOnlyTheirFieldsAndUnknownOnesAreLeftOut)
{
    AddNumberedRows(3);
    // The numbers 29 and -1 name no column and are dropped, while the known ones keep the order
    // given, Rating before Name. The compared statement ends without the space that the SELECT *
    // form has after IN.
    auto view = MakeView(Search(), Sort(), {ViewTestDb::COLUMN_RATING, 29, -1, ViewTestDb::COLUMN_NAME});
    EXPECT_EQ(view->GetRecordStatement(), "SELECT Rating,Name FROM Sounds WHERE rowid IN");

    google::protobuf::RepeatedPtrField<ViewTestDb::Record> records;
    view->ReadRecords(records, 1, 2);
    ASSERT_EQ(records.size(), 1);
    ViewTestDb::Record expected;
    expected.mutable_info()->set_name("2");
    expected.mutable_info()->set_rating(2);
    EXPECT_EQ(records[0].DebugString(), expected.DebugString()) << "no id, no other field";

    // Changing the read columns applies them at once, keeping the rows.
    ViewListener listener;
    view->listeners.Add(&listener);
    view->readColumns.Clear();
    // Column 77 is unknown, which leaves no column to read. The view must still return one empty
    // record per row, so that a client can match records to positions.
    view->readColumns.Add(77);
    view->ReadColumnsChanged();
    EXPECT_EQ(listener.updates, 1);
    view->ReadRecords(records, 5, 0);
    EXPECT_EQ(records.size(), 3) << "rows without any readable column still count";
    EXPECT_EQ(records[0].ByteSizeLong(), 0u);
    // The listener is declared after the view and is therefore destroyed before it, so it leaves
    // the view's list while both still exist.
    view->listeners.Remove(&listener);
}

TEST_F(SoundDatabaseViewTest, MapsBetweenIndexesAndRowIds)
{
    const std::vector<int64_t> rows = AddNumberedRows(6);
    Sort sort;
    sort.add_sort_key_order()->set_key(Sort::KEY_RATING);
    sort.mutable_sort_key_order(0)->set_order(Sort::ORDER_DESCENDING);
    auto view = MakeView(Search(), sort); // rows[5] first

    EXPECT_EQ(view->GetRowIDOfIndex(0), rows[5]);
    // Out of range positions give 0 and an unknown row gives -1. The two differ because 0 is a
    // valid position, while a row id of 0 stands for no record.
    EXPECT_EQ(view->GetRowIDOfIndex(-1), 0);
    EXPECT_EQ(view->GetRowIDOfIndex(6), 0);
    EXPECT_EQ(view->GetIndexOfRowID(rows[1]), 4);
    EXPECT_EQ(view->GetIndexOfRowID(rows[5] + 100), -1);

    SparseSet<int32_t> indexes;
    // Ranges run up to but not including their end, so these are positions -3 to 1 and 4 to 8. Cut
    // to the six rows they leave 0, 1, 4 and 5, which in descending order are rows[5], rows[4],
    // rows[1] and rows[0].
    indexes.AddRange({-3, 2});
    indexes.AddRange({4, 9});
    std::vector<int64_t> inOrder;
    view->GetRowIDOfIndex(indexes, inOrder);
    EXPECT_EQ(inOrder, (std::vector<int64_t>{rows[5], rows[4], rows[1], rows[0]}));

    // The same positions read into a set lose the view's order, so this checks membership and size
    // alone.
    SparseSet<int64_t> asSet;
    view->GetRowIDOfIndex(indexes, asSet);
    EXPECT_EQ(asSet.Size(), 4);
    EXPECT_TRUE(asSet.Contains(rows[4]) && asSet.Contains(rows[0]) && !asSet.Contains(rows[2]));

    SparseSet<int64_t> asked;
    // Covers rows[0] and rows[1], which sit at positions 5 and 4 of the descending view. The
    // second range matches nothing and must add no -1 to the result.
    asked.AddRange({rows[0], rows[1] + 1});
    asked.AddRange({rows[5] + 10, rows[5] + 12}); // not in the view
    SparseSet<int32_t> found;
    view->GetIndexOfRowID(asked, found);
    EXPECT_EQ(found.Size(), 2);
    EXPECT_TRUE(found.Contains(4) && found.Contains(5));

    SparseSet<int64_t> all;
    view->GetAllRowIDs(all);
    EXPECT_EQ(all.Size(), 6);

    view->sortCondition.Clear();
    view->SortConditionChanged();
    EXPECT_EQ(view->GetIndexOfRowID(rows[1]), 1) << "positions of the rebuilt rows";
}

TEST_F(SoundDatabaseViewTest, FollowsTheLibraryAndRebuildsAtTheNextQuery)
{
    AddNumberedRows(2);
    auto view = MakeView();
    ViewListener listener;
    view->listeners.Add(&listener);
    ASSERT_EQ(view->CountResults(), 2);

    // Writes to the database without telling the library, so the view keeps its old count until
    // the notification. The view is told of changes; it does not look for them.
    const int64_t added = AddNumberedRows(1).front();
    EXPECT_EQ(view->CountResults(), 2) << "rebuilt only when told";
    library->NotifySoundAdded(added);
    EXPECT_EQ(listener.updates, 1);
    EXPECT_EQ(view->CountResults(), 3);

    ViewTestDb::Record record;
    // The record is read back before it is changed, so that writing it replaces the stored row
    // instead of adding one; the renamed row is still the last in the view.
    ASSERT_TRUE(library->ReadRecord(added, record));
    record.mutable_info()->set_name("renamed");
    database->WriteRecord(record);
    library->NotifySoundChanged(added);
    EXPECT_EQ(listener.updates, 2);
    EXPECT_EQ(NamesInView(*view).back(), "renamed");

    SparseSet<int64_t> removed;
    removed.AddSortedValue(added);
    database->DeleteRecords(removed);
    // The row is deleted in the database directly, so the test calls the library's listeners
    // itself. The row must be gone first, as the view's next query reads the table again.
    library->listeners.Notify([&](Orvane::SoundLibraryBase::Listener* each)
                              { each->SoundLibrarySoundRemoved(library, removed); });
    EXPECT_EQ(listener.updates, 3);
    EXPECT_EQ(view->CountResults(), 2);

    // A new search applies at the next query and tells the listeners.
    view->searchCondition.set_keyword("1");
    view->SearchConditionChanged();
    EXPECT_EQ(listener.updates, 4);
    EXPECT_EQ(NamesInView(*view), (std::vector<std::string>{"1"}));
    view->listeners.Remove(&listener);
}

TEST_F(SoundDatabaseViewTest, ARebuildErrorReachesTheCallerAndTheNextQueryTriesAgain)
{
    AddNumberedRows(2);
    auto view = MakeView();
    // Renaming the table makes the row query fail without losing the rows. The failed rebuild must
    // leave the view marked as outdated: if it counted as done, the second count would return an
    // empty or old list instead of 2.
    database->GetSession()->Execute("ALTER TABLE Sounds RENAME TO Hidden");
    EXPECT_ANY_THROW(view->CountResults());
    database->GetSession()->Execute("ALTER TABLE Hidden RENAME TO Sounds");
    EXPECT_EQ(view->CountResults(), 2);
}

TEST_F(SoundDatabaseViewTest, AViewOutlivingTheLibraryLeavesItAlone)
{
    auto view = MakeView();
    delete library;
    library = nullptr;
    // The null check after this also shows that the view's destructor did not create a new library
    // in order to leave it.
    view.reset(); // must not reach the deleted library
    EXPECT_EQ(Orvane::SoundLibrary::GetInstanceWithoutCreating(), nullptr);
}

/** A sound list "List" with its "Items" child holding items whose values are row ids. */
class SoundListViewTest : public SoundDatabaseViewTest
{
protected:
    // The base set-up comes first because the rows need its database. The fourth row stays out of
    // the list, so that tests can add it later or find it by a query.
    void SetUp() override
    {
        SoundDatabaseViewTest::SetUp();
        rows = AddNumberedRows(4);
        list.AddChild(*items);
        for(int i = 0; i < 3; ++i)
            AddItem(ParameterValueOf(rows[(size_t) i]));
    }

    void TearDown() override
    {
        // The view goes first, while the items it listens to and the database it reads still
        // exist. The base fixture is torn down last for the same reason.
        view.reset();
        itemObjects.clear();
        items.reset();
        SoundDatabaseViewTest::TearDown();
    }

    static Orvane::ParameterValue ParameterValueOf(int64_t row) { return Orvane::ParameterValue::Int64(row); }

    // Sets the value before the child is added, so a view that hears of the new child finds its
    // row id already there. An index of -1 appends. The objects are kept in the order of creation,
    // which differs from the list order once an index is given.
    ObjectTest::TestObject& AddItem(const Orvane::ParameterValue& value, int index = -1)
    {
        itemObjects.push_back(std::make_unique<ObjectTest::TestObject>(context, "item"));
        itemObjects.back()->value = value;
        items->AddChild(*itemObjects.back(), index);
        return *itemObjects.back();
    }

    std::vector<int64_t> RowsInView()
    {
        std::vector<int64_t> inView;
        for(int i = 0; i < view->CountResults(); ++i)
            inView.push_back(view->GetRowIDOfIndex(i));
        return inView;
    }

    // Declared before the objects made with it, so that it is destroyed after them.
    Orvane::Context context;
    ObjectTest::TestObject list{context, "List"};
    std::unique_ptr<ObjectTest::TestObject> items = std::make_unique<ObjectTest::TestObject>(context, "Items");
    std::vector<std::unique_ptr<ObjectTest::TestObject>> itemObjects;
    std::vector<int64_t> rows;
    std::unique_ptr<SoundDatabaseView> view;
    ViewListener listener;
};

TEST_F(SoundListViewTest, ListsAndReadsTheItemsInListOrder)
{
    AddItem(Orvane::ParameterValue::Int32(5), 0); // not a row id
    Search search;
    search.set_keyword("nothing matches this");
    view = MakeView(search, Sort(), {}, &list);
    EXPECT_EQ(view->GetAssociatedSoundList(), &list);
    // The Int32 value gives row 0 instead of being left out, so positions in the view keep
    // matching those in the list. The search would match no row, yet the four items stay.
    EXPECT_EQ(RowsInView(), (std::vector<int64_t>{0, rows[0], rows[1], rows[2]})) << "the search plays no part";

    google::protobuf::RepeatedPtrField<ViewTestDb::Record> records;
    view->ReadRecords(records, 10, 0);
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0].ByteSizeLong(), 0u) << "row 0 has no record";
    EXPECT_EQ(NamesOf(records), (std::vector<std::string>{"", "0", "1", "2"}));
}

TEST_F(SoundListViewTest, FollowsTheItemsAndTellsItsListeners)
{
    view = MakeView(Search(), Sort(), {}, &list);
    view->listeners.Add(&listener);

    // Inserts in second place, which checks that the view puts the row at the child's index and
    // does not append it.
    AddItem(ParameterValueOf(rows[3]), 1);
    EXPECT_EQ(listener.updates, 1) << "added";
    EXPECT_EQ(RowsInView(), (std::vector<int64_t>{rows[0], rows[3], rows[1], rows[2]}));

    // Changes the value of an item already in the list without a change to the list's structure.
    // Two items now hold rows[2], and the list below shows that the view keeps both.
    itemObjects[0]->SetValue(ParameterValueOf(rows[2]), Orvane::Object::Internal);
    EXPECT_EQ(listener.updates, 2) << "value changed";
    EXPECT_EQ(view->GetRowIDOfIndex(0), rows[2]);

    items->RemoveChildObject(1, 1);
    EXPECT_EQ(listener.updates, 3) << "removed";
    EXPECT_EQ(RowsInView(), (std::vector<int64_t>{rows[2], rows[1], rows[2]}));

    // The first call is a permutation of the three children, the second has two entries and cannot
    // be one. Both are counted, which brings the updates from 3 to 5.
    items->NotifyChildRearranged({2, 0, 1});
    items->NotifyChildRearranged({1, 0}); // another length: rows stay, listeners still hear it
    EXPECT_EQ(listener.updates, 5);

    // A replaced child is followed from then on.
    ObjectTest::TestObject replacement(context, "replacement");
    replacement.value = ParameterValueOf(rows[3]);
    // Swaps the pointer directly and then sends the notification, so the view must take the new
    // child from the call and read its value anew.
    items->children[0] = &replacement;
    items->NotifyChildChanged(0, &replacement);
    EXPECT_EQ(listener.updates, 6) << "changed";
    EXPECT_EQ(view->GetRowIDOfIndex(0), rows[3]);

    library->NotifySoundAdded(rows[0]);
    EXPECT_EQ(listener.updates, 6) << "a sound-list view ignores added sounds";
    // No item holds rows[0] by now, as the first item was given rows[2] earlier. The view still
    // passes the change on and does not check whether the sound is in its list.
    library->NotifySoundChanged(rows[0]);
    EXPECT_EQ(listener.updates, 7);
    view->listeners.Remove(&listener);
    view.reset();
    EXPECT_EQ(replacement.removeListenerCalls, 1) << "the view left the replacement too";
    // Puts the original item back before the local replacement is destroyed, so that the items
    // object is not left with a pointer to it at teardown.
    items->children[0] = itemObjects[0].get();
}

TEST_F(SoundListViewTest, DeletingTheItemsMakesADatabaseViewWithItsOwnConditions)
{
    Search search;
    search.set_keyword("3");
    view = MakeView(search, Sort(), {}, &list);
    view->listeners.Add(&listener);
    ASSERT_EQ(view->CountResults(), 3);

    // Without its items the view falls back to the search it was given: the keyword 3 finds the
    // row of that name, where the list had shown the other three.
    items.reset();
    EXPECT_EQ(RowsInView(), (std::vector<int64_t>{rows[3]}));
    EXPECT_EQ(view->GetAssociatedSoundList(), &list) << "the list itself is still there";
    library->NotifySoundAdded(rows[0]);
    // The count of 0 covers two things: losing the items told no listener, and a sound added to
    // the library is still ignored, as in a view with its items.
    EXPECT_EQ(listener.updates, 0) << "it still holds the sound list";
    view->listeners.Remove(&listener);
}

TEST_F(SoundListViewTest, QueriesAndNotificationsMayComeFromTwoThreads)
{
    view = MakeView(Search(), Sort(), {}, &list);
    std::atomic<bool> done{false};
    std::thread notifier(
        [&]
        {
            for(int i = 0; i < 300; ++i)
            {
                // Calls the view's handlers directly and leaves the objects themselves untouched,
                // so both threads contend for the view's state alone. The removals shorten the row
                // list as they go, which is why the other thread checks for at most three rows and
                // not for an exact count.
                view->ChildRearranged(items.get(), {1, 2, 0});
                view->ChildRemoved(items.get(), 0, 1);
                view->ChildChanged(items.get(), 0, itemObjects[0].get());
                library->NotifySoundChanged(rows[0]);
            }
            done = true;
        });
    while(!done)
    {
        EXPECT_LE(view->CountResults(), 3);
        view->GetIndexOfRowID(rows[1]);
        view->GetRowIDOfIndex(1);
    }
    // The thread uses locals by reference, so it is joined before they go out of scope.
    notifier.join();
}

TEST_F(SoundDatabaseViewTest, DatabaseQueriesAndLibraryNotificationsMayComeFromTwoThreads)
{
    AddNumberedRows(20);
    auto view = MakeView();
    std::atomic<bool> done{false};
    std::thread notifier(
        [&]
        {
            // No row is written, so the notifications merely force rebuilds. The count must be 20
            // at whatever moment it is asked for; a smaller number would mean that a list was seen
            // while being filled.
            for(int i = 0; i < 200; ++i)
                library->NotifySoundChanged(1);
            done = true;
        });
    while(!done)
        EXPECT_EQ(view->CountResults(), 20);
    notifier.join();
}

/** The library's own views (on its reading table), with a query held inside SQLite through the LIKE of the tag
    "held": connections opened from set-up on have it. */
class HeldViewQueryTest : public Orvane::DatabaseTest::ImportingSoundLibraryFixture
{
protected:
    void SetUp() override
    {
        // Made before the base set-up, because the connections that are to have this LIKE are
        // opened there. The pattern is the one a search for the tag "held" produces, with its
        // closing semicolon.
        held = std::make_unique<Orvane::DatabaseTest::HeldLike>("%held;%");
        ImportingSoundLibraryFixture::SetUp();
    }
    void TearDown() override
    {
        // Released first, since the base teardown could otherwise meet a query that is still
        // waiting. The LIKE itself goes last, after the base fixture has been torn down.
        ReleaseHeld();
        ImportingSoundLibraryFixture::TearDown();
        held.reset();
    }

    // A view of the rows tagged "held", as a client of the library makes it.
    std::unique_ptr<SoundDatabaseViewBase> HeldView()
    {
        Search search;
        search.add_tag_group()->add_tag("held");
        auto view = library->CreateView(google::protobuf::RepeatedField<int>(), Sort(), search);
        EXPECT_NE(view, nullptr);
        return view;
    }

    // Imports a stored program of that name; its row.
    int64_t ImportProgram(const std::string& name)
    {
        const std::string path = (root.path / (name + ".stored")).string();
        Orvane::DatabaseTest::WriteProgramFile(path, name);
        Orvane::SoundLibraryBase::ImportResult result;
        // Stores the program as a file, imports it as a client would, and then looks the row up by
        // name, so a test needs distinct names to get the row it imported.
        EXPECT_TRUE(ImportFile(path, result));
        int64_t row = 0;
        database->GetSession()->ExecuteInto("SELECT rowid FROM Sounds WHERE Name = '" + name + "'", row);
        return row;
    }

    // Runs the call on a thread of its own; whether it ended within the bound of a failing run. One that did not is
    // waited for by ReleaseHeld.
    bool EndsWhileHeld(const char* what, const std::function<void()>& call)
    {
        // The future is kept in the fixture because the destructor of a std::async future waits
        // for its call. As a local it would block here until the held query ended, which is what
        // the time limit is meant to detect.
        calls.push_back(std::async(std::launch::async, call));
        const bool done = calls.back().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        std::cout << what << (done ? " ended" : " did not end") << " while the view's query was held.\n";
        return done;
    }
    // Lets the held query go on, and waits for the calls made meanwhile.
    void ReleaseHeld()
    {
        // The order matters: clearing the futures waits for their calls, and a call stuck behind
        // the held query ends only after the release.
        held->Release();
        calls.clear();
    }

    std::vector<std::future<void>> calls;

    std::unique_ptr<Orvane::DatabaseTest::HeldLike> held;
};

TEST_F(HeldViewQueryTest, AWriteEndsWhileAViewsQueryIsHeldAndTheNextQuerySeesIt)
{
    const int64_t tagged = ImportProgram("tagged");
    ASSERT_TRUE(library->AddTag(MetaRowsOf(tagged), {"held"}));
    const int64_t other = ImportProgram("other");
    auto view = HeldView();
    ASSERT_NE(view, nullptr);

    // Runs on its own thread, since it stops inside SQLite until it is released. Waiting for the
    // hold before the write ensures that the view's statement is really under way.
    auto query = std::async(std::launch::async, [&] { return view->CountResults(); });
    ASSERT_TRUE(held->WaitUntilHeld());
    // The write commits and tells the view while the view's rebuild runs its statement.
    bool tagAdded = false;
    const bool ended = EndsWhileHeld("A write", [&] { tagAdded = library->AddTag(MetaRowsOf(other), {"held"}); });
    // Comes before the ASSERT checks, because a failed one returns at once and the query's future
    // would then wait for a release that teardown has yet to make. It also waits for the write, so
    // its result can be read afterwards.
    ReleaseHeld();
    const int heldCount = query.get();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(tagAdded);
    EXPECT_EQ(heldCount, 1) << "the held query reads the rows as they were when it began";
    // The write told the view while its rebuild was running. That rebuild finishes with the old
    // rows, so the view must remember the notice and not mark itself as current; otherwise this
    // would stay at 1.
    EXPECT_EQ(view->CountResults(), 2) << "a change told during a rebuild makes the next query rebuild";
}

TEST_F(HeldViewQueryTest, AnotherViewAndAReadOfTheLibraryAnswerWhileAViewsQueryIsHeld)
{
    const int64_t tagged = ImportProgram("tagged");
    ASSERT_TRUE(library->AddTag(MetaRowsOf(tagged), {"held"}));
    ImportProgram("other");
    auto view = HeldView();
    // Made without conditions, so its statement has no LIKE and is not held itself. If it stops,
    // it is waiting for something it shares with the held view.
    auto another = library->CreateView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(another, nullptr);

    auto query = std::async(std::launch::async, [&] { return view->CountResults(); });
    ASSERT_TRUE(held->WaitUntilHeld());
    int count = 0;
    google::protobuf::RepeatedPtrField<ViewTestDb::Record> page;
    ViewTestDb::Record record;
    bool read = false;
    // Both calls run while the first query is still held, each with its own time limit, so the
    // output tells which one got stuck.
    const bool libraryAnswered =
        EndsWhileHeld("A read of the library", [&] { read = library->ReadRecord(tagged, record); });
    const bool viewAnswered = EndsWhileHeld("Another view's count and page",
                                            [&]
                                            {
                                                count = another->CountResults();
                                                another->ReadRecords(page, 10, 0);
                                            });
    // Waits for the calls as well, so the count, page and record they fill by reference are
    // complete before they are checked.
    ReleaseHeld();
    EXPECT_EQ(query.get(), 1);
    ASSERT_TRUE(viewAnswered);
    ASSERT_TRUE(libraryAnswered);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(page.size(), 2);
    EXPECT_EQ(page[0].info().name(), "tagged");
    EXPECT_EQ(page[1].info().name(), "other");
    EXPECT_TRUE(read);
    EXPECT_EQ(record.info().name(), "tagged");
}

TEST_F(HeldViewQueryTest, AQueryPastItsBoundStopsSayingSoAndTheNextQueryAnswers)
{
    const int64_t tagged = ImportProgram("tagged");
    ASSERT_TRUE(library->AddTag(MetaRowsOf(tagged), {"held"}));
    // Rows after the held one, so that the query, let go, runs on through SQLite's checks of its time.
    database->GetSession()->BeginTransaction();
    // Written in a single transaction, which saves a commit per row. The rows lack the tag and so
    // are not held, and they do not change the expected count of 1.
    for(int i = 0; i < 2000; ++i)
    {
        ViewTestDb::Record record;
        record.mutable_info()->set_name("plain " + std::to_string(i));
        database->WriteRecord(record);
    }
    database->GetSession()->EndTransaction(true);
    auto view = HeldView();
    ASSERT_NE(view, nullptr);

    // Lowers the limit to 100 ms after the data is in place, so that the imports and the 2000
    // writes run under the usual one.
    Orvane::SQLiteSession::SetBusyTimeoutForTesting(100);
    auto query = std::async(std::launch::async,
                            [&]
                            {
                                // Turns both outcomes into text, so that a query which answered by
                                // mistake shows its count in the failure message instead of a
                                // missing exception.
                                try
                                {
                                    return "answered " + std::to_string(view->CountResults());
                                }
                                catch(const Poco::Exception& error)
                                {
                                    return error.displayText();
                                }
                            });
    ASSERT_TRUE(held->WaitUntilHeld());
    // Held until its bound has surely passed: its time began before it was held.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
    ReleaseHeld();
    const std::string said = query.get();
    // Takes the test value back before the last count, which therefore runs under the usual limit.
    // That count also shows that a stopped query leaves the view and its connection usable.
    Orvane::SQLiteSession::SetBusyTimeoutForTesting(-1);
    std::cout << "The query past its bound: " << said << "\n";
    EXPECT_NE(said.find("too costly"), std::string::npos) << said;
    EXPECT_NE(said.find("100 ms"), std::string::npos) << said;
    EXPECT_EQ(view->CountResults(), 1) << "the next query runs again, within its bound";
}
} // namespace
