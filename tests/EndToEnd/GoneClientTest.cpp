// Clients that are gone without a goodbye (killed with SIGKILL in a process of their own) and clients that close:
// the engine lets go of their views, and of the views' places among the library's listeners, once the last
// connection of the client has ended; a live client keeps its views also when a thread that made one ends.
#include "API/Client/RemoteSoundDatabaseView.h"
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "ChildProcess/ChildProcess.h"
#include "Database/SoundLibrary.h"
#include "EndToEndTestSupport.h"
#include "rpcz/proto/rpcz.pb.h"
#include "rpcz/routing_id.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The path of the client_process executable, generated into the test program.
extern const char* const kClientProcessPath;

namespace EndToEnd
{
namespace
{

// client_process in a child: it connects, makes its views and says "ready". Returns without waiting for that.
bool StartClientProcess(TestSupport::ChildProcess& child, int port, int views)
{
    return child.Start({kClientProcessPath, "--port", std::to_string(port), "--views", std::to_string(views)});
}

// True once the child has said "ready" (within 20 s).
bool WaitUntilReady(TestSupport::ChildProcess& child)
{
    return child.ReadFirstLine(std::chrono::seconds(20)).rfind("ready", 0) == 0;
}

class GoneClientTest : public EndToEndTest
{
protected:
    // The engine's views alive: those among the sound library's listeners.
    int LiveViews()
    {
        return Library(
            [](Orvane::SoundLibrary& library)
            {
                int views = 0;
                library.listeners.Notify(
                    [&](Orvane::SoundLibraryBase::Listener* listener)
                    { views += dynamic_cast<Orvane::SoundDatabaseViewBase*>(listener) != nullptr ? 1 : 0; });
                return views;
            });
    }

    bool EventuallyLiveViews(int expected)
    {
        const bool reached = Eventually([&] { return LiveViews() == expected; });
        if(!reached)
            std::printf("the engine still has %d views, %d expected\n", LiveViews(), expected);
        return reached;
    }
};

TEST_F(GoneClientTest, KilledClientProcessesLeaveNoViewsBehind)
{
    // This test's own client keeps a view throughout: the clients killed take only theirs.
    std::unique_ptr<Orvane::SoundDatabaseViewBase> kept = client.GetSoundLibrary()->CreateView();
    ASSERT_NE(dynamic_cast<Orvane::RemoteSoundDatabaseView&>(*kept).GetViewId(), 0);
    const int before = LiveViews();
    ASSERT_EQ(before, 1);

    // Rounds of clients, each killed at a moment of its own while it goes on making and deleting views, as a
    // crashing application would end at any point of its work.
    constexpr int kRounds = 3;
    constexpr int kClients = 6;
    constexpr int kViewsEach = 3;
    std::mt19937 random(101);
    for(int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<TestSupport::ChildProcess>> clients;
        for(int i = 0; i < kClients; ++i)
        {
            clients.push_back(std::make_unique<TestSupport::ChildProcess>());
            ASSERT_TRUE(StartClientProcess(*clients.back(), instrument.Port(), kViewsEach));
        }
        for(auto& each : clients)
            ASSERT_TRUE(WaitUntilReady(*each));
        // Every view the clients hold is alive in the engine, and perhaps one each of their passing ones.
        const int alive = LiveViews();
        EXPECT_GE(alive, before + kClients * kViewsEach);
        EXPECT_LE(alive, before + kClients * (kViewsEach + 1));
        for(auto& each : clients)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
            each->Kill();
        }
        EXPECT_TRUE(EventuallyLiveViews(before));
    }
    EXPECT_GE(instrument.ClientsGone(), kRounds * kClients);

    // The view of the live client still answers.
    EXPECT_GE(kept->CountResults(), 0);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(LiveViews(), before);
}

TEST_F(GoneClientTest, AViewOutlivesTheThreadThatMadeItAndGoesWhenItsClientCloses)
{
    // A view made on a thread that ends: the thread's own socket to the instrument closes with it.
    const int connectionsBefore = instrument.ConnectionsEnded();
    std::unique_ptr<Orvane::SoundDatabaseViewBase> view;
    std::thread([&] { view = client.GetSoundLibrary()->CreateView(); }).join();
    ASSERT_NE(dynamic_cast<Orvane::RemoteSoundDatabaseView&>(*view).GetViewId(), 0);
    ASSERT_TRUE(Eventually([&] { return instrument.ConnectionsEnded() > connectionsBefore; }))
        << "the thread's connection did not end";

    // Its client is still there, so the view is too, and it answers another thread.
    EXPECT_EQ(LiveViews(), 1);
    EXPECT_GE(view->CountResults(), 0);
    EXPECT_EQ(Requests("SoundLibraryService", "DeleteView"), 0);

    // A client that closes with its view undeleted leaves nothing behind either.
    client.Close();
    EXPECT_TRUE(EventuallyLiveViews(0));
    EXPECT_EQ(Requests("SoundLibraryService", "DeleteView"), 0);
    view.reset();
}

// Sends one request as the client's RPC layer frames it: [empty][event id][header][payload].
void SendRequest(zmq::socket_t& socket, const std::string& service, const std::string& method,
                 const std::string& payload)
{
    rpcz::rpc_request_header header;
    header.set_service(service);
    header.set_method(method);
    const std::string frames[] = {"", std::string(8, '\1'), header.SerializeAsString(), payload};
    for(size_t i = 0; i < 4; ++i)
        socket.send(zmq::buffer(frames[i]), i < 3 ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

TEST_F(GoneClientTest, AViewAskedForByAClientGoneBeforeTheRequestIsReadIsLetGoAtOnce)
{
    const int before = LiveViews();
    // The instrument's thread is held inside a request while a client asks for a view and is gone: the view
    // request is read only after its connection has ended.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    instrument.SetHandler("HoldService", "Hold",
                          [&](const std::string&)
                          {
                              entered.set_value();
                              released.wait();
                              return TestInstrument::Instrument::Reply::Ok(VelkProtocolMessage::ClientRemoveResponse());
                          });
    zmq::context_t context(1);
    zmq::socket_t holder(context, zmq::socket_type::dealer);
    holder.set(zmq::sockopt::linger, 0);
    holder.connect(instrument.RequestEndpoint());
    SendRequest(holder, "HoldService", "Hold", "");
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    {
        zmq::socket_t gone(context, zmq::socket_type::dealer);
        gone.set(zmq::sockopt::routing_id, rpcz::routing_id_with_prefix(rpcz::new_routing_id_prefix()));
        gone.set(zmq::sockopt::linger, 5000); // the request leaves before the connection ends
        gone.connect(instrument.RequestEndpoint());
        SendRequest(gone, "SoundLibraryService", "CreateView",
                    VelkProtocolMessage::CreateViewRequest().SerializeAsString());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the connection's end is reported meanwhile
    release.set_value();

    ASSERT_TRUE(Eventually([&] { return Requests("SoundLibraryService", "CreateView") == 1; }));
    EXPECT_EQ(instrument.RequestsAfterTheirConnectionEnded(), 1);
    EXPECT_TRUE(EventuallyLiveViews(before));
}

} // namespace
} // namespace EndToEnd
