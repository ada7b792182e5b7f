/*
 * Drives a connection manager through its public calls: handing closures to workers, naming
 * threads, connecting, binding, terminating and giving sockets back. Where timing matters, the
 * tests use events, blocking calls or a round trip through the broker in place of sleeps. The bind
 * test speaks raw frames to the manager, while the socket limit test runs a whole application
 * against a bare peer.
 */
#include "RpczTestSupport.h"
#include "TestPeer.h"
#include "rpcz/application.h"
#include "rpcz/callback.h"
#include "rpcz/connection_manager.h"
#include "rpcz/rpc_channel.h"
#include "rpcz/sync_event.h"
#include "rpcz/zmq_utils.h"

#include <gtest/gtest.h>
#include <zmq_addon.hpp>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace
{
/** Records on which thread each numbered closure ran; the blocking ones hold their worker until released. */
struct WorkerLog
{
    std::mutex lock;
    std::map<int, std::thread::id> ranOn; // guarded by lock
    rpcz::sync_event release;
    rpcz::sync_event allRan;
    std::atomic<int> runs{0};
    // Set this before adding the first closure, since the workers read it without the lock.
    int expectedRuns = 0;

    void Record(int index)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            ranOn[index] = std::this_thread::get_id();
        }
        // The comparison uses the result of the atomic increment, so just one closure, the last to
        // get here, signals. Its map entry is already written by then.
        if(++runs == expectedRuns)
            allRan.signal();
    }
    void RecordAndBlock(int index)
    {
        // Recording comes before the wait, so the entry exists while the worker is still held.
        Record(index);
        release.wait();
    }
};

TEST(ConnectionManager, IdleWorkersAreChosenFirstMostRecentlyIdleOnTopThenRoundRobin)
{
    zmq::context_t context(1);
    rpcz::connection_manager manager(context, 3);
    WorkerLog log;
    log.expectedRuns = 7;
    // Closures 0-2 take the three idle workers and hold them; 3-6 find none idle.
    for(int i = 0; i < 3; ++i)
        manager.add(rpcz::new_callback(&log, &WorkerLog::RecordAndBlock, i));
    for(int i = 3; i < 7; ++i)
        manager.add(rpcz::new_callback(&log, &WorkerLog::Record, i));
    // A round trip through the broker after the adds: by its reply every closure has its worker.
    manager.connect("inproc://nobody");
    // One signal has to free all three blocked closures, even one that has not reached its wait
    // yet. Without it, closures 3 to 6 would stay queued behind them and allRan would never come.
    log.release.signal();
    log.allRan.wait();

    std::lock_guard<std::mutex> guard(log.lock);
    EXPECT_NE(log.ranOn[0], log.ranOn[1]);
    EXPECT_NE(log.ranOn[1], log.ranOn[2]);
    EXPECT_NE(log.ranOn[0], log.ranOn[2]);
    // The idle stack gave the last ready worker first, so closure 2 ran on workers[0].
    EXPECT_EQ(log.ranOn[3], log.ranOn[2]); // workers[0]
    // Closures 3 to 6 go to workers 0, 1, 2 and 0; closures 2, 1 and 0 serve as the known marks
    // for those three.
    EXPECT_EQ(log.ranOn[4], log.ranOn[1]); // workers[1]
    EXPECT_EQ(log.ranOn[5], log.ranOn[0]); // workers[2]
    EXPECT_EQ(log.ranOn[6], log.ranOn[2]); // workers[0] again
}

// Counts the live threads by name: Linux keeps one directory per thread under /proc/self/task,
// with the name in its comm file. The result is empty if that directory cannot be opened.
std::map<std::string, int> ThreadNamesOfThisProcess()
{
    std::map<std::string, int> names;
    DIR* tasks = opendir("/proc/self/task");
    if(!tasks)
        return names;
    while(dirent* entry = readdir(tasks))
    {
        // Skips the "." and ".." entries, which are not threads.
        if(entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    closedir(tasks);
    return names;
}

TEST(ConnectionManager, NamesItsThreadsAndRunsTheStartHookOnEveryWorker)
{
    zmq::context_t context(1);
    // Declared outside the block so that it outlives the workers whose hook refers to it.
    std::atomic<int> hookRuns{0};
    {
        rpcz::connection_manager manager(context, 3, [&] { ++hookRuns; });
        const std::map<std::string, int> names = ThreadNamesOfThisProcess();
        // The count is checked first because at() throws on a missing name, which would hide the
        // plain mismatch of 0 and 1.
        EXPECT_EQ(names.count("rpcz connmgr") ? names.at("rpcz connmgr") : 0, 1);
        EXPECT_EQ(names.count("rpcz worker") ? names.at("rpcz worker") : 0, 3);
        // Read straight after construction with no wait, so the constructor may return only once
        // the hook has run on all three workers.
        EXPECT_EQ(hookRuns, 3);
    }
    // The destructor has to wait for its workers to end; one that lingered would still be listed
    // here.
    EXPECT_EQ(ThreadNamesOfThisProcess().count("rpcz worker"), 0u);
}

TEST(ConnectionManager, RefusedEndpointRaisesOnTheCallerAndTheBrokerGoesOn)
{
    zmq::context_t context(1);
    rpcz::connection_manager manager(context, 1);
    // One endpoint has an unknown transport, the other a bad port. Both errors must reach the
    // calling thread and leave the broker able to serve the connects below.
    EXPECT_THROW(manager.connect("nonsense://where"), zmq::error_t);
    EXPECT_THROW(manager.connect("tcp://127.0.0.1:notaport"), zmq::error_t);
    // Nothing is bound to this name, which inproc allows. Connecting twice to one endpoint must
    // give two separate connections.
    const rpcz::connection first = manager.connect("inproc://somewhere");
    const rpcz::connection second = manager.connect("inproc://somewhere");
    EXPECT_NE(first.get_connection_index(), second.get_connection_index());
}

TEST(ConnectionManager, RunReturnsAtOnceAfterTerminate)
{
    zmq::context_t context(1);
    rpcz::connection_manager manager(context, 1);
    manager.terminate();
    manager.run();
    // The second run shows that termination is lasting and not used up by the first.
    manager.run();
}

TEST(ConnectionManager, BoundSocketServesRequestsOfABareClient)
{
    zmq::context_t context(1);
    rpcz::connection_manager manager(context, 2);
    manager.bind("inproc://server",
                 [](const rpcz::client_connection& client, rpcz::message_iterator& frames)
                 {
                     const std::string header = rpcz::message_to_string(frames.next());
                     const std::string payload = frames.has_more() ? rpcz::message_to_string(frames.next()) : "";
                     rpcz::message_vector reply;
                     reply.push_back(rpcz::string_to_message("header seen: " + header));
                     reply.push_back(rpcz::string_to_message("echo " + payload));
                     client.reply(reply);
                 });
    // The name is already taken in this context, so the bind fails and the empty handler is never
    // needed.
    EXPECT_THROW(manager.bind("inproc://server", {}), zmq::error_t);

    zmq::socket_t client(context, zmq::socket_type::dealer);
    client.set(zmq::sockopt::linger, 0);
    // A lost reply fails the test after ten seconds instead of hanging it; the zero linger above
    // keeps unsent frames from holding up the context's end.
    client.set(zmq::sockopt::rcvtimeo, 10000);
    client.connect("inproc://server");
    const std::string eventId("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // A dealer socket adds no envelope of its own, so the client writes the empty delimiter frame
    // itself. The delimiter and the event id must come back ahead of the handler's two frames,
    // which makes four in the reply.
    client.send(zmq::str_buffer(""), zmq::send_flags::sndmore);
    client.send(zmq::buffer(eventId), zmq::send_flags::sndmore);
    client.send(zmq::str_buffer("h"), zmq::send_flags::sndmore);
    client.send(zmq::str_buffer("p"), zmq::send_flags::none);

    std::vector<zmq::message_t> reply;
    ASSERT_TRUE(zmq::recv_multipart(client, std::back_inserter(reply)));
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(reply[0].size(), 0u);
    EXPECT_EQ(reply[1].to_string(), eventId);
    EXPECT_EQ(reply[2].to_string(), "header seen: h");
    EXPECT_EQ(reply[3].to_string(), "echo p");
}

TEST(ConnectionManager, ClosedChannelsGiveTheirSocketsBackUnderTheContextLimit)
{
    zmq::context_t peerContext(1);
    rpcz_test::TestPeer peer(peerContext, "tcp://127.0.0.1:*");
    rpcz::application application; // its own context: at most 1023 sockets
    // 1200 is beyond the limit of 1023, so the loop would run out of sockets if deleted channels
    // kept theirs.
    for(int i = 0; i < 1200; ++i)
        delete application.create_rpc_channel(peer.Endpoint());

    // A full call on one more channel shows that the application still works after the churn, not
    // merely that creation succeeds.
    std::unique_ptr<rpcz::rpc_channel> channel{application.create_rpc_channel(peer.Endpoint())};
    rpcz_test::EchoCall call;
    call.Start(*channel);
    peer.ReplyOk(peer.Receive(), rpcz_test::EchoPayload("still there"));
    call.WaitDone();
    EXPECT_EQ(call.response.text(), "still there");
}
} // namespace
