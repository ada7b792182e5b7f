#pragma once
#include "API/Client/Client.h"
#include "API/Client/ServerMessageListener.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "TestInstrument/TestInstrument.h"

#include "core/Threading/CurrentThreadName.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ClientTest
{

using TestSupport::CurrentThreadName;

/** Lines of what happened, from any thread, with a wait for a line to appear. */
class EventLog
{
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
        changed.notify_all();
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    int Count(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        int count = 0;
        for(const std::string& each : lines)
            count += each == line ? 1 : 0;
        return count;
    }

    // Waits (at most a minute: a bound only a failing test reaches) until the line has appeared `count` times.
    bool WaitFor(const std::string& line, int count = 1) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60),
                                [&]
                                {
                                    int found = 0;
                                    for(const std::string& each : lines)
                                        found += each == line ? 1 : 0;
                                    return found >= count;
                                });
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> lines;
};

/** Writes "<name> <event>" for each connection event, and the thread of the last close. */
class RecordingConnectionListener : public Orvane::Client::ConnectionListener
{
public:
    RecordingConnectionListener(const std::string& name, EventLog& log) : name(name), log(log) {}

    void ConnectedToServer(Orvane::Client*) override { log.Add(name + " connected"); }
    void DisconnectedFromServer(Orvane::Client*) override { log.Add(name + " disconnected"); }
    void ClientClosed(Orvane::Client*) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closeThread = CurrentThreadName();
        }
        log.Add(name + " closed");
    }
    void SynthRunningChanged(Orvane::Client* client) override
    {
        log.Add(name + (client->IsSynthRunning() ? " synth running" : " synth stopped"));
    }

    std::string CloseThread() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closeThread;
    }

private:
    std::string name;
    EventLog& log;
    mutable std::mutex mutex;
    std::string closeThread;
};

/** A notification listener that writes "<name> <case> <thread>" and may run extra work inside the call. */
class RecordingMessageListener : public Orvane::ServerMessageListener
{
public:
    RecordingMessageListener(const std::string& name, EventLog& log) : name(name), log(log) {}

    void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage& message) override
    {
        log.Add(name + " " + std::to_string((int) message.server_message_type_case()) + " " + CurrentThreadName());
        if(onMessage)
            onMessage();
    }

    std::function<void()> onMessage;

private:
    std::string name;
    EventLog& log;
};

// Short intervals, so that nothing a test waits for takes seconds. The poll is long, so that pings a busy machine
// delays close no connection by empty polls; a close wakes the poll at once, and a test of that rule sets its own.
inline Orvane::Client::Timing ShortTiming()
{
    Orvane::Client::Timing timing;
    timing.pollIntervalMs = 3600000;
    timing.removeDeadlineMs = 200;
    timing.closeWaitMs = 300;
    return timing;
}

inline void UseShortTiming(Orvane::Client& client)
{
    client.SetRpcDeadlines(1000, 4000);
    client.SetTiming(ShortTiming());
}

/** Connects to an instrument that answers, as a test that means to be connected does: the connect's requests wait
    as long as no busy machine needs (a deadline is only a bound on a failing run), and the client's own deadlines
    are back once it has connected. */
inline int ConnectAnswered(Orvane::Client& client, const std::string& host, int port)
{
    constexpr int kAnsweredDeadlineMs = 60000;
    const int ordinary = client.GetRpcDeadline(), longer = client.GetLongRpcDeadline();
    client.SetRpcDeadlines(kAnsweredDeadlineMs, std::max(longer, kAnsweredDeadlineMs));
    const int result = client.Connect("Quarvel", "1.2.4", host, port);
    client.SetRpcDeadlines(ordinary, longer);
    return result;
}

inline VelkProtocolMessage::ServerPublishMessage ValueChanged(int64_t objectId, const std::string& text = "1")
{
    VelkProtocolMessage::ServerPublishMessage message;
    message.set_object_id(objectId);
    message.mutable_object_value_changed()->set_value_as_text(text);
    return message;
}

} // namespace ClientTest
