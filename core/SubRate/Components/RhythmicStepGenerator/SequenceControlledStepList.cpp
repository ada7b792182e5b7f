/*
 * Walks a voice through the steps of a lane, skipping steps by chance. Start places the voice's
 * position record once, GetNextNonSkippableStep then moves it on, and GoToStep and ResetSequence
 * place it directly. The sequence control works out the indices, while the record, found by the
 * control's lane index, holds the state between calls. In a normal walk the record keeps the
 * unmapped step and callers get the one mapped through the random map. Without a control or a
 * record nothing moves and the returned step is 0.
 */
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"
#include "SubRate/Components/Modulator/EngineRandom.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
SequenceControlledStepList::~SequenceControlledStepList() = default;

void SequenceControlledStepList::UseMasterSequenceControl(bool useMaster)
{
    mUseMasterSequenceControl = useMaster;
}

int SequenceControlledStepList::GetNumSteps() const
{
    const Object* group = GetDynamicSizedGroupObject();
    return group != nullptr ? group->GetNumChildObjects() : 0;
}

RhythmicStepGeneratorStepBase* SequenceControlledStepList::GetStep(int index) const
{
    const Object* group = GetDynamicSizedGroupObject();
    // Every child of a step list is a step.
    return group != nullptr ? static_cast<RhythmicStepGeneratorStepBase*>(group->GetMutableChildObject(index))
                            : nullptr;
}

// A missing step counts as 100 percent, so it is not skipped.
int SequenceControlledStepList::StepProbability(const ModulationSourceData* data, int voice, int step) const
{
    const RhythmicStepGeneratorStepBase* s = GetStep(step);
    return s != nullptr ? s->GetProbability(data, voice) : 100;
}

// Each call advances the shared random state, so the order of calls affects later draws. With
// probability 25, draws up to 2500 pass. A draw of 0 would pass even at probability 0, which is
// why callers test for 0 first.
bool SequenceControlledStepList::PassesProbability(int probability, RhythmicStepGeneratorSubRateParams* params) const
{
    uint32_t& state = params->randomState[0];
    state = EngineRandom::Next(state);
    // A whole number 0 ... 10000, compared with the probability in hundredths of a percent.
    const double draw = std::round(static_cast<double>(EngineRandom::ToFloat(state)) * 4999.8999 + 4999.8999);
    return draw <= 100.0 * probability;
}

int SequenceControlledStepList::Start(const ModulationSourceData* data, int voice,
                                      RhythmicStepGeneratorSubRateParams* params)
{
    SequenceControl* control = mSequenceControl;
    LaneSequencePositionData* position =
        control != nullptr ? params->GetLanePosition(control->GetLaneIndex()) : nullptr;
    if(position == nullptr)
        return 0;
    LaneSequencePositionData& p = *position;
    // Clearing initialised is what lets a lane start afresh; until then repeated calls return the
    // stored step unchanged.
    if(p.initialised)
        return p.step;
    p.loopsRemaining = control->GetLoopsRemainingForVoice(data, voice);
    int unmapped = 0;
    int end = 0;
    int step = control->GetStartStepIndex(data, voice, params, &p.mapIndex, false, &unmapped, &end);
    // A restarted lane begins forward from its start step, whatever its last walk left behind.
    p.step = unmapped;
    p.backward = false;
    p.inLoop = false;
    p.running = true;
    if(GetNumSteps() > 0)
    {
        // The position must already hold the start step here, because skipping advances from it.
        // The result is a mapped step, so the unmapped one is read back from the position.
        const int probability = StepProbability(data, voice, step);
        if(probability == 0 || !PassesProbability(probability, params))
        {
            step = GetNextNonSkippableStep(data, voice, params);
            unmapped = p.step;
        }
    }
    const int solo = control->GetSoloStepIndex();
    // Solo replaces whatever the walk chose, and then position and result are the same step, with
    // no mapping between them.
    if(solo == -1)
        p.step = unmapped;
    else
    {
        step = std::min(solo, control->GetNumSteps() - 1);
        p.step = step;
    }
    p.inLoop = false;
    // A lane that starts on its end step with no repeats left has nowhere to go, for example start
    // 0, end 0 and 0 repeats.
    p.running = !(p.step == end && p.loopsRemaining == 0);
    p.initialised = true;
    return step;
}

int SequenceControlledStepList::GetNextNonSkippableStep(const ModulationSourceData* data, int voice,
                                                        RhythmicStepGeneratorSubRateParams* params)
{
    SequenceControl* control = mSequenceControl;
    LaneSequencePositionData* position =
        control != nullptr ? params->GetLanePosition(control->GetLaneIndex()) : nullptr;
    if(position == nullptr)
        return 0;
    // Solo holds the lane on one step: no probability test, no random draw and no repeat used up.
    if(const int solo = control->GetSoloStepIndex(); solo != -1)
    {
        position->step = std::min(solo, control->GetNumSteps() - 1);
        return position->step;
    }
    int step = 0;
    // Every attempt really moves the position, so skipped steps are used up. The limit ends the
    // search even when all steps have probability 0; the third step is then returned although it
    // failed.
    for(int attempt = 0; attempt < 3; ++attempt)
    {
        step = control->GetNextStepIndex(data, voice, params, position, &position->mapIndex);
        const int probability = StepProbability(data, voice, step);
        if(probability != 0 && PassesProbability(probability, params))
            return step;
    }
    return step;
}

void SequenceControlledStepList::GoToStep(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams* params,
                                          int step)
{
    SequenceControl* control = mSequenceControl;
    LaneSequencePositionData* position =
        control != nullptr ? params->GetLanePosition(control->GetLaneIndex()) : nullptr;
    const int n = GetNumSteps();
    if(position == nullptr || n == 0)
        return;
    // Takes the end without modulations. With end value 11 and 8 steps, last is 7, so a request
    // for step 9 lands on 7 and stops the lane.
    const int endValue =
        control->IsLoopOnly() ? control->GetLoopEndStep().GetRawValue() : control->GetEndStep().GetRawValue();
    const int last = std::min(endValue, n - 1);
    position->step = std::min(step, last);
    if(position->step == last)
        position->running = false;
}

void SequenceControlledStepList::ResetSequence(const ModulationSourceData* data, int voice,
                                               RhythmicStepGeneratorSubRateParams* params)
{
    SequenceControl* control = mSequenceControl;
    LaneSequencePositionData* position =
        control != nullptr ? params->GetLanePosition(control->GetLaneIndex()) : nullptr;
    if(position == nullptr)
        return;
    // Called without a map index, this yields the unmapped start step, the form the position
    // keeps.
    position->step = control->GetStartStepIndex(data, voice, params);
    position->loopsRemaining = control->GetLoopsRemainingForVoice(data, voice);
}
} // namespace Orvane
