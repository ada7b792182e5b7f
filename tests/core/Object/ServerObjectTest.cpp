/*
 * Exercises the basic duties of server objects: registration by id, editing the child list, paths
 * and readable locations, value changes and queued edits. Single-threaded tests build small trees
 * of stack objects, record notices in a text log and compare it whole, so order and number count
 * as well as content. Queued edits go into the context's transaction queue and take effect when
 * the test processes it. The last test starts the engine threads and edits a child list while the
 * sub-rate thread walks it. Stack objects are detached without deletion.
 */
#include "ObjectTestSupport.h"
#include "ServerObjectTestSupport.h"

#include "Engine/EditTransactionFifo.h"
#include "Object/CurrentObjectMap.h"
#include "core/Object/ChildNames.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ServerObjectTest;
using Orvane::CurrentObjectMap;

namespace
{
using TestSupport::ChildNames;

} // namespace

TEST(ServerObject, RegistersWithFreshIdsAndLeavesTheRegistryWhenDestroyed)
{
    // Lives outside the block, so the id can still be looked up after its object is gone.
    uint64_t firstId = 0;
    {
        ValueObject first("first");
        firstId = first.GetObjectID();
        EXPECT_GE(firstId, CurrentObjectMap::kFirstObjectID);
        EXPECT_EQ(CurrentObjectMap::GetInstance()->FindObject(firstId), &first);
    }
    EXPECT_EQ(CurrentObjectMap::GetInstance()->FindObject(firstId), nullptr);
    ValueObject second("second");
    EXPECT_GT(second.GetObjectID(), firstId); // ids are never reused
}

TEST(ServerObject, ChildCreationDeletionAndRearrangement)
{
    std::vector<std::string> log;
    ObjectTest::RecordingListener listener("L", log);
    ValueObject parent("parent");
    parent.AddListener(&listener);

    // A count of 0 is valid, creates nothing and returns 0.
    EXPECT_EQ(parent.CreateChildObjectsAt(0, 0, Object::Internal), 0);
    EXPECT_EQ(parent.CreateChildObjectsAt(-1, 2, Object::Internal), 2);
    EXPECT_EQ(parent.CreateChildObjectsAt(-1, 1, Object::Internal), 1); // appends
    // The names come from a counter that runs on across calls, so they show the order of creation.
    EXPECT_EQ(ChildNames(parent), (std::vector<std::string>{"child0", "child1", "child2"}));
    EXPECT_EQ(parent.GetMutableChildObject(2)->GetParentObject(), &parent);

    // Entry i is the new index of the child now at i: {2, 0, 1} sends child0 to 2, child1 to 0 and
    // child2 to 1, which gives child1, child2, child0.
    parent.RearrangeChildObjects({2, 0, 1}, Object::Internal);
    EXPECT_EQ(ChildNames(parent), (std::vector<std::string>{"child1", "child2", "child0"}));
    // An order has to name each index exactly once; otherwise the whole call is ignored and the
    // list stays as it was.
    parent.RearrangeChildObjects({0, 0, 1}, Object::Internal); // repeated entry
    parent.RearrangeChildObjects({1, 0}, Object::Internal);    // wrong length
    parent.RearrangeChildObjects({0, 1, 3}, Object::Internal); // out of range
    EXPECT_EQ(ChildNames(parent), (std::vector<std::string>{"child1", "child2", "child0"}));

    // With three children the last valid start is 2. A start of 3, a negative start and a count of
    // 0 are refused.
    EXPECT_FALSE(parent.DeleteChildObjects(3, 1, Object::Internal));
    EXPECT_FALSE(parent.DeleteChildObjects(-1, 1, Object::Internal));
    EXPECT_FALSE(parent.DeleteChildObjects(0, 0, Object::Internal));
    const uint64_t deletedId = parent.GetMutableChildObject(2)->GetObjectID();
    log.clear();
    // Five are asked for from index 1 but only two are there: the range is cut at the end and the
    // call still succeeds.
    EXPECT_TRUE(parent.DeleteChildObjects(1, 5, Object::Internal));
    EXPECT_EQ(ChildNames(parent), (std::vector<std::string>{"child1"}));
    // One notice covers the whole range, and it carries the requested count of 5, not the two
    // children removed.
    EXPECT_EQ(log, (std::vector<std::string>{"L ChildRemoved parent 1 5"}));
    // The child has left the registry, so it was deleted and not merely detached.
    EXPECT_EQ(CurrentObjectMap::GetInstance()->FindObject(deletedId), nullptr);
    parent.RemoveListener(&listener);
}

TEST(ServerObject, FullPathsAndTheContextDirectory)
{
    Context context;
    TestRoot root(&context);
    ValueObject group("Group"), leaf("Leaf");
    Object* groupChild[] = {&group};
    Object* leafChild[] = {&leaf};
    root.AddChildObjects(groupChild, 1, -1);
    group.AddChildObjects(leafChild, 1, -1);

    // An unnamed root adds nothing to a path; each named object adds a bar and its name.
    EXPECT_EQ(root.GetFullPath(), "");
    EXPECT_EQ(group.GetFullPath(), "|Group");
    EXPECT_EQ(leaf.GetFullPath(), "|Group|Leaf");
    // The leaf holds no context itself; the answer comes from the root above it.
    EXPECT_EQ(leaf.GetContext(), &context);

    // No root is set on the context: the directory still finds every server object of the context.
    EXPECT_EQ(context.FindObjectByFullPath("|Group|Leaf").get(), &leaf);
    EXPECT_EQ(context.FindObjectByFullPath("|Group").get(), &group);
    EXPECT_EQ(context.FindObjectByFullPath("|Missing").get(), nullptr);
    Context otherContext;
    // The directory belongs to one context, so the same path finds nothing in another.
    EXPECT_EQ(otherContext.FindObjectByFullPath("|Group").get(), nullptr);

    // A path needs no context, and a root that has a name does appear in it.
    TestRoot namedRoot(nullptr, "Top");
    EXPECT_EQ(namedRoot.GetFullPath(), "|Top");
    group.RemoveChildObject(0, 1, false);
    root.RemoveChildObject(0, 1, false);
}

TEST(ServerObject, ReadableLocationsNameIndicesAndSkipContainers)
{
    ObjectTest::RangeDescriptor range;
    ValueObject root("");
    // The tree is root, Layers, 0, and below that Name beside Object, Filter Matrix, 3, Cutoff. It
    // mixes index names, plain names and names that the location leaves out.
    ValueObject layers("Layers"), element("0"), nameChild("Name"), object("Object"), filter("Filter Matrix");
    ValueObject numbered("3"), leaf("Cutoff");
    Object* a[] = {&layers};
    Object* b[] = {&element};
    Object* c[] = {&nameChild, &object};
    Object* d[] = {&filter};
    Object* e[] = {&numbered};
    Object* f[] = {&leaf};
    root.AddChildObjects(a, 1, -1);
    layers.AddChildObjects(b, 1, -1);
    element.AddChildObjects(c, 2, -1);
    object.AddChildObjects(d, 1, -1);
    filter.AddChildObjects(e, 1, -1);
    numbered.AddChildObjects(f, 1, -1);
    nameChild.value = ParameterValue::String("Lead");
    // A ValueObject answers with an empty value while it has no descriptor, so one is needed for
    // the name to be read.
    nameChild.descriptor = &range; // the value is read, not the descriptor's kind

    // An index name is shown counting from one, so "0" reads as 1, followed by the value of its
    // Name child.
    EXPECT_EQ(element.GetHumanReadableRelativeLocation(&root), "Layers: 1: Lead");
    // Object and Filter Matrix are left out, and "3" reads as 4.
    EXPECT_EQ(leaf.GetHumanReadableRelativeLocation(&element), "4: Cutoff");
    // Without the ancestor on the way the walk reaches the unnamed root, which reads as the index 0.
    EXPECT_EQ(element.GetHumanReadableRelativeLocation(&leaf), "1: Layers: 1: Lead");
    EXPECT_EQ(root.GetHumanReadableRelativeLocation(&root), "");

    // Detached from the bottom up and without deletion, since every node is a local of the test.
    numbered.RemoveChildObject(0, 1, false);
    filter.RemoveChildObject(0, 1, false);
    object.RemoveChildObject(0, 1, false);
    element.RemoveChildObject(0, 2, false);
    layers.RemoveChildObject(0, 1, false);
    root.RemoveChildObject(0, 1, false);
}

TEST(ServerObject, ValueChangesAreClippedCheckedAndNotifiedOnce)
{
    struct ValueCase
    {
        const char* name;
        int start;
        ParameterValue proposed;
        Object::ChangeType changeType;
        bool undoable;
        int expected;
        bool notified;
    };
    // A value is clipped, then checked, then compared with the current one. 250 becomes 100 and
    // equals the start, so nothing is notified; -5 becomes 0 and is stored; 13 is in range but
    // refused by the descriptor; a string is not clipped and fails the check.
    const ValueCase cases[] = {
        {"equal value", 40, ParameterValue::Int32(40), Object::Internal, true, 40, false},
        {"clipped to the current value", 100, ParameterValue::Int32(250), Object::Internal, true, 100, false},
        {"clipped then stored", 40, ParameterValue::Int32(-5), Object::UndoAction, true, 0, true},
        {"rejected after clipping", 40, ParameterValue::Int32(13), Object::Internal, true, 40, false},
        {"wrong kind", 40, ParameterValue::String("x"), Object::Internal, true, 40, false},
        {"user edit without undo", 40, ParameterValue::Int32(60), Object::UserEdit, false, 60, true},
        {"user edit under the default undo manager", 40, ParameterValue::Int32(60), Object::UserEdit, true, 60, true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PercentDescriptor descriptor(c.undoable);
        ValueObject object("Level", &descriptor);
        // Written straight into the field, so the start value passes no check and leaves no notice
        // in the log.
        object.value = ParameterValue::Int32(c.start);
        std::vector<std::string> log;
        ObjectTest::RecordingListener listener("L", log);
        object.AddListener(&listener);
        object.SetValue(c.proposed, c.changeType);
        EXPECT_EQ(object.value.ToInt32(), c.expected);
        // A stored change logs exactly one pair of notices. A user edit is reported with the
        // number of Internal, whether or not its descriptor allows undo.
        const std::vector<std::string> expectedLog =
            c.notified
                ? std::vector<std::string>{"L ObjectValueAboutToChange Level",
                                           "L ObjectValueChanged Level " +
                                               std::to_string(int(c.changeType == Object::UserEdit ? Object::Internal
                                                                                                   : c.changeType))}
                : std::vector<std::string>{};
        EXPECT_EQ(log, expectedLog);
        object.RemoveListener(&listener);
    }
}

TEST(ServerObject, SuggestValueSetsNothing)
{
    PercentDescriptor descriptor;
    ValueObject object("Level", &descriptor);
    std::vector<std::string> log;
    ObjectTest::RecordingListener listener("L", log);
    object.AddListener(&listener);
    // 70 is in range and differs from the current 0, so neither clipping nor equality explains
    // that nothing happens.
    object.SuggestValue(ParameterValue::Int32(70));
    EXPECT_EQ(object.value.ToInt32(), 0);
    EXPECT_TRUE(log.empty());
    object.RemoveListener(&listener);
}

TEST(ServerObject, EditTransactionsArriveWhenTheConsumerRuns)
{
    // No engine threads are started here, so a queued edit waits until the test processes the
    // queue itself.
    Context context;
    TestRoot root(&context);
    PercentDescriptor descriptor;
    ValueObject object("Level", &descriptor);
    Object* child[] = {&object};
    root.AddChildObjects(child, 1, -1);

    object.SetValueAsEditTransaction(ParameterValue::Int32(30), Object::Internal);
    EXPECT_EQ(object.value.ToInt32(), 0); // returned before the edit ran
    EXPECT_EQ(context.GetEditTransactionFifo()->ProcessTransactions(), 1);
    EXPECT_EQ(object.value.ToInt32(), 30);

    // The value is compared when the edit is made, so an equal one costs no transaction.
    object.SetValueAsEditTransaction(ParameterValue::Int32(30), Object::Internal); // equal: nothing queued
    EXPECT_EQ(context.GetEditTransactionFifo()->ProcessTransactions(), 0);
    root.RemoveChildObject(0, 1, false);
}

TEST(ServerObject, EditOfAnObjectDestroyedBeforeTheConsumerRunsIsSkipped)
{
    Context context;
    TestRoot root(&context);
    PercentDescriptor descriptor;
    auto doomed = std::make_unique<ValueObject>("Doomed", &descriptor);
    ValueObject survivor("Survivor", &descriptor);
    Object* children[] = {doomed.get(), &survivor};
    root.AddChildObjects(children, 2, -1);

    bool doomedEditRan = false;
    doomed->SetValueAsEditTransaction(ParameterValue::Int32(30), Object::Internal);
    // The value of a destroyed object cannot be read afterwards, so a flag outside it shows
    // whether its edit ran.
    context.GetEditTransactionFifo()->AddWriteTransaction(doomed.get(), [&doomedEditRan] { doomedEditRan = true; });
    survivor.SetValueAsEditTransaction(ParameterValue::Int32(40), Object::Internal);
    // Destruction takes the object out of its parent's list, with its two edits still queued ahead
    // of the survivor's.
    doomed.reset();
    EXPECT_EQ(root.GetNumChildObjects(), 1);

    context.GetEditTransactionFifo()->ProcessTransactions();
    // Edits of the dead object are dropped, and the one queued behind them still runs.
    EXPECT_FALSE(doomedEditRan);
    EXPECT_EQ(survivor.value.ToInt32(), 40);
    root.RemoveChildObject(0, 1, false);
}

TEST(ServerObject, SubrateWalkerNeverSeesAHalfBuiltOrDeletedChildList)
{
    Context context;
    TestRoot root(&context);
    // Makes the root answer that edits may not run beside the sub-rate side, so changes to the
    // child list have to hold it off.
    root.pausesSubrate = true;
    ValueObject parent("Parent");
    Object* child[] = {&parent};
    root.AddChildObjects(child, 1, -1);

    std::atomic<int> namesSeen{0};
    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(50));
    context.GetSubrateThread().SetBlockFunction(
        [&parent, &namesSeen]
        {
            // Reads every child's name: a deleted child or a torn vector would fail under the sanitizers.
            for(int i = 0; i < parent.GetNumChildObjects(); ++i)
                namesSeen += parent.GetMutableChildObject(i)->GetName()[0] == 'c' ? 1 : 0;
        });
    ASSERT_TRUE(context.StartEngineThreads());
    for(int round = 0; round < 200; ++round)
    {
        parent.CreateChildObjectsAt(-1, 2, Object::Internal);
        if(parent.GetNumChildObjects() >= 3)
            parent.RearrangeChildObjects({2, 0, 1}, Object::Internal);
        // The count goes 2, 4, 6 and down to 3, then 5 and down to 2, so the list keeps growing
        // and shrinking under the walker.
        if(parent.GetNumChildObjects() > 4)
            parent.DeleteChildObjects(0, 3, Object::Internal);
    }
    const uint64_t ticks = context.GetSubrateThread().GetNumTicks();
    // The block function refers to locals that die before the context does, so the threads have to
    // stop while these still exist.
    context.StopEngineThreads();
    // Without a single tick the walker would have seen nothing and the test would prove nothing.
    EXPECT_GT(ticks, 0u);
    parent.DeleteChildObjects(0, parent.GetNumChildObjects(), Object::Internal);
    root.RemoveChildObject(0, 1, false);
}
