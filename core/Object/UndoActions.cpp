/*
 * Applies and takes back edits of the object tree. A plain value change goes straight to SetValue,
 * while edits that create, delete or overwrite objects run as a lambda inside a sub-rate pause and
 * hand their result back through a captured local. Actions that destroy state first write it to a
 * string with SaveActionState, and their Undo reads that string back. CreateCoalescedAction builds
 * one action out of two that have both already run, so the merged action is not performed when it
 * is made, only on a redo.
 */
#include "Object/UndoActions.h"
#include "Engine/SubrateTransactionFifo.h"
#include "Object/Context.h"
#include "Object/ServerObject.h"

namespace Orvane
{
namespace
{
boost::intrusive_ptr<Object> ResolveActionPath(Context* context, const std::string& path)
{
    // A null context gives the same null result as a path that finds nothing, so callers need a
    // single check for both.
    return context != nullptr ? context->FindObjectByFullPath(path) : nullptr;
}

// Runs the edit with the object's sub-rate processing paused; directly for an object that is no server object.
void RunActionEditPaused(Object& object, const std::function<void()>& edit)
{
    if(auto* server = dynamic_cast<ServerObject*>(&object))
        server->PauseSubrateWhileRunningTask(edit);
    else
        edit();
}

// Writes the object's stored state while the context's sub-rate queue is drained and held off.
bool SaveActionState(Context* context, const Object& object, std::string& state)
{
    bool written = false;
    const std::function<void()> save = [&] { written = object.WriteToBuffer(&state); };
    if(context != nullptr)
        context->GetSubrateTransactionFifo()->DrainFifoAndPreventAddingNewTransactionsWhileProcessing(save);
    else
        save();
    return written;
}
} // namespace

ValueChangeAction::ValueChangeAction(ServerObject* target, const ParameterValue& value)
    : context(target->GetContext()), targetPath(target->GetFullPath()), oldValue(target->GetValue()), newValue(value)
{
}

ValueChangeAction::ValueChangeAction(const ValueChangeAction& first, const ValueChangeAction& second)
    : UndoableAction(), context(first.context), targetPath(first.targetPath), oldValue(first.oldValue),
      newValue(second.newValue)
{
}

bool ValueChangeAction::SetTargetValue(const ParameterValue& value)
{
    const boost::intrusive_ptr<Object> target = ResolveActionPath(context, targetPath);
    // An object that is found but holds no value counts as a failure, just like one that is gone.
    if(target == nullptr || !target->HasValue())
        return false;
    target->SetValue(value, Object::UndoAction);
    return true;
}

bool ValueChangeAction::Perform()
{
    return SetTargetValue(newValue);
}

bool ValueChangeAction::Undo()
{
    return SetTargetValue(oldValue);
}

UndoableAction* ValueChangeAction::CreateCoalescedAction(UndoableAction* next)
{
    const auto* change = dynamic_cast<const ValueChangeAction*>(next);
    // The merged action stores a single path, so both changes must have the same one. A change
    // from 1 to 2 followed by one from 2 to 5 becomes a change from 1 to 5, and one undo goes back
    // to 1.
    if(change == nullptr || change->targetPath != targetPath)
        return nullptr;
    return new ValueChangeAction(*this, *change);
}

TypeChangeAction::TypeChangeAction(ServerObject* typeParameter, ServerObject* typedObject, const ParameterValue& type)
    : ValueChangeAction(typeParameter, type), typedObjectPath(typedObject->GetFullPath()),
      savedStatePath(typedObjectPath)
{
}

// The saved state and its path come from the first change, so undoing the merged action goes back
// to before both changes. The second action's state, taken between the two, is dropped.
TypeChangeAction::TypeChangeAction(const TypeChangeAction& first, const TypeChangeAction& second)
    : ValueChangeAction(first, second), typedObjectPath(first.typedObjectPath), savedStatePath(first.savedStatePath),
      savedState(first.savedState)
{
}

Object* TypeChangeAction::GetTargetObject() const
{
    return ResolveActionPath(context, typedObjectPath).get();
}

bool TypeChangeAction::Perform()
{
    bool saved = true;
    // The state is empty before the first perform and again after Undo, which clears it, so a redo
    // saves afresh.
    if(savedState.empty())
    {
        const boost::intrusive_ptr<Object> stateObject = ResolveActionPath(context, savedStatePath);
        if(stateObject == nullptr)
            return false;
        saved = SaveActionState(context, *stateObject, savedState);
        if(!saved)
        {
            // The failed write may have left something in the string, so it is emptied before the
            // ancestor's state goes in. The path is switched together with the state because Undo
            // reads the state into whatever object savedStatePath names; later performs start from
            // the ancestor too.
            savedState.clear();
            if(Object* ancestor = stateObject->FindStorableAncestor())
            {
                savedStatePath = ancestor->GetFullPath();
                saved = SaveActionState(context, *ancestor, savedState);
            }
        }
    }
    const boost::intrusive_ptr<Object> typedObject = ResolveActionPath(context, typedObjectPath);
    if(typedObject == nullptr)
        return false;
    bool changed = false;
    RunActionEditPaused(*typedObject,
                        [&]
                        {
                            // The base class sets the type parameter at targetPath, which is a
                            // different path from typedObjectPath. The "Object" child is fetched
                            // only afterwards, since the type change replaces it and a pointer
                            // taken earlier would refer to the old child.
                            changed = ValueChangeAction::Perform();
                            if(changed)
                                if(Object* typedChild = typedObject->GetMutableChildObject("Object"))
                                    typedChild->RecallDefaultSettings();
                        });
    // The type is changed even when no state could be saved. The result is then false, which tells
    // the caller that the action cannot be undone.
    return saved && changed;
}

// Overrides the base undo completely: oldValue is not set here, because the whole saved state is
// read back instead.
bool TypeChangeAction::Undo()
{
    const boost::intrusive_ptr<Object> stateObject = ResolveActionPath(context, savedStatePath);
    if(stateObject == nullptr)
        return false;
    bool read = false;
    RunActionEditPaused(*stateObject, [&] { read = stateObject->ReadFromBuffer(savedState); });
    // Emptied whether or not the read worked, so that the next Perform takes a new state instead
    // of keeping this one.
    savedState.clear();
    return read;
}

UndoableAction* TypeChangeAction::CreateCoalescedAction(UndoableAction* next)
{
    // The next action must itself be a type change, because a plain value change carries no typed
    // object path or saved state to merge.
    const auto* change = dynamic_cast<const TypeChangeAction*>(next);
    if(change == nullptr || change->GetTargetPath() != GetTargetPath())
        return nullptr;
    return new TypeChangeAction(*this, *change);
}

ChildCreateAction::ChildCreateAction(ServerObject* parent, int firstIndex, int numChildren)
    : context(parent->GetContext()), parentPath(parent->GetFullPath()), index(firstIndex), count(numChildren)
{
}

// The count is 1 because CreateCoalescedAction merges only single creations. The recall's buffer
// is copied, since the recall action that owns it is deleted after the merge.
ChildCreateAction::ChildCreateAction(const ChildCreateAction& created, const std::string* buffer)
    : UndoableAction(), context(created.context), parentPath(created.parentPath), index(created.index), count(1),
      createdName(created.createdName), bufferToRead(buffer != nullptr ? *buffer : std::string())
{
}

bool ChildCreateAction::Perform()
{
    const boost::intrusive_ptr<Object> parent = ResolveActionPath(context, parentPath);
    if(parent == nullptr)
        return false;
    bool succeeded = false;
    RunActionEditPaused(*parent,
                        [&]
                        {
                            // The count becomes the number of children really created, and the
                            // loop below and Undo rely on that. If 3 are asked for at index 4 and
                            // 2 are made, the loop visits 4 and 5 and Undo deletes 2.
                            count = parent->CreateChildObjectsAt(index, count, Object::UndoAction);
                            if(count <= 0)
                                return;
                            succeeded = true;
                            for(int i = index; i < index + count; ++i)
                            {
                                Object* child = parent->GetMutableChildObject(i);
                                if(child == nullptr)
                                {
                                    // A missing child is a failure only when there is a state to
                                    // read into it; without one, the creation itself is enough.
                                    if(!bufferToRead.empty())
                                        succeeded = false;
                                    break;
                                }
                                if(bufferToRead.empty())
                                {
                                    // A child that cannot recall its defaults ends the loop but
                                    // leaves the result a success, so the children stay and can be
                                    // undone.
                                    if(!child->RecallDefaultSettings())
                                        break;
                                }
                                else if(!child->ReadFromBuffer(bufferToRead))
                                {
                                    succeeded = false;
                                    break;
                                }
                            }
                            if(succeeded)
                                if(const Object* first = parent->GetMutableChildObject(index))
                                    createdName = first->GetName();
                        });
    return succeeded;
}

bool ChildCreateAction::Undo()
{
    const boost::intrusive_ptr<Object> parent = ResolveActionPath(context, parentPath);
    if(parent == nullptr)
        return false;
    // The name gives the child's present position, which can differ from index if siblings have
    // been added or removed. The deletion covers count children from there on.
    const int createdIndex = parent->GetIndexOfChildObject(createdName.c_str());
    if(createdIndex < 0)
        return false;
    bool deleted = false;
    RunActionEditPaused(*parent,
                        [&] { deleted = parent->DeleteChildObjects(createdIndex, count, Object::UndoAction); });
    return deleted;
}

UndoableAction* ChildCreateAction::CreateCoalescedAction(UndoableAction* next)
{
    auto* recall = dynamic_cast<RecallActionBase*>(next);
    // A child's full path is its parent's path, a bar and its name, so parent "A" and child "B"
    // match a recall of "A|B". With several created children, a recall of one of them could not be
    // expressed by one buffer.
    if(count != 1 || recall == nullptr || recall->GetTargetPath() != parentPath + "|" + createdName)
        return nullptr;
    // Undoing the merged action just deletes the child, so the state that the recall saved is not
    // needed any more.
    return new ChildCreateAction(*this, recall->GetBufferToRead());
}

ChildDeleteAction::ChildDeleteAction(ServerObject* parent, int firstIndex, int numChildren)
    : context(parent->GetContext()), parentPath(parent->GetFullPath()), index(firstIndex), count(numChildren)
{
}

Object* ChildDeleteAction::GetParentObject() const
{
    return ResolveActionPath(context, parentPath).get();
}

// Leaves either one string for each child, in child order, or a single string with the state of
// the ancestor at ancestorPath. Undo reads the strings by position, so the two forms must not be
// mixed.
bool ChildDeleteAction::SaveStates(Object& parent)
{
    bool saved = true;
    for(int i = index; i < index + count; ++i)
    {
        const Object* child = parent.GetMutableChildObject(i);
        savedStates.emplace_back();
        if(child == nullptr || !SaveActionState(context, *child, savedStates.back()))
        {
            saved = false;
            break;
        }
    }
    if(saved)
        return true;
    // Drops the children saved so far, because Undo takes the ancestor's state from the front. If
    // the third of 3 children fails, three entries go and one takes their place.
    savedStates.clear();
    Object* ancestor = parent.FindStorableAncestor();
    if(ancestor == nullptr)
        return false;
    ancestorPath = ancestor->GetFullPath();
    savedStates.emplace_back();
    return SaveActionState(context, *ancestor, savedStates.back());
}

bool ChildDeleteAction::Perform()
{
    // Deleting nothing succeeds without looking up the parent, and Undo answers the same way.
    if(count == 0)
        return true;
    const boost::intrusive_ptr<Object> parent = ResolveActionPath(context, parentPath);
    if(parent == nullptr)
        return false;
    // Saving has to come before the deletion, while the children still exist. States that are
    // already held are kept and not taken again.
    const bool saved = !savedStates.empty() || SaveStates(*parent);
    // The children go even when saving failed.
    bool deleted = false;
    RunActionEditPaused(*parent, [&] { deleted = parent->DeleteChildObjects(index, count, Object::UndoAction); });
    if(saved && deleted)
        return true;
    // With no states left, Undo returns false at once instead of recreating children from an
    // incomplete record.
    savedStates.clear();
    return false;
}

bool ChildDeleteAction::Undo()
{
    if(count == 0)
        return true;
    if(savedStates.empty())
        return false;
    const boost::intrusive_ptr<Object> parent = ResolveActionPath(context, parentPath);
    if(parent == nullptr)
        return false;
    bool restored = false;
    RunActionEditPaused(*parent,
                        [&]
                        {
                            if(!ancestorPath.empty())
                            {
                                const boost::intrusive_ptr<Object> ancestor = ResolveActionPath(context, ancestorPath);
                                restored = ancestor != nullptr && ancestor->ReadFromBuffer(savedStates.front());
                                // Leaves only the lambda; the code after the pause still runs and
                                // returns the result.
                                return;
                            }
                            for(int i = 0; i < count; ++i)
                            {
                                // Children return in ascending order, each behind the one before:
                                // index 2 with count 3 fills 2, 3 and 4. A position past the end
                                // is moved to the end, so index 5 in a parent with 3 children
                                // becomes 3.
                                int position = index + i;
                                if(position < 0 || position > parent->GetNumChildObjects())
                                    position = parent->GetNumChildObjects();
                                if(parent->CreateChildObjectsAt(position, 1, Object::UndoAction) != 1)
                                    return;
                                Object* child = parent->GetMutableChildObject(position);
                                if(child == nullptr || static_cast<size_t>(i) >= savedStates.size() ||
                                   !child->ReadFromBuffer(savedStates[static_cast<size_t>(i)]))
                                    return;
                            }
                            restored = true;
                        });
    // A redo must save the recreated children again, so the used states go. After a failure they
    // are kept.
    if(restored)
        savedStates.clear();
    return restored;
}

RecallActionBase::RecallActionBase(ServerObject* target)
    : context(target->GetContext()), targetPath(target->GetFullPath())
{
}

std::string* RecallActionBase::GetBufferToRead()
{
    return nullptr;
}

bool RecallActionBase::Perform()
{
    const boost::intrusive_ptr<Object> target = ResolveActionPath(context, targetPath);
    auto* server = dynamic_cast<ServerObject*>(target.get());
    if(server == nullptr)
        return false;
    // A redo finds the state from the first perform and does not overwrite it. The recall below
    // runs even if saving failed, but the action then reports failure.
    const bool saved = !savedState.empty() || SaveActionState(context, *server, savedState);
    server->PauseSubrateWhileRunningTask([&] { recallSucceeded = DoPerform(server); });
    return saved && recallSucceeded;
}

bool RecallActionBase::Undo()
{
    const boost::intrusive_ptr<Object> target = ResolveActionPath(context, targetPath);
    if(target == nullptr)
        return false;
    bool read = false;
    RunActionEditPaused(*target, [&] { read = target->ReadFromBuffer(savedState); });
    return read;
}

// Takes its own copy of the state, so a redo does not depend on the caller's string.
ReadFromBufferAction::ReadFromBufferAction(ServerObject* target, const std::string& state)
    : RecallActionBase(target), buffer(state)
{
}

std::string* ReadFromBufferAction::GetBufferToRead()
{
    return &buffer;
}

bool ReadFromBufferAction::DoPerform(ServerObject* target)
{
    return target->ReadFromBuffer(buffer);
}

RecallDefaultSettingsAction::RecallDefaultSettingsAction(ServerObject* target) : RecallActionBase(target) {}

bool RecallDefaultSettingsAction::DoPerform(ServerObject* target)
{
    return target->RecallDefaultSettings();
}

CopyFromDatabaseAction::CopyFromDatabaseAction(ServerObject* target, int64_t row) : RecallActionBase(target), rowId(row)
{
}

// Keeps only the row id, so each perform, a redo included, asks the target to copy from the
// database again.
bool CopyFromDatabaseAction::DoPerform(ServerObject* target)
{
    return target->CopyFromDatabase(rowId, Object::UndoAction);
}
} // namespace Orvane
