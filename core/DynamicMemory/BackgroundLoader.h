#pragma once
#include "DynamicMemory/PoolObject.h"
#include "Threading/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Orvane
{
class Context;

/** The context's loader of pool objects: a thread that takes load requests from a queue, most urgent first, and
    loads one object at a time with a cancel flag that CancelLoadRequest sets. A load that finds no memory at
    priority 2 or 3 has the context's sound-transition manager steal every dying sound on the sub-rate thread and
    tries once more after a pause.

    Threads: any thread may request and cancel; the queue, the current object and the cancel flag are guarded by
    `mutex` (recursive: a listener told of a finished load may request again). Start() and Stop() are the owner's. */
class BackgroundLoader : public Thread
{
public:
    enum LoadPriority
    {
        LowPriority = 0,        // queued at the back; on the loader thread, loaded at once
        BackgroundPriority = 1, // queued at the back, also from the loader thread
        HighPriority = 2,       // queued at the front; on the loader thread, loaded at once; steals and retries
        ImmediatePriority = 3,  // loaded at once on the calling thread; steals and retries
        IgnoredPriority = 4,
    };

    struct LoadRequest
    {
        PoolObject* object;
        LoadPriority priority;
        int32_t referenceCount; // how many requesters wait for it
    };

    explicit BackgroundLoader(Context& context);
    ~BackgroundLoader() override;

    bool Start(); // false when the thread could not be started
    void Stop();  // the running load is cancelled; queued requests stay

    void AddLoadRequest(PoolObject* object, LoadPriority priority);
    // Cancels the running load of the object, or withdraws one requester of its queued request (all with force).
    // An object whose deletion after cancel is pending is deleted unless its load is running.
    void CancelLoadRequest(PoolObject* object, bool force);
    // Withdraws every request of the object and waits, within the poll bound, for its running load to end (until
    // the loader has let go of the object, its listeners told).
    void CancelAllLoadRequestsForDestructingObject(PoolObject* object);
    void DoBackgroundLoadAndStealDyingObjectsIfNecessary(PoolObject* object, LoadPriority priority,
                                                         volatile bool* cancel);

    // Timings, settable by tests: the pause before the retry after a steal, and the polls of the waits for a load.
    void SetStealRetryDelayMilliseconds(int milliseconds) { stealRetryDelayMilliseconds = milliseconds; }
    void SetLoadWaitPolling(int intervalMilliseconds, int maxPolls);

    // For tests and statistics: a copy of the queue, front first, and the object being loaded (null when none).
    std::deque<LoadRequest> GetQueuedRequests();
    PoolObject* GetCurrentObject();

protected:
    void Run() override;

private:
    bool IsLoaderThread() const { return Thread::GetCurrentThread() == this; }
    void WaitWhileLoading(PoolObject* object, bool onlyWhileCurrent);
    bool StealAllDyingObjects();
    void DeleteAfterCancel(PoolObject* object);
    // The queue's request of the object, found only when the object says it has one; the end when none. Erase and
    // PopFront keep that mark. All with `mutex` held.
    std::deque<LoadRequest>::iterator FindQueued(PoolObject* object);
    void Erase(std::deque<LoadRequest>::iterator request);
    void PopFront();

    Context& context;
    std::mutex wakeMutex;
    std::condition_variable wakeUp;
    bool wakeRequested = false; // guarded by wakeMutex

    std::recursive_mutex mutex;
    std::deque<LoadRequest> queue;       // guarded by mutex
    PoolObject* currentObject = nullptr; // guarded by mutex
    volatile bool cancelCurrent = false; // set under mutex; read by the running load without it

    std::atomic<int> stealRetryDelayMilliseconds{60};
    std::atomic<int> pollIntervalMilliseconds{20};
    std::atomic<int> maxPolls{40};
};
} // namespace Orvane
