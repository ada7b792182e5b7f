/*
 * Exercises the client half of a remote API against a scripted test instrument: connecting,
 * closing, the publish stream, events, object proxies, undo and the object directory. A test that
 * needs a peer starts an Instrument on the process-wide ZeroMQ context, scripts its answers or
 * faults, connects a Client, then compares return codes, the requests the instrument logged and
 * the lines listeners wrote into an EventLog. Notifications are handled on the client's own
 * thread, which the log lines call "Client", so tests wait for a line or call Sync before
 * asserting. Answers are scripted before the request they serve, and subscriptions are awaited
 * before publishing, because a message published earlier would be lost.
 */
#include "API/Client/RemoteEventManager.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/RemoteUndoManager.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/EventMessages.pb.h"
#include "ClientTestSupport.h"
#include "RemoteObjectTestSupport.h"
#include "TestInstrument/EventServiceHandlers.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

using namespace ClientTest;
using Orvane::Client;
using TestInstrument::Instrument;
using Fault = TestInstrument::Instrument::Fault;
using FaultKind = TestInstrument::Instrument::FaultKind;

namespace
{

// A label longer than DNS allows: the resolver refuses the name at once, without asking a name server.
const std::string kLongLabel(70, 'a');
// A DNS label may have at most 63 characters and this one has 70, so the refusal does not depend
// on the network the test runs in. The reserved top-level name "invalid" never resolves either.
const std::string kUnresolvable = kLongLabel + ".invalid";

// Requires a particular API, so that the connect table can present a matching identity
// ("VelkProduct", 3) and mismatching ones (version 4, or the name "Other"). Tests that are not
// about this check use a plain Client with the instrument's default identity.
class ProductClient : public Client
{
public:
    const char* GetRequiredApiName() override { return "VelkProduct"; }
    int GetRequiredApiVersion() override { return 3; }
};

// Builds an Identify answer that is OK, with fixed product fields. The connect table reads
// "Corvelle", "CV" and "2.1.0" back from the client, so these literals and the assertions there
// must change together.
VelkProtocolMessage::ClientIdentifyServerResponse Identity(const std::string& apiName, int apiVersion,
                                                           int apiVersionMinor = 0)
{
    VelkProtocolMessage::ClientIdentifyServerResponse response;
    response.set_result(VelkProtocolMessage::RESULT_OK);
    response.set_api_name(apiName);
    response.set_api_version(apiVersion);
    response.set_api_version_minor(apiVersionMinor);
    response.set_product_name("Corvelle");
    response.set_product_name_code("CV");
    response.set_product_version("2.1.0");
    return response;
}

// Result and client id are independent, so a test can combine a failure with a plausible id (4),
// or RESULT_OK with id 0. Connect must refuse both combinations.
VelkProtocolMessage::ClientAddResponse AddAnswer(VelkProtocolMessage::QueryResult result, int clientId,
                                                 const std::string& reason = {})
{
    VelkProtocolMessage::ClientAddResponse response;
    response.set_result(result);
    response.set_client_id(clientId);
    response.set_rejection_reason(reason);
    return response;
}

// The deadline of a request the instrument answers: a bound for a failing test only, far beyond the slowest round
// trip of a loaded machine, so that an answer is never given up on because the machine was busy.
constexpr int kAnsweredDeadlineMs = 20000;
// The deadline of the one request the instrument holds without an answer: the client waits it out.
constexpr int kUnansweredDeadlineMs = 500;

// One row of the connect table. The row's prepare function runs on a fresh instrument before the
// client is created, so its script is in place when the first request arrives.
struct ConnectCase
{
    const char* name;
    std::function<void(Instrument&)> prepare;
    std::string expectedProductName;
    // The code Connect must return. It also decides whether the client must afterwards report a
    // connection and a running thread.
    int expected;
    // Whether Add must reach the instrument. It is false in the rows that fail at Identify or at
    // the API and product checks, which proves that the client stops there and does not register
    // itself with the wrong instrument.
    bool addSent;
    // The ClientService method whose answer the instrument holds until Connect has returned; empty for none. Only
    // its request has the short deadline, which also bounds its sending: it may never reach the instrument.
    std::string unanswered = {};
};

} // namespace

// Runs Connect once per row with a new instrument and a new client, so no script or counter
// carries over. A row may name one request the instrument holds back: the serve hook blocks on it
// until Connect has returned. The client therefore gives up because of its deadline and not
// because of how quickly the instrument happens to run.
TEST(ClientConnect, ReturnsTheCodeOfEachSituation)
{
    // Captured by reference in two of the prepare functions below, so it has to live as long as
    // the table.
    const VelkProtocolMessage::QueryResult failure = VelkProtocolMessage::RESULT_GENERIC_FAILURE;
    const ConnectCase cases[] = {
        {"instrument of the required API", [](Instrument& i) { i.SetIdentifyResponse(Identity("VelkProduct", 3)); }, "",
         Client::Connected, true},
        {"another minor API version is accepted",
         [](Instrument& i) { i.SetIdentifyResponse(Identity("VelkProduct", 3, 9)); }, "", Client::Connected, true},
        {"the expected product", [](Instrument& i) { i.SetIdentifyResponse(Identity("VelkProduct", 3)); }, "Corvelle",
         Client::Connected, true},
        {"identify not OK",
         [&](Instrument& i)
         {
             // Starts from an identity that would be accepted and changes only the result, so that
             // nothing but the result can cause the refusal.
             auto identity = Identity("VelkProduct", 3);
             identity.set_result(failure);
             i.SetIdentifyResponse(identity);
         },
         "", Client::IdentifyFailed, false},
        {"identify unanswered",
         [](Instrument& i) { i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::Drop}); }, "",
         Client::IdentifyFailed, false, "IdentifyServer"},
        {"identify answered with a broken header",
         [](Instrument& i) { i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::MalformedHeader}); }, "",
         Client::IdentifyFailed, false},
        {"identify answered with a broken payload",
         [](Instrument& i) { i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::MalformedPayload}); },
         "", Client::IdentifyFailed, false},
        {"identify answered late but within the deadline",
         [](Instrument& i)
         {
             // The delay comes to 500 + 100 = 600 ms. This row names no held request, so its
             // deadline is 20000 ms and the answer still counts.
             i.SetIdentifyResponse(Identity("VelkProduct", 3));
             // Later than the short deadline: a client that gave up at it would fail here.
             i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::Delay, kUnansweredDeadlineMs + 100});
         },
         "", Client::Connected, true},
        {"identify answered after the deadline",
         [](Instrument& i) { i.SetIdentifyResponse(Identity("VelkProduct", 3)); }, "", Client::IdentifyFailed, false,
         "IdentifyServer"},
        {"identify answered twice",
         [](Instrument& i)
         {
             // The second copy of the answer arrives when the client has already moved on to Add.
             // Connect must still succeed, with one Identify and one Add in the log.
             i.SetIdentifyResponse(Identity("VelkProduct", 3));
             i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::Duplicate});
         },
         "", Client::Connected, true},
        {"identify answered without payload",
         [](Instrument& i) { i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::MissingPayload}); }, "",
         Client::IdentifyFailed, false},
        {"another API version", [](Instrument& i) { i.SetIdentifyResponse(Identity("VelkProduct", 4)); }, "",
         Client::WrongApi, false},
        {"another API name", [](Instrument& i) { i.SetIdentifyResponse(Identity("Other", 3)); }, "", Client::WrongApi,
         false},
        {"another product", [](Instrument& i) { i.SetIdentifyResponse(Identity("VelkProduct", 3)); }, "Sampler",
         Client::WrongProduct, false},
        {"add not OK",
         [&](Instrument& i)
         {
             // Identify has to pass for Add to be reached at all. The refusal carries client id 4,
             // so a client that looked only at the id would wrongly take itself as connected.
             i.SetIdentifyResponse(Identity("VelkProduct", 3));
             i.SetAddResponse(AddAnswer(failure, 4));
         },
         "", Client::AddRefused, true},
        {"add unanswered",
         [](Instrument& i)
         {
             // Identify is answered normally and under the long deadline. The serve hook shortens
             // the deadline only for the Add that follows.
             i.SetIdentifyResponse(Identity("VelkProduct", 3));
             i.ScriptFault("ClientService", "Add", Fault{FaultKind::Drop});
         },
         "", Client::AddRefused, true, "Add"},
        {"add answered with an error header",
         [](Instrument& i)
         {
             i.SetIdentifyResponse(Identity("VelkProduct", 3));
             i.ScriptFault("ClientService", "Add", Fault{FaultKind::ErrorHeader});
         },
         "", Client::AddRefused, true},
    };
    for(const ConnectCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The serve hook holds references to the mutex, the condition and the flag. They are
        // declared before the instrument so that they are destroyed after it.
        std::mutex gateMutex;
        std::condition_variable gateOpened;
        bool connectReturned = false;
        Instrument instrument(Orvane::API::GetZeroMQContext());
        c.prepare(instrument);
        ProductClient client;
        client.SetTiming(ShortTiming());
        // Only a row that holds Identify begins with 500 ms. A row that holds Add begins with
        // 20000 ms, since its Identify is really answered and must not time out on a busy machine;
        // the hook switches the deadline later.
        const int firstDeadline = c.unanswered == "IdentifyServer" ? kUnansweredDeadlineMs : kAnsweredDeadlineMs;
        client.SetRpcDeadlines(firstDeadline, firstDeadline);
        // Runs before the instrument answers a request, on a thread other than the one inside
        // Connect, otherwise the wait below could never end. It does nothing for requests to other
        // services.
        instrument.SetServeHook(
            [&](const std::string& service, const std::string& method)
            {
                if(service != "ClientService")
                    return;
                // Before Identify is answered, so that Add, sent after its answer, has the short deadline.
                if(method == "IdentifyServer" && c.unanswered == "Add")
                    client.SetRpcDeadlines(kUnansweredDeadlineMs, kUnansweredDeadlineMs);
                // In a row without a held request the name is empty and matches no method, so the
                // hook returns here and the request is served at once.
                if(method != c.unanswered)
                    return;
                std::unique_lock<std::mutex> lock(gateMutex);
                // The predicate covers the case where Connect returned before this request was
                // served: the flag is already true and the wait ends immediately, although the
                // notification has been missed.
                gateOpened.wait(lock, [&] { return connectReturned; });
            });

        const int code =
            client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port(), c.expectedProductName);
        {
            // The flag changes under the mutex so that the change cannot fall between the hook's
            // check of the predicate and its going to sleep, which would leave the instrument
            // blocked for good.
            std::lock_guard<std::mutex> lock(gateMutex);
            connectReturned = true;
        }
        gateOpened.notify_all();
        EXPECT_EQ(code, c.expected);
        // The held request, if it came, is answered (or dropped) only now, after the client gave up on it.
        if(!c.unanswered.empty() && instrument.CountRequests("ClientService", c.unanswered) == 1)
        {
            // Waits until the instrument has finished with the late request, so that the
            // connection checks below run after any late answer was sent. An answer that arrives
            // after the deadline must not turn the failed attempt into a connection. The count is
            // 0 when the request never got out within its short deadline, and then there is
            // nothing to wait for.
            EXPECT_TRUE(instrument.WaitForHandled("ClientService", c.unanswered, 1));
        }
        EXPECT_EQ(client.IsConnected(), c.expected == Client::Connected);
        EXPECT_EQ(client.IsThreadRunning(), c.expected == Client::Connected);
        // Identify is expected once in every row, failing ones included, so a retry would show up
        // as a count of 2. For the held method only an upper bound can be checked, because the
        // short deadline may expire before the request leaves the client.
        for(const auto& [method, sent] : {std::pair<std::string, int>{"IdentifyServer", 1}, {"Add", c.addSent ? 1 : 0}})
        {
            SCOPED_TRACE(method);
            if(method == c.unanswered)
                EXPECT_LE(instrument.CountRequests("ClientService", method), sent);
            else
                EXPECT_EQ(instrument.CountRequests("ClientService", method), sent);
        }
        if(c.expected == Client::Connected)
        {
            // None of the rows that connect sets an Add answer, so id 1 is what the instrument
            // assigns by default. The product fields come from Identity.
            EXPECT_EQ(client.GetClientId(), 1);
            EXPECT_EQ(client.GetProductName(), "Corvelle");
            EXPECT_EQ(client.GetProductNameCode(), "CV");
            EXPECT_EQ(client.GetProductVersion(), "2.1.0");
        }
        // Also runs in the rows that never connected, where Close has to cope with having nothing
        // to close.
        client.Close();
    }
}

// RESULT_OK alone does not make a connection: an answer with client id 0 counts as a refusal. The
// reason text sent with it must remain readable after Connect has failed.
TEST(ClientConnect, AddWithoutClientIdIsRefusedAndKeepsTheReason)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    instrument.SetAddResponse(AddAnswer(VelkProtocolMessage::RESULT_OK, 0, "Too many clients"));
    Client client;
    UseShortTiming(client);

    EXPECT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::AddRefused);
    EXPECT_EQ(client.GetRejectionReason(), "Too many clients");
    EXPECT_FALSE(client.IsConnected());
}

// Checks the sequence of a successful Connect: Identify, then Add with the application's name and
// version, then the read of the sample collections. All three are in the log when Connect returns.
TEST(ClientConnect, SendsItsNameAndVersionAndOnlyThenStartsPolling)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    Client client;
    UseShortTiming(client);

    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    const auto requests = instrument.Requests();
    // Then the sound-library proxy reads the collection table.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "IdentifyServer");
    EXPECT_EQ(requests[1].method, "Add");
    EXPECT_EQ(requests[2].method, "GetAllSampleCollectionInfo");
    VelkProtocolMessage::ClientAddRequest add;
    ASSERT_TRUE(add.ParseFromString(requests[1].payload));
    EXPECT_EQ(add.client_name(), "Quarvel");
    EXPECT_EQ(add.client_version(), "1.2.4");
    // The subscription may reach the instrument a moment after Connect returns, so it is awaited
    // and not just counted. The synth counts as running although this test published no state for
    // it.
    EXPECT_TRUE(instrument.WaitForSubscriptions(1));
    EXPECT_TRUE(client.IsSynthRunning());
}

// The host is resolved before anything is sent, so the instrument's log stays empty even though
// its port is a working one. The second host begins with a usable address followed by ";", which
// in a ZeroMQ tcp endpoint separates a source address from the destination. The text must be
// refused as a whole and not cut at that character.
TEST(ClientConnect, UnresolvableHostIsRefusedWithoutARequest)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    Client client;
    UseShortTiming(client);

    EXPECT_EQ(client.Connect("Quarvel", "1.2.4", kUnresolvable, instrument.Port()), Client::HostNotResolved);
    // Endpoint syntax in a name that does not resolve never reaches an endpoint.
    EXPECT_EQ(client.Connect("Quarvel", "1.2.4", "127.0.0.1;" + kUnresolvable, instrument.Port()),
              Client::HostNotResolved);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(instrument.Requests().empty());
}

// Uses the overload that takes two finished endpoints, so no host is resolved. The request
// endpoint works and only the port of the publish endpoint is malformed, which ZeroMQ rejects at
// connect. The empty log shows that Identify is not sent until both sockets are connected.
TEST(ClientConnect, PublishEndpointThatCannotBeConnectedGivesCodeTwo)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    Client client;
    UseShortTiming(client);

    EXPECT_EQ(client.Connect("Quarvel", "1.2.4", instrument.RequestEndpoint(), "tcp://127.0.0.1:notaport"),
              Client::PublishConnectFailed);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(instrument.Requests().empty());
    // The sockets were closed: the client connects afterwards as if nothing happened.
    EXPECT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
}

// Checks the step from host and port to the two endpoints without opening a socket. The publish
// port is the request port plus one, for example 50000 and 50001. That is why 65535 is refused:
// its successor is no valid port.
TEST(ClientConnect, FormsEndpointsOnlyFromResolvedAddresses)
{
    struct EndpointCase
    {
        std::string host;
        int port;
        int expected;
        std::vector<std::string> requestEndpoints; // any of them
        // What the publish endpoint must end with. For tcp it is just the port, because the
        // address in front of it may be either form that "localhost." resolves to; for inproc it
        // is the whole endpoint.
        std::string publishSuffix;
    };
    // The refused hosts include valid addresses with extra endpoint syntax after them, such as ";"
    // or a port and a slash. A host that carries its own port must not be able to redirect the
    // connection.
    const EndpointCase cases[] = {
        {"inproc", 50000, Client::Connected, {"inproc://50000"}, "inproc://50001"},
        {"127.0.0.1", 50000, Client::Connected, {"tcp://127.0.0.1:50000"}, ":50001"},
        {"localhost.", 50000, Client::Connected, {"tcp://127.0.0.1:50000", "tcp://localhost:50000"}, ":50001"},
        {kUnresolvable, 50000, Client::HostNotResolved, {}, ""},
        {kUnresolvable + ".", 50000, Client::HostNotResolved, {}, ""},
        {"127.0.0.1;" + kUnresolvable, 50000, Client::HostNotResolved, {}, ""},
        {"127.0.0.1:9999/" + kUnresolvable, 50000, Client::HostNotResolved, {}, ""},
        {"", 50000, Client::HostNotResolved, {}, ""},
        {".", 50000, Client::HostNotResolved, {}, ""},
        {"127.0.0.1", 65535, Client::HostNotResolved, {}, ""},
        {"127.0.0.1", -1, Client::HostNotResolved, {}, ""},
    };
    for(const EndpointCase& c : cases)
    {
        SCOPED_TRACE(c.host + " " + std::to_string(c.port));
        std::string request;
        std::string publish;
        // FormEndpoints fills the two strings only usefully on success, so the rows that expect a
        // refusal check nothing but the code.
        ASSERT_EQ(Client::FormEndpoints(c.host, c.port, request, publish), c.expected);
        if(c.expected != Client::Connected)
            continue;
        EXPECT_NE(std::find(c.requestEndpoints.begin(), c.requestEndpoints.end(), request), c.requestEndpoints.end())
            << request;
        EXPECT_EQ(publish.substr(publish.size() - c.publishSuffix.size()), c.publishSuffix);
        EXPECT_EQ(publish.substr(0, publish.rfind(':')), request.substr(0, request.rfind(':')));
    }
}

// The host "inproc" selects ZeroMQ's in-process transport, with the port number used as the
// endpoint name. Such endpoints are visible only within a single context, so this works because
// instrument and client share the process-wide one.
TEST(ClientConnect, ConnectsToAnInProcessInstrument)
{
    Instrument instrument(Orvane::API::GetZeroMQContext(), Instrument::Transport::InProc);
    Client client;
    UseShortTiming(client);

    ASSERT_EQ(ConnectAnswered(client, "inproc", instrument.Port()), Client::Connected);
    EXPECT_TRUE(client.IsConnected());
    client.Close();
    EXPECT_TRUE(instrument.WaitForRequests("ClientService", "Remove", 1));
}

// Listeners are told in the order they were added, and a second registration of the same listener
// is refused. Closing makes two full passes: all listeners hear "disconnected" before the first
// hears "closed". Afterwards the client id is back at -1.
TEST(ClientConnect, ListenersHearConnectAndCloseInOrder)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    EventLog log;
    RecordingConnectionListener first("first", log);
    RecordingConnectionListener second("second", log);
    Client client;
    UseShortTiming(client);
    EXPECT_TRUE(client.AddConnectionListener(&first));
    EXPECT_TRUE(client.AddConnectionListener(&second));
    EXPECT_FALSE(client.AddConnectionListener(&first));

    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    client.Close();

    const std::vector<std::string> expected = {"first connected",     "second connected", "first disconnected",
                                               "second disconnected", "first closed",     "second closed"};
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.GetClientId(), -1);
    client.RemoveConnectionListener(&first);
    client.RemoveConnectionListener(&second);
}

TEST(ClientClose, SendsRemoveWithTheClientId)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    Client client;
    UseShortTiming(client);
    // The instrument answers Remove and the poll thread ends at once, however late a busy machine lets them.
    Client::Timing timing = ShortTiming();
    // With a minute for both limits, Close can only return because Remove was answered and the
    // thread ended. With the short limits it might return at a timeout, and the check that the
    // thread has stopped would depend on the load of the machine.
    timing.removeDeadlineMs = 60000;
    timing.closeWaitMs = 60000;
    client.SetTiming(timing);
    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    ASSERT_EQ(client.GetClientId(), 1);

    client.Close();

    ASSERT_EQ(instrument.CountRequests("ClientService", "Remove"), 1);
    VelkProtocolMessage::ClientRemoveRequest remove;
    // Remove is the last request the client makes, so it is the last entry in the log. The
    // assertion on the count above makes sure that the entry exists.
    ASSERT_TRUE(remove.ParseFromString(instrument.Requests().back().payload));
    EXPECT_EQ(remove.client_id(), 1);
    EXPECT_FALSE(client.IsThreadRunning());
}

// Close sends Remove once, does not repeat it when no answer comes, and treats the connection as
// closed all the same. An instrument that hangs cannot keep the application from closing.
TEST(ClientClose, ReturnsWhenTheInstrumentDoesNotAnswerRemove)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    instrument.ScriptFault("ClientService", "Remove", Fault{FaultKind::Drop});
    Client client;
    UseShortTiming(client);
    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);

    client.Close(); // bounded by the remove deadline

    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 1);
    EXPECT_FALSE(client.IsConnected());
}

namespace
{
// Connects the client, the listener added, and has the instrument quit once the client hears its publications.
void ConnectAndQuit(Client& client, Instrument& instrument, Client::ConnectionListener& listener)
{
    UseShortTiming(client);
    client.AddConnectionListener(&listener);
    // A failed ASSERT leaves only this helper and not the calling test. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    // Without this wait the quit could be published before the client has subscribed, and the
    // client would never hear of it.
    ASSERT_TRUE(instrument.WaitForSubscriptions(1));
    instrument.PublishQuit();
}

// The state of a thread of this process as the kernel reports it: 'S' while it sleeps in a wait.
char ThreadState(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // In this kernel file the thread name stands in parentheses and may itself contain spaces or
    // parentheses, so the state is looked for after the last closing one. In "123 (Client) S 1"
    // the index two past it is the "S". If the thread has gone, the text is empty and the result
    // is '?'.
    const size_t nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() ? text[nameEnd + 2] : '?';
}
} // namespace

TEST(ClientClose, AfterTheInstrumentQuitSendsNothing)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    EventLog log;
    RecordingConnectionListener listener("app", log);
    Client client;
    ASSERT_NO_FATAL_FAILURE(ConnectAndQuit(client, instrument, listener));
    // Waits for the client to finish closing by itself, so that the explicit Close below meets a
    // closed client. That second close must notify nobody again and must not send Remove to an
    // instrument that has quit.
    ASSERT_TRUE(log.WaitFor("app closed"));
    client.Close();

    EXPECT_EQ(log.Count("app disconnected"), 1);
    EXPECT_EQ(log.Count("app closed"), 1);
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 0);
    client.RemoveConnectionListener(&listener);
}

TEST(ClientClose, RemovingAListenerWaitsForItsCallInProgressOnTheClientsThread)
{
    // The listener is told of the instrument's quit on the client's own thread and stays inside the call until the
    // removal on the test thread has returned or sleeps in a wait: a removal that does not wait returns while the
    // call still runs.
    struct BlockingListener : Orvane::Client::ConnectionListener
    {
        void ConnectedToServer(Client*) override {}
        void DisconnectedFromServer(Client*) override
        {
            entered = true;
            // Keeps the callback from looking at the test thread too early. That thread sleeps
            // while it polls for "entered", and this sleep would otherwise be taken for the wait
            // inside the removal.
            while(!removing)
                std::this_thread::yield();
            // Ends in one of two ways: the removal has wrongly returned already, or the test
            // thread sleeps, which here means it is waiting in the removal. Only then does the
            // callback finish and let a waiting removal go on.
            while(!removalReturned && ThreadState(remover) != 'S')
                std::this_thread::yield();
            returned = true;
        }
        void ClientClosed(Client*) override {}
        void SynthRunningChanged(Client*) override {}

        // The kernel's id of the thread that constructs the listener, which is the test thread.
        // ThreadState needs this id, as entries under /proc/self/task are named after it and not
        // after the pthread handle.
        pid_t remover = (pid_t) syscall(SYS_gettid);
        std::atomic<bool> entered{false}, removing{false}, removalReturned{false}, returned{false};
    } listener;
    Instrument instrument(Orvane::API::GetZeroMQContext());
    Client client;
    ASSERT_NO_FATAL_FAILURE(ConnectAndQuit(client, instrument, listener));
    // Bounds the wait, so that a quit that never arrives fails the test after 30 seconds and does
    // not hang it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(!listener.entered && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(listener.entered) << "the quit was never told";
    listener.removing = true;
    client.RemoveConnectionListener(&listener);
    // Read before removalReturned is set. Setting that flag lets a callback that is still running
    // finish and set "returned", which would hide a removal that had not waited.
    const bool callEndedFirst = listener.returned;
    listener.removalReturned = true;
    EXPECT_TRUE(callEndedFirst) << "the removal returned while the listener was being called";
    client.Close();
}

// The instrument's quit and the application's Close race for the same sockets: exactly one of them closes.
TEST(ClientClose, RacingQuitAndCloseCloseOnce)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    EventLog log;
    RecordingConnectionListener listener("app", log);
    Client client;
    UseShortTiming(client);
    client.AddConnectionListener(&listener);
    for(int round = 1; round <= 10; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
        // The instrument is the same in all rounds and its subscription count keeps growing, so
        // round n waits for n subscriptions. The log counts below grow in the same way.
        ASSERT_TRUE(instrument.WaitForSubscriptions(round));
        instrument.PublishQuit();
        // Moves the Close by 300 microseconds per round, from 300 up to 3000, so that it meets the
        // arriving quit at different points. Whichever side wins, the round must add exactly one
        // "disconnected" and one "closed".
        std::this_thread::sleep_for(std::chrono::microseconds(round * 300));
        client.Close();
        ASSERT_TRUE(log.WaitFor("app closed", round));
        EXPECT_EQ(log.Count("app disconnected"), round);
        EXPECT_EQ(log.Count("app closed"), round);
        EXPECT_FALSE(client.IsConnected());
    }
    client.RemoveConnectionListener(&listener);
}

// A notification listener that never returns must not hold Close for longer than the close wait.
TEST(ClientClose, WaitsForABlockedPollThreadOnlyAsLongAsTheCloseWait)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    EventLog log;
    Client client;
    UseShortTiming(client);
    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    ASSERT_TRUE(instrument.WaitForSubscriptions(1));

    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool released = false;
    RecordingMessageListener blocking("blocking", log);
    // Runs on the client's poll thread and holds it until the test releases the gate, so the
    // thread cannot notice that Close wants it to end.
    blocking.onMessage = [&]
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait(lock, [&] { return released; });
    };
    client.AddServerMessageListener(9, &blocking);
    instrument.Publish(ValueChanged(9));
    // The line appears while the gate is still shut, so the listener writes it before it calls
    // onMessage. From here on the poll thread is held up in this listener.
    ASSERT_TRUE(log.WaitFor("blocking 41 Client"));

    // Has to return although the poll thread is stuck. Remove still goes out, because sending it
    // does not need that thread.
    client.Close();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 1);

    {
        std::lock_guard<std::mutex> lock(gateMutex);
        released = true;
    }
    gateChanged.notify_all();
    // The poll thread finds the connection closed and ends; a new connection starts a new one.
    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    EXPECT_TRUE(client.IsThreadRunning());
}

// ZeroMQ aborts the process at the first socket of a context that asks for a scheduling policy the system
// refuses; an ordinary user may not use real-time scheduling, so the context must not ask for it there.
TEST(ZmqContext, WorksForAnUnprivilegedUser)
{
    // The check runs in a child process because an abort inside ZeroMQ would end the whole test
    // program. The child leaves through _exit, so that it neither runs the remaining tests nor the
    // exit handlers it inherited.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if(child == 0)
    {
        // Only a child running as root has privileges to give up. The group ids go first, since a
        // process that is no longer root may not change them. Exit code 3 means that the change
        // failed, 4 that the message did not arrive intact, and 5 that an exception was thrown.
        if(geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(3);
        int code = 0;
        try
        {
            // A context of the child's own. The process-wide one cannot be used after a fork,
            // because its I/O threads exist only in the parent. Creating the sockets below is what
            // starts this context's threads and so brings up the scheduling policy.
            Orvane::API::ZmqContext context;
            zmq::socket_t server(context.GetContext(), zmq::socket_type::pair);
            zmq::socket_t peer(context.GetContext(), zmq::socket_type::pair);
            server.bind("inproc://unprivileged");
            peer.connect("inproc://unprivileged");
            peer.send(zmq::str_buffer("x"), zmq::send_flags::none);
            zmq::message_t received;
            code = server.recv(received) && received.to_string() == "x" ? 0 : 4;
        }
        catch(...)
        {
            code = 5;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An abort ends the child by a signal and not by an exit code, so this is the assertion that
    // fails when the context asks for a policy the system refuses.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// In-process endpoints connect only within one context, so two callers that got different contexts
// could not reach each other.
TEST(ZmqContext, IsOneContextForTheProcess)
{
    EXPECT_EQ(&Orvane::API::GetZeroMQContext(), &Orvane::API::GetZeroMQContext());
}

namespace
{

/** A connected client with a recording connection listener, on an instrument that pings every 100 ms. */
class ClientPublish : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registered before connecting, so that the log holds the connection's whole life. SetUp
        // itself does not connect, because several tests first change the timing or the ping
        // interval and then call Connect.
        client.AddConnectionListener(&connectionListener);
        UseShortTiming(client);
    }

    void TearDown() override
    {
        // Closing comes before the removal, so that the listener still hears the close. In tests
        // where the client has already closed by itself, this call has nothing left to do.
        client.Close();
        client.RemoveConnectionListener(&connectionListener);
    }

    void Connect()
    {
        ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
        // The tests publish right after this call, and whatever went out before the subscription
        // was in place would not arrive.
        ASSERT_TRUE(instrument.WaitForSubscriptions(1));
    }

    // Publishes a marker for an object of its own and waits until it was dispatched: everything published
    // before it has been handled by then.
    void Sync()
    {
        RecordingMessageListener syncListener("sync", log);
        client.AddServerMessageListener(999, &syncListener);
        // Log lines are never cleared, so the nth Sync waits for the nth "sync" line; waiting for
        // just one would return at once from the second call on. Publications keep their order on
        // the stream and are dispatched by a single thread, so the marker's line proves that
        // earlier ones are done.
        ++marker;
        instrument.Publish(ValueChanged(999));
        ASSERT_TRUE(log.WaitFor("sync 41 Client", marker));
        client.RemoveServerMessageListener(999, &syncListener);
    }

    Instrument instrument{Orvane::API::GetZeroMQContext()};
    EventLog log;
    RecordingConnectionListener connectionListener{"app", log};
    // Declared after the instrument, the log and the listener, so that it is destroyed before
    // them. Its thread may use all three until it has ended.
    Client client;
    int marker = 0; // syncs so far
};

} // namespace

TEST_F(ClientPublish, NotificationsReachTheListenersOfTheirObjectOnTheClientThread)
{
    Connect();
    RecordingMessageListener first("first", log);
    RecordingMessageListener second("second", log);
    RecordingMessageListener other("other", log);
    client.AddServerMessageListener(5, &first);
    client.AddServerMessageListener(5, &second);
    client.AddServerMessageListener(5, &first); // once only
    client.AddServerMessageListener(6, &other);

    instrument.Publish(ValueChanged(5));
    instrument.Publish(ValueChanged(7)); // nobody listens
    Sync();

    EXPECT_EQ(log.Count("first 41 Client"), 1);
    EXPECT_EQ(log.Count("second 41 Client"), 1);
    EXPECT_EQ(log.Count("other 41 Client"), 0);
    const auto lines = log.Lines();
    // The counts above have shown that both lines exist, so comparing the positions compares real
    // entries. Listeners of the same object are called in the order of their registration, and the
    // repeated registration of "first" changes nothing.
    const auto firstAt = std::find(lines.begin(), lines.end(), "first 41 Client");
    const auto secondAt = std::find(lines.begin(), lines.end(), "second 41 Client");
    EXPECT_LT(firstAt, secondAt);
}

// The first listener takes itself off the list while the client is going through it. The one
// behind it must not be skipped, so of two messages "leaving" sees one and "staying" sees both.
TEST_F(ClientPublish, ListenerMayRemoveItselfDuringDispatch)
{
    Connect();
    RecordingMessageListener leaving("leaving", log);
    RecordingMessageListener staying("staying", log);
    leaving.onMessage = [&] { client.RemoveServerMessageListener(5, &leaving); };
    client.AddServerMessageListener(5, &leaving);
    client.AddServerMessageListener(5, &staying);

    instrument.Publish(ValueChanged(5));
    instrument.Publish(ValueChanged(5));
    Sync();

    EXPECT_EQ(log.Count("leaving 41 Client"), 1);
    EXPECT_EQ(log.Count("staying 41 Client"), 2);
}

// Unlike in the previous test, no other listener remains, so the list of object 5 runs empty
// during its own dispatch. The total of 2 is one call before the removal and one after registering
// again; a leftover entry would make it 3.
TEST_F(ClientPublish, LastListenerLeavingEndsItsRegistration)
{
    Connect();
    RecordingMessageListener leaving("leaving", log);
    leaving.onMessage = [&] { client.RemoveServerMessageListener(5, &leaving); };
    client.AddServerMessageListener(5, &leaving);

    instrument.Publish(ValueChanged(5));
    Sync();
    // Registered again after the dispatch had compacted the list: called once more, not twice.
    leaving.onMessage = nullptr;
    client.AddServerMessageListener(5, &leaving);
    instrument.Publish(ValueChanged(5));
    Sync();

    EXPECT_EQ(log.Count("leaving 41 Client"), 2);
}

TEST_F(ClientPublish, BadFramesAndFailingListenersDoNotStopTheStream)
{
    Connect();
    RecordingMessageListener failing("failing", log);
    RecordingMessageListener after("after", log);
    failing.onMessage = [] { throw std::runtime_error("listener failed"); };
    client.AddServerMessageListener(5, &failing);
    client.AddServerMessageListener(5, &after);

    // Each of the three bytes has the continuation bit of a protobuf varint set, so the first tag
    // never ends and parsing fails. The empty frame does parse, as a message with no field set.
    // The client must survive both and go on to the next frame.
    instrument.PublishRaw(std::string("\xff\xff\xff", 3));
    instrument.PublishRaw("");
    instrument.Publish(ValueChanged(5));
    instrument.Publish(ValueChanged(5));
    Sync();

    EXPECT_EQ(log.Count("failing 41 Client"), 2);
    EXPECT_EQ(log.Count("after 41 Client"), 2);
    EXPECT_TRUE(client.IsConnected());
}

// An exception thrown by one listener is the concern of the test above; here it is about routing.
// Messages that belong to the connection as a whole go to connection listeners or to nobody, but
// not to object listeners.
TEST_F(ClientPublish, SynthStateReachesConnectionListenersAndCheckpointsNobody)
{
    Connect();
    RecordingMessageListener object("object", log);
    // Neither message below sets an object id, so reading it yields 0. A listener for object 0
    // would therefore catch them if they were handed out by id like other notifications.
    client.AddServerMessageListener(0, &object);

    VelkProtocolMessage::ServerPublishMessage stopped;
    stopped.mutable_synth_running_changed()->set_running(false);
    VelkProtocolMessage::ServerPublishMessage checkpoint;
    checkpoint.mutable_checkpoint()->set_checkpoint_id(3);
    instrument.Publish(stopped);
    instrument.Publish(checkpoint);
    Sync();

    EXPECT_EQ(log.Count("app synth stopped"), 1);
    EXPECT_FALSE(client.IsSynthRunning());
    // Looks for lines that begin with "object", the name given to that listener, whatever follows
    // it.
    for(const std::string& line : log.Lines())
        EXPECT_EQ(line.rfind("object", 0), std::string::npos) << line;
}

TEST_F(ClientPublish, MixerFeedbackReachesItsListeners)
{
    Connect();
    // Writes the ids into one line in the order received, so the ids 12 and 40 give "feedback 12
    // 40". One comparison then checks content, order and number.
    struct FeedbackListener : Orvane::RemotePerformanceMixerFeedback::Listener
    {
        EventLog& log;
        explicit FeedbackListener(EventLog& log) : log(log) {}
        void MixerFeedbackReceived(const std::vector<int64_t>& ids) override
        {
            std::string line = "feedback";
            for(int64_t id : ids)
                line += " " + std::to_string(id);
            log.Add(line);
        }
    } listener(log);
    Orvane::RemotePerformanceMixerFeedback feedback(&client);
    feedback.AddListener(&listener);

    VelkProtocolMessage::ServerPublishMessage message;
    // The feedback proxy listens on object id 1, so the message needs this id to reach it.
    message.set_object_id(1);
    message.mutable_performance_mixer_feedback()->add_feedback_object_id(12);
    message.mutable_performance_mixer_feedback()->add_feedback_object_id(40);
    instrument.Publish(message);
    instrument.Publish(ValueChanged(1)); // another case on the same id is ignored

    EXPECT_TRUE(log.WaitFor("feedback 12 40"));
    Sync();
    EXPECT_EQ(log.Count("feedback 12 40"), 1);
    feedback.RemoveListener(&listener);
}

// The client's own thread notices the quit and carries out the close, listener calls included.
// Remove is left out, because the instrument has announced that it is going.
TEST_F(ClientPublish, QuitNoticeClosesWithoutRemove)
{
    Connect();
    instrument.PublishQuit();

    ASSERT_TRUE(log.WaitFor("app closed"));
    EXPECT_EQ(connectionListener.CloseThread(), "Client");
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 0);
}

TEST_F(ClientPublish, ThreeEmptyPollsInARowClose)
{
    Client::Timing timing = ShortTiming();
    // Replaces the timing from SetUp, and must do so before Connect. With no pings and 20 ms per
    // poll, three empty polls are over in about 60 ms and the client takes the instrument for
    // gone.
    timing.pollIntervalMs = 20;
    client.SetTiming(timing);
    instrument.SetPingInterval(0);
    Connect();

    ASSERT_TRUE(log.WaitFor("app closed"));
    EXPECT_EQ(connectionListener.CloseThread(), "Client");
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 0);
}

namespace
{
// The clock of the ping timeout in the tests below: it moves only when a test moves it.
std::atomic<double> testNowMs{0.0};

double TestNow()
{
    return testNowMs.load();
}

VelkProtocolMessage::ServerPublishMessage Ping()
{
    VelkProtocolMessage::ServerPublishMessage ping;
    // Calling the mutable accessor is enough: it marks the submessage as present, although it has
    // no content to set.
    ping.mutable_server_ping();
    return ping;
}

/** At the second empty poll in a row, publishes a ping and makes the next poll wait for it as long as it takes. */
class PingAtSecondEmptyPoll : public Client::EmptyPollObserver
{
public:
    // The observer outlives the tests, so the counters are reset here for each use. It has to be
    // attached before the client is given the observer, since the callback needs both pointers.
    void Attach(Client& pinged, Instrument& pinging)
    {
        std::lock_guard<std::mutex> lock(mutex);
        client = &pinged;
        instrument = &pinging;
        pings = 0;
        mostInARow = 0;
    }

    void EmptyPoll(int emptyInARow) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        mostInARow = std::max(mostInARow, emptyInARow);
        // Acts only at exactly two, one short of the three empty polls that close the connection.
        // Each run of empty polls therefore brings one ping.
        if(emptyInARow != 2 || client == nullptr)
            return;
        Client::Timing timing = client->GetTiming();
        // The next poll now lasts up to an hour, so it can end only with a message. With the short
        // interval, a machine too slow to deliver the ping within it would produce the third empty
        // poll and close the connection.
        timing.pollIntervalMs = 3600000;
        client->SetTiming(timing);
        instrument->Publish(Ping());
        ++pings;
        changed.notify_all();
    }

    bool WaitForPings(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Counts from the last Attach and accepts more pings than asked for, so a ping that came
        // before this call is not missed. After 60 seconds it gives up and returns false.
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return pings >= count; });
    }

    int MostInARow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return mostInARow;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    // Neither object is owned; Attach points them at the client and instrument of the running
    // test.
    Client* client = nullptr;
    Instrument* instrument = nullptr;
    int pings = 0;
    int mostInARow = 0;
};

// Outlives every client that may still call it.
PingAtSecondEmptyPoll pingAtSecondEmptyPoll;

} // namespace

TEST_F(ClientPublish, PingsKeepTheConnectionOpen)
{
    // The test's clock passes the ping timeout; polls long enough that none is empty meanwhile.
    Client::Timing timing = ShortTiming();
    // An hour per poll rules out a close by empty polls, so in this test only the ping timeout
    // could close the connection.
    timing.pollIntervalMs = 3600000;
    timing.pingTimeoutMs = 1000.0;
    timing.livenessClock = &TestNow;
    client.SetTiming(timing);
    instrument.SetPingInterval(0);
    Connect();

    // Six ping timeouts pass in steps of three quarters of one, each followed by a ping seen handled.
    const double connectedAt = testNowMs.load();
    for(int step = 1; step <= 8; ++step)
    {
        // Eight steps of 750 ms add up to 6000 ms, six times the timeout of 1000 ms. At each step
        // the last ping is 750 ms old, which is still in time. If pings did not restart the
        // timeout, step 2 would be at 1500 ms and the client would close.
        testNowMs.store(testNowMs.load() + 750.0);
        instrument.Publish(Ping());
        Sync();
        ASSERT_TRUE(client.IsConnected()) << "after step " << step;
    }
    std::cout << "open " << testNowMs.load() - connectedAt << " ms of the client's clock after connecting, "
              << "ping timeout 1000 ms" << std::endl;
    EXPECT_EQ(log.Count("app closed"), 0);
}

TEST_F(ClientPublish, PingsFillThePolls)
{
    Client::Timing timing = ShortTiming();
    timing.pollIntervalMs = 20;
    timing.livenessClock = &TestNow; // still: only the empty-poll rule can close
    client.SetTiming(timing);
    instrument.SetPingInterval(0);
    // Attached before the observer is installed and before Connect, so that the very first empty
    // polls are already counted.
    pingAtSecondEmptyPoll.Attach(client, instrument);
    client.SetEmptyPollObserver(&pingAtSecondEmptyPoll);
    Connect();

    for(int round = 1; round <= 3; ++round)
    {
        ASSERT_TRUE(pingAtSecondEmptyPoll.WaitForPings(round)) << "round " << round;
        Sync(); // the ping after two empty polls was handled
        // Puts back the 20 ms interval that the observer replaced. The client may already be
        // inside an hour-long poll begun with the old value, which is why a further message has to
        // wake it.
        client.SetTiming(timing);
        Sync(); // wakes the long poll: short polls count from here
    }
    client.SetEmptyPollObserver(nullptr);
    std::cout << "at most " << pingAtSecondEmptyPoll.MostInARow() << " empty polls in a row, 3 pings" << std::endl;

    EXPECT_TRUE(client.IsConnected());
    // The maximum is exactly two: two empty polls came before a ping, and a handled message
    // started the count afresh. A count that was not reset would have reached three and closed the
    // connection in the second round.
    EXPECT_EQ(pingAtSecondEmptyPoll.MostInARow(), 2);
    EXPECT_EQ(log.Count("app closed"), 0);
}

TEST_F(ClientPublish, MessageLongAfterTheLastPingCloses)
{
    Client::Timing timing = ShortTiming();
    timing.pollIntervalMs = 1000; // no empty-poll close meanwhile
    // This test keeps the client's real clock. The pause of 120 ms is longer than the timeout of
    // 50 ms and much shorter than one poll of 1000 ms, so the message itself is what makes the
    // client notice the silence.
    timing.pingTimeoutMs = 50.0;
    client.SetTiming(timing);
    instrument.SetPingInterval(0);
    Connect();
    RecordingMessageListener late("late", log);
    client.AddServerMessageListener(5, &late);

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    instrument.Publish(ValueChanged(5));

    ASSERT_TRUE(log.WaitFor("app closed"));
    // The age of the last ping is checked before a message is handed out, so the message that
    // reveals the timeout does not reach its listener.
    EXPECT_EQ(log.Count("late 41 Client"), 0);
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 0);
}

// Message listeners belong to one connection: after Close and a new Connect the old registration
// is gone. Connection listeners are different and stay, as the test with racing closes shows by
// adding its listener once for ten rounds.
TEST_F(ClientPublish, CloseEndsTheRegistrations)
{
    Connect();
    RecordingMessageListener listener("listener", log);
    client.AddServerMessageListener(5, &listener);
    client.Close();
    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    // The instrument has seen the first connection's subscription already, so the new one is the
    // second.
    ASSERT_TRUE(instrument.WaitForSubscriptions(2));

    instrument.Publish(ValueChanged(5));
    Sync();

    EXPECT_EQ(log.Count("listener 41 Client"), 0);
}

namespace
{
// Connecting leaves requests of other services in the log. Keeping only EventService, in the order
// received, lets tests index from their own first request.
std::vector<Instrument::LoggedRequest> EventRequests(const Instrument& instrument)
{
    std::vector<Instrument::LoggedRequest> events;
    for(const auto& request : instrument.Requests())
        if(request.service == "EventService")
            events.push_back(request);
    return events;
}

class RemoteEventManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The handlers are installed before connecting, so that the instrument can answer events
        // from the first one on.
        TestInstrument::InstallEventService(instrument);
        ClientTest::UseShortTiming(client);
        ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    }

    Instrument instrument{Orvane::API::GetZeroMQContext()};
    Client client;
};
} // namespace

TEST_F(RemoteEventManagerTest, SendsNotesAndRawMidiWithTheirFields)
{
    Orvane::EventManagerBase& events = *client.GetEventManager();
    const unsigned char midi[] = {0xB0, 0x00, 0x7F}; // a zero byte inside must travel too

    events.NoteOn(1, 60, 100);
    events.NoteOff(2, 61, 0);
    events.RawMidiMessage(midi, 3);

    // The log can be read without waiting, because each of the three calls returns only after its
    // reply, by which time the request has been logged.
    const auto requests = EventRequests(instrument);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "NoteOn");
    VelkProtocolMessage::NoteOnRequest on;
    ASSERT_TRUE(on.ParseFromString(requests[0].payload));
    EXPECT_EQ(on.channel(), 1);
    EXPECT_EQ(on.note(), 60);
    EXPECT_EQ(on.velocity(), 100);

    EXPECT_EQ(requests[1].method, "NoteOff");
    VelkProtocolMessage::NoteOffRequest off;
    ASSERT_TRUE(off.ParseFromString(requests[1].payload));
    EXPECT_EQ(off.channel(), 2);
    EXPECT_EQ(off.note(), 61);
    EXPECT_EQ(off.velocity(), 0);

    EXPECT_EQ(requests[2].method, "RawMidiMessage");
    VelkProtocolMessage::RawMidiMessageRequest raw;
    ASSERT_TRUE(raw.ParseFromString(requests[2].payload));
    // The length is given explicitly, since a string built from the literal alone would stop at
    // the zero byte and hold just one character.
    EXPECT_EQ(raw.midi_message(), std::string("\xB0\x00\x7F", 3));
}

TEST_F(RemoteEventManagerTest, WaitsForTheReply)
{
    std::atomic<bool> answered{false};
    instrument.SetTypedHandler<VelkProtocolMessage::NoteOnRequest, VelkProtocolMessage::NoteOnResponse>(
        "EventService", "NoteOn",
        [&](const VelkProtocolMessage::NoteOnRequest&)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Set only after a pause of 100 ms on the instrument's side. A NoteOn that merely sent
            // its request would return long before and find the flag still false.
            answered = true;
            return VelkProtocolMessage::NoteOnResponse();
        });

    client.GetEventManager()->NoteOn(0, 64, 90);

    EXPECT_TRUE(answered.load());
}

// The event calls return nothing, so a failure can only be ignored. Each of the three meets
// another kind: a refusal, no answer, and an error header. The total of 3 shows that none was
// repeated and that a failure does not block the events after it.
TEST_F(RemoteEventManagerTest, IgnoresRefusalsAndFailedRequests)
{
    VelkProtocolMessage::NoteOnResponse refused;
    refused.set_result(VelkProtocolMessage::RESULT_GENERIC_FAILURE);
    instrument.SetTypedHandler<VelkProtocolMessage::NoteOnRequest, VelkProtocolMessage::NoteOnResponse>(
        "EventService", "NoteOn", [&](const VelkProtocolMessage::NoteOnRequest&) { return refused; });
    client.SetRpcDeadlines(200, 4000);
    instrument.ScriptFault("EventService", "NoteOff", Fault{FaultKind::Drop});
    instrument.ScriptFault("EventService", "RawMidiMessage", Fault{FaultKind::ErrorHeader});
    const unsigned char midi[] = {0xF8};

    client.GetEventManager()->NoteOn(0, 60, 1);        // answered not OK
    client.GetEventManager()->NoteOff(0, 60, 1);       // never answered: ends at the deadline
    client.GetEventManager()->RawMidiMessage(midi, 1); // answered with an error

    EXPECT_EQ(EventRequests(instrument).size(), 3u);
}

// A negative length and a null pointer with a positive length are stopped in the client. A valid
// pointer with length 0 goes out as an empty message, so just one of the three calls is logged.
TEST_F(RemoteEventManagerTest, SendsNothingForAnImpossibleLength)
{
    const unsigned char midi[] = {0x90, 0x3C, 0x40};
    client.GetEventManager()->RawMidiMessage(midi, -1);
    client.GetEventManager()->RawMidiMessage(nullptr, 3);
    client.GetEventManager()->RawMidiMessage(midi, 0); // an empty message is still a message

    const auto requests = EventRequests(instrument);
    ASSERT_EQ(requests.size(), 1u);
    VelkProtocolMessage::RawMidiMessageRequest raw;
    ASSERT_TRUE(raw.ParseFromString(requests[0].payload));
    EXPECT_TRUE(raw.midi_message().empty());
}

// The event manager already exists before any connection, so an application may keep the pointer
// early. Its calls then have nowhere to go and must simply return; the test passes if they do.
TEST(RemoteEventManager, BeforeTheFirstConnectSendsNothing)
{
    Client client;
    client.GetEventManager()->NoteOn(0, 60, 100);
    client.GetEventManager()->NoteOff(0, 60, 100);
    const unsigned char midi[] = {0xF8};
    client.GetEventManager()->RawMidiMessage(midi, 1);
    SUCCEED();
}

using Orvane::Object;
using Orvane::ParameterValue;
using ObjectPtr = boost::intrusive_ptr<Object>;

namespace
{
using RemoteObjectTest = RemoteObjectFixture;

// Answers SetValue without applying or publishing it, so that a test decides when the value is reported.
void HoldBackValueChanges(TestInstrument::Instrument& instrument)
{
    // Takes the place of the handler that would change the tree. From then on a value notification
    // appears only when the test calls SetValueAndPublish.
    instrument.SetTypedHandler<VelkProtocolMessage::SetValueRequest, VelkProtocolMessage::SetValueResponse>(
        "ObjectService", "SetValue",
        [](const VelkProtocolMessage::SetValueRequest&)
        {
            VelkProtocolMessage::SetValueResponse response;
            response.set_result(VelkProtocolMessage::RESULT_OK);
            return response;
        });
}

class DescriptorListener : public Orvane::ParameterDescriptor::Listener
{
public:
    explicit DescriptorListener(EventLog& log) : log(log) {}
    void ParameterDescriptorChanged(const Orvane::ParameterDescriptor*) override
    {
        // The name of the calling thread is part of the line, so waiting for "descriptor changed
        // Client" also checks that the call came on the client's thread.
        log.Add("descriptor changed " + CurrentThreadName());
    }

private:
    EventLog& log;
};

class UndoListener : public Orvane::ChangeBroadcaster::Listener
{
public:
    explicit UndoListener(EventLog& log) : log(log) {}
    void ChangeBroadcasterChanged(Orvane::ChangeBroadcaster*) override { log.Add("undo " + CurrentThreadName()); }

private:
    EventLog& log;
};
} // namespace

// The digest carries the value 64 together with its text, so converting the current value needs no
// request. Any other value is converted by the instrument if need be; 500 lies above the maximum
// of 127 and gives "Invalid". Osc has no value at all.
TEST_F(RemoteObjectTest, ValueIsReadFromTheDigestAndTextServedFromTheCache)
{
    const ObjectPtr object = client.GetObjectInternal((uint64_t) pitch);
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->HasValue());
    EXPECT_EQ(object->GetValue(), ParameterValue::Int32(64));
    EXPECT_EQ(object->ConvertValueToText(object->GetValue()), "v64");
    EXPECT_EQ(Requests("ParameterDescriptorService", "ConvertValueToText"), 0);
    EXPECT_EQ(object->ConvertValueToText(ParameterValue::Int32(3)), "v3"); // another value: asked
    EXPECT_EQ(object->ConvertValueToText(ParameterValue::Int32(500)), "Invalid");
    EXPECT_EQ(object->GetParameterDescriptor()->GetMaxValue(), 127);
    EXPECT_FALSE(client.GetObjectInternal((uint64_t) osc)->HasValue());
}

// SetValue only sends, and the cached value follows the instrument's notification. A value equal
// to the last one sent or reported is not sent. Here 7 is sent, 7 is dropped, 7 is reported, 7 is
// dropped again, 9 is reported and 7 is sent, which makes two requests.
TEST_F(RemoteObjectTest, SetValueSendsWithoutWaitingAndSuppressesRepeats)
{
    HoldBackValueChanges(instrument);
    const ObjectPtr object = client.GetObjectInternal((uint64_t) level);
    ASSERT_TRUE(object);
    RecordingObjectListener listener("level", log);
    object->AddListener(&listener);

    object->SetValue(ParameterValue::Int32(7), Object::UserEdit);
    object->SetValue(ParameterValue::Int32(7), Object::UserEdit); // equal to the last value sent
    ASSERT_TRUE(instrument.WaitForRequests("ObjectService", "SetValue", 1));
    EXPECT_EQ(object->GetValue(), ParameterValue::Int32(100)); // unchanged until reported

    tree.SetValueAndPublish(level, 7);
    ASSERT_TRUE(log.WaitFor("level value 7 Client"));
    EXPECT_EQ(object->GetValue(), ParameterValue::Int32(7));
    EXPECT_EQ(object->ConvertValueToText(object->GetValue()), "v7");
    object->SetValue(ParameterValue::Int32(7), Object::UserEdit); // equal to the reported value
    tree.SetValueAndPublish(level, 9);
    ASSERT_TRUE(log.WaitFor("level value 9 Client"));
    object->SetValue(ParameterValue::Int32(7), Object::UserEdit); // differs from the report: sent again
    ASSERT_TRUE(instrument.WaitForRequests("ObjectService", "SetValue", 2));
    Sync();
    EXPECT_EQ(Requests("ObjectService", "SetValue"), 2);

    // A text value equal in characters to another kind still differs.
    object->SetValue(ParameterValue::String("7"), Object::Internal);
    ASSERT_TRUE(instrument.WaitForRequests("ObjectService", "SetValue", 3));

    VelkProtocolMessage::SetValueRequest sent;
    ASSERT_TRUE(sent.ParseFromString(instrument.Requests().back().payload));
    EXPECT_EQ(sent.object_path().id(), level);
    EXPECT_EQ(sent.change_type(), VelkProtocolMessage::OBJECT_CHANGED_INTERNALLY);
    object->RemoveListener(&listener);
}

TEST_F(RemoteObjectTest, SetValueAndWaitReturnsOnceTheInstrumentAnswered)
{
    const ObjectPtr object = client.GetObjectInternal((uint64_t) level);
    // SetValueAndWait is called through the remote proxy type, hence the cast from the general
    // object.
    auto* remote = dynamic_cast<Orvane::RemoteObject*>(object.get());
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->SetValueAndWait(ParameterValue::Int32(5), Object::Internal));
    EXPECT_EQ(Requests("ObjectService", "SetValue"), 1);
    // The tree can be read at once: the call returned only after the instrument had applied the
    // value and answered.
    EXPECT_EQ(tree.ValueOf(level), 5);

    // An object without a value sends nothing; a refusal is false.
    EXPECT_FALSE(dynamic_cast<Orvane::RemoteObject*>(client.GetObjectInternal((uint64_t) osc).get())
                     ->SetValueAndWait(ParameterValue::Int32(1), Object::Internal));
    // From here on the instrument refuses every value. The refused call still counts as a request,
    // the one for the object without a value does not, so the total is 2.
    instrument.SetTypedHandler<VelkProtocolMessage::SetValueRequest, VelkProtocolMessage::SetValueResponse>(
        "ObjectService", "SetValue",
        [](const VelkProtocolMessage::SetValueRequest&)
        {
            VelkProtocolMessage::SetValueResponse response;
            response.set_result(VelkProtocolMessage::RESULT_NO_OBJECT);
            return response;
        });
    EXPECT_FALSE(remote->SetValueAndWait(ParameterValue::Int32(6), Object::Internal));
    EXPECT_EQ(Requests("ObjectService", "SetValue"), 2);
}

TEST_F(RemoteObjectTest, ChildrenAreCreatedRemovedAndRearranged)
{
    const ObjectPtr mixerProxy = client.GetObjectInternal((uint64_t) mixer);
    ASSERT_TRUE(mixerProxy);
    RecordingObjectListener listener("mixer", log);
    mixerProxy->AddListener(&listener);

    // The new children are already present when the call returns. The instrument's notification
    // about the same children comes later and must not add them a second time, so the count is
    // checked before and after it.
    EXPECT_EQ(mixerProxy->CreateChildObjectsAt(0, 3, Object::UserEdit), 3);
    EXPECT_EQ(mixerProxy->GetNumChildObjects(), 3);
    ASSERT_TRUE(log.WaitFor("mixer added 0 3 Client")); // the notification adds no duplicates
    EXPECT_EQ(mixerProxy->GetNumChildObjects(), 3);
    const std::vector<int64_t> ids = tree.ChildrenOf(mixer);
    std::vector<std::string> names;
    for(int i = 0; i < 3; ++i)
        names.push_back(mixerProxy->GetMutableChildObject(i)->GetName());

    // Entry i is the new position of the child now at index i: a moves to 2, b to 0 and c to 1.
    // Read the other way round, as the old index to take for each place, the list would give c a
    // b.
    mixerProxy->RearrangeChildObjects({2, 0, 1}, Object::UserEdit); // a b c -> b c a
    ASSERT_TRUE(log.WaitFor("mixer rearranged Client"));
    EXPECT_EQ(mixerProxy->GetMutableChildObject(0)->GetName(), names[1]);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(1)->GetName(), names[2]);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(2)->GetName(), names[0]);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(2)->GetParentObject(), mixerProxy.get());

    EXPECT_TRUE(mixerProxy->DeleteChildObjects(0, 2, Object::UserEdit));
    ASSERT_TRUE(log.WaitFor("mixer removed 0 2 Client"));
    ASSERT_EQ(mixerProxy->GetNumChildObjects(), 1);
    // The order was b c a, and deleting two from index 0 leaves a, the child that was created
    // first. Its id was noted before the children were rearranged.
    EXPECT_EQ(mixerProxy->GetMutableChildObject(0)->GetObjectID(), (uint64_t) ids[0]);
    EXPECT_FALSE(mixerProxy->DeleteChildObjects(5, 1, Object::UserEdit));
    mixerProxy->RemoveListener(&listener);
}

TEST_F(RemoteObjectTest, DescriptorsComeFromDigestsAndFollowChanges)
{
    // The range is 1 to 3 with only two texts. A text is found at the value minus the minimum, so
    // 1 gives "Sine" and 2 gives "Saw", while 3 has no entry and has to be asked for.
    const int64_t waveform = tree.AddDescriptor("Waveform", 1, 3, {"Sine", "Saw"});
    const int64_t shape = tree.AddObject(osc, "Shape", waveform, 1);
    const ObjectPtr object = client.GetObjectInternal((uint64_t) shape);
    ASSERT_TRUE(object);
    const Orvane::ParameterDescriptor* descriptor = object->GetParameterDescriptor();
    EXPECT_STREQ(descriptor->GetName(), "Waveform");
    EXPECT_EQ(descriptor->GetParameterType(), Orvane::ParameterDescriptor::StringList);
    // Requests are counted for the whole instrument, so this test compares with a starting count
    // and not with zero.
    const int asked = Requests("ParameterDescriptorService", "ConvertValueToText");
    EXPECT_EQ(descriptor->ConvertValueToText(ParameterValue::Int32(1)), "Sine");
    EXPECT_EQ(descriptor->ConvertValueToText(ParameterValue::Int32(2)), "Saw");
    EXPECT_EQ(Requests("ParameterDescriptorService", "ConvertValueToText"), asked);
    EXPECT_EQ(descriptor->ConvertValueToText(ParameterValue::Int32(3)), "v3"); // past the list: asked
    EXPECT_EQ(Requests("ParameterDescriptorService", "ConvertValueToText"), asked + 1);

    // Valid values are asked for until one list arrives, then answered from it.
    EXPECT_TRUE(descriptor->IsValidValue(ParameterValue::Int32(2)));
    EXPECT_FALSE(descriptor->IsValidValue(ParameterValue::Int32(3)));
    EXPECT_EQ(Requests("ParameterDescriptorService", "IsValidValue"), 2);
    std::vector<ParameterValue> valid;
    EXPECT_TRUE(descriptor->GetValidValues(valid));
    EXPECT_EQ(valid.size(), 1u);
    EXPECT_TRUE(descriptor->IsValidValue(ParameterValue::Int32(2)));
    EXPECT_EQ(Requests("ParameterDescriptorService", "IsValidValue"), 2);

    // A found modulation source is asked once, an unknown one each time.
    EXPECT_EQ(descriptor->GetModulationSourceObject((int) level)->GetObjectID(), (uint64_t) level);
    EXPECT_NE(descriptor->GetModulationSourceObject((int) level), nullptr);
    EXPECT_EQ(descriptor->GetModulationSourceObject(4444), nullptr);
    EXPECT_EQ(descriptor->GetModulationSourceObject(4444), nullptr);
    // Three requests for four lookups: one for the source that was found and then remembered, and
    // two for the unknown id, whose failure is not remembered.
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetModulationSourceObject"), 3);

    DescriptorListener listener(log);
    descriptor->AddListener(&listener);
    const int digests = Requests("ParameterDescriptorService", "GetDigest");
    // The minimum moves from 1 to 0, so the same text list now starts one value lower and "Sine"
    // belongs to 0. The proxy reads its digest again exactly once, before its listeners are told.
    tree.ChangeDescriptorRange(waveform, 0, 2);
    ASSERT_TRUE(log.WaitFor("descriptor changed Client"));
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetDigest"), digests + 1);
    EXPECT_EQ(descriptor->GetMinValue(), 0);
    EXPECT_EQ(descriptor->ConvertValueToText(ParameterValue::Int32(0)), "Sine");
    descriptor->GetModulationSourceObject((int) level); // the map was emptied
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetModulationSourceObject"), 4);
    descriptor->RemoveListener(&listener);
}

TEST_F(RemoteObjectTest, DescriptorReassignmentToAnUnknownIdKeepsTheProxyUsable)
{
    const ObjectPtr object = client.GetObjectInternal((uint64_t) level);
    ASSERT_TRUE(object);
    RecordingObjectListener listener("level", log);
    object->AddListener(&listener);
    VelkProtocolMessage::ServerPublishMessage message;
    // Published directly, because the descriptor id is one the tree does not have. The proxy must
    // not be left without a descriptor: it goes on having a value, converts it to "Invalid" and
    // reports a maximum of 0.
    message.set_object_id(level);
    message.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id(31337);
    instrument.Publish(message);
    ASSERT_TRUE(log.WaitFor("level descriptor Client"));
    EXPECT_TRUE(object->HasValue());
    EXPECT_EQ(object->ConvertValueToText(ParameterValue::Int32(1)), "Invalid");
    EXPECT_EQ(object->GetParameterDescriptor()->GetMaxValue(), 0);
    object->RemoveListener(&listener);
}

TEST_F(RemoteObjectTest, UndoAndRedoAreDrivenAndTheirStatusFollowed)
{
    const ObjectPtr synthProxy = client.GetObjectInternal((uint64_t) synth);
    const ObjectPtr pitchProxy = client.GetObjectInternal((uint64_t) pitch);
    ASSERT_TRUE(synthProxy && pitchProxy);
    Orvane::UndoManagerBase* undo = synthProxy->GetUndoManager();
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(pitchProxy->GetUndoManager(), undo); // one proxy per manager
    // Both objects lead to the same undo manager, so its status has been read only once.
    EXPECT_EQ(Requests("UndoService", "GetStatus"), 1);
    EXPECT_FALSE(undo->CanUndo());
    EXPECT_EQ(client.GetObjectInternal((uint64_t) level)->GetUndoManager(), nullptr);

    UndoListener undoListener(log);
    undo->AddChangeListener(&undoListener);
    RecordingObjectListener listener("pitch", log);
    pitchProxy->AddListener(&listener);

    // An edit by the user makes the instrument record an undo step. The client learns of it
    // through a notification to the manager's id, and so the cached status may be checked only
    // after the listener has been called.
    pitchProxy->SetValue(ParameterValue::Int32(70), Object::UserEdit);
    ASSERT_TRUE(log.WaitFor("undo Client"));
    ASSERT_TRUE(log.WaitFor("pitch value 70 Client"));
    EXPECT_TRUE(undo->CanUndo());
    EXPECT_TRUE(undo->IsDirty());
    EXPECT_EQ(undo->GetUndoDescription(), "Undo " + std::to_string(pitch));

    EXPECT_TRUE(undo->Undo());
    ASSERT_TRUE(log.WaitFor("pitch value 64 Client"));
    ASSERT_TRUE(log.WaitFor("undo Client", 2));
    EXPECT_FALSE(undo->CanUndo());
    EXPECT_TRUE(undo->CanRedo());
    EXPECT_TRUE(undo->Redo());
    // The first "pitch value 70" came from the edit, so the one caused by Redo is the second.
    ASSERT_TRUE(log.WaitFor("pitch value 70 Client", 2));
    EXPECT_FALSE(undo->Redo()); // nothing left to redo
    EXPECT_EQ(tree.ValueOf(pitch), 70);

    // Other notifications for the manager's id leave the cache alone; SetDirty is local.
    Sync();
    // Counted after a Sync, so that the notification from the last Redo is already included and is
    // not mistaken for an effect of the unrelated message published next.
    const int heard = log.Count("undo Client");
    instrument.Publish(ValueChanged(undoManager));
    Sync();
    EXPECT_EQ(log.Count("undo Client"), heard);
    undo->SetDirty();
    EXPECT_TRUE(undo->IsDirty());
    undo->RemoveChangeListener(&undoListener);
    pitchProxy->RemoveListener(&listener);
}

TEST_F(RemoteObjectTest, UndoManagerProxyIsReadAgainAfterItsLastHolderWent)
{
    {
        // The proxy lives only inside this block. Nothing else holds it or the undo manager it
        // brought along, so both can go once the block ends. The second GetStatus below proves
        // that the manager was read afresh.
        const ObjectPtr synthProxy = client.GetObjectInternal((uint64_t) synth);
        ASSERT_TRUE(synthProxy && synthProxy->GetUndoManager());
    }
    Sync(); // the released proxy is deleted after a poll round, and its undo manager with it
    Sync();
    const ObjectPtr again = client.GetObjectInternal((uint64_t) synth);
    ASSERT_TRUE(again && again->GetUndoManager());
    EXPECT_EQ(Requests("UndoService", "GetStatus"), 2);
}

TEST_F(RemoteObjectTest, UndoFailsWhenTheInstrumentDoesNotAnswer)
{
    client.SetRpcDeadlines(200, 200);
    // Obtains the manager by its id, without going through an object proxy. Without an answer Undo
    // must return false after its deadline and not claim success.
    auto manager = Orvane::RemoteUndoManager::GetRemoteUndoManager(&client, undoManager);
    instrument.ScriptFault("UndoService", "Undo", {TestInstrument::Instrument::FaultKind::Drop, 0, -1});
    EXPECT_FALSE(manager->Undo());
}

TEST_F(RemoteObjectTest, HumanReadableLocationCountsIndicesFromOne)
{
    const int64_t perf = tree.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "Perf");
    const int64_t slot = tree.AddObject(perf, "Slot");
    const int64_t three = tree.AddObject(slot, "3");
    const int64_t name = tree.AddObject(three, "Name");
    const ObjectPtr base = client.GetObjectInternal((uint64_t) perf);
    const ObjectPtr leaf = client.GetObjectInternal((uint64_t) name);
    ASSERT_TRUE(base && leaf);
    // The path below Perf is Slot, 3, Name. The name "3" is an index counted from zero and is
    // shown as 4, while other names stay as they are. In the opposite direction the base does not
    // lie above the object, so the result is empty.
    EXPECT_EQ(leaf->GetHumanReadableRelativeLocation(base.get()), "Slot: 4: Name");
    EXPECT_EQ(base->GetHumanReadableRelativeLocation(leaf.get()), "");
}

using Orvane::RemoteObject;

namespace
{
using ClientDirectory = RemoteObjectFixture;
} // namespace

// Whether an object is looked up by path, by id or through a relative, the same proxy comes back.
// Pointer comparisons show this, and unchanged request counts show that the cache was used.
TEST_F(ClientDirectory, LooksUpByPathAndIdAndCachesOneProxyPerId)
{
    const ObjectPtr root = client.GetObjectInternal(std::string("|"));
    ASSERT_TRUE(root);
    EXPECT_EQ(client.GetObjectInternal(std::string("")), root);
    EXPECT_EQ(root->GetFullPath(), "|");
    EXPECT_EQ(root->GetNumChildObjects(), 2);

    const ObjectPtr nested = client.GetObjectInternal(std::string("|Synth|Osc|Pitch"));
    ASSERT_TRUE(nested);
    EXPECT_STREQ(nested->GetName(), "Pitch");
    EXPECT_EQ(nested->GetObjectID(), (uint64_t) pitch);
    const int digests = Requests("ObjectService", "GetDigest");
    EXPECT_EQ(client.GetObjectInternal((uint64_t) pitch), nested);
    EXPECT_EQ(client.GetObjectInternal(std::string("|Synth|Osc|Pitch")), nested);
    EXPECT_EQ(Requests("ObjectService", "GetDigest"), digests); // served from the cache

    // By path through the directory: the id is always asked for, the proxy is the cached one.
    const int ids = Requests("ObjectService", "GetID");
    EXPECT_EQ(client.GetObjectFromDirectory(std::string("|Synth|Osc|Pitch")), nested);
    EXPECT_EQ(Requests("ObjectService", "GetID"), ids + 1);
    EXPECT_FALSE(client.GetObjectFromDirectory(std::string("|Nowhere")));
    EXPECT_EQ(Requests("ObjectService", "GetDigest"), digests); // id 0 asks for no digest
    EXPECT_FALSE(client.GetObjectInternal((uint64_t) 424242));

    // Children and parents come through the same lookups.
    Object* osc = nested->GetParentObject();
    ASSERT_NE(osc, nullptr);
    EXPECT_STREQ(osc->GetName(), "Osc");
    EXPECT_EQ(osc->GetMutableChildObject(0), nested.get());
    EXPECT_EQ(osc->GetMutableChildObjectByPath("Level"), osc->GetMutableChildObject(1));
    EXPECT_EQ(osc->GetMutableChildObject(-1), nullptr);
    // Osc has two children, Pitch and Level, so index 2 is one past the end and, like -1, gives
    // null.
    EXPECT_EQ(osc->GetMutableChildObject(2), nullptr);
}

TEST_F(ClientDirectory, BatchLookupAsksEachUncachedPathOnce)
{
    // Held for the whole test, because only a live proxy is found in the cache.
    const ObjectPtr mixerProxy = client.GetObjectInternal(std::string("|Mixer"));
    std::vector<ObjectPtr> objects;
    // Of the four paths one is cached and one occurs twice, so a single batch asks for two, in the
    // order of first appearance. The results keep the places of the request. An unknown path
    // leaves a null there and does not make the call fail.
    ASSERT_TRUE(client.GetObjects({"|Synth|Osc", "|Mixer", "|Synth|Osc", "|Unknown"}, objects));
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[1], mixerProxy);
    ASSERT_TRUE(objects[0]);
    EXPECT_EQ(objects[0], objects[2]);
    EXPECT_FALSE(objects[3]);

    const auto requests = instrument.Requests();
    int batches = 0;
    for(const auto& request : requests)
        if(request.service == "ObjectService" && request.method == "GetMultipleDigests")
        {
            ++batches;
            VelkProtocolMessage::GetMultipleDigestsRequest sent;
            ASSERT_TRUE(sent.ParseFromString(request.payload));
            ASSERT_EQ(sent.object_path_size(), 2);
            EXPECT_EQ(sent.object_path(0).path(), "|Synth|Osc");
            EXPECT_EQ(sent.object_path(1).path(), "|Unknown");
        }
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(client.GetObjectInternal(std::string("|Synth|Osc")), objects[0]);
}

// One deep request returns an object and everything below it, parents before children. The
// descriptors those objects need are then fetched together in one request, so none is read singly,
// and objects with the same descriptor share one proxy.
TEST_F(ClientDirectory, DeepLookupBuildsTheSubtreeAndPrefetchesDescriptors)
{
    std::vector<ObjectPtr> objects;
    ASSERT_TRUE(client.GetDeepObject("|Synth", objects));
    ASSERT_EQ(objects.size(), 4u); // Synth, Osc, Pitch, Level
    EXPECT_EQ(objects[3]->GetFullPath(), "|Synth|Osc|Level");
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Synth|Osc|Level")), objects[3].get());
    EXPECT_EQ(objects[2]->GetParameterDescriptor(), objects[3]->GetParameterDescriptor()); // one shared proxy
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetDigest"), 0);
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetMultipleDigests"), 1);
}

// Renaming an object in the middle of a path must change the path of each cached object below it
// and move its entry in the path map. The old path must then find nothing. "Synth2" checks that an
// object outside the renamed branch keeps its path.
TEST_F(ClientDirectory, RenameRepathsCachedDescendantsOnly)
{
    const int64_t deep = tree.AddObject(pitch, "Curve");
    const int64_t sibling = tree.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "Synth2");
    const ObjectPtr curve = client.GetObjectInternal((uint64_t) deep);
    const ObjectPtr synth2 = client.GetObjectInternal((uint64_t) sibling);
    const ObjectPtr oscProxy = client.GetObjectInternal((uint64_t) osc);
    ASSERT_TRUE(curve && synth2 && oscProxy);
    RecordingObjectListener listener("osc", log);
    oscProxy->AddListener(&listener);

    tree.Rename(osc, "Filter");
    ASSERT_TRUE(log.WaitFor("osc renamed Filter Client"));
    EXPECT_EQ(oscProxy->GetFullPath(), "|Synth|Filter");
    EXPECT_EQ(curve->GetFullPath(), "|Synth|Filter|Pitch|Curve");
    EXPECT_EQ(synth2->GetFullPath(), "|Synth2");
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Synth|Filter|Pitch|Curve")), curve.get());
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Synth|Osc|Pitch|Curve")), nullptr);
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Synth|Filter")), oscProxy.get());
    oscProxy->RemoveListener(&listener);
}

TEST_F(ClientDirectory, ReplacedChildDropsItsCachedDescendants)
{
    const ObjectPtr synthProxy = client.GetObjectInternal((uint64_t) synth);
    const ObjectPtr pitchProxy = client.GetObjectInternal((uint64_t) pitch);
    ASSERT_TRUE(synthProxy && pitchProxy);
    // Makes the parent create the proxy of its first child, so that there is a cached branch to
    // drop when that child is replaced.
    ASSERT_NE(synthProxy->GetMutableChildObject(0), nullptr);
    RecordingObjectListener listener("synth", log);
    synthProxy->AddListener(&listener);

    const int64_t replacement = tree.ReplaceChild(synth, 0, "Sampler");
    ASSERT_TRUE(log.WaitFor("synth child changed 0 Client"));
    // Pitch lay below the replaced child. It leaves the cache although this test still holds a
    // reference to its proxy, so a lookup cannot return an object that no longer belongs to the
    // tree.
    EXPECT_EQ(client.GetObjectWithoutCreating((uint64_t) pitch), nullptr);
    Object* child = synthProxy->GetMutableChildObject(0);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetObjectID(), (uint64_t) replacement);
    EXPECT_STREQ(child->GetName(), "Sampler");
    synthProxy->RemoveListener(&listener);
}

TEST_F(ClientDirectory, ReleasedProxiesAreDeletedOnTheClientThreadAndLookedUpAfresh)
{
    RecordingObjectListener listener("mixer", log);
    {
        const ObjectPtr mixerProxy = client.GetObjectInternal((uint64_t) mixer);
        ASSERT_TRUE(mixerProxy);
        mixerProxy->AddListener(&listener);
    }
    // The reference was dropped on the test thread, yet the deletion is reported from the client's
    // thread. A later lookup therefore needs a new digest, as the count below shows.
    ASSERT_TRUE(log.WaitFor("mixer deleted Client"));
    EXPECT_EQ(client.GetObjectWithoutCreating((uint64_t) mixer), nullptr);
    const int digests = Requests("ObjectService", "GetDigest");
    EXPECT_TRUE(client.GetObjectInternal((uint64_t) mixer));
    EXPECT_EQ(Requests("ObjectService", "GetDigest"), digests + 1);
}

TEST_F(ClientDirectory, AChildAndTheParentItLookedUpGoWhenTheClientCloses)
{
    // The child holds the parent it looked up and the parent lists the child: neither lets the other go.
    RecordingObjectListener pitchListener("pitch", log);
    RecordingObjectListener oscListener("osc", log);
    {
        const ObjectPtr pitchProxy = client.GetObjectInternal((uint64_t) pitch);
        ASSERT_TRUE(pitchProxy);
        Object* osc = pitchProxy->GetParentObject();
        ASSERT_NE(osc, nullptr);
        ASSERT_EQ(osc->GetMutableChildObject(0), pitchProxy.get());
        pitchProxy->AddListener(&pitchListener);
        osc->AddListener(&oscListener);
    }
    // Matches only the beginning of the line and leaves the thread name open, since here the
    // deletion is brought about by Close and not by a poll round.
    const auto deletions = [this](const std::string& name)
    {
        const std::vector<std::string> lines = log.Lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(name + " deleted", 0) == 0; });
    };
    // The test holds no reference any more, but child and parent keep each other alive. Close has
    // to break this circle, and each proxy must then be deleted exactly once.
    EXPECT_EQ(deletions("osc"), 0);
    client.Close();
    EXPECT_EQ(deletions("osc"), 1);
    EXPECT_EQ(deletions("pitch"), 1);
}

TEST_F(ClientDirectory, ProxyReleasedInsideItsOwnNotificationOutlivesIt)
{
    ObjectPtr held = client.GetObjectInternal((uint64_t) level);
    ASSERT_TRUE(held);
    RecordingObjectListener listener("level", log);
    // The client is still going through the listeners of this proxy when its last reference
    // disappears. It must keep the proxy alive until the notification is finished and delete it
    // afterwards, or the dispatch would go on with a destroyed object.
    listener.onEvent = [&]
    {
        if(held)
            held.reset(); // the last reference, dropped on the thread "Client" inside the notification
    };
    held->AddListener(&listener);
    tree.SetValueAndPublish(level, 3);
    ASSERT_TRUE(log.WaitFor("level value 3 Client"));
    ASSERT_TRUE(log.WaitFor("level deleted Client"));
}

// Months in std::tm count from 0, so 2 is March and is sent as 2, while the year goes out in full
// as 2026. timegm reads the fields as UTC, so the hour of 12 expected back is a UTC hour.
TEST_F(ClientDirectory, DateTimeSendsTheZeroBasedMonth)
{
    std::tm march{};
    march.tm_year = 2026 - 1900;
    march.tm_mon = 2;
    march.tm_mday = 1;
    march.tm_hour = 12;
    const auto request = Orvane::Client::MakeDateTimeRequest(timegm(&march));
    EXPECT_EQ(request.year(), 2026u);
    EXPECT_EQ(request.month(), 2u);
    EXPECT_EQ(request.day(), 1u);
    EXPECT_EQ(request.hour(), 12u);
}

TEST_F(ClientDirectory, BadDigestsAndUnknownIdsLeaveNoStaleProxy)
{
    // A digest whose children and ancestors name objects the instrument does not know.
    VelkProtocolMessage::GetDigestResponse bad = tree.Digest(mixer);
    // Built on the real digest, so only the child and parent ids are wrong. The child still
    // counts, because the digest lists it, but asking for it or for the parent gives null.
    bad.add_child_id(77777);
    bad.clear_parent_id();
    bad.add_parent_id(88888);
    tree.OverrideDigest(mixer, bad);
    const ObjectPtr mixerProxy = client.GetObjectInternal((uint64_t) mixer);
    ASSERT_TRUE(mixerProxy);
    EXPECT_EQ(mixerProxy->GetNumChildObjects(), 1);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(0), nullptr);
    EXPECT_EQ(mixerProxy->GetParentObject(), nullptr);

    // A value whose descriptor the instrument does not know: no proxy.
    VelkProtocolMessage::GetDigestResponse noDescriptor = tree.Digest(level);
    noDescriptor.set_value_descriptor_id(99999);
    tree.OverrideDigest(level, noDescriptor);
    EXPECT_FALSE(client.GetObjectInternal((uint64_t) level));
    EXPECT_EQ(client.GetObjectWithoutCreating((uint64_t) level), nullptr);

    // Notifications for ids nobody follows, and malformed ones for a proxy.
    VelkProtocolMessage::ServerPublishMessage unknown = ValueChanged(55555);
    instrument.Publish(unknown);
    VelkProtocolMessage::ServerPublishMessage rearranged;
    // The mixer has one child at this point, so the indices 5 and -1, the child index 9 and the
    // range from 3 on all lie outside. The client has to ignore each of these messages; the Sync
    // afterwards also shows that its thread is still running.
    rearranged.set_object_id(mixer);
    rearranged.mutable_object_child_rearranged()->add_index(5);
    rearranged.mutable_object_child_rearranged()->add_index(-1);
    instrument.Publish(rearranged);
    VelkProtocolMessage::ServerPublishMessage changed;
    changed.set_object_id(mixer);
    changed.mutable_object_child_changed()->set_child_index(9);
    changed.mutable_object_child_changed()->set_new_child_object_id(synth);
    instrument.Publish(changed);
    VelkProtocolMessage::ServerPublishMessage removed;
    removed.set_object_id(mixer);
    removed.mutable_object_child_deleted()->set_start_index(3);
    removed.mutable_object_child_deleted()->set_num_objects(1000);
    instrument.Publish(removed);
    Sync();
    EXPECT_EQ(mixerProxy->GetNumChildObjects(), 1);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(0), nullptr);

    // A deleted object leaves the maps and becomes uninitialised.
    tree.OverrideDigest(mixer, std::nullopt);
    RecordingObjectListener listener("mixer", log);
    mixerProxy->AddListener(&listener);
    // The test still holds the proxy, so this deletion comes from the instrument's notification
    // and not from a released reference. The object stays in memory for its holder but reports
    // itself as uninitialised, and a new lookup fails because the digest was withdrawn above.
    tree.DeleteObjectAndPublish(mixer);
    ASSERT_TRUE(log.WaitFor("mixer deleted Client"));
    EXPECT_FALSE(mixerProxy->IsInitialized());
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Mixer")), nullptr);
    EXPECT_FALSE(client.GetObjectInternal((uint64_t) mixer));
}
