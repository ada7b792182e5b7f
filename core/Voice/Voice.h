#pragma once
#include "Util/LinkedList.h"

#include <cstdint>

namespace Orvane
{
class Context;
class MidiMessage;
class ModulationSourceData;
class ProgramPatchBase;
class SoundingVoiceVector;
class VoiceCluster;
struct ModulatorBaseSubRateParams;
struct SampleSequencerSubRateParams;
struct DynamicVoiceDsp;
struct VoiceAudioRateParams;
struct VoiceInitialState;

/** One lane of the engine's polyphony: one voice of a voice vector (lane = index AND 3), the state of the note it
    sounds (its initial state, its cluster, its patch voice number) and its life cycle: 0 free; 1 and 2 handed out,
    not yet sounding; 3 and 4 sounding; 5 quick-released; 6 stolen. It is retriggered, quick-released, stolen and
    freed through its patch's voice model. The modulators read it through the accessors (its modulation data, its
    note state, its reference voice).
    Threads: the sub-rate thread. */
class Voice
{
public:
    /** The note state the modulators read: active from Retrigger until the patch releases the voice. It is not
        mState. */
    enum NoteState : int32_t
    {
        NoteReleased = 2,
        NoteActive = 3,
    };

    /** The note-on record the modulators read: the key number of the note-on that started (or last retriggered)
        the voice, and the voice it is linked to (a capture of the step generator follows the link); null for none. */
    struct NoteOnRecord
    {
        int32_t key = 0;
        const Voice* linkedVoice = nullptr;
    };

    /** How a key release reaches the voice; the note-off path gives the values. */
    enum KeyReleaseMode : int32_t
    {
    };

    int32_t GetIndex() const { return mIndex; }
    int32_t GetLane() const { return mIndex & 3; }
    const ModulationSourceData* GetModulationSourceData() const { return mModulationSourceData; }
    int32_t GetNoteState() const { return mNoteState; }
    /** With a patch: true when the program's hold is on and the lane's note lies in its hold range, else the patch's
        ShouldHold(note). A voice without a patch answers mShouldHold. */
    bool ShouldHold() const;
    bool WantsReferenceVoiceStart() const { return mStartFromReferenceVoice; }
    const Voice* GetReferenceVoice() const { return mReferenceVoice; }
    const NoteOnRecord& GetNoteOnRecord() const { return mNoteOnRecord; }
    uint32_t GetVoiceId() const { return mVoiceId; }
    uint8_t GetVariationKey() const { return mVariationKey; }
    /** The voice's modulator state blocks, one per modulator index (null entries for none). */
    ModulatorBaseSubRateParams* const* GetSubRateParams() const { return mSubRateParams; }
    int32_t GetNumSubRateParams() const { return mNumSubRateParams; }
    /** The audio-rate block of the voice's vector; null without a vector. */
    VoiceAudioRateParams* GetAudioRateParams() const;
    /** The voice DSP of the voice's vector; null without a vector. */
    DynamicVoiceDsp* GetDynamicVoiceDsp() const;
    Context* GetContext() const;

    /** The note of the voice's lane in its vector's modulation data (low byte); 0 without data. */
    int GetNoteNumber() const;
    /** The patch of the initial state; null while the voice is free. */
    ProgramPatchBase* GetProgramPatch() const;
    /** The sample-sequencer state of the initial state (its generator state first); null without either. */
    SampleSequencerSubRateParams* GetSampleSequencerSubRateParams() const;
    int32_t GetNumBrimorEquivalentVoices() const;
    /** Sets the patch voice number and its hash with the patch hash: T[(n mod 256) xor T[patch hash]], T the
        Pearson table; the patch hash counts as 0 without a patch. */
    void SetPatchVoiceNumber(int32_t number);
    int32_t GetPatchVoiceNumber() const { return mPatchVoiceNumber; }
    uint8_t GetHashedVoiceNumber() const { return mHashedVoiceNumber; }

    /** Starts (or restarts) the note: stores the note-on pair and the flag in the initial state and the key in the
        note-on record, draws new random values unless keepState, fills the lane's note data, retriggers through the
        voice model, enters state 3 and takes the patch's initial pitch. Needs an initial state with a patch and a
        vector. */
    void Retrigger(const MidiMessage& noteOn, const MidiMessage& pairedNoteOn, bool keepState, bool retriggerFlag);
    /** The lane's notes (folded with the transpose), scaled velocity and smoother start from the initial state. */
    void UpdateSubRateParamsFromInitialState();
    /** The voice model's quick release (when there is a patch), the time stamp, then state 5. */
    void QuickRelease();
    /** The voice model's steal (when there is a patch), the time stamp, state 6; the lane goes inactive. */
    void Steal();
    /** Back to free from any state: a voice that reached state 3 goes through the voice model's FreeVoice; the
        attachments and the initial state are given back, the note-on record is cleared; the vector's lane data is
        reset once none of its voices sounds or waits to sound. */
    void Free();

    /** note + transpose folded into 0 ... 127 keeping its pitch class. */
    static int32_t FoldNote(int32_t note, int32_t transpose);
    /** The velocity of a message (64 for a note-on of velocity 0, 0 for anything but a note-on or note-off) scaled
        by percent and clamped to 0 ... 127. */
    static int32_t ScaleVelocity(const MidiMessage& message, int32_t percent);

    int32_t mIndex = 0;
    const ModulationSourceData* mModulationSourceData = nullptr;
    int32_t mNoteState = NoteActive;
    bool mShouldHold = false;
    uint8_t mVariationKey = 0;
    bool mStartFromReferenceVoice = false;
    const Voice* mReferenceVoice = nullptr;
    NoteOnRecord mNoteOnRecord;
    uint32_t mVoiceId = 0;
    ModulatorBaseSubRateParams* const* mSubRateParams = nullptr;
    int32_t mNumSubRateParams = 0;

    SoundingVoiceVector* mVector = nullptr;
    VoiceCluster* mCluster = nullptr; // null while free
    VoiceInitialState* mInitialState = nullptr;
    int32_t mState = 0; // 0 free; 1, 2 handed out; 3, 4 sounding; 5 quick-released; 6 stolen
    int32_t mPatchVoiceNumber = -1;
    const int16_t* mRandomPitchTable = nullptr; // VoicePitchMod::kRandomPitchTableSize values in Q14; null: none
    uint8_t mHashedVoiceNumber = 0;
    LinkedListLink<Voice> mClusterLink{this};        // in the cluster's voice list
    LinkedListLink<Voice> mPoolLink{this};           // in a pool usage list
    LinkedListLink<Voice> mPatchVoicesLink{this};    // in the allocator's voice list of the voice's patch
    LinkedListLink<Voice> mPatchNoteLink{this};      // in the patch's list of its (channel, note)
    LinkedListLink<Voice> mExclusiveGroupLink{this}; // in the patch's list of its exclusive group
    LinkedListLink<Voice> mPatchFourthLink{this};    // only ever removed by the allocator
};
} // namespace Orvane
