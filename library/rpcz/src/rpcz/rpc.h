#pragma once
#include "rpcz/proto/rpcz.pb.h"
#include "rpcz/sync_event.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace rpcz
{
typedef rpc_response_header::status_code status_code;
typedef rpc_response_header::application_error_code application_error_code;

namespace status
{
constexpr status_code OK = rpc_response_header::OK;
constexpr status_code INACTIVE = rpc_response_header::INACTIVE;
constexpr status_code ACTIVE = rpc_response_header::ACTIVE;
constexpr status_code CANCELLED = rpc_response_header::CANCELLED;
constexpr status_code APPLICATION_ERROR = rpc_response_header::APPLICATION_ERROR;
constexpr status_code DEADLINE_EXCEEDED = rpc_response_header::DEADLINE_EXCEEDED;
constexpr status_code TERMINATED = rpc_response_header::TERMINATED;
} // namespace status

namespace application_error
{
constexpr application_error_code NO_ERROR = rpc_response_header::NO_ERROR;
constexpr application_error_code INVALID_HEADER = rpc_response_header::INVALID_HEADER;
constexpr application_error_code NO_SUCH_SERVICE = rpc_response_header::NO_SUCH_SERVICE;
constexpr application_error_code NO_SUCH_METHOD = rpc_response_header::NO_SUCH_METHOD;
constexpr application_error_code INVALID_MESSAGE = rpc_response_header::INVALID_MESSAGE;
constexpr application_error_code METHOD_NOT_IMPLEMENTED = rpc_response_header::METHOD_NOT_IMPLEMENTED;
} // namespace application_error

/** The state of one call: INACTIVE until sent, ACTIVE while under way, then OK, APPLICATION_ERROR,
    DEADLINE_EXCEEDED or TERMINATED (the layer shut down or the connection closed first). One rpc serves
    exactly one call and is never reset. The deadline is set before the call on the caller's thread; the
    outcome is written once on a broker worker and may be read after wait() returns (or in the done
    closure); the status may be read from any thread at any time. */
class rpc
{
public:
    rpc() = default;
    rpc(const rpc&) = delete;
    rpc& operator=(const rpc&) = delete;

    bool ok() const { return get_status() == status::OK; }
    status_code get_status() const { return current_status.load(std::memory_order_acquire); }
    const std::string& get_error_message() const { return error_message; }
    int32_t get_application_error_code() const { return application_error_code; }

    /** Milliseconds from the call's start; -1 means no deadline. */
    int64_t get_deadline_ms() const { return deadline_ms; }
    void set_deadline_ms(int64_t milliseconds) { deadline_ms = milliseconds; }

    /** Status APPLICATION_ERROR with the given code and text. */
    void set_failed(int32_t code, const std::string& message);

    /** Blocks until the call has completed. Precondition: the call was sent. */
    void wait();

    /** "status: NAME", then "(code)" for an application error, then ": message" when there is one. */
    std::string to_string() const;

private:
    friend class rpc_channel_impl;
    void set_status(status_code code) { current_status.store(code, std::memory_order_release); }
    void signal_completion() { completion.signal(); }

    std::atomic<status_code> current_status{status::INACTIVE};
    std::string error_message;
    int32_t application_error_code = 0;
    int64_t deadline_ms = -1;
    sync_event completion;
};
} // namespace rpcz
