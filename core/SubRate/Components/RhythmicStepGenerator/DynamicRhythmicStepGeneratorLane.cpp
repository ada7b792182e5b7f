#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModPitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModStepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/JorvLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

namespace Orvane
{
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
    default: // each lane type without a class of its own so far plays as a volume lane
        return new VolumeLane("Volume Lane", mLaneIndex, mLoopOnly);
    }
}

std::string DynamicRhythmicStepGeneratorLane::GetDefaultName() const
{
    const RhythmicStepGeneratorLaneBase* lane = GetDynamicObject();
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
    info.clear_additional_type();
    const int type = GetDynamicObjectTypeValue();
    info.add_additional_type(sObjectInfoTags[type >= 0 && type < kNumRhythmicStepGeneratorLaneTypes ? type : 0]);
}

const int32_t* DynamicRhythmicStepGeneratorLane::GetAssociatedDatabaseTypes() const
{
    static const int32_t types[] = {15, 0};
    return types;
}

void DynamicRhythmicStepGeneratorLane::Store(VelkProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    const RhythmicStepGeneratorLaneBase* lane = GetDynamicObject();
    lane->GetSequenceControl().Store(*message.mutable_sequence_control());
    message.set_name(mName.GetValueForStorage().ToString());
    StoreCopiedFromUuid(*message.mutable_copied_from_uuid());
    switch(GetDynamicObjectTypeValue())
    {
    case LaneTypeVolume:
        if(const auto* volume = dynamic_cast<const VolumeLane*>(lane))
            volume->Store(*message.mutable_volume());
        break;
    case LaneTypeSample:
        if(const auto* sample = dynamic_cast<const JorvLane*>(lane))
            sample->Store(*message.mutable_jorv());
        break;
    case LaneTypePitch:
        if(const auto* pitch = dynamic_cast<const PitchLane*>(lane))
            pitch->Store(*message.mutable_pitch());
        break;
    // Lane types whose classes come later keep their type through an empty lane message.
    case LaneTypeStepSequencer:
        if(const auto* stepSequencer = dynamic_cast<const StepSeqLane*>(lane))
            stepSequencer->Store(*message.mutable_step_seq());
        break;
    case LaneTypeVectorEG:
        if(const auto* vectorEG = dynamic_cast<const VectorEGLane*>(lane))
            vectorEG->Store(*message.mutable_vector_eg());
        break;
    case LaneTypeGate:
        if(const auto* gate = dynamic_cast<const PulseWidthLane*>(lane))
            gate->Store(*message.mutable_pulse_width());
        break;
    case LaneTypeShape:
        if(const auto* shape = dynamic_cast<const ShapeLane*>(lane))
            shape->Store(*message.mutable_shape());
        break;
    case LaneTypeFixedModPitch:
        if(const auto* fixedModPitch = dynamic_cast<const FixedModPitchLane*>(lane))
            fixedModPitch->Store(*message.mutable_fixed_mod_pitch());
        break;
    case LaneTypeFixedModStepSequencer:
        if(const auto* fixedModStepSeq = dynamic_cast<const FixedModStepSeqLane*>(lane))
            fixedModStepSeq->Store(*message.mutable_fixed_mod_step_seq());
        break;
    default: // 0 to 2 store no lane
        break;
    }
}

void DynamicRhythmicStepGeneratorLane::Recall(const VelkProtocolMessage::RhythmicStepGeneratorLane& message)
{
    using Message = VelkProtocolMessage::RhythmicStepGeneratorLane;
    mType.SetValueFromStorage(ParameterValue::Int32(static_cast<int32_t>(message.lane_case())));
    mName.SetValueFromStorage(ParameterValue::String(message.name()));
    RecallCopiedFromUuid(message.copied_from_uuid());
    RhythmicStepGeneratorLaneBase* lane = GetDynamicObject();
    if(GetDynamicObjectTypeValue() == LaneTypeVolume)
        if(auto* volume = dynamic_cast<VolumeLane*>(lane))
            volume->Recall(message.lane_case() == Message::kVolume
                               ? message.volume()
                               : VelkProtocolMessage::VolumeLane::default_instance());
    if(GetDynamicObjectTypeValue() == LaneTypeStepSequencer)
        if(auto* stepSequencer = dynamic_cast<StepSeqLane*>(lane))
            stepSequencer->Recall(message.lane_case() == Message::kStepSeq
                                      ? message.step_seq()
                                      : VelkProtocolMessage::StepSeqLane::default_instance());
    if(GetDynamicObjectTypeValue() == LaneTypeVectorEG)
        if(auto* vectorEG = dynamic_cast<VectorEGLane*>(lane))
            vectorEG->Recall(message.lane_case() == Message::kVectorEg
                                 ? message.vector_eg()
                                 : VelkProtocolMessage::VectorEGLane::default_instance());
    if(GetDynamicObjectTypeValue() == LaneTypeGate)
        if(auto* gate = dynamic_cast<PulseWidthLane*>(lane))
            gate->Recall(message.lane_case() == Message::kPulseWidth
                             ? message.pulse_width()
                             : VelkProtocolMessage::PulseWidthLane::default_instance());
    if(GetDynamicObjectTypeValue() == LaneTypeShape)
        if(auto* shape = dynamic_cast<ShapeLane*>(lane))
            shape->Recall(message.lane_case() == Message::kShape ? message.shape()
                                                                 : VelkProtocolMessage::ShapeLane::default_instance());
    if(GetDynamicObjectTypeValue() == LaneTypeSample)
        if(auto* sample = dynamic_cast<JorvLane*>(lane))
            sample->Recall(message.lane_case() == Message::kJorv ? message.jorv()
                                                                 : VelkProtocolMessage::JorvLane::default_instance());
    if(GetDynamicObjectTypeValue() == LaneTypePitch)
        if(auto* pitch = dynamic_cast<PitchLane*>(lane))
            pitch->Recall(message.lane_case() == Message::kPitch ? message.pitch()
                                                                 : VelkProtocolMessage::PitchLane::default_instance());
    if(GetDynamicObjectTypeValue() == LaneTypeFixedModPitch)
        if(auto* fixedModPitch = dynamic_cast<FixedModPitchLane*>(lane))
            fixedModPitch->Recall(message.lane_case() == Message::kFixedModPitch
                                      ? message.fixed_mod_pitch()
                                      : VelkProtocolMessage::FixedModPitchLane::default_instance());
    if(GetDynamicObjectTypeValue() == LaneTypeFixedModStepSequencer)
        if(auto* fixedModStepSeq = dynamic_cast<FixedModStepSeqLane*>(lane))
            fixedModStepSeq->Recall(message.lane_case() == Message::kFixedModStepSeq
                                        ? message.fixed_mod_step_seq()
                                        : VelkProtocolMessage::FixedModStepSeqLane::default_instance());
    lane->GetSequenceControl().Recall(message.sequence_control());
}
} // namespace Orvane
