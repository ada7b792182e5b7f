#pragma once
#include "API/Client/ServerMessageListener.h"
#include "Util/ListenerList.h"

#include <cstdint>
#include <vector>

namespace Orvane
{
class Client;

/** Receives the instrument's mixer feedback (the ids of the objects whose meters changed) on object id 1 and
    passes it to its listeners. Created by the client at each successful connect and deleted at close.

    Notifications arrive on the thread "Client"; listeners may be added and removed on any thread. */
class RemotePerformanceMixerFeedback : private ServerMessageListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void MixerFeedbackReceived(const std::vector<int64_t>& feedbackObjectIds) = 0;
    };

    // Registers with the client under object id 1; the client must be connected for that to take.
    explicit RemotePerformanceMixerFeedback(Client* client);
    ~RemotePerformanceMixerFeedback() override;

    RemotePerformanceMixerFeedback(const RemotePerformanceMixerFeedback&) = delete;
    RemotePerformanceMixerFeedback& operator=(const RemotePerformanceMixerFeedback&) = delete;

    void AddListener(Listener* listener) { listeners.Add(listener); }
    void RemoveListener(Listener* listener) { listeners.Remove(listener); }

private:
    void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage& message) override;

    Client* client;
    std::vector<int64_t> feedbackObjectIds; // written and read on the thread "Client" only
    ListenerList<Listener> listeners;
};

} // namespace Orvane
