/*
 * Drives SQLiteDatabase through a small subclass with three columns and two indexes, on a database
 * file in a temporary folder. The tests open the table, write or change rows, and then compare the
 * SQL text that was sent, the rows left in the file and the notices a listener got. A StatementLog
 * gives the statements sent since it was last asked, so where Take is called matters. Stored
 * tables and indexes that differ from the descriptors are set up with plain SQL through the
 * session, and the table is then opened again to see what it makes of them.
 */
#include "DatabaseTestSupport.h"

#include <Poco/Data/SQLite/SQLiteException.h>

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <stdexcept>

using namespace Orvane;
using namespace Orvane::DatabaseTest;

namespace
{
using Column = SQLiteDatabase::ColumnDescriptor;
using Index = SQLiteDatabase::IndexDescriptor;

// The tests name columns by their position here: 0 is ID, 1 is Key, 2 is Number. The order is also
// that of the fields in TestRecord, so moving a column changes the meaning of nearly every call
// below.
const std::vector<Column> itemColumns = {
    {"ID", Column::Integer, Column::PrimaryKey | Column::AutoIncrement},
    {"Key", Column::VarChar, Column::KeywordSearchable},
    {"Number", Column::Integer, 0},
};
// Each part of an index is a column position with its flags: {2, Descending} followed by {1, 0}
// becomes "Number DESC, Key COLLATE NOCASE" in the CREATE INDEX statement.
const std::vector<Index> itemIndexes = {
    {"KeyIndex", {{1, 0}}},
    {"NumberKeyIndex", {{2, Index::Descending}, {1, 0}}},
};

/** The table "items" over the given columns and indexes; range threshold 10, batch size 3. */
class ItemTable : public SQLiteDatabase
{
public:
    // A test can pass fewer columns or other indexes to stand for another layout of the same
    // table, since the table name stays "items" whatever is passed.
    explicit ItemTable(std::vector<Column> columns = itemColumns, std::vector<Index> indexes = itemIndexes)
        : columns(std::move(columns)), indexes(std::move(indexes))
    {
        mRangeThreshold = 10;
        mBatchSize = 3;
        mName = "items";
        mTableName = "items";
    }

    int GetNumColumns() const override { return (int) columns.size(); }
    // A position out of range gives null rather than reading past the vector. The reader test
    // relies on this when it asks for columns 7, -1 and 3. The pointer leads into the vector, so
    // it holds only while columns is not changed.
    const ColumnDescriptor* GetColumnDescriptor(int column) const override
    {
        return column >= 0 && column < (int) columns.size() ? &columns[(size_t) column] : nullptr;
    }
    int GetNumIndices() const override { return (int) indexes.size(); }
    const IndexDescriptor* GetIndexDescriptor(int index) const override
    {
        return index >= 0 && index < (int) indexes.size() ? &indexes[(size_t) index] : nullptr;
    }

    std::vector<Column> columns;
    std::vector<Index> indexes;
};

// Two notices are equal when the kind and the ids, in order, are the same, which lets a whole
// history be compared in one expectation.
struct Notice
{
    std::string kind;
    std::vector<int64_t> rows;
    bool operator==(const Notice&) const = default;
};

// Keeps the notices in the order they arrive, with the row sets written out as single ids. A call
// with an empty set is kept too, as a notice without rows.
class RecordingTableListener : public SQLiteDatabase::Listener
{
public:
    void RecordsAdded(SQLiteDatabase*, const SparseSet<int64_t>& rows) override { Record("added", rows); }
    void RecordsChanged(SQLiteDatabase*, const SparseSet<int64_t>& rows) override { Record("changed", rows); }
    void RecordsRemoved(SQLiteDatabase*, const SparseSet<int64_t>& rows) override { Record("removed", rows); }

    std::vector<Notice> notices;

private:
    void Record(const char* kind, const SparseSet<int64_t>& rows)
    {
        Notice notice{kind, {}};
        // The end of a range is not part of it: start 1 and end 4 give the ids 1, 2 and 3.
        for(int k = 0; k < rows.GetNumRanges(); ++k)
            for(int64_t id = rows.GetRange(k).start; id < rows.GetRange(k).end; ++id)
                notice.rows.push_back(id);
        notices.push_back(notice);
    }
};

SparseSet<int64_t> rowsOf(std::initializer_list<int64_t> ids)
{
    SparseSet<int64_t> rows;
    // Every id becomes a range of length one, so 3 is added as start 3 and end 4.
    for(int64_t id : ids)
        rows.AddRange({id, id + 1});
    return rows;
}

// googletest builds a new fixture for each test, so each one starts with its own folder and no
// database file.
class SQLiteDatabaseTest : public ::testing::Test
{
protected:
    // Gives the same path at every call, so a second table opened on it within a test finds what
    // the first one stored.
    std::string File() const { return folder.File("library.db"); }

    // Writes new records with the keys, numbered 1, 2, ...
    void Fill(ItemTable& table, const std::vector<std::string>& keys)
    {
        // Id 0 asks for a new row. In a new table the ids also start at 1, so the row for the n-th
        // key has both ID n and Number n, and many expectations below count on that.
        int64_t number = 1;
        for(const auto& key : keys)
            table.WriteRecord(TestRecord{0, key, number++});
    }

    // Reads with its own SELECT instead of the reader methods under test. The columns are named,
    // so the result stays the same when the stored table has more of them.
    std::vector<TestRecord> AllRecords(ItemTable& table)
    {
        std::vector<TestRecord> records;
        table.GetSession()->ExecuteInto("SELECT ID, Key, Number FROM items ORDER BY ID", records);
        return records;
    }

    std::string StoredTableText(ItemTable& table)
    {
        // SQLite keeps the text of the CREATE TABLE statement and edits it on ALTER TABLE, so this
        // shows the stored layout and not what the descriptors ask for.
        std::string text;
        table.GetSession()->ExecuteInto("SELECT sql FROM sqlite_master WHERE name='items'", text);
        return text;
    }

    std::vector<std::string> IndexNames(ItemTable& table)
    {
        std::vector<std::string> names;
        table.GetIndexNames(names);
        std::sort(names.begin(), names.end());
        return names;
    }

    // The statement equals the pattern, where each "{hex}" of the pattern stands for 32 lowercase hex digits.
    static bool Matches(const std::string& statement, const std::string& pattern)
    {
        // Statement and pattern have a position each because they move at different speeds:
        // "{hex}" is 5 characters of the pattern but 32 of the statement. "KeyIndex_{hex}"
        // therefore matches only names of 9 + 32 = 41 characters.
        size_t s = 0;
        size_t p = 0;
        while(p < pattern.size())
        {
            if(pattern.compare(p, 5, "{hex}") == 0)
            {
                // isxdigit accepts both cases, so upper case letters are refused separately. The
                // casts are needed because these functions are undefined for negative char values.
                for(int i = 0; i < 32; ++i, ++s)
                    if(s >= statement.size() || !std::isxdigit((unsigned char) statement[s]) ||
                       std::isupper((unsigned char) statement[s]))
                        return false;
                p += 5;
            }
            else if(s < statement.size() && statement[s] == pattern[p])
            {
                ++s;
                ++p;
            }
            else
            {
                return false;
            }
        }
        // Text left over in the statement is a mismatch as well.
        return s == statement.size();
    }

    // Every statement matches its pattern, in order.
    static void ExpectStatements(const std::vector<std::string>& statements, const std::vector<std::string>& patterns)
    {
        // Stops before the loop when the counts differ, as the loop would index past the shorter
        // list. ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(statements.size(), patterns.size()) << ::testing::PrintToString(statements);
        for(size_t i = 0; i < patterns.size(); ++i)
            EXPECT_TRUE(Matches(statements[i], patterns[i])) << statements[i] << "\n  does not match " << patterns[i];
    }

    // Outlives the tables, which are locals of the test bodies and so are gone before the folder
    // is.
    TemporaryFolder folder;
};

// Stands in a pattern where an index name ends in digits that cannot be known beforehand; Matches
// checks their number and form only.
const std::string randomSuffix = "{hex}";
} // namespace

// The second argument of OpenTable asks for the table to be recreated, the third for the indexes
// to be created. With no table stored, the open drops and creates it even without the recreate
// flag, then looks up each index name before it creates the index.
TEST_F(SQLiteDatabaseTest, ANewFileGetsTheTableAndEveryIndex)
{
    ItemTable table;
    StatementLog log;
    table.OpenTable(File(), false, true);
    ExpectStatements(log.Take(),
                     {
                         R"(PRAGMA journal_mode=WAL)",
                         R"(SELECT sql FROM sqlite_master WHERE type='table' AND name='items')",
                         R"(DROP TABLE IF EXISTS items)",
                         R"(CREATE TABLE items(ID INTEGER PRIMARY KEY AUTOINCREMENT,Key VARCHAR,Number INTEGER))",
                         "SELECT count(name) FROM sqlite_master WHERE name='KeyIndex_" + randomSuffix + "'",
                         "CREATE INDEX KeyIndex_" + randomSuffix + " ON items(Key COLLATE NOCASE)",
                         "SELECT count(name) FROM sqlite_master WHERE name='NumberKeyIndex_" + randomSuffix + "'",
                         "CREATE INDEX NumberKeyIndex_" + randomSuffix + " ON items(Number DESC, Key COLLATE NOCASE)",
                         R"(SELECT seq FROM sqlite_sequence WHERE name='items')",
                     });
    EXPECT_EQ(IndexNames(table).size(), 2u);
    EXPECT_EQ(table.GetNumColumnsAsOpened(), 3);
    EXPECT_EQ(table.GetPrimaryKeyColumn(), 0);
    // No row was ever inserted, so sqlite_sequence has no entry for the table and the last id is
    // 0.
    EXPECT_EQ(table.GetLastRowId(), 0);
}

// The first table is closed by the end of its block before the file is opened again. The second
// open finds the stored columns and index names as described, so it reads but sends no CREATE.
TEST_F(SQLiteDatabaseTest, ReopeningCreatesNothingAndKeepsTheRows)
{
    {
        ItemTable table;
        table.OpenTable(File(), false, true);
        Fill(table, {"a", "b", "c"});
    }
    ItemTable table;
    StatementLog log;
    table.OpenTable(File(), false, true);
    ExpectStatements(log.Take(), {
                                     R"(PRAGMA journal_mode=WAL)",
                                     R"(SELECT sql FROM sqlite_master WHERE type='table' AND name='items')",
                                     R"(SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='items')",
                                     R"(SELECT seq FROM sqlite_sequence WHERE name='items')",
                                 });
    EXPECT_EQ(AllRecords(table), (std::vector<TestRecord>{{1, "a", 1}, {2, "b", 2}, {3, "c", 3}}));
    // Known right after opening, before this object has written anything: it comes from
    // sqlite_sequence.
    EXPECT_EQ(table.GetLastRowId(), 3);
    EXPECT_EQ(IndexNames(table).size(), 2u);

    // With the recreate flag the table starts empty.
    table.OpenTable(File(), true, true);
    EXPECT_TRUE(AllRecords(table).empty());
}

// When the stored columns are the first ones of the descriptors, the missing ones are added with
// ALTER TABLE and the rows stay. The third argument is false here, so no index statement shows up
// among those expected.
TEST_F(SQLiteDatabaseTest, AStoredPrefixOfTheColumnsIsExtendedInPlace)
{
    {
        ItemTable older({itemColumns[0], itemColumns[1]}, {});
        older.OpenTable(File(), false, true);
        // A record binds three fields, but the write command of this narrower table has only two
        // placeholders. The row to be kept therefore goes in with plain SQL.
        EXPECT_THROW(older.WriteRecord(TestRecord{0, "too wide", 1}), Poco::Data::BindingException);
        older.GetSession()->Execute("INSERT INTO items VALUES(NULL, 'kept')");
    }
    ItemTable table;
    StatementLog log;
    table.OpenTable(File(), false, false);
    ExpectStatements(log.Take(), {
                                     R"(PRAGMA journal_mode=WAL)",
                                     R"(SELECT sql FROM sqlite_master WHERE type='table' AND name='items')",
                                     R"(ALTER TABLE items ADD COLUMN Number INTEGER)",
                                     R"(SELECT seq FROM sqlite_sequence WHERE name='items')",
                                 });
    EXPECT_EQ(table.GetNumColumnsAsOpened(), 3);
    // The old row has NULL in the added column, which is read back as 0.
    EXPECT_EQ(AllRecords(table), (std::vector<TestRecord>{{1, "kept", 0}}));
    // SQLite adds the column to the stored text after a comma and a space, while the text from
    // CREATE has no spaces.
    EXPECT_NE(StoredTableText(table).find("Key VARCHAR, Number INTEGER)"), std::string::npos);

    // Found current at the next open: split at the commas and trimmed, no second ALTER.
    ItemTable again;
    again.OpenTable(File(), false, false);
    for(const auto& statement : log.Take())
        EXPECT_EQ(statement.find("ALTER"), std::string::npos) << statement;
    again.WriteRecord(TestRecord{0, "new", 5});
    EXPECT_EQ(AllRecords(again).size(), 2u);
}

// A difference in a column both sides have is not repaired: the table is dropped with its rows.
// The first case has only two columns, yet it is not extended like a prefix, because its Key has
// another type.
TEST_F(SQLiteDatabaseTest, AStoredTableThatDiffersIsRecreatedEmpty)
{
    struct Case
    {
        const char* name;
        const char* stored;
    };
    const Case cases[] = {
        {"second column of another type", "CREATE TABLE items(ID INTEGER PRIMARY KEY AUTOINCREMENT,Key INTEGER)"},
        {"another first column", "CREATE TABLE items(Other INTEGER,Key VARCHAR,Number INTEGER)"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ItemTable table;
        // Recreating gives each case a new start, since all of them share one file.
        table.OpenTable(File(), true, false);
        table.GetSession()->Execute("DROP TABLE items");
        table.GetSession()->Execute(c.stored);
        // Puts in a row, so that an empty table afterwards shows that it was really recreated.
        table.GetSession()->Execute("INSERT INTO items(Key) VALUES(8)");

        table.OpenTable(File(), false, false);
        EXPECT_TRUE(AllRecords(table).empty());
        EXPECT_EQ(StoredTableText(table),
                  "CREATE TABLE items(ID INTEGER PRIMARY KEY AUTOINCREMENT,Key VARCHAR,Number INTEGER)");
    }
}

// A stored table with more columns than described is left as it is. Writing a whole record fails
// because the command gives three values to a table of four columns. Reads still work, as the
// extra column comes last, and so do updates and deletes, which do not list a value for every
// column.
TEST_F(SQLiteDatabaseTest, ExtraStoredColumnsAreKeptAndRefuseEveryWrite)
{
    ItemTable table;
    table.OpenTable(File(), true, false);
    table.GetSession()->Execute("ALTER TABLE items ADD COLUMN Extra VARCHAR");
    table.GetSession()->Execute("INSERT INTO items VALUES(1, 'one', 10, 'x')");
    table.GetSession()->Execute("INSERT INTO items VALUES(2, 'two', 20, 'y')");

    ItemTable reopened;
    reopened.OpenTable(File(), false, false);
    // Counts the described columns, not the four that are stored.
    EXPECT_EQ(reopened.GetNumColumnsAsOpened(), 3);
    EXPECT_NE(StoredTableText(reopened).find("Extra VARCHAR"), std::string::npos);
    EXPECT_THROW(reopened.WriteRecord(TestRecord{0, "three", 30}), Poco::Data::SQLite::SQLiteException);
    // Replacing an existing row uses the same command and is refused the same way; row 1 still
    // reads 10 below.
    EXPECT_THROW(reopened.WriteRecord(TestRecord{1, "one", 11}), Poco::Data::SQLite::SQLiteException);

    std::vector<TestRecord> records;
    // The end of the range is left out, so {1, 3} reads rows 1 and 2.
    EXPECT_TRUE(reopened.ReadRecords(Range<int64_t>{1, 3}, records));
    EXPECT_EQ(records, (std::vector<TestRecord>{{1, "one", 10}, {2, "two", 20}}));
    reopened.UpdateRecords(rowsOf({1}), {{2, Poco::Dynamic::Var(15)}});
    reopened.DeleteRecords(rowsOf({2}));
    EXPECT_EQ(AllRecords(reopened), (std::vector<TestRecord>{{1, "one", 15}}));
}

// A stored index counts when its name is the descriptor's, alone or followed by "_" and more text.
// "KeyIndexes" has no underscore after "KeyIndex" and is a different name.
TEST_F(SQLiteDatabaseTest, StoredIndexesNamedLikeTheDescriptorCountAsPresent)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> stored;
        size_t created;
    };
    const Case cases[] = {
        {"exact names", {"KeyIndex", "NumberKeyIndex"}, 0},
        {"names with a suffix", {"KeyIndex_old", "NumberKeyIndex_1_2"}, 0},
        {"one missing", {"KeyIndex_x"}, 1},
        {"a longer name does not count", {"KeyIndexes", "NumberKeyIndex"}, 1},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ItemTable table;
        // Recreates the table without its indexes, so that only those made by the loop below are
        // there when it is opened again.
        table.OpenTable(File(), true, false);
        // All are made on Number, whatever their name says, which shows that the name alone
        // decides and the indexed columns are not compared.
        for(const auto& name : c.stored)
            table.GetSession()->Execute("CREATE INDEX " + name + " ON items(Number)");
        table.OpenTable(File(), false, true);
        // Stored indexes are not removed, so the new ones add up: "KeyIndexes" and
        // "NumberKeyIndex" stay and one KeyIndex is created, 2 + 1 = 3.
        EXPECT_EQ(IndexNames(table).size(), c.stored.size() + c.created);
    }

    // A descriptor name holding "_" never matches a stored name: created again at every open.
    ItemTable underscored(itemColumns, {{"Key_Index", {{1, 0}}}});
    underscored.OpenTable(File(), true, true);
    underscored.OpenTable(File(), false, true);
    // One index from each of the two opens.
    EXPECT_EQ(IndexNames(underscored).size(), 2u);
}

// A record with id 0 is inserted and notified as added, and one with the id of a stored row
// replaces it and is notified as changed. Only the insert moves the last row id.
TEST_F(SQLiteDatabaseTest, WritesNotifyAddedThenChangedAndMoveTheLastRowId)
{
    ItemTable table;
    table.OpenTable(File(), false, true);
    RecordingTableListener listener;
    table.AddListener(&listener);

    table.WriteRecord(TestRecord{0, "first", 1});
    table.WriteRecord(TestRecord{0, "second", 2});
    EXPECT_EQ(table.GetLastRowId(), 2);
    table.WriteRecord(TestRecord{2, "second again", 3});
    EXPECT_EQ(table.GetLastRowId(), 2);
    EXPECT_EQ(listener.notices, (std::vector<Notice>{{"added", {1}}, {"added", {2}}, {"changed", {2}}}));
    EXPECT_EQ(AllRecords(table), (std::vector<TestRecord>{{1, "first", 1}, {2, "second again", 3}}));

    // A deleted id is never handed out again.
    table.DeleteRecords(rowsOf({2}));
    // Row 2 had the highest id and is gone. Without AUTOINCREMENT SQLite would use 2 again; with
    // it the next id is 3.
    table.WriteRecord(TestRecord{0, "third", 4});
    EXPECT_EQ(table.GetLastRowId(), 3);
    // The table holds a pointer to the listener, which is declared later and so destroyed first;
    // it is taken off before that.
    table.RemoveListener(&listener);
}

// Covers the SQL made from a set of rows and a set of new values, including values that need
// quoting.
TEST_F(SQLiteDatabaseTest, UpdatesAndDeletesOverRowSets)
{
    ItemTable table;
    table.OpenTable(File(), false, true);
    Fill(table, {"a", "b", "c", "d", "e"});
    RecordingTableListener listener;
    table.AddListener(&listener);
    StatementLog log;

    // Nothing to do: no statement; an empty delete still notifies.
    table.UpdateRecords(SparseSet<int64_t>(), {{1, Poco::Dynamic::Var("x")}});
    table.UpdateRecords(rowsOf({1}), {});
    table.DeleteRecords(SparseSet<int64_t>());
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(listener.notices, (std::vector<Notice>{{"removed", {}}}));

    // Number is given before Key, but the statement lists Key first, in column order. The value
    // true is written as 1, and the quote in the text is doubled.
    table.UpdateRecords(rowsOf({1, 3}), {{2, Poco::Dynamic::Var(true)}, {1, Poco::Dynamic::Var("it's")}});
    // The text goes in as one quoted literal, so it is stored in Number and the DROP inside it is
    // never run as a statement.
    table.UpdateRecords(rowsOf({5}), {{2, Poco::Dynamic::Var("7); DROP TABLE items; --")}});
    table.DeleteRecords(rowsOf({2, 4}));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "UPDATE items SET Key='it''s',Number=1 WHERE rowid IN (1,3)",
                              "UPDATE items SET Number='7); DROP TABLE items; --' WHERE rowid IN (5)",
                              "DELETE FROM items WHERE rowid IN (2,4)",
                          }));
    EXPECT_EQ(listener.notices.back(), (Notice{"removed", {2, 4}}));
    const auto records = AllRecords(table);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (TestRecord{1, "it's", 1}));
    EXPECT_EQ(records[1], (TestRecord{3, "it's", 1}));
    // Only the key is compared, because Number of this row now holds text and not a number.
    EXPECT_EQ(records[2].key, "e");
    table.RemoveListener(&listener);
}

// The log is taken once after all the calls, so the expected list has to follow their order. Calls
// that send nothing have no entry there: the count over an empty row set, GetLastInsertID and
// CreateWriteCommand.
TEST_F(SQLiteDatabaseTest, EveryReaderStatementText)
{
    ItemTable table;
    table.OpenTable(File(), false, true);
    Fill(table, {"it's", "b%", "b_", "b", "it's"});
    StatementLog log;

    std::string text;
    // The arguments are the key column, the key, the wanted column and the result; the next test
    // calls add a column to order by and a limit.
    table.GetSingleFieldWithKey(2, int64_t(2), 1, text);
    EXPECT_EQ(text, "b%");
    int64_t number = 0;
    // Rows 1 and 5 both have this key. Ordering by column 2 with a limit of 1 makes the answer the
    // smaller Number, 1.
    table.GetSingleFieldWithKey(1, std::string("it's"), 2, number, 2, 1);
    EXPECT_EQ(number, 1);
    std::vector<std::string> texts;
    // Ordering column 0 stands for no ORDER BY, so the statement has only the limit.
    table.GetSingleFieldWithKey(1, std::string("it's"), 1, texts, 0, 5);
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_TRUE(table.GetFirstMatchingFieldValue(2, int64_t(3), 1, text, 1));
    EXPECT_EQ(text, "b_");
    // Without a matching row the call returns false and leaves the text as the call before set it.
    EXPECT_FALSE(table.GetFirstMatchingFieldValue(2, int64_t(99), 1, text, 0));
    EXPECT_EQ(text, "b_");

    TestRecord record;
    // Unlike the calls above, the key is bound to a placeholder, so the log shows "?" and the
    // value needs no quoting.
    EXPECT_TRUE(table.ReadRecordWithKey(1, std::string("b%"), record));
    EXPECT_EQ(record, (TestRecord{2, "b%", 2}));
    EXPECT_TRUE(table.ReadRecordWithKey(0, int64_t(4), record));
    EXPECT_EQ(record.key, "b");
    EXPECT_FALSE(table.ReadRecordWithKey(1, std::string("missing"), record));

    std::vector<TestRecord> records;
    // A range is sent as BETWEEN, which includes both ends, so {2, 4} becomes 2 AND 3. The set of
    // single rows below uses IN instead.
    EXPECT_TRUE(table.ReadRecords(Range<int64_t>{2, 4}, records));
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(table.ReadRecords(rowsOf({1, 5}), records));
    EXPECT_EQ(records.size(), 2u);
    // The result replaces what the vector held; the two texts from the earlier call are gone.
    EXPECT_TRUE(table.GetSingleFields(rowsOf({1, 2}), 1, texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"it's", "b%"}));

    std::set<std::string> unique;
    table.GetUniqueValues(1, unique);
    EXPECT_EQ(unique.size(), 4u);
    // Key column 2 with the value 5 selects row 5 alone, and the set again holds only the new
    // result.
    table.GetUniqueValuesWithKey(2, 5, 1, unique);
    EXPECT_EQ(unique, (std::set<std::string>{"it's"}));
    // Rows 1 and 5 both hold "it's" and row 4 holds "b", which makes 2 different values.
    EXPECT_EQ(table.GetNumUniqueValues(rowsOf({1, 4, 5}), 1), 2);
    EXPECT_EQ(table.GetNumUniqueValues(SparseSet<int64_t>(), 1), 0);
    EXPECT_EQ(table.GetLastInsertID(), 5);
    SparseSet<int64_t> rows;
    // A prefix is searched as a range: from "b%" up to but not including "b&", the same text with
    // its last character raised by one. Neither "b" nor "b_" lies in it, so the percent sign does
    // not act as a wildcard.
    table.GetIdsLikeKeyPrefix(rows, 1, "b%");
    EXPECT_EQ(rows, rowsOf({2}));
    std::string command;
    // Only builds the text, with one placeholder for each described column.
    table.CreateWriteCommand(command);

    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "SELECT Key FROM items WHERE Number=2",
                              "SELECT Number FROM items WHERE Key='it''s' ORDER BY Number LIMIT 1",
                              "SELECT Key FROM items WHERE Key='it''s' LIMIT 5",
                              "SELECT Key FROM items WHERE Number=3 ORDER BY Key LIMIT 1",
                              "SELECT Key FROM items WHERE Number=99 LIMIT 1",
                              "SELECT * FROM items WHERE Key=? LIMIT 1",
                              "SELECT * FROM items WHERE ID=? LIMIT 1",
                              "SELECT * FROM items WHERE Key=? LIMIT 1",
                              "SELECT * FROM items WHERE rowid BETWEEN 2 AND 3",
                              "SELECT * FROM items WHERE rowid IN (1,5)",
                              "SELECT Key FROM items WHERE rowid IN (1,2)",
                              "SELECT DISTINCT Key FROM items",
                              "SELECT DISTINCT Key FROM items WHERE Number=5",
                              "SELECT DISTINCT quote(Key) FROM items WHERE rowid IN (1,4,5)",
                              "SELECT rowid FROM items WHERE Key>='b%' AND Key<'b&' ORDER BY rowid",
                          }));
    EXPECT_EQ(command, "INSERT OR REPLACE INTO items VALUES(?,?,?)");

    // Columns without a descriptor run nothing.
    EXPECT_FALSE(table.GetSingleFieldWithKey(7, int64_t(1), 1, text));
    EXPECT_FALSE(table.GetSingleFields(rowsOf({1}), -1, texts));
    EXPECT_FALSE(table.GetIdsLikeKeyPrefix(rows, 3, "x"));
    EXPECT_TRUE(log.Take().empty());
}

// The search must tell upper from lower case although the index on Key is made with NOCASE, and it
// must treat the LIKE wildcards as plain characters.
TEST_F(SQLiteDatabaseTest, KeyPrefixesCompareByteForByte)
{
    ItemTable table;
    table.OpenTable(File(), false, true);
    // The first sixteen characters of the field texts of banks 01 00 and 01 1A differ only in letter case.
    Fill(table, {"VmVsawIAAAAAAgEAAAAAAA==", "VmVsawIAAAAAAgEa//////==", "VmVsawIAAAAAAgEAAAAAAQ==", "vmvsawiaaaaaagea",
                 "b_c", "bxc", "b%c", "\xFF\xFF", "\xFF\xFFz"});
    struct Case
    {
        const char* name;
        std::string prefix;
        SparseSet<int64_t> expected;
    };
    SparseSet<int64_t> all;
    // Ids 1 to 9, the nine keys filled in above; the end, 10, is not included.
    all.AddRange({1, 10});
    // The bank cases differ only in the case of the last letter, and the fourth key, all in lower
    // case, belongs to neither. The quote case would find every row if the quote ended the
    // literal. Two bytes of FF have no last byte that could be raised by one for an upper bound,
    // yet the longer key 9 has to be found as well.
    const Case cases[] = {
        {"bank 01 00", "VmVsawIAAAAAAgEA", rowsOf({1, 3})},
        {"bank 01 1A", "VmVsawIAAAAAAgEa", rowsOf({2})},
        {"underscore is a character", "b_", rowsOf({5})},
        {"percent is a character", "b%", rowsOf({7})},
        {"a quote stays in the literal", "b' OR 1=1 --", SparseSet<int64_t>()},
        {"prefix of high bytes", "\xFF\xFF", rowsOf({8, 9})},
        {"empty prefix", "", all},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts with an id that no row has, so a search that added to the set instead of
        // replacing it would fail.
        SparseSet<int64_t> rows = rowsOf({100});
        EXPECT_TRUE(table.GetIdsLikeKeyPrefix(rows, 1, c.prefix));
        EXPECT_EQ(rows, c.expected);
    }
}

// A transaction is rolled back when its object is destroyed, unless mCommit was set and the block
// is left without an exception. Of the three keys written here only the last stays.
TEST_F(SQLiteDatabaseTest, ScopedTransactionCommitsOnlyWhenAsked)
{
    ItemTable table;
    table.OpenTable(File(), false, true);
    {
        SQLiteDatabase::ScopedTransaction transaction(table);
        Fill(table, {"rolled back"});
    }
    try
    {
        // Destroyed while the exception unwinds the block, before the catch below is entered.
        SQLiteDatabase::ScopedTransaction transaction(table);
        Fill(table, {"left by an exception"});
        transaction.mCommit = true; // set before the work ends: the exception still rolls back
        throw std::runtime_error("work failed");
    }
    catch(const std::runtime_error&)
    {
    }
    {
        SQLiteDatabase::ScopedTransaction transaction(table);
        // SQLite does not begin a transaction inside another. The throw comes from the
        // constructor, so no destructor runs for the nested object, and the outer transaction
        // stays open and can still commit.
        EXPECT_THROW(SQLiteDatabase::ScopedTransaction nested(table), Poco::Data::SQLite::SQLiteException);
        Fill(table, {"committed"});
        transaction.mCommit = true;
    }
    const auto records = AllRecords(table);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].key, "committed");
}
