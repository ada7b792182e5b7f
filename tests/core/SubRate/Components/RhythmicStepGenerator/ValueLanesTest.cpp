/*
 * Tests the lane list of a generator, the slots in it whose type decides which lane object they
 * hold, and the volume lane as one such object. The slot tests work on the object tree alone: they
 * add, retype, remove, store, recall and undo, then read back types, names and order. The volume
 * tests add voice data and an amplifier state. A lane call there goes from the generator state to
 * its step voice, then to that voice's patch and the amplifier, where the level is written under
 * the voice's index.
 */
#include "StepListTestSupport.h"

#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"
#include "SubRate/Components/SampleSequencer/SampleSeqVoiceAmpSubRateParams.h"
#include "SubRate/Modulation/Modulation.h"
#include "TestProgramPatch.h"
#include "Voice/Program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ValueLanesTest
{
using Orvane::DynamicRhythmicStepGeneratorLane;
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::RhythmicStepGeneratorLaneList;
using Orvane::RhythmicStepGeneratorSubRateParams;
using Orvane::VolumeLane;
using VelkProtocolMessage::RhythmicStepGeneratorLane;

// One entry per lane type, giving how many slots may have that type. Here types 5, 8 and 9 are
// allowed once, so the list can hold three slots.
constexpr unsigned kStepSequencerMaxima[12] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};
constexpr unsigned kEveryTypeOnce[12] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

/** A generator in the kit's test tree; its lane list with the maxima given. */
class LaneFixture
{
public:
    // The parameter is a reference to an array of exactly twelve, so a table of another length
    // does not compile. The generator enters the tree before its maxima are set.
    explicit LaneFixture(const unsigned (&maxima)[12] = kEveryTypeOnce)
    {
        Object* child = &generator;
        tree.patch.AddChildObjects(&child, 1, -1);
        Lanes().SetAllowedLanes(maxima);
    }
    // Takes the generator out of the patch while both still exist, because it is a member and not
    // the patch's to destroy.
    ~LaneFixture() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    RhythmicStepGeneratorLaneList& Lanes() { return generator.GetValueLanes(); }
    DynamicRhythmicStepGeneratorLane& Slot(int index) { return *Lanes().GetSlot(index); }
    void AddSlots(int count) { Lanes().CreateChildObjectsAt(-1, count, Object::Internal); }
    // A user edit needs an open undo transaction, while an internal change goes without. The value
    // may still be refused by the slot's type descriptor, so a test that cares reads the type
    // back.
    void SetType(int slot, int type, Object::ChangeType kind = Object::Internal)
    {
        if(kind == Object::UserEdit)
            tree.patch.undoManager.BeginNewTransaction("Type");
        Slot(slot).GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(type), kind);
    }
    int Type(int slot) { return Slot(slot).GetDynamicObjectTypeValue(); }
    std::string Name(int slot) { return Slot(slot).GetMutableChildObject("Name")->GetValue().ToString(); }
    // The cast is to a reference, so a slot holding another kind of lane throws std::bad_cast
    // instead of giving a null pointer. A slot of type 0 that is new also passes, since it holds a
    // volume lane.
    VolumeLane& Volume(int slot) { return dynamic_cast<VolumeLane&>(*Slot(slot).GetDynamicObject()); }
    // Entry i is the index of the slot that runs in place i, read for as many places as there are
    // slots.
    std::vector<int> ExecutionOrder()
    {
        std::vector<int> order;
        for(int i = 0; i < Lanes().GetNumChildObjects(); ++i)
            order.push_back(Lanes().GetExecutionOrderEntry(i));
        return order;
    }

    EngineTestKit::TestTree tree;
    StepListTest::TestGenerator generator{&tree.patch};
};

// Asks the slot's own descriptor about each type from 0 to 11. The answer depends on the list's
// maxima and on the other slots, so it holds only until one of them changes.
std::vector<int> AllowedTypes(DynamicRhythmicStepGeneratorLane& slot)
{
    std::vector<int> allowed;
    for(int type = 0; type < 12; ++type)
        if(slot.GetTypeDescriptor().IsValidValue(ParameterValue::Int32(type)))
            allowed.push_back(type);
    return allowed;
}

TEST(DynamicRhythmicStepGeneratorLane, NewSlotIsOffWithAVolumeLaneAndFollowsItsTypeUntilNamed)
{
    EngineTestKit::TestTree tree;
    DynamicRhythmicStepGeneratorLane slot("0");
    Object* child = &slot;
    tree.patch.AddChildObjects(&child, 1, -1);
    EXPECT_EQ(slot.GetDynamicObjectTypeValue(), 0);
    ASSERT_NE(dynamic_cast<VolumeLane*>(slot.GetDynamicObject()), nullptr);
    EXPECT_STREQ(slot.GetDynamicObject()->GetName(), "Object");
    EXPECT_EQ(slot.GetMutableChildObject("Name")->GetValue().ToString(), "Volume Lane 1");
    EXPECT_EQ(AllowedTypes(slot), std::vector<int>{0});
    // The slot is a local object, so it is taken out of the patch before the second half of the
    // test.
    tree.patch.RemoveChildObject(0, 1, false);

    LaneFixture f;
    f.AddSlots(3);
    // The number in the automatic name is the slot's index plus one, so slot 2 becomes lane 3. The
    // three steps and the shape switch set on the volume lane must not carry over to the pitch
    // lane.
    f.SetType(2, 7);
    f.Volume(2).GetStepList().CreateChildObjectsAt(-1, 3, Object::Internal);
    f.Volume(2).GetUseShape().SetValue(ParameterValue::Int32(1), Object::Internal);
    f.SetType(2, 4);
    auto& pitch = dynamic_cast<Orvane::PitchLane&>(*f.Slot(2).GetDynamicObject());
    EXPECT_EQ(pitch.GetNumSteps(), 0) << "the new lane starts from its defaults";
    EXPECT_EQ(pitch.GetUseShape().GetRawValue(), 0);
    EXPECT_EQ(f.Name(2), "Pitch Lane 3");

    // Once a name has been set, a later change of type leaves it alone.
    f.Slot(2).GetMutableChildObject("Name")->SetValue(ParameterValue::String("Mine"), Object::Internal);
    f.SetType(2, 9);
    EXPECT_EQ(f.Name(2), "Mine");
}

TEST(RhythmicStepGeneratorLaneList, AllowedTypesFollowTheMaximaAndTheOtherSlots)
{
    LaneFixture f(kStepSequencerMaxima);
    f.AddSlots(1);
    f.SetType(0, 5);
    // Three more are asked for, but the maxima add up to three and one slot exists, so two can be
    // created.
    EXPECT_EQ(f.Lanes().GetNumCreatableChildObjects(3), 2);
    f.AddSlots(1);
    // Slot 0 still sees its own type 5 as allowed, while slot 1 does not, because the single place
    // for it is taken. Off is open to both.
    EXPECT_EQ(AllowedTypes(f.Slot(0)), (std::vector<int>{0, 5, 8, 9}));
    EXPECT_EQ(AllowedTypes(f.Slot(1)), (std::vector<int>{0, 8, 9}));
    f.SetType(1, 5); // refused
    EXPECT_EQ(f.Type(1), 0);
    f.AddSlots(3);
    EXPECT_EQ(f.Lanes().GetNumChildObjects(), 3) << "three types allowed once each";

    // These are put to slot 1, where 5 is taken. The float passes although type 3 has a maximum of
    // 0, so the limits are applied to integer values only.
    const struct
    {
        const char* name;
        ParameterValue value;
        bool valid;
    } cases[] = {
        {"a float", ParameterValue::Float(3.5f), true}, {"-1", ParameterValue::Int32(-1), false},
        {"0", ParameterValue::Int32(0), true},          {"12", ParameterValue::Int32(12), false},
        {"allowed 8", ParameterValue::Int32(8), true},  {"refused 4", ParameterValue::Int32(4), false},
    };
    for(const auto& c : cases)
        EXPECT_EQ(f.Slot(1).GetTypeDescriptor().IsValidValue(c.value), c.valid) << c.name;
}

// The types are 9, 4 and 9, so slot 1 with the lowest type runs first. The two slots of type 9
// keep their order in the list, which gives 1, 0, 2.
TEST(RhythmicStepGeneratorLaneList, ExecutionOrderSortsByTypeAndNamesEverySlotAfterARemoval)
{
    LaneFixture f;
    const unsigned maxima[12] = {0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0};
    f.Lanes().SetAllowedLanes(maxima);
    f.AddSlots(3);
    f.SetType(0, 9);
    f.SetType(1, 4);
    f.SetType(2, 9);
    f.Lanes().UpdateActiveValueLaneExecutionOrderList();
    EXPECT_EQ(f.ExecutionOrder(), (std::vector<int>{1, 0, 2}));

    f.Lanes().DeleteChildObjects(1, 1, Object::Internal);
    // Sorted before the comparison because only the contents matter here: after the removal the
    // entries must name slots 0 and 1 once each, with no leftover index 2 pointing past the end.
    std::vector<int> order = f.ExecutionOrder();
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

TEST(RhythmicStepGeneratorLaneList, EverySlotKeepsAPositionRecordOfItsOwnAcrossRemovalsAndInsertions)
{
    LaneFixture f;
    const auto laneIndexes = [&f] {
        std::vector<int> indexes;
        for(int i = 0; i < f.Lanes().GetNumChildObjects(); ++i)
            indexes.push_back(f.Slot(i).GetLaneIndex());
        return indexes;
    };
    // The lane index is a record number that stays with a slot while its position moves. After the
    // first slot is deleted, the others keep 1 and 2, and the added one takes the free 0.
    f.AddSlots(3);
    EXPECT_EQ(laneIndexes(), (std::vector<int>{0, 1, 2}));

    f.Lanes().DeleteChildObjects(0, 1, Object::Internal);
    f.AddSlots(1); // at position 2, which the former third slot still holds
    EXPECT_EQ(laneIndexes(), (std::vector<int>{1, 2, 0}));

    // Records 0, 1 and 2 are all in use, so the two slots inserted at position 1 get 3 and 4 and
    // the older slots keep theirs.
    f.Lanes().CreateChildObjectsAt(1, 2, Object::Internal);
    EXPECT_EQ(laneIndexes(), (std::vector<int>{1, 3, 4, 2, 0}));
}

TEST(DynamicRhythmicStepGeneratorLane, StoresAndRecallsItsTypeNameLaneAndSequenceControl)
{
    LaneFixture f;
    f.AddSlots(1);
    DynamicRhythmicStepGeneratorLane& slot = f.Slot(0);

    // The type table both ways; a case that is no lane field reads as "Off".
    const int cases[12] = {0, 50, 51, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    for(int type = 0; type < 12; ++type)
    {
        EXPECT_EQ(slot.GetTypeDescriptor().ConvertValueToStorage(ParameterValue::Int32(type)),
                  ParameterValue::Int32(cases[type]));
        EXPECT_EQ(slot.GetTypeDescriptor().ConvertValueFromStorage(ParameterValue::Int32(cases[type])),
                  ParameterValue::Int32(type));
    }
    EXPECT_EQ(slot.GetTypeDescriptor().ConvertValueFromStorage(ParameterValue::Int32(52)), ParameterValue::Int32(0));

    // Types 3 to 11 write their lane field; 0 to 2 none.
    for(int type = 0; type < 12; ++type)
    {
        SCOPED_TRACE(type);
        f.SetType(0, type);
        RhythmicStepGeneratorLane message;
        slot.Store(message);
        EXPECT_TRUE(message.has_sequence_control());
        EXPECT_EQ(message.name(), f.Name(0));
        // Types 1 and 2 have storage numbers in the table but write no lane field, so their
        // message shows case 0 and the recall below leaves the slot off.
        EXPECT_EQ(static_cast<int>(message.lane_case()), type < 3 ? 0 : cases[type]);
        // The slot is switched off first, so that the type read after the recall comes from the
        // message and is not left over from the store.
        f.SetType(0, 0);
        slot.Recall(message);
        EXPECT_EQ(f.Type(0), type < 3 ? 0 : type);

        VelkProtocolMessage::ObjectInfo info;
        // The entry put in beforehand has to be replaced, not added to, hence the size of one. The
        // expected tag is that of the type after the recall, which is 0 for types 1 and 2.
        info.add_additional_type("Old");
        slot.UpdateManagedObjectInfo(info);
        ASSERT_EQ(info.additional_type_size(), 1);
        EXPECT_EQ(info.additional_type(0), DynamicRhythmicStepGeneratorLane::sObjectInfoTags[f.Type(0)]);
    }
    EXPECT_EQ(slot.GetAssociatedDatabaseTypes()[0], 15);
    EXPECT_EQ(slot.GetAssociatedDatabaseTypes()[1], 0);

    // The sequence control comes last, so its end step sees the recalled steps; extra steps are dropped.
    RhythmicStepGeneratorLane message;
    message.set_name("Levels");
    // Seventy steps are more than a lane keeps; 64 remain, the last at index 63. Volumes are held
    // in tenths of a decibel, so -6 dB is read back as -60.
    for(int step = 0; step < 70; ++step)
        message.mutable_volume()->add_steps()->mutable_volume_db()->set_value(-6.0f);
    message.mutable_sequence_control()->mutable_end_step()->set_value(40);
    f.SetType(0, 0);
    slot.Recall(message);
    ASSERT_EQ(f.Type(0), 7);
    EXPECT_EQ(f.Name(0), "Levels");
    EXPECT_EQ(f.Volume(0).GetNumSteps(), 64);
    EXPECT_EQ(f.Volume(0).GetSequenceControl().GetEndStep().GetRawValue(), 40);
    EXPECT_EQ(f.Volume(0).GetStepList().GetChild(63)->GetVolume().GetRawValue(), -60);

    // A buffer that does not parse must leave the slot as the recall above made it, with type and
    // steps intact.
    EXPECT_FALSE(slot.ReadFromBuffer(std::string("\x0a\xff\xff", 3)));
    EXPECT_EQ(f.Type(0), 7);
    EXPECT_EQ(f.Volume(0).GetNumSteps(), 64);
}

TEST(DynamicRhythmicStepGeneratorLane, UndoOfATypeChangeRestoresTheOldLaneWithItsValues)
{
    LaneFixture f;
    f.AddSlots(1);
    f.SetType(0, 7);
    f.Volume(0).GetStepList().CreateChildObjectsAt(-1, 2, Object::Internal);
    f.Volume(0).GetStepList().GetChild(1)->GetVolume().SetValue(ParameterValue::Int32(-120), Object::Internal);
    // Only this change is a user edit, so it is the one that Undo takes back. The steps were made
    // by internal changes beforehand and return because the old lane comes back with its contents.
    f.SetType(0, 9, Object::UserEdit);
    EXPECT_EQ(f.Type(0), 9);
    EXPECT_EQ(f.Slot(0).GetDynamicObject()->GetNumSteps(), 0);
    ASSERT_TRUE(f.tree.patch.undoManager.Undo());
    EXPECT_EQ(f.Type(0), 7);
    ASSERT_EQ(f.Volume(0).GetNumSteps(), 2);
    EXPECT_EQ(f.Volume(0).GetStepList().GetChild(1)->GetVolume().GetRawValue(), -120);
}

/** A volume lane in slot 0 whose current step voice is lane 1 of the kit's data, in a patch with an amplifier. */
class VolumeLaneFixture : public LaneFixture
{
public:
    // Connects the path a level takes: the state's first step voice is voice 1, the initial state
    // of voice 1 points to the patch, and the patch's blocks point to the amplifier. If one link
    // were missing, the lane would have nowhere to write.
    VolumeLaneFixture()
    {
        AddSlots(1);
        SetType(0, 7);
        patch.blocks.sampleSeqVoiceAmpSubRateParams = &amplifier;
        data.initialStates[1].mPatch = &patch;
        state.stepVoices[0] = &data.GetVoice(1);
    }

    VolumeLane& Lane() { return Volume(0); }
    // Meant for one call on an empty list: steps are appended at the end, but the values are
    // written from index 0. The end step is set to the last one, so the sequence covers the steps
    // just made.
    void SetVolumes(std::initializer_list<int> tenthsOfDecibels)
    {
        Lane().GetStepList().CreateChildObjectsAt(-1, static_cast<int>(tenthsOfDecibels.size()), Object::Internal);
        int i = 0;
        for(const int volume : tenthsOfDecibels)
            Lane().GetStepList().GetChild(i++)->GetVolume().SetValue(ParameterValue::Int32(volume), Object::Internal);
        Lane().GetSequenceControl().GetEndStep().SetValue(ParameterValue::Int32(i - 1), Object::Internal);
    }
    float Level() const { return amplifier.volumeLaneLevel[1]; }

    // The order of these members matters, as each initialiser uses earlier ones: the program needs
    // the tree, the patch needs the program and the model, and the state needs the data and the
    // base class's generator.
    EngineTestKit::TestProgramPatchVoiceModel model;
    Orvane::Program program{&tree.context};
    EngineTestKit::TestProgramPatch& patch = static_cast<EngineTestKit::TestProgramPatch&>(*program.AddPatch(model));
    Orvane::SampleSeqVoiceAmpSubRateParams amplifier;
    EngineTestKit::TestSourceData data;
    RhythmicStepGeneratorSubRateParams& state = data.BuildStepGeneratorState(0, generator);
};

TEST(VolumeLane, StepsSetTheStepVoicesLevelAndTheGateEndSilencesIt)
{
    VolumeLaneFixture f;
    f.SetVolumes({0, -60, -850});
    f.Lane().Start(&f.data, 0, &f.state, false);
    EXPECT_FLOAT_EQ(f.Level(), 1.0f);
    f.Lane().AdvanceStep(&f.data, 0, &f.state);
    // -60 is -6 dB, and 10^(-6/20) is about 0.5012.
    EXPECT_NEAR(f.Level(), 0.5012f, 1e-4);
    // The end of the gate silences the voice without moving on, so the next advance goes to the
    // third step, whose -850 gives exactly zero and not a very small level.
    f.Lane().OnPulseWidthElapsed(&f.data, 0, &f.state);
    EXPECT_EQ(f.Level(), 0.0f);
    f.Lane().AdvanceStep(&f.data, 0, &f.state);
    EXPECT_EQ(f.Level(), 0.0f) << "the lowest value is silence";
    EXPECT_EQ(f.amplifier.volumeLaneLevel[0], 1.0f) << "only the step voice's lane";

    // A patch without an amplifier state leaves everything alone.
    f.patch.blocks.sampleSeqVoiceAmpSubRateParams = nullptr;
    // A value that none of the steps would give, so that any write by the two calls below would be
    // seen.
    f.amplifier.volumeLaneLevel[1] = 0.25f;
    f.Lane().AdvanceStep(&f.data, 0, &f.state);
    f.Lane().OnPulseWidthElapsed(&f.data, 0, &f.state);
    EXPECT_EQ(f.Level(), 0.25f);
}

TEST(VolumeLane, WithUseShapeTheLevelFollowsTheShapeValueAndWithoutItModulationWaitsForTheNextStep)
{
    VolumeLaneFixture f;
    f.SetVolumes({0, 0});
    f.Lane().GetUseShape().SetValue(ParameterValue::Int32(1), Object::Internal);
    // Both steps are at 0 dB, a factor of one, so the level equals the shape value: 0.5 at the
    // start, then 0.25 after a tick without a change of step.
    f.state.shapeValue = 0.5f;
    f.Lane().Start(&f.data, 0, &f.state, false);
    EXPECT_FLOAT_EQ(f.Level(), 0.5f);
    f.state.shapeValue = 0.25f;
    f.Lane().ProcessSubRate(&f.data, 0, &f.state);
    EXPECT_FLOAT_EQ(f.Level(), 0.25f);

    f.Lane().GetUseShape().SetValue(ParameterValue::Int32(0), Object::Internal);
    // Both steps get the same routing. The first therefore shows that a tick ignores a moved
    // source while the step lasts, and the second that the new source value counts when a step
    // begins.
    for(int step = 0; step < 2; ++step)
    {
        Orvane::IntParameter& volume = f.Lane().GetStepList().GetChild(step)->GetVolume();
        volume.CreateChildObjectsAt(-1, 1, Object::Internal);
        auto& routing = dynamic_cast<Orvane::Modulation&>(*volume.GetMutableChildObject(0));
        routing.GetSourceSelector().SetValue(ParameterValue::Int32(EngineTestKit::TestPatch::kLaneSourceId),
                                             Object::Internal);
        routing.GetIntensity().SetValue(ParameterValue::Int32(-60), Object::Internal);
    }
    f.Lane().GoToStep(&f.data, 0, &f.state, 0);
    const float before = f.Level();
    // The source moves only after the level has been noted. With an intensity of -60 the next step
    // must come out lower, although its own volume is the same 0 dB.
    f.tree.patch.laneSource.Set(1.0f);
    f.Lane().ProcessSubRate(&f.data, 0, &f.state);
    EXPECT_EQ(f.Level(), before);
    f.Lane().AdvanceStep(&f.data, 0, &f.state);
    EXPECT_LT(f.Level(), before);
}

/** Decides the start step through the master, at a step the test sets. */
class MasterStartGenerator : public StepListTest::TestGenerator
{
public:
    using TestGenerator::TestGenerator;
    bool GetMasterStartStepIndex(int& step, const Orvane::ModulationSourceData*, int,
                                 RhythmicStepGeneratorSubRateParams*, bool) override
    {
        // When it does not decide, the step is left as the caller passed it and the false result
        // tells the caller to use its own choice.
        if(decides)
            step = masterStep;
        return decides;
    }
    // Far past the last index of the three-step lane used below, so the start has to be limited.
    int masterStep = 9;
    bool decides = true;
};

TEST(VolumeLane, AtVoiceStartAMasterStartPastTheLastStepIsPulledBack)
{
    VolumeLaneFixture f;
    f.SetVolumes({0, -60, -120});
    MasterStartGenerator master(&f.tree.patch);
    Orvane::Voice& voice = f.data.GetVoice(1);
    // The state belongs to voice 1, the voice handed to the lane below, and its generator is the
    // master and not the fixture's own.
    RhythmicStepGeneratorSubRateParams& state = f.data.BuildStepGeneratorState(1, master);

    f.Lane().ApplyInitialVolumeLaneOffset(&voice, nullptr);
    EXPECT_EQ(state.lanePositions[0].step, 2);
    // Step 9 is pulled back to index 2, whose -120 is -12 dB. Dividing the tenths by 200 joins the
    // steps to decibels and to amplitude: 10^(-0.6) is about 0.2512.
    EXPECT_NEAR(f.Level(), std::pow(10.0f, -120.0f / 200.0f), 1e-5);

    master.decides = false;
    f.Lane().ApplyInitialVolumeLaneOffset(&voice, nullptr);
    EXPECT_FLOAT_EQ(f.Level(), 1.0f) << "the lane's own start step";

    Orvane::Voice stranger; // no sample-sequencer state
    // Differs from the 1.0 left by the previous call, so the voice without a state would be caught
    // writing a level.
    f.amplifier.volumeLaneLevel[1] = 0.25f;
    f.Lane().ApplyInitialVolumeLaneOffset(&stranger, nullptr);
    EXPECT_EQ(f.Level(), 0.25f);
}
} // namespace ValueLanesTest
