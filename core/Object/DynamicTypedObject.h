#pragma once
#include "Object/ServerObject.h"
#include "Object/SubratePauser.h"
#include "Parameter/ModulatableIntParameterBase.h"

#include <atomic>
#include <functional>

namespace Orvane
{
class ParameterDescriptor;
class UndoableAction;

/** What every type-switchable slot shares, whatever its inner kind: the "Type" parameter, the one inner object
    (the child "Object"), its replacement when "Type" changes, and the pause of the slot's sub-rate processing. The
    typed template DynamicTypedObject below is the class that slots derive from.

    Every replacement of the inner object, of any change kind, runs inside one pause period of the slot: a direct
    or recalled change of "Type" stores the type and replaces the object inside the same period, and a user edit
    runs as the undo action, which pauses the slot around the whole edit. So the sub-rate thread never sees a type
    without its object, nor an object being deleted.

    Threads: construction, type changes, renames and recalls on the editing thread; the sub-rate thread may read
    the inner object and the type between pause periods. */
class DynamicTypedObjectBase : public ServerObject
{
public:
    /** The "Type" child: an int parameter whose user edits become the slot's type-change undo action, and whose
        direct changes are stored with the slot paused. */
    class DynamicObjectTypeParameter : public IntParameter
    {
    public:
        explicit DynamicObjectTypeParameter(DynamicTypedObjectBase& slot);
        ~DynamicObjectTypeParameter() override;

        UndoableAction* CreateValueChangeAction(const ParameterValue& newValue) override;
        void SetValueInternal(ParameterValue& value, ChangeType changeType) override;

    private:
        DynamicTypedObjectBase& slot;
    };

    explicit DynamicTypedObjectBase(const char* name);
    ~DynamicTypedObjectBase() override; // deletes the inner object

    /** Builds the object of the type and makes it the child "Object" in place of the current one (or as the last
        child the first time). A replacement runs with the slot paused; the old object goes only after the new one
        is installed and announced. */
    void CreateOrReplaceDynamicObject(int type);

    /** When true the new inner object takes the old one's parameter values and modulations. False here. */
    virtual bool ShouldTransferValuesOnTypeChange() const;

    // "Type" changed: the inner object is replaced.
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;
    void PauseSubrateWhileRunningTask(const std::function<void()>& task) override; // through the slot's pauser
    // True while a pause period of the slot lasts; else the parent's answer (true without a parent).
    bool CanPerformEditWithoutPausingSubrate() const override;

    ServerObject* GetDynamicServerObject() const { return mObject.load(std::memory_order_acquire); }
    int GetDynamicObjectTypeValue() const { return mType.GetRawValue(); }
    int32_t GetSubratePauseCount() const { return mSubratePauser.GetPauseCount(); }

protected:
    /** Registers "Type" with the descriptor and the type as its value. */
    void RegisterTypeParameter(const ParameterDescriptor* descriptor, int type);

    DynamicObjectTypeParameter mType;

private:
    // The typed template's operations, reached from here without knowing the inner class.
    virtual ServerObject* CreateObjectOfTypeValue(int type) = 0;
    virtual void AboutToDeleteOldServerObject(ServerObject* old) = 0;
    virtual void NewServerObjectOnTypeChange(ServerObject* created) = 0;
    virtual UndoableAction* CreateTypeChangeAction(ServerObject* typeParameter, const ParameterValue& newType) = 0;

    void InstallFirstObject(ServerObject* created);
    void ReplaceObject(ServerObject* created);

    std::atomic<ServerObject*> mObject{nullptr}; // owned; null only before the type is initialized
    SubratePauser<DynamicTypedObjectBase> mSubratePauser{*this};
};

/** A type-switchable slot: a server object whose behaviour lives in one inner object of class ObjectBase (a server
    object class), chosen by "Type" (values of TypeT, an int or an enum over int). User edits of "Type" create an
    undo action of class Action, built from the type parameter, the slot and the new type. The concrete slot
    registers its own parameters, then calls InitializeType, and implements CreateObjectOfType.

    Threads: as DynamicTypedObjectBase. */
template <class ObjectBase, class TypeT, class Action>
class DynamicTypedObject : public DynamicTypedObjectBase
{
public:
    using DynamicTypedObjectBase::DynamicTypedObjectBase;

    /** Registers "Type" and builds the first inner object. Called once from the concrete slot's constructor. */
    virtual void InitializeType(const ParameterDescriptor* descriptor, TypeT type)
    {
        RegisterTypeParameter(descriptor, static_cast<int>(type));
        CreateOrReplaceDynamicObject(static_cast<int>(type));
    }

    /** A new inner object of the type, unnamed and without parent; a type outside the slot's table gives its "Off"
        object. */
    virtual ObjectBase* CreateObjectOfType(TypeT type) = 0;
    /** Called when the new object holds the old one's child position, before the old one is deleted. */
    virtual void AboutToDeleteOldObjectOnTypeChange(ObjectBase*) {}
    /** Called one after the other once the new object is the current one. */
    virtual void NewObjectCreatedOnTypeChange(ObjectBase*) {}
    virtual void NewObjectInstalledOnTypeChange(ObjectBase*) {}

    ObjectBase* GetDynamicObject() const { return static_cast<ObjectBase*>(GetDynamicServerObject()); }
    TypeT GetDynamicObjectType() const { return static_cast<TypeT>(GetDynamicObjectTypeValue()); }

private:
    ServerObject* CreateObjectOfTypeValue(int type) final { return CreateObjectOfType(static_cast<TypeT>(type)); }
    void AboutToDeleteOldServerObject(ServerObject* old) final
    {
        AboutToDeleteOldObjectOnTypeChange(static_cast<ObjectBase*>(old));
    }
    void NewServerObjectOnTypeChange(ServerObject* created) final
    {
        NewObjectCreatedOnTypeChange(static_cast<ObjectBase*>(created));
        NewObjectInstalledOnTypeChange(static_cast<ObjectBase*>(created));
    }
    UndoableAction* CreateTypeChangeAction(ServerObject* typeParameter, const ParameterValue& newType) final
    {
        return new Action(typeParameter, this, newType);
    }
};
} // namespace Orvane
