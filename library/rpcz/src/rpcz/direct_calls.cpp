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

direct_calls::direct_calls(zmq::context_t& context, const std::string& endpoint, const std::string& routing_id_prefix)
    : sockets(std::make_shared<thread_sockets>(context, endpoint, true, true, true, routing_id_prefix))
{
}

direct_calls::~direct_calls() = default; // the sockets close with their table unless close() has closed them

bool direct_calls::call(message_vector& request, int64_t deadline_ms, const client_response_callback& complete)
{
    // A closed connection's calls go to the broker too, which ends them as terminated; so do a thread's calls
    // while replies to its pipelined calls may arrive on its socket.
    if(broker_calls_pending.load() != 0 || closed.load() || count_of_this_thread().pipelined != 0)
        return false;
    calls_under_way.fetch_add(1);
    const leaving leave_at_end{*this};
    if(closed.load())
        return false;
    zmq::socket_t* socket = socket_of_this_thread();
    if(!socket)
        return false;
    const uint64_t due = due_time(zclock_time(), deadline_ms);
    const uint64_t event_id = event_ids_of_this_thread().next();
    if(!send_on(*socket, request, deadline_ms, due, event_id, complete))
        return true;
    std::map<uint64_t, std::vector<zmq::message_t>> nothing_stashed;
    receive_on(*socket, event_id, deadline_ms, due, {}, nothing_stashed, complete);
    return true;
}

direct_calls::pipelined_send direct_calls::send_pipelined(message_vector& request, int64_t deadline_ms,
                                                          pipelined_call& call,
                                                          const client_response_callback& complete)
{
    if(closed.load() || count_of_this_thread().broker != 0)
        return pipelined_send::use_broker;
    calls_under_way.fetch_add(1);
    const leaving leave_at_end{*this};
    if(closed.load())
        return pipelined_send::use_broker;
    zmq::socket_t* socket = socket_of_this_thread();
    if(!socket)
        return pipelined_send::use_broker;
    call.deadline_ms = deadline_ms;
    call.due = due_time(zclock_time(), deadline_ms);
    call.event_id = event_ids_of_this_thread().next();
    if(!send_on(*socket, request, deadline_ms, call.due, call.event_id, complete))
        return pipelined_send::completed;
    std::lock_guard<std::mutex> guard(thread_counts_lock);
    ++thread_counts[std::this_thread::get_id()].pipelined;
    return pipelined_send::sent;
}

void direct_calls::receive_pipelined(const pipelined_call& call, const std::set<uint64_t>& under_way,
                                     std::map<uint64_t, std::vector<zmq::message_t>>& stash,
                                     const client_response_callback& complete)
{
    struct ending
    {
        direct_calls& calls;
        ~ending()
        {
            std::lock_guard<std::mutex> guard(calls.thread_counts_lock);
            auto counts = calls.thread_counts.find(std::this_thread::get_id());
            if(counts != calls.thread_counts.end() && --counts->second.pipelined == 0 && counts->second.broker == 0)
                calls.thread_counts.erase(counts);
        }
    } end_at_end{*this};

    auto stashed = stash.find(call.event_id);
    if(stashed != stash.end())
    {
        std::vector<zmq::message_t> frames = std::move(stashed->second);
        stash.erase(stashed);
        message_iterator reply(frames);
        complete(response_arrived, reply);
        return;
    }
    calls_under_way.fetch_add(1);
    const leaving leave_at_end{*this};
    zmq::socket_t* socket = closed.load() ? nullptr : socket_of_this_thread();
    if(!socket)
    {
        std::vector<zmq::message_t> no_frames;
        message_iterator nothing(no_frames);
        complete(terminated, nothing);
        return;
    }
    receive_on(*socket, call.event_id, call.deadline_ms, call.due, under_way, stash, complete);
}

zmq::socket_t* direct_calls::socket_of_this_thread()
{
    try
    {
        return &sockets->for_this_thread();
    }
    catch(const zmq::error_t& error)
    {
        if(error.num() == ETERM && !closed.load())
            throw;
        return nullptr; // closed, or no socket to be had (the context's limit, say): the broker's serves
    }
}

bool direct_calls::send_on(zmq::socket_t& socket, message_vector& request, int64_t deadline_ms, uint64_t due,
                           uint64_t event_id, const client_response_callback& complete)
{
    // The socket takes a request only while it is connected to the peer and its queue has room: until then the
    // call waits, at most until its deadline (or the close), and the request is never queued to go out later.
    // Once the first frame is taken, the rest of the message is.
    for(;;)
    {
        if(closed.load())
        {
            message_iterator nothing(socket, false);
            complete(terminated, nothing);
            return false;
        }
        if(send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT))
        {
            send_uint64(socket, event_id, ZMQ_SNDMORE);
            write_vector_to_socket(socket, request);
            return true;
        }
        int timeout = 0;
        if(past_due(deadline_ms, due, timeout))
        {
            message_iterator nothing(socket, false);
            complete(deadline_passed, nothing);
            return false;
        }
        zmq_pollitem_t item{socket.handle(), 0, ZMQ_POLLOUT, 0};
        if(zmq_poll(&item, 1, timeout) < 0 && zmq_errno() == ETERM)
        {
            message_iterator nothing(socket, false);
            complete(terminated, nothing);
            return false;
        }
    }
}

void direct_calls::receive_on(zmq::socket_t& socket, uint64_t event_id, int64_t deadline_ms, uint64_t due,
                              const std::set<uint64_t>& stashable,
                              std::map<uint64_t, std::vector<zmq::message_t>>& stash,
                              const client_response_callback& complete)
{
    // The wait is a plain blocking receive, as cheap as a bare socket's; close() interrupts it with a message
    // through the socket's wake endpoint, and the closed flag is looked at after every message. A reply that is
    // already there is taken even when the deadline has passed meanwhile.
    bool deadline_reached = false;
    for(;;)
    {
        if(closed.load())
        {
            message_iterator nothing(socket, false);
            complete(terminated, nothing);
            return;
        }
        if(deadline_reached)
        {
            message_iterator nothing(socket, false);
            complete(deadline_passed, nothing);
            return;
        }
        int timeout = 0;
        deadline_reached = past_due(deadline_ms, due, timeout);
        socket.set(zmq::sockopt::rcvtimeo, timeout);

        zmq::message_t delimiter;
        try
        {
            if(!socket.recv(delimiter))
                continue; // timed out
        }
        catch(const zmq::error_t& error)
        {
            if(error.num() == EINTR)
                continue;
            if(error.num() != ETERM)
                throw;
            message_iterator nothing(socket, false); // the context is ending
            complete(terminated, nothing);
            return;
        }
        internal::announce_receive(internal::shared_bytes(delimiter));
        deadline_reached = false;

        // Whatever is not this call's reply (a wake-up, no delimiter, another event id: a reply that came
        // after its call's deadline) is dropped whole by the iterator, unless it answers another call of the
        // same pipeline, which keeps it for later.
        message_iterator frames(socket, delimiter.more());
        if(delimiter.size() != 0 || !frames.has_more())
            continue;
        uint64_t reply_id = 0;
        if(!interpret_uint64(frames.next(), reply_id))
            continue;
        if(reply_id == event_id)
        {
            complete(response_arrived, frames);
            return;
        }
        if(stashable.count(reply_id) == 0)
            continue;
        std::vector<zmq::message_t>& kept = stash[reply_id];
        kept.clear();
        while(frames.has_more())
            kept.emplace_back(std::move(frames.next()));
    }
}

bool direct_calls::past_due(int64_t deadline_ms, uint64_t due, int& timeout)
{
    timeout = kLongestWaitMs;
    if(deadline_ms == -1)
        return false;
    const uint64_t now = zclock_time();
    if(now >= due)
    {
        timeout = 0;
        return true;
    }
    timeout = static_cast<int>(std::min<uint64_t>(due - now, kLongestWaitMs));
    return false;
}

direct_calls::thread_count direct_calls::count_of_this_thread()
{
    std::lock_guard<std::mutex> guard(thread_counts_lock);
    auto counts = thread_counts.find(std::this_thread::get_id());
    return counts == thread_counts.end() ? thread_count{} : counts->second;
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

direct_calls::broker_call::broker_call(std::shared_ptr<direct_calls> calls)
    : calls(std::move(calls)), thread(std::this_thread::get_id())
{
    this->calls->broker_calls_pending.fetch_add(1);
    std::lock_guard<std::mutex> guard(this->calls->thread_counts_lock);
    ++this->calls->thread_counts[thread].broker;
}

direct_calls::broker_call::~broker_call()
{
    end();
}

void direct_calls::broker_call::end()
{
    if(ended.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> guard(calls->thread_counts_lock);
        auto counts = calls->thread_counts.find(thread);
        if(counts != calls->thread_counts.end() && --counts->second.broker == 0 && counts->second.pipelined == 0)
            calls->thread_counts.erase(counts);
    }
    calls->broker_calls_pending.fetch_sub(1);
}
} // namespace rpcz
