#pragma once
#include "Threading/Thread.h"
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Orvane
{
/** A point in the loop of an engine thread where tests can hold it: the thread passes it at the cost of one atomic
    read unless a hold was asked for, and then waits there until it is released or asked to stop.

    Hold and Release on any thread; Pass on the held thread only. */
class ThreadHoldGate
{
public:
    // Asks `thread` to stop at its gate and returns once it waits there, or at once when the thread does not run
    // (it then stops at the gate when it runs).
    void Hold(const Thread& thread);
    void Release();

    // In the thread's loop.
    void Pass(const Thread& thread);
    // Lets a held thread see that it was asked to stop.
    void Wake();

private:
    std::atomic<bool> holdRequested{false};
    std::mutex mutex;
    std::condition_variable condition;
    bool held = false; // guarded by mutex
};
} // namespace Orvane
