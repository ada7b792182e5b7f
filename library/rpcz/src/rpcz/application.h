#pragma once
#include <zmq.hpp>

#include <functional>
#include <memory>
#include <string>

namespace rpcz
{
class connection_manager;
class rpc_channel;

/** The entry object of the RPC layer: owns the connection manager (broker and workers) and, unless one
    is given to share, a ZeroMQ context. Any thread may create channels; destroy it once no other thread
    uses it or its channels' calls any more (channels themselves may outlive it). */
class application
{
public:
    struct options
    {
        int connection_manager_threads = 3;       // broker workers
        zmq::context_t* zeromq_context = nullptr; // shared and not owned; null: the application makes one
        int zeromq_io_threads = 1;                // only for a context of its own
        std::function<void()> thread_start_hook;  // run once at the start of every worker; may be empty
    };

    application();
    explicit application(const options& settings);
    virtual ~application();

    application(const application&) = delete;
    application& operator=(const application&) = delete;

    /** A new channel over a new connection to the endpoint; the caller owns it. With a routing id prefix,
        the connection's sockets are named by it (rpcz/routing_id.h). Raises zmq::error_t when the endpoint
        is refused. */
    virtual rpc_channel* create_rpc_channel(const std::string& endpoint, const std::string& routing_id_prefix = {});

    /** Closes the connections of every channel made so far: their calls end as terminated and nothing they
        hold or queue is sent any more; the channels stay usable objects whose calls fail at once. */
    virtual void close_connections();

    /** Blocks until another thread calls terminate(). */
    virtual void run();
    virtual void terminate();

private:
    void init(const options& settings);

    std::unique_ptr<zmq::context_t> own_context; // set when the application made its context
    zmq::context_t* context = nullptr;
    std::unique_ptr<connection_manager> manager;
};
} // namespace rpcz
