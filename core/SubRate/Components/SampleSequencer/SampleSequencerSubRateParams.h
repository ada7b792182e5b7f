#pragma once
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include <cstdint>

namespace Orvane
{
class Context;
class Voice;
struct VoiceInitialState;

/** The sample sequencer's state of a voice: the generator state that the lanes' start-of-voice operations read
    first, then the two initial states that hold the block, the block's state word and the context from whose
    SampleSequencerSubRateParamsPool it was taken. Whoever builds a new generator state over one in use returns its
    map entries first (RhythmicStepGenerator::ReturnStepListMapEntries). Threads: the sub-rate thread. */
struct alignas(16) SampleSequencerSubRateParams
{
    static constexpr int32_t kStateFree = 0;
    static constexpr int32_t kStateSharedHolderFreed = 3; // one holder let go while the other still holds it

    RhythmicStepGeneratorSubRateParams stepGenerator{}; // names its generator once one built it
    VoiceInitialState* holders[2] = {nullptr, nullptr};
    int32_t stateWord = kStateFree;
    Context* context = nullptr; // null for a block outside every pool

    /** Called when a voice lets go of its block: the holder slot of the voice's initial state is emptied; while the
        other slot still holds a state the state word becomes 3 and nothing else happens. Once neither does, the
        block goes back to the pool of its context (SampleSequencerSubRateParamsPool::Free), under the QVN index of
        the performance of the initial state's patch (0 without one); a block without a pool only becomes free (state
        word 0). A null block is ignored. */
    static void FreeVoiceInitialState(Voice* voice, SampleSequencerSubRateParams* block);
};
} // namespace Orvane
