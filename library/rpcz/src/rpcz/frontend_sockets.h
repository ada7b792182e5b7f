#pragma once
#include <zmq.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rpcz
{
/** The DEALER sockets through which application threads reach the broker's frontend: one per thread,
    made on first use, closed when its thread ends or, for threads still running, when the manager
    closes them all. Shared (by weak pointers) with connections, so that a connection that outlives
    its manager can tell. Any thread; the socket table is guarded by `lock`. */
class frontend_sockets : public std::enable_shared_from_this<frontend_sockets>
{
public:
    frontend_sockets(zmq::context_t& context, std::string endpoint);
    ~frontend_sockets();

    /** The calling thread's socket. Raises zmq::error_t(ETERM) after close_all(). */
    zmq::socket_t& for_this_thread();

    /** Closes every socket; later calls of for_this_thread() fail. Only when no other thread still
        uses its socket (the manager is being destroyed). */
    void close_all();

    /** Closes the calling thread's socket, if it has one (its thread is ending). */
    void release_this_thread();

    const std::string& get_endpoint() const { return endpoint; }
    uint64_t get_serial() const { return serial; }

private:
    zmq::context_t& context;
    const std::string endpoint;
    const uint64_t serial; // tells managers apart in the per-thread caches, unlike addresses

    std::mutex lock;
    bool closed = false;                                               // guarded by lock
    std::map<std::thread::id, std::unique_ptr<zmq::socket_t>> sockets; // guarded by lock
};
} // namespace rpcz
