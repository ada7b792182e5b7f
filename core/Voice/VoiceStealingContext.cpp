#include "Voice/VoiceStealingContext.h"
#include "Voice/PatchVoiceRequirements.h"
#include "Voice/VoicePool.h"

namespace Orvane
{
VoiceStealingContext::VoiceStealingContext(TimbreVoiceAllocator* requester, PatchVoiceRequirements* requirements,
                                           const MidiMessage& noteOn)
    : mRequester(requester), mRequirements(requirements)
{
    mNoteOn.CopyInline(noteOn);
}

bool VoiceStealingContext::IsStealingComplete() const
{
    if(mDone || (mNumVoicesToSteal != 0 && mNumVoicesStolen >= mNumVoicesToSteal))
        return true;
    int64_t cost = mCostToSteal;
    int64_t vectors = mVectorsToSteal;
    if(mRequirements != nullptr && (cost != 0 || vectors != 0))
    {
        for(int i = 0; i < mRequirements->mNumEntries && i < PatchVoiceRequirements::kMaxNumEntries; ++i)
        {
            const PatchVoiceRequirements::Entry& entry = mRequirements->mEntries[size_t(i)];
            if(entry.numVoices == 0 || entry.patch == nullptr)
                continue;
            // The voices of the patch that are not stolen fill part of a vector: new voices that fit its free
            // lanes need no vector of their own.
            const int used = VoicePool::GetNumUnstolenVoices(*entry.patch) % 4;
            const int needed = entry.numVoices % 4;
            if(used != 0 && needed != 0 && used >= needed)
            {
                --vectors;
                if(cost != 0)
                    cost -= VoicePool::GetVectorCost(*entry.patch);
            }
        }
    }
    return cost <= 0 && vectors <= 0 && mFixedCostToSteal <= 0;
}
} // namespace Orvane
