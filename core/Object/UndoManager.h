#pragma once
#include "Object/UndoManagerBase.h"
#include "Object/UndoableAction.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Orvane
{
/** The local undo manager: performs actions, keeps them in transactions (action sets) within a unit budget,
    merges successive actions of the open transaction where they allow it, and undoes and redoes whole
    transactions. A failed action discards the whole history and marks the manager dirty.
    `defaultInstance` has a budget of 1 unit, so it performs actions but keeps none: it stands for "no undo".
    Threads: no lock of its own; callers serialise every operation except `IsPerformingAction`, which any
    thread may ask. Broadcasts run on the calling thread. */
class UndoManager : public UndoManagerBase
{
public:
    // A manager with its own budget, entered into the set of live managers.
    UndoManager(int maxStoredUnits, int minKeptTransactions);
    ~UndoManager() override; // destroys every set and action without broadcasting

    static UndoManager defaultInstance;

    void ClearUndoHistory() override; // also marks the clean state: not dirty until the next change
    bool Perform(UndoableAction* action, const std::string& transactionName) override;
    bool IsPerformingAction() override;

    void BeginNewTransaction(const std::string& name) override; // no broadcast

    bool CanUndo() override;
    std::string GetUndoDescription() override;
    bool Undo() override;                       // false when nothing is undone or an action failed
    bool UndoCurrentTransactionOnly() override; // false while no transaction is open

    bool CanRedo() override;
    std::string GetRedoDescription() override;
    bool Redo() override; // false when nothing is redone or an action failed

    // Drops the redo sets, trims the oldest sets down to the budget and broadcasts.
    void ClearFutureTransactions() override;

    bool IsDirty() override;
    void SetDirty() override; // no broadcast

private:
    /** One transaction: its actions in the order performed. */
    struct ActionSet
    {
        std::vector<std::unique_ptr<UndoableAction>> actions;
        std::string name;
        int64_t time = 0; // microseconds since the epoch at creation

        int GetSizeInUnits() const;
    };

    constexpr UndoManager() = default; // the default instance, which is not entered into `instances`

    void DiscardHistoryAfterFailure();
    bool HasSet(int index) const;

    std::vector<std::unique_ptr<ActionSet>> actionSets; // oldest first
    // Name of the next new set. An optional, as a string member would keep clang with libstdc++ from initialising
    // the default instance at compile time.
    std::optional<std::string> pendingTransactionName;
    int storedUnits = 0;                                // units of all held actions
    int maxStoredUnits = 1;
    int minKeptTransactions = 0; // trimming never goes below this number of sets
    int position = 0;            // sets before this index can be undone, from it on redone
    bool startNewTransaction = true;
    bool inUndoRedo = false;
    std::atomic<int32_t> performDepth{0};
    bool dirtyFlag = false;

    // The managers other than `defaultInstance`; guarded by `instanceMutex`.
    static std::set<UndoManager*>& Instances();
    static std::mutex instanceMutex;
};
} // namespace Orvane
