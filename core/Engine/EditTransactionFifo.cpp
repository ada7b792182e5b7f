#include "Engine/EditTransactionFifo.h"
#include "Engine/AudioThreadManager.h"
#include "Object/Context.h"
#include "Object/CurrentObjectMap.h"
#include "Object/Object.h"
#include "Threading/Thread.h"
#include <algorithm>

namespace Orvane
{
thread_local EditTransactionFifo::Ring* EditTransactionFifo::mThreadFifo = nullptr;

EditTransactionFifo::EditTransactionFifo(Context* owner) : context(owner) {}

template <typename RingType>
bool EditTransactionFifo::PushTransaction(Context* context, RingType* ring, Object* object,
                                          std::function<void()>&& function)
{
    EditTransaction record{context, object != nullptr ? object->GetObjectID() : 0, std::move(function)};
    return ring->Push(std::move(record));
}

template bool EditTransactionFifo::PushTransaction(Context*, Ring*, Object*, std::function<void()>&&);
template bool EditTransactionFifo::PushTransaction(Context*, SharedRing*, Object*, std::function<void()>&&);

bool EditTransactionFifo::AddWriteTransaction(Object* object, std::function<void()>&& function)
{
    if(pthread_equal(Thread::GetCurrentThreadID(), context->GetAudioThreadManager()->GetThreadID()))
        return PushTransaction(context, &ownFifo, object, std::move(function));
    if(mThreadFifo != nullptr)
        return PushTransaction(context, mThreadFifo, object, std::move(function));
    return PushTransaction(context, &sharedFifo, object, std::move(function));
}

void EditTransactionFifo::AddThreadFifo(Ring& ring)
{
    std::lock_guard<std::mutex> lock(consumerMutex);
    if(std::find(threadFifos.begin(), threadFifos.end(), &ring) == threadFifos.end())
        threadFifos.push_back(&ring);
    mThreadFifo = &ring;
}

void EditTransactionFifo::RemoveThreadFifo()
{
    Ring* const ring = mThreadFifo;
    if(ring == nullptr)
        return;
    mThreadFifo = nullptr;

    std::lock_guard<std::mutex> lock(consumerMutex);
    const auto found = std::find(threadFifos.begin(), threadFifos.end(), ring);
    if(found == threadFifos.end())
        return;
    // The thread no longer produces into the ring and the consumer is kept out, so this thread may consume it.
    RunQueuedTransactions(*ring);
    threadFifos.erase(found);
}

int EditTransactionFifo::ProcessTransactions()
{
    std::lock_guard<std::mutex> lock(consumerMutex);
    int numRun = RunQueuedTransactions(ownFifo);
    for(Ring* ring : threadFifos)
        numRun += RunQueuedTransactions(*ring);
    numRun += RunQueuedTransactions(sharedFifo);
    return numRun;
}

void EditTransactionFifo::RunTransactionUnlessObjectIsGone(EditTransaction& record)
{
    if(record.objectId == 0)
    {
        record.function();
        return;
    }
    // Ids are never reused: an id the registry no longer holds names a destroyed object, which the edit reaches by
    // raw pointer. The registry's mutex, which a destructor holds for its whole teardown, keeps the object alive
    // while its edit runs.
    CurrentObjectMap* const registry = CurrentObjectMap::GetInstanceWithoutCreating();
    if(registry == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(registry->GetMutex());
    if(registry->ContainsObject(record.objectId))
        record.function();
}

template <typename RingType>
int EditTransactionFifo::RunQueuedTransactions(RingType& ring)
{
    // At most what was queued when the pass began, so that a busy producer cannot keep the other rings waiting.
    const int numQueued = ring.GetNumItems();
    int numRun = 0;
    EditTransaction record;
    while(numRun < numQueued && ring.Pop(record))
    {
        if(record.function)
            RunTransactionUnlessObjectIsGone(record);
        record.function = nullptr; // released here, on the consumer's thread
        ++numRun;
    }
    return numRun;
}
} // namespace Orvane
