#pragma once
#include "rpcz/connection.h"
#include "rpcz/event_id_generator.h"
#include "rpcz/reactor.h"

#include <zmq.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rpcz
{
class message_iterator;
class sync_event;

/** The broker: owns every socket to the outside, keys pending calls by event id, enforces deadlines
    and hands each completion to a worker. Its state lives on the broker thread only and has no locks;
    application threads reach it through the frontend ROUTER. */
class connection_manager_thread
{
public:
    /** The broker thread's body: names the thread, waits for the workers, then polls until every
        worker has ended. */
    static void run(zmq::context_t* context, int number_of_workers, sync_event* ready_event,
                    zmq::socket_t* frontend_socket, connection_manager* manager);

private:
    struct pending_call
    {
        client_response_callback callback;
        uint64_t connection_index = 0;
        bool has_timer = false;
        reactor::timer timer;
    };

    connection_manager_thread(zmq::context_t& context, int number_of_workers, sync_event* ready_event,
                              zmq::socket_t* frontend_socket, connection_manager* manager);

    void handle_frontend_socket();
    void handle_frontend_message();
    void handle_client_socket(uint64_t connection_index);
    void handle_client_writable(uint64_t connection_index);
    void handle_server_socket(uint64_t server_socket_index, server_function function);
    void handle_timeout(uint64_t event_id);

    void send_request(message_iterator& frames);
    void connect(const std::string& sender, message_iterator& frames);
    std::unique_ptr<zmq::socket_t> make_dealer_socket();
    void bind(const std::string& sender, message_iterator& frames);
    void forward_reply(message_iterator& frames);
    void close_connection(message_iterator& frames);
    void quit();
    void remove_worker(const std::string& worker);

    void forget_pending(std::map<uint64_t, pending_call>::iterator call);
    // Sends the held requests of the connection, oldest first, while its socket takes them.
    void send_held_requests(uint64_t connection_index);
    void complete_without_response(client_response_callback callback, connection_manager_status outcome);

    /** Starts a worker command: the most recently idle worker, else the next in round-robin order.
        The caller appends the arguments. Null once the workers are stopping. */
    zmq::socket_t* begin_worker_command(char command);

    zmq::context_t& context;
    zmq::socket_t* frontend_socket; // owned by the reactor
    connection_manager* manager;
    reactor poll_loop;

    std::map<uint64_t, pending_call> pending_calls;
    event_id_generator event_ids;

    std::map<uint64_t, zmq::socket_t*> connections; // by connection index; sockets owned by the reactor

    // A request socket queues only toward a peer it is connected to: until it is (and while its queue is
    // full) requests wait here, by connection, and go out in order once it can take them. A request whose
    // call has ended meanwhile is dropped; closing the connection drops them all.
    struct held_request
    {
        uint64_t event_id = 0;
        std::vector<zmq::message_t> frames;
    };
    std::map<uint64_t, std::deque<held_request>> held_requests;
    uint64_t next_connection_index = 0;
    uint64_t closed_sockets = 0; // connections closed so far, whose sockets ZeroMQ may not have reaped yet
    std::vector<zmq::socket_t*> server_sockets; // by server socket index; owned by the reactor

    std::vector<std::string> workers;      // identities, in the order their ready messages came
    std::vector<std::string> idle_workers; // a stack: the most recently idle on top
    size_t current_worker = 0;
    bool stopping = false;
};
} // namespace rpcz
