/*
 * Tests the step sequencer modulator first as an object on its own, then as the content of a
 * modulator slot. The object tests cover the lanes it accepts, the fixed answers it gives about
 * itself and what a store and recall keep, comparing whole sequencers by their written bytes. The
 * slot test builds a short sequence, activates the slot, ticks it by hand and compares the values
 * read through a selector with a worked-out trace. It then repeats the run with a slot filled from
 * the first one's bytes.
 */
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "EngineTestKit/EngineTestKit.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthStep.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"
#include "core/SubRate/Components/Modulator/ModulatorSlotTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace StepSequencerTest
{
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::StepSequencer;

// Takes the parameter through its Object base, so one helper serves steps, modes, loop settings
// and slot types alike. The change is made as Internal, not as a user's edit.
void SetInt(Object& parameter, int value)
{
    parameter.SetValue(ParameterValue::Int32(value), Object::Internal);
}

// Step indices start at 0 and both end steps are inclusive, so n steps end at n - 1: with n = 4
// the sequence and its loop run from 0 to 3. The endless repeat count is what brings the golden
// trace back to step 0 at tick 1000.
void LoopOverAll(Orvane::SequenceControl& control, int n)
{
    SetInt(control.GetEndStep(), n - 1);
    SetInt(control.GetLoopEndStep(), n - 1);
    SetInt(control.GetLoopStartStep(), 0);
    SetInt(control.GetLoopRepeatCount(), Orvane::SequenceControl::kEndlessLoopRepeatCount);
}

/** A step sequencer in the kit's test tree. */
class SequencerFixture
{
public:
    // The patch gets the address of a member, so the registration has to be taken back before the
    // fixture goes away.
    SequencerFixture()
    {
        Object* child = &sequencer;
        tree.patch.AddChildObjects(&child, 1, -1);
    }
    // The body runs before any member is destroyed. The sequencer, declared last, is then
    // destroyed before the tree, so a patch that still listed it would be torn down with a
    // dangling child.
    ~SequencerFixture() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    // Serves as the equality test for whole sequencers: equal bytes mean equal stored state. A
    // failed write is reported with EXPECT, since a function that returns a value cannot use
    // ASSERT.
    std::string Bytes(const StepSequencer& s) const
    {
        std::string bytes;
        EXPECT_TRUE(s.WriteToBuffer(&bytes));
        return bytes;
    }

    // Must stay above the sequencer, whose initializer takes the address of this tree's patch.
    EngineTestKit::TestTree tree;
    StepSequencer sequencer{&tree.patch, 1, false};
};

// The limit on lanes is seen from three sides: how many more the list says it can create, whether
// AddLane returns a lane or null, and which type values each slot accepts.
TEST(StepSequencer, NewOneHasOneStepSequencerLaneWithoutStepsAndAllowsOnlyStepSequencerGateAndShape)
{
    SequencerFixture f;
    Orvane::RhythmicStepGeneratorLaneList& lanes = f.sequencer.GetValueLanes();
    ASSERT_EQ(lanes.GetNumChildObjects(), 1);
    EXPECT_EQ(lanes.GetSlot(0)->GetDynamicObjectTypeValue(), Orvane::LaneTypeStepSequencer);
    auto* lane = dynamic_cast<Orvane::StepSeqLane*>(f.sequencer.FindLane(Orvane::LaneTypeStepSequencer));
    ASSERT_NE(lane, nullptr);
    EXPECT_EQ(lane->GetNumSteps(), 0);
    EXPECT_EQ(f.sequencer.GetNameParameter().GetRawValue(), "");
    EXPECT_STREQ(f.sequencer.GetNameParameter().GetName(), "Name");

    // Room for one gate and one shape lane, and no more.
    EXPECT_EQ(lanes.GetNumCreatableChildObjects(5), 2);
    ASSERT_NE(f.sequencer.AddLane(Orvane::LaneTypeGate), nullptr);
    ASSERT_NE(f.sequencer.AddLane(Orvane::LaneTypeShape), nullptr);
    EXPECT_EQ(lanes.GetNumCreatableChildObjects(1), 0);
    // A refused lane gives null and must leave no empty slot behind, hence the count of three on
    // the next line.
    EXPECT_EQ(f.sequencer.AddLane(Orvane::LaneTypeGate), nullptr);
    ASSERT_EQ(lanes.GetNumChildObjects(), 3);
    // Tries the type numbers 0 to 11 on every slot. They are collected in rising order, so Off,
    // which is 0, comes first and the slot's own type second.
    for(int slot = 0; slot < 3; ++slot)
    {
        std::vector<int> types;
        for(int type = 0; type < 12; ++type)
            if(lanes.GetSlot(slot)->GetTypeDescriptor().IsValidValue(ParameterValue::Int32(type)))
                types.push_back(type);
        const int own = lanes.GetSlot(slot)->GetDynamicObjectTypeValue();
        EXPECT_EQ(types, (std::vector<int>{0, own})) << "slot " << slot << ": Off or its own type";
    }
    // With a slot Off, that type is free again for another slot, and still no other type.
    SetInt(*lanes.GetSlot(1)->GetMutableChildObject("Type"), Orvane::LaneTypeOff);
    // Slot 1 held the gate lane. The step sequencer and shape types are still in use by slots 0
    // and 2, so of the three allowed types just gate is left here beside Off.
    std::vector<int> types;
    for(int type = 0; type < 12; ++type)
        if(lanes.GetSlot(1)->GetTypeDescriptor().IsValidValue(ParameterValue::Int32(type)))
            types.push_back(type);
    EXPECT_EQ(types, (std::vector<int>{0, Orvane::LaneTypeGate}));
}

// These values are the sequencer's identity towards the rest of the engine. The type numbers and
// the storage name are written out as literals, so a change to any of them shows up here.
TEST(StepSequencer, AnswersAsAStepSequencerWithOneOutput)
{
    SequencerFixture f;
    const StepSequencer& s = f.sequencer;
    EXPECT_STREQ(s.GetModulatorTypeName(), "Step Sequencer");
    EXPECT_STREQ(s.GetAbbreviatedModulatorTypeName(), "Step Sequencer");
    EXPECT_EQ(s.GetModulationSourceCategory(), Orvane::ModulationSourceCategoryLFO);
    EXPECT_EQ(s.GetSubRateCost(), 1000);
    EXPECT_EQ(s.GetDatabaseType(), 10);
    EXPECT_EQ(s.GetRSGType(), 2);
    // The list holds the one type 10, followed by a 0.
    EXPECT_EQ(s.GetAssociatedDatabaseTypes()[0], 10);
    EXPECT_EQ(s.GetAssociatedDatabaseTypes()[1], 0);
    EXPECT_STREQ(s.GetStorageTypeName(), "StepSequencer");
    EXPECT_TRUE(s.HasOutput(0));
    EXPECT_FALSE(s.HasOutput(1));
    EXPECT_FALSE(s.HasOutput(-1));
    // The name does not depend on the index: it is the same for 1, 3 and 7, though HasOutput
    // refuses 1 above. Callers have to ask HasOutput to learn whether an output exists.
    for(const int i : {0, 1, 3, 7})
        EXPECT_EQ(s.GetOutputName(i), " Output") << i;
    // Compares addresses, so the sequencer must hand out the generator's own descriptor object and
    // not an equal copy.
    EXPECT_EQ(s.GetMaxTimingStepTimeParameterDescriptor(),
              &Orvane::RhythmicStepGenerator::GetStepTimeParameterDescriptor());
}

// Goes through Store, a serialized message and ReadFromBuffer, then through a buffer that fails to
// parse and a message that holds nothing but a name. Each result is compared by bytes with a
// sequencer whose state is known.
TEST(StepSequencer, StoresNameAndGeneratorWithoutTriggerFieldsAndRecallsThem)
{
    SequencerFixture f;
    f.sequencer.GetNameParameter().SetValue(ParameterValue::String("Stairs"), Object::Internal);
    auto& lane = dynamic_cast<Orvane::StepSeqLane&>(*f.sequencer.FindLane(Orvane::LaneTypeStepSequencer));
    lane.GetStepList().CreateChildObjectsAt(-1, 3, Object::Internal);
    SetInt(lane.GetStepList().GetChild(1)->GetStepValueParameter(), -50);
    ASSERT_NE(f.sequencer.AddLane(Orvane::LaneTypeGate), nullptr);
    // Differs from the mode that the last check of this test expects after recalling defaults, so
    // that check shows the mode was really reset.
    SetInt(f.sequencer.GetTimingLane().GetMode(), Orvane::TimingLane::ModeTempo);

    VelkProtocolMessage::StepSequencer message;
    f.sequencer.Store(message);
    EXPECT_EQ(message.name(), "Stairs");
    EXPECT_FALSE(message.has_trigger_at_note_on());
    EXPECT_FALSE(message.has_threshold_signed_percent());
    EXPECT_TRUE(message.copied_from_uuid().empty());
    ASSERT_TRUE(message.has_rhythmic_step_generator());
    // The step sequencer lane that a new sequencer starts with, plus the gate lane added above.
    EXPECT_EQ(message.rhythmic_step_generator().value_lanes_size(), 2);

    // Trigger fields in a message are ignored; the generator's trigger comes from its own message.
    message.mutable_trigger_at_note_on()->set_value(true);
    message.mutable_threshold_signed_percent()->set_value(50.0f);
    SequencerFixture g;
    std::string bytes;
    ASSERT_TRUE(message.SerializeToString(&bytes));
    ASSERT_TRUE(g.sequencer.ReadFromBuffer(bytes));
    EXPECT_EQ(g.sequencer.GetNameParameter().GetRawValue(), "Stairs");
    EXPECT_EQ(g.sequencer.GetObjectInfo()->name(), "Stairs");
    // The two trigger fields were set in the message but not in f. Equal bytes therefore show that
    // they left no mark on g, along with everything else being recalled.
    EXPECT_EQ(g.Bytes(g.sequencer), f.Bytes(f.sequencer));
    VelkProtocolMessage::StepSequencer again;
    g.sequencer.Store(again);
    EXPECT_FALSE(again.has_trigger_at_note_on());
    EXPECT_FALSE(again.has_threshold_signed_percent());

    // A buffer that does not parse leaves it untouched.
    EXPECT_FALSE(g.sequencer.ReadFromBuffer(std::string("\x0a\x7f", 2)));
    // g was filled by the earlier recall, so a failed read that cleared or half replaced its
    // contents would change these bytes.
    EXPECT_EQ(g.Bytes(g.sequencer), f.Bytes(f.sequencer));

    // Without rhythmic_step_generator the generator recalls the default message, as a new one does.
    SequencerFixture h;
    // The comparison object recalls the default generator message explicitly, because that is the
    // state g should reach when its message has no generator part.
    h.sequencer.RhythmicStepGenerator::Recall(VelkProtocolMessage::RhythmicStepGenerator::default_instance());
    VelkProtocolMessage::StepSequencer nameOnly;
    nameOnly.set_name("Stairs");
    g.sequencer.Recall(nameOnly);
    h.sequencer.GetNameParameter().SetValue(ParameterValue::String("Stairs"), Object::Internal);
    EXPECT_EQ(g.Bytes(g.sequencer), h.Bytes(h.sequencer));
    // Guards against a recall that sets the name and leaves the old lanes in place: f has the same
    // name but still has its steps and gate lane.
    EXPECT_NE(g.Bytes(g.sequencer), f.Bytes(f.sequencer));
    EXPECT_EQ(g.sequencer.GetTimingLane().GetMode().GetRawValue(), Orvane::TimingLane::ModeTime);
}

// ---- End to end through a modulator slot ----

constexpr int kSlotTypeStepSequencer = 7;

/** A patch with one step-sequencer slot, read by selector "S0" as the slot's output 0, activated on the kit's
    modulation data and ticked as the sub-rate thread does. */
class SlotFixture
{
public:
    // The slot has to exist before the selector is pointed at it. 579 is the source number that
    // Trace resolves to this slot and its output.
    SlotFixture()
    {
        patch.AddSlots({kSlotTypeStepSequencer});
        patch.Selector(0).SetValue(ParameterValue::Int32(579), Object::Internal);
    }
    // data is the last member and so the first to be destroyed. The modulators were activated on
    // it, so they are switched off here while it still exists. After a Trace this is a second
    // call.
    ~SlotFixture() { patch.owner.DeactivateModulators(); }

    StepSequencer& Sequencer() { return dynamic_cast<StepSequencer&>(*patch.Slot(0).GetDynamicObject()); }

    /** TIME mode, four steps of 250 ticks with the values 100, -50, 25 and 0, and a gate lane of pulse widths 80,
        40, 100 and 1. */
    void Build()
    {
        StepSequencer& s = Sequencer();
        Orvane::TimingLane& timing = s.GetTimingLane();
        SetInt(timing.GetMode(), Orvane::TimingLane::ModeTime);
        // Without a crossfade each step keeps one constant value, which gives the trace its few
        // long runs.
        SetInt(timing.GetCrossfadeType(), Orvane::TimingLane::CrossfadeOff);
        timing.GetStepList().CreateChildObjectsAt(-1, 4, Object::Internal);
        for(int i = 0; i < 4; ++i)
            SetInt(timing.GetStepList().GetChild(i)->GetDurationTime(), 250);
        LoopOverAll(timing.GetSequenceControl(), 4);

        auto& values = dynamic_cast<Orvane::StepSeqLane&>(*s.FindLane(Orvane::LaneTypeStepSequencer));
        values.GetStepList().CreateChildObjectsAt(-1, 4, Object::Internal);
        const int stepValues[] = {100, -50, 25, 0};
        for(int i = 0; i < 4; ++i)
            SetInt(values.GetStepList().GetChild(i)->GetStepValueParameter(), stepValues[i]);
        LoopOverAll(values.GetSequenceControl(), 4);

        Orvane::DynamicRhythmicStepGeneratorLane* slot = s.AddLane(Orvane::LaneTypeGate);
        // ASSERT_NE returns from Build alone; the calling test goes on after a failure here. It
        // also requires Build to return void.
        ASSERT_NE(slot, nullptr);
        auto& gate = dynamic_cast<Orvane::PulseWidthLane&>(*slot->GetDynamicObject());
        gate.GetStepList().CreateChildObjectsAt(-1, 4, Object::Internal);
        const int widths[] = {80, 40, 100, 1};
        for(int i = 0; i < 4; ++i)
            SetInt(gate.GetStepList().GetChild(i)->GetStepValueParameter(), widths[i]);
        LoopOverAll(gate.GetSequenceControl(), 4);
    }

    /** The selector's value of voice 0 over the given ticks, from activation on. */
    std::vector<float> Trace(int ticks)
    {
        // Reports with EXPECT, as the function returns a value. If the selector has no source, the
        // loop below does not run and the trace comes back empty, which the callers' comparisons
        // catch.
        EXPECT_TRUE(patch.owner.ActivateModulators(&data));
        Orvane::ModulationSource* source = patch.Selector(0).GetSource();
        EXPECT_EQ(source, &patch.Slot(0));
        const int output = Orvane::GetModulationSourceOutputIndex(patch.SelectorId(0));
        std::vector<float> trace;
        for(int tick = 0; tick < ticks && source != nullptr; ++tick)
        {
            // The clocks move before the slot is processed, so the first value recorded belongs to
            // tick 1 and tick 0 is not in the trace.
            data.AdvanceClocks();
            patch.Slot(0).ProcessSubRateTick();
            trace.push_back(source->GetModulationValueVector(&data, output).value[0]);
        }
        patch.owner.DeactivateModulators();
        return trace;
    }

    Orvane::Context context;
    ModulatorSlotTest::ModulatorTestPatch patch{&context};
    EngineTestKit::TestSourceData data{&context};
};

/** Runs of equal values: (value, count). */
std::vector<std::pair<float, int>> Runs(const std::vector<float>& trace)
{
    // Compares floats exactly, which suits values that are held and not recomputed by a ramp. For
    // example 1, 1, 0 gives (1, 2) and (0, 1), and an empty trace gives no runs.
    std::vector<std::pair<float, int>> runs;
    for(const float v : trace)
        if(!runs.empty() && runs.back().first == v)
            ++runs.back().second;
        else
            runs.emplace_back(v, 1);
    return runs;
}

// Working out the golden runs: the widths 80, 40 and 100 keep the gate open for 200, 100 and 250
// ticks. The first run is 199 because tick 0 is not recorded, then 50 closed ticks fill the step's
// 250. Step 2 has no closed part. Step 3 has the value 0, so its gate cannot be seen and the whole
// step is one run. The counts add up to 1000, the last one being tick 1000.
TEST(StepSequencer, EndToEndThroughAModulatorSlotGivesTheGoldenTraceAlsoAfterARoundTrip)
{
    SlotFixture f;
    f.Build();
    const std::vector<float> trace = f.Trace(1000);
    ASSERT_EQ(trace.size(), 1000u);
    // Activation starts step 0 (tick 0); each step holds its value while its gate (pulse width x 2.5 ticks) is
    // open, then 0; at tick 1000 the sequence starts over.
    const std::vector<std::pair<float, int>> golden = {
        {1.0f, 199}, {0.0f, 50}, {-0.5f, 100}, {0.0f, 150}, {0.25f, 250}, {0.0f, 250}, {1.0f, 1},
    };
    EXPECT_EQ(Runs(trace), golden);

    std::string bytes;
    ASSERT_TRUE(f.patch.Slot(0).WriteToBuffer(&bytes));
    // Build is not called on g, so its steps, lanes and loop settings can come from nowhere but
    // the bytes. The selector is not part of the slot's bytes and is set by the fixture.
    SlotFixture g;
    ASSERT_TRUE(g.patch.Slot(0).ReadFromBuffer(bytes));
    ASSERT_EQ(g.patch.Slot(0).GetDynamicObjectTypeValue(), kSlotTypeStepSequencer);
    EXPECT_EQ(g.Trace(1000), trace);
}
} // namespace StepSequencerTest
