#pragma once
#include "rpcz/connection.h"
#include "rpcz/rpc_channel.h"

namespace rpcz
{
class message_iterator;
class message_vector;

/** What a call's response callback needs to complete it; none of it belongs to the channel. */
struct rpc_response_context
{
    rpc* call = nullptr;
    google::protobuf::Message* response_message = nullptr;
    std::string* response_bytes = nullptr;
    closure* done = nullptr;
};

/** The channel over one broker connection. Any thread; see rpc_channel. */
class rpc_channel_impl : public rpc_channel
{
public:
    explicit rpc_channel_impl(const connection& connection);
    ~rpc_channel_impl() override;

    void call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                     const google::protobuf::Message& request, google::protobuf::Message* response, rpc* rpc,
                     closure* done) override;
    void call_method0(const std::string& service_name, const std::string& method_name, const std::string& request,
                      std::string* response, rpc* rpc, closure* done) override;

    /** Made on the calling thread's own socket and completed on this thread, unless asynchronous calls are
        pending on the connection: then through the broker, behind them. */
    void call_method_and_wait(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                              const google::protobuf::Message& request, google::protobuf::Message* response,
                              rpc* rpc) override;

    std::unique_ptr<call_pipeline> make_pipeline() override;

    /** Completes a call (on a broker worker, or on the caller's thread for a direct call): parses the
        response header and payload, sets the call's outcome, signals it, then runs done. Static: a call
        may complete after its channel is gone. */
    static void handle_client_response(const rpc_response_context& context, connection_manager_status outcome,
                                       message_iterator& frames);

private:
    class pipeline;

    void call_method_full(const std::string& service_name, const std::string& method_name,
                          const google::protobuf::Message* request_message, const std::string& request_bytes,
                          google::protobuf::Message* response_message, std::string* response_bytes, rpc* rpc,
                          closure* done);

    /** The request frames (header, payload); the rpc must be unused. Raises invalid_message_error when the
        request message does not serialize. */
    static message_vector make_request(const std::string& service_name, const std::string& method_name,
                                       const google::protobuf::Message* request_message,
                                       const std::string& request_bytes, rpc* rpc);
    /** The same around a payload frame made already. */
    static message_vector make_request(const std::string& service_name, const std::string& method_name,
                                       std::unique_ptr<zmq::message_t> payload, rpc* rpc);

    /** Marks the call active and returns the callback that completes it. */
    static client_response_callback start_call(const rpc_response_context& context);

    connection channel_connection;
};
} // namespace rpcz
