/*
 * Keeps a list of voice vectors sorted by cost and the sum of their costs in step. Membership is
 * tested before anything changes, so a repeated add or remove cannot count a cost twice.
 */
#include "Engine/SynthesisThread.h"

namespace Orvane
{
namespace
{
int32_t VectorCostKey(const SoundingVoiceVector& vector)
{
    return vector.GetSortKeyVectorCost();
}
} // namespace

void SynthesisThread::AddSoundingVoiceVector(SoundingVoiceVector* vector)
{
    if(vector->mSynthesisThreadLink.IsInList())
        return;
    soundingVoiceVectors.InsertSorted(&vector->mSynthesisThreadLink, VectorCostKey);
    totalCost += vector->mCost;
}

void SynthesisThread::RemoveSoundingVoiceVector(SoundingVoiceVector* vector)
{
    if(!soundingVoiceVectors.Contains(&vector->mSynthesisThreadLink))
        return;
    soundingVoiceVectors.Remove(&vector->mSynthesisThreadLink);
    totalCost -= vector->mCost;
}

void SynthesisThread::AdjustSoundingVoiceVectorCost(SoundingVoiceVector* vector, int delta)
{
    if(!soundingVoiceVectors.Contains(&vector->mSynthesisThreadLink))
        return;
    totalCost += delta;
    vector->mCost += delta;
    // The old position was chosen with the old cost. With costs 2, 5 and 7, a delta of 4 on the
    // first makes it 6: it moves between 5 and 7, and the total goes from 14 to 18.
    soundingVoiceVectors.Remove(&vector->mSynthesisThreadLink);
    soundingVoiceVectors.InsertSorted(&vector->mSynthesisThreadLink, VectorCostKey);
}
} // namespace Orvane
