/*
 * Checks how a vector-EG lane turns the X and Y positions of its steps into four outputs: X, -X, Y
 * and -Y, each divided by 127. The position moves in a straight line from one step to the next as
 * the gate progresses, and controllers 16 and 17 shift it within -127 to 127. The glide,
 * controller and jump tests place steps through the fixture, call Start, then tick, advance or
 * jump and read the outputs from the voice's state. That state also carries the current step, the
 * look-ahead step and the stored start point, so each call builds on the one before. Other tests
 * cover initial values, creation in a slot, and storing and recalling through a message.
 */
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "EngineTestKit/EngineTestKit.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"

#include <gtest/gtest.h>

#include <array>

namespace VectorEGLaneTest
{
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::VectorEGLane;
using Orvane::VectorEGStep;

/** A vector envelope in the kit's test tree with its vector-EG lane, a state of voice 0 built for it and both
    vector controllers centred. */
class VectorLaneFixture
{
public:
    VectorLaneFixture()
    {
        Object* child = &envelope;
        tree.patch.AddChildObjects(&child, 1, -1);
        // At 64 a controller adds no shift, so a test that leaves both alone sees the plain step
        // positions.
        data.SetController(16, 64.0);
        data.SetController(17, 64.0);
    }
    // The envelope is declared after the tree and so is destroyed before it. Taking it out here
    // keeps the patch from referring to an envelope that is already gone.
    ~VectorLaneFixture() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    // Looked up again on each call rather than kept, so a test that recalls a message into the
    // slot still reaches the lane that is there now.
    VectorEGLane& Lane() { return dynamic_cast<VectorEGLane&>(*envelope.FindLane(Orvane::LaneTypeVectorEG)); }
    VectorEGStep& Step(int index) { return *Lane().GetStepList().GetChild(index); }
    void SetStep(int index, int x, int y)
    {
        Step(index).GetX().SetValue(ParameterValue::Int32(x), Object::Internal);
        Step(index).GetY().SetValue(ParameterValue::Int32(y), Object::Internal);
    }
    Orvane::LaneSequencePositionData& Position() { return *state.GetLanePosition(Lane().GetLaneIndex()); }

    void Start() { Lane().Start(&data, 0, &state, false); }
    // The lane takes the gate progress from the state's timing, not from an argument. The value
    // stays there after the tick, and a later GoToStep works from it.
    void Tick(float gateProgress)
    {
        state.timing.gateProgress = gateProgress;
        Lane().ProcessSubRate(&data, 0, &state);
    }
    // The order is X, -X, Y, -Y on a scale of -1 to 1, so the position (127, -127) reads {1, -1,
    // -1, 1}.
    std::array<float, 4> Outputs() const
    {
        return {state.outputs[0].value[0], state.outputs[1].value[0], state.outputs[2].value[0],
                state.outputs[3].value[0]};
    }
    std::array<float, 4> Jumps() const
    {
        return {state.outputs[0].second[0], state.outputs[1].second[0], state.outputs[2].second[0],
                state.outputs[3].second[0]};
    }

    // The order of these members matters: the envelope is built on the tree's patch, the data on
    // its context, and the state reference comes from the data and needs the finished envelope.
    EngineTestKit::TestTree tree;
    Orvane::ClassicVectorEG envelope{&tree.patch, 1, false};
    EngineTestKit::TestSourceData data{&tree.context};
    Orvane::RhythmicStepGeneratorSubRateParams& state = data.BuildStepGeneratorState(0, envelope);
};

// Compares with a tolerance because fractions of 127 have no exact float value. The index in the
// message tells which axis and sign went wrong.
void ExpectOutputs(const std::array<float, 4>& actual, const std::array<float, 4>& expected)
{
    for(size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "output " << i;
}

TEST(VectorEGLane, ASlotOfTypeVectorEGHoldsANewLaneWithFiveStepsAtTheOrigin)
{
    EngineTestKit::TestTree tree;
    Orvane::RhythmicStepGeneratorLaneList lanes("Value Lanes", false);
    Object* child = &lanes;
    tree.patch.AddChildObjects(&child, 1, -1);
    const unsigned maxima[12] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    lanes.SetAllowedLanes(maxima);
    lanes.CreateChildObjectsAt(-1, 1, Object::Internal);
    Orvane::DynamicRhythmicStepGeneratorLane& slot = *lanes.GetSlot(0);
    slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(Orvane::LaneTypeVectorEG), Object::Internal);

    auto* lane = dynamic_cast<VectorEGLane*>(slot.GetDynamicObject());
    ASSERT_NE(lane, nullptr);
    EXPECT_EQ(lane->GetLaneTypeName(), "Vector EG Lane ");
    // The slot appends the number straight to the lane type name, which is why that name ends in a
    // space.
    EXPECT_EQ(slot.GetMutableChildObject("Name")->GetValue().ToString(), "Vector EG Lane 1");
    ASSERT_EQ(lane->GetNumSteps(), 5);
    for(int i = 0; i < 5; ++i)
    {
        VectorEGStep& step = *lane->GetStepList().GetChild(i);
        EXPECT_EQ(step.GetName(), std::to_string(i));
        EXPECT_EQ(step.GetX().GetRawValue(), 0);
        EXPECT_EQ(step.GetY().GetRawValue(), 0);
        EXPECT_EQ(step.GetProbabilityParameter().GetRawValue(), 100);
    }
    EXPECT_EQ(lane->GetSequenceControl().GetStepList(), &lane->GetStepList());

    const Orvane::VectorEGPositionParameterDescriptor& position = VectorEGStep::VectorEGPositionParamDesc;
    EXPECT_EQ(position.GetMinValue(), -127);
    EXPECT_EQ(position.GetMaxValue(), 127);
    EXPECT_EQ(position.ConvertValueToText(ParameterValue::Int32(5)), "+5");
    EXPECT_EQ(position.ConvertValueToText(ParameterValue::Int32(-5)), "-5");
    EXPECT_EQ(position.ConvertValueToText(ParameterValue::Int32(0)), "0");
    EXPECT_TRUE(position.CanModulate());
    EXPECT_TRUE(position.ShouldSmooth());
    EXPECT_EQ(position.GetCoarseChangeMultiplier(), 10);
    // The lane list is a local that dies before the tree, so it has to leave the patch first.
    tree.patch.RemoveChildObject(0, 1, false);
}

TEST(VectorEGLane, GlidesTowardTheLookAheadStepAlongTheGateAndHoldsAfterIt)
{
    VectorLaneFixture f;
    f.SetStep(1, 127, -127);
    f.Start();
    EXPECT_EQ(f.Position().step, 0);
    EXPECT_EQ(f.Position().lookAheadStep, 1);
    ExpectOutputs(f.Outputs(), {0.0f, 0.0f, 0.0f, 0.0f});

    f.Tick(0.5f);
    // Halfway from (0, 0) to (127, -127) is (63.5, -63.5), which divides to 0.5 and -0.5.
    ExpectOutputs(f.Outputs(), {0.5f, -0.5f, -0.5f, 0.5f});
    ExpectOutputs(f.Jumps(), {0.0f, 0.0f, 0.0f, 0.0f});
    f.Tick(1.0f);
    ExpectOutputs(f.Outputs(), {1.0f, -1.0f, -1.0f, 1.0f});
    // Once the pulse width has elapsed, further ticks must leave the outputs at the position
    // reached.
    f.Lane().OnPulseWidthElapsed(&f.data, 0, &f.state);
    f.Tick(1.0f);
    ExpectOutputs(f.Outputs(), {1.0f, -1.0f, -1.0f, 1.0f});

    // Step 1 starts at its own position and glides toward step 2.
    f.SetStep(2, -127, 0);
    // The gate progress is still 1 from the last tick, yet the advance writes the position of step
    // 1 and not the far end of the new glide.
    f.Lane().AdvanceStep(&f.data, 0, &f.state);
    EXPECT_EQ(f.Position().lookAheadStep, 2);
    ExpectOutputs(f.Outputs(), {1.0f, -1.0f, -1.0f, 1.0f});
    f.Tick(0.25f);
    // A quarter of the way from (127, -127) to (-127, 0): X is 127 - 63.5 = 63.5 and Y is -127 +
    // 31.75 = -95.25, giving 0.5 and -0.75.
    ExpectOutputs(f.Outputs(), {0.5f, -0.5f, -0.75f, 0.75f});
}

TEST(VectorEGLane, ControllersSixteenAndSeventeenShiftTheAxesWithinTheLimits)
{
    // The expected values fit a shift of (value - 64) * 127 / 63, held at -127 or above. 95.5
    // gives 31.5 * 127 / 63 = 63.5, while 1 gives exactly -127 and 0 would fall just below it, so
    // both act alike. The sum is limited as well: 100 + 127 ends at 127, and 27 - 127 gives -100.
    const struct
    {
        const char* name;
        int controller;
        double value;
        int stepX;
        std::array<float, 4> outputs;
    } cases[] = {
        {"X at 100 with controller 16 at 127 is limited", 16, 127.0, 100, {1.0f, -1.0f, 0.0f, 0.0f}},
        {"controller 16 at 127 alone gives X 127", 16, 127.0, 0, {1.0f, -1.0f, 0.0f, 0.0f}},
        {"controller 16 at 0 shifts X by -127", 16, 0.0, 27, {-100.0f / 127.0f, 100.0f / 127.0f, 0.0f, 0.0f}},
        {"controller 16 at 1 shifts X by -127", 16, 1.0, 27, {-100.0f / 127.0f, 100.0f / 127.0f, 0.0f, 0.0f}},
        {"controller 17 at 0 shifts Y by -127", 17, 0.0, 0, {0.0f, 0.0f, -1.0f, 1.0f}},
        {"controller 17 at 95.5 shifts Y by 63.5", 17, 95.5, 0, {0.0f, 0.0f, 0.5f, -0.5f}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VectorLaneFixture f;
        f.SetStep(0, c.stepX, 0);
        // Both ends of the glide share one position, so the tick at half gate must repeat the
        // outputs of Start and only the controller can move them.
        f.SetStep(1, c.stepX, 0);
        f.data.SetController(c.controller, c.value);
        f.Start();
        ExpectOutputs(f.Outputs(), c.outputs);
        f.Tick(0.5f);
        ExpectOutputs(f.Outputs(), c.outputs);
    }
}

TEST(VectorEGLane, WithoutALookAheadStepTheOutputsFollowTheControllersAlone)
{
    VectorLaneFixture f;
    f.SetStep(0, 50, 50);
    f.Start();
    f.Position().lookAheadStep = 7; // no such step
    f.data.SetController(16, 127.0);
    f.data.SetController(17, 0.0);
    f.Tick(0.5f);
    // The (50, 50) of step 0 takes no part. The shifts alone give (127, -127), and centring both
    // controllers afterwards gives zero.
    ExpectOutputs(f.Outputs(), {1.0f, -1.0f, -1.0f, 1.0f});
    f.data.SetController(16, 64.0);
    f.data.SetController(17, 64.0);
    f.Tick(0.75f);
    ExpectOutputs(f.Outputs(), {0.0f, 0.0f, 0.0f, 0.0f});
}

TEST(VectorEGLane, AJumpToTheLastStepGlidesFromThePointReachedAndAnyOtherIsTakenAtOnce)
{
    VectorLaneFixture f;
    f.SetStep(1, 100, 50);
    f.SetStep(4, -100, 125);
    f.Start();
    f.Tick(0.5f);
    const std::array<float, 4> before = f.Outputs();

    // The jump uses the progress of 0.5 left by the tick: halfway from (0, 0) to (100, 50) is (50,
    // 25), which becomes the start of the new glide. Step 4 is both current step and look-ahead
    // step, so the glide ends on its own position.
    f.Lane().GoToStep(&f.data, 0, &f.state, 4);
    EXPECT_EQ(f.state.startX, 50);
    EXPECT_EQ(f.state.startY, 25);
    EXPECT_EQ(f.Position().step, 4);
    EXPECT_EQ(f.Position().lookAheadStep, 4);
    // An exact comparison is right here, since untouched outputs keep the very same floats.
    EXPECT_EQ(f.Outputs(), before) << "the jump itself writes nothing";
    f.Tick(0.0f);
    ExpectOutputs(f.Outputs(), {50.0f / 127.0f, -50.0f / 127.0f, 25.0f / 127.0f, -25.0f / 127.0f});
    f.Tick(0.5f);
    // Halfway from the stored start (50, 25) to (-100, 125) is (-25, 75).
    ExpectOutputs(f.Outputs(), {-25.0f / 127.0f, 25.0f / 127.0f, 75.0f / 127.0f, -75.0f / 127.0f});
    f.Tick(1.0f);
    ExpectOutputs(f.Outputs(), {-100.0f / 127.0f, 100.0f / 127.0f, 125.0f / 127.0f, -125.0f / 127.0f});

    // The point reached is cut toward zero to whole positions.
    VectorLaneFixture g;
    g.SetStep(1, 101, -51);
    g.Start();
    // Set without a tick, which shows that the jump works out the point from the progress itself
    // and not from earlier outputs. 50.5 becomes 50 and -25.5 becomes -25, where rounding down
    // would give -26.
    g.state.timing.gateProgress = 0.5f;
    g.Lane().GoToStep(&g.data, 0, &g.state, 4);
    EXPECT_EQ(g.state.startX, 50);
    EXPECT_EQ(g.state.startY, -25);

    // Any other step: its position at once, gliding toward the step after it.
    VectorLaneFixture h;
    h.SetStep(2, -127, 127);
    h.SetStep(3, 127, 127);
    h.Start();
    h.Tick(0.5f);
    // The progress is still 0.5 from the tick, but this kind of jump ignores it and writes the
    // position of step 2 unblended.
    h.Lane().GoToStep(&h.data, 0, &h.state, 2);
    EXPECT_EQ(h.Position().step, 2);
    EXPECT_EQ(h.Position().lookAheadStep, 3);
    ExpectOutputs(h.Outputs(), {-1.0f, 1.0f, 1.0f, -1.0f});
    h.Tick(0.5f);
    ExpectOutputs(h.Outputs(), {0.0f, 0.0f, 1.0f, -1.0f});
}

TEST(VectorEGLane, InitialValuesComeFromTheVoicesStartStep)
{
    VectorLaneFixture f;
    f.SetStep(2, 127, -127);
    f.Lane().GetSequenceControl().GetStartStep().SetValue(ParameterValue::Int32(2), Object::Internal);
    // Set to a recognisable value beforehand, to show that applying initial values leaves the
    // look-ahead step alone.
    f.Position().lookAheadStep = 3;
    f.data.SetController(17, 127.0);
    f.Lane().ApplyInitialVectorEGValues(&f.data.GetVoice(0), &f.state);
    EXPECT_EQ(f.state.startX, 127);
    EXPECT_EQ(f.state.startY, -127);
    // The stored start point stays unshifted at (127, -127). Only the outputs include controller
    // 17, whose +127 brings Y to 0.
    ExpectOutputs(f.Outputs(), {1.0f, -1.0f, 0.0f, 0.0f});
    EXPECT_EQ(f.Position().lookAheadStep, 3);

    // An empty lane changes nothing.
    f.Lane().GetStepList().DeleteChildObjects(0, 5, Object::Internal);
    // A marker value: it would be overwritten if the call stored a start point despite having no
    // step to read.
    f.state.startX = 9;
    f.Lane().ApplyInitialVectorEGValues(&f.data.GetVoice(0), &f.state);
    EXPECT_EQ(f.state.startX, 9);
}

TEST(VectorEGLane, SlotStoresAndRecallsTheStepsAndMissingFieldsRecallAsZero)
{
    VectorLaneFixture f;
    f.SetStep(3, -90, 45);
    f.Step(3).GetProbabilityParameter().SetValue(ParameterValue::Int32(40), Object::Internal);
    Orvane::DynamicRhythmicStepGeneratorLane& slot = *f.envelope.GetValueLanes().GetSlot(0);
    VelkProtocolMessage::RhythmicStepGeneratorLane message;
    slot.Store(message);
    ASSERT_TRUE(message.has_vector_eg());
    const VelkProtocolMessage::VectorEGLane& stored = message.vector_eg();
    ASSERT_EQ(stored.steps_size(), 5);
    EXPECT_EQ(stored.steps(3).x_position().value(), -90);
    EXPECT_EQ(stored.steps(3).y_position().value(), 45);
    EXPECT_FLOAT_EQ(stored.steps(3).probability_unsigned_percent().value(), 40.0f);
    // Works on a copy, because the message itself is recalled further down with its steps intact.
    VelkProtocolMessage::VectorEGLane withoutSteps = stored;
    withoutSteps.clear_steps();
    EXPECT_EQ(withoutSteps.ByteSizeLong(), 0u) << "only the steps are written";

    // Into another envelope: seven steps, the last with no fields at all.
    VectorLaneFixture g;
    auto& steps = *message.mutable_vector_eg()->mutable_steps();
    steps.Add()->mutable_x_position()->set_value(12);
    // An added step without fields differs from one holding zeros: its positions recall as 0, but
    // its probability keeps the 100 of a new step.
    steps.Add();
    g.envelope.GetValueLanes().GetSlot(0)->Recall(message);
    ASSERT_EQ(g.Lane().GetNumSteps(), 7);
    EXPECT_EQ(g.Step(3).GetX().GetRawValue(), -90);
    EXPECT_EQ(g.Step(3).GetY().GetRawValue(), 45);
    EXPECT_EQ(g.Step(3).GetProbabilityParameter().GetRawValue(), 40);
    EXPECT_EQ(g.Step(5).GetX().GetRawValue(), 12);
    EXPECT_EQ(g.Step(6).GetX().GetRawValue(), 0);
    EXPECT_EQ(g.Step(6).GetProbabilityParameter().GetRawValue(), 100) << "no probability field: it stays";
    EXPECT_EQ(g.Lane().GetSequenceControl().GetStepList(), &g.Lane().GetStepList());

    // More than 64 steps recall as 64; an empty lane message as no steps.
    for(int i = 0; i < 60; ++i)
        steps.Add();
    // The message now holds 7 + 60 = 67 steps, three over the limit.
    g.envelope.GetValueLanes().GetSlot(0)->Recall(message);
    EXPECT_EQ(g.Lane().GetNumSteps(), 64);
    // Clear empties the lane message but leaves the field present in its parent, so the recall
    // still selects the vector-EG type, now with no steps.
    message.mutable_vector_eg()->Clear();
    g.envelope.GetValueLanes().GetSlot(0)->Recall(message);
    EXPECT_EQ(g.Lane().GetNumSteps(), 0);
    EXPECT_EQ(g.envelope.GetValueLanes().GetSlot(0)->GetDynamicObjectTypeValue(), Orvane::LaneTypeVectorEG);
}
} // namespace VectorEGLaneTest
