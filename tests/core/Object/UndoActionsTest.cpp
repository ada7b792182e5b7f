/*
 * Tests the undoable actions for values, child creation and deletion, recalls and type changes by
 * running them on small objects with a readable text state. User edits go from an object to the
 * undo manager of its root, while Internal edits and direct reads are used to set up a state
 * without recording it. The fixture offers two storable children below one root, and the tests
 * compare values and child lists after each undo and redo. Further tests use a manager that
 * refuses each action and an object whose inner child is replaced when its type changes.
 */
#include "ServerObjectTestSupport.h"

#include "Object/UndoActions.h"
#include "Object/UndoManager.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ServerObjectTest;
using Orvane::UndoManager;

namespace
{
/** A root with an undo manager, sounding. */
class UndoRoot : public TestRoot
{
public:
    // User edits are recorded only while the root sounds, so this is the starting state, and one
    // test switches it off.
    explicit UndoRoot(Context* rootContext) : TestRoot(rootContext) { sounding = true; }
    Orvane::UndoManagerBase* GetUndoManager() const override { return &undoManager; }
    // Mutable because the const getter hands out a pointer through which the history is changed.
    // The limits are far above what these tests record, so no transaction is trimmed here.
    mutable UndoManager undoManager{30000, 30};
};

/** A storable value object whose children are storable too: its stored state is its value, then the values of
    its children ("7:1,2,3"). Reading a state recreates the children. It counts its writes and can refuse them. */
class StoredObject : public ValueObject
{
public:
    StoredObject(const char* name, const Orvane::ParameterDescriptor* descriptor) : ValueObject(name, descriptor) {}

    bool IsStorable() const override { return storable; }
    // Counts the call before it can refuse, so writes tells how often a save was attempted. On
    // refusal the buffer is left untouched. An object without children writes just its value and
    // the colon, such as "7:".
    bool WriteToBuffer(std::string* buffer) const override
    {
        ++writes;
        if(!storable || refuseWrites)
            return false;
        std::string text = std::to_string(value.ToInt32()) + ":";
        for(int i = 0; i < GetNumChildObjects(); ++i)
            text += (i > 0 ? "," : "") + std::to_string(GetMutableChildObject(i)->GetValue().ToInt32());
        *buffer = text;
        return true;
    }
    bool ReadFromBuffer(const std::string& buffer) override
    {
        // Text without a colon is refused before the value or the children are touched.
        const size_t colon = buffer.find(':');
        if(colon == std::string::npos)
            return false;
        std::vector<int> childValues;
        std::stringstream rest(buffer.substr(colon + 1));
        // "42:7,8" yields 7 and 8. "0:" leaves an empty rest, from which getline reads no item, so
        // the object ends up without children.
        for(std::string item; std::getline(rest, item, ',');)
            childValues.push_back(std::stoi(item));
        // Assigned directly instead of through SetValue, so that a recall does not record a value
        // change of its own.
        value = ParameterValue::Int32(std::stoi(buffer.substr(0, colon)));
        if(GetNumChildObjects() > 0)
            DeleteChildObjects(0, GetNumChildObjects(), Internal);
        // The old children are gone by now, and the new ones are made as Internal edits. An undo
        // action that reads a state therefore adds nothing to the history.
        CreateChildObjectsAt(-1, static_cast<int>(childValues.size()), Internal);
        // The cast holds because DoCreateChildObjects makes nothing but StoredObjects.
        for(size_t i = 0; i < childValues.size(); ++i)
            static_cast<ValueObject*>(GetMutableChildObject(int(i)))->value = ParameterValue::Int32(childValues[i]);
        return true;
    }
    // The default is value 0 with no children, reached through the same parser as any other state.
    bool RecallDefaultSettings() override { return ReadFromBuffer("0:"); }

    int DoCreateChildObjects(int index, int count) override
    {
        std::vector<Object*> created;
        for(int i = 0; i < count; ++i)
        {
            // Each name sits in its own heap string, so the character pointer given to the child
            // stays valid when the names vector grows. The running number gives each child this
            // object creates a different name.
            names.push_back(std::make_unique<std::string>("child" + std::to_string(nextChild++)));
            auto* child = new StoredObject(names.back()->c_str(), descriptor);
            // Copied at creation, so a test has to set childrenStorable before the read that makes
            // the children.
            child->storable = childrenStorable;
            created.push_back(child);
        }
        AddChildObjects(created.data(), count, index);
        return count;
    }

    bool storable = true;
    bool childrenStorable = true;
    bool refuseWrites = false;
    // Mutable so that the const write method can count.
    mutable int writes = 0;
};

class UndoActionsTest : public ::testing::Test
{
protected:
    UndoActionsTest()
    {
        // Puts first at index 0 and second at index 1, which the removal by index in a later test
        // relies on.
        Object* children[] = {&first, &second};
        root.AddChildObjects(children, 2, -1);
    }
    // The children are members of the fixture and are destroyed before the root, so they are taken
    // out of it first.
    ~UndoActionsTest() override { root.RemoveChildObject(0, root.GetNumChildObjects(), false); }

    // The values of the direct children in order, which makes a wrong position as visible as a
    // wrong value.
    std::vector<int> ChildValues(const Object& parent) const
    {
        std::vector<int> values;
        for(int i = 0; i < parent.GetNumChildObjects(); ++i)
            values.push_back(parent.GetMutableChildObject(i)->GetValue().ToInt32());
        return values;
    }

    Context context;
    UndoRoot root{&context};
    // Refers into root, so it has to be declared after it, as root has to follow context.
    UndoManager& undo = root.undoManager;
    PercentDescriptor descriptor;
    StoredObject first{"First", &descriptor};
    StoredObject second{"Second", &descriptor};
};
} // namespace

TEST_F(UndoActionsTest, ValueChangesOfOneObjectMergeAndOfTwoObjectsStayApart)
{
    // The three edits share a transaction and merge into one action from 0 to 30. One undo
    // therefore returns to 0 and not to 20.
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
    // Merging creates a new action that belongs to the caller, while a and b stay as they are on
    // the stack.
    std::unique_ptr<Orvane::UndoableAction> merged(a.CreateCoalescedAction(&b));
    EXPECT_NE(merged, nullptr);
    EXPECT_EQ(a.CreateCoalescedAction(&other), nullptr);

    // With a transaction for each object, the undo takes back the 50 of the second and leaves the
    // 40 of the first.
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
    // While the root is silent the edit is neither applied nor recorded.
    root.sounding = false;
    first.SetValue(ParameterValue::Int32(10), Object::UserEdit);
    EXPECT_EQ(first.value.ToInt32(), 0);
    EXPECT_FALSE(undo.CanUndo());
}

TEST_F(UndoActionsTest, CreatedChildFilledFromAStoredStateIsOneAction)
{
    undo.BeginNewTransaction("Add");
    EXPECT_EQ(first.CreateChildObjectsAt(-1, 1, Object::UserEdit), 1);
    Object* created = first.GetMutableChildObject(0);
    auto* createdServer = static_cast<StoredObject*>(created);
    // Reads into the new child while the transaction that created it is still open, which lets the
    // two edits merge.
    EXPECT_TRUE(createdServer->UndoableReadFromBuffer("42:7,8"));
    EXPECT_EQ(ChildValues(*created), (std::vector<int>{7, 8}));

    EXPECT_TRUE(undo.Undo()); // one merged action: deleting the child undoes both edits
    EXPECT_EQ(first.GetNumChildObjects(), 0);
    EXPECT_TRUE(undo.Redo());
    ASSERT_EQ(first.GetNumChildObjects(), 1);
    // Looked up again because undo deleted the first child, and with it the object that created
    // and createdServer point to. Redo built a new one and read the state into it.
    EXPECT_EQ(first.GetMutableChildObject(0)->GetValue().ToInt32(), 42);
    EXPECT_EQ(ChildValues(*first.GetMutableChildObject(0)), (std::vector<int>{7, 8}));
}

TEST_F(UndoActionsTest, DeletedChildrenReturnWithTheirStates)
{
    // A direct read records nothing, so the deletion below is the only step in the history.
    first.ReadFromBuffer("0:1,2,3,4");
    undo.BeginNewTransaction("Delete");
    // Index 1 and count 2 take out the values 2 and 3. Undo puts them back between 1 and 4.
    EXPECT_TRUE(first.DeleteChildObjects(1, 2, Object::UserEdit));
    EXPECT_EQ(ChildValues(first), (std::vector<int>{1, 4}));
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(ChildValues(first), (std::vector<int>{1, 2, 3, 4}));

    // When the parent has fewer children than the old index by then, they are appended.
    EXPECT_TRUE(undo.Redo());
    // Redo left 1 and 4, and this unrecorded deletion removes both. The saved index 1 now lies
    // beyond the empty list, so undo appends 2 and 3.
    first.DeleteChildObjects(0, 2, Object::Internal);
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(ChildValues(first), (std::vector<int>{2, 3}));
}

TEST_F(UndoActionsTest, ChildThatCannotWriteItsStateIsRestoredThroughItsStorableAncestor)
{
    // Has to come before the read, as the children take over this setting when they are created.
    first.childrenStorable = false;
    first.ReadFromBuffer("5:1,2");
    undo.BeginNewTransaction("Delete");
    EXPECT_TRUE(first.DeleteChildObjects(0, 1, Object::UserEdit));
    EXPECT_EQ(ChildValues(first), (std::vector<int>{2}));
    // The child could not be saved alone, so the state of first, "5:1,2", was saved instead. Undo
    // reads it as a whole, which recreates the remaining child 2 as well and sets the value 5
    // again.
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
    // False here means that the deletion cannot be undone, not that it did not happen. The child
    // with value 1 is gone and no action is recorded.
    EXPECT_FALSE(first.DeleteChildObjects(0, 1, Object::UserEdit));
    EXPECT_EQ(ChildValues(first), (std::vector<int>{2}));
    EXPECT_FALSE(undo.CanUndo());
}

TEST_F(UndoActionsTest, RecallIsUndoneFromTheStateSavedBeforeItAndRedoneWithoutSavingAgain)
{
    first.ReadFromBuffer("9:1");
    undo.BeginNewTransaction("Recall");
    EXPECT_TRUE(first.UndoableReadFromBuffer("3:4,5"));
    // The one write is the save of "9:1" just before the recall. The direct read above does not
    // write.
    EXPECT_EQ(first.writes, 1);
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(first.value.ToInt32(), 9);
    EXPECT_EQ(ChildValues(first), (std::vector<int>{1}));
    EXPECT_TRUE(undo.Redo());
    EXPECT_EQ(ChildValues(first), (std::vector<int>{4, 5}));
    // Redo reads "3:4,5" again and relies on the state saved the first time, so the count does not
    // move.
    EXPECT_EQ(first.writes, 1);

    EXPECT_TRUE(first.UndoableRecallDefaultSettings());
    EXPECT_EQ(first.GetNumChildObjects(), 0);
    // Goes back to 4 and 5 and not to 1, so the second recall stands in a set of its own although
    // no transaction was begun for it.
    EXPECT_TRUE(undo.Undo());
    EXPECT_EQ(ChildValues(first), (std::vector<int>{4, 5}));
}

TEST_F(UndoActionsTest, ActionWhosePathNoLongerResolvesFailsAndClearsTheHistory)
{
    undo.BeginNewTransaction("Edit");
    second.SetValue(ParameterValue::Int32(20), Object::UserEdit);
    // The recorded action finds its object by a path made of names, so the new name breaks the
    // lookup. The failed undo then discards the history.
    second.SetName("Renamed");
    EXPECT_FALSE(undo.Undo());
    EXPECT_FALSE(undo.CanUndo());
    EXPECT_FALSE(undo.CanRedo());

    // Built while the object is still called "Renamed". The next two lines rename the object and
    // take it out of the root, so its path resolves in neither direction.
    Orvane::ValueChangeAction orphan(&second, ParameterValue::Int32(30));
    second.SetName("Second");
    root.RemoveChildObject(1, 1, false);
    EXPECT_FALSE(orphan.Perform());
    EXPECT_FALSE(orphan.Undo());
}

TEST_F(UndoActionsTest, RefusingUndoManagerMakesCreationAndDeletionFail)
{
    // Refuses each action. Perform takes ownership even when it refuses, so the action is deleted
    // here.
    class RefusingUndoManager : public UndoManager
    {
    public:
        RefusingUndoManager() : UndoManager(30000, 30) {}
        bool Perform(Orvane::UndoableAction* action, const std::string&) override
        {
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
    // Works below a refusing manager because the read creates its child with an Internal edit.
    parent.ReadFromBuffer("0:1");
    // A refusal shows as 0 created children here and as false for the deletion and the recall. The
    // child list stays as it was.
    EXPECT_EQ(parent.CreateChildObjectsAt(-1, 2, Object::UserEdit), 0);
    EXPECT_FALSE(parent.DeleteChildObjects(0, 1, Object::UserEdit));
    EXPECT_FALSE(parent.UndoableReadFromBuffer("1:"));
    EXPECT_EQ(ChildValues(parent), (std::vector<int>{1}));
    // The parent is declared after the root and so destroyed before it, which is why it is
    // detached first.
    refusingRoot.RemoveChildObject(0, 1, false);
}

namespace
{
// Needed because the parameter refers to its owner. Its setter calls into the owner and is
// therefore defined below, after the full class.
class TypedObject;

/** The type parameter of a typed object: a new value makes the owner replace its "Object" child. */
class TypeParameter : public ValueObject
{
public:
    // Runs while the owner is still being constructed, so it stores the reference and does not use
    // it.
    TypeParameter(const Orvane::ParameterDescriptor* descriptor, TypedObject& typedOwner)
        : ValueObject("Type", descriptor), owner(typedOwner)
    {
    }
    // Setting a value through here also replaces the inner object, whereas assigning the value
    // field directly does not.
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
        // 77 marks a fresh inner object. It differs from the default 0, so a test can tell whether
        // the defaults were recalled after the replacement.
        ReplaceInner(77);
    }
    // Both children are members, so they leave the child list before the members are destroyed.
    ~TypedObject() override { RemoveChildObject(0, GetNumChildObjects(), false); }

    // Takes the old inner object out of the child list before the assignment below destroys it,
    // since the list would otherwise hold a dangling pointer. On the call from the constructor
    // there is none yet. The new object gets its value before it is attached.
    void ReplaceInner(int innerValue)
    {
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
        // Bypasses the setter, which would first build an inner object with 77. For "1:33" the
        // type becomes 1 and the inner object is replaced once, with 33.
        typeParameter.value = ParameterValue::Int32(std::stoi(buffer.substr(0, colon)));
        ReplaceInner(std::stoi(buffer.substr(colon + 1)));
        return true;
    }

    // Declared before inner because new inner objects take their descriptor from it.
    TypeParameter typeParameter;
    std::unique_ptr<StoredObject> inner;
    mutable int writes = 0;
};

void TypeParameter::SetParameterValueInternal(const ParameterValue& newValue)
{
    value = newValue;
    owner.ReplaceInner(77);
}
} // namespace

TEST_F(UndoActionsTest, TypeChangesSaveTheTypedObjectOnceAndCoalesceKeepingTheFirstState)
{
    TypedObject typed(&descriptor);
    Object* child[] = {&typed};
    root.AddChildObjects(child, 1, -1);
    // Sets up type 1 and inner value 33 by direct assignment, so neither is recorded and the inner
    // object is not replaced.
    typed.typeParameter.value = ParameterValue::Int32(1);
    typed.inner->value = ParameterValue::Int32(33);

    undo.BeginNewTransaction("Type");
    // The manager takes ownership of the action. Performing it saves the state "1:33" before the
    // type becomes 2.
    EXPECT_TRUE(undo.Perform(new Orvane::TypeChangeAction(&typed.typeParameter, &typed, ParameterValue::Int32(2)), ""));
    EXPECT_EQ(typed.typeParameter.value.ToInt32(), 2);
    EXPECT_EQ(typed.inner->value.ToInt32(), 0); // the new inner object recalled its defaults
    EXPECT_EQ(typed.writes, 1);
    // The transaction is still open, so this change merges with the one before it.
    EXPECT_TRUE(undo.Perform(new Orvane::TypeChangeAction(&typed.typeParameter, &typed, ParameterValue::Int32(3)), ""));
    EXPECT_EQ(typed.typeParameter.value.ToInt32(), 3);

    EXPECT_TRUE(undo.Undo()); // the merged action reads the state from before the first change
    EXPECT_EQ(typed.typeParameter.value.ToInt32(), 1);
    // 33 comes from the saved first state. Undoing just the last change would have led to type 2.
    EXPECT_EQ(typed.inner->value.ToInt32(), 33);
    // The object is local to this test and has to leave the root before it goes out of scope.
    root.RemoveChildObject(root.GetIndexOfChildObject(&typed), 1, false);
}
