/*
 * Checks when a value change glides over sub-rate ticks instead of being stored at once, and that
 * an object can be destroyed while it glides. The fixture runs the sub-rate thread and the edit
 * consumer of a context; the test thread starts a glide, interim values are written on the way,
 * and the closing notice comes from a thread other than the sub-rate one. Values are therefore
 * atomic, the listener locks, and the tests wait for call and tick counts instead of sleeping for
 * a fixed time.
 */
#include "ServerObjectTestSupport.h"

#include "Engine/Engine.h"
#include "Object/CurrentObjectMap.h"
#include "TestProduct.h"

#include "core/Engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace ServerObjectTest;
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
    // Has to run here, while the value and the overrides still exist: by the time the base
    // destructor runs they are gone, and a late glide write would reach a dead member.
    ~GlidingParameter() override { PrepareForDestruction(); }

    const Orvane::ParameterDescriptor* GetParameterDescriptor() const override { return descriptor; }
    ParameterValue GetValue() const override { return ParameterValue::Int32(value.load()); }
    void SetParameterValueInternal(const ParameterValue& newValue) override
    {
        value.store(newValue.ToInt32());
        // Counting the stores tells a glide, which writes several times, from a direct set.
        writes.fetch_add(1);
    }
    bool IsSynthesisParameter() const override { return synthesis; }

    const Orvane::ParameterDescriptor* descriptor;
    std::atomic<int> value{0};
    std::atomic<int> writes{0};
    bool synthesis = true;
};

// Keeps the range and checks of its base but refuses smoothing, so a change has to be stored at
// once.
class SteppedPercentDescriptor : public PercentDescriptor
{
public:
    bool ShouldSmooth() const override { return false; }
};

/** Records value notifications with the thread they ran on; any thread. */
class ThreadRecordingListener : public Object::Listener
{
public:
    struct Call
    {
        std::string what;
        pthread_t thread;
    };

    void ObjectValueAboutToChange(Object*) override { Record("about to change"); }
    void ObjectValueChanged(Object*, Object::ChangeType changeType) override
    {
        // The change type is kept as its number, so a test can build the expected text from the
        // enum value.
        Record("changed " + std::to_string(int(changeType)));
    }

    std::vector<Call> Calls() const
    {
        // Copies under the lock, so the caller can index the result while other threads go on
        // recording.
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    int NumCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(calls.size());
    }

private:
    void Record(std::string what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The thread is read inside the callback, so it is the one that delivered the notice.
        calls.push_back({std::move(what), pthread_self()});
    }

    mutable std::mutex mutex;
    std::vector<Call> calls;
};

/** A context with an engine whose sub-rate thread and edit consumer run, under a root that says whether it
    sounds. */
class ServerObjectSmoothing : public ::testing::Test
{
protected:
    ServerObjectSmoothing()
    {
        context.CreateEngine();
        // At 200 microseconds ticks and queued edits come quickly; both intervals are set before
        // the threads start.
        context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
        context.GetEditTransactionConsumer().SetPollInterval(std::chrono::microseconds(200));
        EXPECT_TRUE(context.StartEngineThreads());
    }
    ~ServerObjectSmoothing() override
    {
        // The threads stop first, so that none of them is running while the tree is taken apart.
        context.StopEngineThreads();
        root.RemoveChildObject(0, root.GetNumChildObjects(), false);
    }

    void Add(ServerObject& object)
    {
        Object* child[] = {&object};
        root.AddChildObjects(child, 1, -1);
    }
    pthread_t SubrateThreadID() const { return context.GetAudioThreadManager()->GetThreadID(); }
    Orvane::ParameterSmoother& Smoother() { return context.GetEngine()->GetParameterSmoother(); }

    Context context;
    // Declared after the context and so destroyed before it, which keeps the root's context
    // pointer valid for its whole life.
    TestRoot root{&context};
};
} // namespace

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
    // The first row meets every condition and is the one that glides. Each later row takes one
    // condition away, so a failing row names the condition that was ignored.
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
        std::unique_ptr<EngineTestKit::TestProduct> product =
            c.productInstalled ? std::make_unique<EngineTestKit::TestProduct>() : nullptr;
        if(product != nullptr)
            product->smoothing = c.productAllows;
        // The descriptors are declared before the parameter, which keeps only a pointer to one of
        // them, so they outlive it.
        PercentDescriptor smooth;
        SteppedPercentDescriptor stepped;
        GlidingParameter parameter("Cutoff", c.stepped ? &stepped : static_cast<PercentDescriptor*>(&smooth));
        parameter.synthesis = c.synthesis;
        root.sounding = c.sounding;
        Add(parameter);
        ThreadRecordingListener listener;
        parameter.AddListener(&listener);

        // The value starts at 0, so a glide to 80 has room for interim values.
        parameter.SetValue(ParameterValue::Int32(80), c.changeType);
        const std::string changed = "changed " + std::to_string(int(c.changeType));
        // Without a glide the change is complete when SetValue returns: the value is stored and
        // both notices have run on this thread.
        if(!c.glides)
        {
            EXPECT_EQ(parameter.value.load(), 80);
            ASSERT_EQ(listener.NumCalls(), 2);
            EXPECT_EQ(listener.Calls()[1].what, changed);
            EXPECT_TRUE(IsThread(listener.Calls()[1].thread, pthread_self()));
        }
        else
        {
            // The first notice comes when the glide starts and the second when it has ended, so
            // two calls mean that the final value is in place.
            ASSERT_TRUE(WaitUntil([&listener] { return listener.NumCalls() >= 2; }));
            EXPECT_EQ(parameter.value.load(), 80);
            EXPECT_GT(parameter.writes.load(), 1); // interim values on the way
            // Later ticks add nothing.
            const uint64_t ticks = context.GetSubrateThread().GetNumTicks();
            ASSERT_TRUE(WaitUntil([&] { return context.GetSubrateThread().GetNumTicks() > ticks + 5; }));
            // Runs what may still be queued, so that a surplus notice waiting there would show up
            // in the calls copied next.
            context.GetEditTransactionFifo()->ProcessTransactions();
            const auto calls = listener.Calls();
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].what, "about to change");
            EXPECT_TRUE(IsThread(calls[0].thread, pthread_self()));
            EXPECT_EQ(calls[1].what, changed);
            EXPECT_FALSE(IsThread(calls[1].thread, SubrateThreadID()));
            EXPECT_EQ(Smoother().GetNumActiveSmoothers(), 0);
        }
        // The listener is declared after the parameter and dies first, so it has to be taken off
        // before the case ends.
        parameter.RemoveListener(&listener);
    }
}

TEST_F(ServerObjectSmoothing, ObjectDestroyedWhileGlidingLeavesItsSlotFreeAndLaterTicksTouchNothingOfIt)
{
    EngineTestKit::TestProduct product;
    product.smoothing = true;
    root.sounding = true;
    PercentDescriptor percent;
    GlidingParameter survivor("Survivor", &percent);
    Add(survivor);
    // Many rounds let the destruction fall at different moments of a tick.
    for(int round = 0; round < 50; ++round)
    {
        auto doomed = std::make_unique<GlidingParameter>("Doomed", &percent);
        Add(*doomed);
        // Copied now, because the object can no longer be asked once it is destroyed.
        const uint64_t doomedId = doomed->GetObjectID();
        // A small jump glides slowly, so the object is destroyed in mid-glide.
        doomed->SetValue(ParameterValue::Int32(round % 2 == 0 ? 10 : 5), Object::UndoAction);
        // Turns round between the ends: at 0 the target is 100, at any other value, even in
        // mid-glide, it is 0. This keeps the smoother busy with a second object while the first
        // one goes.
        survivor.SetValue(ParameterValue::Int32(survivor.value.load() == 0 ? 100 : 0), Object::UndoAction);
        doomed.reset();
        EXPECT_EQ(Orvane::CurrentObjectMap::GetInstance()->FindObject(doomedId), nullptr);
        EXPECT_LE(Smoother().GetNumActiveSmoothers(), 1); // at most the survivor's
    }
    const uint64_t ticks = context.GetSubrateThread().GetNumTicks();
    // More than 100 further ticks, about 20 ms at this interval, let the survivor's last glide end
    // and give a leftover slot of a destroyed object the chance to be touched.
    ASSERT_TRUE(WaitUntil([&] { return context.GetSubrateThread().GetNumTicks() > ticks + 100; }));
    EXPECT_EQ(Smoother().GetNumActiveSmoothers(), 0);
}
