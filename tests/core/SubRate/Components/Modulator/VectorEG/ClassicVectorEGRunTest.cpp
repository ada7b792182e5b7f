/*
 * Runs the classic vector envelope and checks the path it takes through its steps and the points
 * it puts out. Most tests drive the envelope directly for voice 0, from note on through single
 * ticks to note off, and read the step generator state that those calls update. They check that
 * the envelope's own loop and mode settings reach both the timing lane and the vector lane, and
 * that the two lanes move together. The last test puts the envelope in a modulator slot and reads
 * its four outputs as modulation sources.
 */
#include "../ModulatorSlotTestSupport.h"
#include "EngineTestKit/EngineTestKit.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace ClassicVectorEGRunTest
{
using Orvane::ClassicVectorEG;
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::SequenceControl;

/** A vector envelope in the kit's test tree, run tick by tick for voice 0 as the voice engine would, with both
    vector controllers centred and timing steps of a given number of ticks. */
class RunningEnvelope
{
public:
    // The same duration on every step makes step changes fall on multiples of ticksPerStep, and
    // switching the crossfade off keeps the timing countable. The state has already been built at
    // this point, but no note has started yet.
    explicit RunningEnvelope(int ticksPerStep = 10)
    {
        Object* child = &envelope;
        tree.patch.AddChildObjects(&child, 1, -1);
        data.SetController(16, 64.0);
        data.SetController(17, 64.0);
        Set(Timing().GetCrossfadeType(), Orvane::TimingLane::CrossfadeOff);
        for(int i = 0; i < Timing().GetNumSteps(); ++i)
            Set(TimingStep(i).GetDurationTime(), ticksPerStep);
    }
    // The envelope is a member that the patch lists by address, so it is taken out before the
    // members are destroyed.
    ~RunningEnvelope() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    static void Set(Object& parameter, int value)
    {
        parameter.SetValue(ParameterValue::Int32(value), Object::Internal);
    }

    Orvane::TimingLane& Timing() { return envelope.GetTimingLane(); }
    Orvane::TimingStep& TimingStep(int index) { return *Timing().GetStepList().GetChild(index); }
    Orvane::VectorEGLane& Vector()
    {
        return dynamic_cast<Orvane::VectorEGLane&>(*envelope.FindLane(Orvane::LaneTypeVectorEG));
    }
    void SetPoint(int step, int x, int y)
    {
        Set(Vector().GetStepList().GetChild(step)->GetX(), x);
        Set(Vector().GetStepList().GetChild(step)->GetY(), y);
    }
    // Reads the position the vector lane itself has reached. The timing lane keeps its own current
    // step, and Tick compares the two.
    int VectorStep() { return state->GetLanePosition(Vector().GetLaneIndex())->step; }
    std::array<float, 4> Outputs() const
    {
        return {state->outputs[0].value[0], state->outputs[1].value[0], state->outputs[2].value[0],
                state->outputs[3].value[0]};
    }

    // PreStartPrep comes before Start on the same state. Tests call this after their settings are
    // made, so the first step is set up with them.
    void NoteOn()
    {
        envelope.PreStartPrep(&data, 0, state);
        envelope.Start(&data, 0, state, false);
    }
    void NoteOff() { envelope.ProcessNoteOff(&data.GetVoice(0), state); }
    // The clocks advance before the envelope is processed. The check after each tick makes every
    // test that ticks also a test that both lanes stay on the same step.
    void Tick()
    {
        data.AdvanceClocks();
        envelope.ProcessSubRate(&data, 0, state);
        EXPECT_EQ(state->timing.currentStep, VectorStep()) << "the timing and vector-EG lanes part ways";
    }
    /** The steps the vector-EG lane passes through in count ticks, each once per visit. */
    std::vector<int> Visits(int count)
    {
        // The step held at the time of the call counts as the first visit. After that a visit is
        // noticed by the setup counter and not by a changed index, so a step that is set up again
        // appears twice in a row.
        std::vector<int> steps{VectorStep()};
        for(int i = 0; i < count; ++i)
        {
            const int setups = state->stepSetups;
            Tick();
            if(state->stepSetups != setups)
                steps.push_back(VectorStep());
        }
        return steps;
    }

    EngineTestKit::TestTree tree;
    ClassicVectorEG envelope{&tree.patch, 1, false};
    EngineTestKit::TestSourceData data{&tree.context};
    // Has to stay the last member: its initializer uses both data and the envelope. data builds
    // the state, and the fixture merely keeps a pointer to it.
    Orvane::RhythmicStepGeneratorSubRateParams* state = &data.BuildStepGeneratorState(0, envelope);
};

// The outputs come in pairs, x and its negative, then y and its negative, scaled so that 127
// becomes 1. For the point (50, 25) that is about 0.394, -0.394, 0.197 and -0.197.
void ExpectPoint(const std::array<float, 4>& outputs, float x, float y)
{
    EXPECT_NEAR(outputs[0], x / 127.0f, 1e-4f);
    EXPECT_NEAR(outputs[1], x / -127.0f, 1e-4f);
    EXPECT_NEAR(outputs[2], y / 127.0f, 1e-4f);
    EXPECT_NEAR(outputs[3], y / -127.0f, 1e-4f);
}

// The envelope has one loop type, repeat count and mode of its own, while the two lanes each have
// a sequence control. Both controls must show the same settings, at first and after each change,
// or the lanes would loop differently.
TEST(ClassicVectorEG, NewEnvelopesTimingLaneHasFiveStepsAndFollowsTheLoopSettingsAndModeWithTheVectorLane)
{
    RunningEnvelope f;
    ASSERT_EQ(f.Timing().GetNumSteps(), 5);
    EXPECT_EQ(f.Timing().GetModeValue(), Orvane::TimingLane::ModeTime);
    SequenceControl* const controls[] = {&f.Timing().GetSequenceControl(), &f.Vector().GetSequenceControl()};
    for(SequenceControl* control : controls)
    {
        EXPECT_EQ(control->GetLoopType().GetRawValue(), SequenceControl::LoopForward);
        EXPECT_EQ(control->GetLoopStartStep().GetRawValue(), 0);
        EXPECT_EQ(control->GetLoopEndStep().GetRawValue(), 3);
        EXPECT_EQ(control->GetEndStep().GetRawValue(), 4);
        EXPECT_EQ(control->GetLoopRepeatCount().GetRawValue(), 0);
    }

    // One value carries both the steps and the direction: this one becomes loop start 1, loop end
    // 3 and the backward-forward type in each control.
    RunningEnvelope::Set(f.envelope.GetLoopType(), ClassicVectorEG::Loop1To3BackwardForward);
    RunningEnvelope::Set(f.envelope.GetLoopRepeatCount(), 110);
    RunningEnvelope::Set(f.envelope.GetTimeTempoMode(), 1);
    for(SequenceControl* control : controls)
    {
        EXPECT_EQ(control->GetLoopType().GetRawValue(), SequenceControl::LoopBackwardForward);
        EXPECT_EQ(control->GetLoopStartStep().GetRawValue(), 1);
        EXPECT_EQ(control->GetLoopEndStep().GetRawValue(), 3);
        EXPECT_EQ(control->GetLoopRepeatCount().GetRawValue(), 110);
    }
    EXPECT_EQ(f.Timing().GetModeValue(), Orvane::TimingLane::ModeTempo);
    RunningEnvelope::Set(f.envelope.GetTimeTempoMode(), 0);
    EXPECT_EQ(f.Timing().GetModeValue(), Orvane::TimingLane::ModeTime);

    // The timing steps last up to 60 seconds.
    Orvane::IntParameter& duration = f.TimingStep(0).GetDurationTime();
    RunningEnvelope::Set(duration, 45000);
    EXPECT_EQ(duration.GetRawValue(), 45000);
    // 45000 is the longest duration that a step takes here; one more still reads back as 45000.
    RunningEnvelope::Set(duration, 45001);
    EXPECT_EQ(duration.GetRawValue(), 45000);
}

// Each case lists the steps visited at the start and the total number of moves before step 3 is
// held. A repeat adds one more pass through the loop to the first pass of four steps: two repeats
// of 0 to 3 give 4 + 2 * 4 = 12, and one repeat of 1<->3 adds 2, 1, 2, 3 for a total of 8.
TEST(ClassicVectorEG, RunningRepeatsTheLoopAsCountedThenHoldsStepThreeUntilNoteOff)
{
    // Lies outside the possible counts of moves, so it can mark the endless cases.
    constexpr int kEndless = -1;
    const struct
    {
        const char* name;
        int loopType;
        int repeats;
        std::vector<int> firstVisits;
        int movesBeforeHolding; // kEndless: still looping after 500 steps
    } cases[] = {
        {"Off holds step 3 on reaching it", ClassicVectorEG::Loop0To3Forward, 0, {0, 1, 2, 3}, 4},
        {"two repeats", ClassicVectorEG::Loop0To3Forward, 2, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}, 12},
        {"one repeat of 1<->3", ClassicVectorEG::Loop1To3BackwardForward, 1, {0, 1, 2, 3, 2, 1, 2, 3}, 8},
        {"100 repeats are counted", ClassicVectorEG::Loop2To3Forward, 100, {0, 1, 2, 3, 2, 3, 2, 3}, 4 + 100 * 2},
        {"110 loops without end", ClassicVectorEG::Loop0To3Forward, 110, {0, 1, 2, 3, 0, 1, 2, 3}, kEndless},
        {"Inf loops without end",
         ClassicVectorEG::Loop2To3Forward,
         ClassicVectorEG::kMaxLoopRepeatCount,
         {0, 1, 2, 3, 2, 3, 2, 3},
         kEndless},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // With two ticks to a step, 1000 ticks make about 500 steps. The longest counted case
        // needs 204, so it is holding well before the end.
        RunningEnvelope f(2);
        RunningEnvelope::Set(f.envelope.GetLoopType(), c.loopType);
        RunningEnvelope::Set(f.envelope.GetLoopRepeatCount(), c.repeats);
        f.NoteOn();
        std::vector<int> visits = f.Visits(1000);
        // A held step may set itself up again; only the moves count.
        visits.erase(std::unique(visits.begin(), visits.end()), visits.end());
        // Must be an ASSERT, because the next check builds an iterator that many entries in and
        // would run past the end of a shorter list.
        ASSERT_GE(visits.size(), c.firstVisits.size());
        EXPECT_EQ(std::vector<int>(visits.begin(), visits.begin() + static_cast<long>(c.firstVisits.size())),
                  c.firstVisits);
        if(c.movesBeforeHolding == kEndless)
        {
            // Far more than the 204 moves of the longest counted case, yet below the roughly 500
            // possible, so a loop that ended after 110 repeats of two steps would fail here.
            EXPECT_GT(visits.size(), 400u);
            continue;
        }
        EXPECT_EQ(static_cast<int>(visits.size()), c.movesBeforeHolding);
        EXPECT_EQ(f.VectorStep(), 3);
        f.NoteOff();
        // Note off moves both lanes to the release step at once, without waiting for a tick. The
        // tick after it shows that they stay there.
        EXPECT_EQ(f.VectorStep(), 4);
        EXPECT_EQ(f.state->timing.currentStep, 4);
        f.Tick();
        EXPECT_EQ(f.VectorStep(), 4);
    }
}

// The first half brings the envelope to the middle of step 0, the second follows the release from
// there. The starting point of the glide has to be the point reached, not the target of the
// interrupted step, or the outputs would jump.
TEST(ClassicVectorEG, NoteOffHalfWayThroughAStepGlidesFromThePointReachedToTheReleasePointOverItsGate)
{
    RunningEnvelope f(20);
    f.SetPoint(1, 100, 50);
    f.SetPoint(4, -100, 125);
    f.NoteOn();
    for(int i = 0; i < 10; ++i)
        f.Tick();
    ASSERT_EQ(f.VectorStep(), 0);
    // Ten of the 20 ticks have passed, so the output is half way to step 1's point (100, 50).
    ExpectPoint(f.Outputs(), 50.0f, 25.0f);

    f.NoteOff();
    EXPECT_EQ(f.VectorStep(), 4);
    EXPECT_EQ(f.state->timing.gateProgress, 0.0f) << "the gate of step 4 starts afresh";
    // The gate spans the time left in step 4: its own 20 ticks and the 10 the interrupted step had left.
    ASSERT_FLOAT_EQ(f.state->timing.gateLength, 30.0f);
    std::vector<float> xs;
    std::vector<float> ys;
    // Stops one tick short of the gate's 30, so every sample still lies on the glide.
    for(int i = 0; i < 29; ++i)
    {
        f.Tick();
        // Multiplying by 127 undoes the output scaling, so the samples are in the units given to
        // SetPoint. Outputs 0 and 2 are the positive x and y.
        xs.push_back(f.Outputs()[0] * 127.0f);
        ys.push_back(f.Outputs()[2] * 127.0f);
    }
    // No jump: each tick of the gate moves one thirtieth of the way from the point reached to step 4's position.
    for(size_t i = 0; i < xs.size(); ++i)
    {
        // Sample 0 is taken after one tick, hence i + 1. It expects x = 50 - 150 / 30 = 45, and
        // the last one, at 29 / 30, expects x = -95.
        const float progress = static_cast<float>(i + 1) / 30.0f;
        EXPECT_NEAR(xs[i], 50.0f - 150.0f * progress, 1e-3f) << "tick " << i;
        EXPECT_NEAR(ys[i], 25.0f + 100.0f * progress, 1e-3f) << "tick " << i;
    }
    // The release step is the end: the envelope stays there.
    for(int i = 0; i < 20; ++i)
        f.Tick();
    EXPECT_EQ(f.VectorStep(), 4);
}

// The stored message holds the loop settings twice, once for the envelope and once inside each
// lane. The envelope's must win on recall, so they have to be applied after the lanes are
// recalled; in the other order the lanes' values would stay.
TEST(ClassicVectorEG, RecalledLoopSettingsOverwriteThoseOfTheRecalledLanes)
{
    RunningEnvelope f;
    RunningEnvelope::Set(f.envelope.GetLoopType(), ClassicVectorEG::Loop1To3BackwardForward);
    RunningEnvelope::Set(f.envelope.GetLoopRepeatCount(), 5);
    RunningEnvelope::Set(f.envelope.GetTimeTempoMode(), 1);
    // The vector points exist in the lane alone, so they show that the lanes are recalled too and
    // that just their loop settings and mode are replaced.
    f.SetPoint(2, 77, -33);
    // The lanes' own settings differ from the envelope's in the stored generator.
    for(SequenceControl* control : {&f.Timing().GetSequenceControl(), &f.Vector().GetSequenceControl()})
    {
        RunningEnvelope::Set(control->GetLoopType(), SequenceControl::LoopForward);
        RunningEnvelope::Set(control->GetLoopStartStep(), 2);
        RunningEnvelope::Set(control->GetLoopRepeatCount(), 9);
    }
    // Contradicts the envelope's mode 1, which stands for tempo, so the recalled mode tells which
    // of the two was used.
    RunningEnvelope::Set(f.Timing().GetMode(), Orvane::TimingLane::ModeTime);
    VelkProtocolMessage::ClassicVectorEG message;
    f.envelope.Store(message);
    ASSERT_TRUE(message.has_rhythmic_step_generator());
    EXPECT_EQ(message.rhythmic_step_generator().timing_lane().steps_size(), 5);

    RunningEnvelope g;
    g.envelope.Recall(message);
    EXPECT_EQ(g.Vector().GetStepList().GetChild(2)->GetX().GetRawValue(), 77);
    EXPECT_EQ(g.Vector().GetStepList().GetChild(2)->GetY().GetRawValue(), -33);
    EXPECT_EQ(g.Timing().GetNumSteps(), 5);
    EXPECT_EQ(g.Timing().GetModeValue(), Orvane::TimingLane::ModeTempo);
    for(SequenceControl* control : {&g.Timing().GetSequenceControl(), &g.Vector().GetSequenceControl()})
    {
        EXPECT_EQ(control->GetLoopType().GetRawValue(), SequenceControl::LoopBackwardForward);
        EXPECT_EQ(control->GetLoopStartStep().GetRawValue(), 1);
        // The lanes' loop end was not changed before storing, so 3 is what both sources give;
        // start, type and repeat count are the settings that tell them apart.
        EXPECT_EQ(control->GetLoopEndStep().GetRawValue(), 3);
        EXPECT_EQ(control->GetLoopRepeatCount().GetRawValue(), 5);
    }
}

// Refusal depends on two things: the type must be one the envelope allows, and it must not be in
// use already. Pitch fails the first, the second vector lane and the second gate lane fail the
// other.
TEST(ClassicVectorEG, AddLaneRefusesATypeTheEnvelopeDoesNotAllow)
{
    RunningEnvelope f;
    Orvane::RhythmicStepGeneratorLaneList& lanes = f.envelope.GetValueLanes();
    EXPECT_EQ(f.envelope.AddLane(Orvane::LaneTypePitch), nullptr);
    EXPECT_EQ(f.envelope.AddLane(Orvane::LaneTypeVectorEG), nullptr) << "a second vector-EG lane";
    // The refused calls above must not leave an empty slot in the list.
    EXPECT_EQ(lanes.GetNumChildObjects(), 1);
    ASSERT_NE(f.envelope.AddLane(Orvane::LaneTypeGate), nullptr);
    EXPECT_EQ(f.envelope.AddLane(Orvane::LaneTypeGate), nullptr) << "a second gate lane";
    ASSERT_NE(f.envelope.AddLane(Orvane::LaneTypeShape), nullptr);
    ASSERT_EQ(lanes.GetNumChildObjects(), 3);
    EXPECT_EQ(lanes.GetSlot(1)->GetDynamicObjectTypeValue(), Orvane::LaneTypeGate);
    EXPECT_EQ(lanes.GetSlot(2)->GetDynamicObjectTypeValue(), Orvane::LaneTypeShape);
}
// Follows the envelope from slot to selector, first live and then after a store and recall into
// another patch whose slot starts without a type.
TEST(ClassicVectorEG, ThroughTheModulatorSlotOutputsZeroToThreeAreSourcesAndSurviveARoundTrip)
{
    constexpr int kVectorEGSlotType = 10;
    // The selector value of the first slot's output 0; outputs 1 to 3 follow as 580 to 582.
    constexpr int kFirstSourceId = 579;
    Orvane::Context context;
    ModulatorSlotTest::ModulatorTestPatch patch(&context);
    patch.AddSlots({kVectorEGSlotType});
    Orvane::DynamicCommonModulator& slot = patch.Slot(0);
    auto& envelope = dynamic_cast<ClassicVectorEG&>(*slot.GetDynamicObject());
    RunningEnvelope::Set(envelope.GetLoopType(), ClassicVectorEG::Loop2To3Forward);
    auto& vector = dynamic_cast<Orvane::VectorEGLane&>(*envelope.FindLane(Orvane::LaneTypeVectorEG));
    // Both coordinates differ from each other and from 0, so outputs that were swapped or had the
    // wrong sign would show in the expected values.
    RunningEnvelope::Set(vector.GetStepList().GetChild(0)->GetX(), 64);
    RunningEnvelope::Set(vector.GetStepList().GetChild(0)->GetY(), -127);
    RunningEnvelope::Set(envelope.GetTimingLane().GetStepList().GetChild(3)->GetDurationTime(), 30000);

    // The four outputs are sources the selectors keep; the slot hands out what the vector-EG lane writes.
    for(int output = 0; output < 4; ++output)
    {
        patch.Selector(output).SetValue(ParameterValue::Int32(kFirstSourceId + output), Object::Internal);
        EXPECT_EQ(patch.SelectorId(output), kFirstSourceId + output);
        EXPECT_EQ(patch.Selector(output).GetSource(), &slot);
    }
    EXPECT_FALSE(slot.HasOutputIndex(4));
    EngineTestKit::TestSourceData data{&context};
    data.SetController(16, 64.0);
    data.SetController(17, 64.0);
    // Activation is done by hand here: the list gets its source data first, then the slot
    // completes its activation. The sub-rate state is asked for after that and must not be null.
    patch.List().SetActiveSourceData(&data);
    ASSERT_TRUE(slot.IsActivationDelayComplete());
    slot.CompleteActivation();
    auto* state = static_cast<Orvane::RhythmicStepGeneratorSubRateParams*>(slot.GetSubRateParamsForModulator(&data));
    ASSERT_NE(state, nullptr);
    envelope.Trigger(&data, state, 0);
    // No tick has run since the trigger, so the outputs are the point of step 0 itself: 64 / 127
    // and its negative for x, then -127 / 127 = -1 and its negative for y.
    const float expected[4] = {64.0f / 127.0f, -64.0f / 127.0f, -1.0f, 1.0f};
    for(int output = 0; output < 4; ++output)
        EXPECT_NEAR(slot.GetValueVector(&data, output)[0], expected[output], 1e-6f) << "output " << output;
    slot.Deactivate();

    VelkProtocolMessage::Modulator stored;
    slot.Store(stored);
    ASSERT_EQ(stored.modulator_type_case(), VelkProtocolMessage::Modulator::kClassicVectorEg);
    ModulatorSlotTest::ModulatorTestPatch other(&context);
    // The slot starts with type 0 on purpose, so the envelope in it has to be created by the
    // recall from the kind of modulator the message holds.
    other.AddSlots({0});
    other.Slot(0).Recall(stored);
    ASSERT_EQ(other.Slot(0).GetDynamicObjectTypeValue(), kVectorEGSlotType);
    auto& copy = dynamic_cast<ClassicVectorEG&>(*other.Slot(0).GetDynamicObject());
    EXPECT_EQ(copy.GetLoopType().GetRawValue(), ClassicVectorEG::Loop2To3Forward);
    auto& copiedVector = dynamic_cast<Orvane::VectorEGLane&>(*copy.FindLane(Orvane::LaneTypeVectorEG));
    // The loop start was not set on a lane in this test. It follows from Loop2To3Forward, and must
    // do so in the recalled vector lane as well as in the timing lane checked below.
    EXPECT_EQ(copiedVector.GetSequenceControl().GetLoopStartStep().GetRawValue(), 2);
    EXPECT_EQ(copiedVector.GetStepList().GetChild(0)->GetX().GetRawValue(), 64);
    EXPECT_EQ(copiedVector.GetStepList().GetChild(0)->GetY().GetRawValue(), -127);
    ASSERT_EQ(copy.GetTimingLane().GetNumSteps(), 5);
    EXPECT_EQ(copy.GetTimingLane().GetStepList().GetChild(3)->GetDurationTime().GetRawValue(), 30000);
    EXPECT_EQ(copy.GetTimingLane().GetSequenceControl().GetLoopStartStep().GetRawValue(), 2);
    // The recalled slot has to serve as a source for all four outputs too, under the same numbers
    // as in the first patch.
    for(int output = 0; output < 4; ++output)
    {
        other.Selector(output).SetValue(ParameterValue::Int32(kFirstSourceId + output), Object::Internal);
        EXPECT_EQ(other.Selector(output).GetSource(), &other.Slot(0)) << "output " << output;
    }
}
} // namespace ClassicVectorEGRunTest
