/*
 * Tests the client side of the rpc library against a bare peer whose replies, stray messages and
 * silences the tests script frame by frame. Asynchronous calls go through a broker thread and
 * complete on worker threads, while synchronous and pipelined calls can use a socket of the
 * calling thread instead. The groups of tests cover channels, the connection manager, these direct
 * calls and the generated stub. Where a reply is due, the order is to start the call, receive its
 * request at the peer, reply, wait for the end and only then read the response.
 */
#include "EchoService.rpcz.h"
#include "RpczTestSupport.h"
#include "TestPeer.h"
#include "rpcz/application.h"
#include "rpcz/callback.h"
#include "rpcz/connection_manager.h"
#include "rpcz/rpc_channel.h"
#include "rpcz/rpc_error.h"
#include "rpcz/sync_event.h"
#include "rpcz/zmq_utils.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <zmq_addon.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace rpcz_test;

namespace
{
// The application works in the caller's context, which must outlive it. Sharing the context is
// also what makes the inproc runs possible, as an inproc endpoint can be reached only from within
// its own context.
std::unique_ptr<rpcz::application> MakeApplication(zmq::context_t& context)
{
    rpcz::application::options options;
    options.connection_manager_threads = 3;
    options.zeromq_context = &context;
    return std::make_unique<rpcz::application>(options);
}

/** A client application and a bare peer on one endpoint; the parameter is the endpoint to bind. */
class RpcChannelTest : public ::testing::TestWithParam<const char*>
{
protected:
    /** A normal call on the channel after a fault: the connection must still read the next message. */
    void ExpectChannelStillAnswers(rpcz::rpc_channel& target)
    {
        // Answers whatever request the peer receives next, so no earlier request may still lie
        // unread at the peer when this is called.
        EchoCall call("after");
        call.Start(target);
        const TestPeer::Request request = peer.Receive();
        peer.ReplyOk(request, EchoPayload("after-reply"));
        call.WaitDone();
        EXPECT_EQ(call.rpc.get_status(), rpcz::status::OK) << call.rpc.to_string();
        EXPECT_EQ(call.response.text(), "after-reply");
    }

    // The order of these members matters. The peer binds first, because the channel needs its real
    // endpoint, and destruction runs backwards: channel, application, peer, then the context,
    // whose termination waits for its sockets to be closed.
    zmq::context_t context{1};
    TestPeer peer{context, GetParam()};
    std::unique_ptr<rpcz::application> application = MakeApplication(context);
    std::unique_ptr<rpcz::rpc_channel> channel{application->create_rpc_channel(peer.Endpoint())};
};

std::string TransportName(const ::testing::TestParamInfo<const char*>& info)
{
    return std::strncmp(info.param, "tcp", 3) == 0 ? "tcp" : "inproc";
}

INSTANTIATE_TEST_SUITE_P(Transports, RpcChannelTest, ::testing::Values("inproc://peer", "tcp://127.0.0.1:*"),
                         TransportName);

TEST_P(RpcChannelTest, RequestIsFramedAndItsReplyParsedIntoTheResponse)
{
    EchoCall call("hello");
    call.request.set_number(7);
    call.Start(*channel);

    const TestPeer::Request request = peer.Receive();
    // This has to be an ASSERT, because the checks below index the frames.
    ASSERT_EQ(request.frames.size(), 5u); // identity, delimiter, event id, header, payload
    EXPECT_TRUE(request.frames[1].empty());
    EXPECT_EQ(request.eventId.size(), 8u);
    rpcz::rpc_request_header header;
    ASSERT_TRUE(header.ParseFromString(request.frames[3]));
    EXPECT_EQ(header.service(), "EchoService");
    EXPECT_EQ(header.method(), "Echo");
    EXPECT_EQ(header.event_id(), 0); // travels in a frame of its own
    EXPECT_EQ(header.deadline(), 0); // enforced on the client only
    EchoRequest sent;
    ASSERT_TRUE(sent.ParseFromString(request.payload));
    EXPECT_EQ(sent.text(), "hello");
    EXPECT_EQ(sent.number(), 7);
    // The peer holds the request but has not answered, so the call cannot have ended yet.
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::ACTIVE);

    peer.ReplyOk(request, EchoPayload("world", 42));
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::OK);
    EXPECT_EQ(call.response.text(), "world");
    EXPECT_EQ(call.response.number(), 42);
    // The closure must run once per call; a second run would use a completion the caller may have
    // let go.
    EXPECT_EQ(call.completion.runs, 1);
    call.rpc.wait(); // a second wait returns at once
}

TEST_P(RpcChannelTest, RawBytesTravelUnchangedBothWays)
{
    std::string response;
    rpcz::rpc rpc;
    // The explicit length of 3 keeps the zero byte in the middle; built from a plain C string the
    // request would end after "a". There is no closure here, so the test learns of the end through
    // rpc.wait().
    channel->call_method0("RawService", "Raw", std::string("a\0b", 3), &response, &rpc, nullptr);

    const TestPeer::Request request = peer.Receive();
    EXPECT_EQ(request.header.service(), "RawService");
    EXPECT_EQ(request.header.method(), "Raw");
    EXPECT_EQ(request.payload, std::string("a\0b", 3));
    peer.ReplyOk(request, std::string("\xff\x00z", 3));
    rpc.wait();
    EXPECT_EQ(rpc.get_status(), rpcz::status::OK);
    EXPECT_EQ(response, std::string("\xff\x00z", 3));
}

TEST_P(RpcChannelTest, PassedDeadlineEndsTheCallAndTheLateReplyIsDropped)
{
    // Requests go only to a connected peer: one answered call shows the connection is up, so the short call
    // below is sent however long a loaded machine takes to connect.
    ExpectChannelStillAnswers(*channel);
    // The 20 ms run out for certain, because this thread plays the peer and does not reply until
    // WaitDone has returned.
    EchoCall call;
    call.Start(*channel, 20);
    call.WaitDone();
    // The request is read only now, but it is needed: the late reply must carry its identity and
    // event id to be taken for an answer to the ended call.
    const TestPeer::Request request = peer.Receive();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::DEADLINE_EXCEEDED);
    // A deadline is the client's own verdict, so there is no code or text from the peer: the code
    // stays 0 and the message empty.
    EXPECT_EQ(call.rpc.get_application_error_code(), 0);
    EXPECT_EQ(call.rpc.get_error_message(), "");
    EXPECT_EQ(call.rpc.to_string(), "status: DEADLINE_EXCEEDED");

    peer.ReplyOk(request, EchoPayload("too late"));
    // Replies on one connection are read in order: once the next call is answered, the late one was seen.
    ExpectChannelStillAnswers(*channel);
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::DEADLINE_EXCEEDED);
    // The late payload must not be parsed into the response either, since after the end of a call
    // the caller may be using or freeing it.
    EXPECT_FALSE(call.response.has_text());
    EXPECT_EQ(call.completion.runs, 1);
}

// One scripted reply and what the caller must see after it. The frames leave out the part that
// changes with each request, which TestPeer::Reply puts in front.
struct ReplyCase
{
    const char* name;
    std::vector<std::string> frames; // after [identity][empty][event id]
    rpcz::status_code status;
    int applicationError;
    std::string errorMessage;
    std::string text; // of the response, when OK
};

TEST_P(RpcChannelTest, ReplyEndsTheCallWithTheStatusItsFramesCallFor)
{
    using header = rpcz::rpc_response_header;
    const std::string ok = TestPeer::Header(header::OK);
    // The rows follow two rules. A status other than OK reaches the caller as APPLICATION_ERROR
    // with the peer's code and text kept, so DEADLINE_EXCEEDED with -3 becomes
    // APPLICATION_ERROR(-3) and is not mistaken for the client's own deadline. A reply that cannot
    // be read, through a bad or missing header or payload, becomes APPLICATION_ERROR(-4) without
    // text. In the garbage payload the literal is split after \x05, because "a" and "b" are hex
    // digits and would otherwise be read as part of the escape.
    const ReplyCase cases[] = {
        {"OK header and payload", {ok, EchoPayload("fine")}, header::OK, 0, "", "fine"},
        {"OK header and empty payload gives defaults", {ok, ""}, header::OK, 0, "", ""},
        {"frames after the payload are dropped", {ok, EchoPayload("fine"), "extra"}, header::OK, 0, "", "fine"},
        {"application error",
         {TestPeer::Header(header::APPLICATION_ERROR, 17, "refused"), ""},
         header::APPLICATION_ERROR,
         17,
         "refused",
         ""},
        {"any other non-OK status is an application error",
         {TestPeer::Header(header::DEADLINE_EXCEEDED, -3)},
         header::APPLICATION_ERROR,
         -3,
         "",
         ""},
        {"unknown status value",
         {TestPeer::Header(static_cast<header::status_code>(99), 5)},
         header::APPLICATION_ERROR,
         5,
         "",
         ""},
        {"garbage header", {std::string("\xff\xff\xff", 3), EchoPayload("x")}, header::APPLICATION_ERROR, -4, "", ""},
        {"garbage payload",
         {ok, std::string("\x0a\x05"
                          "ab",
                          4)},
         header::APPLICATION_ERROR,
         -4,
         "",
         ""},
        {"OK header without payload", {ok}, header::APPLICATION_ERROR, -4, "", ""},
        {"no header at all", {}, header::APPLICATION_ERROR, -4, "", ""},
    };
    for(const ReplyCase& c : cases)
    {
        // Names the row in every failure message, including those from the helper called further
        // down.
        SCOPED_TRACE(c.name);
        EchoCall call;
        call.Start(*channel);
        peer.Reply(peer.Receive(), c.frames);
        call.WaitDone();
        EXPECT_EQ(call.rpc.get_status(), c.status) << call.rpc.to_string();
        EXPECT_EQ(call.rpc.get_application_error_code(), c.applicationError);
        EXPECT_EQ(call.rpc.get_error_message(), c.errorMessage);
        EXPECT_EQ(call.response.text(), c.text);
        // Besides proving that the connection survived the reply, this leaves no asynchronous call
        // pending when the synchronous one below starts.
        ExpectChannelStillAnswers(*channel);

        // A synchronous call reads its reply on its own thread, and must read it the same way.
        EchoResponse response;
        rpcz::rpc rpc;
        // The call blocks until it is answered, so it needs a thread of its own while this one
        // plays the peer. Unlike the stub, call_method_and_wait leaves a failure in rpc and does
        // not raise it, so get() has to return normally for the failing rows too.
        auto synchronous =
            std::async(std::launch::async, [&]
                       { channel->call_method_and_wait("EchoService", EchoMethod(), EchoRequest(), &response, &rpc); });
        peer.Reply(peer.Receive(), c.frames);
        // Once get() has returned, the other thread is done with rpc and response, and they can be
        // read here.
        synchronous.get();
        EXPECT_EQ(rpc.get_status(), c.status) << rpc.to_string();
        EXPECT_EQ(rpc.get_application_error_code(), c.applicationError);
        EXPECT_EQ(rpc.get_error_message(), c.errorMessage);
        EXPECT_EQ(response.text(), c.text);
    }
}

// Pins the exact wording. The code stands in brackets, and the colon and text follow only when the
// peer sent a text: -3 alone reads "APPLICATION_ERROR(-3)", while 2 with "no such object" reads
// "APPLICATION_ERROR(2): no such object".
TEST_P(RpcChannelTest, ApplicationErrorReadsAsItsStatusCodeAndText)
{
    EchoCall call;
    call.Start(*channel);
    peer.Reply(peer.Receive(), {TestPeer::Header(rpcz::rpc_response_header::APPLICATION_ERROR, -3)});
    call.WaitDone();
    EXPECT_EQ(call.rpc.to_string(), "status: APPLICATION_ERROR(-3)");
    EXPECT_EQ(rpcz::rpc_error(call.rpc).what(), std::string("status: APPLICATION_ERROR(-3)"));

    EchoCall withText;
    withText.Start(*channel);
    peer.Reply(peer.Receive(), {TestPeer::Header(rpcz::rpc_response_header::APPLICATION_ERROR, 2, "no such object")});
    withText.WaitDone();
    // The exception carries the status, code and text of the rpc it was made from, so a caller
    // that catches it does not need the rpc.
    const rpcz::rpc_error error(withText.rpc);
    EXPECT_EQ(std::string(error.what()), "status: APPLICATION_ERROR(2): no such object");
    EXPECT_EQ(error.get_status(), rpcz::status::APPLICATION_ERROR);
    EXPECT_EQ(error.get_application_error_code(), 2);
    EXPECT_EQ(error.get_error_message(), "no such object");
}

TEST_P(RpcChannelTest, MessagesThatMatchNoPendingCallAreDropped)
{
    // A second channel to the same endpoint has a connection and a pending call of its own, which
    // gives the test an event id that is valid, but not on the first connection.
    std::unique_ptr<rpcz::rpc_channel> other{application->create_rpc_channel(peer.Endpoint())};
    EchoCall otherCall("other");
    otherCall.Start(*other);
    // Received before the next call starts, so there is no doubt which request belongs to which
    // channel.
    const TestPeer::Request otherRequest = peer.Receive();

    EchoCall call("mine");
    call.Start(*channel);
    const TestPeer::Request request = peer.Receive();
    const std::string& id = request.eventId;
    const std::string ok = TestPeer::Header(rpcz::rpc_response_header::OK);
    const std::string payload = EchoPayload("wrong");

    // Every row is addressed to the connection of the first call and breaks one thing. An event id
    // must be exactly 8 bytes, so the 4 and 9 byte variants fail on length, while eight \x01 bytes
    // have the right length but name no pending call. The last row shows that ids are looked up
    // per connection, not across the whole application.
    const struct
    {
        const char* name;
        std::vector<std::string> frames;
    } cases[] = {
        {"delimiter not empty", {request.identity, "x", id, ok, payload}},
        {"short event id", {request.identity, "", id.substr(0, 4), ok, payload}},
        {"long event id", {request.identity, "", id + "9", ok, payload}},
        {"unknown event id", {request.identity, "", std::string(8, '\x01'), ok, payload}},
        {"delimiter only", {request.identity, ""}},
        {"one frame", {request.identity, "stray"}},
        {"event id of a call on another connection", {request.identity, "", otherRequest.eventId, ok, payload}},
    };
    for(const auto& c : cases)
        peer.Send(c.frames);

    // Every message above came first on the connection; the call still takes only its own reply.
    peer.ReplyOk(request, EchoPayload("right"));
    // An accepted stray would end the call early with the text "wrong", which the checks below
    // would show.
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::OK);
    EXPECT_EQ(call.response.text(), "right");
    // The stray with this call's event id came in on the wrong connection, so it must not have
    // completed it.
    EXPECT_EQ(otherCall.rpc.get_status(), rpcz::status::ACTIVE);

    peer.ReplyOk(otherRequest, EchoPayload("other-reply"));
    otherCall.WaitDone();
    EXPECT_EQ(otherCall.response.text(), "other-reply");
    EXPECT_EQ(call.completion.runs, 1);
    EXPECT_EQ(otherCall.completion.runs, 1);
}

TEST_P(RpcChannelTest, SixteenThreadsCallingAtOnceEachGetTheirOwnReply)
{
    constexpr int kThreads = 16;
    EchoService_Stub stub(channel.get());
    std::vector<std::thread> callers;
    // Both vectors get their full size before a thread starts, and each thread writes only its own
    // slot. They need no lock, as they are read after the joins.
    std::vector<std::string> results(kThreads);
    std::vector<int> numbers(kThreads);
    for(int i = 0; i < kThreads; ++i)
        callers.emplace_back(
            [&, i]
            {
                EchoRequest request;
                request.set_text("caller " + std::to_string(i));
                request.set_number(i);
                EchoResponse response;
                // An exception that leaves a std::thread ends the whole process, so it is turned
                // into a result, which then fails the comparison and shows its text.
                try
                {
                    stub.Echo(request, &response, 10000);
                    results[i] = response.text();
                    numbers[i] = response.number();
                }
                catch(const std::exception& error)
                {
                    results[i] = error.what();
                }
            });

    // All sixteen requests are collected before the first reply, which proves that the calls are
    // pending together and do not wait for one another.
    std::vector<TestPeer::Request> requests;
    for(int i = 0; i < kThreads; ++i)
        requests.push_back(peer.Receive());
    // Answered in reverse order of arrival: each reply finds its caller by event id alone.
    for(auto request = requests.rbegin(); request != requests.rend(); ++request)
    {
        EchoRequest received;
        ASSERT_TRUE(received.ParseFromString(request->payload));
        // Reply text and number both derive from the request, so a mixed-up reply shows: caller 3
        // must get "caller 3 answered" and 3 * 10 + 1 = 31.
        peer.ReplyOk(*request, EchoPayload(received.text() + " answered", received.number() * 10 + 1));
    }
    for(std::thread& caller : callers)
        caller.join();
    for(int i = 0; i < kThreads; ++i)
    {
        EXPECT_EQ(results[i], "caller " + std::to_string(i) + " answered");
        EXPECT_EQ(numbers[i], i * 10 + 1);
    }
}

TEST_P(RpcChannelTest, ShutdownCompletesPendingCallsAsTerminated)
{
    EchoCall call;
    call.Start(*channel); // no deadline: only the shutdown can end it
    // Written by the calling thread and read here only after join(), so it needs no lock.
    std::string syncOutcome;
    std::thread syncCaller(
        [&]
        {
            EchoService_Stub stub(channel.get());
            EchoRequest request;
            EchoResponse response;
            try
            {
                // A deadline of -1 means none, so this call too can end only through the shutdown.
                stub.Echo(request, &response, -1);
                syncOutcome = "returned";
            }
            catch(const rpcz::rpc_error& error)
            {
                syncOutcome = error.what();
            }
        });
    // Two requests at the peer show that both calls are under way. They may arrive in either
    // order, so neither is looked at.
    peer.Receive();
    peer.Receive();

    // Destroying the application must end both kinds of call: the asynchronous one through its
    // closure, the synchronous one by an rpc_error on its own thread. If either were forgotten,
    // one of the two waits below would hang.
    application.reset();
    call.WaitDone();
    syncCaller.join();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::TERMINATED);
    EXPECT_EQ(call.completion.runs, 1);
    EXPECT_EQ(syncOutcome, "status: TERMINATED");

    // The channel outlives its application (as a client's stubs may): closing it does nothing.
    EchoRequest request;
    EchoResponse response;
    rpcz::rpc late;
    // With the application gone there is nothing to carry the call, so it is refused on the spot
    // with zmq::error_t and does not become a call that ends as TERMINATED.
    EXPECT_THROW(channel->call_method("EchoService", EchoMethod(), request, &response, &late, nullptr), zmq::error_t);
    channel.reset();
}

TEST_P(RpcChannelTest, DestroyingAChannelClosesItsConnectionAndEndsItsCalls)
{
    EchoCall call;
    call.Start(*channel);
    const TestPeer::Request request = peer.Receive();
    // The request has reached the peer and is unanswered, so only the close can end the call.
    channel.reset();
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::TERMINATED);

    // The new connection is opened before the old reply is sent, so a reply that strayed over to
    // it would be noticed.
    std::unique_ptr<rpcz::rpc_channel> next{application->create_rpc_channel(peer.Endpoint())};
    peer.ReplyOk(request, EchoPayload("for a closed connection"));
    ExpectChannelStillAnswers(*next);
    // The reply sent for the closed connection must not run the closure a second time.
    EXPECT_EQ(call.completion.runs, 1);
}

TEST_P(RpcChannelTest, WhatAThreadHandsOverJustBeforeItEndsStillReachesTheBroker)
{
    // Each thread's frontend socket closes as the thread ends, right after its last send.
    for(int i = 0; i < 20; ++i)
    {
        EchoCall call("from a short-lived thread");
        // When join() returns the thread has ended and its socket is closed, yet the call it
        // handed over must still be sent. Loss here would depend on timing, hence the twenty
        // rounds.
        std::thread([&] { call.Start(*channel); }).join();
        peer.ReplyOk(peer.Receive(), EchoPayload("received"));
        call.WaitDone();
        EXPECT_EQ(call.response.text(), "received");
    }

    EchoCall pending;
    pending.Start(*channel);
    peer.Receive();
    // The same check for a close: the order to end the connection also comes from a thread that is
    // gone straight afterwards.
    std::thread([&] { channel.reset(); }).join();
    pending.WaitDone();
    EXPECT_EQ(pending.rpc.get_status(), rpcz::status::TERMINATED);
}

TEST_P(RpcChannelTest, CallMisuseRaisesWithoutSending)
{
    // An rpc that was never given to a call has nothing to wait for, so wait() raises where it
    // would otherwise block for ever.
    rpcz::rpc fresh;
    EXPECT_EQ(fresh.to_string(), "status: INACTIVE");
    EXPECT_THROW(fresh.wait(), rpcz::rpc_error);

    // A request that does not serialize raises and sends nothing.
    StrictRequest incomplete;
    EchoResponse response;
    rpcz::rpc strictCall;
    EXPECT_THROW(channel->call_method("EchoService", EchoService_Stub::descriptor()->FindMethodByName("Strict"),
                                      incomplete, &response, &strictCall, nullptr),
                 rpcz::invalid_message_error);
    // The failure comes before the call starts, so the rpc never becomes ACTIVE.
    EXPECT_EQ(strictCall.get_status(), rpcz::status::INACTIVE);

    EchoCall call("first sent");
    call.Start(*channel);
    EchoResponse other;
    EXPECT_THROW(channel->call_method("EchoService", EchoMethod(), call.request, &other, &call.rpc, nullptr),
                 rpcz::rpc_error); // one rpc serves one call
    // Had the Strict call sent anything, it would lie ahead of this request on the connection.
    // Reading "first sent" here shows that it did not.
    const TestPeer::Request request = peer.Receive();
    EchoRequest received;
    ASSERT_TRUE(received.ParseFromString(request.payload));
    EXPECT_EQ(received.text(), "first sent");
    peer.ReplyOk(request, EchoPayload("done"));
    call.WaitDone();
    // The refused second use of the rpc must leave the first call whole, with its one completion.
    EXPECT_EQ(call.completion.runs, 1);
}
} // namespace

namespace
{
/** Records on which thread each numbered closure ran; the blocking ones hold their worker until released. */
struct WorkerLog
{
    std::mutex lock;
    std::map<int, std::thread::id> ranOn; // guarded by lock
    // A single signal has to let all the blocked closures go, so the event stays set for the ones
    // that reach it late.
    rpcz::sync_event release;
    rpcz::sync_event allRan;
    std::atomic<int> runs{0};
    // A plain int, so it must be set before the first closure is added; after that the workers
    // read it.
    int expectedRuns = 0;

    void Record(int index)
    {
        {
            // The entry is stored before the run is counted, so when allRan fires the map already
            // holds every expected closure.
            std::lock_guard<std::mutex> guard(lock);
            ranOn[index] = std::this_thread::get_id();
        }
        // The increment is atomic and gives each thread a different value, so exactly one of them
        // meets expectedRuns and signals.
        if(++runs == expectedRuns)
            allRan.signal();
    }
    void RecordAndBlock(int index)
    {
        // Records before it blocks, so that a held closure already has its thread noted and counts
        // as run.
        Record(index);
        release.wait();
    }
};

TEST(ConnectionManager, IdleWorkersAreChosenFirstMostRecentlyIdleOnTopThenRoundRobin)
{
    zmq::context_t context(1);
    rpcz::connection_manager manager(context, 3);
    WorkerLog log;
    // Three blocking closures and four plain ones. This must be set before the first add, or a
    // worker could compare with 0.
    log.expectedRuns = 7;
    // Closures 0-2 take the three idle workers and hold them; 3-6 find none idle.
    for(int i = 0; i < 3; ++i)
        manager.add(rpcz::new_callback(&log, &WorkerLog::RecordAndBlock, i));
    for(int i = 3; i < 7; ++i)
        manager.add(rpcz::new_callback(&log, &WorkerLog::Record, i));
    // A round trip through the broker after the adds: by its reply every closure has its worker.
    manager.connect("inproc://nobody");
    // Only now may the workers go on. Released earlier, one could turn idle again while closures
    // were still being handed out, and the choice of workers would depend on timing.
    log.release.signal();
    log.allRan.wait();

    std::lock_guard<std::mutex> guard(log.lock);
    // Three different threads show that no blocking closure was queued behind another. The idle
    // stack puts closures 0, 1 and 2 on workers[2], workers[1] and workers[0]; the rest go round
    // from the start, so 3, 4, 5 and 6 land on workers 0, 1, 2 and 0.
    EXPECT_NE(log.ranOn[0], log.ranOn[1]);
    EXPECT_NE(log.ranOn[1], log.ranOn[2]);
    EXPECT_NE(log.ranOn[0], log.ranOn[2]);
    // The idle stack gave the last ready worker first, so closure 2 ran on workers[0].
    EXPECT_EQ(log.ranOn[3], log.ranOn[2]); // workers[0]
    EXPECT_EQ(log.ranOn[4], log.ranOn[1]); // workers[1]
    EXPECT_EQ(log.ranOn[5], log.ranOn[0]); // workers[2]
    EXPECT_EQ(log.ranOn[6], log.ranOn[2]); // workers[0] again
}

// Counts the live threads of this process by name. Linux keeps one directory per thread under
// /proc/self/task, with the thread's name in its comm file. The map stays empty if the directory
// cannot be opened, and a thread that ends during the walk may be counted under an empty name.
std::map<std::string, int> ThreadNamesOfThisProcess()
{
    std::map<std::string, int> names;
    DIR* tasks = opendir("/proc/self/task");
    if(!tasks)
        return names;
    while(dirent* entry = readdir(tasks))
    {
        // Skips "." and ".."; the other entries are named by thread id.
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
    std::atomic<int> hookRuns{0};
    {
        // The hook runs on the worker threads, perhaps at the same time, which is why the counter
        // is atomic.
        rpcz::connection_manager manager(context, 3, [&] { ++hookRuns; });
        // Nothing is waited for between the constructor and these checks, so the constructor may
        // return only when all its threads have their names and the hook has run on each worker.
        // The count covers the whole process, so no other manager may be alive here.
        const std::map<std::string, int> names = ThreadNamesOfThisProcess();
        // at() throws for a missing name, so count() is asked first and a missing thread reads as
        // 0.
        EXPECT_EQ(names.count("rpcz connmgr") ? names.at("rpcz connmgr") : 0, 1);
        EXPECT_EQ(names.count("rpcz worker") ? names.at("rpcz worker") : 0, 3);
        EXPECT_EQ(hookRuns, 3);
    }
    // The destructor must have waited for its workers to end, or some could still be listed here.
    EXPECT_EQ(ThreadNamesOfThisProcess().count("rpcz worker"), 0u);
}

TEST(ConnectionManager, RefusedEndpointRaisesOnTheCallerAndTheBrokerGoesOn)
{
    zmq::context_t context(1);
    rpcz::connection_manager manager(context, 1);
    // The broker opens the connection, but its error must come back to the thread that asked, and
    // must not stop the broker: the later connects use the same manager.
    EXPECT_THROW(manager.connect("nonsense://where"), zmq::error_t);
    EXPECT_THROW(manager.connect("tcp://127.0.0.1:notaport"), zmq::error_t);
    // ZeroMQ lets an inproc socket connect before anything is bound there, so no peer is needed.
    // Two connects to one endpoint must give two connections and not share one.
    const rpcz::connection first = manager.connect("inproc://somewhere");
    const rpcz::connection second = manager.connect("inproc://somewhere");
    EXPECT_NE(first.get_connection_index(), second.get_connection_index());
}

TEST(ConnectionManager, RunReturnsAtOnceAfterTerminate)
{
    zmq::context_t context(1);
    rpcz::connection_manager manager(context, 1);
    // Termination comes before the first run(), so run() must notice that it has already happened.
    // The second run() shows that the first did not use that state up.
    manager.terminate();
    manager.run();
    manager.run();
}

TEST(ConnectionManager, BoundSocketServesRequestsOfABareClient)
{
    zmq::context_t context(1);
    rpcz::connection_manager manager(context, 2);
    // The handler sees only the frames after the delimiter and the event id, here "h" and "p".
    // client.reply() puts those two back in front, so the two frames pushed here arrive as four.
    manager.bind("inproc://server",
                 [](const rpcz::client_connection& client, rpcz::message_iterator& frames)
                 {
                     const std::string header = rpcz::message_to_string(frames.next());
                     // A request may end after its header. Asking has_more() first avoids reading
                     // past the last frame.
                     const std::string payload = frames.has_more() ? rpcz::message_to_string(frames.next()) : "";
                     rpcz::message_vector reply;
                     reply.push_back(rpcz::string_to_message("header seen: " + header));
                     reply.push_back(rpcz::string_to_message("echo " + payload));
                     client.reply(reply);
                 });
    // The endpoint is already taken in this context. As with connect, the refusal is raised on the
    // calling thread.
    EXPECT_THROW(manager.bind("inproc://server", {}), zmq::error_t);

    // A DEALER socket adds no delimiter of its own, so the client below has to send the empty
    // frame itself.
    zmq::socket_t client(context, zmq::socket_type::dealer);
    client.set(zmq::sockopt::linger, 0);
    // With a receive limit of ten seconds a missing reply fails the assertion below and does not
    // hang the test.
    client.set(zmq::sockopt::rcvtimeo, 10000);
    client.connect("inproc://server");
    // The server hands the event id back unchanged, so any 8 bytes serve; the client uses them to
    // match a reply to its request.
    const std::string eventId("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    client.send(zmq::str_buffer(""), zmq::send_flags::sndmore);
    client.send(zmq::buffer(eventId), zmq::send_flags::sndmore);
    client.send(zmq::str_buffer("h"), zmq::send_flags::sndmore);
    client.send(zmq::str_buffer("p"), zmq::send_flags::none);

    std::vector<zmq::message_t> reply;
    ASSERT_TRUE(zmq::recv_multipart(client, std::back_inserter(reply)));
    // Two frames of envelope and the two that the handler pushed. The checks below index them,
    // hence the ASSERT.
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(reply[0].size(), 0u);
    EXPECT_EQ(reply[1].to_string(), eventId);
    EXPECT_EQ(reply[2].to_string(), "header seen: h");
    EXPECT_EQ(reply[3].to_string(), "echo p");
}

TEST(ConnectionManager, ClosedChannelsGiveTheirSocketsBackUnderTheContextLimit)
{
    // The peer has a context of its own, so its sockets do not count against the limit that is
    // being tested.
    zmq::context_t peerContext(1);
    rpcz_test::TestPeer peer(peerContext, "tcp://127.0.0.1:*");
    rpcz::application application; // its own context: at most 1023 sockets
    // 1200 channels are more than the 1023 sockets the context allows, so if closed channels kept
    // their sockets, creating one would fail before the loop ended.
    for(int i = 0; i < 1200; ++i)
        delete application.create_rpc_channel(peer.Endpoint());

    std::unique_ptr<rpcz::rpc_channel> channel{application.create_rpc_channel(peer.Endpoint())};
    rpcz_test::EchoCall call;
    call.Start(*channel);
    peer.ReplyOk(peer.Receive(), rpcz_test::EchoPayload("still there"));
    call.WaitDone();
    EXPECT_EQ(call.response.text(), "still there");
}
} // namespace

namespace
{
/** A synchronous Echo: the reply's text, or the text of what it raised. */
std::string Echo(EchoService_Stub& stub, const std::string& text, int deadlineMs = 10000)
{
    EchoRequest request;
    request.set_text(text);
    EchoResponse response;
    // Turning an exception into its text lets a test compare success and failure as one string,
    // for example "status: DEADLINE_EXCEEDED".
    try
    {
        stub.Echo(request, &response, deadlineMs);
        return response.text();
    }
    catch(const std::exception& error)
    {
        return error.what();
    }
}

// Gives back the text that the caller put into its request, by which the tests tell requests from
// several calls apart.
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
    // Text and deadline are captured by value, because the thread may outlast the caller's
    // arguments. The new thread also brings a socket of its own, apart from those of the test
    // thread and the broker.
    std::future<std::string> EchoOnAnotherThread(const std::string& text, int deadlineMs = 10000)
    {
        return std::async(std::launch::async, [this, text, deadlineMs] { return Echo(stub, text, deadlineMs); });
    }

    zmq::context_t context{1};
    TestPeer peer{context, GetParam()};
    // With one worker, a single blocked closure is enough to keep every other completion waiting.
    std::unique_ptr<rpcz::connection_manager> manager = std::make_unique<rpcz::connection_manager>(context, 1);
    std::unique_ptr<rpcz::rpc_channel> channel{rpcz::rpc_channel::create(manager->connect(peer.Endpoint()))};
    // Does not own the channel, which stays with the unique_ptr above. A test that replaces the
    // channel needs a stub of its own.
    EchoService_Stub stub{channel.get()};
};

INSTANTIATE_TEST_SUITE_P(Transports, DirectCallsTest, ::testing::Values("inproc://peer", "tcp://127.0.0.1:*"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return std::strncmp(info.param, "tcp", 3) == 0 ? "tcp" : "inproc"; });

// A closure that occupies its worker between two events: blocked tells the test that the worker is
// taken, and release lets it go.
struct BlockedWorker
{
    rpcz::sync_event blocked;
    rpcz::sync_event release;
    static void Run(BlockedWorker* worker)
    {
        worker->blocked.signal();
        worker->release.wait();
    }
};

// Notes which thread ran the completion. The name is stored before the signal, so it may be read
// once ran has been waited for.
struct NamedCompletion
{
    rpcz::sync_event ran;
    std::string thread;
    static void Done(NamedCompletion* completion)
    {
        completion->thread = CurrentThreadName();
        completion->ran.signal();
    }
};

TEST_P(DirectCallsTest, SynchronousCallNeedsNoWorkerWhileAsynchronousOnesStillCompleteOnOne)
{
    BlockedWorker worker;
    manager->add(rpcz::new_callback(&BlockedWorker::Run, &worker));
    // Without this wait the worker might still be free when the synchronous call is made, and the
    // test would prove nothing.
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
    // This reply arrives while the worker is still held, so the closure can run only after the
    // release on the next line.
    peer.ReplyOk(peer.Receive(), EchoPayload("async reply"));
    worker.release.signal();
    completion.ran.wait();
    EXPECT_EQ(completion.thread, "rpcz worker");
    EXPECT_EQ(rpc.get_status(), rpcz::status::OK);
    EXPECT_EQ(response.text(), "async reply");
}

TEST_P(DirectCallsTest, SynchronousCallStaysBehindTheAsynchronousCallsPendingOnItsConnection)
{
    // Lives outside the lambda, because its reply comes only after the other thread has finished
    // with it.
    EchoCall first("first");
    // Both calls are made on one thread, the asynchronous one first. Sent on the thread's own
    // socket, the second could overtake the first, so it has to take the broker's connection as
    // well.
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

    // Only the order of sending is kept. The second call may be answered and return while the
    // first is still pending.
    peer.ReplyOk(secondRequest, EchoPayload("second reply"));
    EXPECT_EQ(second.get(), "second reply");
    peer.ReplyOk(firstRequest, EchoPayload("first reply"));
    first.WaitDone();
    EXPECT_EQ(first.response.text(), "first reply");

    // Nothing pending any more: the next synchronous call goes out on its thread's own socket.
    auto third = EchoOnAnotherThread("third");
    const TestPeer::Request thirdRequest = peer.Receive();
    // A different identity means a different socket, so this request did not go through the
    // broker.
    EXPECT_NE(thirdRequest.identity, firstRequest.identity);
    peer.ReplyOk(thirdRequest, EchoPayload("third reply"));
    EXPECT_EQ(third.get(), "third reply");
}

TEST_P(DirectCallsTest, DirectCallTakesOnlyItsOwnReplyAndDropsLateAndStrayOnes)
{
    std::string late;
    rpcz::sync_event lateEnded;
    // The three calls run on one thread and so share one socket. That is how the late reply to the
    // second comes to lie in front of the third call.
    auto next = std::async(std::launch::async,
                           [&]
                           {
                               // A request goes out only once its socket is connected: the first call waits for
                               // that, so the short deadline of the next one cannot pass before it is sent.
                               Echo(stub, "connect");
                               // Written before lateEnded is signalled and read by the test only
                               // after it has waited for that event.
                               late = Echo(stub, "late", 20);
                               lateEnded.signal();
                               return Echo(stub, "next");
                           });
    const TestPeer::Request connectRequest = peer.Receive();
    peer.ReplyOk(connectRequest, EchoPayload("connected"));
    const TestPeer::Request lateRequest = peer.Receive();
    ASSERT_EQ(lateRequest.identity, connectRequest.identity);
    // The reply below has to be late, so it must not be sent before the call has given up.
    lateEnded.wait();
    EXPECT_EQ(late, "status: DEADLINE_EXCEEDED");
    peer.ReplyOk(lateRequest, EchoPayload("too late"));

    const TestPeer::Request request = peer.Receive();
    ASSERT_EQ(request.identity, lateRequest.identity); // the same thread, the same socket
    const std::string ok = TestPeer::Header(rpcz::rpc_response_header::OK);
    const std::string wrong = EchoPayload("wrong");
    // Here the calling thread, not the broker, has to sort out the strays. The last one is well
    // formed but carries the event id of the call that has already timed out, so an id is not good
    // for a second call on the same socket.
    const std::vector<std::vector<std::string>> strays = {
        {request.identity, "x", request.eventId, ok, wrong},
        {request.identity, "", request.eventId.substr(0, 4), ok, wrong},
        {request.identity, "", std::string(8, '\x01'), ok, wrong},
        {request.identity, ""},
        {request.identity, "", lateRequest.eventId, ok, wrong},
    };
    for(const auto& stray : strays)
        peer.Send(stray);
    // Sent last on the same socket, so the call has to get past every stray before it reaches its
    // own reply.
    peer.ReplyOk(request, EchoPayload("right"));
    EXPECT_EQ(next.get(), "right");
}

TEST_P(DirectCallsTest, ClosingTheChannelOrTheManagerEndsTheDirectCallsUnderWay)
{
    // The order of the rows matters: each round connects through the manager, so the row that
    // destroys it has to come last.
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
        channel.reset(rpcz::rpc_channel::create(manager->connect(peer.Endpoint())));
        // The fixture's stub still points to the channel that the reset above has just destroyed,
        // so each round makes its own.
        EchoService_Stub local(channel.get());
        auto waiting = std::async(std::launch::async, [&] { return Echo(local, "no deadline", -1); });
        // The request is at the peer, so the call is already waiting for its reply when the close
        // comes.
        peer.Receive();
        c.close();
        EXPECT_EQ(waiting.get(), "status: TERMINATED");
    }
    // A channel that outlives its manager refuses further calls.
    EchoRequest request;
    EchoResponse response;
    rpcz::rpc rpc;
    // The channel of the last round is still there, but its manager is not. The call is refused
    // with zmq::error_t and does not block.
    EXPECT_THROW(channel->call_method_and_wait("EchoService", EchoMethod(), request, &response, &rpc), zmq::error_t);
}

/** One call of a pipeline, with everything that must outlive it: made before the pipeline, which finishes
    the calls left under way as it goes (a test that stops early included). */
struct PipelinedEcho
{
    EchoRequest request;
    EchoResponse response;
    rpcz::rpc rpc;

    // The deadline must be set before begin(), which starts the call. The pipeline is given
    // pointers to response and rpc, so the object must stay where it is until its call is
    // finished. One rpc serves one call, so each object is begun once.
    void Begin(rpcz::call_pipeline& pipeline, const std::string& text, int64_t deadlineMs = 10000)
    {
        request.set_text(text);
        rpc.set_deadline_ms(deadlineMs);
        pipeline.begin("EchoService", EchoMethod(), request, &response, &rpc);
    }
};

/** The identity of the broker's connection to the peer, learnt from one answered asynchronous call. */
std::string BrokerIdentity(rpcz::rpc_channel& channel, TestPeer& peer)
{
    EchoCall call("through the broker");
    call.Start(channel);
    const TestPeer::Request request = peer.Receive();
    peer.ReplyOk(request, EchoPayload("broker reply"));
    // Waiting for the end leaves no asynchronous call of this thread pending. Otherwise a pipeline
    // begun next would follow it onto the broker's connection.
    call.WaitDone();
    return request.identity;
}

TEST_P(DirectCallsTest, PipelinedCallsOverlapOnTheThreadsSocketAndEachTakesItsOwnReply)
{
    const std::string broker = BrokerIdentity(*channel, peer);
    // Sized once and made before the pipeline, so the addresses handed to begin() stay valid and
    // the calls outlive the pipeline.
    std::vector<PipelinedEcho> calls(3);
    std::unique_ptr<rpcz::call_pipeline> pipeline = channel->make_pipeline();
    for(int i = 0; i < 3; ++i)
        calls[i].Begin(*pipeline, "call " + std::to_string(i));
    // Counts the calls begun and not yet finished, whether or not a reply has come in.
    EXPECT_EQ(pipeline->under_way(), 3u);

    // All three reach the peer before any is answered, in order, on one socket that is not the broker's.
    std::vector<TestPeer::Request> requests;
    for(int i = 0; i < 3; ++i)
    {
        requests.push_back(peer.Receive());
        EXPECT_EQ(EchoedText(requests.back()), "call " + std::to_string(i));
        EXPECT_EQ(requests.back().identity, requests.front().identity);
    }
    EXPECT_NE(requests.front().identity, broker);

    // Answered out of order, with a stray reply among them: each call still gets its own.
    const std::string ok = TestPeer::Header(rpcz::rpc_response_header::OK);
    // The replies arrive in the order 2, stray, 0, 1, but finish_oldest() works in the order of
    // begin(). Finishing call 0 therefore meets the reply to call 2 first, which has to be kept
    // for later, and then the stray, which has to be dropped.
    peer.ReplyOk(requests[2], EchoPayload("reply 2"));
    peer.Send({requests[0].identity, "", std::string(8, '\x07'), ok, EchoPayload("stray")});
    peer.ReplyOk(requests[0], EchoPayload("reply 0"));
    peer.ReplyOk(requests[1], EchoPayload("reply 1"));
    for(int i = 0; i < 3; ++i)
    {
        pipeline->finish_oldest();
        EXPECT_EQ(calls[i].rpc.get_status(), rpcz::status::OK) << calls[i].rpc.to_string();
        EXPECT_EQ(calls[i].response.text(), "reply " + std::to_string(i));
    }
    // Each finish_oldest() took exactly one call off the pipeline: 3 - 3 = 0.
    EXPECT_EQ(pipeline->under_way(), 0u);
}

TEST_P(DirectCallsTest, APipelinedCallEndsAtItsDeadlineUnlessItsReplyIsAlreadyThere)
{
    PipelinedEcho connecting, unanswered, next, answeredInTime, later;
    std::unique_ptr<rpcz::call_pipeline> pipeline = channel->make_pipeline();
    // A request goes out only once the thread's socket is connected: the short deadlines start after that.
    connecting.Begin(*pipeline, "connecting");
    // One thread plays both sides here, so the peer has to reply before finish_oldest(), which
    // would otherwise wait for an answer nobody could send.
    peer.ReplyOk(peer.Receive(), EchoPayload("connected"));
    pipeline->finish_oldest();
    ASSERT_EQ(connecting.response.text(), "connected");

    // The middle call keeps the default of 10 seconds, while the calls around it get 50 ms, so two
    // deadlines run out while the pipeline is still busy with older calls.
    unanswered.Begin(*pipeline, "unanswered", 50);
    next.Begin(*pipeline, "next");
    answeredInTime.Begin(*pipeline, "answered in time", 50);
    const TestPeer::Request unansweredRequest = peer.Receive();
    EXPECT_EQ(EchoedText(unansweredRequest), "unanswered");
    const TestPeer::Request nextRequest = peer.Receive();
    // Answered first: it is there by the time the reply to the call before it is.
    peer.ReplyOk(peer.Receive(), EchoPayload("in time"));
    peer.ReplyOk(nextRequest, EchoPayload("next reply"));

    // Waits out the 50 ms of the first call. The third call's deadline began only just after and
    // runs out at about the same time, so its result further down rests on its reply having come
    // in, not on the clock.
    pipeline->finish_oldest();
    EXPECT_EQ(unanswered.rpc.get_status(), rpcz::status::DEADLINE_EXCEEDED);
    // Sent only after the call has ended. It lies on the socket ahead of the reply to the call
    // begun at the end of the test.
    peer.ReplyOk(unansweredRequest, EchoPayload("too late"));
    pipeline->finish_oldest();
    EXPECT_EQ(next.rpc.get_status(), rpcz::status::OK);
    EXPECT_EQ(next.response.text(), "next reply");
    // Its deadline has passed by now, but its reply came before it did.
    pipeline->finish_oldest();
    EXPECT_EQ(answeredInTime.rpc.get_status(), rpcz::status::OK) << answeredInTime.rpc.to_string();
    EXPECT_EQ(answeredInTime.response.text(), "in time");

    // The late reply is dropped, not taken for a later call.
    later.Begin(*pipeline, "later");
    peer.ReplyOk(peer.Receive(), EchoPayload("later reply"));
    pipeline->finish_oldest();
    EXPECT_EQ(later.response.text(), "later reply");
    // The late reply was read on the way to the last one, and must not have been written into the
    // response of the ended call.
    EXPECT_FALSE(unanswered.response.has_text());
}

TEST_P(DirectCallsTest, ThePipelineKeepsBehindTheThreadsBrokerCallsAndItsSynchronousCallsKeepOffItsReplies)
{
    // Learnt first, as the yardstick for the checks below: an equal identity means that a request
    // went through the broker, a different one that it used the thread's own socket.
    const std::string broker = BrokerIdentity(*channel, peer);
    PipelinedEcho first, second, direct;
    std::unique_ptr<rpcz::call_pipeline> pipeline = channel->make_pipeline();

    // An asynchronous call of this thread is pending: the pipeline's calls go through the broker behind it, and
    // stay there while any of them is under way.
    EchoCall pending("pending");
    pending.Start(*channel);
    first.Begin(*pipeline, "pipelined behind");
    const TestPeer::Request pendingRequest = peer.Receive();
    const TestPeer::Request firstRequest = peer.Receive();
    EXPECT_EQ(EchoedText(pendingRequest), "pending");
    EXPECT_EQ(EchoedText(firstRequest), "pipelined behind");
    EXPECT_EQ(firstRequest.identity, broker);
    peer.ReplyOk(pendingRequest, EchoPayload("pending reply"));
    pending.WaitDone();
    // The pending call is over, but the first pipelined one is not, so this one stays on the
    // broker's connection. Moving to another socket now could let it overtake the first. Its 100
    // ms bound the wait when the pipeline is destroyed.
    second.Begin(*pipeline, "still behind", 100);
    EXPECT_EQ(peer.Receive().identity, broker);
    peer.ReplyOk(firstRequest, EchoPayload("first reply"));
    pipeline->finish_oldest();
    EXPECT_EQ(first.response.text(), "first reply");
    pipeline.reset(); // finishes the second call at its deadline: its reply never comes
    // The pipeline is gone, but the rpc belongs to the test and still holds how the call ended.
    EXPECT_EQ(second.rpc.get_status(), rpcz::status::DEADLINE_EXCEEDED);

    // Nothing pending: a new pipeline goes on the thread's own socket. A synchronous call of the same thread
    // meanwhile goes through the broker and leaves the pipeline's reply where the pipeline finds it.
    pipeline = channel->make_pipeline();
    direct.Begin(*pipeline, "direct"); // the first request on the thread's socket waits for it to connect
    // The synchronous call below blocks this thread, so another one has to play the peer. This
    // thread leaves the peer alone until peerSide.get(), as a ZeroMQ socket must not be used by
    // two threads at once.
    auto peerSide = std::async(std::launch::async,
                               [&]
                               {
                                   // Two connections: either request may come first.
                                   std::map<std::string, TestPeer::Request> byText;
                                   // Both requests are collected before either is answered, so the
                                   // pipelined call is still under way while the synchronous one
                                   // waits.
                                   for(int i = 0; i < 2; ++i)
                                   {
                                       TestPeer::Request request = peer.Receive();
                                       byText[EchoedText(request)] = request;
                                   }
                                   // The pipelined call is answered first, so its reply can
                                   // already lie on the thread's socket while the synchronous call
                                   // is waiting. Had that call read from the same socket, it would
                                   // have met a reply that is not its own.
                                   peer.ReplyOk(byText["direct"], EchoPayload("direct reply"));
                                   peer.ReplyOk(byText["synchronous"], EchoPayload("synchronous reply"));
                                   return std::make_pair(byText["direct"].identity, byText["synchronous"].identity);
                               });
    EXPECT_EQ(Echo(stub, "synchronous"), "synchronous reply");
    const auto [directIdentity, synchronousIdentity] = peerSide.get();
    EXPECT_NE(directIdentity, broker);
    EXPECT_EQ(synchronousIdentity, broker);
    pipeline->finish_oldest();
    EXPECT_EQ(direct.rpc.get_status(), rpcz::status::OK) << direct.rpc.to_string();
    EXPECT_EQ(direct.response.text(), "direct reply");
}

TEST_P(DirectCallsTest, ClosingTheChannelEndsThePipelinedCallsAndTheOnesBegunAfter)
{
    PipelinedEcho underWay, answered, afterTheClose;
    std::unique_ptr<rpcz::call_pipeline> pipeline = channel->make_pipeline();
    // Without deadlines, the only things that can end these calls are a reply and the close.
    underWay.Begin(*pipeline, "under way", -1);
    answered.Begin(*pipeline, "answered", -1);
    peer.Receive();
    // The first request is left unanswered and the second is answered, but no finish_oldest() runs
    // before the close, so that reply has not been taken by its call.
    peer.ReplyOk(peer.Receive(), EchoPayload("answered reply"));
    channel.reset();
    // The pipeline outlives its channel. Beginning a call on it after the close does not raise;
    // the call is accepted and ends as TERMINATED when it is finished.
    afterTheClose.Begin(*pipeline, "after the close", -1);
    pipeline->finish_oldest();
    EXPECT_EQ(underWay.rpc.get_status(), rpcz::status::TERMINATED);
    pipeline->finish_oldest();
    // The close wins over a reply that was sent but not yet taken, so the answered call ends like
    // the others.
    EXPECT_EQ(answered.rpc.get_status(), rpcz::status::TERMINATED);
    pipeline->finish_oldest();
    EXPECT_EQ(afterTheClose.rpc.get_status(), rpcz::status::TERMINATED);
}

} // namespace

namespace
{
// Gives each test a client application and a TCP peer in one context. The application is declared
// last and so destroyed first, while the context it works in still exists.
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
    TestPeer peer{context, "tcp://127.0.0.1:*"};
    std::unique_ptr<rpcz::application> application;
};

TEST_F(GeneratedStubTest, SynchronousCallBlocksUntilTheReplyAndFillsTheResponse)
{
    // The second argument hands the channel to the stub, which deletes it, so the raw pointer from
    // create_rpc_channel needs no other owner.
    EchoService_Stub stub(application->create_rpc_channel(peer.Endpoint()), true);
    EXPECT_EQ(EchoService_Stub::descriptor()->full_name(), "rpcz_test.EchoService");

    auto described = std::async(std::launch::async,
                                [&]
                                {
                                    EchoRequest request;
                                    request.set_text("what");
                                    EchoResponse::Detail detail;
                                    // The response here is a message nested in EchoResponse, which
                                    // shows that the stub copes with a nested type as a method's
                                    // result.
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
    peer.Reply(peer.Receive(), {TestPeer::Header(rpcz::rpc_response_header::APPLICATION_ERROR, -2, "no service")});
    try
    {
        // get() raises on this thread whatever the call raised on the other, so the rpc_error can
        // be caught and examined here.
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
        // This call can run on the test thread, since no reply has to be sent: its 10 ms deadline
        // ends it.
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
    // The name is stored before the signal, so the test may read it after waiting for ran.
    static void Done(AsyncOutcome* outcome)
    {
        outcome->thread = CurrentThreadName();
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
    // The stub returned although the peer has not answered yet, so the call must still be open.
    EXPECT_EQ(rpc.get_status(), rpcz::status::ACTIVE);

    const TestPeer::Request received = peer.Receive();
    EchoRequest sent;
    ASSERT_TRUE(sent.ParseFromString(received.payload));
    EXPECT_EQ(sent.text(), "async");
    peer.ReplyOk(received, EchoPayload("async reply"));
    // The response and the final status are filled in on other threads, so they are read only
    // after the closure has run.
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
        // Makes sure that the request has left before the stub closes its channel at the end of
        // this block; the call is then ended by the close alone.
        peer.Receive();
    }
    // The call's objects live outside the block, so they are still there when the completion
    // arrives after the stub has gone.
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::TERMINATED);
}
} // namespace
