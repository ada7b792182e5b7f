/*
 * Tracks a timbre's clusters and voices on lists whose links sit inside the clusters and voices
 * themselves. A new cluster is counted first; RetriggerCluster then puts it on the channel, note
 * and holding lists and its voices on their patches' lists. The notifications from the voice pool
 * take them off again, and those for clusters tell the track data when no voice is left, which may
 * start its dying hold. The note-group counts and the lowest note are updated step by step, so
 * each change of a cluster's first note must pass through here.
 */
#include "Voice/TimbreVoiceAllocator.h"
#include "Engine/VoicePoolBase.h"
#include "MIDI/MidiMessage.h"
#include "Object/Context.h"
#include "Voice/Program.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Voice.h"

#include <algorithm>

namespace Orvane
{
namespace
{
template <typename T>
void UnlinkEveryElement(LinkedList<T>& list)
{
    // The elements are only unlinked, not deleted, as the lists do not own them.
    while(LinkedListLink<T>* link = list.GetFirst())
        list.Remove(link);
}

template <typename T>
void UnlinkFromItsList(LinkedListLink<T>& link)
{
    // A link whose list is null is left alone, so callers need not know whether it was linked.
    if(link.list != nullptr)
        link.list->Remove(&link);
}

int NoteGroupEntry(int note)
{
    // Note 60 gives 60 / 8 + 1 = 8. Notes 0 to 127 reach entries 1 to 16, so the first and last of
    // the 18 counts stay 0.
    return (note & 0x7F) / 8 + 1;
}

void UnlinkRecord(TimbreVoiceAllocator::PatchRecord& record)
{
    UnlinkEveryElement(record.mVoices);
    for(auto& channel : record.mChannelNotes)
        for(auto& list : channel)
            UnlinkEveryElement(list);
    for(auto& list : record.mExclusiveGroups)
        UnlinkEveryElement(list);
    UnlinkEveryElement(record.mFourth);
}
} // namespace

TimbreVoiceAllocator::TimbreVoiceAllocator(Context* context, SoundingInstrumentTrackData* trackData)
    : mContext(context), mTrackData(trackData),
      mChannelNotes(std::make_unique<std::array<ChannelNotes, kNumChannelEntries>>())
{
}

TimbreVoiceAllocator::~TimbreVoiceAllocator()
{
    // Clusters and voices are not owned here, so their links are cleared before the lists go;
    // otherwise a later unlink would reach into a destroyed list.
    for(auto& record : mPatchRecords)
        UnlinkRecord(*record);
    for(int state = 0; state < kNumHoldingStates; ++state)
        UnlinkEveryElement(mHolding[ClusterHoldingState(state)]);
    for(int note = 0; note < kNumNotes; ++note)
    {
        UnlinkEveryElement(mNotes[note]);
        for(ChannelNotes& channel : *mChannelNotes)
        {
            UnlinkEveryElement(channel.mFirst[note]);
            UnlinkEveryElement(channel.mPaired[note]);
        }
    }
    UnlinkEveryElement(mStolenClusters);
}

void TimbreVoiceAllocator::SetNumPatchRecords(int count)
{
    // Each record is emptied before it is destroyed. A negative count changes nothing: this loop
    // is barred and the next has nothing to add.
    while(GetNumPatchRecords() > count && count >= 0)
    {
        UnlinkRecord(*mPatchRecords.back());
        mPatchRecords.pop_back();
    }
    // Records are held by pointer, so growing the vector does not move the lists that voices are
    // linked to.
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

int TimbreVoiceAllocator::GetStealingPriority() const
{
    const Program* program = mTrackData != nullptr ? mTrackData->GetProgram() : nullptr;
    return program != nullptr && program->GetStealingPriority() ? 1 : 0;
}

bool TimbreVoiceAllocator::IsAnotherClusterSoundingOnSameNote(const VoiceCluster* cluster) const
{
    const int note = cluster->GetNote();
    for(const LinkedListLink<VoiceCluster>* link = mNotes[note].GetFirst(); link != nullptr; link = link->next)
    {
        const int state = GetHoldingState(link->element);
        if(link->element != cluster && state >= 0 && state <= 4)
            return true;
    }
    return false;
}

void TimbreVoiceAllocator::RecomputeLowestNote()
{
    int lowest = 127;
    for(int state = 0; state <= 4; ++state)
        for(auto* link = mHolding[ClusterHoldingState(state)].GetFirst(); link != nullptr; link = link->next)
            lowest = std::min(lowest, link->element->GetNote());
    mLowestNote = lowest;
}

void TimbreVoiceAllocator::CountNewCluster(VoiceCluster* cluster, int firstNote)
{
    const int first = firstNote & 0x7F;
    // The first RetriggerCluster reads this note back as the old one; with a different note here
    // it could take a count from the wrong group.
    cluster->mNoteOn.SetShort(0x90, uint8_t(first), 0);
    if(!cluster->mIsUncounted)
        ++mNoteGroupCounts[size_t(NoteGroupEntry(first))];
    mLowestNote = std::min(mLowestNote, first);
}

void TimbreVoiceAllocator::SetHoldingState(VoiceCluster* cluster, ClusterHoldingState state)
{
    mHolding.PushTail(cluster, state);
}

void TimbreVoiceAllocator::RetriggerCluster(VoiceCluster* cluster, int channel, int firstNote, int pairedNote,
                                            int velocity, bool keepState, bool retriggerFlag)
{
    // Channel 255 gets status 0x9F just as channel 15 does, but ChannelEntry keeps its lists apart
    // at entry 16.
    const uint8_t status = uint8_t(0x90 | std::min(channel & 0xFF, 15));
    const uint8_t v = uint8_t(std::clamp(velocity, 0, 127));
    const int first = firstNote & 0x7F;
    const int paired = pairedNote & 0x7F;
    // Read before the note-on is overwritten, because the counts and the lowest note below depend
    // on the note being left.
    const int old = cluster->GetNote();
    cluster->mNoteOn.SetShort(status, uint8_t(first), v);
    cluster->mPairedNoteOn.SetShort(status, uint8_t(paired), v);

    ChannelNotes& channelNotes = (*mChannelNotes)[size_t(ChannelEntry(channel & 0xFF))];
    channelNotes.mFirst.PushTail(cluster, first);
    channelNotes.mPaired.PushTail(cluster, paired);
    mHolding.PushTail(cluster, ClusterHoldingState::KeyDown);
    mNotes.PushTail(cluster, first);

    if(first != old)
    {
        const int oldEntry = NoteGroupEntry(old);
        const int newEntry = NoteGroupEntry(first);
        // Going from note 60 to 62 stays within entry 8 and moves no count; going from 60 to 64
        // takes one from entry 8 and adds one to entry 9.
        if(oldEntry != newEntry)
        {
            if(mNoteGroupCounts[size_t(oldEntry)] > 0)
                --mNoteGroupCounts[size_t(oldEntry)];
            ++mNoteGroupCounts[size_t(newEntry)];
        }
        // A lower note can be taken over directly. The lists need searching only when the cluster
        // moves up from the lowest note, and by now its note-on already names the new note, so the
        // search does not find the old one.
        if(mLowestNote > first)
            mLowestNote = first;
        else if(mLowestNote == old)
            RecomputeLowestNote();
    }

    // Walked from the back because each voice is inserted at the front: voices A, B, C go in as C,
    // B, A and end up in the order A, B, C.
    for(LinkedListLink<Voice>* link = cluster->mVoices.GetLast(); link != nullptr; link = link->previous)
    {
        Voice* voice = link->element;
        ProgramPatchBase* patch = voice->GetProgramPatch();
        if(patch == nullptr)
            continue;
        if(PatchRecord* record = FindRecord(patch))
        {
            // Unlinked before the front is read, so a voice that already stands first is not
            // inserted before itself.
            UnlinkFromItsList(voice->mPatchVoicesLink);
            record->mVoices.InsertBefore(&voice->mPatchVoicesLink, record->mVoices.GetFirst());
            VoiceList& noteList = record->mChannelNotes[size_t(ChannelEntry(channel & 0xFF))][size_t(first)];
            UnlinkFromItsList(voice->mPatchNoteLink);
            noteList.InsertBefore(&voice->mPatchNoteLink, noteList.GetFirst());
            // The group is looked up by the note before transpose, the same note that selects the
            // list above.
            const int group = patch->GetExclusiveGroup(static_cast<unsigned char>(first));
            if(group > 0 && group < kNumExclusiveGroups)
            {
                VoiceList& groupList = record->mExclusiveGroups[size_t(group)];
                UnlinkFromItsList(voice->mExclusiveGroupLink);
                groupList.InsertBefore(&voice->mExclusiveGroupLink, groupList.GetFirst());
            }
        }
        // Only the voice receives transposed notes; the lists keep the played ones. The mask
        // wraps, so note 120 with transpose 12 becomes 132 & 127 = 4.
        const int transpose = patch->GetTranspose();
        const MidiMessage noteOn{status, uint8_t((transpose + first) & 0x7F), v};
        const MidiMessage pairedNoteOn{status, uint8_t((transpose + paired) & 0x7F), v};
        voice->Retrigger(noteOn, pairedNoteOn, keepState && voice->mState == 3, retriggerFlag);
    }
}

bool TimbreVoiceAllocator::TryRetriggerCluster(VoiceCluster* cluster, const MidiMessage& message)
{
    // All the checks come before any change, so a refused cluster stays as it was.
    if(GetHoldingState(cluster) == int(ClusterHoldingState::Released))
        return false;
    const Program* program = mTrackData != nullptr ? mTrackData->GetProgram() : nullptr;
    if(program != nullptr && cluster->mNumUnisonVoices != program->GetNumUnisonVoices())
        return false;
    for(const LinkedListLink<Voice>* link = cluster->mVoices.GetFirst(); link != nullptr; link = link->next)
        if(link->element->mState != 3 && link->element->mState != 4)
            return false;
    // A cluster without voices passes this test and the loop above, whatever its flag says.
    if(!cluster->mVoices.IsEmpty() && !cluster->mCanRetrigger)
        return false;

    const uint8_t* bytes = message.GetData();
    const uint32_t size = message.GetSize();
    const uint8_t status = size >= 1 ? bytes[0] : 0;
    const int note = size >= 2 ? bytes[1] : 0;
    // Status bytes from 0xF0 up carry no channel, so 255 selects the entry for system messages.
    const int channel = status < 0xF0 ? (status & 0x0F) : 255;
    int velocity = 0;
    const uint8_t kind = status & 0xF0;
    // MIDI treats a note-on with velocity 0 as a note-off with velocity 64. Other kinds of message
    // keep velocity 0.
    if(size >= 3 && kind == 0x90 && bytes[2] == 0)
        velocity = 64;
    else if(size >= 3 && (kind == 0x90 || kind == 0x80))
        velocity = bytes[2];
    RetriggerCluster(cluster, channel, note, note, velocity, false, false);
    return true;
}

void TimbreVoiceAllocator::UnlinkVoiceFromPatch(Voice* voice)
{
    UnlinkFromItsList(voice->mPatchVoicesLink);
    UnlinkFromItsList(voice->mPatchNoteLink);
    UnlinkFromItsList(voice->mExclusiveGroupLink);
    UnlinkFromItsList(voice->mPatchFourthLink);
}

void TimbreVoiceAllocator::LinkVoiceToPatch(Voice* voice)
{
    PatchRecord* record = FindRecord(voice->GetProgramPatch());
    if(record == nullptr)
        return;
    UnlinkFromItsList(voice->mPatchVoicesLink);
    record->mVoices.InsertBefore(&voice->mPatchVoicesLink, record->mVoices.GetFirst());
}

void TimbreVoiceAllocator::QuickRelease(Voice* voice)
{
    if(voice->mState <= 2)
    {
        // Without a context or a pool the voice stays as it is.
        if(VoicePoolBase* pool = mContext != nullptr ? mContext->GetVoicePool() : nullptr)
            pool->Free(voice, false);
        return;
    }
    if(voice->mState > 4)
        return;
    voice->QuickRelease();
    // The fourth link is not touched here; it is removed by UnlinkVoiceFromPatch when the pool
    // reports the voice freed or stolen.
    UnlinkFromItsList(voice->mPatchVoicesLink);
    UnlinkFromItsList(voice->mPatchNoteLink);
    UnlinkFromItsList(voice->mExclusiveGroupLink);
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

void TimbreVoiceAllocator::NotifyFree(Voice* voice)
{
    UnlinkVoiceFromPatch(voice);
    if(mNumVoices > 0)
        --mNumVoices;
}

void TimbreVoiceAllocator::NotifySteal(Voice* voice)
{
    // The voice count stays as it is, since only NotifyFree lowers it.
    UnlinkVoiceFromPatch(voice);
}

void TimbreVoiceAllocator::UnlinkClusterFromNotes(VoiceCluster* cluster)
{
    mHolding.Remove(cluster);
    // The link knows its own list, so the channel need not be worked out from the note-on.
    UnlinkFromItsList(cluster->mChannelFirstNoteLink);
    UnlinkFromItsList(cluster->mChannelPairedNoteLink);
    mNotes.Remove(cluster);
}

void TimbreVoiceAllocator::NotifyFree(VoiceCluster* cluster)
{
    // Must come before the lowest note is recomputed below, or the search would still find this
    // cluster on its holding list.
    UnlinkClusterFromNotes(cluster);
    mStolenClusters.Remove(&cluster->mStolenLink);
    if(!cluster->mIsUncounted)
    {
        const size_t entry = size_t(NoteGroupEntry(cluster->GetNote()));
        if(mNoteGroupCounts[entry] > 0)
            --mNoteGroupCounts[entry];
        if(cluster->GetNote() == mLowestNote)
            RecomputeLowestNote();
    }
    // The voices have to be reported freed before their cluster; with the count still above 0 this
    // call would not start the dying hold.
    if(mNumVoices == 0 && mTrackData != nullptr)
        mTrackData->NotifyLastVoiceFreed();
}

void TimbreVoiceAllocator::NotifySteal(VoiceCluster* cluster)
{
    // Taken off before being added, so a cluster stolen twice stands on the list once, at the
    // tail.
    mStolenClusters.Remove(&cluster->mStolenLink);
    mStolenClusters.PushTail(&cluster->mStolenLink);
    // The note-group count and the lowest note still include the cluster after this; NotifyFree
    // takes it out of them.
    UnlinkClusterFromNotes(cluster);
    if(mNumVoices == 0 && mTrackData != nullptr)
        mTrackData->NotifyLastVoiceFreed();
}
} // namespace Orvane
