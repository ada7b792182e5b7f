#pragma once
#include "Bank/PCM/SampleBankManager.h"
#include "Engine/SharedRecursiveMutex.h"
#include "Object/Object.h"
#include "Parameter/ParameterDescriptor.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Orvane
{
class AudioThreadManager;
class BackgroundLoader;
class DynamicHeap;
class DynamicObjectPoolManager;
class GlobalProgressObject;
class EditTransactionConsumer;
class EditTransactionFifo;
class Engine;
class PatchSlotManager;
class SampleSequencerSubRateParamsPool;
class RhythmicStepGeneratorStepListMapPool;
class QvnManager;
class QvnManagerBase;
class StreamingManager;
class SubrateThread;
class SubrateTransactionFifo;
class SystemPreferences;
class VoicePool;
class VoicePoolBase;
class VoiceInitialStatePool;

/** The engine's processing context: what the objects of one engine share. It holds the context lock, the
    notification bookkeeping of its objects (one listener mutex, one count of running notifications, one set of
    objects whose listener lists await clean-up, an optional global listener), the lookup of an object by its full
    path, the transaction queues that move work to and from the sub-rate thread, the audio thread manager, and,
    when an engine runs, the engine object with the context's fixed synthesis cost.

    A context is built without an engine object and without threads, as tools and tests of the object tree use it:
    its sub-rate queue then runs every function in its caller, and edits wait in their rings. CreateEngine() adds
    the engine object, whose part of each tick the sub-rate thread runs; StartEngineThreads() starts the sub-rate
    thread (the context's own thread) and the edit consumer, StopEngineThreads() (or destruction) stops them.

    Threads: the count and the clean-up set are used only with GetListenersMutex() held (Object does so). The global
    listener, the root, the voice pool and the sound-transition manager may be set and read from any thread, but must
    outlive their use. CreateEngine, StartEngineThreads and StopEngineThreads are called by the owner, before and
    after other threads use the context. */
class Context
{
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The context lock.
    SharedRecursiveMutex& GetLock() { return lock; }

    // The bookkeeping, in the form of Object's virtual operations, so that objects forward to it.

    void AdjustNumActiveNotifications(int delta) { numActiveNotifications += delta; }
    int GetNumActiveNotifications() const { return numActiveNotifications; }
    std::mutex& GetListenersMutex() { return listenersMutex; }
    std::set<Object*>& GetObjectsWaitingForListenerCleanup() { return objectsWaitingForListenerCleanup; }

    /** Hears the notifications of every object of the context that notifies the global listener; may be null. */
    Object::Listener* GetGlobalListener() const { return globalListener; }
    void SetGlobalListener(Object::Listener* listener) { globalListener = listener; }

    // The object directory.

    /** The unnamed root below which full paths name every ancestor; null until set. */
    Object* GetRootObject() const { return root; }
    void SetRootObject(Object* rootObject) { root = rootObject; }

    /** A counted reference to the object with that full path ("|"-separated names from the root, as
        Object::GetFullPath gives it): found below the root set here, else among the server objects whose
        GetContext() is this context; null when no object has it. */
    boost::intrusive_ptr<Object> FindObjectByFullPath(const std::string& path) const;

    // The transaction queues and the audio thread manager, which records the context's own thread.

    SubrateTransactionFifo* GetSubrateTransactionFifo() const { return subrateTransactionFifo.get(); }
    EditTransactionFifo* GetEditTransactionFifo() const { return editTransactionFifo.get(); }
    AudioThreadManager* GetAudioThreadManager() const { return audioThreadManager.get(); }

    // The engine object; null until CreateEngine(). Any thread.
    Engine* GetEngine() const { return enginePointer.load(std::memory_order_acquire); }
    // Creates the engine object when there is none.
    Engine* CreateEngine();

    // What the cost control and the background loader reach: the context's own dying-object manager and voice pool
    // unless another has been set (tests script them); null after setting null.
    QvnManagerBase* GetQvnManager() const { return qvnManager; }
    void SetQvnManager(QvnManagerBase* manager) { qvnManager = manager; }
    VoicePoolBase* GetVoicePool() const { return voicePool; }
    void SetVoicePool(VoicePoolBase* pool) { voicePool = pool; }
    // The sample sequencer's per-voice blocks, lent by their owner; null until set.
    SampleSequencerSubRateParamsPool* GetSampleSequencerSubRateParamsPool() const { return sampleSequencerPool; }
    void SetSampleSequencerSubRateParamsPool(SampleSequencerSubRateParamsPool* pool) { sampleSequencerPool = pool; }

    // The current sub-rate tick (one per 64-frame block), advanced by the sub-rate thread before the engine's part of
    // each tick; tests may set it. Any thread may read it.
    uint32_t GetCurrentSubrateTick() const { return subrateTick.load(std::memory_order_relaxed); }
    void SetCurrentSubrateTick(uint32_t tick) { subrateTick.store(tick, std::memory_order_relaxed); }
    // The initial states that voices take when they start (its class says which threads use it).
    VoiceInitialStatePool& GetVoiceInitialStatePool() { return *voiceInitialStatePool; }

    // The voice engine's own voice pool (SynthLimits::GetMaxNumVoices() voices) and dying-object manager (their
    // classes say which threads use what).
    VoicePool& GetEngineVoicePool() { return *engineVoicePool; }
    QvnManager& GetDyingObjectManager() { return *dyingObjectManager; }

    // The fixed cost of voices: allocated, and being released by stealing. Changed by the voice pool on the thread
    // that allocates, frees and steals voices.
    struct VoiceFixedCost
    {
        int32_t mAllocated = 0;
        int32_t mReleasing = 0;
    };
    VoiceFixedCost& GetVoiceFixedCost() { return voiceFixedCost; }
    // Two further resources that stealing dying objects credits as being released; changed under
    // DelayedActivationBase::sRealTimeResourceAllocationMutex.
    struct ResourceTracker
    {
        int32_t mNumReleasing = 0;
    };
    ResourceTracker& GetResourceTracker1() { return resourceTracker1; }
    ResourceTracker& GetResourceTracker2() { return resourceTracker2; }
    // The instrument's global settings as the engine reads them (any thread).
    SystemPreferences& GetSystemPreferences() { return *systemPreferences; }

    // What the ContextManager reads: descriptor notifications reach the descriptor listener (may be null) of an
    // active context. The context is listed in the manager from construction to destruction; inactive until set.
    bool IsActive() const { return active; }
    void SetActive(bool isActive) { active = isActive; }
    ParameterDescriptor::Listener* GetDescriptorListener() const { return descriptorListener; }
    void SetDescriptorListener(ParameterDescriptor::Listener* listener) { descriptorListener = listener; }

    // The sample-bank registry of this context (its class says which threads use what).
    SampleBankManager& GetSampleBankManager() { return sampleBankManager; }

    // The voice engine's patch slots and sample streaming buffers (their classes say which threads use what). The
    // streaming side runs while the engine threads run.
    PatchSlotManager& GetPatchSlotManager() { return *patchSlotManager; }
    StreamingManager& GetStreamingManager() { return *streamingManager; }

    // The random step orders of the rhythmic step generators; used on the sub-rate thread only.
    RhythmicStepGeneratorStepListMapPool& GetStepListMapPool() { return *stepListMapPool; }
    // Enough for 128 voices with all eight lanes of their generators randomised, and as many again for the states
    // of common modulator slots; an entry is 64 ints, so the pool costs half a megabyte.
    static constexpr int kStepListMapPoolSize = 2048;

    // The engine's threads: settings (tick, poll interval, holds for tests) are made on them.
    SubrateThread& GetSubrateThread() { return *subrateThread; }
    EditTransactionConsumer& GetEditTransactionConsumer() { return *editTransactionConsumer; }

    // Background loading: the loader (its thread runs while the engine threads run), the suggestion list of the
    // pool objects, the heap their data comes from, and the object under which global progress items hang.
    BackgroundLoader& GetBackgroundLoader() { return *backgroundLoader; }
    DynamicObjectPoolManager& GetDynamicObjectPoolManager() { return *dynamicObjectPoolManager; }
    DynamicHeap& GetDynamicHeap() { return *dynamicHeap; }
    GlobalProgressObject& GetGlobalProgressObject() { return *globalProgressObject; }
    // Replaces the heap with one of an arena of arenaBytes (0: the system allocator, no budget) and a budget.
    // Called by the owner before any pool object allocates.
    void SetDynamicHeapSize(size_t arenaBytes, int32_t budgetBytes);
    static constexpr size_t kDefaultDynamicHeapArenaBytes = size_t(128) << 20;

    // Starts the edit consumer, the sub-rate thread, which then takes the sub-rate transactions, and the background
    // loader; false when a thread could not be started (then none runs).
    bool StartEngineThreads();
    // Stops the background loader (cancelling its load), marks the sub-rate queue shutting down (functions run in
    // their callers again), stops the sub-rate thread,
    // runs what it left in the queue, and stops the edit consumer after a last pass. Nothing when none runs.
    void StopEngineThreads();

private:
    SharedRecursiveMutex lock; // the context lock comes first

    std::mutex listenersMutex;
    int numActiveNotifications = 0;                     // guarded by listenersMutex
    std::set<Object*> objectsWaitingForListenerCleanup; // guarded by listenersMutex
    std::atomic<Object::Listener*> globalListener{nullptr};
    std::atomic<Object*> root{nullptr};

    std::unique_ptr<SubrateTransactionFifo> subrateTransactionFifo;
    std::unique_ptr<EditTransactionFifo> editTransactionFifo;
    std::unique_ptr<AudioThreadManager> audioThreadManager;
    std::unique_ptr<Engine> engine;
    std::atomic<Engine*> enginePointer{nullptr}; // engine.get(), for readers on other threads
    std::atomic<QvnManagerBase*> qvnManager{nullptr};
    std::atomic<VoicePoolBase*> voicePool{nullptr};
    std::atomic<SampleSequencerSubRateParamsPool*> sampleSequencerPool{nullptr};
    std::atomic<uint32_t> subrateTick{0};
    std::unique_ptr<VoiceInitialStatePool> voiceInitialStatePool;

    std::atomic<bool> active{false};
    std::atomic<ParameterDescriptor::Listener*> descriptorListener{nullptr};

    std::unique_ptr<SubrateThread> subrateThread;
    std::unique_ptr<EditTransactionConsumer> editTransactionConsumer;
    bool engineThreadsRunning = false;

    std::unique_ptr<GlobalProgressObject> globalProgressObject;
    std::unique_ptr<DynamicHeap> dynamicHeap;
    std::unique_ptr<DynamicObjectPoolManager> dynamicObjectPoolManager;
    std::unique_ptr<BackgroundLoader> backgroundLoader;

    std::unique_ptr<PatchSlotManager> patchSlotManager;
    std::unique_ptr<StreamingManager> streamingManager;
    std::unique_ptr<RhythmicStepGeneratorStepListMapPool> stepListMapPool;

    std::unique_ptr<SystemPreferences> systemPreferences;
    VoiceFixedCost voiceFixedCost;
    ResourceTracker resourceTracker1;
    ResourceTracker resourceTracker2;
    // Dying objects leave the manager when they go; the pool's clusters and voices outlive the allocators that link
    // them (objects made after the context go first).
    std::unique_ptr<QvnManager> dyingObjectManager;
    std::unique_ptr<VoicePool> engineVoicePool;

    // Last, so that the banks it still holds go before the heap, pools and loader their caches use.
    SampleBankManager sampleBankManager{this};
};
} // namespace Orvane
