#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rpcz
{
class connection_manager;
class direct_calls;
class thread_sockets;
class message_iterator;
class message_vector;

/** How the broker ended a call, as handed to its response callback. */
enum connection_manager_status : uint64_t
{
    response_arrived = 2, // the response frames follow
    deadline_passed = 3,
    terminated = 4, // the connection was closed or the broker stopped first
};

/** Called on a broker worker with the outcome and the frames positioned after it. */
typedef std::function<void(connection_manager_status, message_iterator&)> client_response_callback;

/** What travels with a request to the broker: the deadline (ms from the start, -1 = none), the start
    time on the zclock_time clock and the callback that completes the call. */
struct remote_response_wrapper
{
    int64_t deadline_ms = -1;
    uint64_t start_time = 0;
    client_response_callback callback;
};

/** One socket of the broker, named by its index, and the sockets through which threads make synchronous
    calls to the same endpoint directly; a small value that any thread may copy and use. Requests for the
    broker go through the calling thread's own frontend socket. */
class connection
{
public:
    connection() = default;
    connection(connection_manager* manager, uint64_t connection_index, std::weak_ptr<thread_sockets> frontend,
               std::shared_ptr<direct_calls> direct = {});

    /** Hands the request frames (header, payload) to the broker, which frames them with a delimiter
        and a new event id and arms the deadline; the callback runs on a worker. Raises zmq::error_t
        (ETERM when the manager is gone). */
    void send_request(message_vector& request, int64_t deadline_ms, client_response_callback callback);

    /** Makes a synchronous call on the calling thread, without the broker, and runs the callback on this
        thread once it has completed. False, with nothing sent, when the call must go by send_request (calls
        that the broker carries on this connection are pending, so that this one stays behind them).
        Raises zmq::error_t (ETERM when the manager is gone). */
    bool call_directly(message_vector& request, int64_t deadline_ms, const client_response_callback& callback);

    /** Ends the direct calls under way and asks the broker to close the socket; calls still pending on it
        complete as terminated. Does nothing more when the manager is gone. Not on a thread that is in a
        call of this connection. */
    void close();

    connection_manager* get_manager() const { return manager; }
    uint64_t get_connection_index() const { return connection_index; }
    /** Null when every call goes by the broker. */
    const std::shared_ptr<direct_calls>& get_direct_calls() const { return direct; }

private:
    connection_manager* manager = nullptr;
    uint64_t connection_index = 0;
    std::weak_ptr<thread_sockets> frontend;
    std::shared_ptr<direct_calls> direct; // null: every call goes by the broker
};

/** A request that arrived on a bound socket: where it came from, so that a reply can be sent. */
class client_connection
{
public:
    client_connection(connection_manager* manager, uint64_t server_socket_index, std::string sender,
                      std::string event_id, std::weak_ptr<thread_sockets> frontend);

    /** Sends [sender][empty][event id][frames...] back out of the bound socket. */
    void reply(message_vector& frames) const;

    connection_manager* get_manager() const { return manager; }
    uint64_t get_server_socket_index() const { return server_socket_index; }
    const std::string& get_sender() const { return sender; }
    const std::string& get_event_id() const { return event_id; }

private:
    connection_manager* manager;
    uint64_t server_socket_index;
    std::string sender;
    std::string event_id;
    std::weak_ptr<thread_sockets> frontend;
};

/** Serves one request of a bound socket on a broker worker; the frames are positioned at the header. */
typedef std::function<void(const client_connection&, message_iterator&)> server_function;
} // namespace rpcz
