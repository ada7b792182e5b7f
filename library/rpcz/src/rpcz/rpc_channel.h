#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace google::protobuf
{
class Message;
class MethodDescriptor;
} // namespace google::protobuf

namespace zmq
{
class message_t;
}

namespace rpcz
{
class closure;
class connection;
class rpc;

/** Calls made from one thread that overlap: begin() sends a request and returns, finish_oldest() waits for the
    oldest call begun and completes it on this thread. The calls go on the thread's own socket to the endpoint,
    past the broker and its workers, unless the thread has asynchronous calls pending on the connection: then
    they go through the broker, behind those. A pipeline's calls stay on one way while any is under way, so
    they leave in the order begun. Each call's response and rpc must live until it is finished; the request may
    be reused at once. Used by one thread; made by rpc_channel::make_pipeline. */
class call_pipeline
{
public:
    virtual ~call_pipeline() = default; // finishes the calls still under way

    /** Starts a call as rpc_channel::call_method does, without a done closure; raises as it does, with
        nothing under way for the call then. */
    virtual void begin(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                       const google::protobuf::Message& request, google::protobuf::Message* response, rpc* rpc) = 0;

    /** The same with the request already serialized: request_payload becomes the request's payload frame as
        it is, without a copy (the pipeline takes it, sent or not). */
    virtual void begin_serialized(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                                  zmq::message_t&& request_payload, google::protobuf::Message* response, rpc* rpc) = 0;

    /** Waits until the oldest call under way has completed (response, deadline or close); its rpc then holds
        the outcome. Precondition: under_way() > 0. */
    virtual void finish_oldest() = 0;

    virtual size_t under_way() const = 0;
};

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

    /** A pipeline of calls on this channel's connection for the calling thread. It may outlive the channel:
        its calls then end as terminated. */
    virtual std::unique_ptr<call_pipeline> make_pipeline() = 0;

    virtual ~rpc_channel() = default;
};
} // namespace rpcz
