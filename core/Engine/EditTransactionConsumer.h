#pragma once
#include "Engine/ThreadHoldGate.h"
#include "Threading/Thread.h"
#include <atomic>
#include <chrono>

namespace Orvane
{
class EditTransactionFifo;

/** The context's edit consumer: a thread of its own (never the sub-rate thread, on which no notification may run)
    that runs the edits queued in the context's EditTransactionFifo, polling it at an interval, and runs what is
    left once more when it stops.

    Owned by the context, which starts and stops it; Hold and Release on any thread. */
class EditTransactionConsumer : public Thread
{
public:
    static constexpr std::chrono::microseconds kDefaultPollInterval{1000};

    explicit EditTransactionConsumer(EditTransactionFifo& fifo);
    ~EditTransactionConsumer() override;

    bool Start();
    void Stop(); // returns once the thread has ended

    void SetPollInterval(std::chrono::microseconds interval) { pollInterval.store(interval); }

    // Holds the thread between two passes, and lets it go again.
    void Hold() { holdGate.Hold(*this); }
    void Release() { holdGate.Release(); }

protected:
    void Run() override;

private:
    EditTransactionFifo& fifo;
    std::atomic<std::chrono::microseconds> pollInterval{kDefaultPollInterval};
    ThreadHoldGate holdGate;
};
} // namespace Orvane
