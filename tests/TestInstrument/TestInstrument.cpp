/*
 * Runs an RPC server and a publisher over ZeroMQ for tests, with a request log, scripted faults
 * and a record of which clients are still there. One thread owns the router: it reads requests,
 * follows connections and sends answers. A second owns the publisher, with its pings, queued
 * frames and subscriptions. Requests wait in one strand per client, and a pool of workers runs the
 * handlers and hands the answers back to the router thread. `mutex` guards what tests set and
 * read, `strandMutex` guards strands and workers, and the connection records have no lock because
 * only the router thread touches them.
 */
#include "TestInstrument/TestInstrument.h"
#include "rpcz/routing_id.h"
#include "rpcz/zmq_utils.h"

#include <zmq_addon.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace TestInstrument
{

namespace
{
// The key of handlers, log forms, faults and handled counts, such as "ClientService.Add". Answer
// relies on the dot when it looks for any handler of a service.
std::string Key(const std::string& service, const std::string& method)
{
    return service + "." + method;
}

const std::string kUnparsable("\xff\xff\xff", 3); // a varint that never ends

// Steps by two because the publish endpoint takes the next number. The start depends on the
// process id: process 1234 begins at 20000 + 234 * 40 = 29360, then 29362, which leaves room for
// 20 instruments before the numbers of the next process id.
int NextInProcPort()
{
    static std::atomic<int> next{20000 + (int) (getpid() % 1000) * 40};
    return next.fetch_add(2);
}

// The client a socket belongs to: the sockets of one client connection share the prefix of their routing ids.
std::string ClientOf(const std::string& sender)
{
    // ZeroMQ starts the routing ids it makes up itself with a zero byte. Those have no shared
    // prefix, so such a sender counts as a client of its own.
    if(sender.size() == rpcz::routing_id_size && sender[0] != 0)
        return sender.substr(0, rpcz::routing_id_prefix_size);
    return sender;
}

// The client of the request being served on this thread.
thread_local std::string servedClient;

// A worker is added while every worker is busy, up to this many; then strands wait for one.
constexpr int kMostWorkers = 64;

// The port of one end of a TCP connection; 0 when the descriptor is no such socket.
int PortOf(int descriptor, bool peer)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    if(result != 0)
        return 0;
    if(address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if(address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// The sockets of this network namespace whose remote port is `remotePort`: local port -> inode, from the kernel's
// TCP tables (lines "sl local:port remote:port state ... uid timeout inode").
std::map<int, unsigned long> SocketsConnectedTo(int remotePort)
{
    // The map is keyed by the port at the far end of our connections, the same number that PortOf
    // gives for our descriptor with `peer` set.
    std::map<int, unsigned long> sockets;
    for(const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream input(table);
        std::string line;
        std::getline(input, line); // the heading
        while(std::getline(input, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if(!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                 inode))
                continue;
            const auto portOf = [](const std::string& address)
            {
                const size_t colon = address.rfind(':');
                // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives
                // 8080.
                return colon == std::string::npos ? -1 : (int) std::strtol(address.c_str() + colon + 1, nullptr, 16);
            };
            // The kernel lists inode 0 for sockets that no process owns any more, such as those in
            // TIME_WAIT.
            if(portOf(remote) == remotePort && inode != 0)
                sockets[portOf(local)] = inode;
        }
    }
    return sockets;
}

// The socket inodes a process holds open; empty once it has ended.
std::set<unsigned long> SocketsOfProcess(int process)
{
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(process) + "/fd";
    // This also fails for a process whose descriptors we may not read; it then counts as holding
    // no sockets.
    DIR* entries = ::opendir(folder.c_str());
    if(entries == nullptr)
        return inodes;
    while(const dirent* entry = ::readdir(entries))
    {
        char target[64];
        const std::string link = folder + "/" + entry->d_name;
        // readlink does not terminate the text, so one byte is kept free for the zero written
        // below.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if(length <= 0)
            continue;
        target[length] = '\0';
        unsigned long inode = 0;
        // A socket's link reads like "socket:[12345]"; links to files, pipes and the like do not
        // match.
        if(std::sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    ::closedir(entries);
    return inodes;
}

// Lists the entries whose names begin with a positive number, which under /proc are processes and
// under a task folder threads. atoi gives 0 for ".", ".." and names such as "self", so they drop
// out.
std::vector<int> NumberedEntries(const std::string& folder)
{
    std::vector<int> numbers;
    DIR* entries = ::opendir(folder.c_str());
    if(entries == nullptr)
        return numbers;
    while(const dirent* entry = ::readdir(entries))
        if(const int number = std::atoi(entry->d_name); number > 0)
            numbers.push_back(number);
    ::closedir(entries);
    return numbers;
}

// The process that holds the socket: this one, its parent, one of its children, or any other; 0 when none is.
int ProcessHoldingSocket(unsigned long inode)
{
    // The likely holders come first, because looking through the descriptors of every process is
    // slow.
    std::vector<int> candidates = {(int) ::getpid(), (int) ::getppid()};
    // The kernel lists children per thread, under the one that started them, so the file of every
    // thread has to be read.
    for(const int task : NumberedEntries("/proc/self/task"))
    {
        std::ifstream children("/proc/self/task/" + std::to_string(task) + "/children");
        for(int child = 0; children >> child;)
            candidates.push_back(child);
    }
    for(const int process : candidates)
        if(SocketsOfProcess(process).count(inode) != 0)
            return process;
    for(const int process : NumberedEntries("/proc"))
        if(SocketsOfProcess(process).count(inode) != 0)
            return process;
    return 0;
}
} // namespace

Instrument::Reply Instrument::Reply::Ok(const google::protobuf::Message& response)
{
    Reply reply;
    reply.header.set_status(rpcz::rpc_response_header::OK);
    reply.payload = response.SerializeAsString();
    return reply;
}

// Leaves the payload empty; Answer sends a payload frame from a reply only when its status is OK.
Instrument::Reply Instrument::Reply::Error(int applicationError, const std::string& text)
{
    Reply reply;
    reply.header.set_status(rpcz::rpc_response_header::APPLICATION_ERROR);
    reply.header.set_application_error(applicationError);
    reply.header.set_error(text);
    return reply;
}

Instrument::Instrument(zmq::context_t& sharedContext, Transport transport)
    : context(sharedContext), router(context, zmq::socket_type::router), publisher(context, zmq::socket_type::xpub)
{
    // Without linger 0, unsent messages would keep the context from terminating after the sockets
    // close.
    router.set(zmq::sockopt::linger, 0);
    publisher.set(zmq::sockopt::linger, 0);
    // Passes on every subscribe and unsubscribe message, repeats included. By default only the
    // first subscription and the last unsubscription of a topic arrive, and the counts would miss
    // the others.
    publisher.set(zmq::sockopt::xpub_verboser, 1);

    if(transport == Transport::InProc)
    {
        host = "inproc";
        port = NextInProcPort();
        requestEndpoint = "inproc://" + std::to_string(port);
        publishEndpoint = "inproc://" + std::to_string(port + 1);
        router.bind(requestEndpoint);
        publisher.bind(publishEndpoint);
    }
    else
    {
        host = "127.0.0.1";
        // The publish port must be the request port + 1: take a free port and try its neighbour.
        for(int attempt = 0; attempt < 100 && port == 0; ++attempt)
        {
            zmq::socket_t candidate(context, zmq::socket_type::router);
            candidate.set(zmq::sockopt::linger, 0);
            candidate.bind("tcp://127.0.0.1:*");
            const std::string bound = candidate.get(zmq::sockopt::last_endpoint);
            const int found = std::stoi(bound.substr(bound.rfind(':') + 1));
            // The highest port has no neighbour above it.
            if(found >= 65535)
                continue;
            try
            {
                publisher.bind("tcp://127.0.0.1:" + std::to_string(found + 1));
            }
            catch(const zmq::error_t&)
            {
                // The neighbour is taken. The candidate closes as the round ends, and the next
                // round asks for another port.
                continue;
            }
            // The candidate replaces the unbound router together with its options, which is why
            // linger was set on it as well.
            router = std::move(candidate);
            port = found;
        }
        if(port == 0)
            throw std::runtime_error("no free pair of ports");
        requestEndpoint = "tcp://127.0.0.1:" + std::to_string(port);
        publishEndpoint = "tcp://127.0.0.1:" + std::to_string(port + 1);
        // Must wait until the router is final, since the monitor is attached to that very socket,
        // and must come before the threads, which read `followingConnections` without a lock.
        StartFollowingConnections();
    }

    // No thread runs yet, so this needs no lock.
    pingIntervalMs = 100;
    InstallClientService();
    StartThreads();
}

// Takes a given request port, with the publisher on the one after it, so that an instrument can
// come back where an earlier one was.
Instrument::Instrument(zmq::context_t& sharedContext, int requestPort)
    : context(sharedContext), router(context, zmq::socket_type::router), publisher(context, zmq::socket_type::xpub)
{
    router.set(zmq::sockopt::linger, 0);
    publisher.set(zmq::sockopt::linger, 0);
    publisher.set(zmq::sockopt::xpub_verboser, 1);
    host = "127.0.0.1";
    requestEndpoint = "tcp://127.0.0.1:" + std::to_string(requestPort);
    publishEndpoint = "tcp://127.0.0.1:" + std::to_string(requestPort + 1);
    // The one before lets its ports go as its threads end, late on a busy machine: the limit only catches a hang.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // `routerBound` outlives a failed round: when only the publish port was still in use, the
    // retry must not bind the router a second time.
    for(bool routerBound = false;;)
    {
        try
        {
            if(!routerBound)
                router.bind(requestEndpoint);
            routerBound = true;
            publisher.bind(publishEndpoint);
            break;
        }
        catch(const zmq::error_t& error)
        {
            // Only a port in use is worth waiting for; any other error is passed on at once.
            if(error.num() != EADDRINUSE || std::chrono::steady_clock::now() > giveUp)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    port = requestPort;
    StartFollowingConnections();
    pingIntervalMs = 100;
    InstallClientService();
    StartThreads();
}

Instrument::~Instrument()
{
    // Joins the threads first, as they use the sockets and descriptors that are closed below.
    Stop();
    // The router sends its events with blocking sends: it stops before their receiver closes.
    if(followingConnections)
        zmq_socket_monitor(router.handle(), nullptr, 0);
    ::close(wakeReader);
    ::close(wakePublisher);
}

// Ends the router and publisher threads, then the workers. Calling it again does nothing more, but
// a handler must not call it, since it would join its own thread.
void Instrument::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    Wake(wakeReader);
    Wake(wakePublisher);
    if(reader.joinable())
        reader.join();
    if(publishing.joinable())
        publishing.join();
    {
        // Set only after the router thread has ended, the one caller of Enqueue, so the list of
        // workers can no longer grow while it is walked below.
        std::lock_guard<std::mutex> lock(strandMutex);
        workersStopping = true; // tasks not begun are dropped
    }
    strandReady.notify_all();
    // A task being served runs to its end, so a handler that blocks also holds up this call. Its
    // answer is queued but not sent.
    for(std::thread& worker : workers)
        if(worker.joinable())
            worker.join();
}

void Instrument::StartThreads()
{
    // Non-blocking, so that reading a descriptor with nothing in it returns at once.
    wakeReader = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    wakePublisher = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if(wakeReader < 0 || wakePublisher < 0)
        throw std::runtime_error("no eventfd");
    // From here on the router belongs to this thread, as the publisher does to the next: ZeroMQ
    // sockets must not be used by two threads at a time.
    reader = std::thread([this] { Run(); });
    publishing = std::thread([this] { RunPublisher(); });
}

void Instrument::Wake(int eventDescriptor)
{
    const uint64_t one = 1;
    // The result can be ignored: a write fails for a full counter, and then the descriptor is
    // readable anyway.
    [[maybe_unused]] const ssize_t written = ::write(eventDescriptor, &one, sizeof one);
}

void Instrument::StartFollowingConnections()
{
    // The serial keeps endpoint names apart when several instruments share one context.
    static std::atomic<int> serial{0};
    const std::string endpoint =
        "inproc://test-instrument-connections." + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
    if(zmq_socket_monitor(router.handle(), endpoint.c_str(), ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0)
        throw zmq::error_t();
    connectionEvents = zmq::socket_t(context, zmq::socket_type::pair);
    connectionEvents.set(zmq::sockopt::linger, 0);
    connectionEvents.set(zmq::sockopt::rcvhwm, 0); // the router never waits to report an event
    connectionEvents.connect(endpoint);
    followingConnections = true;
}

// Reads all waiting events without blocking. HandleRequest calls it too, so that connections are
// known before a request is assigned to one.
void Instrument::HandleConnectionEvents()
{
    if(!followingConnections)
        return;
    for(;;)
    {
        // Two frames: the event (16 bits) and its value, the descriptor (32 bits); then the endpoint.
        zmq::message_t event;
        if(!connectionEvents.recv(event, zmq::recv_flags::dontwait))
            return;
        uint16_t code = 0;
        int32_t descriptor = -1;
        if(event.size() >= 6)
        {
            // The value follows the 16-bit code without padding, so it is not aligned and is
            // copied out bytewise.
            std::memcpy(&code, event.data(), sizeof code);
            std::memcpy(&descriptor, static_cast<const char*>(event.data()) + 2, sizeof descriptor);
        }
        // The remaining frames must be read as well, or the next round would take the endpoint for
        // an event.
        while(event.more())
        {
            zmq::message_t rest;
            if(!connectionEvents.recv(rest))
                break;
            event.move(rest);
        }
        if(code == ZMQ_EVENT_ACCEPTED)
        {
            // A descriptor is only reused once its last connection has ended.
            ConnectionEnded(descriptor);
            openConnections.insert(descriptor);
        }
        else if(code == ZMQ_EVENT_DISCONNECTED)
        {
            ConnectionEnded(descriptor);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++connectionsEnded;
                changed.notify_all();
            }
            // It may have been the last one that the process of a client without senders held.
            const std::set<std::string> held = clientsHeldByTheirProcess;
            // Goes through a copy, because looking at a client can take it out of the set.
            for(const std::string& client : held)
                LookAtClientWithoutSenders(client);
        }
    }
}

// Forgets the descriptor and every sender whose requests came over it. A client left without
// senders is then looked at, as it may be gone.
void Instrument::ConnectionEnded(int descriptor)
{
    openConnections.erase(descriptor);
    for(auto sender = connectionOfSender.begin(); sender != connectionOfSender.end();)
    {
        if(sender->second != descriptor)
        {
            ++sender;
            continue;
        }
        // Copied because erasing the entry destroys the key.
        const std::string id = sender->first;
        const std::string client = ClientOf(id);
        sender = connectionOfSender.erase(sender);
        const auto known = clientsKnown.find(client);
        // A client that said goodbye has been forgotten already, though its connections close
        // later.
        if(known == clientsKnown.end())
            continue;
        known->second.senders.erase(id);
        if(known->second.senders.empty())
            LookAtClientWithoutSenders(client);
    }
}

// Decides about a client whose last sender has ended. It is dropped from the waiting set if it is
// unknown or has a sender again, kept there while its process still holds an unassigned connection
// to us, and otherwise reported gone.
void Instrument::LookAtClientWithoutSenders(const std::string& client)
{
    const auto known = clientsKnown.find(client);
    if(known == clientsKnown.end() || !known->second.senders.empty())
    {
        clientsHeldByTheirProcess.erase(client);
        return;
    }
    if(known->second.process != 0 && ProcessHoldsAnotherConnection(known->second.process))
    {
        clientsHeldByTheirProcess.insert(client);
        return;
    }
    clientsHeldByTheirProcess.erase(client);
    // Erased before ClientGone, which takes the number of connected clients from this map.
    clientsKnown.erase(known);
    ClientGone(client);
}

// Tells whether the process has a connection to us that no sender has used yet. Such a connection
// may belong to a client that is only idle, so that client is not yet reported gone.
bool Instrument::ProcessHoldsAnotherConnection(int process) const
{
    const std::set<unsigned long> held = SocketsOfProcess(process);
    // The process has ended, or its descriptors cannot be read.
    if(held.empty())
        return false;
    // A connection that sent requests is its sender's client's; any other may be this client's.
    std::set<int> ofSenders;
    for(const auto& [sender, descriptor] : connectionOfSender)
        ofSenders.insert(descriptor);
    const std::map<int, unsigned long> peers = SocketsConnectedTo(port);
    for(const int descriptor : openConnections)
    {
        if(ofSenders.count(descriptor) != 0)
            continue;
        // Joins three views of one connection: our descriptor gives the far port, the kernel table
        // turns that port into the client's socket inode, and the process must hold that inode.
        // With far port 51000 listed under inode 777, the answer is true if `held` contains 777.
        const auto peer = peers.find(PortOf(descriptor, true));
        if(peer != peers.end() && held.count(peer->second) != 0)
            return true;
    }
    return false;
}

void Instrument::ClientGone(const std::string& client)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        connectedClients = (int) clientsKnown.size();
    }
    // A task without frames marks the end of a client. It goes through the client's own strand, so
    // it is served after the requests received before it.
    Task end;
    end.client = client;
    Enqueue(std::move(end));
}

// The handler runs on a worker thread with no lock held, so it may call back into the instrument.
void Instrument::SetClientGoneHandler(std::function<void(const std::string& client)> handler)
{
    std::lock_guard<std::mutex> lock(mutex);
    clientGoneHandler = std::move(handler);
}

// Has a meaning only inside a handler, the serve hook or the client-gone handler, because the name
// is kept per thread. A thread that serves no requests gets an empty string.
const std::string& Instrument::CurrentClient() const
{
    return servedClient;
}

// The hook runs on the worker after the request is logged and before its handler, so one that
// blocks holds the request at that point.
void Instrument::SetServeHook(std::function<void(const std::string&, const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(mutex);
    serveHook = std::move(hook);
}

int Instrument::ConnectedClients() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connectedClients;
}

int Instrument::ClientsGone() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return clientsGone;
}

int Instrument::ConnectionsEnded() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connectionsEnded;
}

// Counts senders first heard of when their connection was already closed, a request that was still
// queued when its client left.
int Instrument::RequestsAfterTheirConnectionEnded() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requestsAfterTheirConnectionEnded;
}

std::string Instrument::RequestEndpoint() const
{
    return requestEndpoint;
}

std::string Instrument::PublishEndpoint() const
{
    return publishEndpoint;
}

void Instrument::InstallClientService()
{
    using namespace VelkProtocolMessage;
    identifyResponse.set_result(RESULT_OK);
    identifyResponse.set_product_name("Corvelle");
    identifyResponse.set_product_name_code("CV");
    identifyResponse.set_product_version("1.0.0");
    identifyResponse.set_unique_system_id("0001");

    SetTypedHandler<ClientIdentifyServerRequest, ClientIdentifyServerResponse>(
        "ClientService", "IdentifyServer",
        [this](const ClientIdentifyServerRequest&)
        {
            // Read at each call, so a response set later applies to the next request.
            std::lock_guard<std::mutex> lock(mutex);
            return identifyResponse;
        });
    SetTypedHandler<ClientAddRequest, ClientAddResponse>("ClientService", "Add",
                                                         [this](const ClientAddRequest&)
                                                         {
                                                             std::lock_guard<std::mutex> lock(mutex);
                                                             ClientAddResponse response = addResponse;
                                                             // Ids count up only while no test has set a
                                                             // response; one that was set goes out unchanged,
                                                             // with its own id.
                                                             if(!addResponseGiven)
                                                                 response.set_client_id(nextClientId++);
                                                             return response;
                                                         });
    // Only the reply is made here. The client's leaving is handled on the router thread, in
    // HandleRequest.
    SetTypedHandler<ClientRemoveRequest, ClientRemoveResponse>(
        "ClientService", "Remove", [](const ClientRemoveRequest&) { return ClientRemoveResponse(); });
    SetTypedHandler<SetDateTimeRequest, SetDateTimeResponse>(
        "ClientService", "SetDateTime", [](const SetDateTimeRequest&) { return SetDateTimeResponse(); });
}

// Replaces the method's earlier handler. A request already being served keeps the copy it took.
void Instrument::SetHandler(const std::string& service, const std::string& method, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex);
    handlers[Key(service, method)] = std::move(handler);
}

// The form turns a payload into what the log keeps, for payloads too large or too dull to store
// whole.
void Instrument::SetLogForm(const std::string& service, const std::string& method, LogForm form)
{
    std::lock_guard<std::mutex> lock(mutex);
    logForms[Key(service, method)] = std::move(form);
}

void Instrument::SetIdentifyResponse(const VelkProtocolMessage::ClientIdentifyServerResponse& response)
{
    std::lock_guard<std::mutex> lock(mutex);
    identifyResponse = response;
}

void Instrument::SetAddResponse(const VelkProtocolMessage::ClientAddResponse& response)
{
    std::lock_guard<std::mutex> lock(mutex);
    addResponse = response;
    addResponseGiven = true;
}

// Faults of one method queue up, and each serves as many requests as its `count` says before the
// next takes over. A count of 0 or less never runs out, so it stays until ClearFaults.
void Instrument::ScriptFault(const std::string& service, const std::string& method, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(mutex);
    faults[Key(service, method)].push_back(fault);
}

void Instrument::ClearFaults()
{
    std::lock_guard<std::mutex> lock(mutex);
    faults.clear();
}

std::vector<Instrument::LoggedRequest> Instrument::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

int Instrument::CountRequests(const std::string& service, const std::string& method) const
{
    std::lock_guard<std::mutex> lock(mutex);
    int count = 0;
    for(const LoggedRequest& request : log)
        if(request.service == service && request.method == method)
            ++count;
    return count;
}

// The predicate runs with `mutex` held, so it reads the fields directly; calling a public getter
// from it would deadlock. It is checked again whenever `changed` is notified, and on a timeout its
// last value is returned.
template <class Predicate>
bool Instrument::WaitUntil(Predicate predicate, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), predicate);
}

// Counts from the start of the instrument, not from this call. A request counts as soon as it is
// logged, even while its handler is still running.
bool Instrument::WaitForRequests(const std::string& service, const std::string& method, int count, int timeoutMs) const
{
    return WaitUntil(
        [&]
        {
            int found = 0;
            for(const LoggedRequest& request : log)
                if(request.service == service && request.method == method)
                    ++found;
            return found >= count;
        },
        timeoutMs);
}

// Counts requests whose handler has returned. That includes unknown methods and dropped answers,
// and the answer itself may not have been sent yet.
bool Instrument::WaitForHandled(const std::string& service, const std::string& method, int count, int timeoutMs) const
{
    return WaitUntil(
        [&]
        {
            const auto found = handled.find(Key(service, method));
            return found != handled.end() && found->second >= count;
        },
        timeoutMs);
}

// 0 or less stops the pings. The wake makes the publisher thread read the new value without
// sitting out its current wait.
void Instrument::SetPingInterval(int milliseconds)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        pingIntervalMs = milliseconds;
    }
    Wake(wakePublisher);
}

int Instrument::PingsSent() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return pingsSent;
}

void Instrument::Publish(const VelkProtocolMessage::ServerPublishMessage& message)
{
    PublishRaw(message.SerializeAsString());
}

// Only queues the frame: the publisher socket belongs to its thread, which sends queued frames in
// order.
void Instrument::PublishRaw(const std::string& frame)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        toPublish.push_back(frame);
    }
    Wake(wakePublisher);
}

void Instrument::PublishQuit()
{
    VelkProtocolMessage::ServerPublishMessage message;
    message.mutable_server_quitting();
    Publish(message);
}

// A running total that unsubscriptions do not lower, not the number of subscriptions in force.
int Instrument::Subscriptions() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return subscriptions;
}

int Instrument::Unsubscriptions() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return unsubscriptions;
}

bool Instrument::WaitForSubscriptions(int count, int timeoutMs) const
{
    return WaitUntil([&] { return subscriptions >= count; }, timeoutMs);
}

bool Instrument::WaitForUnsubscriptions(int count, int timeoutMs) const
{
    return WaitUntil([&] { return unsubscriptions >= count; }, timeoutMs);
}

// Sends the frames as one multipart message, with the last one ending it. Called by the router
// thread only.
void Instrument::SendFrames(zmq::socket_t& socket, const std::vector<std::string>& frames)
{
    // zmq_send copies the bytes inside libzmq: nothing of this thread's goes with them.
    for(size_t i = 0; i < frames.size(); ++i)
        socket.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

void Instrument::Run()
{
    Clock::time_point nextLook = Clock::now();
    for(;;)
    {
        zmq::pollitem_t items[] = {{router.handle(), 0, ZMQ_POLLIN, 0},
                                   {nullptr, wakeReader, ZMQ_POLLIN, 0},
                                   {connectionEvents.handle(), 0, ZMQ_POLLIN, 0}};
        // Nothing wakes this thread when a delayed answer falls due, so the short timeout bounds
        // how late it goes out. Without connections to follow, the third item is not polled and
        // its `revents` stays 0.
        zmq::poll(items, followingConnections ? 3 : 2, std::chrono::milliseconds(2));
        if((items[1].revents & ZMQ_POLLIN) != 0)
        {
            // Reading resets the counter; otherwise the descriptor would stay readable and the
            // poll would never wait again.
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeReader, &count, sizeof count);
        }
        if((items[2].revents & ZMQ_POLLIN) != 0)
            HandleConnectionEvents();
        if((items[0].revents & ZMQ_POLLIN) != 0)
        {
            std::vector<zmq::message_t> messages;
            // Takes one request a round, so that finished answers go out in between.
            if(zmq::recv_multipart(router, std::back_inserter(messages), zmq::recv_flags::dontwait))
            {
                for(const zmq::message_t& frame : messages)
                    rpcz::internal::announce_receive(rpcz::internal::shared_bytes(frame));
                HandleRequest(messages);
            }
        }

        std::vector<std::vector<std::string>> sendNow;
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if(stopping)
                return;
            // Taken out under the lock and sent without it, so workers and tests do not wait for
            // the socket.
            sendNow.swap(answers);
            for(auto it = delayed.begin(); it != delayed.end();)
            {
                // The whole list is checked because delays differ, and a later entry may be due
                // before an earlier one.
                if(it->due <= now)
                {
                    sendNow.push_back(std::move(it->frames));
                    it = delayed.erase(it);
                }
                else
                    ++it;
            }
        }
        for(const std::vector<std::string>& frames : sendNow)
            SendFrames(router, frames);

        // A client's process may also end between two connection events of ours.
        if(!clientsHeldByTheirProcess.empty() && now >= nextLook)
        {
            const std::set<std::string> held = clientsHeldByTheirProcess;
            for(const std::string& client : held)
                LookAtClientWithoutSenders(client);
            // Each look reads through /proc, so it is done at most about four times a second.
            nextLook = now + std::chrono::milliseconds(250);
        }
    }
}

void Instrument::RunPublisher()
{
    Clock::time_point nextPing = Clock::now();
    for(;;)
    {
        int waitMs = 100;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if(stopping)
                return;
            // Waits for the next ping but never longer than 100 ms: a ping due in 40 ms gives 40,
            // one due in 500 gives 100, and an overdue one gives 0.
            if(pingIntervalMs > 0)
                waitMs = (int) std::clamp<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - Clock::now()).count(), 0, 100);
        }
        zmq::pollitem_t items[] = {{publisher.handle(), 0, ZMQ_POLLIN, 0}, {nullptr, wakePublisher, ZMQ_POLLIN, 0}};
        zmq::poll(items, 2, std::chrono::milliseconds(waitMs));
        if((items[1].revents & ZMQ_POLLIN) != 0)
        {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakePublisher, &count, sizeof count);
        }
        if((items[0].revents & ZMQ_POLLIN) != 0)
        {
            zmq::message_t message;
            // Takes all the subscription messages that wait, not just one a round.
            while(publisher.recv(message, zmq::recv_flags::dontwait))
                HandleSubscription(message.to_string());
        }

        std::vector<std::string> publishNow;
        bool pingNow = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if(stopping)
                return;
            publishNow.swap(toPublish);
            const Clock::time_point now = Clock::now();
            if(pingIntervalMs > 0 && now >= nextPing)
            {
                pingNow = true;
                ++pingsSent;
                // Counted from now and not from the time it was due, so a late thread does not
                // send a burst to catch up.
                nextPing = now + std::chrono::milliseconds(pingIntervalMs);
            }
            else if(pingIntervalMs <= 0)
                nextPing = now;
        }
        // Frames queued by tests go out before the ping of the same round.
        for(const std::string& frame : publishNow)
            publisher.send(zmq::buffer(frame), zmq::send_flags::none);
        if(pingNow)
        {
            VelkProtocolMessage::ServerPublishMessage ping;
            ping.mutable_server_ping();
            const std::string frame = ping.SerializeAsString();
            publisher.send(zmq::buffer(frame), zmq::send_flags::none);
        }
    }
}

void Instrument::HandleSubscription(const std::string& frame)
{
    if(frame.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // An XPUB socket delivers 1 for a subscription or 0 for an unsubscription as the first byte,
    // followed by the topic, which is not looked at.
    if(frame[0] == 1)
        ++subscriptions;
    else if(frame[0] == 0)
        ++unsubscriptions;
    changed.notify_all();
}

// Assigns a request to its client and queues it for a worker. The request is queued before any
// report that the client is gone, so that it is served first.
void Instrument::HandleRequest(std::vector<zmq::message_t>& frames)
{
    // [identity][empty][event id: 8 bytes][request header][request payload]
    Task task;
    // A message of another shape is dropped without an answer or a log entry.
    if(frames.size() < 4 || frames[1].size() != 0 || frames[2].size() != 8 ||
       !task.header.ParseFromArray(frames[3].data(), (int) frames[3].size()))
        return;

    // Which client sent it. The events read first tell of every connection whose request may be here: a connection
    // is reported accepted before its first request is queued.
    HandleConnectionEvents();
    // Copied, because the frames are moved into the task further down.
    const std::string sender = frames[0].to_string();
    const std::string client = ClientOf(sender);
    task.client = client;
    // The connection's descriptor rides on the frames that came over it (not on the routing id the router adds).
    const int descriptor = zmq_msg_get(frames[1].handle(), ZMQ_SRCFD);
    bool senderGone = false; // its connection ended before its request was read
    // Only a sender's first request needs this; later ones find it already recorded.
    if(followingConnections && descriptor >= 0 && connectionOfSender.count(sender) == 0)
    {
        if(openConnections.count(descriptor) != 0)
        {
            connectionOfSender[sender] = descriptor;
            ClientConnections& known = clientsKnown[client];
            known.senders.insert(sender);
            clientsHeldByTheirProcess.erase(client);
            // The process is looked up once per client, as the search through /proc is slow. It
            // stays 0 when not found, and is then tried again with the client's next new sender.
            if(known.process == 0)
            {
                const auto peers = SocketsConnectedTo(port);
                const auto peer = peers.find(PortOf(descriptor, true));
                if(peer != peers.end())
                    known.process = ProcessHoldingSocket(peer->second);
            }
            // Locked only after the search, so tests and workers do not wait for it.
            std::lock_guard<std::mutex> lock(mutex);
            connectedClients = (int) clientsKnown.size();
        }
        else
        {
            senderGone = true;
            std::lock_guard<std::mutex> lock(mutex);
            ++requestsAfterTheirConnectionEnded;
        }
    }
    // Must be read before the task is moved away with its header.
    const bool goodbye = task.header.service() == "ClientService" && task.header.method() == "Remove";
    task.frames = std::move(frames);
    Enqueue(std::move(task));

    if(goodbye)
    {
        // The client has left, whatever connections of it are still open.
        std::erase_if(connectionOfSender, [&](const auto& entry) { return ClientOf(entry.first) == client; });
        clientsHeldByTheirProcess.erase(client);
        // With the client forgotten, the later end of its connections does not report it gone a
        // second time.
        clientsKnown.erase(client);
        ClientGone(client);
    }
    else if(senderGone && clientsKnown.count(client) == 0)
        ClientGone(client); // what the request makes is let go once it is served
}

// Adds the task to its client's strand and, if that strand is idle, makes it ready for a worker.
void Instrument::Enqueue(Task task)
{
    std::lock_guard<std::mutex> lock(strandMutex);
    if(workersStopping)
        return;
    const std::string client = task.client;
    Strand& strand = strands[client];
    strand.tasks.push_back(std::move(task));
    // The strand is already waiting for a worker or being served, and the worker puts it back
    // while tasks remain. Queuing it twice would let two workers serve one client at once.
    if(strand.running)
        return;
    strand.running = true;
    readyStrands.push_back(client);
    // With two strands ready and one worker idle, another worker is started. It finds the strand
    // by checking the queue before it waits, so it does not depend on the notification.
    if((int) readyStrands.size() > idleWorkers && (int) workers.size() < kMostWorkers)
        workers.emplace_back([this] { Serve(); });
    strandReady.notify_one();
}

// The loop of one worker. It holds `strandMutex` except while it serves a task.
void Instrument::Serve()
{
    std::unique_lock<std::mutex> lock(strandMutex);
    for(;;)
    {
        ++idleWorkers;
        strandReady.wait(lock, [this] { return workersStopping || !readyStrands.empty(); });
        --idleWorkers;
        if(workersStopping)
            return;
        const std::string client = std::move(readyStrands.front());
        readyStrands.pop_front();
        Task task = std::move(strands[client].tasks.front());
        strands[client].tasks.pop_front();
        // Unlocked for the handler, which may take long; until then the strand stays in the map
        // marked as running.
        lock.unlock();
        Answer(task);
        task = Task(); // its frames go outside the lock
        lock.lock();
        // One task a turn: other clients' strands are served in between.
        Strand& strand = strands[client];
        // An empty strand is erased, so the client's next task starts a fresh one. Otherwise it
        // goes to the back of the queue; no notification is needed, since this worker comes
        // straight back for the front one.
        if(strand.tasks.empty())
            strands.erase(client);
        else
            readyStrands.push_back(client);
    }
}

// Serves one task on a worker: logs it, picks its fault, runs the hook and the handler, then
// queues the answer for the router thread.
void Instrument::Answer(Task& task)
{
    servedClient = task.client;
    if(task.frames.empty())
    {
        // The client is gone; its requests before have been answered.
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            handler = clientGoneHandler;
        }
        if(handler)
            handler(task.client);
        // Counted after the handler, so whoever sees the new number knows that the handler has
        // finished.
        std::lock_guard<std::mutex> lock(mutex);
        ++clientsGone;
        changed.notify_all();
        return;
    }

    const std::vector<zmq::message_t>& frames = task.frames;
    const rpcz::rpc_request_header& header = task.header;
    // A request without a payload frame is served as an empty payload.
    const std::string payload =
        frames.size() >= 5 ? std::string(static_cast<const char*>(frames[4].data()), frames[4].size()) : std::string();
    const std::string key = Key(header.service(), header.method());

    LogForm logForm;
    {
        // The form is copied so that it runs without the lock, as the hook and the handler do
        // below.
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = logForms.find(key);
        if(found != logForms.end())
            logForm = found->second;
    }
    LoggedRequest logged{header.service(), header.method(), {}, 0};
    if(logForm)
        logged.payload = logForm(payload, &logged.dataBytes);
    // A form that yields neither text nor a byte count leaves the raw payload in the log.
    if(logged.payload.empty() && logged.dataBytes == 0)
        logged.payload = payload;

    Handler handler;
    std::function<void(const std::string&, const std::string&)> hook;
    std::optional<Fault> fault;
    bool knownService = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(logged));
        changed.notify_all();
        hook = serveHook;
        const auto found = handlers.find(key);
        if(found != handlers.end())
            handler = found->second;
        // Tells an unknown method from an unknown service. With the dot in the prefix,
        // "ClientService." does not match a service whose name merely begins the same.
        for(const auto& entry : handlers)
            if(entry.first.rfind(header.service() + ".", 0) == 0)
                knownService = true;
        auto scripted = faults.find(key);
        if(scripted != faults.end() && !scripted->second.empty())
        {
            Fault& next = scripted->second.front();
            // Copied before the count goes down, since the last use removes the fault from the
            // queue. A count of 2 covers two requests and is removed by the second.
            fault = next;
            if(next.count > 0 && --next.count == 0)
                scripted->second.pop_front();
        }
    }
    if(hook)
        hook(header.service(), header.method());

    Reply reply;
    // The handler runs whatever the fault is, so a dropped answer still has its effects and only
    // the client misses the reply.
    if(handler)
        reply = handler(payload);
    else
        reply = Reply::Error(knownService ? rpcz::rpc_response_header::NO_SUCH_METHOD
                                          : rpcz::rpc_response_header::NO_SUCH_SERVICE);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++handled[key];
        changed.notify_all();
    }

    // The routing id leads the router to the right connection, and the event id is sent back
    // unchanged so that the client can match the answer to its request.
    std::vector<std::string> out = {frames[0].to_string(), "", frames[2].to_string()};
    // The value without a fault is only a filler, as each use below also checks `fault`.
    const FaultKind kind = fault ? fault->kind : FaultKind::Delay;
    if(fault && kind == FaultKind::Drop)
        return;
    if(fault && kind == FaultKind::MalformedHeader)
        out.push_back(kUnparsable);
    else if(fault && kind == FaultKind::ErrorHeader)
        out.push_back(
            Reply::Error(rpcz::rpc_response_header::METHOD_NOT_IMPLEMENTED, "scripted").header.SerializeAsString());
    else
    {
        out.push_back(reply.header.SerializeAsString());
        if(fault && kind == FaultKind::MalformedPayload)
            out.push_back(kUnparsable);
        else if(fault && kind == FaultKind::MissingPayload)
        {
        }
        else if(reply.header.status() == rpcz::rpc_response_header::OK)
            out.push_back(reply.payload);
    }

    {
        std::lock_guard<std::mutex> lock(mutex);
        if(fault && kind == FaultKind::Delay)
            delayed.push_back({Clock::now() + std::chrono::milliseconds(fault->delayMs), std::move(out)});
        else
        {
            // The same frames go out twice, under the same event id.
            if(fault && kind == FaultKind::Duplicate)
                answers.push_back(out);
            answers.push_back(std::move(out));
        }
    }
    // Woken after the answer is in place, so the router thread finds it on its next round.
    Wake(wakeReader);
}

} // namespace TestInstrument
