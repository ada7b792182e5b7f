#pragma once
#include "rpcz/rpc.h"

#include <stdexcept>
#include <string>

namespace rpcz
{
/** Raised by a synchronous call that did not end with status OK; its text is the call's to_string().
    Also raised by a failed check of the layer's own invariants (then only the text is set). */
class rpc_error : public std::runtime_error
{
public:
    explicit rpc_error(const rpc& call);
    explicit rpc_error(const std::string& check_text);

    status_code get_status() const { return call_status; }
    const std::string& get_error_message() const { return error_message; }
    int32_t get_application_error_code() const { return application_error_code; }

private:
    status_code call_status;
    std::string error_message;
    int32_t application_error_code;
};

/** Raised by a call whose request message cannot be serialized; nothing is sent. */
class invalid_message_error : public std::runtime_error
{
public:
    invalid_message_error() : std::runtime_error("Request serialization failed.") {}
};

namespace internal
{
/** A failed check of the layer's invariants: raises rpc_error with the text. */
[[noreturn]] void check_failed(const std::string& text);
} // namespace internal
} // namespace rpcz
