#pragma once
#include "Database/SoundDatabase.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Util/ListenerList.h"
#include "Util/SparseSet.h"

#include <Poco/Path.h>
#include <Poco/UUID.h>
#include <google/protobuf/repeated_field.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Orvane
{
class Context;
class ProgressItem;
class SoundDatabaseViewBase;

/** A library of stored sounds and sample collections kept in a sound database, local (the engine's) or on the
    instrument (the client's proxy). The base holds the listener list, the table of sample collections with their
    preload flags, and the mapping from stored payload type names to database data types.
    Thread rules of the operations are those of the implementation; the listener list and the collection table
    may be used from any thread. */
class SoundLibraryBase
{
public:
    struct SampleCollectionInfo
    {
        std::string name;
        std::string vendor_name;
        uint64_t storage_size_bytes = 0;
        uint64_t ram_size_bytes = 0;
        bool preload = false;
    };

    struct ImportOption
    {
        Poco::Path path;                       // folder or file to import
        std::string sound_list_name_to_create; // empty for none
        Context* context = nullptr;            // engine only
        ProgressItem* progress = nullptr;      // engine only; may be null
        bool make_unique = false;
        bool ignore_rating = false;
        bool preload_imported_banks = false; // engine only
        bool dry_run = false;                // report what would be imported without importing
        bool allow_internal_source = false;  // engine only
        bool move_files = false;             // engine only
    };

    struct ImportedRecord
    {
        Poco::UUID uuid;
        int64_t row_id = 0;
        std::vector<std::string> file;     // the files the record was imported from
        std::vector<bool> file_difference; // one per file
        std::string name;
        bool has_variation = false;
        bool is_updated = false;
        bool already_existed = false;
    };

    struct ImportResult
    {
        int32_t num_files_imported = 0;
        int32_t num_records_imported = 0;
        int32_t num_records_updated = 0;
        int32_t num_object_infos_updated = 0;
        int32_t num_pcm_bank_files_imported = 0;
        std::vector<std::string> skipped_files;
        std::vector<ImportedRecord> imported_records;
        // Records of the files and buffers that were not taken, each "<file or name> <uuid>: <reason>": the first
        // MaxSkippedRecordReasons of them; engine only.
        std::vector<std::string> skipped_records;
        // Library files of committed rows that could not take their places yet (a folder standing at one's path):
        // the import did commit, and the next set-up places them; empty when nothing waits. Engine only.
        std::vector<std::string> files_waiting;
        int32_t num_records_skipped = 0; // every record not taken, also those beyond the reasons kept; engine only
        static constexpr size_t MaxSkippedRecordReasons = 100;
    };

    struct DuplicateOption
    {
        Context* context = nullptr; // engine only
        bool should_rename = false;
        bool should_clear_write_protect = false;
    };

    struct DuplicateResult
    {
        std::vector<int64_t> result_id; // row ids of the copies
        std::vector<int64_t> failed_id; // source rows that could not be copied
        std::vector<Poco::UUID> result_uuid;
    };

    /** Told about changes of the library. Called on the thread that makes the change. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void SoundLibrarySampleCollectionAdded(SoundLibraryBase*, const std::map<Poco::UUID, std::string>&) {}
        virtual void SoundLibrarySampleCollectionRemoved(SoundLibraryBase*, const std::map<Poco::UUID, std::string>&) {}
        virtual void SoundLibrarySampleCollectionPreloadChanged(SoundLibraryBase*, const Poco::UUID&, bool) {}
        virtual void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>&) {}
        virtual void SoundLibrarySoundRemoved(SoundLibraryBase*, const SparseSet<int64_t>&) {}
        virtual void SoundLibrarySoundChanged(SoundLibraryBase*, const SparseSet<int64_t>&) {}
        virtual void SoundLibraryDeleted(SoundLibraryBase*) {}
        virtual void SoundLibraryRefreshObjectInPool(SoundLibraryBase*, int64_t) {}
    };

    using Record = VelkProtocolMessage::SoundDatabase::Record;
    using DataType = VelkProtocolMessage::SoundDatabase::DataType;
    using Rows = SparseSet<int64_t>;

    SoundLibraryBase() = default;
    SoundLibraryBase(const SoundLibraryBase&) = delete;
    SoundLibraryBase& operator=(const SoundLibraryBase&) = delete;
    // Tells every listener SoundLibraryDeleted once.
    virtual ~SoundLibraryBase();

    virtual std::unique_ptr<SoundDatabaseViewBase> CreateView() = 0;
    virtual std::unique_ptr<SoundDatabaseViewBase>
    CreateView(const google::protobuf::RepeatedField<int>& readColumns,
               const VelkProtocolMessage::SoundDatabase::SortCondition&,
               const VelkProtocolMessage::SoundDatabase::SearchCondition&) = 0;
    virtual bool ImportFilesFromFolder(const ImportOption&, ImportResult&) = 0;
    virtual bool ImportFile(const ImportOption&, ImportResult&) = 0;
    virtual bool ImportFromBuffer(const std::string& buffer, const ImportOption&, ImportResult&) = 0;
    virtual bool UpdateObjectInfo(const VelkProtocolMessage::ObjectInfo&, int64_t& rowId) = 0;

    // The batch size is the number of items per request of the remote library (at least 1); the engine's
    // library ignores it.
    virtual bool ImportFromBuffers(const std::vector<std::string>& buffers, const ImportOption&, ImportResult&,
                                   int batchSize) = 0;
    virtual bool ExportToBuffers(const std::vector<int64_t>& rows, std::vector<std::string>* buffers,
                                 bool excludeRating, int batchSize) = 0;
    virtual bool UpdateObjectInfos(const std::vector<VelkProtocolMessage::ObjectInfo>&, Rows& updatedRows,
                                   int batchSize) = 0;
    virtual bool DuplicateSounds(const std::vector<int64_t>& rows, const DuplicateOption&, DuplicateResult&,
                                 int batchSize) = 0;
    virtual bool DeleteSounds(const Rows& rows) = 0;
    virtual bool DeleteSounds(const std::vector<int64_t>& rows, int batchSize) = 0;
    virtual bool DeleteAllSoundsForType(const std::vector<DataType>&) = 0;
    // Sets the given columns of every row to the example record's values.
    virtual bool UpdateMetadata(const Rows& rows, std::set<int> columns, const Record& example) = 0;
    virtual bool AddTag(const Rows& rows, std::vector<std::string> tags) = 0;
    virtual bool RemoveTag(const Rows& rows, std::vector<std::string> tags) = 0;
    virtual bool RebuildDatabase(ImportOption&, ImportResult&) = 0;
    virtual bool ReadRecord(int64_t row, Record&) = 0;
    virtual bool ReadRecord(const Poco::UUID&, Record&) = 0;
    // The records in ascending row order.
    virtual bool ReadRecords(const Rows& rows, google::protobuf::RepeatedPtrField<Record>& records) = 0;
    // The first row's record; on return `columns` keeps the requested columns whose value is the same in every row.
    virtual bool GetExampleRecord(const Rows& rows, std::set<int>& columns, Record&) = 0;
    virtual bool GetIdsMatchingDataTypes(const std::vector<DataType>&, Rows& rows) = 0;
    // One row per UUID, in the same order.
    virtual bool GetRowIdsForUuids(const std::vector<Poco::UUID>&, std::vector<int64_t>& rows) = 0;
    // The multisamples of the named sample banks.
    virtual bool GetCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                              const std::set<std::string>& bankNames) = 0;
    // The number of multisample references rewritten.
    virtual int RemapAllMultiSampleReferences(const std::map<Poco::UUID, std::string>& sources,
                                              const std::set<std::string>& targetBankNames, std::string* log) = 0;
    // The remapping RemapAllMultiSampleReferences would apply.
    virtual bool GetMultiSampleRemapTable(const std::map<Poco::UUID, std::string>& sources,
                                          const std::set<std::string>& targetBankNames,
                                          std::map<Poco::UUID, Poco::UUID>* table, std::string* log) = 0;
    virtual bool GetCollectionNames(const std::vector<DataType>&, std::vector<std::string>& names) = 0;
    // The distinct values of a column among the rows of one data type.
    virtual bool GetUniqueStringValues(int column, std::set<std::string>& values, DataType) = 0;
    // Stores a known collection's flag and tells the listeners when it changes; always true.
    virtual bool SetSampleCollectionPreload(const Poco::UUID& collection, bool preload);
    virtual uint64_t GetTotalFlurrowDataSizeBytes() const = 0;
    virtual bool ExportToBuffer(int64_t row, std::string* buffer, bool excludeRating) = 0;
    virtual bool GetStorageSize(const Rows& rows, uint64_t* totalBytes) = 0;

    // False for an unknown collection.
    bool GetSampleCollectionPreload(const Poco::UUID& collection) const;

    // The database data type of a stored payload type name (case-sensitive); 0 for any other name.
    static int GetDatabaseTypeForStoragePayloadType(const std::string& payloadTypeName);

    ListenerList<Listener> listeners;

protected:
    // Filled and kept current by the implementation, which changes it under `sampleCollectionsMutex`.
    std::map<Poco::UUID, SampleCollectionInfo> sampleCollections;
    mutable std::mutex sampleCollectionsMutex; // guards sampleCollections; never held while listeners are told
};

} // namespace Orvane
