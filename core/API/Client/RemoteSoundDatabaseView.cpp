/*
 * Turns questions about a view held by the instrument into blocking requests that carry the id
 * obtained in Initialize, and copies the answers into the caller's containers. The read methods go
 * through Read, which separates success from failure and stores the failure for TakeReadFailure.
 * Changes of columns, sort or search condition are pushed from the base class's members, and
 * update notifications published under the same id are passed to NotifyUpdated.
 */
#include "API/Client/RemoteSoundDatabaseView.h"
#include "API/Client/Client.h"
#include "API/Client/SoundLibraryRequest.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Util/ProtobufUtil.h"

#include <iostream>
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

// Copies the settings from the base class, so the base must be constructed first. Registration has
// to wait for the answer because the listener id is the view id itself; registered then tells the
// destructor whether there is something to remove.
void RemoteSoundDatabaseView::Initialize()
{
    CreateViewRequest request;
    for(int column : readColumns)
        request.add_read_column((SoundDatabase::Column) column);
    *request.mutable_sort_condition() = sortCondition;
    *request.mutable_search_condition() = searchCondition;
    // 0 stands for no sound list, which is what the library's CreateView leads to.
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
    // Destruction uses its own deadline instead of the client's, and the result is not looked at
    // because the object goes away either way.
    AskSoundLibraryService(client, &ViewStub::DeleteView, request, response, kDeleteViewDeadlineMs);
    soundList.reset();
}

template <class Request, class Response>
bool RemoteSoundDatabaseView::Read(const char* method, void (ViewStub::*call)(const Request&, Response*, int),
                                   const Request& request, Response& response)
{
    std::string cause;
    const bool answered = AskSoundLibraryService(client, call, request, response, client->GetRpcDeadline(), &cause);
    if(answered && response.result() == RESULT_OK)
        return true;
    ReadFailure failure{method, answered, answered ? response.result() : RESULT_GENERIC_FAILURE, std::string()};
    // For view 12 this gives, for example, "The read CountResults of the sound library's view 12
    // was answered RESULT_GENERIC_FAILURE: it is a failure, not an empty view".
    failure.reason = "The read " + failure.method + " of the sound library's view " + std::to_string(viewId) +
                     (answered ? " was answered " + QueryResult_Name(failure.result)
                               : " had no answer (" + cause + ")") +
                     ": it is a failure, not an empty view";
    std::cerr << failure.reason + ".\n";
    // Locked after the text is built and printed, so slow output does not hold up TakeReadFailure.
    // An earlier failure that nobody took is replaced.
    std::lock_guard<std::mutex> lock(failureMutex);
    lastFailure = std::move(failure);
    return false;
}

std::optional<RemoteSoundDatabaseView::ReadFailure> RemoteSoundDatabaseView::TakeReadFailure()
{
    std::lock_guard<std::mutex> lock(failureMutex);
    std::optional<ReadFailure> taken;
    // Swapping with an empty optional hands the failure out and clears the member in one step;
    // moving from the member would leave it engaged.
    taken.swap(lastFailure);
    return taken;
}

int RemoteSoundDatabaseView::CountResults()
{
    CountResultsRequest request;
    request.set_view_id(viewId);
    CountResultsResponse response;
    if(!Read("CountResults", &ViewStub::CountResults, request, response))
        return -1;
    return (int) response.count(); // cut to 32 bits
}

void RemoteSoundDatabaseView::ReadRecords(google::protobuf::RepeatedPtrField<Record>& records, int count,
                                          int firstIndex)
{
    ReadRecordsRequest request;
    request.set_view_id(viewId);
    // With count 20 and firstIndex 40 this asks for up to 20 records starting at index 40.
    request.set_offset(firstIndex);
    request.set_limit(count);
    ReadRecordsResponse response;
    if(Read("ReadRecords", &ViewStub::ReadRecords, request, response))
        records.Swap(response.mutable_record());
}

int RemoteSoundDatabaseView::GetIndexOfRowID(int64_t row)
{
    GetIndexOfRowIDRequest request;
    request.set_view_id(viewId);
    request.add_row_id(row);
    // Row sets travel as pairs of start and exclusive end, so the single row 7 is sent as 7, 8.
    request.add_row_id(row + 1);
    GetIndexOfRowIDResponse response;
    // -1 covers a failed read as well as an OK answer without an index; the second leaves no
    // ReadFailure, which is how a caller tells them apart.
    if(!Read("GetIndexOfRowID", &ViewStub::GetIndexOfRowID, request, response) || response.index_size() < 1)
        return -1;
    return response.index(0);
}

void RemoteSoundDatabaseView::GetIndexOfRowID(const SparseSet<int64_t>& rows, SparseSet<int32_t>& indexes)
{
    GetIndexOfRowIDRequest request;
    request.set_view_id(viewId);
    ProtobufUtil::CopySparseSet(rows, request.mutable_row_id());
    GetIndexOfRowIDResponse response;
    if(Read("GetIndexOfRowID", &ViewStub::GetIndexOfRowID, request, response))
        ProtobufUtil::ReadSparseSet(response.index(), indexes);
}

void RemoteSoundDatabaseView::GetRowIDOfIndex(const SparseSet<int32_t>& indexes, SparseSet<int64_t>& rows)
{
    GetRowIDOfIndexRequest request;
    request.set_view_id(viewId);
    ProtobufUtil::CopySparseSet(indexes, request.mutable_index());
    GetRowIDOfIndexResponse response;
    if(Read("GetRowIDOfIndex", &ViewStub::GetRowIDOfIndex, request, response))
        ProtobufUtil::ReadSparseSet(response.row_id(), rows);
}

void RemoteSoundDatabaseView::GetRowIDOfIndex(const SparseSet<int32_t>& indexes, std::vector<int64_t>& rows)
{
    GetRowIDVectorOfIndexRequest request;
    request.set_view_id(viewId);
    ProtobufUtil::CopySparseSet(indexes, request.mutable_index());
    GetRowIDVectorOfIndexResponse response;
    // This answer is copied as a plain list and not as ranges, so the vector keeps its order.
    if(Read("GetRowIDVectorOfIndex", &ViewStub::GetRowIDVectorOfIndex, request, response))
        rows.assign(response.row_id().begin(), response.row_id().end());
}

SoundLibraryBase* RemoteSoundDatabaseView::GetSoundLibrary()
{
    return client->GetSoundLibrary();
}

// Sends the complete column list and not the difference, so readColumns must already hold the new
// state when this is called. The request does not go through Read, so TakeReadFailure says nothing
// about it.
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
    // A listener may delete this view from its callback, so no member may be touched after
    // NotifyUpdated.
    if(message.server_message_type_case() == ServerPublishMessage::kSoundDatabaseViewUpdated)
        NotifyUpdated();
}

} // namespace Orvane
