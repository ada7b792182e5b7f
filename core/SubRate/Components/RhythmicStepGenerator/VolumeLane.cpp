/*
 * Turns the current step of a volume lane into a gain in the amplifier state of the voice the
 * generator is playing. OnStepChanged resolves the step through the step map and writes its gain,
 * ProcessSubRate writes it again on each tick while "Use Shape" is on, and OnPulseWidthElapsed
 * sets it to 0. These three find their target through the current step voice and use that voice's
 * lane, not the voice argument. ApplyInitialVolumeLaneOffset instead writes for the voice it is
 * given.
 */
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/SampleSequencer/SampleSeqVoiceAmpSubRateParams.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"

#include <algorithm>

namespace Orvane
{
namespace
{
// Gives null for a null voice and for a voice without a patch, so callers need to test only the
// result.
SampleSeqVoiceAmpSubRateParams* VolumeLaneAmplifierOf(const Voice* voice)
{
    ProgramPatchBase* patch = voice != nullptr ? voice->GetProgramPatch() : nullptr;
    return patch != nullptr ? patch->AccessSampleSeqVoiceAmpSubRateParams(voice) : nullptr;
}
} // namespace

VolumeLane::VolumeLane(const char* name, int laneIndex, bool loopOnly) : StorableServerObject(name, laneIndex, loopOnly)
{
    // Not modulatable, so OnStepChanged and ProcessSubRate can test the raw value without regard
    // to the voice.
    RegisterParameter(mUseShape, "Use Shape", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
}

VolumeLane::~VolumeLane()
{
    PrepareForDestruction();
}

std::string VolumeLane::GetLaneTypeName() const
{
    return "Volume Lane ";
}

SampleSeqVoiceAmpSubRateParams*
VolumeLane::FindCurrentStepVoiceAmplifier(const RhythmicStepGeneratorSubRateParams* params, int& lane)
{
    // The mask keeps the index at 0 or 1: a currentStepVoice of 2 reads entry 0 again.
    const Voice* voice = params->stepVoices[params->currentStepVoice & 1];
    if(voice == nullptr)
        return nullptr;
    // lane is set even when the patch then has no amplifier state; it counts only with a non-null
    // result.
    lane = voice->GetLane();
    return VolumeLaneAmplifierOf(voice);
}

void VolumeLane::SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    OnStepChanged(data, voice, params);
}

void VolumeLane::OnStepChanged(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    if(mStepList.GetNumChildObjects() == 0)
        return;
    const LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    // position points to const, so the map index is fetched again through a writable pointer. The
    // mapping can set it here, and ProcessSubRate reads it from the same position later.
    int* mapIndex = &params->GetLanePosition(GetLaneIndex())->mapIndex;
    const VolumeStep* step =
        mStepList.GetChild(mSequenceControl.MappedStepListIndex(position->step, data, voice, params, mapIndex));
    if(step == nullptr)
        return;
    int lane = 0;
    SampleSeqVoiceAmpSubRateParams* amplifier = FindCurrentStepVoiceAmplifier(params, lane);
    if(amplifier == nullptr)
        return;
    // A step at 0 dB has the gain 1.0; with a shape value of 0.25 the amplifier gets 0.25.
    float level = step->GetVolumeLevel(data, voice);
    if(mUseShape.GetRawValue() != 0)
        level *= params->shapeValue;
    amplifier->volumeLaneLevel[lane & 3] = level;
}

void VolumeLane::ProcessSubRate(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    // Without the shape factor the level written at the step start needs no update per tick.
    if(mUseShape.GetRawValue() == 0)
        return;
    const LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    const VolumeStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndexLookupOnly(position->step, data, voice, position->mapIndex, params));
    if(step == nullptr)
        return;
    int lane = 0;
    // Computed from the step each time and not by scaling the stored level, which would compound:
    // two ticks at shape 0.5 would leave 0.25.
    if(SampleSeqVoiceAmpSubRateParams* amplifier = FindCurrentStepVoiceAmplifier(params, lane))
        amplifier->volumeLaneLevel[lane & 3] = step->GetVolumeLevel(data, voice) * params->shapeValue;
}

void VolumeLane::OnPulseWidthElapsed(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams* params)
{
    int lane = 0;
    if(SampleSeqVoiceAmpSubRateParams* amplifier = FindCurrentStepVoiceAmplifier(params, lane))
        amplifier->volumeLaneLevel[lane & 3] = 0.0f;
}

bool VolumeLane::GetStartStepAndParams(const Voice* voice, RhythmicStepGenerator*,
                                       SampleSequencerSubRateParams*& sampleSequencerState, VolumeStep*& step,
                                       SampleSeqVoiceAmpSubRateParams*& amplifier)
{
    // Cleared before the first return, because ApplyInitialVolumeLaneOffset ignores the result and
    // tests these two pointers instead.
    step = nullptr;
    amplifier = nullptr;
    sampleSequencerState = voice != nullptr ? voice->GetSampleSequencerSubRateParams() : nullptr;
    if(sampleSequencerState == nullptr)
        return false;
    RhythmicStepGeneratorSubRateParams* params = &sampleSequencerState->stepGenerator;
    const ModulationSourceData* data = voice->GetModulationSourceData();
    const int lane = voice->GetLane();
    int start = mSequenceControl.GetStartStepIndex(data, lane, params);
    RhythmicStepGenerator* generator = params->generator;
    if(generator != nullptr && generator->GetMasterStartStepIndex(start, data, lane, params, true))
    {
        // A master start can lie beyond this lane's steps: 10 in a lane of 4 steps becomes 3. The
        // list must not be empty here, as the bound would be -1; ApplyInitialVolumeLaneOffset
        // checks that first.
        start = std::min(start, mStepList.GetNumChildObjects() - 1);
        // Only a start given by the master is written to the position; the lane's own start just
        // selects the step.
        if(LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex()))
            position->step = start;
    }
    step = mStepList.GetChild(start);
    amplifier = VolumeLaneAmplifierOf(voice);
    // True means only that the sample-sequencer state exists; step and amplifier can still be
    // null.
    return true;
}

void VolumeLane::ApplyInitialVolumeLaneOffset(const Voice* voice, RhythmicStepGenerator* generator)
{
    if(mStepList.GetNumChildObjects() == 0)
        return;
    SampleSequencerSubRateParams* state = nullptr;
    VolumeStep* step = nullptr;
    SampleSeqVoiceAmpSubRateParams* amplifier = nullptr;
    GetStartStepAndParams(voice, generator, state, step, amplifier);
    // A non-null amplifier also proves that voice is not null, so it can be used below without a
    // test of its own.
    if(step != nullptr && amplifier != nullptr)
        amplifier->volumeLaneLevel[voice->GetLane()] =
            step->GetVolumeLevel(voice->GetModulationSourceData(), voice->GetLane());
}

void VolumeLane::Store(VelkProtocolMessage::VolumeLane& message) const
{
    mUseShape.StoreParameter(message.mutable_use_shape());
    mStepList.Store(*message.mutable_steps());
}

void VolumeLane::Recall(const VelkProtocolMessage::VolumeLane& message)
{
    mUseShape.RecallParameter(message.use_shape());
    RecallSteps(message.steps());
}
} // namespace Orvane
