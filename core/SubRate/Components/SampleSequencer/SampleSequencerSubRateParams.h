#pragma once

namespace Orvane
{
class Voice;

/** Per-voice data of the sample sequencer that a voice's initial state may hold. */
struct SampleSequencerVoiceState
{
    bool inUse = false;
};

/** The sub-rate side of the sample sequencer: what a freed voice gives back. Threads: the sub-rate thread. */
struct SampleSequencerSubRateParams
{
    /** Gives the voice's sample-sequencer state back; null is ignored. */
    static void FreeVoiceInitialState(Voice* voice, SampleSequencerVoiceState* state);
};
} // namespace Orvane
