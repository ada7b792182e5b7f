/*
 * Builds and tears down what the objects of one engine share, and starts and stops its threads as
 * one unit. Construction leaves the threads stopped and the engine object absent; CreateEngine
 * later publishes it through an atomic pointer that the tick function reads on every tick.
 * Starting and stopping both go by engineThreadsRunning, so a second start or stop in a row
 * changes nothing. Lookup by path tries the root's tree first, then the registry of server
 * objects.
 */
#include "Object/Context.h"
#include "DynamicMemory/BackgroundLoader.h"
#include "DynamicMemory/DynamicHeap.h"
#include "DynamicMemory/DynamicObjectPoolManager.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EditTransactionConsumer.h"
#include "Engine/EditTransactionFifo.h"
#include "Engine/Engine.h"
#include "Engine/SubrateThread.h"
#include "Engine/SubrateTransactionFifo.h"
#include "Engine/SynthLimits.h"
#include "Engine/SystemPreferences.h"
#include "Object/ContextManager.h"
#include "Object/CurrentObjectMap.h"
#include "Object/ServerObject.h"
#include "Progress/GlobalProgressObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"
#include "SubRate/Streaming/PatchSlotManager.h"
#include "SubRate/Streaming/StreamingManager.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "Voice/QvnManager.h"
#include "Voice/VoiceInitialStatePool.h"
#include "Voice/VoicePool.h"

namespace Orvane
{
namespace
{
// The slots hold the blocks of every voice model registered before the context is built.
PatchObjectSizes MaxPatchObjectSizes()
{
    const VoiceModelManager* registry = VoiceModelManager::GetInstance();
    return registry != nullptr ? registry->GetMaxPatchObjectSizes() : PatchObjectSizes{};
}
} // namespace

// Members are built in the order of their declarations in the class, not of this list. The
// sub-rate thread takes references to the queue and the audio thread manager, so those two must
// stay declared before it.
Context::Context()
    : subrateTransactionFifo(std::make_unique<SubrateTransactionFifo>()),
      editTransactionFifo(std::make_unique<EditTransactionFifo>(this)),
      audioThreadManager(std::make_unique<AudioThreadManager>()),
      subrateThread(std::make_unique<SubrateThread>(*subrateTransactionFifo, *audioThreadManager)),
      editTransactionConsumer(std::make_unique<EditTransactionConsumer>(*editTransactionFifo)),
      globalProgressObject(std::make_unique<GlobalProgressObject>(*this)),
      dynamicHeap(std::make_unique<DynamicHeap>(kDefaultDynamicHeapArenaBytes,
                                                static_cast<int32_t>(kDefaultDynamicHeapArenaBytes))),
      dynamicObjectPoolManager(std::make_unique<DynamicObjectPoolManager>(*this)),
      backgroundLoader(std::make_unique<BackgroundLoader>(*this)),
      patchSlotManager(std::make_unique<PatchSlotManager>(PatchSlotManager::kMaxNumSlots, MaxPatchObjectSizes())),
      streamingManager(std::make_unique<StreamingManager>(SynthLimits::GetMaxNumStreamingBuffers())),
      stepListMapPool(std::make_unique<RhythmicStepGeneratorStepListMapPool>(kStepListMapPoolSize))
{
    voiceInitialStatePool = std::make_unique<VoiceInitialStatePool>();
    systemPreferences = std::make_unique<SystemPreferences>();
    dyingObjectManager = std::make_unique<QvnManager>(this);
    // Rounds up to whole groups of four: 10 voices would give (10 + 3) / 4 = 3.
    engineVoicePool = std::make_unique<VoicePool>(this, (SynthLimits::GetMaxNumVoices() + 3) / 4);
    qvnManager = dyingObjectManager.get();
    voicePool = engineVoicePool.get();
    // The manager learns of the context only after the members above exist.
    if(ContextManager* manager = ContextManager::GetInstance())
        manager->AddContext(this);
    subrateThread->SetEngineFunction(
        [this]
        {
            // The tick advances before the engine's part, so the engine sees the new number, and
            // it counts on even while there is no engine.
            subrateTick.fetch_add(1, std::memory_order_relaxed);
            if(Engine* running = GetEngine())
                running->ProcessSubrateTick();
        });
}

Context::~Context()
{
    if(ContextManager* manager = ContextManager::GetInstance())
        manager->RemoveContext(this);
    StopEngineThreads();
    // StopEngineThreads returns at once when the threads are not running, so the loader gets a
    // stop of its own; after a full stop this is a repeat.
    backgroundLoader->Stop();
    // The own pool and manager go before some members do: nothing reaches them from here on.
    voicePool = nullptr;
    qvnManager = nullptr;
    // Objects that are still destroyed from here on must not reach the smoother.
    if(engine != nullptr)
        engine->SetSmootherGone(true);
}

void Context::SetDynamicHeapSize(size_t arenaBytes, int32_t budgetBytes)
{
    // The new heap is built before the old one is freed, so both arenas exist for a moment.
    dynamicHeap = std::make_unique<DynamicHeap>(arenaBytes, budgetBytes);
}

boost::intrusive_ptr<Object> Context::FindObjectByFullPath(const std::string& path) const
{
    // A name never holds a zero byte, so a path with one names no object.
    if(path.find('\0') != std::string::npos)
        return nullptr;
    // The atomic is read once, so the null check and the lookup use the same root.
    if(Object* const rootObject = root)
        if(Object* found = rootObject->GetMutableChildObjectByPath(path.c_str()))
            return boost::intrusive_ptr<Object>(found);
    // Every server object of this context, under whichever root; the registry's mutex keeps them alive meanwhile.
    CurrentObjectMap* const registry = CurrentObjectMap::GetInstanceWithoutCreating();
    if(registry == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(registry->GetMutex());
    ServerObject* const found = registry->FindObjectIf(
        [this, &path](ServerObject* object) { return object->GetContext() == this && object->GetFullPath() == path; });
    // The counted reference is made before the lock is released on return, so the object cannot go
    // in between.
    return boost::intrusive_ptr<Object>(found);
}

Engine* Context::CreateEngine()
{
    if(engine == nullptr)
    {
        engine = std::make_unique<Engine>(*this);
        // Release pairs with the acquire load in GetEngine: a thread that sees the pointer also
        // sees the finished engine.
        enginePointer.store(engine.get(), std::memory_order_release);
    }
    return engine.get();
}

// Each failure stops what had already started, newest first, and leaves engineThreadsRunning
// false, so that a later call can try again.
bool Context::StartEngineThreads()
{
    if(engineThreadsRunning)
        return true;
    if(!editTransactionConsumer->Start())
        return false;
    if(!subrateThread->Start())
    {
        editTransactionConsumer->Stop();
        return false;
    }
    if(!backgroundLoader->Start())
    {
        subrateThread->Stop();
        editTransactionConsumer->Stop();
        return false;
    }
    if(!streamingManager->Start())
    {
        backgroundLoader->Stop();
        subrateThread->Stop();
        editTransactionConsumer->Stop();
        return false;
    }
    // Cleared only once everything runs, so a failed start leaves the queue's mode as it was.
    subrateTransactionFifo->SetShuttingDown(false);
    engineThreadsRunning = true;
    return true;
}

void Context::StopEngineThreads()
{
    if(!engineThreadsRunning)
        return;
    streamingManager->Stop();
    backgroundLoader->Stop();
    // Set before the thread stops, so that later callers run their functions themselves and do not
    // queue them for a thread that is gone.
    subrateTransactionFifo->SetShuttingDown(true);
    subrateThread->Stop();
    // A caller that queued just before the flag was set is served here.
    subrateTransactionFifo->DrainFifoAndPreventAddingNewTransactionsWhileProcessing([] {});
    // Stopped after the drain, so its last pass also comes after the functions run there.
    editTransactionConsumer->Stop();
    engineThreadsRunning = false;
}
} // namespace Orvane
