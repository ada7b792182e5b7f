/*
 * Moves a point between step positions and writes it to four generator outputs. A step change
 * stores the start point in the voice's params and the look-ahead step in its lane position;
 * ProcessSubRate then interpolates between the two by the gate progress. The stored start point
 * never includes the controller offset, which is added just before each write, so controller moves
 * act at any time during a glide. Calls that need a lane position do nothing when params has none.
 */
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/Voice.h"

#include <algorithm>

namespace Orvane
{
namespace
{
// The channel's smoothed vector controllers: 16 at index 1, 17 at index 2.
constexpr int kVectorXControllerSlot = 1;
constexpr int kVectorYControllerSlot = 2;

float VectorEGOffsetOf(const ModulationSourceData* data, int slot)
{
    // Without channel data the controllers count as centred.
    return data != nullptr ? VectorEGLane::ControllerOffset(data->GetChannelValues().highResolutionValues[slot]) : 0.0f;
}

// Position and offset can each reach about 127 in size, so their sum is clamped to keep the
// outputs within -1 to 1. A sum of 150 becomes 127 and gives 1 and -1; 63.5 gives 0.5 and -0.5.
void WriteVectorEGOutputs(RhythmicStepGeneratorSubRateParams* params, float x, float y)
{
    x = std::min(127.0f, std::max(-127.0f, x));
    y = std::min(127.0f, std::max(-127.0f, y));
    const float values[4] = {x / 127.0f, x / -127.0f, y / 127.0f, y / -127.0f};
    for(int output = 0; output < 4; ++output)
    {
        params->outputs[output].value.SetLane(0, values[output]);
        params->outputs[output].second.SetLane(0, 0.0f);
    }
}
} // namespace

VectorEGLane::VectorEGLane(const char* name, int laneIndex, bool loopOnly)
    : StorableServerObject(name, laneIndex, loopOnly)
{
    mStepList.CreateChildObjectsAt(-1, kNumInitialSteps, Internal);
}

VectorEGLane::~VectorEGLane()
{
    PrepareForDestruction();
}

std::string VectorEGLane::GetLaneTypeName() const
{
    return "Vector EG Lane ";
}

// The factor is 127 / 63, so 127 gives about 127 and 64 gives 0. The lower half has one value
// more, so the limit of -63 makes 0 and 1 both give about -127.
float VectorEGLane::ControllerOffset(double controllerValue)
{
    return std::max(-63.0f, static_cast<float>(controllerValue) - 64.0f) * 2.015873f;
}

void VectorEGLane::OnStepChanged(const ModulationSourceData* data, int voice,
                                 RhythmicStepGeneratorSubRateParams* params)
{
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    const VectorEGStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndex(position->step, data, voice, params, &position->mapIndex));
    if(step == nullptr)
        return;
    // Stored once per step change, so the glide keeps the same target step until the next change.
    // Returning above without a step leaves the previous target and start point in place.
    position->lookAheadStep =
        mSequenceControl.GetLookAheadOneStepIndex(position->step, data, voice, params, &position->mapIndex, position);
    params->startX = step->GetXPosition(data, voice);
    params->startY = step->GetYPosition(data, voice);
    WriteVectorEGOutputs(params, static_cast<float>(params->startX) + VectorEGOffsetOf(data, kVectorXControllerSlot),
                         static_cast<float>(params->startY) + VectorEGOffsetOf(data, kVectorYControllerSlot));
}

// The start point is fixed, but the target's position is read again on each call and so follows
// its modulations. With start 20, target 100 and progress 0.25, x is 20 + 80 x 0.25 = 40 before
// the offset. Without a target step only the controller offsets remain.
void VectorEGLane::ProcessSubRate(const ModulationSourceData* data, int voice,
                                  RhythmicStepGeneratorSubRateParams* params)
{
    const LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    float x = 0.0f;
    float y = 0.0f;
    if(const VectorEGStep* target = mStepList.GetChild(position->lookAheadStep))
    {
        const float progress = params->timing.gateProgress;
        x = static_cast<float>(params->startX) +
            static_cast<float>(target->GetXPosition(data, voice) - params->startX) * progress;
        y = static_cast<float>(params->startY) +
            static_cast<float>(target->GetYPosition(data, voice) - params->startY) * progress;
    }
    WriteVectorEGOutputs(params, x + VectorEGOffsetOf(data, kVectorXControllerSlot),
                         y + VectorEGOffsetOf(data, kVectorYControllerSlot));
}

// With five steps, an end setting of 3 gives 3 and an end setting of 7 gives 4. An empty list
// gives -1 for any end setting of 0 or more. The raw setting is used, without modulations.
int VectorEGLane::GetLastStepIndex()
{
    const int end = mSequenceControl.IsLoopOnly() ? mSequenceControl.GetLoopEndStep().GetRawValue()
                                                  : mSequenceControl.GetEndStep().GetRawValue();
    const int n = mStepList.GetNumChildObjects();
    return n > end ? end : n - 1;
}

void VectorEGLane::GoToStep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                            int step)
{
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    if(step != GetLastStepIndex())
    {
        mStepList.GoToStep(data, voice, params, step);
        OnStepChanged(data, voice, params);
        return;
    }
    // The glide into the last step starts from the point the voice has reached, in whole positions.
    int xNow = 0;
    int yNow = 0;
    // The point is worked out before the list's GoToStep, while the old start point, target and
    // progress still belong together. The casts cut toward zero, so 32.5 becomes 32 and -32.5
    // becomes -32.
    if(const VectorEGStep* target = mStepList.GetChild(position->lookAheadStep))
    {
        const float progress = params->timing.gateProgress;
        xNow = static_cast<int>(static_cast<float>(params->startX) +
                                static_cast<float>(target->GetXPosition(data, voice) - params->startX) * progress);
        yNow = static_cast<int>(static_cast<float>(params->startY) +
                                static_cast<float>(target->GetYPosition(data, voice) - params->startY) * progress);
    }
    mStepList.GoToStep(data, voice, params, step);
    // Set after the list's GoToStep so that these values stand. The target is the last step
    // itself, and the outputs are left for ProcessSubRate to write.
    position->lookAheadStep = step;
    params->startX = xNow;
    params->startY = yNow;
}

void VectorEGLane::ApplyInitialVectorEGValues(const Voice* voice, RhythmicStepGeneratorSubRateParams* params)
{
    if(mStepList.GetNumChildObjects() == 0 || voice == nullptr || params == nullptr)
        return;
    const ModulationSourceData* data = voice->GetModulationSourceData();
    const int lane = voice->GetLane() & 3;
    const VectorEGStep* step = mStepList.GetChild(mSequenceControl.GetStartStepIndex(data, lane, params));
    if(step == nullptr)
        return;
    // ProcessSubRate glides from this point, so it has to be set even though the outputs are also
    // written here.
    params->startX = step->GetXPosition(data, lane);
    params->startY = step->GetYPosition(data, lane);
    WriteVectorEGOutputs(params, static_cast<float>(params->startX) + VectorEGOffsetOf(data, kVectorXControllerSlot),
                         static_cast<float>(params->startY) + VectorEGOffsetOf(data, kVectorYControllerSlot));
}

void VectorEGLane::Store(VelkProtocolMessage::VectorEGLane& message) const
{
    mStepList.Store(*message.mutable_steps());
}

void VectorEGLane::Recall(const VelkProtocolMessage::VectorEGLane& message)
{
    RecallSteps(message.steps());
}
} // namespace Orvane
