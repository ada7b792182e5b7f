/*
 * Checks how a shape lane turns the current step and its progress into the shape value of the
 * sub-rate state, and how shape steps are stored, recalled and reset. Tests fill a lane through a
 * fixture, let Start, OnStepChanged or ApplyInitialShapeLaneOffset set up the step, then tick the
 * lane with chosen progress values. The two paths differ: a step change writes the start phase and
 * the value at phase 0, while a tick reads the curve from the start phase on. Both add the offset
 * to the row's sample before multiplying by the level. The last tests look at the table rows and
 * the stored messages directly.
 */
#include "StepLaneTestSupport.h"

#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ShapeLaneTest
{
using Orvane::ShapeLane;
using Orvane::ShapeStep;
using Orvane::ShapeTables;

// Holds a shape lane in a slot, with the data and state its calls take. Tests build a new one each
// time, so no step, progress or shape value carries over between them.
class ShapeFixture : public StepLaneTest::LaneInSlot<ShapeLane>
{
public:
    ShapeFixture() : LaneInSlot(Orvane::LaneTypeShape) {}

    /** One step: shape, offset and level (hundredths), start phase; scaled by the gate as given. */
    ShapeStep& AddStep(int shape, int offset, int level, int phase, bool scaleByGate = false)
    {
        // The new step is taken from the end of the lane, so repeated calls fill steps 0, 1, 2 in
        // call order.
        AddSteps(1);
        ShapeStep& step = Step(GetLane().GetNumSteps() - 1);
        Set(step.GetShapeParameter(), shape);
        Set(step.GetOffsetParameter(), offset);
        Set(step.GetLevelParameter(), level);
        Set(step.GetStartPhaseParameter(), phase);
        Set(step.GetScaleByGateParameter(), scaleByGate ? 1 : 0);
        return step;
    }
    /** The shape value of a tick at the given step and gate progress. */
    float Tick(float stepProgress, float gateProgress = 0.0f)
    {
        // Both progress values are written before the lane runs, since the step's gate flag
        // decides which of them drives the curve. They stay in the state afterwards, so a call
        // that omits gateProgress sets it back to 0.
        state.timing.stepProgress = stepProgress;
        state.timing.gateProgress = gateProgress;
        GetLane().ProcessSubRate(&data, 0, &state);
        return state.shapeValue;
    }
};

// Reads the static table through ShapeLane itself, so expected samples need no lane or step. Valid
// phases are 0 to 359.
const float* Row(int shape)
{
    return ShapeLane::sShapeTables.GetRow(shape);
}

TEST(ShapeLane, OffsetAndLevelMoveAndScaleTheCurve)
{
    struct Case
    {
        const char* name;
        int offset;
        int level;
        float expected;
    };
    // The expected value is (sample + offset) * level, with a sample of 1 at every phase used. The
    // last case tells the order apart: (1 + 0.5) * 2 = 3, whereas scaling first would give 1 * 2 +
    // 0.5 = 2.5.
    const Case cases[] = {
        {"plain", 0, 100, 1.0f},
        {"inverted", 0, -100, -1.0f},
        {"offset and doubled", 50, 200, 3.0f},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeFixture f;
        f.AddStep(ShapeTables::kAllOn, c.offset, c.level, 0);
        f.GetLane().Start(&f.data, 0, &f.state, false);
        EXPECT_FLOAT_EQ(f.state.shapeValue, c.expected) << "at the step change";
        EXPECT_FLOAT_EQ(f.Tick(0.6f), c.expected) << "every tick";
    }
}

TEST(ShapeLane, ReadsTheRowFromTheStartPhaseAcrossTheStep)
{
    ShapeFixture f;
    EXPECT_EQ(f.GetLane().GetLaneTypeName(), "Shape Lane ");
    f.AddStep(ShapeTables::kTriangle, 0, 100, 0);
    f.GetLane().Start(&f.data, 0, &f.state, false);
    EXPECT_EQ(f.state.shapeValue, 0.0f) << "the step change takes phase 0";
    // Progress is stretched over 359, the last phase, and not over 360: 0.5 * 359 = 179.5, read
    // halfway between samples 179 and 180. With 360 this would land on the peak and give exactly
    // 1.
    EXPECT_FLOAT_EQ(f.Tick(0.5f), 179.5f / 180.0f);
    // Full progress stops on the row's last sample, 1/180, and does not wrap round to the 0 at
    // phase 0.
    EXPECT_EQ(f.Tick(1.0f), Row(ShapeTables::kTriangle)[359]);
    EXPECT_FLOAT_EQ(f.Tick(1.0f), 1.0f / 180.0f);

    // A negative start phase counts from 360 and wraps past the row's end.
    f.Set(f.Step(0).GetStartPhaseParameter(), -90);
    // The step change carries the edited phase into the state, as -90 + 360 = 270. The ticks below
    // depend on this call having come first.
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    EXPECT_EQ(f.state.shapeStartPhase, 270.0f);
    EXPECT_EQ(f.state.shapeValue, 0.0f) << "the step change takes phase 0 whatever the start phase";
    EXPECT_FLOAT_EQ(f.Tick(0.5f), 89.5f / 180.0f); // d = 179.5 + 270 - 360
    // Progress 0 reads phase 270 itself, on the falling half of the triangle: (360 - 270) / 180 =
    // 0.5.
    EXPECT_FLOAT_EQ(f.Tick(0.0f), 90.0f / 180.0f);
}

TEST(ShapeLane, ScaleByGateEndsTheCurveWithTheGateAndHoldsItsEndValue)
{
    ShapeFixture f;
    f.AddStep(ShapeTables::kTriangle, 0, 100, 0, true);
    f.GetLane().Start(&f.data, 0, &f.state, false);
    // The two progress values differ so that the source shows: gate progress 0.5 gives phase
    // 179.5, while step progress 0.25 would give 89.75 and about half the value.
    EXPECT_FLOAT_EQ(f.Tick(0.25f, 0.5f), 179.5f / 180.0f) << "the gate's progress, not the step's";

    // The tick in which the gate ends: the lane's own value replaces the 0 the gate's end wrote.
    f.GetLane().OnPulseWidthElapsed(&f.data, 0, &f.state);
    EXPECT_EQ(f.state.shapeValue, 0.0f);
    const float end = Row(ShapeTables::kTriangle)[359];
    EXPECT_EQ(f.Tick(0.5f, 1.0f), end);
    // Step progress moves on while gate progress stays at 1, so the curve remains on phase 359 for
    // the rest of the step.
    for(const float stepProgress : {0.6f, 0.8f, 0.99f})
        EXPECT_EQ(f.Tick(stepProgress, 1.0f), end);

    // Without the flag the curve spans the whole step.
    f.Set(f.Step(0).GetScaleByGateParameter(), 0);
    EXPECT_FLOAT_EQ(f.Tick(0.5f, 1.0f), 179.5f / 180.0f);
}

TEST(ShapeLane, SineIsTheOnlyBipolarRow)
{
    ShapeFixture f;
    f.AddStep(ShapeTables::kSine, 0, 100, -90);
    f.GetLane().Start(&f.data, 0, &f.state, false);
    // Start phase -90 becomes 270, where the sine has its minimum, so the negative half has to
    // pass through the lane unclamped.
    EXPECT_FLOAT_EQ(f.Tick(0.0f), -1.0f);
    for(int shape = 0; shape < ShapeTables::kNumShapes; ++shape)
    {
        SCOPED_TRACE(Orvane::ShapeNames[shape]);
        const float* row = Row(shape);
        // Checks every one of the row's samples. The lower bound for the other rows leaves room
        // for tiny negative rounding, while the sine must reach exactly -1.
        const auto [lowest, highest] = std::minmax_element(row, row + ShapeTables::kNumPhases);
        EXPECT_LE(*highest, 1.0f);
        if(shape == ShapeTables::kSine)
            EXPECT_EQ(*lowest, -1.0f);
        else
            EXPECT_GE(*lowest, -0.0001f);
    }
}

TEST(ShapeLane, WithoutAStepTheShapeValueIsOneEveryTickAndAStepChangeLeavesIt)
{
    ShapeFixture f;
    // 0.3 is neither the neutral 1 nor an end value of the rows used here, so an unwanted write by
    // Start or OnStepChanged would show.
    f.state.shapeValue = 0.3f;
    f.GetLane().Start(&f.data, 0, &f.state, false);
    EXPECT_EQ(f.state.shapeValue, 0.3f);
    for(const float progress : {0.0f, 0.5f, 1.0f})
        EXPECT_EQ(f.Tick(progress, progress), 1.0f);

    // The lane now has a step, but only at index 0. Its curve is all 0, so a tick result of 1
    // proves that position 3 is treated as no step and is not pulled back to the last one.
    f.AddStep(ShapeTables::kAllOff, 0, 100, 0);
    f.state.lanePositions[0].step = 3; // past the end
    f.state.shapeValue = 0.3f;
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    EXPECT_EQ(f.state.shapeValue, 0.3f);
    EXPECT_EQ(f.Tick(0.5f), 1.0f);
}

TEST(ShapeLane, AtVoiceStartAMasterStartPastTheLastStepIsPulledBackAndSetsItsShape)
{
    ShapeFixture f;
    f.AddStep(ShapeTables::kAllOn, 0, 100, 0);
    f.AddStep(ShapeTables::kAllOn, 0, 100, 0);
    f.AddStep(ShapeTables::kAllOn, 20, 50, -45);
    StepLaneTest::MasterStartGenerator master(&f.tree.patch);
    Orvane::Voice& voice = f.data.GetVoice(f.kStepVoiceLane);
    // This state belongs to the voice and is separate from the fixture's own f.state. It must
    // exist before the calls below, which find it through the voice.
    Orvane::RhythmicStepGeneratorSubRateParams& state = f.data.BuildStepGeneratorState(f.kStepVoiceLane, master);

    f.GetLane().ApplyInitialShapeLaneOffset(&voice, nullptr);
    // Three steps make index 2 the last one. Its values tell it apart from the others: (1 + 0.2) *
    // 0.5 = 0.6, and a start phase of -45 + 360 = 315.
    EXPECT_EQ(state.lanePositions[0].step, 2);
    EXPECT_FLOAT_EQ(state.shapeValue, 0.6f);
    EXPECT_EQ(state.shapeStartPhase, 315.0f);

    // With the master no longer deciding, the same call must overwrite both the value and the
    // start phase left by the first one. A plain step gives 1 and 0.
    master.decides = false;
    f.GetLane().ApplyInitialShapeLaneOffset(&voice, nullptr);
    EXPECT_EQ(state.shapeValue, 1.0f) << "the lane's own start step";
    EXPECT_EQ(state.shapeStartPhase, 0.0f);

    // A voice without this state has nothing to write to: the call must return normally and leave
    // the first voice's state alone.
    Orvane::Voice stranger; // no sample-sequencer state
    f.GetLane().ApplyInitialShapeLaneOffset(&stranger, nullptr);
    EXPECT_EQ(state.shapeValue, 1.0f);
}

TEST(ShapeTables, ComputedRowsAndTheGivenSamplesOfTheConstantRows)
{
    const float* triangle = Row(ShapeTables::kTriangle);
    EXPECT_EQ(triangle[0], 0.0f);
    EXPECT_EQ(triangle[180], 1.0f);
    // The row falls back towards 0 but does not repeat it at the end: (360 - 359) / 180 = 1/180.
    EXPECT_EQ(triangle[359], 1.0f / 180.0f);
    EXPECT_EQ(Row(3)[0], 1.0f);
    EXPECT_EQ(Row(3)[359], 0.0f);
    EXPECT_EQ(Row(4)[359], 1.0f);
    EXPECT_EQ(Row(ShapeTables::kSine)[90], 1.0f);
    EXPECT_EQ(Row(ShapeTables::kAllOn)[123], 1.0f);
    EXPECT_EQ(Row(ShapeTables::kAllOff)[123], 0.0f);

    struct Samples
    {
        int shape;
        float at[5]; // phases 0, 90, 180, 270 and 359
    };
    // Covers rows 5 to 54 without a gap. Each entry names its row by number, so a change in the
    // table's row order shows up here as wrong samples.
    const Samples given[] = {
        {5, {0.9986f, 0.2057f, 0.0410f, 0.0020f, 0.0000f}},  {6, {0.0008f, 0.0755f, 0.2123f, 0.5043f, 0.9925f}},
        {7, {0.9986f, 0.9887f, 0.8831f, 0.5590f, 0.0070f}},  {8, {0.0236f, 0.7935f, 0.9306f, 0.9786f, 0.0394f}},
        {9, {0.9986f, 0.9557f, 0.2268f, 0.0192f, 0.0000f}},  {10, {0.9986f, 0.5798f, 0.0865f, 0.0054f, 0.0000f}},
        {11, {0.9986f, 0.9986f, 0.9759f, 0.3393f, 0.0032f}}, {12, {0.9986f, 0.9986f, 0.8733f, 0.1530f, 0.0000f}},
        {13, {0.9986f, 0.9986f, 0.5102f, 0.0231f, 0.0000f}}, {14, {0.9986f, 0.9986f, 0.9986f, 0.9427f, 0.0231f}},
        {15, {0.0588f, 0.4999f, 0.4983f, 0.0429f, 0.0000f}}, {16, {0.0243f, 0.9959f, 0.5055f, 0.4994f, 0.0018f}},
        {17, {0.0110f, 0.8008f, 0.6738f, 0.4995f, 0.0020f}}, {18, {0.5103f, 0.4236f, 0.1505f, 0.0514f, 0.0005f}},
        {19, {0.0638f, 0.7091f, 0.3068f, 0.1145f, 0.0012f}}, {20, {0.0241f, 0.9952f, 0.4221f, 0.1147f, 0.0010f}},
        {21, {0.0132f, 0.8030f, 0.9858f, 0.1718f, 0.0011f}}, {22, {0.0000f, 0.0213f, 0.7839f, 0.9986f, 0.0394f}},
        {23, {0.0000f, 0.9701f, 0.9986f, 0.9986f, 0.0394f}}, {24, {0.9986f, 0.2235f, 0.2226f, 0.5668f, 0.1570f}},
        {25, {0.0112f, 0.7708f, 0.9570f, 0.7708f, 0.0112f}}, {26, {0.9986f, 0.9047f, 0.3940f, 0.7397f, 0.0021f}},
        {27, {0.2452f, 0.3065f, 0.1219f, 0.1909f, 0.0017f}}, {28, {0.1238f, 0.3971f, 0.0025f, 0.5023f, 0.0034f}},
        {29, {0.1238f, 0.2588f, 0.0019f, 0.2174f, 0.0013f}}, {30, {0.9986f, 0.1995f, 0.2767f, 0.1820f, 0.0000f}},
        {31, {0.9986f, 0.1989f, 0.3940f, 0.1915f, 0.0017f}}, {32, {0.9986f, 0.2239f, 0.3313f, 0.5418f, 0.0062f}},
        {33, {0.0019f, 0.2118f, 0.0016f, 0.1847f, 0.8099f}}, {34, {0.9975f, 0.8229f, 0.4970f, 0.8035f, 0.0125f}},
        {35, {0.9986f, 0.9604f, 0.2637f, 0.4283f, 0.0000f}}, {36, {0.9986f, 0.9604f, 0.5907f, 0.1889f, 0.0001f}},
        {37, {0.1238f, 0.9905f, 0.0395f, 0.9904f, 0.0394f}}, {38, {0.5159f, 0.4940f, 0.4942f, 0.5042f, 0.4935f}},
        {39, {0.9986f, 0.5094f, 0.3088f, 0.9986f, 0.0000f}}, {40, {0.9986f, 0.5094f, 0.3261f, 0.9986f, 0.0195f}},
        {41, {0.9986f, 0.2928f, 0.3696f, 0.9794f, 0.0042f}}, {42, {0.9986f, 0.1831f, 0.2264f, 0.9794f, 0.0040f}},
        {43, {0.0741f, 0.2928f, 0.2264f, 0.9794f, 0.0042f}}, {44, {0.9986f, 0.0337f, 0.3433f, 0.9986f, 0.0000f}},
        {45, {0.0741f, 0.2928f, 0.4099f, 0.9794f, 0.0042f}}, {46, {0.0985f, 0.1766f, 0.2891f, 0.9879f, 0.0037f}},
        {47, {0.9827f, 0.4988f, 0.0418f, 0.4995f, 0.9819f}}, {48, {0.9986f, 0.4213f, 0.2020f, 0.2686f, 0.0000f}},
        {49, {0.9986f, 0.8426f, 0.9921f, 0.5506f, 0.0000f}}, {50, {0.9985f, 0.7514f, 0.3937f, 0.4761f, 0.0072f}},
        {51, {0.9986f, 0.1914f, 0.3937f, 0.4761f, 0.0049f}}, {52, {0.7665f, 0.1213f, 0.8638f, 0.0000f, 0.0000f}},
        {53, {0.9986f, 0.9604f, 0.5255f, 0.3812f, 0.0142f}}, {54, {0.9763f, 0.9786f, 0.9807f, 0.9783f, 0.9768f}},
    };
    // Must keep the order of Samples::at, because both are read with the same index.
    const int phases[5] = {0, 90, 180, 270, 359};
    for(const Samples& samples : given)
    {
        SCOPED_TRACE(Orvane::ShapeNames[samples.shape]);
        for(int i = 0; i < 5; ++i)
            EXPECT_NEAR(Row(samples.shape)[phases[i]], samples.at[i], 0.00005f) << "phase " << phases[i];
    }
}

TEST(ShapeStep, StoredShapesReadThroughTheTableAndAbsentFieldsAsTheDefaultMessage)
{
    ShapeFixture f;
    ShapeStep& step = f.AddStep(ShapeTables::kSine, -30, 150, 45, false);
    // A value other than the default 100, so that the recall below can show that the probability
    // is stored as well.
    f.Set(step.GetProbabilityParameter(), 60);
    VelkProtocolMessage::RhythmicStepGeneratorLane stored;
    f.Slot().Store(stored);
    ASSERT_EQ(stored.lane_case(), VelkProtocolMessage::RhythmicStepGeneratorLane::kShape);
    ASSERT_EQ(stored.shape().steps_size(), 1);
    const VelkProtocolMessage::ShapeStep& message = stored.shape().steps(0);
    EXPECT_EQ(message.shape().value(), VelkProtocolMessage::SINE);
    // Parameters hold hundredths while the message holds plain factors, so -30 is stored as -0.3
    // and 150 as 1.5. The start phase stays in degrees and keeps its sign, without the wrap to 0
    // to 359 that the lane applies.
    EXPECT_FLOAT_EQ(message.offset().value(), -0.3f);
    EXPECT_FLOAT_EQ(message.level().value(), 1.5f);
    EXPECT_EQ(message.start_phase_degrees().value(), 45.0f);
    EXPECT_FALSE(message.scale_by_gate().value());

    // The receiving slot starts with a volume lane, so the recall has to replace it by the lane
    // type the message carries. The reference cast below throws if that did not happen.
    StepLaneTest::LaneInSlot<Orvane::VolumeLane> other(Orvane::LaneTypeVolume);
    other.Slot().Recall(stored);
    auto& recalled = dynamic_cast<ShapeLane&>(*other.Slot().GetDynamicObject());
    ASSERT_EQ(recalled.GetNumSteps(), 1);
    ShapeStep& copy = *recalled.GetStepList().GetChild(0);
    EXPECT_EQ(copy.GetShape(), ShapeTables::kSine);
    EXPECT_EQ(other.Get(copy.GetOffsetParameter()), -30);
    EXPECT_EQ(other.Get(copy.GetLevelParameter()), 150);
    EXPECT_EQ(other.Get(copy.GetStartPhaseParameter()), 45);
    EXPECT_EQ(other.Get(copy.GetProbabilityParameter()), 60);
    // New steps have this flag set, so false here must have come from the stored message.
    EXPECT_FALSE(copy.GetScaleByGate());

    struct Case
    {
        int stored;
        int shape;
    };
    // Stored shape numbers are not row numbers and go through a mapping: 16 becomes row 18, for
    // example. 26 and 77 both give the triangle.
    for(const Case c : {Case{26, ShapeTables::kTriangle}, Case{99, ShapeTables::kAllOff}, Case{4, ShapeTables::kAllOn},
                        Case{16, 18}, Case{77, ShapeTables::kTriangle}})
    {
        VelkProtocolMessage::ShapeStep shaped;
        shaped.mutable_shape()->set_value(c.stored);
        copy.Recall(shaped);
        EXPECT_EQ(copy.GetShape(), c.shape) << "stored " << c.stored;
    }

    // Absent fields: "Triangle", offset, level and phase 0; probability and the gate flag kept.
    copy.Recall(VelkProtocolMessage::ShapeStep());
    EXPECT_EQ(copy.GetShape(), ShapeTables::kTriangle);
    // An absent level reads as 0 and not as the 100 of a new step, so such a step yields a shape
    // value of 0.
    EXPECT_EQ(other.Get(copy.GetLevelParameter()), 0);
    EXPECT_EQ(other.Get(copy.GetOffsetParameter()), 0);
    EXPECT_EQ(other.Get(copy.GetStartPhaseParameter()), 0);
    EXPECT_EQ(other.Get(copy.GetProbabilityParameter()), 60);
    EXPECT_FALSE(copy.GetScaleByGate());
}

TEST(ShapeStep, NewStepsAndRecallDefaultSettingsGiveAnUnmodulatedFullShape)
{
    ShapeFixture f;
    f.AddSteps(1);
    ShapeStep& step = f.Step(0);
    EXPECT_EQ(step.GetShape(), ShapeTables::kAllOn);
    EXPECT_EQ(f.Get(step.GetLevelParameter()), 100);
    EXPECT_TRUE(step.GetScaleByGate());

    // Moves every field off its default first, so that each check after the reset depends on the
    // reset having written that field.
    f.Set(step.GetShapeParameter(), 7);
    f.Set(step.GetOffsetParameter(), 10);
    f.Set(step.GetLevelParameter(), -10);
    f.Set(step.GetStartPhaseParameter(), 10);
    f.Set(step.GetScaleByGateParameter(), 0);
    f.Set(step.GetProbabilityParameter(), 10);
    // Each modulation adds a child object to its parameter. The reset has to remove these as well
    // as restore the values, which the loop at the end checks by counting children.
    for(Orvane::IntParameter* parameter : {&step.GetOffsetParameter(), &step.GetLevelParameter(),
                                           &step.GetStartPhaseParameter(), &step.GetProbabilityParameter()})
        f.Modulate(*parameter, 10);
    EXPECT_TRUE(step.RecallDefaultSettings());
    EXPECT_EQ(step.GetShape(), ShapeTables::kAllOn);
    EXPECT_EQ(f.Get(step.GetOffsetParameter()), 0);
    EXPECT_EQ(f.Get(step.GetLevelParameter()), 100);
    EXPECT_EQ(f.Get(step.GetStartPhaseParameter()), 0);
    EXPECT_TRUE(step.GetScaleByGate());
    EXPECT_EQ(f.Get(step.GetProbabilityParameter()), 100);
    for(Orvane::IntParameter* parameter : {&step.GetOffsetParameter(), &step.GetLevelParameter(),
                                           &step.GetStartPhaseParameter(), &step.GetProbabilityParameter()})
        EXPECT_EQ(parameter->GetNumChildObjects(), 0);
}
} // namespace ShapeLaneTest
