/*
 * Checks who a broadcast reaches and in what order. Recording listeners append their numbers to
 * one shared vector, so a single comparison shows order, repeats and omissions together. A
 * callback hook lets a listener change the list while the broadcast is walking it.
 */
#include "Util/ChangeBroadcaster.h"
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using Orvane::ChangeBroadcaster;

namespace
{
// Makes BroadcastChange callable from the tests.
class TestBroadcaster : public ChangeBroadcaster
{
public:
    using ChangeBroadcaster::BroadcastChange;
};

// Holds the log by reference, so the vector must outlive the listener.
class RecordingChangeListener : public ChangeBroadcaster::Listener
{
public:
    RecordingChangeListener(std::vector<int>& calls, int id) : log(calls), number(id) {}

    void ChangeBroadcasterChanged(ChangeBroadcaster* broadcaster) override
    {
        log.push_back(number);
        lastBroadcaster = broadcaster;
        // The hook runs after the call is logged, so whatever it triggers appears later in the
        // log.
        if(onCall)
            onCall();
    }

    std::vector<int>& log;
    int number;
    ChangeBroadcaster* lastBroadcaster = nullptr;
    std::function<void()> onCall;
};
} // namespace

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
    // A second removal must be harmless and must not take out the other listener.
    broadcaster.RemoveChangeListener(&first); // not there any more

    broadcaster.BroadcastChange();

    EXPECT_EQ(calls, (std::vector<int>{2}));
}

TEST(ChangeBroadcaster, ListenerAddedDuringBroadcastIsCalledByIt)
{
    std::vector<int> calls;
    RecordingChangeListener first(calls, 1), late(calls, 2);
    TestBroadcaster broadcaster;
    // The walk must notice the list growing: the late listener is called in the same broadcast,
    // unlike in ListenerList, where it waits for the next one.
    first.onCall = [&] { broadcaster.AddChangeListener(&late); };
    broadcaster.AddChangeListener(&first);

    broadcaster.BroadcastChange();

    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}
