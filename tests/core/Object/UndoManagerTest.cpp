/*
 * Tests the undo manager on its own with actions that edit a small Document of named integers.
 * Each edit passes from the Set helper through Perform, and the document logs what the actions did
 * and counts how many exist, so the tests can check order and ownership. They cover grouping into
 * transactions, names, merging, dirty state, broadcasts, trimming, failures and edits offered
 * during undo or redo. The last test checks what the base class does by default when a manager
 * overrides the rest of the interface.
 */
#include "Object/UndoManager.h"
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

using Orvane::ChangeBroadcaster;
using Orvane::UndoableAction;
using Orvane::UndoManager;
using Orvane::UndoManagerBase;

namespace
{
/** What the test actions edit: named integer values, a log of every edit, and switches that make the
    actions on a key fail. */
struct Document
{
    std::map<std::string, int> values;
    std::vector<std::string> log;
    // Keys whose actions report failure. A failing action changes no value and adds no log entry.
    std::set<std::string> failPerformOf, failUndoOf;
    // Raised by the constructor of an action and lowered by its destructor, so a leaked action or
    // one destroyed too early shows up as a wrong count.
    int liveActions = 0;
    // Hooks that run at the start of an action, before the failure check, so a test can look at
    // the manager or call it in the middle of an operation. Empty hooks are skipped.
    std::function<void()> duringPerform, duringUndo;
};

/** Sets one value; successive changes of the same key merge into one action. */
class SetValueAction : public UndoableAction
{
public:
    // Takes the old value when the action is built, not when it is performed. The document must
    // therefore still hold the state to return to. With a at 1, an action for 2 stores 1 and 2.
    SetValueAction(Document& d, const std::string& k, int value) : SetValueAction(d, k, ValueOf(d, k), value) {}
    SetValueAction(Document& d, std::string k, int before, int after)
        : doc(d), key(std::move(k)), oldValue(before), newValue(after)
    {
        ++doc.liveActions;
    }
    ~SetValueAction() override { --doc.liveActions; }

    bool Perform() override
    {
        if(doc.duringPerform)
            doc.duringPerform();
        if(doc.failPerformOf.count(key) != 0)
            return false;
        doc.values[key] = newValue;
        doc.log.push_back("do " + key + "=" + std::to_string(newValue));
        return true;
    }

    bool Undo() override
    {
        if(doc.duringUndo)
            doc.duringUndo();
        if(doc.failUndoOf.count(key) != 0)
            return false;
        doc.values[key] = oldValue;
        doc.log.push_back("undo " + key + "=" + std::to_string(oldValue));
        return true;
    }

    // Spans from the old value of this action to the new value of the next. Changes 0 to 1 and 1
    // to 2 become 0 to 2. The result is a new object for the caller, and both originals are left
    // alone. Null means that the two do not merge.
    UndoableAction* CreateCoalescedAction(UndoableAction* next) override
    {
        auto* other = dynamic_cast<SetValueAction*>(next);
        if(other == nullptr || other->key != key)
            return nullptr;
        return new SetValueAction(doc, key, oldValue, other->newValue);
    }

private:
    // Static because it is called while the constructor arguments are evaluated, before the action
    // exists. A key that was never set counts as 0.
    static int ValueOf(const Document& d, const std::string& k)
    {
        auto found = d.values.find(k);
        return found == d.values.end() ? 0 : found->second;
    }

    Document& doc;
    std::string key;
    int oldValue, newValue;
};

class BroadcastCounter : public ChangeBroadcaster::Listener
{
public:
    void ChangeBroadcasterChanged(ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

class UndoManagerTest : public ::testing::Test
{
protected:
    UndoManagerTest() { manager.AddChangeListener(&broadcasts); }
    // The counter is declared after the manager and destroyed before it, so the registration is
    // removed first.
    ~UndoManagerTest() override { manager.RemoveChangeListener(&broadcasts); }

    // The manager takes over the new action whether or not it accepts it, so the helper keeps no
    // pointer. Without a name the set that the action may open has an empty description.
    bool Set(const std::string& key, int value, const std::string& name = {})
    {
        return manager.Perform(new SetValueAction(doc, key, value), name);
    }

    // One transaction per key, each setting its key to 1.
    void PerformTransactions(UndoManager& target, std::initializer_list<const char*> keys)
    {
        for(const char* key : keys)
        {
            target.BeginNewTransaction(std::string("Edit ") + key);
            ASSERT_TRUE(target.Perform(new SetValueAction(doc, key, 1), {}));
        }
    }

    // Declared before the manager so that it outlives it. The manager destroys its actions, and
    // their destructors lower the count kept here.
    Document doc;
    UndoManager manager{30000, 30};
    BroadcastCounter broadcasts;
};
} // namespace

TEST_F(UndoManagerTest, TransactionGroupsActionsThatAreUndoneLastFirstAndRedoneInOrder)
{
    manager.BeginNewTransaction("Move");
    ASSERT_TRUE(Set("a", 1));
    ASSERT_TRUE(Set("b", 2));
    EXPECT_TRUE(manager.CanUndo());
    EXPECT_EQ(manager.GetUndoDescription(), "Move");
    EXPECT_FALSE(manager.CanRedo());

    // Cleared so that the comparison sees the entries of the undo alone.
    doc.log.clear();
    EXPECT_TRUE(manager.Undo());
    // Reverse order matters when a later action builds on an earlier one.
    EXPECT_EQ(doc.log, (std::vector<std::string>{"undo b=0", "undo a=0"}));
    EXPECT_FALSE(manager.CanUndo());
    EXPECT_TRUE(manager.CanRedo());
    EXPECT_EQ(manager.GetRedoDescription(), "Move");
    EXPECT_FALSE(manager.Undo()); // nothing left

    doc.log.clear();
    EXPECT_TRUE(manager.Redo());
    EXPECT_EQ(doc.log, (std::vector<std::string>{"do a=1", "do b=2"}));
    EXPECT_EQ(manager.GetUndoDescription(), "Move");
    EXPECT_FALSE(manager.CanRedo());
    EXPECT_FALSE(manager.Redo());
}

TEST_F(UndoManagerTest, EachTransactionIsUndoneSeparately)
{
    PerformTransactions(manager, {"a", "b"});
    EXPECT_EQ(manager.GetUndoDescription(), "Edit b");

    EXPECT_TRUE(manager.Undo());
    EXPECT_EQ(doc.values["b"], 0);
    EXPECT_EQ(doc.values["a"], 1);
    EXPECT_EQ(manager.GetUndoDescription(), "Edit a");
    EXPECT_EQ(manager.GetRedoDescription(), "Edit b");
}

TEST_F(UndoManagerTest, NameGivenWhileASetIsOpenNamesTheNextNewSetOnly)
{
    ASSERT_TRUE(Set("a", 1, "First")); // opens a set with that name
    // Joins the set that is already open, so its name stays pending instead of changing the
    // description.
    ASSERT_TRUE(Set("b", 1, "Second"));
    EXPECT_EQ(manager.GetUndoDescription(), "First");

    // No set to join after the history is cleared: the next action opens one under the pending name.
    manager.ClearUndoHistory();
    // Clearing the history closes the set but keeps the pending name.
    ASSERT_TRUE(Set("c", 1));
    EXPECT_EQ(manager.GetUndoDescription(), "Second");

    // Undo forgets the pending name.
    EXPECT_TRUE(manager.Undo());
    // Opens another set after the undo, and with no name pending its description is empty.
    ASSERT_TRUE(Set("d", 1));
    EXPECT_EQ(manager.GetUndoDescription(), "");
}

TEST_F(UndoManagerTest, SuccessiveChangesOfOneValueMergeIntoOneAction)
{
    manager.BeginNewTransaction("Drag");
    ASSERT_TRUE(Set("a", 1));
    ASSERT_TRUE(Set("a", 2));
    ASSERT_TRUE(Set("a", 3));
    EXPECT_EQ(doc.liveActions, 1); // the merged action; the three originals are gone
    ASSERT_TRUE(Set("b", 5));      // another key does not merge
    EXPECT_EQ(doc.liveActions, 2);

    doc.log.clear();
    EXPECT_TRUE(manager.Undo());
    // The merged action runs from 0 to 3, so a gets one entry and skips the values 2 and 1.
    EXPECT_EQ(doc.log, (std::vector<std::string>{"undo b=0", "undo a=0"}));
    EXPECT_FALSE(manager.CanUndo());

    EXPECT_TRUE(manager.Redo());
    EXPECT_EQ(doc.values["a"], 3);
    EXPECT_EQ(doc.values["b"], 5);
}

TEST_F(UndoManagerTest, ActionsOfDifferentTransactionsDoNotMerge)
{
    manager.BeginNewTransaction("One");
    ASSERT_TRUE(Set("a", 1));
    manager.BeginNewTransaction("Two");
    ASSERT_TRUE(Set("a", 2));
    // Merging across the two transactions would leave one action, and the first undo would then
    // lead to 0 instead of 1.
    EXPECT_EQ(doc.liveActions, 2);

    EXPECT_TRUE(manager.Undo());
    EXPECT_EQ(doc.values["a"], 1);
    EXPECT_TRUE(manager.Undo());
    EXPECT_EQ(doc.values["a"], 0);
}

TEST_F(UndoManagerTest, PerformAfterUndoOpensANewSetAndDropsTheRedoSet)
{
    PerformTransactions(manager, {"a", "b"});
    EXPECT_TRUE(manager.Undo());
    ASSERT_TRUE(Set("c", 1)); // no BeginNewTransaction: undo closed the set

    EXPECT_FALSE(manager.CanRedo());
    // The two left are the actions for a, still in the history, and for c.
    EXPECT_EQ(doc.liveActions, 2); // the undone action was destroyed
    EXPECT_TRUE(manager.Undo());
    EXPECT_EQ(doc.values["c"], 0);
    EXPECT_EQ(doc.values["a"], 1);
}

TEST_F(UndoManagerTest, UndoCurrentTransactionOnlyNeedsAnOpenTransaction)
{
    ASSERT_TRUE(Set("a", 1));
    // Begins a transaction but adds no action to it. The call below finds nothing of its own to
    // undo and leaves the finished set with a alone.
    manager.BeginNewTransaction("Next");
    EXPECT_FALSE(manager.UndoCurrentTransactionOnly());
    EXPECT_EQ(doc.values["a"], 1);
    EXPECT_FALSE(manager.CanRedo());

    ASSERT_TRUE(Set("b", 1));
    // Now b belongs to the open transaction, so it is undone while a from the set before stays at
    // 1.
    EXPECT_TRUE(manager.UndoCurrentTransactionOnly());
    EXPECT_EQ(doc.values["b"], 0);
    EXPECT_EQ(doc.values["a"], 1);
}

TEST_F(UndoManagerTest, DirtyStateFollowsTheHistory)
{
    EXPECT_FALSE(manager.IsDirty());
    ASSERT_TRUE(Set("a", 1));
    EXPECT_TRUE(manager.IsDirty());
    EXPECT_TRUE(manager.Undo());
    EXPECT_FALSE(manager.IsDirty()); // back at the clean state
    EXPECT_TRUE(manager.Redo());
    EXPECT_TRUE(manager.IsDirty());

    manager.ClearUndoHistory(); // marks the clean state
    EXPECT_FALSE(manager.IsDirty());
    EXPECT_FALSE(manager.CanUndo());
    EXPECT_FALSE(manager.CanRedo());

    // Read after the clear, which broadcasts itself, so that only the two calls below are
    // measured.
    const int before = broadcasts.count;
    manager.SetDirty();
    manager.BeginNewTransaction("Quiet");
    EXPECT_TRUE(manager.IsDirty());
    // Marking the state dirty adds no step that could be undone.
    EXPECT_FALSE(manager.CanUndo());
    EXPECT_EQ(broadcasts.count, before); // neither of them broadcasts
}

TEST_F(UndoManagerTest, EveryChangeOfTheHistoryIsBroadcastOnce)
{
    ASSERT_TRUE(Set("a", 1));
    EXPECT_EQ(broadcasts.count, 1);
    EXPECT_TRUE(manager.Undo());
    EXPECT_EQ(broadcasts.count, 2);
    EXPECT_TRUE(manager.Redo());
    EXPECT_EQ(broadcasts.count, 3);
    manager.ClearUndoHistory();
    EXPECT_EQ(broadcasts.count, 4);
}

// Limits for a manager and what three transactions leave behind. At 25, the total of 30 is too
// much, so the oldest goes and 20 remain. At 1 with a minimum of 2, two stay although they exceed
// the budget. At 1 with no minimum, even the newest goes.
struct BudgetCase
{
    const char* name;
    int maxUnits, minKept;
    int undoable;    // transactions left to undo after three of 10 units each
    // Once a transaction has been trimmed its change cannot be undone, so the clean state is out
    // of reach even after the last undo.
    bool dirtyAfter; // dirty after undoing all that is left
};

TEST_F(UndoManagerTest, OldestTransactionsAreTrimmedToTheBudget)
{
    const BudgetCase cases[] = {
        {"everything fits", 30, 0, 3, false},
        {"budget for two", 25, 0, 2, true},
        {"kept minimum beats the budget", 1, 2, 2, true},
        {"budget below one action", 1, 0, 0, true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // Lives in an inner scope so that its destructor runs before the final count of live
            // actions.
            UndoManager limited(c.maxUnits, c.minKept);
            PerformTransactions(limited, {"a", "b", "c"});
            EXPECT_EQ(doc.liveActions, c.undoable);
            int undone = 0;
            // Undo returns false when nothing is left, which ends the loop.
            while(limited.Undo())
                ++undone;
            EXPECT_EQ(undone, c.undoable);
            EXPECT_EQ(limited.IsDirty(), c.dirtyAfter);
        }
        EXPECT_EQ(doc.liveActions, 0); // the manager destroyed what it held
    }
}

TEST_F(UndoManagerTest, DefaultInstancePerformsButKeepsNoHistory)
{
    // A static object shared by the whole process. It is cleared here and again at the end, so
    // that no dirty state passes from one test to another.
    UndoManager& standard = UndoManager::defaultInstance;
    standard.ClearUndoHistory();

    EXPECT_TRUE(standard.Perform(new SetValueAction(doc, "a", 7), "Named"));
    EXPECT_EQ(doc.values["a"], 7);
    // The action was performed and then destroyed at once, as there is no history to hold it.
    EXPECT_EQ(doc.liveActions, 0);
    EXPECT_FALSE(standard.CanUndo());
    EXPECT_FALSE(standard.CanRedo());
    EXPECT_FALSE(standard.Undo());
    EXPECT_EQ(standard.GetUndoDescription(), "");
    // The edit counts as a change although it cannot be undone, until the history is cleared.
    EXPECT_TRUE(standard.IsDirty());

    standard.ClearUndoHistory();
    EXPECT_FALSE(standard.IsDirty());
}

TEST_F(UndoManagerTest, NullActionIsRefusedWithoutChange)
{
    ASSERT_TRUE(Set("a", 1));
    const int before = broadcasts.count;
    // Refused before anything happens: there is no broadcast, the existing set stays undoable and
    // its description remains empty.
    EXPECT_FALSE(manager.Perform(nullptr, "Nothing"));
    EXPECT_EQ(broadcasts.count, before);
    EXPECT_FALSE(manager.IsPerformingAction());
    EXPECT_TRUE(manager.CanUndo());
    EXPECT_EQ(manager.GetUndoDescription(), "");
}

TEST_F(UndoManagerTest, FailingPerformDiscardsTheWholeHistory)
{
    PerformTransactions(manager, {"a", "b"});
    // Leaves a in the undo history and b in the redo history, so the failure below can be seen to
    // empty both.
    EXPECT_TRUE(manager.Undo()); // one set to undo, one to redo
    doc.failPerformOf.insert("c");
    const int before = broadcasts.count;

    EXPECT_FALSE(Set("c", 1));

    EXPECT_FALSE(manager.CanUndo());
    EXPECT_FALSE(manager.CanRedo());
    EXPECT_TRUE(manager.IsDirty());
    EXPECT_FALSE(manager.IsPerformingAction());
    // Dropping both histories is announced by one broadcast, not one for each.
    EXPECT_EQ(broadcasts.count, before + 1);
    EXPECT_EQ(doc.liveActions, 0); // held and failed actions alike
}

TEST_F(UndoManagerTest, FailingUndoReportsFailureAndDiscardsTheWholeHistory)
{
    PerformTransactions(manager, {"z"});
    manager.BeginNewTransaction("Pair");
    ASSERT_TRUE(Set("a", 1));
    ASSERT_TRUE(Set("b", 1));
    PerformTransactions(manager, {"c"});
    EXPECT_TRUE(manager.Undo()); // leaves a redo set too
    // Undo runs last first, so b succeeds before a fails in the same set.
    doc.failUndoOf.insert("a");
    doc.log.clear();

    EXPECT_FALSE(manager.Undo());

    // The document is now half undone, with b at 0 and a still at 1. No stored set fits that state
    // any more, which is why the whole history goes, the earlier set for z included.
    EXPECT_EQ(doc.log, (std::vector<std::string>{"undo b=0"})); // stopped at the failing action
    EXPECT_FALSE(manager.CanUndo());
    EXPECT_FALSE(manager.CanRedo());
    EXPECT_TRUE(manager.IsDirty());
    EXPECT_EQ(doc.liveActions, 0);
    EXPECT_FALSE(manager.Undo());
}

TEST_F(UndoManagerTest, FailingRedoReportsFailureAndDiscardsTheWholeHistory)
{
    PerformTransactions(manager, {"z"});
    manager.BeginNewTransaction("Pair");
    ASSERT_TRUE(Set("a", 1));
    ASSERT_TRUE(Set("b", 1));
    EXPECT_TRUE(manager.Undo());
    doc.failPerformOf.insert("a");
    doc.log.clear();

    EXPECT_FALSE(manager.Redo());

    // Redo starts with the action added first, so a fails and b is not tried.
    EXPECT_TRUE(doc.log.empty()); // stopped at the first, failing action
    EXPECT_FALSE(manager.CanUndo());
    EXPECT_FALSE(manager.CanRedo());
    EXPECT_TRUE(manager.IsDirty());
    EXPECT_EQ(doc.liveActions, 0);

    // The manager stays usable.
    doc.failPerformOf.clear();
    ASSERT_TRUE(Set("c", 1));
    EXPECT_TRUE(manager.Undo());
    EXPECT_EQ(doc.values["c"], 0);
}

TEST_F(UndoManagerTest, ActionsOfferedDuringUndoOrRedoAreRefusedAndDestroyed)
{
    ASSERT_TRUE(Set("a", 1));
    std::vector<bool> nestedResults;
    // Builds an action and offers it to the manager from inside a running undo or redo. If it were
    // performed, its own Perform would call this hook again.
    auto offer = [&] { nestedResults.push_back(manager.Perform(new SetValueAction(doc, "nested", 9), {})); };
    doc.duringUndo = offer;
    doc.duringPerform = offer;

    EXPECT_TRUE(manager.Undo());
    EXPECT_TRUE(manager.Redo());

    EXPECT_EQ(nestedResults, (std::vector<bool>{false, false}));
    EXPECT_EQ(doc.values.count("nested"), 0u);
    // One is left, the action for a. Both refused actions were destroyed by the manager.
    EXPECT_EQ(doc.liveActions, 1);
    // Has to happen before the next edit. Outside undo and redo the manager accepts actions, so
    // the hook would keep offering new ones from within itself.
    doc.duringUndo = nullptr;
    doc.duringPerform = nullptr;

    // Outside undo and redo the manager records again.
    ASSERT_TRUE(Set("b", 1));
}

TEST_F(UndoManagerTest, IsPerformingActionWhileAnActionRuns)
{
    bool seenDuringPerform = false;
    // The flag can be seen as set only from inside the action, since it is down again when Perform
    // returns.
    doc.duringPerform = [&] { seenDuringPerform = manager.IsPerformingAction(); };
    EXPECT_FALSE(manager.IsPerformingAction());
    ASSERT_TRUE(Set("a", 1));
    EXPECT_TRUE(seenDuringPerform);
    EXPECT_FALSE(manager.IsPerformingAction());
}

namespace
{
/** The interface alone, as a manager that records nothing locally sees it. */
class RefusingManager : public UndoManagerBase
{
public:
    void ClearUndoHistory() override {}
    void BeginNewTransaction(const std::string&) override {}
    bool CanUndo() override { return false; }
    std::string GetUndoDescription() override { return {}; }
    bool Undo() override { return false; }
    bool UndoCurrentTransactionOnly() override { return false; }
    bool CanRedo() override { return false; }
    std::string GetRedoDescription() override { return {}; }
    bool Redo() override { return false; }
    void ClearFutureTransactions() override {}
    bool IsDirty() override { return false; }
    void SetDirty() override {}
};
} // namespace

TEST_F(UndoManagerTest, BaseRefusesAndDestroysEveryAction)
{
    RefusingManager refusing;
    EXPECT_FALSE(refusing.Perform(new SetValueAction(doc, "a", 1), "Name"));
    EXPECT_EQ(doc.liveActions, 0);
    // Reading a missing key this way yields 0, so an action that had been performed would show as
    // 1.
    EXPECT_EQ(doc.values["a"], 0); // never performed
    EXPECT_FALSE(refusing.IsPerformingAction());
}
