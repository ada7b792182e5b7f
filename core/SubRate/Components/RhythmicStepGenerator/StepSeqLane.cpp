/*
 * Computes the control value of a step-sequencer lane and writes it to output 0 of the voice's
 * state. OnStepChanged runs at a step start and leaves the random factor or the sampled value in
 * heldStepValue. ProcessSubRate then recomputes the output on later ticks from that held number
 * and the step's present value. OnPulseWidthElapsed sets the flag of the lane's position, which
 * keeps the output at 0 until OnStepChanged clears it.
 */
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include <algorithm>
#include <cstdint>

namespace Orvane
{
namespace
{
void SetStepSeqOutput(RhythmicStepGeneratorSubRateParams* params, float value)
{
    params->outputs[0].value.SetLane(0, value);
    params->outputs[0].second.SetLane(0, 0.0f);
}

void KeepPreviousStepSeqOutput(RhythmicStepGeneratorSubRateParams* params)
{
    params->outputs[1] = params->outputs[0];
}
} // namespace

StepSeqLane::StepSeqLane(const char* name, int laneIndex, bool loopOnly)
    : StorableServerObject(name, laneIndex, loopOnly)
{
    RegisterParameter(mUseShape, "Use Shape", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
}

StepSeqLane::~StepSeqLane()
{
    PrepareForDestruction();
}

std::string StepSeqLane::GetLaneTypeName() const
{
    return "Step Sequence Lane ";
}

void StepSeqLane::OnStepChanged(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    // Cleared before the step lookup, so the last gate's end is forgotten even when no step is
    // found and the outputs are left alone.
    position->flag = false;
    const StepSeqStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndex(position->step, data, voice, params, &position->mapIndex));
    if(step == nullptr)
        return;
    // Has to come before the new value is written, or output 1 would copy the new value instead of
    // the one being left.
    KeepPreviousStepSeqOutput(params);
    const float value = step->GetStepValue(data, voice);
    const int mode = step->GetValueMode();
    float out = value;
    switch(mode)
    {
    case StepSeqStep::ValueModeRandom:
    case StepSeqStep::ValueModeRandomUnipolar:
    {
        // The factor is held for the whole step, so ProcessSubRate can follow modulation without
        // drawing again: a value of 0.5 with a held factor of -0.4 gives -0.2, and -0.32 once
        // modulation lifts the value to 0.8.
        const float factor =
            StepSeqStep::DrawRandomFactor(params->randomState[0], mode == StepSeqStep::ValueModeRandomUnipolar);
        params->heldStepValue = factor;
        out = value * factor;
        break;
    }
    default:
        // Sample and hold plays this number until the next step; in continuous mode ProcessSubRate
        // does not read it.
        params->heldStepValue = value;
        break;
    }
    if(mUseShape.GetRawValue() != 0)
        out *= params->shapeValue;
    SetStepSeqOutput(params, out);
}

void StepSeqLane::ProcessSubRate(const ModulationSourceData* data, int voice,
                                 RhythmicStepGeneratorSubRateParams* params)
{
    const LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    // Reuses the map index that OnStepChanged left in the position, so a tick reads the mapping
    // chosen at the step's start.
    const StepSeqStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndexLookupOnly(position->step, data, voice, position->mapIndex, params));
    if(step == nullptr || position->flag)
    {
        SetStepSeqOutput(params, 0.0f);
        return;
    }
    const float value = step->GetStepValue(data, voice);
    float out = value;
    switch(step->GetValueMode())
    {
    case StepSeqStep::ValueModeRandom:
    case StepSeqStep::ValueModeRandomUnipolar:
        out = value * params->heldStepValue;
        break;
    case StepSeqStep::ValueModeSampleHold:
        out = params->heldStepValue;
        break;
    default:
        break;
    }
    if(mUseShape.GetRawValue() != 0)
        out *= params->shapeValue;
    SetStepSeqOutput(params, out);
}

void StepSeqLane::OnPulseWidthElapsed(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams* params)
{
    if(LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex()))
        position->flag = true;
    KeepPreviousStepSeqOutput(params);
    SetStepSeqOutput(params, 0.0f);
}

void StepSeqLane::Store(VelkProtocolMessage::StepSeqLane& message) const
{
    mUseShape.StoreParameter(message.mutable_use_shape());
    mStepList.Store(*message.mutable_steps());
}

void StepSeqLane::Recall(const VelkProtocolMessage::StepSeqLane& message)
{
    mUseShape.RecallParameter(message.use_shape());
    RecallSteps(message.steps());
}
} // namespace Orvane
