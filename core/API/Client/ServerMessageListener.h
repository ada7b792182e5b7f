#pragma once

namespace VelkProtocolMessage
{
class ServerPublishMessage;
}

namespace Orvane
{

/** A receiver of the instrument's notifications, registered with the client under one object id. Called on the
    client's thread "Client" only; an implementation hands lasting work to other threads itself. */
class ServerMessageListener
{
public:
    virtual ~ServerMessageListener() = default;

    virtual void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage& message) = 0;
};

} // namespace Orvane
