/*
 * Drives a sample lane and a pitch lane through the calls a generator would make and reads the
 * results from the voice blocks they write. The pitch lane turns its current step into a semitone
 * offset, shaped and then pulled onto a scale. The sample lane restarts the current step voice's
 * oscillator and sets the levels of both step voices. They influence each other: a fixed-pitch
 * sample step mutes the pitch offset, and a pitch step can move the key that picks the sample's
 * zone. The last tests delete the bank under the lane, once between steps and once with the
 * subrate thread running.
 */
#include "SampleStepTestSupport.h"
#include "StepListTestSupport.h"
#include "core/Engine/EngineTestSupport.h"

#include "Engine/SubrateThread.h"
#include "StepVoiceBlocks.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/JorvLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLaneScales.h"
#include "SubRate/Components/RhythmicStepGenerator/StepTransitionTypeParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"
#include "SubRate/Modulation/Modulation.h"
#include "TestProduct.h"
#include "TestProgramPatch.h"
#include "Voice/Program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace SampleAndPitchLanesTest
{
using Orvane::JorvLane;
using Orvane::JorvStep;
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::PitchLane;
using Orvane::PitchStep;
using Orvane::RhythmicStepGeneratorSubRateParams;
using SampleStepTest::RegisteredBank;
namespace ms = SampleStepTest;

// Entries 3 and 4 allow one lane each and the rest none, which suits a fixture that adds a single
// sample lane and a single pitch lane.
constexpr unsigned kSampleAndPitchMaxima[12] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};

/** A generator in the kit's tree whose state has two step voices, lanes 0 (current) and 1 (previous) of one voice
    vector, sounding through a test patch that answers with real blocks; a registered bank of multisamples. */
class LaneFixture
{
public:
    LaneFixture()
    {
        Object* children[] = {&generator};
        tree.patch.AddChildObjects(children, 1, -1);
        // The limits have to be set before any lane is added, since the lane getters below add
        // theirs on first use and then expect to find it.
        generator.GetValueLanes().SetAllowedLanes(kSampleAndPitchMaxima);
        blocks.Attach(patch);
        data.SetProgramPatch(&patch);
        state.stepVoices[0] = &data.GetVoice(0);
        state.stepVoices[1] = &data.GetVoice(1);
        // Stands for a generator that has already set up a step. With 0 the sample lane only
        // adjusts the trim at a start and does not restart the sample.
        state.stepSetups = 1;
        blocks.pitchModSubRateParams.mKeyPitch = {60.0f, 60.0f, 60.0f, 60.0f};
    }
    // The generator is a member and is destroyed before the tree, so it is taken out of the patch
    // first.
    ~LaneFixture() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    JorvLane& SampleLane()
    {
        // Finds the lane or adds it on the first call, so tests can call this repeatedly and
        // always work on the same lane.
        if(Orvane::RhythmicStepGeneratorLaneBase* lane = generator.FindLane(Orvane::LaneTypeSample))
            return dynamic_cast<JorvLane&>(*lane);
        generator.AddLane(Orvane::LaneTypeSample);
        return dynamic_cast<JorvLane&>(*generator.FindLane(Orvane::LaneTypeSample));
    }
    PitchLane& PitchLaneOf()
    {
        if(Orvane::RhythmicStepGeneratorLaneBase* lane = generator.FindLane(Orvane::LaneTypePitch))
            return dynamic_cast<PitchLane&>(*lane);
        generator.AddLane(Orvane::LaneTypePitch);
        return dynamic_cast<PitchLane&>(*generator.FindLane(Orvane::LaneTypePitch));
    }
    template <class Lane>
    void AddSteps(Lane& lane, int count)
    {
        lane.GetStepList().CreateChildObjectsAt(-1, count, Object::Internal);
        // The end step is an index, so 2 steps give an end of 1. It is computed from the count
        // alone, which fits a lane that was empty before the call.
        Set(lane.GetSequenceControl().GetEndStep(), count - 1);
    }
    /** A sample lane of one step playing the multisample. */
    JorvStep& SampleStep(int multiSample)
    {
        AddSteps(SampleLane(), 1);
        JorvStep& step = *SampleLane().GetStepList().GetChild(0);
        step.GetMultiSample().SetValue(ParameterValue::Uuid(bank.Uuid(multiSample)), Object::Internal);
        return step;
    }
    PitchStep& OnePitchStep()
    {
        AddSteps(PitchLaneOf(), 1);
        return *PitchLaneOf().GetStepList().GetChild(0);
    }
    static void Set(Object& parameter, int value)
    {
        // Static, so it can set any integer parameter, including those of objects outside this
        // fixture.
        parameter.SetValue(ParameterValue::Int32(value), Object::Internal);
    }
    /** The timing lane's current step: a rest or a note. */
    void TimingStepIsARest(bool rest)
    {
        Orvane::TimingLane& timing = generator.GetTimingLane();
        // The timing step is created only once, so a test can switch between rest and note without
        // making the lane longer.
        if(timing.GetNumSteps() == 0)
            timing.GetStepList().CreateChildObjectsAt(-1, 1, Object::Internal);
        Set(timing.GetStepList().GetChild(0)->GetStepTypeParameter(),
            rest ? Orvane::TimingStep::StepTypeRest : Orvane::TimingStep::StepTypeNote);
        state.timing.currentStep = 0;
    }
    float PitchOffset() const { return blocks.pitchModSubRateParams.mRsgPitchOffset[0]; }

    EngineTestKit::TestProduct product;
    BankTest::CollectionPreloadFlag preloadFlag{true};
    EngineTestKit::TestTree tree;
    // The call in the initializer sets the product's flag before the bank is constructed. This
    // depends on the product being declared above the bank.
    RegisteredBank bank{tree.context, PreloadBanks(product)};
    StepListTest::TestGenerator generator{&tree.patch};
    EngineTestKit::TestProgramPatchVoiceModel model;
    Orvane::Program program{&tree.context};
    EngineTestKit::TestProgramPatch& patch = static_cast<EngineTestKit::TestProgramPatch&>(*program.AddPatch(model));
    EngineTestKit::StepVoiceBlocks blocks{&tree.patch};
    EngineTestKit::TestSourceData data{&tree.context};
    // A reference into the source data, so what a test changes here is what the lanes are handed
    // with the next call.
    RhythmicStepGeneratorSubRateParams& state = data.BuildStepGeneratorState(0, generator);

private:
    static bool PreloadBanks(EngineTestKit::TestProduct& product)
    {
        // The return value is always true. It exists only to let this assignment run inside a
        // member initializer and to supply the bank's own preload argument.
        product.preload = true;
        return true;
    }
};

// ---- Pitch lane ----

TEST(PitchLane, GivesTheStepsOffsetScaledByTheShapeAndPulledOntoTheScale)
{
    // The order is transpose plus tune, times the shape, then the scale. 2 semitones and 50 cents
    // make 2.5. In D minor, 60 + 3 = 63 is not in the scale and drops to 62, an offset of 2. In
    // the B flat major row 0 - 13 = -13 drops to -14, which only works if the degree is wrapped
    // correctly for negative sums. With a shape of 0, note 61 still moves by -1, because the scale
    // is applied after the shape.
    const struct
    {
        const char* name;
        int transpose, tune;
        bool useShape;
        float shape;
        bool useScale;
        int baseKey, scaleType, note;
        float semitones;
    } cases[] = {
        {"transpose and tune alone", 2, 50, false, 1.0f, false, 0, 0, 60, 2.5f},
        {"C sharp in C major, step 0", 0, 0, false, 1.0f, true, 0, Orvane::PitchLaneScales::Major, 61, -1.0f},
        {"D minor, note 60, transpose 3", 3, 0, false, 1.0f, true, 2, Orvane::PitchLaneScales::Minor, 60, 2.0f},
        {"negative degree sum", -13, 0, false, 1.0f, true, 10, Orvane::PitchLaneScales::Major, 0, -14.0f},
        {"shape value 0", 2, 50, true, 0.0f, false, 0, 0, 61, 0.0f},
        {"shape value 0, then the scale", 2, 50, true, 0.0f, true, 0, Orvane::PitchLaneScales::Major, 61, -1.0f},
        {"half the shape", 2, 0, true, 0.5f, false, 0, 0, 60, 1.0f},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LaneFixture f;
        PitchStep& step = f.OnePitchStep();
        f.Set(step.GetTranspose(), c.transpose);
        f.Set(step.GetTune(), c.tune);
        PitchLane& lane = f.PitchLaneOf();
        f.Set(lane.GetUseShape(), c.useShape ? 1 : 0);
        f.Set(lane.GetUseScale(), c.useScale ? 1 : 0);
        f.Set(lane.GetBaseKey(), c.baseKey);
        f.Set(lane.GetScaleType(), c.scaleType);
        f.state.shapeValue = c.shape;
        // The scale acts on the played note plus the offset, so the note has to be set before the
        // lane starts.
        f.data.SetNoteOn(0, c.note);
        lane.Start(&f.data, 0, &f.state, true);
        EXPECT_FLOAT_EQ(f.PitchOffset(), c.semitones);
    }
}

TEST(PitchLane, FollowsTheShapeEveryTickOnlyWithUseShape)
{
    LaneFixture f;
    f.Set(f.OnePitchStep().GetTranspose(), 4);
    PitchLane& lane = f.PitchLaneOf();
    lane.Start(&f.data, 0, &f.state, true);
    // Changed after the start, so the first tick shows the shape being ignored, and the second,
    // with the switch on, gives 4 * 0.5 = 2.
    f.state.shapeValue = 0.5f;
    lane.ProcessSubRate(&f.data, 0, &f.state);
    EXPECT_FLOAT_EQ(f.PitchOffset(), 4.0f);
    f.Set(lane.GetUseShape(), 1);
    lane.ProcessSubRate(&f.data, 0, &f.state);
    EXPECT_FLOAT_EQ(f.PitchOffset(), 2.0f);

    // The voice of the current step, at its own lane.
    f.state.currentStepVoice = 1;
    f.state.shapeValue = 1.0f;
    lane.ProcessSubRate(&f.data, 0, &f.state);
    EXPECT_FLOAT_EQ(f.blocks.pitchModSubRateParams.mRsgPitchOffset[1], 4.0f);
    EXPECT_FLOAT_EQ(f.PitchOffset(), 2.0f);
}

TEST(PitchLane, WritesNothingWithoutAStepVoiceAPitchBlockOrAStep)
{
    LaneFixture f;
    PitchLane& lane = f.PitchLaneOf();
    // 7 is a marker that no case here would compute, so finding it at the end shows that none of
    // the starts wrote an offset.
    f.blocks.pitchModSubRateParams.mRsgPitchOffset = {7.0f, 7.0f, 7.0f, 7.0f};
    lane.Start(&f.data, 0, &f.state, true); // no steps
    f.Set(f.OnePitchStep().GetTranspose(), 3);

    f.state.stepVoices[0] = nullptr; // as in a generator of a modulator slot
    lane.Start(&f.data, 0, &f.state, true);
    // The voice comes back before the pitch block is removed, so that each start lacks one thing
    // only.
    f.state.stepVoices[0] = &f.data.GetVoice(0);
    f.patch.blocks.voicePitchModSubRateParams = nullptr;
    lane.Start(&f.data, 0, &f.state, true);
    f.data.initialStates[0].mPatch = nullptr; // a voice without a patch
    f.patch.blocks.voicePitchModSubRateParams = &f.blocks.pitchModSubRateParams;
    lane.Start(&f.data, 0, &f.state, true);
    EXPECT_EQ(f.PitchOffset(), 7.0f);
}

TEST(PitchLane, StoresItsScaleTypeAsTheSchemaEnumAndReadsAnUnknownOneAsMajor)
{
    EXPECT_STREQ(Orvane::sParamDescPitchLaneScaleTypes.GetName(), "Scale Type");
    EXPECT_EQ(Orvane::sParamDescPitchLaneScaleTypes.ConvertValueToText(ParameterValue::Int32(2)), "Hrmnic Maj");
    EXPECT_EQ(Orvane::sParamDescPitchLaneScaleTypes.ConvertValueToText(ParameterValue::Int32(25)), "Enigmatic");

    LaneFixture f;
    PitchLane& lane = f.PitchLaneOf();
    f.AddSteps(lane, 2);
    f.Set(lane.GetUseScale(), 1);
    f.Set(lane.GetBaseKey(), 7);
    f.Set(lane.GetScaleType(), 2);
    f.Set(lane.GetStepList().GetChild(1)->GetTune(), -30);
    f.Set(lane.GetStepList().GetChild(1)->GetStepTransitionType(), 3);
    VelkProtocolMessage::PitchLane message;
    lane.Store(message);
    // The message holds the schema's own enum value for the scale, so the stored meaning does not
    // hang on the order of the displayed texts.
    EXPECT_EQ(message.scale_type().value(), VelkProtocolMessage::SCALE_TYPE_HARMONICMAJOR);
    EXPECT_EQ(message.steps(1).step_transition_type().value(), VelkProtocolMessage::STEP_TRANSITION_TYPE_LOG);

    LaneFixture g;
    PitchLane& copy = g.PitchLaneOf();
    copy.Recall(message);
    EXPECT_EQ(copy.GetScaleType().GetRawValue(), 2);
    EXPECT_EQ(copy.GetBaseKey().GetRawValue(), 7);
    ASSERT_EQ(copy.GetNumSteps(), 2);
    EXPECT_EQ(copy.GetStepList().GetChild(1)->GetTune().GetRawValue(), -30);
    EXPECT_EQ(copy.GetStepList().GetChild(1)->GetStepTransitionType().GetRawValue(), 3);

    // An unknown scale falls back to 0, and the recall carries on instead of being refused.
    message.mutable_scale_type()->set_value(99);
    copy.Recall(message);
    EXPECT_EQ(copy.GetScaleType().GetRawValue(), 0) << "Major";

    // The default message leaves all but "Use Shape" as they are.
    f.Set(copy.GetUseShape(), 1);
    copy.Recall(VelkProtocolMessage::PitchLane::default_instance());
    // The switch is turned off by its absence from the message, while the absent base key stays 7.
    // The message also has no steps, so the step list ends up empty.
    EXPECT_EQ(copy.GetUseShape().GetRawValue(), 0);
    EXPECT_EQ(copy.GetBaseKey().GetRawValue(), 7);
    EXPECT_EQ(copy.GetNumSteps(), 0);
}

TEST(PitchStep, RecallDefaultSettingsWithoutStoredDefaultsResetsValuesAndModulations)
{
    EngineTestKit::TestTree tree;
    PitchStep step("0");
    Object* child = &step;
    tree.patch.AddChildObjects(&child, 1, -1);
    ASSERT_EQ(step.GetNumChildObjects(), 4);
    EXPECT_STREQ(step.GetMutableChildObject(3)->GetName(), "Step Transition Type");
    EXPECT_EQ(step.GetStepTransitionType().GetParameterDescriptor(),
              &Orvane::StepTransitionTypeParameterDescriptor::sParamDescStepTransitionType);
    EXPECT_STREQ(Orvane::StepTransitionTypeParameterDescriptor::sParamDescStepTransitionType.GetName(), "Types");
    EXPECT_EQ(Orvane::StepTransitionTypeParameterDescriptor::sParamDescStepTransitionType.ConvertValueToText(
                  ParameterValue::Int32(1)),
              "Linear");
    // The range is wider than that of the sample step's transpose, so the two descriptors cannot
    // stand in for each other.
    EXPECT_EQ(step.GetTranspose().GetParameterDescriptor()->GetMaxValue(), 24);

    LaneFixture::Set(step.GetTranspose(), 5);
    LaneFixture::Set(step.GetTune(), 30);
    LaneFixture::Set(step.GetStepTransitionType(), 2);
    LaneFixture::Set(step.GetProbabilityParameter(), 40);
    // Gives each of the three integer parameters a modulation child, so the reset has to remove
    // the children as well as restore the values.
    for(Orvane::IntParameter* parameter : {&step.GetTranspose(), &step.GetTune(), &step.GetProbabilityParameter()})
        parameter->CreateChildObjectsAt(-1, 1, Object::Internal);
    // Returns true although no defaults were stored: the step then falls back to its built-in
    // values, 0 throughout and 100 for the probability.
    EXPECT_TRUE(step.RecallDefaultSettings());
    EXPECT_EQ(step.GetTranspose().GetRawValue(), 0);
    EXPECT_EQ(step.GetTune().GetRawValue(), 0);
    EXPECT_EQ(step.GetStepTransitionType().GetRawValue(), 0);
    EXPECT_EQ(step.GetProbabilityParameter().GetRawValue(), 100);
    EXPECT_EQ(step.GetTranspose().GetNumChildObjects(), 0);
    EXPECT_EQ(step.GetTune().GetNumChildObjects(), 0);
    EXPECT_EQ(step.GetProbabilityParameter().GetNumChildObjects(), 0);
    // The step is a local declared after the tree and dies first, so the patch has to let go of it
    // here.
    tree.patch.RemoveChildObject(0, 1, false);
}

// ---- Sample lane ----

TEST(JorvLane, AStepChangeRestartsTheCurrentVoicesSampleAfterItsLevelsFlagAndPitch)
{
    LaneFixture f;
    JorvStep& step = f.SampleStep(ms::StereoOneChannel);
    f.blocks.pitchModSubRateParams.mKeyPitch = {72.0f, 72.0f, 72.0f, 72.0f};
    f.state.timing.fadeInLevel = 0.25f;
    // Empties the call record, so that accesses made while the fixture was being prepared do not
    // count.
    f.patch.TakeCalls();
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    f.SampleLane().AdvanceStep(&f.data, 0, &f.state);

    using Call = EngineTestKit::TestProgramPatch::Call;
    const std::vector<Call> startCalls = f.patch.TakeCalls();
    // The sequence a step change must produce, as pairs of accessor and voice lane, with -1 where
    // the call has no lane. Both levels come first, the previous voice before the current one, and
    // the pitch is prepared before the oscillator renders, as it needs that pitch to choose its
    // zone.
    const std::vector<Call> expected = {
        {"AccessSampleSeqVoiceAmpSubRateParams", 1}, // the previous voice's level
        {"AccessSampleSeqVoiceAmpSubRateParams", 0}, // the current voice's level
        {"AccessPcmOsc", -1},
        {"AccessPcmOscSubRateParams", 0},
        {"AccessPcmOscAudioRateParams", 0},
        {"AccessVoicePitchModSubRateParams", 0},
        {"AccessSampleSeqReInitializeVoiceFlags", 0},
        {"GetStepModulatorSlot", 0},
        {"GetVoicePitchMod", -1},
    };
    ASSERT_GE(startCalls.size(), expected.size());
    // Only the last calls are compared. The start before the step change was recorded too, and its
    // calls come earlier in the list.
    EXPECT_EQ(std::vector<Call>(startCalls.end() - (long) expected.size(), startCalls.end()), expected);

    EXPECT_EQ(f.blocks.amplifier.stepLevel[1], 1.0f) << "an ordinary change leaves the old step to its fade";
    // The current voice takes the fade-in level set above, so a step that fades in does not jump
    // to full level.
    EXPECT_EQ(f.blocks.amplifier.stepLevel[0], 0.25f);
    EXPECT_EQ(f.blocks.amplifier.stepLevelSet[0], -1);
    EXPECT_EQ(f.blocks.stepChangeFlags[0], -1);
    EXPECT_EQ(f.blocks.stepChangeFlags[1], 0);
    // The oscillator ran after the pitch: it picked the zone of key 72.
    EXPECT_FLOAT_EQ(f.blocks.pitchModSubRateParams.mModulatedPitch[0], 72.0f);
    // The key pitch was raised to 72 for this test. The zone of key 72 can only be chosen if the
    // oscillator already saw the new pitch, as the fixture's own value is 60.
    EXPECT_EQ(f.blocks.pcmOscSubRateParams.mOriginalKey[0], 72);
    EXPECT_NE(f.blocks.pcmOscSubRateParams.mSampleDataSource[0], nullptr);
    EXPECT_GT(f.blocks.pcmOscAudioRateParams.gainLeft[0], 0.0f);
    EXPECT_EQ(f.blocks.pcmOscSubRateParams.mSampleDataSource[1], nullptr) << "only the current voice's lane";
    (void) step;

    // A start raises the current voice at once and silences the previous one.
    f.SampleLane().Start(&f.data, 0, &f.state, false);
    // Full level, although the fade-in level was set to 0.25: this start does not use the fade.
    EXPECT_EQ(f.blocks.amplifier.stepLevel[0], 1.0f);
    EXPECT_EQ(f.blocks.amplifier.stepLevel[1], 0.0f);
}

TEST(JorvLane, TheStepPitchIsOctaveTransposeAndTuneInQ16)
{
    LaneFixture f;
    JorvStep& step = f.SampleStep(ms::Mono);
    f.Set(step.GetOctave(), 1);
    f.Set(step.GetTranspose(), -3);
    f.Set(step.GetTune(), 50);
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    // One octave is 12, minus 3, plus 50 cents makes 9.5 semitones. In 16.16 fixed point that is
    // 9.5 * 65536 = 622592.
    EXPECT_EQ(f.blocks.pcmOscSubRateParams.mStepPitchOffset[0], 622592);
}

TEST(JorvLane, AStartBeforeAnyStepSetUpOnlyAdjustsTheTrim)
{
    LaneFixture f;
    JorvStep& step = f.SampleStep(ms::Mono);
    f.Set(step.GetTrim(), -60);
    // With no step set up yet there is nothing to restart, so the data source stays null and the
    // step change flag stays 0.
    f.state.stepSetups = 0;
    f.blocks.pitchModSubRateParams.mModulatedPitch[0] = 60.0f;
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    EXPECT_EQ(f.blocks.pcmOscSubRateParams.mSampleDataSource[0], nullptr) << "no restart";
    EXPECT_EQ(f.blocks.stepChangeFlags[0], 0);
    // A trim of -60 means -6.0 dB, since 10 to the power of -6/20 is 0.5012.
    EXPECT_NEAR(f.blocks.pcmOscAudioRateParams.gainLeft[0], 0.5012f, 1e-3f);

    // A rest at the first start leaves even the trim alone.
    f.blocks.pcmOscAudioRateParams.gainLeft[0] = 0.125f;
    f.TimingStepIsARest(true);
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    EXPECT_EQ(f.blocks.pcmOscAudioRateParams.gainLeft[0], 0.125f);
}

TEST(JorvLane, ARestStepSilencesThePreviousVoiceAndStartsTheNewSampleAtLevelZero)
{
    LaneFixture f;
    f.SampleStep(ms::Mono);
    // Both levels start at 0.9, so the zeros expected below must have been written by the step
    // change.
    f.blocks.amplifier.stepLevel[1] = 0.9f;
    f.blocks.pcmOscAudioRateParams.gainLeft[0] = 0.9f;
    f.TimingStepIsARest(true);
    f.SampleLane().AdvanceStep(&f.data, 0, &f.state);
    EXPECT_EQ(f.blocks.amplifier.stepLevel[1], 0.0f);
    EXPECT_NE(f.blocks.pcmOscSubRateParams.mSampleDataSource[0], nullptr) << "the sample starts";
    EXPECT_EQ(f.blocks.pcmOscAudioRateParams.gainLeft[0], 0.0f);
}

TEST(JorvLane, TheRequestTakesChannelAndSampleSelectFromTheStep)
{
    // A disabled channel select asks for both channels whatever its value.
    LaneFixture f;
    JorvStep& step = f.SampleStep(ms::StereoBoth);
    f.Set(step.GetChannelSelect(), 2);
    ASSERT_TRUE(step.GetChannelSelect().IsEnabled());
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    EXPECT_EQ(f.blocks.pcmOscAudioRateParams.channelSelect[0], 2);
    // The parameter still holds 2 here. The lane has to look at the enabled flag as well, or the
    // request would keep asking for the right channel.
    step.GetChannelSelect().SetEnabled(false);
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    EXPECT_EQ(f.blocks.pcmOscAudioRateParams.channelSelect[0], 0);

    // "Use Pitch Lane For Sample Select": without a pitch lane the zone of the played key, with one the zone of the
    // key moved by its step's transpose.
    LaneFixture g;
    g.SampleStep(ms::StereoOneChannel);
    g.Set(g.SampleLane().GetUsePitchLaneForSampleSelect(), 1);
    g.SampleLane().Start(&g.data, 0, &g.state, true);
    EXPECT_EQ(g.blocks.pcmOscSubRateParams.mOriginalKey[0], 60);
    // The played key is 60 and the pitch step adds 12, so the zone is chosen for key 72.
    g.Set(g.OnePitchStep().GetTranspose(), 12);
    g.SampleLane().Start(&g.data, 0, &g.state, true);
    EXPECT_EQ(g.blocks.pcmOscSubRateParams.mOriginalKey[0], 72);
    // The pitch lane and its transpose are still there. The zone goes back to key 60 purely
    // because the switch is off.
    g.Set(g.SampleLane().GetUsePitchLaneForSampleSelect(), 0);
    g.SampleLane().Start(&g.data, 0, &g.state, true);
    EXPECT_EQ(g.blocks.pcmOscSubRateParams.mOriginalKey[0], 60);
}

TEST(JorvLane, FixedPitchOnKeepsThePitchLaneFromChangingThePitch)
{
    const struct
    {
        int fixedPitch;
        // Original (0) and On + Pitch Lane (3) let the pitch step's 5 semitones through, and On
        // (2) holds the offset at 0.
        float offset;
    } cases[] = {{0, 5.0f}, {2, 0.0f}, {3, 5.0f}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.fixedPitch);
        LaneFixture f;
        f.Set(f.SampleStep(ms::Mono).GetFixedPitch(), c.fixedPitch);
        f.Set(f.OnePitchStep().GetTranspose(), 5);
        // Only the pitch lane is started. It finds out about the fixed pitch by itself, from the
        // step of the sample lane in the same generator.
        f.PitchLaneOf().Start(&f.data, 0, &f.state, true);
        EXPECT_EQ(f.PitchOffset(), c.offset);
    }
}

TEST(JorvLane, EveryTickTheStepVoicesFollowTheFadeLevelsAndSilenceStopsThem)
{
    LaneFixture f;
    f.SampleStep(ms::Mono);
    // With voice 1 current, the fade-in level goes to voice 1 and the fade-out level to voice 0,
    // so the levels follow the current voice and not a fixed lane.
    f.state.currentStepVoice = 1;
    f.state.timing.fadeInLevel = 0.7f;
    f.state.timing.fadeOutLevel = 0.3f;
    f.SampleLane().ProcessSubRate(&f.data, 0, &f.state);
    EXPECT_EQ(f.blocks.amplifier.stepLevel[1], 0.7f);
    EXPECT_EQ(f.blocks.amplifier.stepLevel[0], 0.3f);

    // Before a delayed start: both step voices silent, and the fade levels the countdown holds at 0 keep them so.
    f.SampleLane().SilenceVoices(&f.state);
    EXPECT_EQ(f.blocks.amplifier.stepLevel[0], 0.0f);
    EXPECT_EQ(f.blocks.amplifier.stepLevel[1], 0.0f);
    f.state.timing.fadeInLevel = 0.0f;
    f.state.timing.fadeOutLevel = 0.0f;
    f.SampleLane().ProcessSubRate(&f.data, 0, &f.state);
    EXPECT_EQ(f.blocks.amplifier.stepLevel[0], 0.0f);
    EXPECT_EQ(f.blocks.amplifier.stepLevel[1], 0.0f);
}

TEST(JorvLane, MissingVoicesBlocksAndStepsWriteNothing)
{
    LaneFixture f;
    // 0.5 is a marker: each call below would replace it with 0 or a fade level if it wrote
    // anything.
    f.blocks.amplifier.stepLevel[0] = 0.5f;
    f.SampleLane().Start(&f.data, 0, &f.state, true); // no steps
    f.SampleStep(ms::Mono);

    // No step voices (a generator in a modulator slot), then a patch without any block.
    f.state.stepVoices[0] = f.state.stepVoices[1] = nullptr;
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    f.SampleLane().ProcessSubRate(&f.data, 0, &f.state);
    f.SampleLane().SilenceVoices(&f.state);
    f.state.stepVoices[0] = &f.data.GetVoice(0);
    f.state.stepVoices[1] = &f.data.GetVoice(1);
    // Clears only the patch's pointers to the blocks. The blocks themselves stay in the fixture,
    // so they can still be checked at the end.
    f.patch.blocks = {};
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    f.SampleLane().ProcessSubRate(&f.data, 0, &f.state);
    f.data.SetProgramPatch(nullptr); // voices without a patch
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    f.SampleLane().ProcessSubRate(&f.data, 0, &f.state);
    EXPECT_EQ(f.blocks.amplifier.stepLevel[0], 0.5f);
    EXPECT_EQ(f.blocks.stepChangeFlags[0], 0);
    EXPECT_EQ(f.blocks.pcmOscSubRateParams.mSampleDataSource[0], nullptr);
}

TEST(JorvLane, StoresItsStepsAndParameterAndRecallsThemThroughTheSlot)
{
    LaneFixture f;
    JorvStep& step = f.SampleStep(ms::Mono);
    f.Set(step.GetTranspose(), 4);
    f.Set(f.SampleLane().GetUsePitchLaneForSampleSelect(), 1);
    Orvane::DynamicRhythmicStepGeneratorLane& slot = *f.generator.GetValueLanes().GetSlot(0);
    EXPECT_EQ(slot.GetDefaultName(), "Sample Lane 1");
    VelkProtocolMessage::RhythmicStepGeneratorLane message;
    slot.Store(message);
    ASSERT_TRUE(message.has_jorv());
    ASSERT_EQ(message.jorv().steps_size(), 1);
    EXPECT_TRUE(message.jorv().use_pitch_lane_for_sample_select().value());

    LaneFixture g;
    // Called for its side effect: it adds the lane, so that slot 0 exists and can recall the
    // message.
    g.SampleLane();
    Orvane::DynamicRhythmicStepGeneratorLane& copy = *g.generator.GetValueLanes().GetSlot(0);
    copy.Recall(message);
    // Fetched after the recall, because recalling through a slot may put a different lane object
    // in place.
    JorvLane& lane = g.SampleLane();
    ASSERT_EQ(lane.GetNumSteps(), 1);
    EXPECT_EQ(lane.GetStepList().GetChild(0)->GetTranspose().GetRawValue(), 4);
    EXPECT_EQ(lane.GetStepList().GetChild(0)->GetResolvedMultiSample(), g.bank.MultiSample(ms::Mono));
    EXPECT_EQ(lane.GetUsePitchLaneForSampleSelect().GetRawValue(), 1);
    EXPECT_FALSE(copy.ReadFromBuffer(std::string("\x0a\xff\xff", 3)));
    // The lane and its one step are still there, so the failed read gave up before clearing
    // anything.
    EXPECT_EQ(lane.GetNumSteps(), 1);

    PitchLane& pitch = g.PitchLaneOf();
    EXPECT_EQ(pitch.GetLaneTypeName(), "Pitch Lane ");
    EXPECT_EQ(lane.GetLaneTypeName(), "Sample Lane ");
}

TEST(JorvLane, AfterItsBankIsDeletedTheNextStepChangePassesNoMultiSample)
{
    LaneFixture f;
    JorvStep& step = f.SampleStep(ms::Mono);
    f.SampleLane().Start(&f.data, 0, &f.state, true);
    ASSERT_NE(f.blocks.pcmOscSubRateParams.mSampleDataSource[0], nullptr);
    f.tree.context.GetSampleBankManager().DeleteBank(RegisteredBank::Key());
    // The deletion itself clears the step's pointer, before any further lane call. The step change
    // below then finds no multisample and resets the oscillator's source, which would otherwise
    // still point at data of the deleted bank.
    EXPECT_EQ(step.GetResolvedMultiSample(), nullptr);
    f.SampleLane().AdvanceStep(&f.data, 0, &f.state);
    EXPECT_EQ(f.blocks.pcmOscSubRateParams.mSampleDataSource[0], nullptr);
    EXPECT_EQ(f.blocks.pcmOscAudioRateParams.sampleData[0], nullptr);
}

TEST(JorvLane, ThreadsNoTickReadsTheMultiSampleOfABankDeletedMeanwhile)
{
    EngineTestKit::TestProduct product;
    EngineTestKit::TestTree tree;
    RegisteredBank bank(tree.context, false);
    JorvStep step("0");
    Object* child = &step;
    tree.patch.AddChildObjects(&child, 1, -1);
    step.GetMultiSample().SetValue(ParameterValue::Uuid(bank.Uuid(ms::AllReverse)), Object::Internal);
    ASSERT_NE(step.GetResolvedMultiSample(), nullptr);

    // Each tick reads the step's multisample as the sample lane does, down to its zones' samples.
    std::atomic<int> ticksWithMultiSample{0};
    std::atomic<int> zonesSeen{0};
    Orvane::Context& context = tree.context;
    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
    // Installed before the threads start. It captures locals of this test by reference, so the
    // threads have to be stopped before those locals go.
    context.GetSubrateThread().SetBlockFunction(
        [&]
        {
            if(const Orvane::MultiSampleBase* multiSample = step.GetResolvedMultiSample())
            {
                for(int i = 0; i < multiSample->GetNumKeyZones(); ++i)
                    zonesSeen += multiSample->GetZone(i)->GetSample() != nullptr ? 1 : 0;
                ++ticksWithMultiSample;
            }
        });
    context.GetEditTransactionConsumer().SetPollInterval(std::chrono::microseconds(200));
    ASSERT_TRUE(context.StartEngineThreads());
    // Waits until ticks are really reading the multisample, so that the deletion happens in the
    // middle of running reads.
    ASSERT_TRUE(EngineTest::WaitUntil([&] { return ticksWithMultiSample.load() > 10; }));

    bank.Registry().DeleteBank(RegisteredBank::Key());
    EXPECT_EQ(step.GetResolvedMultiSample(), nullptr);
    // Read after the deletion has returned. The count must not grow from here on, so the deletion
    // may return only when no tick is still working with the old pointer.
    const int seen = ticksWithMultiSample.load();
    const uint64_t ticks = context.GetSubrateThread().GetNumTicks();
    // More than five further ticks have to pass. Without this wait, an unchanged count could just
    // mean that the thread had not run again.
    ASSERT_TRUE(EngineTest::WaitUntil([&] { return context.GetSubrateThread().GetNumTicks() > ticks + 5; }));
    EXPECT_EQ(ticksWithMultiSample.load(), seen);
    // Shows that the ticks really went down to the zones' samples, and did not merely test the
    // pointer.
    EXPECT_GT(zonesSeen.load(), 0);

    context.GetSubrateThread().Release();
    context.GetEditTransactionConsumer().Release();
    context.StopEngineThreads();
    // Comes after the threads have stopped, so no tick can be reading the step while it leaves the
    // patch and is destroyed.
    tree.patch.RemoveChildObject(0, 1, false);
}
} // namespace SampleAndPitchLanesTest
