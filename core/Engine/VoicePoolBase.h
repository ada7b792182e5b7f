#pragma once

namespace Orvane
{
class Voice;

/** What the engine's cost control asks of the context's voice pool (VoicePool): to steal voices worth a cost. The
    voice engine's pool implements it.

    Called under DelayedActivationBase::sRealTimeResourceAllocationMutex. */
class VoicePoolBase
{
public:
    virtual ~VoicePoolBase() = default;

    // Steals voices until at least `cost` units of voice cost are freed; returns the number of voices stolen.
    virtual int StealCost(int cost) = 0;
    // Frees a voice at once: back to the pool's free lists, its allocator told; returns the voice cost released.
    // Nothing (0) by default.
    virtual int Free(Voice* /*voice*/, bool /*stolenNow*/) { return 0; }
};
} // namespace Orvane
