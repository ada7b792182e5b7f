// The client against an instrument that is killed (SIGKILL, in a child process) and replaced by another at the same
// ports: a request whose caller was told it failed is never carried out later, and nothing the client sends for
// the first unit reaches the second.
#include "API/Client/Client.h"
#include "API/Client/RemoteObject.h"
#include "API/Client/ZmqContext.h"
#include "InstrumentProcess/InstrumentProcess.h"
#include "Object/Object.h"
#include "core/API/Client/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace ClientTest
{
namespace
{
using TestInstrument::InstrumentProcess;
using Clock = std::chrono::steady_clock;

constexpr int64_t kTreeId = 2;  // "|Tree" of every instrument process
constexpr int64_t kNodeId = 42; // one of its children

std::string LogPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("quarvel-" + name + "-" + std::to_string(getpid()) + ".log"))
        .string();
}

// Waits until the client has closed its connection; the milliseconds it took, or -1 after the limit.
long long WaitUntilClosed(const Orvane::Client& client, int limitMs)
{
    const auto start = Clock::now();
    while(client.IsConnected())
    {
        if(Clock::now() - start > std::chrono::milliseconds(limitMs))
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void PrintReceived(const char* who, const std::vector<std::string>& lines)
{
    std::printf("%s received %zu requests\n", who, lines.size());
    for(const std::string& line : lines)
        std::printf("  %s\n", line.c_str());
}

// Requests of every kind the client makes for an object, each naming the first unit's object ids.
struct Requester
{
    explicit Requester(Orvane::Object& node, Orvane::Object& tree) : node(node), tree(tree) {}

    void RunOnce()
    {
        const int round = rounds.load();
        node.SetValue(Orvane::ParameterValue::Int32(round % 100), Orvane::Object::UserEdit);
        tree.DeleteChildObjects(0, 1, Orvane::Object::UserEdit);
        node.SetName(("renamed " + std::to_string(round)).c_str());
        ++rounds;
    }

    Orvane::Object& node;
    Orvane::Object& tree;
    std::atomic<int> rounds{0};
};

class ReplacedInstrumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(first.Start(LogPath("first")));
        client.SetRpcDeadlines(300, 1000);
        Orvane::Client::Timing timing; // the instrument's own silence window: three polls of one second
        timing.removeDeadlineMs = 200;
        timing.closeWaitMs = 300;
        client.SetTiming(timing);
        client.AddConnectionListener(&listener);
        ASSERT_EQ(client.Connect("Quarvel", "1.2.4", "127.0.0.1", first.Port()), Orvane::Client::Connected);
        tree = client.GetObjectFromDirectory((uint64_t) kTreeId);
        node = client.GetObjectFromDirectory((uint64_t) kNodeId);
        ASSERT_TRUE(tree && node);
        ASSERT_EQ(node->GetObjectID(), (uint64_t) kNodeId);
    }

    void TearDown() override
    {
        client.Close();
        client.RemoveConnectionListener(&listener);
    }

    InstrumentProcess first;
    InstrumentProcess second;
    EventLog log;
    RecordingConnectionListener listener{"client", log};
    Orvane::Client client;
    boost::intrusive_ptr<Orvane::Object> tree;
    boost::intrusive_ptr<Orvane::Object> node;
};

TEST_F(ReplacedInstrumentTest, RequestsThatFailedWhileTheInstrumentWasGoneNeverReachTheNextOne)
{
    first.Kill();
    // Made while nothing listens: each waits for its deadline and fails.
    Requester requester(*node, *tree);
    const auto start = Clock::now();
    requester.RunOnce();
    requester.RunOnce();
    const auto failedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("two rounds of requests failed within %lld ms\n", (long long) failedAfter);
    ASSERT_GE(WaitUntilClosed(client, 5000), 0) << "the lost instrument was not noticed";
    EXPECT_TRUE(log.WaitFor("client closed"));

    // The next instrument at the same ports: none of the failed requests (nor a Remove) reaches it.
    ASSERT_TRUE(second.Start(LogPath("second"), first.Port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    requester.RunOnce(); // and none made after the close either
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(second.Stop());
    const std::vector<std::string> received = second.LoggedRequests();
    PrintReceived("the second instrument", received);
    EXPECT_TRUE(received.empty());
}

TEST_F(ReplacedInstrumentTest, AnInstrumentReplacedInsideTheSilenceWindowIsNoticedAndGetsNothingMeantForTheOld)
{
    // Requests naming the first unit's objects go on without pause from another thread while the unit is
    // replaced; the new one comes up at once, well inside the three seconds of silence that would close.
    Requester requester(*node, *tree);
    std::atomic<bool> stop{false};
    std::thread requests(
        [&]
        {
            while(!stop.load())
                requester.RunOnce();
        });
    while(requester.rounds.load() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const int roundsBefore = requester.rounds.load();
    first.Kill();
    const auto killed = Clock::now();
    ASSERT_TRUE(second.Start(LogPath("replacement"), first.Port()));
    const auto upAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
    // The replacement pings, so silence never closes this connection: only noticing the replacement does.
    const bool noticed = WaitUntilClosed(client, 5000) >= 0;
    const auto noticedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
    // Keep requesting a while longer: the connection is closed, so none of these may travel either.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.store(true);
    requests.join();

    std::printf("rounds of requests before the kill: %d, in all: %d; the replacement listened %lld ms and the "
                "client had closed %lld ms after the kill\n",
                roundsBefore, requester.rounds.load(), (long long) upAfter, (long long) noticedAfter);
    EXPECT_TRUE(noticed) << "the replaced instrument was not noticed";
    EXPECT_TRUE(log.WaitFor("client disconnected"));
    EXPECT_GT(requester.rounds.load(), roundsBefore);

    ASSERT_TRUE(second.Stop());
    const std::vector<std::string> received = second.LoggedRequests();
    PrintReceived("the replacement", received);
    EXPECT_TRUE(received.empty());
}

TEST_F(ReplacedInstrumentTest, AfterTheReplacementANewConnectionWorksWithTheNewUnit)
{
    first.Kill();
    ASSERT_TRUE(second.Start(LogPath("renewed"), first.Port()));
    ASSERT_GE(WaitUntilClosed(client, 5000), 0);
    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", "127.0.0.1", second.Port()), Orvane::Client::Connected);
    boost::intrusive_ptr<Orvane::Object> renewed = client.GetObjectFromDirectory((uint64_t) kNodeId);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->GetObjectID(), (uint64_t) kNodeId);
    client.Close();
    ASSERT_TRUE(second.Stop());
    const std::vector<std::string> received = second.LoggedRequests();
    PrintReceived("the new unit", received);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().rfind("ClientService.IdentifyServer", 0), 0u); // the handshake comes first
}

} // namespace
} // namespace ClientTest
