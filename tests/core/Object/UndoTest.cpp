/*
 * Tests undo and redo at two levels. The first group drives a manager with small actions that edit
 * a map of integers and log what they did, which exposes order, merging, trimming, failure and
 * ownership. The second group edits objects below a root that supplies the manager, so an edit
 * travels from the object through an action to the history, and undo replays it from a saved value
 * or state text. Both levels rest on one ownership rule: an action handed to Perform belongs to
 * the manager, even when it is refused. Objects and documents must therefore outlive the history
 * that refers to them.
 */
#include "Object/UndoActions.h"
#include "Object/UndoManager.h"
#include "ServerObjectTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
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
    // Keys whose actions return false. The two directions are separate, so a test can let an
    // action succeed first and make just its undo or redo fail later.
    std::set<std::string> failPerformOf, failUndoOf;
    // Raised in the action constructor and lowered in its destructor, so it shows whether the
    // manager has destroyed what it was given. A merge that leaked its inputs would leave it too
    // high.
    int liveActions = 0;
    // Hooks that run inside an action, before its failure check. They let a test call back into
    // the manager while it is busy.
    std::function<void()> duringPerform, duringUndo;
};

/** Sets one value; successive changes of the same key merge into one action. */
class SetValueAction : public UndoableAction
{
public:
    // The old value is read at construction, not in Perform. An action must therefore be created
    // right before it is performed, or its undo would restore an outdated value.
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
        // The failure check comes before the edit and the log entry, so a failing action leaves
        // the document untouched and the log lists just the edits that took effect.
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
        // Undoing the first change of an absent key stores 0 and does not erase the entry, so
        // tests compare values with 0 and not with absence.
        doc.values[key] = oldValue;
        doc.log.push_back("undo " + key + "=" + std::to_string(oldValue));
        return true;
    }

    // Keeps the old value of this action and the new value of the next one, so undo skips the
    // steps between. Merging 0 to 1 with 1 to 2 gives 0 to 2, and merging that with 2 to 3 gives 0
    // to 3. Null means the two stay separate. The result is a new object owned by the caller, and
    // neither input is deleted here.
    UndoableAction* CreateCoalescedAction(UndoableAction* next) override
    {
        auto* other = dynamic_cast<SetValueAction*>(next);
        if(other == nullptr || other->key != key)
            return nullptr;
        return new SetValueAction(doc, key, oldValue, other->newValue);
    }

private:
    // Static because the delegating constructor calls it before the object is constructed. It uses
    // find, since operator[] would insert the key and does not work on a const map; a missing key
    // counts as 0.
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
    // The listener is declared after the manager and so is destroyed before it. Removing it here
    // keeps the manager from holding a pointer to a dead listener.
    ~UndoManagerTest() override { manager.RemoveChangeListener(&broadcasts); }

    // Performs the change in whatever set is open, or lets the manager open one. Without a name
    // the manager receives an empty string.
    bool Set(const std::string& key, int value, const std::string& name = {})
    {
        return manager.Perform(new SetValueAction(doc, key, value), name);
    }

    // One transaction per key, each setting its key to 1.
    void PerformTransactions(UndoManager& target, std::initializer_list<const char*> keys)
    {
        // The ASSERT below returns from this helper alone, not from the calling test, and is the
        // reason the helper returns void.
        for(const char* key : keys)
        {
            target.BeginNewTransaction(std::string("Edit ") + key);
            ASSERT_TRUE(target.Perform(new SetValueAction(doc, key, 1), {}));
        }
    }

    // Declared before the manager so that it outlives it: the destructors of actions still held by
    // the manager write to liveActions.
    Document doc;
    // The arguments are the unit budget and the minimum number of kept transactions, as in
    // BudgetCase. Both are far above what these tests use, so nothing is trimmed by accident.
    UndoManager manager{30000, 30};
    BroadcastCounter broadcasts;
};
} // namespace

// Both keys start absent, so their old value is 0. Undo has to run backwards because a later
// action may build on the result of an earlier one; redo runs forwards for the same reason.
TEST_F(UndoManagerTest, TransactionGroupsActionsThatAreUndoneLastFirstAndRedoneInOrder)
{
    manager.BeginNewTransaction("Move");
    ASSERT_TRUE(Set("a", 1));
    ASSERT_TRUE(Set("b", 2));
    EXPECT_TRUE(manager.CanUndo());
    EXPECT_EQ(manager.GetUndoDescription(), "Move");
    EXPECT_FALSE(manager.CanRedo());

    doc.log.clear();
    EXPECT_TRUE(manager.Undo());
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
    // No BeginNewTransaction is called, so the first action opens the set itself and supplies its
    // name. "Second" arrives while that set is open: it does not rename the set but stays pending.
    ASSERT_TRUE(Set("a", 1, "First")); // opens a set with that name
    ASSERT_TRUE(Set("b", 1, "Second"));
    EXPECT_EQ(manager.GetUndoDescription(), "First");

    // No set to join after the history is cleared: the next action opens one under the pending name.
    manager.ClearUndoHistory();
    ASSERT_TRUE(Set("c", 1));
    EXPECT_EQ(manager.GetUndoDescription(), "Second");

    // Undo forgets the pending name.
    EXPECT_TRUE(manager.Undo());
    // An empty description shows that no earlier name was carried over; a pending name that
    // survived the undo would appear here.
    ASSERT_TRUE(Set("d", 1));
    EXPECT_EQ(manager.GetUndoDescription(), "");
}

TEST_F(UndoManagerTest, SuccessiveChangesOfOneValueMergeIntoOneAction)
{
    manager.BeginNewTransaction("Drag");
    ASSERT_TRUE(Set("a", 1));
    ASSERT_TRUE(Set("a", 2));
    ASSERT_TRUE(Set("a", 3));
    // The changes 0 to 1, 1 to 2 and 2 to 3 have collapsed into a single 0 to 3. A count above one
    // would mean the manager kept or leaked an input of the merge.
    EXPECT_EQ(doc.liveActions, 1); // the merged action; the three originals are gone
    ASSERT_TRUE(Set("b", 5));      // another key does not merge
    EXPECT_EQ(doc.liveActions, 2);

    doc.log.clear();
    EXPECT_TRUE(manager.Undo());
    // A single undo entry for "a", going straight to 0, proves that the intermediate values 2 and
    // 1 are not replayed.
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
    // Merging across the border would leave one action going from 0 to 2, and the first undo would
    // then jump to 0 instead of stopping at 1.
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
    // The two left are "a" and "c". The action on "b" lost its place when the new edit made its
    // redo impossible.
    EXPECT_EQ(doc.liveActions, 2); // the undone action was destroyed
    EXPECT_TRUE(manager.Undo());
    EXPECT_EQ(doc.values["c"], 0);
    EXPECT_EQ(doc.values["a"], 1);
}

TEST_F(UndoManagerTest, UndoCurrentTransactionOnlyNeedsAnOpenTransaction)
{
    ASSERT_TRUE(Set("a", 1));
    // Closes the set that holds "a". The next call must refuse, since falling back to the previous
    // set would undo an edit that is not part of the current transaction.
    manager.BeginNewTransaction("Next");
    EXPECT_FALSE(manager.UndoCurrentTransactionOnly());
    EXPECT_EQ(doc.values["a"], 1);
    EXPECT_FALSE(manager.CanRedo());

    ASSERT_TRUE(Set("b", 1));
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

    const int before = broadcasts.count;
    // The history is empty here, yet the manager becomes dirty. Dirtiness is thus a state of its
    // own and cannot be derived from CanUndo.
    manager.SetDirty();
    manager.BeginNewTransaction("Quiet");
    EXPECT_TRUE(manager.IsDirty());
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

struct BudgetCase
{
    const char* name;
    int maxUnits, minKept;
    int undoable;    // transactions left to undo after three of 10 units each
    bool dirtyAfter; // dirty after undoing all that is left
};

// Each transaction holds one action of 10 units. With a budget of 25, three take 30 and exceed it,
// so the oldest goes and 20 remain. With a budget of 1 and a minimum of 2, the minimum wins and
// two stay. With a minimum of 0 even the newest is dropped, although its edit was performed.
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
            // The inner block ends the manager's life before the last check of the case, so that
            // check sees the effect of its destructor.
            UndoManager limited(c.maxUnits, c.minKept);
            PerformTransactions(limited, {"a", "b", "c"});
            EXPECT_EQ(doc.liveActions, c.undoable);
            int undone = 0;
            while(limited.Undo())
                ++undone;
            EXPECT_EQ(undone, c.undoable);
            // Once a transaction has been trimmed its edit can't be undone, so undoing the rest
            // does not lead back to the clean state. Just the case that trims nothing ends clean.
            EXPECT_EQ(limited.IsDirty(), c.dirtyAfter);
        }
        EXPECT_EQ(doc.liveActions, 0); // the manager destroyed what it held
    }
}

TEST_F(UndoManagerTest, DefaultInstancePerformsButKeepsNoHistory)
{
    UndoManager& standard = UndoManager::defaultInstance;
    // This instance is shared by the whole process, so its state is reset before the checks, and
    // again at the end for whatever uses it next.
    standard.ClearUndoHistory();

    EXPECT_TRUE(standard.Perform(new SetValueAction(doc, "a", 7), "Named"));
    EXPECT_EQ(doc.values["a"], 7);
    // The action is destroyed as soon as it has run. This matters for a shared instance: a stored
    // action would keep a reference to a document that ends with the test.
    EXPECT_EQ(doc.liveActions, 0);
    EXPECT_FALSE(standard.CanUndo());
    EXPECT_FALSE(standard.CanRedo());
    EXPECT_FALSE(standard.Undo());
    EXPECT_EQ(standard.GetUndoDescription(), "");
    EXPECT_TRUE(standard.IsDirty());

    standard.ClearUndoHistory();
    EXPECT_FALSE(standard.IsDirty());
}

TEST_F(UndoManagerTest, NullActionIsRefusedWithoutChange)
{
    ASSERT_TRUE(Set("a", 1));
    const int before = broadcasts.count;
    EXPECT_FALSE(manager.Perform(nullptr, "Nothing"));
    EXPECT_EQ(broadcasts.count, before);
    EXPECT_FALSE(manager.IsPerformingAction());
    EXPECT_TRUE(manager.CanUndo());
    // The set holding "a" was opened without a name. The empty description shows that the refused
    // call did not attach its own name to that set.
    EXPECT_EQ(manager.GetUndoDescription(), "");
}

TEST_F(UndoManagerTest, FailingPerformDiscardsTheWholeHistory)
{
    PerformTransactions(manager, {"a", "b"});
    // Leaves "a" on the undo side and "b" on the redo side, so the checks below can tell that both
    // sides are dropped.
    EXPECT_TRUE(manager.Undo()); // one set to undo, one to redo
    doc.failPerformOf.insert("c");
    const int before = broadcasts.count;

    EXPECT_FALSE(Set("c", 1));

    EXPECT_FALSE(manager.CanUndo());
    EXPECT_FALSE(manager.CanRedo());
    EXPECT_TRUE(manager.IsDirty());
    EXPECT_FALSE(manager.IsPerformingAction());
    // Dropping several sets still counts as one change of the history, so listeners hear of it
    // once.
    EXPECT_EQ(broadcasts.count, before + 1);
    EXPECT_EQ(doc.liveActions, 0); // held and failed actions alike
}

TEST_F(UndoManagerTest, FailingUndoReportsFailureAndDiscardsTheWholeHistory)
{
    // The history becomes "z", then the pair, then "c", which is undone. The failing pair thus has
    // an older set below it and a redo set above it, and both must go too.
    PerformTransactions(manager, {"z"});
    manager.BeginNewTransaction("Pair");
    ASSERT_TRUE(Set("a", 1));
    ASSERT_TRUE(Set("b", 1));
    PerformTransactions(manager, {"c"});
    EXPECT_TRUE(manager.Undo()); // leaves a redo set too
    doc.failUndoOf.insert("a");
    doc.log.clear();

    EXPECT_FALSE(manager.Undo());

    // The failure leaves the pair half undone: "b" is back at 0 while "a" still holds 1. Stored
    // old values no longer match the document, which is why no set can be kept.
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
    // Performed before the hooks are set, so the hook runs exactly twice: once in the undo and
    // once in the redo.
    ASSERT_TRUE(Set("a", 1));
    std::vector<bool> nestedResults;
    auto offer = [&] { nestedResults.push_back(manager.Perform(new SetValueAction(doc, "nested", 9), {})); };
    doc.duringUndo = offer;
    doc.duringPerform = offer;

    EXPECT_TRUE(manager.Undo());
    EXPECT_TRUE(manager.Redo());

    EXPECT_EQ(nestedResults, (std::vector<bool>{false, false}));
    // Uses count because operator[] would insert the key that must be absent.
    EXPECT_EQ(doc.values.count("nested"), 0u);
    EXPECT_EQ(doc.liveActions, 1);
    // If the hook stayed in place, it would also run inside the plain edit below and offer another
    // nested action.
    doc.duringUndo = nullptr;
    doc.duringPerform = nullptr;

    // Outside undo and redo the manager records again.
    ASSERT_TRUE(Set("b", 1));
}

TEST_F(UndoManagerTest, IsPerformingActionWhileAnActionRuns)
{
    bool seenDuringPerform = false;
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
    // The overrides are inert. Perform and IsPerformingAction are left out on purpose of the test,
    // which exercises the versions inherited from the base.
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
    EXPECT_EQ(doc.values["a"], 0); // never performed
    EXPECT_FALSE(refusing.IsPerformingAction());
}

using namespace ServerObjectTest;

namespace
{
/** A root with an undo manager, sounding. */
class UndoRoot : public TestRoot
{
public:
    explicit UndoRoot(Context* rootContext) : TestRoot(rootContext) { sounding = true; }
    Orvane::UndoManagerBase* GetUndoManager() const override { return &undoManager; }
    // Mutable because GetUndoManager is const but hands out a pointer through which the history is
    // changed.
    mutable UndoManager undoManager{30000, 30};
};

/** A storable value object whose children are storable too: its stored state is its value, then the values of
    its children ("7:1,2,3"). Reading a state recreates the children. It counts its writes and can refuse them. */
class StoredObject : public ValueObject
{
public:
    StoredObject(const char* name, const Orvane::ParameterDescriptor* descriptor) : ValueObject(name, descriptor) {}

    bool IsStorable() const override { return storable; }
    bool WriteToBuffer(std::string* buffer) const override
    {
        // Counts attempts, including refused ones. Tests use it to tell whether an action saved a
        // state again or reused the one it had.
        ++writes;
        if(!storable || refuseWrites)
            return false;
        std::string text = std::to_string(value.ToInt32()) + ":";
        // Writes the direct children's values alone. Deeper descendants and child names are not
        // part of the text, so they do not survive a round trip.
        for(int i = 0; i < GetNumChildObjects(); ++i)
            text += (i > 0 ? "," : "") + std::to_string(GetMutableChildObject(i)->GetValue().ToInt32());
        *buffer = text;
        return true;
    }
    // For "7:1,2,3" the colon is at index 1, so 7 becomes the value and three new children get 1,
    // 2 and 3. Text without a colon is refused before anything changes. Text such as "0:" has
    // nothing after the colon, so the object ends without children. Existing children are deleted,
    // and pointers to them must not be used afterwards.
    bool ReadFromBuffer(const std::string& buffer) override
    {
        const size_t colon = buffer.find(':');
        if(colon == std::string::npos)
            return false;
        std::vector<int> childValues;
        std::stringstream rest(buffer.substr(colon + 1));
        for(std::string item; std::getline(rest, item, ',');)
            childValues.push_back(std::stoi(item));
        // Assigned directly and not through SetValue, and the child calls below are marked
        // Internal. Restoring a state is itself part of an undoable action and must not record
        // further edits.
        value = ParameterValue::Int32(std::stoi(buffer.substr(0, colon)));
        if(GetNumChildObjects() > 0)
            DeleteChildObjects(0, GetNumChildObjects(), Internal);
        CreateChildObjectsAt(-1, static_cast<int>(childValues.size()), Internal);
        for(size_t i = 0; i < childValues.size(); ++i)
            static_cast<ValueObject*>(GetMutableChildObject(int(i)))->value = ParameterValue::Int32(childValues[i]);
        return true;
    }
    bool RecallDefaultSettings() override { return ReadFromBuffer("0:"); }

    int DoCreateChildObjects(int index, int count) override
    {
        std::vector<Object*> created;
        for(int i = 0; i < count; ++i)
        {
            // Each name sits behind its own unique_ptr, so the character pointer given to the
            // child stays valid when the vector grows and moves its elements.
            names.push_back(std::make_unique<std::string>("child" + std::to_string(nextChild++)));
            auto* child = new StoredObject(names.back()->c_str(), descriptor);
            // Set at creation, so a test has to change childrenStorable before it reads a state.
            // The children's own childrenStorable keeps its default.
            child->storable = childrenStorable;
            created.push_back(child);
        }
        AddChildObjects(created.data(), count, index);
        return count;
    }

    bool storable = true;
    bool childrenStorable = true;
    bool refuseWrites = false;
    mutable int writes = 0;
};

class UndoActionsTest : public ::testing::Test
{
protected:
    UndoActionsTest()
    {
        Object* children[] = {&first, &second};
        root.AddChildObjects(children, 2, -1);
    }
    // The children are members of the fixture and are destroyed before the root, so they are taken
    // out first; the root would otherwise be left with pointers to dead objects.
    ~UndoActionsTest() override { root.RemoveChildObject(0, root.GetNumChildObjects(), false); }

    std::vector<int> ChildValues(const Object& parent) const
    {
        std::vector<int> values;
        for(int i = 0; i < parent.GetNumChildObjects(); ++i)
            values.push_back(parent.GetMutableChildObject(i)->GetValue().ToInt32());
        return values;
    }

    Context context;
    UndoRoot root{&context};
    UndoManager& undo = root.undoManager;
    PercentDescriptor descriptor;
    StoredObject first{"First", &descriptor};
    StoredObject second{"Second", &descriptor};
};
} // namespace

TEST_F(UndoActionsTest, ValueChangesOfOneObjectMergeAndOfTwoObjectsStayApart)
{
    undo.BeginNewTransaction("Drag");
    for(int v : {10, 20, 30})
        first.SetValue(ParameterValue::Int32(v), Object::UserEdit);
    EXPECT_EQ(first.value.ToInt32(), 30);
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(first.value.ToInt32(), 0);
    EXPECT_TRUE(undo.Redo());
    EXPECT_EQ(first.value.ToInt32(), 30);

    // Merging follows the path alone.
    Orvane::ValueChangeAction a(&first, ParameterValue::Int32(1)), b(&first, ParameterValue::Int32(2));
    Orvane::ValueChangeAction other(&second, ParameterValue::Int32(3));
    // The merged action is a new object that the caller owns, hence the unique_ptr. The inputs are
    // locals and stay untouched.
    std::unique_ptr<Orvane::UndoableAction> merged(a.CreateCoalescedAction(&b));
    EXPECT_NE(merged, nullptr);
    EXPECT_EQ(a.CreateCoalescedAction(&other), nullptr);

    undo.BeginNewTransaction("First");
    first.SetValue(ParameterValue::Int32(40), Object::UserEdit);
    undo.BeginNewTransaction("Second");
    second.SetValue(ParameterValue::Int32(50), Object::UserEdit);
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(second.value.ToInt32(), 0);
    EXPECT_EQ(first.value.ToInt32(), 40);
}

TEST_F(UndoActionsTest, UserEditIsRecordedOnlyWhileTheObjectSounds)
{
    root.sounding = false;
    first.SetValue(ParameterValue::Int32(10), Object::UserEdit);
    // While the root does not sound, the edit reaches neither the value nor the history.
    EXPECT_EQ(first.value.ToInt32(), 0);
    EXPECT_FALSE(undo.CanUndo());
}

TEST_F(UndoActionsTest, CreatedChildFilledFromAStoredStateIsOneAction)
{
    undo.BeginNewTransaction("Add");
    EXPECT_EQ(first.CreateChildObjectsAt(-1, 1, Object::UserEdit), 1);
    Object* created = first.GetMutableChildObject(0);
    auto* createdServer = static_cast<StoredObject*>(created);
    // Reading the state directly after the creation extends the creation action, so redo can bring
    // the child back already filled.
    EXPECT_TRUE(createdServer->UndoableReadFromBuffer("42:7,8"));
    EXPECT_EQ(ChildValues(*created), (std::vector<int>{7, 8}));

    // This deletes the child, so the two pointers taken above must not be used from here on; the
    // checks after redo fetch the child anew.
    EXPECT_TRUE(undo.Undo()); // one merged action: deleting the child undoes both edits
    EXPECT_EQ(first.GetNumChildObjects(), 0);
    EXPECT_TRUE(undo.Redo());
    ASSERT_EQ(first.GetNumChildObjects(), 1);
    EXPECT_EQ(first.GetMutableChildObject(0)->GetValue().ToInt32(), 42);
    EXPECT_EQ(ChildValues(*first.GetMutableChildObject(0)), (std::vector<int>{7, 8}));
}

TEST_F(UndoActionsTest, DeletedChildrenReturnWithTheirStates)
{
    first.ReadFromBuffer("0:1,2,3,4");
    undo.BeginNewTransaction("Delete");
    EXPECT_TRUE(first.DeleteChildObjects(1, 2, Object::UserEdit));
    EXPECT_EQ(ChildValues(first), (std::vector<int>{1, 4}));
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(ChildValues(first), (std::vector<int>{1, 2, 3, 4}));

    // When the parent has fewer children than the old index by then, they are appended.
    EXPECT_TRUE(undo.Redo());
    // After the redo, 1 and 4 remain; this removes them outside the history. The saved index 1 now
    // lies beyond the end of an empty parent, so the undo appends 2 and 3.
    first.DeleteChildObjects(0, 2, Object::Internal);
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(ChildValues(first), (std::vector<int>{2, 3}));
}

TEST_F(UndoActionsTest, ChildThatCannotWriteItsStateIsRestoredThroughItsStorableAncestor)
{
    // Must precede the read, which creates the children. As the child has no state of its own to
    // save, the action keeps the parent's "5:1,2", and undo rebuilds the whole parent from it.
    first.childrenStorable = false;
    first.ReadFromBuffer("5:1,2");
    undo.BeginNewTransaction("Delete");
    EXPECT_TRUE(first.DeleteChildObjects(0, 1, Object::UserEdit));
    EXPECT_EQ(ChildValues(first), (std::vector<int>{2}));
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(ChildValues(first), (std::vector<int>{1, 2}));
    EXPECT_EQ(first.value.ToInt32(), 5);
}

TEST_F(UndoActionsTest, ChildDeletionWhoseSavingFailsStillDeletesAndReportsFailure)
{
    first.childrenStorable = false;
    first.storable = false; // and no storable ancestor: the root is not storable
    first.ReadFromBuffer("0:1,2");
    undo.BeginNewTransaction("Delete");
    EXPECT_FALSE(first.DeleteChildObjects(0, 1, Object::UserEdit));
    EXPECT_EQ(ChildValues(first), (std::vector<int>{2}));
    // The deletion could not be made undoable, so it leaves no entry in the history. A false
    // result therefore does not mean that the children are still there.
    EXPECT_FALSE(undo.CanUndo());
}

TEST_F(UndoActionsTest, RecallIsUndoneFromTheStateSavedBeforeItAndRedoneWithoutSavingAgain)
{
    first.ReadFromBuffer("9:1");
    undo.BeginNewTransaction("Recall");
    EXPECT_TRUE(first.UndoableReadFromBuffer("3:4,5"));
    EXPECT_EQ(first.writes, 1);
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(first.value.ToInt32(), 9);
    EXPECT_EQ(ChildValues(first), (std::vector<int>{1}));
    EXPECT_TRUE(undo.Redo());
    EXPECT_EQ(ChildValues(first), (std::vector<int>{4, 5}));
    // Redo reads the new state again and keeps the old one from the first run, so the write count
    // stays at 1.
    EXPECT_EQ(first.writes, 1);

    EXPECT_TRUE(first.UndoableRecallDefaultSettings());
    EXPECT_EQ(first.GetNumChildObjects(), 0);
    EXPECT_TRUE(undo.Undo());
    // Getting 4 and 5 back, and not 1, shows that the recall went into a set of its own, although
    // no transaction was begun after the redo.
    EXPECT_EQ(ChildValues(first), (std::vector<int>{4, 5}));
}

TEST_F(UndoActionsTest, ActionWhosePathNoLongerResolvesFailsAndClearsTheHistory)
{
    undo.BeginNewTransaction("Edit");
    second.SetValue(ParameterValue::Int32(20), Object::UserEdit);
    // An action finds its object by a path that includes the name, not by a pointer, so a rename
    // is enough to make the stored edit fail.
    second.SetName("Renamed");
    EXPECT_FALSE(undo.Undo());
    EXPECT_FALSE(undo.CanUndo());
    EXPECT_FALSE(undo.CanRedo());

    // Built while the object is still called "Renamed", so its path stops matching when the name
    // changes back. The object is then removed from the root as well.
    Orvane::ValueChangeAction orphan(&second, ParameterValue::Int32(30));
    second.SetName("Second");
    root.RemoveChildObject(1, 1, false);
    EXPECT_FALSE(orphan.Perform());
    EXPECT_FALSE(orphan.Undo());
}

TEST_F(UndoActionsTest, RefusingUndoManagerMakesCreationAndDeletionFail)
{
    class RefusingUndoManager : public UndoManager
    {
    public:
        RefusingUndoManager() : UndoManager(30000, 30) {}
        bool Perform(Orvane::UndoableAction* action, const std::string&) override
        {
            // Taking the action and destroying it keeps the ownership rule of Perform; returning
            // false alone would leak it.
            delete action;
            return false;
        }
    };
    class RefusingRoot : public TestRoot
    {
    public:
        using TestRoot::TestRoot;
        Orvane::UndoManagerBase* GetUndoManager() const override { return &refusing; }
        mutable RefusingUndoManager refusing;
    };
    Context otherContext;
    RefusingRoot refusingRoot(&otherContext);
    StoredObject parent("Parent", &descriptor);
    Object* child[] = {&parent};
    refusingRoot.AddChildObjects(child, 1, -1);
    // Works despite the refusing manager because reading a state creates children with Internal,
    // which does not go through the history.
    parent.ReadFromBuffer("0:1");
    EXPECT_EQ(parent.CreateChildObjectsAt(-1, 2, Object::UserEdit), 0);
    EXPECT_FALSE(parent.DeleteChildObjects(0, 1, Object::UserEdit));
    EXPECT_FALSE(parent.UndoableReadFromBuffer("1:"));
    // A refused action was not performed, so the single child is still there. This differs from a
    // failed save, after which the deletion still happens.
    EXPECT_EQ(ChildValues(parent), (std::vector<int>{1}));
    // The parent is a local declared after the root and is destroyed first, so the root must let
    // go of it.
    refusingRoot.RemoveChildObject(0, 1, false);
}

namespace
{
class TypedObject;

/** The type parameter of a typed object: a new value makes the owner replace its "Object" child. */
class TypeParameter : public ValueObject
{
public:
    TypeParameter(const Orvane::ParameterDescriptor* descriptor, TypedObject& typedOwner)
        : ValueObject("Type", descriptor), owner(typedOwner)
    {
    }
    // Defined after TypedObject, since its body calls a member of that class, which is just
    // declared at this point.
    void SetParameterValueInternal(const ParameterValue& newValue) override;

    TypedObject& owner;
};

/** A storable object with a type and an inner "Object" child that a new type replaces; its state is
    "<type>:<inner value>". */
class TypedObject : public ValueObject
{
public:
    explicit TypedObject(const Orvane::ParameterDescriptor* descriptor)
        : ValueObject("Typed"), typeParameter(descriptor, *this)
    {
        Object* type[] = {&typeParameter};
        AddChildObjects(type, 1, -1);
        ReplaceInner(77);
    }
    ~TypedObject() override { RemoveChildObject(0, GetNumChildObjects(), false); }

    void ReplaceInner(int innerValue)
    {
        // The old child has to leave the parent before the unique_ptr below destroys it, or the
        // parent would keep a pointer to a dead object.
        if(inner != nullptr)
            RemoveChildObject(GetIndexOfChildObject(inner.get()), 1, false);
        inner = std::make_unique<StoredObject>("Object", typeParameter.descriptor);
        inner->value = ParameterValue::Int32(innerValue);
        Object* child[] = {inner.get()};
        AddChildObjects(child, 1, -1);
    }

    bool IsStorable() const override { return true; }
    bool WriteToBuffer(std::string* buffer) const override
    {
        ++writes;
        *buffer = std::to_string(typeParameter.value.ToInt32()) + ":" + std::to_string(inner->value.ToInt32());
        return true;
    }
    bool ReadFromBuffer(const std::string& buffer) override
    {
        const size_t colon = buffer.find(':');
        if(colon == std::string::npos)
            return false;
        // Assigned directly, because going through SetParameterValueInternal would build an extra
        // inner object with 77 first. Reading "1:33" gives type 1 and one new inner object holding
        // 33.
        typeParameter.value = ParameterValue::Int32(std::stoi(buffer.substr(0, colon)));
        ReplaceInner(std::stoi(buffer.substr(colon + 1)));
        return true;
    }

    TypeParameter typeParameter;
    std::unique_ptr<StoredObject> inner;
    mutable int writes = 0;
};

void TypeParameter::SetParameterValueInternal(const ParameterValue& newValue)
{
    value = newValue;
    // The 77 differs from the default 0 and from the test's 33, so it reveals a fresh inner object
    // whose defaults were not recalled afterwards.
    owner.ReplaceInner(77);
}
} // namespace

TEST_F(UndoActionsTest, TypeChangesSaveTheTypedObjectOnceAndCoalesceKeepingTheFirstState)
{
    TypedObject typed(&descriptor);
    Object* child[] = {&typed};
    root.AddChildObjects(child, 1, -1);
    // Sets up the state "1:33" behind the history's back, so the first recorded change is the one
    // to type 2.
    typed.typeParameter.value = ParameterValue::Int32(1);
    typed.inner->value = ParameterValue::Int32(33);

    undo.BeginNewTransaction("Type");
    EXPECT_TRUE(undo.Perform(new Orvane::TypeChangeAction(&typed.typeParameter, &typed, ParameterValue::Int32(2)), ""));
    EXPECT_EQ(typed.typeParameter.value.ToInt32(), 2);
    EXPECT_EQ(typed.inner->value.ToInt32(), 0); // the new inner object recalled its defaults
    EXPECT_EQ(typed.writes, 1);
    EXPECT_TRUE(undo.Perform(new Orvane::TypeChangeAction(&typed.typeParameter, &typed, ParameterValue::Int32(3)), ""));
    EXPECT_EQ(typed.typeParameter.value.ToInt32(), 3);

    // The first action saved "1:33". Had the merge kept the state from between the changes, the
    // undo would give type 2 with inner value 0.
    EXPECT_TRUE(undo.Undo()); // the merged action reads the state from before the first change
    EXPECT_EQ(typed.typeParameter.value.ToInt32(), 1);
    EXPECT_EQ(typed.inner->value.ToInt32(), 33);
    // The typed object is local to this test while the root belongs to the fixture and lives
    // longer, so it must be taken out before it goes out of scope.
    root.RemoveChildObject(root.GetIndexOfChildObject(&typed), 1, false);
}
