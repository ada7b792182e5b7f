#pragma once
#include "API/Client/ServerMessageListener.h"
#include "Engine/SoundLibraryBase.h"

#include <atomic>

namespace VelkProtocolMessage
{
class ReadRecordRequest;
class RemapMultiSampleReferencesResponse;
} // namespace VelkProtocolMessage

namespace rpcz
{
class rpc;
}

namespace Orvane
{
class Client;

/** The instrument's sound library seen from the client: every operation is one or more SoundLibraryService
    requests, bulk operations go in batches of the caller's size, and the sample-collection table follows the
    instrument's publish messages on object id 1. Created by the client after each successful connect and
    deleted when the connection closes.

    Operations may be called from any thread and block it for at most their deadline; publish messages arrive on
    the thread "Client", and the listeners are told there. The collection table is guarded by the base's mutex. */
class RemoteSoundLibrary : public SoundLibraryBase, public ServerMessageListener
{
public:
    using RemapCallback = void (*)(bool success, std::string* log);

    // The least deadline of GetMultiSampleRemapTable, which takes long on the instrument.
    static constexpr int kRemapTableMinimumDeadlineMs = 30000;

    // Registers under object id 1 and reads the collection table once.
    explicit RemoteSoundLibrary(Client* client);
    ~RemoteSoundLibrary() override;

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
    // Sends the request unless the flag is already the known one (or an unknown collection is to be off); the
    // table changes only when the instrument publishes the change.
    bool SetSampleCollectionPreload(const Poco::UUID& collection, bool preload) override;
    uint64_t GetTotalFlurrowDataSizeBytes() const override;
    bool ExportToBuffer(int64_t row, std::string* buffer, bool excludeRating) override;
    bool GetStorageSize(const Rows& rows, uint64_t* totalBytes) override;

    /** Starts the remap without deadline and returns 0 at once; the callback runs once, on an RPC worker thread,
        when the reply arrives (never when the call could not be started). The caller keeps `log` alive until
        then. */
    virtual int RemapAllMultiSampleReferencesAsync(const std::map<Poco::UUID, std::string>& sources,
                                                   const std::set<std::string>& targetBankNames, std::string* log,
                                                   RemapCallback callback);

    void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage& message) override;

    // Tests shorten the least deadline of GetMultiSampleRemapTable.
    void SetRemapTableMinimumDeadlineMs(int milliseconds) { remapTableMinimumDeadlineMs.store(milliseconds); }

private:
    bool DoImportFromBuffers(const std::vector<std::string>& buffers, const ImportOption&, ImportResult&);
    bool DoUpdateObjectInfos(const std::vector<VelkProtocolMessage::ObjectInfo>&, Rows& rows);
    bool DoDuplicateSounds(const std::vector<int64_t>& rows, const DuplicateOption&, DuplicateResult&);
    bool DoExportToBuffers(const std::vector<int64_t>& rows, std::vector<std::string>* buffers, bool excludeRating);
    bool ReadRecord(const VelkProtocolMessage::ReadRecordRequest& request, Record&);
    static void
    RemapAllMultiSampleReferenceRpczClosure(rpcz::rpc* rpc,
                                            VelkProtocolMessage::RemapMultiSampleReferencesResponse* response,
                                            std::string* log, RemapCallback callback);

    Client* client;
    std::atomic<int> remapTableMinimumDeadlineMs{kRemapTableMinimumDeadlineMs};
};

} // namespace Orvane
