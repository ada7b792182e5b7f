#include "rpcz/connection.h"
#include "rpcz/broker_commands.h"
#include "rpcz/direct_calls.h"
#include "rpcz/thread_sockets.h"
#include "rpcz/zmq_utils.h"

#include <cerrno>
#include <cstdint>

namespace rpcz
{
connection::connection(connection_manager* manager, uint64_t connection_index, std::weak_ptr<thread_sockets> frontend,
                       std::shared_ptr<direct_calls> direct)
    : manager(manager), connection_index(connection_index), frontend(std::move(frontend)), direct(std::move(direct))
{
}

void connection::send_request(message_vector& request, int64_t deadline_ms, client_response_callback callback)
{
    std::shared_ptr<thread_sockets> sockets = frontend.lock();
    if(!sockets)
        throw zmq::error_t(ETERM);
    remote_response_wrapper wrapper;
    wrapper.deadline_ms = deadline_ms;
    wrapper.start_time = zclock_time();
    if(direct)
    {
        // Direct calls wait until the broker has ended this one: it is counted until its callback runs, or
        // until the callback is dropped unrun.
        auto counted = std::make_shared<direct_calls::broker_call>(direct);
        wrapper.callback =
            [counted, callback = std::move(callback)](connection_manager_status outcome, message_iterator& frames)
        {
            counted->end();
            callback(outcome, frames);
        };
    }
    else
        wrapper.callback = std::move(callback);

    // A closed connection's request is ended by the broker as terminated, never sent: it names no connection
    // (the broker may not have closed the socket yet).
    const uint64_t index = direct && direct->is_closed() ? UINT64_MAX : connection_index;
    const thread_sockets::hold held = sockets->hold_for_this_thread();
    zmq::socket_t& socket = held.socket();
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, command::kRequest, ZMQ_SNDMORE);
    send_uint64(socket, index, ZMQ_SNDMORE);
    send_object(socket, std::move(wrapper), ZMQ_SNDMORE);
    write_vector_to_socket(socket, request);
}

bool connection::call_directly(message_vector& request, int64_t deadline_ms, const client_response_callback& callback)
{
    // Held for the call: another thread may destroy the channel, and with it this connection, meanwhile.
    const std::shared_ptr<direct_calls> calls = direct;
    return calls && calls->call(request, deadline_ms, callback);
}

void connection::close()
{
    if(direct)
        direct->close();
    std::shared_ptr<thread_sockets> sockets = frontend.lock();
    if(!sockets)
        return;
    try
    {
        const thread_sockets::hold held = sockets->hold_for_this_thread();
        zmq::socket_t& socket = held.socket();
        send_empty_message(socket, ZMQ_SNDMORE);
        send_char(socket, command::kCloseConnection, ZMQ_SNDMORE);
        send_uint64(socket, connection_index);
    }
    catch(const zmq::error_t&)
    {
        // The manager is shutting down and closes every connection itself.
    }
}

client_connection::client_connection(connection_manager* manager, uint64_t server_socket_index, std::string sender,
                                     std::string event_id, std::weak_ptr<thread_sockets> frontend)
    : manager(manager), server_socket_index(server_socket_index), sender(std::move(sender)),
      event_id(std::move(event_id)), frontend(std::move(frontend))
{
}

void client_connection::reply(message_vector& frames) const
{
    std::shared_ptr<thread_sockets> sockets = frontend.lock();
    if(!sockets)
        throw zmq::error_t(ETERM);
    const thread_sockets::hold held = sockets->hold_for_this_thread();
    zmq::socket_t& socket = held.socket();
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, command::kReply, ZMQ_SNDMORE);
    send_uint64(socket, server_socket_index, ZMQ_SNDMORE);
    send_string(socket, sender, ZMQ_SNDMORE);
    send_empty_message(socket, ZMQ_SNDMORE);
    send_string(socket, event_id, frames.size() > 0 ? ZMQ_SNDMORE : 0);
    write_vector_to_socket(socket, frames);
}
} // namespace rpcz
