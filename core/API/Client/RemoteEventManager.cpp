/*
 * Turns each event into one blocking request to the client's event service. The three methods take
 * the same steps: fetch the service stub, fill a request from the arguments and call with the
 * client's deadline inside a try block. Nothing is kept between calls, and the response is not
 * read, so a refusal goes as unnoticed as a failure.
 */
#include "API/Client/RemoteEventManager.h"
#include "API/Client/Client.h"
#include "API/Message/EventMessages.rpcz.h"

#include <exception>

namespace Orvane
{

void RemoteEventManager::NoteOn(int channel, int note, int velocity)
{
    VelkProtocolMessage::EventService_Stub* const service = client->GetEventService();
    if(service == nullptr)
        return; // never connected
    VelkProtocolMessage::NoteOnRequest request;
    // The three numbers go out as given; no range is checked here.
    request.set_channel(channel);
    request.set_note(note);
    request.set_velocity(velocity);
    VelkProtocolMessage::NoteOnResponse response;
    try
    {
        service->NoteOn(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        // A lost event is not reported: the caller has nothing to do about it.
    }
}

void RemoteEventManager::NoteOff(int channel, int note, int velocity)
{
    VelkProtocolMessage::EventService_Stub* const service = client->GetEventService();
    if(service == nullptr)
        return;
    VelkProtocolMessage::NoteOffRequest request;
    request.set_channel(channel);
    request.set_note(note);
    request.set_velocity(velocity);
    VelkProtocolMessage::NoteOffResponse response;
    try
    {
        service->NoteOff(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
    }
}

void RemoteEventManager::RawMidiMessage(const unsigned char* bytes, int length)
{
    VelkProtocolMessage::EventService_Stub* const service = client->GetEventService();
    // Missing bytes are accepted when the length is 0. The message field then stays unset, but the
    // request is still sent.
    if(service == nullptr || length < 0 || (bytes == nullptr && length > 0))
        return;
    VelkProtocolMessage::RawMidiMessageRequest request;
    if(length > 0)
        request.set_midi_message(reinterpret_cast<const char*>(bytes), (size_t) length);
    VelkProtocolMessage::RawMidiMessageResponse response;
    try
    {
        service->RawMidiMessage(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
    }
}

} // namespace Orvane
