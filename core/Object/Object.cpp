/*
 * Implements what the objects of the tree share: lookup by name or path, value changes reported to
 * the parent, and listener notification. Hooks of the parent or of the object itself run first,
 * then the listeners through Notify(). While a notification runs, removing a listener only blanks
 * its slot; the last notification to end compacts the lists. Many other methods are plain defaults
 * for subclasses to replace.
 */
#include "Object/Object.h"

#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Parameter/ParameterDescriptor.h"

#include <algorithm>
#include <cstring>

namespace Orvane
{
// Boost's intrusive_ptr finds this function and intrusive_ptr_release() by argument type, so both
// must stay in the namespace of Object.
void intrusive_ptr_add_ref(Object* object)
{
    object->AddObjectReference();
}

void intrusive_ptr_release(Object* object)
{
    object->ReleaseObjectReference();
}

void Object::Listener::ObjectDeleted(Object*) {}
void Object::Listener::ObjectEnablementChanged(Object*) {}
void Object::Listener::ObjectRenamed(Object*) {}
void Object::Listener::ObjectValueAboutToChange(Object*) {}
void Object::Listener::ObjectValueChanged(Object*, ChangeType) {}
void Object::Listener::ObjectValueDescriptorReassigned(Object*) {}
void Object::Listener::ObjectInfoChanged(Object*) {}
void Object::Listener::ObjectDatabaseIdChanged(Object*) {}
void Object::Listener::ObjectRecallStarted(Object*) {}
void Object::Listener::ObjectRecallCompleted(Object*) {}
void Object::Listener::ChildAboutToChange(Object*, int, Object*) {}
void Object::Listener::ChildChanged(Object*, int, Object*) {}
void Object::Listener::ChildAdded(Object*, int, int) {}
void Object::Listener::ChildRemoved(Object*, int, int) {}
void Object::Listener::ChildRearranged(Object*, const std::vector<int>&) {}

Object::Object() = default;

Object::~Object() = default;

uint64_t Object::GetObjectID() const
{
    return id;
}

Object* Object::GetParentObject() const
{
    return parent;
}

int64_t Object::GetDatabaseRowId() const
{
    return 0;
}

Poco::UUID Object::GetCopiedFromDatabaseUuid() const
{
    return Poco::UUID::null();
}

int64_t Object::GetCopiedFromDatabaseRowId() const
{
    return 0;
}

void Object::SetCopiedFromUuid(const Poco::UUID&) {}

boost::intrusive_ptr<Object> Object::ResolveAlias()
{
    return boost::intrusive_ptr<Object>(this);
}

namespace
{
// The index of the first non-null child named name byte for byte, or -1.
int FindChildNamed(const Object& parent, const char* name)
{
    if(name == nullptr)
        return -1;
    const int count = parent.GetNumChildObjects();
    for(int i = 0; i < count; ++i)
    {
        const Object* child = parent.GetMutableChildObject(i);
        if(child == nullptr)
            continue;
        const char* childName = child->GetName();
        if(childName != nullptr && std::strcmp(childName, name) == 0)
            return i;
    }
    return -1;
}
} // namespace

Object* Object::GetMutableChildObject(const char* name) const
{
    const int index = FindChildNamed(*this, name);
    return index < 0 ? nullptr : GetMutableChildObject(index);
}

// Walks the tree piece by piece, with '|' between pieces and '..' for the parent. From an object
// with children A and B, "A|..|B" goes down to A, back up and down to B. An empty path gives this
// object; a missing child or parent ends the walk with null.
Object* Object::GetMutableChildObjectByPath(const char* path) const
{
    if(path == nullptr)
        return nullptr;
    Object* current = const_cast<Object*>(this);
    const char* piece = path;
    while(current != nullptr && *piece != '\0')
    {
        const char* end = std::strchr(piece, '|');
        const size_t length = end != nullptr ? size_t(end - piece) : std::strlen(piece);
        if(length == 2 && piece[0] == '.' && piece[1] == '.')
        {
            current = current->GetParentObject();
        }
        else if(length > 0)
        {
            const std::string name(piece, length);
            current = current->GetMutableChildObject(name.c_str());
        }
        // An empty piece moves nowhere, so "A||B" finds the same object as "A|B", and a leading or
        // trailing '|' has no effect.
        piece += length;
        if(*piece == '|')
            ++piece;
    }
    return current;
}

int Object::GetIndexOfChildObject(const Object* child) const
{
    // Without this check a null entry in the child list would match a null child.
    if(child == nullptr)
        return -1;
    const int count = GetNumChildObjects();
    for(int i = 0; i < count; ++i)
        if(GetMutableChildObject(i) == child)
            return i;
    return -1;
}

int Object::GetIndexOfChildObject(const char* name) const
{
    return FindChildNamed(*this, name);
}

bool Object::CanCreateChild() const
{
    return false;
}

// With these defaults an intrusive_ptr neither keeps the object alive nor deletes it.
void Object::AddObjectReference() {}

void Object::ReleaseObjectReference() {}

int Object::GetObjectReferenceCount() const
{
    return 0;
}

void Object::AddListener(Listener* listener)
{
    if(listener == nullptr)
        return;
    std::lock_guard<std::mutex> lock(GetListenersMutex());
    if(listeners == nullptr)
        listeners = std::make_unique<std::vector<Listener*>>();
    // A listener added twice is kept once. One that was removed during a running notification no
    // longer finds its blanked slot and gets a new one at the end.
    if(std::find(listeners->begin(), listeners->end(), listener) == listeners->end())
        listeners->push_back(listener);
}

void Object::RemoveListener(Listener* listener)
{
    if(listener == nullptr)
        return;
    std::lock_guard<std::mutex> lock(GetListenersMutex());
    if(listeners == nullptr)
        return;
    const auto found = std::find(listeners->begin(), listeners->end(), listener);
    if(found == listeners->end())
        return;
    // Notify() changes this count under the same mutex, so at zero no loop depends on the
    // positions and the entry can go at once.
    if(GetNumActiveNotifications() < 1)
    {
        listeners->erase(found);
    }
    else
    {
        // A notification may be walking this list by index: keep the positions until the last one ends.
        *found = nullptr;
        GetObjectsWaitingForListenerCleanup().insert(this);
    }
}

void Object::HandleChildValueAboutToChange(Object*, ParameterValue&) {}
void Object::HandleChildValueChanged(Object*, ChangeType) {}
void Object::HandleChildAdded(int, int) {}
void Object::HandleChildAboutToBeRemoved(int, int) {}
void Object::HandleChildRemoved(int, int) {}
void Object::HandleChildRearranged(const std::vector<int>&) {}

// Null is taken as the empty name. Setting the name the object already has does nothing and
// notifies nobody.
void Object::SetName(const char* name)
{
    if(name == nullptr)
        name = "";
    const char* current = GetName();
    if(current != nullptr && std::strcmp(current, name) == 0)
        return;
    SetNameInternal(name);
    NotifyObjectRenamed();
}

Object* Object::FindStorableAncestor()
{
    // The search starts at the object itself, so a storable object is its own answer;
    // IsDescendantOf() below starts at the parent instead.
    for(Object* object = this; object != nullptr; object = object->GetParentObject())
        if(object->IsStorable())
            return object;
    return nullptr;
}

bool Object::IsDescendantOf(const Object* ancestor) const
{
    if(ancestor == nullptr)
        return false;
    for(const Object* object = GetParentObject(); object != nullptr; object = object->GetParentObject())
        if(object == ancestor)
            return true;
    return false;
}

bool Object::HasValidDatabaseUuid() const
{
    return GetDatabaseUuid() != Poco::UUID::null();
}

bool Object::RemoveChildObject(int index, int count, bool deleteObjects)
{
    if(index < 0 || count < 1 || index >= GetNumChildObjects())
        return false;
    // The first hook runs before the removal, the second after it. Listeners come last and see
    // what the second hook did: a DynamicSizeObjectGroupBase, for example, has already renamed its
    // remaining children.
    HandleChildAboutToBeRemoved(index, count);
    DoRemoveChildObject(index, count, deleteObjects);
    HandleChildRemoved(index, count);
    NotifyChildRemoved(index, count);
    return true;
}

namespace
{
// Every object answers with a descriptor; a subclass that gives none is treated as having no value.
const ParameterDescriptor& DescriptorOf(const Object& object)
{
    const ParameterDescriptor* descriptor = object.GetParameterDescriptor();
    return descriptor != nullptr ? *descriptor : DummyParameterDescriptor::sInstance;
}
} // namespace

ParameterValue Object::GetMinValue() const
{
    return DescriptorOf(*this).GetMinValueAsParameterValue();
}

ParameterValue Object::GetMaxValue() const
{
    return DescriptorOf(*this).GetMaxValueAsParameterValue();
}

bool Object::IsValidValue(const ParameterValue& value) const
{
    return DescriptorOf(*this).IsValidValue(value);
}

bool Object::CanModulateValue() const
{
    return DescriptorOf(*this).CanModulate();
}

ParameterValue Object::GetValueForStorage() const
{
    return DescriptorOf(*this).ConvertValueToStorage(GetValue());
}

// The counterpart of GetValueForStorage(): the descriptor converts the value back, and it is set
// as an Internal change.
void Object::SetValueFromStorage(const ParameterValue& value)
{
    SetValue(DescriptorOf(*this).ConvertValueFromStorage(value), Internal);
}

std::string Object::ConvertValueToTextWithUnit(const ParameterValue& value) const
{
    std::string text = ConvertValueToText(value);
    const std::string unit = DescriptorOf(*this).GetUnitText();
    if(unit.empty())
        return text;
    // The percent sign follows the number directly, as in "50%"; other units get a space, as in
    // "20 ms".
    if(unit != "%")
        text += ' ';
    return text + unit;
}

std::string Object::ValueToString(bool withUnit) const
{
    const ParameterValue value = GetValue();
    return withUnit ? ConvertValueToTextWithUnit(value) : ConvertValueToText(value);
}

void Object::PreSetValue(ParameterValue& value)
{
    // The parent gets the value by reference and can alter it before the listeners are told; they
    // learn only which object is about to change.
    if(Object* owner = GetParentObject())
        owner->HandleChildValueAboutToChange(this, value);
    NotifyObjectValueAboutToChange();
}

void Object::PostSetValue(ChangeType changeType)
{
    // The parent comes first: a DynamicTypedObjectBase replaces its inner object in this hook, so
    // listeners of its type parameter are told after the swap.
    if(Object* owner = GetParentObject())
        owner->HandleChildValueChanged(this, changeType);
    NotifyObjectValueChanged(changeType);
}

// Calls the object's listeners in the order they were added, then the global one. The mutex is
// released during each call, so a listener may add or remove listeners or start another
// notification. The raised count makes removals keep every position in the list.
template <class Call>
void Object::Notify(const Call& call)
{
    std::unique_lock<std::mutex> lock(GetListenersMutex());
    AdjustNumActiveNotifications(+1);
    try
    {
        // Entries are read afresh each time: the list may grow, and move, while a listener runs. It does not
        // shrink while any notification of the bookkeeping runs.
        const size_t count = listeners != nullptr ? listeners->size() : 0;
        // The count is taken once, so this loop does not call a listener added while it runs. With
        // three listeners, if the first removes the third, slot 2 turns null and is skipped.
        for(size_t i = 0; i < count && i < listeners->size(); ++i)
        {
            Listener* const listener = (*listeners)[i];
            if(listener == nullptr)
                continue;
            lock.unlock();
            call(listener);
            lock.lock();
        }
        Listener* const global = GetGlobalListener();
        if(global != nullptr && notifiesGlobalListener)
        {
            lock.unlock();
            call(global);
            lock.lock();
        }
    }
    catch(...)
    {
        // Listeners must not throw; if one does, the bookkeeping is still restored.
        if(!lock.owns_lock())
            lock.lock();
        EndNotification();
        throw;
    }
    EndNotification();
}

// Needs the listeners mutex held, as it is at both calls in Notify(). While other notifications
// remain, only the count drops; the last one removes the blank slots of every object in the
// waiting set, not just of this one.
void Object::EndNotification()
{
    AdjustNumActiveNotifications(-1);
    if(GetNumActiveNotifications() != 0)
        return;
    std::set<Object*>& waiting = GetObjectsWaitingForListenerCleanup();
    for(Object* object : waiting)
        if(object->listeners != nullptr)
            object->listeners->erase(std::remove(object->listeners->begin(), object->listeners->end(), nullptr),
                                     object->listeners->end());
    waiting.clear();
}

void Object::RemoveAllListeners()
{
    std::lock_guard<std::mutex> lock(GetListenersMutex());
    if(listeners == nullptr)
        return;
    if(GetNumActiveNotifications() < 1)
    {
        listeners->clear();
    }
    else
    {
        std::fill(listeners->begin(), listeners->end(), nullptr);
        GetObjectsWaitingForListenerCleanup().insert(this);
    }
}

void Object::HandleObjectDestruction()
{
    NotifyObjectDeleted();
    std::lock_guard<std::mutex> lock(GetListenersMutex());
    // If another notification is still active, RemoveAllListeners() has just put this object into
    // the waiting set. It must come out again, or the last EndNotification() would reach into a
    // destroyed object.
    GetObjectsWaitingForListenerCleanup().erase(this);
}

void Object::NotifyObjectDeleted()
{
    Notify([this](Listener* l) { l->ObjectDeleted(this); });
    // The listeners are dropped after the call, so they need not remove themselves in
    // ObjectDeleted.
    RemoveAllListeners();
}

void Object::NotifyObjectEnablementChanged()
{
    Notify([this](Listener* l) { l->ObjectEnablementChanged(this); });
}

void Object::NotifyObjectRenamed()
{
    Notify([this](Listener* l) { l->ObjectRenamed(this); });
}

void Object::NotifyObjectValueAboutToChange()
{
    Notify([this](Listener* l) { l->ObjectValueAboutToChange(this); });
}

void Object::NotifyObjectValueChanged(ChangeType changeType)
{
    Notify([this, changeType](Listener* l) { l->ObjectValueChanged(this, changeType); });
}

void Object::NotifyObjectValueDescriptorReassigned()
{
    Notify([this](Listener* l) { l->ObjectValueDescriptorReassigned(this); });
}

void Object::NotifyObjectInfoChanged()
{
    Notify([this](Listener* l) { l->ObjectInfoChanged(this); });
}

void Object::NotifyObjectDatabaseIdChanged()
{
    Notify([this](Listener* l) { l->ObjectDatabaseIdChanged(this); });
}

void Object::NotifyObjectRecallStarted()
{
    Notify([this](Listener* l) { l->ObjectRecallStarted(this); });
}

void Object::NotifyObjectRecallCompleted()
{
    Notify([this](Listener* l) { l->ObjectRecallCompleted(this); });
}

void Object::NotifyChildAboutToChange(int index, Object* child)
{
    Notify([this, index, child](Listener* l) { l->ChildAboutToChange(this, index, child); });
}

void Object::NotifyChildChanged(int index, Object* child)
{
    Notify([this, index, child](Listener* l) { l->ChildChanged(this, index, child); });
}

void Object::NotifyChildAdded(int firstIndex, int count)
{
    Notify([this, firstIndex, count](Listener* l) { l->ChildAdded(this, firstIndex, count); });
}

void Object::NotifyChildRemoved(int firstIndex, int count)
{
    Notify([this, firstIndex, count](Listener* l) { l->ChildRemoved(this, firstIndex, count); });
}

void Object::NotifyChildRearranged(const std::vector<int>& order)
{
    // The caller's vector may change while listeners run; every listener gets the order as it was.
    const std::vector<int> orderCopy(order);
    Notify([this, &orderCopy](Listener* l) { l->ChildRearranged(this, orderCopy); });
}

bool Object::ShouldIgnoreForHumanReadableLocation(const char* name)
{
    // The comparison is exact: the inner object of a DynamicTypedObjectBase, named "Object",
    // matches, but "Object 2" does not.
    return name != nullptr && (std::strcmp(name, "Object") == 0 || std::strcmp(name, "Filter Matrix") == 0);
}

const std::string& Object::GetSeparatorForHumanReadableLocation()
{
    static const std::string separator(": ");
    return separator;
}
} // namespace Orvane
