/*
 * Runs the message broker of the RPC layer on a single thread, around a reactor that polls the
 * frontend ROUTER, one DEALER per outgoing connection and one ROUTER per bound endpoint.
 * Application and worker threads send commands to the frontend; the broker acts on them and writes
 * answers and worker commands back through the same socket. A request gets an event id and an
 * entry among the pending calls, and it leaves that table through a reply, a timeout, a closed
 * connection or the shutdown. Workers run the callbacks, so the broker itself only routes.
 * Shutdown first ends pending calls, then tells the workers to quit, and polling stops when the
 * last one has reported back.
 */
#include "rpcz/connection_manager_thread.h"
#include "rpcz/broker_commands.h"
#include "rpcz/callback.h"
#include "rpcz/rpc_error.h"
#include "rpcz/sync_event.h"
#include "rpcz/zmq_utils.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace rpcz
{
namespace
{
// Messages taken from one socket before the loop looks at its timers and other sockets again.
constexpr int kMessagesPerTurn = 64;

// Yields 0 when the frame is missing or is not exactly one byte long, so nothing is read outside
// the frame's data.
char read_command(message_iterator& frames)
{
    if(!frames.has_more())
        return 0;
    const zmq::message_t& frame = frames.next();
    return frame.size() == 1 ? *static_cast<const char*>(frame.data()) : 0;
}

uint64_t read_uint64(message_iterator& frames)
{
    uint64_t value = 0;
    if(!frames.has_more() || !interpret_uint64(frames.next(), value))
        internal::check_failed("CHECK failed: 8-byte argument expected");
    return value;
}
} // namespace

void connection_manager_thread::run(zmq::context_t* context, int number_of_workers, sync_event* ready_event,
                                    zmq::socket_t* frontend_socket, connection_manager* manager)
{
    pthread_setname_np(pthread_self(), "rpcz connmgr");
    connection_manager_thread broker(*context, number_of_workers, ready_event, frontend_socket, manager);
    broker.poll_loop.loop();
}

// Blocks until every worker has reported ready, and only then signals the event. The event id seed
// puts the low 32 bits of a member's address in the upper half and adds the process id, so
// generators at different addresses or in different processes tend to start apart.
connection_manager_thread::connection_manager_thread(zmq::context_t& context, int number_of_workers,
                                                     sync_event* ready_event, zmq::socket_t* frontend_socket,
                                                     connection_manager* manager)
    : context(context), frontend_socket(frontend_socket), manager(manager),
      event_ids((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&event_ids)) << 32) +
                static_cast<uint64_t>(getpid()))
{
    // The reactor owns the frontend from here on, so that it is closed on this thread.
    poll_loop.add_socket(frontend_socket,
                         new_permanent_callback(this, &connection_manager_thread::handle_frontend_socket));

    // Each message taken here must be a worker's identity, an empty delimiter and kReady. Any
    // other command arriving during this loop fails the check, so other threads must hold theirs
    // back until the event is signalled.
    for(int i = 0; i < number_of_workers; ++i)
    {
        message_iterator frames(*frontend_socket);
        const std::string worker = message_to_string(frames.next());
        if(!frames.has_more() || frames.next().size() != 0)
            internal::check_failed("CHECK failed: (0) == (iter.next().size()): ");
        const char command = read_command(frames);
        if(command != command::kReady)
            internal::check_failed("CHECK failed: (kReady) == (command): Got unexpected command " +
                                   std::to_string(static_cast<int>(command)));
        workers.push_back(worker);
        idle_workers.push_back(worker);
    }
    ready_event->signal();
}

// Sends the envelope and the command with ZMQ_SNDMORE, which leaves a multipart message open on
// the frontend. A caller that gets a socket back must finish with a frame without that flag before
// anything else is sent there; a caller that gets null must send nothing.
zmq::socket_t* connection_manager_thread::begin_worker_command(char command)
{
    if(stopping || workers.empty())
        return nullptr;
    std::string worker;
    if(!idle_workers.empty())
    {
        // Taking the worker off the stack keeps it from being chosen as idle again until its next
        // kWorkerIdle message.
        worker = idle_workers.back();
        idle_workers.pop_back();
    }
    else
    {
        // With nobody idle, the work queues at a busy worker. With three workers and
        // current_worker at 2, the third is chosen and the index wraps to (2 + 1) % 3 = 0.
        worker = workers[current_worker];
        current_worker = (current_worker + 1) % workers.size();
    }
    send_string(*frontend_socket, worker, ZMQ_SNDMORE);
    send_empty_message(*frontend_socket, ZMQ_SNDMORE);
    send_char(*frontend_socket, command, ZMQ_SNDMORE);
    return frontend_socket;
}

void connection_manager_thread::handle_frontend_socket()
{
    for(int i = 0; i < kMessagesPerTurn && has_pending_message(*frontend_socket); ++i)
        handle_frontend_message();
}

// A ROUTER puts the sender's identity in front of each message, so the frames are identity, empty
// delimiter, command, then arguments. The identity serves as the return address for connect and
// bind, and as the worker's name for the worker messages.
void connection_manager_thread::handle_frontend_message()
{
    message_iterator frames(*frontend_socket);
    const std::string sender = message_to_string(frames.next());
    if(!frames.has_more() || frames.next().size() != 0)
        internal::check_failed("CHECK failed: (0) == (iter.next().size()): ");

    switch(read_command(frames))
    {
    case command::kRequest:
        send_request(frames);
        break;
    case command::kConnect:
        connect(sender, frames);
        break;
    case command::kBind:
        bind(sender, frames);
        break;
    case command::kReply:
        forward_reply(frames);
        break;
    case command::kCloseConnection:
        close_connection(frames);
        break;
    case command::kQuit:
        quit();
        break;
    case command::kAdd:
        // The arguments are checked before a worker is picked: once begin_worker_command has sent
        // its frames, a closure with nothing to forward would leave the message unfinished.
        if(frames.has_more())
            if(zmq::socket_t* worker = begin_worker_command(command::kRunClosure))
                forward_messages(frames, *worker);
        break;
    case command::kReady:
        internal::check_failed("CHECK failed: false: ");
    case command::kWorkerDone:
        remove_worker(sender);
        break;
    case command::kWorkerIdle:
        idle_workers.push_back(sender);
        break;
    default:
        break;
    }
}

// Registers the call and its timer before trying to send, so a request that has to be held can
// still time out or be ended by a close.
void connection_manager_thread::send_request(message_iterator& frames)
{
    const uint64_t connection_index = read_uint64(frames);
    remote_response_wrapper wrapper;
    if(!frames.has_more() || !interpret_object(frames.next(), wrapper))
        internal::check_failed("CHECK failed: response wrapper expected");

    auto connection = connections.find(connection_index);
    if(connection == connections.end() || stopping)
    {
        complete_without_response(std::move(wrapper.callback), terminated);
        return;
    }

    const uint64_t event_id = event_ids.next();
    auto existing = pending_calls.find(event_id);
    // Should the generator return an id that is still pending, the older call is ended as
    // terminated and its timer cancelled. Otherwise that timer would later hit the new call under
    // the same id.
    if(existing != pending_calls.end())
    {
        client_response_callback replaced = std::move(existing->second.callback);
        forget_pending(existing);
        complete_without_response(std::move(replaced), terminated);
    }
    pending_call& call = pending_calls[event_id];
    call.callback = std::move(wrapper.callback);
    call.connection_index = connection_index;
    // A deadline of -1 means none, and the call gets no timer. Otherwise a start time of 1000 and
    // a deadline of 250 give a due time of 1250.
    if(wrapper.deadline_ms != -1)
    {
        // A negative deadline is due at once; a huge one saturates instead of wrapping.
        const uint64_t due = wrapper.deadline_ms < 0 ? 0
                             : static_cast<uint64_t>(wrapper.deadline_ms) > UINT64_MAX - wrapper.start_time
                                 ? UINT64_MAX
                                 : wrapper.start_time + static_cast<uint64_t>(wrapper.deadline_ms);
        call.timer =
            poll_loop.run_closure_at(due, new_callback(this, &connection_manager_thread::handle_timeout, event_id));
        call.has_timer = true;
    }

    // A socket that cannot take the request now (no connected peer, or a full queue) must not stall the
    // broker: the request is held until it can, or until its call ends.
    zmq::socket_t& socket = *connection->second;
    auto held = held_requests.find(connection_index);
    // A request goes out directly only if none is held for this connection, since overtaking the
    // held ones would break their order. The empty delimiter doubles as the test for room: ZeroMQ
    // treats a multipart message as a unit, so once the first frame is accepted the others follow
    // without ZMQ_DONTWAIT.
    if(held == held_requests.end() && send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT))
    {
        send_uint64(socket, event_id, frames.has_more() ? ZMQ_SNDMORE : 0);
        forward_messages(frames, socket);
        return;
    }
    held_request request;
    request.event_id = event_id;
    while(frames.has_more())
    {
        const zmq::message_t& frame = frames.next();
        // Building a message from pointer and size copies the bytes, so the held request does not
        // depend on the iterator, which ends with this function.
        request.frames.emplace_back(frame.data(), frame.size());
    }
    held_requests[connection_index].push_back(std::move(request));
    poll_loop.set_write_wanted(&socket, true);
}

void connection_manager_thread::handle_client_writable(uint64_t connection_index)
{
    send_held_requests(connection_index);
}

void connection_manager_thread::send_held_requests(uint64_t connection_index)
{
    auto held = held_requests.find(connection_index);
    auto connection = connections.find(connection_index);
    if(held == held_requests.end() || connection == connections.end())
        return;
    zmq::socket_t& socket = *connection->second;
    std::deque<held_request>& queue = held->second;
    while(!queue.empty())
    {
        held_request& request = queue.front();
        // A request whose call has already ended is skipped and popped without touching the
        // socket.
        if(pending_calls.count(request.event_id) != 0)
        {
            // The request is still at the front of the queue here, so the next attempt starts with
            // the same one.
            if(!send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT))
                return; // the writable handler runs again once the socket can take it
            send_uint64(socket, request.event_id, request.frames.empty() ? 0 : ZMQ_SNDMORE);
            for(size_t i = 0; i < request.frames.size(); ++i)
                send_message(socket, request.frames[i], i + 1 < request.frames.size() ? ZMQ_SNDMORE : 0);
        }
        queue.pop_front();
    }
    // The emptied entry must go, because send_request takes its mere presence as a reason to hold
    // new requests. Write interest ends with it; a socket with room would otherwise keep waking
    // the loop for nothing.
    held_requests.erase(held);
    poll_loop.set_write_wanted(&socket, false);
}

void connection_manager_thread::handle_client_socket(uint64_t connection_index)
{
    auto connection = connections.find(connection_index);
    if(connection == connections.end())
        return;
    zmq::socket_t& socket = *connection->second;
    for(int i = 0; i < kMessagesPerTurn && has_pending_message(socket); ++i)
    {
        // Whatever does not fit (no delimiter, no or a malformed event id, a call that is not pending on
        // this connection) is dropped whole by the iterator.
        message_iterator frames(socket);
        if(frames.next().size() != 0 || !frames.has_more())
            continue;
        uint64_t event_id = 0;
        if(!interpret_uint64(frames.next(), event_id))
            continue;
        auto call = pending_calls.find(event_id);
        // Comparing the connection as well keeps a peer from completing a call that was made on
        // another connection, even if it returns that call's event id.
        if(call == pending_calls.end() || call->second.connection_index != connection_index)
            continue;
        // The callback is moved out before the entry is erased. Removing the entry and its timer
        // here means a later duplicate reply finds nothing, and the call completes once.
        client_response_callback callback = std::move(call->second.callback);
        forget_pending(call);

        zmq::socket_t* worker = begin_worker_command(command::kInvokeClientCallback);
        if(!worker)
            continue;
        send_object(*worker, std::move(callback), ZMQ_SNDMORE);
        if(frames.has_more())
        {
            send_uint64(*worker, response_arrived, ZMQ_SNDMORE);
            forward_messages(frames, *worker);
        }
        else
            send_uint64(*worker, response_arrived); // nothing after the event id: the call sees no header
    }
}

void connection_manager_thread::handle_timeout(uint64_t event_id)
{
    auto call = pending_calls.find(event_id);
    if(call == pending_calls.end())
        return;
    client_response_callback callback = std::move(call->second.callback);
    // Copied now because the entry is erased before the held requests are searched.
    const uint64_t connection_index = call->second.connection_index;
    pending_calls.erase(call); // its timer is the one running
    complete_without_response(std::move(callback), deadline_passed);
    // A request still held for it never goes out.
    auto held = held_requests.find(connection_index);
    if(held != held_requests.end())
    {
        std::erase_if(held->second, [event_id](const held_request& request) { return request.event_id == event_id; });
        // With the queue empty, this call sends nothing; it only removes the entry and switches
        // write interest off.
        if(held->second.empty())
            send_held_requests(connection_index);
    }
}

// Erases the entry and so invalidates the iterator. Callers move the callback out first, and fetch
// any iterator they still need beforehand.
void connection_manager_thread::forget_pending(std::map<uint64_t, pending_call>::iterator call)
{
    if(call->second.has_timer)
        poll_loop.cancel(call->second.timer);
    pending_calls.erase(call);
}

// Hands the callback to a worker with a status and no reply frames. If no worker can be given the
// command, the callback is destroyed without being run.
void connection_manager_thread::complete_without_response(client_response_callback callback,
                                                          connection_manager_status outcome)
{
    if(zmq::socket_t* worker = begin_worker_command(command::kInvokeClientCallback))
    {
        send_object(*worker, std::move(callback), ZMQ_SNDMORE);
        send_uint64(*worker, outcome);
    }
}

std::unique_ptr<zmq::socket_t> connection_manager_thread::make_dealer_socket()
{
    // ZeroMQ gives a closed socket's place in the context back later, on its reaper thread: a context full only of
    // sockets closed and not yet reaped refuses a new one for a moment. Such a refusal is waited out for a while;
    // a context full of open sockets still refuses.
    for(int waited = 0;; ++waited)
    {
        try
        {
            return std::make_unique<zmq::socket_t>(context, zmq::socket_type::dealer);
        }
        catch(const zmq::error_t& error)
        {
            // Retries only when the socket limit is hit and at least one connection has been
            // closed before. Up to 2000 sleeps of 1 ms make this at least two seconds in the worst
            // case, during which the broker handles nothing else.
            if(error.num() != EMFILE || closed_sockets == 0 || waited >= 2000)
                throw;
        }
        ::usleep(1000);
    }
}

void connection_manager_thread::connect(const std::string& sender, message_iterator& frames)
{
    const std::string endpoint = frames.has_more() ? message_to_string(frames.next()) : std::string();
    const std::string routing_id = frames.has_more() ? message_to_string(frames.next()) : std::string();
    // The reply's envelope is sent before the outcome is known, so both paths below must complete
    // it: success with one frame holding the index, failure with UINT64_MAX followed by the error
    // number.
    send_string(*frontend_socket, sender, ZMQ_SNDMORE);
    send_empty_message(*frontend_socket, ZMQ_SNDMORE);
    std::unique_ptr<zmq::socket_t> socket;
    try
    {
        socket = make_dealer_socket();
        socket->set(zmq::sockopt::linger, 0);
        socket->set(zmq::sockopt::ipv6, 1);
        if(!routing_id.empty())
            socket->set(zmq::sockopt::routing_id, routing_id);
        // Requests queue only toward a connected peer, and a lost connection drops what was queued for it: a
        // request whose call has failed never reaches whatever listens at the endpoint later.
        socket->set(zmq::sockopt::immediate, 1);
        socket->connect(endpoint);
    }
    catch(const zmq::error_t& error)
    {
        // Refused here, raised on the caller's thread.
        send_uint64(*frontend_socket, UINT64_MAX, ZMQ_SNDMORE);
        send_uint64(*frontend_socket, static_cast<uint64_t>(error.num()));
        return;
    }
    // The counter only grows, so the index of a closed connection is not handed out again and a
    // late command for it finds no entry.
    const uint64_t index = next_connection_index++;
    // The raw pointer is stored before release() empties the unique_ptr and passes ownership to
    // the reactor.
    connections[index] = socket.get();
    poll_loop.add_socket(socket.release(),
                         new_permanent_callback(this, &connection_manager_thread::handle_client_socket, index),
                         new_permanent_callback(this, &connection_manager_thread::handle_client_writable, index));
    send_uint64(*frontend_socket, index);
}

void connection_manager_thread::bind(const std::string& sender, message_iterator& frames)
{
    const std::string endpoint = frames.has_more() ? message_to_string(frames.next()) : std::string();
    server_function function;
    // Checked before the reply envelope is begun, so a malformed command leaves no half-written
    // message on the frontend.
    if(!frames.has_more() || !interpret_object(frames.next(), function))
        internal::check_failed("CHECK failed: server function expected");
    send_string(*frontend_socket, sender, ZMQ_SNDMORE);
    send_empty_message(*frontend_socket, ZMQ_SNDMORE);
    std::unique_ptr<zmq::socket_t> socket;
    try
    {
        socket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::router);
        socket->set(zmq::sockopt::linger, 0);
        socket->set(zmq::sockopt::ipv6, 1);
        socket->bind(endpoint);
    }
    catch(const zmq::error_t& error)
    {
        // The caller can tell the outcomes apart by size: eight bytes carry an error number, an
        // empty frame means the endpoint is bound.
        send_uint64(*frontend_socket, static_cast<uint64_t>(error.num()));
        return;
    }
    // The index is the socket's position in server_sockets. Entries are not removed from that
    // vector, so an index given to a worker stays valid for its reply.
    const uint64_t index = server_sockets.size();
    server_sockets.push_back(socket.get());
    poll_loop.add_socket(
        socket.release(),
        new_permanent_callback(this, &connection_manager_thread::handle_server_socket, index, std::move(function)));
    send_empty_message(*frontend_socket);
}

void connection_manager_thread::handle_server_socket(uint64_t server_socket_index, server_function function)
{
    zmq::socket_t& socket = *server_sockets[server_socket_index];
    for(int i = 0; i < kMessagesPerTurn && has_pending_message(socket); ++i)
    {
        message_iterator frames(socket);
        zmq::socket_t* worker = begin_worker_command(command::kRunServerFunction);
        if(!worker)
            continue;
        // The function is passed without being moved, as the same object serves the next messages
        // of this loop.
        send_object(*worker, function, ZMQ_SNDMORE);
        // The index travels with the request so that the worker's kReply can name the socket to
        // answer on.
        send_uint64(*worker, server_socket_index, ZMQ_SNDMORE);
        forward_messages(frames, *worker);
    }
}

void connection_manager_thread::forward_reply(message_iterator& frames)
{
    const uint64_t index = read_uint64(frames);
    // An unknown index or a reply without frames is ignored. The first forwarded frame must be the
    // peer's identity, which a ROUTER uses to choose the destination.
    if(index < server_sockets.size() && frames.has_more())
        forward_messages(frames, *server_sockets[index]);
}

void connection_manager_thread::close_connection(message_iterator& frames)
{
    const uint64_t index = read_uint64(frames);
    auto connection = connections.find(index);
    if(connection == connections.end())
        return;
    for(auto call = pending_calls.begin(); call != pending_calls.end();)
    {
        // The successor is taken first because forget_pending erases the current node; erasing
        // from a map leaves iterators to other nodes valid.
        auto next = std::next(call);
        if(call->second.connection_index == index)
        {
            client_response_callback callback = std::move(call->second.callback);
            forget_pending(call);
            complete_without_response(std::move(callback), terminated);
        }
        call = next;
    }
    held_requests.erase(index);
    // Must come before the map entry is erased, since the socket pointer is read from it.
    poll_loop.remove_socket(connection->second);
    connections.erase(connection);
    ++closed_sockets;
}

void connection_manager_thread::quit()
{
    if(stopping)
        return;
    // Every caller still waiting hears of the end before the workers go.
    while(!pending_calls.empty())
    {
        client_response_callback callback = std::move(pending_calls.begin()->second.callback);
        forget_pending(pending_calls.begin());
        complete_without_response(std::move(callback), terminated);
    }
    // The quit commands follow the completions through the same socket, so each worker receives
    // its outstanding callbacks before its order to end.
    for(const std::string& worker : workers)
    {
        send_string(*frontend_socket, worker, ZMQ_SNDMORE);
        send_empty_message(*frontend_socket, ZMQ_SNDMORE);
        send_char(*frontend_socket, command::kWorkerQuit);
    }
    // Set only after the pending calls are completed: begin_worker_command returns null from here
    // on, and their callbacks would not reach a worker.
    stopping = true;
    // Without workers no kWorkerDone will arrive to end the loop, so it is ended here.
    if(workers.empty())
        poll_loop.set_should_quit();
}

// Takes the worker out of both lists so that no further command is addressed to it.
void connection_manager_thread::remove_worker(const std::string& worker)
{
    std::erase(workers, worker);
    std::erase(idle_workers, worker);
    // The list has shrunk, so the old index may lie past its end: 2 was valid for three workers
    // but not for two.
    current_worker = 0;
    if(workers.empty())
        poll_loop.set_should_quit();
}
} // namespace rpcz
