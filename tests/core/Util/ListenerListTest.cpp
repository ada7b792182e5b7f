/*
 * Checks that a listener list stays consistent when it is edited during a notification, by the
 * listeners themselves, by nested notifications or by another thread. Each test compares a string
 * of listener names in call order. The rules that emerge are that a removal takes effect at once,
 * leaving a nulled entry, while an addition lies past the count taken at the start. Nulled entries
 * are closed up only when no notification is walking the array.
 */
#include "Util/ListenerList.h"
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>

using Orvane::ListenerList;

namespace
{

struct Listener
{
    std::string name;
    std::function<void(Listener&)> onCall = [](Listener&) {};
    int calls = 0;

    void Called()
    {
        ++calls;
        onCall(*this);
    }
};

using List = ListenerList<Listener>;

// The name is noted before the callback runs, so a listener that removes itself still appears in
// the order.
std::string Notify(List& list)
{
    std::string order;
    list.Notify(
        [&](Listener* listener)
        {
            order += listener->name;
            listener->Called();
        });
    return order;
}

} // namespace

TEST(ListenerList, ListsEachListenerOnceAndCallsInOrder)
{
    List list;
    EXPECT_EQ(Notify(list), "");

    Listener a{"a"}, b{"b"};
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);
    // A null listener is ignored; were it listed, the lambda in Notify would dereference it.
    list.Add(nullptr);
    EXPECT_EQ(Notify(list), "ab");

    list.Remove(&a);
    list.Remove(&a);
    EXPECT_EQ(Notify(list), "b");
}

TEST(ListenerList, ListenerRemovingItselfIsNotCalledAgainAndLeavesNoGap)
{
    List list;
    Listener a{"a"}, b{"b"}, c{"c"};
    b.onCall = [&](Listener& self) { list.Remove(&self); };
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);

    EXPECT_EQ(Notify(list), "abc");
    EXPECT_EQ(Notify(list), "ac");
    // The nulled entry is gone: b can be listed again, once, at the end.
    list.Add(&b);
    list.Add(&b);
    b.onCall = [](Listener&) {};
    EXPECT_EQ(Notify(list), "acb");
}

TEST(ListenerList, ListenerRemovedByAnEarlierOneIsSkippedInTheSameNotification)
{
    List list;
    Listener a{"a"}, b{"b"}, c{"c"};
    a.onCall = [&](Listener&) { list.Remove(&c); };
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    // The count at the start was three, yet c's entry is null by the time the walk gets there.
    EXPECT_EQ(Notify(list), "ab");
    EXPECT_EQ(c.calls, 0);
}

TEST(ListenerList, ListenerAddedDuringANotificationIsCalledByTheNextOne)
{
    List list;
    Listener a{"a"}, late{"L"};
    a.onCall = [&](Listener&) { list.Add(&late); };
    list.Add(&a);
    EXPECT_EQ(Notify(list), "a");
    // The callback adds the late listener again here; the duplicate is ignored, so it is called
    // once.
    EXPECT_EQ(Notify(list), "aL");
}

TEST(ListenerList, ListenerRemovedAndAddedAgainDuringANotificationStaysListedOnce)
{
    List list;
    Listener a{"a"}, b{"b"};
    a.onCall = [&](Listener&)
    {
        list.Remove(&b);
        list.Add(&b);
    };
    list.Add(&a);
    list.Add(&b);
    EXPECT_EQ(Notify(list), "a"); // b's old place is skipped; its new one lies past the count at the start
    a.onCall = [](Listener&) {};
    EXPECT_EQ(Notify(list), "ab");
}

TEST(ListenerList, NestedNotificationsCompactOnlyWhenTheOutermostEnds)
{
    List list;
    Listener a{"a"}, b{"b"}, c{"c"};
    std::string inner;
    int depth = 0;
    a.onCall = [&](Listener&)
    {
        // Only a's first call edits the list; the inner notification calls a again, which must
        // return or it would recurse without end.
        if(depth++ > 0)
            return;
        list.Remove(&b);
        inner = Notify(list); // walks the same array, b's entry nulled
        list.Remove(&a);
    };
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);

    // The outer walk calls a, whose callback runs the inner walk (a, then c) and then removes a.
    // It goes on over b's null to c. Had the inner walk closed the gap, c would have moved to b's
    // place and the outer positions would no longer fit.
    EXPECT_EQ(Notify(list), "ac");
    EXPECT_EQ(inner, "ac");
    EXPECT_EQ(Notify(list), "c");
}

TEST(ListenerList, NotifiesWithTheLockReleasedSoOtherThreadsMayEditTheList)
{
    List list;
    Listener a{"a"}, b{"b"}, added{"N"};
    a.onCall = [&](Listener&)
    {
        // Blocks until another thread has edited the list: a deadlock if the mutex were held here.
        std::thread editor(
            [&]
            {
                list.Remove(&b);
                list.Add(&added);
                // This notification ends while the outer one is still walking, so it must not
                // compact the array either.
                list.Notify([](Listener*) {});
            });
        editor.join();
    };
    list.Add(&a);
    list.Add(&b);
    EXPECT_EQ(Notify(list), "a");
    a.onCall = [](Listener&) {};
    EXPECT_EQ(Notify(list), "aN");
}

TEST(ListenerList, ListenerThatThrowsLeavesTheListUsable)
{
    List list;
    Listener a{"a"}, b{"b"};
    a.onCall = [&](Listener& self)
    {
        list.Remove(&self);
        throw std::runtime_error("listener failed");
    };
    list.Add(&a);
    list.Add(&b);
    // The exception leaves through the notification, which must still undo its own state on the
    // way out, for the removed entry to be dropped and the next call to work.
    EXPECT_THROW(Notify(list), std::runtime_error);
    EXPECT_EQ(Notify(list), "b");
}
