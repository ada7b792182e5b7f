#pragma once
#include "API/Client/Client.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"

#include <exception>
#include <string>

namespace Orvane
{
/** One request of the sound-library service: false when there is no stub or the RPC layer raised (an error reply,
    an expired deadline, a closed connection), and then, when `cause` is given, it receives why. The caller reads the
    reply's result. */
template <class Request, class Response>
bool AskSoundLibraryService(const Client* client,
                            void (VelkProtocolMessage::SoundLibraryService_Stub::*method)(const Request&, Response*,
                                                                                         int),
                            const Request& request, Response& response, int deadlineMs, std::string* cause = nullptr)
{
    VelkProtocolMessage::SoundLibraryService_Stub* const stub = client->GetSoundLibraryService();
    if(stub == nullptr)
    {
        if(cause != nullptr)
            *cause = "the client is not connected";
        return false;
    }
    try
    {
        (stub->*method)(request, &response, deadlineMs);
        return true;
    }
    catch(const std::exception& error)
    {
        if(cause != nullptr)
            *cause = error.what();
        return false;
    }
}
} // namespace Orvane
