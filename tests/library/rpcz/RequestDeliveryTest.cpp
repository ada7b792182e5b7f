// Requests go only to a peer the connection is connected to: a request whose call failed while nothing listened
// (or after the connection was closed) never reaches a peer that comes up at the endpoint later.
#include "EchoService.rpcz.h"
#include "RpczTestSupport.h"
#include "TestPeer.h"
#include "rpcz/application.h"
#include "rpcz/rpc_channel.h"
#include "rpcz/rpc_error.h"

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rpcz_test
{
namespace
{
using Clock = std::chrono::steady_clock;

/** A bare ROUTER at a fixed endpoint that counts what reaches it and answers Echo requests with their text. */
class CountingPeer
{
public:
    CountingPeer(zmq::context_t& context, const std::string& endpoint) : socket(context, zmq::socket_type::router)
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.bind(endpoint);
    }

    // The texts of the requests that arrive within the time, each answered.
    std::vector<std::string> ReceiveFor(int milliseconds) { return ReceiveUntil(SIZE_MAX, milliseconds); }

    // The texts of the requests that arrive until there are `count` of them or the time is over, each answered.
    std::vector<std::string> ReceiveUntil(size_t count, int milliseconds)
    {
        std::vector<std::string> texts;
        const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
        while(texts.size() < count && Clock::now() < until)
        {
            zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
            if(zmq::poll(&item, 1, std::chrono::milliseconds(10)) <= 0)
                continue;
            std::vector<zmq::message_t> frames;
            do
                (void) socket.recv(frames.emplace_back());
            while(frames.back().more());
            if(frames.size() < 5)
                continue;
            EchoRequest request;
            request.ParseFromArray(frames[4].data(), (int) frames[4].size());
            texts.push_back(request.text());
            std::vector<std::string> reply = {frames[0].to_string(), "", frames[2].to_string(),
                                              TestPeer::Header(rpcz::rpc_response_header::OK),
                                              EchoPayload(request.text())};
            for(size_t i = 0; i < reply.size(); ++i)
                socket.send(zmq::buffer(reply[i]),
                            i + 1 < reply.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        }
        return texts;
    }

private:
    zmq::socket_t socket;
};

// A folder of the test's own with an ipc:// endpoint in it: no other process can take the endpoint between the
// peers that bind it in turn.
class EndpointFolder
{
public:
    EndpointFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "rpcz-delivery-XXXXXX").string();
        if(::mkdtemp(name.data()) != nullptr)
            path = name;
        else
            ADD_FAILURE() << "no test folder at '" << name << "': " << std::strerror(errno);
    }
    ~EndpointFolder()
    {
        std::error_code ignored;
        if(!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    EndpointFolder(const EndpointFolder&) = delete;
    EndpointFolder& operator=(const EndpointFolder&) = delete;

    std::string Endpoint() const { return "ipc://" + path + "/peer"; }

private:
    std::string path;
};

std::string Print(const std::vector<std::string>& texts)
{
    std::string line;
    for(const std::string& text : texts)
        line += " '" + text + "'";
    return line;
}

class RequestDeliveryTest : public ::testing::Test
{
protected:
    // A synchronous call (made on this thread, without the broker) and an asynchronous one (by the broker).
    void CallBothWays(const std::string& text, int deadlineMs, rpcz::status_code expected)
    {
        EchoRequest request;
        request.set_text(text + " sync");
        EchoResponse response;
        try
        {
            stub->Echo(request, &response, deadlineMs);
            ADD_FAILURE() << "the synchronous call did not fail";
        }
        catch(const rpcz::rpc_error& error)
        {
            EXPECT_EQ(error.get_status(), expected) << error.what();
        }
        EchoCall call(text + " async");
        call.Start(*channel, deadlineMs);
        call.WaitDone();
        EXPECT_EQ(call.rpc.get_status(), expected) << call.rpc.to_string();
    }

    zmq::context_t context{1};
    EndpointFolder folder;
    const std::string endpoint = folder.Endpoint();
    std::unique_ptr<rpcz::application> application = [this]
    {
        rpcz::application::options options;
        options.zeromq_context = &context;
        return std::make_unique<rpcz::application>(options);
    }();
    std::unique_ptr<rpcz::rpc_channel> channel{application->create_rpc_channel(endpoint)};
    std::unique_ptr<EchoService_Stub> stub = std::make_unique<EchoService_Stub>(channel.get());
};

TEST_F(RequestDeliveryTest, CallsThatFailedWhileThePeerWasGoneNeverReachTheNextPeer)
{
    // Before any peer, and again after the first peer has gone.
    CallBothWays("before", 100, rpcz::status::DEADLINE_EXCEEDED);
    {
        CountingPeer first(context, endpoint);
        EchoCall call("to the first");
        call.Start(*channel, 60000);
        const std::vector<std::string> texts = first.ReceiveUntil(1, 60000);
        call.WaitDone();
        std::printf("the first peer received:%s\n", Print(texts).c_str());
        ASSERT_EQ(texts, std::vector<std::string>{"to the first"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the client hears of the closed connection
    CallBothWays("while gone", 100, rpcz::status::DEADLINE_EXCEEDED);

    CountingPeer second(context, endpoint);
    const std::vector<std::string> early = second.ReceiveFor(400);
    std::printf("the second peer received before any new call:%s\n", Print(early).c_str());
    EXPECT_TRUE(early.empty());

    // The connection itself works again, and the first request the new peer sees is the new one.
    EchoCall call("to the second");
    call.Start(*channel, 60000);
    const std::vector<std::string> later = second.ReceiveUntil(1, 60000);
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::OK) << call.rpc.to_string();
    EXPECT_EQ(later, std::vector<std::string>{"to the second"});
}

TEST_F(RequestDeliveryTest, ARequestWaitsForTheConnectionWithinItsDeadline)
{
    // Deadlines far beyond what a loaded machine takes to connect: the calls must wait, not run out.
    constexpr int kDeadlineMs = 60000;
    EchoCall call("early");
    call.Start(*channel, kDeadlineMs); // nothing listens yet: the broker holds the request
    EchoRequest request;
    request.set_text("early sync");
    EchoResponse response;
    std::thread synchronous([&] { stub->Echo(request, &response, kDeadlineMs); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    CountingPeer peer(context, endpoint);
    std::vector<std::string> texts = peer.ReceiveUntil(2, kDeadlineMs);
    synchronous.join();
    call.WaitDone();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"early", "early sync"}));
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::OK) << call.rpc.to_string();
    EXPECT_EQ(response.text(), "early sync");
}

TEST_F(RequestDeliveryTest, ClosedConnectionsEndTheirCallsAtOnceAndSendNothingLater)
{
    EchoCall held("held");
    // A call ended by its deadline, not by the close, would say DEADLINE_EXCEEDED.
    held.Start(*channel, 60000); // held by the broker: nothing listens
    application->close_connections();
    held.WaitDone();
    EXPECT_EQ(held.rpc.get_status(), rpcz::status::TERMINATED) << held.rpc.to_string();
    CallBothWays("after the close", 60000, rpcz::status::TERMINATED);

    CountingPeer peer(context, endpoint);
    const std::vector<std::string> texts = peer.ReceiveFor(400);
    std::printf("the peer that came up after the close received:%s\n", Print(texts).c_str());
    EXPECT_TRUE(texts.empty());

    // A channel made after the close has a connection of its own.
    std::unique_ptr<rpcz::rpc_channel> fresh(application->create_rpc_channel(endpoint));
    EchoCall call("fresh");
    call.Start(*fresh, 60000);
    EXPECT_EQ(peer.ReceiveUntil(1, 60000), std::vector<std::string>{"fresh"});
    call.WaitDone();
    EXPECT_EQ(call.rpc.get_status(), rpcz::status::OK) << call.rpc.to_string();
}

} // namespace
} // namespace rpcz_test
