/*
 * Plays sample steps on two voices that take turns, and crossfades between them. A step change
 * sets the starting level of both voices, collects the step's settings in one request, refreshes
 * the pitch modulation of the current voice and then restarts its oscillator. Between step changes
 * the sub-rate call copies the fade levels from the timing record to the two voices. Which voice
 * is current is read from the generator state and not changed here, so it must be set before a
 * step change arrives. On the first start the sound is already running and just its trim is
 * adjusted.
 */
#include "SubRate/Components/RhythmicStepGenerator/JorvLane.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/PcmOsc/PcmOsc.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/SampleSequencer/SampleSeqVoiceAmpSubRateParams.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Orvane
{
namespace
{
// A null voice, patch or block comes out as null, so callers need to test the block alone before
// they write a level.
SampleSeqVoiceAmpSubRateParams* StepVoiceBlockOf(const Voice* voice)
{
    ProgramPatchBase* patch = voice != nullptr ? voice->GetProgramPatch() : nullptr;
    return patch != nullptr ? patch->AccessSampleSeqVoiceAmpSubRateParams(voice) : nullptr;
}

// Q16 semitones, truncated toward zero; beyond the integer range the nearest end.
int32_t JorvStepPitchQ16(float semitones)
{
    // For example, 7.5 semitones become 491520, while -0.00001 gives -0.65 and is cut to 0.
    const double scaled = std::trunc((double) semitones * 65536.0);
    // The ends are tested before the cast because converting an out-of-range double to an integer
    // is undefined in C++. From 32768 semitones upwards the result is INT32_MAX.
    if(scaled >= (double) INT32_MAX)
        return INT32_MAX;
    if(scaled <= (double) INT32_MIN)
        return INT32_MIN;
    return (int32_t) scaled;
}
} // namespace

JorvLane::JorvLane(const char* name, int laneIndex, bool loopOnly) : StorableServerObject(name, laneIndex, loopOnly)
{
    RegisterParameter(mUsePitchLaneForSampleSelect, "Use Pitch Lane For Sample Select",
                      &BoolParameterDescriptor::NonModulatableInstance, ParameterValue::Int32(0), Enabled);
}

JorvLane::~JorvLane()
{
    // Has to run while this class's own parameter is still alive, which is no longer so in a base
    // destructor.
    PrepareForDestruction();
}

std::string JorvLane::GetLaneTypeName() const
{
    return "Sample Lane ";
}

void JorvLane::Start(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                     bool reset)
{
    // The step list is restarted on a reset alone; with or without it, the current step is then
    // set up as a start.
    if(reset)
        mStepList.Start(data, voice, params);
    OnStepChangedImpl(data, voice, params, true);
}

void JorvLane::SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    // Sets the step up as a start like Start does, but leaves the step list as it is.
    OnStepChangedImpl(data, voice, params, true);
}

void JorvLane::OnStepChanged(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    OnStepChangedImpl(data, voice, params, false);
}

bool JorvLane::TimingStepIsARest(const ModulationSourceData* data, int voice,
                                 RhythmicStepGeneratorSubRateParams* params)
{
    RhythmicStepGenerator* generator = params->generator;
    // The lane is looked up by name and then checked by type. If either fails the result is null,
    // which counts as "no rest", so the steps go on sounding.
    auto* timing = generator != nullptr
                       ? dynamic_cast<RhythmicStepGeneratorLaneBase*>(generator->GetMutableChildObject("Timing Lane"))
                       : nullptr;
    return timing != nullptr && timing->CurrentStepIsARest(data, voice, params);
}

JorvStep* JorvLane::FindCurrentStep(const ModulationSourceData* data, int voice,
                                    RhythmicStepGeneratorSubRateParams* params)
{
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return nullptr;
    // The stored map index goes in by address, so the lookup is able to update it.
    // AllowPitchChangeDuringCurrentSampleStep comes through here too and is therefore not a pure
    // query.
    return mStepList.GetChild(
        mSequenceControl.MappedStepListIndex(position->step, data, voice, params, &position->mapIndex));
}

// The voice argument serves the sequence lookups; levels, flags and pitch are written at the lane
// of the step voice itself, which may differ from it. The order matters: levels first, then the
// request, then the pitch modulation, and the oscillator restart last, as it uses the results of
// the steps before it.
void JorvLane::OnStepChangedImpl(const ModulationSourceData* data, int voice,
                                 RhythmicStepGeneratorSubRateParams* params, bool start)
{
    // With an empty list a step change touches neither the levels nor the oscillator.
    if(mStepList.GetNumChildObjects() == 0)
        return;
    // Masking keeps the index at 0 or 1 whatever the counter holds: 5 makes voice 1 current and
    // voice 0 previous.
    const int current = params->currentStepVoice & 1;
    Voice* currentVoice = params->stepVoices[current];
    Voice* previousVoice = params->stepVoices[current ^ 1];
    const bool rest = TimingStepIsARest(data, voice, params);

    // The outgoing voice begins its fade at full level and ProcessSubRate then follows the
    // fade-out level. At a start or a rest it is cut to 0 at once.
    if(SampleSeqVoiceAmpSubRateParams* block = StepVoiceBlockOf(previousVoice))
        block->stepLevel[previousVoice->GetLane()] = start || rest ? 0.0f : 1.0f;
    if(currentVoice == nullptr)
        return;
    const int lane = currentVoice->GetLane();
    if(SampleSeqVoiceAmpSubRateParams* block = StepVoiceBlockOf(currentVoice))
    {
        block->stepLevel[lane] = start ? 1.0f : params->timing.fadeInLevel;
        block->stepLevelSet[lane] = -1;
    }
    ProgramPatchBase* patch = currentVoice->GetProgramPatch();
    if(patch == nullptr)
        return;
    PcmOsc* osc = patch->AccessPcmOsc();
    PcmOscSubRateParams* oscSub = patch->AccessPcmOscSubRateParams(currentVoice);
    PcmOscAudioRateParams* oscAudio = patch->AccessPcmOscAudioRateParams(currentVoice);
    VoicePitchModSubRateParams* pitch = patch->AccessVoicePitchModSubRateParams(currentVoice);
    // Checked once for both uses below: the trim adjustment at the first start and the restart at
    // later steps.
    const bool oscillatorReady = osc != nullptr && oscSub != nullptr && oscAudio != nullptr && pitch != nullptr;

    const JorvStep* step = FindCurrentStep(data, voice, params);
    if(params->stepSetups <= 0)
    {
        // The first start of the state: the sound already started with the voice, only its trim follows the step.
        if(step == nullptr || rest || !oscillatorReady)
            return;
        osc->SampleSequenceAdjustTrim(currentVoice, oscSub, oscAudio, pitch->mModulatedPitch[(size_t) lane],
                                      step->GetResolvedMultiSample(),
                                      step->GetTrimLevel(currentVoice->GetModulationSourceData(), lane));
        return;
    }

    // Stays 0 unless the option is on and the generator has a pitch lane of the expected type.
    float sampleSelectOffset = 0.0f;
    if(mUsePitchLaneForSampleSelect.GetRawValue() != 0 && params->generator != nullptr)
        if(auto* pitchLane = dynamic_cast<PitchLane*>(params->generator->FindLane(LaneTypePitch)))
            sampleSelectOffset = pitchLane->GetCurrentStepSampleSelectOffset(currentVoice, params);

    PcmOscInitOverrides request;
    // Level 0 is the fallback for a missing step: the oscillator is still restarted, but silently,
    // instead of carrying on with the earlier sample.
    request.mLevel = 0.0f;
    if(step != nullptr)
    {
        // Modulated step values are read from the step voice's own modulation data at its own
        // lane, not from the data passed in.
        const ModulationSourceData* stepData = currentVoice->GetModulationSourceData();
        request.mMultiSample = step->GetResolvedMultiSample();
        request.mStartOffset = step->GetStartOffset().GetRawValue();
        request.mReverse = step->GetReverseOneShot().GetRawValue() != 0;
        request.mOctave = (float) step->GetOctave().GetValueWithModulationsInteger(stepData)[lane];
        request.mTranspose = (float) step->GetTranspose().GetRawValue();
        request.mTuneCents = (float) step->GetTune().GetRawValue();
        // A rest keeps the sample and pitch settings of the step and drops just the level.
        request.mLevel = rest ? 0.0f : step->GetTrimLevel(stepData, lane);
        request.mSampleSelectOffset = sampleSelectOffset;
        // A disabled channel select gives 0 whatever raw value it still holds.
        request.mChannelSelect =
            step->GetChannelSelect().IsEnabled() ? (uint8_t) step->GetChannelSelect().GetRawValue() : 0;
        request.mFixedPitchSelect = (PcmOscInitOverrides::FixedPitchSelect) step->GetFixedPitch().GetRawValue();
    }

    if(int32_t* flags = patch->AccessSampleSeqReInitializeVoiceFlags(currentVoice))
        flags[lane] = -1;
    // The step modulator slot's per-voice operation has no behaviour in this system; the slot is only asked for.
    patch->GetStepModulatorSlot(0);

    // Selects this voice alone among the four that share a block: lane 2 gives (0, 0, -1, 0), so
    // the pitch of the neighbouring voices is left out of the update.
    const IntVectorBase mask(lane == 0 ? -1 : 0, lane == 1 ? -1 : 0, lane == 2 ? -1 : 0, lane == 3 ? -1 : 0);
    if(VoicePitchMod* pitchMod = patch->GetVoicePitchMod(); pitchMod != nullptr && pitch != nullptr)
    {
        // The offset is applied before the pitch is processed, and both come before the modulated
        // pitch is read for the restart below; in another order the restart could use the pitch of
        // the earlier step.
        pitchMod->ApplyRSGPitchOffset(currentVoice->GetModulationSourceData(), pitch, mask);
        pitchMod->ProcessSubRate(currentVoice->GetModulationSourceData(), pitch, mask);
    }

    // This test comes after the flag and the pitch update, so those also take place in a patch
    // without a usable oscillator.
    if(!oscillatorReady)
        return;
    // Octave 1, transpose -5 and tune 50 give 12 - 5 + 0.5 = 7.5 semitones, which is stored as
    // 491520.
    const float stepPitch =
        (float) ((double) request.mOctave * 12.0 + (double) request.mTranspose + (double) request.mTuneCents / 100.0);
    // Written before the restart so that the new step's offset is in place when the oscillator is
    // initialised again.
    oscSub->mStepPitchOffset[(size_t) lane] = JorvStepPitchQ16(stepPitch);
    osc->SampleSequenceReInitialize(currentVoice, oscSub, oscAudio, pitch->mModulatedPitch[(size_t) lane], request);
}

void JorvLane::ProcessSubRate(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams* params)
{
    // Both levels are overwritten at each call, so the values set at a step change hold just until
    // the next one. Either voice may be missing, and the other is still served.
    const int current = params->currentStepVoice & 1;
    if(const Voice* voice = params->stepVoices[current])
        if(SampleSeqVoiceAmpSubRateParams* block = StepVoiceBlockOf(voice))
            block->stepLevel[voice->GetLane()] = params->timing.fadeInLevel;
    if(const Voice* voice = params->stepVoices[current ^ 1])
        if(SampleSeqVoiceAmpSubRateParams* block = StepVoiceBlockOf(voice))
            block->stepLevel[voice->GetLane()] = params->timing.fadeOutLevel;
}

// Both voices are set to 0, as the earlier one may still be fading out. The silence is not
// latched: the next ProcessSubRate writes the fade levels again.
void JorvLane::SilenceVoices(RhythmicStepGeneratorSubRateParams* params)
{
    // The voice model's notification before silencing has no behaviour in this system.
    for(const Voice* voice : params->stepVoices)
        if(SampleSeqVoiceAmpSubRateParams* block = StepVoiceBlockOf(voice))
            block->stepLevel[voice->GetLane()] = 0.0f;
}

bool JorvLane::AllowPitchChangeDuringCurrentSampleStep(const ModulationSourceData* data, int voice,
                                                       RhythmicStepGeneratorSubRateParams* params)
{
    const JorvStep* step = FindCurrentStep(data, voice, params);
    // A missing step allows the change, and so does each setting other than On.
    return step == nullptr || step->GetFixedPitch().GetRawValue() != ParameterDescriptorFixedPitchSelect::On;
}

void JorvLane::Store(VelkProtocolMessage::JorvLane& message) const
{
    mUsePitchLaneForSampleSelect.StoreParameter(message.mutable_use_pitch_lane_for_sample_select());
    mStepList.Store(*message.mutable_steps());
}

void JorvLane::Recall(const VelkProtocolMessage::JorvLane& message)
{
    // The option is restored before the steps are rebuilt from the message.
    mUsePitchLaneForSampleSelect.RecallParameter(message.use_pitch_lane_for_sample_select());
    RecallSteps(message.steps());
}
} // namespace Orvane
