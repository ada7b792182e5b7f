/*
 * Works out the step on which a lane begins for a new voice: the lane's SequenceControl proposes
 * one, then the generator may put the master's step in its place, which is also recorded in the
 * lane's position.
 */
#include "SubRate/Components/RhythmicStepGenerator/LaneVoiceStart.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "Voice/Voice.h"

#include <algorithm>

namespace Orvane
{
RhythmicStepGeneratorSubRateParams* FindLaneStartStepForVoice(const Voice* voice, SequenceControl& control,
                                                              int numSteps, int& step)
{
    SampleSequencerSubRateParams* sampleSequencerState =
        voice != nullptr ? voice->GetSampleSequencerSubRateParams() : nullptr;
    // This test also covers a null voice, so the code below can use voice directly.
    if(sampleSequencerState == nullptr)
        return nullptr;
    RhythmicStepGeneratorSubRateParams* params = &sampleSequencerState->stepGenerator;
    const ModulationSourceData* data = voice->GetModulationSourceData();
    const int lane = voice->GetLane();
    step = control.GetStartStepIndex(data, lane, params);
    RhythmicStepGenerator* generator = params->generator;
    if(generator != nullptr && generator->GetMasterStartStepIndex(step, data, lane, params, true))
    {
        // numSteps must be at least 1, since 0 would give -1 here. With 8 steps, a master step of
        // 11 becomes 7.
        step = std::min(step, numSteps - 1);
        if(LaneSequencePositionData* position = params->GetLanePosition(control.GetLaneIndex()))
            position->step = step;
    }
    return params;
}
} // namespace Orvane
