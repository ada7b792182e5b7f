#pragma once
#include "rpcz/proto/rpcz.pb.h"

#include <zmq.hpp>

#include <string>
#include <vector>

namespace rpcz_test
{
/** The far end of a request connection, written directly on cppzmq: a ROUTER that reads the frames a
    client sends and answers with whatever frames a test gives it, well-formed or not. Used on the
    test's thread only. */
class TestPeer
{
public:
    struct Request
    {
        std::vector<std::string> frames; // as received: identity, delimiter, event id, header, payload
        std::string identity;
        std::string eventId;
        rpcz::rpc_request_header header;
        std::string payload;
    };

    /** Binds a ROUTER to the endpoint; "tcp://127.0.0.1:*" takes a free port. */
    TestPeer(zmq::context_t& context, const std::string& endpoint);

    const std::string& Endpoint() const { return endpoint; }

    /** The next request; raises std::runtime_error when none comes within a few seconds. */
    Request Receive();

    /** Sends a message of raw frames; the first is the receiving client's identity. */
    void Send(const std::vector<std::string>& frames);

    /** Answers a request: [identity][empty][event id] followed by the given frames. */
    void Reply(const Request& request, const std::vector<std::string>& frames);

    /** Answers a request with an OK header and the serialized response. */
    void ReplyOk(const Request& request, const std::string& payload);

    static std::string Header(rpcz::rpc_response_header::status_code status, int applicationError = 0,
                              const std::string& error = {});

private:
    zmq::socket_t socket;
    std::string endpoint;
};
} // namespace rpcz_test
