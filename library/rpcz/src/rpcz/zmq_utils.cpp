#include "rpcz/zmq_utils.h"
#include "rpcz/rpc_error.h"

#include <cerrno>
#include <chrono>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace rpcz
{
message_iterator::message_iterator(zmq::socket_t& socket) : socket(&socket) {}

message_iterator::message_iterator(zmq::socket_t& socket, bool more) : socket(&socket), more(more) {}

message_iterator::message_iterator(std::vector<zmq::message_t>& frames) : stored(&frames), more(!frames.empty()) {}

message_iterator::~message_iterator()
{
    try
    {
        while(more)
            next();
    }
    catch(const std::exception&)
    {
        // The socket is going away with its context; nothing is left to drop.
    }
}

zmq::message_t& message_iterator::next()
{
    if(!more)
        internal::check_failed("CHECK failed: more: No frame left in the message");
    if(stored)
    {
        zmq::message_t& frame = (*stored)[next_stored++];
        more = next_stored < stored->size();
        return frame;
    }
    for(;;)
    {
        // Returns an empty result only for EAGAIN, which a blocking receive does not give; EINTR and every
        // other error raise zmq::error_t.
        try
        {
            if(socket->recv(message, zmq::recv_flags::none))
                break;
        }
        catch(const zmq::error_t& error)
        {
            if(error.num() != EINTR)
                throw;
        }
    }
    internal::announce_receive(internal::shared_bytes(message));
    more = message.more();
    return message;
}

bool has_pending_message(zmq::socket_t& socket)
{
    return (socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
}

bool send_message(zmq::socket_t& socket, zmq::message_t& message, int flags)
{
    // Read before the send, which takes the frame (and may be this thread's last use of the socket).
    void* const handle = socket.handle();
    internal::announce_send(internal::shared_bytes(message));
    for(;;)
    {
        const int result = zmq_msg_send(message.handle(), handle, flags);
        if(result >= 0)
            return true;
        const int error = zmq_errno();
        if(error == EAGAIN)
            return false;
        if(error != EINTR)
            throw zmq::error_t(error);
    }
}

bool send_empty_message(zmq::socket_t& socket, int flags)
{
    zmq::message_t message;
    return send_message(socket, message, flags);
}

bool send_string(zmq::socket_t& socket, const std::string& text, int flags)
{
    zmq::message_t message(text.data(), text.size());
    return send_message(socket, message, flags);
}

bool send_uint64(zmq::socket_t& socket, uint64_t value, int flags)
{
    zmq::message_t message(sizeof(value));
    std::memcpy(message.data(), &value, sizeof(value));
    return send_message(socket, message, flags);
}

bool send_char(zmq::socket_t& socket, char value, int flags)
{
    zmq::message_t message(1);
    *static_cast<char*>(message.data()) = value;
    return send_message(socket, message, flags);
}

bool write_vector_to_socket(zmq::socket_t& socket, message_vector& frames, int flags)
{
    for(size_t i = 0; i < frames.size(); ++i)
    {
        const int more = i + 1 < frames.size() ? ZMQ_SNDMORE : 0;
        if(!send_message(socket, frames[i], more | flags))
            return false;
    }
    return true;
}

bool forward_messages(message_iterator& frames, zmq::socket_t& socket)
{
    while(frames.has_more())
    {
        zmq::message_t& frame = frames.next();
        if(!send_message(socket, frame, frames.has_more() ? ZMQ_SNDMORE : 0))
            return false;
    }
    return true;
}

std::string message_to_string(const zmq::message_t& message)
{
    return std::string(static_cast<const char*>(message.data()), message.size());
}

zmq::message_t* string_to_message(const std::string& text)
{
    return new zmq::message_t(text.data(), text.size());
}

bool interpret_uint64(const zmq::message_t& message, uint64_t& value)
{
    if(message.size() != sizeof(value))
        return false;
    std::memcpy(&value, message.data(), sizeof(value));
    return true;
}

namespace internal
{
const void* shared_bytes(const zmq::message_t& frame)
{
    // A small frame's bytes sit inside the message itself.
    const auto bytes = reinterpret_cast<std::uintptr_t>(frame.data());
    const auto inside = reinterpret_cast<std::uintptr_t>(frame.handle());
    if(bytes >= inside && bytes < inside + sizeof(zmq_msg_t))
        return nullptr;
    return frame.data();
}
} // namespace internal

uint64_t zclock_time()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace rpcz

#if defined(__SANITIZE_THREAD__)
namespace rpcz::internal
{
void announce_send(const void* address)
{
    if(address != nullptr)
        __tsan_release(const_cast<void*>(address));
}

void announce_receive(const void* address)
{
    if(address != nullptr)
        __tsan_acquire(const_cast<void*>(address));
}
} // namespace rpcz::internal

// The process's suppressions, for libraries that are not ours to fix.
// libzmq hands buffers and objects between its own threads through lock-free queues that ThreadSanitizer
// cannot see. Its I/O threads run no instrumented code, so their side of such a report shows only the
// library function they called (libzmq's own, or libstdc++'s string and stream code): accesses made
// through those calls are not tracked, and reports that reach into libzmq are not ours to fix.
// libdbus (under Avahi's DNS-SD library) takes a global lock before a new connection's lock while it opens the
// connection, and the connection's lock before the global lock while it closes it. Every DNS-SD call is made on
// the one thread "Bonjour", and a connection is closed only by deallocating its DNS-SD operation
// (~ProcessResultHandler): the two orders never meet on one connection, yet they read as an inversion.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libzmq.so\n"
           "called_from_lib:libzmq.so\n"
           "called_from_lib:libstdc++.so\n"
           "deadlock:Bonjour::ProcessResultHandler::~ProcessResultHandler\n";
}
#endif
