/*
 * Exercises the object tree from several sides: ids, names, paths and children, value changes and
 * glides, listener notification, storage, and edits made while a sub-rate thread runs. Many tests
 * share one scheme: a listener or hook appends a line of text to a vector and the test compares
 * the whole vector, so number, order and arguments of the calls are checked together. Objects are
 * often locals put under a parent, so tests detach them without deletion before the scope ends.
 * Tests with engine threads wait for a condition or a completed transaction before they check what
 * another thread did, and their pause counts show when an edit kept that thread away.
 */
#include "Object/Object.h"
#include "DynamicTypedObjectTestSupport.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EditTransactionFifo.h"
#include "Engine/Engine.h"
#include "Engine/SubrateThread.h"
#include "Engine/SubrateTransactionFifo.h"
#include "File/FileSystem.h"
#include "Object/ClientObjectListener.h"
#include "Object/Context.h"
#include "Object/CurrentObjectMap.h"
#include "Object/ObjectMap.h"
#include "Object/StorableServerObject.h"
#include "ObjectTestSupport.h"
#include "Parameter/ParameterValue.pb.h"
#include "ServerObjectTestSupport.h"
#include "Storage/DefaultsManager.h"
#include "TestProduct.h"
#include "core/Engine/EngineTestSupport.h"
#include "core/File/FileTestSupport.h"
#include "core/Object/ChildNames.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ServerObjectTest;
using Orvane::CurrentObjectMap;

namespace
{
using TestSupport::ChildNames;

} // namespace

// The id is kept outside the inner scope so that the lookup can be repeated after the object is
// gone. The second object is created after the first has left the registry, which is the moment a
// freed id could have been handed out again.
TEST(ServerObject, RegistersWithFreshIdsAndLeavesTheRegistryWhenDestroyed)
{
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

// Runs creation, reordering and deletion on one parent, each step starting from the list the
// previous one left. Invalid calls are mixed in, and the unchanged names show that they had no
// effect.
TEST(ServerObject, ChildCreationDeletionAndRearrangement)
{
    std::vector<std::string> log;
    ObjectTest::RecordingListener listener("L", log);
    ValueObject parent("parent");
    parent.AddListener(&listener);

    // A count of zero is not an error: nothing is created and the returned number of created
    // children is 0.
    EXPECT_EQ(parent.CreateChildObjectsAt(0, 0, Object::Internal), 0);
    EXPECT_EQ(parent.CreateChildObjectsAt(-1, 2, Object::Internal), 2);
    EXPECT_EQ(parent.CreateChildObjectsAt(-1, 1, Object::Internal), 1); // appends
    EXPECT_EQ(ChildNames(parent), (std::vector<std::string>{"child0", "child1", "child2"}));
    EXPECT_EQ(parent.GetMutableChildObject(2)->GetParentObject(), &parent);

    // Entry i is the new position of the child now at i, not the old index to fetch from. With {2,
    // 0, 1}, child0 goes to 2, child1 to 0 and child2 to 1, which gives child1, child2, child0.
    parent.RearrangeChildObjects({2, 0, 1}, Object::Internal);
    EXPECT_EQ(ChildNames(parent), (std::vector<std::string>{"child1", "child2", "child0"}));
    // A valid order names each position from 0 to the child count minus 1 exactly once. The three
    // calls break that rule in different ways, and the check after them shows that a refused order
    // leaves the list as it was rather than half moved.
    parent.RearrangeChildObjects({0, 0, 1}, Object::Internal); // repeated entry
    parent.RearrangeChildObjects({1, 0}, Object::Internal);    // wrong length
    parent.RearrangeChildObjects({0, 1, 3}, Object::Internal); // out of range
    EXPECT_EQ(ChildNames(parent), (std::vector<std::string>{"child1", "child2", "child0"}));

    // Three children are present, so 3 is the first start index past the end. A bad start or an
    // empty range makes the call return false.
    EXPECT_FALSE(parent.DeleteChildObjects(3, 1, Object::Internal));
    EXPECT_FALSE(parent.DeleteChildObjects(-1, 1, Object::Internal));
    EXPECT_FALSE(parent.DeleteChildObjects(0, 0, Object::Internal));
    // The id must be read before the deletion, because the pointer to the child is dead
    // afterwards. Index 2 holds child0 at this point, and it lies in the range deleted next.
    const uint64_t deletedId = parent.GetMutableChildObject(2)->GetObjectID();
    log.clear();
    // The count may reach past the end: from index 1 with three children, a count of 5 deletes the
    // two that exist. The notification still carries the 5 as it was passed, so a listener must
    // not take it as the number of children that really went.
    EXPECT_TRUE(parent.DeleteChildObjects(1, 5, Object::Internal));
    EXPECT_EQ(ChildNames(parent), (std::vector<std::string>{"child1"}));
    EXPECT_EQ(log, (std::vector<std::string>{"L ChildRemoved parent 1 5"}));
    EXPECT_EQ(CurrentObjectMap::GetInstance()->FindObject(deletedId), nullptr);
    parent.RemoveListener(&listener);
}

// Builds root, group and leaf and looks them up both ways: from object to path and from path to
// object. An unnamed root adds nothing to a path, so its own path is empty and its children start
// with one separator.
TEST(ServerObject, FullPathsAndTheContextDirectory)
{
    Context context;
    TestRoot root(&context);
    ValueObject group("Group"), leaf("Leaf");
    // Children are handed over as an array of pointers with a count, so even a single child needs
    // a small array. The index -1 appends.
    Object* groupChild[] = {&group};
    Object* leafChild[] = {&leaf};
    root.AddChildObjects(groupChild, 1, -1);
    group.AddChildObjects(leafChild, 1, -1);

    EXPECT_EQ(root.GetFullPath(), "");
    EXPECT_EQ(group.GetFullPath(), "|Group");
    EXPECT_EQ(leaf.GetFullPath(), "|Group|Leaf");
    EXPECT_EQ(leaf.GetContext(), &context);

    // No root is set on the context: the directory still finds every server object of the context.
    EXPECT_EQ(context.FindObjectByFullPath("|Group|Leaf").get(), &leaf);
    EXPECT_EQ(context.FindObjectByFullPath("|Group").get(), &group);
    EXPECT_EQ(context.FindObjectByFullPath("|Missing").get(), nullptr);
    // The directory belongs to one context. The same path that has just been found is unknown to a
    // second context that has no objects.
    Context otherContext;
    EXPECT_EQ(otherContext.FindObjectByFullPath("|Group").get(), nullptr);

    // A root that has a name does show up in paths, unlike the unnamed one above.
    TestRoot namedRoot(nullptr, "Top");
    EXPECT_EQ(namedRoot.GetFullPath(), "|Top");
    // Group and leaf are locals, so they are detached with the deletion flag false. With true the
    // parent would delete objects that the scope destroys as well.
    group.RemoveChildObject(0, 1, false);
    root.RemoveChildObject(0, 1, false);
}

// Builds root, Layers, 0, Object, Filter Matrix, 3, Cutoff as one chain, with a Name child beside
// Object. The chain holds the cases the readable text treats specially: numeric names, ignored
// container names and an element that carries a name of its own.
TEST(ServerObject, ReadableLocationsNameIndicesAndSkipContainers)
{
    // Declared before the objects so that it is destroyed after nameChild, which keeps a plain
    // pointer to it.
    ObjectTest::RangeDescriptor range;
    ValueObject root("");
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
    nameChild.descriptor = &range; // the value is read, not the descriptor's kind

    // The numeric name 0 is shown counted from one, as 1, and is followed by the value of the
    // element's Name child. The ancestor itself is left out; Layers, being below it, is included.
    EXPECT_EQ(element.GetHumanReadableRelativeLocation(&root), "Layers: 1: Lead");
    // Object and Filter Matrix lie between element and leaf but add no text. What remains is 3,
    // shown as 4, and Cutoff.
    EXPECT_EQ(leaf.GetHumanReadableRelativeLocation(&element), "4: Cutoff");
    // Without the ancestor on the way the walk reaches the unnamed root, which reads as the index 0.
    EXPECT_EQ(element.GetHumanReadableRelativeLocation(&leaf), "1: Layers: 1: Lead");
    EXPECT_EQ(root.GetHumanReadableRelativeLocation(&root), "");

    // Taken apart from the bottom up, one parent at a time, again without deletion because the
    // objects are locals.
    numbered.RemoveChildObject(0, 1, false);
    filter.RemoveChildObject(0, 1, false);
    object.RemoveChildObject(0, 1, false);
    element.RemoveChildObject(0, 2, false);
    layers.RemoveChildObject(0, 1, false);
    root.RemoveChildObject(0, 1, false);
}

// Each row sets a start value, proposes another one and states the value that must result and
// whether listeners hear of it. A proposal is clipped first, then compared and checked, and
// notifications go out only for a value that is really stored.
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
    // The order of the steps shows in the numbers. 250 is clipped to 100, equals the current 100
    // and so stays silent; -5 becomes 0 and is stored; 13 lies inside the range, yet the
    // descriptor refuses it. A value of the wrong kind is dropped without notice too.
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
        // Descriptor, object and log are new for each row, so no value or notification carries
        // over from one row to the next.
        PercentDescriptor descriptor(c.undoable);
        ValueObject object("Level", &descriptor);
        object.value = ParameterValue::Int32(c.start);
        std::vector<std::string> log;
        ObjectTest::RecordingListener listener("L", log);
        object.AddListener(&listener);
        object.SetValue(c.proposed, c.changeType);
        EXPECT_EQ(object.value.ToInt32(), c.expected);
        // An accepted change gives exactly two notices, one before and one after. A user edit
        // reaches the listener as Internal, so the edit to 60 is logged with 2, while the undo
        // action keeps its own kind and is logged with 1.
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

// The suggestion of 70 would be a valid change from 0, so the unchanged value and the empty log
// come from the call itself and not from a refusal by the descriptor.
TEST(ServerObject, SuggestValueSetsNothing)
{
    PercentDescriptor descriptor;
    ValueObject object("Level", &descriptor);
    std::vector<std::string> log;
    ObjectTest::RecordingListener listener("L", log);
    object.AddListener(&listener);
    object.SuggestValue(ParameterValue::Int32(70));
    EXPECT_EQ(object.value.ToInt32(), 0);
    EXPECT_TRUE(log.empty());
    object.RemoveListener(&listener);
}

// An edit transaction is queued by the caller and applied when ProcessTransactions runs. No engine
// threads are started here, so the test itself plays the consumer and can look at the value
// between the two steps.
TEST(ServerObject, EditTransactionsArriveWhenTheConsumerRuns)
{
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

    // The comparison with the current value takes place when the edit is requested. The value is
    // already 30, so the following run has 0 transactions to process.
    object.SetValueAsEditTransaction(ParameterValue::Int32(30), Object::Internal); // equal: nothing queued
    EXPECT_EQ(context.GetEditTransactionFifo()->ProcessTransactions(), 0);
    root.RemoveChildObject(0, 1, false);
}

// Queued edits are tied to an object that may die before they run. Two edits of the doomed object
// are followed by one of the survivor, which shows that skipped entries do not hold up those
// behind them.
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
    // A function of the test's own is queued beside the value edit, because nobody could look at
    // the value of a destroyed object. The flag tells directly whether an entry bound to the
    // object still ran.
    context.GetEditTransactionFifo()->AddWriteTransaction(doomed.get(), [&doomedEditRan] { doomedEditRan = true; });
    survivor.SetValueAsEditTransaction(ParameterValue::Int32(40), Object::Internal);
    // Destroying the object also takes it off its parent's list, so the root is left with the
    // survivor alone, at index 0.
    doomed.reset();
    EXPECT_EQ(root.GetNumChildObjects(), 1);

    context.GetEditTransactionFifo()->ProcessTransactions();
    EXPECT_FALSE(doomedEditRan);
    EXPECT_EQ(survivor.value.ToInt32(), 40);
    root.RemoveChildObject(0, 1, false);
}

// The test thread keeps changing the child list while the sub-rate thread walks it. The walker
// takes no lock of its own; it relies on the edits pausing it, which the root asks for with
// pausesSubrate.
TEST(ServerObject, SubrateWalkerNeverSeesAHalfBuiltOrDeletedChildList)
{
    Context context;
    TestRoot root(&context);
    root.pausesSubrate = true;
    ValueObject parent("Parent");
    Object* child[] = {&parent};
    root.AddChildObjects(child, 1, -1);

    std::atomic<int> namesSeen{0};
    // A very short tick interval makes the walks frequent, so that they fall close to the edits.
    // Interval and block function are set before the threads start.
    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(50));
    context.GetSubrateThread().SetBlockFunction(
        [&parent, &namesSeen]
        {
            // Reads every child's name: a deleted child or a torn vector would fail under the sanitizers.
            for(int i = 0; i < parent.GetNumChildObjects(); ++i)
                namesSeen += parent.GetMutableChildObject(i)->GetName()[0] == 'c' ? 1 : 0;
        });
    ASSERT_TRUE(context.StartEngineThreads());
    // Two children come in per round and three go as soon as more than four are there. The count
    // runs 2, 4, 6 cut to 3, 5 cut to 2, then 4 again, so the list keeps growing and shrinking
    // without ever exceeding six.
    for(int round = 0; round < 200; ++round)
    {
        parent.CreateChildObjectsAt(-1, 2, Object::Internal);
        if(parent.GetNumChildObjects() >= 3)
            parent.RearrangeChildObjects({2, 0, 1}, Object::Internal);
        if(parent.GetNumChildObjects() > 4)
            parent.DeleteChildObjects(0, 3, Object::Internal);
    }
    // At least one tick must have happened, or the loop would have run with nobody reading the
    // list and the test would prove nothing.
    const uint64_t ticks = context.GetSubrateThread().GetNumTicks();
    context.StopEngineThreads();
    EXPECT_GT(ticks, 0u);
    // The created children are deleted once the threads have stopped; the parent is a local and is
    // only detached.
    parent.DeleteChildObjects(0, parent.GetNumChildObjects(), Object::Internal);
    root.RemoveChildObject(0, 1, false);
}

using EngineTest::IsThread;
using EngineTest::WaitUntil;

namespace
{
/** A synthesis parameter whose value the sub-rate thread may write while the test reads it. */
class GlidingParameter : public ServerObject
{
public:
    GlidingParameter(const char* name, const Orvane::ParameterDescriptor* valueDescriptor)
        : ServerObject(name), descriptor(valueDescriptor)
    {
    }
    // Called in the destructor of the most derived class, while its value and descriptor still
    // exist and virtual calls still reach its overrides. Once a base destructor runs, both are
    // gone, and a glide under way could touch them.
    ~GlidingParameter() override { PrepareForDestruction(); }

    const Orvane::ParameterDescriptor* GetParameterDescriptor() const override { return descriptor; }
    ParameterValue GetValue() const override { return ParameterValue::Int32(value.load()); }
    // Counts the writes as well as storing the value. An immediate change writes once and a glide
    // several times, so the count tells the two apart even when they end on the same value.
    void SetParameterValueInternal(const ParameterValue& newValue) override
    {
        value.store(newValue.ToInt32());
        writes.fetch_add(1);
    }
    bool IsSynthesisParameter() const override { return synthesis; }

    // Not owned: the descriptor must outlive the parameter, so the tests declare it first.
    const Orvane::ParameterDescriptor* descriptor;
    std::atomic<int> value{0};
    std::atomic<int> writes{0};
    bool synthesis = true;
};

// Differs from its base only in refusing to be smoothed, which isolates that one condition in the
// table of cases.
class SteppedPercentDescriptor : public PercentDescriptor
{
public:
    bool ShouldSmooth() const override { return false; }
};

/** Records value notifications with the thread they ran on; any thread. */
class ThreadRecordingListener : public Object::Listener
{
public:
    // The thread is stored along with the text because the tests check on which thread a notice
    // arrived, not just that it did.
    struct Call
    {
        std::string what;
        pthread_t thread;
    };

    void ObjectValueAboutToChange(Object*) override { Record("about to change"); }
    void ObjectValueChanged(Object*, Object::ChangeType changeType) override
    {
        Record("changed " + std::to_string(int(changeType)));
    }

    // Returns a copy made under the lock, so a caller can go through the calls while other threads
    // go on recording.
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    int NumCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(calls.size());
    }

private:
    // Runs on the thread that notifies, so pthread_self() here identifies that thread and not the
    // one that reads the record later.
    void Record(std::string what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({std::move(what), pthread_self()});
    }

    // Mutable because the const readers lock it too.
    mutable std::mutex mutex;
    std::vector<Call> calls;
};

/** A context with an engine whose sub-rate thread and edit consumer run, under a root that says whether it
    sounds. */
class ServerObjectSmoothing : public ::testing::Test
{
protected:
    // The engine, with its smoother, is created before the threads start, and both intervals are
    // shortened so that glides and queued edits finish quickly. EXPECT is used because the ASSERT
    // macros return from the function, which a constructor does not allow.
    ServerObjectSmoothing()
    {
        context.CreateEngine();
        context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
        context.GetEditTransactionConsumer().SetPollInterval(std::chrono::microseconds(200));
        EXPECT_TRUE(context.StartEngineThreads());
    }
    // The threads are stopped before the tree is taken apart, so no tick or queued edit can meet a
    // list that is changing.
    ~ServerObjectSmoothing() override
    {
        context.StopEngineThreads();
        root.RemoveChildObject(0, root.GetNumChildObjects(), false);
    }

    void Add(ServerObject& object)
    {
        Object* child[] = {&object};
        root.AddChildObjects(child, 1, -1);
    }
    // The audio thread manager holds the id of the sub-rate thread while the engine threads run.
    // Without them it is an empty pthread_t and matches nothing useful.
    pthread_t SubrateThreadID() const { return context.GetAudioThreadManager()->GetThreadID(); }
    Orvane::ParameterSmoother& Smoother() { return context.GetEngine()->GetParameterSmoother(); }

    // Declared before the root, which takes its address on construction; in this order the context
    // is also destroyed after the root.
    Context context;
    TestRoot root{&context};
};
} // namespace

// A value glides when several conditions hold at once. The first row meets them, and the others
// each take something away and expect an immediate change instead. Both paths must deliver the
// same pair of notices, but on different threads.
TEST_F(ServerObjectSmoothing, OnlyASoundingSynthesisParameterUndoActionGlidesAndNotifiesOnceOffTheSubrateThread)
{
    struct SmoothingCase
    {
        const char* name;
        bool productInstalled;
        bool productAllows;
        bool stepped;
        bool synthesis;
        bool sounding;
        Object::ChangeType changeType;
        bool glides;
    };
    // Compare each row with the first to see what it switches off: the product object, its switch,
    // the descriptor's smoothing, the synthesis flag, the sounding root or the undo kind of the
    // change.
    const SmoothingCase cases[] = {
        {"undo action of a sounding synthesis parameter", true, true, false, true, true, Object::UndoAction, true},
        {"no product object", false, false, false, true, true, Object::UndoAction, false},
        {"the product's switch off", true, false, false, true, true, Object::UndoAction, false},
        {"a descriptor that does not smooth", true, true, true, true, true, Object::UndoAction, false},
        {"not a synthesis parameter", true, true, false, false, true, Object::UndoAction, false},
        {"not sounding", true, true, false, true, false, Object::UndoAction, false},
        {"an internal change", true, true, false, true, true, Object::Internal, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The product is not passed to the context or the parameter; that it exists is enough to
        // take effect. It therefore has to be created before the value is set and must go with its
        // row.
        std::unique_ptr<EngineTestKit::TestProduct> product =
            c.productInstalled ? std::make_unique<EngineTestKit::TestProduct>() : nullptr;
        if(product != nullptr)
            product->smoothing = c.productAllows;
        PercentDescriptor smooth;
        SteppedPercentDescriptor stepped;
        GlidingParameter parameter("Cutoff", c.stepped ? &stepped : static_cast<PercentDescriptor*>(&smooth));
        parameter.synthesis = c.synthesis;
        root.sounding = c.sounding;
        Add(parameter);
        ThreadRecordingListener listener;
        parameter.AddListener(&listener);

        parameter.SetValue(ParameterValue::Int32(80), c.changeType);
        const std::string changed = "changed " + std::to_string(int(c.changeType));
        // Without a glide, SetValue has done everything by the time it returns: value stored and
        // both notices given on the calling thread. That is why this branch needs no waiting.
        if(!c.glides)
        {
            EXPECT_EQ(parameter.value.load(), 80);
            ASSERT_EQ(listener.NumCalls(), 2);
            EXPECT_EQ(listener.Calls()[1].what, changed);
            EXPECT_TRUE(IsThread(listener.Calls()[1].thread, pthread_self()));
        }
        else
        {
            // The glide goes on after SetValue has returned, so the test waits for the second
            // notice. Since that one comes after the final value has been written, 80 can be
            // checked straight afterwards.
            ASSERT_TRUE(WaitUntil([&listener] { return listener.NumCalls() >= 2; }));
            EXPECT_EQ(parameter.value.load(), 80);
            EXPECT_GT(parameter.writes.load(), 1); // interim values on the way
            // Later ticks add nothing.
            const uint64_t ticks = context.GetSubrateThread().GetNumTicks();
            ASSERT_TRUE(WaitUntil([&] { return context.GetSubrateThread().GetNumTicks() > ticks + 5; }));
            // Runs whatever may still be queued. A second change notice waiting there would be
            // recorded now and make the count three instead of two.
            context.GetEditTransactionFifo()->ProcessTransactions();
            const auto calls = listener.Calls();
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].what, "about to change");
            // The two notices come from different threads. The first is given by the caller before
            // the glide begins; the last one is kept off the sub-rate thread so that listener code
            // cannot hold up the ticks.
            EXPECT_TRUE(IsThread(calls[0].thread, pthread_self()));
            EXPECT_EQ(calls[1].what, changed);
            EXPECT_FALSE(IsThread(calls[1].thread, SubrateThreadID()));
            EXPECT_EQ(Smoother().GetNumActiveSmoothers(), 0);
        }
        // The listener is declared after the parameter and so is destroyed first. Were it still
        // listed, the parameter would hold a pointer to a dead listener.
        parameter.RemoveListener(&listener);
    }
}

// Destroys a parameter in mid-glide fifty times while another one goes on gliding. Success means
// that the smoother forgets the doomed object at once, keeps serving the survivor and writes to no
// freed memory afterwards.
TEST_F(ServerObjectSmoothing, ObjectDestroyedWhileGlidingLeavesItsSlotFreeAndLaterTicksTouchNothingOfIt)
{
    EngineTestKit::TestProduct product;
    product.smoothing = true;
    root.sounding = true;
    PercentDescriptor percent;
    GlidingParameter survivor("Survivor", &percent);
    Add(survivor);
    for(int round = 0; round < 50; ++round)
    {
        auto doomed = std::make_unique<GlidingParameter>("Doomed", &percent);
        Add(*doomed);
        const uint64_t doomedId = doomed->GetObjectID();
        // A small jump glides slowly, so the object is destroyed in mid-glide.
        doomed->SetValue(ParameterValue::Int32(round % 2 == 0 ? 10 : 5), Object::UndoAction);
        // Aims at 100 when the survivor stands at 0 and back at 0 otherwise, so it normally has
        // somewhere to glide to and a second smoother is active while the doomed object is
        // destroyed.
        survivor.SetValue(ParameterValue::Int32(survivor.value.load() == 0 ? 100 : 0), Object::UndoAction);
        doomed.reset();
        EXPECT_EQ(Orvane::CurrentObjectMap::GetInstance()->FindObject(doomedId), nullptr);
        // Checked directly after the destruction with no wait, so the slot must be free by the
        // time the destructor has returned. Two active smoothers here would mean that the doomed
        // one was still listed.
        EXPECT_LE(Smoother().GetNumActiveSmoothers(), 1); // at most the survivor's
    }
    // Leaves more than a hundred further ticks for a leftover smoother to touch a destroyed
    // object, and for the survivor's last glide to reach its end.
    const uint64_t ticks = context.GetSubrateThread().GetNumTicks();
    ASSERT_TRUE(WaitUntil([&] { return context.GetSubrateThread().GetNumTicks() > ticks + 100; }));
    EXPECT_EQ(Smoother().GetNumActiveSmoothers(), 0);
}

using Orvane::DefaultsManager;
using Orvane::FileSystem;

namespace
{
/** A server object stored as one text; its recall notes in a log how many glides still ran when it began. */
class StoredLabel : public Orvane::StorableServerObject<VelkProtocolMessage::StringParameter, ServerObject, false>
{
public:
    explicit StoredLabel(const char* name) : StorableServerObject(name) {}

    void Store(VelkProtocolMessage::StringParameter& message) const override { message.set_value(text); }
    // The text is taken over whether or not a log is set. The log entry is written from inside the
    // recall, so it shows the state between the two recall notices.
    void Recall(const VelkProtocolMessage::StringParameter& message) override
    {
        text = message.value();
        if(log != nullptr)
        {
            // The object may stand outside any context, or in one without an engine. Both count as
            // no glides instead of being followed through a null pointer.
            const Context* context = GetContext();
            const int glides = context != nullptr && context->GetEngine() != nullptr
                                   ? context->GetEngine()->GetParameterSmoother().GetNumActiveSmoothers()
                                   : 0;
            log->push_back("Recall with " + std::to_string(glides) + " glides");
        }
    }

    std::string text;
    // Optional and not owned. Tests that leave it null see the listener's notices alone in their
    // log.
    std::vector<std::string>* log = nullptr;
};

// Builds the stored form directly from the message, independently of the object's own Store, so a
// recall can be fed with known bytes.
std::string LabelBytes(const std::string& text)
{
    VelkProtocolMessage::StringParameter message;
    message.set_value(text);
    return message.SerializeAsString();
}
} // namespace

// Label has a child, below, and a sibling, beside, both set gliding before label is recalled. The
// recall must end the glide inside the recalled subtree and leave the one outside it alone.
TEST(StorableServerObject, ReadRecallsBetweenTheNoticesAfterStoppingTheGlidesBelow)
{
    Context context;
    Orvane::ParameterSmoother& smoother = context.CreateEngine()->GetParameterSmoother();
    TestRoot root(&context);
    PercentDescriptor percent;
    StoredLabel label("Label");
    ValueObject below("Below", &percent), beside("Beside", &percent);
    Object* children[] = {&label, &beside};
    root.AddChildObjects(children, 2, -1);
    Object* grandChild[] = {&below};
    label.AddChildObjects(grandChild, 1, -1);
    std::vector<std::string> log;
    ObjectTest::RecordingListener listener("L", log);
    label.AddListener(&listener);
    label.log = &log;

    // The smoothers are started by hand and the engine threads are never started. No tick can
    // advance them, so they remain active until something cancels them and the counts below are
    // exact.
    smoother.StartValueSmoother(&below, 100, Object::UndoAction);
    smoother.StartValueSmoother(&beside, 100, Object::UndoAction);
    EXPECT_TRUE(label.ReadFromBuffer(LabelBytes("recalled")));
    EXPECT_EQ(label.text, "recalled");
    // The one glide still counted inside the recall belongs to beside. The glide of below had
    // ended before Recall was entered, so it cannot write over recalled values later.
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectRecallStarted Label", "Recall with 1 glides",
                                             "L ObjectRecallCompleted Label"}));
    EXPECT_EQ(below.value.ToInt32(), 0); // stopped where it was, without its final value
    // Ending a glide this way also leaves no edit behind in the queue that would deliver a late
    // change.
    EXPECT_EQ(context.GetEditTransactionFifo()->ProcessTransactions(), 0);

    log.clear();
    // The bytes are parsed before anything else happens. A message that cannot be read therefore
    // returns false with the text kept, no notice given and the glide of beside still running.
    EXPECT_FALSE(label.ReadFromBuffer(std::string{'\x0a', '\x05', 'a', 'b'})); // shorter than its length says
    EXPECT_EQ(label.text, "recalled");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 1); // a failed parse stops nothing

    smoother.CancelSmoothersForDescendants(nullptr, false);
    label.RemoveListener(&listener);
    label.RemoveChildObject(0, 1, false);
    root.RemoveChildObject(0, 2, false);
}

namespace
{
/** The process-wide file system rooted in a sandbox and a fresh defaults store, both deleted afterwards. */
class ServerObjectDefaults : public ::testing::Test
{
protected:
    // Both objects are process-wide, so whatever an earlier test left in them is thrown away
    // first. The next GetInstance call supplies a new file system, which is then pointed at the
    // sandbox before any defaults are looked up.
    void SetUp() override
    {
        delete DefaultsManager::GetInstance();
        delete FileSystem::GetInstance();
        FileSystem::GetInstance()->SetRootPath(Poco::Path(sandbox.root.string()));
    }
    // Runs before the sandbox member is destroyed, so neither instance outlives the folder it
    // works in. Later tests get new instances that know nothing of the sandbox.
    void TearDown() override
    {
        delete DefaultsManager::GetInstance();
        delete FileSystem::GetInstance();
    }

    std::filesystem::path UserFolder() const { return sandbox.root / "Internal" / "Defaults" / "User"; }
    std::filesystem::path UserFile() const { return UserFolder() / "StringParameter.defaults"; }
    std::string Stored() const
    {
        const auto& entries = DefaultsManager::GetInstance()->defaultsByType;
        const auto found = entries.find("StringParameter");
        return found != entries.end() ? *found->second : std::string("<none>");
    }

    Orvane::FileTest::Sandbox sandbox;
};
} // namespace

// Follows one default from write to recall: object to file, file to store, store back to the
// object. The file and the store are each checked separately, so a fault in one step cannot hide
// behind the other.
TEST_F(ServerObjectDefaults, WrittenDefaultsAreReloadedIntoTheStoreAndRecalled)
{
    StoredLabel label("Label");
    label.text = "first";
    // Nothing has been written yet. Having no defaults is an ordinary answer of false and leaves
    // the object alone.
    EXPECT_FALSE(label.HasDefaultSettings());
    EXPECT_FALSE(label.RecallDefaultSettings());

    ASSERT_TRUE(label.WriteAsDefaults());
    const std::string written = Orvane::FileTest::Sandbox::Read(UserFile());
    EXPECT_EQ(Orvane::StorageTest::EntriesOf(written),
              (std::vector<Orvane::StorageTest::Entry>{{"StringParameter", 0, 1}}));
    // The store must hold the same bytes as the file, so a recall right after the write already
    // sees the new defaults.
    EXPECT_EQ(Stored(), written);
    EXPECT_TRUE(label.HasDefaultSettings());

    std::vector<std::string> log;
    ObjectTest::RecordingListener listener("L", log);
    label.AddListener(&listener);
    // The text is changed first, because otherwise a recall that did nothing would look the same
    // as one that worked.
    label.text = "changed";
    EXPECT_TRUE(label.RecallDefaultSettings());
    EXPECT_EQ(label.text, "first");
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectRecallStarted Label", "L ObjectRecallCompleted Label"}));
    label.RemoveListener(&listener);

    // An object that cannot be stored answers both calls with false, though defaults of another
    // type are in the store by now.
    ValueObject plain("Plain"); // not storable
    EXPECT_FALSE(plain.WriteAsDefaults());
    EXPECT_FALSE(plain.RecallDefaultSettings());
}

// A good default is written, then a second write is made to fail halfway. File, folder and store
// must all look as they did after the first write.
TEST_F(ServerObjectDefaults, FailedWriteKeepsTheOldFileAndTheStore)
{
    StoredLabel label("Label");
    label.text = "first";
    ASSERT_TRUE(label.WriteAsDefaults());
    const std::string old = Orvane::FileTest::Sandbox::Read(UserFile());

    // Five thousand characters cannot fit under the limit of 100 set below, so the write is sure
    // to fail.
    label.text = std::string(5000, 'x');
    {
        // The limit lasts for this block only, so the file is read back and compared without it.
        Orvane::StorageTest::FileSizeLimit limit(100); // as a full disk would
        EXPECT_FALSE(label.WriteAsDefaults());
    }
    EXPECT_EQ(Orvane::FileTest::Sandbox::Read(UserFile()), old);
    // The folder holds the old file and nothing else, so a failed write leaves no partial file
    // beside it.
    EXPECT_EQ(Orvane::StorageTest::FolderEntries(UserFolder()), std::vector<std::string>{"StringParameter.defaults"});
    EXPECT_EQ(Stored(), old);

    // The object still holds the long text, so getting first back proves that the recall came from
    // the kept defaults.
    EXPECT_TRUE(label.RecallDefaultSettings());
    EXPECT_EQ(label.text, "first");
}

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
    // The first member, so it is built before the objects that refer to it and destroyed after
    // them.
    Context context;
    TestObject root{context, "", 1};
    // An id that needs more than 32 bits. Cut to 32 bits it would read 2, so the comparison in the
    // first test would notice the loss.
    TestObject synth{context, "Synth", 0x100000002ull};
    TestObject layers{context, "Layers", 3};
    TestObject layer0{context, "0", 4};
    TestObject layer1{context, "1", 5};
    TestObject odd{context, "Name|Odd", 6};
    TestObject effects{context, "Effects", 7};
    TestObject delay{context, "Delay", 8};

    // The order of the calls fixes the indices that the tests use: Synth is 0 and Effects 1 below
    // the root. Handing the root to the context is what gives its path lookups a starting point.
    Tree()
    {
        root.AddChild(synth);
        root.AddChild(effects);
        synth.AddChild(layers);
        synth.AddChild(odd);
        layers.AddChild(layer0);
        layers.AddChild(layer1);
        effects.AddChild(delay);
        context.SetRootObject(&root);
    }
};
} // namespace

// Checks the basic links of the fixed tree in both directions, from parent to child and from child
// to parent, and then the values an untouched object reports.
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

    // Descent is strict and followed at any depth: an object is not its own descendant, a sibling
    // branch does not count, the relation does not hold upwards, and null is nobody's ancestor.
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
    // The validity answer depends on the UUID stored at the moment, so filling in the field is
    // enough to change it from false to true.
    t.synth.databaseUuid = Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_TRUE(t.synth.HasValidDatabaseUuid());
    // An object that is no alias resolves to itself.
    EXPECT_EQ(t.synth.ResolveAlias().get(), &t.synth);
}

// The empty slot takes index 0 and is counted but has no name to compare, so first is at 1 and
// second at 2. With equal names the text lookup stops at the first, and the second can be told
// apart by pointer only.
TEST(ObjectTree, NameLookupSkipsEmptySlotsAndTakesTheFirstMatch)
{
    Context context;
    TestObject parent(context, "P");
    TestObject first(context, "Same"), second(context, "Same");
    parent.AddNullChild();
    parent.AddChild(first);
    parent.AddChild(second);
    EXPECT_EQ(parent.GetMutableChildObject("Same"), &first);
    EXPECT_EQ(parent.GetIndexOfChildObject("Same"), 1);
    EXPECT_EQ(parent.GetIndexOfChildObject(&second), 2);
}

// The search begins at the object itself and then goes up. Layer0 has no answer until synth is
// made storable two levels above it, and once it is storable itself it hides synth.
TEST(ObjectTree, StorableAncestorIsTheObjectOrItsNearestStorableAncestor)
{
    Tree t;
    EXPECT_EQ(t.layer0.FindStorableAncestor(), nullptr);
    t.synth.storable = true;
    EXPECT_EQ(t.layer0.FindStorableAncestor(), &t.synth);
    t.layer0.storable = true;
    EXPECT_EQ(t.layer0.FindStorableAncestor(), &t.layer0);
}

// One lookup by path. The root's name is empty, so an empty expected text means the root itself,
// while null means that nothing is found.
struct PathCase
{
    const char* name;
    const char* path;
    const char* expected; // name of the object found; null for none
};

// A path is cut at the separators, empty pieces are dropped, and each remaining piece is one step
// to a child or, for two dots, to the parent. One failed step ends the whole lookup with null.
TEST(ObjectTree, PathLookupWalksNamesParentsAndIgnoresEmptyPieces)
{
    Tree t;
    // The longest path goes down to Layers, up twice to the root and down again to Delay. The
    // child called Name|Odd exists, but its path is cut into Name and Odd, and Synth has no child
    // called Name.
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
        // Every row starts at the root. Going above it fails at once, even if a later piece would
        // name one of its children.
        Object* found = t.root.GetMutableChildObjectByPath(c.path);
        if(c.expected == nullptr)
            EXPECT_EQ(found, nullptr);
        else
        {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->GetName(), c.expected);
        }
    }

    EXPECT_EQ(t.layer0.GetMutableChildObjectByPath("..|1"), &t.layer1); // a sibling
    // From layer0 the three steps up lead to Layers, Synth and the root, where Effects is found.
    EXPECT_EQ(t.layer0.GetMutableChildObjectByPath("..|..|..|Effects"), &t.effects);
    // A leading separator does not jump to the root. It only yields an empty piece, so the result
    // is the object the lookup started from.
    EXPECT_EQ(t.layer0.GetMutableChildObjectByPath("|"), &t.layer0);
}

// Object and path must lead to each other. Name|Odd is left out of the list, because its path
// cannot be walked back to it.
TEST(ObjectTree, ContextFindsEveryObjectByItsFullPathWithACountedReference)
{
    Tree t;
    for(TestObject* object : {&t.synth, &t.layers, &t.layer0, &t.layer1, &t.effects, &t.delay})
    {
        SCOPED_TRACE(object->GetFullPath());
        EXPECT_EQ(t.context.FindObjectByFullPath(object->GetFullPath()).get(), object);
    }
    EXPECT_EQ(t.context.FindObjectByFullPath("").get(), &t.root);

    // Counting is switched on for this one object, which makes the reference inside the returned
    // pointer visible: 1 while the result is held and 0 once it has gone out of scope.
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
    // The length 15 keeps the zero character and what follows it in the string. A lookup that
    // stopped at the zero would see |Effects and return that object, so null shows that the full
    // piece is compared.
    EXPECT_EQ(t.context.FindObjectByFullPath(std::string("|Effects\0|Delay", 15)), nullptr);

    // A context without a root object has nothing to start from, and even the path that means the
    // root gives null.
    Context empty;
    EXPECT_EQ(empty.FindObjectByFullPath("|"), nullptr);
}

// Lookups with arguments that match nothing answer null or -1. Layers has two children, so -1 and
// 2 are the nearest indices outside its valid range.
TEST(ObjectTree, IndexesOutOfRangeAndUnknownChildrenGiveNullOrMinusOne)
{
    Tree t;
    TestObject stranger(t.context, "Delay");
    EXPECT_EQ(t.layers.GetMutableChildObject(-1), nullptr);
    EXPECT_EQ(t.layers.GetMutableChildObject(2), nullptr);
    EXPECT_EQ(t.layers.GetMutableChildObject("Missing"), nullptr);
    // The cast picks one of the overloads, since a bare null pointer would fit both the name and
    // the object version where both exist.
    EXPECT_EQ(t.layers.GetMutableChildObject(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(t.layers.GetIndexOfChildObject("Missing"), -1);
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
    // Building the tree has already gone through the hooks of layers, so their log is emptied
    // before the part under test begins.
    t.layers.hookLog.clear();

    const struct
    {
        const char* name;
        int index, count;
    } cases[] = {
        {"negative index", -1, 1}, {"index at the end", 2, 1}, {"index past the end", 5, 1},
        {"zero count", 0, 0},      {"negative count", 0, -3},
    };
    // The hooks must stay silent as well as the listener. A range is therefore judged before the
    // first hook runs, and subclasses are never asked to prepare for a removal that does not take
    // place.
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

    // Only one child is left from index 1 on, so a count of 5 removes just layer1. Hooks and
    // listener receive 5 all the same; code that reacts to them has to allow for a count larger
    // than the list.
    EXPECT_TRUE(t.layers.RemoveChildObject(1, 5, false));
    EXPECT_EQ(t.layers.hookLog, (std::vector<std::string>{"about to remove 1,5", "remove 1,5", "removed 1,5"}));
    EXPECT_EQ(log, std::vector<std::string>{"L ChildRemoved Layers 1 5"});
    EXPECT_EQ(t.layers.GetNumChildObjects(), 1);
    // The removed object is still alive but no longer linked to the tree: its parent is null and
    // its former path leads nowhere.
    EXPECT_EQ(t.layer1.GetParentObject(), nullptr);
    EXPECT_EQ(t.context.FindObjectByFullPath("|Synth|Layers|1"), nullptr);
}

TEST(ObjectTree, RemovingWithDeletionDestroysTheChildrenAfterTheyLeftTheList)
{
    std::vector<std::string> log;
    RecordingListener listener("L", log);
    Context context;
    TestObject parent(context, "P");
    // Created with new because the parent will delete it; a local would be destroyed twice.
    auto* child = new TestObject(context, "C");
    child->AddListener(&listener);
    parent.AddChild(*child);

    EXPECT_TRUE(parent.RemoveChildObject(0, 1, true));
    EXPECT_EQ(parent.GetNumChildObjects(), 0);
    // The deletion notice can come only from the child's destruction, so it proves that the object
    // was destroyed and not merely unlinked.
    EXPECT_EQ(log, std::vector<std::string>{"L ObjectDeleted C"});
}

// Limits, validity and conversion for storage come from the descriptor, so the object itself needs
// to hold no more than the current value.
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
    // This descriptor stores ten times the value: 42 goes out as 420, and further down 70 comes
    // back as 7.
    EXPECT_EQ(object.GetValueForStorage(), ParameterValue::Int32(420));

    object.AddListener(&listener);
    object.SetValueFromStorage(ParameterValue::Int32(70));
    EXPECT_EQ(object.GetValue(), ParameterValue::Int32(7));
    // Setting a value from storage is a normal change with both notices, and it is reported with
    // kind 2, which is Internal.
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectValueAboutToChange Level", "L ObjectValueChanged Level 2"}));

    TestObject plain(context, "Plain"); // the dummy descriptor: no value, no modulation
    EXPECT_FALSE(plain.HasValue());
    EXPECT_FALSE(plain.CanModulateValue());
}

// Three kinds of unit give three forms: none leaves the bare number, the percent sign follows
// without a blank, and any other unit gets one. Both ways to ask for the text have to agree.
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
    // The parent may alter a child's value before it is stored. Here it adds 1, so setting 10 ends
    // as 11, and neither the caller nor the listener is told of the difference.
    parent.adjustChildValue = [](ParameterValue& v) { v = ParameterValue::Int32(v.GetInt32() + 1); };

    child.AddListener(&listener);
    child.SetValue(ParameterValue::Int32(10), Object::UndoAction);
    EXPECT_EQ(child.GetValue(), ParameterValue::Int32(11));
    // The parent hears of the change through hooks of its own and the listener through callbacks;
    // both see one notice before and one after, and both get kind 1, the undo action that was
    // passed in.
    EXPECT_EQ(parent.hookLog,
              (std::vector<std::string>{"child value about to change Child", "child value changed Child 1"}));
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectValueAboutToChange Child", "L ObjectValueChanged Child 1"}));
}

// The names are compared whole and with upper and lower case kept apart: object and Objects differ
// from Object by one letter and are not ignored. Null is a permitted argument and counts as not
// ignored.
TEST(ObjectTree, ReadableLocationIgnoresExactlyTwoNames)
{
    const struct
    {
        const char* name;
        bool ignored;
    } cases[] = {{"Object", true}, {"Filter Matrix", true}, {"object", false}, {"Objects", false},
                 {"", false},      {nullptr, false}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name != nullptr ? c.name : "null");
        EXPECT_EQ(Object::ShouldIgnoreForHumanReadableLocation(c.name), c.ignored);
    }
    EXPECT_EQ(Object::GetSeparatorForHumanReadableLocation(), ": ");
    // Equal addresses mean that the separator is one shared string handed out by reference, not a
    // new one per call.
    EXPECT_EQ(&Object::GetSeparatorForHumanReadableLocation(), &Object::GetSeparatorForHumanReadableLocation());
}

// Intrusive pointers tell the object about each copy and leave it to the object what to do. One
// object here ignores the calls, the other counts them and deletes itself when the count returns
// to zero.
TEST(ObjectTree, IntrusivePointersCountThroughTheVirtualPair)
{
    std::vector<std::string> log;
    RecordingListener listener("L", log);
    Context context;

    TestObject owned(context, "Owned"); // counts nothing, like an object its parent owns
    {
        // Two pointers come and go and the count stays 0. That is what allows a local object to be
        // referred to in this way, since the last pointer must not delete it.
        boost::intrusive_ptr<Object> a(&owned), b = a;
        EXPECT_EQ(owned.GetObjectReferenceCount(), 0);
    }

    auto* proxy = new TestObject(context, "Proxy");
    proxy->countsReferences = true;
    proxy->deleteWhenUnreferenced = true;
    proxy->AddListener(&listener);
    {
        // The count goes to 1 here, to 2 with the copy, back to 1 as the inner block ends and to 0
        // as the outer one does. The log is still empty at 1, so the deletion happens on the last
        // step and no earlier.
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

using Strings = std::vector<std::string>;

// Calls each notify method on its own and compares the log with the one line it must produce. A
// method that reached a wrong callback, reached two of them or swapped its arguments would give a
// different log.
TEST(ObjectNotification, EveryNotificationReachesItsCallbackWithItsArguments)
{
    Strings log;
    RecordingListener listener("L", log);
    Context context;
    TestObject object(context, "Obj");
    TestObject child(context, "Kid");
    object.AddListener(&listener);

    // The row order matters in one place: the deletion notice has to be last, because it empties
    // the listener list and later rows would log nothing. Change kinds appear as numbers, 0 for a
    // user edit and 2 for Internal, and the rearranged order as digits run together, 201.
    const struct
    {
        std::function<void()> notify;
        const char* expected;
    } cases[] = {
        {[&] { object.NotifyObjectEnablementChanged(); }, "L ObjectEnablementChanged Obj"},
        {[&] { object.NotifyObjectRenamed(); }, "L ObjectRenamed Obj"},
        {[&] { object.NotifyObjectValueAboutToChange(); }, "L ObjectValueAboutToChange Obj"},
        {[&] { object.NotifyObjectValueChanged(Object::UserEdit); }, "L ObjectValueChanged Obj 0"},
        {[&] { object.NotifyObjectValueChanged(Object::Internal); }, "L ObjectValueChanged Obj 2"},
        {[&] { object.NotifyObjectValueDescriptorReassigned(); }, "L ObjectValueDescriptorReassigned Obj"},
        {[&] { object.NotifyObjectInfoChanged(); }, "L ObjectInfoChanged Obj"},
        {[&] { object.NotifyObjectDatabaseIdChanged(); }, "L ObjectDatabaseIdChanged Obj"},
        {[&] { object.NotifyObjectRecallStarted(); }, "L ObjectRecallStarted Obj"},
        {[&] { object.NotifyObjectRecallCompleted(); }, "L ObjectRecallCompleted Obj"},
        {[&] { object.NotifyChildAboutToChange(3, &child); }, "L ChildAboutToChange Obj 3 Kid"},
        {[&] { object.NotifyChildChanged(4, nullptr); }, "L ChildChanged Obj 4 null"},
        {[&] { object.NotifyChildAdded(1, 2); }, "L ChildAdded Obj 1 2"},
        {[&] { object.NotifyChildRemoved(5, 6); }, "L ChildRemoved Obj 5 6"},
        {[&] {
             object.NotifyChildRearranged({2, 0, 1});
         },
         "L ChildRearranged Obj 201"},
        {[&] { object.NotifyObjectDeleted(); }, "L ObjectDeleted Obj"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        log.clear();
        c.notify();
        EXPECT_EQ(log, Strings{c.expected});
    }

    log.clear();
    object.NotifyObjectRenamed(); // the deletion notice removed every listener
    EXPECT_TRUE(log.empty());
}

// The new name is compared by its text with the current one. When the notice does go out, the
// object already carries the new name, as the logged line shows.
TEST(ObjectNotification, RenamingToTheCurrentNameSendsNothing)
{
    Strings log;
    RecordingListener listener("L", log);
    Context context;
    TestObject object(context, "Name");
    object.AddListener(&listener);

    object.SetName("Name");
    EXPECT_TRUE(log.empty());
    object.SetName("Other");
    EXPECT_STREQ(object.GetName(), "Other");
    EXPECT_EQ(log, Strings{"L ObjectRenamed Other"});
}

// Adding twice, adding null and removing what is not listed are all harmless. A single line in the
// log covers them together: a double entry would give a second one, and a wrong removal would give
// none.
TEST(ObjectNotification, ListenersAreListedOnceAndUnknownRemovalsDoNothing)
{
    Strings log;
    RecordingListener a("A", log), b("B", log);
    Context context;
    TestObject object(context, "Obj");

    object.RemoveListener(&a); // no list yet
    object.AddListener(&a);
    object.AddListener(&a);
    object.AddListener(nullptr);
    object.RemoveListener(&b);
    object.RemoveListener(nullptr);
    object.NotifyObjectRenamed();
    EXPECT_EQ(log, Strings{"A ObjectRenamed Obj"});
}

// Callbacks may change the very list that is being walked. A removal during the walk takes effect
// at once for calls still to come, but the entry is cleaned out only when the walk has ended, so
// positions do not shift under it.
TEST(ObjectNotification, ListenersRemovedDuringANotificationAreNotCalledAndLeaveNoGapAfterIt)
{
    Strings log;
    RecordingListener a("A", log), b("B", log), c("C", log), d("D", log);
    Context context;
    TestObject object(context, "Obj");
    for(RecordingListener* l : {&a, &b, &c, &d})
        object.AddListener(l);

    bool waitingDuringNotification = false;
    a.onCall = [&](Object*) { object.RemoveListener(&c); }; // a later listener
    b.onCall = [&](Object*) { object.RemoveListener(&b); }; // itself
    // The last listener looks at the context while the walk is still going on. By then two entries
    // have been removed, so the object has to be in the set of those waiting for clean-up.
    d.onCall = [&](Object*)
    { waitingDuringNotification = context.GetObjectsWaitingForListenerCleanup().count(&object); };

    object.NotifyObjectRenamed();
    // C is missing because A took it off before its turn. B is present, since it removed itself
    // only from within its own call.
    EXPECT_EQ(log, (Strings{"A ObjectRenamed Obj", "B ObjectRenamed Obj", "D ObjectRenamed Obj"}));
    EXPECT_TRUE(waitingDuringNotification);
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());
    EXPECT_EQ(context.GetNumActiveNotifications(), 0);

    // The compacted list keeps the order of the rest; a removed listener may come back and is listed once.
    log.clear();
    a.onCall = nullptr;
    d.onCall = nullptr;
    // B comes back behind D, not at its old place, since new listeners go to the end. The second
    // call finds it listed and adds nothing.
    object.AddListener(&b);
    object.AddListener(&b);
    object.NotifyObjectRenamed();
    EXPECT_EQ(log, (Strings{"A ObjectRenamed Obj", "D ObjectRenamed Obj", "B ObjectRenamed Obj"}));
}

// A notification reaches those listed when it began. A adds the newcomer again during the second
// one, but as it is listed by then it is still called just once.
TEST(ObjectNotification, ListenerAddedDuringANotificationHearsOnlyTheNextOne)
{
    Strings log;
    RecordingListener a("A", log), late("Late", log);
    Context context;
    TestObject object(context, "Obj");
    object.AddListener(&a);
    a.onCall = [&](Object*) { object.AddListener(&late); };

    object.NotifyObjectRenamed();
    EXPECT_EQ(log, Strings{"A ObjectRenamed Obj"});
    log.clear();
    object.NotifyObjectInfoChanged();
    EXPECT_EQ(log, (Strings{"A ObjectInfoChanged Obj", "Late ObjectInfoChanged Obj"}));
}

// Clean-up belongs to the context, not to one object. X1 unlists itself and then renames Y, whose
// first listener unlists itself too. The active count goes 1, 2, 1, 0, and both lists are
// compacted only at 0.
TEST(ObjectNotification, RemovalsInNestedNotificationsAreCompactedWhenTheOutermostEnds)
{
    Strings log;
    RecordingListener x1("X1", log), y1("Y1", log), y2("Y2", log);
    Context context;
    TestObject outer(context, "X");
    TestObject inner(context, "Y");
    outer.AddListener(&x1);
    inner.AddListener(&y1);
    inner.AddListener(&y2);

    // Both start at values other than the expected ones, so a callback that never ran would be
    // noticed.
    size_t waitingAfterInner = 0;
    int activeAfterInner = -1;
    y1.onCall = [&](Object*) { inner.RemoveListener(&y1); };
    x1.onCall = [&](Object*)
    {
        // Removed before the nested call, so that the outer object is already waiting when the
        // inner notification ends. A clean-up at that point would compact the list of X while it
        // is still being walked.
        outer.RemoveListener(&x1);
        inner.NotifyObjectRenamed(); // nested, under the same bookkeeping
        waitingAfterInner = context.GetObjectsWaitingForListenerCleanup().size();
        activeAfterInner = context.GetNumActiveNotifications();
    };

    outer.NotifyObjectRenamed();
    EXPECT_EQ(log, (Strings{"X1 ObjectRenamed X", "Y1 ObjectRenamed Y", "Y2 ObjectRenamed Y"}));
    EXPECT_EQ(waitingAfterInner, 2u); // both objects wait for the outer notification to end
    EXPECT_EQ(activeAfterInner, 1);
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());

    // X has no listener left and Y keeps its second one, so two notifications give a single line.
    log.clear();
    outer.NotifyObjectRenamed();
    inner.NotifyObjectRenamed();
    EXPECT_EQ(log, Strings{"Y2 ObjectRenamed Y"});
}

// The global listener belongs to the context, but an object reaches it only if it has been flagged
// for it. Own listeners come first, and the unflagged object never gets to the global one.
TEST(ObjectNotification, GlobalListenerHearsFlaggedObjectsAfterTheirOwnListeners)
{
    Strings log;
    RecordingListener own("Own", log), global("Global", log);
    Context context;
    context.SetGlobalListener(&global);
    TestObject flagged(context, "Flagged");
    TestObject unflagged(context, "Unflagged");
    flagged.SetNotifiesGlobalListener(true);
    flagged.AddListener(&own);
    unflagged.AddListener(&own);

    flagged.NotifyChildAdded(0, 1);
    unflagged.NotifyChildAdded(0, 1);
    EXPECT_EQ(log,
              (Strings{"Own ChildAdded Flagged 0 1", "Global ChildAdded Flagged 0 1", "Own ChildAdded Unflagged 0 1"}));

    log.clear();
    TestObject lonely(context, "Lonely"); // no listener list at all
    lonely.SetNotifiesGlobalListener(true);
    lonely.NotifyObjectRenamed();
    // With the global listener taken away, the flag on an object no longer has any effect, and its
    // own listeners are still called.
    context.SetGlobalListener(nullptr);
    flagged.NotifyObjectRenamed();
    EXPECT_EQ(log, (Strings{"Global ObjectRenamed Lonely", "Own ObjectRenamed Flagged"}));
}

// The caller's vector may change while listeners run. The first one overwrites it with {9, 9}; the
// second must still receive 201, the order at the time of the call.
TEST(ObjectNotification, RearrangementOrderIsCopiedBeforeListenersRun)
{
    Strings log;
    RecordingListener first("First", log), second("Second", log);
    Context context;
    TestObject object(context, "Obj");
    object.AddListener(&first);
    object.AddListener(&second);
    std::vector<int> order{2, 0, 1};
    first.onCall = [&](Object*) { order.assign({9, 9}); };

    object.NotifyChildRearranged(order);
    // The object tells its listeners when it is destroyed, which would run the callback again. By
    // then order is gone, since it was declared later and so is destroyed earlier.
    first.onCall = nullptr;
    EXPECT_EQ(log, (Strings{"First ChildRearranged Obj 201", "Second ChildRearranged Obj 201"}));
}

// The clean-up set holds pointers to objects. One that dies while it is waiting there has to take
// itself out, or the clean-up at the end of the running notification would follow a dead pointer.
TEST(ObjectNotification, ObjectDestroyedDuringAnotherObjectsNotificationLeavesTheCleanupSet)
{
    Strings log;
    RecordingListener trigger("Trigger", log), watcher("Watcher", log);
    Context context;
    TestObject object(context, "Obj");
    auto* doomed = new TestObject(context, "Doomed");
    doomed->AddListener(&watcher);
    object.AddListener(&trigger);

    bool doomedWaitedBeforeDestruction = false;
    bool setEmptyAfterDestruction = false;
    trigger.onCall = [&](Object*)
    {
        doomed->RemoveListener(&watcher); // queued for clean-up: a notification is running
        doomedWaitedBeforeDestruction = context.GetObjectsWaitingForListenerCleanup().count(doomed) == 1;
        // Destroyed in the middle of the other object's notification. The set is looked at right
        // afterwards, so the entry must have been removed by the destruction itself and not by the
        // later clean-up.
        delete doomed;
        setEmptyAfterDestruction = context.GetObjectsWaitingForListenerCleanup().empty();
    };
    object.NotifyObjectRenamed(); // the clean-up at its end must not touch the destroyed object
    // The destruction of object notifies the trigger once more. With the callback still in place
    // it would then use the pointer to the object deleted above.
    trigger.onCall = nullptr;
    EXPECT_TRUE(doomedWaitedBeforeDestruction);
    EXPECT_TRUE(setEmptyAfterDestruction);
    EXPECT_EQ(log, Strings{"Trigger ObjectRenamed Obj"}); // the watcher was removed before the deletion
}

// The counterpart of the test before: here the watcher stays listed, so the deletion sends a
// notification of its own, nested in the one that is running. The order of the log shows that it
// happened inside the trigger's call.
TEST(ObjectNotification, DeletionDuringANotificationStillTellsTheDyingObjectsListeners)
{
    Strings log;
    RecordingListener trigger("Trigger", log), watcher("Watcher", log);
    Context context;
    TestObject object(context, "Obj");
    auto* doomed = new TestObject(context, "Doomed");
    doomed->AddListener(&watcher);
    object.AddListener(&trigger);
    trigger.onCall = [&](Object*)
    {
        delete doomed;
        // Cleared because the trigger's callback can be entered again; deleting a null pointer
        // does nothing, while a second deletion of the old address would be an error.
        doomed = nullptr;
    };
    object.NotifyObjectRenamed();
    trigger.onCall = nullptr;
    EXPECT_EQ(log, (Strings{"Trigger ObjectRenamed Obj", "Watcher ObjectDeleted Doomed"}));
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());
}

// An exception from a listener passes through the notification to the caller. The active count and
// the waiting removal must be settled on the way out, because a count stuck above zero would put
// off every later clean-up in this context.
TEST(ObjectNotification, ListenerThatThrowsLeavesTheBookkeepingBalanced)
{
    Strings log;
    RecordingListener thrower("Thrower", log), other("Other", log);
    Context context;
    TestObject object(context, "Obj");
    object.AddListener(&thrower);
    object.AddListener(&other);
    thrower.onCall = [&](Object*)
    {
        // Leaves a removal pending before the throw, so there is something for the clean-up to do
        // while the exception leaves.
        object.RemoveListener(&other);
        throw std::runtime_error("listener failed");
    };

    EXPECT_THROW(object.NotifyObjectRenamed(), std::runtime_error);
    EXPECT_EQ(context.GetNumActiveNotifications(), 0);
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());

    // The mutex was released and removals erase at once again.
    log.clear();
    thrower.onCall = nullptr;
    // The thrower goes and other comes back by ordinary calls with no notification running. The
    // last line shows that each has the effect it would have had if nothing had been thrown.
    object.RemoveListener(&thrower);
    object.AddListener(&other);
    object.NotifyObjectRenamed();
    EXPECT_EQ(log, Strings{"Other ObjectRenamed Obj"});
}

namespace
{
/** Counts its calls; safe to call from several threads. */
struct CountingListener : Object::Listener
{
    std::atomic<int> calls{0};
    void ObjectRenamed(Object*) override { ++calls; }
};
} // namespace

// Two threads notify, one object each, while a third adds and removes listeners on both. The
// objects share the active count and clean-up set of their context, so the threads meet there even
// though each notifier has an object of its own.
TEST(ObjectNotification, ThreadsNotifyingAndEditingListenersOfOneContextKeepTheListsWhole)
{
    CountingListener steady;
    // Constructed in place at their final number and never moved, so the pointers given to the
    // objects stay valid. Like the steady listener they are declared before the threads that use
    // them.
    std::vector<CountingListener> transient(8);
    Context context;
    TestObject first(context, "First"), second(context, "Second");
    first.AddListener(&steady);
    second.AddListener(&steady);

    constexpr int rounds = 2000;
    auto notifier = [&](TestObject& object)
    {
        for(int i = 0; i < rounds; ++i)
            object.NotifyObjectRenamed();
    };
    // std::ref passes the object itself. Without it the thread would try to copy its argument, and
    // the notification would not concern the object being edited.
    std::thread a(notifier, std::ref(first)), b(notifier, std::ref(second));
    std::thread editor(
        [&]
        {
            for(int i = 0; i < rounds; ++i)
            {
                // Goes round the eight listeners, so the same ones are added again and again. A
                // removal that is still pending from an earlier notification can thus meet a new
                // registration of the same listener.
                CountingListener& l = transient[size_t(i) % transient.size()];
                first.AddListener(&l);
                second.AddListener(&l);
                first.RemoveListener(&l);
                second.RemoveListener(&l);
            }
        });
    a.join();
    b.join();
    editor.join();

    // The steady listener stays registered throughout, so it hears every one of the 2 times 2000
    // notifications. How often the transient ones are called depends on timing and is not checked
    // here.
    EXPECT_EQ(steady.calls.load(), 2 * rounds);
    EXPECT_EQ(context.GetNumActiveNotifications(), 0);
    EXPECT_TRUE(context.GetObjectsWaitingForListenerCleanup().empty());

    // Only the steady listener is left, once per object, with no empty entries.
    steady.calls = 0;
    for(auto& l : transient)
        l.calls = 0;
    first.NotifyObjectRenamed();
    second.NotifyObjectRenamed();
    // One call through each object. A listener entered twice would raise the number, and a
    // transient one left behind would show up in the loop that follows.
    EXPECT_EQ(steady.calls.load(), 2);
    for(auto& l : transient)
        EXPECT_EQ(l.calls.load(), 0);
}

using Orvane::ClientObjectListener;

namespace
{
/** A watching listener that records renames of the objects it hears. */
class RenameWatcher : public ClientObjectListener
{
public:
    std::vector<std::string> renamed;
    void ObjectRenamed(Object* object) override { renamed.emplace_back(object->GetName()); }
};

/** A proxy-like object: counted, so the watcher's reference is visible. */
std::unique_ptr<TestObject> MakeCounted(Context& context, const char* name)
{
    auto object = std::make_unique<TestObject>(context, name);
    object->countsReferences = true;
    return object;
}
} // namespace

// The watcher holds a registration and a counted reference for one object at a time, and both must
// move together. The object's reference count and its number of RemoveListener calls show each
// half separately.
TEST(ClientObjectListener, MovesItsRegistrationAndReferenceToTheNewObject)
{
    Context context;
    auto first = MakeCounted(context, "First");
    auto second = MakeCounted(context, "Second");
    {
        RenameWatcher watcher;
        watcher.UpdateListenedObject(first.get(), false);
        EXPECT_EQ(first->GetObjectReferenceCount(), 1);

        // Naming the watched object again must not release and take it anew: the count stays 1 and
        // RemoveListener is not called.
        watcher.UpdateListenedObject(first.get(), false); // the same object again
        EXPECT_EQ(first->GetObjectReferenceCount(), 1);
        EXPECT_EQ(first->removeListenerCalls, 0);

        // A change of object undoes both halves on the old one, with its count back at 0 and one
        // removal, before the checks on the new one.
        watcher.UpdateListenedObject(second.get(), false);
        EXPECT_EQ(first->GetObjectReferenceCount(), 0);
        EXPECT_EQ(first->removeListenerCalls, 1);
        EXPECT_EQ(second->GetObjectReferenceCount(), 1);
        EXPECT_EQ(watcher.GetListenedObject().get(), second.get());

        // Both are renamed, but only the second name may arrive, which proves that the old
        // registration has really ended.
        first->SetName("First renamed");
        second->SetName("Second renamed");
        EXPECT_EQ(watcher.renamed, std::vector<std::string>{"Second renamed"});
    }
    // The destructor unregistered and released.
    EXPECT_EQ(second->GetObjectReferenceCount(), 0);
    EXPECT_EQ(second->removeListenerCalls, 1);
    second->SetName("Again"); // would reach a destroyed listener if it were still listed
}

// When the object reports its own deletion, the watcher lets go of its reference without calling
// RemoveListener, because the deletion notice clears the object's list anyway.
TEST(ClientObjectListener, DropsADeletedObjectWithoutUnregisteringFromIt)
{
    Context context;
    // Declared before the object it watches and so destroyed after it. The object can still send
    // its notices on destruction to a living listener.
    RenameWatcher watcher;
    auto dying = MakeCounted(context, "Dying");
    watcher.UpdateListenedObject(dying.get(), false);
    EXPECT_EQ(dying->GetObjectReferenceCount(), 1);

    dying->NotifyObjectDeleted();
    EXPECT_EQ(watcher.GetListenedObject(), nullptr);
    EXPECT_EQ(dying->removeListenerCalls, 0);
    EXPECT_EQ(dying->GetObjectReferenceCount(), 0);

    // Clearing an empty watcher does nothing.
    watcher.UpdateListenedObject(nullptr, false);
    EXPECT_EQ(watcher.GetListenedObject(), nullptr);
}

// Calls the callback directly with an object that is not being watched. The watcher does not
// compare the two: any deletion notice makes it drop what it holds.
TEST(ClientObjectListener, ObjectDeletedDropsTheWatchedObjectWhicheverObjectIsNamed)
{
    Context context;
    RenameWatcher watcher;
    auto watched = MakeCounted(context, "Watched");
    TestObject other(context, "Other");
    watcher.UpdateListenedObject(watched.get(), false);

    watcher.ObjectDeleted(&other);
    EXPECT_EQ(watcher.GetListenedObject(), nullptr);
    EXPECT_EQ(watched->removeListenerCalls, 0);
    EXPECT_EQ(watched->GetObjectReferenceCount(), 0);
}

using Orvane::ObjectMap;

namespace
{
// The map is given addresses and returns them; the tests compare those and never look into the
// object.
struct MappedThing
{
    int number = 0;
};
} // namespace

// Ids only ever go up. After 2 and 3 have been issued and 3 removed, the next one is 4, so an old
// id can never lead to a newer object.
TEST(ObjectMap, IssuesIdsFromTwoAndNeverReusesOne)
{
    ObjectMap<MappedThing> map;
    MappedThing a, b, c;
    EXPECT_EQ(map.AddObject(&a), 2u);
    EXPECT_EQ(map.AddObject(&b), 3u);
    map.RemoveObject(3);
    map.RemoveObject(3); // a second removal changes nothing
    EXPECT_EQ(map.AddObject(&c), 4u);

    EXPECT_EQ(map.FindObject(2), &a);
    EXPECT_EQ(map.FindObject(3), nullptr);
    EXPECT_EQ(map.FindObject(4), &c);
    // 0 and 1 lie below the first id and 5 is the next one to be issued. The first two stay free
    // for use as values that name no object.
    for(uint64_t unissued : {0u, 1u, 5u})
    {
        EXPECT_EQ(map.FindObject(unissued), nullptr);
        EXPECT_FALSE(map.ContainsObject(unissued));
    }
    EXPECT_TRUE(map.ContainsObject(2));
    EXPECT_EQ(map.GetNumObjects(), 2);
}

// Four threads add 200 objects each to one map. Every id must be distinct and must lead back to
// the object it was given for.
TEST(ObjectMap, ThreadsAddingAtOnceGetDistinctIds)
{
    ObjectMap<MappedThing> map;
    constexpr int kThreads = 4, kPerThread = 200;
    std::vector<MappedThing> things(kThreads * kPerThread);
    std::vector<std::vector<uint64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Each thread appends to its own inner vector, and the outer one has its full size
                // before the threads start. The map is therefore the only thing they share while
                // writing.
                for(int i = 0; i < kPerThread; ++i)
                    ids[t].push_back(map.AddObject(&things[t * kPerThread + i]));
            });
    for(auto& thread : threads)
        thread.join();

    std::set<uint64_t> all;
    for(int t = 0; t < kThreads; ++t)
        for(int i = 0; i < kPerThread; ++i)
        {
            all.insert(ids[t][i]);
            EXPECT_EQ(map.FindObject(ids[t][i]), &things[t * kPerThread + i]);
        }
    EXPECT_EQ(all.size(), things.size());
    EXPECT_EQ(*all.begin(), 2u);
    // 800 distinct ids between 2 and 801 leave no room for gaps, so together with the size check
    // this shows that no id was skipped.
    EXPECT_EQ(*all.rbegin(), things.size() + 1);
}

using namespace DynamicTypedObjectTest;

// A namespace of their own for these helpers: other test files of the program have a Text of their own.
namespace DynamicTypedObjectTests
{
namespace
{
using TestSupport::ChildNames;

ParameterValue Text(const char* text)
{
    return ParameterValue::String(text);
}
} // namespace

// Fixes the order of the children, since other code finds the inner object by index. For both
// types it must be child 3, carry the same name and have the slot as parent, whichever object has
// just been created.
TEST(NamedDynamicTypedObject, OwnParametersComeFirstThenNameTypeAndTheInnerObject)
{
    NamedTestSlot slot("Slot");
    EXPECT_EQ(ChildNames(slot), (std::vector<std::string>{"Enable", "Name", "Type", "Object"}));
    for(int type : {0, 1})
    {
        slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(type), Object::Internal);
        const TestInner* inner = slot.GetDynamicObject();
        EXPECT_EQ(inner->kind, type);
        EXPECT_EQ(slot.GetMutableChildObject(3), inner);
        EXPECT_STREQ(inner->GetName(), "Object");
        EXPECT_EQ(inner->GetParentObject(), &slot);
        EXPECT_EQ(inner->GetFullPath(), "|Slot|Object");
    }
}

// As long as nobody has written the name, it shows the name of the current type: Off, Tracker,
// Generator. The second half writes it in four different ways and then changes the type, which
// must no longer touch it.
TEST(NamedDynamicTypedObject, NameFollowsTheTypeUntilAnythingElseWritesIt)
{
    NamedTestSlot slot("Slot");
    Object& type = *slot.GetMutableChildObject("Type");
    EXPECT_EQ(slot.Name(), "Off");
    type.SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_EQ(slot.Name(), "Tracker");
    ModulatorMessage generator;
    generator.mutable_number_generator();
    // This message carries a type but no name, so the recall changes the type and the name goes on
    // following it. A recall is not in itself a write of the name.
    ASSERT_TRUE(slot.ReadFromBuffer(generator.SerializeAsString())); // a recall without a name
    EXPECT_EQ(slot.Name(), "Generator");
    EXPECT_FALSE(slot.IsNameSetByUser());

    struct Writer
    {
        const char* name;
        std::function<void(NamedTestSlot&)> write;
    };
    // The routes differ in change kind and in whether a recall is involved, but none is exempt:
    // each has to fix the name for good. The last one sets name and type in the same message.
    const Writer writers[] = {
        {"direct write", [](NamedTestSlot& s) { s.NameParameter().SetValue(Text("Lead"), Object::Internal); }},
        {"undo-kind write", [](NamedTestSlot& s) { s.NameParameter().SetValue(Text("Lead"), Object::UndoAction); }},
        {"user edit", [](NamedTestSlot& s) { s.NameParameter().SetValue(Text("Lead"), Object::UserEdit); }},
        {"recalled name",
         [](NamedTestSlot& s)
         {
             ModulatorMessage named;
             named.set_name("Lead");
             named.mutable_key_track();
             ASSERT_TRUE(s.ReadFromBuffer(named.SerializeAsString()));
         }},
    };
    for(const Writer& writer : writers)
    {
        SCOPED_TRACE(writer.name);
        NamedTestSlot named("Named");
        writer.write(named);
        EXPECT_EQ(named.Name(), "Lead");
        // Goes through the three types, checking the kind each time, so that the unchanged name
        // cannot be explained by a type change that did not happen.
        for(int t : {2, 0, 1})
        {
            named.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(t), Object::Internal);
            EXPECT_EQ(named.GetDynamicObject()->kind, t);
            EXPECT_EQ(named.Name(), "Lead");
        }
    }
}

// Slot hooks and listener notices are written to one log, which gives their order relative to each
// other. The old object is still in its place when its deletion is announced, the new one is
// installed before the change notice, and the old one is destroyed last.
TEST(NamedDynamicTypedObject, ReplacementTakesTheOldPlaceAndDeletesTheOldObjectLast)
{
    NamedTestSlot slot("Slot");
    ChangeLog listener(slot.log);
    slot.AddListener(&listener);
    TestInner* old = slot.GetDynamicObject();
    old->AddListener(&listener);
    // Lets the slot's own hook compare the object it is handed with the one that was there before;
    // this is where the old:yes in the log comes from.
    slot.previous = old;
    slot.log.clear();

    slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(2), Object::Internal);
    EXPECT_EQ(slot.log, (std::vector<std::string>{"AboutToChange 3", "AboutToDelete old:yes inPlace:yes",
                                                  "Created current:yes", "Installed", "Changed 3", "Deleted"}));
    // The new object takes over the old index instead of being appended. The count stays at 4, and
    // old must not be used any more.
    EXPECT_EQ(slot.GetNumChildObjects(), 4);
    EXPECT_EQ(slot.GetMutableChildObject(3), slot.GetDynamicObject());
    slot.RemoveListener(&listener);
}

// A user's type change destroys the inner object together with its values, so undo has to bring
// back more than the type number. Type 1 with a level of 42 is replaced by type 2 and must return
// with both.
TEST(NamedDynamicTypedObject, UndoOfAUserTypeChangeRestoresTheOldObjectsValuesAndName)
{
    Orvane::Context context;
    PauseRecordingRoot root(&context);
    NamedTestSlot slot("Slot");
    Object* child = &slot;
    root.AddChildObjects(&child, 1, -1);
    Object& type = *slot.GetMutableChildObject("Type");
    type.SetValue(ParameterValue::Int32(1), Object::Internal);
    slot.GetDynamicObject()->level.SetValue(ParameterValue::Int32(42), Object::Internal);
    // A parameter of the slot itself, outside the replaced object. It is set away from its start
    // value to show that undo does not reset it.
    slot.enable.SetValue(ParameterValue::Int32(0), Object::Internal);

    root.undoManager.BeginNewTransaction("Type");
    // The user edit kind is what gets the change into the open undo transaction; the preparing
    // changes above are Internal and come before it.
    type.SetValue(ParameterValue::Int32(2), Object::UserEdit);
    EXPECT_EQ(slot.GetDynamicObject()->kind, 2);
    EXPECT_EQ(slot.Name(), "Generator");

    ASSERT_TRUE(root.undoManager.Undo());
    EXPECT_EQ(type.GetValue().GetInt32(), 1);
    ASSERT_EQ(slot.GetDynamicObject()->kind, 1);
    // The object that held 42 was deleted by the change, so this is a new one into which the saved
    // value has been recalled.
    EXPECT_EQ(slot.GetDynamicObject()->level.GetRawValue(), 42);
    EXPECT_EQ(slot.Name(), "Tracker");
    EXPECT_EQ(slot.enable.GetRawValue(), 0);

    ASSERT_TRUE(root.undoManager.Redo());
    EXPECT_EQ(type.GetValue().GetInt32(), 2);
    EXPECT_EQ(slot.GetDynamicObject()->kind, 2);
    EXPECT_EQ(slot.Name(), "Generator"); // the recalled name equalled the default: it still follows the type
    root.RemoveChildObject(0, 1, false);
}
} // namespace DynamicTypedObjectTests

// The same call is made before, during and after the time the engine threads run. It returns when
// the function has finished, so ranOn can be read without any lock, whichever thread wrote it.
TEST(Context, SubrateFunctionsRunInTheCallerUnlessTheEngineThreadsRun)
{
    Context context;
    auto& fifo = *context.GetSubrateTransactionFifo();
    pthread_t ranOn{};
    fifo.AddTransactionAndWaitForCompletion([&] { ranOn = pthread_self(); });
    EXPECT_TRUE(pthread_equal(ranOn, pthread_self()));
    // An empty thread id means that no sub-rate thread is running. The same holds again after the
    // threads have stopped.
    EXPECT_EQ(context.GetAudioThreadManager()->GetThreadID(), pthread_t{});

    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
    ASSERT_TRUE(context.StartEngineThreads());
    fifo.AddTransactionAndWaitForCompletion([&] { ranOn = pthread_self(); });
    EXPECT_FALSE(pthread_equal(ranOn, pthread_self()));
    EXPECT_TRUE(pthread_equal(ranOn, context.GetAudioThreadManager()->GetThreadID()));

    context.StopEngineThreads();
    EXPECT_EQ(context.GetAudioThreadManager()->GetThreadID(), pthread_t{});
    fifo.AddTransactionAndWaitForCompletion([&] { ranOn = pthread_self(); });
    EXPECT_TRUE(pthread_equal(ranOn, pthread_self()));
}

// There is no engine until it is asked for. Creating it a second time returns the existing one, so
// pointers taken earlier remain valid.
TEST(Context, EngineObjectExistsOnlyOnceCreated)
{
    Context context;
    EXPECT_EQ(context.GetEngine(), nullptr);
    Orvane::Engine* engine = context.CreateEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(context.CreateEngine(), engine);
    EXPECT_EQ(context.GetEngine(), engine);
}

namespace
{
/** A named slot below a root that cannot take edits without pausing, in a context whose sub-rate thread ticks. */
class SlotPauseTest : public EngineTest::RunningEngine
{
protected:
    // One change of the root's pause count: its direction, the thread that made it, whether a
    // block was being computed and the tick at which it happened.
    struct Report
    {
        int delta;
        bool onSubrateThread;
        bool duringBlock;
        uint64_t tick;
    };

    // The root observer records each pause change at the moment it is made, because the conditions
    // it looks at are gone by the time the task has returned.
    SlotPauseTest()
    {
        root.pausesSubrate = true;
        Object* child = &slot;
        root.AddChildObjects(&child, 1, -1);
        root.observer = [this](int delta)
        {
            reports.push_back({delta, EngineTest::IsThread(pthread_self(), SubrateThreadID()), inBlock.load(),
                               context.GetSubrateThread().GetNumTicks()});
        };
    }
    ~SlotPauseTest() override
    {
        // The observer refers to this fixture and is taken away first, so that a pause caused by
        // the removal below is no longer reported to it.
        root.observer = nullptr;
        root.RemoveChildObject(0, 1, false);
    }

    // Used as an addition to each logged notice, to show whether it was sent inside a pause
    // period.
    std::string PauseSum() const { return "sum " + std::to_string(root.pauseSum.load()); }

    PauseRecordingRoot root{&context};
    NamedTestSlot slot{"Slot"};
    // Written on the sub-rate thread inside transactions that the test thread waited for.
    std::vector<Report> reports;
};
} // namespace

// The task runs on the calling thread while the sub-rate thread is told to leave the objects
// alone. The pause count goes to 1 before the task and back to 0 after it, and both changes are
// made by the sub-rate thread itself outside a block.
TEST_F(SlotPauseTest, ThreadsTaskRunsInsideOnePausePeriodThatStartsAndEndsBetweenTicks)
{
    const pthread_t caller = pthread_self();
    bool ran = false;
    slot.PauseSubrateWhileRunningTask(
        [&]
        {
            ran = EngineTest::IsThread(pthread_self(), caller);
            EXPECT_EQ(root.pauseSum.load(), 1);
            // During the period the slot counts one pause, and both it and its inner object answer
            // that edits need no further one. That answer is what lets nested edits run directly.
            EXPECT_EQ(slot.GetSubratePauseCount(), 1);
            EXPECT_TRUE(slot.CanPerformEditWithoutPausingSubrate());
            EXPECT_TRUE(slot.GetDynamicObject()->CanPerformEditWithoutPausingSubrate());
            // The sub-rate thread goes on ticking during the period.
            const uint64_t ticks = context.GetSubrateThread().GetNumTicks();
            EXPECT_TRUE(EngineTest::WaitUntil([&] { return context.GetSubrateThread().GetNumTicks() > ticks + 1; }));
        });
    EXPECT_TRUE(ran);
    EXPECT_EQ(root.pauseSum.load(), 0);
    EXPECT_EQ(slot.GetSubratePauseCount(), 0);
    EXPECT_FALSE(slot.CanPerformEditWithoutPausingSubrate());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].delta, 1);
    EXPECT_EQ(reports[1].delta, -1);
    for(const Report& report : reports)
    {
        EXPECT_TRUE(report.onSubrateThread);
        EXPECT_FALSE(report.duringBlock);
    }
    // The ticks waited for inside the task lie between start and end of the period, so the second
    // report must carry a later tick.
    EXPECT_GT(reports[1].tick, reports[0].tick);
}

// An edit inside a paused period may pause again, on the same object or below it. This has to run
// directly on the caller, as the outer pause already covers it.
TEST_F(SlotPauseTest, ThreadsNestedPausesOnAndBelowTheSlotRunAtOnce)
{
    const pthread_t caller = pthread_self();
    std::vector<std::string> ran;
    slot.PauseSubrateWhileRunningTask(
        [&]
        {
            for(ServerObject* object : {static_cast<ServerObject*>(&slot), static_cast<ServerObject*>(&slot.enable),
                                        static_cast<ServerObject*>(slot.GetDynamicObject())})
                object->PauseSubrateWhileRunningTask(
                    [&, object]
                    {
                        // A name is recorded only if thread and pause count are right, so one
                        // wrong condition shows as a missing entry in the comparison.
                        if(EngineTest::IsThread(pthread_self(), caller) && root.pauseSum.load() == 1)
                            ran.emplace_back(object->GetName());
                    });
        });
    EXPECT_EQ(ran, (std::vector<std::string>{"Slot", "Enable", "Object"}));
    // Three nested pauses added no period: one start and one end were reported in all.
    EXPECT_EQ(root.pausePeriods.load(), 1);
    EXPECT_EQ(reports.size(), 2u);
}

// Goes through each way of changing the type and requires the same notices, all inside a single
// pause period. Even the deletion of the old object falls within it, so the sub-rate thread cannot
// meet the object while it is destroyed.
TEST_F(SlotPauseTest, ThreadsEveryKindOfTypeChangeReplacesTheObjectInsideOnePausePeriod)
{
    Object& type = *slot.GetMutableChildObject("Type");
    ModulatorMessage generator;
    generator.mutable_number_generator();
    struct Change
    {
        const char* name;
        std::function<void()> run;
        int typeAfter;
    };
    // The rows build on each other and must stay in this order. The type goes from 0 to 1, 2, 0,
    // back to 2 by undo and to 0 by redo; the recall in the second row sets up what the undo
    // returns to.
    const Change changes[] = {
        {"direct change", [&] { type.SetValue(ParameterValue::Int32(1), Object::Internal); }, 1},
        {"recall that changes the type", [&] { ASSERT_TRUE(slot.ReadFromBuffer(generator.SerializeAsString())); }, 2},
        {"user edit",
         [&]
         {
             root.undoManager.BeginNewTransaction("Type");
             type.SetValue(ParameterValue::Int32(0), Object::UserEdit);
         },
         0},
        {"undo of the user edit", [&] { ASSERT_TRUE(root.undoManager.Undo()); }, 2},
        {"redo of the user edit", [&] { ASSERT_TRUE(root.undoManager.Redo()); }, 0},
    };
    for(const Change& change : changes)
    {
        SCOPED_TRACE(change.name);
        std::vector<std::string> log;
        ChangeLog listener(log, [this] { return PauseSum(); });
        slot.AddListener(&listener);
        // The inner object is a different one in each row, so the listener is registered on it
        // anew. It need not be removed from it, since the change deletes that object.
        slot.GetDynamicObject()->AddListener(&listener);
        const int periodsBefore = root.pausePeriods.load();

        change.run();
        slot.RemoveListener(&listener);
        EXPECT_EQ(slot.GetDynamicObject()->kind, change.typeAfter);
        EXPECT_EQ(log, (std::vector<std::string>{"AboutToChange 3 sum 1", "Changed 3 sum 1", "Deleted sum 1"}));
        // The difference is taken because the root counts periods over the whole test. Exactly one
        // shows that replacing, renaming and recalling did not each pause for themselves.
        EXPECT_EQ(root.pausePeriods.load() - periodsBefore, 1);
        EXPECT_EQ(root.pauseSum.load(), 0);
    }
}

// The exception reaches the caller, but the end of the period is still reported. Without that the
// count would stay at 1 and the sub-rate thread would be kept from these objects for good.
TEST_F(SlotPauseTest, ThreadsTaskThatThrowsStillEndsItsPausePeriod)
{
    EXPECT_THROW(slot.PauseSubrateWhileRunningTask([] { throw std::runtime_error("failed edit"); }),
                 std::runtime_error);
    EXPECT_EQ(root.pauseSum.load(), 0);
    EXPECT_EQ(slot.GetSubratePauseCount(), 0);
    EXPECT_EQ(reports.size(), 2u);
}

// Without a parent there is no root and no thread to hold off, so the task runs directly. The 0
// counted inside shows that no pause was begun, and the -1 it starts from would remain if the task
// had never run.
TEST(SubratePauser, SlotWithoutParentRunsTasksAtOnce)
{
    NamedTestSlot slot("Slot");
    int countInside = -1;
    slot.PauseSubrateWhileRunningTask([&] { countInside = slot.GetSubratePauseCount(); });
    EXPECT_EQ(countInside, 0);
    slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(2), Object::Internal);
    EXPECT_EQ(slot.GetDynamicObject()->kind, 2);
}

// A level deep inside the slot is gliding when a type change deletes the object it belongs to. The
// glide must be gone when the change returns, since the next tick would otherwise write to a
// deleted parameter.
TEST(SlotReplacement, ThreadsGlidesBelowTheReplacedObjectEndWithIt)
{
    EngineTestKit::TestProduct product;
    product.smoothing = true;
    Orvane::Context context;
    context.CreateEngine();
    ASSERT_TRUE(context.StartEngineThreads());
    {
        // Root and slot live in a block of their own, so they are gone before the engine threads
        // are stopped and before the context is destroyed.
        PauseRecordingRoot root(&context);
        root.pausesSubrate = true;
        NamedTestSlot slot("Slot");
        Object* child = &slot;
        root.AddChildObjects(&child, 1, -1);
        slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(1), Object::Internal);
        const Orvane::ParameterSmoother& smoother = context.GetEngine()->GetParameterSmoother();

        // A jump of a tenth of the range glides for tens of ticks.
        slot.GetDynamicObject()->level.SetValue(ParameterValue::Int32(1000), Object::UndoAction);
        // Makes sure that the glide is really under way; otherwise the 0 after the replacement
        // would prove nothing.
        EXPECT_EQ(smoother.GetNumActiveSmoothers(), 1);
        const int periodsBefore = root.pausePeriods.load();
        slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(2), Object::Internal);
        EXPECT_EQ(smoother.GetNumActiveSmoothers(), 0);
        // Ending the glide and replacing the object share one pause period, so no tick can fall
        // between the two.
        EXPECT_EQ(root.pausePeriods.load() - periodsBefore, 1);
        root.RemoveChildObject(0, 1, false);
    }
    context.StopEngineThreads();
}
