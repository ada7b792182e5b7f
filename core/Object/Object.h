#pragma once
#include "Parameter/ParameterValue.h"
#include "Storage/StorableObjectBase.h"

#include <Poco/UUID.h>
#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Orvane
{
class Object;
class ParameterDescriptor;
class UndoManagerBase;

// boost::intrusive_ptr<Object> counts through the object's virtual reference pair: objects owned by their parent
// ignore it, proxies count and free themselves.
void intrusive_ptr_add_ref(Object* object);
void intrusive_ptr_release(Object* object);

/** The common base of every node of the object tree, instrument-side objects and client-side proxies alike: a
    name, a 64-bit id, a parent, children, optionally a value governed by a ParameterDescriptor, and listeners that
    hear of every change.

    The base owns neither the children nor the name: subclasses keep them, and the base reaches children only
    through the virtual interface. Nor does it keep its notification bookkeeping: the listener mutex, the count of
    running notifications, the set of objects whose listener lists await clean-up and the global listener come
    from the subclass, so that all objects of one engine context (or all proxies) share them.

    Threads: listeners may be added, removed and notified from any thread; the listener lists are guarded by
    GetListenersMutex(), which is released around every listener call, so a listener may add or remove listeners
    and start nested notifications. Listeners run on the thread that made the change. Everything else follows the
    subclass's rules.

    Every subclass destructor must call HandleObjectDestruction() while the object is still whole. A subclass that
    overrides one GetMutableChildObject or GetIndexOfChildObject overload should bring the other into scope. */
class Object : public StorableObjectBase
{
public:
    /** The kind of a value or child change. Other values than these three count as Internal. */
    enum ChangeType : int32_t
    {
        UserEdit = 0,   // an edit by the user, performed through the undo manager where undo applies
        UndoAction = 1, // the edit an undo action carries out; the only kind that may be smoothed
        Internal = 2,   // recalls and programmatic updates, past undo and smoothing
    };

    /** Hears of the changes of the objects it is added to. Every callback does nothing by default. Called on the
        thread that made the change, with no lock of the object held. A callback must not destroy the object whose
        notification is running. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void ObjectDeleted(Object* object);
        virtual void ObjectEnablementChanged(Object* object);
        virtual void ObjectRenamed(Object* object);
        virtual void ObjectValueAboutToChange(Object* object);
        virtual void ObjectValueChanged(Object* object, ChangeType changeType);
        virtual void ObjectValueDescriptorReassigned(Object* object);
        virtual void ObjectInfoChanged(Object* object);
        virtual void ObjectDatabaseIdChanged(Object* object);
        virtual void ObjectRecallStarted(Object* object);
        virtual void ObjectRecallCompleted(Object* object);
        virtual void ChildAboutToChange(Object* parent, int index, Object* child);
        virtual void ChildChanged(Object* parent, int index, Object* child);
        virtual void ChildAdded(Object* parent, int firstIndex, int count);
        virtual void ChildRemoved(Object* parent, int firstIndex, int count);
        /** order[i] is the new position of the child that was at position i. */
        virtual void ChildRearranged(Object* parent, const std::vector<int>& order);
    };

    Object();
    /** Frees the listener list; notifies nobody (see HandleObjectDestruction). */
    ~Object() override;

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Identity and place in the tree.

    virtual bool IsInitialized() const = 0;
    virtual uint64_t GetObjectID() const;
    virtual void SetNameInternal(const char* name) = 0; // stores the name; SetName notifies
    virtual const char* GetName() const = 0;
    /** The names of the ancestors below the root and the object's own, each after a "|". */
    virtual std::string GetFullPath() const = 0;
    virtual std::string GetHumanReadableRelativeLocation(const Object* ancestor) const = 0;
    virtual Object* GetParentObject() const;

    // Sound-database identity.

    /** The sound-database types the object is associated with, a list ending with 0; null for none. */
    virtual const int32_t* GetAssociatedDatabaseTypes() const = 0;
    virtual Poco::UUID GetDatabaseUuid() const = 0;
    virtual int64_t GetDatabaseRowId() const;               // 0
    virtual Poco::UUID GetCopiedFromDatabaseUuid() const;   // the null UUID
    virtual int64_t GetCopiedFromDatabaseRowId() const;     // 0
    virtual void SetCopiedFromUuid(const Poco::UUID& uuid); // nothing
    /** Writes the object as a sound-database record; the object's row id after the write, 0 on failure. */
    virtual int64_t WriteToDatabase(int64_t rowId, const Poco::UUID* newUuid) = 0;
    virtual bool CopyFromDatabase(int64_t rowId, ChangeType changeType) = 0;
    virtual boost::intrusive_ptr<Object> ResolveAlias(); // the object itself

    // Children. Lookups report absence by null or -1 and never throw.

    virtual int GetNumChildObjects() const = 0;
    virtual Object* GetMutableChildObject(int index) const = 0; // null outside 0 ... count - 1
    /** The first child whose name equals name byte for byte; null for none or a null name. */
    virtual Object* GetMutableChildObject(const char* name) const;
    /** The object reached by walking path from this object: path is split at every "|" (empty pieces dropped),
        ".." moves to the parent, any other piece to the child of that name. An empty path or "|" gives this
        object; a step that finds nothing, or a null path, gives null. Names are not escaped. */
    virtual Object* GetMutableChildObjectByPath(const char* path) const;
    virtual int GetIndexOfChildObject(const Object* child) const;
    virtual int GetIndexOfChildObject(const char* name) const;
    virtual bool HasDynamicChildren() const = 0;
    virtual bool CanCreateChild() const; // false
    virtual const char* GetChildStorageTypeName() const = 0;
    virtual bool CanCreateType(const std::string& storageTypeName) const = 0;
    virtual int CreateChildObjectsAt(int index, int count, ChangeType changeType) = 0;
    virtual bool DeleteChildObjects(int index, int count, ChangeType changeType) = 0;
    virtual void RearrangeChildObjects(const std::vector<int>& order, ChangeType changeType) = 0;

    // Reference counting for boost::intrusive_ptr; the base counts nothing.

    virtual void AddObjectReference();
    virtual void ReleaseObjectReference();
    virtual int GetObjectReferenceCount() const; // 0

    // The value.

    virtual const ParameterDescriptor* GetParameterDescriptor() const = 0;
    virtual bool HasValue() const = 0;
    virtual ParameterValue GetValue() const = 0;
    virtual void SetValue(const ParameterValue& value, ChangeType changeType) = 0;
    virtual void SetValueByRelativeSteps(int steps, bool coarse, ChangeType changeType) = 0;
    virtual void SuggestValue(const ParameterValue& value) = 0;
    virtual bool IsValueEditable() const = 0;
    virtual bool UndoableReadFromBuffer(const std::string& buffer) = 0;
    virtual bool UndoableRecallDefaultSettings() = 0;
    virtual void CollectModulationTargets(std::vector<boost::intrusive_ptr<Object>>& targets) = 0;
    virtual std::string ConvertValueToText(const ParameterValue& value) const = 0;

    // Listeners.

    /** Adds the listener unless it is listed already; null is ignored. A listener added during a notification
        hears the next one, not the running one. */
    virtual void AddListener(Listener* listener);
    /** Removes the listener; nothing when it is not listed. A listener removed during a notification is not
        called again, not even by the running one. */
    virtual void RemoveListener(Listener* listener);

    virtual UndoManagerBase* GetUndoManager() const = 0;

    // Hooks for subclasses.

    /** Stores the value and notifies: PreSetValue, store, PostSetValue. The value may be changed on the way. */
    virtual void SetValueInternal(ParameterValue& value, ChangeType changeType) = 0;
    /** Called on the parent before a child's value is stored; it may change the value. */
    virtual void HandleChildValueAboutToChange(Object* child, ParameterValue& newValue);
    virtual void HandleChildValueChanged(Object* child, ChangeType changeType);
    virtual void HandleChildAdded(int index, int count);
    virtual void HandleChildAboutToBeRemoved(int index, int count);
    virtual void HandleChildRemoved(int index, int count);
    virtual void HandleChildRearranged(const std::vector<int>& order);
    /** Stores the value without notifying anybody. */
    virtual void SetParameterValueInternal(const ParameterValue& value) = 0;
    /** The child at an index the caller has checked. */
    virtual Object* GetChildObjectUnchecked(int index) const = 0;
    /** Removes at most the children that exist from index on; deletes them when asked. */
    virtual void DoRemoveChildObject(int index, int count, bool deleteObjects) = 0;

    // The notification bookkeeping shared by every object of one engine context or of one client. The count and
    // the clean-up set are only used with the mutex of GetListenersMutex() held.

    virtual void AdjustNumActiveNotifications(int delta) = 0;
    virtual int GetNumActiveNotifications() const = 0;
    virtual Listener* GetGlobalListener() const = 0; // may be null
    virtual std::mutex& GetListenersMutex() const = 0;
    virtual std::set<Object*>& GetObjectsWaitingForListenerCleanup() const = 0;

    // Non-virtual operations.

    /** Stores a different name and notifies ObjectRenamed; an equal name does nothing. */
    void SetName(const char* name);
    bool IsEnabled() const { return enabled; }
    /** Whether the global listener of the bookkeeping also hears this object (off by default). */
    bool NotifiesGlobalListener() const { return notifiesGlobalListener; }
    void SetNotifiesGlobalListener(bool shouldNotify) { notifiesGlobalListener = shouldNotify; }

    /** The object itself or its nearest storable ancestor; null when there is none. */
    Object* FindStorableAncestor();
    /** True when ancestor is the parent, grandparent and so on; an object is not its own descendant. */
    bool IsDescendantOf(const Object* ancestor) const;
    bool HasValidDatabaseUuid() const;

    /** Removes count children from index on (DoRemoveChildObject removes at most those that exist) between the
        removal hooks and notifies ChildRemoved with the count as given. False, changing nothing and notifying
        nobody, when index < 0, count < 1 or index >= the number of children. */
    bool RemoveChildObject(int index, int count, bool deleteObjects = false);

    // Value operations through the descriptor.

    ParameterValue GetMinValue() const;
    ParameterValue GetMaxValue() const;
    bool IsValidValue(const ParameterValue& value) const;
    bool CanModulateValue() const;
    ParameterValue GetValueForStorage() const;
    /** Converts from storage through the descriptor and sets the value as an Internal change. */
    void SetValueFromStorage(const ParameterValue& value);
    /** The value's text and the descriptor's unit: "%" directly after the text, another unit after a blank. */
    std::string ConvertValueToTextWithUnit(const ParameterValue& value) const;
    std::string ValueToString(bool withUnit) const;

    /** The parent's HandleChildValueAboutToChange (which may change value), then ObjectValueAboutToChange. */
    void PreSetValue(ParameterValue& value);
    /** The parent's HandleChildValueChanged, then ObjectValueChanged. */
    void PostSetValue(ChangeType changeType);

    // Notifications. Each calls the listeners listed when it starts, in order, then the global listener when
    // this object notifies it.

    void RemoveAllListeners();
    /** Notifies ObjectDeleted, removes every listener and takes the object out of the clean-up set. */
    void HandleObjectDestruction();
    void NotifyObjectDeleted(); // ends with RemoveAllListeners()
    void NotifyObjectEnablementChanged();
    void NotifyObjectRenamed();
    void NotifyObjectValueAboutToChange();
    void NotifyObjectValueChanged(ChangeType changeType);
    void NotifyObjectValueDescriptorReassigned();
    void NotifyObjectInfoChanged();
    void NotifyObjectDatabaseIdChanged();
    void NotifyObjectRecallStarted();
    void NotifyObjectRecallCompleted();
    void NotifyChildAboutToChange(int index, Object* child);
    void NotifyChildChanged(int index, Object* child);
    void NotifyChildAdded(int firstIndex, int count);
    void NotifyChildRemoved(int firstIndex, int count);
    void NotifyChildRearranged(const std::vector<int>& order);

    // The readable location of an object.

    /** True for the names "Object" and "Filter Matrix", which a readable location leaves out. */
    static bool ShouldIgnoreForHumanReadableLocation(const char* name);
    static const std::string& GetSeparatorForHumanReadableLocation(); // ": "

protected:
    void SetObjectID(uint64_t newId) { id = newId; }
    /** Stores the flag only; whoever changes it notifies. */
    void SetEnabledFlag(bool isEnabled) { enabled = isEnabled; }
    /** For a parent that adds (parent = itself) or removes (null) a child. */
    static void SetParentOfChild(Object& child, Object* parent) { child.parent = parent; }

private:
    /** Runs one notification: call(listener) for each listener listed at the start and not removed before its
        turn, then for the global listener. */
    template <class Call>
    void Notify(const Call& call);
    void EndNotification(); // listener mutex held

    std::atomic<bool> notifiesGlobalListener{false};
    std::atomic<bool> enabled{true};
    Object* parent = nullptr;
    uint64_t id = 0;
    // Guarded by GetListenersMutex(); created by the first AddListener. Entries are null only while a
    // notification of the same bookkeeping runs.
    std::unique_ptr<std::vector<Listener*>> listeners;
};
} // namespace Orvane
