#include "Voice/TimbreVoiceAllocator.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"

namespace Orvane
{
TimbreVoiceAllocator::TimbreVoiceAllocator(Context* context, SoundingInstrumentTrackData* trackData)
    : mContext(context), mTrackData(trackData)
{
}

TimbreVoiceAllocator::~TimbreVoiceAllocator()
{
    for(auto& record : mPatchRecords)
        while(auto* link = record->mVoices.GetFirst())
            record->mVoices.Remove(link);
}

void TimbreVoiceAllocator::SetNumPatchRecords(int count)
{
    while(GetNumPatchRecords() > count && count >= 0)
    {
        PatchRecord& last = *mPatchRecords.back();
        while(auto* link = last.mVoices.GetFirst())
            last.mVoices.Remove(link);
        mPatchRecords.pop_back();
    }
    while(GetNumPatchRecords() < count)
        mPatchRecords.push_back(std::make_unique<PatchRecord>());
}

const TimbreVoiceAllocator::PatchRecord* TimbreVoiceAllocator::GetPatchRecord(int patchIndex) const
{
    if(patchIndex < 0 || patchIndex >= GetNumPatchRecords())
        return nullptr;
    return mPatchRecords[size_t(patchIndex)].get();
}

TimbreVoiceAllocator::PatchRecord* TimbreVoiceAllocator::FindRecord(const ProgramPatchBase* patch) const
{
    return patch != nullptr ? const_cast<PatchRecord*>(GetPatchRecord(patch->GetPatchIndex())) : nullptr;
}

void TimbreVoiceAllocator::LinkVoiceToPatch(Voice* voice)
{
    PatchRecord* record = FindRecord(voice->GetProgramPatch());
    if(record == nullptr)
        return;
    if(LinkedList<Voice>* holder = voice->mPatchVoicesLink.list)
        holder->Remove(&voice->mPatchVoicesLink);
    record->mVoices.InsertBefore(&voice->mPatchVoicesLink, record->mVoices.GetFirst());
}

void TimbreVoiceAllocator::QuickRelease(Voice* voice)
{
    if(voice->mState != 3 && voice->mState != 4)
        return;
    voice->QuickRelease();
    if(LinkedList<Voice>* holder = voice->mPatchVoicesLink.list)
        holder->Remove(&voice->mPatchVoicesLink);
}

void TimbreVoiceAllocator::QuickReleaseAllVoicesForPatch(ProgramPatchBase* patch)
{
    PatchRecord* record = FindRecord(patch);
    if(record == nullptr)
        return;
    for(LinkedListLink<Voice>* link = record->mVoices.GetFirst(); link != nullptr;)
    {
        LinkedListLink<Voice>* next = link->next; // read first: the release unlinks the voice
        QuickRelease(link->element);
        link = next;
    }
}
} // namespace Orvane
