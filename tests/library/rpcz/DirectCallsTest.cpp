/*
 * Tests synchronous calls that run on the caller's own thread, beside asynchronous ones that
 * complete on a worker. The test thread plays the server through a bare peer, so the blocking call
 * is made on a second thread and its outcome comes back through a future. Every test runs twice,
 * over inproc and over tcp. The peer sees which socket a request came from by its identity, and
 * which call it belongs to by its event id.
 */
#include "RpczTestSupport.h"
#include "TestPeer.h"
#include "rpcz/callback.h"
#include "rpcz/connection_manager.h"
#include "rpcz/rpc_channel.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>

using namespace rpcz_test;

namespace
{
/** A synchronous Echo: the reply's text, or the text of what it raised. */
std::string Echo(EchoService_Stub& stub, const std::string& text, int deadlineMs = 10000)
{
    EchoRequest request;
    request.set_text(text);
    EchoResponse response;
    try
    {
        stub.Echo(request, &response, deadlineMs);
        return response.text();
    }
    catch(const std::exception& error)
    {
        // Returning the error as text lets a test compare success, timeout and termination in the
        // same way.
        return error.what();
    }
}

std::string EchoedText(const TestPeer::Request& request)
{
    EchoRequest received;
    received.ParseFromString(request.payload);
    return received.text();
}

/** A manager with one worker, a bare peer and a channel to it; the parameter is the endpoint to bind. */
class DirectCallsTest : public ::testing::TestWithParam<const char*>
{
protected:
    std::future<std::string> EchoOnAnotherThread(const std::string& text, int deadlineMs = 10000)
    {
        // The launch policy matters: a deferred call would start only in get(), after the test had
        // blocked in peer.Receive(). The text is copied because the caller's string may be gone
        // before the thread reads it.
        return std::async(std::launch::async, [this, text, deadlineMs] { return Echo(stub, text, deadlineMs); });
    }

    // The order of these members matters. The peer binds first, so that Endpoint() can give the
    // manager an address to connect to, and destruction runs backwards: stub, channel, manager,
    // peer, then the context they use.
    zmq::context_t context{1};
    TestPeer peer{context, GetParam()};
    // With a single worker, one blocked closure is enough to stop all worker activity.
    std::unique_ptr<rpcz::connection_manager> manager = std::make_unique<rpcz::connection_manager>(context, 1);
    std::unique_ptr<rpcz::rpc_channel> channel{rpcz::rpc_channel::create(manager->connect(peer.Endpoint()))};
    EchoService_Stub stub{channel.get()};
};

// Test names may not contain the punctuation of an endpoint, so a short word is derived from its
// first three characters.
INSTANTIATE_TEST_SUITE_P(Transports, DirectCallsTest, ::testing::Values("inproc://peer", "tcp://127.0.0.1:*"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return std::strncmp(info.param, "tcp", 3) == 0 ? "tcp" : "inproc"; });

struct BlockedWorker
{
    rpcz::sync_event blocked;
    rpcz::sync_event release;
    static void Run(BlockedWorker* worker)
    {
        // Signalled from inside the closure, so the test knows that the worker is occupied and not
        // merely about to be.
        worker->blocked.signal();
        worker->release.wait();
    }
};

struct NamedCompletion
{
    rpcz::sync_event ran;
    std::string thread;
    static void Done(NamedCompletion* completion)
    {
        // Written before the signal and read by the test only after the wait, so the string needs
        // no lock.
        completion->thread = ThreadName();
        completion->ran.signal();
    }
};

TEST_P(DirectCallsTest, SynchronousCallNeedsNoWorkerWhileAsynchronousOnesStillCompleteOnOne)
{
    BlockedWorker worker;
    manager->add(rpcz::new_callback(&BlockedWorker::Run, &worker));
    worker.blocked.wait();

    // The only worker is busy, yet the synchronous call completes: on its own thread.
    auto synchronous = EchoOnAnotherThread("sync");
    peer.ReplyOk(peer.Receive(), EchoPayload("sync reply"));
    EXPECT_EQ(synchronous.get(), "sync reply");

    EchoRequest request;
    request.set_text("async");
    EchoResponse response;
    rpcz::rpc rpc;
    NamedCompletion completion;
    stub.Echo(request, &response, &rpc, rpcz::new_callback(&NamedCompletion::Done, &completion));
    peer.ReplyOk(peer.Receive(), EchoPayload("async reply"));
    // The completion needs the worker that is still held, so the release must come before the wait
    // below or the test would never end.
    worker.release.signal();
    completion.ran.wait();
    EXPECT_EQ(completion.thread, "rpcz worker");
    EXPECT_EQ(rpc.get_status(), rpcz::status::OK);
    EXPECT_EQ(response.text(), "async reply");
}

TEST_P(DirectCallsTest, SynchronousCallStaysBehindTheAsynchronousCallsPendingOnItsConnection)
{
    EchoCall first("first");
    // One thread starts both calls, which fixes their order: the first is pending when the second
    // begins.
    auto second = std::async(std::launch::async,
                             [&]
                             {
                                 first.Start(*channel);
                                 return Echo(stub, "second");
                             });
    const TestPeer::Request firstRequest = peer.Receive();
    const TestPeer::Request secondRequest = peer.Receive();
    EXPECT_EQ(EchoedText(firstRequest), "first");
    EXPECT_EQ(EchoedText(secondRequest), "second");
    EXPECT_EQ(secondRequest.identity, firstRequest.identity); // both on the broker's connection

    // Answered in reverse order, so the second call can return only if replies are matched by
    // event id and not by arrival.
    peer.ReplyOk(secondRequest, EchoPayload("second reply"));
    EXPECT_EQ(second.get(), "second reply");
    peer.ReplyOk(firstRequest, EchoPayload("first reply"));
    // The first call must have finished before the third starts; while it is pending, the third
    // would follow it on the broker's connection.
    first.WaitDone();
    EXPECT_EQ(first.response.text(), "first reply");

    // Nothing pending any more: the next synchronous call goes out on its thread's own socket.
    auto third = EchoOnAnotherThread("third");
    const TestPeer::Request thirdRequest = peer.Receive();
    EXPECT_NE(thirdRequest.identity, firstRequest.identity);
    peer.ReplyOk(thirdRequest, EchoPayload("third reply"));
    EXPECT_EQ(third.get(), "third reply");
}

TEST_P(DirectCallsTest, DirectCallTakesOnlyItsOwnReplyAndDropsLateAndStrayOnes)
{
    std::string late;
    rpcz::sync_event lateEnded;
    // Both calls run in one lambda because the second must reuse the socket on which the first
    // one's late reply arrives.
    auto next = std::async(std::launch::async,
                           [&]
                           {
                               late = Echo(stub, "late", 20);
                               lateEnded.signal();
                               return Echo(stub, "next");
                           });
    const TestPeer::Request lateRequest = peer.Receive();
    // The reply is held back until the 20 ms deadline has ended the call, so it is late for
    // certain. The wait also makes the string ready to read.
    lateEnded.wait();
    EXPECT_EQ(late, "status: DEADLINE_EXCEEDED");
    peer.ReplyOk(lateRequest, EchoPayload("too late"));

    const TestPeer::Request request = peer.Receive();
    ASSERT_EQ(request.identity, lateRequest.identity); // the same thread, the same socket
    const std::string ok = TestPeer::Header(rpcz::rpc_response_header::OK);
    const std::string wrong = EchoPayload("wrong");
    // Each stray has one defect: a delimiter that is not empty, an event id cut to 4 bytes, an
    // unknown id of the right length, nothing after the delimiter, and the id of the expired call.
    const std::vector<std::vector<std::string>> strays = {
        {request.identity, "x", request.eventId, ok, wrong},
        {request.identity, "", request.eventId.substr(0, 4), ok, wrong},
        {request.identity, "", std::string(8, '\x01'), ok, wrong},
        {request.identity, ""},
        {request.identity, "", lateRequest.eventId, ok, wrong},
    };
    // Sent ahead of the right reply on the same connection, so the call meets the strays first and
    // would return "wrong" or an error if it accepted one.
    for(const auto& stray : strays)
        peer.Send(stray);
    peer.ReplyOk(request, EchoPayload("right"));
    EXPECT_EQ(next.get(), "right");
}

TEST_P(DirectCallsTest, ClosingTheChannelOrTheManagerEndsTheDirectCallsUnderWay)
{
    const struct
    {
        const char* name;
        std::function<void()> close;
    } cases[] = {
        {"channel destroyed", [this] { channel.reset(); }},
        {"manager destroyed", [this] { manager.reset(); }},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // This destroys the channel that the fixture's stub points to, hence the local stub for
        // each round.
        channel.reset(rpcz::rpc_channel::create(manager->connect(peer.Endpoint())));
        EchoService_Stub local(channel.get());
        // With -1 there is no deadline, so only the close can end the call.
        auto waiting = std::async(std::launch::async, [&] { return Echo(local, "no deadline", -1); });
        // Receiving the request proves that the call is under way before the close; its reply is
        // deliberately never sent.
        peer.Receive();
        c.close();
        EXPECT_EQ(waiting.get(), "status: TERMINATED");
    }
    // A channel that outlives its manager refuses further calls.
    EchoRequest request;
    EchoResponse response;
    rpcz::rpc rpc;
    // The last round destroyed the manager but left its channel, so this call must throw instead
    // of waiting for a reply.
    EXPECT_THROW(channel->call_method_and_wait("EchoService", EchoMethod(), request, &response, &rpc), zmq::error_t);
}
} // namespace
