/*
 * Sums what the program's patches hold and starts the track's dying hold. The getters walk the
 * patches afresh on each call, so the result follows the patches as they are at that moment. The
 * voice allocator is built with a pointer to this object and calls NotifyLastVoiceFreed through
 * it.
 */
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Program.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Track.h"

namespace Orvane
{
SoundingInstrumentTrackData::SoundingInstrumentTrackData(Context* context, InstrumentTrack* track, Program* program,
                                                         int32_t trackNumber)
    : SoundingTrackData(context, track), mTrackNumber(trackNumber), mProgram(program), mVoiceAllocator(context, this)
{
}

InstrumentTrack* SoundingInstrumentTrackData::GetInstrumentTrack() const
{
    // Built only from an instrument track.
    return static_cast<InstrumentTrack*>(mTrack);
}

void SoundingInstrumentTrackData::NotifyLastVoiceFreed()
{
    // The allocator reports each cluster freed or stolen while its voice count is 0, so this can
    // arrive repeatedly; the check keeps a later report from restarting the hold or undoing a
    // steal.
    if(mState == Sounding)
        StartDyingHold();
}

AllocatedCost SoundingInstrumentTrackData::GetAllocatedCost() const
{
    AllocatedCost total;
    if(mProgram == nullptr)
        return total;
    for(int i = 0; i < mProgram->GetNumPatches(); ++i)
        if(const ProgramPatchBase* patch = mProgram->GetPatch(i))
        {
            const AllocatedCost cost = patch->GetTotalAllocatedAndReservedFixedCost();
            total.fixedSynthesisCost += cost.fixedSynthesisCost;
            total.secondCost += cost.secondCost;
        }
    return total;
}

int32_t SoundingInstrumentTrackData::GetNumPatchSlots() const
{
    int32_t slots = 0;
    // Slot 0 counts as held and a negative slot does not: patches with slots 4, -1 and 0 give 2.
    if(mProgram != nullptr)
        for(int i = 0; i < mProgram->GetNumPatches(); ++i)
            if(const ProgramPatchBase* patch = mProgram->GetPatch(i); patch != nullptr && patch->GetPatchSlot() >= 0)
                ++slots;
    return slots;
}

int SoundingInstrumentTrackData::GetNumSoundingVoices() const
{
    return mVoiceAllocator.GetNumVoices();
}
} // namespace Orvane
