/*
 * Sets up a rhythmic step generator as a vector envelope: the constructor adds a vector-EG lane,
 * creates the timing steps, registers the parameters and writes first loop settings into the
 * lanes. Later edits arrive in HandleChildValueChanged, which copies the time/tempo mode to the
 * timing lane and the loop type and repeat count to the sequence controls returned by
 * GetLoopSequenceControls. Recall restores the generator before the loop parameters, so that their
 * changes land in the recalled lanes. A note-off takes a separate path and sends the voice's state
 * to the release step.
 */
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "Voice/Voice.h"

#include <iterator>

namespace Orvane
{
const char* const VectorEGOutputNames[4] = {" X+", " X-", " Y+", " Y-"};

namespace
{
using VectorEGMessage = VelkProtocolMessage::ClassicVectorEG;

const char* const kSequenceModeNames[] = {"Time", "Tempo"};
// The table position is the parameter value, so this order has to match the names above: value 1
// is "Tempo" and is stored as SEQUENCE_MODE_TEMPO.
const TableMappingStorageConverter<VelkProtocolMessage::SequenceMode, int, 2, 0>
    kSequenceModeConverter({VelkProtocolMessage::SEQUENCE_MODE_TIME, VelkProtocolMessage::SEQUENCE_MODE_TEMPO});

const char* const kVectorEGLoopTypeNames[] = {"0->3", "1->3", "2->3", "0<->3", "1<->3"};
// The names, this table and kVectorEGLoopSettings are parallel: value 2 is "2->3",
// LOOP_TYPE_2TO3_FORWARD and a forward loop from step 2. A new loop type needs an entry at the
// same position in all three, and the element count here and in the descriptor raised.
const TableMappingStorageConverter<VectorEGMessage::LoopType, int, 5, 0> kVectorEGLoopTypeConverter(
    {VectorEGMessage::LOOP_TYPE_0TO3_FORWARD, VectorEGMessage::LOOP_TYPE_1TO3_FORWARD,
     VectorEGMessage::LOOP_TYPE_2TO3_FORWARD, VectorEGMessage::LOOP_TYPE_0TO3_FORWARDBACKWARD,
     VectorEGMessage::LOOP_TYPE_1TO3_FORWARDBACKWARD});

const char* const kVectorEGVolumeModeNames[] = {"Loud", "Smooth"};
const TableMappingStorageConverter<VectorEGMessage::VolumeMode, int, 2, 0>
    kVectorEGVolumeModeConverter({VectorEGMessage::VOLUME_MODE_LOUD, VectorEGMessage::VOLUME_MODE_SMOOTH});

// The envelope's lane types: one vector-EG lane, one gate lane and one shape lane.
const unsigned kVectorEGLaneMaxima[kNumRhythmicStepGeneratorLaneTypes] = {0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0};
// Lower runs first: the vector-EG lane before a shape lane, a shape lane before a gate lane.
const int kVectorEGLanePriorities[RhythmicStepGeneratorLaneList::kNumPriorities] = {9, 8, 7, 6, 5, 0, 1, 3,
                                                                                    4, 2, 0, 0, 0, 0, 0, 0};

// Per envelope loop type: the sequence loop type and the loop start.
struct VectorEGLoopSetting
{
    int sequenceLoopType;
    int loopStart;
};
// Indexed by the value of "Loop Type" in ApplyLoopType. Value 4, "1<->3", gives
// LoopBackwardForward from step 1. There is no loop end here because the loop type never changes
// it.
const VectorEGLoopSetting kVectorEGLoopSettings[] = {
    {SequenceControl::LoopForward, 0},         {SequenceControl::LoopForward, 1},
    {SequenceControl::LoopForward, 2},         {SequenceControl::LoopBackwardForward, 0},
    {SequenceControl::LoopBackwardForward, 1},
};

// Takes a plain int and wraps it as an Int32 parameter value. Since nothing is clipped on the way,
// callers pass values that already suit the target parameter.
void SetVectorEGDirectly(IntParameter& parameter, int value)
{
    parameter.SetParameterValueInternal(ParameterValue::Int32(value));
}
} // namespace

FixedStringListParameterDescriptor ClassicVectorEG::sSequenceModeParameterDescriptor("Modes", kSequenceModeNames, 2,
                                                                                     &kSequenceModeConverter, false, 0);
FixedStringListParameterDescriptor ClassicVectorEG::sParamDescClassicVEGLoopType("Loop Type", kVectorEGLoopTypeNames, 5,
                                                                                 &kVectorEGLoopTypeConverter, false, 0);
LoopCountParameterDescriptor ClassicVectorEG::sClassicVEGLoopRepeatParamDesc("Loop Repeat", 0, kMaxLoopRepeatCount,
                                                                             true, true);
FixedStringListParameterDescriptor ClassicVectorEG::sParamDescClassicVEGVolumeMode("Volume Mode",
                                                                                   kVectorEGVolumeModeNames, 2,
                                                                                   &kVectorEGVolumeModeConverter, false,
                                                                                   0);
RhythmicStepGeneratorDurationParameterDescriptor
    ClassicVectorEG::mVectorEGMaxTimingStepTimeParameterDescriptor("RSG Step Time", 0.0f, 60.0f, 0.0f, 60.0f, 0.001f,
                                                                   750.0f, true);

ClassicVectorEG::ClassicVectorEG(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn)
    : StorableServerObject("Vector EG", owner, subRateModulo, offerTriggerAtNoteOn, true, false)
{
    RhythmicStepGeneratorLaneList& lanes = GetValueLanes();
    lanes.SetAllowedLanes(kVectorEGLaneMaxima);
    // Has to happen before the loop settings are applied below: GetLoopSequenceControls finds this
    // lane by its type and would otherwise return the timing lane's control alone.
    AddLane(LaneTypeVectorEG);
    lanes.SetTypePriorities(kVectorEGLanePriorities);
    // Steps 0 to 3 carry the loop and step 4 the release, so the timing lane needs all five before
    // an end step of 4 is written into its sequence control.
    GetTimingLane().GetStepList().CreateChildObjectsAt(-1, kNumTimingSteps, Internal);

    RegisterParameter(mName, "Name", &NameStringParameterDescriptor::Instance, ParameterValue::String(""), Enabled);
    RegisterParameter(mTimeTempoMode, "Time/Tempo Mode", &sSequenceModeParameterDescriptor, ParameterValue::Int32(0),
                      Enabled);
    RegisterParameter(mLoopType, "Loop Type", &sParamDescClassicVEGLoopType, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mLoopRepeatCount, "Loop Repeat Count", &sClassicVEGLoopRepeatParamDesc, ParameterValue::Int32(0),
                      Enabled);
    RegisterParameter(mVolumeControl, "Volume Control", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mVolumeMode, "Volume Mode", &sParamDescClassicVEGVolumeMode, ParameterValue::Int32(0), Enabled);

    // Only the first count entries are filled in; the rest stay null and must not be dereferenced.
    SequenceControl* controls[2] = {};
    const int count = GetLoopSequenceControls(controls);
    for(int i = 0; i < count; ++i)
        ApplyInitialLoopSettings(*controls[i]);
    // Gives the timing lane the same starting mode as the envelope's own parameter. From then on
    // HandleChildValueChanged repeats this copy on each change.
    GetTimingLane().GetMode().SetValue(mTimeTempoMode.GetValue(), Internal);
}

ClassicVectorEG::~ClassicVectorEG()
{
    // Called here because the parameter members still exist in this body; they are destroyed right
    // after it, before the base class destructors run.
    PrepareForDestruction();
}

const char* ClassicVectorEG::GetModulatorTypeName() const
{
    return "Classic Vector EG";
}

const char* ClassicVectorEG::GetAbbreviatedModulatorTypeName() const
{
    return "Classic Vector EG";
}

int ClassicVectorEG::GetDatabaseType() const
{
    return 11;
}

int ClassicVectorEG::GetRSGType() const
{
    return kRSGTypeVectorEnvelope;
}

ModulationSourceCategory ClassicVectorEG::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryEG;
}

bool ClassicVectorEG::HasOutput(int index) const
{
    return index >= 0 && index < 4;
}

std::string ClassicVectorEG::GetOutputName(int index) const
{
    // An index outside 0 to 3 gives an empty name instead of reading past the array, using the
    // same range as HasOutput.
    return index >= 0 && index < 4 ? VectorEGOutputNames[index] : "";
}

const int32_t* ClassicVectorEG::GetAssociatedDatabaseTypes() const
{
    // Static, so the returned pointer stays valid after the call. Type 11 is the one
    // GetDatabaseType reports, and the trailing 0 is not a type of its own.
    static const int32_t types[] = {11, 0};
    return types;
}

const RhythmicStepGeneratorDurationParameterDescriptor* ClassicVectorEG::GetMaxTimingStepTimeParameterDescriptor() const
{
    return &mVectorEGMaxTimingStepTimeParameterDescriptor;
}

// Fills the array from the front and returns 1 or 2, depending on whether a vector-EG lane is
// found. The lane is looked up anew on each call, so no pointer is kept across a recall that
// replaces lanes. The array reference makes the compiler insist on room for two.
int ClassicVectorEG::GetLoopSequenceControls(SequenceControl* (&controls)[2])
{
    int count = 0;
    controls[count++] = &GetTimingLane().GetSequenceControl();
    if(RhythmicStepGeneratorLaneBase* lane = FindLane(LaneTypeVectorEG))
        controls[count++] = &lane->GetSequenceControl();
    return count;
}

void ClassicVectorEG::ApplyInitialLoopSettings(SequenceControl& control)
{
    SetVectorEGDirectly(control.GetLoopType(), SequenceControl::LoopForward);
    SetVectorEGDirectly(control.GetLoopStartStep(), 0);
    // A loop-only control has this value overwritten with 4 just below and its end step left
    // alone. Any other control keeps the loop end at 3 and gets 4 as its end step, so step 4 lies
    // behind the loop and is left for the release.
    SetVectorEGDirectly(control.GetLoopEndStep(), kLoopEndStep);
    if(control.IsLoopOnly())
        SetVectorEGDirectly(control.GetLoopEndStep(), kReleaseStep);
    else
        SetVectorEGDirectly(control.GetEndStep(), kReleaseStep);
}

// Writes both values or neither, because the range is tested before anything is touched. For loop
// type 1 the control gets LoopForward and start step 1; for 5 the call returns false and the
// previous loop stays in place.
bool ClassicVectorEG::ApplyLoopType(SequenceControl& control, int loopType)
{
    if(loopType < 0 || loopType >= static_cast<int>(std::size(kVectorEGLoopSettings)))
        return false;
    const VectorEGLoopSetting& setting = kVectorEGLoopSettings[loopType];
    SetVectorEGDirectly(control.GetLoopType(), setting.sequenceLoopType);
    SetVectorEGDirectly(control.GetLoopStartStep(), setting.loopStart);
    return true;
}

void ClassicVectorEG::ApplyLoopRepeatCount(SequenceControl& control, int count)
{
    SetVectorEGDirectly(control.GetLoopRepeatCount(), count);
}

void ClassicVectorEG::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    StorableServerObject::HandleChildValueChanged(child, changeType);
    // Children are told apart by address, not by name or value. The mode concerns the timing lane
    // only, so the sequence controls are not visited for it.
    if(child == &mTimeTempoMode)
    {
        GetTimingLane().GetMode().SetValue(mTimeTempoMode.GetValue(), Internal);
        return;
    }
    // Name and volume changes stop here, as no sequence control depends on them. After this test a
    // child other than mLoopType must be mLoopRepeatCount, which the else branch below relies on.
    if(child != &mLoopType && child != &mLoopRepeatCount)
        return;
    SequenceControl* controls[2] = {};
    const int count = GetLoopSequenceControls(controls);
    for(int i = 0; i < count; ++i)
        if(child == &mLoopType)
            ApplyLoopType(*controls[i], mLoopType.GetRawValue());
        else
            ApplyLoopRepeatCount(*controls[i], mLoopRepeatCount.GetRawValue());
}

void ClassicVectorEG::ProcessNoteOff(const Voice* voice, ModulatorBaseSubRateParams* params)
{
    // As in the tick: nothing while a slot's lane is being replaced.
    if(voice == nullptr || params == nullptr || GetValueLanes().IsAnySlotPaused())
        return;
    // The cast is unchecked: params has to be the state block of a rhythmic step generator, not of
    // another kind of modulator.
    auto* state = static_cast<RhythmicStepGeneratorSubRateParams*>(params);
    const ModulationSourceData* data = voice->GetModulationSourceData();
    const int lane = voice->GetLane();
    // The jump comes first so that the forced post-advance works on the release step and not on
    // the step the voice was playing. Both calls touch only the given voice lane.
    GoToStep(data, lane, state, kReleaseStep);
    ForcePostAdvanceStep(data, lane, state);
}

void ClassicVectorEG::Store(VelkProtocolMessage::ClassicVectorEG& message) const
{
    message.set_name(mName.GetValueForStorage().ToString());
    // The mutable_ accessors create the sub-message when it is absent, so each of these settings
    // is present in the stored message even when its value is 0.
    mTimeTempoMode.StoreParameter(message.mutable_mode());
    mLoopType.StoreParameter(message.mutable_loop_type());
    mLoopRepeatCount.StoreParameter(message.mutable_loop_repeat_count());
    mVolumeControl.StoreParameter(message.mutable_volume_control());
    mVolumeMode.StoreParameter(message.mutable_volume_mode());
    RhythmicStepGenerator::Store(*message.mutable_rhythmic_step_generator());
    StoreCopiedFromUuid(*message.mutable_copied_from_uuid());
}

void ClassicVectorEG::Recall(const VelkProtocolMessage::ClassicVectorEG& message)
{
    mName.SetValue(ParameterValue::String(message.name()), Internal);
    RhythmicStepGenerator::Recall(message.rhythmic_step_generator());
    // An absent sub-message reads as its protobuf default instance, so these calls need no
    // presence checks.
    mTimeTempoMode.RecallParameter(message.mode());
    mLoopType.RecallParameter(message.loop_type());
    mLoopRepeatCount.RecallParameter(message.loop_repeat_count());
    mVolumeControl.RecallParameter(message.volume_control());
    mVolumeMode.RecallParameter(message.volume_mode());
    RecallCopiedFromUuid(message.copied_from_uuid());
}
} // namespace Orvane
