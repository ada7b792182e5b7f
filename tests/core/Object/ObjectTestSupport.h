/*
 * Supplies a concrete object, a value descriptor and a logging listener with which tests build
 * small trees and compare what happens as plain strings. AddChild links parent and child and then
 * reports the addition. Setting a value runs from SetValue through the parent's hook, where the
 * value may still be altered, to the stored field and the change notice. Contexts, descriptors and
 * logs are held by reference or pointer and must outlive their users.
 */
#pragma once
#include "Object/Context.h"
#include "Object/Object.h"
#include "Object/UndoManager.h"
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Parameter/ParameterDescriptor.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ObjectTest
{
using Orvane::Context;
using Orvane::Object;
using Orvane::ParameterValue;

/** Integers 0 ... 100 with a unit; stored as ten times the value. */
class RangeDescriptor : public Orvane::ParameterDescriptor
{
public:
    explicit RangeDescriptor(std::string unitText = "", bool modulates = false)
        : ParameterDescriptor("Range"), unit(std::move(unitText)), canModulate(modulates)
    {
    }

    ParameterType GetParameterType() const override { return NumericInt; }
    int GetMinValue() const override { return 0; }
    int GetMaxValue() const override { return 100; }
    bool IsValidValue(const ParameterValue& v) const override
    {
        // The type is tested first, so GetInt32 is reached only for an Int32 value. Both ends are
        // valid: 0 and 100 pass, 101 fails.
        return v.GetType() == ParameterValue::Type::Int32 && v.GetInt32() >= 0 && v.GetInt32() <= 100;
    }
    bool CanModulate() const override { return canModulate; }
    std::string GetUnitText() const override { return unit; }
    ParameterValue ConvertTextToValue(const std::string& text) const override
    {
        // std::stoi throws when the text does not start with a number and ignores what follows the
        // digits, so "42 dB" gives 42. The range is not checked here: "150" gives 150.
        return ParameterValue::Int32(std::stoi(text));
    }
    std::string ConvertValueToText(const ParameterValue& v) const override { return std::to_string(v.ToInt32()); }
    ParameterValue ConvertValueToStorage(const ParameterValue& v) const override
    {
        return ParameterValue::Int32(v.ToInt32() * 10);
    }
    ParameterValue ConvertValueFromStorage(const ParameterValue& v) const override
    {
        // Integer division drops the remainder, so 70 and 75 both give 7; values from 0 to 100
        // survive the round trip through storage exactly.
        return ParameterValue::Int32(v.ToInt32() / 10);
    }

private:
    std::string unit;
    bool canModulate;
};

/** A minimal concrete node: its own name, a list of children it does not own (unless they are removed with
    deletion), an optional value under a descriptor, and the bookkeeping of the context it is built in. It logs the
    child hooks, counts RemoveListener calls, and can count references like a client-side proxy (deleting itself
    at zero when it was created with new and told so). */
class TestObject : public Object
{
public:
    TestObject(Context& objectContext, std::string objectName, uint64_t objectId = 0,
               const Orvane::ParameterDescriptor* valueDescriptor = nullptr)
        : context(objectContext), name(std::move(objectName)), descriptor(valueDescriptor)
    {
        SetObjectID(objectId);
    }

    ~TestObject() override
    {
        // The children are not deleted. Their parent pointer is cleared, or a child destroyed
        // later would call RemoveChildObject on this freed object. Slots from AddNullChild are
        // skipped.
        for(Object* child : children)
            if(child != nullptr)
                SetParentOfChild(*child, nullptr);
        children.clear();
        // A child taken out by DoRemoveChildObject has no parent by now and skips this step.
        // Otherwise the parent drops its slot; false keeps it from deleting this object a second
        // time.
        if(Object* owner = GetParentObject())
            owner->RemoveChildObject(owner->GetIndexOfChildObject(this), 1, false);
        // Called while name and the overrides of this class still exist, because listeners told of
        // the deletion ask the object for its name.
        HandleObjectDestruction();
    }

    void AddChild(TestObject& child, int index = -1)
    {
        // A negative index or one past the end appends: with two children, 5 becomes 2.
        if(index < 0 || index > int(children.size()))
            index = int(children.size());
        // Parent pointer and list slot are both set before the hook and the listeners run, so they
        // see a complete link.
        SetParentOfChild(child, this);
        children.insert(children.begin() + index, &child);
        HandleChildAdded(index, 1);
        NotifyChildAdded(index, 1);
    }
    // Adds an empty slot without hooks or notices. It still counts as a child and shifts the
    // indexes of later ones.
    void AddNullChild() { children.push_back(nullptr); }

    // Bookkeeping of the context.
    void AdjustNumActiveNotifications(int delta) override { context.AdjustNumActiveNotifications(delta); }
    int GetNumActiveNotifications() const override { return context.GetNumActiveNotifications(); }
    Listener* GetGlobalListener() const override { return context.GetGlobalListener(); }
    std::mutex& GetListenersMutex() const override { return context.GetListenersMutex(); }
    std::set<Object*>& GetObjectsWaitingForListenerCleanup() const override
    {
        return context.GetObjectsWaitingForListenerCleanup();
    }

    // Identity.
    bool IsInitialized() const override { return GetParentObject() != nullptr; }
    void SetNameInternal(const char* newName) override { name = newName; }
    const char* GetName() const override { return name.c_str(); }
    std::string GetFullPath() const override
    {
        // Builds the path from the root down by recursion. An unnamed root contributes nothing, so
        // its child Synth gets "|Synth" and not "||Synth".
        const Object* owner = GetParentObject();
        if(owner == nullptr)
            return name.empty() ? std::string() : "|" + name;
        return owner->GetFullPath() + "|" + name;
    }
    std::string GetHumanReadableRelativeLocation(const Object*) const override { return name; }
    const int32_t* GetAssociatedDatabaseTypes() const override { return nullptr; }
    Poco::UUID GetDatabaseUuid() const override { return databaseUuid; }
    int64_t WriteToDatabase(int64_t, const Poco::UUID*) override { return 0; }
    bool CopyFromDatabase(int64_t, ChangeType) override { return false; }
    bool IsStorable() const override { return storable; }

    // Children.
    using Object::GetIndexOfChildObject;
    using Object::GetMutableChildObject;
    int GetNumChildObjects() const override { return int(children.size()); }
    // Out of range gives null. This override alone would hide the base overloads that take a name,
    // hence the using declarations above.
    Object* GetMutableChildObject(int index) const override
    {
        return index >= 0 && index < int(children.size()) ? children[size_t(index)] : nullptr;
    }
    bool HasDynamicChildren() const override { return false; }
    const char* GetChildStorageTypeName() const override { return ""; }
    bool CanCreateType(const std::string&) const override { return false; }
    int CreateChildObjectsAt(int, int, ChangeType) override { return 0; }
    bool DeleteChildObjects(int index, int count, ChangeType) override { return RemoveChildObject(index, count, true); }
    void RearrangeChildObjects(const std::vector<int>&, ChangeType) override {}
    Object* GetChildObjectUnchecked(int index) const override { return children[size_t(index)]; }
    void DoRemoveChildObject(int index, int count, bool deleteObjects) override
    {
        hookLog.push_back("remove " + std::to_string(index) + "," + std::to_string(count));
        // With two children, index 1 and count 5 leave min(5, 2 - 1) = 1 child to remove. The
        // index must already lie inside the list, or the iterators below would be invalid. The log
        // line above keeps the count as given.
        count = std::min(count, int(children.size()) - index);
        // The pointers are copied and the slots erased first, so a destructor run by the loop
        // meets a list that no longer holds its object.
        std::vector<Object*> removed(children.begin() + index, children.begin() + index + count);
        children.erase(children.begin() + index, children.begin() + index + count);
        for(Object* child : removed)
        {
            if(child == nullptr)
                continue;
            // Must come before the delete: with the parent still set, the child's destructor would
            // ask this object to remove it once more.
            SetParentOfChild(*child, nullptr);
            if(deleteObjects)
                delete child;
        }
    }
    void HandleChildAdded(int index, int count) override
    {
        hookLog.push_back("added " + std::to_string(index) + "," + std::to_string(count));
    }
    void HandleChildAboutToBeRemoved(int index, int count) override
    {
        hookLog.push_back("about to remove " + std::to_string(index) + "," + std::to_string(count));
    }
    void HandleChildRemoved(int index, int count) override
    {
        hookLog.push_back("removed " + std::to_string(index) + "," + std::to_string(count));
    }

    // References.
    void AddObjectReference() override
    {
        // Switch countsReferences on before the first pointer is taken; a release without its
        // matching add would take the count below zero and miss the deletion.
        if(countsReferences)
            ++references;
    }
    void ReleaseObjectReference() override
    {
        // The tests run left to right, so the count drops only while counting is on. After the
        // delete no member may be touched, so nothing follows it.
        if(countsReferences && --references == 0 && deleteWhenUnreferenced)
            delete this;
    }
    int GetObjectReferenceCount() const override { return references; }

    // Value.
    const Orvane::ParameterDescriptor* GetParameterDescriptor() const override
    {
        // Never null, so callers can use the descriptor without a test; HasValue tells whether a
        // real one was given.
        return descriptor != nullptr ? descriptor : &Orvane::DummyParameterDescriptor::sInstance;
    }
    bool HasValue() const override { return descriptor != nullptr; }
    ParameterValue GetValue() const override { return value; }
    void SetValue(const ParameterValue& newValue, ChangeType changeType) override
    {
        // SetValueInternal takes a changeable reference so that the parent can adjust the value;
        // the copy leaves the caller's value untouched.
        ParameterValue copy(newValue);
        SetValueInternal(copy, changeType);
    }
    void SetValueByRelativeSteps(int, bool, ChangeType) override {}
    void SuggestValue(const ParameterValue&) override {}
    bool IsValueEditable() const override { return true; }
    bool UndoableReadFromBuffer(const std::string&) override { return false; }
    bool UndoableRecallDefaultSettings() override { return false; }
    void CollectModulationTargets(std::vector<boost::intrusive_ptr<Object>>&) override {}
    std::string ConvertValueToText(const ParameterValue& v) const override
    {
        return GetParameterDescriptor()->ConvertValueToText(v);
    }
    Orvane::UndoManagerBase* GetUndoManager() const override { return &Orvane::UndoManager::defaultInstance; }
    void SetValueInternal(ParameterValue& newValue, ChangeType changeType) override
    {
        // May alter newValue through the parent's HandleChildValueAboutToChange, so it has to run
        // before the value is stored.
        PreSetValue(newValue);
        SetParameterValueInternal(newValue);
        // Runs last, so whoever is told of the change reads the new value from GetValue.
        PostSetValue(changeType);
    }
    void SetParameterValueInternal(const ParameterValue& newValue) override { value = newValue; }
    void HandleChildValueAboutToChange(Object* child, ParameterValue& newValue) override
    {
        hookLog.push_back(std::string("child value about to change ") + child->GetName());
        // Calling an empty std::function would throw, hence the test. The action changes the very
        // value the child is about to store.
        if(adjustChildValue)
            adjustChildValue(newValue);
    }
    void HandleChildValueChanged(Object* child, ChangeType changeType) override
    {
        hookLog.push_back(std::string("child value changed ") + child->GetName() + " " +
                          std::to_string(int(changeType)));
    }

    void RemoveListener(Listener* listener) override
    {
        ++removeListenerCalls;
        Object::RemoveListener(listener);
    }

    Context& context;
    std::string name;
    std::vector<Object*> children;
    const Orvane::ParameterDescriptor* descriptor;
    ParameterValue value;
    Poco::UUID databaseUuid;
    bool storable = false;
    bool countsReferences = false;
    bool deleteWhenUnreferenced = false;
    int references = 0;
    int removeListenerCalls = 0;
    // Grows in call order. Building a tree already fills it, so tests clear it before the step
    // they check.
    std::vector<std::string> hookLog;
    std::function<void(ParameterValue&)> adjustChildValue;
};

/** Records every callback as one line ("<label> <callback> <object> <arguments>") into a shared log and runs an
    optional action after recording. */
class RecordingListener : public Object::Listener
{
public:
    // Several listeners can share one log, which then shows their true call order, told apart by
    // label. The log must outlive the listener.
    RecordingListener(std::string listenerLabel, std::vector<std::string>& sharedLog)
        : label(std::move(listenerLabel)), log(sharedLog)
    {
    }

    std::function<void(Object*)> onCall; // runs after every callback, with the notifying object

    void ObjectDeleted(Object* o) override { Record("ObjectDeleted", o, ""); }
    void ObjectEnablementChanged(Object* o) override { Record("ObjectEnablementChanged", o, ""); }
    void ObjectRenamed(Object* o) override { Record("ObjectRenamed", o, ""); }
    void ObjectValueAboutToChange(Object* o) override { Record("ObjectValueAboutToChange", o, ""); }
    void ObjectValueChanged(Object* o, Object::ChangeType t) override
    {
        Record("ObjectValueChanged", o, std::to_string(int(t)));
    }
    void ObjectValueDescriptorReassigned(Object* o) override { Record("ObjectValueDescriptorReassigned", o, ""); }
    void ObjectInfoChanged(Object* o) override { Record("ObjectInfoChanged", o, ""); }
    void ObjectDatabaseIdChanged(Object* o) override { Record("ObjectDatabaseIdChanged", o, ""); }
    void ObjectRecallStarted(Object* o) override { Record("ObjectRecallStarted", o, ""); }
    void ObjectRecallCompleted(Object* o) override { Record("ObjectRecallCompleted", o, ""); }
    void ChildAboutToChange(Object* o, int index, Object* child) override
    {
        Record("ChildAboutToChange", o, std::to_string(index) + " " + NameOf(child));
    }
    void ChildChanged(Object* o, int index, Object* child) override
    {
        Record("ChildChanged", o, std::to_string(index) + " " + NameOf(child));
    }
    void ChildAdded(Object* o, int first, int count) override
    {
        Record("ChildAdded", o, std::to_string(first) + " " + std::to_string(count));
    }
    void ChildRemoved(Object* o, int first, int count) override
    {
        Record("ChildRemoved", o, std::to_string(first) + " " + std::to_string(count));
    }
    void ChildRearranged(Object* o, const std::vector<int>& order) override
    {
        // The indexes are joined without a separator: the order 2, 0, 1 becomes "201".
        std::string text;
        for(int i : order)
            text += std::to_string(i);
        Record("ChildRearranged", o, text);
    }

private:
    static std::string NameOf(Object* o) { return o != nullptr ? o->GetName() : "null"; }

    void Record(const char* callback, Object* o, const std::string& arguments)
    {
        std::string line = label + " " + callback + " " + NameOf(o);
        if(!arguments.empty())
            line += " " + arguments;
        // The line is stored before the action runs, so callbacks triggered by the action appear
        // after the one that caused them.
        log.push_back(line);
        if(onCall)
            onCall(o);
    }

    std::string label;
    std::vector<std::string>& log;
};
} // namespace ObjectTest
