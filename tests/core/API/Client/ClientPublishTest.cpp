/*
 * Checks what Client does with the messages an instrument publishes: which listeners get them, on
 * which thread, and what ends the connection. The client dispatches on the thread named "Client"
 * while the tests run on their own, so the two meet in the shared EventLog. The usual path is
 * Connect, register listeners, publish, Sync, then count log lines; without Sync a count of 0
 * could merely mean that nothing had been handled yet. Tests where the client closes by itself
 * wait for "app closed" instead.
 */
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "ClientTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace ClientTest;
using Orvane::Client;
using TestInstrument::Instrument;

namespace
{

/** A connected client with a recording connection listener, on an instrument that pings every 100 ms. */
class ClientPublish : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.AddConnectionListener(&connectionListener);
        UseShortTiming(client);
    }

    void TearDown() override
    {
        client.Close();
        client.RemoveConnectionListener(&connectionListener);
    }

    void Connect()
    {
        ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
        // A ZeroMQ publisher drops messages that no subscription matches yet, so a publish right
        // after connecting could be lost without this wait.
        ASSERT_TRUE(instrument.WaitForSubscriptions(1));
    }

    // Publishes a marker for an object of its own and waits until it was dispatched: everything published
    // before it has been handled by then.
    void Sync()
    {
        RecordingMessageListener syncListener("sync", log);
        client.AddServerMessageListener(999, &syncListener);
        ++marker;
        instrument.Publish(ValueChanged(999));
        // 41 is the oneof case that ValueChanged sets. The log keeps the lines of earlier syncs,
        // so the second Sync must wait for two of them; waiting for one would return at once.
        ASSERT_TRUE(log.WaitFor("sync 41 Client", marker));
        client.RemoveServerMessageListener(999, &syncListener);
    }

    // Destruction runs from the bottom up: client goes before the listener and log it reports to
    // and before the instrument it talks to. Keep this order.
    Instrument instrument{Orvane::API::GetZeroMQContext()};
    EventLog log;
    RecordingConnectionListener connectionListener{"app", log};
    Client client;
    int marker = 0; // syncs so far
};

} // namespace

TEST_F(ClientPublish, NotificationsReachTheListenersOfTheirObjectOnTheClientThread)
{
    Connect();
    RecordingMessageListener first("first", log);
    RecordingMessageListener second("second", log);
    RecordingMessageListener other("other", log);
    client.AddServerMessageListener(5, &first);
    client.AddServerMessageListener(5, &second);
    client.AddServerMessageListener(5, &first); // once only
    client.AddServerMessageListener(6, &other);

    instrument.Publish(ValueChanged(5));
    instrument.Publish(ValueChanged(7)); // nobody listens
    Sync();

    EXPECT_EQ(log.Count("first 41 Client"), 1);
    EXPECT_EQ(log.Count("second 41 Client"), 1);
    EXPECT_EQ(log.Count("other 41 Client"), 0);
    const auto lines = log.Lines();
    const auto firstAt = std::find(lines.begin(), lines.end(), "first 41 Client");
    const auto secondAt = std::find(lines.begin(), lines.end(), "second 41 Client");
    EXPECT_LT(firstAt, secondAt);
}

TEST_F(ClientPublish, ListenerMayRemoveItselfDuringDispatch)
{
    Connect();
    RecordingMessageListener leaving("leaving", log);
    RecordingMessageListener staying("staying", log);
    // Runs on the Client thread, inside the dispatch of the first message. That pass must still
    // reach staying, and the second message must find only staying: 1 line against 2.
    leaving.onMessage = [&] { client.RemoveServerMessageListener(5, &leaving); };
    client.AddServerMessageListener(5, &leaving);
    client.AddServerMessageListener(5, &staying);

    instrument.Publish(ValueChanged(5));
    instrument.Publish(ValueChanged(5));
    Sync();

    EXPECT_EQ(log.Count("leaving 41 Client"), 1);
    EXPECT_EQ(log.Count("staying 41 Client"), 2);
}

TEST_F(ClientPublish, LastListenerLeavingEndsItsRegistration)
{
    Connect();
    RecordingMessageListener leaving("leaving", log);
    leaving.onMessage = [&] { client.RemoveServerMessageListener(5, &leaving); };
    client.AddServerMessageListener(5, &leaving);

    instrument.Publish(ValueChanged(5));
    // The marker is dispatched after the message, so once Sync returns the Client thread is done
    // with onMessage and the test may replace it.
    Sync();
    // Registered again after the dispatch had compacted the list: called once more, not twice.
    leaving.onMessage = nullptr;
    client.AddServerMessageListener(5, &leaving);
    instrument.Publish(ValueChanged(5));
    Sync();

    EXPECT_EQ(log.Count("leaving 41 Client"), 2);
}

TEST_F(ClientPublish, BadFramesAndFailingListenersDoNotStopTheStream)
{
    Connect();
    RecordingMessageListener failing("failing", log);
    RecordingMessageListener after("after", log);
    // The listener logs before it runs onMessage, so a call that throws is still counted. Two
    // messages show that the exception neither costs the next listener its turn nor unregisters
    // the failing one.
    failing.onMessage = [] { throw std::runtime_error("listener failed"); };
    client.AddServerMessageListener(5, &failing);
    client.AddServerMessageListener(5, &after);

    instrument.PublishRaw(std::string("\xff\xff\xff", 3));
    instrument.PublishRaw("");
    instrument.Publish(ValueChanged(5));
    instrument.Publish(ValueChanged(5));
    Sync();

    EXPECT_EQ(log.Count("failing 41 Client"), 2);
    EXPECT_EQ(log.Count("after 41 Client"), 2);
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(ClientPublish, SynthStateReachesConnectionListenersAndCheckpointsNobody)
{
    Connect();
    RecordingMessageListener object("object", log);
    // Neither message below sets an object id, which then reads as 0; a dispatch by id alone would
    // hand both to this listener.
    client.AddServerMessageListener(0, &object);

    VelkProtocolMessage::ServerPublishMessage stopped;
    stopped.mutable_synth_running_changed()->set_running(false);
    VelkProtocolMessage::ServerPublishMessage checkpoint;
    checkpoint.mutable_checkpoint()->set_checkpoint_id(3);
    instrument.Publish(stopped);
    instrument.Publish(checkpoint);
    Sync();

    EXPECT_EQ(log.Count("app synth stopped"), 1);
    EXPECT_FALSE(client.IsSynthRunning());
    for(const std::string& line : log.Lines())
        EXPECT_EQ(line.rfind("object", 0), std::string::npos) << line;
}

TEST_F(ClientPublish, MixerFeedbackReachesItsListeners)
{
    Connect();
    struct FeedbackListener : Orvane::RemotePerformanceMixerFeedback::Listener
    {
        EventLog& log;
        explicit FeedbackListener(EventLog& log) : log(log) {}
        void MixerFeedbackReceived(const std::vector<int64_t>& ids) override
        {
            std::string line = "feedback";
            for(int64_t id : ids)
                line += " " + std::to_string(id);
            log.Add(line);
        }
    } listener(log);
    Orvane::RemotePerformanceMixerFeedback feedback(&client);
    feedback.AddListener(&listener);

    VelkProtocolMessage::ServerPublishMessage message;
    message.set_object_id(1);
    message.mutable_performance_mixer_feedback()->add_feedback_object_id(12);
    message.mutable_performance_mixer_feedback()->add_feedback_object_id(40);
    instrument.Publish(message);
    instrument.Publish(ValueChanged(1)); // another case on the same id is ignored

    EXPECT_TRUE(log.WaitFor("feedback 12 40"));
    Sync();
    EXPECT_EQ(log.Count("feedback 12 40"), 1);
    feedback.RemoveListener(&listener);
}

TEST_F(ClientPublish, QuitNoticeClosesWithoutRemove)
{
    Connect();
    instrument.PublishQuit();

    ASSERT_TRUE(log.WaitFor("app closed"));
    // ClientClosed stores its thread name before it logs, so the value is there once the line has
    // appeared.
    EXPECT_EQ(connectionListener.CloseThread(), "Client");
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 0);
}

TEST_F(ClientPublish, ThreeEmptyPollsInARowClose)
{
    // SetTiming takes the whole struct, so start from ShortTiming to keep its other limits. Its
    // one-hour poll has to go: no poll would come back empty within the minute WaitFor allows.
    Client::Timing timing = ShortTiming();
    timing.pollIntervalMs = 20;
    client.SetTiming(timing);
    instrument.SetPingInterval(0);
    Connect();

    ASSERT_TRUE(log.WaitFor("app closed"));
    EXPECT_EQ(connectionListener.CloseThread(), "Client");
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 0);
}

TEST_F(ClientPublish, PingsKeepTheConnectionOpen)
{
    Client::Timing timing = ShortTiming();
    timing.pollIntervalMs = 100;
    timing.pingTimeoutMs = 1000.0; // wide enough for a slow machine, yet passed during the test
    client.SetTiming(timing);
    instrument.SetPingInterval(10);
    Connect();

    // Many poll intervals and more than one ping timeout pass; the pings renew the stamp and fill the polls.
    const int start = instrument.PingsSent();
    // Counts pings instead of time: 150 at 10 ms take about 1.5 s, longer than the 1000 ms timeout
    // and some 15 polls, and a slow machine only stretches that.
    while(instrument.PingsSent() < start + 150)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Sync();

    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(log.Count("app closed"), 0);
}

TEST_F(ClientPublish, MessageLongAfterTheLastPingCloses)
{
    Client::Timing timing = ShortTiming();
    timing.pollIntervalMs = 1000; // no empty-poll close meanwhile
    timing.pingTimeoutMs = 50.0;
    client.SetTiming(timing);
    instrument.SetPingInterval(0);
    Connect();
    RecordingMessageListener late("late", log);
    client.AddServerMessageListener(5, &late);

    // 120 ms is past the 50 ms ping limit but well inside a 1000 ms poll, so it is the message's
    // arrival that triggers the close, and the message itself is not delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    instrument.Publish(ValueChanged(5));

    ASSERT_TRUE(log.WaitFor("app closed"));
    EXPECT_EQ(log.Count("late 41 Client"), 0);
    EXPECT_EQ(instrument.CountRequests("ClientService", "Remove"), 0);
}

TEST_F(ClientPublish, CloseEndsTheRegistrations)
{
    Connect();
    RecordingMessageListener listener("listener", log);
    client.AddServerMessageListener(5, &listener);
    client.Close();
    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    // The first connection already accounts for one subscription, so waiting for 1 could return
    // before the new one is in place.
    ASSERT_TRUE(instrument.WaitForSubscriptions(2));

    instrument.Publish(ValueChanged(5));
    Sync();

    // Sync's own listener, added after the reconnect, did get its marker, so 0 means that the old
    // registration is gone, not that nothing arrived.
    EXPECT_EQ(log.Count("listener 41 Client"), 0);
}
