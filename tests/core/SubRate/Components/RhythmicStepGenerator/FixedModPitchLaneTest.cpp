/*
 * Checks the offset in semitones that a fixed-mod pitch lane leaves in the pitch block of the
 * patch a voice sounds in. Most tests drive the lane by hand through a fixture: steps and lane
 * settings go in first, Start writes a first offset, and each Tick sets the gate progress and
 * writes the offset again. The shared generator state carries the lane position, timing step, gate
 * progress and shape value between those calls, so a test can overwrite one of them to force a
 * case. The last test lets a complete generator run instead, and two others cover storing,
 * recalling and a failed parse.
 */
#include "StepLaneTestSupport.h"
#include "TimingLaneTestSupport.h"

#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModPitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace FixedModPitchLaneTest
{
using Orvane::FixedModPitchLane;
using Smoothing = Orvane::LaneLevelStepTransitionTypeParameterDescriptor;

/** A fixed-mod pitch lane in slot 0, every voice of the kit's vector sounding in the slot's test patch, whose pitch
    block the lane writes. */
class PitchFixture : public StepLaneTest::LaneInSlot<FixedModPitchLane>
{
public:
    // Lies outside the offsets the tests expect, so an entry nobody wrote can be told from one
    // that was written as 0.
    static constexpr float kUntouched = -99.0f;

    PitchFixture() : LaneInSlot(Orvane::LaneTypeFixedModPitch)
    {
        data.SetProgramPatch(&patch);
        // The block is only pointed to, and it is a member of this fixture, so it stays valid for
        // as long as the lane can be ticked.
        patch.blocks.voicePitchModSubRateParams = &pitch;
        pitch.mRsgPitchOffset.fill(kUntouched);
    }

    /** One step per transpose, all with the step transition given. */
    void SetSteps(std::initializer_list<int> transposes, int stepTransition = 0)
    {
        AddSteps(static_cast<int>(transposes.size()));
        int i = 0;
        for(const int transpose : transposes)
        {
            Set(Step(i).GetTranspose(), transpose);
            // The increment sits in the last use of i, so both calls address the same step.
            Set(Step(i++).GetStepTransitionType(), stepTransition);
        }
    }
    /** The timing lane's current step: a rest or a note. */
    void TimingStepIsARest(bool rest)
    {
        Orvane::TimingLane& timing = generator.GetTimingLane();
        // The step is created only on the first call; later calls change the type of that same
        // step, which lets a test turn a rest into a note midway.
        if(timing.GetNumSteps() == 0)
            timing.GetStepList().CreateChildObjectsAt(-1, 1, Orvane::Object::Internal);
        Set(timing.GetStepList().GetChild(0)->GetStepTypeParameter(),
            rest ? Orvane::TimingStep::StepTypeRest : Orvane::TimingStep::StepTypeNote);
        // No timing lane runs under this fixture, so the current step is chosen by hand.
        state.timing.currentStep = 0;
    }
    void Start(int voice = 0) { GetLane().Start(&data, voice, &state, false); }
    void Tick(float gateProgress, int voice = 0)
    {
        // Stands in for the running gate: 0 is the start of the step's gate and 1 its end, and the
        // lane reads it during the tick that follows.
        state.timing.gateProgress = gateProgress;
        GetLane().ProcessSubRate(&data, voice, &state);
    }
    float Offset(int voice = 0) const { return pitch.mRsgPitchOffset[static_cast<size_t>(voice)]; }

    Orvane::VoicePitchModSubRateParams pitch;
};

TEST(FixedModPitchLane, StepSmoothingStepWritesTheCurrentStepsPitchUnchangedEveryTick)
{
    PitchFixture f;
    EXPECT_EQ(f.GetLane().GetLaneTypeName(), "Fixed Mod Pitch Lane ");
    EXPECT_EQ(f.Slot().GetMutableChildObject("Name")->GetValue().ToString(), "Fixed Mod Pitch Lane 1");
    EXPECT_EQ(f.Get(f.GetLane().GetStepSmoothing()), Smoothing::UseStepsSetting) << "the constructor's default";
    // The steps themselves ask for Linear and the next pitch is far away at 12, so a constant
    // offset shows that the lane's Step setting overrides the step's own.
    f.SetSteps({2, 12}, Smoothing::Linear);
    f.Set(f.Step(0).GetTune(), 50); // 50 x 655.36 is 32768 in single precision: 2.5 semitones
    f.Set(f.GetLane().GetStepSmoothing(), Smoothing::Step);
    f.Start();
    EXPECT_EQ(f.Offset(), 2.5f);
    EXPECT_EQ(f.state.lanePositions[0].lookAheadStep, 1);
    // The lane position keeps the pitch in units of 1/65536 semitone: 2 semitones plus 0.5 from
    // the tune is 2.5 x 65536 = 163840.
    EXPECT_EQ(f.state.lanePositions[0].stepValueFloat, 2.5f * 65536.0f);
    for(const float gate : {0.0f, 0.5f, 1.0f})
    {
        // Cleared before each tick, so the value checked must come from this tick and cannot be
        // left over from Start.
        f.pitch.mRsgPitchOffset[0] = PitchFixture::kUntouched;
        f.Tick(gate);
        EXPECT_EQ(f.Offset(), 2.5f) << gate;
    }
}

struct GlideCase
{
    const char* name;
    int smoothing;
    // Matters only where smoothing is UseStepsSetting; the other rows leave it at 0, which is
    // Step, and still glide.
    int stepTransition;
    float gateProgress;
    float semitones;
};

TEST(FixedModPitchLane, GlidesFromTheCurrentStepTowardsTheNextByTheGateProgress)
{
    // The glide runs from 0 to 12, so the offset is 12 times the fraction covered. At gate
    // progress 0.5, Linear covers 0.5 and gives 6, Exp covers 0.25 and gives 3, Log covers 0.75
    // and gives 9.
    const GlideCase cases[] = {
        {"linear a quarter in", Smoothing::Linear, 0, 0.25f, 3.0f},
        {"linear, gate elapsed", Smoothing::Linear, 0, 1.0f, 12.0f},
        {"exp halfway covers a quarter", Smoothing::Exp, 0, 0.5f, 3.0f},
        {"log halfway covers three quarters", Smoothing::Log, 0, 0.5f, 9.0f},
        {"the step's own setting: Step", Smoothing::UseStepsSetting, 0, 0.5f, 0.0f},
        {"the step's own setting: Linear", Smoothing::UseStepsSetting, 1, 0.5f, 6.0f},
    };
    for(const GlideCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PitchFixture f;
        f.SetSteps({0, 12}, c.stepTransition);
        f.Set(f.GetLane().GetStepSmoothing(), c.smoothing);
        f.Start();
        f.Tick(c.gateProgress);
        EXPECT_EQ(f.Offset(), c.semitones);
    }
}

TEST(FixedModPitchLane, WithoutANextStepThereIsNoGlide)
{
    PitchFixture f;
    f.SetSteps({4, 12}, 0);
    f.Set(f.GetLane().GetStepSmoothing(), Smoothing::Linear);
    f.Start();
    // Has to come after Start, which sets the look-ahead step itself. The list holds steps 0 and 1
    // only; with a valid next step the linear glide would stand at 4 + 0.5 x 8 = 8 here.
    f.state.lanePositions[0].lookAheadStep = 7; // no such step
    f.Tick(0.5f);
    EXPECT_EQ(f.Offset(), 4.0f);
}

TEST(FixedModPitchLane, ARestStepWritesZeroWhateverItsPitch)
{
    for(const int smoothing : {Smoothing::Step, Smoothing::Linear})
    {
        SCOPED_TRACE(smoothing);
        PitchFixture f;
        f.SetSteps({7, 12});
        f.Set(f.GetLane().GetStepSmoothing(), smoothing);
        // Set before Start, because Start already writes an offset and must see the rest.
        f.TimingStepIsARest(true);
        f.Start();
        EXPECT_EQ(f.Offset(), 0.0f);
        f.Tick(0.5f);
        EXPECT_EQ(f.Offset(), 0.0f);
        // The timing step's type is looked up again on each tick, so the change takes effect
        // without another Start. Gate progress 0 keeps the linear case at exactly 7.
        f.TimingStepIsARest(false);
        f.Tick(0.0f);
        EXPECT_EQ(f.Offset(), 7.0f) << "a note step plays again";
    }
}

TEST(FixedModPitchLane, UseShapeScalesTheOffsetGlideIncludedBeforeTheScale)
{
    PitchFixture f;
    f.SetSteps({0, 12});
    f.Set(f.GetLane().GetStepSmoothing(), Smoothing::Linear);
    f.Set(f.GetLane().GetUseShape(), 1);
    // Written by hand, as this fixture sets up no shape lane.
    f.state.shapeValue = 0.5f;
    f.Start();
    f.Tick(0.5f);
    EXPECT_EQ(f.Offset(), 3.0f) << "half of the 6 semitones glided";

    // Major on C with the played note 60: 3 semitones (degree 3) move up one. Scaling after the scale would give
    // (6 + 1) x 0.5.
    f.Set(f.GetLane().GetUseScale(), 1);
    f.Tick(0.5f);
    EXPECT_EQ(f.Offset(), 4.0f);
}

TEST(FixedModPitchLane, EachSoundingVoiceGetsTheOffsetInItsOwnPitchBlockAtItsOwnIndex)
{
    PitchFixture f;
    f.SetSteps({5, 9});
    f.Set(f.GetLane().GetStepSmoothing(), Smoothing::Step);
    EngineTestKit::TestProgramPatch& otherPatch =
        static_cast<EngineTestKit::TestProgramPatch&>(*f.program.AddPatch(f.model));
    Orvane::VoicePitchModSubRateParams otherPitch;
    otherPitch.mRsgPitchOffset.fill(PitchFixture::kUntouched);
    otherPatch.blocks.voicePitchModSubRateParams = &otherPitch;
    // The lane finds the pitch block through the patch of the voice it plays, so voice 2 must be
    // moved before its Start.
    f.data.initialStates[2].mPatch = &otherPatch;

    f.Start(0);
    f.Start(2);
    EXPECT_EQ(f.Offset(0), 5.0f);
    // The index is the voice's position in the vector, not a count of voices within the patch: the
    // only voice in this patch still lands at 2.
    EXPECT_EQ(otherPitch.mRsgPitchOffset[2], 5.0f);
    EXPECT_EQ(f.Offset(2), PitchFixture::kUntouched) << "voice 2 sounds in the other patch";
    EXPECT_EQ(otherPitch.mRsgPitchOffset[0], PitchFixture::kUntouched);
    EXPECT_EQ(f.Offset(StepLaneTest::LaneInSlot<FixedModPitchLane>::kStepVoiceLane), PitchFixture::kUntouched)
        << "the step voices of a sample lane play no part";
}

TEST(FixedModPitchLane, WritesNothingWithoutAStepAVoiceOrAPitchBlock)
{
    {
        SCOPED_TRACE("no step");
        PitchFixture f;
        f.Start();
        f.Tick(0.5f);
        EXPECT_EQ(f.Offset(), PitchFixture::kUntouched);
    }
    {
        SCOPED_TRACE("no sounding voice in the lane");
        PitchFixture f;
        f.SetSteps({3});
        // With state 0 the voice no longer counts as sounding, although its patch and pitch block
        // are still in place.
        f.data.GetVoice(0).mState = 0;
        f.Start();
        f.Tick(0.5f);
        EXPECT_EQ(f.Offset(), PitchFixture::kUntouched);
    }
    {
        SCOPED_TRACE("no pitch block");
        PitchFixture f;
        f.SetSteps({3});
        // The array can't change once nothing points to it; what matters here is that Start and
        // Tick cope with the null pointer.
        f.patch.blocks.voicePitchModSubRateParams = nullptr;
        f.Start();
        f.Tick(0.5f);
        EXPECT_EQ(f.Offset(), PitchFixture::kUntouched);
    }
}

TEST(FixedModPitchLane, RoundTripsThroughTheSlotMessageAndRecallsMissingSmoothingAsStep)
{
    PitchFixture f;
    f.SetSteps({3, -5}, 2);
    f.Set(f.Step(1).GetTune(), -25);
    FixedModPitchLane& lane = f.GetLane();
    f.Set(lane.GetStepSmoothing(), Smoothing::Log);
    f.Set(lane.GetUseShape(), 1);
    f.Set(lane.GetUseScale(), 1);
    f.Set(lane.GetBaseKey(), 4);
    f.Set(lane.GetScaleType(), 13); // "Half Dim", stored as 19
    VelkProtocolMessage::RhythmicStepGeneratorLane message;
    f.Slot().Store(message);
    ASSERT_TRUE(message.has_fixed_mod_pitch());
    // The message carries the setting's plain number, 3 for Log.
    EXPECT_EQ(message.fixed_mod_pitch().lane_level_step_transition_type().value(), 3);
    EXPECT_EQ(message.fixed_mod_pitch().scale_type().value(), VelkProtocolMessage::SCALE_TYPE_HALFDIMINISHED);

    PitchFixture copy; // a slot of type "Off" until the recall
    // The fixture's constructor has already made a pitch lane; going back to Off means that the
    // recall has to create the lane from the message.
    copy.Set(*copy.Slot().GetMutableChildObject("Type"), Orvane::LaneTypeOff);
    copy.Slot().Recall(message);
    ASSERT_EQ(copy.Slot().GetDynamicObjectTypeValue(), Orvane::LaneTypeFixedModPitch);
    // Taken only after the recall, since the lane it refers to does not exist while the slot is
    // Off.
    FixedModPitchLane& recalled = copy.GetLane();
    EXPECT_EQ(copy.Get(recalled.GetStepSmoothing()), Smoothing::Log);
    EXPECT_EQ(copy.Get(recalled.GetUseShape()), 1);
    EXPECT_EQ(copy.Get(recalled.GetUseScale()), 1);
    EXPECT_EQ(copy.Get(recalled.GetBaseKey()), 4);
    EXPECT_EQ(copy.Get(recalled.GetScaleType()), 13);
    ASSERT_EQ(recalled.GetNumSteps(), 2);
    EXPECT_EQ(copy.Get(copy.Step(1).GetTranspose()), -5);
    EXPECT_EQ(copy.Get(copy.Step(1).GetTune()), -25);
    EXPECT_EQ(copy.Get(copy.Step(0).GetStepTransitionType()), 2);
    // The end step is an index, so two steps end at 1.
    EXPECT_EQ(copy.Get(recalled.GetSequenceControl().GetEndStep()), 1);

    // The lane holds Log from the first recall, so reading Step afterwards shows that an absent
    // field is neither skipped nor given the constructor's default.
    message.mutable_fixed_mod_pitch()->clear_lane_level_step_transition_type();
    copy.Slot().Recall(message);
    EXPECT_EQ(copy.Get(copy.GetLane().GetStepSmoothing()), Smoothing::Step) << "not the constructor's 4";
}

TEST(FixedModPitchLane, ABufferThatDoesNotParseLeavesTheLaneUntouched)
{
    PitchFixture f;
    f.SetSteps({3});
    // Differs from the constructor's default, so both a reset and a partial read would be noticed.
    f.Set(f.GetLane().GetStepSmoothing(), Smoothing::Exp);
    EXPECT_FALSE(f.GetLane().ReadFromBuffer(std::string("\x0a\xff\xff", 3)));
    EXPECT_EQ(f.Get(f.GetLane().GetStepSmoothing()), Smoothing::Exp);
    EXPECT_EQ(f.GetLane().GetNumSteps(), 1);
}

TEST(FixedModPitchLane, GlidesThroughEachStepOfARunningGenerator)
{
    TimingLaneTest::TimingFixture f;
    f.TimeSteps({10, 10});
    auto& lane = dynamic_cast<FixedModPitchLane&>(*f.AddSlot(Orvane::LaneTypeFixedModPitch).GetDynamicObject());
    lane.GetStepList().CreateChildObjectsAt(-1, 2, Orvane::Object::Internal);
    // Looping over both steps makes step 0 the next step of step 1, which gives the second glide
    // its target.
    TimingLaneTest::TimingFixture::LoopForever(lane.GetSequenceControl(), 2);
    f.Set(lane.GetStepList().GetChild(1)->GetTranspose(), 8);
    f.Set(lane.GetStepSmoothing(), Smoothing::Linear);
    EngineTestKit::TestProgramPatchVoiceModel model;
    Orvane::Program program{&f.tree.context};
    auto& patch = static_cast<EngineTestKit::TestProgramPatch&>(*program.AddPatch(model));
    Orvane::VoicePitchModSubRateParams pitch;
    patch.blocks.voicePitchModSubRateParams = &pitch;
    // The pitch block must be reachable before the trigger, which writes the first offset.
    f.data.SetProgramPatch(&patch);

    f.Trigger();
    EXPECT_EQ(pitch.mRsgPitchOffset[0], 0.0f);
    // Steps of 10 ticks without a gate lane: the gate runs over the whole step. Step 0 (ticks 1 to 9) rises by 0.8
    // a tick towards 8; step 1 begins at 8 on tick 10 and glides back down towards step 0; tick 20 is step 0 again.
    for(int tick = 1; tick <= 20; ++tick)
    {
        f.Run(1);
        // Tick 5 expects 0.8 x 5 = 4, tick 10 expects 8, tick 15 expects 8 - 0.8 x 5 = 4 and tick
        // 20 expects 0.
        const float expected = tick < 10 ? 0.8f * tick : (tick < 20 ? 8.0f - 0.8f * (tick - 10) : 0.0f);
        EXPECT_NEAR(pitch.mRsgPitchOffset[0], expected, 1e-3f) << "tick " << tick;
    }
}
} // namespace FixedModPitchLaneTest
