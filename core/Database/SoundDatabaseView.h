#pragma once
#include "Database/SoundDatabase.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "Engine/SoundLibraryBase.h"
#include "Object/Object.h"
#include "Util/ThreadAnnotations.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace Orvane
{
/** A live, filtered and sorted list of rows of the sound table: the search condition becomes a WHERE clause, the
    sort condition an ORDER BY clause, and the matching row ids are kept in view order to map between positions
    (indexes) and row ids and to read pages of records. A view can follow a sound list instead: its rows are then
    the values of the children of the list's "Items" object, in list order. It hears the sound library and the
    followed objects and tells its own listeners after every change that can alter its rows.

    Any thread. A query holds `queryMutex` for its whole run, statements included, so that the view's queries run
    one at a time; `mutex` guards the row ids and the followed objects, and is held only for moments, never while a
    statement runs nor while a listener is called. A change of the library is counted without a lock (`changes`),
    so that a write that tells the view never waits for its query; a rebuild remembers the count it began at, so
    that a change during it makes the next query rebuild again. A view of the library's reading table runs its
    statements on a connection of its own, opened for each under the reading connection's lock and closed after
    it, and stops one that runs past the database's busy timeout: that query fails, saying the search was too
    costly and what bounds it. Other views run theirs under their table's connection lock
    (SoundLibrary::LockConnectionOf). A view may be destroyed on any thread, also by one of its own listeners
    inside a notification: it stops hearing the library and its objects first, waiting for a call into it that
    another thread is making. The statements and handlers change only through ReadColumnsChanged,
    SortConditionChanged and SearchConditionChanged, which the owner calls on the thread that uses the view.
    Statement errors of the database layer reach the caller of the query. */
class SoundDatabaseView : public SoundDatabaseViewBase, public SoundLibraryBase::Listener, public Object::Listener
{
public:
    class RepeatedRecordExtraction; // appends result rows to a record list through the view's column handlers
    class RecordPreparation;

    /** A database view of every row, in the order of a plain table scan, reading all columns. */
    explicit SoundDatabaseView(SoundDatabase& database);
    /** With a sound list (may be null), the view follows the list's "Items" child when it has one. */
    SoundDatabaseView(SoundDatabase& database, Object* soundList,
                      const google::protobuf::RepeatedField<int>& readColumns, const SortCondition& sortCondition,
                      const SearchCondition& searchCondition);
    ~SoundDatabaseView() override;

    Object* GetAssociatedSoundList() override;
    int CountResults() override;
    void ReadRecords(google::protobuf::RepeatedPtrField<Record>& records, int count, int firstIndex) override;
    int GetIndexOfRowID(int64_t row) override;
    int64_t GetRowIDOfIndex(int index) override;
    using SoundDatabaseViewBase::GetIndexOfRowID;
    void GetRowIDOfIndex(const SparseSet<int32_t>& indexes, SparseSet<int64_t>& rows) override;
    void GetRowIDOfIndex(const SparseSet<int32_t>& indexes, std::vector<int64_t>& rows) override;
    SoundLibraryBase* GetSoundLibrary() override; // the library singleton, created on first use
    void ReadColumnsChanged() override;
    void SortConditionChanged() override;
    void SearchConditionChanged() override;

    /** Stops the view's query under way (SQLite's interrupt) and every later one: each fails, saying that the
        view was stopped. For an owner that is ending while a query may run. Any thread. */
    void StopQueries();

    /** What keeps a view from querying the search condition, for a refusal when it is given: empty when the view
        can run it, else the cause ("its keyword of 49999 bytes makes a LIKE pattern of 50001 bytes, which exceeds
        the limit of 50000 bytes"): a LIKE pattern or a statement longer than SQLite takes. Lists of any length are
        queried; sort keys and read columns never keep a view from its queries. Any thread. */
    static std::string SearchConditionRefusal(const SearchCondition& searchCondition);

    // The statements as last built: the row ids in view order; the prefix that reads records of listed rows; the
    // " ORDER BY " clause both share (empty for a view built without conditions).
    const std::string& GetRowIdStatement() const { return rowIdStatement; }
    const std::string& GetRecordStatement() const { return recordStatement; }
    const std::string& GetOrderClause() const { return orderClause; }

    // Sound library.
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>&) override;
    void SoundLibrarySoundRemoved(SoundLibraryBase*, const SparseSet<int64_t>&) override;
    void SoundLibrarySoundChanged(SoundLibraryBase*, const SparseSet<int64_t>&) override;
    void SoundLibraryDeleted(SoundLibraryBase*) override; // forgets the library, so the view never leaves it later

    // Followed objects.
    void ObjectDeleted(Object* object) override;
    void ObjectValueChanged(Object* object, Object::ChangeType changeType) override;
    void ChildChanged(Object* parent, int index, Object* child) override;
    void ChildAdded(Object* parent, int firstIndex, int count) override;
    void ChildRemoved(Object* parent, int firstIndex, int count) override;
    void ChildRearranged(Object* parent, const std::vector<int>& order) override;

private:
    // Tells the library, once the query's locks are released, to deal with damage the query may have met.
    struct RecoveryAfterQuery
    {
        ~RecoveryAfterQuery();
    };
    // Throws the database layer's error when the table has no session.
    void RequireSession() const;
    void UpdateTypeHandlers();
    std::vector<int> ReadColumnsToQuery() const; // the read columns of the table, in their first order, each once
    void UpdateStatements();
    void UpdateRowIDs(); // queryMutex held; rebuilds the rows when they are dirty
    // Runs the statement on the view's connection (queryMutex held): for the library's reading table, one of the
    // view's own; for another table, its session under its connection's lock.
    void RunStatement(const std::function<void(const SQLiteSession&)>& statement);
    // Runs query with the rows current, queryMutex and mutex held. Nothing locked.
    template <typename Query>
    auto QueryRows(Query&& query) -> decltype(query());
    int IndexOfRowID(int64_t row); // mutex held
    void Follow(Object* object);   // mutex held
    void SetDirty();               // takes no lock
    bool IsDirty() const;          // mutex held
    static int64_t RowIdOf(const Object* item);

    Object* itemsObject = nullptr; // guarded by mutex; the followed "Items" object, or null for a database view
    std::string rowIdStatement;
    std::string recordStatement;
    std::string orderClause;
    std::vector<const SoundDatabase::ColumnTypeHandler*> columnHandlers;
    std::vector<int64_t> rowIds; // guarded by mutex; view order
    // Guarded by mutex: the first index of each row of a database view, built on the first lookup after a rebuild
    // (only a rebuild changes the rows of a database view).
    std::unordered_map<int64_t, int> indexOfRow;
    bool indexOfRowIsCurrent = false; // guarded by mutex
    // The changes told to the view, and the count at which its rows were last built (guarded by mutex): the rows
    // are dirty while the two differ. A sound-list view never counts its rows built: it reads them at every query.
    std::atomic<uint64_t> changes{1};
    uint64_t rowsBuiltAt = 0;
    SoundDatabase& database;
    std::atomic<Object*> soundList{nullptr}; // written under mutex; read without it by the library's notifications
    std::set<Object*> followedObjects;       // guarded by mutex: the objects this view listens to
    std::atomic<SoundLibraryBase*> library{nullptr};
    std::mutex mutex;
    // Held by each query of the view for its whole run (its statements included), before mutex: the view's queries
    // run one at a time, and no other view's wait for them.
    std::mutex queryMutex;
    // The connection of the view's own on which a statement runs, so that StopQueries can interrupt it; set and
    // cleared by the statement while it holds the connection open.
    std::mutex runningMutex;
    sqlite3* running GUARDED_BY(runningMutex) = nullptr;
    std::atomic<bool> stopped{false}; // StopQueries was called: no statement runs any more
};
} // namespace Orvane
