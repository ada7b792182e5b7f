#pragma once
#include <string>

namespace google::protobuf
{
class Message;
class MethodDescriptor;
} // namespace google::protobuf

namespace rpcz
{
class closure;
class connection;
class rpc;

/** A channel to one remote service endpoint. A channel keeps no per-call state: any number of threads
    may call through one channel at once. call_method and call_method0 return as soon as the request is
    handed to the broker; completion is reported through the rpc and, when given, the done closure (on a
    broker worker). The request may be reused at once; the response, the rpc and done must live until
    completion. call_method_and_wait returns once its call has completed. */
class rpc_channel
{
public:
    /** A new channel over the connection, which the channel closes when it is destroyed. */
    static rpc_channel* create(const connection& connection);

    /** Raises rpc_error when the rpc was used already, invalid_message_error when the request does not
        serialize (nothing is sent) and zmq::error_t when the broker cannot be reached. */
    virtual void call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                             const google::protobuf::Message& request, google::protobuf::Message* response, rpc* rpc,
                             closure* done) = 0;

    /** The same with raw request and response bytes. */
    virtual void call_method0(const std::string& service_name, const std::string& method_name,
                              const std::string& request, std::string* response, rpc* rpc, closure* done) = 0;

    /** A synchronous call: returns once the call has completed (response, deadline or close), with the
        outcome in the rpc. Raises as call_method does. */
    virtual void call_method_and_wait(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                                      const google::protobuf::Message& request, google::protobuf::Message* response,
                                      rpc* rpc) = 0;

    virtual ~rpc_channel() = default;
};
} // namespace rpcz
