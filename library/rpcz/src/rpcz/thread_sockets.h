#pragma once
#include <zmq.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace rpcz
{
/** DEALER sockets connected to one endpoint, one per thread: made on first use, closed when its thread ends
    or, for threads still running, when close_all() is called. The broker's frontend is reached through one
    such table, and every connection's endpoint through another for synchronous calls. Shared by weak
    pointers with whatever may outlive the owner, so that it can tell. Any thread; the socket table and the
    wakers are guarded by `lock`. */
class thread_sockets : public std::enable_shared_from_this<thread_sockets>
{
public:
    /** ipv6: whether the sockets may use IPv6 (for endpoints outside the process). wakeable: every socket
        also binds an in-process endpoint of its own, which nothing connects to until wake_all(), so that
        its requests still go to the endpoint alone. immediate: the sockets queue messages only toward a peer
        they are connected to, and drop what was queued for a peer whose connection ends. routing_id_prefix:
        when not empty, each socket's routing id is the prefix and a serial (rpcz/routing_id.h). */
    thread_sockets(zmq::context_t& context, std::string endpoint, bool ipv6 = false, bool wakeable = false,
                   bool immediate = false, std::string routing_id_prefix = {});
    ~thread_sockets();

    /** The calling thread's socket. Raises zmq::error_t(ETERM) after close_all(). */
    zmq::socket_t& for_this_thread();

    /** The calling thread's socket, kept open for as long as the hold lives: close_all() waits for the holds of
        other threads. Held for the sends of one message, never while waiting to receive. */
    class hold
    {
    public:
        zmq::socket_t& socket() const { return *held; }

    private:
        friend class thread_sockets;
        hold(std::shared_lock<std::shared_mutex> use, zmq::socket_t& socket) : use(std::move(use)), held(&socket) {}

        std::shared_lock<std::shared_mutex> use;
        zmq::socket_t* held;
    };
    /** Raises zmq::error_t(ETERM) after close_all(). */
    hold hold_for_this_thread();

    /** Closes every socket; later calls of for_this_thread() fail. Waits for the sends other threads hold
        (hold_for_this_thread); a socket used without a hold must no longer be in use on another thread. */
    void close_all();

    /** Closes the calling thread's socket, if it has one (its thread is ending). */
    void release_this_thread();

    /** Wakeable tables: sends an empty message to every socket through its own endpoint, so that a thread
        waiting to receive on it returns. The messages stay deliverable until close_all(). */
    void wake_all();

    const std::string& get_endpoint() const { return endpoint; }

    /** Run by close_all() as it begins, before it waits for the holds; set before other threads use the table. */
    std::function<void()> close_begins_for_testing;

private:
    zmq::context_t& context;
    const std::string endpoint;
    const bool ipv6;
    const bool wakeable;
    const bool immediate;
    const std::string routing_id_prefix;
    const uint64_t serial; // tells tables apart in the per-thread caches, unlike addresses

    struct thread_socket
    {
        std::unique_ptr<zmq::socket_t> socket;
        std::string wake_endpoint; // bound by the socket; empty unless wakeable
    };

    std::shared_mutex in_use; // shared by each hold, taken alone by close_all()
    std::mutex lock;
    std::atomic<bool> closed{false};                    // set under lock
    std::map<std::thread::id, thread_socket> sockets;   // guarded by lock
    std::vector<std::unique_ptr<zmq::socket_t>> wakers; // guarded by lock
};
} // namespace rpcz
