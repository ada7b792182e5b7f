#include "rpcz/thread_sockets.h"
#include "rpcz/routing_id.h"
#include "rpcz/zmq_utils.h"

#include <atomic>
#include <cerrno>
#include <vector>

namespace rpcz
{
namespace
{
struct cached_socket
{
    uint64_t serial;
    std::weak_ptr<thread_sockets> owner;
    zmq::socket_t* socket;
};

// Set when this thread's cache has been destroyed (the thread is ending): from then on the socket table
// is searched under its lock. A plain flag, so that it can still be read during thread teardown.
thread_local bool thread_cache_gone = false;

/** This thread's sockets, one per table it has used; closes them when the thread ends. */
struct thread_cache
{
    ~thread_cache()
    {
        thread_cache_gone = true;
        for(const cached_socket& entry : entries)
            if(auto owner = entry.owner.lock())
                owner->release_this_thread();
    }

    std::vector<cached_socket> entries;
};

thread_cache& cache_of_this_thread()
{
    static thread_local thread_cache cache;
    return cache;
}

std::atomic<uint64_t> next_serial{1};
std::atomic<uint64_t> next_wake_endpoint{1};
} // namespace

thread_sockets::thread_sockets(zmq::context_t& context, std::string endpoint, bool ipv6, bool wakeable, bool immediate,
                               std::string routing_id_prefix)
    : context(context), endpoint(std::move(endpoint)), ipv6(ipv6), wakeable(wakeable), immediate(immediate),
      routing_id_prefix(std::move(routing_id_prefix)), serial(next_serial.fetch_add(1))
{
}

thread_sockets::~thread_sockets()
{
    close_all();
}

zmq::socket_t& thread_sockets::for_this_thread()
{
    if(closed.load(std::memory_order_acquire))
        throw zmq::error_t(ETERM);
    if(!thread_cache_gone)
        for(const cached_socket& entry : cache_of_this_thread().entries)
            if(entry.serial == serial)
                return *entry.socket;

    std::lock_guard<std::mutex> guard(lock);
    if(closed)
        throw zmq::error_t(ETERM);
    thread_socket& slot = sockets[std::this_thread::get_id()];
    if(!slot.socket)
    {
        auto socket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::dealer);
        socket->set(zmq::sockopt::linger, 0);
        if(ipv6)
            socket->set(zmq::sockopt::ipv6, 1);
        if(immediate)
            socket->set(zmq::sockopt::immediate, 1);
        if(!routing_id_prefix.empty())
            socket->set(zmq::sockopt::routing_id, routing_id_with_prefix(routing_id_prefix));
        std::string wake_endpoint;
        if(wakeable)
        {
            // Unique for the life of the process: ZeroMQ frees a closed socket's in-process name later.
            wake_endpoint = "inproc://rpcz.wake." + std::to_string(next_wake_endpoint.fetch_add(1));
            socket->bind(wake_endpoint);
        }
        socket->connect(endpoint);
        slot.socket = std::move(socket);
        slot.wake_endpoint = std::move(wake_endpoint);
    }
    if(!thread_cache_gone)
    {
        std::vector<cached_socket>& entries = cache_of_this_thread().entries;
        std::erase_if(entries, [](const cached_socket& entry) { return entry.owner.expired(); });
        entries.push_back({serial, weak_from_this(), slot.socket.get()});
    }
    return *slot.socket;
}

thread_sockets::hold thread_sockets::hold_for_this_thread()
{
    std::shared_lock<std::shared_mutex> use(in_use);
    zmq::socket_t& socket = for_this_thread();
    return hold(std::move(use), socket);
}

void thread_sockets::close_all()
{
    if(close_begins_for_testing)
        close_begins_for_testing();
    // A send under way on another thread's socket ends before the socket closes.
    std::unique_lock<std::shared_mutex> sends(in_use);
    std::lock_guard<std::mutex> guard(lock);
    closed.store(true, std::memory_order_release);
    sockets.clear();
    wakers.clear();
}

void thread_sockets::release_this_thread()
{
    std::lock_guard<std::mutex> guard(lock);
    sockets.erase(std::this_thread::get_id());
}

void thread_sockets::wake_all()
{
    std::lock_guard<std::mutex> guard(lock);
    for(const auto& [thread, slot] : sockets)
    {
        if(slot.wake_endpoint.empty())
            continue;
        try
        {
            auto waker = std::make_unique<zmq::socket_t>(context, zmq::socket_type::dealer);
            waker->set(zmq::sockopt::linger, 0);
            waker->connect(slot.wake_endpoint);
            send_empty_message(*waker, ZMQ_DONTWAIT);
            wakers.push_back(std::move(waker));
        }
        catch(const zmq::error_t&)
        {
            // No socket to be had: that thread notices at its next look at the clock.
        }
    }
}
} // namespace rpcz
