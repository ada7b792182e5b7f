/*
 * Lets tests of the object proxies drive both ends of one connection: a client, and an instrument
 * in the same process that serves a small object tree. SetUp fills the tree before it connects,
 * and Sync publishes a marker and waits for it so that a test can rely on earlier notices having
 * been handled. The listener and the fixture's helpers write to one shared event log, which tests
 * wait on instead of sleeping.
 */
#pragma once
#include "API/Client/RemoteObject.h"
#include "ClientTestSupport.h"
#include "TestInstrument/ObjectServiceHandlers.h"

#include <gtest/gtest.h>

namespace ClientTest
{

/** Writes "<name> <event> <details> <thread>" for each object notification. */
class RecordingObjectListener : public Orvane::Object::Listener
{
public:
    RecordingObjectListener(const std::string& name, EventLog& log) : name(name), log(log) {}

    void ObjectDeleted(Orvane::Object*) override { Add("deleted"); }
    void ObjectRenamed(Orvane::Object* object) override { Add(std::string("renamed ") + object->GetName()); }
    void ObjectValueChanged(Orvane::Object* object, Orvane::Object::ChangeType) override
    {
        Add("value " + std::to_string(object->GetValue().GetInt32()));
    }
    void ObjectValueDescriptorReassigned(Orvane::Object*) override { Add("descriptor"); }
    void ChildChanged(Orvane::Object*, int index, Orvane::Object*) override
    {
        Add("child changed " + std::to_string(index));
    }
    void ChildAdded(Orvane::Object*, int first, int count) override
    {
        Add("added " + std::to_string(first) + " " + std::to_string(count));
    }
    void ChildRemoved(Orvane::Object*, int first, int count) override
    {
        Add("removed " + std::to_string(first) + " " + std::to_string(count));
    }
    void ChildRearranged(Orvane::Object*, const std::vector<int>&) override { Add("rearranged"); }

    // Optional hook, run on the notifying thread before the line is logged. A test that waits for
    // the line therefore knows the hook has finished.
    std::function<void()> onEvent;

private:
    // The line is written last: a test that saw it may destroy this listener at once.
    void Add(const std::string& event)
    {
        const std::string line = name + " " + event + " " + CurrentThreadName();
        if(onEvent)
            onEvent();
        log.Add(line);
    }

    std::string name;
    EventLog& log;
};

/** A client connected to a test instrument that serves an object tree:
    |Synth (value 5, undo manager)   |Synth|Osc|Pitch   |Synth|Osc|Level   |Mixer */
class RemoteObjectFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseShortTiming(client);
        // Descriptor and undo manager come first, because AddObject takes their ids.
        levelDescriptor = tree.AddDescriptor("Level", 0, 127);
        undoManager = tree.AddUndoManager();
        synth =
            tree.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "Synth", levelDescriptor, 5, undoManager);
        osc = tree.AddObject(synth, "Osc");
        pitch = tree.AddObject(osc, "Pitch", levelDescriptor, 64, undoManager);
        level = tree.AddObject(osc, "Level", levelDescriptor, 100);
        mixer = tree.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "Mixer");
        ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Orvane::Client::Connected);
        // A notice published before the client has subscribed would be lost, so no test starts
        // until the instrument has seen the subscription.
        ASSERT_TRUE(instrument.WaitForSubscriptions(1));
    }

    // The instrument's thread runs the tree's handlers: it is stopped before the tree goes.
    void TearDown() override
    {
        client.Close();
        instrumentOwner.reset();
    }

    // Everything published before it has been dispatched when this returns.
    void Sync()
    {
        RecordingMessageListener syncListener("sync", log);
        client.AddServerMessageListener(999, &syncListener);
        // The log keeps the lines of earlier calls, so the n-th Sync waits for the n-th marker
        // line. The id 999 must stay unused by the tree.
        ++marker;
        instrument.Publish(ValueChanged(999));
        ASSERT_TRUE(log.WaitFor("sync 41 Client", marker));
        client.RemoveServerMessageListener(999, &syncListener);
    }

    int Requests(const std::string& service, const std::string& method)
    {
        return instrument.CountRequests(service, method);
    }

    // Gives null for a null pointer as well as for an object of another type.
    static Orvane::RemoteObject* Remote(const boost::intrusive_ptr<Orvane::Object>& object)
    {
        return dynamic_cast<Orvane::RemoteObject*>(object.get());
    }

    // Declared before the reference and the tree, since members are initialised in this order and
    // both need the instrument.
    std::unique_ptr<TestInstrument::Instrument> instrumentOwner =
        std::make_unique<TestInstrument::Instrument>(Orvane::API::GetZeroMQContext());
    TestInstrument::Instrument& instrument = *instrumentOwner;
    TestInstrument::ObjectServiceHandlers tree{instrument};
    // Declared before the client and so destroyed after it: callbacks made while the client shuts
    // down still find the log.
    EventLog log;
    Orvane::Client client;
    int64_t levelDescriptor = 0, undoManager = 0;
    int64_t synth = 0, osc = 0, pitch = 0, level = 0, mixer = 0;
    int marker = 0;
};

} // namespace ClientTest
