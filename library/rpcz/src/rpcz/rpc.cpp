/*
 * Records an application failure, waits for completion and renders the outcome of a call as text.
 */
#include "rpcz/rpc.h"
#include "rpcz/rpc_error.h"

namespace rpcz
{
void rpc::set_failed(int32_t code, const std::string& message)
{
    application_error_code = code;
    error_message = message;
    // Stored last, with release order: a thread that reads this status also sees the code and text
    // written above.
    set_status(status::APPLICATION_ERROR);
}

void rpc::wait()
{
    // Nothing would signal completion for an unsent call, so waiting would never end.
    if(get_status() == status::INACTIVE)
        internal::check_failed(
            "CHECK failed: (status) != (status::INACTIVE): Request must be sent before calling wait()");
    completion.wait();
}

std::string rpc::to_string() const
{
    const status_code code = get_status();
    std::string text = "status: ";
    if(rpc_response_header::status_code_IsValid(code))
        text += rpc_response_header::status_code_Name(code);
    if(code == status::APPLICATION_ERROR)
        text += "(" + std::to_string(application_error_code) + ")";
    if(!error_message.empty())
        text += ": " + error_message;
    return text;
}
} // namespace rpcz
