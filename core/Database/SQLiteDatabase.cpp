/*
 * Keeps one table of an SQLite file in step with the column and index descriptors, and builds the
 * SQL that reads and changes its rows. OpenTable compares the stored definitions with the
 * descriptors, then either keeps the table and adds what is missing, or drops and creates it;
 * CheckFile makes a stricter comparison and only reports. The opening calls set mSession, which
 * the other methods use without a test, so one of them must come first. Operations on a set of
 * rows hand an unrestricted statement and the set to the session's ExecuteForRows.
 */
#include "Database/SQLiteDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Path.h>

#include <algorithm>
#include <exception>
#include <set>

namespace Orvane
{
namespace
{
std::string trimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if(first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The least text above every text that begins with the prefix, compared byte for byte; empty when there is none
// (the prefix is empty or all bytes 0xFF).
std::string prefixUpperBound(std::string prefix)
{
    // "ab" gives "ac". A last byte of 0xFF cannot be raised, so it is dropped and the byte before
    // it is raised instead: "a" followed by 0xFF gives "b".
    while(!prefix.empty())
    {
        // Plain char may be signed, and a byte 0xFF would then read as -1 and never equal 0xFF.
        unsigned char& last = reinterpret_cast<unsigned char&>(prefix.back());
        if(last != 0xFF)
        {
            ++last;
            return prefix;
        }
        prefix.pop_back();
    }
    return prefix;
}
} // namespace

// This text is both what CreateTable stores and what Defines compares with the stored table.
// Changing its wording, spacing or order makes existing tables fail the comparison, and OpenTable
// then drops them with their rows.
void SQLiteDatabase::ColumnDescriptor::AppendDefinition(std::string& text) const
{
    text += name;
    text += type == VarChar ? " VARCHAR" : " INTEGER";
    if(flags & PrimaryKey)
        text += " PRIMARY KEY";
    if(flags & AutoIncrement)
        text += " AUTOINCREMENT";
}

// The stored text may be a beginning of the wanted definition: "ID INTEGER PRIMARY KEY" passes for
// "ID INTEGER PRIMARY KEY AUTOINCREMENT", but not the other way round. Letter case and spacing
// count.
bool SQLiteDatabase::ColumnDescriptor::Defines(const std::string& text) const
{
    std::string definition;
    AppendDefinition(definition);
    return definition.size() >= text.size() && definition.compare(0, text.size(), text) == 0;
}

// The number of exceptions in flight is noted at the start, so that a transaction begun during
// stack unwinding can still commit: only an exception added since then prevents it.
SQLiteDatabase::ScopedTransaction::ScopedTransaction(SQLiteDatabase& database)
    : mDatabase(database), mUncaughtExceptions(std::uncaught_exceptions())
{
    mDatabase.mSession->BeginTransaction();
}

SQLiteDatabase::ScopedTransaction::~ScopedTransaction()
{
    try
    {
        // With one exception in flight at the start and still one now, mCommit decides; with two,
        // the transaction is not committed whatever mCommit says.
        mDatabase.mSession->EndTransaction(mCommit && std::uncaught_exceptions() <= mUncaughtExceptions);
    }
    catch(const Poco::Exception&)
    {
        // A destructor cannot report; a failed commit must not leave the transaction open on the shared
        // connection.
        try
        {
            if(mDatabase.mSession->IsInTransaction())
                mDatabase.mSession->EndTransaction(false);
        }
        catch(const Poco::Exception&)
        {
        }
    }
}

void SQLiteDatabase::OpenTable(const std::string& path, bool recreate, bool createIndices)
{
    // Taken before the previous one is released, so that reopening the same file keeps its connection.
    boost::shared_ptr<SQLiteSession> session = SQLiteSession::GetInstanceForFile(Poco::Path(path));
    mSession = session;

    mNumColumns = GetNumColumns();
    mPrimaryKeyColumn = -1;
    bool autoIncrement = false;
    for(int column = 0; column < mNumColumns; ++column)
    {
        const ColumnDescriptor* descriptor = GetColumnDescriptor(column);
        if(descriptor == nullptr)
            continue;
        // The first column flagged as primary key wins; -1 stays when there is none.
        if(mPrimaryKeyColumn < 0 && (descriptor->flags & ColumnDescriptor::PrimaryKey))
            mPrimaryKeyColumn = column;
        autoIncrement = autoIncrement || (descriptor->flags & ColumnDescriptor::AutoIncrement);
    }

    // A file without the table also comes here, since UpdateTable finds no definitions; the DROP
    // then has nothing to remove. In the other cases the rows of the old table are lost.
    if(recreate || !UpdateTable(createIndices))
    {
        mSession->Execute("DROP TABLE IF EXISTS " + mTableName);
        CreateTable(createIndices);
    }

    // SQLite keeps sqlite_sequence only once a table with AUTOINCREMENT exists.
    if(autoIncrement)
        mSession->ExecuteInto("SELECT seq FROM sqlite_sequence WHERE name=" + SQLiteUtil::MakeStringLiteral(mTableName),
                              mLastRowId);
}

void SQLiteDatabase::CreateTable(bool createIndices)
{
    std::string sql = "CREATE TABLE " + mTableName + "(";
    for(int column = 0; column < GetNumColumns(); ++column)
    {
        if(column > 0)
            sql += ',';
        if(const ColumnDescriptor* descriptor = GetColumnDescriptor(column))
            descriptor->AppendDefinition(sql);
    }
    sql += ')';
    mSession->Execute(sql);

    if(createIndices)
    {
        for(int index = 0; index < GetNumIndices(); ++index)
            CreateIndex(index);
    }
}

// False means that the stored table cannot be kept, and makes OpenTable drop and recreate it. The
// comparison finishes before anything is altered, so a refused table has not been half updated.
bool SQLiteDatabase::UpdateTable(bool createIndices)
{
    std::vector<std::string> definitions;
    std::string stored;
    if(!ReadStoredDefinitions(definitions, stored))
        return false;

    const int wanted = GetNumColumns();
    int compared = 0;
    // Columns are matched by position, so a new descriptor must go after the existing ones; one
    // inserted in the middle makes the comparison fail. With 5 stored and 7 wanted, compared ends
    // at 5 and columns 5 and 6 are added.
    for(; compared < (int) definitions.size() && compared < wanted; ++compared)
    {
        const ColumnDescriptor* descriptor = GetColumnDescriptor(compared);
        if(descriptor == nullptr || !descriptor->Defines(definitions[(size_t) compared]))
            return false;
    }

    // Stored definitions beyond the wanted ones stay in the file and are ignored.
    if(compared < wanted)
    {
        InsertNewColumns(compared);
        mNumColumns = wanted;
    }

    if(createIndices)
        CreateDefaultIndices();
    return true;
}

bool SQLiteDatabase::CheckFile(const std::string& path, std::string& problem)
{
    OpenForCheck(path);
    bool tableExists = false;
    // The shape is looked at only when the integrity check passes, so problem tells of the first
    // failure. A missing table passes too.
    return CheckIntegrity(problem) && CheckTableShape(problem, tableExists);
}

void SQLiteDatabase::OpenForCheck(const std::string& path)
{
    // The file's live session when this table already holds it: no second connection.
    boost::shared_ptr<SQLiteSession> session = SQLiteSession::GetInstanceForFile(Poco::Path(path));
    mSession = session;
}

// Neither compares nor alters the table: the column count and primary key come from the
// descriptors alone, whatever the file holds.
void SQLiteDatabase::OpenForReading(const std::string& path)
{
    mSession = SQLiteSession::GetInstanceForFile(Poco::Path(path), true);
    mReading = true;
    mNumColumns = GetNumColumns();
    mPrimaryKeyColumn = -1;
    for(int column = 0; column < mNumColumns && mPrimaryKeyColumn < 0; ++column)
        if(const ColumnDescriptor* descriptor = GetColumnDescriptor(column))
            if(descriptor->flags & ColumnDescriptor::PrimaryKey)
                mPrimaryKeyColumn = column;
}

// SQLite answers with the single row "ok" for a sound file and otherwise with one row per problem,
// of which only the first is reported.
bool SQLiteDatabase::CheckIntegrity(std::string& problem)
{
    std::vector<std::string> integrity;
    mSession->ExecuteInto("PRAGMA integrity_check", integrity);
    if(integrity.size() == 1 && integrity.front() == "ok")
        return true;
    problem = "integrity check: " + (integrity.empty() ? std::string("no answer") : integrity.front());
    return false;
}

// Takes the CREATE TABLE text that SQLite keeps and splits what lies between the first "(" and the
// last ")" at its commas: "(ID INTEGER PRIMARY KEY, Name VARCHAR)" gives two definitions. A comma
// inside a definition would split it as well, so column definitions must hold none. An empty
// stored on return means that there is no such table.
bool SQLiteDatabase::ReadStoredDefinitions(std::vector<std::string>& definitions, std::string& stored)
{
    definitions.clear();
    stored.clear();
    mSession->ExecuteInto(
        "SELECT sql FROM sqlite_master WHERE type='table' AND name=" + SQLiteUtil::MakeStringLiteral(mName), stored);
    const size_t open = stored.find('(');
    const size_t close = stored.rfind(')');
    if(open == std::string::npos || close == std::string::npos || close < open)
        return false;
    const std::string body = stored.substr(open + 1, close - open - 1);
    size_t start = 0;
    while(true)
    {
        const size_t comma = body.find(',', start);
        definitions.push_back(
            trimBlanks(body.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if(comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

bool SQLiteDatabase::CheckTableShape(std::string& problem, bool& tableExists)
{
    std::vector<std::string> definitions;
    std::string stored;
    const bool parsed = ReadStoredDefinitions(definitions, stored);
    tableExists = !stored.empty();
    if(!tableExists)
        return true; // created when opened
    const std::string table = "the table " + mName;
    if(!parsed)
    {
        problem = table + " is stored as '" + stored + "', which names no columns";
        return false;
    }

    std::vector<std::string> names;
    std::vector<std::string> types;
    // SQLite gives a column's place within the primary key, counted from 1, and 0 for a column
    // outside it; hence the comparison with 0 below.
    std::vector<int> keys;
    Poco::Data::Statement statement(mSession->GetSession());
    const std::string sql =
        "SELECT name, type, pk FROM pragma_table_info(" + SQLiteUtil::MakeStringLiteral(mName) + ")";
    SQLiteSession::LogStatement(sql);
    statement << sql;
    // The extractions are bound by position and must follow the order of the SELECT list.
    statement.addExtract(MakeExtraction(names));
    statement.addExtract(MakeExtraction(types));
    statement.addExtract(MakeExtraction(keys));
    statement.execute();

    // An older table has fewer columns, which opening adds. Opening keeps a table only when each stored
    // definition begins the wanted one; SQLite's own reading of the columns must agree, so that a definition
    // such as "I" (a prefix of "ID INTEGER ...") does not pass for the column.
    for(size_t i = 0; i < definitions.size() && (int) i < GetNumColumns(); ++i)
    {
        const ColumnDescriptor* descriptor = GetColumnDescriptor((int) i);
        if(descriptor == nullptr)
            continue;
        std::string wanted;
        descriptor->AppendDefinition(wanted);
        const std::string column = "column " + std::to_string(i) + " of " + table;
        const std::string type = descriptor->type == ColumnDescriptor::VarChar ? "VARCHAR" : "INTEGER";
        const bool key = (descriptor->flags & ColumnDescriptor::PrimaryKey) != 0;
        // The split text can have more pieces than SQLite has columns, for instance when it ends
        // in a table constraint, so each list is checked for its length. Such a piece is then left
        // to the comparison of definitions at the end of the chain.
        if(i < names.size() && names[i] != descriptor->name)
            problem = column + " is named '" + names[i] + "', not '" + descriptor->name + "'";
        else if(i < types.size() && types[i] != type)
            problem = column + " (" + descriptor->name + ") has the type '" + types[i] + "', not '" + type + "'";
        else if(i < keys.size() && (keys[i] != 0) != key)
            problem = column + " (" + descriptor->name + ") " +
                      (key ? "is not the primary key" : "is a primary key, which it should not be");
        else if(!descriptor->Defines(definitions[i]))
            problem = column + " is defined as '" + definitions[i] + "', not as '" + wanted + "'";
        else
            continue;
        // Reached only when a branch above has set problem; a column that agrees has gone on to
        // the next.
        problem += " (stored: " + stored + ")";
        return false;
    }
    return true;
}

void SQLiteDatabase::ReadTableEnds()
{
    // Descends the table's tree to its first and its last row: cheap, and a damaged root or a damaged edge of
    // the tree raises the database layer's error here rather than in the first query of a user.
    int64_t row = 0;
    // The row ids are not used: the queries run only for the error they may raise.
    mSession->ExecuteInto("SELECT rowid FROM " + mTableName + " ORDER BY rowid LIMIT 1", row);
    mSession->ExecuteInto("SELECT rowid FROM " + mTableName + " ORDER BY rowid DESC LIMIT 1", row);
}

// ADD COLUMN appends at the end of the table, so going upwards keeps each stored position equal to
// its descriptor's. SQLite refuses to add a PRIMARY KEY column this way, so a later column must
// not be one. Existing rows read NULL in the new columns.
void SQLiteDatabase::InsertNewColumns(int firstNewColumn)
{
    for(int column = firstNewColumn; column < GetNumColumns(); ++column)
    {
        const ColumnDescriptor* descriptor = GetColumnDescriptor(column);
        if(descriptor == nullptr)
            continue;
        std::string sql = "ALTER TABLE " + mTableName + " ADD COLUMN ";
        descriptor->AppendDefinition(sql);
        mSession->Execute(sql);
    }
}

void SQLiteDatabase::GetIndexNames(std::vector<std::string>& names)
{
    mSession->ExecuteInto("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=" +
                              SQLiteUtil::MakeStringLiteral(mName),
                          names);
}

void SQLiteDatabase::CreateDefaultIndices()
{
    std::vector<std::string> stored;
    GetIndexNames(stored);
    for(int index = 0; index < GetNumIndices(); ++index)
    {
        const IndexDescriptor* descriptor = GetIndexDescriptor(index);
        if(descriptor == nullptr)
            continue;
        // CreateIndex puts a random part after the descriptor's name and "_", so only the text
        // before the first "_" is compared. A descriptor's name must therefore contain no "_", or
        // its index would never be found and another would be created at each opening. The indexed
        // columns are not compared: an index whose columns change needs a new name.
        const bool present =
            std::any_of(stored.begin(), stored.end(),
                        [&](const std::string& name) { return name.substr(0, name.find('_')) == descriptor->name; });
        if(!present)
            CreateIndex(index);
    }
}

void SQLiteDatabase::CreateIndex(int index)
{
    const IndexDescriptor* descriptor = GetIndexDescriptor(index);
    if(descriptor == nullptr)
        return;

    std::string candidate;
    int count = 0;
    // Index names share one namespace with the tables and indices of the whole database, so the
    // candidate is looked up among all names, not just this table's, and drawn again while it is
    // taken.
    do
    {
        candidate = SQLiteUtil::GenerateRandomIdentifier(descriptor->name + "_");
        count = 0;
        mSession->ExecuteInto(
            "SELECT count(name) FROM sqlite_master WHERE name=" + SQLiteUtil::MakeStringLiteral(candidate), count);
    } while(count != 0);

    std::string sql = "CREATE INDEX " + candidate + " ON " + mName + "(";
    for(size_t i = 0; i < descriptor->columns.size(); ++i)
    {
        const IndexDescriptor::Column& entry = descriptor->columns[i];
        const ColumnDescriptor* column = GetColumnDescriptor(entry.column);
        if(column == nullptr)
            continue;
        if(i > 0)
            sql += ", ";
        sql += column->MakeIdentifier();
        // SQLite's LIKE ignores ASCII letter case by default and can use an index for a prefix
        // only when the index has the NOCASE collation. The grammar wants COLLATE before DESC.
        if(column->flags & ColumnDescriptor::KeywordSearchable)
            sql += " COLLATE NOCASE";
        if(entry.flags & IndexDescriptor::Descending)
            sql += " DESC";
    }
    sql += ')';
    mSession->Execute(sql);
}

// Appends to names without clearing it first.
void SQLiteDatabase::GetAllKeywordSearchableColumns(std::vector<std::string>& names) const
{
    for(int column = 0; column < GetNumColumns(); ++column)
    {
        const ColumnDescriptor* descriptor = GetColumnDescriptor(column);
        if(descriptor != nullptr && (descriptor->flags & ColumnDescriptor::KeywordSearchable))
            names.push_back(descriptor->name);
    }
}

// The statement names no columns, so values must be bound for every column in table order:
// mNumColumns of 3 gives "VALUES(?,?,?)". A row with the same primary key is replaced whole, not
// merged with the new values.
void SQLiteDatabase::CreateWriteCommand(std::string& sql) const
{
    sql = "INSERT OR REPLACE INTO " + mTableName + " VALUES(?";
    for(int column = 1; column < mNumColumns; ++column)
        sql += ",?";
    sql += ')';
}

void SQLiteDatabase::UpdateRecords(const SparseSet<int64_t>& rows, const std::map<int, Poco::Dynamic::Var>& values)
{
    if(rows.IsEmpty() || values.empty())
        return;

    std::string sql = "UPDATE " + mTableName + " SET ";
    bool first = true;
    for(const auto& [column, value] : values)
    {
        const ColumnDescriptor* descriptor = GetColumnDescriptor(column);
        if(descriptor == nullptr)
            continue;
        // The comma depends on first rather than on the position in the map, because unknown
        // columns are skipped.
        if(!first)
            sql += ',';
        first = false;
        sql += descriptor->name + "=";
        // Poco would convert a boolean to the word "true" or "false", so it is written as 1 or 0.
        if(value.isBoolean())
            sql += value.extract<bool>() ? "1" : "0";
        else if(descriptor->type == ColumnDescriptor::VarChar || !value.isNumeric())
            sql += SQLiteUtil::MakeStringLiteral(value.convert<std::string>()); // text never spliced bare
        else
            sql += value.convert<std::string>();
    }
    // None of the columns was known: the SET list is empty and the statement would not parse.
    if(first)
        return;
    mSession->ExecuteForRows(sql, SQLiteSession::Extraction(), rows, mRangeThreshold, mBatchSize);
}

void SQLiteDatabase::DeleteRecords(const SparseSet<int64_t>& rows)
{
    mSession->ExecuteForRows("DELETE FROM " + mTableName, SQLiteSession::Extraction(), rows, mRangeThreshold,
                             mBatchSize);
    // Listeners get a copy, which stays whole even if one of them changes the caller's set. They
    // are told after the deletion, and not at all when it throws; the set holds the rows asked
    // for, whether or not each existed.
    const SparseSet<int64_t> removed = rows;
    mListeners.Notify([&](Listener* listener) { listener->RecordsRemoved(this, removed); });
}

int SQLiteDatabase::GetNumUniqueValues(const SparseSet<int64_t>& rows, int column)
{
    const ColumnDescriptor* descriptor = GetColumnDescriptor(column);
    if(descriptor == nullptr || rows.IsEmpty())
        return 0;
    // quote() keeps 1 and '1' apart and shows NULL as the bare word NULL, which COUNT(DISTINCT) would skip.
    std::vector<std::string> quoted;
    mSession->ExecuteForRows("SELECT DISTINCT quote(" + descriptor->name + ") FROM " + mTableName,
                             MakeExtraction(quoted), rows, mRangeThreshold, mBatchSize);
    // The rows may be spread over several statements, and DISTINCT works only within each, so the
    // set merges repeats between them. For 1, '1', NULL and the text 'NULL' it loses only the bare
    // NULL, which leaves 3.
    std::set<std::string> distinct(quoted.begin(), quoted.end());
    distinct.erase("NULL");
    return (int) distinct.size();
}

void SQLiteDatabase::GetExistingRows(const SparseSet<int64_t>& rows, SparseSet<int64_t>& existing)
{
    // Clearing comes first, so existing must not be the same object as rows.
    existing.Clear();
    if(rows.IsEmpty())
        return;
    std::vector<int64_t> ids;
    mSession->ExecuteForRows("SELECT rowid FROM " + mTableName, MakeExtraction(ids), rows, mRangeThreshold, mBatchSize);
    // Range statements run before the listed ids: sorted, every value appends.
    std::sort(ids.begin(), ids.end());
    for(const int64_t id : ids)
        existing.AddSortedValue(id);
}

int64_t SQLiteDatabase::GetLastInsertID()
{
    // This asks the shared connection, not the table: call it straight after the insert, before
    // another one runs there.
    return mSession->GetLastInsertRowId();
}

bool SQLiteDatabase::GetIdsLikeKeyPrefix(SparseSet<int64_t>& rows, int column, const std::string& prefix)
{
    const ColumnDescriptor* descriptor = GetColumnDescriptor(column);
    if(descriptor == nullptr)
        return false;
    // Cleared only once the column is known, so a false for an unknown column leaves rows as they
    // were.
    rows.Clear();
    // A half-open range of texts instead of LIKE: LIKE ignores letter case and reads "%" and "_" as patterns.
    const std::string identifier = descriptor->MakeIdentifier();
    std::string sql =
        "SELECT rowid FROM " + mTableName + " WHERE " + identifier + ">=" + SQLiteUtil::MakeStringLiteral(prefix);
    // The prefix "kick" gives the range from "kick" up to but not including "kicl". Without an
    // upper bound only the lower limit applies.
    const std::string upperBound = prefixUpperBound(prefix);
    if(!upperBound.empty())
        sql += " AND " + identifier + "<" + SQLiteUtil::MakeStringLiteral(upperBound);
    // Without this SQLite could return the rows in the order of an index on the column.
    sql += " ORDER BY rowid";
    return mSession->ExecuteInto(sql, rows);
}
} // namespace Orvane
