#pragma once
#include <cstdint>

namespace Orvane
{
class ModulationSourceData;
struct ModulatorBaseSubRateParams;

/** One voice as the modulators see it: its place in its voice vector (lane = index AND 3), the modulation data of
    that vector, its note state and the reference voice a modulator may start from. The least form the modulators
    need; the voice engine fills it. Threads: read on the sub-rate thread while the voice's vector is processed. */
class Voice
{
public:
    enum NoteState : int32_t
    {
        NoteReleased = 2,
        NoteActive = 3,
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
};
} // namespace Orvane
