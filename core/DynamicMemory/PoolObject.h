#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace Orvane
{
class BinaryFileRead;
class Context;
class DynamicObjectPoolBase;
class DynamicObjectPoolManager;
class ProgressItem;

/** Data too large to keep in memory all the time, loaded on request by the context's background loader: an object
    of a dynamic pool with a load status, listeners that wait for its load to end, and chunked file reads that
    report loaded bytes and notice cancellation.

    Threads: the status changes under sStatusMutex (the loader's mutex may be held around it) and is read without a
    lock; the listener list is guarded by `listenerMutex`, released around every call to a listener. Loads run on the
    loader thread, or on the requesting thread for immediate loads. A derived class calls
    BackgroundLoader::CancelAllLoadRequestsForDestructingObject in its destructor, before its own members go. */
class PoolObject
{
public:
    enum Status : int32_t
    {
        NotLoaded = 0,
        Loading = 1, // queued for an immediate load, or being loaded
        Loaded = 2,
        OutOfMemory = 3,
        LoadFailed = 4, // the file could not be opened, positioned or read
        Cancelled = 5,
    };

    /** Waits for a set of pool objects: told when one of them fails and when it waits for none any more. Its
        progress item, when it has one, counts the bytes loaded and shows 100 when nothing is left to wait for.
        Notifications arrive on the thread that ends a load, with no lock of the object or the listener held.
        Destroyed only while none of its objects is ending a load. */
    class LoadStatusListener
    {
    public:
        explicit LoadStatusListener(ProgressItem* progressItem = nullptr);
        virtual ~LoadStatusListener(); // stops waiting for every object

        LoadStatusListener(const LoadStatusListener&) = delete;
        LoadStatusListener& operator=(const LoadStatusListener&) = delete;

        virtual void AllLoadsFinished() {}
        virtual void LoadFailed(PoolObject* /*object*/, Status /*status*/) {}

        // Starts waiting for the object (once); nothing for an object that is already waited for.
        void StartListeningToLoadingPoolObject(PoolObject* object);
        // Stops waiting for the object. The caller holds GetMutex().
        void StopListeningToLoadingPoolObjectUnlocked(PoolObject* object);

        std::mutex& GetMutex() { return mutex; }
        ProgressItem* GetProgressItem() const { return progressItem; }
        int GetNumWaitedObjects();
        // Objects added since the list was last empty.
        uint32_t GetCounter();

    private:
        friend class PoolObject;

        std::mutex mutex;
        ProgressItem* const progressItem;
        std::vector<PoolObject*> objects; // guarded by mutex
        uint32_t counter = 0;             // guarded by mutex
    };

    // An object of pool with its pool key (a start cache uses its own address).
    PoolObject(DynamicObjectPoolBase* pool, int64_t key);
    virtual ~PoolObject();

    PoolObject(const PoolObject&) = delete;
    PoolObject& operator=(const PoolObject&) = delete;

    virtual void HandlePoolObjectInitialized() {}
    virtual const char* GetPoolName() const;
    virtual Context* GetContext() const;
    virtual void DeleteFromPool();
    // Loads the object's data; checks *cancel (when given) at least every 8192 bytes. May throw std::bad_alloc.
    virtual Status DoBackgroundLoad(volatile bool* cancel) = 0;
    virtual int64_t GetSizeToLoadBytes() const { return 0; }
    virtual void DoDeleteAfterCancel() { delete this; }

    // Reads and sets a load's cancel flag; the flag may be read by the load while another thread sets it.
    static bool IsCancelRequested(const volatile bool* cancel)
    {
        return cancel != nullptr && __atomic_load_n(cancel, __ATOMIC_ACQUIRE);
    }
    static void SetCancelFlag(volatile bool* cancel, bool value) { __atomic_store_n(cancel, value, __ATOMIC_RELEASE); }

    Status GetStatus() const { return status.load(); }
    // Stores the status; a status above 1 ends the load: every listener stops waiting for the object and hears
    // LoadFailed (3 or 4) and AllLoadsFinished (when it waits for nothing more).
    void SetStatus(Status newStatus);
    // Adds the bytes to the progress item of every listener that has one.
    void NotifyLoadedBytes(int bytes);

    // ReadFileToSharedMemoryWithProgress with the bytes reported through NotifyLoadedBytes.
    bool ReadFileWithProgress(BinaryFileRead& file, char* buffer, int size, volatile bool* cancel);
    /** Reads size bytes from the file's position into buffer in chunks of 8192, reporting each chunk to progress.
        False on a short read, and when cancelled (before a chunk or after one): then the bytes still unread are
        reported, so that a progress total always completes. A size of 0 or less reads nothing. */
    static bool ReadFileToSharedMemoryWithProgress(BinaryFileRead& file, char* buffer, int size,
                                                   const std::function<void(int)>& progress, volatile bool* cancel);
    /** The same chunked read from an open descriptor at a byte position, with the bytes reported through
        NotifyLoadedBytes. The descriptor's own offset is left alone (pread), so that other readers may share it.
        False on a bad descriptor or position, a read error or the end of the file before size bytes. */
    bool ReadAtWithProgress(int descriptor, int64_t position, char* buffer, int size, volatile bool* cancel);

    DynamicObjectPoolBase* GetPool() const { return pool; }
    int64_t GetPoolKey() const { return poolKey; }
    bool GetDeleteAfterCancel() const { return deleteAfterCancel.load(); }
    void SetDeleteAfterCancel(bool shouldDelete) { deleteAfterCancel.store(shouldDelete); }
    // Clears the flag; true when it was set (exactly one caller gets true).
    bool TakeDeleteAfterCancel() { return deleteAfterCancel.exchange(false); }
    int GetNumListeners();

    // The neighbours in the context's suggestion list; guarded by the context lock.
    PoolObject* GetNextSuggestion() const { return nextSuggestion; }
    PoolObject* GetPreviousSuggestion() const { return previousSuggestion; }

    static std::recursive_mutex sStatusMutex;

private:
    friend class BackgroundLoader;
    friend class DynamicObjectPoolManager;
    friend class LoadStatusListener;

    void CompactListenersIfDone(); // with listenerMutex held

    DynamicObjectPoolBase* const pool;
    const int64_t poolKey;
    // Written under sStatusMutex, read without it by the waits for a running load.
    std::atomic<Status> status{NotLoaded};
    std::atomic<bool> deleteAfterCancel{false};
    bool queuedForLoad = false; // guarded by the loader's mutex: the loader's queue holds a request of the object
    std::vector<LoadStatusListener*> listeners; // guarded by listenerMutex; null entries while notifying
    int notificationDepth = 0;                  // guarded by listenerMutex
    bool compactionPending = false;             // guarded by listenerMutex
    std::mutex listenerMutex;
    PoolObject* nextSuggestion = nullptr;     // guarded by the context lock
    PoolObject* previousSuggestion = nullptr; // guarded by the context lock
};
} // namespace Orvane
