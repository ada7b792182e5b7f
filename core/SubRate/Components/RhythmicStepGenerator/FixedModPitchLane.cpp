/*
 * Turns the steps of a pitch lane into a per-voice pitch offset for the voice's pitch modulation
 * to add. A step change looks up the step, notes the following one and keeps the start pitch in
 * the lane position; a sub-rate tick reads that position back and glides from the kept pitch
 * towards the next step, so the step change has to come first. Both paths end in SetPitchOutput,
 * which applies shape, scale and muting. Pitches stay in Q16, 65536 to the semitone, until its
 * final write.
 */
#include "SubRate/Components/RhythmicStepGenerator/FixedModPitchLane.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/KeySignatureParameterDescriptor.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"

#include <algorithm>

namespace Orvane
{
const ParameterDescriptorScaleTypes sParamDescScaleTypes;
const LaneLevelStepTransitionTypeParameterDescriptor FixedModPitchLane::sParamDescLaneLevelStepTransitionType("Types");

FixedModPitchLane::FixedModPitchLane(const char* name, int laneIndex, bool loopOnly)
    : StorableServerObject(name, laneIndex, loopOnly)
{
    RegisterParameter(mUseShape, "Use Shape", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    // By default the lane leaves the transition to each step's own type; ProcessSubRate combines
    // the two settings.
    RegisterParameter(mStepSmoothing, "Step Smoothing", &sParamDescLaneLevelStepTransitionType,
                      ParameterValue::Int32(LaneLevelStepTransitionTypeParameterDescriptor::UseStepsSetting), Enabled);
    RegisterParameter(mUseScale, "Use Scale", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mBaseKey, "Base Key", &KeySignatureParameterDescriptor::NonModulatableKeySignatureInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mScaleType, "Scale Type", &sParamDescScaleTypes, ParameterValue::Int32(0), Enabled);
}

FixedModPitchLane::~FixedModPitchLane()
{
    PrepareForDestruction();
}

std::string FixedModPitchLane::GetLaneTypeName() const
{
    return "Fixed Mod Pitch Lane ";
}

void FixedModPitchLane::OnStepChanged(const ModulationSourceData* data, int voice,
                                      RhythmicStepGeneratorSubRateParams* params)
{
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    // The address of mapIndex is passed so that the mapping can move on; ProcessSubRate passes the
    // stored value to a lookup, so ticks do not advance the map.
    const PitchStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndex(position->step, data, voice, params, &position->mapIndex));
    if(step == nullptr)
        return;
    position->lookAheadStep =
        mSequenceControl.GetLookAheadOneStepIndex(position->step, data, voice, params, &position->mapIndex, position);
    // Start point of the glide, held for the whole step so that ProcessSubRate measures from a
    // fixed pitch.
    position->stepValueFloat = step->GetPitchQ16(data, voice);
    SetPitchOutput(data, voice, params, step, 0.0f);
}

void FixedModPitchLane::SlaveStart(const ModulationSourceData* data, int voice,
                                   RhythmicStepGeneratorSubRateParams* params)
{
    OnStepChanged(data, voice, params);
}

void FixedModPitchLane::ProcessSubRate(const ModulationSourceData* data, int voice,
                                       RhythmicStepGeneratorSubRateParams* params)
{
    const LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    const PitchStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndexLookupOnly(position->step, data, voice, position->mapIndex, params));
    if(step == nullptr)
        return;
    const PitchStep* next = mStepList.GetChild(position->lookAheadStep);
    const int transition = LaneLevelStepTransitionTypeParameterDescriptor::EffectiveTransitionType(
        mStepSmoothing.GetRawValue(), step->GetStepTransitionType().GetRawValue());
    // Without a glide, or with no next step to aim at, the output is still rewritten on each tick,
    // so that a changing shape value keeps acting.
    if(transition == LaneLevelStepTransitionTypeParameterDescriptor::Step || next == nullptr)
    {
        SetPitchOutput(data, voice, params, step, 0.0f);
        return;
    }
    const float fraction =
        LaneLevelStepTransitionTypeParameterDescriptor::GlideFraction(transition, params->timing.gateProgress);
    // From 2 to 5 semitones at fraction 0.5: (327680 - 131072) * 0.5 = 98304, or 1.5 semitones,
    // which SetPitchOutput adds to the step's 2.
    const float glide = (next->GetPitchQ16(data, voice) - position->stepValueFloat) * fraction;
    SetPitchOutput(data, voice, params, step, glide);
}

void FixedModPitchLane::SetPitchOutput(const ModulationSourceData* data, int voice,
                                       RhythmicStepGeneratorSubRateParams* params, const PitchStep* step, float glide)
{
    // The early returns in this method leave the last written offset in place.
    if(step == nullptr || data == nullptr)
        return;
    float p = step->GetPitchQ16(data, voice) + glide;
    // Shape and glide are applied before the scale, so that the quantised result is not moved off
    // the scale afterwards.
    if(mUseShape.GetRawValue() != 0)
        p *= params->shapeValue;
    const Voice* target = data->GetSoundingVoice(voice);
    if(target == nullptr)
        return;
    if(mUseScale.GetRawValue() != 0)
        p = PitchLaneScales::QuantiseToScale(p, mBaseKey.GetRawValue(), mScaleType.GetRawValue(),
                                             target->GetNoteOnRecord().key);
    ProgramPatchBase* patch = target->GetProgramPatch();
    VoicePitchModSubRateParams* pitch = patch != nullptr ? patch->AccessVoicePitchModSubRateParams(target) : nullptr;
    if(pitch == nullptr)
        return;
    RhythmicStepGenerator* generator = params->generator;
    // A rest or a disabled output writes 0 instead of skipping the write, since the previous
    // step's offset would otherwise stay in effect.
    const bool sounds = generator != nullptr && generator->OutputEnabled(data, voice) &&
                        !generator->GetTimingLane().CurrentStepIsARest(data, voice, params);
    // Voice 6 writes lane 2 of its vector of four. The cast to int drops the part below one Q16
    // unit, towards zero: 98304.7 becomes 98304, then 1.5.
    pitch->mRsgPitchOffset[(size_t) (voice & 3)] = sounds ? (float) (int) p / 65536.0f : 0.0f;
}

void FixedModPitchLane::Store(VelkProtocolMessage::FixedModPitchLane& message) const
{
    mUseShape.StoreParameter(message.mutable_use_shape());
    mStepSmoothing.StoreParameter(message.mutable_lane_level_step_transition_type());
    mUseScale.StoreParameter(message.mutable_use_scale());
    mBaseKey.StoreParameter(message.mutable_base_key());
    mScaleType.StoreParameter(message.mutable_scale_type());
    mStepList.Store(*message.mutable_steps());
}

// Expects the sub-rate thread to be paused, as the slot's Recall does around it, because that
// thread reads the steps recalled at the end.
void FixedModPitchLane::Recall(const VelkProtocolMessage::FixedModPitchLane& message)
{
    mUseShape.RecallParameter(message.use_shape());
    mStepSmoothing.RecallParameter(message.lane_level_step_transition_type());
    mUseScale.RecallParameter(message.use_scale());
    mBaseKey.RecallParameter(message.base_key());
    mScaleType.RecallParameter(message.scale_type());
    RecallSteps(message.steps());
}
} // namespace Orvane
