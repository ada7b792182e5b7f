/*
 * Runs the broker's sockets and timers in passes: rebuild the poll items if stale, run due
 * closures, poll until the next one is due, call the handlers of ready sockets, drop removed
 * sockets. Poll item i stands for sockets[i] throughout a pass, so an addition is only appended
 * and a removal only marked until the pass ends.
 */
#include "rpcz/reactor.h"
#include "rpcz/callback.h"
#include "rpcz/rpc_error.h"
#include "rpcz/zmq_utils.h"

#include <cerrno>
#include <climits>

namespace rpcz
{
reactor::~reactor()
{
    // run() deletes the closures that get their turn; those still waiting are owned through raw
    // pointers and must be deleted here.
    for(auto& entry : timed_closures)
        delete entry.second;
}

void reactor::add_socket(zmq::socket_t* socket, closure* handler, closure* writable_handler)
{
    watched_socket entry;
    entry.socket.reset(socket);
    entry.handler.reset(handler);
    entry.writable_handler.reset(writable_handler);
    sockets.push_back(std::move(entry));
    poll_items_stale = true;
}

void reactor::set_write_wanted(zmq::socket_t* socket, bool wanted)
{
    for(watched_socket& entry : sockets)
        if(entry.socket.get() == socket && entry.writable_handler && entry.write_wanted != wanted)
        {
            entry.write_wanted = wanted;
            poll_items_stale = true;
        }
}

// Only marks the entry: a handler may remove its own socket while it runs, and erasing at once
// would destroy that closure and shift the indexes that loop() is using.
void reactor::remove_socket(zmq::socket_t* socket)
{
    for(watched_socket& entry : sockets)
        if(entry.socket.get() == socket)
        {
            entry.removed = true;
            any_removed = true;
        }
}

reactor::timer reactor::run_closure_at(uint64_t time, closure* work)
{
    return timed_closures.emplace(time, work);
}

void reactor::cancel(timer scheduled)
{
    delete scheduled->second;
    timed_closures.erase(scheduled);
}

// Returns the milliseconds until the next closure, or -1 for a poll without limit when none is
// left. At time 1000, with closures due at 990 and 1250, it runs the first and returns 250 if the
// clock has not moved.
long reactor::run_due_closures()
{
    for(;;)
    {
        if(timed_closures.empty())
            return -1;
        const uint64_t now = zclock_time();
        auto first = timed_closures.begin();
        if(first->first > now)
            return static_cast<long>(std::min<uint64_t>(first->first - now, INT_MAX));
        closure* work = first->second;
        // Erased before it runs, so the closure can schedule or cancel others without meeting its
        // own entry.
        timed_closures.erase(first);
        work->run(); // one-shot: deletes itself
    }
}

void reactor::drop_removed_sockets()
{
    std::erase_if(sockets, [](const watched_socket& entry) { return entry.removed; });
    any_removed = false;
    poll_items_stale = true;
}

int reactor::loop()
{
    while(!should_quit)
    {
        if(poll_items_stale)
        {
            poll_items.clear();
            for(const watched_socket& entry : sockets)
                poll_items.push_back(zmq_pollitem_t{entry.socket->handle(), 0,
                                                    static_cast<short>(ZMQ_POLLIN | (entry.write_wanted ? ZMQ_POLLOUT : 0)),
                                                    0});
            poll_items_stale = false;
        }
        const long timeout = run_due_closures();
        // A timed closure may have asked to quit; polling first could then block without limit.
        if(should_quit)
            break;

        const int result = zmq_poll(poll_items.data(), static_cast<int>(poll_items.size()), timeout);
        if(result < 0)
        {
            const int error = zmq_errno();
            if(error == ETERM)
                return -1;
            if(error == EFAULT)
                internal::check_failed("CHECK failed: (zmq_err) != (14): ");
            continue; // interrupted
        }
        // Handlers may add sockets (appended after the polled ones) or remove them (dropped below).
        for(size_t i = 0; i < poll_items.size(); ++i)
        {
            const short events = poll_items[i].revents;
            poll_items[i].revents = 0;
            // Flags are read again because an earlier handler in this pass may have removed this
            // socket or withdrawn its wish to write.
            if((events & ZMQ_POLLOUT) != 0 && !sockets[i].removed && sockets[i].write_wanted)
                sockets[i].writable_handler->run();
            if((events & ZMQ_POLLIN) != 0 && !sockets[i].removed)
                sockets[i].handler->run();
        }
        if(any_removed)
            drop_removed_sockets();
    }
    return 0;
}
} // namespace rpcz
