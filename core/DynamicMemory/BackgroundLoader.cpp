/*
 * Loads pool objects one at a time on a thread of its own, or at once on the calling thread for
 * immediate requests. AddLoadRequest queues an object and wakes Run, which takes requests from the
 * front; both ways of loading meet in DoBackgroundLoadAndStealDyingObjectsIfNecessary, which
 * publishes the final status or deletes the object. The queue, the current object and the cancel
 * flag share `mutex`, which Run releases for the load itself so that requests and cancels can come
 * in meanwhile. `wakeMutex` guards just the wake flag. Requests are dropped unless the thread
 * runs, so Start must come first.
 */
#include "DynamicMemory/BackgroundLoader.h"
#include "Engine/DelayedActivationBase.h"
#include "Engine/QvnManagerBase.h"
#include "Engine/SubrateTransactionFifo.h"
#include "Object/Context.h"

#include <algorithm>
#include <new>

namespace Orvane
{
BackgroundLoader::BackgroundLoader(Context& owner) : Thread("BackgroundLoad"), context(owner) {}

BackgroundLoader::~BackgroundLoader()
{
    // The thread must end here, while the queue and the mutexes still exist: members are destroyed
    // before the Thread base is.
    Stop();
}

bool BackgroundLoader::Start()
{
    if(IsThreadRunning())
        return true;
    {
        // Requests left queued by a stop are loaded by the new thread: it looks at the queue before it waits.
        std::lock_guard<std::mutex> lock(wakeMutex);
        wakeRequested = true;
    }
    return StartThread(4, SchedulingPolicyOther, -1);
}

void BackgroundLoader::Stop()
{
    // Requested before `mutex` is taken: the loader then either has its current object set when
    // the flag is raised below, or sees the stop at its next test under the lock and takes no
    // further object.
    RequestStop();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if(currentObject != nullptr)
            PoolObject::SetCancelFlag(&cancelCurrent, true);
    }
    {
        // Passing through wakeMutex keeps the notification from falling between the loader's test
        // of its wait condition and its going to sleep.
        std::lock_guard<std::mutex> lock(wakeMutex);
        wakeRequested = true;
    }
    wakeUp.notify_all();
    StopThread();
}

void BackgroundLoader::SetLoadWaitPolling(int intervalMilliseconds, int polls)
{
    // Interval times polls bounds each wait: the defaults, 20 ms and 40 polls, give about 800 ms.
    pollIntervalMilliseconds = intervalMilliseconds;
    maxPolls = polls;
}

std::deque<BackgroundLoader::LoadRequest> BackgroundLoader::GetQueuedRequests()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return queue;
}

PoolObject* BackgroundLoader::GetCurrentObject()
{
    // The lock covers just the read. The load may be over when the caller gets the pointer, so
    // WaitWhileLoading compares it and does not follow it.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return currentObject;
}

void BackgroundLoader::Run()
{
    while(!IsStopRequested())
    {
        {
            std::unique_lock<std::mutex> lock(wakeMutex);
            wakeUp.wait(lock, [this] { return wakeRequested || IsStopRequested(); });
            // Cleared before the queue is drained: a request that comes later sets it again, at
            // the cost of one empty pass at worst.
            wakeRequested = false;
        }
        // Drains the queue; one lock between two loads lets go of the last object and takes the next.
        std::unique_lock<std::recursive_mutex> lock(mutex);
        while(!IsStopRequested() && !queue.empty())
        {
            PoolObject* const object = queue.front().object;
            const LoadPriority priority = queue.front().priority;
            PopFront();
            currentObject = object;
            // Cleared in the same hold of the mutex that sets currentObject, so a cancel meant for
            // the previous object cannot hit this load and one meant for this object cannot be
            // wiped out.
            PoolObject::SetCancelFlag(&cancelCurrent, false);
            object->SetStatus(PoolObject::Loading);
            lock.unlock();
            // The object may be deleted in this call, so it must not be touched afterwards.
            DoBackgroundLoadAndStealDyingObjectsIfNecessary(object, priority, &cancelCurrent);
            lock.lock();
            currentObject = nullptr;
        }
    }
}

std::deque<BackgroundLoader::LoadRequest>::iterator BackgroundLoader::FindQueued(PoolObject* object)
{
    // The mark spares objects without a request the walk through the queue.
    if(!object->queuedForLoad)
        return queue.end();
    return std::find_if(queue.begin(), queue.end(), [object](const LoadRequest& r) { return r.object == object; });
}

void BackgroundLoader::Erase(std::deque<LoadRequest>::iterator request)
{
    request->object->queuedForLoad = false;
    queue.erase(request);
}

void BackgroundLoader::PopFront()
{
    queue.front().object->queuedForLoad = false;
    queue.pop_front();
}

void BackgroundLoader::AddLoadRequest(PoolObject* object, LoadPriority priority)
{
    if(object == nullptr || !IsThreadRunning() || IsStopRequested() || priority < LowPriority ||
       priority >= IgnoredPriority || object->GetStatus() == PoolObject::Loaded)
        return;

    std::unique_lock<std::recursive_mutex> lock(mutex);
    // The loader sets the status under the mutex: a load that ended since the check above must not run again.
    if(object->GetStatus() == PoolObject::Loaded)
        return;
    const auto queued = FindQueued(object);

    // The loader thread cannot reach the queue before its current load ends, so what that load
    // requests is loaded within it, unless asked for at BackgroundPriority.
    if(priority == ImmediatePriority || (IsLoaderThread() && priority != BackgroundPriority))
    {
        if(object->GetStatus() == PoolObject::Loading)
        {
            // Another load of the object is under way. The wait is bounded, so the object may
            // still be Loading on return.
            lock.unlock();
            WaitWhileLoading(object, false);
            return;
        }
        // Set before the mutex is released: a second immediate request then finds Loading and
        // waits instead of loading the object twice.
        object->SetStatus(PoolObject::Loading);
        if(queued != queue.end())
            Erase(queued);
        lock.unlock();
        // An immediate load on the calling thread has a cancel flag of its own that nothing sets.
        volatile bool ownCancel = false;
        // A nested load on the loader thread shares cancelCurrent, so cancelling the outer object
        // stops it too.
        DoBackgroundLoadAndStealDyingObjectsIfNecessary(object, priority,
                                                        priority == ImmediatePriority ? &ownCancel : &cancelCurrent);
        return;
    }

    if(object->GetStatus() == PoolObject::Loading)
        return;
    // The loader drains the queue without waiting, so only a request into an empty queue needs to wake it.
    const bool wasEmpty = queue.empty();
    if(priority != HighPriority)
    {
        // A repeated request keeps its place and its priority and just gains a requester: a count
        // of 1 becomes 2, and two unforced cancels are then needed to withdraw it.
        if(queued != queue.end())
            ++queued->referenceCount;
        else
            queue.push_back({object, priority, 1});
    }
    else
    {
        int32_t count = 1;
        if(queued != queue.end())
        {
            count = queued->referenceCount + 1;
            // Erased without clearing queuedForLoad, because the object goes straight back in at
            // the front; a count of 2 arrives there as 3.
            queue.erase(queued);
        }
        queue.push_front({object, HighPriority, count});
    }
    object->queuedForLoad = true;
    lock.unlock();
    if(!wasEmpty)
        return;
    {
        std::lock_guard<std::mutex> wakeLock(wakeMutex);
        wakeRequested = true;
    }
    wakeUp.notify_one();
}

void BackgroundLoader::DoBackgroundLoadAndStealDyingObjectsIfNecessary(PoolObject* object, LoadPriority priority,
                                                                       volatile bool* cancel)
{
    // A budget overrun counts as no memory, wherever the load ran.
    const auto load = [object, cancel]
    {
        try
        {
            return object->DoBackgroundLoad(cancel);
        }
        catch(const std::bad_alloc&)
        {
            return PoolObject::OutOfMemory;
        }
    };

    PoolObject::Status status = load();
    // Read after each attempt, since a cancel can arrive during the load, the steal or the pause.
    bool cancelled = PoolObject::IsCancelRequested(cancel);
    if(status == PoolObject::OutOfMemory && (priority == HighPriority || priority == ImmediatePriority))
    {
        if(StealAllDyingObjects())
        {
            Thread::Sleep(stealRetryDelayMilliseconds.load());
            status = load();
            cancelled = PoolObject::IsCancelRequested(cancel);
        }
    }

    if(!cancelled)
    {
        // Under the mutex, so that AddLoadRequest's second check cannot miss a load that has just
        // ended.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        object->SetStatus(status);
    }
    else if(!object->GetDeleteAfterCancel())
    {
        // The flag decides, not the result: a load that finished in full is still Cancelled if the
        // flag was set by then.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        object->SetStatus(PoolObject::Cancelled);
    }
    else
    {
        {
            // Let go before the deletion, so that no thread finds a deleted object as the current
            // one.
            std::lock_guard<std::recursive_mutex> lock(mutex);
            if(currentObject == object)
                currentObject = nullptr;
        }
        if(object->TakeDeleteAfterCancel())
            DeleteAfterCancel(object);
    }
}

bool BackgroundLoader::StealAllDyingObjects()
{
    // Captured by reference, which relies on the call below not returning before the transaction
    // has run. Without a manager it stays false and there is no retry.
    bool stole = false;
    context.GetSubrateTransactionFifo()->AddTransactionAndWaitForCompletion(
        [this, &stole]
        {
            std::lock_guard<std::recursive_mutex> lock(DelayedActivationBase::sRealTimeResourceAllocationMutex);
            if(QvnManagerBase* manager = context.GetQvnManager())
                stole = manager->StealAllDyingObjects();
        });
    return stole;
}

void BackgroundLoader::DeleteAfterCancel(PoolObject* object)
{
    std::lock_guard<SharedRecursiveMutex> lock(context.GetLock());
    object->DoDeleteAfterCancel();
}

void BackgroundLoader::CancelLoadRequest(PoolObject* object, bool force)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if(object == currentObject)
        {
            // A running load is just flagged; the loading thread sets the status or deletes the
            // object once the load returns.
            PoolObject::SetCancelFlag(&cancelCurrent, true);
            return;
        }
        // Without force, a count of 2 drops to 1 and the request stays; the next cancel brings it
        // to 0 and erases it.
        const auto queued = FindQueued(object);
        // An object about to be deleted keeps no request behind, whatever its count.
        if(queued != queue.end() && (force || --queued->referenceCount <= 0 || object->GetDeleteAfterCancel()))
            Erase(queued);
    }
    // Done after this method's hold on the mutex ends, because the deletion takes the context
    // lock.
    if(object->TakeDeleteAfterCancel())
        DeleteAfterCancel(object);
}

void BackgroundLoader::CancelAllLoadRequestsForDestructingObject(PoolObject* object)
{
    bool isCurrent;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The object is already being destroyed, so the mark goes first: otherwise
        // CancelLoadRequest or the loader could delete it a second time.
        object->SetDeleteAfterCancel(false);
        CancelLoadRequest(object, true);
        isCurrent = currentObject == object;
    }
    // The loader thread must not wait here, as it would be waiting for itself.
    if(isCurrent && IsThreadRunning() && !IsLoaderThread())
    {
        WaitWhileLoading(object, true);
        // A listener told of the ended load may have queued the object again.
        CancelLoadRequest(object, true);
    }
}

void BackgroundLoader::WaitWhileLoading(PoolObject* object, bool onlyWhileCurrent)
{
    const int polls = maxPolls.load();
    for(int i = 0; i < polls; ++i)
    {
        // A load ends when the loader lets go of the object: its status changes before its listeners are told.
        if(onlyWhileCurrent ? GetCurrentObject() != object : object->GetStatus() != PoolObject::Loading)
            return;
        Thread::Sleep(pollIntervalMilliseconds.load());
    }
}
} // namespace Orvane
