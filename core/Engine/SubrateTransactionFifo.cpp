#include "Engine/SubrateTransactionFifo.h"
#include "Threading/Thread.h"
#include <algorithm>

namespace Orvane
{
namespace
{
void RefuseEmptyFunction(const std::function<void()>& function)
{
    // Raised here, in the caller: where the function would run may be the sub-rate thread.
    if(!function)
        throw std::bad_function_call();
}
} // namespace

void SubrateTransactionCompletion::Set()
{
    // Notified under the mutex: a waiter that sees the flag may destroy this object as soon as it has the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    isSet = true;
    condition.notify_one();
}

void SubrateTransactionCompletion::Wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return isSet; });
    isSet = false;
}

bool SubrateTransactionCompletion::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    if(!condition.wait_for(lock, timeout, [this] { return isSet; }))
        return false;
    isSet = false;
    return true;
}

bool SubrateTransactionCompletion::TryWait()
{
    std::lock_guard<std::mutex> lock(mutex);
    const bool wasSet = isSet;
    isSet = false;
    return wasSet;
}

SubrateTransactionFifo::SubrateTransactionFifo()
{
    for(auto& slot : slots)
        slot.store(nullptr);
}

void SubrateTransactionFifo::AddTransactionAndWaitForCompletion(const std::function<void()>& function)
{
    RefuseEmptyFunction(function);
    if(ProcessFunctionIfShuttingDownOrStalled(function))
        return;

    SubrateTransactionCompletion completion;
    SubrateTransaction transaction(&completion, &function);

    uint32_t slot;
    {
        std::lock_guard<std::mutex> lock(addMutex);
        // The owner may have set the flag since the check above; once it is set, the sub-rate side may be gone.
        if(shuttingDown.load())
        {
            function();
            return;
        }
        slot = writeIndex.load();
        const uint32_t next = Successor(slot);
        while(next == readIndex.load())
            Thread::Sleep(1); // full: wait for the sub-rate side, keeping other producers out
        slots[slot].exchange(&transaction);
        writeIndex.exchange(next);
    }

    const uint32_t timeout = stallTimeout.load();
    if(timeout == 0)
    {
        completion.Wait();
        return;
    }
    if(completion.WaitFor(std::chrono::milliseconds(timeout)))
        return;

    // With the processing mutex held the sub-rate side is neither running this transaction nor about to complete
    // it, so it can be withdrawn safely; its position stays in the ring as a null slot.
    std::lock_guard<std::mutex> lock(processingMutex);
    if(completion.TryWait())
        return;
    stalled.store(true);
    slots[slot].exchange(nullptr);
    function();
}

bool SubrateTransactionFifo::ProcessFunctionIfShuttingDownOrStalled(const std::function<void()>& function)
{
    RefuseEmptyFunction(function);
    if(shuttingDown.load())
    {
        std::lock_guard<std::mutex> lock(addMutex);
        function();
        return true;
    }
    if(stalled.load())
    {
        std::lock_guard<std::mutex> addLock(addMutex);
        std::lock_guard<std::mutex> processingLock(processingMutex);
        function();
        return true;
    }
    return false;
}

void SubrateTransactionFifo::DrainFifoAndPreventAddingNewTransactionsWhileProcessing(
    const std::function<void()>& function)
{
    RefuseEmptyFunction(function);
    std::lock_guard<std::mutex> addLock(addMutex);

    const int maxSleeps = std::max(1, static_cast<int>(stallTimeout.load()));
    for(int sleeps = 0; !IsEmpty() && !stalled.load() && !shuttingDown.load() && sleeps < maxSleeps; ++sleeps)
        Thread::Sleep(1);

    if(!IsEmpty())
    {
        std::lock_guard<std::mutex> processingLock(processingMutex);
        if(!IsEmpty())
        {
            stalled.store(true);
            RunPendingTransactions();
        }
    }
    function();
}

void SubrateTransactionFifo::RunPendingTransactions()
{
    for(uint32_t read = readIndex.load(); read != writeIndex.load(); read = readIndex.load())
    {
        SubrateTransaction* const transaction = slots[read].exchange(nullptr);
        readIndex.exchange(Successor(read));
        if(transaction != nullptr)
        {
            // The caller is completed even when its function throws, so that it never withdraws a slot that is no
            // longer its own.
            struct CompleteOnExit
            {
                SubrateTransactionCompletion* completion;
                ~CompleteOnExit() { completion->Set(); }
            } complete{transaction->completion};
            (*transaction->function)();
        }
    }
}

void SubrateTransactionFifo::SetShuttingDown(bool isShuttingDown)
{
    shuttingDown.store(isShuttingDown);
}

void SubrateTransactionFifo::SetStallTimeout(int milliseconds)
{
    stallTimeout.store(static_cast<uint32_t>(std::max(0, milliseconds)));
}

int SubrateTransactionFifo::GetNumPendingTransactions() const
{
    return static_cast<int>((writeIndex.load() + kNumSlots - readIndex.load()) % kNumSlots);
}
} // namespace Orvane
