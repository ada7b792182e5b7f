/*
 * Holds one exchangeable process and moves its settings to and from a message. Choosing a type
 * makes CreateObjectOfType build the matching process, and Store and Recall switch on that same
 * type to reach the message field that belongs to it. Recall sets the type first, because the
 * process it then fills is the one that type selects. The kind lists in creation, Store and Recall
 * have to stay in step: a kind left out of creation becomes Off, and one left out of Recall never
 * gets its settings back.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/DynamicModulationProcess.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOff.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOwner.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.h"

namespace Orvane
{
namespace
{
using ProcessSlotMessage = VelkProtocolMessage::ModulationProcess;

// The process stores itself into the field when it is of that kind (the type and the object always agree, but a
// stored message never depends on it).
template <class Process, class Message>
void StoreProcessInto(const ServerObject* object, Message* field)
{
    // A null object or one of another kind fails the cast and leaves the field's contents as they
    // were. The caller has already picked the field with a mutable_ call, so the message still
    // names the type.
    if(const auto* process = dynamic_cast<const Process*>(object))
        process->Store(*field);
}

// From the field when the message holds this kind, else from the kind's defaults.
template <class Process, class Message>
void RecallProcessFrom(ServerObject* object, const ProcessSlotMessage& message,
                       ProcessSlotMessage::ModulationProcessTypeCase kind, const Message& field)
{
    // Recall runs in both cases, so a message of another kind resets the process instead of
    // leaving its old settings.
    if(auto* process = dynamic_cast<Process*>(object))
        process->Recall(message.modulation_process_type_case() == kind ? field : Message::default_instance());
}
} // namespace

DynamicModulationProcess::DynamicModulationProcess(const char* name) : StorableServerObject(name)
{
    RegisterParameter(mBypass, "Bypass", &BoolParameterDescriptor::NonModulatableInstance, ParameterValue::Int32(0),
                      Enabled);
    InitializeType(&sParamDescModulationProcessType, ModulationProcessType::Off);
}

DynamicModulationProcess::~DynamicModulationProcess() = default;

ModulationProcessBase* DynamicModulationProcess::CreateObjectOfType(ModulationProcessType type)
{
    // The kinds that take this slot as owner can reach a modulation context through it; the gate,
    // for one, looks up its sources there.
    switch(type)
    {
    case ModulationProcessType::Gate:
        return new ModulationProcessGate(this, "");
    case ModulationProcessType::Offset:
        return new ModulationProcessOffset("");
    case ModulationProcessType::Scale:
        return new ModulationProcessScale(this, "");
    case ModulationProcessType::Shape:
        return new ModulationProcessShape("");
    case ModulationProcessType::Smooth:
        // The modulo is read once, when the process is built, so the slot must already hang below
        // its group and processor; otherwise the smooth process is built for a modulo of 1.
        return new ModulationProcessSmooth(GetProcessorSubRateModulo(), "");
    case ModulationProcessType::Sum:
        return new ModulationProcessSum(this, "");
    case ModulationProcessType::Quantize:
        return new ModulationProcessQuantize("");
    case ModulationProcessType::Off:
    default:
        // Numbers outside the table also end here, so a process is returned for any type.
        return new ModulationProcessOff();
    }
}

int DynamicModulationProcess::GetProcessorSubRateModulo() const
{
    // Two steps up: slot to group, then group to processor. Without a group the processor stays
    // null, and casting a null pointer gives null, so the result falls through to 1.
    const Object* group = GetParentObject();
    const Object* processor = group != nullptr ? group->GetParentObject() : nullptr;
    if(const auto* owner = dynamic_cast<const ModulationProcessOwner*>(processor))
        return owner->GetSubRateModulo();
    return 1;
}

void DynamicModulationProcess::Store(ProcessSlotMessage& message) const
{
    mBypass.StoreParameter(message.mutable_bypass());
    const ServerObject* process = GetDynamicServerObject();
    // Each mutable_ call selects its field in the message's one-of group, which clears a field of
    // another kind left from an earlier store.
    switch(GetDynamicObjectType())
    {
    case ModulationProcessType::Gate:
        StoreProcessInto<ModulationProcessGate>(process, message.mutable_gate());
        break;
    case ModulationProcessType::Offset:
        StoreProcessInto<ModulationProcessOffset>(process, message.mutable_offset());
        break;
    case ModulationProcessType::Scale:
        StoreProcessInto<ModulationProcessScale>(process, message.mutable_scale());
        break;
    case ModulationProcessType::Shape:
        StoreProcessInto<ModulationProcessShape>(process, message.mutable_shape());
        break;
    case ModulationProcessType::Smooth:
        StoreProcessInto<ModulationProcessSmooth>(process, message.mutable_smooth());
        break;
    case ModulationProcessType::Sum:
        StoreProcessInto<ModulationProcessSum>(process, message.mutable_sum());
        break;
    case ModulationProcessType::Quantize:
        StoreProcessInto<ModulationProcessQuantize>(process, message.mutable_quantize());
        break;
    case ModulationProcessType::Off:
    default:
        // For Off, the choice of field is all that gets stored; a message that already says Off is
        // left alone.
        if(message.modulation_process_type_case() != ProcessSlotMessage::kOff)
            message.mutable_off();
        break;
    }
}

void DynamicModulationProcess::Recall(const ProcessSlotMessage& message)
{
    // An unset case, or a field number outside the table, reads back as Off.
    mType.SetValueFromStorage(ParameterValue::Int32(static_cast<int32_t>(message.modulation_process_type_case())));
    // A message without a bypass entry resets the switch from the default bool message instead of
    // leaving its old state.
    mBypass.RecallParameter(message.has_bypass() ? message.bypass()
                                                 : VelkProtocolMessage::BoolParameter::default_instance());
    // Fetched only after the type is set, since a pointer taken earlier could belong to the
    // process of the previous type.
    ServerObject* process = GetDynamicServerObject();
    // Goes by the slot's own type, not the message's case, so that the process actually in the
    // slot is the one filled.
    switch(GetDynamicObjectType())
    {
    case ModulationProcessType::Gate:
        RecallProcessFrom<ModulationProcessGate>(process, message, ProcessSlotMessage::kGate, message.gate());
        break;
    case ModulationProcessType::Offset:
        RecallProcessFrom<ModulationProcessOffset>(process, message, ProcessSlotMessage::kOffset, message.offset());
        break;
    case ModulationProcessType::Scale:
        RecallProcessFrom<ModulationProcessScale>(process, message, ProcessSlotMessage::kScale, message.scale());
        break;
    case ModulationProcessType::Shape:
        RecallProcessFrom<ModulationProcessShape>(process, message, ProcessSlotMessage::kShape, message.shape());
        break;
    case ModulationProcessType::Smooth:
        RecallProcessFrom<ModulationProcessSmooth>(process, message, ProcessSlotMessage::kSmooth, message.smooth());
        break;
    case ModulationProcessType::Sum:
        RecallProcessFrom<ModulationProcessSum>(process, message, ProcessSlotMessage::kSum, message.sum());
        break;
    case ModulationProcessType::Quantize:
        RecallProcessFrom<ModulationProcessQuantize>(process, message, ProcessSlotMessage::kQuantize,
                                                     message.quantize());
        break;
    case ModulationProcessType::Off:
    default:
        break;
    }
}
} // namespace Orvane
