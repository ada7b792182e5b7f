/*
 * Keeps a local proxy for an undo manager that lives on the instrument, shared by whoever asks for
 * the same client and id. A lookup returns the live proxy or builds one, which asks for the
 * current status once and then follows the published status messages. Undo, redo and the
 * transaction calls are blocking requests that leave the cached state alone; it changes when a
 * status message arrives. The map holds weak pointers, so the callers own the proxies and the last
 * one to let go ends the registration.
 */
#include "API/Client/RemoteUndoManager.h"

#include "API/Client/Client.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.rpcz.h"

namespace Orvane
{
using namespace VelkProtocolMessage;

std::mutex RemoteUndoManager::sUndoManagerMapMutex;
std::map<std::pair<Client*, int64_t>, boost::weak_ptr<RemoteUndoManager>> RemoteUndoManager::sUndoManagerMap;

boost::shared_ptr<RemoteUndoManager> RemoteUndoManager::GetRemoteUndoManager(Client* client, int64_t undoManagerId)
{
    {
        // This scope releases the mutex before a proxy is built, because the constructor can block
        // on a request and would hold up lookups for other ids.
        std::lock_guard<std::mutex> lock(sUndoManagerMapMutex);
        const auto found = sUndoManagerMap.find({client, undoManagerId});
        if(found != sUndoManagerMap.end())
            if(boost::shared_ptr<RemoteUndoManager> live = found->second.lock())
                return live;
    }
    boost::shared_ptr<RemoteUndoManager> created(new RemoteUndoManager(client, undoManagerId));
    std::lock_guard<std::mutex> lock(sUndoManagerMapMutex);
    // Overwrites an expired entry left by an earlier proxy of the same key.
    sUndoManagerMap[{client, undoManagerId}] = created;
    return created;
}

void RemoteUndoManager::ForgetClient(Client* client)
{
    std::lock_guard<std::mutex> lock(sUndoManagerMapMutex);
    // The loop header has no increment: erase already yields the following entry, and the erased
    // iterator must not be advanced.
    for(auto entry = sUndoManagerMap.begin(); entry != sUndoManagerMap.end();)
        entry = entry->first.first == client ? sUndoManagerMap.erase(entry) : std::next(entry);
}

RemoteUndoManager::RemoteUndoManager(Client* client, int64_t undoManagerId)
    : client(client), undoManagerId(undoManagerId)
{
    // Without a service, or when the request fails, the proxy is still created and registered; its
    // fields keep their initial values until a status is published.
    if(UndoService_Stub* service = client->GetUndoService())
    {
        try
        {
            GetStatusRequest request;
            request.set_undo_manager_id(undoManagerId);
            GetStatusResponse response;
            service->GetStatus(request, &response, client->GetRpcDeadline());
            if(response.result() == RESULT_OK)
                ApplyStatus(response.status());
        }
        catch(const std::exception&)
        {
        }
    }
    client->AddServerMessageListener((uint64_t) undoManagerId, this);
}

RemoteUndoManager::~RemoteUndoManager()
{
    {
        std::lock_guard<std::mutex> lock(sUndoManagerMapMutex);
        // A newer proxy of the same id may have taken the entry: only a dead entry is erased.
        const auto found = sUndoManagerMap.find({client, undoManagerId});
        // The strong count is already zero here, so this proxy's own entry reads as expired. If
        // another thread has meanwhile stored a new proxy for, say, id 7, that entry is live and
        // stays.
        if(found != sUndoManagerMap.end() && found->second.expired())
            sUndoManagerMap.erase(found);
    }
    // Uses the same cast as the registration, so the key matches for a negative id too.
    client->RemoveServerMessageListener((uint64_t) undoManagerId, this);
}

void RemoteUndoManager::ApplyStatus(const UndoStatus& status)
{
    {
        // The mutex covers the two strings, which the getters copy under the same lock from other
        // threads.
        std::lock_guard<std::mutex> lock(descriptionMutex);
        undoDescription = status.undo_description();
        redoDescription = status.redo_description();
    }
    canUndo.store(status.can_undo());
    canRedo.store(status.can_redo());
    isDirty.store(status.is_dirty());
}

std::string RemoteUndoManager::GetUndoDescription()
{
    std::lock_guard<std::mutex> lock(descriptionMutex);
    return undoDescription;
}

std::string RemoteUndoManager::GetRedoDescription()
{
    std::lock_guard<std::mutex> lock(descriptionMutex);
    return redoDescription;
}

void RemoteUndoManager::ClearUndoHistory()
{
    try
    {
        ClearUndoHistoryRequest request;
        request.set_undo_manager_id(undoManagerId);
        ClearUndoHistoryResponse response;
        if(UndoService_Stub* service = client->GetUndoService())
            service->ClearUndoHistory(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
    }
}

// The caller learns nothing of a failure: the response is not examined, exceptions are swallowed,
// and without a service nothing is sent.
void RemoteUndoManager::BeginNewTransaction(const std::string& name)
{
    try
    {
        BeginNewTransactionRequest request;
        request.set_undo_manager_id(undoManagerId);
        request.set_action_name(name);
        BeginNewTransactionResponse response;
        if(UndoService_Stub* service = client->GetUndoService())
            service->BeginNewTransaction(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
    }
}

// True means that the instrument answered RESULT_OK. False covers a missing service, a refused
// undo and a failed call alike. The request gets the long deadline, so the calling thread may wait
// that long.
bool RemoteUndoManager::Undo(bool currentTransactionOnly)
{
    try
    {
        UndoRequest request;
        request.set_undo_manager_id(undoManagerId);
        request.set_current_transaction_only(currentTransactionOnly);
        UndoResponse response;
        UndoService_Stub* service = client->GetUndoService();
        if(service == nullptr)
            return false;
        service->Undo(request, &response, client->GetLongRpcDeadline());
        return response.result() == RESULT_OK;
    }
    catch(const std::exception&)
    {
        return false;
    }
}

bool RemoteUndoManager::Redo()
{
    try
    {
        RedoRequest request;
        request.set_undo_manager_id(undoManagerId);
        RedoResponse response;
        UndoService_Stub* service = client->GetUndoService();
        if(service == nullptr)
            return false;
        service->Redo(request, &response, client->GetLongRpcDeadline());
        return response.result() == RESULT_OK;
    }
    catch(const std::exception&)
    {
        return false;
    }
}

void RemoteUndoManager::ClearFutureTransactions()
{
    try
    {
        ClearFutureTransactionsRequest request;
        request.set_undo_manager_id(undoManagerId);
        ClearFutureTransactionsResponse response;
        if(UndoService_Stub* service = client->GetUndoService())
            service->ClearFutureTransactions(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
    }
}

void RemoteUndoManager::ServerMessageReceived(const ServerPublishMessage& message)
{
    if(message.server_message_type_case() != ServerPublishMessage::kUndoStatusChanged)
        return;
    // The new status is stored before the broadcast, so a listener that reads the proxy in its
    // callback finds the new values.
    ApplyStatus(message.undo_status_changed().status());
    BroadcastChange();
}

} // namespace Orvane
