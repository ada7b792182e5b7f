/*
 * Keeps one lane object matched to the slot's type and moves both to and from a protocol message.
 * The type picks the class that CreateObjectOfType builds, the tag published in the object info
 * and the message case used for storage. No separate type is stored, since the oneof case of the
 * message stands for it. Recall sets the type first, which can replace the lane object, and then
 * fills the current object, all within one sub-rate pause.
 */
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModPitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModStepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/JorvLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

namespace Orvane
{
namespace
{
// Lane messages of an absent oneof case read as their default instances.
template <class Lane, class LaneMessage>
void StoreValueLaneAs(const RhythmicStepGeneratorLaneBase* lane, LaneMessage* laneMessage)
{
    // A lane of another class is left out; the message case is still selected, because the
    // caller's mutable_ accessor has already run.
    if(const auto* typed = dynamic_cast<const Lane*>(lane))
        typed->Store(*laneMessage);
}

template <class Lane, class LaneMessage>
void RecallValueLaneAs(RhythmicStepGeneratorLaneBase* lane, const LaneMessage& laneMessage)
{
    // A lane of another class ignores the message and keeps its present values.
    if(auto* typed = dynamic_cast<Lane*>(lane))
        typed->Recall(laneMessage);
}
} // namespace

// Indexed by lane type, so the order has to follow the type values: entry 4 is the pitch lane,
// entry 10 the fixed mod pitch lane.
const char* const DynamicRhythmicStepGeneratorLane::sObjectInfoTags[kNumRhythmicStepGeneratorLaneTypes] = {
    "Off Lane",
    "QM7 Lane",
    "VT8 Lane",
    "Sample Lane",
    "Pitch Lane",
    "Step Seq Lane",
    "Vector EG Lane",
    "Volume Lane",
    "Gate Lane",
    "Shape Lane",
    "Fixed Mod Pitch Lane",
    "Fixed Mod Step Sequencer Lane",
};

DynamicRhythmicStepGeneratorLane::DynamicRhythmicStepGeneratorLane(const char* name,
                                                                   RhythmicStepGeneratorLaneList* list, int laneIndex,
                                                                   bool loopOnly)
    : StorableServerObject(name), mLaneIndex(laneIndex), mLoopOnly(loopOnly), mLaneList(list)
{
    // The descriptor sits in a base class and is complete by now, and the lane index and loop flag
    // that CreateObjectOfType reads are already set.
    InitializeType(&mTypeDescriptor, LaneTypeOff);
}

DynamicRhythmicStepGeneratorLane::~DynamicRhythmicStepGeneratorLane()
{
    PrepareForDestruction();
}

RhythmicStepGeneratorLaneBase* DynamicRhythmicStepGeneratorLane::CreateObjectOfType(int type)
{
    switch(type)
    {
    case LaneTypeStepSequencer:
        return new StepSeqLane("Step Seq Lane", mLaneIndex, mLoopOnly);
    case LaneTypeVectorEG:
        return new VectorEGLane("Vector EG Lane", mLaneIndex, mLoopOnly);
    case LaneTypeGate:
        return new PulseWidthLane("Gate Lane", mLaneIndex, mLoopOnly);
    case LaneTypeShape:
        return new ShapeLane("Shape Lane", mLaneIndex, mLoopOnly);
    case LaneTypeSample:
        return new JorvLane("Sample Lane", mLaneIndex, mLoopOnly);
    case LaneTypePitch:
        return new PitchLane("Pitch Lane", mLaneIndex, mLoopOnly);
    case LaneTypeFixedModPitch:
        return new FixedModPitchLane("Fixed Mod Pitch Lane", mLaneIndex, mLoopOnly);
    case LaneTypeFixedModStepSequencer:
        return new FixedModStepSeqLane("Fixed Mod Step Seq Lane", mLaneIndex, mLoopOnly);
    // LaneTypeVolume has no case of its own and gets its lane here too. Since each type yields an
    // object, Store and Recall use the lane without a null test.
    default: // types 0 to 2 and unknown types hold a volume lane that is never run
        return new VolumeLane("Volume Lane", mLaneIndex, mLoopOnly);
    }
}

std::string DynamicRhythmicStepGeneratorLane::GetDefaultName() const
{
    const RhythmicStepGeneratorLaneBase* lane = GetDynamicObject();
    // The type name brings its own trailing space: lane index 0 of a fixed mod pitch lane reads
    // "Fixed Mod Pitch Lane 1".
    return (lane != nullptr ? lane->GetLaneTypeName() : std::string()) + std::to_string(mLaneIndex + 1);
}

void DynamicRhythmicStepGeneratorLane::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    if(child == &mType && mLaneList != nullptr)
        mLaneList->UpdateAllowedLanes();
    StorableServerObject::HandleChildValueChanged(child, changeType);
}

void DynamicRhythmicStepGeneratorLane::UpdateManagedObjectInfo(ObjectInfo& info)
{
    // Cleared first, as the tags of earlier types would otherwise pile up; a type outside the
    // table gets the tag of type 0.
    info.clear_additional_type();
    const int type = GetDynamicObjectTypeValue();
    info.add_additional_type(sObjectInfoTags[type >= 0 && type < kNumRhythmicStepGeneratorLaneTypes ? type : 0]);
}

const int32_t* DynamicRhythmicStepGeneratorLane::GetAssociatedDatabaseTypes() const
{
    // Static, so that the returned pointer stays valid; the 0 ends the list.
    static const int32_t types[] = {15, 0};
    return types;
}

void DynamicRhythmicStepGeneratorLane::Store(VelkProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    const RhythmicStepGeneratorLaneBase* lane = GetDynamicObject();
    // Sequence control, name and copied-from UUID do not depend on the type, so an Off slot stores
    // them too.
    lane->GetSequenceControl().Store(*message.mutable_sequence_control());
    message.set_name(mName.GetValueForStorage().ToString());
    StoreCopiedFromUuid(*message.mutable_copied_from_uuid());
    switch(GetDynamicObjectTypeValue())
    {
    case LaneTypeSample:
        StoreValueLaneAs<JorvLane>(lane, message.mutable_jorv());
        break;
    case LaneTypePitch:
        StoreValueLaneAs<PitchLane>(lane, message.mutable_pitch());
        break;
    case LaneTypeStepSequencer:
        StoreValueLaneAs<StepSeqLane>(lane, message.mutable_step_seq());
        break;
    case LaneTypeVectorEG:
        StoreValueLaneAs<VectorEGLane>(lane, message.mutable_vector_eg());
        break;
    case LaneTypeVolume:
        StoreValueLaneAs<VolumeLane>(lane, message.mutable_volume());
        break;
    case LaneTypeGate:
        StoreValueLaneAs<PulseWidthLane>(lane, message.mutable_pulse_width());
        break;
    case LaneTypeShape:
        StoreValueLaneAs<ShapeLane>(lane, message.mutable_shape());
        break;
    case LaneTypeFixedModPitch:
        StoreValueLaneAs<FixedModPitchLane>(lane, message.mutable_fixed_mod_pitch());
        break;
    case LaneTypeFixedModStepSequencer:
        StoreValueLaneAs<FixedModStepSeqLane>(lane, message.mutable_fixed_mod_step_seq());
        break;
    // With no case set, lane_case() reads 0 on recall and the slot comes back as Off.
    default: // 0 to 2 store no lane
        break;
    }
}

void DynamicRhythmicStepGeneratorLane::Recall(const VelkProtocolMessage::RhythmicStepGeneratorLane& message)
{
    // One pause period for the whole recall: the lane object relinks its steps, which the sub-rate thread reads.
    PauseSubrateWhileRunningTask([&] { RecallWhilePaused(message); });
}

// Call it only inside the pause that Recall opens.
void DynamicRhythmicStepGeneratorLane::RecallWhilePaused(const VelkProtocolMessage::RhythmicStepGeneratorLane& message)
{
    // The case number becomes the type, so the oneof's field numbers have to equal the lane types,
    // 10 for fixed_mod_pitch. This comes before GetDynamicObject, because a type change replaces
    // the object and an earlier pointer would dangle.
    mType.SetValueFromStorage(ParameterValue::Int32(static_cast<int32_t>(message.lane_case())));
    mName.SetValueFromStorage(ParameterValue::String(message.name()));
    RecallCopiedFromUuid(message.copied_from_uuid());
    RhythmicStepGeneratorLaneBase* lane = GetDynamicObject();
    // Goes by the type the slot ended up with, not by the message; should the type parameter not
    // take the stored one, the accessor returns a default message.
    switch(GetDynamicObjectTypeValue())
    {
    case LaneTypeSample:
        RecallValueLaneAs<JorvLane>(lane, message.jorv());
        break;
    case LaneTypePitch:
        RecallValueLaneAs<PitchLane>(lane, message.pitch());
        break;
    case LaneTypeStepSequencer:
        RecallValueLaneAs<StepSeqLane>(lane, message.step_seq());
        break;
    case LaneTypeVectorEG:
        RecallValueLaneAs<VectorEGLane>(lane, message.vector_eg());
        break;
    case LaneTypeVolume:
        RecallValueLaneAs<VolumeLane>(lane, message.volume());
        break;
    case LaneTypeGate:
        RecallValueLaneAs<PulseWidthLane>(lane, message.pulse_width());
        break;
    case LaneTypeShape:
        RecallValueLaneAs<ShapeLane>(lane, message.shape());
        break;
    case LaneTypeFixedModPitch:
        RecallValueLaneAs<FixedModPitchLane>(lane, message.fixed_mod_pitch());
        break;
    case LaneTypeFixedModStepSequencer:
        RecallValueLaneAs<FixedModStepSeqLane>(lane, message.fixed_mod_step_seq());
        break;
    default:
        break;
    }
    lane->GetSequenceControl().Recall(message.sequence_control());
}
} // namespace Orvane
