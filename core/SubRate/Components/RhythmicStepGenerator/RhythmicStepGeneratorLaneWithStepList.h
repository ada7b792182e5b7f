#pragma once
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"

namespace Orvane
{
/** A lane with its step list, "Step List" (its second child): StepList is a group of at most 64 steps that is also a
    SequenceControlledStepList, built from its name; LaneMessage is the message the concrete lane stores itself
    as. The step list is tied to the lane's sequence control both ways.

    Threads: as RhythmicStepGeneratorLaneBase. */
template <class StepList, class LaneMessage>
class RhythmicStepGeneratorLaneWithStepList : public RhythmicStepGeneratorLaneBase
{
public:
    using StepListType = StepList;

    RhythmicStepGeneratorLaneWithStepList(const char* name, int laneIndex, bool loopOnly)
        : RhythmicStepGeneratorLaneBase(name, laneIndex, loopOnly)
    {
        Object* child = &mStepList;
        AddChildObjects(&child, 1, -1);
        AssociateStepList();
    }
    ~RhythmicStepGeneratorLaneWithStepList() override
    {
        PrepareForDestruction();
        mSequenceControl.AssociateStepList(nullptr);
    }

    Object* GetStepListGroup() const override { return const_cast<StepList*>(&mStepList); }
    SequenceControlledStepList* GetSequenceControlledStepList() const override
    {
        return const_cast<StepList*>(&mStepList);
    }
    SequenceControlledStepList* GetSequenceControlledStepList() override { return &mStepList; }
    int GetNumSteps() const override { return mStepList.GetNumChildObjects(); }

    StepList& GetStepList() { return mStepList; }
    const StepList& GetStepList() const { return mStepList; }

protected:
    /** Ties the step list and the sequence control together again (after the steps were recalled). */
    void AssociateStepList()
    {
        mSequenceControl.AssociateStepList(&mStepList);
        mStepList.SetSequenceControl(&mSequenceControl);
    }

    StepList mStepList{"Step List"};
};
} // namespace Orvane
