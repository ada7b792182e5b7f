#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/CentsParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Orvane
{
class Context;
class MinusInfinityGainDecibelParameterDescriptor;
class ModulationContext;
class Performance;
class ProgramPatchBase;
class SoundingInstrumentTrackData;
class Track;
class VoiceModelBase;

/** A program: the sound a track plays, made of voice-model patches. The least form that its patches read: the
    context, the program's transpose, its track, its modulation context (the parent of each patch's own) and its
    sounding track data, and the list of patches, which it owns.

    Threads: built and edited on control threads; the sub-rate thread reads the fields and the patch list. */
class Program
{
public:
    /** Any of the pointers may be null. */
    Program(Context* context, Track* track = nullptr, ModulationContext* modulationContext = nullptr);
    ~Program();

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Context* GetContext() const { return mContext; }
    Track* GetTrack() const { return mTrack; }
    /** The performance of the program's track; null without a track. */
    Performance* GetPerformance() const;
    ModulationContext* GetModulationContext() const { return mModulationContext; }
    SoundingInstrumentTrackData* GetSoundingInstrumentTrackData() const { return mSoundingTrackData; }
    void SetSoundingInstrumentTrackData(SoundingInstrumentTrackData* data) { mSoundingTrackData = data; }

    /** Semitones added to every note of the program. */
    int32_t GetTranspose() const { return mTranspose; }
    void SetTranspose(int32_t semitones) { mTranspose = semitones; }

    /** The voice-assignment settings the voice engine reads: hold and its key range (inclusive), the number of
        unison voices and the stealing priority switch. */
    bool GetHold() const { return mHold; }
    int32_t GetHoldBottomKey() const { return mHoldBottomKey; }
    int32_t GetHoldTopKey() const { return mHoldTopKey; }
    void SetHold(bool hold, int32_t bottomKey, int32_t topKey)
    {
        mHold = hold;
        mHoldBottomKey = bottomKey;
        mHoldTopKey = topKey;
    }
    /** The unison voices of a note: "Num Unison Voices" with modulation (lane 0, read with the channel values of
        the sounding track data), or 1 when a patch being activated or active (activation state 1 to 3) cannot do
        unison. Sub-rate thread. */
    int32_t GetNumUnisonVoices() const;
    /** Sets "Num Unison Voices" (clipped to 1 .. 16). */
    void SetNumUnisonVoices(int32_t count);
    bool GetStealingPriority() const { return mStealingPriority; }
    void SetStealingPriority(bool on) { mStealingPriority = on; }

    /** Appends a patch made by the model (its CreateProgramPatch); the patch, or null when the model made none. */
    ProgramPatchBase* AddPatch(const VoiceModelBase& model);
    int GetNumPatches() const { return static_cast<int>(mPatches.size()); }
    ProgramPatchBase* GetPatch(int index) const;

    static IntegerParameterDescriptor ParamDescTranspose;                            // "Pitch Transpose", -60 .. +60
    static TenthCentsParameterDescriptor ParamDescProgRandomPitch;                   // "Program Random Pitch"
    static MinusInfinityGainDecibelParameterDescriptor ProgramVolumeParamDescriptor; // "Program Volume", up to 0 dB

private:
    Context* mContext;
    Track* mTrack;
    ModulationContext* mModulationContext;
    SoundingInstrumentTrackData* mSoundingTrackData = nullptr;
    int32_t mTranspose = 0;
    bool mHold = false;
    int32_t mHoldBottomKey = 0;
    int32_t mHoldTopKey = 127;
    IntParameter mNumUnisonVoices{"Num Unison Voices"};
    bool mStealingPriority = false;
    std::vector<std::unique_ptr<ProgramPatchBase>> mPatches;
};
} // namespace Orvane
