/*
 * Connects a switchable inner modulator with the selectors that use it as a modulation source.
 * Value reads take the block supplied by the concrete slot, while names, validity and categories
 * are asked of the inner modulator. Selectors enter and leave a linked list through the reference
 * count calls, and that list is walked whenever the type changes, the slot moves or the slot is
 * destroyed. Setting a selector's value can alter the list, so each walk uses a snapshot. Storing
 * and recalling here cover only what all kinds share.
 */
#include "SubRate/Components/Modulator/DynamicModulator.h"
#include "Object/Context.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/Modulator/DynamicModulatorList.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"
#include "SubRate/Modulation/ModulationSourceSelectorRecord.h"

#include <mutex>
#include <vector>

namespace Orvane
{
namespace
{
// A change of a selector's value moves it between source lists, so the walks work on a copy.
std::vector<ModulationSourceSelector*> CopySelectors(const LinkedList<ModulationSourceSelector>& list)
{
    std::vector<ModulationSourceSelector*> selectors;
    selectors.reserve(static_cast<size_t>(list.GetCount()));
    for(auto* link = list.GetFirst(); link != nullptr; link = link->next)
        selectors.push_back(link->element);
    return selectors;
}

const DynamicModulatorList* ParentModulatorList(const Object& slot)
{
    // Gives null when the slot has no parent or sits in another kind of object, so callers need a
    // fallback.
    return dynamic_cast<const DynamicModulatorList*>(slot.GetParentObject());
}
} // namespace

DynamicModulator::DynamicModulator(const char* name, ModulationContext* modulationContext)
    : StorableServerObject(name), mModulationContext(modulationContext)
{
    RegisterParameter(mEnable, "Enable", &BoolParameterDescriptor::NonModulatableInstance, ParameterValue::Int32(1),
                      Enabled);
}

DynamicModulator::~DynamicModulator()
{
    // Done while the list member still exists, so that no selector stays linked to a destroyed
    // slot.
    ClearReferencingSelectors();
}

std::string DynamicModulator::GetDefaultName() const
{
    const int type = GetDynamicObjectTypeValue();
    const ModulatorBase* modulator = GetDynamicObject();
    if(type == 0 || modulator == nullptr)
        return "Off";
    int count = 0;
    const DynamicModulatorList* list = ParentModulatorList(*this);
    if(list != nullptr)
    {
        // Counts every slot of this type in the list, including this one, not the slots before it.
        // With two others of the same type the number is 3, wherever this slot stands.
        for(int i = 0; i < list->GetNumChildObjects(); ++i)
        {
            const Object* sibling = list->GetMutableChildObject(i);
            const Object* typeChild = sibling != nullptr ? sibling->GetMutableChildObject("Type") : nullptr;
            if(typeChild == nullptr)
                continue;
            const ParameterValue value = typeChild->GetValue();
            if(value.GetType() == ParameterValue::Type::Int32 && value.GetInt32() == type)
                ++count;
        }
    }
    else
        count = 1;
    std::string name = list != nullptr ? list->GetNamePrefix() : std::string();
    if(!name.empty())
        name += ' ';
    name += modulator->GetAbbreviatedModulatorTypeName();
    name += ' ';
    name += std::to_string(count);
    return name;
}

Context* DynamicModulator::GetContext() const
{
    // A modulation context without a context of its own also falls through to the tree.
    if(mModulationContext != nullptr && mModulationContext->GetContext() != nullptr)
        return mModulationContext->GetContext();
    return StorableServerObject::GetContext();
}

ModulationContext* DynamicModulator::GetModulationContext() const
{
    return mModulationContext != nullptr ? mModulationContext : StorableServerObject::GetModulationContext();
}

int DynamicModulator::GetSubRateModulo() const
{
    const DynamicModulatorList* list = ParentModulatorList(*this);
    return list != nullptr ? list->GetSubRateModulo() : 1;
}

void DynamicModulator::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    // The base runs first so that the new inner object is in place when the selectors check their
    // output against it.
    StorableServerObject::HandleChildValueChanged(child, changeType);
    if(child != &mType)
        return;
    for(ModulationSourceSelector* selector : CopySelectors(mReferencingSelectors))
        selector->Validate();
}

std::string DynamicModulator::GetModulatorName(ModulationSourceId id) const
{
    const ModulatorBase* modulator = GetDynamicObject();
    // The two parts are joined without a separator; any space has to come from the output name.
    return mName.GetRawValue() +
           (modulator != nullptr ? modulator->GetOutputName(GetModulationSourceOutputIndex(id)) : std::string());
}

FloatVectorBase DynamicModulator::GetValueVector(const ModulationSourceData* data, int output) const
{
    return GetModulationValueVector(data, output).value;
}

ModulationValue<FloatVectorBase> DynamicModulator::GetModulationValueVector(const ModulationSourceData* data,
                                                                            int output) const
{
    const ModulatorBaseSubRateParams* params = GetSubRateParamsForModulator(data);
    // The range test protects the four output records; a slot without a block gives the same
    // default value.
    if(params == nullptr || output < 0 || output > 3)
        return {FloatVectorBase(), FloatVectorBase()};
    return params->outputs[output];
}

bool DynamicModulator::HasValidValue(const ModulationSourceData* data) const
{
    const ModulatorBase* modulator = GetDynamicObject();
    return modulator != nullptr && modulator->IsValid(data);
}

bool DynamicModulator::HasOutputIndex(int output) const
{
    const ModulatorBase* modulator = GetDynamicObject();
    return modulator != nullptr && modulator->HasOutput(output);
}

ModulationSourceCategory DynamicModulator::GetModulationSourceCategory() const
{
    const ModulatorBase* modulator = GetDynamicObject();
    return modulator != nullptr ? modulator->GetModulationSourceCategory() : ModulationSourceCategoryOther;
}

Object* DynamicModulator::GetObject() const
{
    return const_cast<DynamicModulator*>(this);
}

void DynamicModulator::IncrementModulatorReferenceCount(ModulationSourceSelector* selector) const
{
    // Despite the name this keeps membership, not a number. The link belongs to the selector, so
    // the test stops a repeated call from inserting the same link twice and corrupting the list.
    auto& link = selector->GetSelectorLink();
    if(!link.IsInList())
        mReferencingSelectors.PushTail(&link);
}

void DynamicModulator::DecrementModulatorReferenceCount(ModulationSourceSelector* selector) const
{
    mReferencingSelectors.Remove(&selector->GetSelectorLink());
}

void DynamicModulator::IncrementUsedAsBuiltInModulation() const
{
    // Forwarded to whichever object is in the slot now; without one the call has no effect.
    if(ModulatorBase* modulator = GetDynamicObject())
        modulator->IncrementUsedAsBuiltInModulation();
}

void DynamicModulator::DecrementUsedAsBuiltInModulation() const
{
    if(ModulatorBase* modulator = GetDynamicObject())
        modulator->DecrementUsedAsBuiltInModulation();
}

void DynamicModulator::ClearReferencingSelectors()
{
    // Leaves before the context is touched, so an unreferenced slot takes no lock.
    if(mReferencingSelectors.IsEmpty())
        return;
    Context* context = GetContext();
    // Starts without a mutex and so stays unlocked when there is no context. Otherwise the lock is
    // held until the whole walk is done.
    std::unique_lock<SharedRecursiveMutex> lock;
    if(context != nullptr)
        lock = std::unique_lock<SharedRecursiveMutex>(context->GetLock());
    for(ModulationSourceSelector* selector : CopySelectors(mReferencingSelectors))
    {
        selector->SetValue(ParameterValue::Int32(0), Internal);
        // A selector whose value already was 0 (or that refused the change) still lets go of the slot.
        mReferencingSelectors.Remove(&selector->GetSelectorLink());
    }
}

void DynamicModulator::FixUpReferencingSelectors(int firstSourceId, int newIndex)
{
    for(ModulationSourceSelector* selector : CopySelectors(mReferencingSelectors))
    {
        const int old = selector->GetSourceId();
        // The remainder is the selector's output, 0 to 3, and the rest is the new slot's first id.
        // With firstSourceId 100, old id 106 and newIndex 3, the output is 2 and the result 100 +
        // 12 + 2 = 114. Ids must not lie below firstSourceId, or the remainder turns negative.
        const int moved = firstSourceId + 4 * newIndex + (old - firstSourceId) % 4;
        // The id can stay the same while the slot behind it has changed, so the selector is told
        // to look up its source again.
        if(moved == old)
            selector->RequestUpdateSource();
        else
            selector->SetValue(ParameterValue::Int32(moved), Internal);
    }
}

ModulationSourceSelectorRecord* DynamicModulator::CreateSourceSelectorRecord() const
{
    const auto selectors = CopySelectors(mReferencingSelectors);
    if(selectors.empty())
        return nullptr;
    // Each selector keeps its own id: selectors of different outputs of the slot get their own output back.
    std::vector<std::string> paths;
    std::vector<ModulationSourceId> ids;
    for(const ModulationSourceSelector* selector : selectors)
    {
        // Paths and ids are filled in step, so equal indices belong to the same selector.
        paths.push_back(selector->GetFullPath());
        ids.push_back(selector->GetSourceId());
    }
    return new ModulationSourceSelectorRecord(GetContext(), selectors.front()->GetSourceId(), std::move(paths),
                                              std::move(ids));
}

void DynamicModulator::StoreCommon(VelkProtocolMessage::Modulator& message) const
{
    const ParameterValue name = mName.GetValueForStorage();
    message.set_name(name.ToString());
    mEnable.StoreParameter(message.mutable_enable());
}

void DynamicModulator::RecallCommon(const VelkProtocolMessage::Modulator& message)
{
    // The order matters: changing the type renames the slot, so the stored name has to be set
    // afterwards or it would be overwritten. The case number is 0 when no kind is set, which gives
    // Off.
    mType.SetValueFromStorage(ParameterValue::Int32(static_cast<int32_t>(message.modulator_type_case())));
    mName.SetValueFromStorage(ParameterValue::String(message.name()));
    // A missing "Enable" must mean on, so it is set to 1 here rather than recalled from an empty
    // submessage.
    if(&message != &VelkProtocolMessage::Modulator::default_instance() && message.has_enable())
        mEnable.RecallParameter(message.enable());
    else
        mEnable.SetValue(ParameterValue::Int32(1), Internal);
}
} // namespace Orvane
