#pragma once
#include <functional>
#include <thread>

#include <signal.h>

namespace Orvane::Common
{
/** Ctrl+C in a terminal (SIGINT) handed to the message thread. A thread of its own is the only one that takes the
    signal: it is blocked in the creating thread, and so in every thread started from there afterwards, which then
    never sees a call fail with EINTR. The handler only writes a byte to a pipe; the thread reads it and posts the
    callback as an ordinary message, which runs between two messages of whatever loop runs, a dialog's included.
    This replaces the framework's own handler, which makes every message loop return at once, leaving each dialog
    whose loop was running still modal, its result bound to a function that has returned.

    A child forked meanwhile starts with the mask of before, without the block.

    Created and deleted on the message thread, one at a time and before the threads that should not take the signal;
    deleting it brings back the handler and the signal mask of before. */
class InterruptSignal
{
public:
    explicit InterruptSignal(std::function<void()> onInterrupt);
    ~InterruptSignal();

    InterruptSignal(const InterruptSignal&) = delete;
    InterruptSignal& operator=(const InterruptSignal&) = delete;

    // False when the pipe, the thread or the handler could not be set up: the signal then does what it did before.
    bool IsInstalled() const { return installed; }

private:
    void Run();

    const std::function<void()> onInterrupt;
    struct sigaction previousAction = {};
    sigset_t previousMask = {};
    std::thread reader;
    bool installed = false;
};
} // namespace Orvane::Common
