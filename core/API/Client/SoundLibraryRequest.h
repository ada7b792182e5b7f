#pragma once
#include "API/Client/Client.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"

#include <exception>

namespace Orvane
{
/** One request of the sound-library service: false when there is no stub or the RPC layer raised (an error reply,
    an expired deadline, a closed connection). The caller reads the reply's result. */
template <class Request, class Response>
bool AskSoundLibraryService(const Client* client,
                            void (VelkProtocolMessage::SoundLibraryService_Stub::*method)(const Request&, Response*,
                                                                                         int),
                            const Request& request, Response& response, int deadlineMs)
{
    VelkProtocolMessage::SoundLibraryService_Stub* const stub = client->GetSoundLibraryService();
    if(stub == nullptr)
        return false;
    try
    {
        (stub->*method)(request, &response, deadlineMs);
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}
} // namespace Orvane
