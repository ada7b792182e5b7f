#pragma once
#include "EngineTestKit/EngineTestKit.h"
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

#include <deque>
#include <vector>

/** A small step, a step list of them and a generator of either kind, for testing the stepping of the rhythmic step
    generator without its lanes. */
namespace StepListTest
{
/** A step that stores only its probability. */
class TestStep
    : public Orvane::StorableServerObject<VelkProtocolMessage::TimingStep, Orvane::RhythmicStepGeneratorStepBase, false>
{
public:
    using StorableServerObject::StorableServerObject;
    void Store(VelkProtocolMessage::TimingStep& message) const override
    {
        GetProbabilityParameter().StoreParameter(message.mutable_probability_unsigned_percent());
    }
    void Recall(const VelkProtocolMessage::TimingStep& message) override
    {
        GetProbabilityParameter().RecallParameter(message.probability_unsigned_percent());
    }
};

class TestStepList : public Orvane::DynamicSizeObjectGroup<TestStep, 64>, public Orvane::SequenceControlledStepList
{
public:
    TestStepList() : DynamicSizeObjectGroup("Steps") {}
    Orvane::Object* GetDynamicSizedGroupObject() const override { return const_cast<TestStepList*>(this); }
};

class TestGenerator : public Orvane::RhythmicStepGenerator
{
public:
    explicit TestGenerator(Orvane::ServerObject* owner) : RhythmicStepGenerator("", owner, 1, false, true, false) {}
    const char* GetModulatorTypeName() const override { return "Test Generator"; }
    int GetDatabaseType() const override { return 10; }
    int GetRSGType() const override { return rsgType; }

    int rsgType = kRSGTypeStepSequencer;
};

/** A generator, a sequence control of lane 0 and its step list in the kit's test tree, with states built in
    buffers of the common modulator slot's size. */
class StepListFixture
{
public:
    StepListFixture()
    {
        Orvane::Object* children[] = {&generator, &control, &list};
        tree.patch.AddChildObjects(children, 3, -1);
        control.AssociateStepList(&list);
        list.SetSequenceControl(&control);
    }
    ~StepListFixture()
    {
        if(const int count = tree.patch.GetNumChildObjects(); count > 0)
            tree.patch.RemoveChildObject(0, count, false);
    }

    Orvane::RhythmicStepGeneratorSubRateParams* NewState(uint32_t seed = 1)
    {
        buffers.emplace_back();
        auto* state = static_cast<Orvane::RhythmicStepGeneratorSubRateParams*>(
            generator.CreateModulatorSubRateParams(buffers.back().bytes));
        state->randomState[0] = seed;
        return state;
    }

    void Set(Orvane::Object& parameter, int value, Orvane::Object::ChangeType kind = Orvane::Object::Internal)
    {
        parameter.SetValue(Orvane::ParameterValue::Int32(value), kind);
    }
    int Get(Orvane::Object& parameter) { return parameter.GetValue().GetInt32(); }

    /** n steps; start and end step at the ends, loop start..loop end, repeat count and loop type. */
    void Setup(int n, int loopStart, int loopEnd, int repeats, int loopType)
    {
        list.CreateChildObjectsAt(-1, n, Orvane::Object::Internal);
        Set(control.GetEndStep(), n - 1);
        Set(control.GetStartStep(), 0);
        Set(control.GetLoopEndStep(), loopEnd);
        Set(control.GetLoopStartStep(), loopStart);
        Set(control.GetLoopRepeatCount(), repeats);
        Set(control.GetLoopType(), loopType);
    }

    /** The steps a voice plays: the start, then one per advance. */
    std::vector<int> Walk(Orvane::RhythmicStepGeneratorSubRateParams* state, int count, int voice = 0)
    {
        std::vector<int> steps{list.Start(nullptr, voice, state)};
        while(static_cast<int>(steps.size()) < count)
            steps.push_back(list.GetNextNonSkippableStep(nullptr, voice, state));
        return steps;
    }

    Orvane::RhythmicStepGeneratorStepListMapPool& Pool() { return tree.context.GetStepListMapPool(); }

    struct alignas(16) Buffer
    {
        unsigned char bytes[Orvane::DynamicCommonModulator::kSubRateParamsBufferSize];
    };

    EngineTestKit::TestTree tree;
    TestGenerator generator{&tree.patch};
    Orvane::SequenceControl control{"Sequence Control", 0, false, false};
    TestStepList list;
    std::deque<Buffer> buffers; // states keep their address
};
} // namespace StepListTest
