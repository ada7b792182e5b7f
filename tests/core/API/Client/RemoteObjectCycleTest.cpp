// An instrument whose child lists name an object itself or one of its ancestors: the proxies refuse such a child,
// so that none holds itself, and every proxy is freed once the client closes.
#include "API/Client/RemoteObject.h"
#include "core/API/Client/RemoteObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ClientTest
{
namespace
{
using VelkProtocolMessage::GetDigestResponse;
using VelkProtocolMessage::ServerPublishMessage;

// Offers two ways to feed the proxies a wrong child list: a changed digest, which is read when a
// proxy is made, and a published notification, which reaches proxies that already exist.
class RemoteObjectCycleTest : public RemoteObjectFixture
{
protected:
    // Every proxy below the object, two levels deep, made as a caller walking the tree would.
    static int WalkChildren(Orvane::Object& object, int depth = 2)
    {
        // Counts the proxies it obtained. The depth limit ends the walk even if the proxies did
        // form a cycle, so a broken check shows as a failed expectation and not as endless
        // recursion. A child that cannot be had comes back as null and is not counted.
        int made = 0;
        // The number is asked for on each round, so a list that shrinks while its children are
        // fetched is not overrun.
        for(int i = 0; i < object.GetNumChildObjects(); ++i)
            if(Orvane::Object* child = object.GetMutableChildObject(i))
            {
                EXPECT_NE(child, &object) << "a proxy took itself as its child";
                ++made;
                if(depth > 1)
                    made += WalkChildren(*child, depth - 1);
            }
        return made;
    }

    // Changes a copy of the object's digest and sets that as the answer for its id. The override
    // stays until it is replaced by nullopt, which the test does after each case.
    void EditDigest(int64_t id, const std::function<void(GetDigestResponse&)>& edit)
    {
        GetDigestResponse digest = tree.Digest(id);
        edit(digest);
        tree.OverrideDigest(id, digest);
    }

    ServerPublishMessage ChildAdded(int64_t parent, std::vector<int64_t> ids)
    {
        ServerPublishMessage message;
        message.set_object_id(parent);
        // Index 0 puts the new ids ahead of the real children, so a walk meets them first.
        message.mutable_object_child_added()->set_start_index(0);
        for(int64_t id : ids)
            message.mutable_object_child_added()->add_child_object_id(id);
        return message;
    }

    // Both ids are sent, the new and the old; the test names pitch, the real child at index 0, as
    // the old one.
    ServerPublishMessage ChildChanged(int64_t parent, int index, int64_t newId, int64_t oldId)
    {
        ServerPublishMessage message;
        message.set_object_id(parent);
        message.mutable_object_child_changed()->set_child_index(index);
        message.mutable_object_child_changed()->set_new_child_object_id(newId);
        message.mutable_object_child_changed()->set_old_child_object_id(oldId);
        return message;
    }
};

struct CycleCase
{
    const char* name;
    // Makes the instrument lie before the proxies are made (digests) or after (notifications).
    std::function<void()> before;
    // An empty function is skipped, so each case fills in only one of the two.
    std::function<void()> after;
    int children; // what the proxy of "Osc" lists in the end: its two real children
};

TEST_F(RemoteObjectCycleTest, AChildThatIsTheObjectOrAnAncestorIsRefusedAndEveryProxyIsFreedAtClose)
{
    const int64_t root = TestInstrument::ObjectServiceHandlers::kRootId;
    const CycleCase cases[] = {
        {"the digest lists the object itself", [this] { EditDigest(osc, [this](auto& d) { d.add_child_id(osc); }); },
         {}, 2},
        {"the digest lists the parent", [this] { EditDigest(osc, [this](auto& d) { d.add_child_id(synth); }); }, {},
         2},
        {"the digest lists the root", [&] { EditDigest(osc, [&](auto& d) { d.add_child_id(root); }); }, {}, 2},
        {"a child lists its parent without naming it as an ancestor",
         [this]
         {
             // Here the cycle is Osc, Pitch, Osc. With its parent ids cleared, Pitch's digest
             // gives no hint that Osc is above it, so the refusal cannot rest on what that digest
             // says.
             EditDigest(pitch,
                        [this](auto& d)
                        {
                            d.clear_parent_id();
                            d.add_child_id(osc);
                        });
         },
         {}, 2},
        {"a notification adds the object and its parent", {},
         [this] { instrument.Publish(ChildAdded(osc, {osc, synth})); }, 2},
        {"a notification changes a child to the parent", {},
         [this] { instrument.Publish(ChildChanged(osc, 0, synth, pitch)); }, 2},
    };
    for(const CycleCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case ends by closing the client, so the following one has to connect again.
        if(!client.IsConnected())
        {
            ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()),
                      Orvane::Client::Connected);
        }
        // The digest must be changed before the lookup below, which would otherwise build the
        // proxy from the real one.
        if(c.before)
            c.before();
        {
            // The inner block ends the test's own reference before the close. The count afterwards
            // then includes only proxies that hold on to each other.
            boost::intrusive_ptr<Orvane::Object> oscProxy = client.GetObjectFromDirectory((uint64_t) osc);
            ASSERT_TRUE(oscProxy);
            ASSERT_NE(oscProxy->GetParentObject(), nullptr); // the parent looked up, as the application does
            // The child proxies must exist before the notification arrives, so that it meets a
            // list already in use.
            WalkChildren(*oscProxy);
            if(c.after)
            {
                c.after();
                // The second walk must not start before the client has handled the notification,
                // or it would see the old list.
                Sync();
                WalkChildren(*oscProxy);
            }
            EXPECT_EQ(oscProxy->GetNumChildObjects(), c.children);
            std::printf("%s: %zu proxies alive while held\n", c.name, client.CountLiveProxies());
        }
        client.Close();
        const size_t left = client.CountLiveProxies();
        std::printf("%s: %zu proxies alive after the close\n", c.name, left);
        EXPECT_EQ(left, 0u);
        // Back to the real digests, so that no case inherits the false child list of an earlier
        // one.
        for(const int64_t id : {synth, osc, pitch})
            tree.OverrideDigest(id, std::nullopt);
    }
}

} // namespace
} // namespace ClientTest
