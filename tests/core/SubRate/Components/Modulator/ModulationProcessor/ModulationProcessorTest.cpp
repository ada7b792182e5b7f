/*
 * Drives a ModulationProcessor, which feeds the four lanes of one modulation source through a
 * chain of at most five process slots, and checks its values, state and storage. The main fixture
 * hangs the processor under the kit's patch and builds its state block in raw memory of the
 * fixture. Parameters are changed through child objects; Start() starts the lanes, and Tick() runs
 * one sub-rate step and returns output 0. Slots and block are separate: an edit of the group
 * reaches the block's matching position at the next start or tick. A second fixture stores and
 * recalls whole modulator slots through protocol messages.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"
#include "EngineTestKit.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace ModulationProcessorTest
{
using namespace Orvane;
using EngineTestKit::TestPatch;
using Type = ModulationProcessType;
using Lanes = std::array<float, 4>;

// The block is built inside a buffer of fixed size, so a block that outgrows it must stop the
// build here and not overwrite memory at run time.
static_assert(EngineTestKit::FitsCommonModulatorBuffer<ModulationProcessorSubRateParams>);

/** A source whose validity the test sets. */
class ValiditySource : public ModulationSource
{
public:
    ValiditySource() : ModulationSource("Validity") {}
    FloatVectorBase GetValueVector(const ModulationSourceData*, int) const override { return FloatVectorBase(0.25f); }
    bool HasValidValue(const ModulationSourceData*) const override { return valid; }
    bool valid = false;
};

/** A processor under the kit's patch with a block started on every lane; the lane source (id 400) reads
    0.1, -0.2, 0.3, -0.4. */
struct ProcessorFixture : ::testing::Test
{
    ProcessorFixture()
    {
        Object* child = &processor;
        tree.patch.AddChildObjects(&child, 1, -1);
        tree.patch.laneSource.values = kSource;
        block = static_cast<ModulationProcessorSubRateParams*>(processor.CreateModulatorSubRateParams(memory));
    }
    // The processor is a member declared after the tree and is destroyed first, so the patch has
    // to let go of it before that.
    ~ProcessorFixture() override { tree.patch.RemoveChildObject(0, 1, false); }

    void Start()
    {
        for(int lane = 0; lane < 4; ++lane)
            processor.DoStartProcessing(&data, block, lane);
    }
    // Appends a slot and picks it up as the group's last child. It needs a free position: with
    // five slots present none is added, and the last one would be retyped.
    DynamicModulationProcess& AddSlot(Type type)
    {
        ModulationProcessGroup& group = processor.GetProcessors();
        group.CreateChildObjectsAt(-1, 1, Object::Internal);
        DynamicModulationProcess& slot = *group.GetChild(group.GetNumChildObjects() - 1);
        SetType(slot, type);
        return slot;
    }
    // A type change puts a new process object into the slot, so a pointer from GetDynamicObject()
    // must be fetched again afterwards.
    static void SetType(DynamicModulationProcess& slot, Type type)
    {
        slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(static_cast<int>(type)), Object::Internal);
    }
    // Writes the raw integer of a named parameter. Offsets and fixed gate values count 10000 for
    // 1.0, so 5000 means 0.5 and -10000 means -1.0.
    static void Set(Object& object, const char* name, int value)
    {
        object.GetMutableChildObject(name)->SetValue(ParameterValue::Int32(value), Object::Internal);
    }
    void SelectLaneSource() { processor.GetSourceSelector().SetValue(ParameterValue::Int32(400), Object::Internal); }
    Lanes Tick()
    {
        processor.ProcessSubRate(&data, block, block->activeMask);
        Lanes lanes;
        block->outputs[0].value.Store(lanes.data());
        return lanes;
    }

    // Each lane has its own value and the signs alternate, so swapped lanes show up and a
    // threshold of 0 splits them.
    static constexpr Lanes kSource{0.1f, -0.2f, 0.3f, -0.4f};

    // Holds the cycle counter at a fixed value. As a member it is in place before the constructor
    // body creates the block, whose random seed reads that counter.
    EngineTestKit::FixedCycleCounter seeds;
    EngineTestKit::TestTree tree;
    ModulationProcessor processor{&tree.patch, 1};
    EngineTestKit::TestSourceData data;
    alignas(16) unsigned char memory[DynamicCommonModulator::kSubRateParamsBufferSize];
    ModulationProcessorSubRateParams* block = nullptr;
};

TEST_F(ProcessorFixture, IsAModulatorWithASourceAndAGroupOfFiveProcessSlots)
{
    EXPECT_STREQ(processor.GetModulatorTypeName(), "Modulation Processor");
    EXPECT_STREQ(processor.GetAbbreviatedModulatorTypeName(), "Mod Processor");
    EXPECT_EQ(processor.GetModulationSourceCategory(), ModulationSourceCategoryOther);
    EXPECT_FALSE(processor.IsPolyphonicModulator());
    EXPECT_FALSE(processor.VoiceModulatorUsingPatchMode());
    EXPECT_TRUE(processor.HasOutput(0));
    EXPECT_FALSE(processor.HasOutput(1));
    EXPECT_EQ(processor.GetOutputName(0), "");
    EXPECT_EQ(processor.GetSubRateCost(), 1000);
    EXPECT_STREQ(processor.GetStorageTypeName(), "ModulationProcessor");
    ASSERT_EQ(processor.GetNumChildObjects(), 2);
    EXPECT_STREQ(processor.GetMutableChildObject(0)->GetName(), "Source");
    EXPECT_STREQ(processor.GetMutableChildObject(1)->GetName(), "Processors");

    ModulationProcessGroup& group = processor.GetProcessors();
    EXPECT_EQ(group.GetMaxNumObjects(), 5);
    EXPECT_STREQ(group.GetChildStorageTypeName(), "ModulationProcess");
    EXPECT_EQ(group.CreateChildObjectsAt(-1, 7, Object::Internal), 5);
    EXPECT_FALSE(group.CanCreateChild());
    for(int i = 0; i < 5; ++i)
        EXPECT_EQ(std::string(group.GetChild(i)->GetName()), std::to_string(i));
    // Removes the slots at 1 and 2. The former slots 3 and 4 move down and take the names 1 and 2,
    // so names keep matching indexes.
    group.DeleteChildObjects(1, 2, Object::Internal);
    EXPECT_STREQ(group.GetChild(1)->GetName(), "1");
    EXPECT_STREQ(group.GetChild(2)->GetName(), "2");

    // The block: the modulator's base, then five empty positions.
    for(const ModulationProcessorSlotState& slot : block->slots)
    {
        // Position state is made by a start or a tick. The block was created while the group was
        // empty, so the slots added above have not reached it.
        EXPECT_EQ(slot.type, 0);
        EXPECT_EQ(slot.params, nullptr);
    }
    EXPECT_FALSE(block->alwaysStart);
    EXPECT_EQ(block->activeMask[0], 0);
    // The seed depends on the address of the state, so the expected value is computed from that
    // address plus the fixed counter and cut to 32 bits.
    EXPECT_EQ(block->randomState[0], static_cast<uint32_t>((reinterpret_cast<uintptr_t>(&block->randomState[0]) >> 4) +
                                                           EngineTestKit::FixedCycleCounter::kValue));
}

TEST_F(ProcessorFixture, ChainsWithoutEffectPassTheSourceAndNoSourceStartsFromZero)
{
    // The lanes start before any slot exists, so the ticks below have to build the state of the
    // slots added later.
    Start();
    EXPECT_EQ(Tick(), (Lanes{0.0f, 0.0f, 0.0f, 0.0f})) << "no source";
    SelectLaneSource();
    EXPECT_EQ(Tick(), kSource) << "empty group";
    AddSlot(Type::Off);
    AddSlot(Type::Off);
    EXPECT_EQ(Tick(), kSource) << "Off slots";
    ModulationProcessGroup& group = processor.GetProcessors();
    for(int i = 0; i < 2; ++i)
    {
        SetType(*group.GetChild(i), i == 0 ? Type::Offset : Type::Quantize);
        Set(*group.GetChild(i)->GetDynamicObject(), i == 0 ? "Offset" : "Steps", i == 0 ? 5000 : 1);
        Set(*group.GetChild(i), "Bypass", 1);
    }
    EXPECT_EQ(Tick(), kSource) << "bypassed slots";
    Set(*group.GetChild(0), "Bypass", 0);
    const Lanes offset = Tick();
    const Lanes expected{0.6f, 0.3f, 0.8f, 0.1f};
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_FLOAT_EQ(offset[lane], expected[lane]) << "the offset alone, lane " << lane;
    Set(*group.GetChild(1), "Bypass", 0);
    // One step leaves 0 and 1 here: 0.6 and 0.8 go to 1, 0.3 and 0.1 to 0. The reverse order would
    // turn 0.1 into 0 and then 0.5 on lane 0, so this also proves the order of the slots.
    EXPECT_EQ(Tick(), (Lanes{1.0f, 0.0f, 1.0f, 0.0f})) << "offset, then quantize";

    // No source again: the chain starts from 0.
    processor.GetSourceSelector().SetValue(ParameterValue::Int32(0), Object::Internal);
    EXPECT_EQ(Tick(), (Lanes{1.0f, 1.0f, 1.0f, 1.0f}));
}

TEST_F(ProcessorFixture, TheJumpIsAlwaysZero)
{
    SelectLaneSource();
    AddSlot(Type::Quantize);
    ModulationProcessBase& gate = *AddSlot(Type::Gate).GetDynamicObject();
    Set(gate, "Control Source Mode", 1);
    Set(gate, "Below Threshold Fixed Value", -10000);
    Set(gate, "Above Threshold Fixed Value", 10000);
    Start();
    // The callback sets the source before each tick, so row n of the table belongs to the level of
    // tick n: -1 for even ticks, 1 for odd ones.
    const auto table = EngineTestKit::RunTicks(
        processor, data, *block, 6, [this](int tick) { tree.patch.laneSource.Set(tick % 2 ? 1.0f : -1.0f); });
    for(int tick = 0; tick < 6; ++tick)
    {
        const float level = tick % 2 ? 1.0f : -1.0f;
        EXPECT_EQ(table[static_cast<size_t>(tick)].value[0], (Lanes{level, level, level, level})) << tick;
        EXPECT_EQ(table[static_cast<size_t>(tick)].jump[0], (Lanes{0.0f, 0.0f, 0.0f, 0.0f})) << tick;
    }
}

TEST_F(ProcessorFixture, ATypeChangeBetweenTicksRebuildsThatPositionFromTheCurrentInput)
{
    SelectLaneSource();
    DynamicModulationProcess& smoothSlot = AddSlot(Type::Smooth);
    // The attack makes the smoother lag, so reading kSource on the first tick shows that it began
    // at the input and did not climb from 0.
    Set(*smoothSlot.GetDynamicObject(), "Attack", 7500);
    Start();
    EXPECT_EQ(block->slots[0].type, static_cast<int>(Type::Smooth));
    EXPECT_NE(dynamic_cast<ModulationProcessSmoothSubRateParams*>(block->slots[0].params), nullptr);
    EXPECT_EQ(Tick(), kSource) << "the smoother started at the input";

    // Gate on the process input captured at (re)initialization: above passes the input, below gives -1.
    SetType(smoothSlot, Type::Gate);
    ModulationProcessBase& gate = *smoothSlot.GetDynamicObject();
    Set(gate, "Control at Note-On Only", 1);
    Set(gate, "Control Source Mode", 1);
    Set(gate, "Above Threshold Mode", 2);
    Set(gate, "Below Threshold Fixed Value", -10000);
    // Changed before the next tick, so the gate's control is captured from these values and not
    // from kSource: lanes 0 and 2 are above, 1 and 3 below.
    tree.patch.laneSource.values = {0.5f, -0.5f, 0.5f, -0.5f};
    EXPECT_EQ(Tick(), (Lanes{0.5f, -1.0f, 0.5f, -1.0f}));
    EXPECT_EQ(block->slots[0].type, static_cast<int>(Type::Gate));
    EXPECT_NE(dynamic_cast<ModulationProcessGateSubRateParams*>(block->slots[0].params), nullptr);
    // The state is built in the position's own storage, without a heap allocation; the pointers
    // are compared as void* because their types differ.
    EXPECT_EQ(static_cast<void*>(block->slots[0].params), static_cast<void*>(block->slots[0].storage));
    // Later inputs switch on the captured control.
    tree.patch.laneSource.values = {-0.75f, 0.75f, 0.25f, 0.25f};
    // Lanes 0 and 2 were captured above, so they pass even -0.75; lane 1 stays at -1 although its
    // input is now 0.75.
    EXPECT_EQ(Tick(), (Lanes{-0.75f, -1.0f, 0.25f, -1.0f}));
    // Starting a lane captures again for that lane alone.
    processor.DoStartProcessing(&data, block, 1);
    // Only lane 1 captures 0.75 and opens; lane 3, captured at -0.5, still gives -1.
    EXPECT_EQ(Tick(), (Lanes{-0.75f, 0.75f, 0.25f, -1.0f}));
}

TEST_F(ProcessorFixture, CopyLaneCopiesTheProcessStatesWhereBothBlocksHaveThem)
{
    SelectLaneSource();
    AddSlot(Type::Smooth);
    Set(*AddSlot(Type::Gate).GetDynamicObject(), "Control Source Mode", 1); // captures the smoother's output
    Start();
    alignas(16) unsigned char otherMemory[DynamicCommonModulator::kSubRateParamsBufferSize];
    auto* other = static_cast<ModulationProcessorSubRateParams*>(processor.CreateModulatorSubRateParams(otherMemory));
    tree.patch.laneSource.values = {0.9f, 0.8f, 0.7f, 0.6f};
    processor.DoStartProcessing(&data, other, 2);

    // Arguments are the target lane, the source lane and the source block: lane 2 of the other
    // block goes to lane 0 of this one.
    block->CopyLane(0, 2, *other);
    const auto* smooth = static_cast<ModulationProcessSmoothSubRateParams*>(block->slots[0].params);
    const auto* gate = static_cast<ModulationProcessGateSubRateParams*>(block->slots[1].params);
    // The smoother keeps doubles, so the expected float is widened first; the double 0.7 would not
    // compare equal.
    EXPECT_EQ(smooth->lanes[0], static_cast<double>(0.7f));
    EXPECT_EQ(smooth->lanes[1], static_cast<double>(kSource[1]));
    EXPECT_EQ(gate->lanes[0], 0.7f);
    EXPECT_EQ(block->activeMask[0], -1);
    EXPECT_EQ(block->outputs[0].value[0], other->outputs[0].value[2]);

    // A position without state on either side is left alone; the types are not copied.
    alignas(16) unsigned char emptyMemory[DynamicCommonModulator::kSubRateParamsBufferSize];
    auto* empty = static_cast<ModulationProcessorSubRateParams*>(processor.CreateModulatorSubRateParams(emptyMemory));
    // The empty block has no process state, so the smoother's lane 1 stays, but the lane mask is
    // copied and lane 1 becomes inactive.
    block->CopyLane(1, 0, *empty);
    EXPECT_EQ(smooth->lanes[1], static_cast<double>(kSource[1]));
    EXPECT_EQ(block->activeMask[1], 0);
    empty->CopyLane(0, 0, *block);
    EXPECT_EQ(empty->slots[0].params, nullptr);
    EXPECT_EQ(empty->slots[0].type, 0);
}

TEST_F(ProcessorFixture, IsValidFollowsTheSelectedSource)
{
    ValiditySource source;
    tree.patch.modulationContext.sources[401] = &source;
    EXPECT_FALSE(processor.IsValid(&data)) << "no source";
    processor.GetSourceSelector().SetValue(ParameterValue::Int32(401), Object::Internal);
    EXPECT_FALSE(processor.IsValid(&data));
    // The answer is asked of the source on each call, so no new selection is needed.
    source.valid = true;
    EXPECT_TRUE(processor.IsValid(&data));
    tree.patch.modulationContext.sources.erase(401);
    processor.GetSourceSelector().UpdateSource();
    EXPECT_FALSE(processor.IsValid(&data)) << "a source that is gone";
}

TEST_F(ProcessorFixture, RecallReplacesTheSlotsWithAtMostFive)
{
    VelkProtocolMessage::ModulationProcessor message;
    message.mutable_source()->CopyFrom(VelkProtocolMessage::ModulationSource::default_instance());
    const Type types[] = {Type::Gate, Type::Quantize, Type::Off, Type::Shape, Type::Sum, Type::Smooth, Type::Scale};
    // Seven types, two more than the group holds, so Smooth and Scale at the end must be dropped.
    for(Type type : types)
    {
        DynamicModulationProcess scratch("0");
        SetType(scratch, type);
        scratch.Store(*message.add_process());
    }
    message.mutable_process(1)->mutable_quantize()->set_steps(9);
    AddSlot(Type::Smooth);
    SelectLaneSource();
    ASSERT_TRUE(processor.ReadFromBuffer(message.SerializeAsString()));
    EXPECT_EQ(processor.GetSourceSelector().GetSourceId(), 0) << "the stored source";
    ModulationProcessGroup& group = processor.GetProcessors();
    ASSERT_EQ(group.GetNumChildObjects(), 5);
    for(int i = 0; i < 5; ++i)
        EXPECT_EQ(group.GetChild(i)->GetDynamicObjectType(), types[i]) << i;
    EXPECT_EQ(group.GetChild(1)->GetDynamicObject()->GetMutableChildObject("Steps")->GetValue().GetInt32(), 9);

    // Without a source field: the default source; without processes: no slots.
    SelectLaneSource();
    ASSERT_TRUE(processor.ReadFromBuffer(std::string()));
    EXPECT_EQ(processor.GetSourceSelector().GetSourceId(), 0);
    EXPECT_EQ(group.GetNumChildObjects(), 0);
}

TEST_F(ProcessorFixture, ABufferThatDoesNotParseLeavesTheProcessorUntouched)
{
    SelectLaneSource();
    DynamicModulationProcess& slot = AddSlot(Type::Offset);
    // Kept for a comparison by address: a refused buffer must not even rebuild the slot or its
    // process with equal contents.
    const ModulationProcessBase* process = slot.GetDynamicObject();
    std::string bytes;
    ASSERT_TRUE(processor.WriteToBuffer(&bytes));
    // The first buffer is the processor's own data short of its last byte, so a parse that fails
    // near the end must also leave everything as it was.
    for(const std::string& bad :
        {bytes.substr(0, bytes.size() - 1), std::string("\xff\xff\xff", 3), std::string("\x12\x05\x10", 3)})
        EXPECT_FALSE(processor.ReadFromBuffer(bad));
    EXPECT_EQ(processor.GetSourceSelector().GetSourceId(), 400);
    ASSERT_EQ(processor.GetProcessors().GetNumChildObjects(), 1);
    EXPECT_EQ(processor.GetProcessors().GetChild(0), &slot);
    EXPECT_EQ(slot.GetDynamicObject(), process);
}

/** A patch that holds one common modulator slot. */
struct SlotFixture : ::testing::Test
{
    DynamicCommonModulator& AddSlot()
    {
        slots.push_back(std::make_unique<DynamicCommonModulator>("Slot", &tree.patch.modulationContext, nullptr));
        Object* child = slots.back().get();
        tree.patch.AddChildObjects(&child, 1, -1);
        return *slots.back();
    }
    // Empties the patch while the slots are still alive; the vector destroys them right after this
    // body.
    ~SlotFixture() override
    {
        while(tree.patch.GetNumChildObjects() > 0)
            tree.patch.RemoveChildObject(0, 1, false);
    }

    EngineTestKit::TestTree tree;
    std::vector<std::unique_ptr<DynamicCommonModulator>> slots;
};

TEST_F(SlotFixture, TheModulatorMessageKeepsTheSourceAndEveryProcess)
{
    DynamicCommonModulator& original = AddSlot();
    original.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(9), Object::Internal);
    auto* processor = dynamic_cast<ModulationProcessor*>(original.GetDynamicObject());
    ASSERT_NE(processor, nullptr);
    processor->GetSourceSelector().SetValue(ParameterValue::Int32(TestPatch::kLaneSourceId), Object::Internal);
    ModulationProcessGroup& group = processor->GetProcessors();
    group.CreateChildObjectsAt(-1, 4, Object::Internal);
    const Type types[] = {Type::Gate, Type::Smooth, Type::Shape, Type::Quantize};
    for(int i = 0; i < 4; ++i)
        group.GetChild(i)->GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(static_cast<int>(types[i])),
                                                                   Object::Internal);
    group.GetChild(0)
        ->GetDynamicObject()
        ->GetMutableChildObject("Control Source")
        ->SetValue(ParameterValue::Int32(400), Object::Internal);
    group.GetChild(1)->GetDynamicObject()->GetMutableChildObject("Decay")->SetValue(ParameterValue::Int32(300),
                                                                                    Object::Internal);
    group.GetChild(2)->GetMutableChildObject("Bypass")->SetValue(ParameterValue::Int32(1), Object::Internal);

    VelkProtocolMessage::Modulator stored;
    original.Store(stored);
    ASSERT_EQ(stored.modulator_type_case(), VelkProtocolMessage::Modulator::kModulationProcessor);
    ASSERT_EQ(stored.modulation_processor().process_size(), 4);

    DynamicCommonModulator& copy = AddSlot();
    ASSERT_TRUE(copy.ReadFromBuffer(stored.SerializeAsString()));
    auto* recalled = dynamic_cast<ModulationProcessor*>(copy.GetDynamicObject());
    ASSERT_NE(recalled, nullptr);
    EXPECT_EQ(recalled->GetSourceSelector().GetSourceId(), 400);
    VelkProtocolMessage::Modulator again;
    copy.Store(again);
    // Storing the copy again compares all fields at once. A field that both stores drop would go
    // unnoticed, so bypass and decay are also read from the recalled objects.
    EXPECT_EQ(again.modulation_processor().SerializeAsString(), stored.modulation_processor().SerializeAsString());
    ModulationProcessGroup& recalledGroup = recalled->GetProcessors();
    EXPECT_TRUE(recalledGroup.GetChild(2)->IsBypassed());
    EXPECT_EQ(recalledGroup.GetChild(1)->GetDynamicObject()->GetMutableChildObject("Decay")->GetValue().GetInt32(),
              300);
}
} // namespace ModulationProcessorTest
