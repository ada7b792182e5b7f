#pragma once

namespace Orvane
{
class Client;

/** Sends note and raw MIDI events to the connected instrument. Owned by the client, which creates it with
    itself; the events themselves are added with the event service. */
class RemoteEventManager
{
public:
    explicit RemoteEventManager(Client* client) : client(client) {}

    Client* GetClient() const { return client; }

private:
    Client* client; // the owner
};

} // namespace Orvane
