// Clients that are gone without a goodbye (killed with SIGKILL in a process of their own) and clients that close:
// the engine lets go of their views, and of the views' places among the library's listeners, once the client has
// said goodbye or no connection of it is left; a live client keeps its views also when the threads that made its
// requests have ended.
#include "API/Client/RemoteSoundDatabaseView.h"
#include "ChildProcess/ChildProcess.h"
#include "Database/SoundLibrary.h"
#include "EndToEndTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
    // A gone client is counted once its handler has taken its views: wait for the count, not only for the views.
    EXPECT_TRUE(Eventually([&] { return instrument.ClientsGone() >= kRounds * kClients; }))
        << instrument.ClientsGone() << " clients counted gone";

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

TEST_F(GoneClientTest, AClientWhoseRequestingThreadsHaveAllEndedKeepsItsViewsWhileConnected)
{
    // Another client, connected on one thread and making its view on a second: once both have ended, none of the
    // sockets its requests came over is open, and the client is still connected.
    Orvane::Client other;
    ClientTest::UseShortTiming(other);
    // Counted before the first thread starts: its connection may end before it is joined.
    const int connectionsBefore = instrument.ConnectionsEnded();
    int connected = -1;
    std::thread([&] { connected = other.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()); }).join();
    ASSERT_EQ(connected, Orvane::Client::Connected);
    std::unique_ptr<Orvane::SoundDatabaseViewBase> view;
    std::thread([&] { view = other.GetSoundLibrary()->CreateView(); }).join();
    ASSERT_NE(dynamic_cast<Orvane::RemoteSoundDatabaseView&>(*view).GetViewId(), 0);
    ASSERT_TRUE(Eventually([&] { return instrument.ConnectionsEnded() >= connectionsBefore + 2; }))
        << "the threads' connections did not end";

    EXPECT_TRUE(other.IsConnected());
    EXPECT_EQ(LiveViews(), 1) << "the view went with the threads";
    EXPECT_EQ(instrument.ClientsGone(), 0);
    EXPECT_EQ(instrument.ConnectedClients(), 2);

    // Its goodbye lets go of it.
    other.Close();
    EXPECT_TRUE(EventuallyLiveViews(0));
    EXPECT_EQ(instrument.ClientsGone(), 1);
    view.reset();
}

TEST_F(GoneClientTest, AViewAskedForByAClientThatIsGoneBeforeTheRequestIsServedIsLetGo)
{
    const int before = LiveViews();
    // A killed client's view request is held before it is served, until its client has been found gone.
    HeldServe hold(instrument, "CreateView");
    TestSupport::ChildProcess child;
    ASSERT_TRUE(StartClientProcess(child, instrument.Port(), 1));
    ASSERT_TRUE(hold.WaitUntilHeldFor(std::chrono::seconds(20)));
    ASSERT_EQ(instrument.ConnectedClients(), 2);
    child.Kill();
    const bool foundGone = Eventually([&] { return instrument.ConnectedClients() == 1; });
    EXPECT_EQ(instrument.ClientsGone(), 0) << "its end was served before its request";
    hold.Release();
    ASSERT_TRUE(foundGone) << "the killed client was not found gone";

    ASSERT_TRUE(Eventually([&] { return instrument.ClientsGone() == 1; }));
    EXPECT_EQ(Requests("SoundLibraryService", "CreateView"), 1);
    EXPECT_EQ(LiveViews(), before);
}

} // namespace
} // namespace EndToEnd
