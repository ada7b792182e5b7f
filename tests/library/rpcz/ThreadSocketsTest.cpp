// A table of per-thread sockets closes another thread's socket only once the send that thread holds on it has
// ended: closing begins while the send is held, the send goes out, and the table gives no socket after. Without the
// wait the send meets a closed socket (ThreadSanitizer reports it whichever comes first).
#include "rpcz/thread_sockets.h"
#include "rpcz/zmq_utils.h"

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <cerrno>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace rpcz_test
{
TEST(ThreadSockets, ClosingWaitsForTheSendAnotherThreadHoldsOnItsSocket)
{
    zmq::context_t context;
    zmq::socket_t peer(context, zmq::socket_type::router);
    peer.bind("inproc://thread-sockets-hold");
    auto sockets = std::make_shared<rpcz::thread_sockets>(context, "inproc://thread-sockets-hold");
    std::promise<void> closingBegun;
    sockets->close_begins_for_testing = [&] { closingBegun.set_value(); };

    std::promise<void> holding;
    bool sent = false;
    std::thread sender(
        [&]
        {
            const rpcz::thread_sockets::hold held = sockets->hold_for_this_thread();
            holding.set_value();
            // The state: closing has begun on another thread while this one still holds its socket.
            closingBegun.get_future().wait();
            sent = rpcz::send_string(held.socket(), "sent while closing");
            std::cout << "closing began while this thread held its socket; its send "
                      << (sent ? "went out" : "failed") << "\n";
        });
    holding.get_future().wait();
    sockets->close_all();
    sockets->close_begins_for_testing = nullptr;
    sender.join();

    EXPECT_TRUE(sent) << "the send held while closing began did not go out";
    try
    {
        sockets->for_this_thread();
        ADD_FAILURE() << "a socket was still to be had after the table closed";
    }
    catch(const zmq::error_t& error)
    {
        EXPECT_EQ(error.num(), ETERM);
    }
}
} // namespace rpcz_test
