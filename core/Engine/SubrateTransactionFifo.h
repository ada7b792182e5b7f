#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Orvane
{
/** Set once by the sub-rate side after it ran a transaction's function; the caller waits on it. A semaphore of count
    0 and maximum 1 over one atomic word and the futex that waits on it: setting it takes no lock, so the sub-rate
    thread never waits for the caller. Safe to destroy as soon as a wait has returned true. */
class SubrateTransactionCompletion
{
public:
    SubrateTransactionCompletion() = default;
    SubrateTransactionCompletion(const SubrateTransactionCompletion&) = delete;
    SubrateTransactionCompletion& operator=(const SubrateTransactionCompletion&) = delete;

    void Set();
    void Wait();
    bool WaitFor(std::chrono::milliseconds timeout); // false when not set within the time-out
    bool TryWait();                                  // takes the completion when it is set, never waits

private:
    std::atomic<uint32_t> count{0}; // 0 or 1
};

/** One function handed to the sub-rate thread. Transaction, completion and function all live in the waiting
    caller's stack frame; the ring holds only the transaction's address. */
struct SubrateTransaction
{
    SubrateTransaction(SubrateTransactionCompletion* transactionCompletion, const std::function<void()>* toRun)
        : completion(transactionCompletion), function(toRun)
    {
    }

    SubrateTransactionCompletion* completion;
    const std::function<void()>* function;
};

/** Hands functions to the context's sub-rate thread, which runs them between two blocks, and makes the caller wait
    until its function has run. When the engine is shutting down, or when the sub-rate thread has stopped answering
    (stalled), the function runs in the caller instead, under the locks that keep it apart from the sub-rate side.

    A ring of 256 transaction addresses, of which at most 255 are pending. Producers serialise on the add mutex; the
    sub-rate side takes transactions under the processing mutex, which a producer that gives up waiting and a drain
    take as well. Lock order: add mutex before processing mutex.

    The owner sets the stall time-out and the shutting-down flag; a fifo is created shutting down (no sub-rate thread
    runs, so functions run in their callers) until its owner starts the sub-rate side. The sub-rate side is ProcessTick,
    run once per tick by the one thread that processes the context; at its start it clears the stalled flag, so the
    stalled state ends at the next tick of a sub-rate thread that answers again.

    Producers: any thread but the sub-rate thread. A function given to any operation must not be empty: an empty one
    raises std::bad_function_call in the caller before anything is queued or locked. Nothing here allocates. */
class SubrateTransactionFifo
{
public:
    static constexpr uint32_t kNumSlots = 256;
    static constexpr int kDefaultStallTimeoutMilliseconds = 1000;

    SubrateTransactionFifo();
    SubrateTransactionFifo(const SubrateTransactionFifo&) = delete;
    SubrateTransactionFifo& operator=(const SubrateTransactionFifo&) = delete;

    // Runs `function` on the sub-rate thread and returns when it has run, or runs it in the caller when the fifo is
    // shutting down or stalled. When the sub-rate thread has not run it within the stall time-out, the caller
    // withdraws it, marks the fifo stalled and runs it itself. A full ring makes the caller wait in 1 ms steps.
    void AddTransactionAndWaitForCompletion(const std::function<void()>& function);

    // Makes sure no transaction is pending (waiting for the sub-rate side at most the stall time-out, at least 1 ms,
    // then running what is left in the caller and marking the fifo stalled), then runs `function` in the caller
    // while no producer can add.
    void DrainFifoAndPreventAddingNewTransactionsWhileProcessing(const std::function<void()>& function);

    // When the fifo is shutting down or stalled, runs `function` in the caller and answers true; otherwise false
    // without running it.
    bool ProcessFunctionIfShuttingDownOrStalled(const std::function<void()>& function);

    // The sub-rate side, once per tick on the thread that processes the context: takes the processing mutex, clears
    // the stalled flag, runs the pending transactions in ring order (skipping withdrawn ones) and completes their
    // callers, then runs `block` (the tick's processing), and releases the mutex.
    template <typename Block>
    void ProcessTick(Block&& block)
    {
        std::lock_guard<std::mutex> lock(processingMutex);
        const ProcessingScope scope(this);
        stalled.store(false);
        RunPendingTransactions();
        block();
    }

    // True while the calling thread runs this fifo's sub-rate side: the sub-rate thread during a tick, or a caller
    // that runs a function under the locks that keep it apart from the sub-rate side. A function that would be
    // handed to the sub-rate side may then run at once: queueing it would wait for the thread itself.
    bool IsProcessingOnThisThread() const { return sProcessingFifo == this; }

    // Set by the owner when the engine stops (and while no sub-rate thread runs); cleared when the sub-rate side
    // starts.
    void SetShuttingDown(bool shuttingDown);
    bool IsShuttingDown() const { return shuttingDown.load(); }

    // Milliseconds a caller waits for the sub-rate thread before it counts as stalled; 0 waits without limit.
    void SetStallTimeout(int milliseconds);
    int GetStallTimeout() const { return static_cast<int>(stallTimeout.load()); }

    bool IsStalled() const { return stalled.load(); }

    // Transactions between the read and the write index, withdrawn ones included.
    int GetNumPendingTransactions() const;

private:
    // Marks the calling thread as running the fifo's sub-rate side for its lifetime.
    class ProcessingScope
    {
    public:
        explicit ProcessingScope(const SubrateTransactionFifo* fifo) : previous(sProcessingFifo)
        {
            sProcessingFifo = fifo;
        }
        ~ProcessingScope() { sProcessingFifo = previous; }
        ProcessingScope(const ProcessingScope&) = delete;
        ProcessingScope& operator=(const ProcessingScope&) = delete;

    private:
        const SubrateTransactionFifo* previous;
    };

    static thread_local const SubrateTransactionFifo* sProcessingFifo;

    static uint32_t Successor(uint32_t index) { return (index + 1) % kNumSlots; }
    bool IsEmpty() const { return writeIndex.load() == readIndex.load(); }
    // Takes every slot from the read to the write index; runs and completes the transactions that were not
    // withdrawn. Precondition: the processing mutex is held.
    void RunPendingTransactions();

    std::atomic<bool> shuttingDown{true};
    std::mutex addMutex; // serialises producers; held while a slot is claimed, a function runs in the caller, a drain
    std::atomic<uint32_t> writeIndex{0};
    std::atomic<uint32_t> readIndex{0}; // advanced only under processingMutex
    std::atomic<SubrateTransaction*> slots[kNumSlots];
    std::mutex processingMutex; // held by the sub-rate side for a whole tick
    std::atomic<bool> stalled{false};
    std::atomic<uint32_t> stallTimeout{kDefaultStallTimeoutMilliseconds};
};
} // namespace Orvane
