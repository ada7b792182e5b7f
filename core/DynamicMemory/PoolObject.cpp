/*
 * Holds a pool object's load status, tells its listeners when a load ends, and reads files in
 * chunks with progress and cancellation. Object and listener list each other, each side under its
 * own mutex. Where both are needed, the listener's mutex is taken before the object's
 * listenerMutex, so code that walks an object's listeners releases listenerMutex before it turns
 * to one of them. SetStatus detaches each listener before calling it back, and the read functions
 * report their bytes to the listeners' progress items through NotifyLoadedBytes or a given
 * callback.
 */
#include "DynamicMemory/PoolObject.h"
#include "DynamicMemory/BackgroundLoader.h"
#include "DynamicMemory/DynamicObjectPoolBase.h"
#include "DynamicMemory/DynamicObjectPoolManager.h"
#include "File/BinaryFileRead.h"
#include "Object/Context.h"
#include "Progress/ProgressItem.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace Orvane
{
std::recursive_mutex PoolObject::sStatusMutex;

PoolObject::LoadStatusListener::LoadStatusListener(ProgressItem* item) : progressItem(item) {}

PoolObject::LoadStatusListener::~LoadStatusListener()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Each call removes the object from the list, which ends the loop; the last one also sets the
    // progress item to 100.
    while(!objects.empty())
        StopListeningToLoadingPoolObjectUnlocked(objects.back());
}

void PoolObject::LoadStatusListener::StartListeningToLoadingPoolObject(PoolObject* object)
{
    std::lock_guard<std::mutex> lock(mutex);
    // An object is listed once per listener, so a repeated start neither raises the counter nor
    // brings a second notification.
    if(std::find(objects.begin(), objects.end(), object) != objects.end())
        return;
    {
        std::lock_guard<std::mutex> objectLock(object->listenerMutex);
        object->listeners.push_back(this);
    }
    objects.push_back(object);
    // Not lowered when a single object leaves: after three joins and one finished load it is 3,
    // while GetNumWaitedObjects gives 2.
    ++counter;
}

// The caller must hold the listener's mutex, which is not recursive.
void PoolObject::LoadStatusListener::StopListeningToLoadingPoolObjectUnlocked(PoolObject* object)
{
    {
        std::lock_guard<std::mutex> objectLock(object->listenerMutex);
        auto& list = object->listeners;
        const auto found = std::find(list.begin(), list.end(), this);
        if(found != list.end())
        {
            // A running notification walks the list by index: it sees a null entry instead of a moved one.
            if(object->notificationDepth > 0)
            {
                *found = nullptr;
                object->compactionPending = true;
            }
            else
                list.erase(found);
        }
    }
    // An object that was not waited for ends the call here, so the progress item is not completed
    // again.
    const auto found = std::find(objects.begin(), objects.end(), object);
    if(found == objects.end())
        return;
    objects.erase(found);
    if(objects.empty())
    {
        // The last object has left, whether its load succeeded, failed or was cancelled.
        counter = 0;
        if(progressItem != nullptr)
            progressItem->SetValue(ParameterValue::Int32(100), Object::Internal);
    }
}

int PoolObject::LoadStatusListener::GetNumWaitedObjects()
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(objects.size());
}

uint32_t PoolObject::LoadStatusListener::GetCounter()
{
    std::lock_guard<std::mutex> lock(mutex);
    return counter;
}

PoolObject::PoolObject(DynamicObjectPoolBase* owner, int64_t key) : pool(owner), poolKey(key) {}

PoolObject::~PoolObject()
{
    Context* const context = pool != nullptr ? pool->GetContext() : nullptr;
    if(context != nullptr)
    {
        // No queued request may outlive the object; a derived class has already waited for a running load.
        context->GetBackgroundLoader().CancelAllLoadRequestsForDestructingObject(this);
        context->GetDynamicObjectPoolManager().RemoveSuggestion(this);
    }

    std::unique_lock<std::mutex> lock(listenerMutex);
    // While the depth is above 0, a listener that leaves nulls its entry instead of erasing it, so
    // the index stays right when the lock is released below.
    ++notificationDepth;
    for(size_t i = 0; i < listeners.size(); ++i)
    {
        LoadStatusListener* listener = listeners[i];
        if(listener == nullptr)
            continue;
        listeners[i] = nullptr;
        lock.unlock();
        {
            // Taken with listenerMutex released: a listener that starts or stops listening locks
            // in the opposite order, and holding both here could deadlock.
            std::lock_guard<std::mutex> listenerLock(listener->mutex);
            auto& objects = listener->objects;
            objects.erase(std::remove(objects.begin(), objects.end(), this), objects.end());
        }
        lock.lock();
    }
    --notificationDepth;
    listeners.clear();
    compactionPending = false;
}

const char* PoolObject::GetPoolName() const
{
    return pool != nullptr ? pool->GetName() : "";
}

Context* PoolObject::GetContext() const
{
    return pool != nullptr ? pool->GetContext() : nullptr;
}

void PoolObject::DeleteFromPool()
{
    if(pool != nullptr)
        pool->DeleteObjectFromPool(this);
}

void PoolObject::CompactListenersIfDone()
{
    // Just the outermost walk may compact, since erasing entries would shift those that a walk
    // still in progress reaches by index.
    if(notificationDepth == 0 && compactionPending)
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), nullptr), listeners.end());
        compactionPending = false;
    }
}

void PoolObject::SetStatus(Status newStatus)
{
    // Shared by all pool objects and held through the callbacks, so status changes happen one
    // after another; being recursive, it lets a callback set a status on the same thread.
    std::lock_guard<std::recursive_mutex> statusLock(sStatusMutex);
    status.store(newStatus);
    // Statuses up to Loading do not end a load, so nobody is told.
    if(newStatus <= Loading)
        return;

    std::unique_lock<std::mutex> lock(listenerMutex);
    ++notificationDepth;
    // By index: listeners may join or leave while the lock is released.
    for(size_t i = 0; i < listeners.size(); ++i)
    {
        LoadStatusListener* listener = listeners[i];
        if(listener == nullptr)
            continue;
        lock.unlock();
        bool waitsForNothing;
        {
            // The detaching and the test for remaining objects share one hold of the mutex. The
            // callbacks run after it, because a callback that used the listener's own locking
            // methods would otherwise block on itself.
            std::lock_guard<std::mutex> listenerLock(listener->mutex);
            listener->StopListeningToLoadingPoolObjectUnlocked(this);
            waitsForNothing = listener->objects.empty();
        }
        // A cancelled load is not reported as a failure, but it counts as finished: with two
        // objects waited for, the second to end brings AllLoadsFinished, however it ended.
        if(newStatus == OutOfMemory || newStatus == LoadFailed)
            listener->LoadFailed(this, newStatus);
        if(waitsForNothing)
            listener->AllLoadsFinished();
        lock.lock();
    }
    --notificationDepth;
    CompactListenersIfDone();
}

void PoolObject::NotifyLoadedBytes(int bytes)
{
    std::unique_lock<std::mutex> lock(listenerMutex);
    ++notificationDepth;
    for(size_t i = 0; i < listeners.size(); ++i)
    {
        LoadStatusListener* listener = listeners[i];
        if(listener == nullptr || listener->progressItem == nullptr)
            continue;
        // The entry is not used again after this, and the raised depth keeps the index right if
        // listeners leave during the call.
        lock.unlock();
        listener->progressItem->IncrementCurrentProgressValue(bytes);
        lock.lock();
    }
    --notificationDepth;
    CompactListenersIfDone();
}

int PoolObject::GetNumListeners()
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    // Entries nulled during a walk stay until it is over and must not be counted.
    return static_cast<int>(std::count_if(listeners.begin(), listeners.end(), [](auto* l) { return l != nullptr; }));
}

bool PoolObject::ReadFileWithProgress(BinaryFileRead& file, char* buffer, int size, volatile bool* cancel)
{
    return ReadFileToSharedMemoryWithProgress(
        file, buffer, size, [this](int bytes) { NotifyLoadedBytes(bytes); }, cancel);
}

namespace
{
constexpr int kReadChunkBytes = 8192;

// Reads size bytes into buffer, chunk by chunk through readChunk(into, offset, bytes) -> bool, reporting each chunk
// to progress and stopping when cancel is set: then the bytes still unread are reported, so that a progress total
// always completes.
template <typename ReadChunk, typename Progress>
bool ReadInChunksWithProgress(ReadChunk&& readChunk, char* buffer, int size, Progress&& progress, volatile bool* cancel)
{
    // A negative size counts as 0: nothing is read, and the result is true unless cancel is
    // already set.
    int remaining = std::max(size, 0);
    const auto giveUp = [&]
    {
        if(remaining > 0)
            progress(remaining);
        return false;
    };
    if(PoolObject::IsCancelRequested(cancel))
        return giveUp();
    int done = 0;
    while(remaining > 0)
    {
        // A size of 20000 is read as 8192, 8192 and 3616 bytes; a cancel seen after the first
        // chunk reports the other 11808 at once.
        const int chunk = std::min(remaining, kReadChunkBytes);
        if(!readChunk(buffer + done, done, chunk))
            return PoolObject::IsCancelRequested(cancel) ? giveUp() : false;
        progress(chunk);
        done += chunk;
        remaining -= chunk;
        // Tested after the last chunk too, so a cancel that comes then gives false although the
        // buffer is full.
        if(PoolObject::IsCancelRequested(cancel))
            return giveUp();
    }
    return true;
}
} // namespace

bool PoolObject::ReadFileToSharedMemoryWithProgress(BinaryFileRead& file, char* buffer, int size,
                                                    const std::function<void(int)>& progress, volatile bool* cancel)
{
    // The offset is ignored here: the chunks rely on each Read going on where the previous one
    // ended.
    return ReadInChunksWithProgress([&file](char* into, int, int bytes)
                                    { return file.Read(into, static_cast<unsigned long>(bytes)); },
                                    buffer, size,
                                    [&progress](int bytes)
                                    {
                                        // Calling an empty std::function would throw, so progress
                                        // may be left out.
                                        if(progress)
                                            progress(bytes);
                                    },
                                    cancel);
}

bool PoolObject::ReadAtWithProgress(int descriptor, int64_t position, char* buffer, int size, volatile bool* cancel)
{
    if(descriptor < 0 || position < 0)
        return false;
    const auto readChunk = [descriptor, position](char* into, int offset, int bytes)
    {
        // A read may return fewer bytes than asked for without reaching the end: it goes on until all came or the
        // file ends.
        int done = 0;
        while(done < bytes)
        {
            // pread takes its position as an argument and leaves the descriptor's own alone, so
            // reads sharing a descriptor do not disturb each other. With position 1000, offset
            // 8192 and 100 bytes done, it reads from 9292.
            const ssize_t got = ::pread(descriptor, into + done, size_t(bytes - done), off_t(position + offset + done));
            // Interrupted by a signal before any byte came; the same read is tried again.
            if(got < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before the chunk was full, which fails like an error.
            if(got <= 0)
                return false;
            done += static_cast<int>(got);
        }
        return true;
    };
    return ReadInChunksWithProgress(
        readChunk, buffer, size, [this](int bytes) { NotifyLoadedBytes(bytes); }, cancel);
}
} // namespace Orvane
