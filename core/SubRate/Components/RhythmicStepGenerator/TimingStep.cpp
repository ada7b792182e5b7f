/*
 * Holds the settings of one step in a timing lane and turns them into lengths for sub-rate code.
 * The constructor registers the parameters with descriptors and defaults; the owning lane then
 * decides which step-time descriptor applies and which duration settings are enabled. The getters
 * apply one voice's modulations and give sub-rate intervals, clocks or fade shapes. Store and
 * Recall carry the parameters through a protocol message, and Recall also accepts times in
 * milliseconds.
 */
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"
#include "MIDI/MidiTempo.h"
#include "Parameter/Descriptors/CrossfadeShapeParameterDescriptor.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "Util/LiteralNumberStrings.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
namespace
{
const char* const kTimingStepTypeNames[] = {"Note", "Rest", "Gate"};

// Entries follow the order of TimingStep::StepType, as do the names above: entry 0 belongs to
// Note, entry 2 to Gate. A new type has to be added to all three at the same position.
const TableMappingStorageConverter<VelkProtocolMessage::StepType, int, 3, 0> kTimingStepTypeConverter({
    VelkProtocolMessage::STEP_TYPE_NOTE,
    VelkProtocolMessage::STEP_TYPE_REST,
    VelkProtocolMessage::STEP_TYPE_GATE,
});

// The note index is clamped to 0 to 24 before it reads the clock table, so a modulated index of 30
// reads entry 24. The multiplier is not limited here.
float TimingStepClocksOf(int multiplier, int noteLength)
{
    const int note = std::clamp(noteLength, 0, 24);
    return (float) multiplier * (float) MidiTempo::sBaseNoteClockTable[note];
}
} // namespace

FixedStringListParameterDescriptor TimingStep::sStepTypesDescriptor("Step Types", kTimingStepTypeNames, 3,
                                                                    &kTimingStepTypeConverter, false, 0);
RhythmicStepGeneratorDurationParameterDescriptor
    TimingStep::sDurationSecondsDescriptor("Duration seconds", 0.0f, 10.0f, 0.0f, 10.0f, 0.001f, 750.0f, true);

TimingStep::TimingStep(const char* name, TimingLane* lane) : StorableServerObject(name), mLane(lane)
{
    const IntegerParameterDescriptor* multiplier = &RhythmicStepGeneratorMasterControl::sBaseNoteMultiplierDescriptor;
    RegisterParameter(mStepType, "Step Type", &sStepTypesDescriptor, ParameterValue::Int32(StepTypeNote), Enabled);
    RegisterParameter(mDurationNote, "Duration Note", &NoteLengthParameterDescriptor::OffDisallowedInstance,
                      ParameterValue::Int32(9), Enabled);
    RegisterParameter(mDurationNoteMultiplier, "Duration Note Multiplier", multiplier, ParameterValue::Int32(1),
                      Enabled);
    RegisterParameter(mDurationTime, "Duration Time", &StepTimeDescriptor(), ParameterValue::Int32(250), Enabled);
    RegisterParameter(mCrossfadeDurationNote, "XFade Duration Note", &NoteLengthParameterDescriptor::OffAllowedInstance,
                      ParameterValue::Int32(6), Enabled);
    RegisterParameter(mCrossfadeDurationNoteMultiplier, "XFade Duration Note Multiplier", multiplier,
                      ParameterValue::Int32(1), Enabled);
    RegisterParameter(mCrossfadeDurationTime, "XFade Duration Time", &sDurationSecondsDescriptor,
                      ParameterValue::Int32(50), Enabled);
    RegisterParameter(mFadeInShape, "Fade-in Shape", &CrossfadeShapeParameterDescriptor::CrossfadeShapeInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mFadeOutShape, "Fade-out Shape", &CrossfadeShapeParameterDescriptor::CrossfadeShapeInstance,
                      ParameterValue::Int32(0), Enabled);
}

TimingStep::~TimingStep()
{
    PrepareForDestruction();
}

// The lane's own descriptor wins if there is a lane and it returns one; otherwise the generator's
// applies. Registration, SetOwningLane, the step-time getter and the millisecond conversion share
// this choice, so they agree on the scale.
const RhythmicStepGeneratorDurationParameterDescriptor& TimingStep::StepTimeDescriptor() const
{
    if(mLane != nullptr)
        if(const RhythmicStepGeneratorDurationParameterDescriptor* descriptor =
               mLane->GetMaxTimingStepTimeParameterDescriptor())
            return *descriptor;
    return RhythmicStepGenerator::GetStepTimeParameterDescriptor();
}

void TimingStep::SetOwningLane(TimingLane* lane)
{
    if(mLane != lane) // the sub-rate thread reads it
        mLane = lane;
    // Looked up after mLane is assigned, because the lookup depends on it. The comparison is by
    // address, so the parameter is touched only when the lane brings a different descriptor.
    const RhythmicStepGeneratorDurationParameterDescriptor& descriptor = StepTimeDescriptor();
    if(mDurationTime.GetParameterDescriptor() != &descriptor)
        mDurationTime.SetParameterDescriptor(&descriptor);
}

// Reads both modes from the lane, while the two methods below are handed a value. Any mode other
// than tempo counts as time here, and with the crossfade off its note settings stay enabled,
// whereas OnCrossfadeTypeChanged then disables them.
void TimingStep::UpdateTimeTempoParamEnables()
{
    if(mLane == nullptr)
        return;
    const bool tempo = mLane->GetModeValue() == TimingLane::ModeTempo;
    mDurationTime.SetEnabled(!tempo);
    mDurationNote.SetEnabled(tempo);
    mDurationNoteMultiplier.SetEnabled(tempo);
    const bool timeCrossfade = mLane->GetCrossfadeTypeValue() == TimingLane::CrossfadeTime;
    mCrossfadeDurationTime.SetEnabled(timeCrossfade);
    mCrossfadeDurationNote.SetEnabled(!timeCrossfade);
    mCrossfadeDurationNoteMultiplier.SetEnabled(!timeCrossfade);
}

void TimingStep::OnStepGenModeChanged(int mode)
{
    mDurationNote.SetEnabled(mode == TimingLane::ModeTempo);
    mDurationNoteMultiplier.SetEnabled(mode == TimingLane::ModeTempo);
    mDurationTime.SetEnabled(mode == TimingLane::ModeTime);
}

void TimingStep::OnCrossfadeTypeChanged(int type)
{
    mCrossfadeDurationNote.SetEnabled(type == TimingLane::CrossfadeTempo);
    mCrossfadeDurationNoteMultiplier.SetEnabled(type == TimingLane::CrossfadeTempo);
    mCrossfadeDurationTime.SetEnabled(type == TimingLane::CrossfadeTime);
    mFadeInShape.SetEnabled(type != TimingLane::CrossfadeOff);
    mFadeOutShape.SetEnabled(type != TimingLane::CrossfadeOff);
}

// The mask keeps the low two bits of the voice, giving an index from 0 to 3: voice 6 reads index
// 2. The other getters mask it in the same way.
int TimingStep::GetStepTimeInSubrateIntervals(const ModulationSourceData* data, int voice) const
{
    return StepTimeDescriptor().GetParameterValueWithModulations(mDurationTime, data, voice & 3);
}

int TimingStep::GetCrossfadeTimeInSubrateIntervals(const ModulationSourceData* data, int voice) const
{
    return sDurationSecondsDescriptor.GetParameterValueWithModulations(mCrossfadeDurationTime, data, voice & 3);
}

float TimingStep::GetStepLengthInClocks(const ModulationSourceData* data, int voice) const
{
    return TimingStepClocksOf(mDurationNoteMultiplier.GetValueWithModulationsInteger(data)[voice & 3],
                              mDurationNote.GetValueWithModulationsInteger(data)[voice & 3]);
}

float TimingStep::GetCrossfadeLengthInClocks(const ModulationSourceData* data, int voice) const
{
    return TimingStepClocksOf(mCrossfadeDurationNoteMultiplier.GetValueWithModulationsInteger(data)[voice & 3],
                              mCrossfadeDurationNote.GetValueWithModulationsInteger(data)[voice & 3]);
}

int TimingStep::GetFadeInShapeValue(const ModulationSourceData* data, int voice) const
{
    return mFadeInShape.GetValueWithModulationsInteger(data)[voice & 3];
}

int TimingStep::GetFadeOutShapeValue(const ModulationSourceData* data, int voice) const
{
    return mFadeOutShape.GetValueWithModulationsInteger(data)[voice & 3];
}

// Multiplies before dividing by 1000 and rounds the product first, so that a product just below
// 3000 caused by an inexact scale still gives 3 units and not 2. Real fractions are then cut off:
// with a scale of 750, 3 ms gives 2250 / 1000 = 2.25, so 2 units. Recall uses it for the step time
// and the crossfade time alike.
int TimingStep::MillisecondsToUnits(int milliseconds) const
{
    const double units = std::rint((double) milliseconds * (double) StepTimeDescriptor().GetScale()) / 1000.0;
    return (int) std::trunc(units);
}

bool TimingStep::RecallDefaultSettings()
{
    // True means that the base class has already applied defaults, which the built-in values below
    // must not overwrite.
    if(StorableServerObject::RecallDefaultSettings())
        return true;
    // The values passed below repeat the constructor's defaults and must change together with
    // them. The last argument removes modulations as well; the step type and the two fade shapes
    // pass false.
    const auto set = [](IntParameter& parameter, int value, bool deleteModulations)
    {
        parameter.SetValue(ParameterValue::Int32(value), Internal);
        if(deleteModulations)
            RemoveModulations(parameter);
    };
    set(mStepType, StepTypeNote, false);
    set(mDurationNote, 9, true);
    set(mDurationNoteMultiplier, 1, true);
    set(mDurationTime, 250, true);
    set(mCrossfadeDurationNote, 6, true);
    set(mCrossfadeDurationNoteMultiplier, 1, true);
    set(mCrossfadeDurationTime, 50, true);
    set(mFadeInShape, 0, false);
    set(mFadeOutShape, 0, false);
    set(GetProbabilityParameter(), 100, true);
    return true;
}

// Times go only to the seconds fields, so a fresh message filled here takes the seconds branches
// in Recall. The mutable_ accessors also mark a field as present, which lets Recall find the
// probability again.
void TimingStep::Store(VelkProtocolMessage::TimingStep& message) const
{
    // The raw value: Gate is written as 2, not as the converter's 3.
    message.set_step_type(static_cast<VelkProtocolMessage::StepType>(mStepType.GetRawValue()));
    mDurationNote.StoreParameter(message.mutable_step_tempo_duration());
    mDurationTime.StoreParameter(message.mutable_step_time_duration_seconds());
    mDurationNoteMultiplier.StoreParameter(message.mutable_step_duration_multiplier());
    mCrossfadeDurationNote.StoreParameter(message.mutable_crossfade_tempo_duration());
    mCrossfadeDurationTime.StoreParameter(message.mutable_crossfade_time_duration_seconds());
    mFadeInShape.StoreParameter(message.mutable_fade_in_shape());
    mFadeOutShape.StoreParameter(message.mutable_fade_out_shape());
    GetProbabilityParameter().StoreParameter(message.mutable_probability_unsigned_percent());
    mCrossfadeDurationNoteMultiplier.StoreParameter(message.mutable_crossfade_duration_multiplier());
}

void TimingStep::Recall(const VelkProtocolMessage::TimingStep& message)
{
    // Compares addresses, not contents: an empty message that is a separate object does not count
    // as the default instance, and the has_ tests below decide for it.
    const bool isDefault = &message == &VelkProtocolMessage::TimingStep::default_instance();
    mStepType.SetValue(ParameterValue::Int32(static_cast<int>(message.step_type())), Internal);
    mDurationNote.RecallParameter(message.step_tempo_duration());
    // A millisecond value is converted with the scale of the lane the step has at this moment, so
    // the lane should be set before such a message is recalled.
    if(isDefault || !message.has_step_time_duration())
        mDurationTime.RecallParameter(message.step_time_duration_seconds());
    else
        mDurationTime.SetValue(ParameterValue::Int32(MillisecondsToUnits(message.step_time_duration().value())),
                               Internal);
    if(!isDefault && message.has_crossfade_time_duration())
        mCrossfadeDurationTime.SetValue(
            ParameterValue::Int32(MillisecondsToUnits(message.crossfade_time_duration().value())), Internal);
    else
        mCrossfadeDurationTime.RecallParameter(message.crossfade_time_duration_seconds());
    mDurationNoteMultiplier.RecallParameter(message.step_duration_multiplier());
    mCrossfadeDurationNote.RecallParameter(message.crossfade_tempo_duration());
    mFadeInShape.RecallParameter(message.fade_in_shape());
    mFadeOutShape.RecallParameter(message.fade_out_shape());
    // A message without this field leaves the current probability as it is.
    if(!isDefault && message.has_probability_unsigned_percent())
        GetProbabilityParameter().RecallParameter(message.probability_unsigned_percent());
    mCrossfadeDurationNoteMultiplier.RecallParameter(message.crossfade_duration_multiplier());
}

// The step takes the list's lane as it is now. TimingStepList::SetOwningLane only stores the
// pointer, so steps built earlier keep their lane until TimingStep::SetOwningLane is called on
// them.
Object* TimingStepList::ConstructChildObject(int index)
{
    return new TimingStep(LiteralNumberStrings::GetNumberString(index), mLane);
}
} // namespace Orvane
