#include "Database/SoundDatabaseView.h"

#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabaseViewStatements.h"
#include "Database/SoundLibrary.h"
#include "Util/StringUtil.h"

#include <Poco/Data/AbstractExtraction.h>
#include <Poco/Data/AbstractPreparation.h>
#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <sqlite3.h>

#include <cassert>
#include <chrono>
#include <iostream>
#include <utility>

namespace Orvane
{
namespace
{
namespace ViewDb = VelkProtocolMessage::SoundDatabase;
} // namespace

class SoundDatabaseView::RecordPreparation : public Poco::Data::AbstractPreparation
{
public:
    RecordPreparation(PreparatorPtr preparator, std::size_t position,
                      const std::vector<const SoundDatabase::ColumnTypeHandler*>& handlers)
        : Poco::Data::AbstractPreparation(preparator), position(position), handlers(handlers)
    {
    }

    void prepare() override
    {
        for(size_t i = 0; i < handlers.size(); ++i)
            handlers[i]->Prepare(position + i, preparation());
    }

private:
    std::size_t position;
    const std::vector<const SoundDatabase::ColumnTypeHandler*>& handlers;
};

class SoundDatabaseView::RepeatedRecordExtraction : public Poco::Data::AbstractExtraction
{
public:
    RepeatedRecordExtraction(google::protobuf::RepeatedPtrField<Record>& records,
                             const std::vector<const SoundDatabase::ColumnTypeHandler*>& handlers)
        : Poco::Data::AbstractExtraction(Poco::Data::Limit::LIMIT_UNLIMITED, 0, false), records(records),
          handlers(handlers)
    {
    }

    std::size_t numOfColumnsHandled() const override { return handlers.size(); }
    std::size_t numOfRowsHandled() const override { return (std::size_t) records.size(); }
    std::size_t numOfRowsAllowed() const override { return getLimit(); }

    std::size_t extract(std::size_t position) override
    {
        Record* record = records.Add(); // reuses an element the list emptied
        for(size_t i = 0; i < handlers.size(); ++i)
            handlers[i]->Extract(position + i, getExtractor(), *record);
        return handlers.size();
    }

    Poco::Data::AbstractPreparation::Ptr createPreparation(PreparatorPtr& preparator, std::size_t position) override
    {
        return new RecordPreparation(preparator, position, handlers);
    }

    void reset() override {}
    bool canExtract() const override { return true; }

private:
    google::protobuf::RepeatedPtrField<Record>& records;
    const std::vector<const SoundDatabase::ColumnTypeHandler*>& handlers;
};

SoundDatabaseView::SoundDatabaseView(SoundDatabase& database)
    : SoundDatabaseViewBase(google::protobuf::RepeatedField<int>(), SortCondition(), SearchCondition()),
      database(database)
{
    rowIdStatement = "SELECT rowid FROM " + database.GetTableName();
    recordStatement = "SELECT * FROM " + database.GetTableName() + " WHERE rowid IN ";
    UpdateTypeHandlers();
    if(SoundLibrary* instance = SoundLibrary::GetInstance())
    {
        library = instance;
        instance->listeners.Add(this);
    }
}

SoundDatabaseView::SoundDatabaseView(SoundDatabase& database, Object* list,
                                     const google::protobuf::RepeatedField<int>& columns, const SortCondition& sort,
                                     const SearchCondition& search)
    : SoundDatabaseViewBase(columns, sort, search), database(database)
{
    if(list != nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex);
        soundList = list;
        itemsObject = list->GetMutableChildObject("Items");
        if(itemsObject != nullptr)
        {
            Follow(itemsObject);
            for(int i = 0; i < itemsObject->GetNumChildObjects(); ++i)
                Follow(itemsObject->GetMutableChildObject(i));
            Follow(list);
        }
    }
    if(SoundLibrary* instance = SoundLibrary::GetInstance())
    {
        library = instance;
        instance->listeners.Add(this);
    }
    UpdateTypeHandlers();
    UpdateStatements();
}

SoundDatabaseView::~SoundDatabaseView()
{
    if(SoundLibraryBase* registered = library.exchange(nullptr))
        registered->listeners.Remove(this);
    std::set<Object*> followed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        followed.swap(followedObjects);
    }
    for(Object* object : followed)
        object->RemoveListener(this);
}

void SoundDatabaseView::Follow(Object* object)
{
    if(object != nullptr && followedObjects.insert(object).second)
        object->AddListener(this);
}

void SoundDatabaseView::UpdateTypeHandlers()
{
    columnHandlers.clear();
    if(readColumns.empty())
    {
        for(int column = 0; column < SoundDatabase::NumColumns; ++column)
            columnHandlers.push_back(SoundDatabase::GetColumnTypeHandler(column));
        return;
    }
    for(int column : ReadColumnsToQuery())
        columnHandlers.push_back(SoundDatabase::GetColumnTypeHandler(column));
}

std::vector<int> SoundDatabaseView::ReadColumnsToQuery() const
{
    // A column read again would fill the same field again: each is read once, so at most 29 columns remain.
    std::vector<int> columns;
    std::vector<bool> used(SoundDatabase::NumColumns, false);
    for(int column : readColumns)
        if(SoundDatabase::GetColumnTypeHandler(column) != nullptr && !used[(size_t) column])
        {
            used[(size_t) column] = true;
            columns.push_back(column);
        }
    return columns;
}

std::string SoundDatabaseView::SearchConditionRefusal(const SearchCondition& search)
{
    const SoundDatabase table; // the column names only
    const SoundDatabaseViewStatements::Where where = SoundDatabaseViewStatements::BuildWhere(table, search);
    if(!where.refusal.empty())
        return where.refusal;
    // The row-id statement around the WHERE text: its prefix and the longest order clause are well under 1,000 bytes.
    const size_t length = where.with.size() + where.where.size() + 1000;
    if(length > SoundDatabaseViewStatements::LongestStatement)
        return "its statement of about " + std::to_string(length) + " bytes exceeds the limit of " +
               std::to_string(SoundDatabaseViewStatements::LongestStatement) + " bytes";
    return std::string();
}

void SoundDatabaseView::UpdateStatements()
{
    const SoundDatabaseViewStatements::Where where = SoundDatabaseViewStatements::BuildWhere(database, searchCondition);
    orderClause = SoundDatabaseViewStatements::BuildOrderClause(database, sortCondition);
    rowIdStatement = where.with + "SELECT rowid FROM " + database.GetTableName();
    if(!where.where.empty())
        rowIdStatement += " WHERE " + where.where;
    rowIdStatement += orderClause;

    std::string columns;
    if(readColumns.empty())
        columns = "*";
    for(int column : ReadColumnsToQuery())
    {
        if(!columns.empty())
            columns += ',';
        columns += database.GetColumnDescriptor(column)->name;
    }
    recordStatement = "SELECT " + columns + " FROM " + database.GetTableName() + " WHERE rowid IN";
}

int64_t SoundDatabaseView::RowIdOf(const Object* item)
{
    if(item == nullptr)
        return 0;
    const ParameterValue value = item->GetValue();
    return value.GetType() == ParameterValue::Type::Int64 ? value.GetInt64() : 0;
}

void SoundDatabaseView::UpdateRowIDs()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if(!IsDirty())
            return;
        if(itemsObject != nullptr)
        {
            // A sound list is read anew at every query: its rows stay dirty.
            indexOfRowIsCurrent = false;
            rowIds.clear();
            for(int i = 0; i < itemsObject->GetNumChildObjects(); ++i)
                rowIds.push_back(RowIdOf(itemsObject->GetMutableChildObject(i)));
            return;
        }
    }
    // Counted before the statement: a change told while it runs makes the next query rebuild again.
    const uint64_t seen = changes.load();
    std::vector<int64_t> rows;
    try
    {
        RunStatement([&](const SQLiteSession& session) { session.ExecuteInto(rowIdStatement, rows); });
    }
    catch(...)
    {
        // No stale rows are left; they stay dirty until the statement succeeds.
        std::lock_guard<std::mutex> lock(mutex);
        indexOfRowIsCurrent = false;
        rowIds.clear();
        throw;
    }
    std::lock_guard<std::mutex> lock(mutex);
    assert(itemsObject == nullptr); // a view stops following a list, never starts
    indexOfRowIsCurrent = false;
    rowIds.swap(rows);
    rowsBuiltAt = seen;
}

void SoundDatabaseView::RunStatement(const std::function<void(const SQLiteSession&)>& statement)
{
    const auto stopIfAsked = [&]
    {
        if(stopped.load())
            throw Poco::Data::DataException("the view's query was stopped: its owner is ending");
    };
    stopIfAsked();
    if(!database.IsReading())
    {
        const auto connection = SoundLibrary::LockConnectionOf(database);
        RequireSession();
        statement(*database.GetSession());
        return;
    }
    // The library's reading table: a connection of the view's own, so that its statement holds up no other view
    // and no read of the library (readers of a WAL file run side by side). Opened under the reading connection's
    // lock, which the recovery from damage holds while it replaces the file, and closed after the statement, so
    // that the recovery finds the file free once the view's statements end.
    std::unique_ptr<SQLiteSession> own;
    {
        const auto reading = SoundLibrary::LockConnectionOf(database);
        RequireSession();
        try
        {
            own = database.GetSession()->OpenAnotherReader();
        }
        catch(const Poco::Exception& error)
        {
            // Said, then read on the library's connection as its other reads are, so that what that connection
            // meets (damage, and the recovery from it) this statement meets too.
            std::cerr << "A view of the sound library could not open a connection of its own ("
                      << error.displayText() << "); it reads on the library's connection.\n";
        }
        catch(const std::exception& error)
        {
            std::cerr << "A view of the sound library could not open a connection of its own (" << error.what()
                      << "); it reads on the library's connection.\n";
        }
        if(own == nullptr)
        {
            statement(*database.GetSession());
            return;
        }
    }
    // A costly condition (a LIKE per row and value) stops once it has run as long as a read may wait for others, so
    // that it never keeps its caller past that: interrupted by SQLite, and said as a failure of the query.
    struct Bound
    {
        std::chrono::steady_clock::time_point deadline;
        const std::atomic<bool>& stopped;
        bool passed = false;
    } bound{std::chrono::steady_clock::now() + std::chrono::milliseconds(SQLiteSession::GetBusyTimeoutMilliseconds()),
            stopped};
    sqlite3* const handle = Poco::Data::SQLite::Utility::dbHandle(own->GetSession());
    sqlite3_progress_handler(
        handle, 1000,
        [](void* given) -> int
        {
            Bound& bound = *static_cast<Bound*>(given);
            bound.passed = bound.passed || std::chrono::steady_clock::now() >= bound.deadline;
            return bound.passed || bound.stopped.load() ? 1 : 0;
        },
        &bound);
    // Told before the statement runs, and forgotten before the connection closes: StopQueries interrupts only an
    // open connection. A stop asked before this point is seen here, one asked later by the interrupt.
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        stopIfAsked();
        running = handle;
    }
    struct Forget
    {
        SoundDatabaseView& view;
        ~Forget()
        {
            std::lock_guard<std::mutex> lock(view.runningMutex);
            view.running = nullptr;
        }
    } forget{*this};
    try
    {
        statement(*own);
    }
    catch(const std::exception&)
    {
        stopIfAsked();
        if(!bound.passed)
            throw;
        throw Poco::Data::DataException(
            "the search was too costly: the view's query was stopped after " +
            std::to_string(SQLiteSession::GetBusyTimeoutMilliseconds()) +
            " ms, as long as a read of the library may take (the database's busy timeout); a condition with fewer "
            "values, or fewer values per group, costs less");
    }
}

void SoundDatabaseView::StopQueries()
{
    stopped.store(true);
    std::lock_guard<std::mutex> lock(runningMutex);
    if(running != nullptr)
        sqlite3_interrupt(running);
}

void SoundDatabaseView::RequireSession() const
{
    // The library closes its connection only for a moment, to recover from damage; should reopening fail, its
    // views fail their statements instead.
    if(database.GetSession() == nullptr)
        throw Poco::Data::NotConnectedException("the sound database is not open");
}

SoundDatabaseView::RecoveryAfterQuery::~RecoveryAfterQuery()
{
    try
    {
        if(SoundLibrary* library = SoundLibrary::GetInstanceWithoutCreating())
            library->RecoverIfDamageMet();
    }
    catch(const std::exception&)
    {
        // A destructor cannot report; the next operation of the library tries again.
    }
}

bool SoundDatabaseView::IsDirty() const
{
    return changes.load() != rowsBuiltAt;
}

void SoundDatabaseView::SetDirty()
{
    changes.fetch_add(1);
}

Object* SoundDatabaseView::GetAssociatedSoundList()
{
    return soundList.load();
}

template <typename Query>
auto SoundDatabaseView::QueryRows(Query&& query) -> decltype(query())
{
    // Destroyed after the locks: damage met by the query is dealt with then.
    const RecoveryAfterQuery recovery;
    std::lock_guard<std::mutex> querying(queryMutex);
    UpdateRowIDs();
    std::lock_guard<std::mutex> lock(mutex);
    return query();
}

int SoundDatabaseView::CountResults()
{
    return QueryRows([&] { return (int) rowIds.size(); });
}

int SoundDatabaseView::GetIndexOfRowID(int64_t row)
{
    return QueryRows([&] { return IndexOfRowID(row); });
}

int SoundDatabaseView::IndexOfRowID(int64_t row)
{
    if(itemsObject != nullptr)
    {
        // A sound list is read anew for every query: a search beats building a map each time.
        for(size_t i = 0; i < rowIds.size(); ++i)
            if(rowIds[i] == row)
                return (int) i;
        return -1;
    }
    if(!indexOfRowIsCurrent)
    {
        indexOfRow.clear();
        indexOfRow.reserve(rowIds.size());
        for(size_t i = 0; i < rowIds.size(); ++i)
            indexOfRow.emplace(rowIds[i], (int) i); // keeps the first position of a row
        indexOfRowIsCurrent = true;
    }
    const auto found = indexOfRow.find(row);
    return found != indexOfRow.end() ? found->second : -1;
}

int64_t SoundDatabaseView::GetRowIDOfIndex(int index)
{
    return QueryRows([&] { return index >= 0 && (size_t) index < rowIds.size() ? rowIds[(size_t) index] : 0; });
}

void SoundDatabaseView::GetRowIDOfIndex(const SparseSet<int32_t>& indexes, SparseSet<int64_t>& rows)
{
    std::vector<int64_t> found;
    GetRowIDOfIndex(indexes, found);
    for(int64_t row : found)
        rows.AddSortedValue(row); // the largest id cannot be held, and is not added
}

void SoundDatabaseView::GetRowIDOfIndex(const SparseSet<int32_t>& indexes, std::vector<int64_t>& rows)
{
    const size_t given = rows.size();
    QueryRows(
        [&]
        {
            rows.resize(given);
            const int64_t count = (int64_t) rowIds.size();
            for(int k = 0; k < indexes.GetNumRanges(); ++k)
            {
                const Range<int32_t> range = indexes.GetRange(k);
                const int64_t end = std::min<int64_t>(range.end, count);
                for(int64_t index = std::max<int64_t>(range.start, 0); index < end; ++index)
                    rows.push_back(rowIds[(size_t) index]);
            }
        });
}

void SoundDatabaseView::ReadRecords(google::protobuf::RepeatedPtrField<Record>& records, int count, int first)
{
    const RecoveryAfterQuery recovery; // destroyed after the locks: damage met by the query is dealt with then
    std::lock_guard<std::mutex> querying(queryMutex);
    UpdateRowIDs();
    std::vector<int64_t> page;
    bool isSoundList = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        isSoundList = itemsObject != nullptr;
        if(count > 0 && first >= 0)
            for(int64_t position = first; position < (int64_t) first + count && position < (int64_t) rowIds.size();
                ++position)
                page.push_back(rowIds[(size_t) position]);
    }
    records.Clear(); // the elements stay allocated for reuse

    if(isSoundList)
    {
        // Keyed reads of single rows, on the connection that the library's reads share.
        const auto connection = SoundLibrary::LockConnectionOf(database);
        RequireSession();
        for(int64_t row : page)
            database.ReadRecordWithKey(ViewDb::COLUMN_ID, row, *records.Add()); // no row: the record stays empty
        return;
    }
    if(page.empty())
        return;
    if(columnHandlers.empty())
    {
        // Only read columns that the table lacks: the rows exist, but nothing of them is read.
        for(size_t i = 0; i < page.size(); ++i)
            records.Add();
        return;
    }

    std::string sql;
    sql.reserve(512);
    sql = recordStatement;
    sql += '(';
    SQLiteUtil::AppendLiteralList(page.begin(), page.end(), sql);
    sql += ')';
    sql += orderClause;
    RunStatement(
        [&](const SQLiteSession& session)
        { session.Execute(sql, SQLiteSession::Extraction(new RepeatedRecordExtraction(records, columnHandlers))); });
}

SoundLibraryBase* SoundDatabaseView::GetSoundLibrary()
{
    return SoundLibrary::GetInstance();
}

void SoundDatabaseView::ReadColumnsChanged()
{
    UpdateTypeHandlers();
    UpdateStatements();
    NotifyUpdated();
}

void SoundDatabaseView::SortConditionChanged()
{
    UpdateStatements();
    SetDirty();
    NotifyUpdated();
}

void SoundDatabaseView::SearchConditionChanged()
{
    UpdateStatements();
    SetDirty();
    NotifyUpdated();
}

void SoundDatabaseView::SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>&)
{
    SetDirty();
    if(soundList.load() == nullptr)
        NotifyUpdated();
}

void SoundDatabaseView::SoundLibrarySoundRemoved(SoundLibraryBase*, const SparseSet<int64_t>&)
{
    SetDirty();
    NotifyUpdated();
}

void SoundDatabaseView::SoundLibrarySoundChanged(SoundLibraryBase*, const SparseSet<int64_t>&)
{
    SetDirty();
    NotifyUpdated();
}

void SoundDatabaseView::SoundLibraryDeleted(SoundLibraryBase* deleted)
{
    SoundLibraryBase* expected = deleted;
    library.compare_exchange_strong(expected, nullptr);
}

void SoundDatabaseView::ObjectDeleted(Object* object)
{
    std::lock_guard<std::mutex> lock(mutex);
    followedObjects.erase(object);
    if(object == soundList)
        soundList = nullptr;
    if(object == itemsObject)
    {
        // From now on a database view with its own conditions. The items stay whole during this call: leave them,
        // so that none can call a destroyed view later.
        for(int i = 0; i < itemsObject->GetNumChildObjects(); ++i)
            if(Object* item = itemsObject->GetMutableChildObject(i); item != nullptr && followedObjects.erase(item) > 0)
                item->RemoveListener(this);
        itemsObject = nullptr;
        SetDirty();
    }
}

void SoundDatabaseView::ObjectValueChanged(Object* object, Object::ChangeType)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if(itemsObject == nullptr || object == nullptr || object->GetParentObject() != itemsObject)
            return;
        const int index = itemsObject->GetIndexOfChildObject(object);
        if(index >= 0 && (size_t) index < rowIds.size())
            rowIds[(size_t) index] = RowIdOf(object);
    }
    NotifyUpdated();
}

void SoundDatabaseView::ChildChanged(Object* parent, int index, Object* child)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if(parent == nullptr || parent != itemsObject)
            return;
        Follow(child);
        if(index >= 0 && (size_t) index < rowIds.size())
            rowIds[(size_t) index] = RowIdOf(child);
    }
    NotifyUpdated();
}

void SoundDatabaseView::ChildAdded(Object* parent, int first, int count)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if(parent == nullptr || parent != itemsObject)
            return;
        for(int position = first; position < first + count; ++position)
        {
            Object* child = itemsObject->GetMutableChildObject(position);
            Follow(child);
            if(position >= 0 && (size_t) position <= rowIds.size())
                rowIds.insert(rowIds.begin() + position, RowIdOf(child));
        }
    }
    NotifyUpdated();
}

void SoundDatabaseView::ChildRemoved(Object* parent, int first, int count)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if(parent == nullptr || parent != itemsObject)
            return;
        if(count > 0 && first >= 0 && (int64_t) first + count <= (int64_t) rowIds.size())
            rowIds.erase(rowIds.begin() + first, rowIds.begin() + first + count);
    }
    NotifyUpdated();
}

void SoundDatabaseView::ChildRearranged(Object* parent, const std::vector<int>& order)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if(parent == nullptr || parent != itemsObject)
            return;
        if(order.size() == rowIds.size())
        {
            // Entry i moves to order[i]; an order that is not a permutation of the positions leaves the rows.
            std::vector<int64_t> moved(rowIds.size(), 0);
            std::vector<bool> taken(rowIds.size(), false);
            bool valid = true;
            for(size_t i = 0; i < order.size() && valid; ++i)
            {
                const int to = order[i];
                valid = to >= 0 && (size_t) to < moved.size() && !taken[(size_t) to];
                if(valid)
                {
                    taken[(size_t) to] = true;
                    moved[(size_t) to] = rowIds[i];
                }
            }
            if(valid)
                rowIds.swap(moved);
        }
    }
    NotifyUpdated();
}
} // namespace Orvane
