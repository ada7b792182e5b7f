/*
 * Checks how a client opens and ends its connection, against an Instrument running in the test
 * process. The usual path is to set the instrument's answers or faults, call Connect, then compare
 * the returned code with the client's own state and with the instrument's request log. A full
 * Connect identifies the instrument, adds the client and subscribes to the publish stream; Close
 * says goodbye with Remove, unless the instrument quit first. Published messages arrive
 * asynchronously, so the tests wait for the subscription before publishing, and for the EventLog
 * before judging what listeners heard.
 */
#include "ClientTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace ClientTest;
using Orvane::Client;
using TestInstrument::Instrument;
using Fault = TestInstrument::Instrument::Fault;
using FaultKind = TestInstrument::Instrument::FaultKind;

namespace
{

// A label longer than DNS allows: the resolver refuses the name at once, without asking a name server.
const std::string kLongLabel(70, 'a');
// Must stay below kLongLabel: constants of one source file are initialised in the order they are
// written, and this one is built from the other. The .invalid ending is reserved, so no real host
// can have the name.
const std::string kUnresolvable = kLongLabel + ".invalid";

// Requires a particular API, so that a wrong name or version can be told apart. The tests that use
// a plain Client connect to the instrument's default identity, with an empty API name and version
// 0; this class would refuse that one as WrongApi.
class ProductClient : public Client
{
public:
    const char* GetRequiredApiName() override { return "VelkProduct"; }
    int GetRequiredApiVersion() override { return 3; }
};

// An OK answer whose API fields vary while the product fields stay fixed. The table test reads the
// same product values back from the client after a successful Connect, so the two places must
// change together.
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

// Result and client id are given separately because either one alone can make the client refuse: a
// failure result with id 4, or an OK result with id 0.
VelkProtocolMessage::ClientAddResponse AddAnswer(VelkProtocolMessage::QueryResult result, int clientId,
                                                 const std::string& reason = {})
{
    VelkProtocolMessage::ClientAddResponse response;
    response.set_result(result);
    response.set_client_id(clientId);
    response.set_rejection_reason(reason);
    return response;
}

// One row of the table: how to set up the instrument, and what Connect must then return. addSent
// is separate from expected because a failed Connect may stop before Add (IdentifyFailed,
// WrongApi, WrongProduct) or after sending it (AddRefused).
struct ConnectCase
{
    const char* name;
    std::function<void(Instrument&)> prepare;
    std::string expectedProductName;
    int expected;
    bool addSent;
};

} // namespace

// The rows follow the order of Connect's steps: identify, compare API and product, add. A fault in
// one step must give that step's code and keep the later requests from being sent.
TEST(ClientConnect, ReturnsTheCodeOfEachSituation)
{
    // The same failure result serves for both answers; which answer carries it decides between
    // IdentifyFailed and AddRefused.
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
             // Name and version match what ProductClient requires, which leaves the result as the
             // only ground for refusal.
             auto identity = Identity("VelkProduct", 3);
             identity.set_result(failure);
             i.SetIdentifyResponse(identity);
         },
         "", Client::IdentifyFailed, false},
        {"identify unanswered",
         [](Instrument& i) { i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::Drop}); }, "",
         Client::IdentifyFailed, false},
        {"identify answered with a broken header",
         [](Instrument& i) { i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::MalformedHeader}); }, "",
         Client::IdentifyFailed, false},
        {"identify answered with a broken payload",
         [](Instrument& i) { i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::MalformedPayload}); },
         "", Client::IdentifyFailed, false},
        {"identify answered late but within the deadline",
         [](Instrument& i)
         {
             i.SetIdentifyResponse(Identity("VelkProduct", 3));
             // 100 ms is well below both deadlines set in the loop, 500 and 1000, so the late
             // answer still counts.
             i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::Delay, 100});
         },
         "", Client::Connected, true},
        {"identify answered after the deadline",
         [](Instrument& i) {
             // 800 lies between the two deadlines of 500 and 1000, so the row passes only if
             // identify is held to the shorter one. No identity is set: were the late default
             // answer accepted, Connect would return WrongApi instead.
             i.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::Delay, 800});
         },
         "", Client::IdentifyFailed, false},
        {"identify answered twice",
         [](Instrument& i)
         {
             i.SetIdentifyResponse(Identity("VelkProduct", 3));
             // The second copy can arrive while the client is already waiting for the answer to
             // Add, and must not be taken for it.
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
             i.SetIdentifyResponse(Identity("VelkProduct", 3));
             // The id of 4 would be acceptable, so the refusal can come only from the result.
             i.SetAddResponse(AddAnswer(failure, 4));
         },
         "", Client::AddRefused, true},
        {"add unanswered",
         [](Instrument& i)
         {
             // Without a matching identity Connect would end with WrongApi and never reach the
             // fault scripted for Add.
             i.SetIdentifyResponse(Identity("VelkProduct", 3));
             i.ScriptFault("ClientService", "Add", Fault{FaultKind::Drop});
         },
         "", Client::AddRefused, true},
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
        // A new instrument for each row: faults, request counts and client ids start afresh, which
        // the exact counts and the id of 1 below depend on. It is declared before the client and
        // so outlives it.
        Instrument instrument(Orvane::API::GetZeroMQContext());
        c.prepare(instrument);
        ProductClient client;
        client.SetRpcDeadlines(500, 1000);
        client.SetTiming(ShortTiming());

        // An empty expected product name accepts whatever product answers; "Sampler" against
        // "Corvelle" gives WrongProduct.
        EXPECT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port(), c.expectedProductName),
                  c.expected);
        EXPECT_EQ(client.IsConnected(), c.expected == Client::Connected);
        EXPECT_EQ(client.IsThreadRunning(), c.expected == Client::Connected);
        // Exactly one, also when the answer was dropped or broken: a failed identify is not
        // repeated.
        EXPECT_EQ(instrument.CountRequests("ClientService", "IdentifyServer"), 1);
        EXPECT_EQ(instrument.CountRequests("ClientService", "Add"), c.addSent ? 1 : 0);
        if(c.expected == Client::Connected)
        {
            // The instrument hands out ids from 1, and this client is its first.
            EXPECT_EQ(client.GetClientId(), 1);
            EXPECT_EQ(client.GetProductName(), "Corvelle");
            EXPECT_EQ(client.GetProductNameCode(), "CV");
            EXPECT_EQ(client.GetProductVersion(), "2.1.0");
        }
        client.Close();
    }
}

TEST(ClientConnect, AddWithoutClientIdIsRefusedAndKeepsTheReason)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    // The result says OK, yet id 0 does not name a client, so Connect must treat the answer as a
    // refusal and still keep its reason.
    instrument.SetAddResponse(AddAnswer(VelkProtocolMessage::RESULT_OK, 0, "Too many clients"));
    Client client;
    UseShortTiming(client);

    EXPECT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::AddRefused);
    EXPECT_EQ(client.GetRejectionReason(), "Too many clients");
    EXPECT_FALSE(client.IsConnected());
}

TEST(ClientConnect, SendsItsNameAndVersionAndOnlyThenStartsPolling)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    Client client;
    UseShortTiming(client);

    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    // A copy of the log taken as soon as Connect returns, with no wait: all three requests must
    // have been made within the call.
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
    // The subscription reaches the instrument's publishing thread on its own socket, apart from
    // the requests, so it may show up after Connect has returned and has to be waited for.
    EXPECT_TRUE(instrument.WaitForSubscriptions(1));
    EXPECT_TRUE(client.IsSynthRunning());
}

TEST(ClientConnect, UnresolvableHostIsRefusedWithoutARequest)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    Client client;
    UseShortTiming(client);

    // The port is the live instrument's, so the host name alone is at fault, and the empty request
    // log below shows that nothing was sent.
    EXPECT_EQ(client.Connect("Quarvel", "1.2.4", kUnresolvable, instrument.Port()), Client::HostNotResolved);
    // Endpoint syntax in a name that does not resolve never reaches an endpoint.
    EXPECT_EQ(client.Connect("Quarvel", "1.2.4", "127.0.0.1;" + kUnresolvable, instrument.Port()),
              Client::HostNotResolved);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(instrument.Requests().empty());
}

// This form of Connect takes two ready endpoints in place of host and port. The request endpoint
// is good and only the publish endpoint is malformed, which singles out the publish socket's
// failure.
TEST(ClientConnect, PublishEndpointThatCannotBeConnectedGivesCodeTwo)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    Client client;
    UseShortTiming(client);

    EXPECT_EQ(client.Connect("Quarvel", "1.2.4", instrument.RequestEndpoint(), "tcp://127.0.0.1:notaport"),
              Client::PublishConnectFailed);
    EXPECT_FALSE(client.IsConnected());
    // Both sockets must be connected before the first request goes out, so a bad publish endpoint
    // leaves no trace in the log.
    EXPECT_TRUE(instrument.Requests().empty());
    // The sockets were closed: the client connects afterwards as if nothing happened.
    EXPECT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
}

// Calls FormEndpoints directly, so no instrument has to listen on these ports. Connected stands
// here for success, and the publish port is the request port plus one: 50000 gives 50001.
TEST(ClientConnect, FormsEndpointsOnlyFromResolvedAddresses)
{
    struct EndpointCase
    {
        std::string host;
        int port;
        int expected;
        std::vector<std::string> requestEndpoints; // any of them
        std::string publishSuffix;
    };
    // Port 65535 is refused although it is a valid port, since the publish port would be 65536.
    // The names with ';' or '/' begin with a good address, which must not be enough to have them
    // accepted. "localhost." may keep its name or become an address, hence two allowed endpoints.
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
        ASSERT_EQ(Client::FormEndpoints(c.host, c.port, request, publish), c.expected);
        // For a refused host or port only the code is checked, not what the two strings hold.
        if(c.expected != Client::Connected)
            continue;
        EXPECT_NE(std::find(c.requestEndpoints.begin(), c.requestEndpoints.end(), request), c.requestEndpoints.end())
            << request;
        EXPECT_EQ(publish.substr(publish.size() - c.publishSuffix.size()), c.publishSuffix);
        EXPECT_EQ(publish.substr(0, publish.rfind(':')), request.substr(0, request.rfind(':')));
    }
}

TEST(ClientConnect, ConnectsToAnInProcessInstrument)
{
    // In-process endpoints exist only within one ZeroMQ context, so the instrument must be given
    // the context the client uses.
    Instrument instrument(Orvane::API::GetZeroMQContext(), Instrument::Transport::InProc);
    Client client;
    UseShortTiming(client);

    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", "inproc", instrument.Port()), Client::Connected);
    EXPECT_TRUE(client.IsConnected());
    client.Close();
    EXPECT_TRUE(instrument.WaitForRequests("ClientService", "Remove", 1));
}

TEST(ClientConnect, ListenersHearConnectAndCloseInOrder)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    // Log and listeners are declared before the client, so they are still there while it is being
    // destroyed.
    EventLog log;
    RecordingConnectionListener first("first", log);
    RecordingConnectionListener second("second", log);
    Client client;
    UseShortTiming(client);
    EXPECT_TRUE(client.AddConnectionListener(&first));
    EXPECT_TRUE(client.AddConnectionListener(&second));
    // Adding a listener twice is refused; otherwise "first" would appear twice for each event in
    // the log.
    EXPECT_FALSE(client.AddConnectionListener(&first));

    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    client.Close();

    // Each event goes to all listeners, in the order they were added, before the next event
    // begins. Comparing the whole list also catches a repeated or an extra call.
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
    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    ASSERT_EQ(client.GetClientId(), 1);

    client.Close();

    // Must hold before back() is read: Remove is the last request of a connection, so the last
    // entry is the goodbye.
    ASSERT_EQ(instrument.CountRequests("ClientService", "Remove"), 1);
    VelkProtocolMessage::ClientRemoveRequest remove;
    ASSERT_TRUE(remove.ParseFromString(instrument.Requests().back().payload));
    EXPECT_EQ(remove.client_id(), 1);
    EXPECT_FALSE(client.IsThreadRunning());
}

TEST(ClientClose, ReturnsWhenTheInstrumentDoesNotAnswerRemove)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    // Drop withholds only the answer; the request is still logged, which is why one Remove can be
    // counted below.
    instrument.ScriptFault("ClientService", "Remove", Fault{FaultKind::Drop});
    Client client;
    UseShortTiming(client);
    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);

    client.Close(); // bounded by the remove deadline

    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 1);
    EXPECT_FALSE(client.IsConnected());
}

TEST(ClientClose, AfterTheInstrumentQuitSendsNothing)
{
    Instrument instrument(Orvane::API::GetZeroMQContext());
    EventLog log;
    RecordingConnectionListener listener("app", log);
    Client client;
    UseShortTiming(client);
    client.AddConnectionListener(&listener);
    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    // A publisher drops messages nobody has subscribed to, so a quit sent earlier could be lost
    // and the wait for "app closed" would fail.
    ASSERT_TRUE(instrument.WaitForSubscriptions(1));

    instrument.PublishQuit();
    // Makes sure the quit has closed the connection before Close is called, so that Close finds
    // nothing left to do. The counts below would show a second round of events or a needless
    // Remove.
    ASSERT_TRUE(log.WaitFor("app closed"));
    client.Close();

    EXPECT_EQ(log.Count("app disconnected"), 1);
    EXPECT_EQ(log.Count("app closed"), 1);
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 0);
    client.RemoveConnectionListener(&listener);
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
    // Client, instrument and log are kept across the rounds, so the counts add up: in round 3
    // there must be three subscriptions and three of each event. It also shows that the client can
    // connect again after either side won.
    for(int round = 1; round <= 10; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
        ASSERT_TRUE(instrument.WaitForSubscriptions(round));
        instrument.PublishQuit();
        // The pause grows from 300 to 3000 microseconds, which moves Close from just after the
        // quit to well behind it, so that different interleavings are tried.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 300));
        client.Close();
        // Close may return while the other side is still telling the listeners, so the event is
        // waited for before the exact counts are taken.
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
    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    ASSERT_TRUE(instrument.WaitForSubscriptions(1));

    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool released = false;
    RecordingMessageListener blocking("blocking", log);
    // Holds the client's poll thread inside the callback until released is set. The condition is
    // checked under the mutex, so a release that comes before the wait is not missed.
    blocking.onMessage = [&]
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait(lock, [&] { return released; });
    };
    client.AddServerMessageListener(9, &blocking);
    instrument.Publish(ValueChanged(9));
    // The line is logged before onMessage blocks, so seeing it means the poll thread is in the
    // listener. Closing earlier might meet a thread that is still free.
    ASSERT_TRUE(log.WaitFor("blocking 41 Client"));

    client.Close();
    EXPECT_FALSE(client.IsConnected());
    // The goodbye does not depend on the poll thread: Remove is sent although that thread is still
    // held.
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 1);

    {
        // Let the listener go only after Close has been checked; released earlier, the thread
        // could end by itself and the close wait would not be tested.
        std::lock_guard<std::mutex> lock(gateMutex);
        released = true;
    }
    gateChanged.notify_all();
    // The poll thread finds the connection closed and ends; a new connection starts a new one.
    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    EXPECT_TRUE(client.IsThreadRunning());
}
