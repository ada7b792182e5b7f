#include "RpczTestSupport.h"
#include "TestPeer.h"
#include "rpcz/application.h"
#include "rpcz/rpc_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace rpcz_test;

namespace
{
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
        EchoCall call("after");
        call.Start(target);
        const TestPeer::Request request = peer.Receive();
        peer.ReplyOk(request, EchoPayload("after-reply"));
        call.WaitDone();
        EXPECT_EQ(call.rpc.get_status(), rpcz::status::OK) << call.rpc.to_string();
        EXPECT_EQ(call.response.text(), "after-reply");
    }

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
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::ACTIVE);

    peer.ReplyOk(request, EchoPayload("world", 42));
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::OK);
    EXPECT_EQ(call.response.text(), "world");
    EXPECT_EQ(call.response.number(), 42);
    EXPECT_EQ(call.completion.runs, 1);
    call.rpc.wait(); // a second wait returns at once
}

TEST_P(RpcChannelTest, RawBytesTravelUnchangedBothWays)
{
    std::string response;
    rpcz::rpc rpc;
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
    EchoCall call;
    call.Start(*channel, 20);
    const TestPeer::Request request = peer.Receive();
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::DEADLINE_EXCEEDED);
    EXPECT_EQ(call.rpc.get_application_error_code(), 0);
    EXPECT_EQ(call.rpc.get_error_message(), "");
    EXPECT_EQ(call.rpc.to_string(), "status: DEADLINE_EXCEEDED");

    peer.ReplyOk(request, EchoPayload("too late"));
    // Replies on one connection are read in order: once the next call is answered, the late one was seen.
    ExpectChannelStillAnswers(*channel);
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::DEADLINE_EXCEEDED);
    EXPECT_FALSE(call.response.has_text());
    EXPECT_EQ(call.completion.runs, 1);
}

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
        SCOPED_TRACE(c.name);
        EchoCall call;
        call.Start(*channel);
        peer.Reply(peer.Receive(), c.frames);
        call.WaitDone();
        EXPECT_EQ(call.rpc.get_status(), c.status) << call.rpc.to_string();
        EXPECT_EQ(call.rpc.get_application_error_code(), c.applicationError);
        EXPECT_EQ(call.rpc.get_error_message(), c.errorMessage);
        EXPECT_EQ(call.response.text(), c.text);
        ExpectChannelStillAnswers(*channel);

        // A synchronous call reads its reply on its own thread, and must read it the same way.
        EchoResponse response;
        rpcz::rpc rpc;
        auto synchronous =
            std::async(std::launch::async, [&]
                       { channel->call_method_and_wait("EchoService", EchoMethod(), EchoRequest(), &response, &rpc); });
        peer.Reply(peer.Receive(), c.frames);
        synchronous.get();
        EXPECT_EQ(rpc.get_status(), c.status) << rpc.to_string();
        EXPECT_EQ(rpc.get_application_error_code(), c.applicationError);
        EXPECT_EQ(rpc.get_error_message(), c.errorMessage);
        EXPECT_EQ(response.text(), c.text);
    }
}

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
    const rpcz::rpc_error error(withText.rpc);
    EXPECT_EQ(std::string(error.what()), "status: APPLICATION_ERROR(2): no such object");
    EXPECT_EQ(error.get_status(), rpcz::status::APPLICATION_ERROR);
    EXPECT_EQ(error.get_application_error_code(), 2);
    EXPECT_EQ(error.get_error_message(), "no such object");
}

TEST_P(RpcChannelTest, MessagesThatMatchNoPendingCallAreDropped)
{
    std::unique_ptr<rpcz::rpc_channel> other{application->create_rpc_channel(peer.Endpoint())};
    EchoCall otherCall("other");
    otherCall.Start(*other);
    const TestPeer::Request otherRequest = peer.Receive();

    EchoCall call("mine");
    call.Start(*channel);
    const TestPeer::Request request = peer.Receive();
    const std::string& id = request.eventId;
    const std::string ok = TestPeer::Header(rpcz::rpc_response_header::OK);
    const std::string payload = EchoPayload("wrong");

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
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::OK);
    EXPECT_EQ(call.response.text(), "right");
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

    std::vector<TestPeer::Request> requests;
    for(int i = 0; i < kThreads; ++i)
        requests.push_back(peer.Receive());
    // Answered in reverse order of arrival: each reply finds its caller by event id alone.
    for(auto request = requests.rbegin(); request != requests.rend(); ++request)
    {
        EchoRequest received;
        ASSERT_TRUE(received.ParseFromString(request->payload));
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
    std::string syncOutcome;
    std::thread syncCaller(
        [&]
        {
            EchoService_Stub stub(channel.get());
            EchoRequest request;
            EchoResponse response;
            try
            {
                stub.Echo(request, &response, -1);
                syncOutcome = "returned";
            }
            catch(const rpcz::rpc_error& error)
            {
                syncOutcome = error.what();
            }
        });
    peer.Receive();
    peer.Receive();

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
    EXPECT_THROW(channel->call_method("EchoService", EchoMethod(), request, &response, &late, nullptr), zmq::error_t);
    channel.reset();
}

TEST_P(RpcChannelTest, DestroyingAChannelClosesItsConnectionAndEndsItsCalls)
{
    EchoCall call;
    call.Start(*channel);
    const TestPeer::Request request = peer.Receive();
    channel.reset();
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::TERMINATED);

    std::unique_ptr<rpcz::rpc_channel> next{application->create_rpc_channel(peer.Endpoint())};
    peer.ReplyOk(request, EchoPayload("for a closed connection"));
    ExpectChannelStillAnswers(*next);
    EXPECT_EQ(call.completion.runs, 1);
}

TEST_P(RpcChannelTest, WhatAThreadHandsOverJustBeforeItEndsStillReachesTheBroker)
{
    // Each thread's frontend socket closes as the thread ends, right after its last send.
    for(int i = 0; i < 20; ++i)
    {
        EchoCall call("from a short-lived thread");
        std::thread([&] { call.Start(*channel); }).join();
        peer.ReplyOk(peer.Receive(), EchoPayload("received"));
        call.WaitDone();
        EXPECT_EQ(call.response.text(), "received");
    }

    EchoCall pending;
    pending.Start(*channel);
    peer.Receive();
    std::thread([&] { channel.reset(); }).join();
    pending.WaitDone();
    EXPECT_EQ(pending.rpc.get_status(), rpcz::status::TERMINATED);
}

TEST_P(RpcChannelTest, CallMisuseRaisesWithoutSending)
{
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
    EXPECT_EQ(strictCall.get_status(), rpcz::status::INACTIVE);

    EchoCall call("first sent");
    call.Start(*channel);
    EchoResponse other;
    EXPECT_THROW(channel->call_method("EchoService", EchoMethod(), call.request, &other, &call.rpc, nullptr),
                 rpcz::rpc_error); // one rpc serves one call
    const TestPeer::Request request = peer.Receive();
    EchoRequest received;
    ASSERT_TRUE(received.ParseFromString(request.payload));
    EXPECT_EQ(received.text(), "first sent");
    peer.ReplyOk(request, EchoPayload("done"));
    call.WaitDone();
    EXPECT_EQ(call.completion.runs, 1);
}
} // namespace
