/*
 * Checks a modulation process slot, which holds a bypass switch, a type parameter and the process
 * object that the type calls for. Setting the type replaces the object; writing stores it in the
 * matching oneof field of a protobuf message, and reading picks the type from the field that is
 * present. The Kinds table ties type, text, field and class together and drives both the slot and
 * the descriptor tests. Other tests cover messages with no known process, bytes that do not parse,
 * the modulo found through the parent objects, and the state block built in memory the caller
 * provides.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/DynamicModulationProcess.h"
#include "Storage/CodedStreamInput.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOff.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOwner.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <typeinfo>

using Orvane::DynamicModulationProcess;
using Orvane::ModulationProcessType;
using Orvane::Object;
using Orvane::ParameterValue;
using ProcessSlotMessage = VelkProtocolMessage::ModulationProcess;

namespace
{
/** A stand-in for the modulation processor: it owns a group object, which holds the process slots. */
class ProcessOwner : public Orvane::ServerObject, public Orvane::ModulationProcessOwner
{
public:
    // The group becomes a child of this object, so a held slot has the modulo's owner two levels
    // above it, with the group in between.
    explicit ProcessOwner(int modulo) : ServerObject("Processor"), subRateModulo(modulo)
    {
        Object* child = &group;
        AddChildObjects(&child, 1, -1);
    }
    // Detaches the children by hand, the slots first and then the group. The group is a member and
    // the slots belong to the tests, so neither may be left to the object tree to free. This has
    // to happen in the destructor body, because the group member is destroyed before the
    // ServerObject base.
    ~ProcessOwner() override
    {
        if(group.GetNumChildObjects() > 0)
            group.RemoveChildObject(0, group.GetNumChildObjects(), false);
        RemoveChildObject(0, 1, false);
    }
    int GetSubRateModulo() const override { return subRateModulo; }
    // Puts the slot under the group without taking ownership; the caller keeps the slot object.
    void Hold(DynamicModulationProcess& slot)
    {
        Object* child = &slot;
        group.AddChildObjects(&child, 1, -1);
    }

    Orvane::ServerObject group{"Processors"};
    int subRateModulo;
};

// Goes through the "Type" parameter rather than building an object directly, so the tests exercise
// the slot's own reaction to a changed value. Pointers from GetDynamicObject should be fetched
// again afterwards.
void SetType(DynamicModulationProcess& slot, int type)
{
    slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(type), Object::Internal);
}

void SetBypass(DynamicModulationProcess& slot, bool bypass)
{
    slot.GetMutableChildObject("Bypass")->SetValue(ParameterValue::Int32(bypass ? 1 : 0), Object::Internal);
}

// Writes the slot and parses the bytes with the plain protobuf class, so expectations look at the
// stored form and not at the slot's own reader. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
ProcessSlotMessage Stored(const DynamicModulationProcess& slot)
{
    std::string bytes;
    EXPECT_TRUE(slot.WriteToBuffer(&bytes));
    ProcessSlotMessage message;
    EXPECT_TRUE(message.ParseFromString(bytes));
    return message;
}

// One process kind as seen from each side: the type value, its display text, its oneof field and a
// check for its class. The type value and the field number are separate numberings, and the
// descriptor converts between them.
struct KindCase
{
    ModulationProcessType type;
    const char* text;
    ProcessSlotMessage::ModulationProcessTypeCase field;
    std::function<bool(const Orvane::ServerObject*)> isKind;
};

// Matches the exact class, so an object of a derived class would not pass. The null test comes
// first because typeid on a dereferenced null pointer throws.
template <class Process>
std::function<bool(const Orvane::ServerObject*)> Is()
{
    return [](const Orvane::ServerObject* object) { return object != nullptr && typeid(*object) == typeid(Process); };
}

const std::vector<KindCase>& Kinds()
{
    // Built once, on the first call. A new process type needs a row here to be covered by the
    // tests that loop over the table.
    static const std::vector<KindCase> kinds = {
        {ModulationProcessType::Off, "Off", ProcessSlotMessage::kOff, Is<Orvane::ModulationProcessOff>()},
        {ModulationProcessType::Gate, "Gate", ProcessSlotMessage::kGate, Is<Orvane::ModulationProcessGate>()},
        {ModulationProcessType::Offset, "Offset", ProcessSlotMessage::kOffset, Is<Orvane::ModulationProcessOffset>()},
        {ModulationProcessType::Scale, "Scale", ProcessSlotMessage::kScale, Is<Orvane::ModulationProcessScale>()},
        {ModulationProcessType::Shape, "Shape", ProcessSlotMessage::kShape, Is<Orvane::ModulationProcessShape>()},
        {ModulationProcessType::Smooth, "Smooth", ProcessSlotMessage::kSmooth, Is<Orvane::ModulationProcessSmooth>()},
        {ModulationProcessType::Sum, "Sum", ProcessSlotMessage::kSum, Is<Orvane::ModulationProcessSum>()},
        {ModulationProcessType::Quantize, "Quantize", ProcessSlotMessage::kQuantize,
         Is<Orvane::ModulationProcessQuantize>()},
    };
    return kinds;
}
} // namespace

TEST(DynamicModulationProcess, IsAnOffSlotWithBypassTypeAndObject)
{
    DynamicModulationProcess slot("2");
    ASSERT_EQ(slot.GetNumChildObjects(), 3);
    const char* const names[] = {"Bypass", "Type", "Object"};
    for(int i = 0; i < 3; ++i)
        EXPECT_STREQ(slot.GetMutableChildObject(i)->GetName(), names[i]);
    EXPECT_EQ(slot.GetDynamicObjectType(), ModulationProcessType::Off);
    EXPECT_FALSE(slot.IsBypassed());
    // The third child and the dynamic object are the same object, so a search through the children
    // reaches the active process.
    EXPECT_EQ(slot.GetMutableChildObject(2), slot.GetDynamicObject());
    EXPECT_EQ(slot.GetDynamicObject()->GetParentObject(), &slot);
    EXPECT_STREQ(slot.GetStorageTypeName(), "ModulationProcess");
}

TEST(DynamicModulationProcess, EachTypeBuildsItsProcessStoresItInItsFieldAndRecallsIt)
{
    // Every pass uses new slots, so no object or bypass state carries over from the kind before.
    for(const KindCase& kind : Kinds())
    {
        SCOPED_TRACE(kind.text);
        DynamicModulationProcess slot("0");
        SetType(slot, static_cast<int>(kind.type));
        EXPECT_TRUE(kind.isKind(slot.GetDynamicObject()));
        // The process is named after its place in the slot and not after its kind, so lookups by
        // name survive a change of type.
        EXPECT_STREQ(slot.GetDynamicObject()->GetName(), "Object");
        EXPECT_EQ(slot.GetDynamicObject()->GetParentObject(), &slot);
        // Bypass is set to true because false is what a new slot has; a lost value would otherwise
        // go unnoticed.
        SetBypass(slot, true);

        const ProcessSlotMessage stored = Stored(slot);
        EXPECT_EQ(stored.modulation_process_type_case(), kind.field);
        ASSERT_TRUE(stored.has_bypass());
        EXPECT_TRUE(stored.bypass().value());

        // The receiving slot starts as Off, so its type after reading can only come from the
        // message.
        DynamicModulationProcess recalled("1");
        ASSERT_TRUE(recalled.ReadFromBuffer(stored.SerializeAsString()));
        EXPECT_EQ(recalled.GetDynamicObjectType(), kind.type);
        EXPECT_TRUE(kind.isKind(recalled.GetDynamicObject()));
        EXPECT_TRUE(recalled.IsBypassed());
    }
    // A type outside the table builds the Off object.
    DynamicModulationProcess slot("0");
    // The caller owns the object that CreateObjectOfType returns, hence the unique_ptr. Value 8 is
    // one past the highest type, 7.
    std::unique_ptr<Orvane::ModulationProcessBase> outside(
        slot.CreateObjectOfType(static_cast<ModulationProcessType>(8)));
    EXPECT_TRUE(Is<Orvane::ModulationProcessOff>()(outside.get()));
}

TEST(DynamicModulationProcess, OffSlotAlwaysWritesAnEmptyOffField)
{
    DynamicModulationProcess slot("0");
    const ProcessSlotMessage stored = Stored(slot);
    EXPECT_EQ(stored.modulation_process_type_case(), ProcessSlotMessage::kOff);
    // The Off message has no content, so only the presence of its field tells a reader which
    // process is stored.
    EXPECT_EQ(stored.off().ByteSizeLong(), 0u);
    // Bypass is written even when it is false, as a submessage whose presence can be tested.
    EXPECT_TRUE(stored.has_bypass());
    EXPECT_FALSE(stored.bypass().value());
    // Field 2, empty, is in the bytes.
    std::string bytes;
    ASSERT_TRUE(slot.WriteToBuffer(&bytes));
    // 0x12 is field 2 with wire type 2, (2 << 3) | 2, and 0x00 is its length. The explicit size 2
    // is needed because a C string would end at the zero byte.
    EXPECT_NE(bytes.find(std::string("\x12\x00", 2)), std::string::npos);
}

TEST(DynamicModulationProcess, MessageWithoutAKnownProcessRecallsAsOffAndKeepsBypass)
{
    ProcessSlotMessage bypassed;
    bypassed.mutable_bypass()->set_value(true);
    const std::string withoutProcess = bypassed.SerializeAsString();
    // Field 3 is no process of the oneof: it reads as an unknown field.
    const std::string unknownProcess = withoutProcess + std::string("\x1a\x00", 2);
    // Both inputs are valid protobuf: fields may simply be appended, and the parser accepts
    // numbers it does not know. Reading therefore succeeds and falls back to Off instead of
    // failing.
    for(const std::string& bytes : {withoutProcess, unknownProcess})
    {
        DynamicModulationProcess slot("0");
        // Starts from Sum so that Off must be the result of reading and not the slot's initial
        // type.
        SetType(slot, static_cast<int>(ModulationProcessType::Sum));
        ASSERT_TRUE(slot.ReadFromBuffer(bytes));
        EXPECT_EQ(slot.GetDynamicObjectType(), ModulationProcessType::Off);
        EXPECT_TRUE(Is<Orvane::ModulationProcessOff>()(slot.GetDynamicObject()));
        EXPECT_TRUE(slot.IsBypassed());
    }
    // Without bypass, "Bypass" reads as off.
    DynamicModulationProcess slot("0");
    SetBypass(slot, true);
    // An empty buffer is a valid message with no fields set, so reading it succeeds and resets the
    // bypass set just before.
    ASSERT_TRUE(slot.ReadFromBuffer(std::string()));
    EXPECT_FALSE(slot.IsBypassed());
}

TEST(DynamicModulationProcess, SmoothProcessTakesTheModuloOfTheProcessorAboveItsGroup)
{
    ProcessSlotMessage smooth;
    smooth.mutable_smooth()->set_attack_secs(0.5f);
    // The value 3 differs from the 1 that a slot without an owner gets below, so it can only have
    // come from the owner. The slot joins the group before it is read, so the owner can be found
    // when the smooth process is created.
    ProcessOwner owner(3);
    DynamicModulationProcess slot("0");
    owner.Hold(slot);
    ASSERT_TRUE(slot.ReadFromBuffer(smooth.SerializeAsString()));
    EXPECT_EQ(slot.GetDynamicObjectType(), ModulationProcessType::Smooth);
    const auto* process = dynamic_cast<const Orvane::ModulationProcessSmooth*>(slot.GetDynamicObject());
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->GetSubRateModulo(), 3);

    DynamicModulationProcess alone("0");
    ASSERT_TRUE(alone.ReadFromBuffer(smooth.SerializeAsString()));
    // A cast to a reference throws if the process has another class, so this line needs no null
    // check.
    EXPECT_EQ(dynamic_cast<const Orvane::ModulationProcessSmooth&>(*alone.GetDynamicObject()).GetSubRateModulo(), 1);
}

TEST(DynamicModulationProcess, BytesThatDoNotParseLeaveTheSlotUntouched)
{
    DynamicModulationProcess slot("0");
    SetType(slot, static_cast<int>(ModulationProcessType::Scale));
    SetBypass(slot, true);
    // Kept to show later that the same object is still in place and was not replaced by another
    // one of the same type.
    const Orvane::ModulationProcessBase* process = slot.GetDynamicObject();
    ProcessSlotMessage gate;
    gate.mutable_gate();
    const std::string whole = gate.SerializeAsString();

    // An empty gate message ends with its zero length byte. Cutting that off leaves a tag that
    // promises a length which never comes.
    const std::string truncated = whole.substr(0, whole.size() - 1);
    EXPECT_FALSE(slot.ReadFromBuffer(truncated));
    // Each 0xff has the varint continuation bit set, so the first tag does not end within the
    // buffer.
    EXPECT_FALSE(slot.ReadFromBuffer(std::string("\xff\xff\xff", 3)));
    // A sized item whose length runs past the end of the buffer.
    const unsigned char oversized[] = {100, 0, 0, 0, 0x2a, 0x00, 0x08};
    Orvane::CodedStreamInput input;
    ASSERT_TRUE(input.OpenBuffer(oversized, sizeof(oversized)));
    EXPECT_FALSE(slot.ReadFromCodedStream(input));

    // Type, object and bypass all survive the three failed reads, so a read must parse completely
    // before it changes the slot.
    EXPECT_EQ(slot.GetDynamicObjectType(), ModulationProcessType::Scale);
    EXPECT_EQ(slot.GetDynamicObject(), process);
    EXPECT_TRUE(slot.IsBypassed());
}

TEST(ModulationProcessTypeParameterDescriptor, TextsAndStoredFieldNumbers)
{
    const Orvane::ModulationProcessTypeParameterDescriptor& descriptor = Orvane::sParamDescModulationProcessType;
    EXPECT_STREQ(descriptor.GetName(), "Modulation Process Type");
    EXPECT_EQ(descriptor.GetMinValue(), 0);
    EXPECT_EQ(descriptor.GetMaxValue(), 7);
    EXPECT_EQ(descriptor.GetParameterType(), Orvane::ParameterDescriptor::StringList);
    EXPECT_FALSE(descriptor.CanModulate());
    // Converts each type to its field number and back, so a stored number must lead to the type it
    // was written for.
    for(const KindCase& kind : Kinds())
    {
        SCOPED_TRACE(kind.text);
        const ParameterValue type = ParameterValue::Int32(static_cast<int>(kind.type));
        EXPECT_EQ(descriptor.ConvertValueToText(type), kind.text);
        EXPECT_EQ(descriptor.ConvertValueToStorage(type).GetInt32(), static_cast<int>(kind.field));
        EXPECT_EQ(descriptor.ConvertValueFromStorage(ParameterValue::Int32(kind.field)).GetInt32(),
                  static_cast<int>(kind.type));
    }
    // Numbers just outside 0..7 give an empty text and are not clamped to the nearest entry.
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int32(8)), "");
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int32(-1)), "");
    // A string is not taken as an index, even when it matches one of the texts, and the result is
    // the text "Off".
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::String("Gate")), "Off");
    // Stored values that name no process, here 0, 3 and 12, become type 0. So does 5.0f, because a
    // float is not accepted as a field number.
    for(const ParameterValue& stored :
        {ParameterValue::Int32(0), ParameterValue::Int32(3), ParameterValue::Int32(12), ParameterValue::Float(5.0f)})
        EXPECT_EQ(descriptor.ConvertValueFromStorage(stored).GetInt32(), 0) << stored.ToString();
}

TEST(ModulationProcessBase, BuildsTheBaseStateBlockInTheGivenMemory)
{
    // The block is constructed in this buffer, which has to be aligned and large enough for it; 48
    // bytes at a 16 byte boundary are provided.
    alignas(16) unsigned char storage[48];
    // Fills the memory with a non-zero pattern, so the zero word found below must have been
    // written during construction.
    std::fill(std::begin(storage), std::end(storage), 0xab);
    Orvane::ModulationProcessOff off;
    Orvane::ModulationProcessBaseSubRateParams* params = off.CreateProcessSubRateParams(storage);
    EXPECT_EQ(static_cast<void*>(params), static_cast<void*>(storage));
    EXPECT_EQ(typeid(*params), typeid(Orvane::ModulationProcessBaseSubRateParams));
    // After the table pointer, one zero word.
    int32_t word = -1;
    // Copies the bytes out because reading an int32 through a cast pointer into the char buffer
    // would break the aliasing rules.
    std::memcpy(&word, storage + sizeof(void*), sizeof(word));
    EXPECT_EQ(word, 0);
    // The memory is a local array, so the destructor is called directly; delete would try to free
    // storage that did not come from the heap.
    params->~ModulationProcessBaseSubRateParams();
}
