/*
 * Implements a tree node that keeps its name, registry id and child list, and decides how each
 * value or child change is carried out. A user edit normally becomes an action for the undo
 * manager, while other changes are stored directly or, for some undo actions, handed to the
 * engine's smoother as a glide. Questions about context, undo manager, sounding state or owning
 * patch climb the parent chain until a subclass answers, with a fixed fallback at the top. Child
 * lists are replaced whole rather than edited, and work that must not collide with the sub-rate
 * side goes through RunSubrateTransaction, which returns once the work is done. Destruction has to
 * leave the smoother and the registry before anything else is torn down.
 */
#include "Object/ServerObject.h"
#include "Engine/EditTransactionFifo.h"
#include "Engine/Engine.h"
#include "Engine/ProductBase.h"
#include "Engine/SubrateTransactionFifo.h"
#include "File/FileSystem.h"
#include "Object/Context.h"
#include "Object/CurrentObjectMap.h"
#include "Object/UndoActions.h"
#include "Object/UndoManager.h"
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptor.h"
#include "Storage/DefaultsManager.h"

#include <algorithm>
#include <memory>

namespace Orvane
{
// Fallback bookkeeping for objects that reach no Context, such as those without a parent. All such
// objects share this one mutex, count and set, and the mutex guards the other two.
std::mutex ServerObject::sGlobalObjectListenersMutex;
int ServerObject::sGlobalumActiveNotifications = 0;
std::set<Object*> ServerObject::sGlobalObjectsWaitingForListenerCleanup;

namespace
{
// True when no character falls outside 0 to 9, so an empty name passes as well, while "-1" or "1a"
// does not.
bool IsDecimalIndexName(const char* text)
{
    for(const char* c = text; *c != '\0'; ++c)
        if(*c < '0' || *c > '9')
            return false;
    return true;
}

bool ProductAllowsSmoothingOfUndoActionChanges()
{
    // The lock spans both the null test and the call, so code that changes the instance under the
    // same mutex cannot do so between them.
    std::lock_guard<std::mutex> lock(ProductBase::sMutex);
    return ProductBase::sInstance != nullptr && ProductBase::sInstance->AllowsSmoothingOfUndoActionChanges();
}

// The engine object of the context whose smoother an object may reach; null without one or once it is gone.
Engine* EngineWithSmoother(const Context* context)
{
    Engine* engine = context != nullptr ? context->GetEngine() : nullptr;
    return engine != nullptr && !engine->IsSmootherGone() ? engine : nullptr;
}

// The decimal number of an index name; an empty name counts as 0.
unsigned long long IndexOfName(const char* text)
{
    // For "12" the value goes 0, 1, 12. The caller must have checked the characters with
    // IsDecimalIndexName, since nothing is tested here, and a number too large for the type wraps
    // around.
    unsigned long long value = 0;
    for(const char* c = text; *c != '\0'; ++c)
        value = value * 10 + static_cast<unsigned long long>(*c - '0');
    return value;
}
} // namespace

ServerObject::ServerObject(const char* objectName) : name(objectName != nullptr ? objectName : "")
{
    // The registry issues the id, and the object can be found by it from here on, while subclass
    // constructors are still to run.
    SetObjectID(CurrentObjectMap::GetInstance()->AddObject(this));
}

ServerObject::~ServerObject()
{
    // A glide of this object would otherwise write into freed memory at the next tick, and a queued edit reach a
    // half-destroyed object. Done before the registry's mutex is taken below, since it waits for the sub-rate side.
    PrepareForDestruction();

    // The registry's mutex is held for the whole teardown, so nobody finds this object half destroyed.
    CurrentObjectMap* const registry = CurrentObjectMap::GetInstanceWithoutCreating();
    // Declared outside the condition so that the lock lasts until the destructor ends; without a
    // registry it stays empty. The registry's mutex is taken before objectMutex, an order that
    // other code holding both must keep.
    std::unique_lock<std::recursive_mutex> registryLock;
    if(registry != nullptr)
        registryLock = std::unique_lock<std::recursive_mutex>(registry->GetMutex());
    std::lock_guard<std::mutex> lock(objectMutex);
    // Cuts the request's link back to this object while the engine can still be reached. Without
    // such an engine only this object's own pointer is dropped. Virtual calls in a destructor end
    // at this class's versions, so GetContext goes through the parent here.
    if(pendingRequest != nullptr && EngineWithSmoother(GetContext()) != nullptr)
        pendingRequest->object.store(nullptr);
    pendingRequest = nullptr;
    if(registry != nullptr)
        registry->RemoveObject(GetObjectID());
    // Children are detached, not deleted: they lose their parent pointer and remain their owners'
    // responsibility.
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
    delete children.exchange(nullptr);
    // Listeners hear of the deletion while the object still reaches its context through its parent, so that the
    // notification uses the same bookkeeping as every other one of the object.
    HandleObjectDestruction();
    // A parent that deletes this child has already cleared the parent pointer, so this step serves
    // objects destroyed by someone else. If the parent no longer lists the object, the index is -1
    // and RemoveChildObject refuses it.
    if(Object* owner = GetParentObject())
        owner->RemoveChildObject(owner->GetIndexOfChildObject(this), 1, false);
}

bool ServerObject::IsInitialized() const
{
    // Having a parent is the whole test, so a parentless root counts as uninitialized unless its
    // subclass says otherwise.
    return GetParentObject() != nullptr;
}

void ServerObject::SetNameInternal(const char* newName)
{
    name = newName != nullptr ? newName : "";
}

const char* ServerObject::GetName() const
{
    return name;
}

std::string ServerObject::GetFullPath() const
{
    // Builds the path by recursion from the top down. Under an unnamed root, a child "Layers" with
    // a child "0" gives "" for the root, then "|Layers", then "|Layers|0". A parentless object
    // that has a name contributes it like any other.
    if(const Object* owner = GetParentObject())
        return owner->GetFullPath() + "|" + name;
    return *name == '\0' ? std::string() : std::string("|") + name;
}

std::string ServerObject::GetHumanReadableRelativeLocation(const Object* ancestor) const
{
    const std::string& separator = GetSeparatorForHumanReadableLocation();
    std::string text;
    // Climbs from this object to the ancestor, which is left out, putting each part in front of
    // the text so far. For "Volume" inside "0" whose Name is "Piano", the text is first "Volume: "
    // and then "1: Piano: Volume: ". A null ancestor, or one that is not on the chain, makes the
    // walk go up to the root.
    for(const Object* object = this; object != nullptr && object != ancestor; object = object->GetParentObject())
    {
        const char* objectName = object->GetName();
        if(ShouldIgnoreForHumanReadableLocation(objectName))
            continue;
        std::string part;
        if(IsDecimalIndexName(objectName))
        {
            // Index names count from 0 but are shown counting from 1, so "0" reads as "1".
            part = std::to_string(IndexOfName(objectName) + 1);
            std::string label;
            const Object* nameChild = object->GetMutableChildObject("Name");
            const ParameterValue nameValue = nameChild != nullptr ? nameChild->GetValue() : ParameterValue();
            // A text value in the Name child takes precedence even when it is empty, which leaves
            // the number alone. The Type child is asked only when there is no textual Name.
            if(nameValue.GetType() == ParameterValue::Type::ShortString ||
               nameValue.GetType() == ParameterValue::Type::LongString)
                label = nameValue.GetString();
            else if(const Object* typeChild = object->GetMutableChildObject("Type"))
                label = typeChild->ValueToString(false);
            if(!label.empty())
                part += separator + label;
        }
        else
            part = objectName;
        text = part + separator + text;
    }
    // Every part was followed by a separator, so the last one is cut off. The text is empty, and
    // stays so, when the object is the ancestor itself or all names were ignored.
    if(text.size() >= separator.size())
        text.resize(text.size() - separator.size());
    return text;
}

// This class has no record in the sound database: this method and the three after it report no
// types, the null UUID, row id 0 and a failed copy. Subclasses that do have a record override
// them.
const int32_t* ServerObject::GetAssociatedDatabaseTypes() const
{
    return nullptr;
}

Poco::UUID ServerObject::GetDatabaseUuid() const
{
    return Poco::UUID::null();
}

int64_t ServerObject::WriteToDatabase(int64_t, const Poco::UUID*)
{
    return 0;
}

bool ServerObject::CopyFromDatabase(int64_t, ChangeType)
{
    return false;
}

int ServerObject::GetNumChildObjects() const
{
    // The list pointer may be null before the first child is added, which counts as no children.
    const std::vector<Object*>* list = GetChildList();
    return list != nullptr ? static_cast<int>(list->size()) : 0;
}

Object* ServerObject::GetMutableChildObject(int index) const
{
    const std::vector<Object*>* list = GetChildList();
    if(list == nullptr || index < 0 || index >= static_cast<int>(list->size()))
        return nullptr;
    return (*list)[static_cast<size_t>(index)];
}

bool ServerObject::HasDynamicChildren() const
{
    return false;
}

const char* ServerObject::GetChildStorageTypeName() const
{
    return "";
}

bool ServerObject::CanCreateType(const std::string& storageTypeName) const
{
    return storageTypeName == GetChildStorageTypeName();
}

int ServerObject::CreateChildObjectsAt(int index, int count, ChangeType changeType)
{
    if(count < 1)
        return 0;
    // An index outside the list means append. An index equal to the number of children is valid
    // and has the same effect.
    if(index < 0 || index > GetNumChildObjects())
        index = GetNumChildObjects();
    switch(changeType)
    {
    case UndoAction:
    case Internal:
        return DoCreateChildObjects(index, count);
    case UserEdit:
    {
        const int before = GetNumChildObjects();
        if(!GetUndoManager()->Perform(CreateChildCreateAction(index, count), std::string()))
            return 0;
        // Perform reports just success or failure, so the number created is taken from the child
        // counts: 3 before and 5 after gives 2.
        return GetNumChildObjects() - before;
    }
    default:
        return DoCreateChildObjects(index, count);
    }
}

bool ServerObject::DeleteChildObjects(int index, int count, ChangeType changeType)
{
    // Only the start index must exist. A count reaching past the end is accepted here and cut down
    // in DoRemoveChildObject.
    if(index < 0 || count < 1 || index >= GetNumChildObjects())
        return false;
    switch(changeType)
    {
    case UndoAction:
    case Internal:
        return RemoveChildObject(index, count, true);
    case UserEdit:
        return GetUndoManager()->Perform(CreateChildDeleteAction(index, count), std::string());
    default:
        return DeleteChildObjects(index, count, Internal);
    }
}

// Moves the child at position i to order[i]: {A, B, C} with order {2, 0, 1} becomes {B, C, A}. The
// change type is not consulted, so this call itself records no undo step.
void ServerObject::RearrangeChildObjects(const std::vector<int>& order, ChangeType)
{
    const std::vector<Object*>* old = GetChildList();
    const size_t size = order.size();
    if(old == nullptr || old->size() != size)
        return;
    // Checks that order is a permutation before touching anything. A position out of range or used
    // twice ends the call with the list unchanged and nobody notified; otherwise some slots would
    // stay null and some children would be lost.
    std::vector<bool> taken(size, false);
    for(int position : order)
    {
        if(position < 0 || static_cast<size_t>(position) >= size || taken[static_cast<size_t>(position)])
            return;
        taken[static_cast<size_t>(position)] = true;
    }
    auto rearranged = std::make_unique<std::vector<Object*>>(size);
    for(size_t i = 0; i < size; ++i)
        (*rearranged)[static_cast<size_t>(order[i])] = (*old)[i];
    // Returns only when the new list is installed, which is why the old one is deleted after it
    // and not before.
    ReplaceChildList(rearranged.release());
    delete old;
    HandleChildRearranged(order);
    NotifyChildRearranged(order);
}

const ParameterDescriptor* ServerObject::GetParameterDescriptor() const
{
    return &DummyParameterDescriptor::sInstance;
}

bool ServerObject::HasValue() const
{
    // Compares addresses, so a subclass gains a value simply by returning a descriptor of its own.
    return GetParameterDescriptor() != &DummyParameterDescriptor::sInstance;
}

ParameterValue ServerObject::GetValue() const
{
    return ParameterValue();
}

// Clips a copy and writes it back only on success, so a refused value reaches the caller
// unchanged. Equality is tested after clipping: with a range of 0 to 127 and a current value of
// 127, a request for 200 clips to 127 and is refused as no change.
bool ServerObject::ClampAndCheckNewValue(ParameterValue& value) const
{
    const ParameterDescriptor* descriptor = GetParameterDescriptor();
    ParameterValue copy(value);
    descriptor->ClipValue(copy);
    if(!descriptor->IsValidValue(copy) || copy == GetValue())
        return false;
    value = copy;
    return true;
}

void ServerObject::SetValue(const ParameterValue& value, ChangeType changeType)
{
    ParameterValue copy(value);
    if(!ClampAndCheckNewValue(copy))
        return;
    switch(changeType)
    {
    case UndoAction:
    case Internal:
        DirectSetValue(copy, changeType);
        break;
    case UserEdit:
    {
        UndoManagerBase* undoManager = GetUndoManager();
        // The default undo manager means that no ancestor supplies a real one. Such an edit, or
        // one whose descriptor rules out undo, is applied at once as Internal and therefore
        // without smoothing.
        if(!GetParameterDescriptor()->AllowUndo() || undoManager == &UndoManager::defaultInstance)
            DirectSetValue(copy, Internal);
        else if(IsValueEditable() && IsSounding())
            undoManager->Perform(CreateValueChangeAction(copy), std::string());
        break;
    }
    default:
    {
        // Unknown change types are treated as Internal, starting again from the value as given.
        ParameterValue again(value);
        if(ClampAndCheckNewValue(again))
            SetValueInternal(again, Internal);
        break;
    }
    }
}

void ServerObject::DirectSetValue(ParameterValue& value, ChangeType changeType)
{
    // A glide needs all of these: an undo action's change, a product that allows it, a descriptor
    // that asks for smoothing, a synthesis parameter and a sounding object. The test that takes a
    // lock runs only for undo actions.
    if(changeType == UndoAction && ProductAllowsSmoothingOfUndoActionChanges() &&
       GetParameterDescriptor()->ShouldSmooth() && IsSynthesisParameter() && IsSounding())
    {
        // Without an engine there is no smoother: the value is set at once below.
        if(Engine* engine = EngineWithSmoother(GetContext()))
        {
            // A glide splits the usual sequence of a value change. The announcement happens here,
            // SetInterimValueFromSmoother stores the steps, and NotifySmootherReachedTargetValue
            // sends the closing notification. The target is read afterwards because the parent may
            // change the value in this call.
            PreSetValue(value);
            const int target = value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
            ParameterSmoother& smoother = engine->GetParameterSmoother();
            RunSubrateTransaction(
                [this, &smoother, target, changeType]
                {
                    smoother.StartValueSmoother(this, target, changeType);
                    // The destructor may have looked at the smoother's count before this glide counted: then it
                    // leaves the slot to this check (both sides store before they load).
                    if(leavingSmoother.load())
                        smoother.ReleaseSmoother(this);
                });
            // The transaction has only started the glide, so the value may not have reached its
            // target when this returns.
            return;
        }
    }
    SetValueInternal(value, changeType);
}

void ServerObject::SetValueByRelativeSteps(int steps, bool coarse, ChangeType changeType)
{
    // The steps are counted from the current value, and the result passes through SetValue with
    // its usual clipping, undo and smoothing decisions.
    SetValue(GetParameterDescriptor()->GetValueWithRelativeSteps(GetValue(), steps, coarse), changeType);
}

// Offers a value without storing it: the clipped value goes to this object's own hook and then to
// the parent's. Values that are invalid or equal to the current one are not passed on.
void ServerObject::SuggestValue(const ParameterValue& value)
{
    ParameterValue copy(value);
    if(!ClampAndCheckNewValue(copy))
        return;
    DoSuggestValue(copy);
    if(ServerObject* owner = GetServerParent())
        owner->HandleChildValueSuggested(this, copy);
}

bool ServerObject::IsValueEditable() const
{
    return true;
}

bool ServerObject::UndoableReadFromBuffer(const std::string& buffer)
{
    if(!IsStorable())
        return false;
    return GetUndoManager()->Perform(CreateReadFromBufferAction(buffer), std::string());
}

bool ServerObject::UndoableRecallDefaultSettings()
{
    if(!IsStorable())
        return false;
    return GetUndoManager()->Perform(CreateRecallDefaultSettingsAction(), std::string());
}

void ServerObject::CollectModulationTargets(std::vector<boost::intrusive_ptr<Object>>& targets)
{
    // Looks at direct children only. Each target added holds a counted reference through the
    // intrusive pointer.
    const int count = GetNumChildObjects();
    for(int i = 0; i < count; ++i)
        if(Object* child = GetMutableChildObject(i); child != nullptr && child->CanModulateValue())
            targets.emplace_back(child);
}

std::string ServerObject::ConvertValueToText(const ParameterValue& value) const
{
    return GetParameterDescriptor()->ConvertValueToText(value);
}

// The nearest ancestor that overrides this decides. When none does, the result is the default
// instance, which SetValue takes as a sign to bypass undo.
UndoManagerBase* ServerObject::GetUndoManager() const
{
    if(const Object* owner = GetParentObject())
        return owner->GetUndoManager();
    return &UndoManager::defaultInstance;
}

// The store happens between the two notifications, so listeners of the first can still read the
// old value and those of the second find the new one. A synthesis parameter that cannot be edited
// alongside the sub-rate side is stored in a transaction; capturing the local copy by reference
// works because that call waits.
void ServerObject::SetValueInternal(ParameterValue& value, ChangeType changeType)
{
    PreSetValue(value);
    if(CanPerformEditWithoutPausingSubrate() || !IsSynthesisParameter())
        SetParameterValueInternal(value);
    else
    {
        const ParameterValue copy(value);
        RunSubrateTransaction([this, &copy] { SetParameterValueInternal(copy); });
    }
    PostSetValue(changeType);
}

void ServerObject::SetParameterValueInternal(const ParameterValue&) {}

Object* ServerObject::GetChildObjectUnchecked(int index) const
{
    // The index must be valid and a list must exist, as neither is tested here.
    return (*GetChildList())[static_cast<size_t>(index)];
}

void ServerObject::DoRemoveChildObject(int index, int count, bool deleteObjects)
{
    const std::vector<Object*>* old = GetChildList();
    const int size = old != nullptr ? static_cast<int>(old->size()) : 0;
    if(index < 0 || index >= size)
        return;
    // Cuts the count to what exists: with 5 children, index 3 and count 10 it becomes 2, and the
    // remaining list holds the first 3.
    count = std::min(count, size - index);
    auto remaining = std::make_unique<std::vector<Object*>>();
    remaining->reserve(static_cast<size_t>(size - count));
    remaining->insert(remaining->end(), old->begin(), old->begin() + index);
    remaining->insert(remaining->end(), old->begin() + index + count, old->end());
    ReplaceChildList(remaining.release());
    // Only now, with the new list installed, may the removed children go.
    for(int i = index; i < index + count; ++i)
    {
        Object* child = (*old)[static_cast<size_t>(i)];
        if(child == nullptr)
            continue;
        // Cleared before the delete, so that the child's destructor finds no parent and does not
        // call back into this removal.
        SetParentOfChild(*child, nullptr);
        if(deleteObjects)
            delete child;
    }
    delete old;
}

// This method and the four after it make the same choice between context and fallback, so the
// mutex a notification takes is the one that guards the count and the set it uses. An object
// without a context has no global listener.
void ServerObject::AdjustNumActiveNotifications(int delta)
{
    if(Context* context = GetContext())
        context->AdjustNumActiveNotifications(delta);
    else
        sGlobalumActiveNotifications += delta;
}

int ServerObject::GetNumActiveNotifications() const
{
    if(Context* context = GetContext())
        return context->GetNumActiveNotifications();
    return sGlobalumActiveNotifications;
}

Object::Listener* ServerObject::GetGlobalListener() const
{
    if(Context* context = GetContext())
        return context->GetGlobalListener();
    return nullptr;
}

std::mutex& ServerObject::GetListenersMutex() const
{
    if(Context* context = GetContext())
        return context->GetListenersMutex();
    return sGlobalObjectListenersMutex;
}

std::set<Object*>& ServerObject::GetObjectsWaitingForListenerCleanup() const
{
    if(Context* context = GetContext())
        return context->GetObjectsWaitingForListenerCleanup();
    return sGlobalObjectsWaitingForListenerCleanup;
}

Context* ServerObject::GetContext() const
{
    // Climbs until a subclass that knows its context answers. The result is null at the top of the
    // chain, or when a parent is not a ServerObject.
    const ServerObject* owner = GetServerParent();
    return owner != nullptr ? owner->GetContext() : nullptr;
}

// Pairs children by name rather than position, so the two trees may differ in order. Source
// children without a ServerObject of the same name here are skipped. This version only descends;
// copying a value is up to overrides.
void ServerObject::TransferParameterValuesWithModulations(const Object* source)
{
    if(source == nullptr)
        return;
    const int count = source->GetNumChildObjects();
    for(int i = 0; i < count; ++i)
    {
        const Object* sourceChild = source->GetMutableChildObject(i);
        if(sourceChild == nullptr)
            continue;
        if(auto* ownChild = dynamic_cast<ServerObject*>(GetMutableChildObject(sourceChild->GetName())))
            ownChild->TransferParameterValuesWithModulations(sourceChild);
    }
}

void ServerObject::ActivateNewlyAddedChild(int) {}

int ServerObject::DoCreateChildObjects(int, int)
{
    return 0;
}

void ServerObject::DoSuggestValue(const ParameterValue&) {}

void ServerObject::HandleChildValueSuggested(Object*, ParameterValue&) {}

bool ServerObject::IsSynthesisParameter() const
{
    return false;
}

ProgramPatchBase* ServerObject::FindParentPatch() const
{
    const ServerObject* owner = GetServerParent();
    return owner != nullptr ? owner->FindParentPatch() : nullptr;
}

Performance* ServerObject::FindParentPerformance()
{
    ServerObject* owner = GetServerParent();
    return owner != nullptr ? owner->FindParentPerformance() : nullptr;
}

const Performance* ServerObject::FindParentPerformance() const
{
    const ServerObject* owner = GetServerParent();
    return owner != nullptr ? owner->FindParentPerformance() : nullptr;
}

// Modulation counts only when the descriptor is an integer one and the child is a modulatable
// integer parameter. Any other child yields the control position of its plain value, and null
// yields 0.
float ServerObject::GetChildValueWithModulationsAsControlPosition(const Object* child, const ModulationSourceData* data,
                                                                  int lane) const
{
    if(child == nullptr)
        return 0.0f;
    const ParameterDescriptor* descriptor = child->GetParameterDescriptor();
    const auto* integerDescriptor = dynamic_cast<const IntParameterDescriptor*>(descriptor);
    const auto* parameter = dynamic_cast<const ModulatableIntParameterBase*>(child);
    if(integerDescriptor != nullptr && parameter != nullptr)
        return integerDescriptor->GetValueWithModulationsAsControlPosition(*parameter, data, lane);
    return descriptor->TransformValueToControlPosition(child->GetValue());
}

void ServerObject::UpdateShouldManagePcmReferenceCounts()
{
    if(ServerObject* owner = GetServerParent())
        owner->UpdateShouldManagePcmReferenceCounts();
}

// Passes the task up to an ancestor that can pause the sub-rate side. With no ServerObject above,
// the task runs directly on the calling thread.
void ServerObject::PauseSubrateWhileRunningTask(const std::function<void()>& task)
{
    if(ServerObject* owner = GetServerParent())
        owner->PauseSubrateWhileRunningTask(task);
    else
        task();
}

// An object at the top of the chain counts as silent here, yet as editable without a pause in the
// next method. Together these let a tree be built before it is attached, with no transactions.
bool ServerObject::IsSounding() const
{
    const ServerObject* owner = GetServerParent();
    return owner != nullptr && owner->IsSounding();
}

bool ServerObject::CanPerformEditWithoutPausingSubrate() const
{
    const ServerObject* owner = GetServerParent();
    return owner == nullptr || owner->CanPerformEditWithoutPausingSubrate();
}

void ServerObject::HandleChildSubratePauseCountChange(int delta)
{
    if(ServerObject* owner = GetServerParent())
        owner->HandleChildSubratePauseCountChange(delta);
}

// This factory and the four after it return a newly allocated action, which the callers above hand
// straight to the undo manager's Perform.
UndoableAction* ServerObject::CreateValueChangeAction(const ParameterValue& newValue)
{
    return new ValueChangeAction(this, newValue);
}

UndoableAction* ServerObject::CreateChildCreateAction(int index, int count)
{
    return new ChildCreateAction(this, index, count);
}

UndoableAction* ServerObject::CreateChildDeleteAction(int index, int count)
{
    return new ChildDeleteAction(this, index, count);
}

UndoableAction* ServerObject::CreateReadFromBufferAction(const std::string& buffer)
{
    return new ReadFromBufferAction(this, buffer);
}

UndoableAction* ServerObject::CreateRecallDefaultSettingsAction()
{
    return new RecallDefaultSettingsAction(this);
}

ModulationContext* ServerObject::GetModulationContext() const
{
    const ServerObject* parent = GetServerParent();
    return parent != nullptr ? parent->GetModulationContext() : nullptr;
}

// Index -1 appends, so parameters appear as children in the order in which they are registered.
void ServerObject::RegisterParameter(ParameterBase& parameter)
{
    Object* child = &parameter;
    AddChildObjects(&child, 1, -1);
}

void ServerObject::RegisterParameter(ParameterBase& parameter, const char* parameterName,
                                     const ParameterDescriptor* descriptor, const ParameterValue& initial,
                                     Enablement enablement)
{
    // The name, descriptor and value are set first, so those who hear of the new child find it
    // complete.
    parameter.InitializeValue(parameterName, descriptor, initial, enablement);
    RegisterParameter(parameter);
}

void ServerObject::SetEnabled(bool isEnabled)
{
    if(IsEnabled() == isEnabled)
        return;
    // The flag changes before the notification, so a listener that asks IsEnabled gets the new
    // state.
    SetEnabledFlag(isEnabled);
    NotifyObjectEnablementChanged();
}

// Inserts the children before the given index, or appends for an index that names no present
// child: {A, B, C} with {X, Y} at 1 gives {A, X, Y, B, C}. Parents are set first, so the children
// can already reach the context when the new list becomes visible.
bool ServerObject::AddChildObjects(Object** newChildren, int count, int index)
{
    for(int i = 0; i < count; ++i)
        SetParentOfChild(*newChildren[i], this);
    const std::vector<Object*>* old = GetChildList();
    const int size = old != nullptr ? static_cast<int>(old->size()) : 0;
    if(index < 0 || index >= size)
        index = size;
    auto grown = std::make_unique<std::vector<Object*>>();
    grown->reserve(static_cast<size_t>(size + std::max(count, 0)));
    if(old != nullptr)
        grown->insert(grown->end(), old->begin(), old->begin() + index);
    grown->insert(grown->end(), newChildren, newChildren + std::max(count, 0));
    if(old != nullptr)
        grown->insert(grown->end(), old->begin() + index, old->end());
    // Ownership passes to a raw pointer because std::function needs a copyable callable, which a
    // lambda holding a unique_ptr is not.
    std::vector<Object*>* const installed = grown.release();
    const auto activate = [this, index, count]
    {
        for(int i = 0; i < count; ++i)
            ActivateNewlyAddedChild(index + i);
    };
    // When no pause is needed, the list is stored here and the children are activated in a
    // transaction only if the object is sounding. Otherwise storing and activating share one
    // transaction, so the sub-rate side does not run between the two.
    if(CanPerformEditWithoutPausingSubrate())
    {
        children.store(installed, std::memory_order_release);
        if(IsSounding())
            RunSubrateTransaction(activate);
    }
    else
        RunSubrateTransaction(
            [this, installed, &activate]
            {
                children.store(installed, std::memory_order_release);
                activate();
            });
    delete old;
    HandleChildAdded(index, count);
    NotifyChildAdded(index, count);
    return true;
}

// Installs the new list and takes ownership of it, but leaves the previous list to the caller, who
// must fetch its pointer beforehand and delete it afterwards. The release order lets a reader that
// loads the pointer with acquire order see a fully filled vector.
void ServerObject::ReplaceChildList(std::vector<Object*>* newChildren)
{
    if(CanPerformEditWithoutPausingSubrate())
        children.store(newChildren, std::memory_order_release);
    else
        RunSubrateTransaction([this, newChildren] { children.store(newChildren, std::memory_order_release); });
}

// Defers the change to the edit queue. The value is captured by copy since the caller's may be
// gone by then, and SetValue clips and compares again when the edit runs. Without a context, or
// with a value equal to the current one, nothing is queued.
void ServerObject::SetValueAsEditTransaction(const ParameterValue& value, ChangeType changeType)
{
    Context* context = GetContext();
    if(context == nullptr || value == GetValue())
        return;
    context->GetEditTransactionFifo()->AddWriteTransaction(this,
                                                           [this, value, changeType] { SetValue(value, changeType); });
}

// On return the function has run, whichever branch was taken, and callers rely on this when they
// capture locals by reference or delete an old list afterwards. With no context or queue it runs
// at once on the calling thread.
void ServerObject::RunSubrateTransaction(const std::function<void()>& function) const
{
    Context* context = GetContext();
    SubrateTransactionFifo* fifo = context != nullptr ? context->GetSubrateTransactionFifo() : nullptr;
    // Queued from the sub-rate side itself, the function would wait for the thread that waits for it.
    if(fifo != nullptr && !fifo->IsProcessingOnThisThread())
        fifo->AddTransactionAndWaitForCompletion(function);
    else
        function();
}

void ServerObject::PrepareForDestruction()
{
    // The exchange lets just the first call do the work. It also raises the flag before the
    // smoother is examined, which the check in DirectSetValue depends on.
    if(leavingSmoother.exchange(true))
        return;
    ReleaseFromSmoother();
    // Edits run with the registry's mutex held and only for registered objects.
    if(CurrentObjectMap* const registry = CurrentObjectMap::GetInstanceWithoutCreating())
        registry->RemoveObject(GetObjectID());
}

void ServerObject::ReleaseFromSmoother()
{
    Engine* engine = EngineWithSmoother(GetContext());
    if(engine == nullptr)
        return;
    bool hasRequest = false;
    {
        // The mutex is held just for this look and released before the transaction below, which
        // waits for another thread and should not do so with the mutex taken.
        std::lock_guard<std::mutex> lock(objectMutex);
        hasRequest = pendingRequest != nullptr;
    }
    ParameterSmoother& smoother = engine->GetParameterSmoother();
    // A glide that starts after this check sees leavingSmoother, set before it, and releases itself.
    if(smoother.GetNumActiveSmoothers() <= 0 && !hasRequest)
        return;
    RunSubrateTransaction([this, &smoother] { smoother.ReleaseSmoother(this); });
}

void ServerObject::SetInterimValueFromSmoother(int value)
{
    // Stores a step of the glide without notifying anybody; listeners hear once, when the target
    // is reached.
    SetParameterValueInternal(ParameterValue::Int32(value));
}

void ServerObject::NotifySmootherReachedTargetValue(ChangeType changeType)
{
    // Completes the change that DirectSetValue announced with PreSetValue when the glide began.
    PostSetValue(changeType);
}

void ServerObject::CancelSmoothersForDescendants(Context* context, bool sendFinalValues) const
{
    Engine* engine = context != nullptr ? context->GetEngine() : nullptr;
    if(engine == nullptr || engine->IsSmootherGone() || engine->IsSmootherCancellationStopped())
        return;
    ParameterSmoother& smoother = engine->GetParameterSmoother();
    // With no glide running, this avoids waiting for the sub-rate side for nothing.
    if(smoother.GetNumActiveSmoothers() == 0)
        return;
    RunSubrateTransaction([this, &smoother, sendFinalValues]
                          { smoother.CancelSmoothersForDescendants(this, sendFinalValues); });
}

bool ServerObject::HasDefaultSettings() const
{
    const DefaultsManager* store = DefaultsManager::GetInstance();
    return store != nullptr && store->defaultsByType.count(GetStorageTypeName()) != 0;
}

bool ServerObject::WriteAsDefaults() const
{
    if(!IsStorable())
        return false;
    FileSystem* fileSystem = FileSystem::GetInstance();
    std::string path;
    if(fileSystem == nullptr ||
       !fileSystem->ResolvePath(fileSystem->GetDefaultsFilePathForType("User", GetStorageTypeName()), path) ||
       !WriteToFile(path, nullptr))
        return false;
    // Reloads the file just written, so that a later recall, which reads the manager's buffers and
    // not the file, uses the new defaults. The result is true once the file is written, even when
    // there is no manager to update.
    if(DefaultsManager* store = DefaultsManager::GetInstance())
        store->LoadDefaultsFromFilePath(GetStorageTypeName(), Poco::Path(path));
    return true;
}

bool ServerObject::RecallDefaultSettings()
{
    return DoRecallDefaultSettings();
}

// Reads the buffer held for this storage type. The result is false, with nothing read, when the
// object is not storable or there is no manager, no entry or an empty entry.
bool ServerObject::DoRecallDefaultSettings()
{
    if(!IsStorable())
        return false;
    const DefaultsManager* store = DefaultsManager::GetInstance();
    if(store == nullptr)
        return false;
    const auto found = store->defaultsByType.find(GetStorageTypeName());
    if(found == store->defaultsByType.end() || found->second == nullptr)
        return false;
    return ReadFromFileBuffer(*found->second, nullptr);
}

ServerObject* ServerObject::GetServerParent() const
{
    // The cast gives null both for a missing parent and for one of another class, so every climb
    // through the parents ends in the same way.
    return dynamic_cast<ServerObject*>(GetParentObject());
}
} // namespace Orvane
