/*
 * Runs a step generator with one timing lane and several value lanes for each voice of a
 * four-voice block. The vector tick either triggers a voice, which prepares and then starts its
 * lanes, or passes an already triggered voice to the per-voice tick, where the timing lane goes
 * before the value lanes. Settings live in the child objects, while positions and timing live in
 * the params block handed to each call. The lanes share one master sequence control owned here, so
 * a lane created later must be given the pointer as well. Recall rebuilds the slots and hands that
 * pointer out again.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "Object/Context.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/JorvLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"

#include <algorithm>

namespace Orvane
{
// Members are built in declaration order, so the timing lane receives this before mValueLanes
// exists; its constructor must not reach for the value lanes.
RhythmicStepGenerator::RhythmicStepGenerator(const char* name, ServerObject* owner, int subRateModulo,
                                             bool offerTriggerAtNoteOn, bool hasTrigger, bool loopOnly)
    : ModulatorWithTriggerBase(name, owner, subRateModulo, offerTriggerAtNoteOn, hasTrigger), mLoopOnly(loopOnly),
      mMasterControl("Master Control", loopOnly), mTimingLane(this, loopOnly), mValueLanes("Value Lanes", loopOnly)
{
    RegisterParameter(mUseMaster, "Use Master", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    Object* children[] = {&mMasterControl, &mTimingLane, &mValueLanes};
    AddChildObjects(children, 3, -1);
    // The lanes get a pointer into mMasterControl. It is declared ahead of mTimingLane and
    // mValueLanes and is therefore destroyed after them, so keep that order.
    SequenceControl* master = &mMasterControl.GetSequenceControl();
    mTimingLane.SetMasterSequenceControl(master);
    for(int i = 0; i < mValueLanes.GetNumChildObjects(); ++i)
        if(DynamicRhythmicStepGeneratorLane* slot = mValueLanes.GetSlot(i); slot->IsActive())
            slot->GetDynamicObject()->SetMasterSequenceControl(master);
    // The same two steps as OnStepGenModeChanged, so that the enabled settings agree with the
    // timing lane's initial mode from the start.
    UpdateMasterControlEnables(mTimingLane.GetModeValue());
    mTimingLane.OnStepGenModeChanged(mTimingLane.GetModeValue());
}

RhythmicStepGenerator::~RhythmicStepGenerator()
{
    // The parameters and lanes still exist while this body runs; they are destroyed only after it
    // returns.
    PrepareForDestruction();
}

DynamicRhythmicStepGeneratorLane* RhythmicStepGenerator::AddLane(RhythmicStepGeneratorLaneType type)
{
    if(type < LaneTypeSample || type > LaneTypeFixedModStepSequencer)
        return nullptr;
    // The count before the creation is the index of the appended slot: with two slots present, the
    // new one is at index 2.
    const int index = mValueLanes.GetNumChildObjects();
    if(mValueLanes.CreateChildObjectsAt(-1, 1, Internal) != 1)
        return nullptr;
    DynamicRhythmicStepGeneratorLane* slot = mValueLanes.GetSlot(index);
    // The pause spans both steps, so the sub-rate thread does not meet the new lane before it has
    // its master sequence control.
    slot->PauseSubrateWhileRunningTask(
        [&]
        {
            slot->GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(type), Internal);
            // Fetched only after the type is set, because the type decides which lane object the
            // slot holds. Without an object the hand-over is skipped and the slot is still
            // returned.
            if(RhythmicStepGeneratorLaneBase* lane = slot->GetDynamicObject())
                lane->SetMasterSequenceControl(&mMasterControl.GetSequenceControl());
        });
    return slot;
}

RhythmicStepGeneratorLaneBase* RhythmicStepGenerator::FindLane(RhythmicStepGeneratorLaneType type)
{
    // The search is written once, in the const version; the cast only gives back the mutability
    // this non-const generator already has.
    return const_cast<RhythmicStepGeneratorLaneBase*>(FindConstLane(type));
}

const RhythmicStepGeneratorLaneBase* RhythmicStepGenerator::FindConstLane(RhythmicStepGeneratorLaneType type) const
{
    // Goes by slot order, not execution order, and does not ask whether the slot is active. With
    // gate slots at 1 and 4, the lane of slot 1 is returned.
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
    // Start compares this pointer to tell whether a master state belongs to the same generator.
    static_cast<RhythmicStepGeneratorSubRateParams*>(block)->generator = this;
    return block;
}

void RhythmicStepGenerator::ReleaseModulatorSubRateParams(ModulatorBaseSubRateParams* params)
{
    // Only the map entries are handed back; the memory of the state is not freed here.
    ReturnStepListMapEntries(static_cast<RhythmicStepGeneratorSubRateParams*>(params));
}

int RhythmicStepGenerator::AdvanceStepMasterSeqControl(const ModulationSourceData* data, int voice,
                                                       RhythmicStepGeneratorSubRateParams* params, bool& takeMasterStep)
{
    LaneSequencePositionData* position = params->GetLanePosition(RhythmicStepGeneratorSubRateParams::kMasterLaneIndex);
    mMasterControl.GetSequenceControl().GetNextStepIndex(data, voice, params, position, nullptr);
    takeMasterStep = false;
    // The sequence control works on the position itself, so the step is read from there after the
    // call.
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
    // The base is told of every child's change, "Use Master" included.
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
    // The bound is inclusive, so the position at kTimingLaneIndex is cleared along with those
    // below it.
    if(reset)
        for(int laneIndex = 0; laneIndex <= RhythmicStepGeneratorSubRateParams::kTimingLaneIndex; ++laneIndex)
            params->GetLanePosition(laneIndex)->initialised = false;
    // A state follows its master only without a reset, and only if the master is another state of
    // this generator that has started. It must also have another voice id or follow a master
    // itself. For example, id 7 following a started master with id 5 continues from it, whereas id
    // 5 following id 5 takes the full start below unless that master has its own master.
    const RhythmicStepGeneratorSubRateParams* masterState = params->masterState;
    if(!reset && masterState != nullptr && masterState != params && masterState->generator == this &&
       masterState->started && (masterState->voiceId != params->voiceId || masterState->masterState != nullptr))
    {
        // The copy comes first, so that each SlaveStart finds the master's values already in
        // params. The timing lane gets no start call on this path; its state has to come from the
        // copy.
        params->MasterToSlaveCopy();
        ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.SlaveStart(data, voice, params); });
        params->started = true;
        return;
    }
    SequenceControl& master = mMasterControl.GetSequenceControl();
    // The master position is filled in before any lane starts, so a lane that reads it sees this
    // start and not the previous one.
    LaneSequencePositionData* position = params->GetLanePosition(RhythmicStepGeneratorSubRateParams::kMasterLaneIndex);
    position->step = master.GetStartStepIndex(data, voice, params);
    position->loopsRemaining = master.GetLoopsRemainingForVoice(data, voice);
    position->running = true;
    // The value lanes start before the timing lane.
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.Start(data, voice, params, reset); });
    mTimingLane.Start(data, voice, params, reset);
    // Set last on both paths; from here on another state may continue from this one, since the
    // test above requires the flag.
    params->started = true;
}

void RhythmicStepGenerator::PreStartPrep(const ModulationSourceData* data, int voice,
                                         RhythmicStepGeneratorSubRateParams* params)
{
    // The master comes first and the timing lane goes before the value lanes, the reverse of the
    // order in Start. Trigger runs this ahead of Start.
    mMasterControl.GetSequenceControl().PreStartPrep(data, voice, params);
    mTimingLane.PreStartPrep(data, voice, params);
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.PreStartPrep(data, voice, params); });
}

void RhythmicStepGenerator::AdvanceStep(const ModulationSourceData* data, int voice,
                                        RhythmicStepGeneratorSubRateParams* params)
{
    // The hook runs before any value lane moves. Neither the timing lane nor the master position
    // is advanced in this function.
    PreAdvanceStep(params);
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.AdvanceStep(data, voice, params); });
}

// An empty default for derived generators to override; it is called from both AdvanceStep and
// DurationExpirationReset.
void RhythmicStepGenerator::PreAdvanceStep(RhythmicStepGeneratorSubRateParams*) {}

void RhythmicStepGenerator::ForcePostAdvanceStep(const ModulationSourceData* data, int voice,
                                                 RhythmicStepGeneratorSubRateParams* params)
{
    mTimingLane.PostRSGAdvanceStep(data, voice, params);
}

void RhythmicStepGenerator::ProcessSubRate(const ModulationSourceData* data, int voice,
                                           RhythmicStepGeneratorSubRateParams* params)
{
    // The whole tick is dropped, timing lane included, so that the timing does not run ahead of
    // the value lanes while a lane is being replaced.
    if(mValueLanes.IsAnySlotPaused())
        return;
    // The timing lane decides when steps change, so it goes first and the value lanes work with
    // the outcome in the same tick.
    mTimingLane.ProcessSubRate(data, voice, params);
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.ProcessSubRate(data, voice, params); });
}

void RhythmicStepGenerator::ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* block,
                                           IntVectorBase activeMask)
{
    auto* params = static_cast<RhythmicStepGeneratorSubRateParams*>(block);
    // Written on every tick, so it holds the block's current address even if the block has moved
    // since the last one.
    params->self = params;
    const ModulatorTrigger* trigger = GetTrigger();
    // The four voices share one params block, and a zero mask element skips its voice: a mask of
    // -1, 0, -1, 0 handles voices 0 and 2.
    for(int voice = 0; voice < 4; ++voice)
    {
        if(activeMask[voice] == 0)
            continue;
        // A voice that triggers is only started in this tick; its first per-voice tick comes with
        // the next call. A running voice whose trigger fires again takes this branch and starts
        // anew. Without a trigger object, only voices already flagged as triggered are processed.
        if(trigger != nullptr && trigger->ProcessSubRateShouldTrigger(data, &params->trigger, voice))
            Trigger(data, params, voice);
        else if(params->trigger.triggered[voice] != 0)
            ProcessSubRate(data, voice, params);
    }
}

void RhythmicStepGenerator::Trigger(const ModulationSourceData* data, RhythmicStepGeneratorSubRateParams* params,
                                    int voice)
{
    // A non-zero element is what lets later ticks through to the per-voice path.
    params->trigger.triggered.SetLane(voice, -1);
    PreStartPrep(data, voice, params);
    // Passing false for reset allows a state with a started master to continue from it.
    Start(data, voice, params, false);
}

void RhythmicStepGenerator::GoToStep(const ModulationSourceData* data, int voice,
                                     RhythmicStepGeneratorSubRateParams* params, int step)
{
    ForEachActiveLane([&](RhythmicStepGeneratorLaneBase& lane) { lane.GoToStep(data, voice, params, step); });
    // The value lanes have already moved, so they stand at the new step when the timing lane
    // handles its change. OnStepChanged must follow the step list's move for the same reason.
    mTimingLane.GetStepList().GoToStep(data, voice, params, step);
    mTimingLane.OnStepChanged(data, voice, params);
}

void RhythmicStepGenerator::Store(VelkProtocolMessage::RhythmicStepGenerator& message) const
{
    mUseMaster.StoreParameter(message.mutable_use_master());
    mMasterControl.Store(*message.mutable_master_control());
    mTimingLane.Store(*message.mutable_timing_lane());
    // Every slot is written, active or not, so entry i of the message belongs to slot i when it is
    // recalled.
    for(int i = 0; i < mValueLanes.GetNumChildObjects(); ++i)
        mValueLanes.GetSlot(i)->Store(*message.add_value_lanes());
    // Without a trigger the field stays unset, which Recall takes as a sign to leave the trigger
    // alone.
    if(const ModulatorTrigger* trigger = GetTrigger())
        trigger->Store(*message.mutable_trigger());
}

void RhythmicStepGenerator::Recall(const VelkProtocolMessage::RhythmicStepGenerator& message)
{
    // The slots and steps are replaced as a whole: the generator's slot keeps the sub-rate thread away meanwhile.
    PauseSubrateWhileRunningTask(
        [&]
        {
            mUseMaster.RecallParameter(message.use_master());
            mMasterControl.Recall(message.master_control());
            mTimingLane.Recall(message.timing_lane());
            // The old slots go first, so the creation below starts from an empty list and slot
            // indexes match message indexes.
            if(const int count = mValueLanes.GetNumChildObjects(); count > 0)
                mValueLanes.DeleteChildObjects(0, count, Internal);
            // Entries beyond the slot limit are dropped: with a limit of six, a message with eight
            // lanes yields the first six.
            if(message.value_lanes_size() > 0)
                mValueLanes.CreateChildObjectsAt(
                    -1, std::min(message.value_lanes_size(), RhythmicStepGeneratorLaneList::kMaxNumSlots), Internal);
            // Bounded by the slots that were really created, which cannot outnumber the message's
            // entries, so index i stays in range even if fewer were made.
            for(int i = 0; i < mValueLanes.GetNumChildObjects(); ++i)
                mValueLanes.GetSlot(i)->Recall(message.value_lanes(i));
            // ForEachActiveLane walks this order, so it has to be rebuilt once the recalled slots
            // have their types.
            mValueLanes.UpdateActiveValueLaneExecutionOrderList();
            if(&message != &VelkProtocolMessage::RhythmicStepGenerator::default_instance() && message.has_trigger())
                if(ModulatorTrigger* trigger = GetTrigger())
                    trigger->Recall(message.trigger());
            // Must follow the recall of the timing lane, because the recalled mode decides which
            // duration settings are enabled.
            OnStepGenModeChanged(mTimingLane.GetModeValue());
            SequenceControl* master = &mMasterControl.GetSequenceControl();
            mTimingLane.SetMasterSequenceControl(master);
            // The recalled slots are new and have not yet been given the master sequence control.
            for(int i = 0; i < mValueLanes.GetNumChildObjects(); ++i)
                if(DynamicRhythmicStepGeneratorLane* slot = mValueLanes.GetSlot(i); slot->IsActive())
                    slot->GetDynamicObject()->SetMasterSequenceControl(master);
        });
}

bool RhythmicStepGenerator::ReadFromBuffer(const std::string& buffer)
{
    try
    {
        // Parsing into a local message comes first, so a failed parse returns before any
        // notification is sent or smoother cancelled.
        VelkProtocolMessage::RhythmicStepGenerator message;
        if(!message.ParseFromString(buffer))
            return false;
        NotifyObjectRecallStarted();
        // Smoothing still under way is cancelled ahead of the recall, so that it does not carry on
        // over the recalled values.
        CancelSmoothersForDescendants(GetContext(), false);
        Recall(message);
        NotifyObjectRecallCompleted();
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool RhythmicStepGenerator::WriteToBuffer(std::string* buffer) const
{
    VelkProtocolMessage::RhythmicStepGenerator message;
    Store(message);
    // The null test comes first and short-circuits, so a null buffer gives false without
    // serializing.
    return buffer != nullptr && message.SerializeToString(buffer);
}

int RhythmicStepGenerator::GetStepPulseWidth(const ModulationSourceData* data, int voice,
                                             RhythmicStepGeneratorSubRateParams* params)
{
    // A slot of type 8 always holds a gate lane.
    if(RhythmicStepGeneratorLaneBase* gate = FindLane(LaneTypeGate))
        return static_cast<PulseWidthLane*>(gate)->GetStepPulseWidth(data, voice, params);
    // With no gate lane, the gate stays open for the whole step.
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
    // With "Use Master" off, the end of the master duration changes nothing here.
    if(mUseMaster.GetRawValue() == 0)
        return;
    params->timing.stepRemaining = 0.0;
    PreAdvanceStep(params);
    // Cleared before the step list starts, so that the list does not carry on from its old
    // position.
    params->timing.position.initialised = false;
    mTimingLane.GetStepList().Start(data, voice, params);
    // Passing true for reset clears the lane positions and bypasses the branch that copies from a
    // master, so a following state also goes back to start steps.
    Start(data, voice, params, true);
}

void RhythmicStepGenerator::SilenceForDelayedStart(RhythmicStepGeneratorSubRateParams* params)
{
    // A slot of type 3 always holds a sample lane.
    if(RhythmicStepGeneratorLaneBase* sample = FindLane(LaneTypeSample))
        static_cast<JorvLane*>(sample)->SilenceVoices(params);
}

void RhythmicStepGenerator::OnStepGenModeChanged(int mode)
{
    UpdateMasterControlEnables(mode);
    mTimingLane.OnStepGenModeChanged(mode);
}

void RhythmicStepGenerator::UpdateMasterControlEnables(int mode)
{
    const bool tempo = mode == TimingLane::ModeTempo;
    // Both groups are set on every call, so nothing enabled for an earlier mode lingers after a
    // change.
    mMasterControl.GetMasterDurationTime().SetEnabled(!tempo);
    mMasterControl.GetMasterDurationNote().SetEnabled(tempo);
    mMasterControl.GetMasterDurationNoteMultiplier().SetEnabled(tempo);
}

float RhythmicStepGenerator::GetMaxTimingStepSizeSeconds() const
{
    // Equal to the maximum in GetStepTimeParameterDescriptor; change the two together.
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
    // Built on the first call and kept until the program ends, so pointers to it stay valid. At
    // 750 units per second, the maximum of ten seconds is 7500 units.
    static const RhythmicStepGeneratorDurationParameterDescriptor descriptor("RSG Step Time", 0.0f, 10.0f, 0.0f, 10.0f,
                                                                             0.001f, 750.0f, true);
    return descriptor;
}

bool RhythmicStepGenerator::GetMasterStartStepIndex(int&, const ModulationSourceData*, int,
                                                    RhythmicStepGeneratorSubRateParams*, bool)
{
    // The step argument is left unwritten, so a caller may use it only when an override returns
    // true.
    return false;
}

void RhythmicStepGenerator::ReturnStepListMapEntries(RhythmicStepGeneratorSubRateParams* params) const
{
    Context* context = GetContext();
    // Without a context there is no pool to reach, and the entries stay in params.
    if(params == nullptr || context == nullptr)
        return;
    params->ReturnStepListMapEntries(context->GetStepListMapPool());
}
} // namespace Orvane
