#include "API/Client/Client.h"
#include "API/Client/ClientPathMap.h"
#include "API/Client/RemoteEventManager.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/RemoteUndoManager.h"
#include "API/Client/ServerMessageListener.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/EventMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "API/Message/UndoMessages.rpcz.h"
#include "Util/TimeUtil.h"
#include "rpcz/application.h"
#include "rpcz/routing_id.h"
#include "rpcz/rpc_channel.h"

#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/Net/IPAddress.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace Orvane
{

using VelkProtocolMessage::ServerPublishMessage;

namespace
{
constexpr int kClientThreadPriority = 5;

// Sends one byte to a PAIR socket bound at the endpoint, without waiting; true when it was taken.
bool SendWakeUp(const std::string& endpoint)
{
    if(endpoint.empty())
        return false;
    try
    {
        zmq::socket_t waker(API::GetZeroMQContext(), zmq::socket_type::pair);
        waker.set(zmq::sockopt::linger, 0);
        waker.connect(endpoint);
        const char byte = 0;
        for(;;)
        {
            if(zmq_send(waker.handle(), &byte, 1, ZMQ_DONTWAIT) >= 0)
                return true;
            if(zmq_errno() != EINTR)
                return false;
        }
    }
    catch(const zmq::error_t&)
    {
        return false;
    }
}
} // namespace

Client::Client()
    : Thread("Client"), pathMap(std::make_unique<PathMap>()), receiveMessage(std::make_unique<zmq::message_t>())
{
    eventManager = std::make_unique<RemoteEventManager>(this);
    fileSystem = std::make_unique<RemoteFileSystem>(this);
    lastMessageTime = TimeUtil::GetMillisecondCounterHiRes();

    rpcz::application::options options;
    options.connection_manager_threads = 3;
    options.zeromq_context = &API::GetZeroMQContext();
    options.zeromq_io_threads = 1;
    application = std::make_unique<rpcz::application>(options);
}

Client::~Client()
{
    Close();
    StopThread();
    StopWatching();
    retiredMixerFeedback.reset();
    retiredSoundLibrary.reset();
    DoPendingDeleteObjects();

    application->terminate();
    application.reset();

    fileSystemService.reset();
    soundLibraryService.reset();
    eventService.reset();
    undoService.reset();
    parameterDescriptorService.reset();
    objectService.reset();
    clientService.reset();

    {
        std::lock_guard<std::mutex> lock(socketMutex);
        CloseSockets(false);
    }
    mixerFeedback.reset();
    soundLibraryForCallers.store(nullptr);
    soundLibrary.reset();
    fileSystem.reset();
    eventManager.reset();
}

// --- ObjectDirectory ---

FileSystemBase* Client::GetFileSystem()
{
    return fileSystem.get();
}

SoundLibraryBase* Client::GetSoundLibrary()
{
    return soundLibraryForCallers.load();
}

std::string Client::GetProductName() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return productName;
}

std::string Client::GetProductNameCode() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return productNameCode;
}

std::string Client::GetProductVersion() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return productVersion;
}

std::string Client::GetRejectionReason() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return rejectionReason;
}

void Client::SetTiming(const Timing& timing)
{
    pollIntervalMs.store(timing.pollIntervalMs);
    pingTimeoutMs.store(timing.pingTimeoutMs);
    removeDeadlineMs.store(timing.removeDeadlineMs);
    closeWaitMs.store(timing.closeWaitMs);
    livenessClock.store(timing.livenessClock);
}

double Client::LivenessNow() const
{
    double (*clock)() = livenessClock.load();
    return clock != nullptr ? clock() : TimeUtil::GetMillisecondCounterHiRes();
}

Client::Timing Client::GetTiming() const
{
    Timing timing;
    timing.pollIntervalMs = pollIntervalMs.load();
    timing.pingTimeoutMs = pingTimeoutMs.load();
    timing.removeDeadlineMs = removeDeadlineMs.load();
    timing.livenessClock = livenessClock.load();
    timing.closeWaitMs = closeWaitMs.load();
    return timing;
}

// --- Connecting ---

int Client::FormEndpoints(const std::string& host, int port, std::string& rpcEndpointOut,
                          std::string& publishEndpointOut)
{
    if(port < 0 || port > 65534)
        return HostNotResolved;
    if(host == "inproc")
    {
        rpcEndpointOut = "inproc://" + std::to_string(port);
        publishEndpointOut = "inproc://" + std::to_string(port + 1);
        return Connected;
    }

    std::string name = host;
    if(!name.empty() && name.back() == '.')
        name.pop_back();
    if(name.empty())
        return HostNotResolved;

    std::string address;
    try
    {
        const Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName(name, Poco::Net::DNS::DNS_HINT_AI_CANONNAME |
                                                                                Poco::Net::DNS::DNS_HINT_AI_ADDRCONFIG);
        if(!entry.addresses().empty())
            address = entry.addresses().front().toString();
    }
    catch(...)
    {
        return HostNotResolved;
    }

    // Only an address goes into an endpoint: a name that did not resolve could carry ZeroMQ endpoint syntax
    // (a source address, an interface name, another port).
    Poco::Net::IPAddress parsed;
    if(address.empty() || !Poco::Net::IPAddress::tryParse(address, parsed))
        return HostNotResolved;
    if(address == "::1")
        address = "localhost";

    rpcEndpointOut = "tcp://" + address + ":" + std::to_string(port);
    publishEndpointOut = "tcp://" + address + ":" + std::to_string(port + 1);
    return Connected;
}

int Client::Connect(const std::string& name, const std::string& version, const std::string& host, int port,
                    const std::string& expectedProductName)
{
    std::string requests;
    std::string publishes;
    const int formed = FormEndpoints(host, port, requests, publishes);
    if(formed != Connected)
        return formed;
    return Connect(name, version, requests, publishes, expectedProductName);
}

int Client::Connect(const std::string& name, const std::string& version, const std::string& requestEndpoint,
                    const std::string& publishStreamEndpoint, const std::string& expectedProductName)
{
    // The sockets and the stubs below are replaced: an open connection, its poll thread and its watcher must go
    // first.
    Close();
    StopThread();
    StopWatching();
    retiredMixerFeedback.reset();
    retiredSoundLibrary.reset();
    DoPendingDeleteObjects();

    std::unique_lock<std::recursive_mutex> closeLock(closeMutex);
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        clientName = name;
        clientVersion = version;
        rejectionReason.clear();
    }
    rpcEndpoint = requestEndpoint;
    publishEndpoint = publishStreamEndpoint;

    zmq::context_t& context = API::GetZeroMQContext();
    {
        std::lock_guard<std::mutex> lock(socketMutex);
        CloseSockets(false);
        publishSocket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::sub);
        wakeUpSocket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::pair);
        publishSocket->set(zmq::sockopt::rcvhwm, 0);

        missedPollCount = 0;
        lastMessageTime = LivenessNow();

        // Unique per connection: a client made where a closed one was must not meet the old name.
        static std::atomic<unsigned long long> wakeUpSerial{0};
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "inproc://%p:%llu", static_cast<void*>(this), ++wakeUpSerial);
        wakeUpEndpoint = buffer;
        wakeUpSocket->bind(wakeUpEndpoint);

        publishSocket->set(zmq::sockopt::linger, 0);
        wakeUpSocket->set(zmq::sockopt::linger, 0);
        publishSocket->set(zmq::sockopt::ipv6, 1);

        // ZeroMQ reconnects by itself, also to another unit that came up at the address inside the silence
        // window: the watcher hears of every connection and disconnection and closes on them. Its socket is
        // connected before the publish socket connects, so that it misses no event.
        const std::string monitorEndpoint = wakeUpEndpoint + ".monitor";
        if(zmq_socket_monitor(publishSocket->handle(), monitorEndpoint.c_str(),
                              ZMQ_EVENT_CONNECTED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_MONITOR_STOPPED) != 0)
            throw zmq::error_t();
        monitoring = true;
        auto monitor = std::make_unique<zmq::socket_t>(context, zmq::socket_type::pair);
        monitor->set(zmq::sockopt::linger, 0);
        monitor->set(zmq::sockopt::rcvhwm, 0); // the events queue without limit while the watcher is busy
        monitor->connect(monitorEndpoint);
        connectionLost.store(false);
        watcher = std::thread(&Client::WatchPublishConnection, this, std::move(monitor), wakeUpEndpoint);

        try
        {
            publishSocket->connect(publishEndpoint);
        }
        catch(const zmq::error_t&)
        {
            try
            {
                wakeUpSocket->unbind(wakeUpEndpoint);
            }
            catch(const zmq::error_t&)
            {
            }
            CloseSockets(false);
            wakeUpEndpoint.clear();
            return PublishConnectFailed;
        }
        publishSocket->set(zmq::sockopt::subscribe, "");
        publishSocketOpen.store(true);
    }

    // Every socket of this connection carries its prefix, so that the instrument can tell the sockets of one
    // client (each thread has its own) from those of others, and hold what it keeps for the client until the last
    // of them has gone.
    routingIdPrefix = rpcz::new_routing_id_prefix();
    auto channel = [this] { return application->create_rpc_channel(rpcEndpoint, routingIdPrefix); };
    clientService = std::make_unique<VelkProtocolMessage::ClientService_Stub>(channel(), true);
    objectService = std::make_unique<VelkProtocolMessage::ObjectService_Stub>(channel(), true);
    parameterDescriptorService =
        std::make_unique<VelkProtocolMessage::ParameterDescriptorService_Stub>(channel(), true);
    undoService = std::make_unique<VelkProtocolMessage::UndoService_Stub>(channel(), true);
    eventService = std::make_unique<VelkProtocolMessage::EventService_Stub>(channel(), true);
    soundLibraryService = std::make_unique<VelkProtocolMessage::SoundLibraryService_Stub>(channel(), true);
    fileSystemService = std::make_unique<VelkProtocolMessage::FileSystemService_Stub>(channel(), true);
    RegisterAdditionalServices();

    clientId.store(0);

    const int verified = VerifyProductAndVersion(expectedProductName);
    if(verified != Connected)
        return FailConnect(verified);

    int code = AddRefused;
    try
    {
        VelkProtocolMessage::ClientAddRequest request;
        request.set_client_name(name);
        request.set_client_version(version);
        VelkProtocolMessage::ClientAddResponse response;
        clientService->Add(request, &response, GetRpcDeadline());
        if(response.result() == VelkProtocolMessage::RESULT_OK)
        {
            clientId.store(response.client_id());
            {
                std::lock_guard<std::mutex> lock(infoMutex);
                rejectionReason = response.rejection_reason();
            }
            synthRunning.store(!response.synth_is_unavailable());
            code = response.client_id() < 1 ? AddRefused : Connected;
        }
    }
    catch(const std::exception&)
    {
        code = AddRefused;
    }
    if(code != Connected)
        return FailConnect(code);

    disconnected.store(false);
    exitEvent.reset();
    mixerFeedback = std::make_unique<RemotePerformanceMixerFeedback>(this);
    soundLibrary = std::make_unique<RemoteSoundLibrary>(this);
    soundLibraryForCallers.store(soundLibrary.get());
    if(!StartThread(kClientThreadPriority, SchedulingPolicyRoundRobin, -1))
    {
        // Without its poll thread the connection would never notice the instrument: leave it at once.
        closeLock.unlock();
        Close();
        return PublishConnectFailed;
    }
    closeLock.unlock();

    NotifyConnectionListeners(&ConnectionListener::ConnectedToServer);
    return Connected;
}

rpcz::rpc_channel* Client::CreateRpcChannel()
{
    std::lock_guard<std::recursive_mutex> lock(closeMutex);
    return application->create_rpc_channel(rpcEndpoint, routingIdPrefix);
}

int Client::FailConnect(int code)
{
    application->close_connections();
    std::lock_guard<std::mutex> lock(socketMutex);
    CloseSockets(true);
    wakeUpEndpoint.clear();
    return code;
}

int Client::VerifyProductAndVersion(const std::string& expectedProductName)
{
    VelkProtocolMessage::ClientIdentifyServerResponse response;
    try
    {
        if(clientService == nullptr)
            return IdentifyFailed;
        clientService->IdentifyServer(VelkProtocolMessage::ClientIdentifyServerRequest(), &response, GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return IdentifyFailed;
    }
    if(response.result() != VelkProtocolMessage::RESULT_OK)
        return IdentifyFailed;
    if(response.api_name() != GetRequiredApiName() || response.api_version() != GetRequiredApiVersion())
        return WrongApi;

    std::lock_guard<std::mutex> lock(infoMutex);
    productName = response.product_name();
    productNameCode = response.product_name_code();
    productVersion = response.product_version();
    uniqueSystemId = response.unique_system_id();
    if(expectedProductName.empty() || expectedProductName == productName)
        return Connected;
    return WrongProduct;
}

// --- Closing ---

void Client::CloseSockets(bool unbindAndDisconnect)
{
    publishSocketOpen.store(false);
    if(unbindAndDisconnect)
    {
        // Closing the sockets ends their connections as well; a refusal here changes nothing.
        try
        {
            if(publishSocket && !publishEndpoint.empty())
                publishSocket->disconnect(publishEndpoint);
        }
        catch(const zmq::error_t&)
        {
        }
        try
        {
            if(wakeUpSocket && !wakeUpEndpoint.empty())
                wakeUpSocket->unbind(wakeUpEndpoint);
        }
        catch(const zmq::error_t&)
        {
        }
    }
    // The monitor's last event ends the watcher.
    if(publishSocket && monitoring)
        zmq_socket_monitor(publishSocket->handle(), nullptr, 0);
    monitoring = false;
    publishSocket.reset();
    wakeUpSocket.reset();
}

void Client::WatchPublishConnection(std::unique_ptr<zmq::socket_t> monitor, std::string wakeUp)
{
    pthread_setname_np(pthread_self(), "Client watcher");
    // The monitor sends its events with blocking sends, also from ZeroMQ's I/O thread: this end stays open until
    // the monitoring has stopped, which its last event tells.
    int connections = 0;
    bool closed = false;
    for(;;)
    {
        // Two frames: the event (16 bits) and its value (32 bits), then the endpoint.
        uint16_t code = 0;
        try
        {
            zmq::message_t event;
            if(!monitor->recv(event))
                continue;
            if(event.size() >= sizeof code)
                std::memcpy(&code, event.data(), sizeof code);
            while(event.more())
            {
                zmq::message_t rest;
                if(!monitor->recv(rest))
                    break;
                event.move(rest);
            }
        }
        catch(const zmq::error_t& error)
        {
            if(error.num() == EINTR)
                continue;
            return; // the context is ending
        }
        if(code == ZMQ_EVENT_MONITOR_STOPPED)
            return;
        const bool lost = code == ZMQ_EVENT_DISCONNECTED || (code == ZMQ_EVENT_CONNECTED && ++connections > 1);
        if(!lost || closed)
            continue;
        closed = true;
        // First of all, and without a lock that another thread could hold: no request of this connection leaves
        // from now on, whatever unit listens at the address. Then the poll thread is woken, so that it frees the
        // sockets, and the connection is closed as the instrument would close it; that stops the monitoring.
        connectionLost.store(true);
        application->close_connections();
        SendWakeUp(wakeUp);
        InternalClose(true);
    }
}

void Client::StopWatching()
{
    {
        // A connection that never completed may have left the monitoring on.
        std::lock_guard<std::mutex> lock(socketMutex);
        if(publishSocket && monitoring)
            zmq_socket_monitor(publishSocket->handle(), nullptr, 0);
        monitoring = false;
    }
    if(!watcher.joinable())
        return;
    if(watcher.get_id() == std::this_thread::get_id())
        watcher.detach(); // a connection listener on the watcher itself; it ends right after
    else
        watcher.join();
}

void Client::Close()
{
    std::string wakeUp;
    {
        std::lock_guard<std::recursive_mutex> lock(closeMutex);
        if(!IsConnected() || closing)
            return;
        wakeUp = wakeUpEndpoint;
    }

    // Without the wake-up the poll thread still ends its poll within one poll interval.
    SendWakeUp(wakeUp);

    // The poll thread ends its loop on the wake-up; it may be inside a listener, which is waited for only as
    // long as the close wait allows. A listener that closes the client from the poll thread is not waited for.
    if(IsThreadRunning() && Thread::GetCurrentThread() != this)
        exitEvent.tryWait(std::max(0, closeWaitMs.load()));

    InternalClose(false);
}

void Client::InternalClose(bool closedByServer)
{
    std::unique_lock<std::recursive_mutex> closeLock(closeMutex);
    if(disconnected.load() || closing)
        return;
    closing = true;

    // Whatever the instrument is now, requests of this connection must not reach it: those under way end as
    // failed and none still queued goes out. A close by the client says goodbye first (below).
    if(closedByServer)
        application->close_connections();

    NotifyConnectionListeners(&ConnectionListener::DisconnectedFromServer);

    // While the poll thread runs it may be inside the receiver (a close after the close wait ran out, or a
    // close from a listener): then the receiver is kept until that thread has ended.
    soundLibraryForCallers.store(nullptr);
    if(IsThreadRunning())
    {
        retiredMixerFeedback = std::move(mixerFeedback);
        retiredSoundLibrary = std::move(soundLibrary);
    }
    else
    {
        mixerFeedback.reset();
        soundLibrary.reset();
    }

    ReleaseParentHolders();
    DoPendingDeleteObjects();

    if(!closedByServer)
    {
        {
            std::lock_guard<std::mutex> lock(socketMutex);
            try
            {
                if(publishSocket)
                    publishSocket->set(zmq::sockopt::unsubscribe, "");
            }
            catch(const zmq::error_t&)
            {
            }
        }
        try
        {
            VelkProtocolMessage::ClientRemoveRequest request;
            request.set_client_id(clientId.load());
            VelkProtocolMessage::ClientRemoveResponse response;
            if(clientService)
                clientService->Remove(request, &response, removeDeadlineMs.load());
        }
        catch(const std::exception&)
        {
        }
        application->close_connections();
    }

    clientId.store(-1);

    {
        std::lock_guard<std::mutex> lock(socketMutex);
        CloseSockets(true);
    }
    publishEndpoint.clear();
    wakeUpEndpoint.clear();

    std::unique_lock<std::recursive_mutex> objectMapLock(objectMapMutex);
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        listenerMap.clear();
        cleanupIds.clear();
        if(nestedDispatchCount != 0)
            ++listenerMapGeneration;
        nestedDispatchCount = 0;
    }
    RemoteUndoManager::ForgetClient(this);
    idMap.clear();
    descendantMap.clear();
    pathMap->clear();
    // Queued proxies stay queued: they are deleted by the next poll round (or the destructor), never leaked.
    std::unique_lock<std::mutex> pendingDeleteLock(pendingDeleteMutex);
    std::unique_lock<std::mutex> descriptorCacheLock(descriptorCacheMutex);
    descriptorCache.clear();
    std::unique_lock<std::mutex> checkpointLock(checkpointMutex);
    waitedCheckpoints.clear();

    disconnected.store(true);

    NotifyConnectionListeners(&ConnectionListener::ClientClosed);

    checkpointLock.unlock();
    descriptorCacheLock.unlock();
    pendingDeleteLock.unlock();
    objectMapLock.unlock();
    closing = false;
}

// --- Connection listeners ---

bool Client::AddConnectionListener(ConnectionListener* listener)
{
    return connectionListeners.Add(listener);
}

void Client::RemoveConnectionListener(ConnectionListener* listener)
{
    connectionListeners.Remove(listener);
}

void Client::NotifyConnectionListeners(void (ConnectionListener::*call)(Client*))
{
    connectionListeners.Notify(
        [this, call](ConnectionListener* listener)
        {
            try
            {
                (listener->*call)(this);
            }
            catch(...)
            {
                // A listener's failure must not leave the connection half opened or half closed, nor end the
                // poll thread.
            }
        });
}

// --- Publish stream ---

void Client::Run()
{
    while(!IsStopRequested())
    {
        if(pollPaused.load())
        {
            Sleep(100);
            continue;
        }
        if(!PollServerPublishMessage(0, false))
            break;
    }
    exitEvent.set();
}

bool Client::PollServerPublishMessage(uint32_t checkpointId, bool waitForCheckpoint)
{
    enum class Outcome
    {
        Empty,
        Received,
        Unreadable, // EAGAIN or EINTR on the receive
        Failed
    };
    Outcome outcome = Outcome::Empty;
    {
        std::lock_guard<std::mutex> lock(socketMutex);
        if(!publishSocket || !wakeUpSocket)
            return false; // closed from another thread
        zmq_pollitem_t items[2] = {{publishSocket->handle(), 0, ZMQ_POLLIN, 0},
                                   {wakeUpSocket->handle(), 0, ZMQ_POLLIN, 0}};
        const int polled = zmq_poll(items, 2, pollIntervalMs.load());
        if(polled < 0 && zmq_errno() != EINTR)
            outcome = Outcome::Failed;
        else if(polled > 0 && (items[1].revents & ZMQ_POLLIN) != 0)
            return false; // woken by a close, which closes the socket with its byte unread
        else if(polled > 0 && (items[0].revents & ZMQ_POLLIN) != 0)
        {
            if(zmq_msg_recv(receiveMessage->handle(), publishSocket->handle(), ZMQ_DONTWAIT) >= 0)
                outcome = Outcome::Received;
            else if(zmq_errno() == EAGAIN || zmq_errno() == EINTR)
                outcome = Outcome::Unreadable;
            else
                outcome = Outcome::Failed;
        }
    }

    if(outcome == Outcome::Failed)
    {
        InternalClose(true);
        return false;
    }
    if(outcome == Outcome::Empty)
    {
        const int missedBefore = missedPollCount++;
        if(EmptyPollObserver* observer = emptyPollObserver.load())
            observer->EmptyPoll(missedPollCount);
        if(missedBefore >= 2 && serverAliveCheck.load())
        {
            InternalClose(true);
            return false;
        }
        DoPendingDeleteObjects();
        return true;
    }

    missedPollCount = 0;
    if(LivenessNow() - lastMessageTime > pingTimeoutMs.load())
    {
        InternalClose(true);
        return false;
    }

    ServerPublishMessage message;
    if(outcome == Outcome::Received && message.ParseFromArray(receiveMessage->data(), (int) receiveMessage->size()))
    {
        switch(message.server_message_type_case())
        {
        case ServerPublishMessage::kServerQuitting:
            InternalClose(true);
            return false;
        case ServerPublishMessage::kServerPing:
            lastMessageTime = LivenessNow();
            break;
        case ServerPublishMessage::kObjectRenamed:
            RenameCachedObject((uint64_t) message.object_id(), message.object_renamed().name());
            UpdatePathMapForDescendants((uint64_t) message.object_id(), message.object_renamed().name());
            NotifyToListener(message);
            break;
        case ServerPublishMessage::kObjectChildChanged:
            UnregisterDescendants((uint64_t) message.object_child_changed().old_child_object_id());
            NotifyToListener(message);
            break;
        case ServerPublishMessage::kCheckpoint:
        {
            const uint32_t id = message.checkpoint().checkpoint_id();
            {
                std::lock_guard<std::mutex> lock(checkpointMutex);
                for(WaitedCheckpoint& waited : waitedCheckpoints)
                    if(waited.checkpointId == id && waited.event)
                        waited.event->set();
            }
            if(waitForCheckpoint && id == checkpointId)
                return true;
            break;
        }
        case ServerPublishMessage::kSynthRunningChanged:
            synthRunning.store(message.synth_running_changed().running());
            NotifyConnectionListeners(&ConnectionListener::SynthRunningChanged);
            break;
        default:
            NotifyToListener(message);
            break;
        }
    }

    DoPendingDeleteObjects();
    return true;
}

void Client::AddServerMessageListener(const uint64_t& objectId, ServerMessageListener* listener)
{
    if(!IsConnected() || listener == nullptr)
        return;
    std::lock_guard<std::mutex> lock(listenerMutex);
    std::vector<ServerMessageListener*>& listeners = listenerMap[objectId];
    if(std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void Client::RemoveServerMessageListener(const uint64_t& objectId, ServerMessageListener* listener)
{
    if(listener == nullptr)
        return;
    std::unique_lock<std::mutex> lock(listenerMutex);
    // The caller may free the listener once this returns: a call to it running on the thread "Client" is
    // waited for (a listener removed by itself, on that thread, is not).
    WaitForDispatchOf(listener, lock, false);
    if(!IsConnected())
        return;
    const auto entry = listenerMap.find(objectId);
    if(entry == listenerMap.end())
        return;
    std::vector<ServerMessageListener*>& listeners = entry->second;
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if(found == listeners.end())
        return;
    if(nestedDispatchCount <= 0)
    {
        listeners.erase(found);
        if(listeners.empty())
            listenerMap.erase(entry);
    }
    else
    {
        *found = nullptr;
        cleanupIds.insert(objectId);
    }
}

void Client::NotifyToListener(const ServerPublishMessage& message)
{
    const uint64_t objectId = (uint64_t) message.object_id();
    if(message.server_message_type_case() == ServerPublishMessage::kObjectDeleted)
    {
        std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
        idMap.erase(objectId);
    }

    std::unique_lock<std::mutex> lock(listenerMutex);
    auto entry = listenerMap.find(objectId);
    if(entry == listenerMap.end())
        return;
    const unsigned generation = listenerMapGeneration;
    ++nestedDispatchCount;
    const size_t count = entry->second.size();
    for(size_t i = 0; i < count; ++i)
    {
        // Looked up afresh each time: a close may have emptied the map while a listener ran.
        entry = listenerMap.find(objectId);
        if(generation != listenerMapGeneration || entry == listenerMap.end() || i >= entry->second.size())
            break;
        ServerMessageListener* const listener = entry->second[i];
        if(listener == nullptr)
            continue;
        ServerMessageListener* const outerListener = dispatchingListener;
        const std::thread::id outerThread = dispatchingThread;
        dispatchingListener = listener;
        dispatchingThread = std::this_thread::get_id();
        lock.unlock();
        try
        {
            listener->ServerMessageReceived(message);
        }
        catch(...)
        {
            // A failing listener must not end the poll thread: the other listeners and the stream go on.
        }
        lock.lock();
        dispatchingListener = outerListener;
        dispatchingThread = outerThread;
        dispatchDone.notify_all();
    }
    if(generation != listenerMapGeneration)
        return; // the close has reset the dispatch state
    --nestedDispatchCount;
    if(nestedDispatchCount <= 0)
    {
        for(const uint64_t id : cleanupIds)
            CleanupListenerList(id);
        cleanupIds.clear();
    }
}

bool Client::WaitForDispatchOf(ServerMessageListener* listener, std::unique_lock<std::mutex>& listenerLock,
                               bool bounded)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, closeWaitMs.load()));
    while(dispatchingListener == listener && dispatchingThread != std::this_thread::get_id())
    {
        if(!bounded)
            dispatchDone.wait(listenerLock);
        else if(dispatchDone.wait_until(listenerLock, limit) == std::cv_status::timeout)
            return dispatchingListener != listener || dispatchingThread == std::this_thread::get_id();
    }
    return true;
}

void Client::CleanupListenerList(const uint64_t& objectId)
{
    const auto entry = listenerMap.find(objectId);
    if(entry == listenerMap.end())
        return;
    std::vector<ServerMessageListener*>& listeners = entry->second;
    listeners.erase(std::remove(listeners.begin(), listeners.end(), nullptr), listeners.end());
    if(listeners.empty())
        listenerMap.erase(entry);
}

// --- Object directory: see ClientObjectDirectory.cpp ---

} // namespace Orvane
