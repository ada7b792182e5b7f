#include "API/Client/RemoteSoundDatabaseView.h"
#include "API/Client/Client.h"
#include "API/Client/SoundLibraryRequest.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Util/ProtobufUtil.h"

#include <limits>

namespace Orvane
{

namespace
{
using namespace VelkProtocolMessage;
using ViewStub = SoundLibraryService_Stub;
} // namespace

RemoteSoundDatabaseView::RemoteSoundDatabaseView(Client* owner, boost::intrusive_ptr<Object> list)
    : SoundDatabaseViewBase({}, {}, {}), client(owner), soundList(std::move(list))
{
    Initialize();
}

RemoteSoundDatabaseView::RemoteSoundDatabaseView(Client* owner, boost::intrusive_ptr<Object> list,
                                                 const google::protobuf::RepeatedField<int>& columns,
                                                 const SortCondition& sort, const SearchCondition& search)
    : SoundDatabaseViewBase(columns, sort, search), client(owner), soundList(std::move(list))
{
    Initialize();
}

void RemoteSoundDatabaseView::Initialize()
{
    CreateViewRequest request;
    for(int column : readColumns)
        request.add_read_column((SoundDatabase::Column) column);
    *request.mutable_sort_condition() = sortCondition;
    *request.mutable_search_condition() = searchCondition;
    request.set_sound_list_object_id(soundList ? (int64_t) soundList->GetObjectID() : 0);
    CreateViewResponse response;
    // Only a view the instrument made has an id: a refusal may carry none (0), which names another object.
    if(!AskSoundLibraryService(client, &ViewStub::CreateView, request, response, client->GetRpcDeadline()) ||
       response.result() != RESULT_OK || response.view_id() == 0)
        return; // id 0, not registered
    viewId = response.view_id();
    client->AddServerMessageListener((uint64_t) viewId, this);
    registered = true;
}

RemoteSoundDatabaseView::~RemoteSoundDatabaseView()
{
    // Unregistered first: the removal waits for a notification the poll thread is delivering, which resets the
    // cache.
    if(registered)
        client->RemoveServerMessageListener((uint64_t) viewId, this);
    cache.reset();
    DeleteViewRequest request;
    request.set_view_id(viewId);
    DeleteViewResponse response;
    AskSoundLibraryService(client, &ViewStub::DeleteView, request, response, kDeleteViewDeadlineMs);
    soundList.reset();
}

int RemoteSoundDatabaseView::CountResults()
{
    CountResultsRequest request;
    request.set_view_id(viewId);
    CountResultsResponse response;
    if(!AskSoundLibraryService(client, &ViewStub::CountResults, request, response, client->GetRpcDeadline()))
        return 0;
    return (int) response.count(); // cut to 32 bits, whatever the result
}

void RemoteSoundDatabaseView::ReadRecords(google::protobuf::RepeatedPtrField<Record>& records, int count,
                                          int firstIndex)
{
    ReadRecordsRequest request;
    request.set_view_id(viewId);
    request.set_offset(firstIndex);
    request.set_limit(count);
    ReadRecordsResponse response;
    if(AskSoundLibraryService(client, &ViewStub::ReadRecords, request, response, client->GetRpcDeadline()))
        records.Swap(response.mutable_record());
}

int RemoteSoundDatabaseView::GetIndexOfRowID(int64_t row)
{
    GetIndexOfRowIDRequest request;
    request.set_view_id(viewId);
    request.add_row_id(row);
    request.add_row_id(row + 1);
    GetIndexOfRowIDResponse response;
    if(!AskSoundLibraryService(client, &ViewStub::GetIndexOfRowID, request, response, client->GetRpcDeadline()) ||
       response.index_size() < 1)
        return -1;
    return response.index(0);
}

void RemoteSoundDatabaseView::GetIndexOfRowID(const SparseSet<int64_t>& rows, SparseSet<int32_t>& indexes)
{
    GetIndexOfRowIDRequest request;
    request.set_view_id(viewId);
    ProtobufUtil::CopySparseSet(rows, request.mutable_row_id());
    GetIndexOfRowIDResponse response;
    if(AskSoundLibraryService(client, &ViewStub::GetIndexOfRowID, request, response, client->GetRpcDeadline()))
        ProtobufUtil::ReadSparseSet(response.index(), indexes);
}

void RemoteSoundDatabaseView::GetRowIDOfIndex(const SparseSet<int32_t>& indexes, SparseSet<int64_t>& rows)
{
    GetRowIDOfIndexRequest request;
    request.set_view_id(viewId);
    ProtobufUtil::CopySparseSet(indexes, request.mutable_index());
    GetRowIDOfIndexResponse response;
    if(AskSoundLibraryService(client, &ViewStub::GetRowIDOfIndex, request, response, client->GetRpcDeadline()))
        ProtobufUtil::ReadSparseSet(response.row_id(), rows);
}

void RemoteSoundDatabaseView::GetRowIDOfIndex(const SparseSet<int32_t>& indexes, std::vector<int64_t>& rows)
{
    GetRowIDVectorOfIndexRequest request;
    request.set_view_id(viewId);
    ProtobufUtil::CopySparseSet(indexes, request.mutable_index());
    GetRowIDVectorOfIndexResponse response;
    if(AskSoundLibraryService(client, &ViewStub::GetRowIDVectorOfIndex, request, response, client->GetRpcDeadline()))
        rows.assign(response.row_id().begin(), response.row_id().end());
}

SoundLibraryBase* RemoteSoundDatabaseView::GetSoundLibrary()
{
    return client->GetSoundLibrary();
}

void RemoteSoundDatabaseView::ReadColumnsChanged()
{
    SetReadColumnsRequest request;
    request.set_view_id(viewId);
    for(int column : readColumns)
        request.add_read_column((SoundDatabase::Column) column);
    SetReadColumnsResponse response;
    AskSoundLibraryService(client, &ViewStub::SetReadColumns, request, response, client->GetRpcDeadline());
}

void RemoteSoundDatabaseView::SortConditionChanged()
{
    SetSortConditionRequest request;
    request.set_view_id(viewId);
    *request.mutable_sort_condition() = sortCondition;
    SetSortConditionResponse response;
    AskSoundLibraryService(client, &ViewStub::SetSortCondition, request, response, client->GetRpcDeadline());
}

void RemoteSoundDatabaseView::SearchConditionChanged()
{
    SetSearchConditionRequest request;
    request.set_view_id(viewId);
    *request.mutable_search_condition() = searchCondition;
    SetSearchConditionResponse response;
    AskSoundLibraryService(client, &ViewStub::SetSearchCondition, request, response, client->GetRpcDeadline());
}

void RemoteSoundDatabaseView::ServerMessageReceived(const ServerPublishMessage& message)
{
    if(message.server_message_type_case() == ServerPublishMessage::kSoundDatabaseViewUpdated)
        NotifyUpdated();
}

} // namespace Orvane
