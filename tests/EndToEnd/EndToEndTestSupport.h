#pragma once
#include "API/Client/Client.h"
#include "API/Client/RemoteObject.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "EngineInstrument/EngineInstrument.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/StorableObjectBase.h"
#include "TestInstrument/TestInstrument.h"

#include "core/API/Client/ClientTestSupport.h"
#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace EndToEnd
{
// Waits until the condition holds; false after 20 s (only when a test fails: a loaded machine, or one under a
// sanitizer, can take seconds to sync an import's files).
inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while(!condition())
    {
        if(std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The stored file of a program with this catalogue data, as another instrument would export it.
inline std::string SoundBuffer(const VelkProtocolMessage::ObjectInfo& info)
{
    VelkProtocolMessage::SoundDatabase::Instrument payload;
    payload.set_main_category("Keys");
    std::stringstream stream;
    {
        Orvane::CodedStreamOutput output;
        output.Open(&stream);
        EXPECT_TRUE(Orvane::StorableObjectBase::WriteToStreamStatic(output, payload, "Program", 0, &info));
        EXPECT_TRUE(output.Close());
    }
    return stream.str();
}

/** Holds the instrument's serving of one method as each of its calls begins, until released (at the latest when the
    hold ends, which also takes its hook away): a test reaches the state where the instrument has a call and has not
    yet served it. */
class HeldServe
{
public:
    HeldServe(TestInstrument::Instrument& instrument, const std::string& method) : instrument(instrument)
    {
        instrument.SetServeHook(
            [state = state, method](const std::string&, const std::string& served)
            {
                if(served != method)
                    return;
                std::unique_lock<std::mutex> lock(state->mutex);
                state->held = true;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
    }
    ~HeldServe()
    {
        Release();
        instrument.SetServeHook({});
    }

    // Until a call is held.
    void WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&] { return state->held; });
    }
    // Whether a call is held within the time given.
    bool WaitUntilHeldFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->changed.wait_for(lock, limit, [&] { return state->held; });
    }
    // Lets every call held, and every later one, be served.
    void Release()
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, released = false; // guarded by mutex
    };
    TestInstrument::Instrument& instrument;
    // Shared with the hook, which a serve may still run after the hold has ended.
    std::shared_ptr<State> state = std::make_shared<State>();
};

/** A client connected over loopback to an instrument whose services are the engine's own objects and sound
    library (EngineInstrument), with the library in a temporary folder. */
class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClientTest::UseShortTiming(client);
        ASSERT_EQ(ClientTest::ConnectAnswered(client, instrument.Host(), instrument.Port()), Orvane::Client::Connected);
        ASSERT_TRUE(instrument.WaitForSubscriptions(1));
    }

    // The instrument's workers answer from the engine: they stop before the engine goes.
    void TearDown() override
    {
        client.Close();
        instrumentOwner.reset();
    }

    boost::intrusive_ptr<Orvane::Object> Remote(const std::string& path)
    {
        boost::intrusive_ptr<Orvane::Object> object = client.GetObjectFromDirectory(path);
        EXPECT_TRUE(object) << path;
        return object;
    }

    // Reads the engine under the engine instrument's lock.
    template <class Function>
    auto Engine(Function&& read)
    {
        return engine.Inspect([&](EngineInstrument::EngineTree& tree, Orvane::SoundLibrary&) { return read(tree); });
    }
    template <class Function>
    auto Library(Function&& read)
    {
        return engine.Inspect([&](EngineInstrument::EngineTree&, Orvane::SoundLibrary& library)
                              { return read(library); });
    }

    // Everything published before it has been dispatched on the client when this returns (the publish stream is
    // ordered), and what the dispatch wrote is visible to the caller.
    void SyncPublished()
    {
        ClientTest::RecordingMessageListener marker("sync", syncLog);
        client.AddServerMessageListener(kSyncObjectId, &marker);
        ++syncCount;
        instrument.Publish(ClientTest::ValueChanged(kSyncObjectId));
        EXPECT_TRUE(syncLog.WaitFor("sync 41 Client", syncCount));
        client.RemoveServerMessageListener(kSyncObjectId, &marker);
    }

    int Requests(const std::string& service, const std::string& method)
    {
        return instrument.CountRequests(service, method);
    }

    Orvane::DatabaseTest::TemporaryFolder folder;
    std::unique_ptr<TestInstrument::Instrument> instrumentOwner =
        std::make_unique<TestInstrument::Instrument>(Orvane::API::GetZeroMQContext());
    TestInstrument::Instrument& instrument = *instrumentOwner;
    EngineInstrument::EngineInstrument engine{instrument, folder.path.string()};
    Orvane::Client client;
    static constexpr uint64_t kSyncObjectId = uint64_t(1) << 45;
    ClientTest::EventLog syncLog;
    int syncCount = 0;
};
} // namespace EndToEnd
