/*
 * Builds rpc_error from a call's outcome or from a failed check's text.
 */
#include "rpcz/rpc_error.h"

namespace rpcz
{
// Copies the outcome, so the exception may outlive the call.
rpc_error::rpc_error(const rpc& call)
    : std::runtime_error(call.to_string()), call_status(call.get_status()), error_message(call.get_error_message()),
      application_error_code(call.get_application_error_code())
{
}

// No call is involved, hence INACTIVE and code 0.
rpc_error::rpc_error(const std::string& check_text)
    : std::runtime_error(check_text), call_status(status::INACTIVE), error_message(check_text),
      application_error_code(0)
{
}

namespace internal
{
void check_failed(const std::string& text)
{
    throw rpc_error(text);
}
} // namespace internal
} // namespace rpcz
