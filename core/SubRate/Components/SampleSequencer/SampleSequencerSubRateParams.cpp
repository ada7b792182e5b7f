#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "Voice/Voice.h"

namespace Orvane
{
void SampleSequencerSubRateParams::FreeVoiceInitialState(Voice* voice, SampleSequencerSubRateParams* block)
{
    if(block == nullptr)
        return;
    const VoiceInitialState* state = voice != nullptr ? voice->mInitialState : nullptr;
    if(block->holders[0] == state)
        block->holders[0] = nullptr;
    else if(block->holders[1] == state)
        block->holders[1] = nullptr;
    block->stateWord =
        block->holders[0] != nullptr || block->holders[1] != nullptr ? kStateSharedHolderFreed : kStateFree;
}
} // namespace Orvane
