#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "Object/Context.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParamsPool.h"
#include "Voice/Performance.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/VoiceInitialState.h"

namespace Orvane
{
void SampleSequencerSubRateParams::FreeVoiceInitialState(VoiceInitialState* state)
{
    SampleSequencerSubRateParams* block = state != nullptr ? state->mSampleSequencerState : nullptr;
    if(block == nullptr)
        return;
    for(VoiceInitialState*& holder : block->mVoiceInitialStates)
        if(holder == state)
            holder = nullptr;
    if(block->mVoiceInitialStates[0] != nullptr || block->mVoiceInitialStates[1] != nullptr)
    {
        block->mState = 3;
        return;
    }
    SampleSequencerSubRateParamsPool* pool =
        block->mContext != nullptr ? block->mContext->GetSampleSequencerSubRateParamsPool() : nullptr;
    if(pool == nullptr)
        return;
    const Performance* performance = state->mPatch != nullptr ? state->mPatch->GetPerformance() : nullptr;
    pool->Free(performance != nullptr ? performance->mQvnPerformanceIndex : 0, block);
}
} // namespace Orvane
