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

    It serves as an instrument does: one thread reads the requests and sends the answers, the requests of each
    client are answered in order on a worker of their own while other clients' requests are answered beside them,
    and another thread sends the pings and the notifications, so that a long request stalls neither the other
    clients nor the pings. Every public operation may be called from any thread. */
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
        another one; waits for the ports to come free (a limit of seconds catches a hang). Raises when they do not. */
    Instrument(zmq::context_t& context, int requestPort);
    ~Instrument();

    /** Stops answering: the threads end, once a handler under way has returned, and requests not yet begun are
        dropped. A class that adds what its handlers use calls it in its destructor, before those members go. */
    void Stop();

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

    /** Called on the serving thread before a request's handler runs, with the request's service and method; a
        test may hold a request there (a long one) and see the instrument go on meanwhile. Empty: none. */
    void SetServeHook(std::function<void(const std::string& service, const std::string& method)> hook);

    // --- request log ---
    std::vector<LoggedRequest> Requests() const;
    int CountRequests(const std::string& service, const std::string& method) const;
    // Waits until at least `count` such requests arrived; false after the timeout.
    bool WaitForRequests(const std::string& service, const std::string& method, int count, int timeoutMs = 5000) const;
    /** Waits until the handlers of at least `count` such requests have returned, whatever became of their answers
        (sent, held back or dropped by a fault); false after the timeout. */
    bool WaitForHandled(const std::string& service, const std::string& method, int count, int timeoutMs = 5000) const;

    // --- clients ---
    /** The client that sent the request being handled: the prefix that the sockets of one client connection share
        when they are named as the client's RPC layer names them (rpcz/routing_id.h), else the sending socket's
        routing id. Inside a handler only. */
    const std::string& CurrentClient() const;
    /** Called on the client's serving thread, after its last request, once the client is gone: it said goodbye
        (ClientService.Remove), or no connection of it is left open. A client's connections are those its
        requests came over and, since a connection that never sent a request names no client (a thread's socket,
        or the one its RPC layer keeps for the calls it carries), those its process still holds to the request
        port: a client whose requesting threads have ended is still there. Its process is told by the other end
        of the connection (TCP only: in-process connections tell nothing of their end). Replaces a handler
        already set; an empty one removes it. */
    void SetClientGoneHandler(std::function<void(const std::string& client)> handler);
    // Clients that have sent requests and are not gone.
    int ConnectedClients() const;
    // Clients whose gone handler has run (or would have run).
    int ClientsGone() const;
    // Request connections (sockets) that have ended, each counted once (TCP only).
    int ConnectionsEnded() const;
    // Requests read only after their connection had ended (TCP only); what they made is let go once served.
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
    // A request to answer, or (no frames) the end of its client, in the order of the client's strand.
    struct Task
    {
        std::vector<zmq::message_t> frames;
        rpcz::rpc_request_header header;
        std::string client;
    };
    // One client's tasks, run one at a time in order.
    struct Strand
    {
        std::deque<Task> tasks;
        bool running = false;
    };
    // What the reading thread knows of a client's connections.
    struct ClientConnections
    {
        std::set<std::string> senders; // socket routing ids whose connection is open
        int process = 0;               // the process at the other end; 0 when not known
    };

    void Run();                       // the reading thread: requests in, answers out, connection events
    void RunPublisher();              // the publishing thread: pings, notifications, subscriptions
    void Serve();                     // a worker: runs the tasks of one strand after another
    void StartFollowingConnections(); // TCP only, before the threads start
    void StartThreads();
    // Reads every connection event that is there; reading thread.
    void HandleConnectionEvents();
    // The connection on the descriptor has ended: its senders are forgotten, and clients left without one looked at.
    void ConnectionEnded(int descriptor);
    // The client has no open connection that sent a request: gone unless its process still holds one to the port.
    void LookAtClientWithoutSenders(const std::string& client);
    bool ProcessHoldsAnotherConnection(int process) const;
    void ClientGone(const std::string& client); // reading thread: queues the end behind the client's requests
    void HandleRequest(std::vector<zmq::message_t>& frames);
    void Enqueue(Task task);
    void Answer(Task& task); // a worker
    void HandleSubscription(const std::string& frame);
    void SendFrames(zmq::socket_t& socket, const std::vector<std::string>& frames);
    void InstallClientService();
    template <class Predicate>
    bool WaitUntil(Predicate predicate, int timeoutMs) const;
    static void Wake(int eventDescriptor);

    zmq::context_t& context;
    std::string host;
    int port = 0;
    std::string requestEndpoint;
    std::string publishEndpoint;
    zmq::socket_t router;    // the reading thread's
    zmq::socket_t publisher; // the publishing thread's
    int wakeReader = -1;     // eventfd: answers are waiting
    int wakePublisher = -1;  // eventfd: notifications are waiting

    mutable std::mutex mutex; // guards everything below up to the reading thread's own state
    mutable std::condition_variable changed;
    std::map<std::string, Handler> handlers;
    std::map<std::string, LogForm> logForms;
    std::map<std::string, std::deque<Fault>> faults;
    std::function<void(const std::string&, const std::string&)> serveHook;
    std::vector<LoggedRequest> log;
    std::map<std::string, int> handled; // requests whose handler has returned, by service and method
    std::vector<std::string> toPublish;
    std::vector<std::vector<std::string>> answers; // to send at once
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

    // The workers and the strands they run, guarded by strandMutex.
    std::mutex strandMutex;
    std::condition_variable strandReady;
    std::map<std::string, Strand> strands;
    std::deque<std::string> readyStrands;
    int idleWorkers = 0;
    bool workersStopping = false;
    std::vector<std::thread> workers;

    // The router's connection events (ACCEPTED, DISCONNECTED, each naming the connection's descriptor), and what
    // they tell of the clients. Reading thread only, but for the set-up in the constructor.
    zmq::socket_t connectionEvents;
    bool followingConnections = false;
    std::set<int> openConnections;                         // descriptors
    std::map<std::string, int> connectionOfSender;         // socket routing id -> descriptor
    std::map<std::string, ClientConnections> clientsKnown; // client -> its connections
    std::set<std::string> clientsHeldByTheirProcess;       // without a sender, their process still connected

    std::thread reader;
    std::thread publishing;
};

} // namespace TestInstrument
