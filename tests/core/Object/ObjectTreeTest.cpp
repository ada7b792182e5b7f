/*
 * Checks how objects behave as a tree: finding them by name, index and path, removing them,
 * converting and setting values, and counting references. Tests either use the ready-made Tree or
 * build a few objects in a local Context. Expected hooks and callbacks are compared as whole
 * strings, in order. Declaration order matters: log and listener come first, then context,
 * descriptor and objects, so that each outlives what refers to it.
 */
#include "Object/Context.h"
#include "Object/Object.h"

#include "ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using ObjectTest::RangeDescriptor;
using ObjectTest::RecordingListener;
using ObjectTest::TestObject;
using Orvane::Context;
using Orvane::Object;
using Orvane::ParameterValue;

namespace
{
/** An unnamed root with the tree
      Synth
        Layers: 0, 1
        Name|Odd (a name that holds the separator)
      Effects
        Delay */
struct Tree
{
    // Declared first and so destroyed last, since the objects refer to it. They go in reverse
    // order, children before their parents, and each takes itself out of its parent's list.
    Context context;
    TestObject root{context, "", 1};
    // This id needs more than 32 bits; cut to that size it would read 2.
    TestObject synth{context, "Synth", 0x100000002ull};
    TestObject layers{context, "Layers", 3};
    TestObject layer0{context, "0", 4};
    TestObject layer1{context, "1", 5};
    TestObject odd{context, "Name|Odd", 6};
    TestObject effects{context, "Effects", 7};
    TestObject delay{context, "Delay", 8};

    Tree()
    {
        root.AddChild(synth);
        root.AddChild(effects);
        synth.AddChild(layers);
        synth.AddChild(odd);
        layers.AddChild(layer0);
        layers.AddChild(layer1);
        effects.AddChild(delay);
        // FindObjectByFullPath starts from this object; a context without a root finds nothing.
        context.SetRootObject(&root);
    }
};
} // namespace

TEST(ObjectTree, ObjectsKeepNamesIdsParentsAndChildren)
{
    Tree t;
    EXPECT_EQ(t.synth.GetObjectID(), 0x100000002ull); // 64 bits survive
    EXPECT_STREQ(t.layers.GetName(), "Layers");
    EXPECT_EQ(t.layer1.GetParentObject(), &t.layers);
    EXPECT_EQ(t.root.GetParentObject(), nullptr);
    EXPECT_EQ(t.layers.GetNumChildObjects(), 2);
    EXPECT_EQ(t.layers.GetMutableChildObject(1), &t.layer1);
    EXPECT_EQ(t.root.GetMutableChildObject("Effects"), &t.effects);
    EXPECT_EQ(t.root.GetIndexOfChildObject("Effects"), 1);
    EXPECT_EQ(t.root.GetIndexOfChildObject(&t.effects), 1);
    EXPECT_EQ(t.layer1.GetFullPath(), "|Synth|Layers|1");

    EXPECT_TRUE(t.layer1.IsDescendantOf(&t.root));
    EXPECT_TRUE(t.layer1.IsDescendantOf(&t.synth));
    EXPECT_FALSE(t.layer1.IsDescendantOf(&t.layer1));
    EXPECT_FALSE(t.layer1.IsDescendantOf(&t.effects));
    EXPECT_FALSE(t.synth.IsDescendantOf(&t.layer1));
    EXPECT_FALSE(t.synth.IsDescendantOf(nullptr));

    EXPECT_TRUE(t.synth.IsEnabled());
    EXPECT_EQ(t.synth.GetDatabaseRowId(), 0);
    EXPECT_EQ(t.synth.GetCopiedFromDatabaseUuid(), Poco::UUID::null());
    EXPECT_FALSE(t.synth.HasValidDatabaseUuid());
    t.synth.databaseUuid = Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_TRUE(t.synth.HasValidDatabaseUuid());
    EXPECT_EQ(t.synth.ResolveAlias().get(), &t.synth);
}

TEST(ObjectTree, NameLookupSkipsEmptySlotsAndTakesTheFirstMatch)
{
    Context context;
    TestObject parent(context, "P");
    TestObject first(context, "Same"), second(context, "Same");
    // Takes index 0, so the two children land on 1 and 2. The lookups by name must step over it
    // instead of asking a null pointer for its name.
    parent.AddNullChild();
    parent.AddChild(first);
    parent.AddChild(second);
    EXPECT_EQ(parent.GetMutableChildObject("Same"), &first);
    EXPECT_EQ(parent.GetIndexOfChildObject("Same"), 1);
    EXPECT_EQ(parent.GetIndexOfChildObject(&second), 2);
}

TEST(ObjectTree, StorableAncestorIsTheObjectOrItsNearestStorableAncestor)
{
    Tree t;
    // No object of the tree is storable yet, so the walk runs past the root and gives null.
    EXPECT_EQ(t.layer0.FindStorableAncestor(), nullptr);
    t.synth.storable = true;
    EXPECT_EQ(t.layer0.FindStorableAncestor(), &t.synth);
    // Synth stays storable, yet the start object now wins because the walk tests it first.
    t.layer0.storable = true;
    EXPECT_EQ(t.layer0.FindStorableAncestor(), &t.layer0);
}

// An empty expected name stands for the root, which has no name. That differs from null, where the
// lookup must find nothing.
struct PathCase
{
    const char* name;
    const char* path;
    const char* expected; // name of the object found; null for none
};

// Pieces are taken one by one. For the path with two parent steps the walk is Synth, Layers,
// Synth, root, Effects, Delay. A step that finds nothing ends the lookup with null, whatever
// pieces follow.
TEST(ObjectTree, PathLookupWalksNamesParentsAndIgnoresEmptyPieces)
{
    Tree t;
    // The path to Name|Odd is split into Synth, Name and Odd, and Synth has no child called Name.
    const PathCase fromRoot[] = {
        {"empty path is the object itself", "", ""},
        {"the root separator is the object itself", "|", ""},
        {"full path", "|Synth|Layers|1", "1"},
        {"relative path", "Synth|Layers", "Layers"},
        {"doubled and trailing separators", "Synth||Layers|", "Layers"},
        {"parent and back", "Synth|Layers|..|..|Effects|Delay", "Delay"},
        {"missing child", "|Synth|Missing", nullptr},
        {"missing child before more pieces", "|Missing|Layers", nullptr},
        {"parent of the root", "..", nullptr},
        {"parent of the root, then a child", "..|Synth", nullptr},
        {"name holding the separator cannot be reached", "|Synth|Name|Odd", nullptr},
        {"a piece is never a prefix", "|Synt", nullptr},
        {"null path", nullptr, nullptr},
    };
    for(const auto& c : fromRoot)
    {
        SCOPED_TRACE(c.name);
        Object* found = t.root.GetMutableChildObjectByPath(c.path);
        if(c.expected == nullptr)
            EXPECT_EQ(found, nullptr);
        else
        {
            // Leaves the test on null, since the next line reads the name through the pointer.
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->GetName(), c.expected);
        }
    }

    EXPECT_EQ(t.layer0.GetMutableChildObjectByPath("..|1"), &t.layer1); // a sibling
    EXPECT_EQ(t.layer0.GetMutableChildObjectByPath("..|..|..|Effects"), &t.effects);
    // A leading separator does not jump to the root; the walk begins at the object that is asked.
    EXPECT_EQ(t.layer0.GetMutableChildObjectByPath("|"), &t.layer0);
}

TEST(ObjectTree, ContextFindsEveryObjectByItsFullPathWithACountedReference)
{
    Tree t;
    // The object Name|Odd is left out, as its full path would be split inside its name. The root
    // is checked on its own below.
    for(TestObject* object : {&t.synth, &t.layers, &t.layer0, &t.layer1, &t.effects, &t.delay})
    {
        SCOPED_TRACE(object->GetFullPath());
        EXPECT_EQ(t.context.FindObjectByFullPath(object->GetFullPath()).get(), object);
    }
    EXPECT_EQ(t.context.FindObjectByFullPath("").get(), &t.root);

    // Only counting is turned on. With deleteWhenUnreferenced set as well, dropping the pointer
    // would delete a member of Tree.
    t.delay.countsReferences = true;
    {
        boost::intrusive_ptr<Object> found = t.context.FindObjectByFullPath("|Effects|Delay");
        EXPECT_EQ(t.delay.GetObjectReferenceCount(), 1);
    }
    EXPECT_EQ(t.delay.GetObjectReferenceCount(), 0);
}

TEST(ObjectTree, ContextLookupOfMissingPathsGivesNull)
{
    Tree t;
    EXPECT_EQ(t.context.FindObjectByFullPath("|Effects|Reverb"), nullptr);
    EXPECT_EQ(t.context.FindObjectByFullPath("|Effects|.."), &t.root); // ".." is a step, not a name
    // The explicit length 15 (8 + 1 + 6) keeps the zero byte and what follows it in the string.
    // The lookup must neither stop at that byte and return Effects nor skip it and return Delay.
    EXPECT_EQ(t.context.FindObjectByFullPath(std::string("|Effects\0|Delay", 15)), nullptr);

    Context empty;
    EXPECT_EQ(empty.FindObjectByFullPath("|"), nullptr);
}

TEST(ObjectTree, IndexesOutOfRangeAndUnknownChildrenGiveNullOrMinusOne)
{
    Tree t;
    // Shares its name with a child of Effects but never gets a parent, so a lookup by address must
    // not find it.
    TestObject stranger(t.context, "Delay");
    EXPECT_EQ(t.layers.GetMutableChildObject(-1), nullptr);
    EXPECT_EQ(t.layers.GetMutableChildObject(2), nullptr);
    EXPECT_EQ(t.layers.GetMutableChildObject("Missing"), nullptr);
    EXPECT_EQ(t.layers.GetMutableChildObject(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(t.layers.GetIndexOfChildObject("Missing"), -1);
    // The cast picks the overload for names; a bare nullptr would fit the pointer to an object
    // equally well.
    EXPECT_EQ(t.layers.GetIndexOfChildObject(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(t.effects.GetIndexOfChildObject(&stranger), -1); // same name, other object
    EXPECT_EQ(t.effects.GetIndexOfChildObject(static_cast<const Object*>(nullptr)), -1);
    EXPECT_EQ(t.delay.GetMutableChildObject(0), nullptr); // a leaf
}

TEST(ObjectTree, RemovingAnInvalidRangeChangesNothingAndNotifiesNobody)
{
    std::vector<std::string> log;
    RecordingListener listener("L", log); // outlives the tree it listens to
    Tree t;
    t.layers.AddListener(&listener);
    // Building the tree has logged two additions in Layers; without clearing, the check for an
    // empty log would fail.
    t.layers.hookLog.clear();

    // Layers has children 0 and 1, so each row breaks the index rule (0 to 1) or the count rule
    // (at least 1).
    const struct
    {
        const char* name;
        int index, count;
    } cases[] = {
        {"negative index", -1, 1}, {"index at the end", 2, 1}, {"index past the end", 5, 1},
        {"zero count", 0, 0},      {"negative count", 0, -3},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(t.layers.RemoveChildObject(c.index, c.count, false));
    }
    EXPECT_EQ(t.layers.GetNumChildObjects(), 2);
    EXPECT_TRUE(t.layers.hookLog.empty());
    EXPECT_TRUE(log.empty());
}

TEST(ObjectTree, RemovingChildrenRunsTheHooksThenNotifiesWithTheCountAsGiven)
{
    std::vector<std::string> log;
    RecordingListener listener("L", log);
    Tree t;
    t.layers.AddListener(&listener);
    t.layers.hookLog.clear();

    // Only one child exists from index 1 on, so one is removed, yet the hooks and the listener get
    // the count 5.
    EXPECT_TRUE(t.layers.RemoveChildObject(1, 5, false));
    EXPECT_EQ(t.layers.hookLog, (std::vector<std::string>{"about to remove 1,5", "remove 1,5", "removed 1,5"}));
    EXPECT_EQ(log, std::vector<std::string>{"L ChildRemoved Layers 1 5"});
    EXPECT_EQ(t.layers.GetNumChildObjects(), 1);
    EXPECT_EQ(t.layer1.GetParentObject(), nullptr);
    EXPECT_EQ(t.context.FindObjectByFullPath("|Synth|Layers|1"), nullptr);
}

TEST(ObjectTree, RemovingWithDeletionDestroysTheChildrenAfterTheyLeftTheList)
{
    std::vector<std::string> log;
    RecordingListener listener("L", log);
    Context context;
    TestObject parent(context, "P");
    auto* child = new TestObject(context, "C");
    child->AddListener(&listener);
    parent.AddChild(*child);

    EXPECT_TRUE(parent.RemoveChildObject(0, 1, true));
    EXPECT_EQ(parent.GetNumChildObjects(), 0);
    // The listener is attached to the child alone, so the log holds the notice from the child's
    // destructor and no ChildRemoved from the parent. The child pointer must not be used after the
    // removal.
    EXPECT_EQ(log, std::vector<std::string>{"L ObjectDeleted C"});
}

TEST(ObjectTree, ValueOperationsGoThroughTheDescriptor)
{
    std::vector<std::string> log;
    RecordingListener listener("L", log);
    Context context;
    RangeDescriptor level("dB", true);
    TestObject object(context, "Level", 9, &level);
    object.value = ParameterValue::Int32(42);

    EXPECT_EQ(object.GetMinValue(), ParameterValue::Int32(0));
    EXPECT_EQ(object.GetMaxValue(), ParameterValue::Int32(100));
    EXPECT_TRUE(object.IsValidValue(ParameterValue::Int32(100)));
    EXPECT_FALSE(object.IsValidValue(ParameterValue::Int32(101)));
    EXPECT_TRUE(object.CanModulateValue());
    EXPECT_EQ(object.GetValueForStorage(), ParameterValue::Int32(420));

    object.AddListener(&listener);
    // The descriptor turns 70 into 70 / 10 = 7 before it is set. The 2 that ends the logged line
    // is the change type SetValueFromStorage passes along.
    object.SetValueFromStorage(ParameterValue::Int32(70));
    EXPECT_EQ(object.GetValue(), ParameterValue::Int32(7));
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectValueAboutToChange Level", "L ObjectValueChanged Level 2"}));

    TestObject plain(context, "Plain"); // the dummy descriptor: no value, no modulation
    EXPECT_FALSE(plain.HasValue());
    EXPECT_FALSE(plain.CanModulateValue());
}

TEST(ObjectTree, ValueTextPutsThePercentSignDirectlyAndOtherUnitsAfterABlank)
{
    const struct
    {
        const char* unit;
        const char* withUnit;
    } cases[] = {{"", "42"}, {"%", "42%"}, {"dB", "42 dB"}, {"ms", "42 ms"}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.unit);
        Context context;
        RangeDescriptor descriptor(c.unit);
        TestObject object(context, "Level", 1, &descriptor);
        object.value = ParameterValue::Int32(42);
        EXPECT_EQ(object.ConvertValueToTextWithUnit(ParameterValue::Int32(42)), c.withUnit);
        EXPECT_EQ(object.ValueToString(true), c.withUnit);
        EXPECT_EQ(object.ValueToString(false), "42");
    }
}

TEST(ObjectTree, SettingAValueLetsTheParentAdjustItAndTellsParentThenListeners)
{
    std::vector<std::string> log;
    RecordingListener listener("L", log);
    Context context;
    RangeDescriptor range;
    TestObject parent(context, "Parent");
    TestObject child(context, "Child", 2, &range);
    parent.AddChild(child);
    parent.hookLog.clear();
    // Raises the value by one on its way in: 10 is asked for, 11 is stored.
    parent.adjustChildValue = [](ParameterValue& v) { v = ParameterValue::Int32(v.GetInt32() + 1); };

    child.AddListener(&listener);
    child.SetValue(ParameterValue::Int32(10), Object::UndoAction);
    EXPECT_EQ(child.GetValue(), ParameterValue::Int32(11));
    // Parent and listener write to separate logs. Each shows the announcement before the change;
    // the final 1 is the number of UndoAction.
    EXPECT_EQ(parent.hookLog,
              (std::vector<std::string>{"child value about to change Child", "child value changed Child 1"}));
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectValueAboutToChange Child", "L ObjectValueChanged Child 1"}));
}

TEST(ObjectTree, ReadableLocationIgnoresExactlyTwoNames)
{
    const struct
    {
        const char* name;
        bool ignored;
    } cases[] = {{"Object", true}, {"Filter Matrix", true}, {"object", false}, {"Objects", false},
                 {"", false},      {nullptr, false}};
    // The comparison is exact in case and length, and neither a null nor an empty name is ignored.
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name != nullptr ? c.name : "null");
        EXPECT_EQ(Object::ShouldIgnoreForHumanReadableLocation(c.name), c.ignored);
    }
    EXPECT_EQ(Object::GetSeparatorForHumanReadableLocation(), ": ");
    // Two calls must return the same object, so a caller may keep the reference.
    EXPECT_EQ(&Object::GetSeparatorForHumanReadableLocation(), &Object::GetSeparatorForHumanReadableLocation());
}

TEST(ObjectTree, IntrusivePointersCountThroughTheVirtualPair)
{
    std::vector<std::string> log;
    RecordingListener listener("L", log);
    Context context;

    TestObject owned(context, "Owned"); // counts nothing, like an object its parent owns
    {
        // Two pointers exist, yet the count stays 0, and their release cannot delete this local
        // object.
        boost::intrusive_ptr<Object> a(&owned), b = a;
        EXPECT_EQ(owned.GetObjectReferenceCount(), 0);
    }

    auto* proxy = new TestObject(context, "Proxy");
    // Both flags are set before the first pointer is taken, so each release matches a counted
    // reference.
    proxy->countsReferences = true;
    proxy->deleteWhenUnreferenced = true;
    proxy->AddListener(&listener);
    {
        // The count goes to 1, to 2 with the inner pointer, back to 1, then to 0 at the end of the
        // outer block, where the object deletes itself.
        boost::intrusive_ptr<Object> a(proxy);
        {
            boost::intrusive_ptr<Object> b = a;
            EXPECT_EQ(proxy->GetObjectReferenceCount(), 2);
        }
        EXPECT_EQ(proxy->GetObjectReferenceCount(), 1);
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, std::vector<std::string>{"L ObjectDeleted Proxy"}); // freed with the last reference
}
