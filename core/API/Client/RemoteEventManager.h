#pragma once
#include "API/Client/EventManagerBase.h"

namespace Orvane
{
class Client;

/** Sends note and raw MIDI events to the connected instrument's event service. Owned by the client, which creates
    it with itself. Each event waits for the instrument's reply or the client's RPC deadline; the reply and any
    failure are ignored. Any thread may call it; each call uses the calling thread's way into the RPC layer. */
class RemoteEventManager : public EventManagerBase
{
public:
    explicit RemoteEventManager(Client* client) : client(client) {}

    Client* GetClient() const { return client; }

    void NoteOn(int channel, int note, int velocity) override;
    void NoteOff(int channel, int note, int velocity) override;
    void RawMidiMessage(const unsigned char* bytes, int length) override;

private:
    Client* client; // the owner
};

} // namespace Orvane
