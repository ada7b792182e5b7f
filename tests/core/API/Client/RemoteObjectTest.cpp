/*
 * Checks the client's proxies for objects, parameter descriptors and undo managers against a test
 * instrument that serves an object tree in the same process. A test fetches a proxy by id, acts on
 * the proxy or directly on the tree, waits for the matching line in the event log and then
 * compares values and request counts. Notifications arrive on another thread, so state that
 * depends on one is read only after the wait. Log lines end in the thread's name, so a match on
 * "Client" also proves where the callback ran. Listeners live on the test's stack and are removed
 * from the proxy before the test ends.
 */
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Client/RemoteUndoManager.h"
#include "RemoteObjectTestSupport.h"

using namespace ClientTest;
using Orvane::Object;
using Orvane::ParameterValue;
using ObjectPtr = boost::intrusive_ptr<Object>;

namespace
{
using RemoteObjectTest = RemoteObjectFixture;

// Answers SetValue without applying or publishing it, so that a test decides when the value is reported.
void HoldBackValueChanges(TestInstrument::Instrument& instrument)
{
    // The fixture has already built the tree, so this handler takes the place of the tree's own
    // one for SetValue. The client gets an OK while the tree keeps its old value, until the test
    // calls SetValueAndPublish.
    instrument.SetTypedHandler<VelkProtocolMessage::SetValueRequest, VelkProtocolMessage::SetValueResponse>(
        "ObjectService", "SetValue",
        [](const VelkProtocolMessage::SetValueRequest&)
        {
            VelkProtocolMessage::SetValueResponse response;
            response.set_result(VelkProtocolMessage::RESULT_OK);
            return response;
        });
}

// Adds one log line per notification. It keeps a reference to the log and does not unregister
// itself, so the log must outlive it and the test must call RemoveListener before it goes.
class DescriptorListener : public Orvane::ParameterDescriptor::Listener
{
public:
    explicit DescriptorListener(EventLog& log) : log(log) {}
    void ParameterDescriptorChanged(const Orvane::ParameterDescriptor*) override
    {
        log.Add("descriptor changed " + CurrentThreadName());
    }

private:
    EventLog& log;
};

// Logs "undo Client" for each status change heard on the client's thread. The line carries no
// details, so tests tell successive changes apart by how many such lines there are.
class UndoListener : public Orvane::ChangeBroadcaster::Listener
{
public:
    explicit UndoListener(EventLog& log) : log(log) {}
    void ChangeBroadcasterChanged(Orvane::ChangeBroadcaster*) override { log.Add("undo " + CurrentThreadName()); }

private:
    EventLog& log;
};
} // namespace

// The fixture gave Pitch the value 64 and a descriptor ranging from 0 to 127. The text of the
// current value must cost no request, which is why the count is compared with 0 before any other
// value is converted. 500 lies outside the range and becomes "Invalid". Osc was added without a
// descriptor and so has no value.
TEST_F(RemoteObjectTest, ValueIsReadFromTheDigestAndTextServedFromTheCache)
{
    const ObjectPtr object = client.GetObjectInternal((uint64_t) pitch);
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->HasValue());
    EXPECT_EQ(object->GetValue(), ParameterValue::Int32(64));
    EXPECT_EQ(object->ConvertValueToText(object->GetValue()), "v64");
    EXPECT_EQ(Requests("ParameterDescriptorService", "ConvertValueToText"), 0);
    EXPECT_EQ(object->ConvertValueToText(ParameterValue::Int32(3)), "v3"); // another value: asked
    EXPECT_EQ(object->ConvertValueToText(ParameterValue::Int32(500)), "Invalid");
    EXPECT_EQ(object->GetParameterDescriptor()->GetMaxValue(), 127);
    EXPECT_FALSE(client.GetObjectInternal((uint64_t) osc)->HasValue());
}

// Follows which of six SetValue calls send a request. 7 is sent and the second 7 is held back;
// once 7 is reported a third 7 is held back too. After 9 is reported, 7 is sent again, which makes
// two requests, and the string "7" makes the third.
TEST_F(RemoteObjectTest, SetValueSendsWithoutWaitingAndSuppressesRepeats)
{
    HoldBackValueChanges(instrument);
    const ObjectPtr object = client.GetObjectInternal((uint64_t) level);
    ASSERT_TRUE(object);
    RecordingObjectListener listener("level", log);
    object->AddListener(&listener);

    object->SetValue(ParameterValue::Int32(7), Object::UserEdit);
    object->SetValue(ParameterValue::Int32(7), Object::UserEdit); // equal to the last value sent
    // SetValue returns before the instrument has seen the request, so the test waits for it to
    // arrive instead of counting at once.
    ASSERT_TRUE(instrument.WaitForRequests("ObjectService", "SetValue", 1));
    EXPECT_EQ(object->GetValue(), ParameterValue::Int32(100)); // unchanged until reported

    // Changes the tree directly and publishes the change, since the replaced handler applied
    // nothing. Only this notice moves the proxy from 100 to 7.
    tree.SetValueAndPublish(level, 7);
    ASSERT_TRUE(log.WaitFor("level value 7 Client"));
    EXPECT_EQ(object->GetValue(), ParameterValue::Int32(7));
    EXPECT_EQ(object->ConvertValueToText(object->GetValue()), "v7");
    object->SetValue(ParameterValue::Int32(7), Object::UserEdit); // equal to the reported value
    tree.SetValueAndPublish(level, 9);
    ASSERT_TRUE(log.WaitFor("level value 9 Client"));
    object->SetValue(ParameterValue::Int32(7), Object::UserEdit); // differs from the report: sent again
    ASSERT_TRUE(instrument.WaitForRequests("ObjectService", "SetValue", 2));
    // The exact count is compared after one more publish round, which leaves time for a surplus
    // request to show up.
    Sync();
    EXPECT_EQ(Requests("ObjectService", "SetValue"), 2);

    // A text value equal in characters to another kind still differs.
    object->SetValue(ParameterValue::String("7"), Object::Internal);
    ASSERT_TRUE(instrument.WaitForRequests("ObjectService", "SetValue", 3));

    // The SetValue with the string was the last request made, so it is the last entry in the
    // instrument's log. Object::Internal must travel as OBJECT_CHANGED_INTERNALLY.
    VelkProtocolMessage::SetValueRequest sent;
    ASSERT_TRUE(sent.ParseFromString(instrument.Requests().back().payload));
    EXPECT_EQ(sent.object_path().id(), level);
    EXPECT_EQ(sent.change_type(), VelkProtocolMessage::OBJECT_CHANGED_INTERNALLY);
    object->RemoveListener(&listener);
}

// Unlike SetValue, this call blocks until the reply is there, so the request count and the tree's
// value can be read straight after it without waiting on the log.
TEST_F(RemoteObjectTest, SetValueAndWaitReturnsOnceTheInstrumentAnswered)
{
    const ObjectPtr object = client.GetObjectInternal((uint64_t) level);
    auto* remote = dynamic_cast<Orvane::RemoteObject*>(object.get());
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->SetValueAndWait(ParameterValue::Int32(5), Object::Internal));
    EXPECT_EQ(Requests("ObjectService", "SetValue"), 1);
    EXPECT_EQ(tree.ValueOf(level), 5);

    // An object without a value sends nothing; a refusal is false.
    EXPECT_FALSE(dynamic_cast<Orvane::RemoteObject*>(client.GetObjectInternal((uint64_t) osc).get())
                     ->SetValueAndWait(ParameterValue::Int32(1), Object::Internal));
    // From here on the instrument refuses each SetValue. The request is still sent and counted, so
    // the total is 2: the accepted 5 and the refused 6, with nothing from Osc.
    instrument.SetTypedHandler<VelkProtocolMessage::SetValueRequest, VelkProtocolMessage::SetValueResponse>(
        "ObjectService", "SetValue",
        [](const VelkProtocolMessage::SetValueRequest&)
        {
            VelkProtocolMessage::SetValueResponse response;
            response.set_result(VelkProtocolMessage::RESULT_NO_OBJECT);
            return response;
        });
    EXPECT_FALSE(remote->SetValueAndWait(ParameterValue::Int32(6), Object::Internal));
    EXPECT_EQ(Requests("ObjectService", "SetValue"), 2);
}

// Structural changes made through the proxy show in two steps: the return value and the proxy's
// own child list at once, the listener's line when the instrument's notice comes back.
TEST_F(RemoteObjectTest, ChildrenAreCreatedRemovedAndRearranged)
{
    const ObjectPtr mixerProxy = client.GetObjectInternal((uint64_t) mixer);
    ASSERT_TRUE(mixerProxy);
    RecordingObjectListener listener("mixer", log);
    mixerProxy->AddListener(&listener);

    // The three children must be there before the notice arrives. The count is compared again
    // after it, because a notice that describes children already known must not add them a second
    // time.
    EXPECT_EQ(mixerProxy->CreateChildObjectsAt(0, 3, Object::UserEdit), 3);
    EXPECT_EQ(mixerProxy->GetNumChildObjects(), 3);
    ASSERT_TRUE(log.WaitFor("mixer added 0 3 Client")); // the notification adds no duplicates
    EXPECT_EQ(mixerProxy->GetNumChildObjects(), 3);
    // Ids and names are noted in the original order, as later checks refer to children by where
    // they stood before the rearrangement.
    const std::vector<int64_t> ids = tree.ChildrenOf(mixer);
    std::vector<std::string> names;
    for(int i = 0; i < 3; ++i)
        names.push_back(mixerProxy->GetMutableChildObject(i)->GetName());

    // Entry i of the list is the new position of the child now at i: 0 goes to 2, 1 goes to 0 and
    // 2 goes to 1.
    mixerProxy->RearrangeChildObjects({2, 0, 1}, Object::UserEdit); // a b c -> b c a
    ASSERT_TRUE(log.WaitFor("mixer rearranged Client"));
    EXPECT_EQ(mixerProxy->GetMutableChildObject(0)->GetName(), names[1]);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(1)->GetName(), names[2]);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(2)->GetName(), names[0]);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(2)->GetParentObject(), mixerProxy.get());

    // Positions 0 and 1 now hold b and c, so the child left over is a, whose id was ids[0].
    // Deleting at position 5 of a list with one entry gives false.
    EXPECT_TRUE(mixerProxy->DeleteChildObjects(0, 2, Object::UserEdit));
    ASSERT_TRUE(log.WaitFor("mixer removed 0 2 Client"));
    ASSERT_EQ(mixerProxy->GetNumChildObjects(), 1);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(0)->GetObjectID(), (uint64_t) ids[0]);
    EXPECT_FALSE(mixerProxy->DeleteChildObjects(5, 1, Object::UserEdit));
    mixerProxy->RemoveListener(&listener);
}

// Texts are counted from the descriptor's minimum. With the range 1 to 3 and two texts, 1 is
// "Sine", 2 is "Saw" and 3 has no text of its own. After the range becomes 0 to 2, "Sine" belongs
// to 0.
TEST_F(RemoteObjectTest, DescriptorsComeFromDigestsAndFollowChanges)
{
    const int64_t waveform = tree.AddDescriptor("Waveform", 1, 3, {"Sine", "Saw"});
    const int64_t shape = tree.AddObject(osc, "Shape", waveform, 1);
    const ObjectPtr object = client.GetObjectInternal((uint64_t) shape);
    ASSERT_TRUE(object);
    const Orvane::ParameterDescriptor* descriptor = object->GetParameterDescriptor();
    EXPECT_STREQ(descriptor->GetName(), "Waveform");
    EXPECT_EQ(descriptor->GetParameterType(), Orvane::ParameterDescriptor::StringList);
    // Counts are taken as a difference from here, so requests made while the proxy was being
    // created do not matter.
    const int asked = Requests("ParameterDescriptorService", "ConvertValueToText");
    EXPECT_EQ(descriptor->ConvertValueToText(ParameterValue::Int32(1)), "Sine");
    EXPECT_EQ(descriptor->ConvertValueToText(ParameterValue::Int32(2)), "Saw");
    EXPECT_EQ(Requests("ParameterDescriptorService", "ConvertValueToText"), asked);
    EXPECT_EQ(descriptor->ConvertValueToText(ParameterValue::Int32(3)), "v3"); // past the list: asked
    EXPECT_EQ(Requests("ParameterDescriptorService", "ConvertValueToText"), asked + 1);

    // Valid values are asked for until one list arrives, then answered from it.
    EXPECT_TRUE(descriptor->IsValidValue(ParameterValue::Int32(2)));
    EXPECT_FALSE(descriptor->IsValidValue(ParameterValue::Int32(3)));
    EXPECT_EQ(Requests("ParameterDescriptorService", "IsValidValue"), 2);
    std::vector<ParameterValue> valid;
    EXPECT_TRUE(descriptor->GetValidValues(valid));
    EXPECT_EQ(valid.size(), 1u);
    EXPECT_TRUE(descriptor->IsValidValue(ParameterValue::Int32(2)));
    EXPECT_EQ(Requests("ParameterDescriptorService", "IsValidValue"), 2);

    // A found modulation source is asked once, an unknown one each time.
    EXPECT_EQ(descriptor->GetModulationSourceObject((int) level)->GetObjectID(), (uint64_t) level);
    EXPECT_NE(descriptor->GetModulationSourceObject((int) level), nullptr);
    EXPECT_EQ(descriptor->GetModulationSourceObject(4444), nullptr);
    EXPECT_EQ(descriptor->GetModulationSourceObject(4444), nullptr);
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetModulationSourceObject"), 3);

    DescriptorListener listener(log);
    descriptor->AddListener(&listener);
    // One published change must lead to exactly one more digest read, and that read must be done
    // before the listeners are called, since the new minimum is compared right after the
    // listener's line appears.
    const int digests = Requests("ParameterDescriptorService", "GetDigest");
    tree.ChangeDescriptorRange(waveform, 0, 2);
    ASSERT_TRUE(log.WaitFor("descriptor changed Client"));
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetDigest"), digests + 1);
    EXPECT_EQ(descriptor->GetMinValue(), 0);
    EXPECT_EQ(descriptor->ConvertValueToText(ParameterValue::Int32(0)), "Sine");
    descriptor->GetModulationSourceObject((int) level); // the map was emptied
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetModulationSourceObject"), 4);
    descriptor->RemoveListener(&listener);
}

// The notice is published by hand with an id the tree does not have. The proxy must still tell its
// listeners and keep its value, while every text becomes "Invalid" and the maximum reads 0.
TEST_F(RemoteObjectTest, DescriptorReassignmentToAnUnknownIdKeepsTheProxyUsable)
{
    const ObjectPtr object = client.GetObjectInternal((uint64_t) level);
    ASSERT_TRUE(object);
    RecordingObjectListener listener("level", log);
    object->AddListener(&listener);
    VelkProtocolMessage::ServerPublishMessage message;
    message.set_object_id(level);
    message.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id(31337);
    instrument.Publish(message);
    ASSERT_TRUE(log.WaitFor("level descriptor Client"));
    EXPECT_TRUE(object->HasValue());
    EXPECT_EQ(object->ConvertValueToText(ParameterValue::Int32(1)), "Invalid");
    EXPECT_EQ(object->GetParameterDescriptor()->GetMaxValue(), 0);
    object->RemoveListener(&listener);
}

// Synth and Pitch were added with the same undo manager, Level with none. The status is read once
// for both objects and then follows the instrument's notices, so each check of CanUndo or CanRedo
// comes after a wait for the notice that changes it.
TEST_F(RemoteObjectTest, UndoAndRedoAreDrivenAndTheirStatusFollowed)
{
    const ObjectPtr synthProxy = client.GetObjectInternal((uint64_t) synth);
    const ObjectPtr pitchProxy = client.GetObjectInternal((uint64_t) pitch);
    ASSERT_TRUE(synthProxy && pitchProxy);
    Orvane::UndoManagerBase* undo = synthProxy->GetUndoManager();
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(pitchProxy->GetUndoManager(), undo); // one proxy per manager
    EXPECT_EQ(Requests("UndoService", "GetStatus"), 1);
    EXPECT_FALSE(undo->CanUndo());
    EXPECT_EQ(client.GetObjectInternal((uint64_t) level)->GetUndoManager(), nullptr);

    UndoListener undoListener(log);
    undo->AddChangeListener(&undoListener);
    RecordingObjectListener listener("pitch", log);
    pitchProxy->AddListener(&listener);

    pitchProxy->SetValue(ParameterValue::Int32(70), Object::UserEdit);
    // The edit causes two separate notices, one for the manager's status and one for Pitch's
    // value. Both are awaited, as the checks below need both.
    ASSERT_TRUE(log.WaitFor("undo Client"));
    ASSERT_TRUE(log.WaitFor("pitch value 70 Client"));
    EXPECT_TRUE(undo->CanUndo());
    EXPECT_TRUE(undo->IsDirty());
    EXPECT_EQ(undo->GetUndoDescription(), "Undo " + std::to_string(pitch));

    EXPECT_TRUE(undo->Undo());
    ASSERT_TRUE(log.WaitFor("pitch value 64 Client"));
    // The first "undo Client" came from the edit, so the second one is what proves that the status
    // after Undo has arrived. The wait for the second "pitch value 70 Client" after Redo works the
    // same way.
    ASSERT_TRUE(log.WaitFor("undo Client", 2));
    EXPECT_FALSE(undo->CanUndo());
    EXPECT_TRUE(undo->CanRedo());
    EXPECT_TRUE(undo->Redo());
    ASSERT_TRUE(log.WaitFor("pitch value 70 Client", 2));
    EXPECT_FALSE(undo->Redo()); // nothing left to redo
    EXPECT_EQ(tree.ValueOf(pitch), 70);

    // Other notifications for the manager's id leave the cache alone; SetDirty is local.
    Sync();
    // Counted after a Sync, so that late status notices from the Redo are not mistaken for a
    // reaction to the message published next.
    const int heard = log.Count("undo Client");
    instrument.Publish(ValueChanged(undoManager));
    Sync();
    EXPECT_EQ(log.Count("undo Client"), heard);
    undo->SetDirty();
    EXPECT_TRUE(undo->IsDirty());
    undo->RemoveChangeListener(&undoListener);
    pitchProxy->RemoveListener(&listener);
}

// The inner block drops the only reference to Synth's proxy, and no other proxy here uses the
// manager. A second GetStatus proves that the manager's proxy was made anew and not kept with an
// old status.
TEST_F(RemoteObjectTest, UndoManagerProxyIsReadAgainAfterItsLastHolderWent)
{
    {
        const ObjectPtr synthProxy = client.GetObjectInternal((uint64_t) synth);
        ASSERT_TRUE(synthProxy && synthProxy->GetUndoManager());
    }
    Sync(); // the released proxy is deleted after a poll round, and its undo manager with it
    Sync();
    const ObjectPtr again = client.GetObjectInternal((uint64_t) synth);
    ASSERT_TRUE(again && again->GetUndoManager());
    EXPECT_EQ(Requests("UndoService", "GetStatus"), 2);
}

// The manager's proxy is fetched by id, without an object. The deadline is cut to 200 ms because
// the dropped reply makes Undo wait until it runs out.
TEST_F(RemoteObjectTest, UndoFailsWhenTheInstrumentDoesNotAnswer)
{
    client.SetRpcDeadlines(200, 200);
    auto manager = Orvane::RemoteUndoManager::GetRemoteUndoManager(&client, undoManager);
    instrument.ScriptFault("UndoService", "Undo", {TestInstrument::Instrument::FaultKind::Drop, 0, -1});
    EXPECT_FALSE(manager->Undo());
}

// Builds Perf, Slot, 3, Name below the root. The base itself is left out of the text and the
// numeric name 3 is shown as 4. Asked the other way round, the leaf is no ancestor of Perf and the
// result is empty.
TEST_F(RemoteObjectTest, HumanReadableLocationCountsIndicesFromOne)
{
    const int64_t perf = tree.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "Perf");
    const int64_t slot = tree.AddObject(perf, "Slot");
    const int64_t three = tree.AddObject(slot, "3");
    const int64_t name = tree.AddObject(three, "Name");
    const ObjectPtr base = client.GetObjectInternal((uint64_t) perf);
    const ObjectPtr leaf = client.GetObjectInternal((uint64_t) name);
    ASSERT_TRUE(base && leaf);
    EXPECT_EQ(leaf->GetHumanReadableRelativeLocation(base.get()), "Slot: 4: Name");
    EXPECT_EQ(base->GetHumanReadableRelativeLocation(leaf.get()), "");
}
