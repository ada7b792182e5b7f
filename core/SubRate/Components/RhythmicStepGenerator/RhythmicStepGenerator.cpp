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
      mMasterControl("Master Control", loopOnly), mTimingLane(this, loopOnly), mValueLanes("Value Lanes", loopOnly)
{
    RegisterParameter(mUseMaster, "Use Master", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    Object* children[] = {&mMasterControl, &mTimingLane, &mValueLanes};
    AddChildObjects(children, 3, -1);
    SequenceControl* master = &mMasterControl.GetSequenceControl();
    mTimingLane.SetMasterSequenceControl(master);
    for(int i = 0; i < mValueLanes.GetNumChildObjects(); ++i)
        if(DynamicRhythmicStepGeneratorLane* slot = mValueLanes.GetSlot(i); slot->IsActive())
            slot->GetDynamicObject()->SetMasterSequenceControl(master);
    UpdateMasterControlEnables(mTimingLane.GetModeValue());
    mTimingLane.OnStepGenModeChanged(mTimingLane.GetModeValue());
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
    {
        // Raises the timing lane's reset flag too; every lane starts afresh at the next note-on.
        mTimingLane.UseMasterSequenceControl(false);
        for(int i = 0; i < mValueLanes.GetNumChildObjects(); ++i)
            if(DynamicRhythmicStepGeneratorLane* slot = mValueLanes.GetSlot(i); slot->IsActive())
                slot->GetDynamicObject()->UseMasterSequenceControl(false);
    }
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
    // The value lanes start before the timing lane.
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.Start(data, voice, params, reset); });
    mTimingLane.Start(data, voice, params, reset);
    params->started = true;
}

void RhythmicStepGenerator::PreStartPrep(const ModulationSourceData* data, int voice,
                                         RhythmicStepGeneratorSubRateParams* params)
{
    mMasterControl.GetSequenceControl().PreStartPrep(data, voice, params);
    mTimingLane.PreStartPrep(data, voice, params);
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.PreStartPrep(data, voice, params); });
}

void RhythmicStepGenerator::AdvanceStep(const ModulationSourceData* data, int voice,
                                        RhythmicStepGeneratorSubRateParams* params)
{
    PreAdvanceStep(params);
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.AdvanceStep(data, voice, params); });
}

void RhythmicStepGenerator::PreAdvanceStep(RhythmicStepGeneratorSubRateParams*) {}

void RhythmicStepGenerator::ForcePostAdvanceStep(const ModulationSourceData* data, int voice,
                                                 RhythmicStepGeneratorSubRateParams* params)
{
    mTimingLane.PostRSGAdvanceStep(data, voice, params);
}

void RhythmicStepGenerator::ProcessSubRate(const ModulationSourceData* data, int voice,
                                           RhythmicStepGeneratorSubRateParams* params)
{
    if(mValueLanes.IsAnySlotPaused())
        return;
    mTimingLane.ProcessSubRate(data, voice, params);
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.ProcessSubRate(data, voice, params); });
}

int RhythmicStepGenerator::GetStepPulseWidth(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams*)
{
    if(FindLane(LaneTypeGate) == nullptr)
        return 100;
    // The gate lane's own pulse width of the step is asked here once the gate lane exists.
    return 100;
}

void RhythmicStepGenerator::OnPulseWidthElapsed(const ModulationSourceData* data, int voice,
                                                RhythmicStepGeneratorSubRateParams* params)
{
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.OnPulseWidthElapsed(data, voice, params); });
}

void RhythmicStepGenerator::DurationExpirationReset(const ModulationSourceData* data, int voice,
                                                    RhythmicStepGeneratorSubRateParams* params)
{
    if(mUseMaster.GetRawValue() == 0)
        return;
    params->timing.stepRemaining = 0.0;
    PreAdvanceStep(params);
    params->timing.position.initialised = false;
    mTimingLane.GetStepList().Start(data, voice, params);
    Start(data, voice, params, true);
}

void RhythmicStepGenerator::SilenceForDelayedStart(RhythmicStepGeneratorSubRateParams*)
{
    // Only a sample lane has an output to silence; without one there is nothing to do.
    if(FindLane(LaneTypeSample) == nullptr)
        return;
}

void RhythmicStepGenerator::OnStepGenModeChanged(int mode)
{
    UpdateMasterControlEnables(mode);
    mTimingLane.OnStepGenModeChanged(mode);
}

void RhythmicStepGenerator::UpdateMasterControlEnables(int mode)
{
    const bool tempo = mode == TimingLane::ModeTempo;
    mMasterControl.GetMasterDurationTime().SetEnabled(!tempo);
    mMasterControl.GetMasterDurationNote().SetEnabled(tempo);
    mMasterControl.GetMasterDurationNoteMultiplier().SetEnabled(tempo);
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
