/*
 * Carries out the sound library's operations by sending requests to the instrument and copying the
 * answers into the caller's containers. Bulk calls cut their input with InBatches, send one
 * request per batch and join the partial results, so a failure can leave the earlier batches done.
 * A table of sample collections is filled at construction and updated by notifications on object
 * id 1; sampleCollectionsMutex guards it and is not held here while a request runs or listeners
 * are notified. The asynchronous remap does not block: its closure takes over the rpc and the
 * response and frees them.
 */
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/SoundLibraryRequest.h"
#include "API/Client/Client.h"
#include "API/Client/RemoteSoundDatabaseView.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Util/ProtobufUtil.h"
#include "Util/UuidUtil.h"
#include "Util/VelkUuid.h"

#include <rpcz/callback.h>
#include <rpcz/rpc.h>

#include <algorithm>
#include <exception>

namespace Orvane
{

namespace
{
using namespace VelkProtocolMessage;
using LibraryStub = SoundLibraryService_Stub;

constexpr uint64_t kSoundLibraryObjectId = 1;

// Folds the two ways a request can fail, no answer and an answer other than RESULT_OK, into one
// false. Callers that treat the two differently, such as GetExampleRecord and GetStorageSize, use
// AskSoundLibraryService directly.
template <class Request, class Response>
bool AskLibraryOk(const Client* client, void (LibraryStub::*method)(const Request&, Response*, int),
                  const Request& request, Response& response, int deadlineMs)
{
    return AskSoundLibraryService(client, method, request, response, deadlineMs) && response.result() == RESULT_OK;
}

std::string UuidBytes(const Poco::UUID& id)
{
    std::string bytes;
    UuidUtil::CopyToBytes(id, bytes);
    return bytes;
}

// The UUID of exactly 16 bytes; false (and the id untouched) for any other length.
bool UuidOfBytes(const std::string& bytes, Poco::UUID& id)
{
    Poco::UUID parsed;
    if(!UuidUtil::CopyFromBytes(bytes, parsed))
        return false;
    id = parsed;
    return true;
}

// The field holds flattened ranges of start and exclusive end: 3, 6, 9, 10 stands for the rows 3,
// 4, 5 and 9.
SoundLibraryBase::Rows RowsOfPairs(const google::protobuf::RepeatedField<int64_t>& field)
{
    SoundLibraryBase::Rows rows;
    ProtobufUtil::ReadSparseSet(field, rows);
    return rows;
}

// A reply with a malformed UUID still gives a record instead of being skipped, so the records stay
// aligned with the replies and, for buffer imports, with the buffers sent.
SoundLibraryBase::ImportedRecord ImportedRecordOf(const VelkProtocolMessage::ImportedRecord& reply)
{
    SoundLibraryBase::ImportedRecord record;
    UuidUtil::CopyFromBytes(reply.uuid(), record.uuid); // another length gives the null UUID
    record.row_id = reply.row_id();
    record.file.assign(reply.file().begin(), reply.file().end());
    record.file_difference.assign(reply.file_difference().begin(), reply.file_difference().end());
    record.has_variation = reply.has_variation();
    record.is_updated = reply.is_updated();
    record.already_existed = reply.already_existed();
    record.name = reply.name();
    return record;
}

template <class Field>
void AddImportedRecords(const Field& replies, std::vector<SoundLibraryBase::ImportedRecord>& records)
{
    for(const auto& reply : replies)
        records.push_back(ImportedRecordOf(reply));
}

template <class Request>
void FillRemapRequest(Request& request, const std::map<Poco::UUID, std::string>& sources,
                      const std::set<std::string>& targets)
{
    for(const auto& [id, name] : sources) // the map is in ascending UUID order
    {
        UuidName* const entry = request.add_source_uuid_name();
        entry->set_uuid(UuidBytes(id));
        entry->set_name(name);
    }
    for(const std::string& target : targets)
        request.add_target_bank_name(target);
}

template <class Request>
void FillImportRequest(Request& request, const SoundLibraryBase::ImportOption& option)
{
    // The Unix form writes forward slashes whatever the host platform, so the separators do not
    // depend on where the client runs.
    request.set_path(option.path.toString(Poco::Path::PATH_UNIX));
    request.set_make_unique(option.make_unique);
    request.set_sound_list_name_to_create(option.sound_list_name_to_create);
    request.set_dry_run(option.dry_run);
    request.set_ignore_rating(option.ignore_rating);
}

// Calls step(first, end) for consecutive batches of at most batchSize items; false at the first failed batch.
template <class Step>
bool InBatches(size_t count, int batchSize, Step step)
{
    // A batch size of 0 or less counts as 1: with 0 the loop would not advance, and -1 would turn
    // into a huge size_t.
    const size_t size = (size_t) std::max(batchSize, 1);
    // Seven items in batches of three give the steps (0, 3), (3, 6) and (6, 7), with end
    // exclusive. With no items no step runs and the answer is true, so an empty input succeeds
    // without a request. Work done by earlier batches is not undone when a later one fails.
    for(size_t first = 0; first < count; first += size)
        if(!step(first, std::min(count, first + size)))
            return false;
    return true;
}
} // namespace

RemoteSoundLibrary::RemoteSoundLibrary(Client* owner) : client(owner)
{
    // Registered before the request goes out, so a collection announced while the answer is under
    // way still reaches the table.
    client->AddServerMessageListener(kSoundLibraryObjectId, this);

    GetAllSampleCollectionInfoResponse response;
    if(!AskSoundLibraryService(client, &LibraryStub::GetAllSampleCollectionInfo, GetAllSampleCollectionInfoRequest(), response,
                   client->GetRpcDeadline()))
        return;
    // Taken after the request has returned; a notification arriving meanwhile needs this mutex and
    // would otherwise wait for the whole round trip.
    std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
    for(const auto& entry : response.collection_info()) // whatever the result
    {
        Poco::UUID id;
        if(!UuidOfBytes(entry.uuid(), id))
            continue;
        SampleCollectionInfo info;
        info.name = entry.name();
        // Byte 4 of the UUID selects the vendor; UuidOfBytes has already established the length of
        // 16, so the index is in range. The cast keeps bytes from 0x80 up from becoming negative
        // where char is signed.
        info.vendor_name = VelkUuid::GetVendorName((uint8_t) entry.uuid()[4]);
        info.storage_size_bytes = entry.storage_size_bytes();
        info.ram_size_bytes = entry.ram_size_bytes();
        info.preload = entry.preload();
        // The same rule protects an entry that a notification added since the registration above.
        sampleCollections.emplace(id, info); // the first entry of a repeated UUID stays
    }
}

RemoteSoundLibrary::~RemoteSoundLibrary()
{
    client->RemoveServerMessageListener(kSoundLibraryObjectId, this);
}

std::unique_ptr<SoundDatabaseViewBase> RemoteSoundLibrary::CreateView()
{
    return std::make_unique<RemoteSoundDatabaseView>(client, nullptr);
}

std::unique_ptr<SoundDatabaseViewBase>
RemoteSoundLibrary::CreateView(const google::protobuf::RepeatedField<int>& readColumns,
                               const SoundDatabase::SortCondition& sort, const SoundDatabase::SearchCondition& search)
{
    return std::make_unique<RemoteSoundDatabaseView>(client, nullptr, readColumns, sort, search);
}

// The result is replaced after success; on failure it keeps what the caller had, unlike ImportFile
// and DoImportFromBuffers, which clear it first.
bool RemoteSoundLibrary::ImportFilesFromFolder(const ImportOption& option, ImportResult& result)
{
    ImportFolderRequest request;
    FillImportRequest(request, option);
    ImportFolderResponse response;
    if(!AskLibraryOk(client, &LibraryStub::ImportFolder, request, response, client->GetLongRpcDeadline()))
        return false;
    result = ImportResult();
    result.num_files_imported = response.num_files_imported();
    result.num_records_imported = response.num_records_imported();
    result.num_records_updated = response.num_records_updated();
    result.num_object_infos_updated = response.num_object_infos_updated();
    result.num_pcm_bank_files_imported = response.num_pcm_bank_files_imported();
    result.skipped_files.assign(response.skipped_file().begin(), response.skipped_file().end());
    AddImportedRecords(response.imported_record(), result.imported_records);
    return true;
}

bool RemoteSoundLibrary::ImportFile(const ImportOption& option, ImportResult& result)
{
    result = ImportResult();
    ImportFileRequest request;
    FillImportRequest(request, option);
    ImportFileResponse response;
    if(!AskLibraryOk(client, &LibraryStub::ImportFile, request, response, client->GetLongRpcDeadline()))
        return false;
    // The request names one path, so success counts as one file, in a dry run too.
    result.num_files_imported = 1;
    result.num_records_imported = response.num_records_imported();
    result.num_records_updated = response.num_records_updated();
    result.num_object_infos_updated = response.num_object_infos_updated();
    result.num_pcm_bank_files_imported = response.num_pcm_bank_files_imported();
    AddImportedRecords(response.imported_record(), result.imported_records);
    return true;
}

// Of the options, make_unique, dry_run and ignore_rating are sent; path and
// sound_list_name_to_create have no effect on this route.
bool RemoteSoundLibrary::DoImportFromBuffers(const std::vector<std::string>& buffers, const ImportOption& option,
                                             ImportResult& result)
{
    result = ImportResult();
    ImportFromBufferRequest request;
    for(const std::string& buffer : buffers)
        request.add_buffer(buffer);
    request.set_make_unique(option.make_unique);
    request.set_dry_run(option.dry_run);
    request.set_ignore_rating(option.ignore_rating);
    ImportFromBufferResponse response;
    // One record is expected per buffer, so an answer with another number of records is refused
    // rather than misassigned. The check follows the instrument's answer, so false does not prove
    // that nothing was imported.
    if(!AskLibraryOk(client, &LibraryStub::ImportFromBuffer, request, response, client->GetLongRpcDeadline()) ||
       (size_t) response.imported_record_size() != buffers.size())
        return false;
    result.num_records_imported = response.num_records_imported();
    result.num_records_updated = response.num_records_updated();
    AddImportedRecords(response.imported_record(), result.imported_records);
    return true;
}

bool RemoteSoundLibrary::ImportFromBuffer(const std::string& buffer, const ImportOption& option, ImportResult& result)
{
    return DoImportFromBuffers({buffer}, option, result);
}

// Adds to what result already holds, so a caller who wants the figures of this call alone passes a
// fresh one. With 250 buffers, a batchSize of 100 and a failure in the third batch, it covers the
// first 200 buffers. A batch is collected separately because DoImportFromBuffers resets the result
// it is given.
bool RemoteSoundLibrary::ImportFromBuffers(const std::vector<std::string>& buffers, const ImportOption& option,
                                           ImportResult& result, int batchSize)
{
    return InBatches(
        buffers.size(), batchSize,
        [&](size_t first, size_t end)
        {
            ImportResult batch;
            if(!DoImportFromBuffers({buffers.begin() + (std::ptrdiff_t) first, buffers.begin() + (std::ptrdiff_t) end},
                                    option, batch))
                return false;
            result.num_records_imported += batch.num_records_imported;
            result.num_records_updated += batch.num_records_updated;
            result.imported_records.insert(result.imported_records.end(), batch.imported_records.begin(),
                                           batch.imported_records.end());
            return true;
        });
}

bool RemoteSoundLibrary::DoUpdateObjectInfos(const std::vector<ObjectInfo>& infos, Rows& rows)
{
    rows.Clear();
    UpdateObjectInfoRequest request;
    for(const ObjectInfo& info : infos)
        *request.add_object_info() = info;
    UpdateObjectInfoResponse response;
    if(!AskLibraryOk(client, &LibraryStub::UpdateObjectInfo, request, response, client->GetLongRpcDeadline()))
        return false;
    rows = RowsOfPairs(response.updated_row_id_sparse_set());
    return true;
}

// The rows are cleared once, then filled batch by batch; after a failure they are those of the
// batches that went through. They form a set, so they tell which rows changed but not which info
// changed which row.
bool RemoteSoundLibrary::UpdateObjectInfos(const std::vector<ObjectInfo>& infos, Rows& updatedRows, int batchSize)
{
    updatedRows.Clear();
    return InBatches(infos.size(), batchSize,
                     [&](size_t first, size_t end)
                     {
                         Rows batch;
                         if(!DoUpdateObjectInfos(
                                {infos.begin() + (std::ptrdiff_t) first, infos.begin() + (std::ptrdiff_t) end}, batch))
                             return false;
                         for(int k = 0; k < batch.GetNumRanges(); ++k)
                             updatedRows.AddRange(batch.GetRange(k));
                         return true;
                     });
}

bool RemoteSoundLibrary::UpdateObjectInfo(const ObjectInfo& info, int64_t& rowId)
{
    Rows rows;
    if(!UpdateObjectInfos({info}, rows, 1))
        return false;
    rowId = rows.GetValue(0);
    return true;
}

// The options are ignored and the request is sent empty. Two figures are taken from the answer;
// the rest of result keeps its defaults.
bool RemoteSoundLibrary::RebuildDatabase(ImportOption&, ImportResult& result)
{
    result = ImportResult();
    RebuildDatabaseResponse response;
    if(!AskLibraryOk(client, &LibraryStub::RebuildDatabase, RebuildDatabaseRequest(), response,
                     client->GetRpcDeadline()))
        return false;
    result.num_files_imported = response.num_files_imported();
    result.num_records_imported = response.num_records_imported();
    return true;
}

// The key is whatever field the caller set in the request: the overloads below set the row id or
// the UUID and share this one. On failure record keeps its old content.
bool RemoteSoundLibrary::ReadRecord(const ReadRecordRequest& request, Record& record)
{
    ReadRecordResponse response;
    if(!AskLibraryOk(client, &LibraryStub::ReadRecord, request, response, client->GetRpcDeadline()))
        return false;
    record = response.record();
    return true;
}

bool RemoteSoundLibrary::ReadRecord(int64_t row, Record& record)
{
    ReadRecordRequest request;
    request.set_row_id(row);
    return ReadRecord(request, record);
}

bool RemoteSoundLibrary::ReadRecord(const Poco::UUID& id, Record& record)
{
    ReadRecordRequest request;
    request.set_uuid(UuidBytes(id));
    return ReadRecord(request, record);
}

bool RemoteSoundLibrary::ReadRecords(const Rows& rows, google::protobuf::RepeatedPtrField<Record>& records)
{
    ReadMultipleRecordsRequest request;
    ProtobufUtil::CopySparseSet(rows, request.mutable_row_id());
    ReadMultipleRecordsResponse response;
    // A missing record would shift those after it, so the count has to match: rows 3 to 5 and 9
    // need exactly four records.
    if(!AskLibraryOk(client, &LibraryStub::ReadMultipleRecords, request, response, client->GetRpcDeadline()) ||
       (int64_t) response.record_size() != rows.Size())
        return false;
    records.Swap(response.mutable_record());
    return true;
}

// columns is both question and answer, which gives three outcomes. Without an answer it keeps the
// columns asked for; with a result other than RESULT_OK it is emptied; on success it holds the
// columns the instrument returned together with record. A caller that retries after an error
// result must fill it again.
bool RemoteSoundLibrary::GetExampleRecord(const Rows& rows, std::set<int>& columns, Record& record)
{
    GetExampleRecordRequest request;
    ProtobufUtil::CopySparseSet(rows, request.mutable_id_range());
    for(int column : columns)
        request.add_column((SoundDatabase::Column) column);
    GetExampleRecordResponse response;
    if(!AskSoundLibraryService(client, &LibraryStub::GetExampleRecord, request, response, client->GetRpcDeadline()))
        return false;
    columns.clear();
    if(response.result() != RESULT_OK)
        return false;
    columns.insert(response.column().begin(), response.column().end());
    record = response.record();
    return true;
}

bool RemoteSoundLibrary::UpdateMetadata(const Rows& rows, std::set<int> columns, const Record& example)
{
    UpdateMetadataRequest request;
    ProtobufUtil::CopySparseSet(rows, request.mutable_id_range());
    for(int column : columns)
        request.add_column_to_update((SoundDatabase::Column) column);
    *request.mutable_example_record() = example;
    UpdateMetadataResponse response;
    return AskLibraryOk(client, &LibraryStub::UpdateMetadata, request, response, client->GetLongRpcDeadline());
}

bool RemoteSoundLibrary::AddTag(const Rows& rows, std::vector<std::string> tags)
{
    AddTagRequest request;
    ProtobufUtil::CopySparseSet(rows, request.mutable_id_range());
    for(const std::string& tag : tags)
        request.add_tag(tag);
    AddTagResponse response;
    return AskLibraryOk(client, &LibraryStub::AddTag, request, response, client->GetRpcDeadline());
}

bool RemoteSoundLibrary::RemoveTag(const Rows& rows, std::vector<std::string> tags)
{
    RemoveTagRequest request;
    ProtobufUtil::CopySparseSet(rows, request.mutable_id_range());
    for(const std::string& tag : tags)
        request.add_tag(tag);
    RemoveTagResponse response;
    return AskLibraryOk(client, &LibraryStub::RemoveTag, request, response, client->GetRpcDeadline());
}

bool RemoteSoundLibrary::DeleteSounds(const Rows& rows)
{
    DeleteSoundRequest request;
    ProtobufUtil::CopySparseSet(rows, request.mutable_id_range());
    DeleteSoundResponse response;
    return AskLibraryOk(client, &LibraryStub::DeleteSound, request, response, client->GetRpcDeadline());
}

bool RemoteSoundLibrary::DeleteSounds(const std::vector<int64_t>& rowIds, int batchSize)
{
    return InBatches(rowIds.size(), batchSize,
                     [&](size_t first, size_t end)
                     {
                         Rows batch;
                         // An id becomes the range from itself up to but excluding the next, so 5
                         // turns into {5, 6}. The batch is a set: repeating an id within it adds
                         // nothing, and the order of the ids does not matter.
                         for(size_t i = first; i < end; ++i)
                             batch.AddRange({rowIds[i], rowIds[i] + 1});
                         return DeleteSounds(batch);
                     });
}

bool RemoteSoundLibrary::DeleteAllSoundsForType(const std::vector<DataType>& types)
{
    DeleteAllSoundsForTypeRequest request;
    for(DataType type : types)
        request.add_data_type(type);
    DeleteAllSoundsForTypeResponse response;
    return AskLibraryOk(client, &LibraryStub::DeleteAllSoundsForType, request, response, client->GetLongRpcDeadline());
}

// Appends to result without clearing it, which works because DuplicateSounds passes an empty one
// per batch. True says that the answer was RESULT_OK; failed_id can still have entries, so a
// caller has to look there too.
bool RemoteSoundLibrary::DoDuplicateSounds(const std::vector<int64_t>& rows, const DuplicateOption& option,
                                           DuplicateResult& result)
{
    DuplicateSoundRequest request;
    for(int64_t row : rows)
        request.add_source_id(row);
    request.set_should_rename(option.should_rename);
    request.set_should_clear_write_protect(option.should_clear_write_protect);
    DuplicateSoundResponse response;
    if(!AskLibraryOk(client, &LibraryStub::DuplicateSound, request, response, client->GetLongRpcDeadline()))
        return false;
    result.result_id.insert(result.result_id.end(), response.result_id().begin(), response.result_id().end());
    result.failed_id.insert(result.failed_id.end(), response.failed_id().begin(), response.failed_id().end());
    for(const std::string& bytes : response.result_uuid())
    {
        // Another length gives the null UUID, so that ids and UUIDs stay aligned.
        Poco::UUID id;
        UuidUtil::CopyFromBytes(bytes, id);
        result.result_uuid.push_back(id);
    }
    return true;
}

// The lists grow in batch order and are not cleared first. After a failure result still tells
// about the copies made by the earlier batches, which this method does not take back.
bool RemoteSoundLibrary::DuplicateSounds(const std::vector<int64_t>& rows, const DuplicateOption& option,
                                         DuplicateResult& result, int batchSize)
{
    return InBatches(
        rows.size(), batchSize,
        [&](size_t first, size_t end)
        {
            DuplicateResult batch;
            if(!DoDuplicateSounds({rows.begin() + (std::ptrdiff_t) first, rows.begin() + (std::ptrdiff_t) end}, option,
                                  batch))
                return false;
            result.result_id.insert(result.result_id.end(), batch.result_id.begin(), batch.result_id.end());
            result.failed_id.insert(result.failed_id.end(), batch.failed_id.begin(), batch.failed_id.end());
            result.result_uuid.insert(result.result_uuid.end(), batch.result_uuid.begin(), batch.result_uuid.end());
            return true;
        });
}

bool RemoteSoundLibrary::GetIdsMatchingDataTypes(const std::vector<DataType>& types, Rows& rows)
{
    GetIdsMatchingDataTypesRequest request;
    for(DataType type : types)
        request.add_data_type(type);
    GetIdsMatchingDataTypesResponse response;
    if(!AskLibraryOk(client, &LibraryStub::GetIdsMatchingDataTypes, request, response, client->GetRpcDeadline()))
        return false;
    rows = RowsOfPairs(response.row_id_sparse_set());
    return true;
}

bool RemoteSoundLibrary::GetRowIdsForUuids(const std::vector<Poco::UUID>& ids, std::vector<int64_t>& rows)
{
    GetRowIdsForUuidsRequest request;
    for(const Poco::UUID& id : ids)
        request.add_uuid(UuidBytes(id));
    GetRowIdsForUuidsResponse response;
    // Answers are matched by position: rows[i] belongs to ids[i]. A reply of another length could
    // not be paired and is treated as a failure, with rows left as it was.
    if(!AskLibraryOk(client, &LibraryStub::GetRowIdsForUuids, request, response, client->GetRpcDeadline()) ||
       (size_t) response.row_id_size() != ids.size())
        return false;
    rows.assign(response.row_id().begin(), response.row_id().end());
    return true;
}

bool RemoteSoundLibrary::GetCollectionNames(const std::vector<DataType>& types, std::vector<std::string>& names)
{
    GetCollectionNamesRequest request;
    for(DataType type : types)
        request.add_data_type(type);
    GetCollectionNamesResponse response;
    if(!AskLibraryOk(client, &LibraryStub::GetCollectionNames, request, response, client->GetRpcDeadline()))
        return false;
    names.assign(response.collection_name().begin(), response.collection_name().end());
    return true;
}

bool RemoteSoundLibrary::GetUniqueStringValues(int column, std::set<std::string>& values, DataType type)
{
    GetUniqueStringValuesRequest request;
    request.set_column((SoundDatabase::Column) column);
    request.set_data_type(type);
    GetUniqueStringValuesResponse response;
    if(!AskLibraryOk(client, &LibraryStub::GetUniqueStringValues, request, response, client->GetRpcDeadline()))
        return false;
    values.clear();
    values.insert(response.value().begin(), response.value().end());
    return true;
}

bool RemoteSoundLibrary::GetCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                                      const std::set<std::string>& bankNames)
{
    GetCollectionMultiSampleListRequest request;
    for(const std::string& name : bankNames)
        request.add_from_bank_name(name);
    GetCollectionMultiSampleListResponse response;
    if(!AskLibraryOk(client, &LibraryStub::GetCollectionMultiSampleList, request, response, client->GetRpcDeadline()))
        return false;
    // Appends to what the caller's list holds. An entry whose UUID is not 16 bytes long is left
    // out, so the list can grow by fewer items than the reply had.
    for(const UuidName& entry : response.uuid_name())
    {
        Poco::UUID id;
        if(UuidOfBytes(entry.uuid(), id))
            multiSamples.emplace_back(id, entry.name());
    }
    return true;
}

// Without an answer *totalBytes is not touched; with a result other than RESULT_OK it becomes 0.
// The pointer must not be null.
bool RemoteSoundLibrary::GetStorageSize(const Rows& rows, uint64_t* totalBytes)
{
    GetStorageSizeRequest request;
    ProtobufUtil::CopySparseSet(rows, request.mutable_row_id());
    GetStorageSizeResponse response;
    if(!AskSoundLibraryService(client, &LibraryStub::GetStorageSize, request, response, client->GetRpcDeadline()))
        return false;
    const bool ok = response.result() == RESULT_OK;
    *totalBytes = ok ? response.total_size_bytes() : 0;
    return ok;
}

bool RemoteSoundLibrary::SetSampleCollectionPreload(const Poco::UUID& collection, bool preload)
{
    {
        // The lock ends with this block, so it is not held during the blocking request; the
        // notification handler needs the same mutex.
        std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
        const auto found = sampleCollections.find(collection);
        // Skips the request when nothing would change. A known collection is compared with its
        // stored flag; an unknown one counts as not preloaded, so turning it off succeeds at once
        // and turning it on is sent to the instrument.
        if(found != sampleCollections.end() ? found->second.preload == preload : !preload)
            return true;
    }
    SetSampleCollectionPreloadRequest request;
    request.set_collection_uuid(UuidBytes(collection));
    request.set_preload(preload);
    SetSampleCollectionPreloadResponse response;
    // The table is not updated here; a changed flag is taken from the preload notification, which
    // ServerMessageReceived passes to the base class.
    return AskLibraryOk(client, &LibraryStub::SetSampleCollectionPreload, request, response, client->GetRpcDeadline());
}

uint64_t RemoteSoundLibrary::GetTotalFlurrowDataSizeBytes() const
{
    GetTotalFlurrowDataSizeResponse response;
    if(!AskSoundLibraryService(client, &LibraryStub::GetTotalFlurrowDataSize, GetTotalFlurrowDataSizeRequest(), response,
                   client->GetRpcDeadline()))
        return 0;
    return response.size_bytes(); // whatever the result
}

bool RemoteSoundLibrary::ExportToBuffer(int64_t row, std::string* buffer, bool excludeRating)
{
    ExportToBufferRequest request;
    request.add_row_id(row);
    request.set_exclude_rating(excludeRating);
    ExportToBufferResponse response;
    if(!AskLibraryOk(client, &LibraryStub::ExportToBuffer, request, response, client->GetRpcDeadline()) ||
       response.buffer_size() < 1)
        return false;
    buffer->swap(*response.mutable_buffer(0));
    return true;
}

bool RemoteSoundLibrary::DoExportToBuffers(const std::vector<int64_t>& rows, std::vector<std::string>* buffers,
                                           bool excludeRating)
{
    buffers->resize(rows.size());
    ExportToBufferRequest request;
    for(int64_t row : rows)
        request.add_row_id(row);
    request.set_exclude_rating(excludeRating);
    ExportToBufferResponse response;
    if(!AskLibraryOk(client, &LibraryStub::ExportToBuffer, request, response, client->GetLongRpcDeadline()) ||
       (size_t) response.buffer_size() != rows.size())
        return false;
    for(size_t i = 0; i < rows.size(); ++i)
        (*buffers)[i].swap(*response.mutable_buffer((int) i));
    return true;
}

// Batches run in order, so buffers[i] belongs to rows[i]. A batch is one request with its own long
// deadline, so a smaller batchSize allows more time in total. After a failure buffers holds the
// exports of the batches before it.
bool RemoteSoundLibrary::ExportToBuffers(const std::vector<int64_t>& rows, std::vector<std::string>* buffers,
                                         bool excludeRating, int batchSize)
{
    buffers->clear();
    return InBatches(
        rows.size(), batchSize,
        [&](size_t first, size_t end)
        {
            std::vector<std::string> batch;
            if(!DoExportToBuffers({rows.begin() + (std::ptrdiff_t) first, rows.begin() + (std::ptrdiff_t) end}, &batch,
                                  excludeRating))
                return false;
            for(std::string& buffer : batch)
                buffers->push_back(std::move(buffer));
            return true;
        });
}

bool RemoteSoundLibrary::GetMultiSampleRemapTable(const std::map<Poco::UUID, std::string>& sources,
                                                  const std::set<std::string>& targets,
                                                  std::map<Poco::UUID, Poco::UUID>* table, std::string* log)
{
    GetMultiSampleRemapTableRequest request;
    FillRemapRequest(request, sources, targets);
    GetMultiSampleRemapTableResponse response;
    // The larger of the two deadlines applies: with 2000 for the client and a minimum of 5000 the
    // request may take 5000 ms. load() is needed because std::max wants two arguments of one type.
    const int deadline = std::max(client->GetRpcDeadline(), remapTableMinimumDeadlineMs.load());
    if(!AskLibraryOk(client, &LibraryStub::GetMultiSampleRemapTable, request, response, deadline))
        return false;
    // An entry counts when both of its UUIDs are well formed. The table is not cleared: a source
    // that is already in it gets the new target, and other entries stay.
    for(const RemapUuid& entry : response.remap_uuid())
    {
        Poco::UUID from, to;
        if(UuidOfBytes(entry.from_uuid(), from) && UuidOfBytes(entry.to_uuid(), to))
            (*table)[from] = to;
    }
    if(log != nullptr)
        *log = response.result_log();
    return true;
}

// Waits for the instrument's answer within the ordinary deadline. 0 is returned without an answer
// as well as when nothing changed; in the first case log keeps its old content.
int RemoteSoundLibrary::RemapAllMultiSampleReferences(const std::map<Poco::UUID, std::string>& sources,
                                                      const std::set<std::string>& targets, std::string* log)
{
    RemapMultiSampleReferencesRequest request;
    FillRemapRequest(request, sources, targets);
    RemapMultiSampleReferencesResponse response;
    if(!AskSoundLibraryService(client, &LibraryStub::RemapMultiSampleReferences, request, response, client->GetRpcDeadline()))
        return 0;
    if(log != nullptr)
        *log = response.result_log();
    return response.num_multi_sample_references_changed(); // whatever the result
}

// Returns 0 on each path, since the number of changes is not known yet; the outcome arrives
// through callback. When there is no service, callback is not called. The log pointer is kept in
// the closure and written when the reply comes, so what it points to must live until then.
int RemoteSoundLibrary::RemapAllMultiSampleReferencesAsync(const std::map<Poco::UUID, std::string>& sources,
                                                           const std::set<std::string>& targets, std::string* log,
                                                           RemapCallback callback)
{
    LibraryStub* const stub = client->GetSoundLibraryService();
    if(stub == nullptr)
        return 0;
    RemapMultiSampleReferencesRequest request;
    FillRemapRequest(request, sources, targets);
    // The rpc and the response have to outlive this call, so they are on the heap. The unique_ptrs
    // own them until the request is handed over; the closure gets bare pointers and frees both
    // when it runs.
    auto rpc = std::make_unique<rpcz::rpc>(); // no deadline
    auto response = std::make_unique<RemapMultiSampleReferencesResponse>();
    rpcz::closure* const done = rpcz::new_callback(&RemoteSoundLibrary::RemapAllMultiSampleReferenceRpczClosure,
                                                   rpc.get(), response.get(), log, callback);
    try
    {
        stub->RemapMultiSampleReferences(request, response.get(), rpc.get(), done);
    }
    catch(const std::exception&)
    {
        // The callback is never called. An rpc still inactive was never sent and its closure never registered;
        // otherwise the layer may still run the closure, which then frees the rpc and the response.
        if(rpc->get_status() == rpcz::status::INACTIVE)
            delete done;
        else
        {
            rpc.release();
            response.release();
        }
        return 0;
    }
    // release() does not read what it points to, so it does not matter if the closure has already
    // run on another thread and freed both.
    rpc.release(); // freed by the closure
    response.release();
    return 0;
}

// Two things have to go well: rpc->ok() says that a reply arrived, result() that the instrument
// accepted the request. The log is written on full success and before the callback, so that the
// callback can read it. log may be null and is passed on as it is.
void RemoteSoundLibrary::RemapAllMultiSampleReferenceRpczClosure(rpcz::rpc* rpc,
                                                                 RemapMultiSampleReferencesResponse* response,
                                                                 std::string* log, RemapCallback callback)
{
    if(!rpc->ok())
    {
        callback(false, log);
    }
    else
    {
        const bool ok = response->result() == RESULT_OK;
        if(ok && log != nullptr)
            *log = response->result_log();
        callback(ok, log);
    }
    delete response;
    delete rpc;
}

// The row cases convert the ranges once and give the listeners the same set. The cases for added
// and removed collections first change the table and then report, so that a listener finds the new
// state.
void RemoteSoundLibrary::ServerMessageReceived(const ServerPublishMessage& message)
{
    using Case = ServerPublishMessage::ServerMessageTypeCase;
    switch(message.server_message_type_case())
    {
    case Case::kSoundLibrarySoundAdded:
    {
        const Rows rows = RowsOfPairs(message.sound_library_sound_added().id_range());
        listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundAdded(this, rows); });
        break;
    }
    case Case::kSoundLibrarySoundRemoved:
    {
        const Rows rows = RowsOfPairs(message.sound_library_sound_removed().id_range());
        listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundRemoved(this, rows); });
        break;
    }
    case Case::kSoundLibrarySoundChanged:
    {
        const Rows rows = RowsOfPairs(message.sound_library_sound_changed().id_range());
        listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundChanged(this, rows); });
        break;
    }
    case Case::kSoundLibrarySampleCollectionAdded:
    {
        const auto& added = message.sound_library_sample_collection_added();
        // Names and UUIDs are two lists paired by index; with different lengths no pairing is
        // reliable, so the complete message is dropped.
        if(added.name_size() != added.uuid_size())
            break;
        std::map<Poco::UUID, std::string> collections;
        {
            std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
            for(int i = 0; i < added.uuid_size(); ++i)
            {
                Poco::UUID id;
                // Here the UUID comes as text and not as the 16 raw bytes of the constructor's
                // query; one that does not parse is skipped.
                if(!id.tryParse(added.uuid(i)))
                    continue;
                collections.emplace(id, added.name(i));
                // Known collections are reported to the listeners but not stored again: the entry
                // from the constructor's query also holds sizes and the preload flag, which are
                // not taken from this message. A new entry gets a name and a vendor and keeps the
                // defaults elsewhere.
                if(sampleCollections.count(id) == 0)
                {
                    std::string bytes;
                    UuidUtil::CopyToBytes(id, bytes);
                    SampleCollectionInfo info;
                    info.name = added.name(i);
                    info.vendor_name = VelkUuid::GetVendorName((uint8_t) bytes[4]);
                    sampleCollections.emplace(id, info);
                }
            }
        }
        // The mutex is released by now, so a listener may call a method such as
        // SetSampleCollectionPreload, which locks it; std::mutex is not recursive.
        listeners.Notify([&](Listener* listener) { listener->SoundLibrarySampleCollectionAdded(this, collections); });
        break;
    }
    case Case::kSoundLibrarySampleCollectionRemoved:
    {
        const auto& removed = message.sound_library_sample_collection_removed();
        if(removed.name_size() != removed.uuid_size())
            break;
        std::map<Poco::UUID, std::string> collections;
        {
            std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
            for(int i = 0; i < removed.uuid_size(); ++i)
            {
                Poco::UUID id;
                if(!id.tryParse(removed.uuid(i)))
                    continue;
                collections.emplace(id, removed.name(i));
                // Erasing an id that is not in the table does nothing, and the listeners are told
                // of it all the same.
                sampleCollections.erase(id);
            }
        }
        listeners.Notify([&](Listener* listener) { listener->SoundLibrarySampleCollectionRemoved(this, collections); });
        break;
    }
    case Case::kSoundLibrarySampleCollectionPreloadChanged:
    {
        const auto& changed = message.sound_library_sample_collection_preload_changed();
        Poco::UUID id;
        // The base class's method is named explicitly: the override in this class could send a
        // request to the instrument about the change it has just reported.
        if(UuidOfBytes(changed.uuid(), id))
            SoundLibraryBase::SetSampleCollectionPreload(id, changed.preload());
        break;
    }
    default: // the mixer feedback shares object id 1
        break;
    }
}

} // namespace Orvane
