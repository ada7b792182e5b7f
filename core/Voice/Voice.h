#pragma once
#include "Util/LinkedList.h"

#include <cstdint>

namespace Orvane
{
class ModulationSourceData;
class ProgramPatchBase;
struct ModulatorBaseSubRateParams;
struct VoiceInitialState;

/** One voice as the modulators and its program patch see it: its place in its voice vector (lane = index AND 3),
    the modulation data of that vector, its note state and the reference voice a modulator may start from, its
    life-cycle state, its patch voice number and the initial state that names its patch. The voice engine fills it.
    Threads: used on the sub-rate thread while the voice's vector is processed. */
class Voice
{
public:
    enum NoteState : int32_t
    {
        NoteReleased = 2,
        NoteActive = 3,
    };

    /** How a key release reaches the voice; the note-off path gives the values. */
    enum KeyReleaseMode : int32_t
    {
    };

    int32_t GetIndex() const { return mIndex; }
    int32_t GetLane() const { return mIndex & 3; }
    const ModulationSourceData* GetModulationSourceData() const { return mModulationSourceData; }
    int32_t GetNoteState() const { return mNoteState; }
    bool ShouldHold() const { return mShouldHold; }
    bool WantsReferenceVoiceStart() const { return mStartFromReferenceVoice; }
    const Voice* GetReferenceVoice() const { return mReferenceVoice; }
    /** The voice's modulator state blocks, one per modulator index (null entries for none). */
    ModulatorBaseSubRateParams* const* GetSubRateParams() const { return mSubRateParams; }
    int32_t GetNumSubRateParams() const { return mNumSubRateParams; }

    /** The note of the voice's lane in its vector's modulation data (low byte); 0 without data. */
    int GetNoteNumber() const;
    /** The patch of the initial state; null while the voice is free. */
    ProgramPatchBase* GetProgramPatch() const;
    /** Sets the patch voice number and its hash with the patch hash: T[(n mod 256) xor T[patch hash]], T the
        Pearson table; the patch hash counts as 0 without a patch. */
    void SetPatchVoiceNumber(int32_t number);
    int32_t GetPatchVoiceNumber() const { return mPatchVoiceNumber; }
    uint8_t GetHashedVoiceNumber() const { return mHashedVoiceNumber; }
    /** The voice model's quick release of the voice through its patch; then state 5. */
    void QuickRelease();

    int32_t mIndex = 0;
    const ModulationSourceData* mModulationSourceData = nullptr;
    int32_t mNoteState = NoteActive;
    bool mShouldHold = false;
    uint8_t mVariationKey = 0;
    bool mStartFromReferenceVoice = false;
    const Voice* mReferenceVoice = nullptr;
    uint32_t mVoiceId = 0;
    ModulatorBaseSubRateParams* const* mSubRateParams = nullptr;
    int32_t mNumSubRateParams = 0;

    VoiceInitialState* mInitialState = nullptr;
    int32_t mState = 0; // 0 free; 1, 2 handed out; 3, 4 sounding; 5 quick-released; 6 stolen
    int32_t mPatchVoiceNumber = -1;
    uint8_t mHashedVoiceNumber = 0;
    LinkedListLink<Voice> mPatchVoicesLink{this}; // in the allocator's voice list of the voice's patch
};
} // namespace Orvane
