#pragma once
#include <zmq.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rpcz
{
/** The frames of one outgoing multipart message, in order. Owned by one thread at a time. */
class message_vector
{
public:
    message_vector() = default;
    message_vector(message_vector&&) = default;
    message_vector& operator=(message_vector&&) = default;

    zmq::message_t& operator[](size_t index) { return *messages[index]; }
    size_t size() const { return messages.size(); }
    void push_back(zmq::message_t* message) { messages.emplace_back(message); }

private:
    std::vector<std::unique_ptr<zmq::message_t>> messages;
};

/** Reads the frames of one received multipart message from one socket, frame by frame.
    Destroying the iterator receives and drops every frame that is left, so a message is always
    consumed whole. Used on the thread that owns the socket only. */
class message_iterator
{
public:
    explicit message_iterator(zmq::socket_t& socket);

    /** more = false: an iterator with nothing to read (an outcome that carries no frames). */
    message_iterator(zmq::socket_t& socket, bool more);

    /** Reads the frames of a message received earlier, in order; they stay in the vector. */
    explicit message_iterator(std::vector<zmq::message_t>& frames);
    message_iterator(const message_iterator&) = delete;
    message_iterator& operator=(const message_iterator&) = delete;
    ~message_iterator();

    /** Whether another frame of the message can be read with next(); true before the first frame. */
    bool has_more() const { return more; }

    /** Receives the next frame. Precondition: has_more(); reading past the end of a message is a
        failed check (it would start on the next message). */
    zmq::message_t& next();

private:
    zmq::socket_t* socket = nullptr;
    std::vector<zmq::message_t>* stored = nullptr;
    size_t next_stored = 0;
    zmq::message_t message;
    bool more = true;
};

/** True when a message can be received on the socket without blocking. */
bool has_pending_message(zmq::socket_t& socket);

// Senders of single frames. Each takes ZeroMQ send flags (ZMQ_SNDMORE when more frames of the same
// message follow). An interrupted send is repeated; a send that would block returns false; any other
// failure raises zmq::error_t.
bool send_empty_message(zmq::socket_t& socket, int flags = 0);
bool send_string(zmq::socket_t& socket, const std::string& text, int flags = 0);
bool send_uint64(zmq::socket_t& socket, uint64_t value, int flags = 0);
bool send_char(zmq::socket_t& socket, char value, int flags = 0);
bool send_message(zmq::socket_t& socket, zmq::message_t& message, int flags = 0);

/** Sends every message of the vector in order, send-more on all but the last, plus the given flags. */
bool write_vector_to_socket(zmq::socket_t& socket, message_vector& frames, int flags = 0);

/** Sends every frame left in the iterator, send-more while more follow. */
bool forward_messages(message_iterator& frames, zmq::socket_t& socket);

std::string message_to_string(const zmq::message_t& message);
zmq::message_t* string_to_message(const std::string& text);

/** Reads an 8-byte native-order value; false when the frame has another size. */
bool interpret_uint64(const zmq::message_t& message, uint64_t& value);

/** Milliseconds on the monotonic clock. Deadlines and timers are measured on it, so that a change of
    the wall clock neither fires nor holds back a deadline. */
uint64_t zclock_time();

namespace internal
{
// libzmq is not built with ThreadSanitizer, so the hand-over of a frame through its queues is invisible to it. The
// hand-over is announced on the memory that really passes: a frame whose bytes lie outside its message (larger than
// ZeroMQ's small messages, or zero-copy) reaches an in-process receiver at the same address, and the object whose
// address a pointer frame carries is the one the receiver uses. The sender announces its writes on that address
// before the send, the receiver takes them after the receive; nothing else is ordered by a frame. A small frame's
// bytes are copied inside libzmq, where ThreadSanitizer sees no write to order.
#if defined(__SANITIZE_THREAD__)
void announce_send(const void* address);
void announce_receive(const void* address);
#else
inline void announce_send(const void*) {}
inline void announce_receive(const void*) {}
#endif
// The address at which the frame's bytes reach an in-process receiver; null for a small frame.
const void* shared_bytes(const zmq::message_t& frame);

// The release function of an object frame: whichever thread lets go of the frame last destroys the object, which
// came to it with the frame.
template <typename T>
void delete_t(void* data, void*)
{
    announce_receive(data);
    delete static_cast<T*>(data);
}
} // namespace internal

/** Sends the 8-byte value of a pointer (a closure handed to a worker). In-process sockets only. */
template <typename T>
bool send_pointer(zmq::socket_t& socket, T* pointer, int flags = 0)
{
    internal::announce_send(pointer);
    zmq::message_t message(sizeof(pointer));
    std::memcpy(message.data(), &pointer, sizeof(pointer));
    return send_message(socket, message, flags);
}

/** Reads a pointer sent with send_pointer; null when the frame has another size. */
template <typename T>
T* interpret_pointer(const zmq::message_t& message)
{
    if(message.size() != sizeof(T*))
        return nullptr;
    T* pointer;
    std::memcpy(&pointer, message.data(), sizeof(pointer));
    internal::announce_receive(pointer);
    return pointer;
}

/** Sends a heap copy of an object as a zero-copy frame whose release function destroys it, so an
    object in a frame that is never received is still freed. In-process sockets only. */
template <typename T>
bool send_object(zmq::socket_t& socket, T object, int flags = 0)
{
    T* copy = new T(std::move(object));
    zmq::message_t message(copy, sizeof(T), &internal::delete_t<T>, nullptr);
    return send_message(socket, message, flags);
}

/** Takes the object out of a frame sent with send_object (moved; the frame frees the husk).
    False when the frame is not of that size. */
template <typename T>
bool interpret_object(zmq::message_t& message, T& object)
{
    if(message.size() != sizeof(T))
        return false;
    object = std::move(*static_cast<T*>(message.data()));
    return true;
}
} // namespace rpcz
