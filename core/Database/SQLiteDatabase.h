#pragma once
#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Util/ListenerList.h"
#include "Util/SparseSet.h"
#include "Util/StringUtil.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/TypeHandler.h>
#include <Poco/Dynamic/Var.h>
#include <atomic>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace Orvane
{
/** One SQLite table whose columns and indexes are described by the static tables of a subclass. Opens the table
    in a database file through the file's shared session, creating it or upgrading an older table in place by
    added columns, and offers the row operations from which the subclass builds its queries. Every write and
    delete is announced to the listeners with the affected row ids. Rows are addressed by SQLite's rowid.

    Statements raise the database layer's exceptions. The table adds no lock around statements: all tables of one
    file share one connection; run groups of statements atomically with a `ScopedTransaction`. The listener list
    has its own lock. */
class SQLiteDatabase
{
public:
    struct ColumnDescriptor
    {
        enum Type
        {
            Integer = 0,
            VarChar = 1
        };
        enum Flags
        {
            KeywordSearchable = 1 << 0, // searched by keyword; indexed with " COLLATE NOCASE"
            PrimaryKey = 1 << 1,
            AutoIncrement = 1 << 2
        };

        std::string name;
        int type = Integer;
        int flags = 0;

        // name + " " + type word, then " PRIMARY KEY" and " AUTOINCREMENT" where flagged.
        void AppendDefinition(std::string& text) const;
        std::string MakeIdentifier() const { return name; }
        // True when the text equals the definition or is a prefix of it.
        bool Defines(const std::string& text) const;
    };

    struct IndexDescriptor
    {
        enum Flags
        {
            Descending = 1 << 0
        };
        struct Column
        {
            int column = 0; // a column index
            int flags = 0;
        };

        std::string name;            // the stored index is named name + "_" + a random suffix
        std::vector<Column> columns; // at least one
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void RecordsAdded(SQLiteDatabase*, const SparseSet<int64_t>&) {}
        virtual void RecordsChanged(SQLiteDatabase*, const SparseSet<int64_t>&) {}
        virtual void RecordsRemoved(SQLiteDatabase*, const SparseSet<int64_t>&) {}
    };

    /** Begins a transaction on the table's session; its end commits when `mCommit` is set and rolls back
        otherwise, and always when the scope is left by an exception. Transactions do not nest on one session. */
    class ScopedTransaction
    {
    public:
        explicit ScopedTransaction(SQLiteDatabase& database);
        virtual ~ScopedTransaction();
        ScopedTransaction(const ScopedTransaction&) = delete;
        ScopedTransaction& operator=(const ScopedTransaction&) = delete;

        SQLiteDatabase& mDatabase;
        bool mCommit = false;

    private:
        int mUncaughtExceptions; // at construction: more at the end means the scope is left by an exception
    };

    SQLiteDatabase() = default;
    virtual ~SQLiteDatabase() = default;
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    virtual int GetNumColumns() const = 0;
    virtual const ColumnDescriptor* GetColumnDescriptor(int column) const = 0; // null for no such column
    virtual int GetNumIndices() const = 0;
    virtual const IndexDescriptor* GetIndexDescriptor(int index) const = 0; // null for no such index

    void AddListener(Listener* listener) { mListeners.Add(listener); }
    void RemoveListener(Listener* listener) { mListeners.Remove(listener); }

    // Table set-up. `OpenTable` releases the session of a previous file (and keeps the one of the same file); a
    // failure leaves the table partly set up.
    void OpenTable(const std::string& path, bool recreate, bool createIndices);
    void CreateTable(bool createIndices);
    bool UpdateTable(bool createIndices); // false when the table is missing or differs from the wanted columns
    /** Opens the file's session like OpenTable, writing nothing, and checks the whole file: CheckIntegrity, then
        CheckTableShape. False, with what is wrong, for a damaged file or a table of another shape. Raises the
        database layer's exceptions. */
    bool CheckFile(const std::string& path, std::string& problem);
    // Takes the file's session, writing nothing (the checks below run on it).
    void OpenForCheck(const std::string& path);
    /** Takes the file's reading session (SQLiteSession::GetInstanceForFile with reader) for the row reads of a
        table that another table object has opened, created or upgraded. Writes through it fail. */
    void OpenForReading(const std::string& path);
    /** Whether the table reads through a reading session (OpenForReading), also while its session is released. */
    bool IsReading() const { return mReading.load(); }
    // Releases the hold on the file's session; statements are not to run until the table is opened again.
    void ReleaseSession() { mSession.reset(); }
    // SQLite's integrity check of the whole file, which reads every page: false, with its first finding.
    bool CheckIntegrity(std::string& problem);
    /** Compares the stored table (when it exists) with the wanted columns as far as both go: SQLite's reading of
        each column (name, type, primary key) and its stored definition, which must begin the wanted one as
        opening requires. False, naming the first difference, for a table of another shape; `tableExists` tells
        whether the file holds the table. Reads only the schema. */
    bool CheckTableShape(std::string& problem, bool& tableExists);
    // Reads the first and the last row id of the table: a cheap probe of the table's tree after opening.
    void ReadTableEnds();
    void CreateDefaultIndices();
    void GetIndexNames(std::vector<std::string>& names);
    void CreateIndex(int index);
    void InsertNewColumns(int firstNewColumn);
    void GetAllKeywordSearchableColumns(std::vector<std::string>& names) const;

    // Row operations. The record's type handler must bind one value per column as opened: with more values than
    // placeholders the database layer would run the insert again and again.
    // Answers the row id written (SQLite's last inserted rowid).
    template <typename Record>
    int64_t WriteRecord(const Record& record)
    {
        if(Poco::Data::TypeHandler<Record>::size() != (std::size_t) mNumColumns)
            throw Poco::Data::BindingException("record width differs from the table's columns");
        std::string sql;
        CreateWriteCommand(sql);
        mSession->ExecuteUsingPrepared(sql, record); // parsed once per connection, not per row
        const int64_t id = GetLastInsertID();
        SparseSet<int64_t> rows;
        rows.AddSortedValue(id);
        if(record.id() != 0)
        {
            mListeners.Notify([&](Listener* listener) { listener->RecordsChanged(this, rows); });
        }
        else
        {
            mLastRowId = id;
            mListeners.Notify([&](Listener* listener) { listener->RecordsAdded(this, rows); });
        }
        return id;
    }
    void CreateWriteCommand(std::string& sql) const;
    void UpdateRecords(const SparseSet<int64_t>& rows, const std::map<int, Poco::Dynamic::Var>& values);
    void DeleteRecords(const SparseSet<int64_t>& rows);
    // The number of distinct non-NULL values of the column over the rows; statements run by ranges of ids, so
    // the cost follows the ranges and the rows that exist, not the count of ids named.
    int GetNumUniqueValues(const SparseSet<int64_t>& rows, int column);
    // The rows of the set that exist in the table, read by ranges of ids.
    void GetExistingRows(const SparseSet<int64_t>& rows, SparseSet<int64_t>& existing);
    int64_t GetLastInsertID();

    // Whole rows into the container (emptied first). True over a range; over a set, whether it was non-empty.
    template <typename Container>
    bool ReadRecords(const Range<int64_t>& rows, Container& records)
    {
        return mSession->ExecuteForRows(SelectAll(), MakeExtraction(records), rows);
    }
    template <typename Container>
    bool ReadRecords(const SparseSet<int64_t>& rows, Container& records)
    {
        return mSession->ExecuteForRows(SelectAll(), MakeExtraction(records), rows, mRangeThreshold, mBatchSize);
    }

    // The first row whose column equals the key; false, leaving the record, when there is none.
    template <typename Key, typename Record>
    bool ReadRecordWithKey(int column, const Key& key, Record& record) const
    {
        static_assert(std::is_integral_v<Key> || std::is_enum_v<Key> || std::is_convertible_v<Key, std::string>,
                      "keys are texts or integers");
        const ColumnDescriptor* descriptor = GetColumnDescriptor(column);
        if(descriptor == nullptr)
            return false;
        const std::string sql = SelectAll() + " WHERE " + descriptor->MakeIdentifier() + "=? LIMIT 1";
        const auto read = [&](const Poco::Data::AbstractExtractor::Ptr& extractor)
        {
            Record row;
            Poco::Data::TypeHandler<Record>::extract(0, row, row, extractor);
            record = std::move(row);
        };
        if constexpr(std::is_convertible_v<Key, std::string>)
            return mSession->ReadFirstRowWithKey(sql, std::string(key), read);
        else
            return mSession->ReadFirstRowWithKey(sql, (int64_t) key, read);
    }

    // One column of the rows whose key column equals the key, with " ORDER BY" when the order column is not 0 and
    // " LIMIT" when the limit is not 0. False, running nothing, when a column has no descriptor.
    template <typename Key, typename Value>
    bool GetSingleFieldWithKey(int keyColumn, const Key& key, int valueColumn, Value& value, int orderColumn = 0,
                               int limit = 0)
    {
        const ColumnDescriptor* keyDescriptor = GetColumnDescriptor(keyColumn);
        const ColumnDescriptor* valueDescriptor = GetColumnDescriptor(valueColumn);
        if(keyDescriptor == nullptr || valueDescriptor == nullptr)
            return false;
        std::string sql = "SELECT " + valueDescriptor->MakeIdentifier() + " FROM " + mTableName + " WHERE " +
                          keyDescriptor->MakeIdentifier() + "=";
        AppendKey(sql, key);
        if(orderColumn != 0)
        {
            const ColumnDescriptor* orderDescriptor = GetColumnDescriptor(orderColumn);
            if(orderDescriptor == nullptr)
                return false;
            sql += " ORDER BY " + orderDescriptor->MakeIdentifier();
        }
        if(limit != 0)
        {
            sql += " LIMIT ";
            StringUtil::Append(sql, limit);
        }
        return mSession->ExecuteInto(sql, value);
    }

    // The value column of the first matching row; false, leaving the value, when there is none.
    template <typename Key, typename Value>
    bool GetFirstMatchingFieldValue(int keyColumn, const Key& key, int valueColumn, Value& value, int orderColumn = 0)
    {
        std::vector<Value> values;
        GetSingleFieldWithKey(keyColumn, key, valueColumn, values, orderColumn, 1);
        if(values.empty())
            return false;
        value = values.front();
        return true;
    }

    // One column of the given rows (batched); false when the column has no descriptor or the set is empty.
    template <typename Container>
    bool GetSingleFields(const SparseSet<int64_t>& rows, int column, Container& values)
    {
        const ColumnDescriptor* descriptor = GetColumnDescriptor(column);
        if(descriptor == nullptr)
            return false;
        const std::string sql = "SELECT " + descriptor->MakeIdentifier() + " FROM " + mTableName;
        return mSession->ExecuteForRows(sql, MakeExtraction(values), rows, mRangeThreshold, mBatchSize);
    }

    // The distinct values of a column over the whole table.
    template <typename Container>
    bool GetUniqueValues(int column, Container& values) const
    {
        const ColumnDescriptor* descriptor = GetColumnDescriptor(column);
        if(descriptor == nullptr)
            return false;
        return mSession->ExecuteInto("SELECT DISTINCT " + descriptor->name + " FROM " + mName, values);
    }

    // The distinct values of the value column among the rows whose key column equals the (integer) key.
    template <typename Key, typename Container>
    bool GetUniqueValuesWithKey(int keyColumn, const Key& key, int valueColumn, Container& values) const
    {
        static_assert(std::is_integral_v<Key> || std::is_enum_v<Key>, "the key is spliced as a decimal number");
        const ColumnDescriptor* keyDescriptor = GetColumnDescriptor(keyColumn);
        const ColumnDescriptor* valueDescriptor = GetColumnDescriptor(valueColumn);
        if(keyDescriptor == nullptr || valueDescriptor == nullptr)
            return false;
        std::string sql = "SELECT DISTINCT " + valueDescriptor->name + " FROM " + mName + " WHERE " +
                          keyDescriptor->MakeIdentifier() + "=";
        StringUtil::Append(sql, key);
        return mSession->ExecuteInto(sql, values);
    }

    // The row ids, ascending, whose column text begins with the prefix, compared byte for byte (letter case,
    // "%" and "_" are data). False, leaving the set, when the column has no descriptor.
    bool GetIdsLikeKeyPrefix(SparseSet<int64_t>& rows, int column, const std::string& prefix);

    const boost::shared_ptr<SQLiteSession>& GetSession() const { return mSession; }
    const std::string& GetTableName() const { return mTableName; }
    int64_t GetLastRowId() const { return mLastRowId; }
    int GetNumColumnsAsOpened() const { return mNumColumns; }
    int GetPrimaryKeyColumn() const { return mPrimaryKeyColumn; }

protected:
    // The column definitions of the stored CREATE statement, split at "," and trimmed, and the statement itself
    // (empty when the file holds no such table). False when there is no table or no parenthesised list.
    bool ReadStoredDefinitions(std::vector<std::string>& definitions, std::string& stored);

    // Releases the hold on the file's session.
    void ResetSession() { mSession.reset(); }

    template <typename Container>
    static SQLiteSession::Extraction MakeExtraction(Container& values)
    {
        return SQLiteSession::Extraction(new Poco::Data::Extraction<Container>(values));
    }

    std::string SelectAll() const { return "SELECT * FROM " + mTableName; }

    static void AppendKey(std::string& sql, const std::string& key) { sql += SQLiteUtil::MakeStringLiteral(key); }
    static void AppendKey(std::string& sql, const char* key) { sql += SQLiteUtil::MakeStringLiteral(key); }
    template <typename Key>
    static void AppendKey(std::string& sql, const Key& key)
    {
        static_assert(std::is_integral_v<Key> || std::is_enum_v<Key>, "keys are texts or integers");
        StringUtil::Append(sql, key);
    }

    int mRangeThreshold = 0;
    int mBatchSize = 0;
    boost::shared_ptr<SQLiteSession> mSession;
    std::atomic<bool> mReading{false}; // set once by OpenForReading
    std::string mName;                 // the name in the schema catalogue; also in index creation and distinct queries
    std::string mTableName;            // the same text, in every other statement
    int mNumColumns = 0;
    int mPrimaryKeyColumn = -1;
    int64_t mLastRowId = 0;
    ListenerList<Listener> mListeners;
};
} // namespace Orvane
