/*
 * Lets tests check what a client asks of the sound library by reading the requests that an
 * in-process instrument logged. A test calls Connect first, which fills the library pointer, then
 * acts through it and reads the log with LibraryRequests. Sync is for published messages and needs
 * the connection too.
 */
#pragma once
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "ClientTestSupport.h"
#include "TestInstrument/SoundLibraryServiceHandlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SoundLibraryTest
{
using ClientTest::EventLog;
using TestInstrument::Instrument;

template <class Message>
std::vector<Message> LibraryRequests(const Instrument& instrument, const std::string& method)
{
    std::vector<Message> found;
    for(const auto& request : instrument.Requests())
        if(request.service == "SoundLibraryService" && request.method == method)
        {
            // The check is non-fatal and the message is added even if parsing fails, so the result
            // keeps one entry per matching request, in log order.
            Message message;
            EXPECT_TRUE(message.ParseFromString(request.payload));
            found.push_back(message);
        }
    return found;
}

template <class Field>
std::vector<int64_t> ValuesOf(const Field& field)
{
    return std::vector<int64_t>(field.begin(), field.end());
}

/** A client connected to a stand-in instrument with the sound-library service. */
class SoundLibraryFixture : public ::testing::Test
{
protected:
    void SetUp() override { ClientTest::UseShortTiming(client); }

    void TearDown() override { client.Close(); }

    void Connect()
    {
        ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Orvane::Client::Connected);
        // ZeroMQ drops messages published before a subscription arrives, so publishing must wait
        // for this.
        ASSERT_TRUE(instrument.WaitForSubscriptions(1));
        library = dynamic_cast<Orvane::RemoteSoundLibrary*>(client.GetSoundLibrary());
        ASSERT_NE(library, nullptr);
    }

    // Publishes a marker under an object of its own and waits until it was dispatched: everything published
    // before it has been handled by then.
    void Sync()
    {
        ClientTest::RecordingMessageListener syncListener("sync", log);
        client.AddServerMessageListener(999, &syncListener);
        // The log keeps earlier sync lines, so the expected count grows: a second Sync waits for
        // 2, not for the line left by the first.
        ++marker;
        instrument.Publish(ClientTest::ValueChanged(999));
        ASSERT_TRUE(log.WaitFor("sync 41 Client", marker));
        client.RemoveServerMessageListener(999, &syncListener);
    }

    Instrument instrument{Orvane::API::GetZeroMQContext()};
    // Declared after the instrument it refers to, so it is destroyed before it.
    TestInstrument::SoundLibraryService service{instrument};
    EventLog log;
    Orvane::Client client;
    Orvane::RemoteSoundLibrary* library = nullptr;
    int marker = 0;
};
} // namespace SoundLibraryTest
