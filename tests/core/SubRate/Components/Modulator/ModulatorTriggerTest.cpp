/*
 * Checks when a modulator with a trigger starts, using a recording modulator that notes its starts
 * and a lane source with values set by the test. A trigger compares the source with a signed
 * threshold in four ways: at note-on, per tick for a lane mask, per tick for one lane, and as
 * trigger or release. The per-tick forms compare with the previous value kept in the state block,
 * so one call changes what the next one sees. Later tests cover storage of the trigger, how starts
 * and retriggers go through the note-on test, and the seeding and lane copy of the block.
 */
#include "EngineTestKit.h"
#include "SubRate/Components/Modulator/ModulatorOff.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"

#include <gtest/gtest.h>

#include <vector>

namespace ModulatorTriggerTest
{
using namespace Orvane;
using TestPatch = EngineTestKit::TestPatch;

using TriggerTestBlock = ModulatorWithTriggerBaseSubRateParams;
static_assert(EngineTestKit::FitsCommonModulatorBuffer<TriggerTestBlock>);

/** A triggered modulator that records its starts. */
class RecordingTriggeredModulator : public ModulatorWithTriggerBase<TriggerTestBlock>
{
public:
    // One recorded call; referenceLane is -1 for a start without a reference voice.
    struct Start
    {
        int lane;
        bool retrigger;
        bool withReference;
        int referenceLane;
    };

    RecordingTriggeredModulator(ServerObject* owner, bool offerTriggerAtNoteOn)
        : ModulatorWithTriggerBase("Recorder", owner, 1, offerTriggerAtNoteOn, true)
    {
    }
    const char* GetModulatorTypeName() const override { return "Recorder"; }
    // Records first and then runs the base, so the state block still gets the normal trigger work.
    void Trigger(const ModulationSourceData* data, TriggerTestBlock* params, int lane, bool retrigger) override
    {
        starts.push_back({lane, retrigger, false, -1});
        ModulatorWithTriggerBase::Trigger(data, params, lane, retrigger);
    }
    // Only records. The base is not called, so the tests see which lanes were passed but no effect
    // on the block.
    void TriggerWithReferenceVoice(const ModulationSourceData*, TriggerTestBlock*, int lane, const TriggerTestBlock*,
                                   int referenceLane) override
    {
        starts.push_back({lane, false, true, referenceLane});
    }

    std::vector<Start> starts;
};

struct TriggerFixture : ::testing::Test
{
    explicit TriggerFixture(bool offer = true) : modulator(&tree.patch, offer)
    {
        Object* child = &modulator;
        tree.patch.AddChildObjects(&child, 1, -1);
        block = static_cast<TriggerTestBlock*>(modulator.CreateModulatorSubRateParams(memory));
    }

    ModulatorTrigger& Trigger() { return *modulator.GetTrigger(); }
    void Set(Object& parameter, int value) { parameter.SetValue(ParameterValue::Int32(value), Object::Internal); }
    // Source: the kit's lane source; threshold in percent; note-on switch off so the note-on test reads the source.
    void UseLaneSource(int thresholdPercent)
    {
        Set(Trigger().GetSourceSelector(), TestPatch::kLaneSourceId);
        Set(Trigger().GetThreshold(), thresholdPercent);
        Set(Trigger().GetTriggerAtNoteOn(), 0);
    }

    EngineTestKit::TestTree tree;
    RecordingTriggeredModulator modulator;
    EngineTestKit::TestSourceData data;
    alignas(16) unsigned char memory[DynamicCommonModulator::kSubRateParamsBufferSize];
    TriggerTestBlock* block;
};

struct UnofferedTriggerFixture : TriggerFixture
{
    UnofferedTriggerFixture() : TriggerFixture(false) {}
};

std::vector<std::string> ChildNames(const Object& object)
{
    std::vector<std::string> names;
    for(int i = 0; i < object.GetNumChildObjects(); ++i)
        names.push_back(object.GetMutableChildObject(i)->GetName());
    return names;
}

TEST_F(TriggerFixture, ChildrenDefaultsAndNormalizedThreshold)
{
    EXPECT_EQ(modulator.GetMutableChildObject(0), static_cast<Object*>(&Trigger()));
    EXPECT_EQ(ChildNames(Trigger()),
              (std::vector<std::string>{"Enable", "Trigger Source", "Trigger Threshold", "Trigger At Note-On"}));
    EXPECT_TRUE(Trigger().IsEnabled());
    EXPECT_EQ(Trigger().GetSourceSelector().GetSourceId(), 0);
    EXPECT_EQ(Trigger().GetThreshold().GetRawValue(), 50);
    EXPECT_EQ(Trigger().GetTriggerAtNoteOn().GetRawValue(), 1);
    // The threshold is stored in percent and divided by 100: 50 gives 0.5, -100 gives -1.0.
    EXPECT_FLOAT_EQ(Trigger().GetNormalizedThreshold(), 0.5f);
    Set(Trigger().GetThreshold(), -100);
    EXPECT_FLOAT_EQ(Trigger().GetNormalizedThreshold(), -1.0f);

    Set(Trigger().GetEnable(), 0);
    // Reset brings back both changed values: enabled, and the threshold of 50 instead of -100.
    Trigger().ResetParamValues();
    EXPECT_TRUE(Trigger().IsEnabled());
    EXPECT_FLOAT_EQ(Trigger().GetNormalizedThreshold(), 0.5f);
}

TEST_F(UnofferedTriggerFixture, WithoutTheOfferItAlwaysTriggersAtNoteOnAndNeverStoresTheSwitch)
{
    EXPECT_EQ(ChildNames(Trigger()), (std::vector<std::string>{"Enable", "Trigger Source", "Trigger Threshold"}));
    // The parameter still exists as an object but is not a child, so it is absent from the names
    // above.
    EXPECT_STREQ(Trigger().GetTriggerAtNoteOn().GetName(), "Trigger at Note-On (unused)");

    VelkProtocolMessage::Trigger message;
    // The message turns off both the trigger and its note-on switch, yet a note-on must still
    // trigger because the switch was not offered.
    message.mutable_enable()->set_value(0);
    message.mutable_trigger_at_note_on()->set_value(0);
    message.mutable_source();
    Trigger().Recall(message);
    EXPECT_TRUE(Trigger().ProcessNoteOnShouldTrigger(&data, 0));

    VelkProtocolMessage::Trigger stored;
    Trigger().Store(stored);
    EXPECT_FALSE(stored.has_trigger_at_note_on());
    EXPECT_TRUE(stored.has_enable());
}

enum class TriggerTest
{
    NoteOn,
    Mask,
    Lane,
    TriggerOrRelease,
};

struct BoundaryCase
{
    const char* name;
    TriggerTest test;
    int thresholdPercent;
    // Not used by the note-on test, which looks at the current value alone.
    float previous;
    float value;
    bool fires;
    bool releases; // trigger-or-release only
    // Trailing defaults, so only the rows for source 0 or a disabled trigger have to name them.
    int sourceId = TestPatch::kLaneSourceId;
    bool enabled = true;
};

TEST_F(TriggerFixture, BoundaryCasesOfTheThreeTests)
{
    constexpr int lane = TestPatch::kLaneSourceId;
    // With a threshold t of 0 or more, note-on needs value >= t, the mask form previous <= t <
    // value, and the lane form previous < t <= value. So 0.4 to 0.5 at 50 fires the lane form but
    // not the mask form, and 0.5 to 0.6 the reverse. A negative threshold mirrors the comparisons:
    // at -50, a move from -0.5 to -0.6 passes downward.
    const BoundaryCase cases[] = {
        {"note-on at exactly 50", TriggerTest::NoteOn, 50, 0.0f, 0.5f, true, false},
        {"note-on below 50", TriggerTest::NoteOn, 50, 0.0f, 0.49f, false, false},
        {"mask: 0.5 to 0.5 does not pass", TriggerTest::Mask, 50, 0.5f, 0.5f, false, false},
        {"mask: 0.4 to 0.5 only reaches", TriggerTest::Mask, 50, 0.4f, 0.5f, false, false},
        {"mask: 0.5 to 0.6 passes", TriggerTest::Mask, 50, 0.5f, 0.6f, true, false},
        {"lane: 0.4 to 0.5 reaches", TriggerTest::Lane, 50, 0.4f, 0.5f, true, false},
        {"lane: 0.5 to 0.6 was not below", TriggerTest::Lane, 50, 0.5f, 0.6f, false, false},
        {"lane: 0.4 to 0.45", TriggerTest::Lane, 50, 0.4f, 0.45f, false, false},
        {"note-on at -0.5 with -50", TriggerTest::NoteOn, -50, 0.0f, -0.5f, true, false},
        {"note-on at -0.4 with -50", TriggerTest::NoteOn, -50, 0.0f, -0.4f, false, false},
        {"mask: -0.5 to -0.6 passes downward", TriggerTest::Mask, -50, -0.5f, -0.6f, true, false},
        {"mask: -0.6 to -0.4 upward", TriggerTest::Mask, -50, -0.6f, -0.4f, false, false},
        {"lane: -0.4 to -0.5 reaches downward", TriggerTest::Lane, -50, -0.4f, -0.5f, true, false},
        {"lane: -0.5 to -0.6 was not above", TriggerTest::Lane, -50, -0.5f, -0.6f, false, false},
        {"note-on resting at 0 with 0", TriggerTest::NoteOn, 0, 0.0f, 0.0f, true, false},
        {"mask: resting at 0 with 0", TriggerTest::Mask, 0, 0.0f, 0.0f, false, false},
        {"mask: 0 to 0.1 with 0", TriggerTest::Mask, 0, 0.0f, 0.1f, true, false},
        {"source 0: no note-on test", TriggerTest::NoteOn, 0, 0.0f, 1.0f, false, false, 0},
        {"source 0: mask", TriggerTest::Mask, 0, -1.0f, 1.0f, false, false, 0},
        {"source 0: lane", TriggerTest::Lane, 50, 0.0f, 1.0f, false, false, 0},
        {"source 0: trigger or release", TriggerTest::TriggerOrRelease, 0, -1.0f, 1.0f, false, false, 0},
        {"disabled: note-on", TriggerTest::NoteOn, 50, 0.0f, 1.0f, false, false, lane, false},
        {"disabled: mask", TriggerTest::Mask, 50, 0.0f, 1.0f, false, false, lane, false},
        {"disabled: lane", TriggerTest::Lane, 50, 0.0f, 1.0f, false, false, lane, false},
        {"disabled: trigger or release", TriggerTest::TriggerOrRelease, 50, 0.0f, 1.0f, false, false, lane, false},
        {"upward crossing triggers", TriggerTest::TriggerOrRelease, 50, 0.4f, 0.6f, true, false},
        {"downward crossing releases", TriggerTest::TriggerOrRelease, 50, 0.6f, 0.4f, false, true},
        {"resting on the threshold", TriggerTest::TriggerOrRelease, 50, 0.5f, 0.5f, false, false},
        {"from the threshold upward", TriggerTest::TriggerOrRelease, 50, 0.5f, 0.6f, true, false},
        {"from the threshold downward", TriggerTest::TriggerOrRelease, 50, 0.5f, 0.4f, false, true},
        {"-50: downward triggers", TriggerTest::TriggerOrRelease, -50, -0.4f, -0.6f, true, false},
        {"-50: upward releases", TriggerTest::TriggerOrRelease, -50, -0.6f, -0.4f, false, true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Sets the lane source first; the next line then replaces it with the source of the case.
        UseLaneSource(c.thresholdPercent);
        Set(Trigger().GetSourceSelector(), c.sourceId);
        Set(Trigger().GetEnable(), c.enabled ? 1 : 0);
        tree.patch.laneSource.Set(c.value);
        // Fresh state for each case, so the channel flag and the triggered mask of the last case
        // have no influence.
        ModulatorTriggerSubRateParams params;
        params.previousValue = FloatVectorBase(c.previous);
        bool fires = false;
        bool releases = false;
        switch(c.test)
        {
        case TriggerTest::NoteOn:
            fires = Trigger().ProcessNoteOnShouldTrigger(&data, 2);
            break;
        case TriggerTest::Mask:
            fires = Trigger().ProcessSubRateShouldTrigger(&data, &params, IntVectorBase(-1))[2] != 0;
            EXPECT_EQ(params.triggered[2], 0) << "the caller triggers";
            break;
        case TriggerTest::Lane:
            fires = Trigger().ProcessSubRateShouldTrigger(&data, &params, 2);
            // The one-lane form marks the lane as triggered itself, with all bits set.
            EXPECT_EQ(params.triggered[2], fires ? -1 : 0);
            break;
        case TriggerTest::TriggerOrRelease:
        {
            // Both masks start at 7, which is neither off nor a full lane mask, so a call that
            // returns without writing them would count as fired and released.
            IntVectorBase triggerMask(7), releaseMask(7);
            // Triggering needs previous <= t < value, releasing previous >= t > value. From 0.5
            // with threshold 50, 0.6 triggers, 0.4 releases and 0.5 does neither.
            Trigger().ProcessSubRateShouldTriggerOrRelease(&data, &params, triggerMask, releaseMask, IntVectorBase(-1));
            fires = triggerMask[2] != 0;
            releases = releaseMask[2] != 0;
            break;
        }
        }
        EXPECT_EQ(fires, c.fires);
        EXPECT_EQ(releases, c.releases);
    }
}

TEST_F(TriggerFixture, SubRateMasksAreLimitedToTheActiveLanesAndUpdateEveryPreviousValue)
{
    UseLaneSource(50);
    ModulatorTriggerSubRateParams params;
    params.previousValue = FloatVectorBase(0.0f);
    tree.patch.laneSource.Set(1.0f);
    IntVectorBase active(0);
    // Only lane 1 is active, while the source rises above the threshold on all four.
    active.SetLane(1, -1);
    const IntVectorBase fired = Trigger().ProcessSubRateShouldTrigger(&data, &params, active);
    EXPECT_EQ(fired[0], 0);
    EXPECT_EQ(fired[1], -1);
    EXPECT_EQ(fired[3], 0);
    // Inactive lanes follow the source too, so a lane that becomes active later does not compare
    // with an old value.
    EXPECT_FLOAT_EQ(params.previousValue[3], 1.0f);

    params.previousValue = FloatVectorBase(0.0f);
    // Lanes 0 and 3 cross the threshold but are inactive, so neither may appear in the mask; the
    // active lane 1 stays at 0.
    tree.patch.laneSource.values = {1.0f, 0.0f, 0.0f, 1.0f};
    IntVectorBase triggerMask, releaseMask;
    Trigger().ProcessSubRateShouldTriggerOrRelease(&data, &params, triggerMask, releaseMask, active);
    EXPECT_EQ(triggerMask[0], 0);
    EXPECT_EQ(triggerMask[3], 0);
    EXPECT_FLOAT_EQ(params.previousValue[0], 1.0f);
}

TEST_F(TriggerFixture, ASourceIdNamingNoSourceReadsZero)
{
    UseLaneSource(0);
    tree.patch.laneSource.Set(0.7f);
    tree.patch.modulationContext.sources.clear();
    // The selector looks the source up again and finds none, but keeps the id.
    Trigger().GetSourceSelector().UpdateSource();
    ASSERT_EQ(Trigger().GetSourceSelector().GetSourceId(), TestPatch::kLaneSourceId);
    const FloatVectorBase value = Trigger().GetSourceValue(&data);
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(value[lane], 0.0f);
    // An id without a source counts as a source that reads 0; id 0 means no source and does not
    // fire in the table above even with threshold 0.
    EXPECT_TRUE(Trigger().ProcessNoteOnShouldTrigger(&data, 0)) << "0 reaches a threshold of 0";
    ModulatorTriggerSubRateParams params;
    params.previousValue = FloatVectorBase(-0.5f);
    EXPECT_TRUE(Trigger().ProcessSubRateShouldTrigger(&data, &params, 0))
        << "the 0 of the missing source reaches the threshold from -0.5";
}

TEST_F(TriggerFixture, APerNoteSourceOnChannelDataFiresWhenTheNoteOnFlagChangesWhileTheConditionHolds)
{
    constexpr int noteNumberSource = 252; // note / 60 - 1
    Set(Trigger().GetSourceSelector(), noteNumberSource);
    Set(Trigger().GetThreshold(), 0);
    data.MakeChannelLevel();
    data.notes = IntVectorBase(90); // 0.5: the condition holds
    ModulatorTriggerSubRateParams params;

    struct Step
    {
        bool flag;
        int note;
        bool fires;
    };
    // The flag counts on both edges. Step 2 turns it on and step 6 turns it off, and both fire
    // with note 90 (0.5). Step 3 holds it, and steps 4 and 5 change it while note 30 gives -0.5,
    // below the threshold of 0, so they do not fire.
    const Step steps[] = {{false, 90, false}, {true, 90, true},  {true, 90, false},
                          {false, 30, false}, {true, 30, false}, {false, 90, true}};
    for(const auto& step : steps)
    {
        data.channel.noteOnTrigger = step.flag;
        data.notes = IntVectorBase(step.note);
        EXPECT_EQ(Trigger().ProcessSubRateShouldTrigger(&data, &params, IntVectorBase(-1))[0] != 0, step.fires);
    }
    // The previous value follows along: 90 / 60 - 1 = 0.5 from the last step.
    EXPECT_FLOAT_EQ(params.previousValue[0], 0.5f);

    // The channel form reads the channel alone: no note, so the note-number source gives -1.
    Set(Trigger().GetThreshold(), -50);
    // -1 reaches a threshold of -0.5. The first call sees the flag change from its initial 0 and
    // fires; the second sees it unchanged.
    ModulatorTriggerSubRateParams channelParams;
    ModulationChannelValues channel;
    channel.noteOnTrigger = true;
    EXPECT_TRUE(Trigger().ProcessSubRateShouldTrigger(channel, &channelParams));
    EXPECT_FALSE(Trigger().ProcessSubRateShouldTrigger(channel, &channelParams));

    // On voice-vector data the same source is an ordinary crossing.
    EngineTestKit::TestSourceData voiceData;
    voiceData.channel.noteOnTrigger = true;
    voiceData.notes = IntVectorBase(90);
    ModulatorTriggerSubRateParams voiceParams;
    // Previous and current value are both 0.5, so nothing is crossed, and a set flag does not
    // matter here.
    voiceParams.previousValue = FloatVectorBase(0.5f);
    EXPECT_EQ(Trigger().ProcessSubRateShouldTrigger(&voiceData, &voiceParams, IntVectorBase(-1))[0], 0);
}

TEST_F(TriggerFixture, RecallOfAbsentFields)
{
    Set(Trigger().GetEnable(), 0);
    Set(Trigger().GetThreshold(), 80);
    Set(Trigger().GetSourceSelector(), TestPatch::kLaneSourceId);
    // Absent fields do not bring back the parameter defaults of 50 and 1: threshold and note-on
    // switch become 0, while the trigger becomes enabled.
    Trigger().Recall(VelkProtocolMessage::Trigger::default_instance());
    EXPECT_TRUE(Trigger().IsEnabled());
    EXPECT_EQ(Trigger().GetSourceSelector().GetSourceId(), 0);
    EXPECT_EQ(Trigger().GetThreshold().GetRawValue(), 0);
    EXPECT_EQ(Trigger().GetTriggerAtNoteOn().GetRawValue(), 0);

    Set(Trigger().GetEnable(), 0);
    Set(Trigger().GetTriggerAtNoteOn(), 1);
    VelkProtocolMessage::Trigger message;
    message.mutable_threshold_signed_percent()->set_value(-25.0f);
    Trigger().Recall(message);
    EXPECT_TRUE(Trigger().IsEnabled()) << "no enable field";
    EXPECT_EQ(Trigger().GetTriggerAtNoteOn().GetRawValue(), 0) << "no trigger_at_note_on field";
    EXPECT_EQ(Trigger().GetThreshold().GetRawValue(), -25);
    EXPECT_FLOAT_EQ(Trigger().GetNormalizedThreshold(), -0.25f);

    VelkProtocolMessage::Trigger stored;
    Trigger().Store(stored);
    EXPECT_FLOAT_EQ(stored.threshold_signed_percent().value(), -25.0f);
    // Here the switch was offered, so it is stored even though its value is 0.
    EXPECT_TRUE(stored.has_trigger_at_note_on());
}

TEST_F(TriggerFixture, DoStartProcessingClearsTheLaneAndTriggersOnTheNoteOnTestOrAlwaysStart)
{
    // Fills the block with leftovers, so that the test can tell a cleared lane from one that was
    // never written.
    block->outputs[0].value = FloatVectorBase(3.0f);
    block->outputs[3].second = FloatVectorBase(4.0f);
    block->trigger.triggered = IntVectorBase(-1);
    block->trigger.previousChannelFlag = IntVectorBase(-1);
    modulator.DoStartProcessing(&data, block, 1);
    EXPECT_EQ(block->activeMask[1], -1);
    EXPECT_EQ(block->activeMask[0], 0);
    EXPECT_EQ(block->outputs[0].value[1], 0.0f);
    EXPECT_EQ(block->outputs[3].second[1], 0.0f);
    EXPECT_EQ(block->outputs[0].value[0], 3.0f) << "other lanes stay";
    EXPECT_EQ(block->trigger.previousChannelFlag[1], 0);
    EXPECT_EQ(block->trigger.triggered[1], -1) << "triggered again at note-on";
    ASSERT_EQ(modulator.starts.size(), 1u);
    EXPECT_EQ(modulator.starts[0].lane, 1);
    EXPECT_FALSE(modulator.starts[0].retrigger);

    // The note-on test fails (0.2 below 50): silent, with the source's value as the previous one.
    UseLaneSource(50);
    tree.patch.laneSource.Set(0.2f);
    // 0.2 is below 0.5, so no start is recorded. The value is still kept as the previous one, from
    // which the next tick measures a crossing.
    modulator.DoStartProcessing(&data, block, 2);
    EXPECT_EQ(modulator.starts.size(), 1u);
    EXPECT_EQ(block->trigger.triggered[2], 0);
    EXPECT_FLOAT_EQ(block->trigger.previousValue[2], 0.2f);

    // alwaysStart overrides the failing test: the source still reads 0.2, yet lane 3 starts.
    block->alwaysStart = true;
    modulator.DoStartProcessing(&data, block, 3);
    ASSERT_EQ(modulator.starts.size(), 2u);
    EXPECT_EQ(modulator.starts[1].lane, 3);
}

TEST_F(TriggerFixture, ReferenceVoiceStartsAndRetriggers)
{
    block->outputs[0].value = FloatVectorBase(3.0f);
    block->trigger.previousChannelFlag = IntVectorBase(-1);
    alignas(16) unsigned char referenceMemory[sizeof(TriggerTestBlock)];
    auto* reference = modulator.CreateModulatorSubRateParams(referenceMemory);

    // The lane comes from the voice, here 2; the 1 is the lane of the reference block.
    modulator.StartProcessingWithReferenceVoice(&data.GetVoice(2), block, reference, 1, 0);
    EXPECT_EQ(block->activeMask[2], -1);
    EXPECT_EQ(block->outputs[0].value[2], 3.0f) << "nothing is cleared";
    ASSERT_EQ(modulator.starts.size(), 1u);
    EXPECT_TRUE(modulator.starts[0].withReference);
    EXPECT_EQ(modulator.starts[0].lane, 2);
    EXPECT_EQ(modulator.starts[0].referenceLane, 1);

    // The last argument says legato, in which case neither kind of retrigger starts anything.
    modulator.Retrigger(&data.GetVoice(3), block, true);
    EXPECT_EQ(modulator.starts.size(), 1u) << "legato does nothing";
    modulator.RetriggerWithReferenceVoice(&data.GetVoice(3), block, reference, 0, true);
    EXPECT_EQ(modulator.starts.size(), 1u);
    modulator.Retrigger(&data.GetVoice(3), block, false);
    ASSERT_EQ(modulator.starts.size(), 2u);
    EXPECT_TRUE(modulator.starts[1].retrigger);
    EXPECT_EQ(modulator.starts[1].lane, 3);
    modulator.RetriggerWithReferenceVoice(&data.GetVoice(0), block, reference, 2, false);
    ASSERT_EQ(modulator.starts.size(), 3u);
    EXPECT_TRUE(modulator.starts[2].withReference);
    EXPECT_EQ(modulator.starts[2].referenceLane, 2);

    // From here the note-on test depends on the source, and a retrigger is held back by it just
    // like a start.
    UseLaneSource(50);
    modulator.Retrigger(&data.GetVoice(1), block, false);
    EXPECT_EQ(modulator.starts.size(), 3u) << "the note-on test fails";
}

TEST(ModulatorBaseDefaults, AnswersOfTheBase)
{
    ModulatorOff off;
    EXPECT_STREQ(off.GetAbbreviatedModulatorTypeName(), off.GetModulatorTypeName());
    EXPECT_EQ(off.GetModulationSourceCategory(), ModulationSourceCategoryOther);
    EXPECT_TRUE(off.HasOutput(0));
    EXPECT_FALSE(off.HasOutput(1));
    EXPECT_EQ(off.GetOutputName(0), "");
    EXPECT_EQ(off.GetSubRateCost(), 1000);

    EngineTestKit::TestSourceData data;
    // The base asks for no reference voice, and its start below takes a null reference block and
    // marks the voice's lane active.
    EXPECT_FALSE(off.StartProcessingWantsReferenceVoice(&data.GetVoice(1)));
    alignas(16) unsigned char memory[sizeof(ModulatorBaseSubRateParams)];
    auto* params = off.CreateModulatorSubRateParams(memory);
    off.StartProcessingWithReferenceVoice(&data.GetVoice(1), params, nullptr, 0, 0);
    EXPECT_EQ(params->activeMask[1], -1);
    EXPECT_EQ(params->activeMask[0], 0);
}

TEST(ModulatorStateBlock, SeedingAndCopyLane)
{
    EngineTestKit::FixedCycleCounter fixed;
    alignas(16) unsigned char first[sizeof(TriggerTestBlock)];
    // The 16 extra bytes leave room for a block at a second aligned address, which must give
    // another seed.
    alignas(16) unsigned char second[sizeof(TriggerTestBlock) + 16];
    ModulatorBaseSubRateParams* a = ModulatorBaseSubRateParams::Create(first);
    const uint32_t firstSeed = a->randomState[0];
    EXPECT_EQ(firstSeed, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&a->randomState[0]) >> 4) +
                             EngineTestKit::FixedCycleCounter::kValue);
    // Each lane's state is ~(5 * the one before) in wrapping 32-bit arithmetic: 1 would be
    // followed by ~5 = 4294967290.
    for(int lane = 1; lane < 4; ++lane)
        EXPECT_EQ(a->randomState[lane], ~(5u * a->randomState[lane - 1]));
    EXPECT_EQ(a->secondSeed, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&a->secondSeed) >> 4) +
                                 EngineTestKit::FixedCycleCounter::kValue);
    // Same address and same counter give the same seed, so a block built again repeats its random
    // draws.
    EXPECT_EQ(ModulatorBaseSubRateParams::Create(first)->randomState[0], firstSeed) << "the draws repeat";
    EXPECT_NE(ModulatorBaseSubRateParams::Create(second + 16)->randomState[0], firstSeed);

    // Reuses the bytes of the earlier blocks; firstSeed was a copy and a is not read any more.
    auto* from = new(first) TriggerTestBlock();
    from->InitializeWithTrigger();
    auto* to = new(second) TriggerTestBlock();
    to->InitializeWithTrigger();
    // The masks get 1 and 5 and not -1, to show that the copy turns a nonzero lane into a full
    // mask of -1.
    from->activeMask.SetLane(2, 1);
    from->outputs[1].value.SetLane(2, 0.25f);
    from->outputs[3].second.SetLane(2, -0.5f);
    from->trigger.triggered.SetLane(2, 5);
    from->trigger.previousValue.SetLane(2, 0.75f);
    from->trigger.previousChannelFlag.SetLane(2, 1);
    // This seed belongs to the block and not to a lane, so CopyLane() leaves it alone.
    const uint32_t toSecondSeed = to->secondSeed;
    to->CopyLane(0, 2, *from);
    EXPECT_EQ(to->activeMask[0], -1);
    EXPECT_EQ(to->outputs[1].value[0], 0.25f);
    EXPECT_EQ(to->outputs[3].second[0], -0.5f);
    EXPECT_EQ(to->randomState[0], from->randomState[2]);
    EXPECT_EQ(to->trigger.triggered[0], -1);
    EXPECT_EQ(to->trigger.previousValue[0], 0.75f);
    EXPECT_EQ(to->trigger.previousChannelFlag[0], -1);
    EXPECT_EQ(to->secondSeed, toSecondSeed);
    EXPECT_EQ(to->activeMask[1], 0) << "one lane only";
}
} // namespace ModulatorTriggerTest
