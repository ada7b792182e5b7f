/*
 * Drives a step sequence lane by hand: the tests call start, tick, step change and gate end
 * themselves, so the order of the calls is the order of events and no timing lane has to run.
 * Steps, modulation source, random words and shape value are set first, the lane then writes into
 * the generator state it shares with the fixture, and the outputs are read back from there. Output
 * 0 carries the current value and output 1 what output 0 held before its last change. The later
 * tests leave the processing and check storing, recalling and defaults.
 */
#include "StepLaneTestSupport.h"

#include "SubRate/Components/Modulator/EngineRandom.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include <gtest/gtest.h>

#include <cmath>

namespace StepSeqLaneTest
{
using Orvane::StepSeqLane;
using Orvane::StepSeqStep;

// Binds the lane operations to voice 0 and to the state and source data of the base class, so a
// test reads as a list of events. The index 0 in Output and Jump picks that same voice's entry.
class StepSeqFixture : public StepLaneTest::LaneInSlot<StepSeqLane>
{
public:
    StepSeqFixture() : LaneInSlot(Orvane::LaneTypeStepSequencer) {}

    /** One step per value, all in mode. */
    void SetSteps(std::initializer_list<int> values, int mode = StepSeqStep::ValueModeContinuous)
    {
        // AddSteps appends while the loop below writes from step 0, so this suits a lane that has
        // no steps yet. A second call would overwrite the first steps and leave the new ones
        // unset.
        AddSteps(static_cast<int>(values.size()));
        int i = 0;
        for(const int value : values)
        {
            Set(Step(i).GetStepValueParameter(), value);
            // The increment belongs in this last use of i, so that value and mode go to the same
            // step.
            Set(Step(i++).GetValueModeParameter(), mode);
        }
    }
    float Output(int output = 0) const { return state.outputs[output].value[0]; }
    float Jump(int output = 0) const { return state.outputs[output].second[0]; }
    void Start() { GetLane().Start(&data, 0, &state, false); }
    void Tick() { GetLane().ProcessSubRate(&data, 0, &state); }
    void Advance() { GetLane().AdvanceStep(&data, 0, &state); }
    void GateEnds() { GetLane().OnPulseWidthElapsed(&data, 0, &state); }
};

TEST(StepSeqLane, PlainStepGivesItsValueDuringTheStepAndZeroAfterItsGate)
{
    StepSeqFixture f;
    EXPECT_EQ(f.GetLane().GetLaneTypeName(), "Step Sequence Lane ");
    EXPECT_EQ(f.Slot().GetMutableChildObject("Name")->GetValue().ToString(), "Step Sequence Lane 1");
    f.SetSteps({100, 50});
    // A leftover that is not 0, so that the 0 expected after Start proves the start writes this
    // field.
    f.state.outputs[0].second.SetLane(0, 0.3f);
    f.Start();
    EXPECT_EQ(f.Output(), 1.0f);
    EXPECT_EQ(f.Jump(), 0.0f);
    for(int tick = 0; tick < 3; ++tick)
    {
        f.Tick();
        EXPECT_EQ(f.Output(), 1.0f);
    }
    // The end of the gate does not move the position: the ticks after it still belong to step 0
    // but must not bring its value back.
    f.GateEnds();
    EXPECT_EQ(f.Output(), 0.0f);
    for(int tick = 0; tick < 3; ++tick)
    {
        f.Tick();
        EXPECT_EQ(f.Output(), 0.0f) << "the output stays 0 until the next step";
    }
    f.Advance();
    EXPECT_EQ(f.Output(), 0.5f);
    f.Tick();
    EXPECT_EQ(f.Output(), 0.5f);
}

TEST(StepSeqLane, OutputOneHoldsOutputZeroFromBeforeEachChange)
{
    StepSeqFixture f;
    f.SetSteps({100, -50});
    f.Start();
    // The change first copies output 0, still 1.0 from step 0, to output 1 and then writes -50 %
    // as -0.5. The gate end below does the same with -0.5 and 0.
    f.Advance();
    EXPECT_EQ(f.Output(1), 1.0f);
    EXPECT_EQ(f.Output(), -0.5f);
    f.Tick(); // a tick is no change
    EXPECT_EQ(f.Output(1), 1.0f);
    f.GateEnds();
    EXPECT_EQ(f.Output(1), -0.5f);
    EXPECT_EQ(f.Output(), 0.0f);
}

TEST(StepSeqLane, ValueModesFollowHoldOrScaleTheModulatedValue)
{
    StepSeqFixture f;
    f.SetSteps({-50}, StepSeqStep::ValueModeSampleHold);
    f.Modulate(f.Step(0).GetStepValueParameter(), 100);
    f.Start();
    EXPECT_FLOAT_EQ(f.Output(), -0.5f);
    f.tree.patch.laneSource.Set(0.25f);
    f.Tick();
    EXPECT_FLOAT_EQ(f.Output(), -0.5f) << "sample and hold keeps the value of the step's start";

    // The mode is changed in the middle of the step, without a new start, and the next tick
    // already goes by it.
    f.Set(f.Step(0).GetValueModeParameter(), StepSeqStep::ValueModeContinuous);
    f.Tick();
    // Kept as measured, because the last check needs the modulated value as the base for the
    // random factor.
    const float moved = f.Output();
    EXPECT_GT(moved, -0.5f) << "plain follows the modulation";

    // The random modes keep the factor drawn at the step's start and follow the value's modulation.
    f.tree.patch.laneSource.Set(0.0f);
    f.Set(f.Step(0).GetValueModeParameter(), StepSeqStep::ValueModeRandom);
    f.state.randomState[0] = 1;
    f.state.randomState[1] = 7;
    // Called directly to draw a new factor while the position stays on step 0; a plain tick would
    // not draw.
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    const uint32_t drawn = Orvane::EngineRandom::Next(1u);
    // The word is read as signed and divided by 2^31, which gives a factor from -1 to 1:
    // 0x40000000 would give 0.5 and 0x80000000 gives -1.
    const float factor = static_cast<float>(static_cast<int32_t>(drawn)) / 2147483648.0f;
    EXPECT_EQ(f.state.randomState[0], drawn);
    EXPECT_EQ(f.state.randomState[1], 7u) << "only the first random word moves";
    EXPECT_FLOAT_EQ(f.Output(), -0.5f * factor);
    f.tree.patch.laneSource.Set(0.25f);
    f.Tick();
    EXPECT_FLOAT_EQ(f.Output(), moved * factor);
}

TEST(StepSeqLane, UnipolarRandomKeepsTheValuesSignAndBipolarRandomGivesBoth)
{
    StepSeqFixture f;
    f.SetSteps({-50}, StepSeqStep::ValueModeRandomUnipolar);
    f.state.randomState[0] = 12345;
    int positive = 0;
    int negative = 0;
    for(int draw = 0; draw < 64; ++draw)
    {
        // The random word is not reset between the rounds, so each draw continues from the one
        // before and the loop sees 64 successive factors.
        f.GetLane().OnStepChanged(&f.data, 0, &f.state);
        EXPECT_LE(f.Output(), 0.0f);
        EXPECT_GE(f.Output(), -0.5f);
    }
    f.Set(f.Step(0).GetValueModeParameter(), StepSeqStep::ValueModeRandom);
    for(int draw = 0; draw < 64; ++draw)
    {
        f.GetLane().OnStepChanged(&f.data, 0, &f.state);
        EXPECT_LE(std::abs(f.Output()), 0.5f);
        // The comparison adds 0 or 1; an output of exactly 0 counts for neither sign.
        positive += f.Output() > 0.0f;
        negative += f.Output() < 0.0f;
    }
    EXPECT_GT(positive, 0);
    EXPECT_GT(negative, 0);

    // The unipolar factor from a known word: n x 2^-32 + 0.5.
    f.Set(f.Step(0).GetValueModeParameter(), StepSeqStep::ValueModeRandomUnipolar);
    f.state.randomState[0] = 1;
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    // Read as signed, n lies between -2^31 and 2^31, so n x 2^-32 lies between -0.5 and 0.5 and
    // adding 0.5 gives a factor from 0 to 1. The sign of the step's value therefore survives.
    const float n = static_cast<float>(static_cast<int32_t>(Orvane::EngineRandom::Next(1u)));
    EXPECT_FLOAT_EQ(f.Output(), -0.5f * (n / 4294967296.0f + 0.5f));
}

TEST(StepSeqLane, UseShapeScalesByTheShapeValue)
{
    StepSeqFixture f;
    f.SetSteps({80});
    f.Set(f.GetLane().GetUseShape(), 1);
    f.state.shapeValue = 0.25f;
    f.Start();
    EXPECT_FLOAT_EQ(f.Output(), 0.2f);
    // Changed after the start to show that the shape is read again at the tick: 0.8 x 0.25 = 0.2
    // becomes 0.8 x 0.5 = 0.4.
    f.state.shapeValue = 0.5f;
    f.Tick();
    EXPECT_FLOAT_EQ(f.Output(), 0.4f);
}

TEST(StepSeqLane, StepPastTheEndGivesZeroEveryTickAndLeavesTheOutputAtTheChange)
{
    StepSeqFixture f;
    f.SetSteps({100, 100});
    f.state.lanePositions[0].step = 5;
    // Two different marks: had the change copied output 0 to output 1 before finding that step 5
    // does not exist, output 1 would read 0.7 instead of 0.3.
    f.state.outputs[0].value.SetLane(0, 0.7f);
    f.state.outputs[1].value.SetLane(0, 0.3f);
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    EXPECT_EQ(f.Output(), 0.7f);
    EXPECT_EQ(f.Output(1), 0.3f);
    f.Tick();
    EXPECT_EQ(f.Output(), 0.0f);
}

TEST(StepSeqStep, StoresTheValueModeIndexAndRecallsAbsentFieldsAsStated)
{
    StepSeqFixture f;
    f.SetSteps({30});
    StepSeqStep& step = f.Step(0);
    f.Set(step.GetValueModeParameter(), StepSeqStep::ValueModeRandomUnipolar);
    f.Set(step.GetProbabilityParameter(), 40);
    f.Set(step.GetStepTransitionType(), 2);
    VelkProtocolMessage::StepSeqStep stored;
    step.Store(stored);
    EXPECT_EQ(stored.value_mode(), 2) << "\"Value * Random +\" is written as its index";
    EXPECT_EQ(stored.value_signed_percent().value(), 30.0f);
    EXPECT_EQ(stored.step_transition_type().value(), VelkProtocolMessage::STEP_TRANSITION_TYPE_EXP);

    // A second lane receives the message, with a value and mode that differ from the stored ones,
    // so nothing can pass by being left over.
    StepSeqFixture g;
    g.SetSteps({100});
    StepSeqStep& copy = g.Step(0);
    copy.Recall(stored);
    EXPECT_EQ(copy.GetValueMode(), StepSeqStep::ValueModeRandomUnipolar);
    EXPECT_EQ(g.Get(copy.GetStepValueParameter()), 30);
    EXPECT_EQ(g.Get(copy.GetProbabilityParameter()), 40);
    EXPECT_EQ(g.Get(copy.GetStepTransitionType()), 2);

    // Absent probability and transition keep theirs; an absent value is 0; a mode outside the table is clipped;
    // a transition that names none reads as "Step".
    VelkProtocolMessage::StepSeqStep sparse;
    sparse.set_value_mode(static_cast<VelkProtocolMessage::StepSeqStep::ValueMode>(7));
    copy.Recall(sparse);
    // An absent value is not the same as the default: it reads as 0, whereas RecallDefaultSettings
    // gives 100.
    EXPECT_EQ(g.Get(copy.GetStepValueParameter()), 0);
    EXPECT_EQ(copy.GetValueMode(), StepSeqStep::ValueModeSampleHold);
    EXPECT_EQ(g.Get(copy.GetProbabilityParameter()), 40);
    EXPECT_EQ(g.Get(copy.GetStepTransitionType()), 2);
    // A field that is present with an unknown number resets the transition to 0, unlike the absent
    // field above, which kept 2.
    sparse.mutable_step_transition_type()->set_value(9);
    copy.Recall(sparse);
    EXPECT_EQ(g.Get(copy.GetStepTransitionType()), 0);

    // The default instance sets value and mode only.
    copy.Recall(VelkProtocolMessage::StepSeqStep::default_instance());
    EXPECT_EQ(copy.GetValueMode(), 0);
    EXPECT_EQ(g.Get(copy.GetProbabilityParameter()), 40);

    // The descriptor's own storage form maps the modes through its table.
    EXPECT_EQ(StepSeqStep::sValueModeDescriptor.ConvertValueToStorage(Orvane::ParameterValue::Int32(2)).GetInt32(),
              VelkProtocolMessage::StepSeqStep::VALUE_MODE_RANDOM_UNIPOLAR);
}

TEST(StepSeqStep, RecallDefaultSettingsRestoresValueModeTransitionAndProbabilityWithoutModulations)
{
    StepSeqFixture f;
    f.SetSteps({-20}, StepSeqStep::ValueModeSampleHold);
    StepSeqStep& step = f.Step(0);
    f.Set(step.GetStepTransitionType(), 3);
    f.Set(step.GetProbabilityParameter(), 10);
    // The routings are child objects of the parameters, so restoring the numbers alone would leave
    // them in place; the child counts at the end check that they are gone.
    f.Modulate(step.GetStepValueParameter(), 50);
    f.Modulate(step.GetProbabilityParameter(), 50);
    EXPECT_TRUE(step.RecallDefaultSettings());
    EXPECT_EQ(f.Get(step.GetStepValueParameter()), 100);
    EXPECT_EQ(step.GetValueMode(), 0);
    EXPECT_EQ(f.Get(step.GetStepTransitionType()), 0);
    EXPECT_EQ(f.Get(step.GetProbabilityParameter()), 100);
    EXPECT_EQ(step.GetStepValueParameter().GetNumChildObjects(), 0);
    EXPECT_EQ(step.GetProbabilityParameter().GetNumChildObjects(), 0);
}

TEST(StepSeqLane, SlotStoresAndRecallsTheLaneWithAtMost64Steps)
{
    StepSeqFixture f;
    f.SetSteps({10, -20});
    f.Set(f.GetLane().GetUseShape(), 1);
    VelkProtocolMessage::RhythmicStepGeneratorLane stored;
    f.Slot().Store(stored);
    ASSERT_EQ(stored.lane_case(), VelkProtocolMessage::RhythmicStepGeneratorLane::kStepSeq);
    EXPECT_TRUE(stored.step_seq().use_shape().value());
    ASSERT_EQ(stored.step_seq().steps_size(), 2);
    EXPECT_EQ(stored.step_seq().steps(1).value_signed_percent().value(), -20.0f);

    // Starts as another lane type, so the recall has to replace the slot's lane object and not
    // just fill it. The lane is fetched after the recall for that reason.
    StepLaneTest::LaneInSlot<Orvane::VolumeLane> other(Orvane::LaneTypeVolume);
    other.Slot().Recall(stored);
    EXPECT_EQ(other.Slot().GetDynamicObjectTypeValue(), Orvane::LaneTypeStepSequencer);
    auto& recalled = dynamic_cast<StepSeqLane&>(*other.Slot().GetDynamicObject());
    EXPECT_EQ(recalled.GetNumSteps(), 2);
    EXPECT_EQ(other.Get(recalled.GetUseShape()), 1);
    EXPECT_EQ(other.Get(recalled.GetStepList().GetChild(1)->GetStepValueParameter()), -20);
    // The sequence control must refer to the list of the newly made lane, or stepping would work
    // on other steps.
    EXPECT_EQ(recalled.GetSequenceControl().GetStepList(), &recalled.GetStepList());

    VelkProtocolMessage::StepSeqLane many;
    for(int i = 0; i < 70; ++i)
        many.add_steps()->mutable_value_signed_percent()->set_value(static_cast<float>(i));
    // Each value equals its index, so 63 in the last step shows that the first 64 were kept in
    // order and the other six dropped.
    recalled.Recall(many);
    EXPECT_EQ(recalled.GetNumSteps(), 64);
    EXPECT_EQ(other.Get(recalled.GetStepList().GetChild(63)->GetStepValueParameter()), 63);
    recalled.Recall(VelkProtocolMessage::StepSeqLane::default_instance());
    EXPECT_EQ(recalled.GetNumSteps(), 0);
    EXPECT_EQ(other.Get(recalled.GetUseShape()), 0);
}
} // namespace StepSeqLaneTest
