#pragma once
#include "API/Client/ObjectDirectory.h"
#include "Threading/Thread.h"
#include "Util/ListenerList.h"

#include <Poco/Event.h>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "API/Message/ClientMessages.pb.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zmq
{
class message_t;
class socket_t;
} // namespace zmq

namespace rpcz
{
class application;
class rpc_channel;
class rpc;
} // namespace rpcz

namespace VelkProtocolMessage
{
class ServerPublishMessage;
class ClientService_Stub;
class ObjectService_Stub;
class ParameterDescriptorService_Stub;
class UndoService_Stub;
class EventService_Stub;
class SoundLibraryService_Stub;
class FileSystemService_Stub;
} // namespace VelkProtocolMessage

namespace Orvane
{
class RemoteObject;
class RemoteParameterDescriptor;
class RemoteEventManager;
class RemoteFileSystem;
class RemotePerformanceMixerFeedback;
class RemoteSoundLibrary;
class ServerMessageListener;
class Object;
class ParameterDescriptorRemapping;
class ParameterDescriptorRemappingList;

/** The connection to one instrument: the request stubs of its services with their deadlines, the publish stream
    polled by the thread "Client", the listeners of the instrument's notifications and of the connection itself,
    and the caches of instrument objects.

    Connect, Close and destruction run on the application's thread (one at a time); the poll thread may close the
    connection when the instrument quits or goes silent, and the close mutex makes sure only one of them closes it.
    The stubs, deadlines, accessors and listener registrations may be used from any thread. */
class Client : public ObjectDirectory, public Thread
{
public:
    /** Told of the connection's life. ConnectedToServer runs on the thread that connects; the others may also
        run on the thread "Client" or on the client's watcher of the publish connection, and must only hand work
        to other threads. ClientClosed runs while the client holds its object-map, pending-delete,
        descriptor-cache and checkpoint locks: it must not call the client. */
    class ConnectionListener
    {
    public:
        virtual ~ConnectionListener() = default;
        virtual void ConnectedToServer(Client* client) = 0;
        virtual void DisconnectedFromServer(Client* client) = 0;
        virtual void ClientClosed(Client* client) = 0;
        virtual void SynthRunningChanged(Client* client) = 0;
    };

    // Result codes of Connect.
    enum ConnectResult
    {
        Connected = 0,
        HostNotResolved = 1,
        PublishConnectFailed = 2,
        AddRefused = 3,
        IdentifyFailed = 4,
        WrongApi = 5,
        WrongProduct = 6
    };

    // The intervals of the publish stream's poll and liveness rules and of closing; tests shorten them.
    struct Timing
    {
        int pollIntervalMs = 1000;      // one poll of the publish socket; three empty polls in a row close
        double pingTimeoutMs = 20000.0; // a message later than this after the last ping closes
        int removeDeadlineMs = 500;     // deadline of Remove when the client leaves
        int closeWaitMs = 2000;         // longest wait of Close for the poll thread to finish its message
        // Milliseconds of the clock the ping timeout is measured on; null is the steady clock. Tests set their own.
        double (*livenessClock)() = nullptr;
    };

    // Told on the poll thread of each empty poll, with the empty polls in a row so far, before the close rule
    // applies; tests use it to reach a count of empty polls.
    class EmptyPollObserver
    {
    public:
        virtual void EmptyPoll(int emptyInARow) = 0;

    protected:
        ~EmptyPollObserver() = default;
    };

    Client();
    ~Client() override;

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // ObjectDirectory
    boost::intrusive_ptr<Object> GetObjectFromDirectory(const std::string& path) override;
    boost::intrusive_ptr<Object> GetObjectFromDirectory(const uint64_t& id) override;
    bool GetObjectsFromDirectory(const std::vector<std::string>& paths,
                                 std::vector<boost::intrusive_ptr<Object>>& objects) override;
    bool GetDeepObjectFromDirectory(const std::string& path,
                                    std::vector<boost::intrusive_ptr<Object>>& objects) override;
    FileSystemBase* GetFileSystem() override;
    SoundLibraryBase* GetSoundLibrary() override;
    std::string GetProductName() const override;
    std::string GetProductNameCode() const override;
    std::string GetProductVersion() const override;

    // What the instrument must report from IdentifyServer; a product client overrides them.
    virtual const char* GetRequiredApiName() { return ""; }
    virtual int GetRequiredApiVersion() { return 0; }
    // Called by Connect after the stubs are made; a product client makes its own stubs here.
    virtual void RegisterAdditionalServices() {}

    /** Connects to the instrument at the host ("inproc" for an in-process instrument, else a name that must
        resolve to an address) on the request port and the publish port after it. Returns a ConnectResult. A
        connection that is open is closed first. Blocks for the resolution and at most two requests, each bounded
        by the RPC deadline. Raises zmq::error_t when ZeroMQ cannot make or set up a socket. */
    int Connect(const std::string& clientName, const std::string& clientVersion, const std::string& host, int port,
                const std::string& expectedProductName = {});
    int Connect(const std::string& clientName, const std::string& clientVersion, const std::string& rpcEndpoint,
                const std::string& publishEndpoint, const std::string& expectedProductName = {});

    /** The request and publish endpoints of a host and port: "inproc://port" and "inproc://port+1" for the host
        "inproc", else "tcp://address:port" and "tcp://address:port+1" for the host's resolved address (one
        trailing dot of the name is dropped; "::1" is written "localhost"). HostNotResolved when the host does
        not resolve to an address or the port is out of range; the host text never reaches an endpoint. */
    static int FormEndpoints(const std::string& host, int port, std::string& rpcEndpoint, std::string& publishEndpoint);

    // IdentifyServer and the comparison of what it reports: Connected, IdentifyFailed, WrongApi or WrongProduct.
    int VerifyProductAndVersion(const std::string& expectedProductName);

    /** Leaves the instrument: wakes the poll thread and waits for it (at most the close wait), unsubscribes,
        sends Remove (at most the remove deadline, errors ignored) and closes the sockets. Does nothing when not
        connected. Never raises. */
    void Close();

    /** Closes the connection from either side: ends the connection's requests (those under way fail, none still
        queued is sent later, to whatever listens at the address then), tells the connection listeners, sends
        Remove first unless the instrument closed it, closes the sockets and empties the maps. Does nothing when
        already closed.
        A publish connection that is lost or made anew (the instrument may be another unit) closes it at once,
        from a thread of its own that nothing else holds up: its requests end before the poll thread, which may be
        inside a listener, hears of it, and before ZeroMQ could connect them to a unit now at the address. */
    void InternalClose(bool closedByServer);

    // Appends the listener unless it is listed already (false then). Any thread.
    bool AddConnectionListener(ConnectionListener* listener);
    /** Removes the listener; any thread. Returns once no other thread (the thread "Client", the watcher, a thread
        that connects or closes) is inside a call to it, so that the listener may be deleted then; the exceptions
        are those of ListenerList::Remove (a call that is itself waiting for this thread). Must not be called while
        holding a lock that such a call waits for. */
    void RemoveConnectionListener(ConnectionListener* listener);

    bool IsConnected() const
    {
        return !disconnected.load() && !closing.load() && !connectionLost.load() && publishSocketOpen.load();
    }
    bool IsSynthRunning() const { return IsConnected() && synthRunning.load(); }
    int GetClientId() const { return clientId.load(); }
    std::string GetRejectionReason() const;
    void SetRpcDeadlines(int rpcDeadlineMs, int longRpcDeadlineMs)
    {
        rpcDeadline.store(rpcDeadlineMs);
        longRpcDeadline.store(longRpcDeadlineMs);
    }
    int GetRpcDeadline() const { return rpcDeadline.load(); }
    int GetLongRpcDeadline() const { return longRpcDeadline.load(); }

    void SetTiming(const Timing& timing);
    Timing GetTiming() const;
    void SetEmptyPollObserver(EmptyPollObserver* observer) { emptyPollObserver.store(observer); }

    // The request stubs; null before the first Connect. They stay until the next Connect replaces them; after a
    // close their calls fail at once.
    VelkProtocolMessage::ClientService_Stub* GetClientService() const { return clientService.get(); }
    VelkProtocolMessage::ObjectService_Stub* GetObjectService() const { return objectService.get(); }
    VelkProtocolMessage::ParameterDescriptorService_Stub* GetParameterDescriptorService() const
    {
        return parameterDescriptorService.get();
    }
    VelkProtocolMessage::UndoService_Stub* GetUndoService() const { return undoService.get(); }
    VelkProtocolMessage::EventService_Stub* GetEventService() const { return eventService.get(); }
    VelkProtocolMessage::SoundLibraryService_Stub* GetSoundLibraryService() const { return soundLibraryService.get(); }
    VelkProtocolMessage::FileSystemService_Stub* GetFileSystemService() const { return fileSystemService.get(); }
    RemoteEventManager* GetEventManager() const { return eventManager.get(); }
    // GetFileSystem with its instrument-only operations; never null.
    RemoteFileSystem* GetRemoteFileSystem() const { return fileSystem.get(); }

    // Notification listeners, by object id. Both do nothing when not connected; any thread, also from inside a
    // notification (a listener removed during a dispatch is not called again). Removal from another thread waits
    // until a call into that listener has returned, so the listener may be destroyed right after.
    void AddServerMessageListener(const uint64_t& objectId, ServerMessageListener* listener);
    void RemoveServerMessageListener(const uint64_t& objectId, ServerMessageListener* listener);

    // One poll round of the publish stream; false tells the poll thread to stop. Poll thread only.
    bool PollServerPublishMessage(uint32_t checkpointId, bool waitForCheckpoint);

    // Passes the notification to the listeners of its object id; a listener that throws is skipped. Poll thread.
    void NotifyToListener(const VelkProtocolMessage::ServerPublishMessage& message);

    // --- object directory (any thread unless noted) ---

    /** The cached proxy of a path ("" and "|" are the root) or an id, else a new one read from its digest and
        cached. Null when not connected or when the instrument does not know the object. */
    boost::intrusive_ptr<Object> GetObjectInternal(const std::string& path);
    boost::intrusive_ptr<Object> GetObjectInternal(const uint64_t& id);
    // The cached proxy, without a request and without adding a reference; null when none.
    RemoteObject* GetObjectWithoutCreating(const uint64_t& id);
    RemoteObject* GetObjectWithoutCreating(const std::string& path);
    // Enters an initialised proxy in the maps under the path; UnregisterObject takes it out of all of them.
    void AddObjectToMap(const std::string& path, RemoteObject* object);
    void UnregisterObject(RemoteObject* object);
    // The instrument's id of a path; 0 on any failure.
    uint64_t GetObjectID(const std::string& path);
    /** objects[i] := the proxy of paths[i] (null when unknown), the uncached ones read with one request. False
        when the request raised or a proxy could not be built. */
    bool GetObjects(const std::vector<std::string>& paths, std::vector<boost::intrusive_ptr<Object>>& objects);
    // The object of a path and all below it, each proxy built anew from one deep digest.
    bool GetDeepObject(const std::string& path, std::vector<boost::intrusive_ptr<Object>>& objects);
    // Appends the modulation targets of an object; always true.
    bool CollectModulationTargets(const uint64_t& objectId, std::vector<boost::intrusive_ptr<Object>>& objects);
    // Queues a proxy whose last reference went; it is deleted by DoPendingDeleteObjects.
    void DeleteObjectLater(RemoteObject* object);
    // Deletes the queued proxies; on the poll thread or the closing thread. A proxy that a notification running
    // on another thread is still inside stays queued until a later call.
    void DoPendingDeleteObjects();
    /** Lets every proxy alive go of the parent it looked up and of the child proxies it made, so that proxies that
        hold each other (a parent and its child, or whatever an instrument's tree made of them) can go. */
    void ReleaseParentHolders();
    // Every proxy alive, cached or not, is listed from its construction to its destruction. Any thread.
    void AddLiveProxy(RemoteObject* object);
    void RemoveLiveProxy(RemoteObject* object);
    size_t CountLiveProxies();

    // The descriptor proxy of an id, cached weakly; read from its digest when not cached.
    boost::shared_ptr<RemoteParameterDescriptor> GetRemoteParameterDescriptor(uint64_t descriptorId);
    // Builds the descriptors of the ids that have no cache entry, with one request, and appends them.
    void GetUncachedRemoteParameterDescriptors(const std::vector<uint64_t>& ids,
                                               std::vector<boost::shared_ptr<RemoteParameterDescriptor>>& created);
    void RemoveRemoteParameterDescriptorFromMap(uint64_t descriptorId);
    void AddParameterDescriptorRemappingList(const boost::shared_ptr<ParameterDescriptorRemappingList>& list);
    boost::shared_ptr<const ParameterDescriptorRemapping>
    GetParameterDescriptorRemapping(const std::string& descriptorName) const;

    // Sends the current UTC time (month counted from 0); errors are ignored.
    void SetCurrentServerDateTime();
    // The request for a time: full year, month 0-11, day 1-31, hour, minute, second, all UTC.
    static VelkProtocolMessage::SetDateTimeRequest MakeDateTimeRequest(std::time_t time);

    // The completion of a request sent without waiting: frees the call.
    static void GenericRpcClosure(rpcz::rpc* call);
    // Drops the cached descendants of the object from the maps (its child was replaced).
    void UnregisterDescendants(const uint64_t& id);
    // Rewrites the cached paths below the object after its rename.
    void UpdatePathMapForDescendants(const uint64_t& id, const std::string& newName);

protected:
    void Run() override;

    /** A new channel to the request endpoint of the connection being made, owned by the caller: for the stubs a
        product client makes in RegisterAdditionalServices. Raises zmq::error_t when the endpoint is refused. */
    rpcz::rpc_channel* CreateRpcChannel();

private:
    struct WaitedCheckpoint
    {
        std::unique_ptr<Poco::Event> event;
        uint32_t checkpointId = 0;
    };

    void NotifyConnectionListeners(void (ConnectionListener::*call)(Client*));
    void CleanupListenerList(const uint64_t& objectId); // listener mutex held
    void RenameCachedObject(const uint64_t& id, const std::string& newName);
    // Waits (at most the close wait) while the listener is being called on another thread; false on time-out.
    bool WaitForDispatchOf(ServerMessageListener* listener, std::unique_lock<std::mutex>& listenerLock, bool bounded);
    void CloseSockets(bool unbindAndDisconnect); // socket mutex held
    /** The watcher's body: reads the publish socket's connection events from `monitor` and closes the connection
        at the first lost or second connection. Ends when the monitoring stops (the sockets close). */
    void WatchPublishConnection(std::unique_ptr<zmq::socket_t> monitor, std::string wakeUp);
    // Stops the monitoring of the last connection, if still on, and waits for its watcher. Never with closeMutex
    // held: the watcher may be waiting for it to close the connection.
    void StopWatching();
    int FailConnect(int code); // close mutex held

    // identity and what the instrument reported; guarded by infoMutex
    mutable std::mutex infoMutex;
    std::string clientName = "Unnamed Client";
    std::string clientVersion;
    std::string productName;
    std::string productNameCode;
    std::string productVersion;
    std::string uniqueSystemId;
    std::string rejectionReason;

    std::atomic<int> rpcDeadline{5000};
    std::atomic<int> longRpcDeadline{300000};
    std::atomic<int> pollIntervalMs{1000};
    std::atomic<double> pingTimeoutMs{20000.0};
    std::atomic<double (*)()> livenessClock{nullptr};
    std::atomic<EmptyPollObserver*> emptyPollObserver{nullptr};
    std::atomic<int> removeDeadlineMs{500};
    std::atomic<int> closeWaitMs{2000};

    std::atomic<int> clientId{-1};
    std::atomic<bool> disconnected{true};
    std::atomic<bool> publishSocketOpen{false};
    std::atomic<bool> serverAliveCheck{true};
    std::atomic<bool> pollPaused{false};
    std::atomic<bool> synthRunning{false};

    // Serialises Connect and the closes: only one of them opens or closes the connection. Taken before
    // socketMutex and before the object-map mutex.
    std::recursive_mutex closeMutex;
    // Set under closeMutex while a close is under way on the thread that holds it; the client is no longer connected
    // from then on, so that a call failed by the close is not followed by another.
    std::atomic<bool> closing{false};
    std::atomic<bool> connectionLost{false}; // the watcher saw the publish connection lost or renewed

    // Guarded by the list itself; called without any lock of the list held.
    ListenerList<ConnectionListener> connectionListeners;

    // notification dispatch; guarded by listenerMutex
    std::mutex listenerMutex;
    std::map<uint64_t, std::vector<ServerMessageListener*>> listenerMap;
    std::set<uint64_t> cleanupIds;
    int nestedDispatchCount = 0;
    // The listener being called and its thread: a listener is not removed (nor its proxy deleted) on another
    // thread while it runs. dispatchDone is signalled after every call.
    ServerMessageListener* dispatchingListener = nullptr;
    std::thread::id dispatchingThread;
    std::condition_variable dispatchDone;
    unsigned listenerMapGeneration = 0; // raised when a close empties the map under a running dispatch

    // object directory; guarded by objectMapMutex
    std::recursive_mutex objectMapMutex;
    std::map<uint64_t, RemoteObject*> idMap;
    std::multimap<uint64_t, RemoteObject*> descendantMap;
    struct PathMap; // path <-> proxy, both ways unique
    std::unique_ptr<PathMap> pathMap;

    std::mutex liveProxyMutex;
    std::set<RemoteObject*> liveProxies; // guarded by liveProxyMutex

    std::mutex pendingDeleteMutex;
    std::set<RemoteObject*> pendingDeletes; // guarded by pendingDeleteMutex

    std::mutex descriptorCacheMutex;
    std::map<uint64_t, boost::weak_ptr<RemoteParameterDescriptor>> descriptorCache; // guarded by descriptorCacheMutex

    mutable std::mutex remappingMutex;
    std::vector<boost::shared_ptr<ParameterDescriptorRemappingList>> remappingLists; // guarded by remappingMutex

    std::mutex checkpointMutex;
    std::vector<WaitedCheckpoint> waitedCheckpoints; // guarded by checkpointMutex

    // proxies
    std::unique_ptr<RemoteEventManager> eventManager;
    std::unique_ptr<RemoteFileSystem> fileSystem;
    std::unique_ptr<RemotePerformanceMixerFeedback> mixerFeedback; // guarded by closeMutex
    // A receiver closed while the poll thread ran and may be inside it; deleted once that thread has ended.
    std::unique_ptr<RemotePerformanceMixerFeedback> retiredMixerFeedback;
    // The sound-library proxy of the connection, kept like the receiver above; GetSoundLibrary reads it through
    // soundLibraryForCallers, which is null whenever the proxy is not the connection's.
    std::unique_ptr<RemoteSoundLibrary> soundLibrary; // guarded by closeMutex
    std::unique_ptr<RemoteSoundLibrary> retiredSoundLibrary;
    std::atomic<RemoteSoundLibrary*> soundLibraryForCallers{nullptr};

    // transport. The sockets are used by the poll thread while it runs and by Connect and the closes, each
    // under socketMutex; the poll thread never holds it while it calls a listener.
    std::mutex socketMutex;
    std::unique_ptr<zmq::socket_t> publishSocket;
    std::unique_ptr<zmq::socket_t> wakeUpSocket;
    // The publish socket's connection events go to the watcher: a lost connection, or a second one, means the
    // instrument at the address may be another unit, and closes the connection. monitoring: guarded by
    // socketMutex. The thread is started by Connect and joined by StopWatching.
    bool monitoring = false;
    std::thread watcher;
    std::string wakeUpEndpoint;  // guarded by closeMutex
    std::string publishEndpoint; // guarded by closeMutex
    std::string rpcEndpoint;     // guarded by closeMutex
    std::string routingIdPrefix; // guarded by closeMutex: of the sockets of the connection's requests
    std::unique_ptr<rpcz::application> application;
    std::unique_ptr<zmq::message_t> receiveMessage; // poll thread only
    double lastMessageTime = 0.0;                   // poll thread only while it runs
    int missedPollCount = 0;                        // poll thread only while it runs
    double LivenessNow() const;                     // the clock of the ping timeout

    // stubs, each owning its channel
    std::unique_ptr<VelkProtocolMessage::ClientService_Stub> clientService;
    std::unique_ptr<VelkProtocolMessage::ObjectService_Stub> objectService;
    std::unique_ptr<VelkProtocolMessage::ParameterDescriptorService_Stub> parameterDescriptorService;
    std::unique_ptr<VelkProtocolMessage::UndoService_Stub> undoService;
    std::unique_ptr<VelkProtocolMessage::EventService_Stub> eventService;
    std::unique_ptr<VelkProtocolMessage::SoundLibraryService_Stub> soundLibraryService;
    std::unique_ptr<VelkProtocolMessage::FileSystemService_Stub> fileSystemService;

    Poco::Event exitEvent{Poco::Event::EVENT_AUTORESET}; // set when the poll thread's body ends
};

} // namespace Orvane
