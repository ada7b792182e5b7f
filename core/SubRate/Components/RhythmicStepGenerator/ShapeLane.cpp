/*
 * Turns the current step's curve into the shape value in the generator state. A step change stores
 * the first value and the start phase, and each later tick adds its progress to that phase and
 * reads the table again. Both paths use the same offset and level formula. The position record
 * holds an unmapped step, so it goes through the random map before a step is fetched.
 */
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/LaneVoiceStart.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"
#include "Voice/Voice.h"

#include <algorithm>

namespace Orvane
{
namespace
{
// (table value + offset) x level, offset and level in hundredths.
float ShapeLaneValue(float tableValue, int offset, int level)
{
    // Offset is added before scaling, so level scales it too: table value 0.5, offset 25 and level
    // 200 give (0.5 + 0.25) x 2 = 1.5.
    return (tableValue + static_cast<float>(offset) / 100.0f) * (static_cast<float>(level) / 100.0f);
}
} // namespace

const ShapeTables ShapeLane::sShapeTables;

ShapeLane::ShapeLane(const char* name, int laneIndex, bool loopOnly) : StorableServerObject(name, laneIndex, loopOnly)
{
}

ShapeLane::~ShapeLane()
{
    // Called in this destructor because virtual calls stop reaching this class's overrides once
    // the base destructors run.
    PrepareForDestruction();
}

std::string ShapeLane::GetLaneTypeName() const
{
    return "Shape Lane ";
}

void ShapeLane::StartStep(const ShapeStep& step, const ModulationSourceData* data, int voice,
                          RhythmicStepGeneratorSubRateParams* params)
{
    const float* row = sShapeTables.GetRow(step.GetShape());
    params->shapeValue = ShapeLaneValue(row[0], step.GetOffset(data, voice), step.GetLevel(data, voice));
    const int phase = step.GetStartPhase(data, voice);
    // Negative phases wrap to the positive side, -90 becoming 270, so that ProcessSubRate only has
    // to wrap at the top.
    params->shapeStartPhase = static_cast<float>(phase < 0 ? phase + 360 : phase);
}

void ShapeLane::OnStepChanged(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    // This look-up may acquire a map entry and update mapIndex; ProcessSubRate later uses the
    // look-up that changes nothing.
    if(const ShapeStep* step = mStepList.GetChild(
           mSequenceControl.MappedStepListIndex(position->step, data, voice, params, &position->mapIndex)))
        StartStep(*step, data, voice, params);
}

void ShapeLane::ProcessSubRate(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    const LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    const ShapeStep* step = position != nullptr ? mStepList.GetChild(mSequenceControl.MappedStepListIndexLookupOnly(
                                                      position->step, data, voice, position->mapIndex, params))
                                                : nullptr;
    if(step == nullptr)
    {
        // Lanes multiply by the shape value, so 1.0 leaves them unchanged.
        params->shapeValue = 1.0f;
        return;
    }
    const float progress = step->GetScaleByGate() ? params->timing.gateProgress : params->timing.stepProgress;
    // With progress 0.5 and start phase 270, 179.5 + 270 = 449.5 wraps to 89.5, halfway between
    // entries 89 and 90. One subtraction is enough while progress stays within 0 to 1.
    float phase = progress * 359.0f + params->shapeStartPhase;
    if(phase >= 360.0f)
        phase -= 360.0f;
    const float* row = sShapeTables.GetRow(step->GetShape());
    const int index = static_cast<int>(phase);
    float value;
    // The last entry has no right-hand neighbour to interpolate towards, so it is held rather than
    // reading past it.
    if(index >= ShapeTables::kNumPhases - 1)
        value = row[ShapeTables::kNumPhases - 1];
    else if(index < 0)
        value = row[0];
    else
        value = row[index] + (phase - static_cast<float>(index)) * (row[index + 1] - row[index]);
    params->shapeValue = ShapeLaneValue(value, step->GetOffset(data, voice), step->GetLevel(data, voice));
}

void ShapeLane::OnPulseWidthElapsed(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams* params)
{
    params->shapeValue = 0.0f;
}

void ShapeLane::ApplyInitialShapeLaneOffset(Voice* voice, RhythmicStepGenerator*)
{
    const int numSteps = mStepList.GetNumChildObjects();
    if(numSteps == 0)
        return;
    int start = 0;
    RhythmicStepGeneratorSubRateParams* params = FindLaneStartStepForVoice(voice, mSequenceControl, numSteps, start);
    if(params == nullptr)
        return;
    if(const ShapeStep* step = mStepList.GetChild(start))
        StartStep(*step, voice->GetModulationSourceData(), voice->GetLane(), params);
}

void ShapeLane::Store(VelkProtocolMessage::ShapeLane& message) const
{
    // Only the steps go into the message here; the sequence control's settings are not written by
    // this method.
    mStepList.Store(*message.mutable_steps());
}

void ShapeLane::Recall(const VelkProtocolMessage::ShapeLane& message)
{
    RecallSteps(message.steps());
}
} // namespace Orvane
