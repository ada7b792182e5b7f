#pragma once
#include "MIDI/MidiMessage.h"

#include <cstdint>

namespace Orvane
{
class ProgramPatchBase;
class Voice;
struct SampleSequencerSubRateParams;

/** Per-voice data another component attaches to a voice's initial state; released when the voice is freed. */
class VoiceInitialStateAttachment
{
public:
    virtual ~VoiceInitialStateAttachment() = default;
    virtual void AttachToVoice(Voice* voice) = 0;
    virtual void ReleaseForVoice(Voice* voice) = 0;
};

/** What a voice starts with: the note-on pair that started (or last retriggered) it, the patch it sounds, its
    transpose, velocity scale and costs, and the per-voice data of other components. Taken from the context's
    VoiceInitialStatePool when the voice starts and returned when it is freed.
    Threads: the sub-rate thread. */
struct VoiceInitialState
{
    explicit VoiceInitialState(ProgramPatchBase* patch = nullptr) : mPatch(patch) {}

    /** Back to a fresh state: no patch, no attachments, empty messages, zero costs, 100 percent velocity. */
    void Reset();

    ProgramPatchBase* mPatch = nullptr;
    SampleSequencerSubRateParams* mSampleSequencerState = nullptr; // may be null
    VoiceInitialStateAttachment* mAttachment = nullptr;            // may be null
    MidiMessage mNoteOn;
    MidiMessage mPairedNoteOn;
    int32_t mTranspose = 0;         // semitones added to both notes
    int32_t mVelocityPercent = 100; // velocity scale
    int32_t mCost = 0;              // synthesis cost in units of the voice budget
    int32_t mFixedCost = 0;
    int32_t mNumBrimorEquivalentVoices = 1;
    bool mRetriggerFlag = false; // the flag of the last Retrigger
};
} // namespace Orvane
