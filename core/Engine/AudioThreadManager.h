#pragma once
#include "Engine/SynthesisThread.h"
#include <atomic>
#include <pthread.h>

namespace Orvane
{
/** The synthesis threads of one context and the thread that processes the context. It keeps the synthesis
    threads' voice-vector lists when a vector's cost changes or it stops, and two flags that tell the audio threads
    that the fixed cost (set by SystemCost) or the vector costs changed.

    The lists change on the thread that frees and steals voices; the flags and the thread id may be read and written
    from any thread. */
class AudioThreadManager
{
public:
    static constexpr int kMaxNumSynthesisThreads = 4;

    AudioThreadManager() = default;
    AudioThreadManager(const AudioThreadManager&) = delete;
    AudioThreadManager& operator=(const AudioThreadManager&) = delete;

    // The synthesis thread of an index, null outside 0 .. kMaxNumSynthesisThreads - 1.
    SynthesisThread* GetSynthesisThread(int index);

    // Takes the vector off its synthesis thread's list, subtracting its cost there.
    void RemoveVoiceVectorFromSynthesisThread(SoundingVoiceVector* vector);
    // Changes the vector's cost on its synthesis thread by `delta`.
    void AdjustVoiceVectorCost(SoundingVoiceVector* vector, int delta);

    void SetFixedCostChanged(bool changed) { fixedCostChanged.store(changed, std::memory_order_relaxed); }
    bool HasFixedCostChanged() const { return fixedCostChanged.load(std::memory_order_relaxed); }
    void SetVectorCostsChanged(bool changed) { vectorCostsChanged.store(changed, std::memory_order_relaxed); }
    bool HaveVectorCostsChanged() const { return vectorCostsChanged.load(std::memory_order_relaxed); }

    // The thread that processes the context (its sub-rate thread); 0 while none runs.
    pthread_t GetThreadID() const { return threadId.load(); }
    void SetThreadID(pthread_t thread) { threadId.store(thread); }

private:
    SynthesisThread synthesisThreads[kMaxNumSynthesisThreads];
    std::atomic<bool> fixedCostChanged{false};
    std::atomic<bool> vectorCostsChanged{false};
    std::atomic<pthread_t> threadId{0};
};
} // namespace Orvane
