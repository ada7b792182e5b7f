/*
 * Runs an AdsrEG tick by tick and compares its output with reference segments, then checks that
 * its settings survive storing and recalling. A rig owns the envelope, its sub-rate block and the
 * source data. A test changes parameters first, calls Start, and then ticks the envelope with an
 * optional callback for events such as note-off. Raw times here are ticks at 750 per second, while
 * messages hold seconds, so many expected values are conversions between the two. The last test
 * sends the envelope through two modulator slots instead of the rig.
 */
#include "SubRate/Components/Modulator/EG/AdsrEG.h"
#include "EnvelopeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AdsrEGTest
{
using namespace EnvelopeTest;
using AdsrMessage = VelkProtocolMessage::ADSR;

// Offers trigger at note-on (on after reset), bipolar levels, c = 1.
struct AdsrRig : Rig<AdsrEG>
{
    AdsrRig() : Rig<AdsrEG>(1, true, "ADSR", true) {}
};

TEST(AdsrEG, ShowsItsSevenParametersAfterTheTrigger)
{
    AdsrRig rig;
    // The vectors are compared whole, so a reordered, renamed or extra child fails as well as a
    // missing one.
    EXPECT_EQ(EnvelopeChildNames(*rig.envelope),
              (std::vector<std::string>{"Trigger", "Attack Time", "Attack Curve", "Decay Time", "Decay Curve",
                                        "Sustain Level", "Release Time", "Release Curve"}));
    EXPECT_STREQ(rig.envelope->GetModulatorTypeName(), "ADSR");
    EXPECT_EQ(rig.envelope->GetModulationSourceCategory(), ModulationSourceCategoryEG);
    EXPECT_STREQ(rig.envelope->GetStorageTypeName(), "ADSR");
}

TEST(AdsrEG, ANewEnvelopeRunsAttackDecaySustainAndReleaseAlongItsCurves)
{
    AdsrRig rig;
    rig.Start();
    // Start alone leaves the output at 0; the first step of the attack belongs to the first tick,
    // which is why the reference segments below count from n = 1.
    ASSERT_EQ(rig.Output(), 0.0f);
    // The callback runs ahead of its tick, so index 60 already holds the first release value and
    // index 59 the last sustain value.
    constexpr int kNoteOffBefore = 60;
    const auto trace = EngineTestKit::RunTicks(*rig.envelope, rig.data, *rig.block, 110,
                                               [&](int tick)
                                               {
                                                   // The clock must advance with each tick because the
                                                   // end stamp is taken from it.
                                                   rig.data.tickCount = 7000u + static_cast<uint32_t>(tick);
                                                   if(tick == kNoteOffBefore)
                                                       rig.NoteOff();
                                               });
    // The 110 expected values are 20 of attack, 20 of decay, sustain up to index 59, 40 of release
    // (indices 60 to 99) and zeros for the rest.
    std::vector<float> expected;
    for(int n = 1; n <= 20; ++n)
        expected.push_back(ReferenceSegment(0.0f, 1.0f, 20, 3, n));
    for(int n = 1; n <= 20; ++n)
        expected.push_back(ReferenceSegment(1.0f, 0.5f, 20, 6, n));
    while(static_cast<int>(expected.size()) < kNoteOffBefore)
        expected.push_back(0.5f);
    for(int n = 1; n <= 40; ++n)
        expected.push_back(ReferenceSegment(0.5f, 0.0f, 40, 6, n));
    while(expected.size() < trace.size())
        expected.push_back(0.0f);
    for(size_t tick = 0; tick < trace.size(); ++tick)
    {
        SCOPED_TRACE(tick);
        // The comparison is exact, so the envelope and the reference must round alike at every
        // step, not just come close.
        EXPECT_EQ(trace[tick].value[0][0], expected[tick]);
        // No stage has zero length here, so the output moves without a step and the jump value
        // stays 0 throughout.
        EXPECT_EQ(trace[tick].jump[0][0], 0.0f);
    }
    EXPECT_EQ(trace[19].value[0][0], 1.0f);
    EXPECT_EQ(rig.StageOf(), EGSubRateParams::End);
    // The release spans indices 60 to 99, so its last tick runs with tickCount 7099 and the stamp
    // is 7100.
    EXPECT_EQ(rig.block->endStamp[0], 7000 + 99 + 1) << "the tick count when the release ended, plus the modulo";
    EXPECT_EQ(rig.block->trigger.triggered[0], 0);
}

TEST(AdsrEG, ADecayTimeOfZeroJumpsToTheSustainLevelAfterTheAttack)
{
    AdsrRig rig;
    // Only the decay time changes, so the attack still needs its 20 ticks and peaks at index 19.
    rig.Set(rig.Stage(EGBase::DecayStage).time, 0);
    rig.Start();
    const auto trace = EngineTestKit::RunTicks(*rig.envelope, rig.data, *rig.block, 23, [](int) {});
    EXPECT_EQ(trace[19].value[0][0], 1.0f);
    EXPECT_EQ(trace[20].value[0][0], 0.5f);
    // The jump carries the size of the step, 0.5 - 1.0 = -0.5, on the tick that makes it; two
    // ticks later it is 0 again while the level stays.
    EXPECT_EQ(trace[20].jump[0][0], -0.5f);
    EXPECT_EQ(trace[22].value[0][0], 0.5f);
    EXPECT_EQ(trace[22].jump[0][0], 0.0f);
    EXPECT_EQ(rig.StageOf(), EGSubRateParams::Sustain);
}

TEST(AdsrEG, StoresItsFieldsAndRecallsAbsentOnesAsZero)
{
    AdsrRig rig;
    AdsrMessage stored;
    rig.envelope->Store(stored);
    // The reset attack time is 20 ticks, and 20 / 750 is about 0.0267 s.
    EXPECT_FLOAT_EQ(stored.attack_time_secs().value(), 20.0f / 750.0f);
    EXPECT_FLOAT_EQ(stored.release_time_secs().value(), 40.0f / 750.0f);
    EXPECT_FLOAT_EQ(stored.sustain_level_percent().value(), 50.0f);
    EXPECT_FLOAT_EQ(stored.attack_curve().value(), 3.0f);
    EXPECT_FLOAT_EQ(stored.decay_curve().value(), 6.0f);
    EXPECT_TRUE(stored.has_trigger());
    // The message type is shared with the analog ADSR, so the fields this envelope has no
    // parameter for must stay unset.
    EXPECT_FALSE(stored.has_attack_overshoot_percent() || stored.has_delay_time_secs() || stored.has_hold_time_secs() ||
                 stored.has_release_level_percent() || stored.has_loop() || stored.has_start_from());

    AdsrMessage withoutSustain = stored;
    withoutSustain.clear_sustain_level_percent();
    // 0.5 s x 750 = 375 ticks. A present field next to the cleared one shows that the recall took
    // place.
    withoutSustain.mutable_decay_time_secs()->set_value(0.5f);
    rig.envelope->Recall(withoutSustain);
    // The sustain level is kept as the level of SlopeStage, not in a stage of its own.
    EXPECT_EQ(rig.Stage(EGBase::SlopeStage).level.GetRawValue(), 0) << "absent, not the reset 50";
    EXPECT_EQ(rig.Stage(EGBase::DecayStage).time.GetRawValue(), 375);

    // The analog ADSR's fields change nothing.
    AdsrMessage withAnalogFields = stored;
    withAnalogFields.mutable_attack_overshoot_percent()->set_value(40.0f);
    withAnalogFields.mutable_delay_time_secs()->set_value(2.0f);
    withAnalogFields.mutable_hold_time_secs()->set_value(3.0f);
    withAnalogFields.mutable_release_level_percent()->set_value(70.0f);
    withAnalogFields.mutable_loop()->set_value(true);
    withAnalogFields.mutable_start_from()->set_value(0);
    rig.envelope->Recall(withAnalogFields);
    AdsrMessage again;
    rig.envelope->Store(again);
    // Equal bytes mean that every field Store writes came back unchanged.
    EXPECT_EQ(again.SerializeAsString(), stored.SerializeAsString());
    // Store writes no release level, so the byte comparison can't reveal a 70 that slipped in; the
    // parameter is read directly.
    EXPECT_EQ(rig.Stage(EGBase::ReleaseStage).level.GetRawValue(), 0);
}

TEST(AdsrEG, TheDefaultInstanceOrAMissingTriggerLeavesTheTriggerAtItsResetValues)
{
    AdsrRig rig;
    ModulatorTrigger& trigger = *rig.envelope->GetTrigger();
    AdsrMessage withoutTrigger;
    withoutTrigger.mutable_attack_time_secs()->set_value(1.0f);
    for(const AdsrMessage* message : std::vector<const AdsrMessage*>{&AdsrMessage::default_instance(), &withoutTrigger})
    {
        // All three values are moved off their reset state in each pass, otherwise a recall that
        // ignored the trigger would pass too.
        rig.Set(trigger.GetThreshold(), -20);
        rig.Set(trigger.GetTriggerAtNoteOn(), 0);
        rig.Set(trigger.GetEnable(), 0);
        rig.envelope->Recall(*message);
        EXPECT_EQ(trigger.GetThreshold().GetRawValue(), 50);
        EXPECT_EQ(trigger.GetTriggerAtNoteOn().GetRawValue(), 1);
        EXPECT_EQ(trigger.GetEnable().GetRawValue(), 1);
    }
    // The second message did carry an attack time, 1 s or 750 ticks, so its recall was applied
    // even though the trigger was absent.
    EXPECT_EQ(rig.Stage(EGBase::AttackStage).time.GetRawValue(), 750);
}

TEST(AdsrEG, ABufferThatDoesNotParseLeavesTheEnvelopeUntouched)
{
    AdsrRig rig;
    rig.Set(rig.Stage(EGBase::AttackStage).time, 300);
    std::string bytes;
    ASSERT_TRUE(rig.envelope->WriteToBuffer(&bytes));
    // Cutting three bytes must leave something behind, because an empty buffer is a valid protobuf
    // message and would parse.
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_FALSE(rig.envelope->ReadFromBuffer(bytes.substr(0, bytes.size() - 3)));
    EXPECT_FALSE(rig.envelope->ReadFromBuffer(std::string("\xff\xff\xff", 3)));
    EXPECT_EQ(rig.Stage(EGBase::AttackStage).time.GetRawValue(), 300);
    // Had the failed read gone on to recall an empty message, this level would be 0, as absent
    // fields recall as zero.
    EXPECT_EQ(rig.Stage(EGBase::SlopeStage).level.GetRawValue(), 50);
}

TEST(AdsrEG, RoundTripsThroughTheModulatorSlot)
{
    EngineTestKit::TestTree tree;
    DynamicCommonModulator from("From", &tree.patch.modulationContext, nullptr);
    DynamicCommonModulator to("To", &tree.patch.modulationContext, nullptr);
    Object* slots[] = {&from, &to};
    tree.patch.AddChildObjects(slots, 2, -1);
    // Choosing type 3 makes the slot create its AdsrEG, so the dynamic object can be fetched only
    // after this.
    from.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(3), Object::Internal);
    auto* adsr = dynamic_cast<AdsrEG*>(from.GetDynamicObject());
    ASSERT_NE(adsr, nullptr);
    adsr->GetStageParams(EGBase::AttackStage).time.SetValue(ParameterValue::Int32(1500), Object::Internal);
    // A negative sustain level survives only if the recalled envelope is bipolar too.
    adsr->GetStageParams(EGBase::SlopeStage).level.SetValue(ParameterValue::Int32(-30), Object::Internal);
    adsr->GetStageParams(EGBase::ReleaseStage).curve.SetValue(ParameterValue::Int32(9), Object::Internal);
    adsr->GetTrigger()->GetThreshold().SetValue(ParameterValue::Int32(-40), Object::Internal);

    VelkProtocolMessage::Modulator message;
    from.Store(message);
    ASSERT_EQ(message.modulator_type_case(), VelkProtocolMessage::Modulator::kAdsr);
    // The target slot never had its type set; it has to take it from the message and build the
    // envelope before the values can land.
    to.Recall(message);
    auto* recalled = dynamic_cast<AdsrEG*>(to.GetDynamicObject());
    ASSERT_NE(recalled, nullptr);
    EXPECT_EQ(recalled->GetStageParams(EGBase::AttackStage).time.GetRawValue(), 1500);
    EXPECT_EQ(recalled->GetStageParams(EGBase::SlopeStage).level.GetRawValue(), -30);
    EXPECT_EQ(recalled->GetStageParams(EGBase::ReleaseStage).curve.GetRawValue(), 9);
    EXPECT_EQ(recalled->GetTrigger()->GetThreshold().GetRawValue(), -40);
    // The slots are locals declared after the tree and so are destroyed before it; they are taken
    // out first so that the patch doesn't keep pointers to them.
    tree.patch.RemoveChildObject(0, 2, false);
}
} // namespace AdsrEGTest
