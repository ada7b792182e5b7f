/*
 * Gives the modulation code its view of four voices that share one patch. Notes, velocities and
 * random values are stored in the vector, while channel values, modifiers and the voice count are
 * looked up on each call along the chain from patch to program to sounding track data. A link of
 * that chain may be null, and the getters then fall back to null, 0 or default values. The context
 * is set separately and supplies the engine and the tick count.
 */
#include "Voice/SoundingVoiceVector.h"
#include "Object/Context.h"
#include "Voice/Program.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Voice.h"
#include "Voice/VoiceCluster.h"

namespace Orvane
{
namespace
{
// GetChannelValues returns a reference, so its fallback must outlive the call.
const ModulationChannelValues kNoChannelValues{};
}

uint32_t VoiceAudioRateParams::TouchTimeStamp()
{
    Context* context = mVector != nullptr ? mVector->GetContext() : nullptr;
    mTimeStamp = context != nullptr ? context->GetCurrentSubrateTick() : 0;
    return mTimeStamp;
}

SoundingVoiceVector::SoundingVoiceVector()
{
    // The block finds the context through this pointer, so TouchTimeStamp yields 0 until
    // SetContext has been called.
    mAudioRateParams.mVector = this;
    ResetLaneData();
}

void SoundingVoiceVector::AttachVoice(int lane, Voice* voice)
{
    // The mask wraps a lane outside 0 to 3, so 5 addresses lane 1. The voice must not be null, as
    // its back pointers are written.
    mVoices[size_t(lane & 3)] = voice;
    voice->mVector = this;
    voice->mModulationSourceData = this;
}

Program* SoundingVoiceVector::GetProgram() const
{
    return mPatch != nullptr ? mPatch->GetProgram() : nullptr;
}

SoundingInstrumentTrackData* SoundingVoiceVector::GetSoundingTrackData() const
{
    const Program* program = GetProgram();
    return program != nullptr ? program->GetSoundingInstrumentTrackData() : nullptr;
}

void SoundingVoiceVector::DrawRandomValues(int lane)
{
    // A 32-bit linear congruential generator; four steps give the lane's four values.
    uint32_t x = mRandomSeed;
    uint32_t r[4];
    for(uint32_t& value : r)
    {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From seed 0 the
        // first value is 907633515, or about 0.211 once scaled by 2^-32.
        x = x * 196314165u + 907633515u;
        value = x;
    }
    const size_t i = size_t(lane & 3);
    // The first two values are scaled as unsigned and the last two as signed: the bits 0xC0000000
    // give 0.75 in mRandom1 but -0.5 in mRandom3.
    mRandom1[i] = float(double(r[0]) * 0x1p-32);
    mRandom2[i] = float(double(r[1]) * 0x1p-32);
    mRandom3[i] = float(double(int32_t(r[2])) * 0x1p-31);
    mRandom4[i] = float(double(int32_t(r[3])) * 0x1p-31);
    // Storing the last value lets the next lane continue the sequence instead of drawing the same
    // four values.
    mRandomSeed = r[3];
}

void SoundingVoiceVector::InitializePolyAftertouchSmoother(int lane)
{
    const size_t i = size_t(lane & 3);
    float value = 0.0f;
    const Voice* voice = mVoices[i];
    const SoundingInstrumentTrackData* trackData = GetSoundingTrackData();
    // The lane must be marked active and its voice given its cluster before this call, or the
    // smoother starts at 0.
    if(mLaneActive[i] != 0 && voice != nullptr && voice->mCluster != nullptr && trackData != nullptr)
        value = float(trackData->GetPolyAftertouch(voice->mCluster->GetNote()));
    mPolyAftertouch[i] = value;
    mPolyAftertouchGain[i] = 1.0f;
    mPolyAftertouchState[i] = value;
}

void SoundingVoiceVector::ResetLaneData()
{
    // The active flags, the voices, the aftertouch fields and the random seed are left alone;
    // keeping the seed means a reused vector does not repeat its earlier random values.
    mNoteNumber.fill(0);
    mPairedNoteNumber.fill(0);
    mVelocity.fill(0);
    mLaneValue4.fill(0);
    mRandom1.fill(0.0f);
    mRandom2.fill(0.0f);
    mRandom3.fill(0.0f);
    mRandom4.fill(0.0f);
    mInitialPitch.fill(69.0f); // A4
    mSlotRecords.fill(SlotRecord{});
}

const ModulationChannelValues& SoundingVoiceVector::GetChannelValues() const
{
    const SoundingInstrumentTrackData* trackData = GetSoundingTrackData();
    return trackData != nullptr ? trackData->mChannelValues : kNoChannelValues;
}

const ModulationState* SoundingVoiceVector::GetModulationState() const
{
    // Filling the state here means DrawRandomValues has nothing else to update. Every call returns
    // the same member, so a later call overwrites what an earlier caller still points to.
    mModulationState.polyLegatoMask = IntVectorBase();
    mModulationState.randomValues[0] = FloatVectorBase::Load(mRandom1.data());
    mModulationState.randomValues[1] = FloatVectorBase::Load(mRandom2.data());
    mModulationState.randomValues[2] = FloatVectorBase::Load(mRandom3.data());
    mModulationState.randomValues[3] = FloatVectorBase::Load(mRandom4.data());
    return &mModulationState;
}

int SoundingVoiceVector::GetNumProgramVoices() const
{
    SoundingInstrumentTrackData* trackData = GetSoundingTrackData();
    return trackData != nullptr ? trackData->GetVoiceAllocator().GetNumVoices() : 0;
}

bool SoundingVoiceVector::HasPerformance() const
{
    const Program* program = GetProgram();
    return program != nullptr && program->GetPerformance() != nullptr;
}

int SoundingVoiceVector::GetPerformanceHeldNoteCount() const
{
    const ModulationChannelValues& values = GetChannelValues();
    return int(values.noteOnCount - values.noteOffCount);
}

const Engine* SoundingVoiceVector::GetEngine() const
{
    return mContext != nullptr ? mContext->GetEngine() : nullptr;
}

const Voice* SoundingVoiceVector::GetSoundingVoice(int lane) const
{
    const Voice* voice = mVoices[size_t(lane & 3)];
    // A voice in state 0 can still be attached to its lane, so the pointer alone does not show
    // that it sounds.
    return voice != nullptr && voice->mState != 0 ? voice : nullptr;
}

const VoiceVariationSettings* SoundingVoiceVector::GetVoiceVariationSettings() const
{
    return mPatch != nullptr ? mPatch->GetVoiceVariationSettings() : nullptr;
}

const VoiceModifiers* SoundingVoiceVector::GetVoiceModifiers() const
{
    const SoundingInstrumentTrackData* trackData = GetSoundingTrackData();
    return trackData != nullptr ? &trackData->mVoiceModifiers : nullptr;
}

uint32_t SoundingVoiceVector::GetSubRateTickCount() const
{
    return mContext != nullptr ? mContext->GetCurrentSubrateTick() : 0;
}
} // namespace Orvane
