#pragma once
#include "rpcz/connection.h"
#include "rpcz/sync_event.h"

#include <zmq.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rpcz
{
class closure;
class direct_calls;

/** Owns the broker thread ("rpcz connmgr"), its worker threads ("rpcz worker") and the in-process
    frontend through which application threads reach them. The broker's sockets carry every asynchronous
    call, multiplexed from any thread and completed on the workers; synchronous calls go out on sockets
    of the calling threads' own (direct_calls) while no asynchronous call is pending on their connection.
    Any thread may call connect, bind, add, run and terminate; destroy it on a thread that is neither
    the broker nor a worker, once no other thread uses it. */
class connection_manager
{
public:
    /** Binds the frontend, starts the workers and the broker, and returns once every worker is ready.
        Raises zmq::error_t when a socket cannot be made or bound. */
    connection_manager(zmq::context_t& context, int number_of_workers, std::function<void()> thread_start_hook = {});

    /** Stops the broker and the workers and closes every direct socket; calls still pending complete as
        terminated. */
    virtual ~connection_manager();

    connection_manager(const connection_manager&) = delete;
    connection_manager& operator=(const connection_manager&) = delete;

    /** A new DEALER socket in the broker connected to the endpoint, also for an endpoint that is
        connected already, with the direct sockets of its synchronous calls (made as threads call).
        With a routing id prefix, every one of those sockets is named by it (rpcz/routing_id.h); else
        ZeroMQ names them. Raises zmq::error_t when the endpoint is refused. */
    virtual connection connect(const std::string& endpoint, const std::string& routing_id_prefix = {});

    /** A new ROUTER socket in the broker bound to the endpoint; requests on it run the server function
        on a worker. Raises zmq::error_t when the endpoint cannot be bound. */
    virtual void bind(const std::string& endpoint, server_function function);

    /** Closes every connection made so far, as connection::close does: their calls end as terminated and
        whatever they hold or queue is dropped, never to be sent. Connections made later are not affected.
        Not on a thread that is in a call of one of them. */
    virtual void close_connections();

    /** Runs the closure once on a worker. */
    virtual void add(closure* work);

    /** Blocks until terminate() has been called (at once when it has been already). */
    virtual void run();
    virtual void terminate();

    /** The calling thread's DEALER socket to the frontend (made on first use). */
    zmq::socket_t& get_frontend_socket();

private:
    zmq::context_t& context;
    const std::string frontend_endpoint;
    std::shared_ptr<thread_sockets> frontend;
    std::thread broker_thread;
    std::vector<std::thread> worker_threads;
    sync_event terminate_event;

    std::mutex direct_lock;
    struct made_connection
    {
        uint64_t index = 0;
        std::weak_ptr<direct_calls> direct;
        bool closed = false;
    };
    std::vector<made_connection> direct_routes; // of every connection made; guarded by direct_lock
};
} // namespace rpcz
