// A connection made with a routing id prefix names every socket its calls use (the broker's, and each calling
// thread's own) by that prefix and a serial of its own, so that the far end can tell one client's sockets.
#include "EchoService.rpcz.h"
#include "RpczTestSupport.h"
#include "TestPeer.h"
#include "rpcz/application.h"
#include "rpcz/routing_id.h"
#include "rpcz/rpc_channel.h"

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rpcz_test
{
namespace
{
// Answers `count` requests and gives the routing ids they came from, in order.
std::vector<std::string> AnswerAndCollectSenders(TestPeer& peer, int count)
{
    std::vector<std::string> senders;
    for(int i = 0; i < count; ++i)
    {
        const TestPeer::Request request = peer.Receive();
        senders.push_back(request.identity);
        peer.ReplyOk(request, EchoPayload("answer"));
    }
    return senders;
}

TEST(RoutingId, EverySocketOfAPrefixedConnectionCarriesThePrefixAndAnIdOfItsOwn)
{
    zmq::context_t context{1};
    TestPeer peer(context, "tcp://127.0.0.1:*");
    rpcz::application::options options;
    options.zeromq_context = &context;
    rpcz::application application(options);

    const std::string prefix = rpcz::new_routing_id_prefix();
    ASSERT_EQ(prefix.size(), rpcz::routing_id_prefix_size);
    EXPECT_NE(prefix[0], 0) << "ZeroMQ keeps ids beginning with zero for its own";
    EXPECT_NE(rpcz::new_routing_id_prefix(), prefix);

    std::unique_ptr<rpcz::rpc_channel> channel{application.create_rpc_channel(peer.Endpoint(), prefix)};
    EchoService_Stub stub(channel.get());
    // Two synchronous calls, each on a thread (and so a socket) of its own, then one that the broker carries.
    const auto callOnItsOwnThread = [&]
    {
        EchoRequest request;
        request.set_text("sync");
        EchoResponse response;
        stub.Echo(request, &response, 5000);
    };
    std::thread first(callOnItsOwnThread);
    std::vector<std::string> senders = AnswerAndCollectSenders(peer, 1);
    first.join();
    std::thread second(callOnItsOwnThread);
    for(const std::string& sender : AnswerAndCollectSenders(peer, 1))
        senders.push_back(sender);
    second.join();
    EchoCall brokered("async");
    brokered.Start(*channel, 5000);
    for(const std::string& sender : AnswerAndCollectSenders(peer, 1))
        senders.push_back(sender);
    brokered.WaitDone();
    EXPECT_EQ(brokered.rpc.get_status(), rpcz::status::OK);

    for(const std::string& sender : senders)
    {
        ASSERT_EQ(sender.size(), rpcz::routing_id_size);
        EXPECT_EQ(sender.substr(0, prefix.size()), prefix);
    }
    EXPECT_EQ(std::set<std::string>(senders.begin(), senders.end()).size(), senders.size()) << "ids are shared";

    // A connection without a prefix leaves the naming to ZeroMQ.
    std::unique_ptr<rpcz::rpc_channel> plain{application.create_rpc_channel(peer.Endpoint())};
    EchoCall unnamed("plain");
    unnamed.Start(*plain, 5000);
    const std::vector<std::string> plainSenders = AnswerAndCollectSenders(peer, 1);
    unnamed.WaitDone();
    EXPECT_NE(plainSenders[0].substr(0, prefix.size()), prefix);
}

} // namespace
} // namespace rpcz_test
