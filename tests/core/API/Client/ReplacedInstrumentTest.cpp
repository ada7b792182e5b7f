// The client against an instrument that is killed (SIGKILL, in a child process, or its sockets closed in this one)
// and replaced by another at the same ports: a request whose caller was told it failed is never carried out later,
// and nothing the client sends for the first unit reaches the second.
#include "API/Client/Client.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Client/RemoteFileWriter.h"
#include "API/Client/RemoteObject.h"
#include "API/Client/ZmqContext.h"
#include "InstrumentProcess/InstrumentProcess.h"
#include "Object/Object.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/PortKeeper.h"
#include "core/API/Client/ClientTestSupport.h"
#include "core/File/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
    return (std::filesystem::temp_directory_path() / ("quarvel-" + name + "-" + std::to_string(getpid()) + ".log"))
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
        ASSERT_NE(ports.Port(), 0) << "no free pair of ports to keep";
        ASSERT_TRUE(first.Start(LogPath("first"), ports.Port()));
        Orvane::Client::Timing timing; // the instrument's own silence window: three polls of one second
        timing.removeDeadlineMs = 200;
        timing.closeWaitMs = 300;
        client.SetTiming(timing);
        client.AddConnectionListener(&listener);
        // The handshake and the first look-ups keep the client's own deadlines (a new instrument process on a
        // busy machine may be slow to answer them); the requests the tests make against a lost unit have short ones.
        ASSERT_EQ(ConnectAnswered(client, "127.0.0.1", first.Port()), Orvane::Client::Connected);
        tree = client.GetObjectFromDirectory((uint64_t) kTreeId);
        node = client.GetObjectFromDirectory((uint64_t) kNodeId);
        ASSERT_TRUE(tree && node);
        ASSERT_EQ(node->GetObjectID(), (uint64_t) kNodeId);
        ordinaryDeadlines = {client.GetRpcDeadline(), client.GetLongRpcDeadline()};
        client.SetRpcDeadlines(300, 1000);
    }

    // Connects again with the client's own deadlines.
    int Reconnect(int port)
    {
        client.SetRpcDeadlines(ordinaryDeadlines.first, ordinaryDeadlines.second);
        return client.Connect("Quarvel", "1.2.4", "127.0.0.1", port);
    }

    void TearDown() override
    {
        client.Close();
        client.RemoveConnectionListener(&listener);
    }

    // The replacement starts at the first instrument's ports: kept from other processes for the whole test.
    TestInstrument::PortKeeper ports;
    InstrumentProcess first;
    InstrumentProcess second;
    EventLog log;
    RecordingConnectionListener listener{"client", log};
    Orvane::Client client;
    boost::intrusive_ptr<Orvane::Object> tree;
    boost::intrusive_ptr<Orvane::Object> node;
    std::pair<int, int> ordinaryDeadlines;
};

TEST_F(ReplacedInstrumentTest, RequestsThatFailedWhileTheInstrumentWasGoneNeverReachTheNextOne)
{
    ASSERT_TRUE(first.Kill()) << "the instrument had ended before it was killed";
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
    ASSERT_TRUE(first.Kill()) << "the instrument had ended before it was killed";
    const auto killed = Clock::now();
    ASSERT_TRUE(second.Start(LogPath("replacement"), first.Port()));
    const auto upAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
    // The replacement pings, so silence never closes this connection: only noticing the replacement does.
    const bool noticed = WaitUntilClosed(client, 5000) >= 0;
    const auto noticedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
    // Keep requesting two more rounds: the connection is closed, so none of these may travel either.
    const int roundsAtClose = requester.rounds.load();
    const auto guard = Clock::now() + std::chrono::seconds(60); // only a guard against a hang
    while(requester.rounds.load() < roundsAtClose + 2 && Clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.store(true);
    requests.join();

    std::printf("rounds of requests before the kill: %d, in all: %d; the replacement listened %lld ms and the "
                "client had closed %lld ms after the kill\n",
                roundsBefore, requester.rounds.load(), (long long) upAfter, (long long) noticedAfter);
    EXPECT_TRUE(noticed) << "the replaced instrument was not noticed";
    EXPECT_TRUE(log.WaitFor("client disconnected"));
    EXPECT_GE(requester.rounds.load(), roundsAtClose + 2) << "the requests stopped after the close";

    ASSERT_TRUE(second.Stop());
    const std::vector<std::string> received = second.LoggedRequests();
    PrintReceived("the replacement", received);
    EXPECT_TRUE(received.empty());
}

TEST_F(ReplacedInstrumentTest, AfterTheReplacementANewConnectionWorksWithTheNewUnit)
{
    ASSERT_TRUE(first.Kill()) << "the instrument had ended before it was killed";
    ASSERT_TRUE(second.Start(LogPath("renewed"), first.Port()));
    ASSERT_GE(WaitUntilClosed(client, 5000), 0);
    ASSERT_EQ(Reconnect(second.Port()), Orvane::Client::Connected);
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

// Holds the thread "Client" inside its notification until released (or, should a test fail first, a few seconds).
class BlockingListener : public Orvane::ServerMessageListener
{
public:
    void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage&) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(8), [this] { return released; });
        held = false;
    }

    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return held; });
    }
    bool IsHeld()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

/** Sends the contents as the bank sender sends a file: eight chunks under way, each answer taken oldest first and
    the connection checked after it. Halfway, with every chunk so far answered, it calls `halfway` once. */
bool SendAsTheBankSenderDoes(Orvane::Client& client, const std::string& path, const std::string& contents,
                             size_t chunkBytes, const std::function<void()>& halfway)
{
    Orvane::RemoteFileWriter writer(*client.GetRemoteFileSystem(), 8);
    writer.SetPath(Poco::Path(path, Poco::Path::PATH_UNIX));
    const auto takeOldestAnswer = [&]
    {
        size_t written = 0;
        return writer.TakeOldestAnswer(&written) && client.IsConnected();
    };
    for(size_t offset = 0; offset < contents.size(); offset += chunkBytes)
    {
        if(offset == contents.size() / 2)
        {
            while(writer.GetRequestsUnderWay() > 0)
                if(!takeOldestAnswer())
                    return false;
            halfway();
        }
        if(writer.IsFull() && !takeOldestAnswer())
            return false;
        const size_t bytes = std::min(chunkBytes, contents.size() - offset);
        contents.copy(writer.NextChunk(bytes), bytes, offset);
        if(!client.IsConnected() || !writer.Send(offset))
        {
            writer.DropAnswers();
            return false;
        }
    }
    while(writer.GetRequestsUnderWay() > 0)
        if(!takeOldestAnswer())
            return false;
    return true;
}

TEST(ReplacedInstrumentWhileTheClientThreadIsHeld, IsNoticedAtOnceAndNeitherARequestNorATransferReachesTheNewUnit)
{
    // Both units in this process, on a ZeroMQ context of their own as another process would be, over one file
    // store: what reaches the second unit is written as the first would have written it.
    Orvane::FileTest::Sandbox files;
    zmq::context_t unitContext(1);
    TestInstrument::PortKeeper ports; // the second unit starts at the first's ports
    ASSERT_NE(ports.Port(), 0) << "no free pair of ports to keep";
    auto first = std::make_unique<TestInstrument::Instrument>(unitContext, ports.Port());
    TestInstrument::InstallFileSystemService(*first, files.root);
    const int port = first->Port();

    Orvane::Client client;
    client.SetRpcDeadlines(1000, 4000);
    client.SetTiming(ShortTiming());
    ASSERT_EQ(ConnectAnswered(client, first->Host(), port), Orvane::Client::Connected);

    // The thread "Client" is held inside a notification for the whole replacement.
    BlockingListener blocking;
    client.AddServerMessageListener(7, &blocking);
    first->Publish(ValueChanged(7));
    ASSERT_TRUE(blocking.WaitUntilHeld());

    // A 1 MiB file is under way: its first half written by the first unit, the rest sent once that unit is gone.
    std::promise<void> halfwayReached;
    std::promise<void> goOn;
    std::shared_future<void> goOnSignal = goOn.get_future().share();
    const std::string contents(1 << 20, 'q');
    const std::string target = (files.root / "bank.bin").string();
    std::future<bool> sent = std::async(std::launch::async,
                                        [&]
                                        {
                                            return SendAsTheBankSenderDoes(client, target, contents, 65536,
                                                                           [&]
                                                                           {
                                                                               halfwayReached.set_value();
                                                                               goOnSignal.wait();
                                                                           });
                                        });
    ASSERT_EQ(halfwayReached.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(first->CountRequests("FileSystemService", "WriteFile"), 8);

    first.reset(); // its connections end as a killed unit's do
    goOn.set_value();
    TestInstrument::Instrument second(unitContext, port);
    TestInstrument::InstallFileSystemService(second, files.root);

    const long long closedAfter = WaitUntilClosed(client, 3000);
    const bool stillHeld = blocking.IsHeld();
    // Requests from other threads after the replacement, well past the time the sockets take to reconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const bool looked = client.GetObjectFromDirectory("|Tree") != nullptr;
    const bool transferred = sent.get();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("the client had closed %lld ms after the new unit listened (-1: not within 3 s); the transfer %s\n",
                closedAfter, transferred ? "completed" : "failed");

    EXPECT_GE(closedAfter, 0) << "the replaced instrument was not noticed while the thread Client was held";
    EXPECT_TRUE(stillHeld) << "the close waited for the thread Client";
    EXPECT_FALSE(transferred) << "a transfer reported complete across the replacement";
    EXPECT_FALSE(looked);
    const std::vector<TestInstrument::Instrument::LoggedRequest> received = second.Requests();
    for(const auto& request : received)
        std::printf("  the new unit received %s.%s\n", request.service.c_str(), request.method.c_str());
    EXPECT_TRUE(received.empty());

    blocking.Release();
    client.Close();
}

} // namespace
} // namespace ClientTest
