#include "DynamicMemory/PoolObject.h"
#include "DynamicMemory/BackgroundLoader.h"
#include "DynamicMemory/DynamicObjectPoolBase.h"
#include "DynamicMemory/DynamicObjectPoolManager.h"
#include "File/BinaryFileRead.h"
#include "Object/Context.h"
#include "Progress/ProgressItem.h"

#include <algorithm>

namespace Orvane
{
std::recursive_mutex PoolObject::sStatusMutex;

PoolObject::LoadStatusListener::LoadStatusListener(ProgressItem* item) : progressItem(item) {}

PoolObject::LoadStatusListener::~LoadStatusListener()
{
    std::lock_guard<std::mutex> lock(mutex);
    while(!objects.empty())
        StopListeningToLoadingPoolObjectUnlocked(objects.back());
}

void PoolObject::LoadStatusListener::StartListeningToLoadingPoolObject(PoolObject* object)
{
    std::lock_guard<std::mutex> lock(mutex);
    if(std::find(objects.begin(), objects.end(), object) != objects.end())
        return;
    {
        std::lock_guard<std::mutex> objectLock(object->listenerMutex);
        object->listeners.push_back(this);
    }
    objects.push_back(object);
    ++counter;
}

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
    const auto found = std::find(objects.begin(), objects.end(), object);
    if(found == objects.end())
        return;
    objects.erase(found);
    if(objects.empty())
    {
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
    ++notificationDepth;
    for(size_t i = 0; i < listeners.size(); ++i)
    {
        LoadStatusListener* listener = listeners[i];
        if(listener == nullptr)
            continue;
        listeners[i] = nullptr;
        lock.unlock();
        {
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
    if(notificationDepth == 0 && compactionPending)
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), nullptr), listeners.end());
        compactionPending = false;
    }
}

void PoolObject::SetStatus(Status newStatus)
{
    std::lock_guard<std::recursive_mutex> statusLock(sStatusMutex);
    status.store(newStatus);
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
            std::lock_guard<std::mutex> listenerLock(listener->mutex);
            listener->StopListeningToLoadingPoolObjectUnlocked(this);
            waitsForNothing = listener->objects.empty();
        }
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
    return static_cast<int>(std::count_if(listeners.begin(), listeners.end(), [](auto* l) { return l != nullptr; }));
}

bool PoolObject::ReadFileWithProgress(BinaryFileRead& file, char* buffer, int size, volatile bool* cancel)
{
    return ReadFileToSharedMemoryWithProgress(
        file, buffer, size, [this](int bytes) { NotifyLoadedBytes(bytes); }, cancel);
}

bool PoolObject::ReadFileToSharedMemoryWithProgress(BinaryFileRead& file, char* buffer, int size,
                                                    const std::function<void(int)>& progress, volatile bool* cancel)
{
    constexpr int kChunkBytes = 8192;
    int remaining = std::max(size, 0);
    // Reports what is left unread, so that a progress total completes even when the read stops early.
    const auto giveUp = [&]
    {
        if(remaining > 0 && progress)
            progress(remaining);
        return false;
    };
    if(IsCancelRequested(cancel))
        return giveUp();
    char* into = buffer;
    while(remaining > 0)
    {
        const int chunk = std::min(remaining, kChunkBytes);
        if(!file.Read(into, static_cast<unsigned long>(chunk)))
            return IsCancelRequested(cancel) ? giveUp() : false;
        if(progress)
            progress(chunk);
        into += chunk;
        remaining -= chunk;
        if(IsCancelRequested(cancel))
            return giveUp();
    }
    return true;
}
} // namespace Orvane
