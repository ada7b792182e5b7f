#pragma once
#include "StepListTestSupport.h"

#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/SampleSequencer/SampleSeqVoiceAmpSubRateParams.h"
#include "SubRate/Modulation/Modulation.h"
#include "TestProgramPatch.h"
#include "Voice/Program.h"

#include <initializer_list>

/** A lane of one type in slot 0 of a generator in the kit's test tree, with a generator state of the kit's lane 0
    voice whose current step voice is the kit's lane 1 voice, sounding in a test patch that hands out an amplifier
    state. The tests set the timing levels of the state by hand and call the lane operations directly. */
namespace StepLaneTest
{
/** Decides the start step through the master, at a step the test sets. */
class MasterStartGenerator : public StepListTest::TestGenerator
{
public:
    using TestGenerator::TestGenerator;
    bool GetMasterStartStepIndex(int& step, const Orvane::ModulationSourceData*, int,
                                 Orvane::RhythmicStepGeneratorSubRateParams*, bool) override
    {
        if(decides)
            step = masterStep;
        return decides;
    }
    int masterStep = 9;
    bool decides = true;
};

template <class Lane>
class LaneInSlot
{
public:
    static constexpr unsigned kEveryTypeOnce[12] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    static constexpr int kStepVoiceLane = 1;

    explicit LaneInSlot(int type)
    {
        Orvane::Object* child = &generator;
        tree.patch.AddChildObjects(&child, 1, -1);
        generator.GetValueLanes().SetAllowedLanes(kEveryTypeOnce);
        generator.GetValueLanes().CreateChildObjectsAt(-1, 1, Orvane::Object::Internal);
        Slot().GetMutableChildObject("Type")->SetValue(Orvane::ParameterValue::Int32(type), Orvane::Object::Internal);
        patch.blocks.sampleSeqVoiceAmpSubRateParams = &amplifier;
        data.initialStates[kStepVoiceLane].mPatch = &patch;
        state.stepVoices[0] = &data.GetVoice(kStepVoiceLane);
    }
    ~LaneInSlot() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    Orvane::DynamicRhythmicStepGeneratorLane& Slot() { return *generator.GetValueLanes().GetSlot(0); }
    Lane& GetLane() { return dynamic_cast<Lane&>(*Slot().GetDynamicObject()); }

    /** count new steps, the sequence ending at the last. */
    void AddSteps(int count)
    {
        GetLane().GetStepList().CreateChildObjectsAt(-1, count, Orvane::Object::Internal);
        Set(GetLane().GetSequenceControl().GetEndStep(), GetLane().GetNumSteps() - 1);
    }
    auto& Step(int index) { return *GetLane().GetStepList().GetChild(index); }

    static void Set(Orvane::Object& parameter, int value)
    {
        parameter.SetValue(Orvane::ParameterValue::Int32(value), Orvane::Object::Internal);
    }
    static int Get(Orvane::Object& parameter) { return parameter.GetValue().GetInt32(); }

    /** A routing from the kit's lane source onto the parameter, with the intensity given; the tests move the
        modulation through tree.patch.laneSource. */
    static void Modulate(Orvane::IntParameter& parameter, int intensity)
    {
        parameter.CreateChildObjectsAt(-1, 1, Orvane::Object::Internal);
        auto& routing =
            dynamic_cast<Orvane::Modulation&>(*parameter.GetMutableChildObject(parameter.GetNumChildObjects() - 1));
        routing.GetSourceSelector().SetValue(Orvane::ParameterValue::Int32(EngineTestKit::TestPatch::kLaneSourceId),
                                             Orvane::Object::Internal);
        routing.GetIntensity().SetValue(Orvane::ParameterValue::Int32(intensity), Orvane::Object::Internal);
    }

    Orvane::RhythmicStepGeneratorSubRateParams* State() { return &state; }
    int Position() const { return state.lanePositions[0].step; }

    EngineTestKit::TestTree tree;
    StepListTest::TestGenerator generator{&tree.patch};
    EngineTestKit::TestProgramPatchVoiceModel model;
    Orvane::Program program{&tree.context};
    EngineTestKit::TestProgramPatch& patch = static_cast<EngineTestKit::TestProgramPatch&>(*program.AddPatch(model));
    Orvane::SampleSeqVoiceAmpSubRateParams amplifier;
    EngineTestKit::TestSourceData data;
    Orvane::RhythmicStepGeneratorSubRateParams& state = data.BuildStepGeneratorState(0, generator);
};
} // namespace StepLaneTest
