#pragma once
#include "Engine/LockingMultiProducerSingleConsumerFifo.h"
#include "Engine/SingleProducerSingleConsumerLockFreeFifo.h"
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace Orvane
{
class Context;
class Object;

/** One queued edit of an object: the context, the object's id (0 when no object was given) and the function that
    makes the edit. */
struct EditTransaction
{
    Context* context = nullptr;
    uint64_t objectId = 0;
    std::function<void()> function;
};

/** Queues edits of a context's objects from any thread without waiting; the context's edit consumer runs them. An
    edit goes into the ring of the posting thread: the context's own ring when posted on the context's own thread
    (the one its AudioThreadManager records), the thread's registered ring when it has one, and otherwise the shared
    ring, whose producers take a mutex. Each ring holds at most 255 edits; an edit posted to a full ring is dropped
    without a report, and the earlier ones stay.

    Posting on the context's own thread or a registered thread takes no lock and allocates nothing beyond what the
    function holds. The consumer side (ProcessTransactions, one thread) runs every edit once, each ring in its order,
    and skips an edit whose object id is not 0 and no longer in CurrentObjectMap (the object is gone). */
class EditTransactionFifo
{
public:
    static constexpr int kRingCapacity = 255;
    using Ring = SingleProducerSingleConsumerLockFreeFifo<EditTransaction, kRingCapacity>;
    using SharedRing = LockingMultiProducerSingleConsumerFifo<EditTransaction, kRingCapacity>;

    explicit EditTransactionFifo(Context* context);
    EditTransactionFifo(const EditTransactionFifo&) = delete;
    EditTransactionFifo& operator=(const EditTransactionFifo&) = delete;

    // Any thread: posts an edit of `object` (may be null); never waits for the consumer. False, the edit dropped,
    // when the ring is full.
    bool AddWriteTransaction(Object* object, std::function<void()>&& function);

    // Builds the record of an edit and pushes it into `ring`; false, the edit destroyed, when the ring is full.
    template <typename RingType>
    static bool PushTransaction(Context* context, RingType* ring, Object* object, std::function<void()>&& function);

    // Gives the calling thread a ring of its own: its later edits (to any context) go there, and this fifo's
    // consumer drains it until the thread removes it. Precondition: the thread has no ring registered. The ring
    // must stay alive until RemoveThreadFifo returns.
    void AddThreadFifo(Ring& ring);
    // Removes the calling thread's ring, which it added to this fifo: its later edits go to the shared ring again.
    // Edits still in the ring are run here, in order, while the consumer is kept out; afterwards the consumer never
    // touches the ring.
    void RemoveThreadFifo();

    // Consumer: runs the edits queued in the context's own ring, then in each registered ring, then in the shared
    // ring, and answers how many ran. One thread at a time, never the context's own thread.
    int ProcessTransactions();

    // For diagnostics and tests.
    int GetNumPendingOwnTransactions() const { return ownFifo.GetNumItems(); }
    int GetNumPendingSharedTransactions() const { return sharedFifo.GetNumItems(); }

private:
    template <typename RingType>
    static int RunQueuedTransactions(RingType& ring);
    static void RunTransactionUnlessObjectIsGone(EditTransaction& record);

    Context* context;
    Ring ownFifo;          // fed only by the context's own thread
    SharedRing sharedFifo; // fed by every other thread without a ring of its own
    static thread_local Ring* mThreadFifo;

    std::mutex consumerMutex;       // held for a whole consumer pass
    std::vector<Ring*> threadFifos; // registered rings; guarded by consumerMutex
};
} // namespace Orvane
