#pragma once
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "rpcz/proto/rpcz.pb.h"

#include <zmq.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestInstrument
{

/** A stand-in for the instrument, on loopback only and written on cppzmq alone (not on the client's RPC layer,
    so that a framing fault is not copied into its own peer). A ROUTER answers requests in the RPC framing
    ([identity][empty][event id][header][payload]) through handlers keyed by service and method; an XPUB on the
    next port publishes pings, quit notices and any notification, and reports subscriptions. Requests are logged
    for assertions, and faults can be scripted per method. Over TCP it also follows its clients' connections, so
    that what it keeps for a client can be let go once the client is gone, also when it never said goodbye.

    Its own thread owns the sockets; every public operation may be called from any thread. */
class Instrument
{
public:
    enum class Transport
    {
        Tcp,   // 127.0.0.1, a free port pair
        InProc // "inproc://<port>" endpoints; the client must use the same context
    };

    // The answer to one request: the response header's status and, for an OK header, the response bytes.
    struct Reply
    {
        rpcz::rpc_response_header header;
        std::string payload;

        static Reply Ok(const google::protobuf::Message& response);
        static Reply Error(int applicationError, const std::string& text = {});
    };
    using Handler = std::function<Reply(const std::string& requestBytes)>;

    enum class FaultKind
    {
        Delay,            // answer after delayMs
        Drop,             // never answer
        Duplicate,        // answer twice
        MalformedHeader,  // a response header that does not parse
        MalformedPayload, // an OK header and a payload that does not parse
        MissingPayload,   // an OK header and no payload frame
        ErrorHeader       // an APPLICATION_ERROR header
    };
    struct Fault
    {
        FaultKind kind = FaultKind::Drop;
        int delayMs = 0;
        int count = -1; // requests it applies to; -1 for every one
    };

    struct LoggedRequest
    {
        std::string service;
        std::string method;
        std::string payload;    // the request's bytes, or what the method's log form keeps of them
        uint64_t dataBytes = 0; // the bytes the log form left out (a WriteFile request's chunk)
    };
    /** What the log keeps of one method's requests: the bytes to keep, and through dataBytes the count of those
        left out. An empty result with dataBytes 0 keeps the request as it came. */
    using LogForm = std::function<std::string(const std::string& requestBytes, uint64_t* dataBytes)>;

    explicit Instrument(zmq::context_t& context, Transport transport = Transport::Tcp);
    /** On 127.0.0.1 at the given request port (publish port + 1), for an instrument that takes the place of
        another one; waits up to two seconds for the ports to come free. Raises when they do not. */
    Instrument(zmq::context_t& context, int requestPort);
    ~Instrument();

    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // What a client passes to Connect: "127.0.0.1" or "inproc", and the request port (publish port + 1).
    const std::string& Host() const { return host; }
    int Port() const { return port; }
    std::string RequestEndpoint() const;
    std::string PublishEndpoint() const;

    // --- services ---
    // Handles "service.method"; replaces a handler already set.
    void SetHandler(const std::string& service, const std::string& method, Handler handler);

    template <class Request, class Response>
    void SetTypedHandler(const std::string& service, const std::string& method,
                         std::function<Response(const Request&)> handler)
    {
        SetHandler(service, method,
                   [handler](const std::string& bytes)
                   {
                       Request request;
                       if(!request.ParseFromString(bytes))
                           return Reply::Error(rpcz::rpc_response_header::INVALID_MESSAGE);
                       return Reply::Ok(handler(request));
                   });
    }

    // The ClientService answers. Identify: what SetIdentifyResponse gave (default: OK, empty API name, version
    // 0, product "Corvelle"). Add: what SetAddResponse gave, with client ids counting from 1 when it names none.
    void SetIdentifyResponse(const VelkProtocolMessage::ClientIdentifyServerResponse& response);
    void SetAddResponse(const VelkProtocolMessage::ClientAddResponse& response);

    // The log keeps the method's requests in this form from now on.
    void SetLogForm(const std::string& service, const std::string& method, LogForm form);

    // --- faults ---
    void ScriptFault(const std::string& service, const std::string& method, const Fault& fault);
    void ClearFaults();

    // --- request log ---
    std::vector<LoggedRequest> Requests() const;
    int CountRequests(const std::string& service, const std::string& method) const;
    // Waits until at least `count` such requests arrived; false after the timeout.
    bool WaitForRequests(const std::string& service, const std::string& method, int count, int timeoutMs = 5000) const;

    // --- clients ---
    /** The client that sent the request being handled: the prefix that the sockets of one client connection share
        when they are named as the client's RPC layer names them (rpcz/routing_id.h), else the sending socket's
        routing id. Inside a handler only. */
    const std::string& CurrentClient() const { return currentClient; }
    /** Called on the instrument's thread, between requests, once the last connection of a client that has sent
        requests has ended: the client process died or closed its connection. TCP only (in-process connections
        tell nothing of their end). Replaces a handler already set; an empty one removes it. */
    void SetClientGoneHandler(std::function<void(const std::string& client)> handler);
    // Clients that have sent requests and of which a connection is still open.
    int ConnectedClients() const;
    int ClientsGone() const;
    // Request connections (sockets) that have ended, each counted once (TCP only).
    int ConnectionsEnded() const;
    // Requests read only after their connection had ended (TCP only); what they made is let go at once.
    int RequestsAfterTheirConnectionEnded() const;

    // --- publish stream ---
    void SetPingInterval(int milliseconds); // 0 stops the pings
    int PingsSent() const;
    void Publish(const VelkProtocolMessage::ServerPublishMessage& message);
    void PublishRaw(const std::string& frame);
    void PublishQuit();
    // Subscriptions and unsubscriptions the publish socket has seen (empty prefix or any other).
    int Subscriptions() const;
    int Unsubscriptions() const;
    bool WaitForSubscriptions(int count, int timeoutMs = 5000) const;
    bool WaitForUnsubscriptions(int count, int timeoutMs = 5000) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Outgoing
    {
        Clock::time_point due;
        std::vector<std::string> frames;
    };

    void Run();
    void StartFollowingConnections(); // TCP only, before the thread starts
    // Reads every connection event that is there; instrument thread.
    void HandleConnectionEvents();
    // The connection on the descriptor has ended: its senders are forgotten, and clients left without one gone.
    void ConnectionEnded(int descriptor);
    void ClientGone(const std::string& client);
    void HandleRequest(const std::vector<zmq::message_t>& frames);
    void HandleSubscription(const std::string& frame);
    void SendFrames(zmq::socket_t& socket, const std::vector<std::string>& frames);
    void InstallClientService();
    template <class Predicate>
    bool WaitUntil(Predicate predicate, int timeoutMs) const;

    zmq::context_t& context;
    std::string host;
    int port = 0;
    std::string requestEndpoint;
    std::string publishEndpoint;
    zmq::socket_t router;
    zmq::socket_t publisher;

    mutable std::mutex mutex; // guards everything below
    mutable std::condition_variable changed;
    std::map<std::string, Handler> handlers;
    std::map<std::string, LogForm> logForms;
    std::map<std::string, std::deque<Fault>> faults;
    std::vector<LoggedRequest> log;
    std::vector<std::string> toPublish;
    std::vector<Outgoing> delayed;
    VelkProtocolMessage::ClientIdentifyServerResponse identifyResponse;
    VelkProtocolMessage::ClientAddResponse addResponse;
    bool addResponseGiven = false; // else Add answers OK with the next client id
    int nextClientId = 1;
    int pingIntervalMs = 0;
    int pingsSent = 0;
    int subscriptions = 0;
    int unsubscriptions = 0;
    bool stopping = false;
    std::function<void(const std::string&)> clientGoneHandler;
    int connectedClients = 0;
    int clientsGone = 0;
    int connectionsEnded = 0;
    int requestsAfterTheirConnectionEnded = 0;

    // The payload of the request being handled, kept from request to request so that its memory is reused.
    // Instrument thread only.
    std::string requestPayload;

    // The router's connection events (ACCEPTED, DISCONNECTED, each naming the connection's descriptor), and what
    // they tell of the clients. Instrument thread only, but for the set-up in the constructor.
    zmq::socket_t connectionEvents;
    bool followingConnections = false;
    std::set<int> openConnections;                                // descriptors
    std::map<std::string, int> connectionOfSender;                // socket routing id -> descriptor
    std::map<std::string, std::set<std::string>> sendersOfClient; // client -> socket routing ids
    std::string currentClient;

    std::thread thread;
};

} // namespace TestInstrument
