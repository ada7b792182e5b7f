#include "Object/DynamicTypedObject.h"

#include <memory>
#include <vector>

namespace Orvane
{
DynamicTypedObjectBase::DynamicObjectTypeParameter::DynamicObjectTypeParameter(DynamicTypedObjectBase& typedObject)
    : slot(typedObject)
{
}

DynamicTypedObjectBase::DynamicObjectTypeParameter::~DynamicObjectTypeParameter() = default;

UndoableAction* DynamicTypedObjectBase::DynamicObjectTypeParameter::CreateValueChangeAction(const ParameterValue& value)
{
    return slot.CreateTypeChangeAction(this, value);
}

void DynamicTypedObjectBase::DynamicObjectTypeParameter::SetValueInternal(ParameterValue& value, ChangeType changeType)
{
    // The type is stored and the object replaced in one pause period (the replacement's own pause then nests).
    slot.PauseSubrateWhileRunningTask([this, &value, changeType]
                                      { IntParameter::SetValueInternal(value, changeType); });
}

DynamicTypedObjectBase::DynamicTypedObjectBase(const char* name) : ServerObject(name), mType(*this) {}

DynamicTypedObjectBase::~DynamicTypedObjectBase()
{
    // Its own destructor takes it out of the child list while the slot is still whole.
    delete mObject.exchange(nullptr);
}

bool DynamicTypedObjectBase::ShouldTransferValuesOnTypeChange() const
{
    return false;
}

void DynamicTypedObjectBase::RegisterTypeParameter(const ParameterDescriptor* descriptor, int type)
{
    RegisterParameter(mType, "Type", descriptor, ParameterValue::Int32(type), Enabled);
}

void DynamicTypedObjectBase::CreateOrReplaceDynamicObject(int type)
{
    std::unique_ptr<ServerObject> created(CreateObjectOfTypeValue(type));
    created->SetNameInternal("Object");
    if(GetDynamicServerObject() == nullptr)
    {
        InstallFirstObject(created.release());
        return;
    }
    PauseSubrateWhileRunningTask([this, &created] { ReplaceObject(created.release()); });
}

void DynamicTypedObjectBase::InstallFirstObject(ServerObject* created)
{
    SetParentOfChild(*created, this);
    const std::vector<Object*>* old = GetChildList();
    auto grown = std::make_unique<std::vector<Object*>>();
    if(old != nullptr)
        *grown = *old;
    const int index = static_cast<int>(grown->size());
    grown->push_back(created);
    ReplaceChildList(grown.release());
    delete old;
    mObject.store(created, std::memory_order_release);
    NewServerObjectOnTypeChange(created);
    HandleChildAdded(index, 1);
    NotifyChildAdded(index, 1);
}

void DynamicTypedObjectBase::ReplaceObject(ServerObject* created)
{
    ServerObject* old = GetDynamicServerObject();
    const int index = GetIndexOfChildObject(old);
    if(index < 0)
    {
        // Whoever took the old object out of the child list owns it now.
        InstallFirstObject(created);
        return;
    }
    SetParentOfChild(*created, this);
    if(ShouldTransferValuesOnTypeChange())
        created->TransferParameterValuesWithModulations(old);
    NotifyChildAboutToChange(index, old);

    const std::vector<Object*>* oldList = GetChildList();
    auto replaced = std::make_unique<std::vector<Object*>>(*oldList);
    (*replaced)[static_cast<size_t>(index)] = created;
    ReplaceChildList(replaced.release());
    delete oldList;

    AboutToDeleteOldServerObject(old);
    mObject.store(created, std::memory_order_release);
    NewServerObjectOnTypeChange(created);
    NotifyChildChanged(index, old);

    // The old object keeps its parent link while its glides are stopped and while it is destroyed, so that both
    // still reach the context (the smoother, the listener bookkeeping); out of the child list, it no longer finds
    // itself there to detach.
    old->CancelSmoothersForDescendants(GetContext(), false);
    delete old;
}

void DynamicTypedObjectBase::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    if(child == &mType)
        CreateOrReplaceDynamicObject(mType.GetRawValue());
    ServerObject::HandleChildValueChanged(child, changeType);
}

void DynamicTypedObjectBase::PauseSubrateWhileRunningTask(const std::function<void()>& task)
{
    mSubratePauser.PauseSubrateWhileRunningTask(task);
}

bool DynamicTypedObjectBase::CanPerformEditWithoutPausingSubrate() const
{
    return mSubratePauser.GetPauseCount() != 0 || ServerObject::CanPerformEditWithoutPausingSubrate();
}
} // namespace Orvane
