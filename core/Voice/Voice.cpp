/*
 * Carries a voice through its life, from note-on to free. Retrigger stores the note-on pair in the
 * initial state, derives the lane's note, velocity and smoother data from it and then has the
 * patch's voice model start the sound. QuickRelease, Steal and Free also turn to the voice model
 * before they change mState. The voices of a vector share its data, so per-note values are indexed
 * by lane, and Free resets the lane data only when no lane still needs it. The accessors tolerate
 * a missing initial state or vector; Retrigger does not.
 */
#include "Voice/Voice.h"
#include "MIDI/MidiMessage.h"
#include "Object/Context.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Util/PearsonHashGenerator.h"
#include "Voice/Program.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/VoiceInitialState.h"
#include "Voice/VoiceInitialStatePool.h"

#include <algorithm>

namespace Orvane
{
int Voice::GetNoteNumber() const
{
    if(mModulationSourceData == nullptr)
        return 0;
    return mModulationSourceData->GetNoteNumbers()[GetLane()] & 0xFF;
}

ProgramPatchBase* Voice::GetProgramPatch() const
{
    return mInitialState != nullptr ? mInitialState->mPatch : nullptr;
}

SampleSequencerSubRateParams* Voice::GetSampleSequencerSubRateParams() const
{
    return mInitialState != nullptr ? mInitialState->mSampleSequencerState : nullptr;
}

int32_t Voice::GetNumBrimorEquivalentVoices() const
{
    return mInitialState != nullptr ? mInitialState->mNumBrimorEquivalentVoices : 0;
}

VoiceAudioRateParams* Voice::GetAudioRateParams() const
{
    return mVector != nullptr ? &mVector->mAudioRateParams : nullptr;
}

DynamicVoiceDsp* Voice::GetDynamicVoiceDsp() const
{
    return mVector != nullptr ? &mVector->mDynamicVoiceDsp : nullptr;
}

Context* Voice::GetContext() const
{
    return mVector != nullptr ? mVector->GetContext() : nullptr;
}

bool Voice::ShouldHold() const
{
    const ProgramPatchBase* patch = GetProgramPatch();
    if(patch == nullptr)
        return mShouldHold;
    const int note = mVector != nullptr ? mVector->mNoteNumber[size_t(GetLane())] & 0xFF : 0;
    // The program's hold range includes both end keys: with 36 to 48, note 48 holds and note 49 is
    // left to the patch. The range can only add a hold, as a note outside it still gets the
    // patch's answer.
    if(const Program* program = patch->GetProgram())
        if(program->GetHold() && note >= program->GetHoldBottomKey() && note <= program->GetHoldTopKey())
            return true;
    return patch->ShouldHold(static_cast<unsigned char>(note));
}

void Voice::SetPatchVoiceNumber(int32_t number)
{
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    const ProgramPatchBase* patch = GetProgramPatch();
    const uint8_t patchHash = patch != nullptr ? patch->GetPatchHash() : 0;
    mPatchVoiceNumber = number;
    // Only the low byte of the number enters, so within one patch numbers 3 and 259 hash alike,
    // and -1 counts as 255.
    mHashedVoiceNumber = table[uint8_t(number & 0xFF) ^ table[patchHash]];
}

int32_t Voice::FoldNote(int32_t note, int32_t transpose)
{
    const int32_t n = note + transpose;
    // The remainder of a negative number is negative or zero in C++, hence the added 12; the
    // second remainder brings multiples of 12 back to 0. So -1 gives 11 and -12 gives 0.
    if(n < 0)
        return ((n % 12) + 12) % 12;
    // Uses the top octave, 116 to 127. 116 and 128 are the same pitch class, so 128 gives 116, 139
    // gives 127 and 140 gives 116 again.
    if(n > 127)
        return 116 + (n - 128) % 12;
    return n;
}

int32_t Voice::ScaleVelocity(const MidiMessage& message, int32_t percent)
{
    const uint8_t* bytes = message.GetData();
    int32_t velocity = 0;
    if(message.GetSize() >= 3)
    {
        const uint8_t kind = bytes[0] & 0xF0;
        if(kind == 0x90 && bytes[2] == 0)
            velocity = 64;
        else if(kind == 0x90 || kind == 0x80)
            velocity = bytes[2];
    }
    // Multiplying before dividing keeps the precision: 101 at 50 percent gives 5050 / 100 = 50.
    // Percentages above 100 can pass the MIDI range, so 100 at 150 percent is clamped to 127.
    return std::clamp(velocity * percent / 100, 0, 127);
}

void Voice::Retrigger(const MidiMessage& noteOn, const MidiMessage& pairedNoteOn, bool keepState, bool retriggerFlag)
{
    mInitialState->mNoteOn.CopyInline(noteOn);
    mInitialState->mPairedNoteOn.CopyInline(pairedNoteOn);
    mInitialState->mRetriggerFlag = retriggerFlag;
    mNoteOnRecord.key = noteOn.GetSize() >= 2 ? int32_t(noteOn.GetData()[1]) : 0;
    if(!keepState)
        mVector->DrawRandomValues(GetLane());
    // Must follow the two copies above, because it reads the notes and the velocity back from the
    // initial state, and precede the voice model call, so that the model finds the new note in the
    // lane.
    UpdateSubRateParamsFromInitialState();
    ProgramPatchBase* patch = GetProgramPatch();
    patch->GetVoiceModel()->RetriggerVoice(this, keepState);
    mState = 3;
    mNoteState = NoteActive;
    mVector->mInitialPitch[size_t(GetLane())] = patch->CalculateInitialKeyTrackPitchPlusPortamento(this);
}

void Voice::UpdateSubRateParamsFromInitialState()
{
    const size_t lane = size_t(GetLane());
    const VoiceInitialState& state = *mInitialState;
    const auto noteOf = [](const MidiMessage& message)
    { return message.GetSize() >= 2 ? int32_t(message.GetData()[1]) : 0; };
    mVector->mNoteNumber[lane] = FoldNote(noteOf(state.mNoteOn), state.mTranspose);
    mVector->mPairedNoteNumber[lane] = FoldNote(noteOf(state.mPairedNoteOn), state.mTranspose);
    mVector->mVelocity[lane] = ScaleVelocity(state.mNoteOn, state.mVelocityPercent);
    mVector->mLaneValue4[lane] = 0;
    mVector->InitializePolyAftertouchSmoother(int(lane));
}

void Voice::QuickRelease()
{
    if(ProgramPatchBase* patch = GetProgramPatch())
        patch->GetVoiceModel()->QuickReleaseVoice(this);
    if(VoiceAudioRateParams* params = GetAudioRateParams())
        params->TouchTimeStamp();
    // The voice keeps its initial state and its active lane here. State 5 still counts as sounded,
    // so a later Free goes through the voice model.
    mState = 5;
}

void Voice::Steal()
{
    if(ProgramPatchBase* patch = GetProgramPatch())
        patch->GetVoiceModel()->StealVoice(this);
    if(VoiceAudioRateParams* params = GetAudioRateParams())
        params->TouchTimeStamp();
    mState = 6;
    if(mVector != nullptr)
        mVector->mLaneActive[size_t(GetLane())] = 0;
}

void Voice::Free()
{
    // Voices in states 1 and 2 were never started through Retrigger, so the voice model is not
    // asked to free them. This has to come before the initial state is given back, since the patch
    // is found through it.
    if(mState >= 3)
        if(ProgramPatchBase* patch = GetProgramPatch())
            patch->GetVoiceModel()->FreeVoice(this);
    if(mInitialState != nullptr)
    {
        if(VoiceInitialStateAttachment* attachment = mInitialState->mAttachment)
            attachment->ReleaseForVoice(this);
        mInitialState->mAttachment = nullptr;
        SampleSequencerSubRateParams::FreeVoiceInitialState(this, mInitialState->mSampleSequencerState);
        mInitialState->mSampleSequencerState = nullptr;
        if(Context* context = GetContext())
            context->GetVoiceInitialStatePool().Free(mInitialState);
        mInitialState = nullptr;
    }
    mState = 0;
    mNoteOnRecord = NoteOnRecord{};
    if(mVector == nullptr)
        return;
    mVector->mLaneActive[size_t(GetLane())] = 0;
    // The voice's own state is already 0 and cannot block the reset. A gate shows a sounding lane;
    // a voice handed out but not yet sounding is recognised by its state instead, so its vector's
    // data is not wiped before it starts.
    for(int lane = 0; lane < SoundingVoiceVector::kNumLanes; ++lane)
    {
        const Voice* voice = mVector->mVoices[size_t(lane)];
        if(mVector->mAudioRateParams.mGate[size_t(lane)] != 0)
            return;
        if(voice != nullptr && (voice->mState == 1 || voice->mState == 2))
            return;
    }
    mVector->ResetLaneData();
}
} // namespace Orvane
