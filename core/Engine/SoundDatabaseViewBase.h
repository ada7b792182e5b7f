#pragma once
#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Util/ListenerList.h"
#include "Util/SparseSet.h"

#include <google/protobuf/repeated_field.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Orvane
{
class Object;
class SoundLibraryBase;

/** A live query over the sound database: its read columns, sort and search conditions, optionally restricted to
    one sound list. Rows are addressed by their position in the current result (index, int32) or by their database
    row id (int64). Local (the engine's) or a proxy of a view held by the instrument.
    Thread rules of the operations are those of the implementation; listeners may be added from any thread. */
class SoundDatabaseViewBase
{
public:
    using Record = VelkProtocolMessage::SoundDatabase::Record;
    using SortCondition = VelkProtocolMessage::SoundDatabase::SortCondition;
    using SearchCondition = VelkProtocolMessage::SoundDatabase::SearchCondition;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The view's content may have changed.
        virtual void SoundDatabaseViewUpdated(SoundDatabaseViewBase*) = 0;
    };

    /** A cache of records in blocks of rows. Nothing installs one yet; only its reset is fixed. */
    class Cache
    {
    public:
        virtual ~Cache() = default;
        // Empties the cache and sizes it to the given number of empty blocks.
        void Initialize(int rowsPerBlock, int numBlocks);

        int GetRowsPerBlock() const;
        int GetNumBlocks() const;

    private:
        int32_t rowsPerBlock = 0;                                       // guarded by mutex
        int32_t firstMarker = -1;                                       // guarded by mutex
        std::vector<google::protobuf::RepeatedPtrField<Record>> blocks; // guarded by mutex
        std::map<int32_t, int32_t> blockOfNumber;                       // guarded by mutex
        std::map<int32_t, int32_t> numberOfBlock;                       // guarded by mutex
        int32_t secondMarker = 0;                                       // guarded by mutex
        int32_t thirdMarker = -1;                                       // guarded by mutex
        mutable std::mutex mutex;
    };

    // Copies the three query settings; no listener and no cache.
    SoundDatabaseViewBase(const google::protobuf::RepeatedField<int>& readColumns, const SortCondition&,
                          const SearchCondition&);
    SoundDatabaseViewBase(const SoundDatabaseViewBase&) = delete;
    SoundDatabaseViewBase& operator=(const SoundDatabaseViewBase&) = delete;
    virtual ~SoundDatabaseViewBase();

    // The sound list the view is restricted to, or null.
    virtual Object* GetAssociatedSoundList() = 0;
    virtual int CountResults() = 0;
    // The records of up to `count` rows from `firstIndex` on, in view order.
    virtual void ReadRecords(google::protobuf::RepeatedPtrField<Record>& records, int count, int firstIndex) = 0;
    // -1 when the row is not in the view.
    virtual int GetIndexOfRowID(int64_t row) = 0;
    // The row of one index; 0 when the index holds no row.
    virtual int64_t GetRowIDOfIndex(int index);
    // Adds the index of every row found; `indexes` is not emptied first. The base's work follows the view's rows
    // and the set's ranges, not the set's width.
    virtual void GetIndexOfRowID(const SparseSet<int64_t>& rows, SparseSet<int32_t>& indexes);
    virtual void GetRowIDOfIndex(const SparseSet<int32_t>& indexes, SparseSet<int64_t>& rows) = 0;
    // The rows in index order.
    virtual void GetRowIDOfIndex(const SparseSet<int32_t>& indexes, std::vector<int64_t>& rows) = 0;
    virtual void GetAllRowIDs(SparseSet<int64_t>& rows);
    virtual SoundLibraryBase* GetSoundLibrary() = 0;
    // Called by a user after changing the matching query setting; the base does nothing.
    virtual void ReadColumnsChanged() {}
    virtual void SortConditionChanged() {}
    virtual void SearchConditionChanged() {}

    // Resets an installed cache (keeping its block size and count), then tells every listener.
    void NotifyUpdated();

    ListenerList<Listener> listeners;
    google::protobuf::RepeatedField<int> readColumns; // SoundDatabase::Column values, in order
    SortCondition sortCondition;
    SearchCondition searchCondition;

protected:
    std::unique_ptr<Cache> cache; // null unless installed
};

} // namespace Orvane
