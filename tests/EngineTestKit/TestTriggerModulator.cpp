/*
 * Supplies a modulator whose ticks reveal how edits and type changes interleave with sub-rate
 * processing. The common slot builds the modulator and then links itself to the modulator's child
 * slot, which from then on notes the pause sum above it each time its inner object is replaced.
 * Each tick reads the trigger's threshold twice with a short busy loop between, and leaves its
 * findings in atomics. The child slot's type index picks the inner object's kind, and the same
 * index picks the message branch used by storing and recalling.
 */
#include "TestTriggerModulator.h"

#include "Object/UndoManagerBase.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

#include <chrono>

namespace EngineTestKit
{
namespace
{
using ModulatorMessage = VelkProtocolMessage::Modulator;

Orvane::IntegerParameterDescriptor& ChildLevelDescriptor()
{
    // A function-local static, so one descriptor is built on first use and shared by each object
    // that registers with it.
    static Orvane::IntegerParameterDescriptor descriptor("Kit Child Level", 0, 10000, nullptr,
                                                         Orvane::ParameterDescriptor::NumericInt, nullptr, false, true);
    return descriptor;
}

using ChildTypeStorage = Orvane::TableMappingStorageConverter<ModulatorMessage::ModulatorTypeCase, int, 2, 0>;

const Orvane::ParameterDescriptor& ChildTypeDescriptor()
{
    // The table order is the type index: 0 maps to kKeyTrack and 1 to kNumberGenerator, which must
    // agree with the kinds in CreateObjectOfType and Store. It is static because the descriptor is
    // given its address.
    static const ChildTypeStorage storage({ModulatorMessage::kKeyTrack, ModulatorMessage::kNumberGenerator});
    static Orvane::BasicParameterDescriptor descriptor("Kit Child Type", 0, 1, nullptr,
                                                       Orvane::ParameterDescriptor::StringList, &storage, false, false);
    return descriptor;
}

// -100 ... 100, modulatable: its modulations read -1 ... 1.
Orvane::BasicParameterDescriptor& ModulatorLevelDescriptor()
{
    static Orvane::BasicParameterDescriptor descriptor("Kit Level", -100, 100, nullptr,
                                                       Orvane::ParameterDescriptor::NumericInt, nullptr, true, false);
    return descriptor;
}
} // namespace

TestChildObject::TestChildObject(int childKind) : ServerObject(""), kind(childKind)
{
    // Both parameters exist as members, but just the one for this kind is registered; Store and
    // Recall test kind in the same way.
    if(kind == 0)
        RegisterParameter(level, "Level", &ChildLevelDescriptor(), Orvane::ParameterValue::Int32(0), Enabled);
    else
        RegisterParameter(flag, "Flag", &Orvane::BoolParameterDescriptor::NonModulatableInstance,
                          Orvane::ParameterValue::Int32(0), Enabled);
}

TestChildSlot::TestChildSlot(const char* name) : StorableServerObject(name)
{
    InitializeType(&ChildTypeDescriptor(), 0);
}

TestChildObject* TestChildSlot::CreateObjectOfType(int type)
{
    return new TestChildObject(type == 1 ? 1 : 0);
}

void TestChildSlot::NewObjectCreatedOnTypeChange(TestChildObject*)
{
    // A creation before the common slot has linked itself is neither counted nor noted.
    if(above == nullptr)
        return;
    aboveSumDuringChange = above->GetSubratePauseSum();
    ++changes;
    if(duringChange)
        duringChange();
}

void TestChildSlot::Store(ModulatorMessage& message) const
{
    const TestChildObject* inner = GetDynamicObject();
    // Calling a mutable accessor also selects that branch of the message's oneof, and Recall reads
    // the selected case back as the type.
    if(inner->kind == 0)
        inner->level.StoreParameter(message.mutable_key_track()->mutable_low_key());
    else
        inner->flag.StoreParameter(message.mutable_number_generator()->mutable_random());
}

void TestChildSlot::Recall(const ModulatorMessage& message)
{
    // The type goes first, as setting it can replace the inner object; fetching the object earlier
    // could leave a stale pointer of the wrong kind.
    mType.SetValueFromStorage(Orvane::ParameterValue::Int32(message.modulator_type_case()));
    TestChildObject* inner = GetDynamicObject();
    if(inner->kind == 0)
        inner->level.RecallParameter(message.key_track().low_key());
    else
        inner->flag.RecallParameter(message.number_generator().random());
}

void TestChildSlot::SetType(int type, Orvane::Object::ChangeType changeType)
{
    // The transaction is opened before the value changes, so that the change falls into it. Other
    // change types, or a tree without an undo manager, just set the value.
    if(changeType == Orvane::Object::UserEdit)
        if(Orvane::UndoManagerBase* undoManager = GetUndoManager())
            undoManager->BeginNewTransaction("Type");
    mType.SetValue(Orvane::ParameterValue::Int32(type), changeType);
}

TestTriggerModulator::TestTriggerModulator(Orvane::ServerObject* owner)
    : ModulatorWithTriggerBase("Test Trigger", owner, 1, true, true)
{
    RegisterParameter(level, "Level", &ModulatorLevelDescriptor(), Orvane::ParameterValue::Int32(0), Enabled);
    Object* child = &childSlot;
    AddChildObjects(&child, 1, -1);
}

TestTriggerModulator::~TestTriggerModulator()
{
    // The parameter and the child slot are members; the trigger is the base's.
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}

void TestTriggerModulator::ProcessSubRate(const Orvane::ModulationSourceData* data, Orvane::ModulatorBaseSubRateParams*,
                                          Orvane::IntVectorBase)
{
    lastData.store(data);
    ticks.fetch_add(1);
    if(childSlot.above != nullptr && childSlot.above->IsSubratePaused())
        ticksWhilePaused.fetch_add(1);
    // Reading the threshold here and again after the loop exposes a change made while the tick
    // runs. A value changed and restored between the two reads is not noticed.
    const float atStart = GetTrigger()->GetNormalizedThreshold();
    float sum = 0.0f;
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    // Null data skips the loop, so the stored sum is 0. Otherwise the sum grows with each pass,
    // and its size depends on how many passes fit into the time.
    while(data != nullptr && std::chrono::steady_clock::now() < end)
        sum += level.GetModulationsSumNormalized(data)[0];
    modulationSum.store(sum);
    if(GetTrigger()->GetNormalizedThreshold() != atStart)
        tornTicks.fetch_add(1);
}

Orvane::ModulatorBase* TestCommonModulatorSlot::CreateObjectOfType(int type)
{
    if(type != kTestModulatorType)
        return DynamicCommonModulator::CreateObjectOfType(type);
    auto* modulator = new TestTriggerModulator(this);
    // Set after the constructor has returned, so objects created during construction still find a
    // null pointer above them.
    modulator->childSlot.above = this;
    return modulator;
}
} // namespace EngineTestKit
