/*
 * Drives the generated EchoService_Stub against a bare peer over TCP and checks how a call can
 * end: with a filled response, an rpc_error, a closure run on a worker, or TERMINATED. The client
 * application and the peer share one ZeroMQ context, and a test builds its stub on a new channel
 * to the peer's endpoint. A synchronous call blocks its thread, so it runs in std::async where the
 * test thread must play the peer meanwhile. Asynchronous calls need no second thread: the test
 * replies and then waits for the closure.
 */
#include "EchoService.rpcz.h"
#include "RpczTestSupport.h"
#include "TestPeer.h"
#include "rpcz/application.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <memory>

using namespace rpcz_test;

namespace
{
// Members are destroyed in reverse order: the application goes first, then the peer, and the
// context last, because terminating a ZeroMQ context waits until its sockets are closed.
class GeneratedStubTest : public ::testing::Test
{
protected:
    GeneratedStubTest()
    {
        rpcz::application::options options;
        options.zeromq_context = &context;
        application = std::make_unique<rpcz::application>(options);
    }

    zmq::context_t context{1};
    // The * lets the system choose a free port, so the tests take the real address from
    // peer.Endpoint().
    TestPeer peer{context, "tcp://127.0.0.1:*"};
    std::unique_ptr<rpcz::application> application;
};

TEST_F(GeneratedStubTest, SynchronousCallBlocksUntilTheReplyAndFillsTheResponse)
{
    EchoService_Stub stub(application->create_rpc_channel(peer.Endpoint()), true);
    EXPECT_EQ(EchoService_Stub::descriptor()->full_name(), "rpcz_test.EchoService");

    auto described = std::async(std::launch::async,
                                [&]
                                {
                                    EchoRequest request;
                                    request.set_text("what");
                                    EchoResponse::Detail detail;
                                    stub.Describe(request, &detail, 5000);
                                    return detail.note();
                                });
    const TestPeer::Request request = peer.Receive();
    EXPECT_EQ(request.header.service(), "EchoService");
    EXPECT_EQ(request.header.method(), "Describe");
    EchoResponse::Detail detail;
    detail.set_note("a nested reply");
    peer.ReplyOk(request, detail.SerializeAsString());
    EXPECT_EQ(described.get(), "a nested reply");
}

TEST_F(GeneratedStubTest, SynchronousCallRaisesRpcErrorUnlessTheCallEndedOk)
{
    EchoService_Stub stub(application->create_rpc_channel(peer.Endpoint()), true);
    auto refused = std::async(std::launch::async,
                              [&]
                              {
                                  EchoResponse response;
                                  stub.Echo(EchoRequest(), &response, 5000);
                              });
    // A lone header frame is enough for an error. Its code -2 and text "no service" give
    // "APPLICATION_ERROR(-2): no service" below.
    peer.Reply(peer.Receive(), {TestPeer::Header(rpcz::rpc_response_header::APPLICATION_ERROR, -2, "no service")});
    try
    {
        refused.get();
        ADD_FAILURE() << "no rpc_error raised";
    }
    catch(const rpcz::rpc_error& error)
    {
        EXPECT_STREQ(error.what(), "status: APPLICATION_ERROR(-2): no service");
        EXPECT_EQ(error.get_application_error_code(), -2);
    }

    EchoResponse response;
    try
    {
        stub.Echo(EchoRequest(), &response, 10); // the peer never answers this one
        ADD_FAILURE() << "no rpc_error raised";
    }
    catch(const rpcz::rpc_error& error)
    {
        EXPECT_STREQ(error.what(), "status: DEADLINE_EXCEEDED");
        EXPECT_EQ(error.get_status(), rpcz::status::DEADLINE_EXCEEDED);
    }
}

struct AsyncOutcome
{
    rpcz::sync_event ran;
    std::string thread;
    // Stores the thread name before it signals, so a test that has waited for ran can read thread
    // without a lock.
    static void Done(AsyncOutcome* outcome)
    {
        outcome->thread = ThreadName();
        outcome->ran.signal();
    }
};

TEST_F(GeneratedStubTest, AsynchronousCallReturnsAtOnceAndCompletesOnAWorker)
{
    EchoService_Stub stub(application->create_rpc_channel(peer.Endpoint()), true);
    EchoRequest request;
    request.set_text("async");
    EchoResponse response;
    rpcz::rpc rpc;
    AsyncOutcome outcome;
    stub.Echo(request, &response, &rpc, rpcz::new_callback(&AsyncOutcome::Done, &outcome));
    EXPECT_EQ(rpc.get_status(), rpcz::status::ACTIVE);

    const TestPeer::Request received = peer.Receive();
    EchoRequest sent;
    ASSERT_TRUE(sent.ParseFromString(received.payload));
    EXPECT_EQ(sent.text(), "async");
    peer.ReplyOk(received, EchoPayload("async reply"));
    outcome.ran.wait();
    EXPECT_EQ(outcome.thread, "rpcz worker");
    EXPECT_EQ(rpc.get_status(), rpcz::status::OK);
    EXPECT_EQ(response.text(), "async reply");
}

TEST_F(GeneratedStubTest, StubThatOwnsItsChannelClosesItWhenDestroyed)
{
    EchoCall call;
    {
        EchoService_Stub stub(application->create_rpc_channel(peer.Endpoint()), true);
        stub.Echo(call.request, &call.response, &call.rpc, call.completion.NewDone());
        // Takes the request off the wire before the stub goes, so the call is under way, not
        // merely queued, when its channel closes.
        peer.Receive();
    }
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::TERMINATED);
}
} // namespace
