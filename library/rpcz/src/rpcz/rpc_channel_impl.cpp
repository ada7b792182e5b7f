/*
 * Turns method calls into request frames (header, payload) and reply frames back into an rpc's
 * outcome. A call passes through make_request, which refuses a used rpc, then start_call, which
 * marks it ACTIVE and builds its completion callback, and then either the broker or the thread's
 * own socket. Both ways end in handle_client_response, which fills the response, sets the status
 * and signals the rpc. The nested pipeline keeps several such calls under way and finishes them in
 * the order begun.
 */
#include "rpcz/rpc_channel_impl.h"
#include "rpcz/callback.h"
#include "rpcz/direct_calls.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_error.h"
#include "rpcz/zmq_utils.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <climits>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace rpcz
{
rpc_channel* rpc_channel::create(const connection& connection)
{
    return new rpc_channel_impl(connection);
}

rpc_channel_impl::rpc_channel_impl(const connection& connection) : channel_connection(connection) {}

rpc_channel_impl::~rpc_channel_impl()
{
    // Each channel has a connection of its own; keeping it open would leak a socket per channel.
    channel_connection.close();
}

void rpc_channel_impl::call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                                   const google::protobuf::Message& request, google::protobuf::Message* response,
                                   rpc* rpc, closure* done)
{
    // The message form passes an empty byte string and no byte response; call_method0 does the
    // reverse with null messages. The null pointers tell the shared code which form it has.
    call_method_full(service_name, method->name(), &request, std::string(), response, nullptr, rpc, done);
}

void rpc_channel_impl::call_method0(const std::string& service_name, const std::string& method_name,
                                    const std::string& request, std::string* response, rpc* rpc, closure* done)
{
    call_method_full(service_name, method_name, nullptr, request, nullptr, response, rpc, done);
}

// Must come after make_request, which accepts only an INACTIVE rpc. The callback holds a copy of
// the context, but the rpc, response and done closure it points to stay the caller's and must live
// until it has run.
client_response_callback rpc_channel_impl::start_call(const rpc_response_context& context)
{
    context.call->set_status(status::ACTIVE);
    return [context](connection_manager_status outcome, message_iterator& frames)
    { handle_client_response(context, outcome, frames); };
}

message_vector rpc_channel_impl::make_request(const std::string& service_name, const std::string& method_name,
                                              const google::protobuf::Message* request_message,
                                              const std::string& request_bytes, rpc* rpc)
{
    // Checked before the payload is built, so reusing an rpc fails without the cost of
    // serializing.
    if(rpc->get_status() != status::INACTIVE)
        internal::check_failed("CHECK failed: (rpc_->get_status()) == (status::INACTIVE): ");

    std::unique_ptr<zmq::message_t> payload;
    if(request_message)
    {
        const size_t size = request_message->ByteSizeLong();
        // SerializeToArray takes an int, so a larger size must be refused before the cast.
        // IsInitialized() is false while a required field is unset. Raising here leaves the rpc
        // INACTIVE, with nothing sent.
        if(size > INT_MAX || !request_message->IsInitialized())
            throw invalid_message_error();
        payload = std::make_unique<zmq::message_t>(size);
        if(!request_message->SerializeToArray(payload->data(), static_cast<int>(size)))
            throw invalid_message_error();
    }
    else
        payload.reset(string_to_message(request_bytes));
    return make_request(service_name, method_name, std::move(payload), rpc);
}

message_vector rpc_channel_impl::make_request(const std::string& service_name, const std::string& method_name,
                                              std::unique_ptr<zmq::message_t> payload, rpc* rpc)
{
    // Checked here as well because begin_serialized enters with a finished payload and does not
    // pass through the overload above.
    if(rpc->get_status() != status::INACTIVE)
        internal::check_failed("CHECK failed: (rpc_->get_status()) == (status::INACTIVE): ");

    rpc_request_header header;
    header.set_service(service_name);
    header.set_method(method_name);
    const size_t header_size = header.ByteSizeLong();
    auto header_message = std::make_unique<zmq::message_t>(header_size);
    if(header_size > INT_MAX || !header.SerializeToArray(header_message->data(), static_cast<int>(header_size)))
        internal::check_failed("CHECK failed: header.SerializeToArray(...): ");

    message_vector request;
    // The order matters: handlers at the far end get the header frame, naming service and method,
    // ahead of the payload.
    request.push_back(header_message.release());
    request.push_back(payload.release());
    return request;
}

void rpc_channel_impl::call_method_full(const std::string& service_name, const std::string& method_name,
                                        const google::protobuf::Message* request_message,
                                        const std::string& request_bytes, google::protobuf::Message* response_message,
                                        std::string* response_bytes, rpc* rpc, closure* done)
{
    message_vector request = make_request(service_name, method_name, request_message, request_bytes, rpc);
    channel_connection.send_request(request, rpc->get_deadline_ms(),
                                    start_call({rpc, response_message, response_bytes, done}));
}

void rpc_channel_impl::call_method_and_wait(const std::string& service_name,
                                            const google::protobuf::MethodDescriptor* method,
                                            const google::protobuf::Message& request,
                                            google::protobuf::Message* response, rpc* rpc)
{
    message_vector request_frames = make_request(service_name, method->name(), &request, std::string(), rpc);
    const client_response_callback complete = start_call({rpc, response, nullptr, nullptr});
    // True means that the callback has already run on this thread, so there is nothing to wait
    // for. On false the same frames and callback go to the broker, and wait() blocks until the
    // callback signals the rpc.
    if(channel_connection.call_directly(request_frames, rpc->get_deadline_ms(), complete))
        return;
    channel_connection.send_request(request_frames, rpc->get_deadline_ms(), complete);
    rpc->wait();
}

// Queues calls in the order begun and finishes them from the front. Each went either on the
// thread's own socket or through the broker, and the two ways are not mixed while calls are
// pending: a switch to the broker first collects the direct replies, and a return to the socket
// waits until no broker call is left unfinished.
class rpc_channel_impl::pipeline : public call_pipeline
{
public:
    explicit pipeline(const connection& pipeline_connection) : pipeline_connection(pipeline_connection) {}

    ~pipeline() override
    {
        // The callbacks point to the callers' rpcs and responses, so the calls are finished before
        // the pipeline goes. An exception must not leave a destructor, hence the catch.
        try
        {
            while(!calls.empty())
                finish_oldest();
        }
        catch(const std::exception&)
        {
            // The context is ending: the calls left end with it.
        }
    }

    void begin(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
               const google::protobuf::Message& request, google::protobuf::Message* response, rpc* rpc) override
    {
        begin_frames(make_request(service_name, method->name(), &request, std::string(), rpc), response, rpc);
    }

    void begin_serialized(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                          zmq::message_t&& request_payload, google::protobuf::Message* response, rpc* rpc) override
    {
        // Moves the caller's message into the frame, which leaves request_payload without its
        // content even if make_request then raises.
        auto payload = std::make_unique<zmq::message_t>(std::move(request_payload));
        begin_frames(make_request(service_name, method->name(), std::move(payload), rpc), response, rpc);
    }

    void finish_oldest() override
    {
        // Taken off the queue before waiting, so a call whose wait raises is not finished a second
        // time.
        under_way_call call = std::move(calls.front());
        calls.pop_front();
        receive(call);
        // A broker call completes on another thread, so its rpc is waited for. The count drops
        // only here, not when the reply comes, so new calls keep to the broker until this one has
        // been finished in turn.
        if(call.broker)
        {
            call.call_rpc->wait();
            --broker_under_way;
        }
    }

    size_t under_way() const override { return calls.size(); }

private:
    // With both flags false the outcome is already in the rpc: the call ended while being sent, or
    // its reply was received early. finish_oldest() then only takes it off the queue.
    struct under_way_call
    {
        rpc* call_rpc = nullptr;
        bool direct = false; // sent on the thread's socket, its reply not yet received
        bool broker = false;
        direct_calls::pipelined_call sent;
        client_response_callback complete;
    };

    // Chooses the way for one call and queues it. The rpc is ACTIVE from the first step, so it
    // cannot be used for another call whatever way is taken.
    void begin_frames(message_vector frames, google::protobuf::Message* response, rpc* rpc)
    {
        const client_response_callback complete = start_call({rpc, response, nullptr, nullptr});

        under_way_call call;
        call.call_rpc = rpc;
        call.complete = complete;
        const std::shared_ptr<direct_calls>& direct = pipeline_connection.get_direct_calls();
        // Calls keep to the broker while any of the pipeline's are under way there.
        if(direct && broker_under_way == 0)
        {
            switch(direct->send_pipelined(frames, rpc->get_deadline_ms(), call.sent, complete))
            {
            case direct_calls::pipelined_send::sent:
                call.direct = true;
                // Recorded so that a wait for another call's reply stashes this one's instead of
                // dropping it.
                direct_ids.insert(call.sent.event_id);
                calls.push_back(std::move(call));
                return;
            case direct_calls::pipelined_send::completed:
                calls.push_back(std::move(call)); // ended already: the rpc holds the outcome
                return;
            // Say A and B are under way on the socket when C is refused: both replies are received
            // here, which clears their direct flags, and only then is C sent. A and B stay queued
            // ahead of C, so finish_oldest() still returns them in order.
            case direct_calls::pipelined_send::use_broker:
                // Not ahead of the calls on the thread's own socket: they end first, and are finished in turn.
                for(under_way_call& earlier : calls)
                    receive(earlier);
                break;
            }
        }
        pipeline_connection.send_request(frames, rpc->get_deadline_ms(), complete);
        call.broker = true;
        ++broker_under_way;
        calls.push_back(std::move(call));
    }

    // Collects the reply of a direct call and runs its callback; does nothing for other calls, or
    // when called again for the same one.
    void receive(under_way_call& call)
    {
        if(!call.direct)
            return;
        call.direct = false;
        // Removed before the wait, so the set names only the other calls. With ids 7 and 14 under
        // way, waiting for 7 passes {14}: if the reply to 14 comes first it goes to the stash,
        // where the later wait for 14 finds it.
        direct_ids.erase(call.sent.event_id);
        pipeline_connection.get_direct_calls()->receive_pipelined(call.sent, direct_ids, stash, call.complete);
    }

    // A copy of its own, so the pipeline does not refer to the channel that made it.
    connection pipeline_connection;
    std::deque<under_way_call> calls;
    int broker_under_way = 0;
    std::set<uint64_t> direct_ids;                         // of the direct calls under way
    std::map<uint64_t, std::vector<zmq::message_t>> stash; // replies that came before their turn
};

std::unique_ptr<call_pipeline> rpc_channel_impl::make_pipeline()
{
    return std::make_unique<pipeline>(channel_connection);
}

// Runs on whichever thread completes the call. Each case writes the outcome and leaves the switch,
// so that every expected outcome, malformed replies included, reaches the signal at the end and no
// waiter is left blocked.
void rpc_channel_impl::handle_client_response(const rpc_response_context& context, connection_manager_status outcome,
                                              message_iterator& frames)
{
    rpc* call = context.call;
    switch(outcome)
    {
    case response_arrived:
    {
        // Every frame is checked before it is read, so a short message never reaches into the next one.
        rpc_response_header header;
        if(!frames.has_more())
        {
            call->set_failed(application_error::INVALID_MESSAGE, "");
            break;
        }
        const zmq::message_t& header_frame = frames.next();
        if(header_frame.size() > INT_MAX ||
           !header.ParseFromArray(header_frame.data(), static_cast<int>(header_frame.size())))
        {
            call->set_failed(application_error::INVALID_MESSAGE, "");
            break;
        }
        // A failed call is judged by its header alone: the far end's code and text are copied to
        // the rpc, and no payload frame is needed.
        if(header.status() != status::OK)
        {
            call->set_failed(header.application_error(), header.error());
            break;
        }
        if(!frames.has_more())
        {
            call->set_failed(application_error::INVALID_MESSAGE, "");
            break;
        }
        const zmq::message_t& payload = frames.next();
        // With neither kind of response given, the payload is ignored and the call still ends OK.
        if(context.response_message)
        {
            if(payload.size() > INT_MAX ||
               !context.response_message->ParseFromArray(payload.data(), static_cast<int>(payload.size())))
            {
                context.response_message->Clear(); // not half a message
                call->set_failed(application_error::INVALID_MESSAGE, "");
                break;
            }
        }
        else if(context.response_bytes)
            context.response_bytes->assign(static_cast<const char*>(payload.data()), payload.size());
        // Set only after the response is filled, so a thread that sees OK can read a complete
        // response.
        call->set_status(status::OK);
        break;
    }
    case deadline_passed:
        call->set_status(status::DEADLINE_EXCEEDED);
        break;
    case terminated:
        call->set_status(status::TERMINATED);
        break;
    default:
        internal::check_failed("CHECK failed: false: Unexpected status: " +
                               std::to_string(static_cast<uint64_t>(outcome)));
    }
    // The caller may destroy the rpc as soon as it is signalled.
    closure* done = context.done;
    // The last use of the rpc here. done was copied out beforehand and runs after the signal, so
    // the closure can read the outcome and wait() would return at once.
    call->signal_completion();
    if(done)
        done->run();
}
} // namespace rpcz
