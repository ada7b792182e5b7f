/*
 * Runs a timing lane tick by tick and compares step changes, remaining times and crossfade levels
 * with values worked out by hand. A test fills the lane with steps in time or tempo mode, triggers
 * it, which sets up the first step, and then runs it, getting one record per tick; most checks
 * reduce the records to the ticks at which the step changed. Tick numbers continue from one run to
 * the next within a fixture, so edits made between two runs can be placed on the same time line.
 * The remaining tests cover speed modulation, parameter texts and tapers, and storing and
 * recalling the lane.
 */
#include "TimingLaneTestSupport.h"

#include "SubRate/Modulation/Modulation.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace TimingLaneTest
{
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::TimingLane;
using Orvane::TimingStep;

TEST(TimingLane, TimeModeStepsLastTheirTicksWithTheFadeInLevelOneThroughout)
{
    TimingFixture f;
    f.TimeSteps({250, 250, 250});
    f.Trigger();
    const std::vector<TickRecord> records = f.Run(1000);
    EXPECT_EQ(TimingFixture::ChangeTicks(records, 1), (std::vector<int>{250, 500, 750, 1000}));
    for(const TickRecord& record : records)
    {
        ASSERT_EQ(record.fadeIn, 1.0f) << "tick " << record.tick;
        ASSERT_EQ(record.fadeOut, 0.0f) << "tick " << record.tick;
    }
    // Records count from 0 and ticks from 1, so index 260 is tick 261, eleven ticks after the
    // change at 250.
    EXPECT_EQ(records[260].step, 1);
    EXPECT_EQ(records[999].step, 1) << "step 0 again at tick 750, step 1 at tick 1000";
}

TEST(TimingLane, SpeedHalvesEveryStepAndCrossfade)
{
    const struct
    {
        // At 100 the first step lasts 250 - 50 / 2 = 225 ticks and the following ones 250. At 200
        // both lengths halve: 125 - 25 / 2 = 112.5, then 237.5 and 362.5. A boundary between two
        // ticks takes effect at the later one, hence 113, 238 and 363.
        int speed; // hundredths
        std::vector<int> changes;
        int crossfade;
    } cases[] = {
        // The first step gives up half of the crossfade planned at its end.
        {100, {225, 475, 725}, 50},
        {200, {113, 238, 363}, 25},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.speed);
        TimingFixture f;
        f.TimeSteps({250, 250, 250});
        TimingFixture::Set(f.Lane().GetCrossfadeType(), TimingLane::CrossfadeTime);
        for(int i = 0; i < 3; ++i)
            TimingFixture::Set(f.Step(i).GetCrossfadeDurationTime(), 50);
        TimingFixture::Set(f.Lane().GetSpeed(), c.speed);
        f.Trigger();
        const std::vector<TickRecord> records = f.Run(c.changes.back());
        EXPECT_EQ(TimingFixture::ChangeTicks(records, 1), c.changes);
        EXPECT_EQ(records.back().crossfadeLength, c.crossfade);
        // The crossfade after the first change runs from the old step's value to the new one.
        const TickRecord& inside = records[static_cast<size_t>(c.changes[0] + c.crossfade / 2 - 1)];
        // The record lies half a crossfade after the change, at tick 225 + 25 = 250 in the first
        // case. The wide limits leave the exact level open; what must hold closely is that both
        // levels add up to 1.
        EXPECT_GT(inside.fadeIn, 0.3f);
        EXPECT_LT(inside.fadeIn, 0.7f);
        EXPECT_NEAR(inside.fadeIn + inside.fadeOut, 1.0f, 1e-5f);
    }
}

TEST(TimingLane, TempoModeSpeedRatioScalesStepLengthsInClocks)
{
    const struct
    {
        // An index into the table of ratios, not a factor: 5 is normal speed, 8 is double speed
        // and makes 12 clocks 6, and 2 is half speed and makes them 24.
        int ratio;
        int expectedClocks;
    } cases[] = {{5, 12}, {8, 6}, {2, 24}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.ratio);
        TimingFixture f;
        f.TempoSteps({9, 9}); // "1/8": 12 clocks
        TimingFixture::Set(f.Lane().GetSpeedRatio(), c.ratio);
        f.Trigger();
        // The trigger alone has already set the scaled length; the run below then shows that one
        // tick counts as one clock in tempo mode.
        EXPECT_DOUBLE_EQ(f.Timing().stepDuration, c.expectedClocks);
        const int n = c.expectedClocks;
        EXPECT_EQ(f.RunAndListChanges(3 * n), (std::vector<int>{n, 2 * n, 3 * n}));
    }
}

TEST(TimingLane, ACrossfadeIsCutToTwiceTheShorterNeighbourLessTwelveTicks)
{
    TimingFixture f;
    f.TimeSteps({30, 30, 30});
    TimingFixture::Set(f.Lane().GetCrossfadeType(), TimingLane::CrossfadeTime);
    for(int i = 0; i < 3; ++i)
        TimingFixture::Set(f.Step(i).GetCrossfadeDurationTime(), 100);
    f.Trigger();
    // 100 ticks are asked for, but the two steps together have just 30 + 30 = 60 to give.
    EXPECT_EQ(f.Timing().nextCrossfadeLength, 60) << "planned: both steps";
    // The first step gives the whole planned crossfade back and ends at once; the second is cut.
    const std::vector<TickRecord> records = f.Run(2);
    EXPECT_EQ(TimingFixture::ChangeTicks(records, 1), std::vector<int>{1});
    // Once the second step is set up the tighter limit applies: 2 x 30 - 12 = 48 instead of the 60
    // planned.
    EXPECT_EQ(records[0].crossfadeLength, 2 * 30 - 12);
}

TEST(TimingLane, AGateStepHoldsIndefinitely)
{
    // The two modes take the step length from different parameters, and a gate has to override
    // both.
    for(const int mode : {TimingLane::ModeTime, TimingLane::ModeTempo})
    {
        SCOPED_TRACE(mode);
        TimingFixture f;
        if(mode == TimingLane::ModeTime)
            f.TimeSteps({20, 20});
        else
            f.TempoSteps({6, 6});
        // Step 1 stays an ordinary step, so a single move off the gate would show up in the 500
        // ticks as a list of changes.
        TimingFixture::Set(f.Step(0).GetStepTypeParameter(), TimingStep::StepTypeGate);
        f.Trigger();
        const std::vector<TickRecord> records = f.Run(500);
        EXPECT_TRUE(TimingFixture::ChangeTicks(records, 1).empty());
        EXPECT_EQ(records.back().step, 0);
        EXPECT_LT(f.Timing().gateProgress, 1.0f) << "its gate does not end";
    }
}

TEST(TimingLane, SwingMovesEverySecondBoundaryLaterAndShortensTheFollowingStep)
{
    const struct
    {
        // 300, or 30 %, stands for a full eighth of 12 clocks, so 150 moves the boundary at 12 by
        // 6 clocks to 18 and -150 moves it to 6. The boundaries at 24, 48 and 72 stay where they
        // are, because the second step of a pair takes up the difference and the pair keeps its 24
        // clocks.
        int swing; // tenths of a percent
        std::vector<int> changes;
    } cases[] = {
        {0, {12, 24, 36, 48, 60, 72}},
        {150, {18, 24, 42, 48, 66, 72}}, // 6 clocks later at 12, 36 and 60
        {-150, {6, 24, 30, 48, 54, 72}},
        // 30 % would move the boundary a whole eighth and leave nothing of the following step, which keeps its
        // shortest length, one clock: the boundary moves 11 clocks.
        {300, {23, 24, 47, 48, 71, 72}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.swing);
        TimingFixture f;
        f.TempoSteps({9, 9, 9, 9});                           // "1/8": 12 clocks
        TimingFixture::Set(f.Lane().GetSwingResolution(), 5); // "1/8"
        TimingFixture::Set(f.Lane().GetSwing(), c.swing);
        f.Trigger();
        EXPECT_EQ(f.RunAndListChanges(72), c.changes);
    }
}

TEST(TimingLane, EditingTheCurrentStepsDurationRestartsItsRemainingTime)
{
    TimingFixture f;
    f.TimeSteps({250, 250});
    f.Trigger();
    EXPECT_TRUE(f.RunAndListChanges(100).empty());
    // The new length counts in full from the moment of the edit: 100 + 400 = 500. Taking off the
    // 100 ticks already played would give 400.
    TimingFixture::Set(f.Step(0).GetDurationTime(), 400);
    EXPECT_EQ(f.RunAndListChanges(450), (std::vector<int>{500}));

    TimingFixture g;
    g.TempoSteps({9, 9});
    g.Trigger();
    g.Run(5);
    // The multiplier turns 12 clocks into 24, counted from tick 5, so the change comes at 29. Step
    // 1 keeps its 12 clocks and ends at 41.
    TimingFixture::Set(g.Step(0).GetDurationNoteMultiplier(), 2);
    EXPECT_EQ(g.RunAndListChanges(40), (std::vector<int>{29, 41}));
}

TEST(TimingLane, ARestStepKeepsTheFadeInLevelAtZero)
{
    TimingFixture f;
    f.TimeSteps({10, 10});
    // A rest silences the step but does not skip it: it takes its 10 ticks like the others, and
    // the 40 ticks pass through it twice.
    TimingFixture::Set(f.Step(1).GetStepTypeParameter(), TimingStep::StepTypeRest);
    f.Trigger();
    for(const TickRecord& record : f.Run(40))
        EXPECT_EQ(record.fadeIn, record.step == 1 ? 0.0f : 1.0f) << "tick " << record.tick;
}

TEST(TimingLane, APositionBeyondAShortenedStepListStartsAgainFromTheStartStep)
{
    TimingFixture f;
    f.TimeSteps({10, 10, 10, 10});
    f.Trigger();
    f.Run(30);
    // The changes at 10, 20 and 30 have just led to the last step, which the deletion below puts
    // outside the list.
    ASSERT_EQ(f.Timing().currentStep, 3);
    f.Lane().GetStepList().DeleteChildObjects(2, 2, Object::Internal);
    const std::vector<TickRecord> records = f.Run(25);
    // The very first tick after the deletion is already on step 0; the rest of the lost step's 10
    // ticks is not waited out.
    EXPECT_EQ(records[0].step, 0);
    EXPECT_EQ(f.Timing().position.step, 1) << "and goes on stepping from there";
}

TEST(TimingLane, ProbabilityLookAheadSkipsStepsAheadAndGivesTheirLengthToTheStepBefore)
{
    // A single step of probability 0: never set up; the step before it lasts for both.
    TimingFixture f;
    f.TimeSteps({100, 50, 100});
    TimingFixture::Set(f.Step(1).GetProbabilityParameter(), 0);
    f.Trigger();
    std::vector<TickRecord> records = f.Run(500);
    // Step 0 lasts 100 + 50 = 150 and step 2 its own 100. The round still takes 250 ticks, so
    // skipping does not shift the sequence against others.
    EXPECT_EQ(TimingFixture::ChangeTicks(records, 1), (std::vector<int>{150, 250, 400, 500}));
    for(const TickRecord& record : records)
        ASSERT_NE(record.step, 1) << "tick " << record.tick;

    // Three in a row: two are skipped and added, the third is set up and played.
    TimingFixture g;
    g.TimeSteps({100, 50, 50, 50, 100});
    for(int i = 1; i <= 3; ++i)
        TimingFixture::Set(g.Step(i).GetProbabilityParameter(), 0);
    g.Trigger();
    records = g.Run(350);
    // Step 0 takes over steps 1 and 2, 100 + 50 + 50 = 200. The look-ahead stops after two skipped
    // steps, so step 3 plays its 50 ticks in spite of probability 0, and step 4 ends at 350.
    EXPECT_EQ(TimingFixture::ChangeTicks(records, 1), (std::vector<int>{200, 250, 350}));
    EXPECT_EQ(records[210].step, 3);
    EXPECT_EQ(records[300].step, 4);
}

TEST(TimingLane, ADelayedStartLinesUpWithTheMastersTwelveClockGrid)
{
    const struct
    {
        const char* name;
        // The distance to the next multiple of 12 decides. From clock 3 it is 9, more than half
        // the grid, so the voice starts at once and its first step is cut to 12 - 3 = 9. From
        // clock 8 it is 4, so the voice waits and the wait is added to the step: 12 + 4 = 16.
        // Exactly 6 still waits: 12 + 6 = 18.
        double startClock; // of this voice; the master started at clock 0
        double stepRemaining;
        double countdown;
    } cases[] = {
        {"9 clocks to go: joins at once, 3 shorter", 3.0, 9.0, 0.0},
        {"4 clocks to go: waits them out", 8.0, 16.0, 4.0},
        {"exactly 6 to go: waits", 18.0, 18.0, 6.0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TimingFixture f;
        f.TempoSteps({9, 9}); // 12 clocks
        // The master needs a generator and a state slot of its own; slot 0 belongs to the voice
        // under test.
        StepListTest::TestGenerator other(&f.tree.patch);
        Orvane::RhythmicStepGeneratorSubRateParams& master = f.data.BuildStepGeneratorState(1, other);
        master.started = true;
        // Two arbitrary, different numbers, so that finding them in this voice's timing below
        // shows they were taken over from the master and not swapped.
        master.timing.masterRemaining = 77.0;
        master.timing.masterDuration = 96.0;
        f.state->masterState = &master;
        // Clock positions are fixed point with 32 fractional bits, so whole clocks are multiplied
        // by 2^32.
        for(auto& clock : f.data.clocks)
            clock.position = static_cast<uint64_t>(c.startClock * 4294967296.0);
        f.Trigger();
        EXPECT_DOUBLE_EQ(f.Timing().stepRemaining, c.stepRemaining);
        EXPECT_DOUBLE_EQ(f.Timing().stepDuration, c.stepRemaining);
        EXPECT_DOUBLE_EQ(f.Timing().masterRemaining, 77.0);
        EXPECT_DOUBLE_EQ(f.Timing().masterDuration, 96.0);
        const int wait = static_cast<int>(c.countdown);
        const std::vector<TickRecord> records = f.Run(wait + 2);
        // Ticks 1 to wait - 1 must be silent. The tick at which the wait runs out is left
        // unchecked, and the last record must be at full level. With no wait the loop does not
        // run.
        for(int i = 0; i < wait - 1; ++i)
        {
            EXPECT_EQ(records[static_cast<size_t>(i)].fadeIn, 0.0f) << "tick " << i + 1;
            EXPECT_EQ(records[static_cast<size_t>(i)].fadeOut, 0.0f) << "tick " << i + 1;
        }
        EXPECT_EQ(records.back().fadeIn, 1.0f);
        // The generator is declared after the fixture and is destroyed before it, so the slot is
        // rebuilt on the fixture's own generator while both still exist.
        f.data.BuildStepGeneratorState(1, f.generator); // the other generator's state goes before it does
    }
}

TEST(TimingLane, SpeedModulationsMultiplyByTheirFactorToThePowerOfTheSourceValue)
{
    TimingFixture f;
    TimingFixture::Set(f.Lane().GetMode(), TimingLane::ModeTime);
    TimingLane::SpeedScaleParameter& speed = f.Lane().GetSpeed();
    speed.CreateChildObjectsAt(-1, 1, Object::Internal);
    auto& routing = dynamic_cast<Orvane::Modulation&>(*speed.GetMutableChildObject(0));
    routing.GetSourceSelector().SetValue(ParameterValue::Int32(EngineTestKit::TestPatch::kLaneSourceId),
                                         Object::Internal);
    const struct
    {
        // The result is speed x factor ^ source: a factor of 4 at source 0.5 gives 2, a factor of
        // 2 at -1 gives 0.5, and source 0 gives 1 whatever the factor. Beyond the range the result
        // is limited: 50 x 100 stops at 100, and 0.02 / 100 stops at 0.01.
        int speed;
        int intensity; // factor x 100
        float source;
        float expected;
    } cases[] = {
        {100, 200, 1.0f, 2.0f},   {100, 200, -1.0f, 0.5f},     {100, 400, 0.5f, 2.0f},
        {150, 100, 1.0f, 1.5f},   {5000, 10000, 1.0f, 100.0f}, // limited
        {2, 10000, -1.0f, 0.01f}, {100, 200, 0.0f, 1.0f},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.intensity << " " << c.source);
        TimingFixture::Set(speed, c.speed);
        TimingFixture::Set(routing.GetIntensity(), c.intensity);
        f.tree.patch.laneSource.Set(c.source);
        // The tolerance grows with the expected value, so 0.01 and 100 are held to the same
        // relative precision.
        EXPECT_NEAR(f.Lane().GetSpeedFactor(&f.data, 0), c.expected, c.expected * 1e-5f);
    }
    // The factor is the speed's own value without modulation data.
    TimingFixture::Set(speed, 250);
    EXPECT_FLOAT_EQ(speed.GetMultiplicativeModulatedValue(TimingLane::sSpeedScaleDescriptor, nullptr, 0), 2.5f);
}

TEST(TimingLane, SpeedScalingTextsAndTapers)
{
    const auto& descriptor = TimingLane::sSpeedScaleDescriptor;
    ASSERT_NE(descriptor.GetModulationIntensity(), nullptr);
    const auto& intensity = *descriptor.GetModulationIntensity();
    // A factor of 1 is shown as off because 1 to the power of any source value is 1 and the
    // routing then changes nothing.
    EXPECT_EQ(intensity.ConvertValueToText(ParameterValue::Int32(100)), "x1.00 (Off)");
    EXPECT_EQ(intensity.ConvertValueToText(ParameterValue::Int32(250)), "x2.50");
    EXPECT_EQ(intensity.ConvertValueToText(ParameterValue::Int32(1)), "x0.01");
    EXPECT_EQ(intensity.ConvertTextToValue("x3"), ParameterValue::Int32(300));
    EXPECT_EQ(intensity.GetMinValue(), 1);
    EXPECT_EQ(intensity.GetMaxValue(), 10000);
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int32(150)), "1.50");
    EXPECT_EQ(descriptor.ConvertValueToStorage(ParameterValue::Int32(250)), ParameterValue::Float(2.5f));

    const struct
    {
        // Both parameters run from 1 to 10000 but spread the range differently: 100, which is
        // x1.00, sits at the middle of the speed control and at a third of the intensity control.
        // Each point is checked in both directions, so the two conversions must undo each other
        // there.
        const Orvane::ParameterDescriptor* descriptor;
        float positions[4];
    } tapers[] = {
        {&descriptor, {0.0f, 0.5f, 0.75f, 1.0f}},
        {&intensity, {0.0f, 0.33f, 0.67f, 1.0f}},
    };
    const int values[4] = {1, 100, 1000, 10000};
    for(const auto& t : tapers)
        for(int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(t.descriptor->TransformControlPositionToValue(t.positions[i], false, 1.0f),
                      ParameterValue::Int32(values[i]));
            EXPECT_FLOAT_EQ(t.descriptor->TransformValueToControlPosition(ParameterValue::Int32(values[i])),
                            t.positions[i]);
        }
}

TEST(TimingLane, StoresAndRecallsItsSettingsAndSteps)
{
    TimingFixture f;
    f.TimeSteps({100, 200, 300});
    // Settings away from their defaults, in units that differ from the stored ones: -125 tenths
    // become -12.5 percent and speed 200 becomes the multiplier 2.0. The resolution and ratio
    // indices are stored as enumeration values.
    TimingFixture::Set(f.Lane().GetSwing(), -125);
    TimingFixture::Set(f.Lane().GetSwingResolution(), 3);
    TimingFixture::Set(f.Lane().GetSpeed(), 200);
    TimingFixture::Set(f.Lane().GetSpeedRatio(), 8);
    TimingFixture::Set(f.Step(2).GetStepTypeParameter(), TimingStep::StepTypeGate);
    f.Lane().GetNameParameter().SetValue(ParameterValue::String("Groove"), Object::Internal);
    VelkProtocolMessage::TimingLane message;
    f.Lane().Store(message);
    EXPECT_EQ(message.name(), "Groove");
    EXPECT_EQ(message.steps_size(), 3);
    EXPECT_EQ(message.mode().value(), VelkProtocolMessage::SEQUENCE_MODE_TIME);
    EXPECT_FLOAT_EQ(message.swing_signed_percent().value(), -12.5f);
    EXPECT_EQ(message.swing_resolution().value(), VelkProtocolMessage::TEMPO_RESOLUTION_SIXTEENTH);
    EXPECT_EQ(message.crossfade_type().value(), VelkProtocolMessage::XFADE_TYPE_OFF);
    EXPECT_FLOAT_EQ(message.speed_multiplier().value(), 2.0f);
    EXPECT_EQ(message.speed_ratio().value(), VelkProtocolMessage::SPEED_RATIO_TWO_TIMES);
    EXPECT_EQ(message.sequence_control().end_step().value(), 2);

    TimingFixture g;
    g.Lane().Recall(message);
    ASSERT_EQ(g.Lane().GetNumSteps(), 3);
    EXPECT_EQ(g.Step(1).GetDurationTime().GetRawValue(), 200);
    EXPECT_EQ(g.Step(2).GetStepType(), TimingStep::StepTypeGate);
    EXPECT_EQ(g.Step(0).GetOwningLane(), &g.Lane());
    // Which parameters are enabled is not read from the message but follows from the recalled
    // mode, so the recall has to update it: durations in time and the speed are on, note lengths
    // and swing are off.
    EXPECT_TRUE(g.Step(0).GetDurationTime().IsEnabled()) << "TIME mode";
    EXPECT_FALSE(g.Step(0).GetDurationNote().IsEnabled());
    EXPECT_TRUE(g.Lane().GetSpeed().IsEnabled());
    EXPECT_FALSE(g.Lane().GetSwing().IsEnabled());
    EXPECT_EQ(g.Lane().GetSequenceControl().GetEndStep().GetRawValue(), 2);
    VelkProtocolMessage::TimingLane again;
    // Storing the recalled lane again must give the same bytes, which also covers the fields not
    // compared one by one.
    g.Lane().Store(again);
    EXPECT_EQ(again.SerializeAsString(), message.SerializeAsString());
    EXPECT_EQ(g.Lane().GetAssociatedDatabaseTypes()[0], 14);
}

TEST(TimingLane, RecallReadsEnumerationsOutsideTheirTablesAsDefaultsAndAnUnparsableBufferChangesNothing)
{
    TimingFixture f;
    f.TimeSteps({100, 100});
    VelkProtocolMessage::TimingLane message;
    message.mutable_crossfade_type()->set_value(7);
    message.mutable_speed_ratio()->set_value(42);
    message.mutable_mode()->set_value(1);
    f.Lane().Recall(message);
    EXPECT_EQ(f.Lane().GetCrossfadeTypeValue(), TimingLane::CrossfadeTime);
    EXPECT_EQ(f.Lane().GetSpeedRatio().GetRawValue(), 5);
    // The message holds no steps, and a recall replaces the list instead of adding to it, so the
    // two steps made above are gone.
    EXPECT_EQ(f.Lane().GetNumSteps(), 0);

    // Without speed_ratio, and for the default message, "Speed Ratio" is "Normal".
    TimingFixture::Set(f.Lane().GetSpeedRatio(), 2);
    message.clear_speed_ratio();
    f.Lane().Recall(message);
    EXPECT_EQ(f.Lane().GetSpeedRatio().GetRawValue(), 5);
    // Both are moved off their defaults to show the difference: the default message puts the ratio
    // back to 5 but does not touch the speed.
    TimingFixture::Set(f.Lane().GetSpeedRatio(), 2);
    TimingFixture::Set(f.Lane().GetSpeed(), 300);
    f.Lane().Recall(VelkProtocolMessage::TimingLane::default_instance());
    EXPECT_EQ(f.Lane().GetSpeedRatio().GetRawValue(), 5);
    EXPECT_EQ(f.Lane().GetSpeed().GetRawValue(), 300) << "the default message leaves the speed";
    EXPECT_EQ(f.Lane().GetModeValue(), TimingLane::ModeTime);

    TimingFixture g;
    g.TimeSteps({100, 100});
    EXPECT_FALSE(g.Lane().ReadFromBuffer(std::string("\x12\x20\x01", 3)));
    // A failed parse has to be noticed before the lane is altered, since a recall of an empty
    // message would have removed both steps.
    EXPECT_EQ(g.Lane().GetNumSteps(), 2);
    EXPECT_EQ(g.Lane().GetModeValue(), TimingLane::ModeTime);
}

TEST(TimingLane, AnEmptyListDoesNothingAndAMissingStepLeavesTheSetupUndone)
{
    TimingFixture f;
    f.Trigger();
    // A copy and not a reference, because the run below works on the same timing data.
    const Orvane::TimingLaneParams before = f.Timing();
    f.Run(20);
    EXPECT_EQ(f.Timing().stepRemaining, before.stepRemaining);
    EXPECT_EQ(f.Timing().currentStep, before.currentStep);
    EXPECT_EQ(f.Timing().masterRemaining, before.masterRemaining);

    TimingFixture g;
    g.TimeSteps({40, 40});
    g.Trigger();
    g.Run(10);
    const int setups = g.state->stepSetups;
    // Step 5 does not exist in a list of two. The setup counter moves before the step is looked
    // up, while the current step and its remaining 40 - 10 = 30 ticks stay, so the next change
    // still comes at tick 40.
    g.Lane().SetupStepImpl(5, &g.data, 0, g.state, false, false);
    EXPECT_EQ(g.state->stepSetups, setups + 1) << "counted all the same";
    EXPECT_EQ(g.Timing().currentStep, 0);
    EXPECT_DOUBLE_EQ(g.Timing().stepRemaining, 30.0);
    EXPECT_EQ(g.RunAndListChanges(50), (std::vector<int>{40}));
}
} // namespace TimingLaneTest
