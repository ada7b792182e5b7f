/*
 * Checks what is particular to GeneralEG: its child parameters, its default shape, and how it is
 * stored to and recalled from protocol messages. Most message tests set a few parameters, pass a
 * message through Store or Recall, and read the raw values back. Recall replaces the whole state:
 * a stage or field that the message lacks becomes 0, and a missing trigger becomes the default
 * one. The last test goes through two modulator slots, where the message also decides which type
 * of envelope is created.
 */
#include "SubRate/Components/Modulator/EG/GeneralEG.h"
#include "EnvelopeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace GeneralEGTest
{
using namespace EnvelopeTest;
using EGMessage = VelkProtocolMessage::EG;

// c = 1, offers trigger at note-on, bipolar levels; showReleaseLevel as given.
struct GeneralRig : Rig<GeneralEG>
{
    explicit GeneralRig(bool showReleaseLevel = true) : Rig<GeneralEG>(1, true, "EG", true, showReleaseLevel) {}
};

// The order of the names matters as well as their presence. The release level comes last, so
// hiding it leaves the positions of the other children unchanged.
TEST(GeneralEG, ShowsEveryStageAndTheReleaseLevelOnlyWhenAsked)
{
    const std::vector<std::string> withoutReleaseLevel = {
        "Trigger",     "Start Level", "Attack Time", "Attack Curve",  "Attack Level", "Decay Time",   "Decay Curve",
        "Break Level", "Slope Time",  "Slope Curve", "Sustain Level", "Release Time", "Release Curve"};
    std::vector<std::string> withReleaseLevel = withoutReleaseLevel;
    withReleaseLevel.emplace_back("Release Level");
    EXPECT_EQ(EnvelopeChildNames(*GeneralRig(true).envelope), withReleaseLevel);
    EXPECT_EQ(EnvelopeChildNames(*GeneralRig(false).envelope), withoutReleaseLevel);
    GeneralRig rig;
    EXPECT_STREQ(rig.envelope->GetModulatorTypeName(), "EG");
    EXPECT_STREQ(rig.envelope->GetStorageTypeName(), "EG");
    EXPECT_EQ(rig.envelope->GetSubRateCost(), 1000);
}

// Covers the defaults without setting anything: attack time 0, decay of 750 ticks with curve 6,
// and level 0 afterwards.
TEST(GeneralEG, ANewEnvelopeStartsAtFullLevelAndDecaysToZeroInOneSecond)
{
    GeneralRig rig;
    rig.Start();
    ASSERT_EQ(rig.Output(), 1.0f) << "attack time 0: the attack level, not the start level";
    // 1600 ticks run well past the decay, so the zero level after it is checked too.
    const auto trace = EngineTestKit::RunTicks(*rig.envelope, rig.data, *rig.block, 1600, [](int) {});
    for(size_t tick = 0; tick < trace.size(); ++tick)
    {
        SCOPED_TRACE(tick);
        // The trace begins with the first tick after Start, so index 0 is step 1 of the decay and
        // index 749 its end.
        const int n = static_cast<int>(tick) + 1;
        EXPECT_EQ(trace[tick].value[0][0], n <= 750 ? ReferenceSegment(1.0f, 0.0f, 750, 6, n) : 0.0f);
        EXPECT_EQ(trace[tick].jump[0][0], 0.0f);
    }
    EXPECT_EQ(rig.StageOf(), EGSubRateParams::Sustain);
}

// Runs once with and once without the release level, since only that field depends on the setting.
TEST(GeneralEG, StoresOneStageMessagePerStage)
{
    for(const bool shown : {true, false})
    {
        SCOPED_TRACE(shown);
        GeneralRig rig(shown);
        rig.Set(rig.envelope->GetStartLevel(), -20);
        // Set in both runs. When the level is hidden it must neither be stored nor survive the
        // recall.
        rig.Set(rig.Stage(EGBase::ReleaseStage).level, 30);
        EGMessage stored;
        rig.envelope->Store(stored);
        EXPECT_FLOAT_EQ(stored.start_level_signed_percent().value(), -20.0f);
        ASSERT_EQ(stored.stage_size(), 4);
        EXPECT_FLOAT_EQ(stored.stage(0).level_signed_percent().value(), 100.0f);
        // The decay's 750 ticks are stored as seconds, so the message doesn't depend on the
        // envelope's tick rate.
        EXPECT_FLOAT_EQ(stored.stage(1).time_seconds().value(), 1.0f);
        EXPECT_FLOAT_EQ(stored.stage(3).curve().value(), 6.0f);
        EXPECT_EQ(stored.stage(3).has_level_signed_percent(), shown);
        EXPECT_TRUE(stored.has_trigger());

        // Adds the field even where Store left it out. The envelope with the hidden level must
        // ignore the 60 and end at 0, not at the 30 set earlier.
        stored.mutable_stage(3)->mutable_level_signed_percent()->set_value(60.0f);
        rig.envelope->Recall(stored);
        EXPECT_EQ(rig.Stage(EGBase::ReleaseStage).level.GetRawValue(), shown ? 60 : 0);
        EXPECT_EQ(rig.envelope->GetStartLevel().GetRawValue(), -20);
    }
}

// Recalls a message that is too short and then one that is too long into the same envelope.
TEST(GeneralEG, RecallClearsStagesWithoutAMessageAndIgnoresStagesBeyondTheFourth)
{
    GeneralRig rig;
    EGMessage two;
    for(int i = 0; i < 2; ++i)
    {
        EGMessage::EGStage* stage = two.add_stage();
        // Gives 0.2 s and 0.4 s; the first is read back as 0.2 * 750 = 150 ticks.
        stage->mutable_time_seconds()->set_value(0.2f * static_cast<float>(i + 1));
        stage->mutable_curve()->set_value(static_cast<float>(i + 2));
        stage->mutable_level_signed_percent()->set_value(-10.0f * static_cast<float>(i + 1));
    }
    rig.envelope->Recall(two);
    EXPECT_EQ(rig.Stage(EGBase::AttackStage).time.GetRawValue(), 150);
    EXPECT_EQ(rig.Stage(EGBase::DecayStage).level.GetRawValue(), -20);
    // These stages had defaults before, such as curve 6 for the release, and must lose them.
    for(EGBase::StageIndex cleared : {EGBase::SlopeStage, EGBase::ReleaseStage})
    {
        EXPECT_EQ(rig.Stage(cleared).time.GetRawValue(), 0);
        EXPECT_EQ(rig.Stage(cleared).curve.GetRawValue(), 0);
        EXPECT_EQ(rig.Stage(cleared).level.GetRawValue(), 0);
    }

    EGMessage six;
    for(int i = 0; i < 6; ++i)
        six.add_stage()->mutable_curve()->set_value(static_cast<float>(i + 1));
    rig.envelope->Recall(six);
    // Stage i carries curve i + 1, so the fourth stage has 4. A 5 or 6 here would mean that a
    // surplus stage had overwritten it.
    EXPECT_EQ(rig.Stage(EGBase::ReleaseStage).curve.GetRawValue(), 4);
    // The level was -10 after the first recall, so 0 shows that an absent field is written and not
    // skipped.
    EXPECT_EQ(rig.Stage(EGBase::AttackStage).level.GetRawValue(), 0) << "an absent field recalls value 0";
    EXPECT_EQ(rig.Stage(EGBase::DecayStage).time.GetRawValue(), 0);
}

// Turns the trigger off and gives it a source first, so that the defaults can be seen to come
// back.
TEST(GeneralEG, AMessageWithoutTriggerRecallsTheDefaultTrigger)
{
    GeneralRig rig;
    ModulatorTrigger& trigger = *rig.envelope->GetTrigger();
    rig.Set(trigger.GetEnable(), 0);
    rig.Set(trigger.GetSourceSelector(), EngineTestKit::TestPatch::kLaneSourceId);
    rig.envelope->Recall(EGMessage());
    EXPECT_EQ(trigger.GetEnable().GetRawValue(), 1);
    EXPECT_EQ(trigger.GetSourceSelector().GetSourceId(), 0);
    EXPECT_EQ(trigger.GetThreshold().GetRawValue(), 0);
    EXPECT_EQ(trigger.GetTriggerAtNoteOn().GetRawValue(), 0);
}

TEST(GeneralEG, ABufferThatDoesNotParseLeavesTheEnvelopeUntouched)
{
    GeneralRig rig;
    rig.Set(rig.Stage(EGBase::SlopeStage).level, 40);
    // A failed parse must return false before any parameter is written: the level of 40 and the
    // default decay of 750 ticks both remain.
    EXPECT_FALSE(rig.envelope->ReadFromBuffer(std::string("\x12\x05\x0a", 3)));
    EXPECT_EQ(rig.Stage(EGBase::SlopeStage).level.GetRawValue(), 40);
    EXPECT_EQ(rig.Stage(EGBase::DecayStage).time.GetRawValue(), 750);
}

// Only the first slot is given a type. The second must create its own GeneralEG from the message
// before the values can be recalled.
TEST(GeneralEG, RoundTripsThroughTheModulatorSlot)
{
    EngineTestKit::TestTree tree;
    DynamicCommonModulator from("From", &tree.patch.modulationContext, nullptr);
    DynamicCommonModulator to("To", &tree.patch.modulationContext, nullptr);
    Object* slots[] = {&from, &to};
    tree.patch.AddChildObjects(slots, 2, -1);
    // Type 2 makes the slot create a GeneralEG; the cast and the assert after it confirm this.
    from.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(2), Object::Internal);
    auto* eg = dynamic_cast<GeneralEG*>(from.GetDynamicObject());
    ASSERT_NE(eg, nullptr);
    EXPECT_TRUE(eg->ShowsReleaseLevel());
    // The three values differ from the defaults, so a recall that only created a new envelope
    // would fail the checks at the end.
    eg->GetStartLevel().SetValue(ParameterValue::Int32(-25), Object::Internal);
    eg->GetStageParams(EGBase::SlopeStage).time.SetValue(ParameterValue::Int32(99), Object::Internal);
    eg->GetStageParams(EGBase::ReleaseStage).level.SetValue(ParameterValue::Int32(-70), Object::Internal);

    VelkProtocolMessage::Modulator message;
    from.Store(message);
    // The slot's message holds one modulator type at a time, and this case is what tells the
    // receiving slot which one to build.
    ASSERT_EQ(message.modulator_type_case(), VelkProtocolMessage::Modulator::kEg);
    to.Recall(message);
    auto* recalled = dynamic_cast<GeneralEG*>(to.GetDynamicObject());
    ASSERT_NE(recalled, nullptr);
    EXPECT_EQ(recalled->GetStartLevel().GetRawValue(), -25);
    EXPECT_EQ(recalled->GetStageParams(EGBase::SlopeStage).time.GetRawValue(), 99);
    EXPECT_EQ(recalled->GetStageParams(EGBase::ReleaseStage).level.GetRawValue(), -70);
}
} // namespace GeneralEGTest
