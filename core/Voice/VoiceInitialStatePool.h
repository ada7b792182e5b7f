#pragma once
#include "Voice/VoiceInitialState.h"

#include <memory>
#include <vector>

namespace Orvane
{
/** The free initial states of a context's voices, kept as a stack. The states are made by Reserve (on a control
    thread, before voices start) and owned by the pool; Take and Free only move pointers, so the sub-rate thread never
    allocates here. Threads: Reserve before the sub-rate thread uses the pool; Take and Free on the sub-rate thread. */
class VoiceInitialStatePool
{
public:
    VoiceInitialStatePool() = default;
    VoiceInitialStatePool(const VoiceInitialStatePool&) = delete;
    VoiceInitialStatePool& operator=(const VoiceInitialStatePool&) = delete;

    /** Makes states until the pool owns at least count; the free stack can then hold every one of them. */
    void Reserve(int count);
    int GetNumOwned() const { return static_cast<int>(owned.size()); }
    int GetNumFree() const { return static_cast<int>(freeStates.size()); }

    /** A reset state off the stack; null when none is free. */
    VoiceInitialState* Take();
    /** Pushes a state back (null is ignored). The stack grows only for a state the pool did not make. */
    void Free(VoiceInitialState* state);

private:
    std::vector<std::unique_ptr<VoiceInitialState>> owned;
    std::vector<VoiceInitialState*> freeStates;
};
} // namespace Orvane
