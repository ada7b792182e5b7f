#pragma once
#include "API/Client/ServerMessageListener.h"
#include "Object/UndoManagerBase.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace VelkProtocolMessage
{
class UndoStatus;
}

namespace Orvane
{
class Client;

/** The client-side proxy of one undo manager of the instrument: undo, redo and transactions become requests of
    the instrument's undo service, and the queries answer from a status cache that the publish stream keeps
    current. One proxy per manager id, shared by every remote object of that manager.

    Requests may be made from any thread and block for their deadline; the cache is written on the thread
    "Client" and read by any thread. */
class RemoteUndoManager : public UndoManagerBase, private ServerMessageListener
{
public:
    /** The one proxy of the id; a new one (which reads the status) when none lives. */
    static boost::shared_ptr<RemoteUndoManager> GetRemoteUndoManager(Client* client, int64_t undoManagerId);

    // Forgets the proxies of a client whose connection closes, so a later connection never shares them.
    static void ForgetClient(Client* client);

    ~RemoteUndoManager() override;

    int64_t GetUndoManagerId() const { return undoManagerId; }

    void ClearUndoHistory() override;
    void BeginNewTransaction(const std::string& name) override;
    bool CanUndo() override { return canUndo.load(); }
    std::string GetUndoDescription() override;
    bool Undo() override { return Undo(false); }
    bool UndoCurrentTransactionOnly() override { return Undo(true); }
    bool CanRedo() override { return canRedo.load(); }
    std::string GetRedoDescription() override;
    bool Redo() override; // long deadline; true when the instrument answered RESULT_OK
    void ClearFutureTransactions() override;
    bool IsDirty() override { return isDirty.load(); }
    void SetDirty() override { isDirty.store(true); } // local only, until the next status arrives

    bool Undo(bool currentTransactionOnly); // long deadline; true when the instrument answered RESULT_OK

private:
    RemoteUndoManager(Client* client, int64_t undoManagerId);

    void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage& message) override;
    void ApplyStatus(const VelkProtocolMessage::UndoStatus& status);

    Client* client;
    int64_t undoManagerId;
    std::atomic<bool> canUndo{false};
    std::atomic<bool> canRedo{false};
    std::atomic<bool> isDirty{false};
    mutable std::mutex descriptionMutex; // guards the two descriptions
    std::string undoDescription;
    std::string redoDescription;

    static std::mutex sUndoManagerMapMutex; // guards sUndoManagerMap; never held during a request
    static std::map<std::pair<Client*, int64_t>, boost::weak_ptr<RemoteUndoManager>> sUndoManagerMap;
};

} // namespace Orvane
