#pragma once

namespace Orvane
{
/** One undoable edit. An undo manager performs it, keeps it in a transaction and later undoes or redoes it.
    Called on the thread that drives its undo manager. */
class UndoableAction
{
public:
    virtual ~UndoableAction();

    virtual bool Perform() = 0; // carries out the edit; false when it failed
    virtual bool Undo() = 0;    // reverses a performed edit; false when it failed

    // The action's weight in its manager's budget.
    virtual int GetSizeInUnits() { return 10; }

    // Asked of the last action of the open transaction after `next` has been performed: a new action that
    // stands for both edits (owned by the caller), or null when the two cannot merge. Neither this action
    // nor `next` changes owner.
    virtual UndoableAction* CreateCoalescedAction(UndoableAction* next);
};
} // namespace Orvane
