/*
 * Drives a whole step generator through the fixture's fake voice data and checks the state it
 * leaves behind. A start comes from a trigger crossing, a note-on or a master voice; it prepares
 * the voice state and sets up the first step, and later ticks count that step down. Other tests
 * add lanes, jump to a step, and send the settings through Store and Recall. The generator holds
 * the settings while each voice state holds the running positions, so most checks compare step
 * indices, remaining ticks and the count of step setups.
 */
#include "TimingLaneTestSupport.h"

#include "SubRate/Components/Modulator/ModulatorTrigger.h"
#include "SubRate/Components/SampleSequencer/SampleSeqVoiceAmpSubRateParams.h"
#include "TestProgramPatch.h"
#include "Voice/Program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace StepGeneratorTest
{
using Orvane::DynamicRhythmicStepGeneratorLane;
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::RhythmicStepGeneratorSubRateParams;
using Orvane::TimingLane;
using Orvane::VolumeLane;
using TimingLaneTest::TimingFixture;
using Message = VelkProtocolMessage::RhythmicStepGenerator;

TEST(RhythmicStepGenerator, ConstructionOrdersItsChildrenAndNamesItsKind)
{
    TimingFixture f;
    const char* const expected[] = {"Trigger", "Use Master", "Master Control", "Timing Lane", "Value Lanes"};
    // An assertion, because the loop below dereferences all five children.
    ASSERT_EQ(f.generator.GetNumChildObjects(), 5);
    for(int i = 0; i < 5; ++i)
        EXPECT_STREQ(f.generator.GetMutableChildObject(i)->GetName(), expected[i]);
    EXPECT_EQ(static_cast<int>(f.generator.GetModulationSourceCategory()), 1);
    EXPECT_EQ(f.generator.GetSubRateCost(), 1000);
    EXPECT_TRUE(f.generator.OutputEnabled());
    EXPECT_TRUE(f.generator.OutputEnabled(&f.data, 2));
    EXPECT_FALSE(f.generator.IsReleasing(f.state));
    // The timing lane's step list must point at this generator's own master sequence control, not
    // at an equal copy, so that edits to the master reach the lane.
    EXPECT_EQ(f.Lane().GetSequenceControlledStepList()->GetMasterSequenceControl(),
              &f.generator.GetMasterControl().GetSequenceControl());
}

/** The trigger follows the kit's lane source, whose value for each voice the test sets. */
class VectorTickFixture : public TimingFixture
{
public:
    VectorTickFixture()
    {
        Orvane::ModulatorTrigger& trigger = *generator.GetTrigger();
        Set(trigger.GetSourceSelector(), EngineTestKit::TestPatch::kLaneSourceId);
        Set(trigger.GetThreshold(), 50);
        // A hundred ticks is far more than the test below spends, so no step ends by itself and
        // each further step setup has to come from a start.
        TimeSteps({100, 100});
    }
    // Ticks four voices in one call against the single fixture state; a mask lane of -1, all bits
    // set, marks that voice as active.
    void VectorTick(Orvane::IntVectorBase activeMask) { generator.ProcessSubRate(&data, state, activeMask); }
    bool Triggered(int voice) const { return state->trigger.triggered[voice] != 0; }
};

TEST(RhythmicStepGenerator, TheVoiceVectorTickTriggersOnACrossingAndTicksTriggeredVoices)
{
    VectorTickFixture f;
    Orvane::IntVectorBase mask(0);
    mask.SetLane(0, -1);
    mask.SetLane(1, -1);
    mask.SetLane(2, -1); // voice 3 is not active
    // Voice 1 counts as triggered already while its source stays at 0, so it ticks without
    // starting anything.
    f.state->trigger.triggered.SetLane(1, -1);
    // Voices 0 and 3 both rise above the threshold, but only voice 0 is in the mask, so voice 3
    // shows that the mask is applied before the trigger test.
    f.tree.patch.laneSource.values = {1.0f, 0.0f, 0.0f, 1.0f};
    f.VectorTick(mask);
    EXPECT_EQ(f.state->self, f.state);
    EXPECT_TRUE(f.Triggered(0)) << "the crossing triggers";
    EXPECT_TRUE(f.state->started);
    EXPECT_TRUE(f.Timing().preStarted);
    EXPECT_FALSE(f.Triggered(2));
    EXPECT_FALSE(f.Triggered(3)) << "outside the active mask";
    EXPECT_EQ(f.state->trigger.previousValue[3], 0.0f) << "its trigger is not even tested";
    // Voice 0 started the lane (100 ticks) and voice 1, triggered before, took one tick of it.
    EXPECT_DOUBLE_EQ(f.Timing().stepRemaining, 99.0);

    f.VectorTick(mask); // no new crossing: voices 0 and 1 tick
    // Both triggered voices count down the same state, so one call takes two ticks: 99 - 2 = 97.
    EXPECT_DOUBLE_EQ(f.Timing().stepRemaining, 97.0);
    EXPECT_EQ(f.state->stepSetups, 1);

    // The source has to fall first, since a level that merely stays high does not trigger again.
    f.tree.patch.laneSource.values = {0.0f, 0.0f, 0.0f, 0.0f};
    f.VectorTick(mask);
    f.tree.patch.laneSource.values = {0.0f, 1.0f, 0.0f, 0.0f};
    f.VectorTick(mask); // voice 1 crosses: triggered and started again, voice 0 ticks
    // One setup from voice 0's crossing and one from voice 1's. A crossing restarts the lane even
    // though voice 1 was triggered before.
    EXPECT_EQ(f.state->stepSetups, 2);

    // A note-on start reaches the same trigger: the voice is triggered, prepared and started.
    f.generator.DoStartProcessing(&f.data, f.state, 2);
    EXPECT_TRUE(f.Triggered(2));
    EXPECT_EQ(f.state->stepSetups, 3);
}

// With note-on advance set, each note-on begins one step further than the last. Changing Use
// Master in either direction has to discard that progress for the timing lane and the value lane
// alike.
TEST(RhythmicStepGenerator, TogglingUseMasterStartsEveryLaneFromItsStartStepAtTheNextNoteOn)
{
    TimingFixture f;
    f.TimeSteps({10, 10, 10, 10});
    VolumeLane& lane = f.AddVolumeLane(4);
    TimingFixture::Set(f.Lane().GetSequenceControl().GetNoteOnAdvance(), 1);
    TimingFixture::Set(lane.GetSequenceControl().GetNoteOnAdvance(), 1);
    std::vector<int> laneStarts;
    std::vector<int> timingStarts;
    const auto noteOn = [&]
    {
        // The state is rebuilt for each note, so the step to advance from cannot be kept in it; a
        // sequence of 0, 1, 2 shows that it outlives the voice state.
        f.state = &f.data.BuildStepGeneratorState(0, f.generator); // a new state, as the voice engine builds it
        f.Trigger();
        laneStarts.push_back(f.state->GetLanePosition(lane.GetLaneIndex())->step);
        timingStarts.push_back(f.Timing().position.step);
    };
    noteOn();
    noteOn();
    noteOn();
    TimingFixture::Set(f.generator.GetUseMaster(), 1);
    noteOn();
    noteOn();
    TimingFixture::Set(f.generator.GetUseMaster(), 0);
    noteOn();
    // Without the restarts, four steps would give 0, 1, 2, 3, 0, 1. The switch to 1 before the
    // fourth note and the switch back to 0 before the sixth each bring the step back to 0.
    const std::vector<int> expected{0, 1, 2, 0, 1, 0};
    EXPECT_EQ(laneStarts, expected);
    EXPECT_EQ(timingStarts, expected);
}

// A slave start copies the master voice's position instead of beginning at step 0. That needs a
// start without reset and a master state whose voice id differs from the slave's own.
TEST(RhythmicStepGenerator, ASlaveVoiceContinuesWhereItsMasterVoiceIs)
{
    TimingFixture f;
    f.TimeSteps({10, 10, 10});
    VolumeLane& lane = f.AddVolumeLane(3);
    // Volumes are in tenths of a decibel: -60 is -6 dB, a factor of 10^(-6/20) = 0.5012, which is
    // the level expected for step 1 further down.
    const int volumes[] = {0, -60, -120};
    for(int i = 0; i < 3; ++i)
        TimingFixture::Set(lane.GetStepList().GetChild(i)->GetVolume(), volumes[i]);
    EngineTestKit::TestProgramPatchVoiceModel model;
    Orvane::Program program{&f.tree.context};
    auto& patch = static_cast<EngineTestKit::TestProgramPatch&>(*program.AddPatch(model));
    Orvane::SampleSeqVoiceAmpSubRateParams amplifier;
    patch.blocks.sampleSeqVoiceAmpSubRateParams = &amplifier;
    // The volume lane reaches the amplifier through the patch of the voice it plays, so voice 1
    // needs a patch whose block pointer leads to this amplifier.
    f.data.initialStates[1].mPatch = &patch;

    f.Trigger();
    // The first step ends at tick 10, so the master is halfway through step 1. A copied remaining
    // time is then 5 ticks and cannot be mistaken for the 10 of a fresh step.
    f.Run(15); // the master voice is on step 1
    RhythmicStepGeneratorSubRateParams& master = *f.state;
    ASSERT_EQ(master.GetLanePosition(lane.GetLaneIndex())->step, 1);

    const struct
    {
        const char* name;
        bool reset;
        int masterVoiceId;
        bool copies;
    } cases[] = {
        {"another voice", false, 1, true},
        {"a reset start", true, 1, false},
        {"the same voice without a master", false, 3, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RhythmicStepGeneratorSubRateParams& slave = f.data.BuildStepGeneratorState(2, f.generator); // voice id 3
        // The link to the master and the played voice have to be in place before PreStartPrep and
        // Start, which read them to decide between copying and a fresh start.
        slave.masterState = &master;
        slave.stepVoices[0] = &f.data.GetVoice(1);
        // The slave has voice id 3, so giving the master id 3 as well makes it look like the
        // slave's own voice, and nothing is copied.
        master.voiceId = c.masterVoiceId;
        // No volume gives a negative level, so -1 cannot pass for a value written by the start,
        // nor can a level left from an earlier case.
        amplifier.volumeLaneLevel[1] = -1.0f;
        f.generator.PreStartPrep(&f.data, 2, &slave);
        f.generator.Start(&f.data, 2, &slave, c.reset);
        EXPECT_TRUE(slave.started);
        const int expectedStep = c.copies ? 1 : 0;
        EXPECT_EQ(slave.GetLanePosition(lane.GetLaneIndex())->step, expectedStep);
        EXPECT_EQ(slave.timing.currentStep, expectedStep);
        if(c.copies)
        {
            // The setup count is copied along with the position, whereas a fresh start counts its
            // own first step and stands at 1.
            EXPECT_EQ(slave.stepSetups, master.stepSetups);
            EXPECT_DOUBLE_EQ(slave.timing.stepRemaining, master.timing.stepRemaining);
            EXPECT_EQ(slave.timing.position.step, master.timing.position.step);
            EXPECT_NEAR(amplifier.volumeLaneLevel[1], 0.5012f, 1e-4f) << "the lanes took SlaveStart";
        }
        else
            EXPECT_EQ(slave.stepSetups, 1);
    }
    master.voiceId = 1;
}

TEST(RhythmicStepGenerator, AddLaneFindLaneAndGoToStep)
{
    TimingFixture f;
    // Types that cannot be added give a null pointer, and the count below shows that a refused
    // call leaves no empty slot behind.
    for(const int type : {0, 1, 2, 12, -1})
        EXPECT_EQ(f.generator.AddLane(static_cast<Orvane::RhythmicStepGeneratorLaneType>(type)), nullptr) << type;
    EXPECT_EQ(f.generator.GetValueLanes().GetNumChildObjects(), 0);

    // Volume appears twice, in slots 0 and 2, so that FindLane has two candidates to choose from.
    const Orvane::RhythmicStepGeneratorLaneType types[] = {Orvane::LaneTypeVolume, Orvane::LaneTypeGate,
                                                           Orvane::LaneTypeVolume, Orvane::LaneTypeShape,
                                                           Orvane::LaneTypePitch,  Orvane::LaneTypeSample};
    std::vector<DynamicRhythmicStepGeneratorLane*> slots;
    for(const auto type : types)
    {
        DynamicRhythmicStepGeneratorLane* slot = f.generator.AddLane(type);
        ASSERT_NE(slot, nullptr) << type;
        EXPECT_EQ(slot->GetDynamicObjectTypeValue(), type);
        // A lane added later must be tied to the generator's master control just like the built-in
        // timing lane, or it would miss the master's sequence settings.
        EXPECT_EQ(slot->GetDynamicObject()->GetSequenceControlledStepList()->GetMasterSequenceControl(),
                  &f.generator.GetMasterControl().GetSequenceControl());
        slots.push_back(slot);
    }
    EXPECT_EQ(f.generator.AddLane(Orvane::LaneTypeStepSequencer), nullptr) << "six slots at most";
    EXPECT_EQ(f.generator.GetValueLanes().GetNumChildObjects(), 6);

    // With two volume lanes the one in the lower slot is returned; a type that has no slot gives
    // null, as the vector EG lookup shows.
    EXPECT_EQ(f.generator.FindLane(Orvane::LaneTypeVolume), slots[0]->GetDynamicObject());
    EXPECT_EQ(f.generator.FindLane(Orvane::LaneTypeGate), slots[1]->GetDynamicObject());
    EXPECT_EQ(f.generator.FindConstLane(Orvane::LaneTypeShape), slots[3]->GetDynamicObject());
    EXPECT_EQ(f.generator.FindLane(Orvane::LaneTypeVectorEG), nullptr);

    // GoToStep moves every active slot and the timing lane, each at most to its own end.
    f.TimeSteps({10, 10, 10, 10});
    auto& three = dynamic_cast<VolumeLane&>(*slots[0]->GetDynamicObject());
    auto& five = dynamic_cast<VolumeLane&>(*slots[2]->GetDynamicObject());
    three.GetStepList().CreateChildObjectsAt(-1, 3, Object::Internal);
    TimingFixture::LoopForever(three.GetSequenceControl(), 3);
    five.GetStepList().CreateChildObjectsAt(-1, 5, Object::Internal);
    TimingFixture::LoopForever(five.GetSequenceControl(), 5);
    f.Trigger();
    // Step 3 is past the last index, 2, of the three-step lane, which therefore stops at 2. The
    // five-step lane and the four-step timing lane both reach 3.
    f.generator.GoToStep(&f.data, 0, f.state, 3);
    EXPECT_EQ(f.state->GetLanePosition(three.GetLaneIndex())->step, 2);
    EXPECT_EQ(f.state->GetLanePosition(five.GetLaneIndex())->step, 3);
    EXPECT_EQ(f.Timing().position.step, 3);
    EXPECT_EQ(f.Timing().currentStep, 3);
}

/** A generator with a volume lane of two steps, a gate lane and a shape lane, settings off their defaults. */
Message StoredGenerator(TimingFixture& f)
{
    f.TimeSteps({100, 200, 300});
    // The shape lane goes in first on purpose: slot order is then shape, volume, gate, which
    // differs from the order in which the lanes run.
    f.AddSlot(Orvane::LaneTypeShape);
    VolumeLane& volume = f.AddVolumeLane(2);
    TimingFixture::Set(volume.GetStepList().GetChild(1)->GetVolume(), -60);
    f.AddSlot(Orvane::LaneTypeGate);
    TimingFixture::Set(f.generator.GetUseMaster(), 1);
    TimingFixture::Set(f.generator.GetMasterControl().GetMasterDurationTime(), 900);
    TimingFixture::Set(f.generator.GetTrigger()->GetThreshold(), 30);
    Message message;
    f.generator.Store(message);
    return message;
}

TEST(RhythmicStepGenerator, RecallGivesTheStoredSlotsInOrderAndARoundTripKeepsEverything)
{
    TimingFixture f;
    const Message message = StoredGenerator(f);
    EXPECT_TRUE(message.use_master().value());
    EXPECT_TRUE(message.has_master_control());
    EXPECT_EQ(message.timing_lane().steps_size(), 3);
    ASSERT_EQ(message.value_lanes_size(), 3);
    EXPECT_TRUE(message.value_lanes(1).has_volume());
    EXPECT_TRUE(message.has_trigger());

    TimingFixture g;
    // 77 differs from the stored 30, so the two recalls below can be told apart: the one without a
    // trigger leaves 77, the full one brings 30.
    TimingFixture::Set(g.generator.GetTrigger()->GetThreshold(), 77);
    Message withoutTrigger = message;
    withoutTrigger.clear_trigger();
    g.generator.Recall(withoutTrigger);
    EXPECT_EQ(g.generator.GetTrigger()->GetThreshold().GetRawValue(), 77) << "no trigger: left as it was";
    g.generator.Recall(message);
    EXPECT_EQ(g.generator.GetTrigger()->GetThreshold().GetRawValue(), 30);

    Orvane::RhythmicStepGeneratorLaneList& lanes = g.generator.GetValueLanes();
    // The generator was already filled by the first recall. Three slots, not six, show that a
    // recall replaces the list instead of adding to it.
    ASSERT_EQ(lanes.GetNumChildObjects(), 3);
    EXPECT_EQ(lanes.GetSlot(0)->GetDynamicObjectTypeValue(), Orvane::LaneTypeShape);
    EXPECT_EQ(lanes.GetSlot(1)->GetDynamicObjectTypeValue(), Orvane::LaneTypeVolume);
    EXPECT_EQ(lanes.GetSlot(2)->GetDynamicObjectTypeValue(), Orvane::LaneTypeGate);
    // Each entry is the slot that runs at that place. Slots hold shape, volume and gate, so 1, 2,
    // 0 means volume, then gate, then shape, while the slots themselves keep their stored order.
    EXPECT_EQ((std::vector<int>{lanes.GetExecutionOrderEntry(0), lanes.GetExecutionOrderEntry(1),
                                lanes.GetExecutionOrderEntry(2)}),
              (std::vector<int>{1, 2, 0}))
        << "sorted by type";
    EXPECT_EQ(g.generator.GetMasterControl().GetMasterDurationTime().GetRawValue(), 900);
    EXPECT_EQ(g.Lane().GetNumSteps(), 3);
    // Whether a setting is enabled follows from the timing lane's mode, so a recall has to bring
    // it up to date along with the values.
    EXPECT_TRUE(g.generator.GetMasterControl().GetMasterDurationTime().IsEnabled()) << "TIME mode";
    EXPECT_FALSE(g.generator.GetMasterControl().GetMasterDurationNote().IsEnabled());
    // The recalled lane must follow the master control of the generator that recalled it, not of
    // the one that stored it.
    EXPECT_EQ(lanes.GetSlot(1)->GetDynamicObject()->GetSequenceControlledStepList()->GetMasterSequenceControl(),
              &g.generator.GetMasterControl().GetSequenceControl());

    Message again;
    g.generator.Store(again);
    // Comparing the serialised bytes also covers the fields that have no check of their own above.
    EXPECT_EQ(again.SerializeAsString(), message.SerializeAsString());

    std::string buffer;
    ASSERT_TRUE(g.generator.WriteToBuffer(&buffer));
    TimingFixture h;
    ASSERT_TRUE(h.generator.ReadFromBuffer(buffer));
    Message third;
    h.generator.Store(third);
    EXPECT_EQ(third.SerializeAsString(), message.SerializeAsString());
}

TEST(RhythmicStepGenerator, RecallOfBadInput)
{
    TimingFixture f;
    const Message stored = StoredGenerator(f);

    // A lane type outside the slot's table (a oneof field this schema does not know) recalls as "Off".
    Message message = stored;
    // The explicit length is needed because the literal contains a zero byte, at which a plain C
    // string would end. Parsing clears the message first, so the stored shape lane is gone from
    // this entry.
    ASSERT_TRUE(message.mutable_value_lanes(0)->ParseFromString(std::string("\xa2\x03\x00", 3)));
    TimingFixture g;
    g.generator.Recall(message);
    // The unknown lane keeps its place as an "Off" slot, so the lanes after it do not move up.
    ASSERT_EQ(g.generator.GetValueLanes().GetNumChildObjects(), 3);
    EXPECT_EQ(g.generator.GetValueLanes().GetSlot(0)->GetDynamicObjectTypeValue(), Orvane::LaneTypeOff);

    // Absent sub-messages recall their default instances.
    g.generator.Recall(Message());
    EXPECT_EQ(g.generator.GetUseMaster().GetRawValue(), 0);
    EXPECT_EQ(g.generator.GetMasterControl().GetMasterDurationTime().GetRawValue(), 1500);
    EXPECT_EQ(g.Lane().GetNumSteps(), 0);
    EXPECT_EQ(g.Lane().GetSpeedRatio().GetRawValue(), 5);
    EXPECT_EQ(g.generator.GetValueLanes().GetNumChildObjects(), 0);
    EXPECT_EQ(g.generator.GetTrigger()->GetThreshold().GetRawValue(), 30) << "kept: no trigger in the message";

    // A buffer that does not parse leaves the generator untouched.
    EXPECT_FALSE(f.generator.ReadFromBuffer(std::string("\xaa\x01\x10\x01", 4)));
    Message after;
    f.generator.Store(after);
    // The stored message came from this same generator, so equal bytes mean that the failed read
    // changed nothing on the way.
    EXPECT_EQ(after.SerializeAsString(), stored.SerializeAsString());
}
} // namespace StepGeneratorTest
