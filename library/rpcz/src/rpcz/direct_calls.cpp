#include "rpcz/direct_calls.h"
#include "rpcz/event_id_generator.h"
#include "rpcz/thread_sockets.h"
#include "rpcz/zmq_utils.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace rpcz
{
namespace
{
// The longest a call waits before it looks at the closed flag again, should a wake-up not reach it.
constexpr int kLongestWaitMs = 500;

/** This thread's event ids, for every connection it calls on directly. */
event_id_generator& event_ids_of_this_thread()
{
    static thread_local uint64_t seed_source;
    static thread_local event_id_generator generator(
        (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&seed_source)) << 32) + static_cast<uint64_t>(getpid()));
    return generator;
}

/** The absolute time a call that started at start_time is due; a negative deadline is due at once and a
    huge one saturates instead of wrapping. */
uint64_t due_time(uint64_t start_time, int64_t deadline_ms)
{
    if(deadline_ms < 0)
        return 0;
    if(static_cast<uint64_t>(deadline_ms) > UINT64_MAX - start_time)
        return UINT64_MAX;
    return start_time + static_cast<uint64_t>(deadline_ms);
}
} // namespace

direct_calls::direct_calls(zmq::context_t& context, const std::string& endpoint)
    : sockets(std::make_shared<thread_sockets>(context, endpoint, true, true, true))
{
}

direct_calls::~direct_calls() = default; // the sockets close with their table unless close() has closed them

bool direct_calls::call(message_vector& request, int64_t deadline_ms, const client_response_callback& complete)
{
    // A closed connection's calls go to the broker too, which ends them as terminated.
    if(broker_calls_pending.load() != 0 || closed.load())
        return false;
    calls_under_way.fetch_add(1);
    struct leaving
    {
        direct_calls& calls;
        ~leaving() { calls.leave(); }
    } leave_at_end{*this};
    if(closed.load())
        return false;

    zmq::socket_t* socket = nullptr;
    try
    {
        socket = &sockets->for_this_thread();
    }
    catch(const zmq::error_t& error)
    {
        if(error.num() == ETERM)
            throw;
        return false; // no socket to be had (the context's limit, say): the broker's serves
    }

    const uint64_t start_time = zclock_time();
    const uint64_t event_id = event_ids_of_this_thread().next();
    const uint64_t due = due_time(start_time, deadline_ms);
    // The socket takes a request only while it is connected to the peer and its queue has room: until then the
    // call waits, at most until its deadline (or the close), and the request is never queued to go out later.
    // Once the first frame is taken, the rest of the message is.
    for(;;)
    {
        if(closed.load())
        {
            message_iterator nothing(*socket, false);
            complete(terminated, nothing);
            return true;
        }
        if(send_empty_message(*socket, ZMQ_SNDMORE | ZMQ_DONTWAIT))
        {
            send_uint64(*socket, event_id, ZMQ_SNDMORE);
            write_vector_to_socket(*socket, request);
            break;
        }
        int timeout = kLongestWaitMs;
        if(deadline_ms != -1)
        {
            const uint64_t now = zclock_time();
            if(now >= due)
            {
                message_iterator nothing(*socket, false);
                complete(deadline_passed, nothing);
                return true;
            }
            timeout = static_cast<int>(std::min<uint64_t>(due - now, kLongestWaitMs));
        }
        zmq_pollitem_t item{socket->handle(), 0, ZMQ_POLLOUT, 0};
        if(zmq_poll(&item, 1, timeout) < 0 && zmq_errno() == ETERM)
        {
            message_iterator nothing(*socket, false);
            complete(terminated, nothing);
            return true;
        }
    }

    // The wait is a plain blocking receive, as cheap as a bare socket's; close() interrupts it with a message
    // through the socket's wake endpoint, and the closed flag is looked at after every message.
    for(;;)
    {
        if(closed.load())
        {
            message_iterator nothing(*socket, false);
            complete(terminated, nothing);
            return true;
        }
        int timeout = kLongestWaitMs;
        if(deadline_ms != -1)
        {
            const uint64_t now = zclock_time();
            if(now >= due)
            {
                message_iterator nothing(*socket, false);
                complete(deadline_passed, nothing);
                return true;
            }
            timeout = static_cast<int>(std::min<uint64_t>(due - now, kLongestWaitMs));
        }
        socket->set(zmq::sockopt::rcvtimeo, timeout);

        zmq::message_t delimiter;
        try
        {
            if(!socket->recv(delimiter))
                continue; // timed out
        }
        catch(const zmq::error_t& error)
        {
            if(error.num() == EINTR)
                continue;
            if(error.num() != ETERM)
                throw;
            message_iterator nothing(*socket, false); // the context is ending
            complete(terminated, nothing);
            return true;
        }
        internal::announce_receive();

        // Whatever is not this call's reply (a wake-up, no delimiter, another event id: a reply that came
        // after its call's deadline) is dropped whole by the iterator.
        message_iterator frames(*socket, delimiter.more());
        if(delimiter.size() != 0 || !frames.has_more())
            continue;
        uint64_t reply_id = 0;
        if(!interpret_uint64(frames.next(), reply_id) || reply_id != event_id)
            continue;
        complete(response_arrived, frames);
        return true;
    }
}

void direct_calls::leave()
{
    if(calls_under_way.fetch_sub(1) == 1 && closed.load())
    {
        std::lock_guard<std::mutex> guard(leave_lock);
        left.notify_all();
    }
}

void direct_calls::mark_closed()
{
    if(closed.exchange(true))
        return;
    // A socket made after this finds the flag set before it waits.
    sockets->wake_all();
}

void direct_calls::close()
{
    mark_closed();
    if(sockets_closed.exchange(true))
        return;
    {
        std::unique_lock<std::mutex> guard(leave_lock);
        left.wait(guard, [this] { return calls_under_way.load() == 0; });
    }
    sockets->close_all();
}

direct_calls::broker_call::broker_call(std::shared_ptr<direct_calls> calls) : calls(std::move(calls))
{
    this->calls->broker_calls_pending.fetch_add(1);
}

direct_calls::broker_call::~broker_call()
{
    end();
}

void direct_calls::broker_call::end()
{
    if(!ended.exchange(true))
        calls->broker_calls_pending.fetch_sub(1);
}
} // namespace rpcz
