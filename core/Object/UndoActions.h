#pragma once
#include "Object/UndoableAction.h"
#include "Parameter/ParameterValue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane
{
class Context;
class Object;
class ServerObject;

/** The undoable edits of the instrument-side object tree. No action keeps a pointer to an object: each keeps the
    full path of its object and the object's context and looks the object up again every time it runs, so an action
    whose object is gone fails. Edits are applied with the change type UndoAction; stored states are taken while the
    context's sub-rate queue is drained and held off, edits are made with the object's sub-rate processing paused.

    Called on the thread that drives the undo manager. */

/** Sets a value; undo sets the value from before. Successive changes of one object merge. */
class ValueChangeAction : public UndoableAction
{
public:
    ValueChangeAction(ServerObject* target, const ParameterValue& newValue);
    // The merge of two changes of one object: first's context, path and old value, second's new value.
    ValueChangeAction(const ValueChangeAction& first, const ValueChangeAction& second);

    bool Perform() override;
    bool Undo() override;
    UndoableAction* CreateCoalescedAction(UndoableAction* next) override;

    const std::string& GetTargetPath() const { return targetPath; }

protected:
    bool SetTargetValue(const ParameterValue& value);

    Context* context;
    std::string targetPath;
    ParameterValue oldValue;
    ParameterValue newValue;
};

/** Changes the type parameter of a dynamically typed object, which then replaces its "Object" child. The typed
    object's state (or its nearest storable ancestor's) is saved before each perform and read back by undo. */
class TypeChangeAction : public ValueChangeAction
{
public:
    TypeChangeAction(ServerObject* typeParameter, ServerObject* typedObject, const ParameterValue& newType);

    bool Perform() override;
    bool Undo() override;
    UndoableAction* CreateCoalescedAction(UndoableAction* next) override;

    Object* GetTargetObject() const;

private:
    TypeChangeAction(const TypeChangeAction& first, const TypeChangeAction& second);

    std::string typedObjectPath;
    std::string savedStatePath;
    std::string savedState;
};

/** Creates children; undo deletes them by the name of the first one created. */
class ChildCreateAction : public UndoableAction
{
public:
    ChildCreateAction(ServerObject* parent, int index, int count);

    bool Perform() override;
    bool Undo() override;
    // A single created child that a recall of it follows becomes one action that creates the child and reads the
    // recall's state into it.
    UndoableAction* CreateCoalescedAction(UndoableAction* next) override;

private:
    ChildCreateAction(const ChildCreateAction& created, const std::string* buffer);

    Context* context;
    std::string parentPath;
    int index;
    int count;
    std::string createdName;
    std::string bufferToRead; // empty: created children recall their default settings
};

/** Deletes children after saving their states (or, when that fails, their nearest storable ancestor's whole
    state); undo recreates them from the saved states. */
class ChildDeleteAction : public UndoableAction
{
public:
    ChildDeleteAction(ServerObject* parent, int index, int count);

    bool Perform() override;
    bool Undo() override;

    Object* GetParentObject() const;

private:
    bool SaveStates(Object& parent);

    Context* context;
    std::string parentPath;
    int index;
    int count;
    std::string ancestorPath;
    std::vector<std::string> savedStates;
};

/** An edit that overwrites an object's whole state; undo reads back the state saved before the first perform,
    which the action keeps for its whole life. */
class RecallActionBase : public UndoableAction
{
public:
    RecallActionBase(ServerObject* target);

    bool Perform() override;
    bool Undo() override;

    virtual std::string* GetBufferToRead(); // the state that the recall reads, when it reads one; null here
    virtual bool DoPerform(ServerObject* target) = 0;

    const std::string& GetTargetPath() const { return targetPath; }

private:
    Context* context;
    std::string targetPath;
    std::string savedState;
    bool recallSucceeded = false;
};

class ReadFromBufferAction : public RecallActionBase
{
public:
    ReadFromBufferAction(ServerObject* target, const std::string& buffer);
    std::string* GetBufferToRead() override;
    bool DoPerform(ServerObject* target) override;

private:
    std::string buffer;
};

class RecallDefaultSettingsAction : public RecallActionBase
{
public:
    explicit RecallDefaultSettingsAction(ServerObject* target);
    bool DoPerform(ServerObject* target) override;
};

class CopyFromDatabaseAction : public RecallActionBase
{
public:
    CopyFromDatabaseAction(ServerObject* target, int64_t rowId);
    bool DoPerform(ServerObject* target) override;

private:
    int64_t rowId;
};
} // namespace Orvane
