/*
 * Checks that a ClientObjectListener keeps one reference to the object it watches and gives it up
 * when it moves to another object, is destroyed or hears of a deletion. The test objects count
 * their references and the RemoveListener calls they get, so the tests can tell a proper
 * unregistering from a mere release.
 */
#include "Object/ClientObjectListener.h"
#include "Object/Context.h"

#include "ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using ObjectTest::TestObject;
using Orvane::ClientObjectListener;
using Orvane::Context;
using Orvane::Object;

namespace
{
/** A watching listener that records renames of the objects it hears. */
class RenameWatcher : public ClientObjectListener
{
public:
    std::vector<std::string> renamed;
    void ObjectRenamed(Object* object) override { renamed.emplace_back(object->GetName()); }
};

/** A proxy-like object: counted, so the watcher's reference is visible. */
std::unique_ptr<TestObject> MakeCounted(Context& context, const char* name)
{
    auto object = std::make_unique<TestObject>(context, name);
    object->countsReferences = true;
    return object;
}
} // namespace

TEST(ClientObjectListener, MovesItsRegistrationAndReferenceToTheNewObject)
{
    Context context;
    auto first = MakeCounted(context, "First");
    auto second = MakeCounted(context, "Second");
    {
        // The inner block destroys the watcher while both objects still live, so the checks after
        // it see what its destructor did.
        RenameWatcher watcher;
        watcher.UpdateListenedObject(first.get(), false);
        EXPECT_EQ(first->GetObjectReferenceCount(), 1);

        watcher.UpdateListenedObject(first.get(), false); // the same object again
        EXPECT_EQ(first->GetObjectReferenceCount(), 1);
        // A remove followed by a new add would also leave the count at 1; the zero shows that
        // naming the same object again does neither.
        EXPECT_EQ(first->removeListenerCalls, 0);

        watcher.UpdateListenedObject(second.get(), false);
        EXPECT_EQ(first->GetObjectReferenceCount(), 0);
        EXPECT_EQ(first->removeListenerCalls, 1);
        EXPECT_EQ(second->GetObjectReferenceCount(), 1);
        EXPECT_EQ(watcher.GetListenedObject().get(), second.get());

        // Both objects are renamed but only the second name is recorded, so the registration moved
        // along with the reference.
        first->SetName("First renamed");
        second->SetName("Second renamed");
        EXPECT_EQ(watcher.renamed, std::vector<std::string>{"Second renamed"});
    }
    // The destructor unregistered and released.
    EXPECT_EQ(second->GetObjectReferenceCount(), 0);
    EXPECT_EQ(second->removeListenerCalls, 1);
    second->SetName("Again"); // would reach a destroyed listener if it were still listed
}

TEST(ClientObjectListener, DropsADeletedObjectWithoutUnregisteringFromIt)
{
    Context context;
    RenameWatcher watcher;
    auto dying = MakeCounted(context, "Dying");
    watcher.UpdateListenedObject(dying.get(), false);
    EXPECT_EQ(dying->GetObjectReferenceCount(), 1);

    dying->NotifyObjectDeleted();
    EXPECT_EQ(watcher.GetListenedObject(), nullptr);
    // The reference is released, from 1 to 0, but RemoveListener is not called on the dying
    // object.
    EXPECT_EQ(dying->removeListenerCalls, 0);
    EXPECT_EQ(dying->GetObjectReferenceCount(), 0);

    // Clearing an empty watcher does nothing.
    watcher.UpdateListenedObject(nullptr, false);
    EXPECT_EQ(watcher.GetListenedObject(), nullptr);
}

TEST(ClientObjectListener, ObjectDeletedDropsTheWatchedObjectWhicheverObjectIsNamed)
{
    Context context;
    RenameWatcher watcher;
    auto watched = MakeCounted(context, "Watched");
    TestObject other(context, "Other");
    watcher.UpdateListenedObject(watched.get(), false);

    // The argument is not compared with the watched object: `other` was never watched, yet
    // `watched` is dropped. As nothing unregisters from `watched`, the watcher has to outlive it,
    // which the order of declaration ensures.
    watcher.ObjectDeleted(&other);
    EXPECT_EQ(watcher.GetListenedObject(), nullptr);
    EXPECT_EQ(watched->removeListenerCalls, 0);
    EXPECT_EQ(watched->GetObjectReferenceCount(), 0);
}
