/*
 * Checks the outputs of a fixed-mod step-sequencer lane and the recording of a captured value into
 * its steps. The fixtures build on each other: the first plays the lane by hand for voice 0, the
 * second puts a capture under way on it, and the third moves the capture voice to another vector
 * and patch. Start, Advance and Tick write to the output selected in the lane, using the position,
 * timing, random and capture data in the shared generator state. A capture does not change the
 * steps directly: it queues edits, which take effect only when the test runs the queue.
 */
#include "StepLaneTestSupport.h"
#include "TimingLaneTestSupport.h"

#include "Engine/EditTransactionFifo.h"
#include "SubRate/Components/Modulator/EngineRandom.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModStepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace FixedModStepSeqLaneTest
{
using Orvane::FixedModStepSeqLane;
using Orvane::StepSeqStep;
using Smoothing = Orvane::LaneLevelStepTransitionTypeParameterDescriptor;

/** A fixed-mod step-sequencer lane in slot 0 of the kit's generator, played for voice 0 of the kit's vector. */
class StepSeqFixture : public StepLaneTest::LaneInSlot<FixedModStepSeqLane>
{
public:
    StepSeqFixture() : LaneInSlot(Orvane::LaneTypeFixedModStepSequencer) {}

    /** One step per value, all in the mode given, with the step transition given. */
    void SetSteps(std::initializer_list<int> values, int mode = StepSeqStep::ValueModeContinuous,
                  int stepTransition = 0)
    {
        AddSteps(static_cast<int>(values.size()));
        int i = 0;
        for(const int value : values)
        {
            // Step values are percentages: 20 plays as 0.2 and -30 as -0.3.
            Set(Step(i).GetStepValueParameter(), value);
            Set(Step(i).GetStepTransitionType(), stepTransition);
            Set(Step(i++).GetValueModeParameter(), mode);
        }
    }
    void Smooth(int smoothing) { Set(GetLane().GetStepSmoothing(), smoothing); }
    void TimingStepOfType(int type)
    {
        Orvane::TimingLane& timing = generator.GetTimingLane();
        if(timing.GetNumSteps() == 0)
            timing.GetStepList().CreateChildObjectsAt(-1, 1, Orvane::Object::Internal);
        Set(timing.GetStepList().GetChild(0)->GetStepTypeParameter(), type);
        // The lane looks at the current timing step to recognise rests and gates, and no timing
        // lane runs here to choose one.
        state.timing.currentStep = 0;
    }
    void Start() { GetLane().Start(&data, 0, &state, false); }
    // Moves the lane to its next step as a running generator would, and writes the output for that
    // step.
    void Advance() { GetLane().AdvanceStep(&data, 0, &state); }
    void Tick(float gateProgress)
    {
        state.timing.gateProgress = gateProgress;
        GetLane().ProcessSubRate(&data, 0, &state);
    }
    float Output(int output = 0, int voice = 0) const { return state.outputs[output].value[voice]; }
    // Applies the edits queued so far and returns how many there were, so a test can check both
    // that an edit was queued and that none was.
    int RunEdits() { return tree.context.GetEditTransactionFifo()->ProcessTransactions(); }
};

struct GlideCase
{
    const char* name;
    int smoothing;
    int stepTransition;
    float gateProgress;
    float output;
};

TEST(FixedModStepSeqLane, GlidesFromTheStepValueTowardsTheNextStepsByTheGateProgress)
{
    // The glide runs from 0.2 to 0.6, so the output is 0.2 + 0.4 x the fraction covered: Linear
    // 0.5 gives 0.4, Exp 0.25 gives 0.3, Log 0.75 gives 0.5. The row named "step" has Linear as
    // the step's own transition, which the lane's Step setting overrides.
    const GlideCase cases[] = {
        {"linear halfway", Smoothing::Linear, 0, 0.5f, 0.4f},
        {"exp halfway", Smoothing::Exp, 0, 0.5f, 0.3f},
        {"log halfway", Smoothing::Log, 0, 0.5f, 0.5f},
        {"step", Smoothing::Step, 1, 0.5f, 0.2f},
        {"the step's own setting: Step", Smoothing::UseStepsSetting, 0, 0.5f, 0.2f},
        {"the step's own setting: Log", Smoothing::UseStepsSetting, 3, 0.5f, 0.5f},
    };
    for(const GlideCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepSeqFixture f;
        f.SetSteps({20, 60}, StepSeqStep::ValueModeContinuous, c.stepTransition);
        f.Smooth(c.smoothing);
        f.Start();
        EXPECT_FLOAT_EQ(f.Output(), 0.2f);
        f.Tick(c.gateProgress);
        EXPECT_FLOAT_EQ(f.Output(), c.output);
    }
}

TEST(FixedModStepSeqLane, WritesTheVoicesIndexOfItsOutputOnly)
{
    StepSeqFixture f;
    EXPECT_EQ(f.GetLane().GetLaneTypeName(), "Fixed Mod Step Sequence Lane ");
    EXPECT_EQ(f.Slot().GetMutableChildObject("Name")->GetValue().ToString(), "Fixed Mod Step Sequence Lane 1");
    EXPECT_EQ(f.GetLane().GetOutputIndex(), 0);
    // Valid indexes are 0 to 3; one outside that range is refused with false.
    EXPECT_FALSE(f.GetLane().SetOutputIndex(4)) << "four outputs";
    EXPECT_FALSE(f.GetLane().SetOutputIndex(-1));
    ASSERT_TRUE(f.GetLane().SetOutputIndex(2));
    f.SetSteps({-30});
    // Calls the lane directly, because the fixture's helpers play voice 0 only.
    f.GetLane().Start(&f.data, 3, &f.state, false);
    f.state.timing.gateProgress = 0.5f;
    f.GetLane().ProcessSubRate(&f.data, 3, &f.state);
    // Looks at all sixteen entries, so a value written to a neighbouring output or voice is caught
    // as well.
    for(int output = 0; output < 4; ++output)
        for(int voice = 0; voice < 4; ++voice)
            EXPECT_EQ(f.Output(output, voice), output == 2 && voice == 3 ? -0.3f : 0.0f) << output << voice;
}

TEST(FixedModStepSeqLane, ARandomNextStepIsDrawnDuringThePreviousOneAndStartsWithThatFactor)
{
    for(const int mode : {StepSeqStep::ValueModeRandom, StepSeqStep::ValueModeRandomUnipolar})
    {
        SCOPED_TRACE(mode);
        StepSeqFixture f;
        f.SetSteps({50, 80});
        // Only the second step is random; the first stays continuous, so the glide has the known
        // starting point 0.5.
        f.Set(f.Step(1).GetValueModeParameter(), mode);
        f.Smooth(Smoothing::Linear);
        f.Start();
        const uint32_t seed = 0x2468ACE1u;
        // Seeded after Start and right before the first tick, so the factor drawn there must be
        // the first number that follows this seed.
        f.state.randomState[0] = seed;
        f.Tick(0.5f);
        // The 32 random bits are read as a signed number. Random divides by 2^31 for a factor from
        // -1 to 1; RandomUnipolar divides by 2^32 and adds 0.5 for 0 to 1. A draw of 2^30 gives
        // 0.5 in the first mode and 0.75 in the second.
        const auto drawn = static_cast<float>(static_cast<int32_t>(Orvane::EngineRandom::Next(seed)));
        const float factor = mode == StepSeqStep::ValueModeRandom ? drawn * (1.0f / 2147483648.0f)
                                                                  : drawn * (1.0f / 4294967296.0f) + 0.5f;
        EXPECT_EQ(f.state.fixedModStepSeq.preDrawnFactor[0], factor);
        // The next step's value is its 0.8 times the factor. With a factor of 0.5 the glide heads
        // for 0.4 and stands at 0.45 halfway.
        EXPECT_FLOAT_EQ(f.Output(), 0.5f * (0.8f * factor - 0.5f) + 0.5f);
        // The second tick of the same step must reuse the stored factor; another draw would move
        // the random state on and make the glide's target jump.
        f.Tick(1.0f);
        EXPECT_EQ(f.state.randomState[0], Orvane::EngineRandom::Next(seed)) << "drawn once";
        const float glideEnd = f.Output();

        f.Advance();
        // The glide's sum w x (o - s) + s ends on o up to the rounding of the float sum.
        EXPECT_NEAR(f.Output(), glideEnd, 1e-7f) << "the step begins where the glide ended";
        // The step takes over the pre-drawn factor itself, before it is scaled by the step's 0.8,
        // and the cleared flag marks it as used up.
        EXPECT_EQ(f.state.fixedModStepSeq.heldValue[0], factor);
        EXPECT_EQ(f.state.fixedModStepSeq.preDrawnFlag[0], 0.0f);
    }
}

TEST(FixedModStepSeqLane, ASampleAndHoldNextStepMakesTheGlideHeadForTheHeldValue)
{
    StepSeqFixture f;
    f.SetSteps({40, -90});
    f.Set(f.Step(1).GetValueModeParameter(), StepSeqStep::ValueModeSampleHold);
    f.Smooth(Smoothing::Linear);
    f.Start();
    // Starting a continuous step also stores its value as the held one.
    EXPECT_FLOAT_EQ(f.state.fixedModStepSeq.heldValue[0], 0.4f);
    // Replaced by a number that neither step has, so the three possible targets differ: -0.3 gives
    // 0.4 + 0.5 x (-0.7) = 0.05, the step's own -0.9 would give -0.25, and the old held 0.4 would
    // give 0.4.
    f.state.fixedModStepSeq.heldValue[0] = -0.3f;
    f.Tick(0.5f);
    EXPECT_NEAR(f.Output(), 0.05f, 1e-6f) << "halfway from 0.4 to the held -0.3, not to -0.9";
}

TEST(FixedModStepSeqLane, ARestStepGivesZeroWhateverTheSmoothing)
{
    for(const int smoothing : {Smoothing::Step, Smoothing::Linear})
    {
        SCOPED_TRACE(smoothing);
        StepSeqFixture f;
        f.SetSteps({70, -20});
        f.Smooth(smoothing);
        f.TimingStepOfType(Orvane::TimingStep::StepTypeRest);
        // Preloaded so that the zero after Start must have been written and is not just the
        // initial state.
        f.state.outputs[0].value.SetLane(0, 9.0f);
        f.Start();
        EXPECT_EQ(f.Output(), 0.0f);
        f.Tick(0.5f);
        EXPECT_EQ(f.Output(), 0.0f);
    }
}

TEST(FixedModStepSeqLane, UseShapeScalesTheOutputNoNextStepMeansNoGlideAndNoStepGivesZero)
{
    StepSeqFixture f;
    f.SetSteps({80, 40});
    f.Smooth(Smoothing::Linear);
    f.Set(f.GetLane().GetUseShape(), 1);
    f.state.shapeValue = 0.25f;
    f.Start();
    // 0.8 x 0.25; the tick below glides halfway to 0.4 first, so it gives 0.6 x 0.25 = 0.15.
    EXPECT_FLOAT_EQ(f.Output(), 0.2f);
    f.Tick(0.5f);
    EXPECT_FLOAT_EQ(f.Output(), 0.15f);

    f.state.lanePositions[0].lookAheadStep = 5; // no next step: no glide
    f.Tick(0.5f);
    EXPECT_FLOAT_EQ(f.Output(), 0.2f);

    // Without a current step the lane writes 0; it does not leave the last output standing.
    f.state.lanePositions[0].step = 5; // beyond the list
    f.Tick(0.5f);
    EXPECT_EQ(f.Output(), 0.0f);
}

/** A capture under way for voice 0 on output 1, the sequence of four steps looping without end from step 1. */
class CaptureFixture : public StepSeqFixture
{
public:
    static constexpr int kOutput = 1;

    // As a percentage the default is -25.5, which tells truncation toward zero (-25) from rounding
    // down (-26).
    explicit CaptureFixture(float value = -0.255f)
    {
        SetSteps({10, 20, 30, 40});
        TimingLaneTest::TimingFixture::LoopForever(GetLane().GetSequenceControl(), 4);
        Smooth(Smoothing::Step);
        Start();
        // Both calls still write to output 0, since the output index changes only below; the
        // capture's output stays at its initial value until the next call.
        Advance(); // step 1, inside the loop
        FixedModStepSeqLane& lane = GetLane();
        lane.SetOutputIndex(kOutput);
        lane.SetCaptureVoiceId(data.GetVoice(0).GetVoiceId());
        lane.SetCaptureValue(value);
        Orvane::FixedModStepSeqParams& record = state.fixedModStepSeq;
        record.captureVoice = &data.GetVoice(0);
        // The capture remembers where it began, the position and the loops remaining; coming back
        // to that position is what ends it.
        record.captureStartStep[kOutput] = Position();
        record.captureRepeatCount[kOutput] = state.lanePositions[0].loopsRemaining;
        // Switched on last, when the voice, value and start position that a capture relies on are
        // in place.
        lane.SetCaptureState(FixedModStepSeqLane::Capturing);
    }

    // Reads the parameters as they stand, so a recorded value shows up only after RunEdits.
    std::vector<int> StepValues()
    {
        std::vector<int> values;
        for(int i = 0; i < GetLane().GetNumSteps(); ++i)
            values.push_back(Get(Step(i).GetStepValueParameter()));
        return values;
    }
    int CaptureStatus() const { return state.fixedModStepSeq.captureStatus[kOutput]; }
};

TEST(FixedModStepSeqLane, CaptureWritesEachStepThroughTheEditQueueUntilTheSequenceLoopsBack)
{
    CaptureFixture f;
    f.Tick(0.5f);
    EXPECT_EQ(f.Output(CaptureFixture::kOutput), -0.255f) << "the capture value plays";

    // The capture began on step 1 of four looping steps, so it passes 2, 3 and 0 before it returns
    // to 1.
    for(const int step : {2, 3, 0})
    {
        SCOPED_TRACE(step);
        f.Advance();
        ASSERT_EQ(f.GetLane().GetLastStep(), step);
        EXPECT_FLOAT_EQ(f.Output(CaptureFixture::kOutput), -0.255f);
        // Advance only queues the edit, so step 2, for example, still reads 30 here and becomes
        // -25 once the queue has run.
        EXPECT_EQ(f.Get(f.Step(step).GetStepValueParameter()), 10 * (step + 1)) << "not set from the sub-rate side";
        EXPECT_EQ(f.RunEdits(), 1);
        EXPECT_EQ(f.Get(f.Step(step).GetStepValueParameter()), -25) << "truncated toward zero";
        EXPECT_EQ(f.GetLane().GetCaptureState(), FixedModStepSeqLane::Capturing);
    }
    // This fourth Advance records the start step as well, which is why all four steps hold -25
    // when the capture ends.
    f.Advance(); // back at the start step
    EXPECT_EQ(f.RunEdits(), 1);
    EXPECT_EQ(f.GetLane().GetCaptureState(), FixedModStepSeqLane::CaptureLoopedBack);
    EXPECT_EQ(f.CaptureStatus(), FixedModStepSeqLane::CaptureLoopedBack);
    EXPECT_EQ(f.StepValues(), (std::vector<int>{-25, -25, -25, -25}));

    f.Advance();
    EXPECT_EQ(f.RunEdits(), 0) << "the capture is over";
    // -0.25 rather than -0.255 shows that the output now comes from the recorded step and no
    // longer from the capture value.
    EXPECT_FLOAT_EQ(f.Output(CaptureFixture::kOutput), -0.25f) << "the steps play their recorded values";
}

TEST(FixedModStepSeqLane, CaptureFinishesAtAGateTimingStepAndEndsWhenItsVoiceStopsSounding)
{
    {
        SCOPED_TRACE("gate timing step");
        CaptureFixture f(0.5f);
        f.TimingStepOfType(Orvane::TimingStep::StepTypeGate);
        // Step 2 is still recorded, as 50, and the capture then finishes at once: steps 3 and 0
        // keep 40 and 10. The state is the same as after a full loop.
        f.Advance();
        EXPECT_EQ(f.RunEdits(), 1);
        EXPECT_EQ(f.GetLane().GetCaptureState(), FixedModStepSeqLane::CaptureLoopedBack);
        EXPECT_EQ(f.CaptureStatus(), FixedModStepSeqLane::CaptureLoopedBack);
        EXPECT_EQ(f.StepValues(), (std::vector<int>{10, 20, 50, 40}));
    }
    {
        SCOPED_TRACE("the capture voice is released");
        CaptureFixture f(0.5f);
        f.data.GetVoice(0).mNoteState = Orvane::Voice::NoteReleased;
        f.Tick(0.5f);
        EXPECT_EQ(f.GetLane().GetCaptureState(), FixedModStepSeqLane::CaptureVoiceGone);
        EXPECT_EQ(f.CaptureStatus(), FixedModStepSeqLane::CaptureVoiceGone);
        EXPECT_FLOAT_EQ(f.Output(CaptureFixture::kOutput), 0.2f) << "the step plays again in the same tick";
    }
    {
        SCOPED_TRACE("a voice that does not take part");
        CaptureFixture f(0.5f);
        // No voice being played has this id, so the capture stays open while voice 0 plays step 1
        // as usual.
        f.GetLane().SetCaptureVoiceId(77);
        f.Tick(0.5f);
        EXPECT_EQ(f.GetLane().GetCaptureState(), FixedModStepSeqLane::Capturing);
        EXPECT_FLOAT_EQ(f.Output(CaptureFixture::kOutput), 0.2f);
    }
}

TEST(FixedModStepSeqLane, ACapturedStepIndexOutsideTheListWritesNothing)
{
    CaptureFixture f(0.5f);
    f.state.outputs[CaptureFixture::kOutput].value.SetLane(0, 9.0f);
    f.state.lanePositions[0].step = 6;
    // Called directly because Advance would pick a step of its own and replace the index 6 set
    // above.
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    // The step index is noted before the step is looked up, so it is kept even though the list has
    // no such step.
    EXPECT_EQ(f.GetLane().GetLastStep(), 6);
    EXPECT_EQ(f.RunEdits(), 0);
    EXPECT_EQ(f.StepValues(), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(f.Output(CaptureFixture::kOutput), 9.0f) << "nothing more happens without the step";
}

/** Voice 0 of the kit's vector linked to the capture voice, a voice of another vector in a patch of its own. */
class LinkedCaptureFixture : public CaptureFixture
{
public:
    LinkedCaptureFixture() : CaptureFixture(0.5f)
    {
        otherData.SetProgramPatch(&otherPatch);
        Orvane::Voice& captureVoice = otherData.GetVoice(2);
        // The link is given as the note starts: voice 0 plays note 60 on behalf of the capture
        // voice.
        data.SetNoteOn(0, 60, &captureVoice);
        GetLane().SetCaptureVoiceId(captureVoice.GetVoiceId());
        state.fixedModStepSeq.captureVoice = &captureVoice;
        // This second record has no effect until a test hangs otherState into the other patch;
        // that is the difference between the two cases below.
        otherState.fixedModStepSeq.captureVoice = &captureVoice;
    }

    EngineTestKit::TestSourceData otherData{nullptr, 1};
    // The program owns the patch and this is only a reference. It is initialised before the
    // constructor body runs, which hands the patch to otherData.
    EngineTestKit::TestProgramPatch& otherPatch =
        static_cast<EngineTestKit::TestProgramPatch&>(*program.AddPatch(model));
    Orvane::RhythmicStepGeneratorSubRateParams otherState;
};

TEST(FixedModStepSeqLane, ALinkedVoiceFollowsTheCaptureOnlyWhileTheCaptureVoicesPatchNamesIt)
{
    {
        SCOPED_TRACE("named by its patch's generator state");
        LinkedCaptureFixture f;
        f.otherPatch.blocks.patchStepGeneratorState = &f.otherState;
        f.Tick(0.5f);
        EXPECT_EQ(f.GetLane().GetCaptureState(), FixedModStepSeqLane::Capturing);
        EXPECT_EQ(f.Output(CaptureFixture::kOutput), 0.5f);
        f.Advance();
        EXPECT_EQ(f.Output(CaptureFixture::kOutput), 0.5f) << "the linked voice plays the capture value";
        // The linked voice moves to another step here, yet it queues nothing.
        EXPECT_EQ(f.RunEdits(), 0) << "only the capture voice records";
        // Releasing the capture voice ends the capture even though the lane is only ever ticked
        // for the linked voice.
        f.otherData.GetVoice(2).mNoteState = Orvane::Voice::NoteReleased;
        f.Tick(0.5f);
        EXPECT_EQ(f.GetLane().GetCaptureState(), FixedModStepSeqLane::CaptureVoiceGone);
    }
    {
        SCOPED_TRACE("its patch gives no generator state");
        LinkedCaptureFixture f;
        f.Tick(0.5f);
        // With no state to confirm the capture, the capture voice counts as gone and the linked
        // voice plays its own step 1.
        EXPECT_EQ(f.GetLane().GetCaptureState(), FixedModStepSeqLane::CaptureVoiceGone);
        EXPECT_FLOAT_EQ(f.Output(CaptureFixture::kOutput), 0.2f);
    }
}

TEST(FixedModStepSeqLane, RoundTripsThroughTheSlotMessageAndRecallsMissingSmoothingAsStep)
{
    StepSeqFixture f;
    f.SetSteps({-40, 75}, StepSeqStep::ValueModeRandomUnipolar, 3);
    f.Smooth(Smoothing::Exp);
    f.Set(f.GetLane().GetUseShape(), 1);
    VelkProtocolMessage::RhythmicStepGeneratorLane message;
    f.Slot().Store(message);
    ASSERT_TRUE(message.has_fixed_mod_step_seq());
    EXPECT_EQ(message.fixed_mod_step_seq().lane_level_step_transition_type().value(), 2);

    StepSeqFixture copy;
    // Removes the lane the constructor made, so the recall has to create it from the message.
    copy.Set(*copy.Slot().GetMutableChildObject("Type"), Orvane::LaneTypeOff);
    copy.Slot().Recall(message);
    ASSERT_EQ(copy.Slot().GetDynamicObjectTypeValue(), Orvane::LaneTypeFixedModStepSequencer);
    EXPECT_EQ(copy.Get(copy.GetLane().GetStepSmoothing()), Smoothing::Exp);
    EXPECT_EQ(copy.Get(copy.GetLane().GetUseShape()), 1);
    ASSERT_EQ(copy.GetLane().GetNumSteps(), 2);
    EXPECT_EQ(copy.Get(copy.Step(0).GetStepValueParameter()), -40);
    EXPECT_EQ(copy.Get(copy.Step(1).GetValueModeParameter()), StepSeqStep::ValueModeRandomUnipolar);
    EXPECT_EQ(copy.Get(copy.Step(1).GetStepTransitionType()), 3);

    // The copy holds Exp at this point, so Step can only come from how the missing field is read.
    message.mutable_fixed_mod_step_seq()->clear_lane_level_step_transition_type();
    copy.Slot().Recall(message);
    EXPECT_EQ(copy.Get(copy.GetLane().GetStepSmoothing()), Smoothing::Step) << "not the constructor's 4";

    EXPECT_FALSE(copy.GetLane().ReadFromBuffer(std::string("\x0a\xff\xff", 3)));
    EXPECT_EQ(copy.GetLane().GetNumSteps(), 2) << "a buffer that does not parse leaves the lane untouched";
}
} // namespace FixedModStepSeqLaneTest
