/*
 * Plays the remote end of an RPC connection over a raw ROUTER socket, so a test chooses the exact
 * frames of each answer. A received request carries the identity and event id that a reply must
 * repeat to reach its caller and call.
 */
#include "TestPeer.h"
#include "rpcz/zmq_utils.h"

#include <zmq_addon.hpp>

#include <stdexcept>

namespace rpcz_test
{
TestPeer::TestPeer(zmq::context_t& context, const std::string& endpointToBind)
    : socket(context, zmq::socket_type::router)
{
    // Closing drops unsent replies, so terminating the context cannot block on them.
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::rcvtimeo, 10000); // only a failing test waits this long
    socket.bind(endpointToBind);
    // Read after the bind, which turns a wildcard such as port 0 into a real address.
    endpoint = socket.get(zmq::sockopt::last_endpoint);
}

TestPeer::Request TestPeer::Receive()
{
    std::vector<zmq::message_t> messages;
    if(!zmq::recv_multipart(socket, std::back_inserter(messages)))
        throw std::runtime_error("no request reached the peer");
    for(const zmq::message_t& message : messages)
        rpcz::internal::announce_receive(rpcz::internal::shared_bytes(message));
    Request request;
    for(const zmq::message_t& message : messages)
        request.frames.push_back(message.to_string());
    if(request.frames.size() >= 1)
        request.identity = request.frames[0];
    // Frame 1 is the delimiter and is skipped. A short message leaves the later fields at their
    // defaults instead of failing.
    if(request.frames.size() >= 3)
        request.eventId = request.frames[2];
    if(request.frames.size() >= 4)
        request.header.ParseFromString(request.frames[3]);
    if(request.frames.size() >= 5)
        request.payload = request.frames[4];
    return request;
}

void TestPeer::Send(const std::vector<std::string>& frames)
{
    // zmq_send copies the bytes inside libzmq: nothing of this thread's goes with them.
    for(size_t i = 0; i < frames.size(); ++i)
        socket.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

void TestPeer::Reply(const Request& request, const std::vector<std::string>& frames)
{
    // The ROUTER socket consumes the identity to pick the connection; ReplyOk thus passes five
    // frames and four travel: delimiter, event id, header, payload.
    std::vector<std::string> message = {request.identity, "", request.eventId};
    message.insert(message.end(), frames.begin(), frames.end());
    Send(message);
}

void TestPeer::ReplyOk(const Request& request, const std::string& payload)
{
    Reply(request, {Header(rpcz::rpc_response_header::OK), payload});
}

std::string TestPeer::Header(rpcz::rpc_response_header::status_code status, int applicationError,
                             const std::string& error)
{
    rpcz::rpc_response_header header;
    header.set_status(status);
    header.set_application_error(applicationError);
    header.set_error(error);
    return header.SerializeAsString();
}
} // namespace rpcz_test
