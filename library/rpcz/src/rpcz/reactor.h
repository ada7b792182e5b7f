#pragma once
#include <zmq.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace rpcz
{
class closure;

/** The broker's poll loop: runs a socket's closure whenever the socket is readable and timed closures
    at their time on the zclock_time clock. Owns the watched sockets and every closure given to it.
    Used on the broker thread only. */
class reactor
{
public:
    typedef std::multimap<uint64_t, closure*>::iterator timer;

    reactor() = default;
    reactor(const reactor&) = delete;
    reactor& operator=(const reactor&) = delete;
    ~reactor();

    /** Watches the socket; the permanent closure runs whenever it is readable. A permanent writable handler,
        when given, runs whenever the socket can take a message while set_write_wanted asks for it. */
    void add_socket(zmq::socket_t* socket, closure* handler, closure* writable_handler = nullptr);

    /** Whether the socket's writable handler is wanted (it is not at first). */
    void set_write_wanted(zmq::socket_t* socket, bool wanted);

    /** Stops watching the socket and closes it at the end of the current pass. */
    void remove_socket(zmq::socket_t* socket);

    /** Runs the one-shot closure once at or after the time (ms); closures of one time in the order added. */
    timer run_closure_at(uint64_t time, closure* work);

    /** Deletes a timed closure that has not run. */
    void cancel(timer scheduled);

    /** Polls until set_should_quit(): 0 then, -1 when the ZeroMQ context was terminated. */
    int loop();
    void set_should_quit() { should_quit = true; }

private:
    struct watched_socket
    {
        std::unique_ptr<zmq::socket_t> socket;
        std::unique_ptr<closure> handler;
        std::unique_ptr<closure> writable_handler;
        bool write_wanted = false;
        bool removed = false;
    };

    long run_due_closures();
    void drop_removed_sockets();

    std::vector<watched_socket> sockets;
    std::vector<zmq_pollitem_t> poll_items;
    bool poll_items_stale = true;
    bool any_removed = false;
    std::multimap<uint64_t, closure*> timed_closures;
    bool should_quit = false;
};
} // namespace rpcz
