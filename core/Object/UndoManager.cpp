/*
 * Records performed actions in sets, one for each transaction, and replays them backwards or
 * forwards. The variable position splits the list: sets below it are done and can be undone, the
 * set at it is the next to redo. Perform runs an action first and records it only on success,
 * merging it into the last action where that one allows it. A failed action in Perform, Undo or
 * Redo throws away the whole history, since the remaining sets could no longer be replayed
 * reliably.
 */
#include "Object/UndoManager.h"
#include <chrono>
#include <utility>

namespace Orvane
{
namespace
{
/** Restores a flag to its earlier value on every way out. */
class ScopedFlag
{
public:
    explicit ScopedFlag(bool& f) : flag(f), saved(f) { flag = true; }
    ~ScopedFlag() { flag = saved; }

private:
    bool& flag;
    bool saved;
};

/** Counts a call in progress on every way out, exceptions included. */
class ScopedCount
{
public:
    explicit ScopedCount(std::atomic<int32_t>& c) : count(c) { ++count; }
    ~ScopedCount() { --count; }

private:
    std::atomic<int32_t>& count;
};

int64_t MicrosecondsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
} // namespace

// Constant-initialised, so that it is usable from any static initialiser.
constinit UndoManager UndoManager::defaultInstance;
std::mutex UndoManager::instanceMutex;

std::set<UndoManager*>& UndoManager::Instances()
{
    // Built on first use, so that a manager constructed during static initialisation finds it.
    static std::set<UndoManager*> instances;
    return instances;
}

int UndoManager::ActionSet::GetSizeInUnits() const
{
    int units = 0;
    for(const auto& action : actions)
        units += action->GetSizeInUnits();
    return units;
}

UndoManager::UndoManager(int maxUnits, int minKept) : maxStoredUnits(maxUnits), minKeptTransactions(minKept)
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    Instances().insert(this);
}

UndoManager::~UndoManager()
{
    // The default instance is constant-initialised and therefore destroyed after the set inside
    // Instances, so its destructor must not touch that set.
    if(this != &defaultInstance)
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        Instances().erase(this);
    }
}

bool UndoManager::HasSet(int index) const
{
    // Accepts an index outside the list, so callers can pass position - 1 even when position is 0.
    return index >= 0 && index < (int) actionSets.size() && actionSets[(size_t) index] != nullptr;
}

void UndoManager::DiscardHistoryAfterFailure()
{
    // The recorded states no longer match what the actions work on.
    dirtyFlag = true;
    actionSets.clear();
    storedUnits = 0;
    position = 0;
    BroadcastChange();
}

void UndoManager::ClearUndoHistory()
{
    actionSets.clear();
    storedUnits = 0;
    position = 0;
    // The present state now counts as clean, unlike after a failure, which also empties the
    // history but sets the flag.
    dirtyFlag = false;
    BroadcastChange();
}

bool UndoManager::Perform(UndoableAction* newAction, const std::string& transactionName)
{
    ScopedCount performing(performDepth);
    if(newAction == nullptr)
        return false;

    // Ownership is taken before the check below, so a refused action is deleted as well.
    std::unique_ptr<UndoableAction> action(newAction);
    if(inUndoRedo) // an action that is being undone or redone must not record further actions
        return false;

    if(!transactionName.empty())
        pendingTransactionName = transactionName;

    if(!action->Perform())
    {
        DiscardHistoryAfterFailure();
        return false;
    }

    ActionSet* receiver = nullptr;
    if(!startNewTransaction && HasSet(position - 1))
    {
        receiver = actionSets[(size_t) position - 1].get();
        if(!receiver->actions.empty())
        {
            UndoableAction* last = receiver->actions.back().get();
            // Both actions have already run, so the merged one only replaces them in the record.
            // The last action's units come off before it is destroyed and the merged action's are
            // added below: a total of 10 with 3 replaced by 4 becomes 11.
            if(UndoableAction* merged = last->CreateCoalescedAction(action.get()))
            {
                action.reset(merged);
                storedUnits -= last->GetSizeInUnits();
                receiver->actions.pop_back();
            }
        }
    }
    else
    {
        auto set = std::make_unique<ActionSet>();
        set->name = pendingTransactionName.value_or(std::string());
        set->time = MicrosecondsNow();
        receiver = set.get();
        // Ahead of any redo sets, which ClearFutureTransactions drops below.
        actionSets.insert(actionSets.begin() + position, std::move(set));
        // With sets A, B, C and position 1, the new set N gives A, N, B, C and position 2, so the
        // cleanup below drops B and C.
        ++position;
    }

    storedUnits += action->GetSizeInUnits();
    receiver->actions.push_back(std::move(action));
    startNewTransaction = false;

    ClearFutureTransactions();
    return true;
}

bool UndoManager::IsPerformingAction()
{
    return performDepth.load() > 0;
}

void UndoManager::BeginNewTransaction(const std::string& name)
{
    startNewTransaction = true;
    pendingTransactionName = name;
}

bool UndoManager::CanUndo()
{
    return position > 0 && HasSet(position - 1);
}

std::string UndoManager::GetUndoDescription()
{
    return HasSet(position - 1) ? actionSets[(size_t) position - 1]->name : std::string();
}

bool UndoManager::Undo()
{
    if(position <= 0 || !HasSet(position - 1))
        return false;

    bool succeeded = true;
    {
        ScopedFlag undoing(inUndoRedo);
        auto& actions = actionSets[(size_t) position - 1]->actions;
        // Runs from newest to oldest, because a later action may build on what an earlier one did.
        for(auto it = actions.rbegin(); it != actions.rend(); ++it)
        {
            if(!(*it)->Undo())
            {
                succeeded = false;
                break;
            }
        }
        // The set stays in the list and is now the one that Redo will run.
        if(succeeded)
            --position;
        else
            DiscardHistoryAfterFailure();

        // Without this, the next performed action would join the older set that now lies just
        // below position.
        startNewTransaction = true;
        pendingTransactionName.reset();
        BroadcastChange();
    }
    return succeeded;
}

bool UndoManager::UndoCurrentTransactionOnly()
{
    // When a new transaction is due, nothing has been recorded in it yet, and Undo would take back
    // the previous one.
    return startNewTransaction ? false : Undo();
}

bool UndoManager::CanRedo()
{
    return position >= 0 && HasSet(position);
}

std::string UndoManager::GetRedoDescription()
{
    return HasSet(position) ? actionSets[(size_t) position]->name : std::string();
}

bool UndoManager::Redo()
{
    if(position < 0 || !HasSet(position))
        return false;

    bool succeeded = true;
    {
        ScopedFlag redoing(inUndoRedo);
        // Runs in recorded order, the reverse of Undo, so each action finds the state it was first
        // performed on.
        for(auto& action : actionSets[(size_t) position]->actions)
        {
            if(!action->Perform())
            {
                succeeded = false;
                break;
            }
        }
        if(succeeded)
            ++position;
        else
            DiscardHistoryAfterFailure();

        startNewTransaction = true;
        pendingTransactionName.reset();
        BroadcastChange();
    }
    return succeeded;
}

void UndoManager::ClearFutureTransactions()
{
    while((int) actionSets.size() > position)
    {
        if(actionSets.back() != nullptr)
            storedUnits -= actionSets.back()->GetSizeInUnits();
        actionSets.pop_back();
    }

    if(position > 0)
    {
        // Drops the oldest sets until the units fit or only the minimum number is left. With a
        // limit of 100 and 130 units stored, removing an oldest set of 40 leaves 90 and stops. The
        // variable position falls with each removal, since the remaining sets move down by one.
        while(storedUnits > maxStoredUnits && (int) actionSets.size() > minKeptTransactions)
        {
            if(actionSets.front() != nullptr)
                storedUnits -= actionSets.front()->GetSizeInUnits();
            actionSets.erase(actionSets.begin());
            dirtyFlag = true; // the clean state can no longer be reached by undoing
            if(--position == 0)
                break;
        }
    }

    BroadcastChange();
}

bool UndoManager::IsDirty()
{
    // Undoing everything makes the manager clean again unless the flag is set.
    return dirtyFlag || CanUndo();
}

void UndoManager::SetDirty()
{
    dirtyFlag = true;
}
} // namespace Orvane
