/*
 * Turns calls from any thread into multipart messages to one broker thread, which hands the
 * resulting work to a pool of worker threads. Each command goes out on the calling thread's own
 * frontend socket; connect and bind then wait for the broker's answer on that socket, while add
 * and closing do not wait. Workers report ready, take one command at a time and report idle after
 * it. Beside this, the manager keeps a weak list of the direct call objects it has made, so that
 * closing or destruction can end calls that bypass the broker. The constructor must finish before
 * any command, and destruction stops the broker before the workers are joined.
 */
#include "rpcz/connection_manager.h"
#include "rpcz/broker_commands.h"
#include "rpcz/callback.h"
#include "rpcz/connection_manager_thread.h"
#include "rpcz/direct_calls.h"
#include "rpcz/routing_id.h"
#include "rpcz/rpc_error.h"
#include "rpcz/thread_sockets.h"
#include "rpcz/zmq_utils.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <sstream>

namespace rpcz
{
namespace
{
std::string frontend_endpoint_of(const connection_manager* manager)
{
    // A serial number as well as the address: ZeroMQ releases a closed socket's inproc name later, on its own
    // thread, so a new manager at a freed manager's address would find the name still taken.
    static std::atomic<uint64_t> serial{0};
    std::ostringstream endpoint;
    // The manager is used for its address alone, so this may run while it is still being
    // constructed. Two managers made in turn at one address get names ending in .0.cm.frontend and
    // .1.cm.frontend.
    endpoint << "inproc://" << static_cast<const void*>(manager) << "." << serial.fetch_add(1) << ".cm.frontend";
    return endpoint.str();
}

// Consumes the empty delimiter that starts each message here; a DEALER does not add it itself, so
// both sides send and read it explicitly.
void read_empty_frame(message_iterator& frames)
{
    if(!frames.has_more() || frames.next().size() != 0)
        internal::check_failed("CHECK failed: (0) == (iter.next().size()): ");
}

/** A worker's body: runs the commands the broker hands it until told to quit. */
void run_worker(connection_manager* manager, zmq::context_t* context, std::string frontend_endpoint,
                std::function<void()> thread_start_hook, std::weak_ptr<thread_sockets> frontend)
{
    pthread_setname_np(pthread_self(), "rpcz worker");
    // Runs before the worker reports ready, so the manager's constructor also waits for the hook.
    if(thread_start_hook)
        thread_start_hook();
    zmq::socket_t socket(*context, zmq::socket_type::dealer);
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::rcvhwm, 0); // completions must never be dropped
    socket.connect(frontend_endpoint);
    // The frontend ROUTER puts this socket's identity before the report, which gives the broker
    // the address for this worker's commands.
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, command::kReady);

    bool quit = false;
    while(!quit)
    {
        {
            // This scope destroys the iterator and the callback or server function taken from the
            // message before the worker reports idle.
            message_iterator frames(socket);
            read_empty_frame(frames);
            const zmq::message_t& command_frame = frames.next();
            // A frame that is not exactly one byte becomes 0, which matches no command: it is
            // ignored and the worker still reports idle.
            const char command = command_frame.size() == 1 ? *static_cast<const char*>(command_frame.data()) : 0;
            switch(command)
            {
            case command::kRunClosure:
                // Null is skipped. The worker never deletes the closure; a one-shot one does that
                // itself in run().
                if(closure* work = interpret_pointer<closure>(frames.next()))
                    work->run();
                break;
            case command::kRunServerFunction:
            {
                server_function function;
                uint64_t index = 0;
                // Evaluation from left to right matters: the first frame is the function, the
                // second the socket index.
                if(!interpret_object(frames.next(), function) || !interpret_uint64(frames.next(), index))
                    internal::check_failed("CHECK failed: server function and index expected");
                // What remains should be [sender][empty][event id][header][payload]; after the
                // three reads the iterator stands at the header, as server_function expects. Each
                // break leaves the switch, not the loop.
                if(!frames.has_more())
                    break;
                std::string sender = message_to_string(frames.next());
                if(!frames.has_more() || frames.next().size() != 0 || !frames.has_more())
                    break; // not a request: dropped
                std::string event_id = message_to_string(frames.next());
                function(client_connection(manager, index, std::move(sender), std::move(event_id), frontend), frames);
                break;
            }
            case command::kInvokeClientCallback:
            {
                client_response_callback callback;
                uint64_t outcome = 0;
                if(!interpret_object(frames.next(), callback) || !frames.has_more() ||
                   !interpret_uint64(frames.next(), outcome))
                    internal::check_failed("CHECK failed: callback and outcome expected");
                // With outcome 2 (response_arrived) the iterator now stands at the first response
                // frame.
                callback(static_cast<connection_manager_status>(outcome), frames);
                break;
            }
            case command::kWorkerQuit:
                quit = true;
                break;
            default:
                break;
            }
        }
        // Also sent after kWorkerQuit, so the broker sees idle and then done from a worker that
        // stops.
        send_empty_message(socket, ZMQ_SNDMORE);
        send_char(socket, command::kWorkerIdle);
    }
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, command::kWorkerDone);
}
} // namespace

// The members are initialized in declaration order, so frontend_endpoint is ready when
// thread_sockets takes it.
connection_manager::connection_manager(zmq::context_t& context, int number_of_workers,
                                       std::function<void()> thread_start_hook)
    : context(context), frontend_endpoint(frontend_endpoint_of(this)),
      frontend(std::make_shared<thread_sockets>(context, frontend_endpoint))
{
    if(number_of_workers < 1)
        internal::check_failed("CHECK failed: (number_of_workers) > (0): ");

    // Made and bound before any thread starts: a failure raises with no thread to join, and the
    // workers find the name when they connect.
    auto frontend_socket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::router);
    frontend_socket->set(zmq::sockopt::linger, 0);
    // Unlimited queues: a ROUTER drops what does not fit, and a dropped completion would hang its caller.
    frontend_socket->set(zmq::sockopt::sndhwm, 0);
    frontend_socket->set(zmq::sockopt::rcvhwm, 0);
    frontend_socket->bind(frontend_endpoint);

    for(int i = 0; i < number_of_workers; ++i)
        worker_threads.emplace_back(run_worker, this, &context, frontend_endpoint, thread_start_hook,
                                    std::weak_ptr<thread_sockets>(frontend));

    // Lives on this stack, so the wait below also keeps it valid until the broker has signalled.
    sync_event ready;
    // The broker takes over the socket here; this thread must not touch it again, as a ZeroMQ
    // socket belongs to one thread at a time.
    broker_thread = std::thread(connection_manager_thread::run, &context, number_of_workers, &ready,
                                frontend_socket.release(), this);
    ready.wait();
}

connection_manager::~connection_manager()
{
    // Direct calls under way end as terminated, and their sockets close while the context is still there.
    std::vector<made_connection> routes;
    {
        // The list is swapped out so that close() runs without the lock.
        std::lock_guard<std::mutex> guard(direct_lock);
        routes.swap(direct_routes);
    }
    for(const auto& route : routes)
        if(auto calls = route.direct.lock())
            calls->close();

    {
        // The block gives the socket back before the joins.
        const thread_sockets::hold held = frontend->hold_for_this_thread();
        send_empty_message(held.socket(), ZMQ_SNDMORE);
        send_char(held.socket(), command::kQuit);
    }
    // The broker is the one that tells workers to quit, so it is joined first. The frontend
    // sockets close last, when no worker can still reply through them.
    broker_thread.join();
    for(std::thread& worker : worker_threads)
        worker.join();
    frontend->close_all();
}

zmq::socket_t& connection_manager::get_frontend_socket()
{
    return frontend->for_this_thread();
}

connection connection_manager::connect(const std::string& endpoint, const std::string& routing_id_prefix)
{
    // The broker answers to the identity of the sending socket, so the reply must be read on this
    // same socket.
    zmq::socket_t& socket = get_frontend_socket();
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, command::kConnect, ZMQ_SNDMORE);
    if(routing_id_prefix.empty())
        send_string(socket, endpoint);
    else
    {
        send_string(socket, endpoint, ZMQ_SNDMORE);
        // The broker's socket gets a finished id, whereas direct_calls below gets the prefix.
        send_string(socket, routing_id_with_prefix(routing_id_prefix));
    }

    message_iterator reply(socket);
    read_empty_frame(reply);
    uint64_t index = 0;
    if(!reply.has_more() || !interpret_uint64(reply.next(), index))
        internal::check_failed("CHECK failed: connection index expected");
    // A third frame means refusal: [empty][7] is connection 7, while [empty][7][EINVAL] raises
    // EINVAL before anything is recorded.
    if(reply.has_more())
    {
        uint64_t error = 0;
        interpret_uint64(reply.next(), error);
        throw zmq::error_t(static_cast<int>(error));
    }
    auto direct = std::make_shared<direct_calls>(context, endpoint, routing_id_prefix);
    {
        std::lock_guard<std::mutex> guard(direct_lock);
        // Entries whose connections are all gone are dropped here, so the list does not grow with
        // every connection ever made.
        std::erase_if(direct_routes, [](const made_connection& route) { return route.direct.expired(); });
        direct_routes.push_back({index, direct, false});
    }
    return connection(this, index, frontend, std::move(direct));
}

void connection_manager::close_connections()
{
    std::vector<made_connection> routes;
    {
        std::lock_guard<std::mutex> guard(direct_lock);
        // The flag makes a repeated call skip what is already closed: after closing connections 0
        // and 1 and making 2, the next call takes 2 alone.
        for(made_connection& route : direct_routes)
            if(!route.closed)
            {
                routes.push_back(route);
                route.closed = true;
            }
    }
    // Every connection is marked closed before any is closed: a caller told of one failed call never gets another
    // request through a connection that is still to be closed.
    std::vector<std::shared_ptr<direct_calls>> marked;
    for(const made_connection& route : routes)
        if(auto calls = route.direct.lock())
        {
            calls->mark_closed();
            // Held to the end of the method, so lock() in the next loop still finds each one
            // marked here.
            marked.push_back(std::move(calls));
        }
    for(const made_connection& route : routes)
        connection(this, route.index, frontend, route.direct.lock()).close();
}

void connection_manager::bind(const std::string& endpoint, server_function function)
{
    zmq::socket_t& socket = get_frontend_socket();
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, command::kBind, ZMQ_SNDMORE);
    send_string(socket, endpoint, ZMQ_SNDMORE);
    send_object(socket, std::move(function));

    message_iterator reply(socket);
    read_empty_frame(reply);
    uint64_t error = 0;
    // Success is an empty second frame, which holds no number, so nothing is raised.
    if(reply.has_more() && interpret_uint64(reply.next(), error))
        throw zmq::error_t(static_cast<int>(error));
}

void connection_manager::add(closure* work)
{
    const thread_sockets::hold held = frontend->hold_for_this_thread();
    zmq::socket_t& socket = held.socket();
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, command::kAdd, ZMQ_SNDMORE);
    // Just the pointer travels, and no reply is awaited: the closure must stay alive until a
    // worker has run it.
    send_pointer(socket, work);
}

void connection_manager::run()
{
    // Does no work itself; calls are served whether or not a thread waits here.
    terminate_event.wait();
}

void connection_manager::terminate()
{
    // Stops no thread; the destructor does that.
    terminate_event.signal();
}
} // namespace rpcz
