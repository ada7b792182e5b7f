#pragma once
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Util/LinkedList.h"
#include "Voice/DynamicVoiceDsp.h"
#include "Voice/VoiceAudioRateParams.h"

#include <array>
#include <cstdint>

namespace Orvane
{
class Context;
class Program;
class ProgramPatchBase;
class SoundingInstrumentTrackData;
class Voice;

/** Four voices of one program patch processed together: the per-lane note data of the four voices (notes,
    velocities, random values, initial pitch, poly aftertouch), the vector's random generator, its audio-rate block and
    its voice DSP, and what the engine's cost control uses (the synthesis thread that processes the vector, its cost
    and its place in that thread's cost-sorted list). As ModulationSourceData it answers the modulation sources from
    its lane data and from its program's sounding track data.

    Owned by the voice engine; used on the sub-rate thread (the cost control changes its thread fields on the thread
    that frees and steals voices). */
class alignas(16) SoundingVoiceVector : public ModulationSourceData
{
public:
    static constexpr int kNumLanes = 4;
    static constexpr int kNumSlotRecords = 32;

    struct SlotRecord
    {
        int32_t index = -1;
        void* pointer = nullptr;
    };

    SoundingVoiceVector();
    SoundingVoiceVector(const SoundingVoiceVector&) = delete;
    SoundingVoiceVector& operator=(const SoundingVoiceVector&) = delete;

    /** Makes the voice the vector's voice of a lane (0 ... 3) and the vector the voice's. */
    void AttachVoice(int lane, Voice* voice);
    void SetContext(Context* context) { mContext = context; }
    Context* GetContext() const { return mContext; }

    // The key of the synthesis thread's list: the vector's current cost.
    int32_t GetSortKeyVectorCost() const { return mCost; }

    // Through mPatch; null without a patch (or without what the patch should reach).
    Program* GetProgram() const;
    SoundingInstrumentTrackData* GetSoundingTrackData() const;

    /** Draws the lane's four random values from the vector's generator. */
    void DrawRandomValues(int lane);
    /** The lane's poly-aftertouch smoother starts at the current poly aftertouch of its voice's cluster note (0 for
        an inactive lane). */
    void InitializePolyAftertouchSmoother(int lane);
    /** Every lane's note data back to its idle values (initial pitch 69, slot records (-1, null)). */
    void ResetLaneData();

    // ModulationSourceData.
    const ModulationChannelValues& GetChannelValues() const override;
    IntVectorBase GetNoteNumbers() const override { return IntVectorBase::Load(mNoteNumber.data()); }
    IntVectorBase GetVelocities() const override { return IntVectorBase::Load(mVelocity.data()); }
    IntVectorBase GetReleaseVelocities() const override { return IntVectorBase(); }
    FloatVectorBase GetPolyAftertouch() const override { return FloatVectorBase::Load(mPolyAftertouch.data()); }
    const ModulationState* GetModulationState() const override;
    int GetNumProgramVoices() const override;
    bool HasPerformance() const override;
    int GetPerformanceHeldNoteCount() const override;
    int GetPerformanceNumSoundingVoices() const override { return 0; }
    float GetPerformanceTempo() const override { return 0.0f; }
    const Engine* GetEngine() const override;
    const SoundingVoiceVector* GetSoundingVoiceVector() const override { return this; }
    const Voice* GetSoundingVoice(int lane) const override;
    const VoiceVariationSettings* GetVoiceVariationSettings() const override;
    // The voice modifiers of the program's sounding track data; null without one.
    const VoiceModifiers* GetVoiceModifiers() const override;
    const SoundingInstrumentTrackData* GetSoundingInstrumentTrackData() const override
    {
        return GetSoundingTrackData();
    }
    uint32_t GetSubRateTickCount() const override;

    // Cost control.
    int32_t mSynthesisThreadIndex = 0; // index into the audio thread manager's synthesis threads
    int32_t mCost = 0;                 // cost of the vector while any lane is used
    LinkedListLink<SoundingVoiceVector> mSynthesisThreadLink{this};

    // Per-lane note data, indexed by lane.
    std::array<int32_t, kNumLanes> mLaneActive{};
    std::array<int32_t, kNumLanes> mNoteNumber{};
    std::array<int32_t, kNumLanes> mPairedNoteNumber{};
    std::array<int32_t, kNumLanes> mVelocity{};
    std::array<int32_t, kNumLanes> mLaneValue4{};
    std::array<float, kNumLanes> mRandom1{}; // [0, 1)
    std::array<float, kNumLanes> mRandom2{}; // [0, 1)
    std::array<float, kNumLanes> mRandom3{}; // [-1, 1)
    std::array<float, kNumLanes> mRandom4{}; // [-1, 1)
    std::array<float, kNumLanes> mInitialPitch{};
    std::array<float, kNumLanes> mPolyAftertouch{};
    std::array<float, kNumLanes> mPolyAftertouchGain{};
    std::array<double, kNumLanes> mPolyAftertouchState{};
    uint32_t mRandomSeed = 0;
    ProgramPatchBase* mPatch = nullptr; // null while the vector is free
    std::array<Voice*, kNumLanes> mVoices{};
    std::array<SlotRecord, kNumSlotRecords> mSlotRecords{};
    LinkedListLink<SoundingVoiceVector> mPoolLink{this};  // the pool's free-vector list
    LinkedListLink<SoundingVoiceVector> mPatchLink{this}; // the patch's list of vectors with free lanes

    VoiceAudioRateParams mAudioRateParams;
    DynamicVoiceDsp mDynamicVoiceDsp;

private:
    Context* mContext = nullptr;
    mutable ModulationState mModulationState; // the random values as vectors, filled when read
};
} // namespace Orvane
