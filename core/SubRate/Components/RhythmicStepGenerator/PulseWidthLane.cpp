/*
 * Supplies the gate length of each step and closes the gate at once for steps of length 0. Running
 * voices go through FindCurrentStep, which follows the random map, and the gate is closed on the
 * generator's current step voice. A voice that is just starting takes its first step from
 * FindLaneStartStepForVoice instead, and its own gate is closed.
 */
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/LaneVoiceStart.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/SampleSequencer/SampleSeqVoiceAmpSubRateParams.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"

#include <algorithm>

namespace Orvane
{
namespace
{
// Clears only the flag at the voice's own lane, since the amplifier state holds one flag per lane.
// A null voice, patch or amplifier state ends the chain without effect.
void CloseGateOfVoice(const Voice* voice)
{
    ProgramPatchBase* patch = voice != nullptr ? voice->GetProgramPatch() : nullptr;
    if(SampleSeqVoiceAmpSubRateParams* amplifier =
           patch != nullptr ? patch->AccessSampleSeqVoiceAmpSubRateParams(voice) : nullptr)
        amplifier->gateFlag[voice->GetLane()] = 0;
}
} // namespace

PulseWidthLane::PulseWidthLane(const char* name, int laneIndex, bool loopOnly)
    : StorableServerObject(name, laneIndex, loopOnly)
{
}

PulseWidthLane::~PulseWidthLane()
{
    PrepareForDestruction();
}

std::string PulseWidthLane::GetLaneTypeName() const
{
    return "Gate Lane ";
}

const PulseWidthStep* PulseWidthLane::FindCurrentStep(const ModulationSourceData* data, int voice,
                                                      RhythmicStepGeneratorSubRateParams* params)
{
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return nullptr;
    // Not a pure read: the address of mapIndex is passed, so the lookup may change the lane's map
    // entry.
    return mStepList.GetChild(
        mSequenceControl.MappedStepListIndex(position->step, data, voice, params, &position->mapIndex));
}

int16_t PulseWidthLane::GetStepPulseWidth(const ModulationSourceData* data, int voice,
                                          RhythmicStepGeneratorSubRateParams* params)
{
    const PulseWidthStep* step = FindCurrentStep(data, voice, params);
    // Without a step the fallback of 100 percent keeps the gate open for the whole step.
    return static_cast<int16_t>(step != nullptr ? step->GetPulseWidth(data, voice) : 100);
}

void PulseWidthLane::OnStepChanged(const ModulationSourceData* data, int voice,
                                   RhythmicStepGeneratorSubRateParams* params)
{
    const PulseWidthStep* step = FindCurrentStep(data, voice, params);
    // Only a value of exactly 0 acts here; for a width such as 1 the gate flag is left untouched.
    if(step != nullptr && step->GetPulseWidth(data, voice) == 0)
        CloseGateOfVoice(params->stepVoices[params->currentStepVoice & 1]);
}

void PulseWidthLane::SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    // Handles the starting step like any other, so a lane that begins on a step of 0 closes the
    // gate straight away.
    OnStepChanged(data, voice, params);
}

void PulseWidthLane::ApplyInitialGateLaneOffset(Voice* voice, RhythmicStepGenerator*)
{
    const int numSteps = mStepList.GetNumChildObjects();
    // Must come before the start step is looked up, which limits a master step to numSteps - 1 and
    // would produce -1 for an empty lane.
    if(numSteps == 0)
        return;
    int start = 0;
    // A null result also stands for a null voice, so voice can be dereferenced below.
    if(FindLaneStartStepForVoice(voice, mSequenceControl, numSteps, start) == nullptr)
        return;
    // start is used directly as the list index, without the random map. It is limited to the list
    // only when it came from the master, so the result is checked for null.
    const PulseWidthStep* step = mStepList.GetChild(start);
    if(step != nullptr && step->GetPulseWidth(voice->GetModulationSourceData(), voice->GetLane()) == 0)
        CloseGateOfVoice(voice);
}

void PulseWidthLane::Store(VelkProtocolMessage::PulseWidthLane& message) const
{
    // The steps are all that this lane class stores, as it adds no parameters of its own.
    mStepList.Store(*message.mutable_steps());
}

void PulseWidthLane::Recall(const VelkProtocolMessage::PulseWidthLane& message)
{
    RecallSteps(message.steps());
}
} // namespace Orvane
