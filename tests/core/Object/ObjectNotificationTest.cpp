/*
 * Checks how an Object tells its listeners about changes, and that its listener list stays whole
 * when it is edited meanwhile. RecordingListener writes each callback as a line of text to a
 * shared log, and its onCall hook lets a test remove, add, delete or throw from inside a callback.
 * The Context counts the running notifications and holds the set of objects whose lists still need
 * compacting. The tests read both to see that the clean-up waits for the outermost notification
 * and leaves nothing behind.
 */
#include "Object/Context.h"
#include "Object/Object.h"

#include "ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using ObjectTest::RecordingListener;
using ObjectTest::TestObject;
using Orvane::Context;
using Orvane::Object;
using Strings = std::vector<std::string>;

TEST(ObjectNotification, EveryNotificationReachesItsCallbackWithItsArguments)
{
    Strings log;
    RecordingListener listener("L", log);
    Context context;
    TestObject object(context, "Obj");
    TestObject child(context, "Kid");
    object.AddListener(&listener);

    // Each case pairs a notification with the one line it must log. The deletion has to stay last:
    // it empties the listener list, and a case after it would log nothing.
    const struct
    {
        std::function<void()> notify;
        const char* expected;
    } cases[] = {
        {[&] { object.NotifyObjectEnablementChanged(); }, "L ObjectEnablementChanged Obj"},
        {[&] { object.NotifyObjectRenamed(); }, "L ObjectRenamed Obj"},
        {[&] { object.NotifyObjectValueAboutToChange(); }, "L ObjectValueAboutToChange Obj"},
        {[&] { object.NotifyObjectValueChanged(Object::UserEdit); }, "L ObjectValueChanged Obj 0"},
        {[&] { object.NotifyObjectValueChanged(Object::Internal); }, "L ObjectValueChanged Obj 2"},
        {[&] { object.NotifyObjectValueDescriptorReassigned(); }, "L ObjectValueDescriptorReassigned Obj"},
        {[&] { object.NotifyObjectInfoChanged(); }, "L ObjectInfoChanged Obj"},
        {[&] { object.NotifyObjectDatabaseIdChanged(); }, "L ObjectDatabaseIdChanged Obj"},
        {[&] { object.NotifyObjectRecallStarted(); }, "L ObjectRecallStarted Obj"},
        {[&] { object.NotifyObjectRecallCompleted(); }, "L ObjectRecallCompleted Obj"},
        {[&] { object.NotifyChildAboutToChange(3, &child); }, "L ChildAboutToChange Obj 3 Kid"},
        {[&] { object.NotifyChildChanged(4, nullptr); }, "L ChildChanged Obj 4 null"},
        {[&] { object.NotifyChildAdded(1, 2); }, "L ChildAdded Obj 1 2"},
        {[&] { object.NotifyChildRemoved(5, 6); }, "L ChildRemoved Obj 5 6"},
        {[&] {
             // The recorder writes the order's numbers without separators, so {2, 0, 1} appears as
             // 201.
             object.NotifyChildRearranged({2, 0, 1});
         },
         "L ChildRearranged Obj 201"},
        {[&] { object.NotifyObjectDeleted(); }, "L ObjectDeleted Obj"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        log.clear();
        c.notify();
        EXPECT_EQ(log, Strings{c.expected});
    }

    log.clear();
    object.NotifyObjectRenamed(); // the deletion notice removed every listener
    EXPECT_TRUE(log.empty());
}

TEST(ObjectNotification, RenamingToTheCurrentNameSendsNothing)
{
    Strings log;
    RecordingListener listener("L", log);
    Context context;
    TestObject object(context, "Name");
    object.AddListener(&listener);

    object.SetName("Name");
    EXPECT_TRUE(log.empty());
    object.SetName("Other");
    EXPECT_STREQ(object.GetName(), "Other");
    EXPECT_EQ(log, Strings{"L ObjectRenamed Other"});
}

TEST(ObjectNotification, ListenersAreListedOnceAndUnknownRemovalsDoNothing)
{
    Strings log;
    RecordingListener a("A", log), b("B", log);
    Context context;
    TestObject object(context, "Obj");

    object.RemoveListener(&a); // no list yet
    object.AddListener(&a);
    object.AddListener(&a);
    object.AddListener(nullptr);
    object.RemoveListener(&b);
    object.RemoveListener(nullptr);
    object.NotifyObjectRenamed();
    // The single line covers all the calls above: the second add of `a` made no second entry, the
    // null pointer was not listed, and removing the unlisted `b` left `a` in place.
    EXPECT_EQ(log, Strings{"A ObjectRenamed Obj"});
}

TEST(ObjectNotification, ListenersRemovedDuringANotificationAreNotCalledAndLeaveNoGapAfterIt)
{
    Strings log;
    RecordingListener a("A", log), b("B", log), c("C", log), d("D", log);
    Context context;
    TestObject object(context, "Obj");
    for(RecordingListener* l : {&a, &b, &c, &d})
        object.AddListener(l);

    bool waitingDuringNotification = false;
    // The hooks rely on the order of the list. `a` runs first and removes `c` before its turn, `b`
    // removes itself while it is being called, and `d` runs last and sees whether the object is
    // waiting for clean-up. So `c` is missing from the log, while `b` still has its line.
    a.onCall = [&](Object*) { object.RemoveListener(&c); }; // a later listener
    b.onCall = [&](Object*) { object.RemoveListener(&b); }; // itself
    d.onCall = [&](Object*)
    { waitingDuringNotification = context.GetObjectsWaitingForListenerCleanup().count(&object); };

    object.NotifyObjectRenamed();
    EXPECT_EQ(log, (Strings{"A ObjectRenamed Obj", "B ObjectRenamed Obj", "D ObjectRenamed Obj"}));
    EXPECT_TRUE(waitingDuringNotification);
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());
    EXPECT_EQ(context.GetNumActiveNotifications(), 0);

    // The compacted list keeps the order of the rest; a removed listener may come back and is listed once.
    log.clear();
    a.onCall = nullptr;
    d.onCall = nullptr;
    object.AddListener(&b);
    object.AddListener(&b);
    object.NotifyObjectRenamed();
    // `b` comes back at the end of the list, not in its old place between `a` and `d`.
    EXPECT_EQ(log, (Strings{"A ObjectRenamed Obj", "D ObjectRenamed Obj", "B ObjectRenamed Obj"}));
}

TEST(ObjectNotification, ListenerAddedDuringANotificationHearsOnlyTheNextOne)
{
    Strings log;
    RecordingListener a("A", log), late("Late", log);
    Context context;
    TestObject object(context, "Obj");
    object.AddListener(&a);
    a.onCall = [&](Object*) { object.AddListener(&late); };

    // `late` joins the list while this notification runs, but the round covers only the listeners
    // present when it began. The next notification reaches both, in the order they were added.
    object.NotifyObjectRenamed();
    EXPECT_EQ(log, Strings{"A ObjectRenamed Obj"});
    log.clear();
    object.NotifyObjectInfoChanged();
    EXPECT_EQ(log, (Strings{"A ObjectInfoChanged Obj", "Late ObjectInfoChanged Obj"}));
}

TEST(ObjectNotification, RemovalsInNestedNotificationsAreCompactedWhenTheOutermostEnds)
{
    Strings log;
    RecordingListener x1("X1", log), y1("Y1", log), y2("Y2", log);
    Context context;
    TestObject outer(context, "X");
    TestObject inner(context, "Y");
    outer.AddListener(&x1);
    inner.AddListener(&y1);
    inner.AddListener(&y2);

    size_t waitingAfterInner = 0;
    int activeAfterInner = -1;
    // Each object loses a listener during its own notification. `x1` leaves the outer object
    // first, which makes that object wait; the nested notification then raises the count to 2, and
    // `y1` leaves the inner object, which waits as well.
    y1.onCall = [&](Object*) { inner.RemoveListener(&y1); };
    x1.onCall = [&](Object*)
    {
        outer.RemoveListener(&x1);
        inner.NotifyObjectRenamed(); // nested, under the same bookkeeping
        // The nested notification has ended here and the count is back to 1. Compacting now would
        // change the outer object's list while its notification is still going through it, so both
        // objects stay in the set.
        waitingAfterInner = context.GetObjectsWaitingForListenerCleanup().size();
        activeAfterInner = context.GetNumActiveNotifications();
    };

    outer.NotifyObjectRenamed();
    EXPECT_EQ(log, (Strings{"X1 ObjectRenamed X", "Y1 ObjectRenamed Y", "Y2 ObjectRenamed Y"}));
    EXPECT_EQ(waitingAfterInner, 2u); // both objects wait for the outer notification to end
    EXPECT_EQ(activeAfterInner, 1);
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());

    log.clear();
    outer.NotifyObjectRenamed();
    inner.NotifyObjectRenamed();
    // The outer object has no listener left and the inner one has only `y2`, so the two calls give
    // one line.
    EXPECT_EQ(log, Strings{"Y2 ObjectRenamed Y"});
}

TEST(ObjectNotification, GlobalListenerHearsFlaggedObjectsAfterTheirOwnListeners)
{
    Strings log;
    RecordingListener own("Own", log), global("Global", log);
    Context context;
    context.SetGlobalListener(&global);
    TestObject flagged(context, "Flagged");
    TestObject unflagged(context, "Unflagged");
    flagged.SetNotifiesGlobalListener(true);
    flagged.AddListener(&own);
    unflagged.AddListener(&own);

    flagged.NotifyChildAdded(0, 1);
    unflagged.NotifyChildAdded(0, 1);
    // Both objects have the same listener, but only the flagged one also reaches the global
    // listener, and its own listener comes first.
    EXPECT_EQ(log,
              (Strings{"Own ChildAdded Flagged 0 1", "Global ChildAdded Flagged 0 1", "Own ChildAdded Unflagged 0 1"}));

    log.clear();
    TestObject lonely(context, "Lonely"); // no listener list at all
    lonely.SetNotifiesGlobalListener(true);
    // The global listener has to be reached even when the object has no listeners of its own to go
    // through.
    lonely.NotifyObjectRenamed();
    context.SetGlobalListener(nullptr);
    flagged.NotifyObjectRenamed();
    EXPECT_EQ(log, (Strings{"Global ObjectRenamed Lonely", "Own ObjectRenamed Flagged"}));
}

TEST(ObjectNotification, RearrangementOrderIsCopiedBeforeListenersRun)
{
    Strings log;
    RecordingListener first("First", log), second("Second", log);
    Context context;
    TestObject object(context, "Obj");
    object.AddListener(&first);
    object.AddListener(&second);
    std::vector<int> order{2, 0, 1};
    // The caller's vector is passed in and overwritten by the first listener. Without a copy made
    // beforehand, the second listener would log 99 instead of 201.
    first.onCall = [&](Object*) { order.assign({9, 9}); };

    object.NotifyChildRearranged(order);
    // The hook writes to `order`, which is destroyed before `object`. The destructor of `object`
    // sends ObjectDeleted to its listeners, so the hook has to be gone by then.
    first.onCall = nullptr;
    EXPECT_EQ(log, (Strings{"First ChildRearranged Obj 201", "Second ChildRearranged Obj 201"}));
}

TEST(ObjectNotification, ObjectDestroyedDuringAnotherObjectsNotificationLeavesTheCleanupSet)
{
    Strings log;
    RecordingListener trigger("Trigger", log), watcher("Watcher", log);
    Context context;
    TestObject object(context, "Obj");
    auto* doomed = new TestObject(context, "Doomed");
    doomed->AddListener(&watcher);
    object.AddListener(&trigger);

    bool doomedWaitedBeforeDestruction = false;
    bool setEmptyAfterDestruction = false;
    // The steps in the hook depend on their order: the removal puts `doomed` into the clean-up
    // set, and its destructor must then take it out. Otherwise the set would keep a dangling
    // pointer until the outer notification ends.
    trigger.onCall = [&](Object*)
    {
        doomed->RemoveListener(&watcher); // queued for clean-up: a notification is running
        doomedWaitedBeforeDestruction = context.GetObjectsWaitingForListenerCleanup().count(doomed) == 1;
        delete doomed;
        setEmptyAfterDestruction = context.GetObjectsWaitingForListenerCleanup().empty();
    };
    object.NotifyObjectRenamed(); // the clean-up at its end must not touch the destroyed object
    // `object` sends ObjectDeleted from its destructor at the end of the test. If the hook still
    // ran then, it would use and delete `doomed` a second time.
    trigger.onCall = nullptr;
    EXPECT_TRUE(doomedWaitedBeforeDestruction);
    EXPECT_TRUE(setEmptyAfterDestruction);
    EXPECT_EQ(log, Strings{"Trigger ObjectRenamed Obj"}); // the watcher was removed before the deletion
}

TEST(ObjectNotification, DeletionDuringANotificationStillTellsTheDyingObjectsListeners)
{
    Strings log;
    RecordingListener trigger("Trigger", log), watcher("Watcher", log);
    Context context;
    TestObject object(context, "Obj");
    auto* doomed = new TestObject(context, "Doomed");
    doomed->AddListener(&watcher);
    object.AddListener(&trigger);
    // Unlike in the test before, the watcher is still listed when `doomed` is deleted, so it has
    // to hear of the deletion although another object's notification is running.
    trigger.onCall = [&](Object*)
    {
        delete doomed;
        doomed = nullptr;
    };
    object.NotifyObjectRenamed();
    trigger.onCall = nullptr;
    // The recorder logs before it runs its hook, so the trigger's line comes ahead of the deletion
    // that the hook causes.
    EXPECT_EQ(log, (Strings{"Trigger ObjectRenamed Obj", "Watcher ObjectDeleted Doomed"}));
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());
}

TEST(ObjectNotification, ListenerThatThrowsLeavesTheBookkeepingBalanced)
{
    Strings log;
    RecordingListener thrower("Thrower", log), other("Other", log);
    Context context;
    TestObject object(context, "Obj");
    object.AddListener(&thrower);
    object.AddListener(&other);
    // The removal leaves work for the clean-up, and the exception then skips the normal end of the
    // notification. The count and the clean-up set therefore have to be put right while the stack
    // unwinds.
    thrower.onCall = [&](Object*)
    {
        object.RemoveListener(&other);
        throw std::runtime_error("listener failed");
    };

    EXPECT_THROW(object.NotifyObjectRenamed(), std::runtime_error);
    EXPECT_EQ(context.GetNumActiveNotifications(), 0);
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());

    // The mutex was released and removals erase at once again.
    log.clear();
    thrower.onCall = nullptr;
    object.RemoveListener(&thrower);
    object.AddListener(&other);
    object.NotifyObjectRenamed();
    // One line shows that `other` was added back as a single entry, and that removing `thrower`
    // outside a notification took effect at once.
    EXPECT_EQ(log, Strings{"Other ObjectRenamed Obj"});
}

namespace
{
/** Counts its calls; safe to call from several threads. */
struct CountingListener : Object::Listener
{
    std::atomic<int> calls{0};
    void ObjectRenamed(Object*) override { ++calls; }
};
} // namespace

TEST(ObjectNotification, ThreadsNotifyingAndEditingListenersOfOneContextKeepTheListsWhole)
{
    CountingListener steady;
    // The listeners are declared before the context and the objects, so they are destroyed after
    // them and no list can point to a dead listener.
    std::vector<CountingListener> transient(8);
    Context context;
    TestObject first(context, "First"), second(context, "Second");
    first.AddListener(&steady);
    second.AddListener(&steady);

    constexpr int rounds = 2000;
    auto notifier = [&](TestObject& object)
    {
        for(int i = 0; i < rounds; ++i)
            object.NotifyObjectRenamed();
    };
    std::thread a(notifier, std::ref(first)), b(notifier, std::ref(second));
    std::thread editor(
        [&]
        {
            for(int i = 0; i < rounds; ++i)
            {
                // The editor goes through the eight listeners in turn, so round 8 uses the first
                // one again. Each is taken out of both objects before the next is added, which
                // keeps the lists changing while the other two threads notify.
                CountingListener& l = transient[size_t(i) % transient.size()];
                first.AddListener(&l);
                second.AddListener(&l);
                first.RemoveListener(&l);
                second.RemoveListener(&l);
            }
        });
    a.join();
    b.join();
    editor.join();

    // The steady listener is never removed, so the count must be exact: 2000 calls from each
    // object, 4000 in all. A skipped or doubled entry during an edit would change it. The
    // transient listeners' counts depend on timing and are not checked here.
    EXPECT_EQ(steady.calls.load(), 2 * rounds);
    EXPECT_EQ(context.GetNumActiveNotifications(), 0);
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());

    // Only the steady listener is left, once per object, with no empty entries.
    steady.calls = 0;
    for(auto& l : transient)
        l.calls = 0;
    first.NotifyObjectRenamed();
    second.NotifyObjectRenamed();
    EXPECT_EQ(steady.calls.load(), 2);
    for(auto& l : transient)
        EXPECT_EQ(l.calls.load(), 0);
}
