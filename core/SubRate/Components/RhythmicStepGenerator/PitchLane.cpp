/*
 * Turns the lane's current step into a pitch offset for the voice that is sounding. A step change
 * resolves the step through the random map and applies it; the sub-rate pass applies it again from
 * the recorded map entry while the shape is in use. Both paths first ask the sample lane whether
 * the pitch may change, then meet in ApplyPitchToSubRateParams, which scales, quantises and writes
 * the offset.
 */
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/KeySignatureParameterDescriptor.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/RhythmicStepGenerator/JorvLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLaneScales.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"

#include <algorithm>

namespace Orvane
{
// Both switches start at 0, so a new lane passes the step pitch on unscaled and unquantised,
// whatever the base key and scale type hold.
PitchLane::PitchLane(const char* name, int laneIndex, bool loopOnly) : StorableServerObject(name, laneIndex, loopOnly)
{
    RegisterParameter(mUseShape, "Use Shape", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mUseScale, "Use Scale", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mBaseKey, "Base Key", &KeySignatureParameterDescriptor::NonModulatableKeySignatureInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mScaleType, "Scale Type", &sParamDescPitchLaneScaleTypes, ParameterValue::Int32(0), Enabled);
}

PitchLane::~PitchLane()
{
    // Called from the body because the parameters registered by the constructor still exist here;
    // they are destroyed as soon as it ends.
    PrepareForDestruction();
}

std::string PitchLane::GetLaneTypeName() const
{
    return "Pitch Lane ";
}

bool PitchLane::SampleLaneAllowsPitchChange(const ModulationSourceData* data, int voice,
                                            RhythmicStepGeneratorSubRateParams* params)
{
    RhythmicStepGenerator* generator = params->generator;
    if(generator == nullptr)
        return true;
    // The cast gives null both for a missing sample lane and for a lane of another class; in
    // either case nothing holds the pitch.
    auto* sampleLane = dynamic_cast<JorvLane*>(generator->FindLane(LaneTypeSample));
    return sampleLane == nullptr || sampleLane->AllowPitchChangeDuringCurrentSampleStep(data, voice, params);
}

void PitchLane::SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    // The starting step has to be applied here, because ProcessSubRate writes nothing while "Use
    // Shape" is off.
    OnStepChanged(data, voice, params);
}

void PitchLane::OnStepChanged(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    if(!SampleLaneAllowsPitchChange(data, voice, params))
        return;
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    // The call gets the address of mapIndex and may change the entry. ProcessSubRate relies on the
    // entry left here to find the same step again.
    const PitchStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndex(position->step, data, voice, params, &position->mapIndex));
    if(step == nullptr)
        return;
    ApplyPitchToSubRateParams(data, voice, params, step, mUseShape.GetRawValue() != 0);
}

void PitchLane::ProcessSubRate(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    // With the shape off, the offset written at the step change stands until the next one.
    if(mUseShape.GetRawValue() == 0 || !SampleLaneAllowsPitchChange(data, voice, params))
        return;
    const LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    // Only a lookup: position is const here, so repeated passes during one step cannot give the
    // lane another map entry.
    const PitchStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndexLookupOnly(position->step, data, voice, position->mapIndex, params));
    if(step != nullptr)
        ApplyPitchToSubRateParams(data, voice, params, step, true);
}

void PitchLane::ApplyPitchToSubRateParams(const ModulationSourceData* data, int voice,
                                          RhythmicStepGeneratorSubRateParams* params, const PitchStep* step,
                                          bool useShape)
{
    // The mask keeps the index at 0 or 1, whatever the counter holds.
    const Voice* target = params->stepVoices[params->currentStepVoice & 1];
    ProgramPatchBase* patch = target != nullptr ? target->GetProgramPatch() : nullptr;
    VoicePitchModSubRateParams* pitch = patch != nullptr ? patch->AccessVoicePitchModSubRateParams(target) : nullptr;
    if(pitch == nullptr || step == nullptr)
        return;

    float p = step->GetPitchQ16(data, voice);
    // Scaling comes before quantising so that the scaled pitch is what lands on the scale; the
    // other order could move it off again. A step of 8 semitones at a shape value of 0.5 is looked
    // up as 4.
    if(useShape)
        p *= params->shapeValue;
    if(mUseScale.GetRawValue() != 0)
        p = PitchLaneScales::QuantiseToScale(p, mBaseKey.GetRawValue(), mScaleType.GetRawValue(),
                                             target->GetNoteOnRecord().key);
    // The cast drops any fraction of a Q16 unit left by the shape, and the division turns Q16 into
    // semitones: 294912 becomes 4.5.
    pitch->mRsgPitchOffset[(size_t) target->GetLane()] = (float) (int) p / 65536.0f;
}

// Only the transpose counts here: tune, shape and scale play no part. The lookup may change the
// lane's map entry, as in OnStepChanged.
float PitchLane::GetCurrentStepSampleSelectOffset(const Voice* stepVoice, RhythmicStepGeneratorSubRateParams* params)
{
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(stepVoice == nullptr || position == nullptr)
        return 0.0f;
    const ModulationSourceData* data = stepVoice->GetModulationSourceData();
    const int lane = stepVoice->GetLane();
    const PitchStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndex(position->step, data, lane, params, &position->mapIndex));
    return step != nullptr ? (float) step->GetTransposeWithModulations(data, lane) : 0.0f;
}

void PitchLane::Store(VelkProtocolMessage::PitchLane& message) const
{
    mUseShape.StoreParameter(message.mutable_use_shape());
    mUseScale.StoreParameter(message.mutable_use_scale());
    mBaseKey.StoreParameter(message.mutable_base_key());
    mScaleType.StoreParameter(message.mutable_scale_type());
    mStepList.Store(*message.mutable_steps());
}

void PitchLane::Recall(const VelkProtocolMessage::PitchLane& message)
{
    mUseShape.RecallParameter(message.use_shape());
    // Protobuf getters return the shared default instance for an unset submessage, so comparing
    // addresses tells an absent lane from a stored one. A field missing below keeps its present
    // value.
    if(&message != &VelkProtocolMessage::PitchLane::default_instance())
    {
        if(message.has_use_scale())
            mUseScale.RecallParameter(message.use_scale());
        if(message.has_base_key())
            mBaseKey.RecallParameter(message.base_key());
        if(message.has_scale_type())
            mScaleType.RecallParameter(message.scale_type());
    }
    RecallSteps(message.steps());
}
} // namespace Orvane
