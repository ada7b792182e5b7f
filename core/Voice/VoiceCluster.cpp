/*
 * Keeps the voices of a cluster in a linked list and estimates how loud the cluster is, so that
 * clusters can be sorted. PrepareLevelEstimateForSort computes the basic level from the voices'
 * recent peaks; the stealing variant starts from that result and weights it by note density,
 * priority and the requested note. Both leave their result in mLevelEstimate, which
 * CompareLevelEstimates reads, so the estimates must be prepared before sorting and stay unchanged
 * during it.
 */
#include "Voice/VoiceCluster.h"
#include "Object/Context.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/TimbreVoiceAllocator.h"
#include "Voice/Voice.h"

#include <algorithm>
#include <cmath>
#include <x86intrin.h>

namespace Orvane
{
// The time-stamp counter plus the address of the static itself, so that runs and processes differ.
int32_t VoiceCluster::sRandomGenerator =
    int32_t(uint32_t(__rdtsc()) + uint32_t(reinterpret_cast<uintptr_t>(&VoiceCluster::sRandomGenerator) >> 4));

void VoiceCluster::AddVoice(Voice* voice)
{
    // A voice has a single cluster link, so it must leave its old list before it can join this
    // one.
    if(voice->mClusterLink.list != nullptr)
        voice->mClusterLink.list->Remove(&voice->mClusterLink);
    mVoices.PushTail(&voice->mClusterLink);
    voice->mCluster = this;
}

void VoiceCluster::RemoveVoice(Voice* voice)
{
    mVoices.Remove(&voice->mClusterLink);
    if(voice->mCluster == this)
        voice->mCluster = nullptr;
}

int32_t VoiceCluster::GetAge() const
{
    if(mContext == nullptr)
        return 0;
    // Unsigned subtraction stays right when the tick counter wraps: a start at 0xFFFFFFFE and a
    // current tick of 3 give an age of 5.
    return int32_t(mContext->GetCurrentSubrateTick() - uint32_t(mStartTick));
}

bool VoiceCluster::PrepareLevelEstimateForSort()
{
    float estimate = 0.0f;
    mLevelEstimate = 0.0f;
    if(mIsUncounted)
        return false;
    for(LinkedListLink<Voice>* link = mVoices.GetFirst(); link != nullptr && estimate < 1.0f; link = link->next)
    {
        const Voice* voice = link->element;
        // A voice that has not begun to sound has no meaningful peak yet, so the cluster takes the
        // full level 1. Returning true tells the stealing variant to leave that value unweighted.
        if(voice->mState <= 2)
        {
            mLevelEstimate = 1.0f;
            return true;
        }
        float peak = 0.0f;
        if(const DynamicVoiceDsp* dsp = voice->GetDynamicVoiceDsp())
            for(const auto& block : dsp->mRecentPeaks)
                peak = std::max(peak, block[size_t(voice->GetLane())]);
        const ProgramPatchBase* patch = voice->GetProgramPatch();
        const float level = patch != nullptr ? patch->GetCurrentTotalPatchLevel(voice) * peak : 0.0f;
        // Levels add as squares, so two voices at 0.6 give 0.36 + 0.36 = 0.72. The loop ends once
        // the sum reaches 1, where it is capped anyway.
        estimate += level * level;
    }
    estimate = std::min(estimate, 1.0f);

    const int holding = mAllocator != nullptr ? mAllocator->GetHoldingState(this) : -1;
    if(holding == int(ClusterHoldingState::Held4))
        estimate *= 0.7f;
    else if(holding >= int(ClusterHoldingState::Held1) && holding <= int(ClusterHoldingState::Held3))
        estimate *= 0.8f;
    if(mAllocator != nullptr && mAllocator->GetTrackData() != nullptr)
        estimate *= mAllocator->GetTrackData()->GetTimbreLevelFactor();
    mLevelEstimate = estimate;
    return false;
}

void VoiceCluster::PrepareLevelEstimateForStealingSort(int priority, const TimbreVoiceAllocator* requester,
                                                       int requesterNote)
{
    if(PrepareLevelEstimateForSort() || mIsUncounted)
        return;
    float estimate = mLevelEstimate;
    const int note = GetNote();
    if(mAllocator != nullptr)
    {
        // Group g of notes 8g ... 8g + 7 is entry g + 1 of the counts, whose first and last entries stay 0.
        const auto& counts = mAllocator->GetNoteGroupCounts();
        const size_t entry = size_t((note & 0x7F) / 8 + 1);
        // The note's own group counts four times, its neighbours once. For note 60 the entry is 8;
        // counts of 1, 3 and 2 give 1 + 12 + 2 = 15, and the integer division 15 / 4 = 3 makes a
        // reduction of 0.375. Crowded regions thus rank as quieter, by at most three quarters.
        const int density = counts[entry - 1] + 4 * counts[entry] + counts[entry + 1];
        const float reduction = density >= 28 ? 0.75f : float(density / 4) * 0.125f;
        estimate -= reduction * estimate;
    }
    estimate *= 1.0f + 0.5f * float(priority);
    // A cluster already playing the requested note for the same allocator ranks a quarter lower.
    if(mAllocator != nullptr && mAllocator == requester && note == requesterNote)
        estimate *= 0.75f;
    mLevelEstimate = estimate;
}

bool VoiceCluster::CompareLevelEstimates(const VoiceCluster* a, const VoiceCluster* b)
{
    if(a->mLevelEstimate < b->mLevelEstimate)
        return true;
    if(a->mLevelEstimate > b->mLevelEstimate)
        return false;
    // Equal levels put the older cluster first. The signed difference keeps this order across a
    // counter wrap, provided the start ticks lie less than 2^31 apart.
    return int32_t(uint32_t(a->mStartTick) - uint32_t(b->mStartTick)) < 0;
}
} // namespace Orvane
