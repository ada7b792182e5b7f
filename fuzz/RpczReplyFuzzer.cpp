// Replies on a request connection of the RPC layer: the peer answers a call with frames from the input (after the
// identity; with the delimiter and the call's event id first when the input's first byte says so), then with a good
// reply, so that every call ends without waiting for its deadline.
#include "EchoService.rpcz.h"
#include "FuzzSupport.h"
#include "RpczTestSupport.h"
#include "TestPeer.h"
#include "rpcz/application.h"
#include "rpcz/callback.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_channel.h"
#include "rpcz/sync_event.h"

#include <cerrno>
#include <memory>

namespace
{
struct Environment
{
    zmq::context_t context;
    std::unique_ptr<rpcz::application> application;
    std::unique_ptr<rpcz_test::TestPeer> peer;
    std::unique_ptr<rpcz::rpc_channel> channel;

    Environment()
    {
        rpcz::application::options options;
        options.zeromq_context = &context;
        application = std::make_unique<rpcz::application>(options);
        peer = std::make_unique<rpcz_test::TestPeer>(context, "inproc://fuzz-peer");
        channel.reset(application->create_rpc_channel(peer->Endpoint()));
    }
};

void Done(rpcz::sync_event* event)
{
    event->signal();
}

// The fuzzer's timer signal interrupts the peer's blocking receive (the layer itself repeats interrupted calls).
rpcz_test::TestPeer::Request ReceiveRequest(rpcz_test::TestPeer& peer)
{
    for(;;)
    {
        try
        {
            return peer.Receive();
        }
        catch(const zmq::error_t& error)
        {
            if(error.num() != EINTR)
                throw;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment* environment = new Environment();
    if(size < 1)
        return 0;
    const bool typed = (data[0] & 1) != 0;
    const bool addressed = (data[0] & 2) != 0;
    const std::vector<std::string> frames = Fuzz::SplitFrames(data + 1, size - 1);

    rpcz_test::EchoRequest request;
    request.set_text("fuzz");
    rpcz_test::EchoResponse response;
    std::string rawResponse;
    rpcz::rpc rpc;
    rpc.set_deadline_ms(5000);
    rpcz::sync_event done;
    if(typed)
        environment->channel->call_method("EchoService", rpcz_test::EchoMethod(), request, &response, &rpc,
                                          rpcz::new_callback(&Done, &done));
    else
        environment->channel->call_method0("EchoService", "Echo", request.SerializeAsString(), &rawResponse, &rpc,
                                           rpcz::new_callback(&Done, &done));

    const rpcz_test::TestPeer::Request received = ReceiveRequest(*environment->peer);
    if(addressed)
        environment->peer->Reply(received, frames);
    else
    {
        std::vector<std::string> message{received.identity};
        message.insert(message.end(), frames.begin(), frames.end());
        environment->peer->Send(message);
    }
    environment->peer->Reply(
        received, {rpcz_test::TestPeer::Header(rpcz::rpc_response_header::OK), rpcz_test::EchoPayload("good")});
    done.wait();
    rpc.get_status();
    rpc.get_application_error_code();
    rpc.get_error_message().size();
    response.text().size();
    return 0;
}
