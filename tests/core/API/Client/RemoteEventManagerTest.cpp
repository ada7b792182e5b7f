/*
 * Checks how the event manager a Client hands out turns notes and raw MIDI into requests to
 * "EventService". The tests call it through GetEventManager, and most then read the instrument's
 * request log with EventRequests and parse payloads back into protobuf messages. They read the log
 * without waiting, because a call returns only once its reply has come or its deadline has passed.
 */
#include "API/Client/RemoteEventManager.h"
#include "API/Message/EventMessages.pb.h"
#include "ClientTestSupport.h"
#include "TestInstrument/EventServiceHandlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Orvane::Client;
using TestInstrument::Instrument;
using Fault = TestInstrument::Instrument::Fault;
using FaultKind = TestInstrument::Instrument::FaultKind;

namespace
{
// The instrument's log also holds requests to other services, so filtering lets the tests check
// exact counts. The order of the log is kept.
std::vector<Instrument::LoggedRequest> EventRequests(const Instrument& instrument)
{
    std::vector<Instrument::LoggedRequest> events;
    for(const auto& request : instrument.Requests())
        if(request.service == "EventService")
            events.push_back(request);
    return events;
}

class RemoteEventManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestInstrument::InstallEventService(instrument);
        ClientTest::UseShortTiming(client);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take the
        // connection for granted.
        ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    }

    Instrument instrument{Orvane::API::GetZeroMQContext()};
    Client client;
};
} // namespace

TEST_F(RemoteEventManagerTest, SendsNotesAndRawMidiWithTheirFields)
{
    Orvane::EventManagerBase& events = *client.GetEventManager();
    const unsigned char midi[] = {0xB0, 0x00, 0x7F}; // a zero byte inside must travel too

    events.NoteOn(1, 60, 100);
    events.NoteOff(2, 61, 0);
    events.RawMidiMessage(midi, 3);

    const auto requests = EventRequests(instrument);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "NoteOn");
    VelkProtocolMessage::NoteOnRequest on;
    ASSERT_TRUE(on.ParseFromString(requests[0].payload));
    EXPECT_EQ(on.channel(), 1);
    EXPECT_EQ(on.note(), 60);
    EXPECT_EQ(on.velocity(), 100);

    EXPECT_EQ(requests[1].method, "NoteOff");
    VelkProtocolMessage::NoteOffRequest off;
    ASSERT_TRUE(off.ParseFromString(requests[1].payload));
    EXPECT_EQ(off.channel(), 2);
    EXPECT_EQ(off.note(), 61);
    EXPECT_EQ(off.velocity(), 0);

    EXPECT_EQ(requests[2].method, "RawMidiMessage");
    VelkProtocolMessage::RawMidiMessageRequest raw;
    ASSERT_TRUE(raw.ParseFromString(requests[2].payload));
    // The length is given because a plain literal would end at its zero byte and leave only the
    // first of the three.
    EXPECT_EQ(raw.midi_message(), std::string("\xB0\x00\x7F", 3));
}

TEST_F(RemoteEventManagerTest, WaitsForTheReply)
{
    std::atomic<bool> answered{false};
    instrument.SetTypedHandler<VelkProtocolMessage::NoteOnRequest, VelkProtocolMessage::NoteOnResponse>(
        "EventService", "NoteOn",
        [&](const VelkProtocolMessage::NoteOnRequest&)
        {
            // The delay exposes a call that returns right after sending: it would find the flag
            // still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            answered = true;
            return VelkProtocolMessage::NoteOnResponse();
        });

    client.GetEventManager()->NoteOn(0, 64, 90);

    EXPECT_TRUE(answered.load());
}

TEST_F(RemoteEventManagerTest, IgnoresRefusalsAndFailedRequests)
{
    VelkProtocolMessage::NoteOnResponse refused;
    refused.set_result(VelkProtocolMessage::RESULT_GENERIC_FAILURE);
    instrument.SetTypedHandler<VelkProtocolMessage::NoteOnRequest, VelkProtocolMessage::NoteOnResponse>(
        "EventService", "NoteOn", [&](const VelkProtocolMessage::NoteOnRequest&) { return refused; });
    // Only the ordinary deadline changes, from 1000 to 200 ms, to shorten the wait for the NoteOff
    // that gets no answer.
    client.SetRpcDeadlines(200, 4000);
    instrument.ScriptFault("EventService", "NoteOff", Fault{FaultKind::Drop});
    instrument.ScriptFault("EventService", "RawMidiMessage", Fault{FaultKind::ErrorHeader});
    const unsigned char midi[] = {0xF8};

    client.GetEventManager()->NoteOn(0, 60, 1);        // answered not OK
    client.GetEventManager()->NoteOff(0, 60, 1);       // never answered: ends at the deadline
    client.GetEventManager()->RawMidiMessage(midi, 1); // answered with an error

    // The dropped request is logged too, and exactly 3 shows that failed calls are not sent again.
    EXPECT_EQ(EventRequests(instrument).size(), 3u);
}

TEST_F(RemoteEventManagerTest, SendsNothingForAnImpossibleLength)
{
    const unsigned char midi[] = {0x90, 0x3C, 0x40};
    client.GetEventManager()->RawMidiMessage(midi, -1);
    client.GetEventManager()->RawMidiMessage(nullptr, 3);
    client.GetEventManager()->RawMidiMessage(midi, 0); // an empty message is still a message

    const auto requests = EventRequests(instrument);
    // Three calls, one request: the negative length and the null pointer are turned away before
    // anything is sent, while length 0 goes through.
    ASSERT_EQ(requests.size(), 1u);
    VelkProtocolMessage::RawMidiMessageRequest raw;
    ASSERT_TRUE(raw.ParseFromString(requests[0].payload));
    EXPECT_TRUE(raw.midi_message().empty());
}

// Uses no fixture because RemoteEventManagerTest connects in SetUp, and this needs a client that
// never did. GetEventManager must already give a usable manager, whose calls return without a
// connection.
TEST(RemoteEventManager, BeforeTheFirstConnectSendsNothing)
{
    Client client;
    client.GetEventManager()->NoteOn(0, 60, 100);
    client.GetEventManager()->NoteOff(0, 60, 100);
    const unsigned char midi[] = {0xF8};
    client.GetEventManager()->RawMidiMessage(midi, 1);
    SUCCEED();
}
