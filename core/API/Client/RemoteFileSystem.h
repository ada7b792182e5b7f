#pragma once

namespace Orvane
{
class Client;

/** The file store of the connected instrument. Owned by the client, which creates it with itself; its file
    operations are added with the file-system interface they implement. */
class RemoteFileSystem
{
public:
    explicit RemoteFileSystem(Client* client) : client(client) {}

    Client* GetClient() const { return client; }

private:
    Client* client; // the owner
};

} // namespace Orvane
