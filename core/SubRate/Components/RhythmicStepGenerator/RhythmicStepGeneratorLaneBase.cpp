/*
 * Gives a lane its default behaviour: note-on preparation goes to the sequence control, while
 * starting, stepping, jumping and resetting go to the step list that the virtual
 * GetSequenceControlledStepList returns. After the list has moved, OnStepChanged runs, so a
 * derived lane can react to the new step in one place. The base returns no list, so for it these
 * operations come down to the OnStepChanged call.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

namespace Orvane
{
// Indexed by RhythmicStepGeneratorLaneType, so the order must match the enum: entry 5 is "Step
// Sequencer" for LaneTypeStepSequencer. A type added to the enum without a text here would leave a
// null pointer at the end.
const char* const RhythmicStepGeneratorLaneTypeNames[kNumRhythmicStepGeneratorLaneTypes] = {
    "Off",       "QM7",    "VT8",  "Sample", "Pitch",           "Step Sequencer",
    "Vector EG", "Volume", "Gate", "Shape",  "Fixed Mod Pitch", "Fixed Mod Step Sequencer",
};

RhythmicStepGeneratorLaneBase::RhythmicStepGeneratorLaneBase(const char* name, int laneIndex, bool loopOnly)
    : ServerObject(name), mSequenceControl("Sequence Control", laneIndex, false, loopOnly)
{
    Object* child = &mSequenceControl;
    // Added in the base constructor, so the sequence control precedes the children that derived
    // constructors add; that is why a step list comes second.
    AddChildObjects(&child, 1, -1);
}

RhythmicStepGeneratorLaneBase::~RhythmicStepGeneratorLaneBase()
{
    // Runs while mSequenceControl still exists, since members are destroyed after this body. For a
    // lane with a step list it is a repeat call, as the derived destructor has already made one.
    PrepareForDestruction();
}

std::string RhythmicStepGeneratorLaneBase::GetLaneTypeName() const
{
    return {};
}

void RhythmicStepGeneratorLaneBase::PreStartPrep(const ModulationSourceData* data, int voice,
                                                 RhythmicStepGeneratorSubRateParams* params)
{
    mSequenceControl.PreStartPrep(data, voice, params);
}

void RhythmicStepGeneratorLaneBase::Start(const ModulationSourceData* data, int voice,
                                          RhythmicStepGeneratorSubRateParams* params, bool)
{
    // The list moves first, so that OnStepChanged runs with the list already on its new step. The
    // unnamed bool has no effect here.
    if(SequenceControlledStepList* list = GetSequenceControlledStepList())
        list->Start(data, voice, params);
    OnStepChanged(data, voice, params);
}

void RhythmicStepGeneratorLaneBase::SlaveStart(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams*) {}

void RhythmicStepGeneratorLaneBase::Stop() {}

void RhythmicStepGeneratorLaneBase::AdvanceStep(const ModulationSourceData* data, int voice,
                                                RhythmicStepGeneratorSubRateParams* params)
{
    if(SequenceControlledStepList* list = GetSequenceControlledStepList())
        list->GetNextNonSkippableStep(data, voice, params);
    OnStepChanged(data, voice, params);
}

void RhythmicStepGeneratorLaneBase::GoToStep(const ModulationSourceData* data, int voice,
                                             RhythmicStepGeneratorSubRateParams* params, int step)
{
    if(SequenceControlledStepList* list = GetSequenceControlledStepList())
        list->GoToStep(data, voice, params, step);
    OnStepChanged(data, voice, params);
}

void RhythmicStepGeneratorLaneBase::ResetSequence(const ModulationSourceData* data, int voice,
                                                  RhythmicStepGeneratorSubRateParams* params)
{
    if(SequenceControlledStepList* list = GetSequenceControlledStepList())
        list->ResetSequence(data, voice, params);
    OnStepChanged(data, voice, params);
}

void RhythmicStepGeneratorLaneBase::OnPulseWidthElapsed(const ModulationSourceData*, int,
                                                        RhythmicStepGeneratorSubRateParams*)
{
}

void RhythmicStepGeneratorLaneBase::ProcessSubRate(const ModulationSourceData*, int,
                                                   RhythmicStepGeneratorSubRateParams*)
{
}

void RhythmicStepGeneratorLaneBase::OnStepChanged(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams*)
{
}

void RhythmicStepGeneratorLaneBase::UseMasterSequenceControl(bool useMaster)
{
    mSequenceControl.RaiseResetFlag();
    if(SequenceControlledStepList* list = GetSequenceControlledStepList())
        list->UseMasterSequenceControl(useMaster);
}

Object* RhythmicStepGeneratorLaneBase::GetStepListGroup() const
{
    return nullptr;
}

SequenceControlledStepList* RhythmicStepGeneratorLaneBase::GetSequenceControlledStepList() const
{
    return nullptr;
}

SequenceControlledStepList* RhythmicStepGeneratorLaneBase::GetSequenceControlledStepList()
{
    // The cast selects the const overload; without it this function would call itself without end.
    // A lane that overrides just the const version is thus served through both.
    return static_cast<const RhythmicStepGeneratorLaneBase*>(this)->GetSequenceControlledStepList();
}

int RhythmicStepGeneratorLaneBase::GetNumSteps() const
{
    return 0;
}

void RhythmicStepGeneratorLaneBase::SetMasterSequenceControl(SequenceControl* control)
{
    // Without a list the pointer is dropped, not kept for later.
    if(SequenceControlledStepList* list = GetSequenceControlledStepList())
        list->SetMasterSequenceControl(control);
}

bool RhythmicStepGeneratorLaneBase::CurrentStepIsARest(const ModulationSourceData*, int,
                                                       RhythmicStepGeneratorSubRateParams*)
{
    return false;
}
} // namespace Orvane
