/*
 * Routes removals and cost changes of a voice vector to the synthesis thread whose index the
 * vector carries, then raises the vector-costs flag.
 */
#include "Engine/AudioThreadManager.h"

namespace Orvane
{
SynthesisThread* AudioThreadManager::GetSynthesisThread(int index)
{
    // Callers must handle null, which a vector with an index of -1 gets.
    if(index < 0 || index >= kMaxNumSynthesisThreads)
        return nullptr;
    return &synthesisThreads[index];
}

void AudioThreadManager::RemoveVoiceVectorFromSynthesisThread(SoundingVoiceVector* vector)
{
    if(SynthesisThread* thread = GetSynthesisThread(vector->mSynthesisThreadIndex))
        thread->RemoveSoundingVoiceVector(vector);
    // Raised even when no thread was found.
    SetVectorCostsChanged(true);
}

void AudioThreadManager::AdjustVoiceVectorCost(SoundingVoiceVector* vector, int delta)
{
    if(SynthesisThread* thread = GetSynthesisThread(vector->mSynthesisThreadIndex))
        thread->AdjustSoundingVoiceVectorCost(vector, delta);
    SetVectorCostsChanged(true);
}
} // namespace Orvane
