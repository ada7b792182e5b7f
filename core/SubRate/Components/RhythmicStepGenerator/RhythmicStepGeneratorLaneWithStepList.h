#pragma once
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"

#include <algorithm>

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

    /** Replaces every step with one per stored step (at most the list's limit), each recalled in order, then ties
        the list to the sequence control again. */
    template <class StepMessages>
    void RecallSteps(const StepMessages& steps)
    {
        if(const int count = mStepList.GetNumChildObjects(); count > 0)
            mStepList.DeleteChildObjects(0, count, Internal);
        if(const int wanted = std::min(static_cast<int>(steps.size()), mStepList.GetMaxNumObjects()); wanted > 0)
            mStepList.CreateChildObjectsAt(-1, wanted, Internal);
        for(int i = 0; i < mStepList.GetNumChildObjects(); ++i)
            mStepList.GetChild(i)->Recall(steps.Get(i));
        AssociateStepList();
    }

    StepList mStepList{"Step List"};
};
} // namespace Orvane
