/*
 * Holds a parameter's descriptor and manages the modulation routings that are its children. The
 * descriptor pointer is never null, because the dummy descriptor stands in, so callers use it
 * unchecked. Storing a descriptor is followed by ParameterDescriptorAssigned and then by setting
 * the value, an order that subclasses deriving state from the descriptor rely on. Storing,
 * recalling and creating routings all depend on whether modulation is possible.
 */
#include "Parameter/ParameterBase.h"
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "SubRate/Modulation/Modulation.h"
#include "Util/LiteralNumberStrings.h"

#include "Parameter/ParameterValue.pb.h"

#include <algorithm>

namespace Orvane
{
ParameterBase::ParameterBase(const char* name)
    : DynamicSizeObjectGroupBase(name), parameterDescriptor(&DummyParameterDescriptor::sInstance)
{
}

ParameterBase::~ParameterBase()
{
    PrepareForDestruction();
    HandleObjectDestruction();
    // The routings were constructed with a pointer to this parameter, so they go while it still
    // exists. A subclass destructor, such as ObjectIndex's, may have deleted them already, hence
    // the count check.
    if(const int count = GetNumChildObjects(); count > 0)
        DeleteChildObjects(0, count, Internal);
}

void ParameterBase::InitializeValue(const char* name, const ParameterDescriptor* descriptor,
                                    const ParameterValue& defaultValue, Enablement enablement)
{
    SetNameInternal(name);
    SetEnabledFlag(enablement == Enabled);
    parameterDescriptor.store(descriptor != nullptr ? descriptor : &DummyParameterDescriptor::sInstance);
    ParameterDescriptorAssigned();
    SetParameterValueInternal(defaultValue);
}

void ParameterBase::SetParameterDescriptor(const ParameterDescriptor* descriptor)
{
    if(descriptor == nullptr)
        descriptor = &DummyParameterDescriptor::sInstance;
    // A descriptor that changed its own range keeps its address and is not noticed here;
    // ObjectIndex handles that case itself.
    if(descriptor == parameterDescriptor.load())
        return;
    parameterDescriptor.store(descriptor);
    ParameterDescriptorAssigned();
    NotifyObjectValueDescriptorReassigned();
    // GetValue returns the value still held from the old descriptor, which may lie outside the new
    // range, so it is clipped before being stored again.
    ParameterValue value = GetValue();
    descriptor->ClipValue(value);
    SetValueInternal(value, Internal);
    // The modulations are told last, when the new descriptor and the clipped value are both in
    // place.
    const int count = GetNumChildObjects();
    for(int i = 0; i < count; ++i)
        if(auto* modulation = dynamic_cast<ModulationBase*>(GetMutableChildObject(i)))
            modulation->NotifyParameterDescriptorReassigned(this);
}

void ParameterBase::StoreModulations(VelkProtocolMessage::ModulationList* list) const
{
    if(list == nullptr || !CanModulateValue())
        return;
    const int count = GetNumChildObjects();
    for(int i = 0; i < count; ++i)
        if(const auto* modulation = dynamic_cast<const Modulation*>(GetMutableChildObject(i)))
            modulation->Store(*list->add_modulation());
}

void ParameterBase::RecallModulations(const VelkProtocolMessage::ModulationList& list)
{
    if(!CanModulateValue())
        return;
    // Clearing first makes child i correspond to message i below; an empty list therefore just
    // removes the modulations.
    if(const int count = GetNumChildObjects(); count > 0)
        DeleteChildObjects(0, count, Internal);
    // A list of 40 is cut to 31. Creation may yield fewer than wanted, so the recall loop runs to
    // the created count.
    const int wanted = std::min(list.modulation_size(), kMaxNumModulations);
    const int created = wanted > 0 ? CreateChildObjectsAt(-1, wanted, Internal) : 0;
    for(int i = 0; i < created; ++i)
        if(auto* modulation = dynamic_cast<Modulation*>(GetMutableChildObject(i)))
            modulation->Recall(list.modulation(i));
}

const char* ParameterBase::GetChildStorageTypeName() const
{
    return "Modulation";
}

const ParameterDescriptor* ParameterBase::GetParameterDescriptor() const
{
    // The acquire load pairs with the storing thread, so a sub-rate reader sees the descriptor's
    // contents as they were when it was published.
    return parameterDescriptor.load(std::memory_order_acquire);
}

void ParameterBase::TransferParameterValuesWithModulations(const Object* source)
{
    // A null source or one without a value leaves this parameter and its modulations as they are.
    if(source == nullptr || !source->HasValue())
        return;
    SetValue(source->GetValue(), Internal);
    RecreateChildrenLike(*source);
    ServerObject::TransferParameterValuesWithModulations(source);
}

int ParameterBase::GetNumCreatableChildObjects(int requested) const
{
    // Refuses routings while the descriptor cannot modulate, whatever room is left below the
    // maximum.
    if(!GetParameterDescriptor()->CanModulate())
        return 0;
    return DynamicSizeObjectGroupBase::GetNumCreatableChildObjects(requested);
}

int ParameterBase::GetMaxNumObjects() const
{
    return kMaxNumModulations;
}

Object* ParameterBase::ConstructChildObject(int index)
{
    return new Modulation(LiteralNumberStrings::GetNumberString(index), this);
}
} // namespace Orvane
