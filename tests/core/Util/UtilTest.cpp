/*
 * Exercises the core utilities in turn: listener list, change broadcaster, shutdown registry,
 * sparse set, vector helper, byte count text, clock, pitch conversion and uuids. Value checks
 * mostly run as tables, with SCOPED_TRACE naming the row that failed. The threading tests steer
 * their threads with atomics, and those that could deadlock keep their state on the heap and leave
 * it to detached threads. Deleting all registered singletons happens in a child process, and the
 * sparse set is tested for two integer widths, partly against a std::set.
 */
#include "Util/ChangeBroadcaster.h"
#include "Util/DeletedAtShutdown.h"
#include "Util/ListenerList.h"
#include "Util/PitchUtil.h"
#include "Util/ProtobufUtil.h"
#include "Util/STLHelper.h"
#include "Util/SparseSet.h"
#include "Util/StringUtil.h"
#include "Util/TimeUtil.h"
#include "Util/UuidUtil.h"
#include "Util/VelkUuid.h"

#include <google/protobuf/repeated_field.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Orvane::ListenerList;

namespace
{

// A listener whose behaviour each test sets through onCall, so that it can remove, add, throw or
// delete in the middle of a notification. It is an aggregate: Listener a{"a"} sets the name and
// leaves the other members at their defaults.
struct Listener
{
    std::string name;
    std::function<void(Listener&)> onCall = [](Listener&) {};
    // Not atomic: tests in which two threads may be inside one listener call onCall directly
    // instead of Called().
    int calls = 0;

    // The count goes up first, so a call whose onCall throws is counted as well.
    void Called()
    {
        ++calls;
        onCall(*this);
    }
};

using List = ListenerList<Listener>;

// Returns the names in the order of the calls, so one string shows who was called, how often and
// when. Each call builds its own string, so a nested Notify made from onCall reports its own walk
// alone.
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

// Adding a, b, a and nullptr gives "ab": a repeated listener keeps its first place and a null
// pointer is not listed. Removing a listener that is no longer there does nothing.
TEST(ListenerList, ListsEachListenerOnceAndCallsInOrder)
{
    List list;
    EXPECT_EQ(Notify(list), "");

    Listener a{"a"}, b{"b"};
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);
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

    // c is still reached although b left during the walk: entries must not shift under a running
    // walk, or c would move into b's place and be jumped over.
    EXPECT_EQ(Notify(list), "abc");
    EXPECT_EQ(Notify(list), "ac");
    // The nulled entry is gone: b can be listed again, once, at the end.
    list.Add(&b);
    list.Add(&b);
    b.onCall = [](Listener&) {};
    EXPECT_EQ(Notify(list), "acb");
}

// A removal takes effect at once, because the caller may free the listener as soon as Remove
// returns. A walk over a copy of the list taken at the start would still call c and fail here.
TEST(ListenerList, ListenerRemovedByAnEarlierOneIsSkippedInTheSameNotification)
{
    List list;
    Listener a{"a"}, b{"b"}, c{"c"};
    a.onCall = [&](Listener&) { list.Remove(&c); };
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    EXPECT_EQ(Notify(list), "ab");
    EXPECT_EQ(c.calls, 0);
}

// A walk covers the entries counted at its start, and late is appended behind them. In the second
// walk a adds late again, which changes nothing because it is already listed.
TEST(ListenerList, ListenerAddedDuringANotificationIsCalledByTheNextOne)
{
    List list;
    Listener a{"a"}, late{"L"};
    a.onCall = [&](Listener&) { list.Add(&late); };
    list.Add(&a);
    EXPECT_EQ(Notify(list), "a");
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
    // Without this, a would move b behind the starting count again and the next result would be
    // "a" once more.
    a.onCall = [](Listener&) {};
    EXPECT_EQ(Notify(list), "ab");
}

// If the inner walk compacted the array when it ended, [a, null, c] would become [a, c] under the
// outer walk, whose count of three from its start would then reach past the end.
TEST(ListenerList, NestedNotificationsCompactOnlyWhenTheOutermostEnds)
{
    List list;
    Listener a{"a"}, b{"b"}, c{"c"};
    std::string inner;
    int depth = 0;
    a.onCall = [&](Listener&)
    {
        // The outermost call sees 0 and goes on. The call that the inner walk makes sees 1 and
        // returns, or the notifications would nest without end.
        if(depth++ > 0)
            return;
        list.Remove(&b);
        inner = Notify(list); // walks the same array, b's entry nulled
        // The inner walk is over but the outer one is still inside a, so this entry too may only
        // be nulled for now.
        list.Remove(&a);
    };
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);

    EXPECT_EQ(Notify(list), "ac");
    EXPECT_EQ(inner, "ac");
    EXPECT_EQ(Notify(list), "c");
}

// The editor's Remove(&b) need not wait, since a is the listener being called. Back in the first
// walk b is skipped and added lies past the starting count, which gives "a"; the next walk gives
// "aN".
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
                // The callback is empty on purpose: calling a from here would start one more
                // editor thread, which would call a again, and so on.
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

// The exception leaves through Notify, so the list must close its walk on that path too. The next
// notification reaches b, and not a, which had removed itself before throwing.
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
    EXPECT_THROW(Notify(list), std::runtime_error);
    EXPECT_EQ(Notify(list), "b");
}

// Once Remove has returned the caller may free the listener, so it must not return while another
// thread is still inside it. The flags fix the order: the notifier enters the listener and is held
// there until mayReturn, and the removal starts in between.
TEST(ListenerList, RemovalOnAnotherThreadWaitsForTheCallInProgress)
{
    List list;
    Listener a{"a"};
    std::atomic<bool> entered{false}, mayReturn{false}, returned{false}, removed{false};
    a.onCall = [&](Listener&)
    {
        entered = true;
        while(!mayReturn)
            std::this_thread::yield();
        returned = true;
    };
    list.Add(&a);
    std::thread notifier([&] { list.Notify([](Listener* listener) { listener->Called(); }); });
    while(!entered)
        std::this_thread::yield();

    // A plain bool is enough: the remover writes it, and it is read after remover.join(), which
    // orders the two.
    bool returnedWhenRemoved = false;
    std::thread remover(
        [&]
        {
            // returned is sampled straight after Remove. It is the last thing the listener sets,
            // so true shows that the call had come to its end.
            list.Remove(&a);
            returnedWhenRemoved = returned;
            removed = true;
        });
    // Gives a Remove that does not wait the time to return and set removed. If the remover starts
    // late, the check below proves less, but it cannot fail a list that waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // EXPECT and not ASSERT: leaving the test here would destroy two joinable threads, which calls
    // std::terminate.
    EXPECT_FALSE(removed) << "Remove returned while the listener was still being called";
    mayReturn = true;
    remover.join();
    notifier.join();
    EXPECT_TRUE(returnedWhenRemoved);
    EXPECT_EQ(Notify(list), "");
}

TEST(ListenerList, ThreadsRemovingListenersNeverSeeThemCalledOrStillRunningAfterRemovalReturns)
{
    // Listeners are added, removed and retired on two threads while another notifies without pause; a retired
    // listener stands for one that has been freed. The probes outlive the test's threads, so that a call of a
    // retired probe is counted instead of touching freed memory.
    struct Probe
    {
        std::atomic<bool> retired{false};
        std::atomic<int> callsRunning{0};
    };
    constexpr int rounds = 2000;
    // Sized once and never grown: atomics can be neither copied nor moved, and the list holds
    // pointers to these elements.
    std::vector<Probe> firstProbes(rounds), secondProbes(rounds);
    ListenerList<Probe> list;
    std::atomic<bool> done{false};
    std::atomic<int> callsOfRetired{0}, runningAfterRemoval{0}, calls{0}, removalsDuringACall{0};
    std::thread notifier(
        [&]
        {
            while(!done)
                list.Notify(
                    [&](Probe* probe)
                    {
                        // callsRunning goes up before retired is first read and comes down after
                        // the second read, so it covers the whole time in which the probe is in
                        // use.
                        ++probe->callsRunning;
                        if(probe->retired)
                            ++callsOfRetired;
                        ++calls;
                        // The yields stretch each call, so that more removals on the other threads
                        // fall inside one.
                        for(int i = 0; i < 3; ++i)
                            std::this_thread::yield();
                        if(probe->retired)
                            ++callsOfRetired; // still running after its removal returned
                        --probe->callsRunning;
                    });
        });
    // Each thread works through its own vector, so a probe is added and removed by one thread
    // alone. When Remove returns, callsRunning must be 0; the probe is then retired, and whatever
    // call still reaches it is counted in callsOfRetired.
    const auto churn = [&](std::vector<Probe>& probes)
    {
        for(int round = 0; round < rounds; ++round)
        {
            Probe& probe = probes[round];
            list.Add(&probe);
            while(probe.callsRunning == 0 && round % 4 == 0 && !done)
                std::this_thread::yield(); // every fourth round removes during a call for certain
            // Tallied only when a call is seen under way just before Remove.
            if(probe.callsRunning != 0)
                ++removalsDuringACall;
            list.Remove(&probe);
            if(probe.callsRunning != 0)
                ++runningAfterRemoval;
            probe.retired = true;
        }
    };
    // std::thread copies its arguments, which these vectors of atomics do not allow, so they are
    // passed by std::ref.
    std::thread first(churn, std::ref(firstProbes)), second(churn, std::ref(secondProbes));
    first.join();
    second.join();
    // Set only after both threads are joined: in rounds 0, 4, 8 and so on they wait for the
    // notifier to call their probe.
    done = true;
    notifier.join();
    std::printf("listener calls %d, removals while the listener was being called %d\n", calls.load(),
                removalsDuringACall.load());
    // Zero would mean that no removal met a running call, and the two checks below would have
    // proved nothing.
    EXPECT_GT(removalsDuringACall.load(), 0);
    EXPECT_EQ(runningAfterRemoval.load(), 0);
    EXPECT_EQ(callsOfRetired.load(), 0);
}

// Both threads are inside the same listener and each removes it. If each removal waited for the
// other thread's call, neither call could end, so here a removal must return although the other
// call is still running.
TEST(ListenerList, TwoThreadsInsideOneListenerThatRemovesItselfDoNotWaitForEachOther)
{
    struct Shared
    {
        List list;
        Listener listener{"s"};
        std::atomic<int> inside{0}, mostInside{0}, notificationsDone{0};
    };
    // Left to the threads when they hang, so that they never touch freed memory.
    auto* shared = new Shared;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The pointer and the deadline are captured by value, because detached threads may still run
    // this after the test function has returned.
    shared->listener.onCall = [shared, limit](Listener& self)
    {
        const int now = ++shared->inside;
        int most = shared->mostInside;
        // Raises mostInside to now if now is larger. When compare_exchange_weak fails it loads the
        // current value into most, so the condition is tested again with fresh numbers: a thread
        // with now = 1 that finds 2 stops.
        while(now > most && !shared->mostInside.compare_exchange_weak(most, now))
        {
        }
        // The wait looks at mostInside because that never falls. inside drops back to 1 when the
        // first thread leaves, and a thread that looked only then would wait until the deadline.
        while(shared->mostInside < 2 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield(); // both threads inside the call before either removes
        shared->list.Remove(&self);
        --shared->inside;
    };
    shared->list.Add(&shared->listener);
    const auto notify = [shared]
    {
        // Goes to onCall directly, since two threads in Called() would change the plain int at the
        // same time.
        shared->list.Notify([](Listener* listener) { listener->onCall(*listener); });
        ++shared->notificationsDone;
    };
    std::thread first(notify), second(notify);
    while(shared->notificationsDone < 2 && std::chrono::steady_clock::now() < limit + std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // notificationsDone rises after Notify has returned, so a count below 2 means a thread is
    // stuck. Joining it would hang the whole run, so both are detached, and shared is not deleted
    // because they still use it.
    if(shared->notificationsDone < 2)
    {
        first.detach();
        second.detach();
        FAIL() << "the two removals wait for each other";
    }
    first.join();
    second.join();
    EXPECT_EQ(shared->mostInside.load(), 2) << "the two calls never overlapped";
    EXPECT_EQ(Notify(shared->list), "");
    delete shared;
}

TEST(ListenerList, RemovalsAroundARingOfThreadsOfAnyLengthDoNotDeadlockAndAllButTheLastWait)
{
    // Thread k notifies and, inside its own listener k, removes listener k + 1 (the last thread listener 0) once
    // every thread is inside its own: each removal would wait for the next thread's call, which ends only once that
    // thread's removal has returned. The removal that would close the ring returns without waiting; every other
    // one returns only after the call it waited for.
    struct Ring
    {
        // The vectors get their full size here and keep it: the list stores pointers to the
        // listeners, and the atomics cannot be moved.
        explicit Ring(int size) : size(size), listeners((size_t) size), running((size_t) size) {}
        const int size;
        List list;
        std::vector<Listener> listeners;
        std::vector<std::atomic<bool>> running;
        std::atomic<int> inside{0}, allInsideSeen{0}, notificationsDone{0}, returnedWhileCalled{0};
    };
    // In a ring of 2 each thread waits directly for the other. Rings of 3 and 4 close only over
    // further threads, so a check that looked no further than the next thread would miss them.
    for(const int size : {2, 3, 4})
    {
        SCOPED_TRACE("a ring of " + std::to_string(size));
        // Left to the threads when they hang, so that they never touch freed memory.
        auto* ring = new Ring(size);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for(int k = 0; k < size; ++k)
        {
            // The remainder closes the ring: with size 3, threads 0, 1 and 2 remove listeners 1, 2
            // and 0.
            Listener& next = ring->listeners[(size_t) ((k + 1) % size)];
            std::atomic<bool>& nextRunning = ring->running[(size_t) ((k + 1) % size)];
            // Capturing next and nextRunning by reference binds the vector elements they refer to,
            // not the local names, so they stay valid after this pass of the loop.
            ring->listeners[(size_t) k].onCall = [ring, k, limit, &next, &nextRunning](Listener&)
            {
                // running is set before inside goes up, so once every thread is counted, every
                // flag is true. It is cleared only after Remove has returned.
                ring->running[(size_t) k] = true;
                ++ring->inside;
                // inside is never lowered, so a thread that looks late still sees the full number
                // and does not miss the moment.
                while(ring->inside < ring->size && std::chrono::steady_clock::now() < limit)
                    std::this_thread::yield();
                if(ring->inside == ring->size)
                    ++ring->allInsideSeen;
                // Take size 3 with thread 2 coming last: its removal of listener 0 returns at
                // once, with listener 0 still running. Thread 2's call then ends, which releases
                // thread 1, and the end of that call releases thread 0.
                ring->list.Remove(&next);
                if(nextRunning)
                    ++ring->returnedWhileCalled;
                ring->running[(size_t) k] = false;
            };
            ring->listeners[(size_t) k].name = std::to_string(k);
            ring->list.Add(&ring->listeners[(size_t) k]);
        }
        std::vector<std::thread> threads;
        for(int k = 0; k < size; ++k)
            threads.emplace_back(
                [ring, k]
                {
                    // Only the thread's own listener does anything; the calls of the others return at once.
                    ring->list.Notify(
                        [ring, k](Listener* listener)
                        {
                            if(listener == &ring->listeners[(size_t) k])
                                listener->onCall(*listener);
                        });
                    ++ring->notificationsDone;
                });
        // The threads may use up the whole limit while gathering, so the removals get 20 seconds
        // beyond it before they count as stuck.
        while(ring->notificationsDone < size && std::chrono::steady_clock::now() < limit + std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if(ring->notificationsDone < size)
        {
            for(std::thread& thread : threads)
                thread.detach();
            // ADD_FAILURE records the failure without leaving the test, so the remaining sizes
            // still run. The ring stays allocated for the detached threads.
            ADD_FAILURE() << "deadlock: " << size - ring->notificationsDone
                          << " threads still wait in removals, each for another";
            continue;
        }
        for(std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(ring->allInsideSeen.load(), size) << "the threads were never all inside their listeners at once";
        // Exactly one: each further early return would be a removal that came back while the
        // listener it removed was still in use.
        EXPECT_EQ(ring->returnedWhileCalled.load(), 1);
        // Each listener was removed by the thread before it in the ring, so none is left.
        EXPECT_EQ(Notify(ring->list), "");
        delete ring;
    }
}

TEST(ListenerList, AListenerRemovingItselfStillWaitsForAnotherThreadsCallThatDoesNotRemoveIt)
{
    // The listener may delete itself once its removal returns: a call of it on another thread must have ended.
    List list;
    Listener a{"a"};
    std::atomic<bool> otherEntered{false}, otherMayReturn{false}, otherReturned{false}, removed{false};
    // Set by the other thread before it notifies, so that onCall can tell which of the two roles
    // the calling thread plays.
    std::atomic<std::thread::id> otherThread{};
    bool otherReturnedWhenRemoved = false;
    a.onCall = [&](Listener& self)
    {
        if(std::this_thread::get_id() == otherThread.load())
        {
            otherEntered = true;
            while(!otherMayReturn)
                std::this_thread::yield();
            otherReturned = true;
            return;
        }
        // The thread that gets here is inside the listener itself. Remove must leave this thread's
        // own call out of its wait, or it would never return, but it still has to wait for the
        // other thread's.
        list.Remove(&self);
        otherReturnedWhenRemoved = otherReturned;
        removed = true;
    };
    list.Add(&a);
    std::thread other(
        [&]
        {
            otherThread = std::this_thread::get_id();
            list.Notify([](Listener* listener) { listener->onCall(*listener); });
        });
    while(!otherEntered)
        std::this_thread::yield();
    // Started only once the other thread is inside the listener, so that the removal is sure to
    // meet a running call.
    std::thread remover([&] { list.Notify([](Listener* listener) { listener->onCall(*listener); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(removed) << "the removal returned while another thread was inside the listener";
    otherMayReturn = true;
    remover.join();
    other.join();
    EXPECT_TRUE(otherReturnedWhenRemoved);
    EXPECT_EQ(Notify(list), "");
}

// The callback destroys the list that is walking over it. When the callback returns, no walk on
// this thread may touch the list again, neither the inner one nor the outer one around it.
TEST(ListenerList, AListDestroyedByItsOwnListenerCallsNoOneElse)
{
    struct Owner
    {
        List listeners;
    };
    // Destroyed from the outermost walk and from a nested one.
    for(const bool nested : {false, true})
    {
        SCOPED_TRACE(nested ? "nested" : "outermost");
        // Freed by killer, so there is no delete at the end of the loop body.
        auto* owner = new Owner;
        Listener first{"1"}, killer{"K"}, after{"A"};
        killer.onCall = [&](Listener&) { delete owner; };
        bool inner = false;
        first.onCall = [&](Listener&)
        {
            // inner is set before the nested walk, which calls first again; otherwise that call
            // would nest once more.
            if(nested && !inner)
            {
                inner = true;
                Notify(owner->listeners);
            }
        };
        owner->listeners.Add(&first);
        owner->listeners.Add(&killer);
        owner->listeners.Add(&after);
        // The string and the three listeners live outside owner, so they can still be read after
        // it is gone.
        std::string order;
        owner->listeners.Notify(
            [&](Listener* listener)
            {
                order += listener->name;
                listener->Called();
            });
        // In the nested case the inner walk calls first and then killer, but their names go into
        // the string of the helper Notify. The outer walk has recorded "1" and must stop there.
        EXPECT_EQ(order, nested ? "1" : "1K");
        EXPECT_EQ(killer.calls, 1);
        EXPECT_EQ(after.calls, 0);
    }
}

TEST(ListenerList, AListenerAddingWhileTheListIsDestroyedListsNothingAndLeavesNothingBehind)
{
    // A listener inside a call on another thread adds a listener once the destruction that waits for it has begun
    // (seen as the list going empty). Under LeakSanitizer a state made by such an Add shows as a leak.
    for(int round = 0; round < 300; ++round)
    {
        auto* list = new List;
        Listener adder{"a"}, added{"b"};
        std::atomic<bool> inCall{false};
        // Starts as true, so the check below also fails if Add was never reached.
        bool addedAnswer = true;
        adder.onCall = [&](Listener&)
        {
            inCall = true;
            // Each pass notifies with a callback that only notes that something is listed, so
            // adder is not entered again. When the destructor has emptied the list the callback no
            // longer runs and the loop ends. The list can still be used here because its
            // destructor waits for this call.
            for(bool listed = true; listed;)
            {
                listed = false;
                list->Notify([&](Listener*) { listed = true; });
                std::this_thread::yield();
            }
            addedAnswer = list->Add(&added);
        };
        list->Add(&adder);
        std::thread notifier([&] { Notify(*list); });
        // The list must not be deleted before adder is being called, or the destructor would have
        // no call to wait for.
        while(!inCall)
            std::this_thread::yield();
        delete list;
        // Joined before addedAnswer is read: it is a plain bool that the notifier's thread writes.
        notifier.join();
        ASSERT_FALSE(addedAnswer) << "round " << round << ": a listener was listed in a list being destroyed";
    }
}

using Orvane::ChangeBroadcaster;

namespace
{
// The using-declaration makes BroadcastChange public, so that the tests can call it from outside.
class TestBroadcaster : public ChangeBroadcaster
{
public:
    using ChangeBroadcaster::BroadcastChange;
};

// Several listeners append to one shared log, whose order is then the order of calls across all of
// them. The log is held by reference and must outlive the listeners.
class RecordingChangeListener : public ChangeBroadcaster::Listener
{
public:
    RecordingChangeListener(std::vector<int>& calls, int id) : log(calls), number(id) {}

    void ChangeBroadcasterChanged(ChangeBroadcaster* broadcaster) override
    {
        log.push_back(number);
        lastBroadcaster = broadcaster;
        // Runs last because onCall may delete the broadcaster. lastBroadcaster may then be
        // compared but not followed.
        if(onCall)
            onCall();
    }

    std::vector<int>& log;
    int number;
    ChangeBroadcaster* lastBroadcaster = nullptr;
    std::function<void()> onCall;
};
} // namespace

// The repeated add changes neither how often first is called nor its place: the log is 1, 2 and
// not 1, 2, 1.
TEST(ChangeBroadcaster, CallsEachListenerOnceInOrderWithItself)
{
    std::vector<int> calls;
    RecordingChangeListener first(calls, 1), second(calls, 2);
    TestBroadcaster broadcaster;
    broadcaster.AddChangeListener(&first);
    broadcaster.AddChangeListener(&second);
    broadcaster.AddChangeListener(&first); // already there

    broadcaster.BroadcastChange();

    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(first.lastBroadcaster, &broadcaster);
    EXPECT_EQ(second.lastBroadcaster, &broadcaster);
}

TEST(ChangeBroadcaster, RemovedListenerIsNoLongerCalled)
{
    std::vector<int> calls;
    RecordingChangeListener first(calls, 1), second(calls, 2);
    TestBroadcaster broadcaster;
    broadcaster.AddChangeListener(&first);
    broadcaster.AddChangeListener(&second);
    broadcaster.RemoveChangeListener(&first);
    broadcaster.RemoveChangeListener(&first); // not there any more

    broadcaster.BroadcastChange();

    EXPECT_EQ(calls, (std::vector<int>{2}));
}

// Unlike ListenerList::Notify, a broadcast also reaches a listener added while it runs, so one
// broadcast logs both 1 and 2.
TEST(ChangeBroadcaster, ListenerAddedDuringBroadcastIsCalledByIt)
{
    std::vector<int> calls;
    RecordingChangeListener first(calls, 1), late(calls, 2);
    TestBroadcaster broadcaster;
    first.onCall = [&] { broadcaster.AddChangeListener(&late); };
    broadcaster.AddChangeListener(&first);

    broadcaster.BroadcastChange();

    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

// BroadcastChange runs on the very object that its listener deletes. After that call returns it
// may not read a member again, so after, which is next in line, is not called.
TEST(ChangeBroadcaster, ABroadcasterDeletedByItsListenerCallsNoOneAfter)
{
    std::vector<int> calls;
    RecordingChangeListener deleter(calls, 1), after(calls, 2);
    auto* broadcaster = new TestBroadcaster;
    deleter.onCall = [&] { delete broadcaster; };
    broadcaster->AddChangeListener(&deleter);
    broadcaster->AddChangeListener(&after);

    broadcaster->BroadcastChange();

    EXPECT_EQ(calls, (std::vector<int>{1}));
}

using Orvane::DeletedAtShutdown;

namespace
{

std::string sDeleted; // tags of deleted instances, in order

// A singleton of the core library's pattern; its tag is recorded when it is deleted.
template <char Tag>
class TestSingleton : public DeletedAtShutdown
{
public:
    // alreadyInside stops recursion: if a constructor asked for its own instance it would get
    // nullptr instead of starting a second one. The pointer is stored only when construction is
    // complete.
    static TestSingleton* GetInstance()
    {
        if(_singletonInstance == nullptr && !alreadyInside)
        {
            alreadyInside = true;
            createdOnceAlready = true;
            auto* instance = new TestSingleton;
            alreadyInside = false;
            _singletonInstance = instance;
        }
        return _singletonInstance;
    }
    // Never creates an instance, so a check made after shutdown does not bring the singleton back.
    static TestSingleton* PeekInstance() { return _singletonInstance; }

    // The tag is recorded and the pointer cleared before onDelete runs. A singleton that onDelete
    // creates therefore has its tag recorded after this one.
    ~TestSingleton() override
    {
        sDeleted += Tag;
        if(_singletonInstance == this)
            _singletonInstance = nullptr;
        if(onDelete)
            onDelete();
    }

    // Each Tag has its own copy of this and the other static members, so a hook set on B concerns
    // B alone. Lambdas without captures convert to this pointer type.
    static inline void (*onDelete)() = nullptr;

private:
    static inline TestSingleton* _singletonInstance = nullptr;
    static inline bool alreadyInside = false;
    static inline bool createdOnceAlready = false;
};

using A = TestSingleton<'A'>;
using B = TestSingleton<'B'>;
using C = TestSingleton<'C'>;
using D = TestSingleton<'D'>;
using E = TestSingleton<'E'>;

// Returns 1 for a failed check, so that the results add up to an exit code. The text goes to
// stderr, which gtest prints when a death test fails.
int Check(bool condition, const char* what)
{
    if(!condition)
        std::fprintf(stderr, "failed: %s (deleted \"%s\")\n", what, sDeleted.c_str());
    return condition ? 0 : 1;
}

// Runs in a child process: deleting every singleton of the process must not reach other tests.
void DeleteAllScenario()
{
    int failures = 0;
    A::GetInstance();
    B::GetInstance();
    E::GetInstance();
    C::GetInstance();
    delete E::PeekInstance(); // deleted early: not deleted again
    B::onDelete = [] { D::GetInstance(); };

    // A, B, E and C were created in this order, and E is already deleted. C goes first, then B,
    // whose destructor creates D; D is now the newest and goes next, and A is last. With E's early
    // tag in front that makes "ECBDA".
    DeletedAtShutdown::DeleteAllInstances();
    failures += Check(sDeleted == "ECBDA", "newest first, singletons created by destructors included");
    failures += Check(A::PeekInstance() == nullptr && D::PeekInstance() == nullptr, "instance pointers cleared");

    // The registry starts afresh: a new instance is deleted, the old ones are not touched again.
    sDeleted.clear();
    B::onDelete = nullptr;
    A* const again = A::GetInstance();
    failures += Check(again != nullptr, "singleton created again after shutdown");
    DeletedAtShutdown::DeleteAllInstances();
    failures += Check(sDeleted == "A", "only the new instance deleted");
    DeletedAtShutdown::DeleteAllInstances();
    failures += Check(sDeleted == "A", "nothing left to delete");

    // Ends the child process with the number of failed checks, so the exit code 0 expected by the
    // test means that all of them held.
    std::exit(failures);
}

} // namespace

TEST(DeletedAtShutdownDeathTest, DeleteAllInstancesDeletesEverySingletonOnceNewestFirst)
{
    // The threadsafe style starts the test program anew for the child instead of going on from a
    // fork, so threads of earlier tests cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DeleteAllScenario(), testing::ExitedWithCode(0), "");
}

using namespace Orvane;

namespace
{
// Flattens the ranges to start, end, start, end. Ends are exclusive: a set holding 5, 6, 8 and 9
// gives 5, 7, 8, 10.
template <typename T>
std::vector<T> boundariesOf(const SparseSet<T>& set)
{
    std::vector<T> list;
    for(int k = 0; k < set.GetNumRanges(); ++k)
    {
        list.push_back(set.GetRange(k).start);
        list.push_back(set.GetRange(k).end);
    }
    return list;
}

enum class SetOp
{
    add,
    remove,
    addSorted
};
// For add and remove, a is the start and b the exclusive end. addSorted uses a alone, and the
// table writes 0 for b.
struct SetStep
{
    SetOp op;
    int a;
    int b;
};
struct SparseSetCase
{
    const char* name;
    std::vector<SetStep> steps;
    std::vector<int> expected;
};
} // namespace

// An empty fixture that only carries the type parameter: each TYPED_TEST below runs once for
// int32_t and once for int64_t.
template <typename T>
class SparseSetTest : public ::testing::Test
{
};
using SparseSetWidths = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(SparseSetTest, SparseSetWidths);

TYPED_TEST(SparseSetTest, OperationsGiveTheExpectedRanges)
{
    using T = TypeParam;
    const SetOp add = SetOp::add, remove = SetOp::remove, sorted = SetOp::addSorted;
    // Each row starts from an empty set. Removing [8, 13) from [5, 10) and [12, 15), for example,
    // cuts the end of the first and the start of the second, leaving 5, 8, 13, 15. Adding the
    // sorted values 1, 2, 3 and 7 grows one range to [1, 4) and opens a second, [7, 8).
    const SparseSetCase cases[] = {
        {"touching ranges merge", {{add, 5, 10}, {add, 10, 12}}, {5, 12}},
        {"touching from below merge", {{add, 10, 12}, {add, 5, 10}}, {5, 12}},
        {"separate ranges stay apart", {{add, 5, 10}, {add, 12, 15}}, {5, 10, 12, 15}},
        {"overlapping ranges merge", {{add, 5, 10}, {add, 12, 15}, {add, 8, 13}}, {5, 15}},
        {"remove from the middle splits", {{add, 5, 10}, {remove, 7, 8}}, {5, 7, 8, 10}},
        {"remove everything empties", {{add, 5, 10}, {remove, 0, 100}}, {}},
        {"remove the start", {{add, 5, 10}, {remove, 0, 7}}, {7, 10}},
        {"remove the end", {{add, 5, 10}, {remove, 8, 20}}, {5, 8}},
        {"remove across two ranges", {{add, 5, 10}, {add, 12, 15}, {remove, 8, 13}}, {5, 8, 13, 15}},
        {"remove up to a range's start", {{add, 5, 10}, {add, 12, 15}, {remove, 8, 12}}, {5, 8, 12, 15}},
        {"remove between ranges changes nothing", {{add, 5, 10}, {add, 12, 15}, {remove, 10, 12}}, {5, 10, 12, 15}},
        {"remove beyond the last boundary changes nothing", {{add, 5, 10}, {remove, 10, 20}}, {5, 10}},
        {"remove below the first boundary changes nothing", {{add, 5, 10}, {remove, 0, 5}}, {5, 10}},
        {"empty range adds nothing", {{add, 3, 3}}, {}},
        {"inverted range adds nothing", {{add, 5, 10}, {add, 4, 2}}, {5, 10}},
        {"empty range removes nothing", {{add, 5, 10}, {remove, 7, 7}}, {5, 10}},
        {"sorted values", {{sorted, 1, 0}, {sorted, 2, 0}, {sorted, 3, 0}, {sorted, 7, 0}}, {1, 4, 7, 8}},
        {"sorted value below the last", {{add, 5, 8}, {sorted, 2, 0}}, {2, 3, 5, 8}},
        {"sorted value inside a range", {{add, 5, 8}, {sorted, 6, 0}}, {5, 8}},
        {"sorted value filling a gap", {{add, 5, 8}, {add, 9, 12}, {sorted, 8, 0}}, {5, 12}},
        {"negative values", {{add, -10, -5}, {add, -5, 0}, {remove, -8, -7}}, {-10, -8, -7, 0}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SparseSet<T> set;
        for(const auto& step : c.steps)
        {
            if(step.op == SetOp::add)
                set.AddRange({(T) step.a, (T) step.b});
            else if(step.op == SetOp::remove)
                set.RemoveRange({(T) step.a, (T) step.b});
            else
                set.AddSortedValue((T) step.a);
        }
        EXPECT_EQ(boundariesOf(set), std::vector<T>(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(set.IsEmpty(), c.expected.empty());
    }
}

TYPED_TEST(SparseSetTest, ValuesByIndexAndMembership)
{
    using T = TypeParam;
    SparseSet<T> set;
    EXPECT_EQ(set.GetValue(0), 0);
    EXPECT_EQ(set.Size(), 0);
    EXPECT_FALSE(set.Contains(0));

    // The two ranges hold 2, 3 and 9, found at the indexes 0, 1 and 2. An index outside 0 to 2
    // gives 0, which can also be a stored value, so callers have to check the index against
    // Size().
    set.AddRange({2, 4});
    set.AddRange({9, 10});
    EXPECT_EQ(set.Size(), 3);
    EXPECT_EQ(set.GetValue(0), 2);
    EXPECT_EQ(set.GetValue(1), 3);
    EXPECT_EQ(set.GetValue(2), 9);
    EXPECT_EQ(set.GetValue(3), 0); // the index equal to the size
    EXPECT_EQ(set.GetValue(-1), 0);
    EXPECT_FALSE(set.Contains(1));
    EXPECT_TRUE(set.Contains(2));
    EXPECT_TRUE(set.Contains(3));
    EXPECT_FALSE(set.Contains(4));
    EXPECT_TRUE(set.Contains(9));
    EXPECT_FALSE(set.Contains(10));

    set.Clear();
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(set.GetNumRanges(), 0);

    // A set as wide as the type holds more values than the type counts: its size stops at the largest.
    SparseSet<T> whole;
    // For int32_t this range holds 2147483648 values while the largest T is 2147483647. The size
    // is held at that limit instead of wrapping to a negative number.
    whole.AddRange({std::numeric_limits<T>::min(), 0});
    EXPECT_EQ(whole.Size(), std::numeric_limits<T>::max()) << "-min values: one more than the largest";
    whole.AddRange({0, std::numeric_limits<T>::max()});
    EXPECT_EQ(whole.Size(), std::numeric_limits<T>::max());
}

// Values a peer can send at the ends of the type are held (or, for the largest, which no half-open range can
// hold, refused) without overflow; a sanitizer build reports any.
TYPED_TEST(SparseSetTest, ValuesAtTheEndsOfTheTypeAreAddedAndReadWithoutOverflow)
{
    using T = TypeParam;
    constexpr T lowest = std::numeric_limits<T>::min(), highest = std::numeric_limits<T>::max();
    struct EndCase
    {
        const char* name;
        std::vector<Range<T>> ranges; // added first
        std::vector<T> sorted;        // then added by AddSortedValue
        std::vector<T> expected;
    };
    // Holding the largest value would take a range that ends one above it, which T cannot express,
    // so adding it leaves the set as it was. In the fifth row the lowest value gets a range of its
    // own, while -1 and 0 join to [-1, 1).
    const EndCase cases[] = {
        {"the largest alone", {}, {highest}, {}},
        {"the largest after a range that ends at it", {{highest - 2, highest}}, {highest}, {highest - 2, highest}},
        {"the largest below a range", {{lowest, lowest + 1}}, {highest}, {lowest, lowest + 1}},
        {"one below the largest", {}, {highest - 1}, {highest - 1, highest}},
        {"the lowest, -1, 0 in turn", {}, {lowest, -1, 0}, {lowest, lowest + 1, -1, 1}},
        {"the lowest below a range", {{0, 5}}, {lowest}, {lowest, lowest + 1, 0, 5}},
        {"the whole type", {{lowest, highest}}, {highest, lowest, -1, 0}, {lowest, highest}},
    };
    for(const EndCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SparseSet<T> set;
        for(const Range<T>& range : c.ranges)
            set.AddRange(range);
        for(const T value : c.sorted)
            set.AddSortedValue(value);
        EXPECT_EQ(boundariesOf(set), c.expected);
        EXPECT_FALSE(set.Contains(highest));
    }

    // Read by index across a range wider than the largest T.
    SparseSet<T> whole;
    whole.AddRange({lowest, highest});
    EXPECT_EQ(whole.GetValue(0), lowest);
    // lowest + highest is -1: for int32_t, -2147483648 + 2147483647. The length of this range,
    // highest - lowest, does not fit in T, so index arithmetic done plainly in T would overflow.
    EXPECT_EQ(whole.GetValue(highest), (T) -1);
    SparseSet<T> two;
    two.AddRange({lowest, lowest + 2});
    two.AddRange({highest - 1, highest});
    // Indexes 0 and 1 lie in the first range, 2 is the single value of the second, and 3 is past
    // the end and gives 0.
    EXPECT_EQ(two.GetValue(1), lowest + 1);
    EXPECT_EQ(two.GetValue(2), highest - 1);
    EXPECT_EQ(two.GetValue(3), 0);
}

TYPED_TEST(SparseSetTest, WireFormIsStartEndPairs)
{
    using T = TypeParam;
    SparseSet<T> set;
    set.AddRange({2, 4});
    set.AddRange({9, 10});

    google::protobuf::RepeatedField<T> field;
    field.Add(77); // replaced, not appended to
    ProtobufUtil::CopySparseSet(set, &field);
    EXPECT_EQ(std::vector<T>(field.begin(), field.end()), (std::vector<T>{2, 4, 9, 10}));

    SparseSet<T> back;
    ProtobufUtil::ReadSparseSet(field, back);
    EXPECT_EQ(back, set);

    field.Clear();
    for(T v : {2, 4, 9}) // trailing odd element
        field.Add(v);
    // The 9 has no partner and is dropped. back still holds the ranges read before, so this also
    // shows that reading replaces the old contents.
    ProtobufUtil::ReadSparseSet(field, back);
    EXPECT_EQ(boundariesOf(back), (std::vector<T>{2, 4}));

    field.Clear();
    for(T v : {9, 12, 5, 3, 1, 4, 3, 10}) // unsorted, inverted and overlapping pairs
        field.Add(v);
    // The pairs are [9, 12), the inverted 5, 3, which adds nothing, then [1, 4) and [3, 10). The
    // last one overlaps both of the others and joins them to [1, 12).
    ProtobufUtil::ReadSparseSet(field, back);
    EXPECT_EQ(boundariesOf(back), (std::vector<T>{1, 12}));
}

// Reading pairs in one pass gives the same set as adding them one by one, whatever their order.
TYPED_TEST(SparseSetTest, ReadingTheWireFormMatchesAddingEachPairInTurn)
{
    using T = TypeParam;
    // The fixed seed repeats the same pairs on every run with the same library, so a failure can
    // be reproduced.
    std::mt19937 random(99);
    std::uniform_int_distribution<int> gap(0, 3);
    // A gap of 0 makes a pair touch the highest end so far, and lengths from -2 to 0 give inverted
    // and empty pairs.
    std::uniform_int_distribution<int> length(-2, 6);
    std::uniform_int_distribution<int> anywhere(0, 400);
    struct Shape
    {
        const char* name;
        bool ascending;   // each pair starts at or after the previous end (touching allowed)
        int outOfOrderAt; // pair index that jumps back (-1: none)
        bool odd;         // a trailing odd element
    };
    const Shape shapes[] = {
        {"ascending, some touching, empty and inverted pairs", true, -1, false},
        {"ascending with a trailing odd element", true, -1, true},
        {"ascending until a late pair jumps back", true, 150, false},
        {"random pairs", false, -1, false},
    };
    for(const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        google::protobuf::RepeatedField<T> field;
        T at = 1;
        for(int pair = 0; pair < 200; ++pair)
        {
            T start = shape.ascending ? (T) (at + gap(random)) : (T) anywhere(random);
            // After 150 ascending pairs one starts at 5, so a reader that relies on ascending
            // input has to notice the break late, with many ranges already read.
            if(pair == shape.outOfOrderAt)
                start = 5;
            const T end = (T) (start + length(random));
            field.Add(start);
            field.Add(end);
            // The larger value is kept because an inverted pair ends below its start: from 10, a
            // length of -2 ends at 8, and at must stay at 10 for the next pair to ascend.
            at = std::max(at, end);
        }
        if(shape.odd)
            field.Add(at + 10);

        SparseSet<T> expected;
        // The bound i + 1 skips a trailing element without a partner, and std::max turns an
        // inverted pair into an empty range.
        for(int i = 0; i + 1 < field.size(); i += 2)
            expected.AddRange({field.Get(i), std::max(field.Get(i), field.Get(i + 1))});
        SparseSet<T> read;
        read.AddRange({1000, 2000}); // emptied first
        ProtobufUtil::ReadSparseSet(field, read);
        EXPECT_EQ(boundariesOf(read), boundariesOf(expected));
    }

    // 100,000 disjoint pairs come back as 100,000 ranges.
    google::protobuf::RepeatedField<T> many;
    // The pairs [0, 2), [3, 5), [6, 8) and so on leave out one value between neighbours, so none
    // of them merge. The last, for k = 99999, is [299997, 299999).
    for(T k = 0; k < 100000; ++k)
    {
        many.Add(k * 3);
        many.Add(k * 3 + 2);
    }
    SparseSet<T> read;
    ProtobufUtil::ReadSparseSet(many, read);
    ASSERT_EQ(read.GetNumRanges(), 100000);
    EXPECT_EQ(read.GetRange(99999), (Range<T>{299997, 299999}));
    EXPECT_EQ(read.Size(), (T) 200000);
}

// Applies the same random operations to the set and to a std::set that stores every value singly,
// which is slow but simple enough to serve as the reference.
TYPED_TEST(SparseSetTest, RandomOperationsMatchAStdSet)
{
    using T = TypeParam;
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> value(0, 200);
    // Lengths from -3 to 0 give inverted and empty ranges. The model's loops do not run for them,
    // so the set must not change either.
    std::uniform_int_distribution<int> length(-3, 25);
    std::uniform_int_distribution<int> operation(0, 2);

    SparseSet<T> set;
    std::set<T> model;
    for(int step = 0; step < 3000; ++step)
    {
        const T start = (T) value(random);
        const T end = start + (T) length(random);
        switch(operation(random))
        {
        case 0:
            set.AddRange({start, end});
            for(T v = start; v < end; ++v)
                model.insert(v);
            break;
        case 1:
            set.RemoveRange({start, end});
            for(T v = start; v < end; ++v)
                model.erase(v);
            break;
        default:
            // The values come in random order here, so AddSortedValue must also cope with those
            // that lie below the last one or are already present.
            set.AddSortedValue(start);
            model.insert(start);
            break;
        }

        const std::vector<T> list = boundariesOf(set);
        // Strictly rising boundaries show in one check that no range is empty and that the ranges
        // are in order and apart. Two touching ranges left unmerged would show as equal
        // neighbours, as in 5, 10, 10, 12.
        for(size_t i = 1; i < list.size(); ++i)
            ASSERT_LT(list[i - 1], list[i]) << "step " << step;
        ASSERT_EQ(set.Size(), (T) model.size()) << "step " << step;
        if(step % 50 == 0)
        {
            T index = 0;
            for(T v : model)
                ASSERT_EQ(set.GetValue(index++), v);
            // The stored values lie between 0 and 224, the latter from start 200 with length 25
            // and an exclusive end, so the loop also asks for values on both sides of them.
            for(T v = -2; v < 230; ++v)
                ASSERT_EQ(set.Contains(v), model.count(v) == 1) << "value " << v;
        }
        // Emptied after steps 499, 999 and so on, so that sets with few ranges are met again and
        // not only nearly full ones.
        if(step % 500 == 499)
        {
            set.Clear();
            model.clear();
        }
    }
}

using Orvane::STLHelper;

// The result tells whether the value was appended. The second "a" is refused and leaves the vector
// as it was.
TEST(STLHelper, PushBackUniqueAppendsOnlyValuesNotYetPresent)
{
    std::vector<std::string> names;
    EXPECT_TRUE(STLHelper::push_back_unique(names, std::string("a")));
    EXPECT_TRUE(STLHelper::push_back_unique(names, std::string("b")));
    EXPECT_FALSE(STLHelper::push_back_unique(names, std::string("a")));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(STLHelper::sEmptyString.empty());
    EXPECT_TRUE(STLHelper::sEmptyStringVector.empty());
}

using Orvane::StringUtil::HumanReadableByteCount;

TEST(StringUtil, HumanReadableByteCountUsesPowersOf1000WithOneDecimal)
{
    struct Case
    {
        long long bytes;
        const char* text;
    };
    // 999949 bytes are 999.949 KB and show as 999.9, while 999950 would round to 1000.0 KB and
    // moves on to 1.0 MB. LLONG_MIN has no positive counterpart in long long, so its row covers a
    // sign that cannot be dropped by plain negation.
    const Case cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {-7, "-7 B"},
        {999, "999 B"},
        {-999, "-999 B"},
        {1000, "1.0 KB"},
        {-1500, "-1.5 KB"},
        {999949, "999.9 KB"},
        {999950, "1.0 MB"},
        {1500000, "1.5 MB"},
        {999940000, "999.9 MB"},
        {999950000, "1.0 GB"},
        {1234567890123LL, "1.2 TB"},
        {1000000000000000LL, "1.0 PB"},
        {999950000000000000LL, "1.0 EB"},
        {LLONG_MAX, "9.2 EB"},
        {LLONG_MIN, "-9.2 EB"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(HumanReadableByteCount(c.bytes, true), c.text);
        EXPECT_EQ(HumanReadableByteCount(c.bytes, false), c.text);
    }
}

using Orvane::TimeUtil::GetMillisecondCounterHiRes;

TEST(TimeUtil, CounterAdvancesInMillisecondsOfTheMonotonicClock)
{
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::duration<double, std::milli>;

    // The order of the six readings carries the test: the inner pair lies within the counter's
    // pair, and that within the outer pair. The two bounds therefore hold however long the sleep
    // takes, without a tolerance.
    const auto outerStart = Clock::now();
    const double start = GetMillisecondCounterHiRes();
    const auto innerStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const auto innerEnd = Clock::now();
    const double end = GetMillisecondCounterHiRes();
    const auto outerEnd = Clock::now();

    // The counter's interval contains the inner one and lies within the outer one.
    EXPECT_GE(end - start, Milliseconds(innerEnd - innerStart).count());
    EXPECT_LE(end - start, Milliseconds(outerEnd - outerStart).count());
}

using namespace Orvane::PitchUtil;

TEST(PitchUtil, TablesHoldTheirStatedEntries)
{
    // The index is the semitone plus 128: entry 128 is unison, 2 to the power 24, and entry 197 is
    // semitone 69, the highest that the conversion gives.
    EXPECT_EQ(SemitoneFreqScaleTable[128], 16777216u);
    EXPECT_EQ(SemitoneFreqScaleTable[197], 902905650u);
    EXPECT_EQ(SemitoneFreqScaleTable[198], 0u);
    EXPECT_EQ(SemitoneFreqScaleTable[199], 0u);
    EXPECT_EQ(FractSemitoneFreqScaleTable[0], 0u);
    EXPECT_EQ(FractSemitoneFreqScaleTable[256], 62351u);
}

TEST(PitchUtil, ConvertPitchGivesTheStatedRatios)
{
    struct Case
    {
        const char* name;
        int pitch;
        uint32_t ratio;
    };
    // A pitch is semitones times 65536 and a ratio is the factor times 2 to the power 24, so
    // twelve semitones double 16777216 to 33554432. Pitches outside -128 to 69 semitones are held
    // at the nearer end, as the rows for INT_MAX and INT_MIN show.
    const Case cases[] = {
        {"unison", 0, 16777216u},
        {"octave up", 12 * 65536, 33554432u},
        {"octave down", -12 * 65536, 8388608u},
        {"half a semitone", 32768, 17268816u},
        {"highest", 69 * 65536, 902905650u},
        {"above the highest", 69 * 65536 + 1, 902905650u},
        {"largest int", INT_MAX, 902905650u},
        {"lowest", -128 * 65536, SemitoneFreqScaleTable[0]},
        {"smallest int", INT_MIN, SemitoneFreqScaleTable[0]},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConvertPitchQ16ToFreqScaleQ24(c.pitch), c.ratio);
    }
}

TEST(PitchUtil, ConvertPitchFollowsTwoToThePitchOverTwelveAcrossTheRange)
{
    // Negative fractions count from the floor: -0.5 semitone is -1 plus half a semitone.
    const double halfDown = std::exp2(-0.5 / 12.0) * 16777216.0;
    EXPECT_NEAR(ConvertPitchQ16ToFreqScaleQ24(-32768), halfDown, halfDown * 2e-6);

    uint32_t previous = 0;
    // 4099 is odd and so shares no factor with 65536: the samples keep falling on different
    // fractions of a semitone instead of repeating a few.
    for(long long pitch = -128LL * 65536; pitch <= 69LL * 65536; pitch += 4099)
    {
        const uint32_t ratio = ConvertPitchQ16ToFreqScaleQ24(static_cast<int>(pitch));
        const double exact = std::exp2(static_cast<double>(pitch) / (12.0 * 65536.0)) * 16777216.0;
        // The fixed 3.0 matters at the low end. At -128 semitones the ratio is about 10321, and
        // 2e-6 of it is only 0.02, less than rounding to a whole number can cost.
        ASSERT_NEAR(ratio, exact, exact * 2e-6 + 3.0) << "pitch " << pitch;
        // A higher pitch must never give a lower ratio, also where the whole semitone changes and
        // the fraction starts again at zero.
        ASSERT_GE(ratio, previous) << "pitch " << pitch;
        previous = ratio;
    }
}

using Orvane::UuidUtil;
using Orvane::VelkUuid;

namespace
{
// bytes must hold at least 16 characters: copyFrom gets a bare pointer and reads that many without
// knowing the length.
Poco::UUID UuidOfBytes(const std::string& bytes)
{
    Poco::UUID id;
    id.copyFrom(bytes.data());
    return id;
}

std::string BytesOf(const Poco::UUID& id)
{
    std::string bytes(16, '\0');
    id.copyTo(bytes.data());
    return bytes;
}

const Poco::UUID kSample("01234567-89ab-cdef-0123-456789abcdef");
} // namespace

TEST(UuidUtil, HashStringIsTheByteSumModulo256InUppercaseHex)
{
    struct Case
    {
        std::string bytes;
        const char* hash;
    };
    // The strings are built by count and character because a plain literal would end at its first
    // zero byte. In the last row 16 * 0xFF = 4080 = 15 * 256 + 240, which is F0. A small sum keeps
    // its leading zero, as in "0F".
    const Case cases[] = {
        {std::string(16, '\xAB'), "B0"}, // 16 * 0xAB = 2736 = 10 * 256 + 0xB0
        {std::string(16, '\0'), "00"},   {std::string(15, '\0') + "\x0F", "0F"},
        {std::string(16, '\x10'), "00"}, // 256 wraps to zero
        {std::string(16, '\xFF'), "F0"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.hash);
        EXPECT_EQ(UuidUtil::GetUuid8BitHashString(c.bytes.data()), c.hash);
    }
}

TEST(UuidUtil, FilePathWithHashPutsTheUuidTextInItsHashFolder)
{
    const Poco::UUID id = UuidOfBytes(std::string(16, '\xAB'));
    // Poco::Path takes "/sounds" for a file name in the root and "/sounds/" for a folder. Both
    // must lead to the same path, with sounds kept as a folder.
    for(const char* base : {"/sounds", "/sounds/"})
    {
        SCOPED_TRACE(base);
        const Poco::Path path = UuidUtil::GetFilePathWithHashForUuid(Poco::Path(base), id);
        EXPECT_EQ(path.toString(Poco::Path::PATH_UNIX), "/sounds/B0/abababab-abab-abab-abab-abababababab");
    }
}

TEST(UuidUtil, CollectionFolderAndFileOfAMakerId)
{
    // Vendor 2 and collection number 0x0A1B give the folder 02-0A1B, and type 1 gives Sample. The
    // index 7 has no part in the folder and shows only in the file name.
    const VelkUuid id(2, 1, 0x0A1B, 7);
    const Poco::Path base("/collections");
    EXPECT_EQ(UuidUtil::GetFolderPathForCollectionUuid(base, id).toString(Poco::Path::PATH_UNIX),
              "/collections/Sample/02-0A1B/");
    EXPECT_EQ(UuidUtil::GetFilePathForCollectionUuid(base, id).toString(Poco::Path::PATH_UNIX),
              "/collections/Sample/02-0A1B/" + Poco::UUID(id).toString());

    struct Case
    {
        VelkUuid id;
        const char* folder;
    };
    // Vendor and number are padded to two and four hex digits, so zeros give 00-0000. A type
    // without a name of its own, such as 0, goes to the folder Unknown.
    const Case cases[] = {
        {VelkUuid(0, 4, 0, 0), "/collections/Sample/00-0000/"},
        {VelkUuid(0xFF, 5, 0xFFFF, 0), "/collections/Performance/FF-FFFF/"},
        {VelkUuid::VoiceModel(3), "/collections/VoiceModel/00-0000/"},
        {VelkUuid(1, 0, 0x00C0, 0), "/collections/Unknown/01-00C0/"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(UuidUtil::GetFolderPathForCollectionUuid(base, c.id).toString(Poco::Path::PATH_UNIX), c.folder);
    }
}

TEST(UuidUtil, MakerIdsNeedTheTagAndZeroBytesSixAndSeven)
{
    std::string bytes = BytesOf(VelkUuid(2, 1, 0x0A1B, 0xFFFFFFFF));
    EXPECT_TRUE(UuidUtil::IsVelkUuid(UuidOfBytes(bytes)));

    struct Case
    {
        int byte;
        char value;
        bool isMakers;
    };
    // Each row changes one byte of a valid id. Bytes 5 and 8 may hold other values, bytes 6 and 7
    // must be zero, and the tag is compared with its case: 'v' for 'V' is refused.
    const Case cases[] = {
        {5, '\x01', true}, {8, '\x01', true}, {6, '\x01', false}, {7, '\x80', false}, {0, 'v', false}, {3, 'K', false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.byte);
        std::string changed = bytes;
        changed[c.byte] = c.value;
        EXPECT_EQ(UuidUtil::IsVelkUuid(UuidOfBytes(changed)), c.isMakers);
    }
    EXPECT_FALSE(UuidUtil::IsVelkUuid(Poco::UUID::null()));
}

TEST(UuidUtil, UuidFromFilePathReadsTheStartOfTheFileName)
{
    struct Case
    {
        const char* path;
        Poco::UUID expected;
    };
    // A file name may start with the 36-character form with hyphens or with 32 hex digits, in
    // either case and with an extension after it. Too few digits or a character that is not hex
    // gives the null uuid.
    const Case cases[] = {
        {"/a/B0/01234567-89ab-cdef-0123-456789abcdef", kSample},
        {"/a/01234567-89AB-CDEF-0123-456789ABCDEF.velkmultisample", kSample},
        {"0123456789abcdef0123456789abcdef", kSample},
        {"/a/0123456789abcdef0123456789abcdef.bin", kSample},
        {"/a/0123456789abcdef0123456789abcde", Poco::UUID::null()}, // 31 digits
        {"/a/0123456789abcdef0123456789abcdeg", Poco::UUID::null()},
        {"/a/01234567-89ab-cdef-0123-456789abcdeX", Poco::UUID::null()},
        {"/a/01234567-89ab-cdef-0123-456789abcde", Poco::UUID::null()}, // 35 characters
        {"/01234567-89ab-cdef-0123-456789abcdef/", Poco::UUID::null()}, // a folder has no file name
        {"", Poco::UUID::null()},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The Unix style is stated, so that slashes separate folders on every platform.
        EXPECT_EQ(UuidUtil::GetUuidFromFilePath(Poco::Path(c.path, Poco::Path::PATH_UNIX)), c.expected);
    }
}

TEST(UuidUtil, CopyFromBytesAcceptsExactlySixteenBytes)
{
    const std::string sixteen = BytesOf(kSample);
    // The lengths are 0, 15, 17 and 32. Each is refused, and the target, which held an id before,
    // is cleared instead of keeping its old value.
    for(const std::string& bytes : {std::string(), sixteen.substr(0, 15), sixteen + "x", sixteen + sixteen})
    {
        SCOPED_TRACE(bytes.size());
        Poco::UUID uuid = kSample;
        EXPECT_FALSE(UuidUtil::CopyFromBytes(bytes, uuid));
        EXPECT_TRUE(uuid.isNull());

        VelkUuid velk(2, 1, 3, 4);
        EXPECT_FALSE(UuidUtil::CopyFromBytes(bytes, velk));
        // Cleared means sixteen zero bytes here, without the tag. That differs from a default
        // VelkUuid, which does carry it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(velk.GetBytes()), 16), std::string(16, '\0'));
    }

    Poco::UUID uuid;
    EXPECT_TRUE(UuidUtil::CopyFromBytes(sixteen, uuid));
    EXPECT_EQ(uuid, kSample);

    const std::string makerBytes = BytesOf(VelkUuid(2, 1, 3, 4));
    VelkUuid velk;
    EXPECT_TRUE(UuidUtil::CopyFromBytes(makerBytes, velk));
    EXPECT_EQ(velk, VelkUuid(2, 1, 3, 4));
}

TEST(UuidUtil, CopyToBytesGivesTheSixteenBytesInOrder)
{
    // The old text is 17 characters long, so writing 16 bytes over it without setting the length
    // would leave one behind.
    std::string bytes = "previous contents";
    UuidUtil::CopyToBytes(kSample, bytes);
    EXPECT_EQ(bytes, "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef");

    bytes = "previous contents";
    EXPECT_TRUE(UuidUtil::CopyToBytesIfNotNull(kSample, bytes));
    EXPECT_EQ(bytes, BytesOf(kSample));

    // For the null uuid the result is false and the string is emptied, so the bytes of the earlier
    // id do not linger.
    EXPECT_FALSE(UuidUtil::CopyToBytesIfNotNull(Poco::UUID::null(), bytes));
    EXPECT_TRUE(bytes.empty());
}

// A namespace of their own: their BytesOf gives the bytes as numbers, not as the text of the uuid tests above.
namespace VelkUuidTests
{
namespace
{
std::vector<int> BytesOf(const VelkUuid& id)
{
    return std::vector<int>(id.GetBytes(), id.GetBytes() + 16);
}
} // namespace

TEST(VelkUuid, FieldsSitAtTheirBytesLittleEndian)
{
    const VelkUuid id(2, 1, 0x0A1B, 0x12345678);
    // The vendor sits at byte 4 and the type at byte 9. The number 0x0A1B follows as 1B 0A at
    // bytes 10 and 11, and the index 0x12345678 as 78 56 34 12 at bytes 12 to 15. As its bytes all
    // differ, a swapped order cannot go unnoticed.
    const std::vector<int> expected = {'V', 'e', 'l', 'k', 2, 0, 0, 0, 0, 1, 0x1B, 0x0A, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(BytesOf(id), expected);
    EXPECT_EQ(id.GetVendor(), 2);
    EXPECT_EQ(id.GetCollectionType(), 1);
    EXPECT_EQ(id.GetCollectionNumber(), 0x0A1B);
    EXPECT_EQ(id.GetIndex(), 0x12345678u);

    const std::vector<int> tagOnly = {'V', 'e', 'l', 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(BytesOf(VelkUuid()), tagOnly);
}

TEST(VelkUuid, ConvertsToAUuidWhoseTextShowsTheBytesInOrder)
{
    const Poco::UUID uuid = VelkUuid(2, 1, 0x0A1B, 0xFFFFFFFF);
    // The text begins with 56656c6b, the ASCII codes of "Velk". The collection number reads 1b0a
    // because the bytes are shown as stored, low byte first, and not put back into number order.
    EXPECT_EQ(uuid.toString(), "56656c6b-0200-0000-0001-1b0affffffff");
}

TEST(VelkUuid, VoiceModelAndEffectDifferOnlyInTheCollectionType)
{
    const VelkUuid voiceModel = VelkUuid::VoiceModel(5);
    const VelkUuid effect = VelkUuid::Effect(5);
    std::vector<int> expected = {'V', 'e', 'l', 'k', 0, 0, 0, 0, 0, 7, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(BytesOf(voiceModel), expected);
    // Byte 9 is the collection type, 7 for a voice model and 8 for an effect; the index 5 stays at
    // byte 12.
    expected[9] = 8;
    EXPECT_EQ(BytesOf(effect), expected);
}

TEST(VelkUuid, VendorNamesAndIdentifiers)
{
    struct Case
    {
        int code;
        const char* name;
    };
    const Case names[] = {{0, "Velk"}, {1, "ZUMO"}, {2, "User"}, {3, "Unknown"}, {-1, "Unknown"}, {255, "Unknown"}};
    for(const Case& c : names)
    {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(VelkUuid::GetVendorName(c.code), c.name);
    }

    // Names must match whole and in their exact case, so "user", "VELK" and "Users" give 255, as
    // do the empty string and a null pointer. "Unknown" gives 255 too, so names and codes turn
    // into each other only for 0, 1 and 2.
    const Case identifiers[] = {{0, "Velk"},   {1, "ZUMO"}, {2, "User"},    {255, "user"},
                                {255, "VELK"}, {255, ""},   {255, "Users"}, {255, "Unknown"}};
    for(const Case& c : identifiers)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VelkUuid::GetVendorIdentifier(c.name), c.code);
    }
    EXPECT_EQ(VelkUuid::GetVendorIdentifier(nullptr), 255);
}

TEST(VelkUuid, CollectionTypeNames)
{
    // The position in this array is the type number. Types 1 to 4 share the name Sample, and
    // numbers outside 1 to 8, also negative ones, give Unknown rather than a read past the names.
    const char* expected[] = {"Unknown",     "Sample",  "Sample",     "Sample", "Sample",
                              "Performance", "Program", "VoiceModel", "Effect", "Unknown"};
    for(int type = 0; type < 10; ++type)
    {
        SCOPED_TRACE(type);
        EXPECT_STREQ(VelkUuid::GetCollectionTypeName(type), expected[type]);
    }
    EXPECT_STREQ(VelkUuid::GetCollectionTypeName(255), "Unknown");
    EXPECT_STREQ(VelkUuid::GetCollectionTypeName(-1), "Unknown");
}
} // namespace VelkUuidTests
