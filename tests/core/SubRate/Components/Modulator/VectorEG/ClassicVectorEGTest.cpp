/*
 * Checks the classic vector envelope from several sides: its default lanes and parameters, its
 * fixed answers and descriptor tables, the way its loop settings drive playback, and the round
 * trip through a protocol message. Every test works on a fixture that hangs an envelope in a patch
 * and can play its vector lane step by step, apart from the one that reads only static
 * descriptors. Loop settings written to the envelope are expected to arrive in the SequenceControl
 * of its vector lane. The loop checks therefore mainly write on the envelope and read back from
 * that control, or from the steps played.
 */
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "EngineTestKit/EngineTestKit.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ClassicVectorEGTest
{
using Orvane::ClassicVectorEG;
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::SequenceControl;

/** A vector envelope in the kit's test tree. */
class EnvelopeFixture
{
public:
    EnvelopeFixture()
    {
        // AddChildObjects takes an array of pointers with a count, so the address of this single
        // pointer serves as an array of one.
        Object* child = &envelope;
        tree.patch.AddChildObjects(&child, 1, -1);
    }
    // The envelope is a member here, so the patch has to let go of it first. This body runs before
    // any member is destroyed, and after it the envelope goes before the tree it points into.
    ~EnvelopeFixture() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    Orvane::VectorEGLane& Lane()
    {
        // A cast to a reference throws std::bad_cast when the lane found has another class, so a
        // wrong lane ends the test instead of being read as a vector lane.
        return dynamic_cast<Orvane::VectorEGLane&>(*envelope.FindLane(Orvane::LaneTypeVectorEG));
    }
    SequenceControl& Control() { return Lane().GetSequenceControl(); }
    void Set(Object& parameter, int value) { parameter.SetValue(ParameterValue::Int32(value), Object::Internal); }

    /** The steps the vector-EG lane plays for a new voice: the start, then one per advance. */
    std::vector<int> Walk(int count)
    {
        // Start and every later advance get this same state, because the position and the repeats
        // already played have to carry over from one call to the next.
        Orvane::RhythmicStepGeneratorSubRateParams& state = data.BuildStepGeneratorState(0, envelope);
        Orvane::VectorEGStepList& list = Lane().GetStepList();
        // The start step is already the first entry, so a count of 4 makes one Start and three
        // advances. Even a count of 0 returns one step.
        std::vector<int> steps{list.Start(&data, 0, &state)};
        while(static_cast<int>(steps.size()) < count)
            steps.push_back(list.GetNextNonSkippableStep(&data, 0, &state));
        return steps;
    }

    // The order of these members matters: the envelope is built with the address of tree.patch and
    // the source data with that of tree.context, so the tree must be constructed first and
    // destroyed last.
    EngineTestKit::TestTree tree;
    ClassicVectorEG envelope{&tree.patch, 1, false};
    EngineTestKit::TestSourceData data{&tree.context};
};

TEST(ClassicVectorEG, NewEnvelopeHasOneVectorLaneLoopingZeroToThreeAndItsParameters)
{
    EnvelopeFixture f;
    Orvane::RhythmicStepGeneratorLaneList& lanes = f.envelope.GetValueLanes();
    ASSERT_EQ(lanes.GetNumChildObjects(), 1);
    EXPECT_EQ(lanes.GetSlot(0)->GetDynamicObjectTypeValue(), Orvane::LaneTypeVectorEG);
    // Asserted rather than expected, because the loop below takes children 0 to 4 from the step
    // list.
    ASSERT_EQ(f.Lane().GetNumSteps(), 5);
    for(int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(f.Lane().GetStepList().GetChild(i)->GetX().GetRawValue(), 0);
        EXPECT_EQ(f.Lane().GetStepList().GetChild(i)->GetY().GetRawValue(), 0);
    }

    // With five steps numbered 0 to 4, the default loop covers 0 to 3 and leaves step 4 outside it
    // as the end step.
    SequenceControl& control = f.Control();
    EXPECT_EQ(control.GetStartStep().GetRawValue(), 0);
    EXPECT_EQ(control.GetLoopStartStep().GetRawValue(), 0);
    EXPECT_EQ(control.GetLoopEndStep().GetRawValue(), 3);
    EXPECT_EQ(control.GetEndStep().GetRawValue(), 4);
    EXPECT_EQ(control.GetLoopType().GetRawValue(), SequenceControl::LoopForward);
    EXPECT_EQ(control.GetLoopRepeatCount().GetRawValue(), 0);

    // The envelope's own parameters come last, in this order, with their defaults.
    const char* const names[] = {"Name",           "Time/Tempo Mode", "Loop Type", "Loop Repeat Count",
                                 "Volume Control", "Volume Mode"};
    // Counted back from the end, so the check holds however many children come before the
    // envelope's own six. With 20 children, first would be 14 and the names would be read from 14
    // to 19.
    const int first = f.envelope.GetNumChildObjects() - 6;
    for(int i = 0; i < 6; ++i)
    {
        const Object* parameter = f.envelope.GetMutableChildObject(first + i);
        ASSERT_NE(parameter, nullptr);
        EXPECT_STREQ(parameter->GetName(), names[i]);
        EXPECT_TRUE(parameter->IsEnabled()) << names[i];
    }
    EXPECT_EQ(f.envelope.GetNameParameter().GetRawValue(), "");
    // The raw repeat count is 0, which shows as "Off" and not as a number. The loop type text
    // agrees with the control checked above: start 0, end 3, forward.
    EXPECT_EQ(f.envelope.GetLoopRepeatCount().ValueToString(false), "Off");
    EXPECT_EQ(f.envelope.GetLoopType().ValueToString(false), "0->3");
    EXPECT_EQ(f.envelope.GetTimeTempoMode().ValueToString(false), "Time");
    EXPECT_EQ(f.envelope.GetVolumeControl().GetRawValue(), 0);
    EXPECT_EQ(f.envelope.GetVolumeMode().ValueToString(false), "Loud");
}

TEST(ClassicVectorEG, AllowsOneVectorGateAndShapeLaneAndRunsVectorBeforeShapeBeforeGate)
{
    EnvelopeFixture f;
    Orvane::RhythmicStepGeneratorLaneList& lanes = f.envelope.GetValueLanes();
    // Five lanes are asked for, but only two are granted: of the three lane kinds allowed, the
    // vector one is already taken.
    EXPECT_EQ(lanes.GetNumCreatableChildObjects(5), 2);
    ASSERT_NE(f.envelope.AddLane(Orvane::LaneTypeGate), nullptr);
    ASSERT_NE(f.envelope.AddLane(Orvane::LaneTypeShape), nullptr);
    EXPECT_EQ(lanes.GetNumCreatableChildObjects(1), 0);
    ASSERT_EQ(lanes.GetNumChildObjects(), 3);
    // A slot is sorted while it is still "Off"; the order follows the types at the next sort, as after a recall.
    lanes.UpdateActiveValueLaneExecutionOrderList();
    // Entries are slot indices in running order. The gate was added first and sits in slot 1, the
    // shape in slot 2, so 0, 2, 1 reads as vector, shape, gate: the order depends on the lane type
    // and not on when a lane was added.
    EXPECT_EQ(lanes.GetExecutionOrderEntry(0), 0);
    EXPECT_EQ(lanes.GetExecutionOrderEntry(1), 2);
    EXPECT_EQ(lanes.GetExecutionOrderEntry(2), 1);

    // Each slot may keep its own type or be "Off"; no slot may become a second vector-EG lane or any other type.
    const std::vector<int> allowed[] = {{0, 6}, {0, 8}, {0, 9}};
    // Each slot is asked about all type values from 0 to 11 and the accepted ones are collected,
    // so a type that is wrongly allowed fails the comparison just as a missing one does. 0 is
    // "Off" and the other value is the type the slot has now.
    for(int slot = 0; slot < 3; ++slot)
    {
        std::vector<int> types;
        for(int type = 0; type < 12; ++type)
            if(lanes.GetSlot(slot)->GetTypeDescriptor().IsValidValue(ParameterValue::Int32(type)))
                types.push_back(type);
        EXPECT_EQ(types, allowed[slot]) << "slot " << slot;
    }
}

TEST(ClassicVectorEG, AnswersAsAVectorEnvelopeWithFourOutputsAndItsOwnSixtySecondStepTime)
{
    EnvelopeFixture f;
    const ClassicVectorEG& envelope = f.envelope;
    EXPECT_STREQ(envelope.GetModulatorTypeName(), "Classic Vector EG");
    EXPECT_STREQ(envelope.GetAbbreviatedModulatorTypeName(), "Classic Vector EG");
    EXPECT_EQ(envelope.GetModulationSourceCategory(), Orvane::ModulationSourceCategoryEG);
    EXPECT_EQ(envelope.GetSubRateCost(), 1000);
    EXPECT_EQ(envelope.GetDatabaseType(), 11);
    EXPECT_EQ(envelope.GetRSGType(), 1);
    // The envelope's own database type comes first in this list, followed by 0.
    EXPECT_EQ(envelope.GetAssociatedDatabaseTypes()[0], 11);
    EXPECT_EQ(envelope.GetAssociatedDatabaseTypes()[1], 0);
    EXPECT_STREQ(envelope.GetStorageTypeName(), "ClassicVectorEG");
    const char* const outputs[] = {" X+", " X-", " Y+", " Y-"};
    for(int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(envelope.HasOutput(i));
        EXPECT_EQ(envelope.GetOutputName(i), outputs[i]);
    }
    // The valid outputs are 0 to 3, so 4 and -1 test both sides of the range. For the index past
    // the end the name is empty, not a repeat of the last one.
    EXPECT_FALSE(envelope.HasOutput(4));
    EXPECT_FALSE(envelope.HasOutput(-1));
    EXPECT_EQ(envelope.GetOutputName(4), "");

    // A step sequencer serves as contrast: its step time ends at 7500, a sixth of the envelope's
    // 45000, which shows that the envelope answers with a descriptor of its own and not with a
    // shared one.
    const Orvane::StepSequencer stepSequencer(&f.tree.patch, 1, false);
    const auto* vectorTime = envelope.GetMaxTimingStepTimeParameterDescriptor();
    const auto* sequencerTime = stepSequencer.GetMaxTimingStepTimeParameterDescriptor();
    // The addresses are compared, so the checks that follow are about this one static descriptor.
    ASSERT_EQ(vectorTime, &ClassicVectorEG::mVectorEGMaxTimingStepTimeParameterDescriptor);
    EXPECT_EQ(vectorTime->GetName(), std::string("RSG Step Time"));
    EXPECT_EQ(vectorTime->GetMaxValue(), 45000);
    EXPECT_EQ(sequencerTime->GetMaxValue(), 7500);
    EXPECT_TRUE(vectorTime->CanModulate());
    // The control does not run linearly: its middle gives 1485, about 3 percent of 45000, where a
    // linear one would give 22500. Small values thus get most of the travel.
    EXPECT_EQ(vectorTime->TransformControlPositionToValue(0.5f, false, 1.0f), ParameterValue::Int32(1485));
}

TEST(ClassicVectorEG, LoopTypeAndRepeatDescriptorsReadAndStoreTheirTables)
{
    // The position of a text in its row is the raw value it belongs to, so reordering a row would
    // claim a different meaning for stored values.
    const struct
    {
        const Orvane::ParameterDescriptor* descriptor;
        std::vector<const char*> texts;
    } cases[] = {
        {&ClassicVectorEG::sParamDescClassicVEGLoopType, {"0->3", "1->3", "2->3", "0<->3", "1<->3"}},
        {&ClassicVectorEG::sParamDescClassicVEGVolumeMode, {"Loud", "Smooth"}},
        {&ClassicVectorEG::sSequenceModeParameterDescriptor, {"Time", "Tempo"}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.descriptor->GetName());
        for(size_t i = 0; i < c.texts.size(); ++i)
        {
            const ParameterValue value = ParameterValue::Int32(static_cast<int32_t>(i));
            EXPECT_EQ(c.descriptor->ConvertValueToText(value), c.texts[i]);
            // The stored number equals the raw value, which ties the order of these tables to data
            // already saved.
            EXPECT_EQ(c.descriptor->ConvertValueToStorage(value), value);
        }
        // The longest table has five entries, so 9 lies outside all three.
        EXPECT_EQ(c.descriptor->ConvertValueFromStorage(ParameterValue::Int32(9)), ParameterValue::Int32(0))
            << "a stored value outside the table reads as the first entry";
    }
    const Orvane::LoopCountParameterDescriptor& repeat = ClassicVectorEG::sClassicVEGLoopRepeatParamDesc;
    EXPECT_EQ(repeat.GetMaxValue(), 127);
    // Only the maximum reads "Inf". 110 keeps its number as text, although the playback test below
    // shows that it loops without end as well.
    EXPECT_EQ(repeat.ConvertValueToText(ParameterValue::Int32(127)), "Inf");
    EXPECT_EQ(repeat.ConvertValueToText(ParameterValue::Int32(110)), "110");
    EXPECT_EQ(repeat.ConvertValueToText(ParameterValue::Int32(0)), "Off");
    EXPECT_TRUE(repeat.CanModulate());
    EXPECT_TRUE(repeat.ShouldSmooth());
}

TEST(ClassicVectorEG, LoopTypeSetsTheSequenceLoopTypeAndLoopStartAndKeepsTheLoopEnd)
{
    // Two settings come out of each loop type: the direction, and the step the loop goes back to.
    // Loop type 1<->3, for example, gives backward-forward with start step 1.
    const struct
    {
        int loopType;
        int sequenceLoopType;
        int loopStart;
    } cases[] = {
        {ClassicVectorEG::Loop0To3Forward, SequenceControl::LoopForward, 0},
        {ClassicVectorEG::Loop1To3Forward, SequenceControl::LoopForward, 1},
        {ClassicVectorEG::Loop2To3Forward, SequenceControl::LoopForward, 2},
        {ClassicVectorEG::Loop0To3BackwardForward, SequenceControl::LoopBackwardForward, 0},
        {ClassicVectorEG::Loop1To3BackwardForward, SequenceControl::LoopBackwardForward, 1},
    };
    // One envelope goes through all the cases, so each has to replace what the one before it left.
    // The checks for values outside the table rely on the last case, which leaves backward-forward
    // with start step 1.
    EnvelopeFixture f;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.loopType);
        f.Set(f.envelope.GetLoopType(), c.loopType);
        EXPECT_EQ(f.Control().GetLoopType().GetRawValue(), c.sequenceLoopType);
        EXPECT_EQ(f.Control().GetLoopStartStep().GetRawValue(), c.loopStart);
        EXPECT_EQ(f.Control().GetLoopEndStep().GetRawValue(), 3);
        EXPECT_EQ(f.Control().GetEndStep().GetRawValue(), 4);
    }

    // A value outside the table changes nothing, on any sequence control it is handed.
    for(const int outside : {-1, 5, 127})
    {
        // -1 and 5 lie directly beside the valid range of 0 to 4. The control must keep both
        // values of the last case, so a rejected type may not write even one of them.
        SCOPED_TRACE(outside);
        EXPECT_FALSE(ClassicVectorEG::ApplyLoopType(f.Control(), outside));
        EXPECT_EQ(f.Control().GetLoopType().GetRawValue(), SequenceControl::LoopBackwardForward);
        EXPECT_EQ(f.Control().GetLoopStartStep().GetRawValue(), 1);
    }
    // This control belongs to no envelope. Both functions work on whatever control they are
    // handed, without an envelope object.
    SequenceControl loose("Sequence Control", 7, false, false);
    EXPECT_TRUE(ClassicVectorEG::ApplyLoopType(loose, ClassicVectorEG::Loop2To3Forward));
    EXPECT_EQ(loose.GetLoopStartStep().GetRawValue(), 2);
    // Reading the raw value back as 127 shows that the write goes past the control's own limit, so
    // the envelope's count and the control's stay equal.
    ClassicVectorEG::ApplyLoopRepeatCount(loose, 127);
    EXPECT_EQ(loose.GetLoopRepeatCount().GetRawValue(), 127) << "written without clipping to 101";
}

TEST(ClassicVectorEG, RepeatCountLoopsAsCountedThenHoldsStepThreeAndFromOneHundredAndOneLoopsForever)
{
    // The steps up to the first 3 are the run-in and do not count as a repeat. With one repeat of
    // 0->3 the lane plays 0 1 2 3, loops once through 0 1 2 3 and then stays on 3. With 1<->3 one
    // repeat means down and up again: after the first 3 come 2 1 2 3, then the hold.
    const struct
    {
        const char* name;
        int loopType;
        int repeats;
        std::vector<int> steps;
    } cases[] = {
        {"Off holds step 3 on reaching it", 0, 0, {0, 1, 2, 3, 3, 3, 3, 3}},
        {"one repeat", 0, 1, {0, 1, 2, 3, 0, 1, 2, 3, 3, 3}},
        {"two repeats from step 1", 1, 2, {0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 3, 3}},
        {"one repeat of 1<->3", 4, 1, {0, 1, 2, 3, 2, 1, 2, 3, 3, 3}},
        {"110 loops without end", 0, 110, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
        {"Inf loops without end", 2, 127, {0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so no setting or play state from an earlier row reaches
        // this one.
        EnvelopeFixture f;
        f.Set(f.envelope.GetLoopType(), c.loopType);
        f.Set(f.envelope.GetLoopRepeatCount(), c.repeats);
        // Large counts arrive unchanged too: 110 and 127 are both passed on as they are, and
        // looping forever follows from the value and not from a separate flag.
        EXPECT_EQ(f.Control().GetLoopRepeatCount().GetRawValue(), c.repeats);
        // The expected row sets the length of the walk. Endless cases can only be sampled: the 110
        // row follows three full returns to step 0, the Inf row five returns to step 2.
        EXPECT_EQ(f.Walk(static_cast<int>(c.steps.size())), c.steps);
    }
}

TEST(ClassicVectorEG, StoresItsSettingsWithoutTriggerFieldsAndRecallsThemIntoTheLanes)
{
    EnvelopeFixture f;
    // Every setting gets a value other than its default, so a field that is left out of the
    // message or the recall shows up as a difference.
    f.envelope.GetNameParameter().SetValue(ParameterValue::String("Sweep"), Object::Internal);
    f.Set(f.envelope.GetTimeTempoMode(), 1);
    f.Set(f.envelope.GetLoopType(), ClassicVectorEG::Loop1To3BackwardForward);
    f.Set(f.envelope.GetLoopRepeatCount(), 110);
    f.Set(f.envelope.GetVolumeControl(), 1);
    f.Set(f.envelope.GetVolumeMode(), 1);
    VelkProtocolMessage::ClassicVectorEG message;
    f.envelope.Store(message);
    // Presence is tested here rather than a value, since an unset protobuf field would read as its
    // default and hide the difference.
    EXPECT_FALSE(message.has_trigger_at_note_on());
    EXPECT_FALSE(message.has_threshold_signed_percent());
    EXPECT_EQ(message.name(), "Sweep");
    EXPECT_EQ(message.mode().value(), VelkProtocolMessage::SEQUENCE_MODE_TEMPO);
    // The message calls this type FORWARDBACKWARD where the envelope's enum says BackwardForward;
    // both stand for the text 1<->3.
    EXPECT_EQ(message.loop_type().value(), VelkProtocolMessage::ClassicVectorEG::LOOP_TYPE_1TO3_FORWARDBACKWARD);
    EXPECT_EQ(message.loop_repeat_count().value(), 110);
    EXPECT_TRUE(message.volume_control().value());
    EXPECT_EQ(message.volume_mode().value(), VelkProtocolMessage::ClassicVectorEG::VOLUME_MODE_SMOOTH);
    EXPECT_TRUE(message.copied_from_uuid().empty());

    // The bytes are read into a second envelope that still has its defaults, so the values found
    // there can only have come from the buffer.
    EnvelopeFixture g;
    std::string bytes;
    ASSERT_TRUE(f.envelope.WriteToBuffer(&bytes));
    ASSERT_TRUE(g.envelope.ReadFromBuffer(bytes));
    EXPECT_EQ(g.envelope.GetNameParameter().GetRawValue(), "Sweep");
    // The recalled name has to reach the object info too, not just the name parameter.
    EXPECT_EQ(g.envelope.GetObjectInfo()->name(), "Sweep");
    EXPECT_EQ(g.envelope.GetTimeTempoMode().GetRawValue(), 1);
    EXPECT_EQ(g.envelope.GetLoopRepeatCount().GetRawValue(), 110);
    EXPECT_EQ(g.envelope.GetVolumeControl().GetRawValue(), 1);
    EXPECT_EQ(g.envelope.GetVolumeMode().GetRawValue(), 1);
    // Nothing is set on g by hand, so these three show that recalling the envelope also brings the
    // lane's sequence control into line.
    EXPECT_EQ(g.Control().GetLoopType().GetRawValue(), SequenceControl::LoopBackwardForward);
    EXPECT_EQ(g.Control().GetLoopStartStep().GetRawValue(), 1);
    EXPECT_EQ(g.Control().GetLoopRepeatCount().GetRawValue(), 110);

    // A buffer that does not parse changes nothing.
    EXPECT_FALSE(g.envelope.ReadFromBuffer(std::string("\x0a\x7f", 2)));
    // The values from the round trip are still there, so the failed read did not reset the
    // envelope on its way out.
    EXPECT_EQ(g.envelope.GetNameParameter().GetRawValue(), "Sweep");
    EXPECT_EQ(g.envelope.GetLoopRepeatCount().GetRawValue(), 110);

    // Absent fields recall as 0, and the lanes recalled with the generator follow.
    VelkProtocolMessage::ClassicVectorEG generatorOnly;
    g.envelope.Store(generatorOnly);
    // Reduces the message to its generator part. The lambda copies that part out of the old
    // message into a new one, and the assignment happens only after it returns, so the source is
    // still whole while it is read.
    generatorOnly = [&]
    {
        VelkProtocolMessage::ClassicVectorEG m;
        *m.mutable_rhythmic_step_generator() = generatorOnly.rhythmic_step_generator();
        return m;
    }();
    g.envelope.Recall(generatorOnly);
    EXPECT_EQ(g.envelope.GetNameParameter().GetRawValue(), "");
    EXPECT_EQ(g.envelope.GetTimeTempoMode().GetRawValue(), 0);
    EXPECT_EQ(g.envelope.GetLoopType().GetRawValue(), 0);
    EXPECT_EQ(g.envelope.GetLoopRepeatCount().GetRawValue(), 0);
    EXPECT_EQ(g.envelope.GetVolumeControl().GetRawValue(), 0);
    EXPECT_EQ(g.envelope.GetVolumeMode().GetRawValue(), 0);
    // Before this recall the lane had backward-forward, start step 1 and 110 repeats. Now it has
    // forward, 0 and 0, so the envelope's loop values decide, even when they come from absent
    // fields.
    EXPECT_EQ(g.Control().GetLoopType().GetRawValue(), SequenceControl::LoopForward);
    EXPECT_EQ(g.Control().GetLoopStartStep().GetRawValue(), 0);
    EXPECT_EQ(g.Control().GetLoopRepeatCount().GetRawValue(), 0);

    // An empty message recalls the default generator: no value lane and no timing step.
    g.envelope.Recall(VelkProtocolMessage::ClassicVectorEG::default_instance());
    // With no value lane left there is no sequence control to look at, so the checks stay on the
    // envelope. Its repeat count must still recall without a lane to pass it on to.
    EXPECT_EQ(g.envelope.GetValueLanes().GetNumChildObjects(), 0);
    EXPECT_EQ(g.envelope.GetTimingLane().GetNumSteps(), 0);
    EXPECT_EQ(g.envelope.GetLoopRepeatCount().GetRawValue(), 0);
}
} // namespace ClassicVectorEGTest
