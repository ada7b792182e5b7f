#pragma once
#include <cstdint>

namespace Orvane
{
class Context;
struct VoiceInitialState;

/** One block of per-voice sample-sequencer state, taken from its context's SampleSequencerSubRateParamsPool. Up to
    two voice initial states hold it (each names it as its mSampleSequencerState and sits in a holder slot); it goes
    back to the pool when the last of them lets go. Threads: the sub-rate thread. */
struct SampleSequencerSubRateParams
{
    /** The state lets go of its block (nothing without a state or a block): the state leaves its holder slot; while
        the other slot still holds a state the block is only marked (state word 3), otherwise it goes back to the
        pool of its context, under the QVN index of the performance of the state's patch (0 without one). */
    static void FreeVoiceInitialState(VoiceInitialState* state);

    Context* mContext = nullptr;                    // whose pool the block belongs to
    VoiceInitialState* mVoiceInitialStates[2] = {}; // the holder slots
    int32_t mState = 0;                             // 0 free; 3 one holder has let go
};
} // namespace Orvane
