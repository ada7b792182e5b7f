#include "Engine/SubrateTransactionFifo.h"
#include "Threading/Thread.h"
#include <algorithm>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Orvane
{
// The futex waits on the atomic word itself.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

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
    count.store(1, std::memory_order_release);
    // The waiter may already have seen the count and destroyed this object: the wake then names a stale address,
    // which at worst wakes a waiter there spuriously (every wait checks the count again). The word is not touched.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool SubrateTransactionCompletion::TryWait()
{
    return count.exchange(0, std::memory_order_acquire) == 1;
}

void SubrateTransactionCompletion::Wait()
{
    while(!TryWait())
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

bool SubrateTransactionCompletion::WaitFor(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(!TryWait())
    {
        const auto remaining = deadline - std::chrono::steady_clock::now();
        if(remaining <= std::chrono::steady_clock::duration::zero())
            return false;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining);
        timespec relative{};
        relative.tv_sec = static_cast<time_t>(seconds.count());
        relative.tv_nsec = static_cast<long>(std::chrono::nanoseconds(remaining - seconds).count());
        // A relative time-out of FUTEX_WAIT is measured on the monotonic clock.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count), FUTEX_WAIT_PRIVATE, 0, &relative, nullptr, 0);
    }
    return true;
}

thread_local const SubrateTransactionFifo* SubrateTransactionFifo::sProcessingFifo = nullptr;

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
            const ProcessingScope scope(this);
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
    const ProcessingScope scope(this);
    function();
}

bool SubrateTransactionFifo::ProcessFunctionIfShuttingDownOrStalled(const std::function<void()>& function)
{
    RefuseEmptyFunction(function);
    if(shuttingDown.load())
    {
        std::lock_guard<std::mutex> lock(addMutex);
        const ProcessingScope scope(this);
        function();
        return true;
    }
    if(stalled.load())
    {
        std::lock_guard<std::mutex> addLock(addMutex);
        std::lock_guard<std::mutex> processingLock(processingMutex);
        const ProcessingScope scope(this);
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
            const ProcessingScope scope(this);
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
