/*
 * Checks one timing step at a time: how its parameters go into and come back from a protocol
 * message, what its built-in defaults are, and which settings its lane's mode and crossfade type
 * enable. A fixture puts a generator into the test patch and appends steps to its timing lane,
 * because a step's enable flags depend on the lane above it. The tests set raw parameter values,
 * then run Store, Recall, ReadFromBuffer or RecallDefaultSettings and read the raw values again.
 * Times are held at 750 raw units a second, so one second reads as 750.
 */
#include "StepListTestSupport.h"

#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"
#include "SubRate/Modulation/Modulation.h"

#include <gtest/gtest.h>

namespace TimingStepTest
{
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::TimingLane;
using Orvane::TimingStep;
using Message = VelkProtocolMessage::TimingStep;

/** A generator in the kit's test tree whose timing lane holds steps. */
class StepFixture
{
public:
    // The generator joins the patch's children, so steps added later sit in a complete tree from
    // patch down to timing lane.
    StepFixture()
    {
        Object* child = &generator;
        tree.patch.AddChildObjects(&child, 1, -1);
    }
    // The generator is a member and is destroyed with the fixture, so it has to leave the patch's
    // child list first. The destructor body runs before either member is destroyed, when both are
    // still valid.
    ~StepFixture() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    TimingLane& Lane() { return generator.GetTimingLane(); }
    // Appends one step (position -1 is the end) and returns the last child, so a second call gives
    // a second step beside the first.
    TimingStep& AddStep()
    {
        Lane().GetStepList().CreateChildObjectsAt(-1, 1, Object::Internal);
        return *Lane().GetStepList().GetChild(Lane().GetStepList().GetNumChildObjects() - 1);
    }

    // The tree has to be declared before the generator, whose initialiser takes the address of the
    // tree's patch. Destruction runs the other way round, so the generator goes first.
    EngineTestKit::TestTree tree;
    StepListTest::TestGenerator generator{&tree.patch};
};

// Writes a raw integer as an internal change, not as a user edit, so no undo transaction has to be
// opened around it.
void Set(Orvane::Object& parameter, int value)
{
    parameter.SetValue(ParameterValue::Int32(value), Object::Internal);
}

TEST(TimingStep, GateIsStoredAsTwoAndRecalledAsGate)
{
    StepFixture f;
    TimingStep& step = f.AddStep();
    Set(step.GetStepTypeParameter(), TimingStep::StepTypeGate);
    Message message;
    step.Store(message);
    EXPECT_EQ(static_cast<int>(message.step_type()), 2);

    // The message is recalled into a second, untouched step, so the gate type there can only have
    // come from the message.
    TimingStep& other = f.AddStep();
    other.Recall(message);
    EXPECT_EQ(other.GetStepType(), TimingStep::StepTypeGate);
    EXPECT_EQ(other.GetStepTypeParameter().GetParameterDescriptor()->ConvertValueToText(ParameterValue::Int32(2)),
              "Gate");
}

// The same duration can arrive in an integer millisecond field or in a float seconds field. Each
// case fills some of them and gives the raw value expected: 1000 ms is 750, and 250 ms would be
// 187.5 and is cut to 187. With 1000 ms and 2.0 s both present the result is 750, not 1500.
TEST(TimingStep, OlderMillisecondFieldsWinOverSeconds)
{
    const struct
    {
        const char* name;
        int stepMilliseconds; // 0: absent
        float stepSeconds;    // 0: absent
        int crossfadeMilliseconds;
        int expectedStep;
        int expectedCrossfade;
    } cases[] = {
        {"milliseconds only", 1000, 0.0f, 0, 750, 0},         {"both: the older field wins", 1000, 2.0f, 0, 750, 0},
        {"250 ms truncate to 187", 250, 0.0f, 0, 187, 0},     {"seconds only", 0, 2.0f, 0, 1500, 0},
        {"crossfade in milliseconds", 0, 1.0f, 100, 750, 75},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps a value recalled by one case from satisfying the next.
        StepFixture f;
        TimingStep& step = f.AddStep();
        Message message;
        // Calling the mutable accessor makes the field present even if its value is zero, so an
        // absent field must not be touched at all.
        if(c.stepMilliseconds != 0)
            message.mutable_step_time_duration()->set_value(c.stepMilliseconds);
        if(c.stepSeconds != 0.0f)
            message.mutable_step_time_duration_seconds()->set_value(c.stepSeconds);
        if(c.crossfadeMilliseconds != 0)
            message.mutable_crossfade_time_duration()->set_value(c.crossfadeMilliseconds);
        // The crossfade seconds field is present with zero in each case. In the last one the 100
        // ms must therefore win over a field that is there, which gives 75 and not 0.
        message.mutable_crossfade_time_duration_seconds()->set_value(0.0f);
        step.Recall(message);
        EXPECT_EQ(step.GetDurationTime().GetRawValue(), c.expectedStep);
        EXPECT_EQ(step.GetCrossfadeDurationTime().GetRawValue(), c.expectedCrossfade);
    }
}

TEST(TimingStep, DefaultMessageRecallsDefaultsAndLeavesProbability)
{
    StepFixture f;
    TimingStep& step = f.AddStep();
    Set(step.GetProbabilityParameter(), 40);
    Set(step.GetStepTypeParameter(), TimingStep::StepTypeRest);
    Set(step.GetDurationTime(), 900);
    Set(step.GetFadeInShape(), 50);
    // This passes the shared default instance itself, not an empty message built here. The step
    // type, the time and the shape fall back to type note and zero, while the probability keeps
    // its 40.
    step.Recall(Message::default_instance());
    EXPECT_EQ(step.GetProbabilityParameter().GetRawValue(), 40);
    EXPECT_EQ(step.GetStepType(), TimingStep::StepTypeNote);
    EXPECT_EQ(step.GetDurationTime().GetRawValue(), 0);
    EXPECT_EQ(step.GetFadeInShape().GetRawValue(), 0);
    EXPECT_EQ(step.GetDurationNoteMultiplier().GetRawValue(), 1) << "0 clipped to the descriptor's minimum";

    // A message that is not the default instance recalls the probability it has.
    Message message;
    message.mutable_probability_unsigned_percent()->set_value(25.0f);
    step.Recall(message);
    EXPECT_EQ(step.GetProbabilityParameter().GetRawValue(), 25);

    // A round trip keeps every stored value.
    TimingStep& edited = f.AddStep();
    Set(edited.GetDurationNote(), 12);
    Set(edited.GetDurationNoteMultiplier(), 3);
    Set(edited.GetDurationTime(), 375);
    Set(edited.GetCrossfadeDurationNote(), 4);
    Set(edited.GetCrossfadeDurationNoteMultiplier(), 2);
    Set(edited.GetCrossfadeDurationTime(), 30);
    Set(edited.GetFadeOutShape(), -100);
    Set(edited.GetProbabilityParameter(), 70);
    Message stored;
    // The raw time of 375 is stored as 375 / 750 = 0.5 seconds, in the seconds field alone; the
    // millisecond field stays absent.
    edited.Store(stored);
    EXPECT_FLOAT_EQ(stored.step_time_duration_seconds().value(), 0.5f);
    EXPECT_FALSE(stored.has_step_time_duration());
    EXPECT_FALSE(stored.has_pulse_width_unsigned_percent());
    TimingStep& copy = f.AddStep();
    copy.Recall(stored);
    Message again;
    copy.Store(again);
    // Comparing the serialised bytes covers every stored field at once, including those without an
    // expectation of their own.
    EXPECT_EQ(again.SerializeAsString(), stored.SerializeAsString());
}

TEST(TimingStep, RecallDefaultSettingsWithoutStoredDefaultsSetsTheBuiltInOnes)
{
    StepFixture f;
    TimingStep& step = f.AddStep();
    Set(step.GetStepTypeParameter(), TimingStep::StepTypeGate);
    Set(step.GetDurationNote(), 3);
    Set(step.GetDurationTime(), 1000);
    Set(step.GetCrossfadeDurationTime(), 7);
    Set(step.GetFadeOutShape(), 100);
    Set(step.GetProbabilityParameter(), 0);
    // Child objects are hung below two of the parameters to show that recalling the defaults
    // removes them as well as resetting the values. The assertion that follows makes sure there
    // was something to remove.
    step.GetDurationTime().CreateChildObjectsAt(-1, 1, Object::Internal);
    step.GetProbabilityParameter().CreateChildObjectsAt(-1, 1, Object::Internal);
    ASSERT_EQ(step.GetDurationTime().GetNumChildObjects(), 1);

    // The values set above differ from the expected defaults, so each expectation below needs a
    // real write. The default time of 250 raw units is a third of a second.
    EXPECT_TRUE(step.RecallDefaultSettings());
    EXPECT_EQ(step.GetStepType(), TimingStep::StepTypeNote);
    EXPECT_EQ(step.GetDurationNote().GetRawValue(), 9);
    EXPECT_EQ(step.GetDurationNoteMultiplier().GetRawValue(), 1);
    EXPECT_EQ(step.GetDurationTime().GetRawValue(), 250);
    EXPECT_EQ(step.GetCrossfadeDurationNote().GetRawValue(), 6);
    EXPECT_EQ(step.GetCrossfadeDurationTime().GetRawValue(), 50);
    EXPECT_EQ(step.GetFadeOutShape().GetRawValue(), 0);
    EXPECT_EQ(step.GetProbabilityParameter().GetRawValue(), 100);
    EXPECT_EQ(step.GetDurationTime().GetNumChildObjects(), 0);
    EXPECT_EQ(step.GetProbabilityParameter().GetNumChildObjects(), 0);
}

TEST(TimingStep, ModeAndCrossfadeTypeEnableTheirSettings)
{
    StepFixture f;
    TimingStep& step = f.AddStep();
    // The addresses are compared, so the step has to use the generator's own descriptor object and
    // not merely an equal one.
    EXPECT_EQ(step.GetDurationTime().GetParameterDescriptor(),
              &Orvane::RhythmicStepGenerator::GetStepTimeParameterDescriptor());

    // Setting the lane's mode is enough to switch the step's flags; the test makes no update call
    // here. Time mode leaves only the duration time enabled, and tempo mode leaves the note and
    // its multiplier.
    Set(f.Lane().GetMode(), TimingLane::ModeTime);
    EXPECT_TRUE(step.GetDurationTime().IsEnabled());
    EXPECT_FALSE(step.GetDurationNote().IsEnabled());
    EXPECT_FALSE(step.GetDurationNoteMultiplier().IsEnabled());
    Set(f.Lane().GetMode(), TimingLane::ModeTempo);
    EXPECT_FALSE(step.GetDurationTime().IsEnabled());
    EXPECT_TRUE(step.GetDurationNote().IsEnabled());
    EXPECT_TRUE(step.GetDurationNoteMultiplier().IsEnabled());

    Set(f.Lane().GetCrossfadeType(), TimingLane::CrossfadeTempo);
    EXPECT_TRUE(step.GetCrossfadeDurationNote().IsEnabled());
    EXPECT_TRUE(step.GetCrossfadeDurationNoteMultiplier().IsEnabled());
    EXPECT_FALSE(step.GetCrossfadeDurationTime().IsEnabled());
    EXPECT_TRUE(step.GetFadeInShape().IsEnabled());

    // With crossfades off, the shapes are disabled together with the crossfade durations, both
    // note and time.
    Set(f.Lane().GetCrossfadeType(), TimingLane::CrossfadeOff);
    EXPECT_FALSE(step.GetFadeInShape().IsEnabled());
    EXPECT_FALSE(step.GetFadeOutShape().IsEnabled());
    EXPECT_FALSE(step.GetCrossfadeDurationNote().IsEnabled());
    EXPECT_FALSE(step.GetCrossfadeDurationTime().IsEnabled());

    // The time/tempo update leaves the shapes and, with a type other than "Time", enables the note settings.
    step.UpdateTimeTempoParamEnables();
    EXPECT_FALSE(step.GetFadeInShape().IsEnabled());
    EXPECT_FALSE(step.GetFadeOutShape().IsEnabled());
    EXPECT_TRUE(step.GetCrossfadeDurationNote().IsEnabled());
    EXPECT_TRUE(step.GetCrossfadeDurationNoteMultiplier().IsEnabled());
    EXPECT_FALSE(step.GetCrossfadeDurationTime().IsEnabled());

    Set(f.Lane().GetCrossfadeType(), TimingLane::CrossfadeTime);
    step.UpdateTimeTempoParamEnables();
    EXPECT_TRUE(step.GetCrossfadeDurationTime().IsEnabled());
    EXPECT_FALSE(step.GetCrossfadeDurationNote().IsEnabled());

    // Without a lane the update does nothing.
    TimingStep loose("loose");
    // The flag is cleared by hand first, so an update that enabled it in spite of the missing lane
    // would show.
    loose.GetDurationTime().SetEnabled(false);
    loose.UpdateTimeTempoParamEnables();
    EXPECT_FALSE(loose.GetDurationTime().IsEnabled());
}

TEST(TimingStep, ABufferThatDoesNotParseLeavesTheStepUntouched)
{
    StepFixture f;
    TimingStep& step = f.AddStep();
    Set(step.GetDurationTime(), 333);
    // The false result has to come with no partial change: the time set just before is still 333
    // afterwards.
    EXPECT_FALSE(step.ReadFromBuffer(std::string("\x62\x09\x01", 3)));
    EXPECT_EQ(step.GetDurationTime().GetRawValue(), 333);

    Message message;
    message.mutable_step_time_duration_seconds()->set_value(1.0f);
    EXPECT_TRUE(step.ReadFromBuffer(message.SerializeAsString()));
    EXPECT_EQ(step.GetDurationTime().GetRawValue(), 750);
}
} // namespace TimingStepTest
