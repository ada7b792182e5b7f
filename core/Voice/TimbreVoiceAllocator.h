#pragma once
#include "Util/LinkedList.h"

#include <memory>
#include <vector>

namespace Orvane
{
class Context;
class ProgramPatchBase;
class SoundingInstrumentTrackData;
class Voice;

/** Keeps the voices of one timbre (one instrument track's program) by patch: one record per patch index of the
    program (ProgramPatchBase::GetPatchIndex), each with the list of the patch's voices. It quick-releases a voice,
    or every voice of a patch.

    Threads: the sub-rate thread; the records are sized on a control thread before any voice is linked. */
class TimbreVoiceAllocator
{
public:
    struct PatchRecord
    {
        LinkedList<Voice> mVoices;
    };

    TimbreVoiceAllocator(Context* context, SoundingInstrumentTrackData* trackData);
    ~TimbreVoiceAllocator();

    TimbreVoiceAllocator(const TimbreVoiceAllocator&) = delete;
    TimbreVoiceAllocator& operator=(const TimbreVoiceAllocator&) = delete;

    /** count records (patch indexes 0 .. count - 1); existing records keep their voices. */
    void SetNumPatchRecords(int count);
    int GetNumPatchRecords() const { return static_cast<int>(mPatchRecords.size()); }
    const PatchRecord* GetPatchRecord(int patchIndex) const;

    /** Links a voice at the front of the voice list of its patch's record; nothing when the patch index lies outside
        the records. */
    void LinkVoiceToPatch(Voice* voice);
    /** A voice in state 3 or 4 is quick-released and leaves its patch's voice list; others are left alone. */
    void QuickRelease(Voice* voice);
    /** Every voice in the list of the patch's record, each passed to QuickRelease; nothing for a patch index outside
        the records. */
    void QuickReleaseAllVoicesForPatch(ProgramPatchBase* patch);

    Context* GetContext() const { return mContext; }
    SoundingInstrumentTrackData* GetTrackData() const { return mTrackData; }

private:
    PatchRecord* FindRecord(const ProgramPatchBase* patch) const;

    Context* mContext;
    SoundingInstrumentTrackData* mTrackData;
    std::vector<std::unique_ptr<PatchRecord>> mPatchRecords;
};
} // namespace Orvane
