/*
 * Ends a voice's hold on its sample-sequencer block and returns the block to its pool once both
 * holder slots are empty.
 */
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "Object/Context.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParamsPool.h"
#include "Voice/Performance.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"
#include "Voice/VoiceInitialState.h"

namespace Orvane
{
void SampleSequencerSubRateParams::FreeVoiceInitialState(Voice* voice, SampleSequencerSubRateParams* block)
{
    if(block == nullptr)
        return;
    const VoiceInitialState* state = voice != nullptr ? voice->mInitialState : nullptr;
    // Without an initial state, state is null and matches only an empty slot, so no other holder
    // is dropped.
    if(block->holders[0] == state)
        block->holders[0] = nullptr;
    else if(block->holders[1] == state)
        block->holders[1] = nullptr;
    // With holders A and B, letting go of A stops here with state word 3; letting go of B then
    // gets past this test.
    if(block->holders[0] != nullptr || block->holders[1] != nullptr)
    {
        block->stateWord = kStateSharedHolderFreed;
        return;
    }
    SampleSequencerSubRateParamsPool* pool =
        block->context != nullptr ? block->context->GetSampleSequencerSubRateParamsPool() : nullptr;
    if(pool == nullptr)
    {
        block->stateWord = kStateFree;
        return;
    }
    const ProgramPatchBase* patch = state != nullptr ? state->mPatch : nullptr;
    const Performance* performance = patch != nullptr ? patch->GetPerformance() : nullptr;
    // Free searches only the in-use list of this index, so it has to match the one given to
    // Allocate.
    pool->Free(performance != nullptr ? performance->mQvnPerformanceIndex : 0, block);
}
} // namespace Orvane
