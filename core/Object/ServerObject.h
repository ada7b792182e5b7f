#pragma once
#include "Engine/ParameterSmoother.h"
#include "Object/Object.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Orvane
{
class Context;
class ModulationContext;
class ModulationSourceData;
class ParameterBase;
class ParameterDescriptor;
class Performance;
class ProgramPatchBase;
class UndoableAction;

/** The instrument-side node of the object tree: every engine object, parameter and container derives from it. It
    keeps its name as a static string and a vector of its children that is never edited in place: a structural
    change builds a new vector and installs it with one pointer store, inside a sub-rate transaction when the engine
    must pause for it, so the sub-rate thread never sees a half-built list or a deleted child. Each object registers
    in CurrentObjectMap, which gives it its id, and leaves it when destroyed.

    Threads: structure, values and names change on control threads; the sub-rate thread may read the child vector
    and values at any time, and the context's parameter smoother writes interim values of gliding objects there.
    The notification bookkeeping is the context's (GetContext()), else process-wide. */
class ServerObject : public Object
{
public:
    // The name is not copied: it must outlive the object.
    explicit ServerObject(const char* name);
    ~ServerObject() override;

    // Identity.
    bool IsInitialized() const override;
    void SetNameInternal(const char* name) override;
    const char* GetName() const override;
    std::string GetFullPath() const override;
    std::string GetHumanReadableRelativeLocation(const Object* ancestor) const override;
    const int32_t* GetAssociatedDatabaseTypes() const override;
    Poco::UUID GetDatabaseUuid() const override;
    int64_t WriteToDatabase(int64_t rowId, const Poco::UUID* newUuid) override;
    bool CopyFromDatabase(int64_t rowId, ChangeType changeType) override;

    // Defaults, kept by the defaults store under the storage type name.
    bool HasDefaultSettings() const override;
    // Writes the object as the "User" defaults file of its type and, once written, reloads the store's entry from
    // it; false for an object that is not storable or a failed write (the old file stays).
    bool WriteAsDefaults() const override;
    bool RecallDefaultSettings() override; // DoRecallDefaultSettings()

    // Children.
    using Object::GetIndexOfChildObject;
    using Object::GetMutableChildObject;
    int GetNumChildObjects() const override;
    Object* GetMutableChildObject(int index) const override;
    bool HasDynamicChildren() const override;
    const char* GetChildStorageTypeName() const override;
    bool CanCreateType(const std::string& storageTypeName) const override;
    // Creates count children at index (appended for an index below 0 or past the end); the number created.
    int CreateChildObjectsAt(int index, int count, ChangeType changeType) override;
    // Deletes the children from index on, at most count of them; false for an invalid range.
    bool DeleteChildObjects(int index, int count, ChangeType changeType) override;
    // order[i] is the new position of the child at position i; nothing unless order is a permutation of the
    // children's positions.
    void RearrangeChildObjects(const std::vector<int>& order, ChangeType changeType) override;

    // Value: the base has none.
    const ParameterDescriptor* GetParameterDescriptor() const override;
    bool HasValue() const override;
    ParameterValue GetValue() const override;
    void SetValue(const ParameterValue& value, ChangeType changeType) override;
    void SetValueByRelativeSteps(int steps, bool coarse, ChangeType changeType) override;
    // Clips and checks the value and hands a change to DoSuggestValue and the parent; sets nothing.
    void SuggestValue(const ParameterValue& value) override;
    bool IsValueEditable() const override;
    bool UndoableReadFromBuffer(const std::string& buffer) override;
    bool UndoableRecallDefaultSettings() override;
    void CollectModulationTargets(std::vector<boost::intrusive_ptr<Object>>& targets) override;
    std::string ConvertValueToText(const ParameterValue& value) const override;
    // The parent's; the default undo manager (no undo) at the root.
    UndoManagerBase* GetUndoManager() const override;
    void SetValueInternal(ParameterValue& value, ChangeType changeType) override;
    void SetParameterValueInternal(const ParameterValue& value) override;
    Object* GetChildObjectUnchecked(int index) const override;
    void DoRemoveChildObject(int index, int count, bool deleteObjects) override;

    // Bookkeeping: the context's, else the process-wide statics.
    void AdjustNumActiveNotifications(int delta) override;
    int GetNumActiveNotifications() const override;
    Listener* GetGlobalListener() const override;
    std::mutex& GetListenersMutex() const override;
    std::set<Object*>& GetObjectsWaitingForListenerCleanup() const override;

    // Operations of server objects. Those that walk to the parent answer the root's default at the root; roots
    // of an engine override them.
    virtual Context* GetContext() const; // the parent's; null at the root
    virtual void TransferParameterValuesWithModulations(const Object* source);
    virtual void ActivateNewlyAddedChild(int index);        // nothing
    virtual int DoCreateChildObjects(int index, int count); // 0
    // The control position (0 ... 1) of a child's value with its modulations in the lane, as the child's integer
    // descriptor computes it; without an integer descriptor or a modulatable integer child, the position of the
    // child's plain value.
    virtual float GetChildValueWithModulationsAsControlPosition(const Object* child, const ModulationSourceData* data,
                                                                int lane) const;
    virtual void DoSuggestValue(const ParameterValue& value);                     // nothing
    virtual void HandleChildValueSuggested(Object* child, ParameterValue& value); // nothing
    virtual bool IsSynthesisParameter() const;                                    // false
    // The program patch above the object: the parent's; null at the root.
    virtual ProgramPatchBase* FindParentPatch() const;
    // The performance above the object: the parent's; null at the root. A performance answers itself.
    virtual Performance* FindParentPerformance();
    virtual const Performance* FindParentPerformance() const;
    virtual void UpdateShouldManagePcmReferenceCounts();
    // At the root the task runs at once in the calling thread.
    virtual void PauseSubrateWhileRunningTask(const std::function<void()>& task);
    virtual bool IsSounding() const;                          // false at the root
    virtual bool CanPerformEditWithoutPausingSubrate() const; // true at the root
    virtual void HandleChildSubratePauseCountChange(int delta);
    // The modulation context in which this object's modulations find their sources: the parent's; null at the root.
    virtual ModulationContext* GetModulationContext() const;
    // The undo actions of user edits; each is handed to the undo manager, which owns it from then on.
    virtual UndoableAction* CreateValueChangeAction(const ParameterValue& newValue);
    virtual UndoableAction* CreateChildCreateAction(int index, int count);
    virtual UndoableAction* CreateChildDeleteAction(int index, int count);
    virtual UndoableAction* CreateReadFromBufferAction(const std::string& buffer);
    virtual UndoableAction* CreateRecallDefaultSettingsAction();

    void SetEnabled(bool isEnabled);
    enum Enablement : int
    {
        Disabled = 0,
        Enabled = 1,
    };
    // Appends an initialized parameter (a member of this object) as a child.
    void RegisterParameter(ParameterBase& parameter);
    // Initializes the parameter with its static name, descriptor (null: the dummy one), initial value and
    // enablement, then appends it as a child.
    void RegisterParameter(ParameterBase& parameter, const char* name, const ParameterDescriptor* descriptor,
                           const ParameterValue& initial, Enablement enablement);
    // Makes this object the parent of the children and inserts them at index (appended for an index below 0 or
    // not below the count). Always true.
    bool AddChildObjects(Object** children, int count, int index);
    // Installs the vector (owned by this object from now on); the caller frees the old one afterwards.
    void ReplaceChildList(std::vector<Object*>* newChildren);
    // True for a valid change: the descriptor clips the value and accepts it, and it differs from the current one;
    // then value holds the clipped value.
    bool ClampAndCheckNewValue(ParameterValue& value) const;
    // Queues SetValue(value, changeType) on the context's edit queue and returns at once; nothing for an equal
    // value or without a context.
    void SetValueAsEditTransaction(const ParameterValue& value, ChangeType changeType);

    // For the parameter smoother, on the sub-rate thread: stores an interim value without notifying anybody.
    void SetInterimValueFromSmoother(int value);
    // Run by the edit consumer when a glide has reached its target: the notifications of a stored value.
    void NotifySmootherReachedTargetValue(ChangeType changeType);
    // Stops the glides of the objects below this one (not its own), as a sub-rate transaction that the caller
    // waits for; with sendFinalValues they jump to their targets and notify. Nothing without a context or an
    // engine, while one of the engine's stop flags is set, or while no glide runs.
    void CancelSmoothersForDescendants(Context* context, bool sendFinalValues) const;
    // The "User" or "Factory" defaults of the storage type read into the object; false when the object is not
    // storable, the store has no entry for the type or the read fails.
    bool DoRecallDefaultSettings();

    // The bookkeeping of objects without a context.
    static std::mutex sGlobalObjectListenersMutex;
    static int sGlobalumActiveNotifications;
    static std::set<Object*> sGlobalObjectsWaitingForListenerCleanup;

protected:
    // Runs `function` as a sub-rate transaction of the context and waits for it; in the caller without a context
    // or when the caller already runs the context's sub-rate side.
    void RunSubrateTransaction(const std::function<void()>& function) const;
    // Takes the object out of the context's parameter smoother (its slot and its request entry, waiting for the
    // sub-rate side), then out of the registry (waiting for an edit of it that the consumer runs), so that neither
    // a tick nor a queued edit reaches it any more; nothing once done. The destructor calls it; a subclass whose
    // members or overrides those reach (the value the smoother writes, above all) calls it first in its own
    // destructor, before anything of it is taken down.
    void PrepareForDestruction();
    // The child vector as the sub-rate side reads it; may be null.
    const std::vector<Object*>* GetChildList() const { return children.load(std::memory_order_acquire); }

private:
    friend class ParameterSmoother; // takes objectMutex (try-lock only) and pendingRequest

    ServerObject* GetServerParent() const;
    void DirectSetValue(ParameterValue& value, ChangeType changeType);
    void ReleaseFromSmoother();

    std::mutex objectMutex;
    ParameterSmoother::Request* pendingRequest = nullptr; // guarded by objectMutex
    std::atomic<bool> leavingSmoother{false};             // set once by PrepareForDestruction
    const char* name;
    std::atomic<std::vector<Object*>*> children{nullptr};
};
} // namespace Orvane
