/*
 * Turns step-sequencer steps into one control value per voice and writes it to the output the lane
 * is set to. A step change resolves the step, applies a random factor if its mode asks for one,
 * keeps the unshaped result in the lane's position record and puts out a first value. The sub-rate
 * call reads that record back and either holds the value or glides towards the look-ahead step. A
 * factor it draws ahead reaches the next step change through the generator state, so both must use
 * the same voice slot. A capture started from outside overrides the value, and either call can end
 * it.
 */
#include "SubRate/Components/RhythmicStepGenerator/FixedModStepSeqLane.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"

#include <algorithm>

namespace Orvane
{
namespace
{
using FixedModTransition = LaneLevelStepTransitionTypeParameterDescriptor;

// The first random word's next factor for a random value mode.
float DrawFixedModStepSeqFactor(RhythmicStepGeneratorSubRateParams* params, int valueMode)
{
    // The flag is true for the unipolar mode and false for whatever else comes in, so callers test
    // IsFixedModRandomMode first.
    return StepSeqStep::DrawRandomFactor(params->randomState[0], valueMode == StepSeqStep::ValueModeRandomUnipolar);
}

bool IsFixedModRandomMode(int valueMode)
{
    return valueMode == StepSeqStep::ValueModeRandom || valueMode == StepSeqStep::ValueModeRandomUnipolar;
}

bool IsCaptureVoiceActive(const Voice* voice)
{
    // A voice that has left the active note state counts as gone although its object still exists;
    // this is what lets a capture end by itself.
    return voice != nullptr && voice->GetNoteState() == Voice::NoteActive;
}

// The capture voice that the generator state of the voice's own patch names; null without either.
const Voice* CaptureVoiceNamedByOwnPatch(const Voice* voice)
{
    // The voice itself must not be null; the patch and its generator state may be.
    ProgramPatchBase* patch = voice->GetProgramPatch();
    const RhythmicStepGeneratorSubRateParams* state =
        patch != nullptr ? patch->GetPatchStepGeneratorState(voice) : nullptr;
    return state != nullptr ? state->fixedModStepSeq.captureVoice : nullptr;
}

bool TimingLanePlaysARest(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    // Without a generator there is no timing lane to ask, and the answer is then "no rest".
    return params->generator != nullptr && params->generator->GetTimingLane().CurrentStepIsARest(data, voice, params);
}
} // namespace

const LaneLevelStepTransitionTypeParameterDescriptor
    FixedModStepSeqLane::sParamDescLaneLevelStepTransitionType("Types");

FixedModStepSeqLane::FixedModStepSeqLane(const char* name, int laneIndex, bool loopOnly)
    : StorableServerObject(name, laneIndex, loopOnly)
{
    RegisterParameter(mUseShape, "Use Shape", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    // The initial value defers to the step's own transition type, which ProcessSubRate passes to
    // EffectiveTransitionType together with this one.
    RegisterParameter(mStepSmoothing, "Step Smoothing", &sParamDescLaneLevelStepTransitionType,
                      ParameterValue::Int32(FixedModTransition::UseStepsSetting), Enabled);
}

FixedModStepSeqLane::~FixedModStepSeqLane()
{
    // Called in this destructor because the parameters declared in this class still exist here; by
    // the time a base destructor runs they are gone.
    PrepareForDestruction();
}

std::string FixedModStepSeqLane::GetLaneTypeName() const
{
    return "Fixed Mod Step Sequence Lane ";
}

bool FixedModStepSeqLane::SetOutputIndex(int index)
{
    // A refused index leaves the old one in place. SetOutput and EndCapture use the number as an
    // array index without a test of their own, so this check keeps them in range.
    if(index < 0 || index >= kNumOutputs)
        return false;
    mOutputIndex.store(index, std::memory_order_relaxed);
    return true;
}

void FixedModStepSeqLane::SetOutput(RhythmicStepGeneratorSubRateParams* params, int voice, float value) const
{
    // The low two bits pick one of four slots, so voice 6 lands in slot 2. The held and pre-drawn
    // values are indexed by the same reduction and have to stay in step with it.
    params->outputs[GetOutputIndex()].value.SetLane(voice & 3, value);
}

bool FixedModStepSeqLane::OutputSounds(const ModulationSourceData* data, int voice,
                                       RhythmicStepGeneratorSubRateParams* params)
{
    // The null test must come first, as the calls behind it go through the generator.
    return params->generator != nullptr && params->generator->OutputEnabled(data, voice) &&
           !TimingLanePlaysARest(data, voice, params);
}

void FixedModStepSeqLane::EndCapture(RhythmicStepGeneratorSubRateParams* params, int state)
{
    // Once the state is no longer Capturing, OnStepChanged and ProcessSubRate skip their capture
    // branches for whichever voice they are called. The status goes into the generator state
    // passed in, under the current output index.
    SetCaptureState(state);
    params->fixedModStepSeq.captureStatus[GetOutputIndex()] = state;
}

// The capture voice id is compared with the voice itself, then with the voice linked in its
// note-on record. A match alone is not enough: one of the pair must still be named as capture
// voice and be active, or the answer is 0 and the caller ends the capture. Without a match, or
// without a voice, -1 leaves it running, so an unrelated voice cannot end it. With id 7, a
// released voice 7 without a link gives 0, and voice 9 without a link gives -1.
int FixedModStepSeqLane::CaptureContinues(const Voice* voice, const RhythmicStepGeneratorSubRateParams* params) const
{
    const Voice* captureVoice = params->fixedModStepSeq.captureVoice;
    const uint32_t id = GetCaptureVoiceId();
    const Voice* linked = voice != nullptr ? voice->GetNoteOnRecord().linkedVoice : nullptr;
    if(voice != nullptr && voice->GetVoiceId() == id)
        return (captureVoice == voice && IsCaptureVoiceActive(voice)) ||
               (linked != nullptr && linked == captureVoice && IsCaptureVoiceActive(linked));
    if(linked != nullptr && linked->GetVoiceId() == id)
    {
        // The id belongs to the linked voice here, so the capture voice is taken from the state of
        // that voice's own patch and not from params.
        const Voice* named = CaptureVoiceNamedByOwnPatch(linked);
        return (named == linked && IsCaptureVoiceActive(linked)) ||
               (named != nullptr && named == voice && IsCaptureVoiceActive(voice));
    }
    return -1;
}

// Both the capture voice and a voice linked to it play the capture value, but just the capture
// voice goes on to write the step and test for the end, so a linked pair does not do either twice.
// The written value is cut toward zero: 0.756 becomes 75, and -0.756 becomes -75.
bool FixedModStepSeqLane::CaptureAtStepChange(const ModulationSourceData* data, int voice,
                                              RhythmicStepGeneratorSubRateParams* params,
                                              LaneSequencePositionData* position, int stepIndex)
{
    const FixedModStepSeqParams& record = params->fixedModStepSeq;
    const Voice* callVoice = data != nullptr ? data->GetSoundingVoice(voice) : nullptr;
    const Voice* linked = callVoice != nullptr ? callVoice->GetNoteOnRecord().linkedVoice : nullptr;
    const bool isCaptureVoice = callVoice != nullptr && callVoice == record.captureVoice;
    const bool linkedToCapture = linked != nullptr && CaptureVoiceNamedByOwnPatch(linked) == linked;
    StepSeqStep* step = mStepList.GetChild(stepIndex);
    // Settled before the end test below, so the step on which the capture finishes still plays the
    // capture value.
    const bool captured = (isCaptureVoice || linkedToCapture) && step != nullptr && record.captureVoice != nullptr;
    if(!isCaptureVoice)
        return captured;

    // The editing side applies the value; the sub-rate thread never sets a parameter itself.
    if(step != nullptr)
        step->GetStepValueParameter().SetValueAsEditTransaction(
            ParameterValue::Int32(static_cast<int32_t>(GetCaptureValue() * 100.0f)), Internal);

    const int output = GetOutputIndex();
    // This test runs even if the step is missing, so a gap in the list cannot keep the capture
    // open.
    bool finished = mSequenceControl.HasLoopedBackToStep(record.captureStartStep[output],
                                                         record.captureRepeatCount[output], position, data, voice);
    if(!finished && params->generator != nullptr)
    {
        TimingLane& timing = params->generator->GetTimingLane();
        const LaneSequencePositionData& timingPosition = params->timing.position;
        // This reads another lane's position, hence the lookup-only call; the variant in
        // OnStepChanged is given the address of the map index.
        const TimingStep* timingStep =
            timing.GetStepList().GetChild(timing.GetSequenceControl().MappedStepListIndexLookupOnly(
                timingPosition.step, data, voice, timingPosition.mapIndex, params));
        finished = timingStep != nullptr && timingStep->GetStepType() == TimingStep::StepTypeGate;
    }
    if(finished)
        EndCapture(params, CaptureLoopedBack);
    return captured;
}

void FixedModStepSeqLane::OnStepChanged(const ModulationSourceData* data, int voice,
                                        RhythmicStepGeneratorSubRateParams* params)
{
    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    const int stepIndex =
        mSequenceControl.MappedStepListIndex(position->step, data, voice, params, &position->mapIndex);
    const bool captured =
        GetCaptureState() == Capturing && CaptureAtStepChange(data, voice, params, position, stepIndex);
    // Recorded before the null test, so it also shows an index that has no step behind it.
    mLastStep = stepIndex;
    StepSeqStep* step = mStepList.GetChild(stepIndex);
    if(step == nullptr)
        return;
    // ProcessSubRate takes its glide target from this index and does not work it out itself.
    position->lookAheadStep =
        mSequenceControl.GetLookAheadOneStepIndex(position->step, data, voice, params, &position->mapIndex, position);

    FixedModStepSeqParams& record = params->fixedModStepSeq;
    const size_t lane = static_cast<size_t>(voice & 3);
    float value = captured ? GetCaptureValue() : step->GetStepValue(data, voice);
    float held = value;
    // A factor drawn ahead during the glide is used up here; if there is none, as after a step
    // without a glide, a new one is drawn. A step value of 0.8 with a factor of 0.5 plays 0.4, the
    // same product the glide was aimed at.
    if(const int mode = step->GetValueMode(); IsFixedModRandomMode(mode))
    {
        held =
            record.preDrawnFlag[lane] != 0.0f ? record.preDrawnFactor[lane] : DrawFixedModStepSeqFactor(params, mode);
        value *= held;
    }
    // Kept as the glide target for a following step in sample-and-hold mode.
    record.heldValue[lane] = held;
    // Cleared for steps of other modes too, so that a factor drawn ahead cannot be carried past
    // this step change.
    record.preDrawnFlag[lane] = 0.0f;
    // Stored before the shape is applied, because ProcessSubRate multiplies by the shape value
    // itself and would otherwise apply it twice.
    position->stepValueFloat = value;
    if(mUseShape.GetRawValue() != 0)
        value *= params->shapeValue;
    SetOutput(params, voice, OutputSounds(data, voice, params) ? value : 0.0f);
}

void FixedModStepSeqLane::ProcessSubRate(const ModulationSourceData* data, int voice,
                                         RhythmicStepGeneratorSubRateParams* params)
{
    if(GetCaptureState() == Capturing)
    {
        // An answer of 1 puts out the capture value as it is, without shape or rest test. With 0
        // the capture ends and the code carries on below, so the step value takes over in the same
        // call; -1 goes on without ending anything.
        const int continues = CaptureContinues(data != nullptr ? data->GetSoundingVoice(voice) : nullptr, params);
        if(continues == 1)
        {
            SetOutput(params, voice, GetCaptureValue());
            return;
        }
        if(continues == 0)
            EndCapture(params, CaptureVoiceGone);
    }

    LaneSequencePositionData* position = params->GetLanePosition(GetLaneIndex());
    if(position == nullptr)
        return;
    StepSeqStep* step = mStepList.GetChild(
        mSequenceControl.MappedStepListIndexLookupOnly(position->step, data, voice, position->mapIndex, params));
    if(step == nullptr)
    {
        // Writing 0 keeps the last value from standing at the output once its step is no longer
        // there.
        SetOutput(params, voice, 0.0f);
        return;
    }
    // The other modes keep the value fixed at the step change, so a random step holds its factor
    // for its whole length.
    if(step->GetValueMode() == StepSeqStep::ValueModeContinuous)
        position->stepValueFloat = step->GetStepValue(data, voice); // mode 0 follows its modulation
    const float stepValue = position->stepValueFloat;
    const bool useShape = mUseShape.GetRawValue() != 0;
    const int transition = FixedModTransition::EffectiveTransitionType(mStepSmoothing.GetRawValue(),
                                                                       step->GetStepTransitionType().GetRawValue());
    StepSeqStep* next = mStepList.GetChild(position->lookAheadStep);
    // Without a look-ahead step there is nothing to glide to, so the value is held as for the
    // plain step transition.
    if(transition == FixedModTransition::Step || next == nullptr)
    {
        const bool rest = TimingLanePlaysARest(data, voice, params);
        SetOutput(params, voice, rest ? 0.0f : (useShape ? stepValue * params->shapeValue : stepValue));
        return;
    }

    FixedModStepSeqParams& record = params->fixedModStepSeq;
    const size_t lane = static_cast<size_t>(voice & 3);
    float target = next->GetStepValue(data, voice);
    if(const int mode = next->GetValueMode(); IsFixedModRandomMode(mode))
    {
        // Drawn once ahead; the next step starts with this same factor.
        if(record.preDrawnFlag[lane] == 0.0f)
        {
            record.preDrawnFactor[lane] = DrawFixedModStepSeqFactor(params, mode);
            // Without this flag the target would be redrawn at each sub-rate call and the glide
            // would jump about.
            record.preDrawnFlag[lane] = 1.0f;
        }
        target *= record.preDrawnFactor[lane];
    }
    else if(mode == StepSeqStep::ValueModeSampleHold)
        target = record.heldValue[lane];

    const float share = FixedModTransition::GlideFraction(transition, params->timing.gateProgress);
    // From 0.2 towards 0.6 with a share of 0.5 this gives 0.5 * 0.4 + 0.2 = 0.4; a shape value of
    // 0.5 then makes it 0.2. Shaping comes last so that it scales both ends of the glide alike.
    float out = OutputSounds(data, voice, params) ? share * (target - stepValue) + stepValue : 0.0f;
    if(useShape)
        out *= params->shapeValue;
    SetOutput(params, voice, out);
}

// The output index and the capture settings are not part of the message, and Recall leaves them as
// they are.
void FixedModStepSeqLane::Store(VelkProtocolMessage::FixedModStepSeqLane& message) const
{
    mUseShape.StoreParameter(message.mutable_use_shape());
    mStepSmoothing.StoreParameter(message.mutable_lane_level_step_transition_type());
    mStepList.Store(*message.mutable_steps());
}

void FixedModStepSeqLane::Recall(const VelkProtocolMessage::FixedModStepSeqLane& message)
{
    mUseShape.RecallParameter(message.use_shape());
    mStepSmoothing.RecallParameter(message.lane_level_step_transition_type());
    RecallSteps(message.steps());
}
} // namespace Orvane
