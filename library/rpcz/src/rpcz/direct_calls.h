#pragma once
#include "rpcz/connection.h"

#include <zmq.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rpcz
{
class message_vector;
class thread_sockets;

/** Synchronous calls on one connection, made straight from the calling thread: each thread has a DEALER of
    its own to the connection's endpoint, sends its request there and waits on it for the reply, the deadline
    or the close, so that the call passes through no broker or worker thread. While calls that the broker
    carries on the connection are pending, a synchronous call goes through the broker as well, behind them,
    so that the requests of one thread reach the far end in the order it made them. A thread's pipelined calls
    (several under way at once) use the same socket; while they are under way its synchronous calls go through
    the broker, so that no call takes another's reply.
    Any thread; close() waits for the calls under way (`leave_lock` with `left`). */
class direct_calls
{
public:
    // routing_id_prefix: see thread_sockets.
    direct_calls(zmq::context_t& context, const std::string& endpoint, const std::string& routing_id_prefix = {});
    ~direct_calls();

    direct_calls(const direct_calls&) = delete;
    direct_calls& operator=(const direct_calls&) = delete;

    /** Sends the request frames (header, payload) behind a delimiter and a new event id on the calling
        thread's socket, waits, and runs complete on this thread with the outcome; replies that are not this
        call's (late ones of earlier calls) are dropped. The request is sent only once the socket is connected
        to the peer; until then the call waits, at most until its deadline. Returns false, with nothing sent,
        when the call must go through the broker instead (also once closed: the broker ends it as terminated).
        Raises zmq::error_t when the context ends. */
    bool call(message_vector& request, int64_t deadline_ms, const client_response_callback& complete);

    /** A call of a pipeline (see call_pipeline), sent and not yet received. */
    struct pipelined_call
    {
        uint64_t event_id = 0;
        int64_t deadline_ms = -1;
        uint64_t due = 0;
    };
    enum class pipelined_send
    {
        sent,      // its reply is to be taken with receive_pipelined
        completed, // ended at once (deadline or close) with complete run
        use_broker // nothing sent: the call must go by the broker
    };

    /** Sends a pipelined call on the calling thread's socket, as call() sends, and returns without waiting.
        The broker must carry it instead while the thread has calls pending there, so that its requests reach
        the far end in the order made, and once closed. */
    pipelined_send send_pipelined(message_vector& request, int64_t deadline_ms, pipelined_call& call,
                                  const client_response_callback& complete);

    /** Waits on the calling thread's socket for the reply to a call that send_pipelined sent, its deadline or
        the close, and runs complete. Replies met meanwhile that answer a call in under_way go to stash, where
        a later receive finds them; others are dropped. */
    void receive_pipelined(const pipelined_call& call, const std::set<uint64_t>& under_way,
                           std::map<uint64_t, std::vector<zmq::message_t>>& stash,
                           const client_response_callback& complete);

    /** Ends every call under way as terminated, waits until they have left their sockets and closes them
        all. Later calls go through the broker. Not on a thread that is in a call of this connection. */
    void close();

    /** The first half of close(), which returns at once: from now on calls end as terminated (those under way
        within a moment) and is_closed() tells the connection's other calls to do the same. */
    void mark_closed();
    bool is_closed() const { return closed.load(); }

    /** A call that the broker carries on the connection: counted from construction until end() or
        destruction, whichever comes first (a call the broker drops never completes). */
    class broker_call
    {
    public:
        explicit broker_call(std::shared_ptr<direct_calls> calls);
        ~broker_call();
        broker_call(const broker_call&) = delete;
        broker_call& operator=(const broker_call&) = delete;

        /** Called as the broker completes the call (on a worker). */
        void end();

    private:
        std::shared_ptr<direct_calls> calls;
        const std::thread::id thread; // that made the call
        std::atomic<bool> ended{false};
    };

private:
    struct leaving
    {
        direct_calls& calls;
        ~leaving() { calls.leave(); }
    };
    struct thread_count
    {
        int broker = 0;    // calls the broker carries, pending
        int pipelined = 0; // pipelined calls sent and not yet received
    };

    void leave();
    zmq::socket_t* socket_of_this_thread(); // null when closed or none can be had
    /** Sends [delimiter][event id][request]; false when the call ended instead (complete has run). */
    bool send_on(zmq::socket_t& socket, message_vector& request, int64_t deadline_ms, uint64_t due, uint64_t event_id,
                 const client_response_callback& complete);
    void receive_on(zmq::socket_t& socket, uint64_t event_id, int64_t deadline_ms, uint64_t due,
                    const std::set<uint64_t>& stashable, std::map<uint64_t, std::vector<zmq::message_t>>& stash,
                    const client_response_callback& complete);
    /** True when the deadline has passed; timeout: how long to wait before looking again. */
    static bool past_due(int64_t deadline_ms, uint64_t due, int& timeout);
    thread_count count_of_this_thread();

    std::shared_ptr<thread_sockets> sockets;

    std::atomic<bool> closed{false};
    std::atomic<bool> sockets_closed{false};
    std::atomic<int> calls_under_way{0};
    std::atomic<int> broker_calls_pending{0};
    std::mutex leave_lock; // with `left`: close() waits for calls_under_way to reach 0
    std::condition_variable left;
    std::mutex thread_counts_lock;
    std::map<std::thread::id, thread_count> thread_counts; // guarded by thread_counts_lock; no zero entries
};
} // namespace rpcz
