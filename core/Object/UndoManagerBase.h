#pragma once
#include "Util/ChangeBroadcaster.h"
#include <string>

namespace Orvane
{
class UndoableAction;

/** The interface of an undo manager: performs actions, groups them into named transactions and undoes and
    redoes them. Implemented locally (`UndoManager`) and for a manager on the instrument. Listeners hear
    of every change of the history through the `ChangeBroadcaster` base. Threads: see the implementation. */
class UndoManagerBase : public ChangeBroadcaster
{
public:
    constexpr UndoManagerBase() = default;
    ~UndoManagerBase() override = default;

    virtual void ClearUndoHistory() = 0;

    // Takes ownership of `action` from the call on: a refused or failed action is destroyed before the call
    // returns. An empty name keeps the pending transaction name. This base refuses every action.
    virtual bool Perform(UndoableAction* action, const std::string& transactionName);
    virtual bool IsPerformingAction(); // this base: false

    virtual void BeginNewTransaction(const std::string& name) = 0;

    virtual bool CanUndo() = 0;
    virtual std::string GetUndoDescription() = 0;
    virtual bool Undo() = 0;
    virtual bool UndoCurrentTransactionOnly() = 0;

    virtual bool CanRedo() = 0;
    virtual std::string GetRedoDescription() = 0;
    virtual bool Redo() = 0;

    virtual void ClearFutureTransactions() = 0;

    virtual bool IsDirty() = 0;
    virtual void SetDirty() = 0;
};
} // namespace Orvane
