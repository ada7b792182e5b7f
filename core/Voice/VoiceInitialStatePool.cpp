/*
 * Keeps a context's voice states in circulation: Reserve builds them, and a state handed back by
 * Free lies on the stack with its old contents until Take resets it.
 */
#include "Voice/VoiceInitialStatePool.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"

namespace Orvane
{
void VoiceInitialState::Reset()
{
    mPatch = nullptr;
    mSampleSequencerState = nullptr;
    mAttachment = nullptr;
    mNoteOn.CopyInline(MidiMessage());
    mPairedNoteOn.CopyInline(MidiMessage());
    mTranspose = 0;
    mVelocityPercent = 100;
    mCost = 0;
    mFixedCost = 0;
    mNumBrimorEquivalentVoices = 1;
    mRetriggerFlag = false;
}

void VoiceInitialStatePool::Reserve(int count)
{
    if(count <= GetNumOwned())
        return;
    owned.reserve(size_t(count));
    freeStates.reserve(size_t(count));
    // Makes only the shortfall: with 8 owned, Reserve(12) adds 4, and states already handed out
    // stay valid because the growing vector holds pointers to them.
    while(GetNumOwned() < count)
    {
        owned.push_back(std::make_unique<VoiceInitialState>());
        freeStates.push_back(owned.back().get());
    }
}

VoiceInitialState* VoiceInitialStatePool::Take()
{
    if(freeStates.empty())
        return nullptr;
    VoiceInitialState* state = freeStates.back();
    freeStates.pop_back();
    state->Reset();
    return state;
}

void VoiceInitialStatePool::Free(VoiceInitialState* state)
{
    if(state != nullptr)
        freeStates.push_back(state);
}
} // namespace Orvane
