#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "Object/Context.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"

namespace Orvane
{
RhythmicStepGenerator::RhythmicStepGenerator(const char* name, ServerObject* owner, int subRateModulo,
                                             bool offerTriggerAtNoteOn, bool hasTrigger, bool loopOnly)
    : ModulatorWithTriggerBase(name, owner, subRateModulo, offerTriggerAtNoteOn, hasTrigger), mLoopOnly(loopOnly),
      mMasterControl("Master Control", loopOnly), mValueLanes("Value Lanes", loopOnly)
{
    RegisterParameter(mUseMaster, "Use Master", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    Object* children[] = {&mMasterControl, &mValueLanes};
    AddChildObjects(children, 2, -1);
}

RhythmicStepGenerator::~RhythmicStepGenerator()
{
    PrepareForDestruction();
}

DynamicRhythmicStepGeneratorLane* RhythmicStepGenerator::AddLane(RhythmicStepGeneratorLaneType type)
{
    if(type < LaneTypeSample || type > LaneTypeFixedModStepSequencer)
        return nullptr;
    const int index = mValueLanes.GetNumChildObjects();
    if(mValueLanes.CreateChildObjectsAt(-1, 1, Internal) != 1)
        return nullptr;
    DynamicRhythmicStepGeneratorLane* slot = mValueLanes.GetSlot(index);
    slot->GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(type), Internal);
    if(RhythmicStepGeneratorLaneBase* lane = slot->GetDynamicObject())
        lane->SetMasterSequenceControl(&mMasterControl.GetSequenceControl());
    return slot;
}

RhythmicStepGeneratorLaneBase* RhythmicStepGenerator::FindLane(RhythmicStepGeneratorLaneType type)
{
    return const_cast<RhythmicStepGeneratorLaneBase*>(FindConstLane(type));
}

const RhythmicStepGeneratorLaneBase* RhythmicStepGenerator::FindConstLane(RhythmicStepGeneratorLaneType type) const
{
    for(int i = 0; i < mValueLanes.GetNumChildObjects(); ++i)
        if(const DynamicRhythmicStepGeneratorLane* slot = mValueLanes.GetSlot(i);
           slot->GetDynamicObjectTypeValue() == type)
            return slot->GetDynamicObject();
    return nullptr;
}

ModulatorBaseSubRateParams* RhythmicStepGenerator::CreateModulatorSubRateParams(void* memory)
{
    // The default member values give the positions, the timing record and the shape value their start.
    ModulatorBaseSubRateParams* block = ModulatorWithTriggerBase::CreateModulatorSubRateParams(memory);
    static_cast<RhythmicStepGeneratorSubRateParams*>(block)->generator = this;
    return block;
}

void RhythmicStepGenerator::ReleaseModulatorSubRateParams(ModulatorBaseSubRateParams* params)
{
    ReturnStepListMapEntries(static_cast<RhythmicStepGeneratorSubRateParams*>(params));
}

int RhythmicStepGenerator::AdvanceStepMasterSeqControl(const ModulationSourceData* data, int voice,
                                                       RhythmicStepGeneratorSubRateParams* params, bool& takeMasterStep)
{
    LaneSequencePositionData* position = params->GetLanePosition(RhythmicStepGeneratorSubRateParams::kMasterLaneIndex);
    mMasterControl.GetSequenceControl().GetNextStepIndex(data, voice, params, position, nullptr);
    takeMasterStep = false;
    return position->step;
}

void RhythmicStepGenerator::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    if(child == &mUseMaster)
        for(int i = 0; i < mValueLanes.GetNumChildObjects(); ++i)
            if(DynamicRhythmicStepGeneratorLane* slot = mValueLanes.GetSlot(i); slot->IsActive())
                slot->GetDynamicObject()->UseMasterSequenceControl(false);
    ModulatorWithTriggerBase::HandleChildValueChanged(child, changeType);
}

ModulationSourceCategory RhythmicStepGenerator::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryEG;
}

int RhythmicStepGenerator::GetSubRateCost() const
{
    return 1000;
}

bool RhythmicStepGenerator::OutputEnabled(const ModulationSourceData*, int) const
{
    return true;
}

bool RhythmicStepGenerator::OutputEnabled() const
{
    return true;
}

bool RhythmicStepGenerator::IsReleasing(const RhythmicStepGeneratorSubRateParams*) const
{
    return false;
}

void RhythmicStepGenerator::Start(const ModulationSourceData* data, int voice,
                                  RhythmicStepGeneratorSubRateParams* params, bool reset)
{
    if(reset)
        for(int laneIndex = 0; laneIndex <= RhythmicStepGeneratorSubRateParams::kTimingLaneIndex; ++laneIndex)
            params->GetLanePosition(laneIndex)->initialised = false;
    SequenceControl& master = mMasterControl.GetSequenceControl();
    LaneSequencePositionData* position = params->GetLanePosition(RhythmicStepGeneratorSubRateParams::kMasterLaneIndex);
    position->step = master.GetStartStepIndex(data, voice, params);
    position->loopsRemaining = master.GetLoopsRemainingForVoice(data, voice);
    position->running = true;
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.Start(data, voice, params, reset); });
    params->started = true;
}

void RhythmicStepGenerator::PreStartPrep(const ModulationSourceData* data, int voice,
                                         RhythmicStepGeneratorSubRateParams* params)
{
    mMasterControl.GetSequenceControl().PreStartPrep(data, voice, params);
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.PreStartPrep(data, voice, params); });
}

void RhythmicStepGenerator::AdvanceStep(const ModulationSourceData* data, int voice,
                                        RhythmicStepGeneratorSubRateParams* params)
{
    PreAdvanceStep(params);
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.AdvanceStep(data, voice, params); });
}

void RhythmicStepGenerator::PreAdvanceStep(RhythmicStepGeneratorSubRateParams*) {}

void RhythmicStepGenerator::ForcePostAdvanceStep(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams*)
{
}

float RhythmicStepGenerator::GetMaxTimingStepSizeSeconds() const
{
    return 10.0f;
}

void RhythmicStepGenerator::StepGeneratorHook() {}

const RhythmicStepGeneratorDurationParameterDescriptor*
RhythmicStepGenerator::GetMaxTimingStepTimeParameterDescriptor() const
{
    return &GetStepTimeParameterDescriptor();
}

const RhythmicStepGeneratorDurationParameterDescriptor& RhythmicStepGenerator::GetStepTimeParameterDescriptor()
{
    static const RhythmicStepGeneratorDurationParameterDescriptor descriptor("RSG Step Time", 0.0f, 10.0f, 0.0f, 10.0f,
                                                                             0.001f, 750.0f, true);
    return descriptor;
}

bool RhythmicStepGenerator::GetMasterStartStepIndex(int&, const ModulationSourceData*, int,
                                                    RhythmicStepGeneratorSubRateParams*, bool)
{
    return false;
}

void RhythmicStepGenerator::ReturnStepListMapEntries(RhythmicStepGeneratorSubRateParams* params) const
{
    Context* context = GetContext();
    if(params == nullptr || context == nullptr)
        return;
    params->ReturnStepListMapEntries(context->GetStepListMapPool());
}
} // namespace Orvane
