#pragma once
#include "Database/SoundDatabase.h"
#include "Engine/SoundLibraryBase.h"
#include "Util/DeletedAtShutdown.h"

#include <Poco/Path.h>

#include <memory>

namespace Orvane
{
/** The engine's one local sound library, as far as the selector descriptors need it so far: the process-wide
    instance with its listener list and its sound database, opened on a database file that the owner gives it.
    The library operations of SoundLibraryBase that need more than that are not available yet: they fail (false,
    no view).

    The first GetInstance() and the set-up (SetDatabaseFile, InitializeDatabase) happen before other threads use
    the library; afterwards lookups and notifications may come from any thread. Statements raise the database
    layer's exceptions. */
class SoundLibrary : public SoundLibraryBase, public DeletedAtShutdown
{
public:
    /** The instance, created on first use without a database; null only while it is being created. */
    static SoundLibrary* GetInstance();
    /** The instance when one exists; never creates one. */
    static SoundLibrary* GetInstanceWithoutCreating() { return _singletonInstance; }

    SoundLibrary();
    ~SoundLibrary() override; // forgets the instance when it is this one; listeners hear SoundLibraryDeleted

    /** The SQLite file of the sound database; InitializeDatabase opens it. */
    void SetDatabaseFile(const Poco::Path& file) { mDatabaseFile = file; }
    const Poco::Path& GetDatabaseFile() const { return mDatabaseFile; }
    /** Opens the sound table on the database file, creating the table object on first use: with recreate the
        table is made anew, otherwise it is opened, upgraded or created. Raises the database layer's exceptions. */
    void InitializeDatabase(bool recreate);
    /** The sound table; null until InitializeDatabase. */
    SoundDatabase* GetDatabase() const { return mDatabase.get(); }

    // Tell every listener that one row was added or changed, or that pooled objects of the row should refresh.
    void NotifySoundAdded(int64_t rowId);
    void NotifySoundChanged(int64_t rowId);
    void NotifyRefreshObjectInPool(int64_t rowId);

    std::unique_ptr<SoundDatabaseViewBase> CreateView() override;
    std::unique_ptr<SoundDatabaseViewBase>
    CreateView(const google::protobuf::RepeatedField<int>& readColumns,
               const VelkProtocolMessage::SoundDatabase::SortCondition&,
               const VelkProtocolMessage::SoundDatabase::SearchCondition&) override;
    bool ImportFilesFromFolder(const ImportOption&, ImportResult&) override;
    bool ImportFile(const ImportOption&, ImportResult&) override;
    bool ImportFromBuffer(const std::string& buffer, const ImportOption&, ImportResult&) override;
    bool UpdateObjectInfo(const VelkProtocolMessage::ObjectInfo&, int64_t& rowId) override;
    bool ImportFromBuffers(const std::vector<std::string>& buffers, const ImportOption&, ImportResult&,
                           int batchSize) override;
    bool ExportToBuffers(const std::vector<int64_t>& rows, std::vector<std::string>* buffers, bool excludeRating,
                         int batchSize) override;
    bool UpdateObjectInfos(const std::vector<VelkProtocolMessage::ObjectInfo>&, Rows& updatedRows,
                           int batchSize) override;
    bool DuplicateSounds(const std::vector<int64_t>& rows, const DuplicateOption&, DuplicateResult&,
                         int batchSize) override;
    bool DeleteSounds(const Rows& rows) override;
    bool DeleteSounds(const std::vector<int64_t>& rows, int batchSize) override;
    bool DeleteAllSoundsForType(const std::vector<DataType>&) override;
    bool UpdateMetadata(const Rows& rows, std::set<int> columns, const Record& example) override;
    bool AddTag(const Rows& rows, std::vector<std::string> tags) override;
    bool RemoveTag(const Rows& rows, std::vector<std::string> tags) override;
    bool RebuildDatabase(ImportOption&, ImportResult&) override;
    bool ReadRecord(int64_t row, Record&) override;
    bool ReadRecord(const Poco::UUID&, Record&) override;
    bool ReadRecords(const Rows& rows, google::protobuf::RepeatedPtrField<Record>& records) override;
    bool GetExampleRecord(const Rows& rows, std::set<int>& columns, Record&) override;
    bool GetIdsMatchingDataTypes(const std::vector<DataType>&, Rows& rows) override;
    bool GetRowIdsForUuids(const std::vector<Poco::UUID>&, std::vector<int64_t>& rows) override;
    bool GetCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                      const std::set<std::string>& bankNames) override;
    int RemapAllMultiSampleReferences(const std::map<Poco::UUID, std::string>& sources,
                                      const std::set<std::string>& targetBankNames, std::string* log) override;
    bool GetMultiSampleRemapTable(const std::map<Poco::UUID, std::string>& sources,
                                  const std::set<std::string>& targetBankNames, std::map<Poco::UUID, Poco::UUID>* table,
                                  std::string* log) override;
    bool GetCollectionNames(const std::vector<DataType>&, std::vector<std::string>& names) override;
    bool GetUniqueStringValues(int column, std::set<std::string>& values, DataType) override;
    uint64_t GetTotalFlurrowDataSizeBytes() const override; // 0
    bool ExportToBuffer(int64_t row, std::string* buffer, bool excludeRating) override;
    bool GetStorageSize(const Rows& rows, uint64_t* totalBytes) override;

private:
    Poco::Path mDatabaseFile;
    std::unique_ptr<SoundDatabase> mDatabase;

    static SoundLibrary* _singletonInstance;
};
} // namespace Orvane
