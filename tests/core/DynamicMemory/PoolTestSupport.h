#pragma once
#include "DynamicMemory/BackgroundLoader.h"
#include "DynamicMemory/DynamicHeap.h"
#include "DynamicMemory/DynamicObjectPoolBase.h"
#include "DynamicMemory/PoolObject.h"
#include "Engine/DelayedActivationBase.h"
#include "Engine/QvnManagerBase.h"
#include "File/BinaryFileRead.h"
#include "Object/Context.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PoolTest
{
using Orvane::PoolObject;

/** A pool object whose loads run a script: by default each load answers the next of `results` (Loaded when none
    is left). Counts its loads, remembers the thread of the last one and tells `destroyed` when it goes. */
class ScriptedPoolObject : public PoolObject
{
public:
    explicit ScriptedPoolObject(Orvane::DynamicObjectPoolBase& pool, std::atomic<bool>* destroyedFlag = nullptr)
        : PoolObject(&pool, reinterpret_cast<intptr_t>(this)), destroyed(destroyedFlag)
    {
    }
    ~ScriptedPoolObject() override
    {
        GetContext()->GetBackgroundLoader().CancelAllLoadRequestsForDestructingObject(this);
        if(destroyed != nullptr)
            *destroyed = true;
    }

    Status DoBackgroundLoad(volatile bool* cancel) override
    {
        ++loads;
        lastLoadThread = pthread_self();
        if(script)
            return script(cancel);
        std::lock_guard<std::mutex> lock(mutex);
        if(results.empty())
            return Loaded;
        const Status next = results.front();
        results.pop_front();
        if(next == static_cast<Status>(-1))
            throw std::bad_alloc();
        return next;
    }

    std::mutex mutex;
    std::deque<Status> results; // -1 throws std::bad_alloc
    std::function<Status(volatile bool*)> script;
    std::atomic<int> loads{0};
    std::atomic<pthread_t> lastLoadThread{};
    std::atomic<bool>* destroyed;
};

/** A pool object that loads `size` bytes of a file from `offset` into a block of the context's heap. */
class FilePoolObject : public PoolObject
{
public:
    FilePoolObject(Orvane::DynamicObjectPoolBase& pool, std::string filePath, unsigned long fileOffset, int bytes)
        : PoolObject(&pool, reinterpret_cast<intptr_t>(this)), path(std::move(filePath)), offset(fileOffset),
          size(bytes)
    {
    }
    ~FilePoolObject() override
    {
        GetContext()->GetBackgroundLoader().CancelAllLoadRequestsForDestructingObject(this);
        GetContext()->GetDynamicHeap().Free(data);
    }

    int64_t GetSizeToLoadBytes() const override { return size; }
    Status DoBackgroundLoad(volatile bool* cancel) override
    {
        Orvane::DynamicHeap& heap = GetContext()->GetDynamicHeap();
        heap.Free(data);
        data = nullptr;
        Orvane::BinaryFileRead file;
        if(!file.Open(path.c_str()) || !file.Seek(offset, Orvane::DataStreamReadBase::FromStart))
            return LoadFailed;
        char* block = static_cast<char*>(heap.Allocate(static_cast<size_t>(size), 8));
        if(block == nullptr)
            return OutOfMemory;
        if(!ReadFileWithProgress(file, block, size, cancel))
        {
            heap.Free(block);
            return IsCancelRequested(cancel) ? Cancelled : LoadFailed;
        }
        data = block;
        return Loaded;
    }

    std::string path;
    unsigned long offset;
    int size;
    char* data = nullptr; // written by the load, read after its status is 2
};

/** Records what it hears. */
class RecordingListener : public PoolObject::LoadStatusListener
{
public:
    explicit RecordingListener(Orvane::ProgressItem* item = nullptr) : LoadStatusListener(item) {}
    void AllLoadsFinished() override { ++allFinished; }
    void LoadFailed(PoolObject* object, PoolObject::Status status) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        failures.emplace_back(object, status);
        if(onFailure)
            onFailure();
    }

    std::vector<std::pair<PoolObject*, PoolObject::Status>> Failures()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return failures;
    }

    std::atomic<int> allFinished{0};
    std::mutex mutex;
    std::vector<std::pair<PoolObject*, PoolObject::Status>> failures;
    std::function<void()> onFailure;
};

/** The sound-transition manager's stand-in: answers the scripted result to every steal of all dying sounds and
    records on which thread it ran and whether the real-time resource mutex was held. */
class ScriptedStealer : public Orvane::QvnManagerBase
{
public:
    void StealDyingObjectsForFixedCost(int, int) override {}
    bool StealAllDyingObjects() override
    {
        ++steals;
        thread = pthread_self();
        bool freeForOthers = false;
        std::thread probe(
            [&freeForOthers]
            {
                auto& mutex = Orvane::DelayedActivationBase::sRealTimeResourceAllocationMutex;
                if((freeForOthers = mutex.try_lock()))
                    mutex.unlock();
            });
        probe.join();
        ranUnderResourceMutex = !freeForOthers;
        return answer.load();
    }

    std::atomic<bool> answer{true};
    std::atomic<int> steals{0};
    std::atomic<bool> ranUnderResourceMutex{false};
    std::atomic<pthread_t> thread{};
};
} // namespace PoolTest
