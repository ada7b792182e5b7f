/*
 * Turns a lane's start, end and loop settings into the step each voice plays. GetStartStepIndex
 * picks the first step, GetNextStepIndex moves a position record on by one, and
 * GetLookAheadOneStepIndex predicts that move without touching the record. All three take their
 * limits from ComputeIndices and can send the result through MappedStepListIndex, which swaps it
 * for a step from the random map. PreStartPrep moves one position shared by the whole control,
 * from which voices start when note-on advance is on. The two HandleChildValue methods keep the
 * step settings in order while they are edited, and Recall relaxes part of that while it loads.
 */
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "Object/Context.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

#include <algorithm>
#include <climits>

namespace Orvane
{
namespace
{
using SequenceLoopType = VelkProtocolMessage::SequenceControlParams::LoopType;

// The names and the converter table below list the loop types in the same order; a change to one
// needs the same change in the other.
const char* const kSequenceLoopTypeNames[] = {"Forward", "Backward/Forward", "Backward"};

const TableMappingStorageConverter<SequenceLoopType, int, 3, 0>
    kSequenceLoopTypeConverter({VelkProtocolMessage::SequenceControlParams::LOOP_TYPE_FORWARD,
                                VelkProtocolMessage::SequenceControlParams::LOOP_TYPE_BACKWARD_FORWARD,
                                VelkProtocolMessage::SequenceControlParams::LOOP_TYPE_BACKWARD});

// The mask keeps the index within the four lanes of the modulated value, so voice 5 reads lane 1.
int SequenceValueForVoice(const ModulatableIntParameterBase& parameter, const ModulationSourceData* data, int voice)
{
    return parameter.GetValueWithModulationsInteger(data)[voice & 3];
}

// Loops are counted down without wrapping past the smallest int.
void CountSequenceLoopDown(LaneSequencePositionData& position)
{
    if(position.loopsRemaining > INT_MIN)
        --position.loopsRemaining;
}
} // namespace

FixedStringListParameterDescriptor SequenceControl::sLoopTypesDescriptor("Loop Types", kSequenceLoopTypeNames, 3,
                                                                         &kSequenceLoopTypeConverter, true, 0);
// The top of the range stands for endless; GetLoopsRemainingForVoice turns it into the endless
// count.
LoopCountParameterDescriptor SequenceControl::sLoopRepeatDescriptor("Loop Repeat", 0, kEndlessLoopRepeatCount, true,
                                                                    false);
IntegerParameterDescriptor SequenceControl::sSoloStepIndexDescriptor("Solo Step Index", -1, 64, nullptr,
                                                                     ParameterDescriptor::NumericInt, nullptr, true,
                                                                     false);

SequenceControl::SequenceControl(const char* name, int laneIndex, bool fixedRange, bool loopOnly)
    : StorableServerObject(name), mLaneIndex(laneIndex), mLoopOnly(loopOnly), mFixedRange(fixedRange),
      mStartStep("Start Step", fixedRange), mEndStep("End Step", fixedRange),
      mLoopStartStep("Loop Start Step", fixedRange), mLoopEndStep("Loop End Step", fixedRange)
{
    // A loop-only control leaves its own start and end steps unregistered and works with the loop
    // steps alone; the other methods test mLoopOnly for the same reason.
    if(!mLoopOnly)
    {
        RegisterParameter(mStartStep);
        RegisterParameter(mEndStep);
    }
    RegisterParameter(mLoopStartStep);
    RegisterParameter(mLoopEndStep);
    RegisterParameter(mLoopRepeatCount, "Loop Repeat Count", &sLoopRepeatDescriptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mLoopType, "Loop Type", &sLoopTypesDescriptor, ParameterValue::Int32(LoopForward), Enabled);
    RegisterParameter(mNoteOnAdvance, "Note On Advance", &BoolParameterDescriptor::ModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mRandomization, "Randomization", &BoolParameterDescriptor::ModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mSoloStepIndex, "Solo Step Index", &sSoloStepIndexDescriptor, ParameterValue::Int32(-1), Enabled);
}

SequenceControl::~SequenceControl()
{
    PrepareForDestruction();
    // The step indices that are not children (loop-only) are members all the same: nothing to do for them.
}

// Passing null clears the group of the step parameters, and GetNumSteps then falls back on the raw
// range.
void SequenceControl::AssociateStepList(SequenceControlledStepList* stepList)
{
    mStepList = stepList;
    Object* group = stepList != nullptr ? stepList->GetDynamicSizedGroupObject() : nullptr;
    mLoopStartStep.SetGroupObject(group);
    mLoopEndStep.SetGroupObject(group);
    if(!mLoopOnly)
    {
        mStartStep.SetGroupObject(group);
        mEndStep.SetGroupObject(group);
    }
}

// The child count of the step list's group wins when there is one; otherwise the length comes from
// the raw settings, so start 2 and end 5 give 4. The result can be zero or less, which is why
// callers test for fewer than two steps before they clamp to n - 1.
int SequenceControl::GetNumSteps() const
{
    if(mStepList != nullptr)
        if(const Object* group = mStepList->GetDynamicSizedGroupObject())
            return group->GetNumChildObjects();
    if(mLoopOnly)
        return mLoopEndStep.GetRawValue() - mLoopStartStep.GetRawValue() + 1;
    return mEndStep.GetRawValue() - mStartStep.GetRawValue() + 1;
}

int SequenceControl::GetLoopsRemainingForVoice(const ModulationSourceData* data, int voice) const
{
    const int count = SequenceValueForVoice(mLoopRepeatCount, data, voice);
    // A modulated count outside the finite range, negative ones included, counts as endless.
    return count >= 0 && count < kEndlessLoopRepeatCount ? count : LaneSequencePositionData::kEndlessLoops;
}

int SequenceControl::GetSoloStepIndex() const
{
    const int solo = mSoloStepIndex.GetRawValue();
    // A solo index past the list falls on its last step: 20 in a list of 16 steps gives 15.
    return solo < 0 ? -1 : std::min(solo, GetNumSteps() - 1);
}

// Collects the modulated limits for one voice. The end values are capped at the last step but not
// floored at 0, and start is not capped at all outside loop-only mode, so callers clamp further.
SequenceControl::Indices SequenceControl::ComputeIndices(const ModulationSourceData* data, int voice) const
{
    Indices indices{};
    const int n = GetNumSteps();
    indices.numSteps = n;
    const int loopStartValue = mLoopStartStep.GetRawValue();
    const int modulatedLoopStart = SequenceValueForVoice(mLoopStartStep, data, voice);
    const int modulatedLoopEnd = SequenceValueForVoice(mLoopEndStep, data, voice);
    if(mLoopOnly)
    {
        // In loop-only mode modulation can narrow the loop but not widen it. With the loop set to
        // 2 ... 6 in a list of 8 and modulated to 1 ... 8, the result is still 2 ... 6.
        const int loopEnd = std::max(std::min(modulatedLoopEnd, mLoopEndStep.GetRawValue()), loopStartValue);
        indices.end = std::min(loopEnd, n - 1);
        indices.loopEnd = indices.end;
        indices.start = std::max(loopStartValue, modulatedLoopStart);
    }
    else
    {
        indices.end = std::min(SequenceValueForVoice(mEndStep, data, voice), n - 1);
        indices.loopEnd = std::min(modulatedLoopEnd, n - 1);
        indices.start = SequenceValueForVoice(mStartStep, data, voice);
    }
    if(n < 2)
        indices.loopStart = 0;
    else
    {
        // Holds the loop start inside the list and at or before the loop end, so the two cannot
        // cross here.
        indices.loopStart = std::min(std::clamp(modulatedLoopStart, 0, n - 1), indices.loopEnd);
        if(mLoopOnly)
            indices.loopStart = std::max(indices.loopStart, loopStartValue);
    }
    return indices;
}

int SequenceControl::GetLoopStartStepIndex(const ModulationSourceData* data, int voice) const
{
    return ComputeIndices(data, voice).loopStart;
}

bool SequenceControl::IsVectorEnvelopeKind(const RhythmicStepGeneratorSubRateParams* params) const
{
    return params != nullptr && params->generator != nullptr &&
           params->generator->GetRSGType() == RhythmicStepGenerator::kRSGTypeVectorEnvelope;
}

// Without a context there is no pool, and the mapping methods then return steps unmapped.
RhythmicStepGeneratorStepListMapPool* SequenceControl::GetPool() const
{
    Context* context = GetContext();
    return context != nullptr ? &context->GetStepListMapPool() : nullptr;
}

// Returns the first step for a voice, mapped only when mapIndex is given. The optional outputs
// receive the step before mapping and the end step; with fewer than two steps everything is 0.
int SequenceControl::GetStartStepIndex(const ModulationSourceData* data, int voice,
                                       RhythmicStepGeneratorSubRateParams* params, int* mapIndex,
                                       bool ignoreNoteOnAdvance, int* unmappedStartOut, int* endOut)
{
    const Indices indices = ComputeIndices(data, voice);
    const int n = indices.numSteps;
    if(n < 2)
    {
        if(unmappedStartOut != nullptr)
            *unmappedStartOut = 0;
        if(endOut != nullptr)
            *endOut = 0;
        return 0;
    }
    int start = std::clamp(indices.start, 0, n - 1);
    const int end = indices.end;
    if(endOut != nullptr)
        *endOut = end;
    // Note-on advance replaces the set start with the shared position. Callers that need the set
    // start itself, such as PreStartPrep when it seeds that position, pass ignoreNoteOnAdvance.
    if(!ignoreNoteOnAdvance && SequenceValueForVoice(mNoteOnAdvance, data, voice) != 0)
        start = mPreStartPosition.step;
    start = std::max(std::min(start, end), 0);
    // With repeats set, a start beyond the loop would never reach the loop end, so it is pulled
    // back: start 10 with loop end 7 begins at 7.
    if(SequenceValueForVoice(mLoopRepeatCount, data, voice) != 0)
        start = std::min(start, indices.loopEnd);
    if(unmappedStartOut != nullptr)
        *unmappedStartOut = start;
    if(mapIndex != nullptr)
        return MappedStepListIndex(start, data, voice, params, mapIndex);
    return start;
}

// Prepares the shared position for the next start: a raised reset flag seeds it at the set start,
// otherwise it moves on one step. With steps 0 ... 3 and no repeats, successive calls give 0, 1,
// 2, 3 and then 0 again. A voice with a leader leaves the position alone, so it is not moved twice
// for one start.
void SequenceControl::PreStartPrep(const ModulationSourceData* data, int voice,
                                   RhythmicStepGeneratorSubRateParams* params)
{
    const bool hasLeader = params != nullptr && params->leaderState != nullptr;
    if(mResetFlag.load())
    {
        if(hasLeader)
            return;
        mPreStartPosition.step = GetStartStepIndex(data, voice, params, nullptr, true);
        mPreStartPosition.loopsRemaining = GetLoopsRemainingForVoice(data, voice);
        mPreStartPosition.backward = false;
        mResetFlag.store(false);
        return;
    }
    if(hasLeader)
        return;
    // No map index is passed, so the shared position stays in unmapped order and no random map is
    // renewed.
    GetNextStepIndex(data, voice, params, &mPreStartPosition, nullptr);
    // At the end with no loops left, the flag makes the next call begin again at the start.
    if(mPreStartPosition.step >= ComputeIndices(data, voice).end && mPreStartPosition.loopsRemaining <= 0)
        mResetFlag.store(true);
}

void SequenceControl::RenewRandomMap(const ModulationSourceData* data, int voice,
                                     RhythmicStepGeneratorSubRateParams* params, int* mapIndex, int last)
{
    if(mapIndex == nullptr || params == nullptr)
        return;
    RhythmicStepGeneratorStepListMapPool* pool = GetPool();
    if(pool == nullptr)
        return;
    const int first = GetStartStepIndex(data, voice, params);
    // The pool ignores an index of -1, so a lane that has not acquired a map yet draws no random
    // numbers here.
    pool->RandomizeStepList(params->randomState[0], *mapIndex, first, last);
}

// Moves the position record on by one step and returns the step to play. The record keeps the
// unmapped step; only the returned value goes through the random map. First a step left outside a
// changed loop is brought back, then the loop ends and the list end are handled, and last the
// inLoop flag is set for the new step.
int SequenceControl::GetNextStepIndex(const ModulationSourceData* data, int voice,
                                      RhythmicStepGeneratorSubRateParams* params, LaneSequencePositionData* position,
                                      int* mapIndex)
{
    LaneSequencePositionData& p = *position;
    const Indices indices = ComputeIndices(data, voice);
    if(indices.numSteps < 2)
    {
        // A list of fewer than two steps stays on step 0 and only counts loops: with 3 remaining,
        // the third call stops the lane.
        const int before = p.loopsRemaining;
        CountSequenceLoopDown(p);
        if(before <= 1)
        {
            p.running = false;
            p.inLoop = false;
        }
        return 0;
    }
    int c = p.step;
    // A vector envelope rests on step 3 once no loops remain.
    if(IsVectorEnvelopeKind(params) && p.loopsRemaining <= 0 && c == 3)
        return 3;

    // ComputeIndices caps the end and loop end from above only, so the floor of 0 is applied here
    // before they serve as step numbers.
    const int end = indices.end;
    const int start = std::max(std::min(indices.start, end), 0);
    const int loopEnd = std::max(std::min(indices.loopEnd, end), 0);
    const int last = std::max(end, 0);
    const int loopStart = std::max(indices.loopStart, 0);
    const int type = SequenceValueForVoice(mLoopType, data, voice);
    const bool bounce = type == LoopBackwardForward || type == LoopBackward;

    // The loop settings can change while the lane is inside the loop. If loop 2 ... 5 shrinks to 2
    // ... 3 while step 5 plays, a forward loop goes on from step 3 and the other two types from
    // step 2 with the direction set to backward.
    if(!p.inLoop)
        p.inLoop = false;
    else if(c > loopEnd)
    {
        if(bounce)
        {
            p.step = loopStart;
            p.backward = true;
        }
        else
            p.step = loopEnd;
        c = p.step;
    }
    else if(c >= loopStart)
        p.inLoop = p.loopsRemaining != 0;
    else
    {
        if(type == LoopBackwardForward)
        {
            p.step = loopEnd;
            p.backward = false;
        }
        else if(type == LoopBackward)
        {
            p.step = loopStart;
            p.backward = true;
        }
        else
            p.step = loopEnd;
        c = p.step;
    }

    // This holds only for steps beyond the loop. When the loop ends on the last step, the branches
    // below must run so that the loop can still turn round.
    if(c >= last && last > loopEnd)
    {
        p.step = last;
        p.running = false;
    }
    else
    {
        // In a loop of one step there is no step after the loop start, so the loop end stands in
        // for it.
        const int afterLoopStart = loopStart >= loopEnd ? loopEnd : loopStart + 1;
        // Backward travel has reached the loop start. With loops left, Backward/Forward turns
        // upwards without counting, since its count falls at the loop end, while Backward jumps to
        // the loop end.
        if(c == loopStart && p.backward)
        {
            if(p.loopsRemaining > 0)
            {
                p.inLoop = true;
                if(type == LoopBackwardForward)
                {
                    p.backward = false;
                    p.step = afterLoopStart;
                }
                else if(type == LoopBackward)
                {
                    CountSequenceLoopDown(p);
                    RenewRandomMap(data, voice, params, mapIndex, last);
                    p.step = loopEnd;
                }
                else
                {
                    p.backward = false;
                    p.step = c;
                }
            }
            else
            {
                // No loops are left, so the lane leaves the loop. For loop 2 ... 5, Backward goes
                // straight to step 6, while Backward/Forward climbs again from step 3 and passes
                // the loop end on its way out.
                p.inLoop = false;
                p.backward = false;
                int next = loopStart;
                if(type == LoopBackwardForward)
                    next = afterLoopStart;
                else if(type == LoopBackward)
                    next = loopEnd + 1;
                if(next >= last)
                {
                    p.step = last;
                    p.running = false;
                }
                else
                    p.step = next;
            }
        }
        else if(c == loopEnd && (p.loopsRemaining > 0 || p.backward))
        {
            // The loop end is where a forward loop wraps. Loop 2 ... 4 with two loops remaining
            // plays 2 3 4 2 3 4 2 3 4 and then 5; Backward/Forward plays 2 3 4 3 2 3 4 3 2 3 4 and
            // then 5.
            p.inLoop = true;
            CountSequenceLoopDown(p);
            // The map is renewed once the old pass is over; Backward does this at the loop start
            // instead, where its pass ends.
            if(type == LoopForward || type == LoopBackwardForward)
                RenewRandomMap(data, voice, params, mapIndex, last);
            if(bounce)
            {
                // The lower limit keeps a loop of one step on its step.
                p.step = std::max(c - 1, loopStart);
                p.backward = true;
            }
            else
            {
                p.backward = false;
                // The loop end was also cut to the end step, which modulation moves on its own, so
                // it can lie below the loop start: loop 4 ... 6 with end 3 leaves loop end 3 and
                // loop start 4.
                p.step = std::min(loopStart, loopEnd);
            }
            if(p.step >= last)
            {
                p.step = last;
                if(p.loopsRemaining <= 0)
                    p.running = false;
            }
        }
        else if(loopStart < c && c < loopEnd && p.backward)
        {
            p.inLoop = true;
            p.step = c - 1;
        }
        else
        {
            if(loopStart < c && c < loopEnd)
                p.inLoop = true;
            p.step = c + 1;
            // Reaching the last step stops the lane only when no loops remain; otherwise it has to
            // keep running so that the next call can wrap at the loop end.
            if(p.step >= last)
            {
                p.step = last;
                if(p.loopsRemaining <= 0)
                    p.running = false;
            }
        }
        if(p.step >= loopStart && p.step <= loopEnd && p.running)
            p.inLoop = true;
    }

    // Keeps the returned step from falling before both the start and the loop start after a
    // settings change. With the record at step 2, start 4 and loop start 6, step 4 is returned
    // while the record stays at 2.
    const int result = std::max(p.step, std::min(start, loopStart));
    if(mapIndex != nullptr)
        return MappedStepListIndex(result, data, voice, params, mapIndex);
    return result;
}

// Predicts the step after currentStep, which is an unmapped step. The position is only read, and
// without one the prediction assumes forward travel and no loops. The mapping at the end can still
// acquire or reshuffle a random map.
int SequenceControl::GetLookAheadOneStepIndex(int currentStep, const ModulationSourceData* data, int voice,
                                              RhythmicStepGeneratorSubRateParams* params, int* mapIndex,
                                              const LaneSequencePositionData* position)
{
    const Indices indices = ComputeIndices(data, voice);
    const int n = indices.numSteps;
    if(n < 2)
        return 0;
    const int c = currentStep;
    const int loops = position != nullptr ? position->loopsRemaining : 0;
    const bool backward = position != nullptr && position->backward;
    if(IsVectorEnvelopeKind(params) && c == 3 && loops <= 0)
        return 3;

    const int u = std::min(indices.end, n - 1);
    const int m = std::min(indices.loopEnd, u);
    const int type = SequenceValueForVoice(mLoopType, data, voice);
    // The end step remains the answer when the current step is at or past the end and the loop
    // finishes before it.
    int next = u;
    if(c < u || indices.loopEnd >= u)
    {
        const int w = std::clamp(SequenceValueForVoice(mLoopStartStep, data, voice), 0, n - 1);
        if(c == w && backward)
        {
            // Follows the same turns as GetNextStepIndex at the loop start: up by one, back to the
            // loop end while loops remain, or past the loop.
            if(type == LoopBackwardForward)
                next = c >= u ? u : c + 1;
            else if(type == LoopBackward)
                next = loops > 0 ? m : (indices.loopEnd >= u ? u : m + 1);
            else
                next = c;
        }
        else if(c == m && loops > 0)
        {
            // At step 5 of loop 2 ... 5 a forward loop gives 2 and the other types give 4. A loop
            // of one step gives the same step again.
            if(type == LoopBackwardForward || type == LoopBackward)
                next = w >= c ? w : c - 1;
            else
                next = w >= c ? c : w;
        }
        else if(c < m && w < c)
            next = backward ? c - 1 : c + 1;
        else
            next = c >= u ? u : c + 1;
    }
    return MappedStepListIndex(next, data, voice, params, mapIndex);
}

// Tells whether the lane has come round to the given step since its loop counter stood at count. A
// lane that has stopped or left the loop counts as having done so.
bool SequenceControl::HasLoopedBackToStep(int step, int count, LaneSequencePositionData* position,
                                          const ModulationSourceData*, int) const
{
    if(!(position->running && position->inLoop))
        return true;
    // The wider type avoids overflow, as loopsRemaining can run down to the smallest int. With
    // count 5 and 4 remaining the difference is 1, so the step itself decides: for step 3, a
    // forward lane qualifies from 3 upwards and a backward lane from 3 downwards.
    const long long d = static_cast<long long>(count) - position->loopsRemaining;
    if(d >= 2)
        return true;
    if(d < 1)
        return false;
    return position->backward ? position->step <= step : position->step >= step;
}

// The const counterpart of MappedStepListIndex: it reads a map that exists but never acquires or
// reshuffles one, so an index of -1 returns the step unchanged.
int SequenceControl::MappedStepListIndexLookupOnly(int step, const ModulationSourceData* data, int voice, int mapIndex,
                                                   const RhythmicStepGeneratorSubRateParams* params) const
{
    if(SequenceValueForVoice(mRandomization, data, voice) == 0)
        return step;
    const RhythmicStepGeneratorStepListMapPool* pool = GetPool();
    if(pool == nullptr)
        return step;
    if(params != nullptr && params->leaderState != nullptr && params->leaderState->started)
        if(const LaneSequencePositionData* leader = params->leaderState->GetLanePosition(mLaneIndex))
            return pool->Lookup(leader->mapIndex, step);
    return pool->Lookup(mapIndex, step);
}

// Maps a step through the voice's random map, acquiring it on first use and storing its number in
// mapIndex. The entry stays taken until the state returns it with ReturnStepListMapEntries.
int SequenceControl::MappedStepListIndex(int step, const ModulationSourceData* data, int voice,
                                         RhythmicStepGeneratorSubRateParams* params, int* mapIndex)
{
    RhythmicStepGeneratorStepListMapPool* pool = GetPool();
    if(pool == nullptr || params == nullptr)
        return step;
    // A started leader's map is read in place of an own one, so both voices play the same order;
    // this comes before the voice's own randomisation value is looked at.
    if(params->leaderState != nullptr && params->leaderState->started)
    {
        const LaneSequencePositionData* leader = params->leaderState->GetLanePosition(mLaneIndex);
        return leader != nullptr ? pool->Lookup(leader->mapIndex, step) : step;
    }
    if(SequenceValueForVoice(mRandomization, data, voice) == 0 || mapIndex == nullptr)
        return step;
    // The map covers the set start to the end, without note-on advance, so its range does not move
    // with each note. Passing a null map index also stops GetStartStepIndex from calling back into
    // this method.
    const int first = GetStartStepIndex(data, voice, params, nullptr, true);
    const int last = ComputeIndices(data, voice).end;
    if(step < first || step > last)
        return step;
    if(*mapIndex == -1)
    {
        *mapIndex = pool->Acquire(params->randomState[0], first, last);
        // With no free entry, or a range the pool refuses, the lane plays in plain order and tries
        // again on the next call.
        if(*mapIndex == -1)
            return step;
    }
    const RhythmicStepGeneratorStepListMapPool::Entry* entry = pool->GetEntry(*mapIndex);
    if(entry == nullptr)
        return step;
    // A map made for other limits would miss steps or return ones now out of range, so it is
    // refilled when either limit has changed.
    if(entry->firstStep != first || entry->lastStep != last)
        pool->RandomizeStepList(params->randomState[0], *mapIndex, first, last);
    return pool->Lookup(*mapIndex, step);
}

// A loop-only control writes its loop steps into the start and end fields too, as its own start
// and end are not in use. The solo step is not stored, and Recall sets it back to -1.
void SequenceControl::Store(VelkProtocolMessage::SequenceControlParams& message) const
{
    (mLoopOnly ? mLoopStartStep : mStartStep).StoreParameter(message.mutable_start_step());
    (mLoopOnly ? mLoopEndStep : mEndStep).StoreParameter(message.mutable_end_step());
    mLoopStartStep.StoreParameter(message.mutable_loop_start_step());
    mLoopEndStep.StoreParameter(message.mutable_loop_end_step());
    mLoopRepeatCount.StoreParameter(message.mutable_loop_repeat_count());
    mLoopType.StoreParameter(message.mutable_loop_type());
    mNoteOnAdvance.StoreParameter(message.mutable_note_on_advance());
    mRandomization.StoreParameter(message.mutable_randomization());
}

void SequenceControl::Recall(const VelkProtocolMessage::SequenceControlParams& message)
{
    mSoloStepIndex.SetValue(ParameterValue::Int32(-1), Internal);
    // The stored indices are taken as they stand and then made consistent: clamping each against a value that is
    // still the old one would turn a good message into another setting.
    mRecalling = true;
    // The end goes first because a new start is limited by the current end. Going from 0 ... 3 to
    // 8 ... 12, a start set first would be cut to 3.
    if(!mLoopOnly)
    {
        mEndStep.RecallParameter(message.end_step());
        mStartStep.RecallParameter(message.start_step());
    }
    mLoopEndStep.RecallParameter(message.loop_end_step());
    mLoopStartStep.RecallParameter(message.loop_start_step());
    mRecalling = false;
    if(!mLoopOnly)
    {
        const int end = mEndStep.GetRawValue();
        // A loop step of -1 is left as it is. The corrections are marked Internal so that
        // HandleChildValueChanged does not adjust further steps in response.
        if(mLoopStartStep.GetRawValue() != -1 && end < mLoopStartStep.GetRawValue())
            mLoopStartStep.SetValue(ParameterValue::Int32(end), Internal);
        if(mLoopEndStep.GetRawValue() != -1 && end < mLoopEndStep.GetRawValue())
            mLoopEndStep.SetValue(ParameterValue::Int32(end), Internal);
    }
    mLoopRepeatCount.RecallParameter(message.loop_repeat_count());
    mLoopType.RecallParameter(message.loop_type());
    mNoteOnAdvance.RecallParameter(message.note_on_advance());
    mRandomization.RecallParameter(message.randomization());
}

// Limits an edited step before it takes effect, so the parameter never holds the value that was
// out of order. A new value of -1 passes unchecked, and a neighbour at -1 sets no limit.
void SequenceControl::HandleChildValueAboutToChange(Object* child, ParameterValue& newValue)
{
    ServerObject::HandleChildValueAboutToChange(child, newValue);
    if(newValue.GetType() != ParameterValue::Type::Int32)
        return;
    int value = newValue.GetInt32();
    if(value == -1)
        return;
    const int end = mEndStep.GetRawValue();
    const int start = mStartStep.GetRawValue();
    const int loopStart = mLoopStartStep.GetRawValue();
    if(child == &mStartStep)
    {
        if(end != -1 && value > end)
            value = end;
    }
    else if(child == &mEndStep)
    {
        // With start 4, an end of 2 becomes 4. During a recall the start may still be the old one,
        // so the check is skipped.
        if(!mRecalling && start != -1 && value < start)
            value = start;
    }
    else if(child == &mLoopStartStep)
    {
        if(!mLoopOnly && end != -1 && value > end)
            value = end;
    }
    else if(child == &mLoopEndStep)
    {
        if(!mLoopOnly && end != -1 && value > end)
            value = end;
        // Tested after the end limit, so the loop start has the last word if the two disagree.
        if(!mRecalling && loopStart != -1 && value < loopStart)
            value = loopStart;
    }
    else
        return;
    newValue = ParameterValue::Int32(value);
}

void SequenceControl::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    // The corrections below are themselves Internal changes, so they come back through this method
    // without setting off more of them.
    if(changeType != Internal)
    {
        if(child == &mEndStep)
        {
            const int end = mEndStep.GetRawValue();
            // Shortening the sequence takes the loop with it: loop 2 ... 7 becomes 2 ... 5 when
            // the end moves to 5.
            if(end != -1 && mLoopStartStep.GetRawValue() > end)
                mLoopStartStep.SetValue(ParameterValue::Int32(end), Internal);
            if(end != -1 && mLoopEndStep.GetRawValue() > end)
                mLoopEndStep.SetValue(ParameterValue::Int32(end), Internal);
        }
        else if(child == &mLoopStartStep)
        {
            const int loopStart = mLoopStartStep.GetRawValue();
            // A loop start moved past the loop end pushes it along: loop 2 ... 4 with a new start
            // of 6 becomes 6 ... 6.
            if(mLoopEndStep.GetRawValue() < loopStart)
                mLoopEndStep.SetValue(ParameterValue::Int32(loopStart), Internal);
        }
    }
    // Both settings affect the shared start position, so PreStartPrep has to seed it afresh; this
    // applies to Internal changes as well.
    if(child == &mNoteOnAdvance || child == &mLoopRepeatCount)
        RaiseResetFlag();
    ServerObject::HandleChildValueChanged(child, changeType);
}
} // namespace Orvane
