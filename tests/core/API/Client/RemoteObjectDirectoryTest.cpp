/*
 * Checks how the client finds and keeps its object proxies: lookups by path, by id, in batches and
 * as a whole subtree, all meeting in one cache. Counting the requests the instrument received
 * shows whether an answer came from that cache. Other tests rename, replace or delete objects on
 * the instrument and follow the effect on paths, cache and lifetime. Such changes arrive on the
 * client's thread, so a test waits for the listener's log line or calls Sync before it looks at a
 * proxy.
 */
#include "API/Client/RemoteParameterDescriptor.h"
#include "RemoteObjectTestSupport.h"

#include <algorithm>

using namespace ClientTest;
using Orvane::Object;
using Orvane::RemoteObject;
using ObjectPtr = boost::intrusive_ptr<Object>;

namespace
{
using ClientDirectory = RemoteObjectFixture;
} // namespace

TEST_F(ClientDirectory, LooksUpByPathAndIdAndCachesOneProxyPerId)
{
    const ObjectPtr root = client.GetObjectInternal(std::string("|"));
    ASSERT_TRUE(root);
    // The empty path and "|" both name the root and must give the same proxy.
    EXPECT_EQ(client.GetObjectInternal(std::string("")), root);
    EXPECT_EQ(root->GetFullPath(), "|");
    EXPECT_EQ(root->GetNumChildObjects(), 2);

    const ObjectPtr nested = client.GetObjectInternal(std::string("|Synth|Osc|Pitch"));
    ASSERT_TRUE(nested);
    EXPECT_STREQ(nested->GetName(), "Pitch");
    EXPECT_EQ(nested->GetObjectID(), (uint64_t) pitch);
    // Taken after Pitch has been built, so any later increase would mean that a cached object was
    // fetched again.
    const int digests = Requests("ObjectService", "GetDigest");
    EXPECT_EQ(client.GetObjectInternal((uint64_t) pitch), nested);
    EXPECT_EQ(client.GetObjectInternal(std::string("|Synth|Osc|Pitch")), nested);
    EXPECT_EQ(Requests("ObjectService", "GetDigest"), digests); // served from the cache

    // By path through the directory: the id is always asked for, the proxy is the cached one.
    const int ids = Requests("ObjectService", "GetID");
    EXPECT_EQ(client.GetObjectFromDirectory(std::string("|Synth|Osc|Pitch")), nested);
    EXPECT_EQ(Requests("ObjectService", "GetID"), ids + 1);
    // An unknown path gives an id of 0, and the lookup has to stop there.
    EXPECT_FALSE(client.GetObjectFromDirectory(std::string("|Nowhere")));
    EXPECT_EQ(Requests("ObjectService", "GetDigest"), digests); // id 0 asks for no digest
    EXPECT_FALSE(client.GetObjectInternal((uint64_t) 424242));

    // Children and parents come through the same lookups.
    Object* osc = nested->GetParentObject();
    ASSERT_NE(osc, nullptr);
    EXPECT_STREQ(osc->GetName(), "Osc");
    EXPECT_EQ(osc->GetMutableChildObject(0), nested.get());
    EXPECT_EQ(osc->GetMutableChildObjectByPath("Level"), osc->GetMutableChildObject(1));
    // Osc has two children, so the valid indices are 0 and 1; these two calls try the nearest ones
    // outside.
    EXPECT_EQ(osc->GetMutableChildObject(-1), nullptr);
    EXPECT_EQ(osc->GetMutableChildObject(2), nullptr);
}

TEST_F(ClientDirectory, BatchLookupAsksEachUncachedPathOnce)
{
    // Held through the test, so that the batch below finds |Mixer in the cache.
    const ObjectPtr mixerProxy = client.GetObjectInternal(std::string("|Mixer"));
    std::vector<ObjectPtr> objects;
    // Four paths go in and four results come out, in the same order. An unknown path gives a null
    // entry in its place and does not make the call fail.
    ASSERT_TRUE(client.GetObjects({"|Synth|Osc", "|Mixer", "|Synth|Osc", "|Unknown"}, objects));
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[1], mixerProxy);
    ASSERT_TRUE(objects[0]);
    EXPECT_EQ(objects[0], objects[2]);
    EXPECT_FALSE(objects[3]);

    const auto requests = instrument.Requests();
    int batches = 0;
    for(const auto& request : requests)
        if(request.service == "ObjectService" && request.method == "GetMultipleDigests")
        {
            ++batches;
            VelkProtocolMessage::GetMultipleDigestsRequest sent;
            ASSERT_TRUE(sent.ParseFromString(request.payload));
            // |Mixer is cached and the second |Synth|Osc is a repeat, which leaves two of the four
            // paths to ask for.
            ASSERT_EQ(sent.object_path_size(), 2);
            EXPECT_EQ(sent.object_path(0).path(), "|Synth|Osc");
            EXPECT_EQ(sent.object_path(1).path(), "|Unknown");
        }
    EXPECT_EQ(batches, 1);
    // The batch also enters its results into the cache by path.
    EXPECT_EQ(client.GetObjectInternal(std::string("|Synth|Osc")), objects[0]);
}

TEST_F(ClientDirectory, DeepLookupBuildsTheSubtreeAndPrefetchesDescriptors)
{
    std::vector<ObjectPtr> objects;
    ASSERT_TRUE(client.GetDeepObject("|Synth", objects));
    ASSERT_EQ(objects.size(), 4u); // Synth, Osc, Pitch, Level
    EXPECT_EQ(objects[3]->GetFullPath(), "|Synth|Osc|Level");
    // GetObjectWithoutCreating looks only at what is cached, so this proves that the deep lookup
    // registered each proxy under its path.
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Synth|Osc|Level")), objects[3].get());
    EXPECT_EQ(objects[2]->GetParameterDescriptor(), objects[3]->GetParameterDescriptor()); // one shared proxy
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetDigest"), 0);
    // The descriptors come in one batch during the deep lookup; asking for them above costs no
    // request for a single one.
    EXPECT_EQ(Requests("ParameterDescriptorService", "GetMultipleDigests"), 1);
}

TEST_F(ClientDirectory, RenameRepathsCachedDescendantsOnly)
{
    const int64_t deep = tree.AddObject(pitch, "Curve");
    // The name Synth2 begins like Synth, so a careless match on the start of the path could catch
    // it as well.
    const int64_t sibling = tree.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "Synth2");
    const ObjectPtr curve = client.GetObjectInternal((uint64_t) deep);
    const ObjectPtr synth2 = client.GetObjectInternal((uint64_t) sibling);
    const ObjectPtr oscProxy = client.GetObjectInternal((uint64_t) osc);
    ASSERT_TRUE(curve && synth2 && oscProxy);
    RecordingObjectListener listener("osc", log);
    oscProxy->AddListener(&listener);

    tree.Rename(osc, "Filter");
    // The line holds the listener's name, the event, the new name and the thread's name. Reading
    // the paths before it appears would race with the client's thread.
    ASSERT_TRUE(log.WaitFor("osc renamed Filter Client"));
    EXPECT_EQ(oscProxy->GetFullPath(), "|Synth|Filter");
    // Curve lies two levels below the renamed object, so the new name must reach further than the
    // direct children.
    EXPECT_EQ(curve->GetFullPath(), "|Synth|Filter|Pitch|Curve");
    EXPECT_EQ(synth2->GetFullPath(), "|Synth2");
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Synth|Filter|Pitch|Curve")), curve.get());
    // The old path must be gone from the cache, not just joined by the new one.
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Synth|Osc|Pitch|Curve")), nullptr);
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Synth|Filter")), oscProxy.get());
    // The listener is declared after the proxies and so destroyed before them; still registered,
    // it could be called when it no longer exists.
    oscProxy->RemoveListener(&listener);
}

TEST_F(ClientDirectory, ReplacedChildDropsItsCachedDescendants)
{
    const ObjectPtr synthProxy = client.GetObjectInternal((uint64_t) synth);
    const ObjectPtr pitchProxy = client.GetObjectInternal((uint64_t) pitch);
    ASSERT_TRUE(synthProxy && pitchProxy);
    // Has the proxy of Osc made, so that there is a cached child to replace.
    ASSERT_NE(synthProxy->GetMutableChildObject(0), nullptr);
    RecordingObjectListener listener("synth", log);
    synthProxy->AddListener(&listener);

    const int64_t replacement = tree.ReplaceChild(synth, 0, "Sampler");
    ASSERT_TRUE(log.WaitFor("synth child changed 0 Client"));
    // The test still holds pitchProxy, so the proxy is alive; it has only left the cache, together
    // with its replaced parent.
    EXPECT_EQ(client.GetObjectWithoutCreating((uint64_t) pitch), nullptr);
    Object* child = synthProxy->GetMutableChildObject(0);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetObjectID(), (uint64_t) replacement);
    EXPECT_STREQ(child->GetName(), "Sampler");
    synthProxy->RemoveListener(&listener);
}

TEST_F(ClientDirectory, ReleasedProxiesAreDeletedOnTheClientThreadAndLookedUpAfresh)
{
    // Declared outside the block because it must outlive the proxy: the deletion it reports comes
    // after the block has ended.
    RecordingObjectListener listener("mixer", log);
    {
        const ObjectPtr mixerProxy = client.GetObjectInternal((uint64_t) mixer);
        ASSERT_TRUE(mixerProxy);
        mixerProxy->AddListener(&listener);
    }
    // Dropping the last reference does not delete the proxy on the spot; that happens later on the
    // client's thread, so the test has to wait before it checks the cache.
    ASSERT_TRUE(log.WaitFor("mixer deleted Client"));
    EXPECT_EQ(client.GetObjectWithoutCreating((uint64_t) mixer), nullptr);
    const int digests = Requests("ObjectService", "GetDigest");
    EXPECT_TRUE(client.GetObjectInternal((uint64_t) mixer));
    EXPECT_EQ(Requests("ObjectService", "GetDigest"), digests + 1);
}

TEST_F(ClientDirectory, AChildAndTheParentItLookedUpGoWhenTheClientCloses)
{
    // The child holds the parent it looked up and the parent lists the child: neither lets the other go.
    RecordingObjectListener pitchListener("pitch", log);
    RecordingObjectListener oscListener("osc", log);
    {
        const ObjectPtr pitchProxy = client.GetObjectInternal((uint64_t) pitch);
        ASSERT_TRUE(pitchProxy);
        Object* osc = pitchProxy->GetParentObject();
        ASSERT_NE(osc, nullptr);
        ASSERT_EQ(osc->GetMutableChildObject(0), pitchProxy.get());
        pitchProxy->AddListener(&pitchListener);
        osc->AddListener(&oscListener);
    }
    const auto deletions = [this](const std::string& name)
    {
        const std::vector<std::string> lines = log.Lines();
        // rfind with position 0 tests whether the line starts with the text. The thread's name at
        // its end is left open.
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(name + " deleted", 0) == 0; });
    };
    // The test's own references are gone by now, yet the two proxies hold each other.
    EXPECT_EQ(deletions("osc"), 0);
    client.Close();
    // No wait is needed: the deletions must be finished when Close returns, and each proxy must be
    // deleted exactly once.
    EXPECT_EQ(deletions("osc"), 1);
    EXPECT_EQ(deletions("pitch"), 1);
}

TEST_F(ClientDirectory, ProxyReleasedInsideItsOwnNotificationOutlivesIt)
{
    ObjectPtr held = client.GetObjectInternal((uint64_t) level);
    ASSERT_TRUE(held);
    RecordingObjectListener listener("level", log);
    // Runs on the client's thread while the proxy is calling its listeners. Dropping the last
    // reference there must not delete the proxy under that call; the value line has to be logged
    // first and the deletion to follow. The check for null allows the function to be called again.
    listener.onEvent = [&]
    {
        if(held)
            held.reset(); // the last reference, dropped on the thread "Client" inside the notification
    };
    held->AddListener(&listener);
    tree.SetValueAndPublish(level, 3);
    ASSERT_TRUE(log.WaitFor("level value 3 Client"));
    ASSERT_TRUE(log.WaitFor("level deleted Client"));
}

TEST_F(ClientDirectory, DateTimeSendsTheZeroBasedMonth)
{
    std::tm march{};
    // tm_year counts from 1900 and tm_mon from 0, so 2 means March. The request carries the full
    // year, 2026, but keeps the month at 2, while the day counts from 1 in both.
    march.tm_year = 2026 - 1900;
    march.tm_mon = 2;
    march.tm_mday = 1;
    march.tm_hour = 12;
    // timegm reads the fields as UTC, so the expected hour of 12 does not depend on the host's
    // time zone.
    const auto request = Orvane::Client::MakeDateTimeRequest(timegm(&march));
    EXPECT_EQ(request.year(), 2026u);
    EXPECT_EQ(request.month(), 2u);
    EXPECT_EQ(request.day(), 1u);
    EXPECT_EQ(request.hour(), 12u);
}

TEST_F(ClientDirectory, BadDigestsAndUnknownIdsLeaveNoStaleProxy)
{
    // A digest whose children and ancestors name objects the instrument does not know.
    VelkProtocolMessage::GetDigestResponse bad = tree.Digest(mixer);
    bad.add_child_id(77777);
    bad.clear_parent_id();
    bad.add_parent_id(88888);
    tree.OverrideDigest(mixer, bad);
    const ObjectPtr mixerProxy = client.GetObjectInternal((uint64_t) mixer);
    ASSERT_TRUE(mixerProxy);
    // The listed id counts as a child although no proxy can be made for it, so callers must expect
    // null for an index within the count.
    EXPECT_EQ(mixerProxy->GetNumChildObjects(), 1);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(0), nullptr);
    EXPECT_EQ(mixerProxy->GetParentObject(), nullptr);

    // A value whose descriptor the instrument does not know: no proxy.
    VelkProtocolMessage::GetDigestResponse noDescriptor = tree.Digest(level);
    noDescriptor.set_value_descriptor_id(99999);
    tree.OverrideDigest(level, noDescriptor);
    EXPECT_FALSE(client.GetObjectInternal((uint64_t) level));
    // The failed lookup must leave no half-built proxy behind in the cache.
    EXPECT_EQ(client.GetObjectWithoutCreating((uint64_t) level), nullptr);

    // Notifications for ids nobody follows, and malformed ones for a proxy.
    VelkProtocolMessage::ServerPublishMessage unknown = ValueChanged(55555);
    instrument.Publish(unknown);
    VelkProtocolMessage::ServerPublishMessage rearranged;
    rearranged.set_object_id(mixer);
    // Mixer lists one child, so 5 and -1 both lie outside its list, as do the index 9 and the
    // range of 1000 from 3 in the messages below. Each must leave the list as it is.
    rearranged.mutable_object_child_rearranged()->add_index(5);
    rearranged.mutable_object_child_rearranged()->add_index(-1);
    instrument.Publish(rearranged);
    VelkProtocolMessage::ServerPublishMessage changed;
    changed.set_object_id(mixer);
    changed.mutable_object_child_changed()->set_child_index(9);
    changed.mutable_object_child_changed()->set_new_child_object_id(synth);
    instrument.Publish(changed);
    VelkProtocolMessage::ServerPublishMessage removed;
    removed.set_object_id(mixer);
    removed.mutable_object_child_deleted()->set_start_index(3);
    removed.mutable_object_child_deleted()->set_num_objects(1000);
    instrument.Publish(removed);
    // Without this the checks could run before the notifications were handled and would pass for
    // that reason alone.
    Sync();
    EXPECT_EQ(mixerProxy->GetNumChildObjects(), 1);
    EXPECT_EQ(mixerProxy->GetMutableChildObject(0), nullptr);

    // A deleted object leaves the maps and becomes uninitialised.
    tree.OverrideDigest(mixer, std::nullopt);
    RecordingObjectListener listener("mixer", log);
    mixerProxy->AddListener(&listener);
    tree.DeleteObjectAndPublish(mixer);
    ASSERT_TRUE(log.WaitFor("mixer deleted Client"));
    // The test still holds a reference, so the pointer stays valid, but the proxy no longer stands
    // for an object. The log line here reports the object's end, not that of the proxy.
    EXPECT_FALSE(mixerProxy->IsInitialized());
    EXPECT_EQ(client.GetObjectWithoutCreating(std::string("|Mixer")), nullptr);
    EXPECT_FALSE(client.GetObjectInternal((uint64_t) mixer));
}
