/*
 * Tests how a background loader queues, runs, retries, cancels and waits for the loads of pool
 * objects. The test thread adds and cancels requests while the loader thread runs the objects'
 * scripts; atomics carry the signals between them, and WaitUntil polls for results that arrive
 * later. Scripts and result lists decide what each load answers, a scripted stealer decides
 * whether memory can be freed, and a recording listener shows what was reported. A test that needs
 * a load in progress first waits for its script to signal entry, because a request still in the
 * queue is handled differently. The last test uses a bare context instead of the running engine.
 */
#include "PoolTestSupport.h"
#include "Progress/GlobalProgressItem.h"
#include "core/Engine/EngineTestSupport.h"
#include "core/File/FileTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Orvane;
using EngineTest::WaitUntil;
using PoolTest::FilePoolObject;
using PoolTest::RecordingListener;
using PoolTest::ScriptedPoolObject;
using PoolTest::ScriptedStealer;
using Priority = BackgroundLoader::LoadPriority;

namespace
{
/** A running engine with the loader thread, a pool, a scripted stealer and a gate: an object whose load holds the
    loader until the test opens the gate, so that requests stay queued. */
class BackgroundLoading : public EngineTest::RunningEngine
{
protected:
    BackgroundLoading()
    {
        // The short delay keeps the retry cases fast. The two polling values multiply to the
        // longest wait for a running load, here about 4 seconds.
        context.SetQvnManager(&stealer);
        loader.SetStealRetryDelayMilliseconds(1);
        loader.SetLoadWaitPolling(2, 2000);
        gate.script = [this](volatile bool* cancel)
        {
            gateEntered = true;
            // Also leaves on a cancel request, so a gate that is never opened can't hold the
            // loader thread for good.
            while(!gateOpen && !PoolObject::IsCancelRequested(cancel))
                Thread::Sleep(1);
            return PoolObject::Loaded;
        };
    }
    ~BackgroundLoading() override
    {
        // Opened before any member is destroyed, because the gate's script reads these members
        // from the loader thread.
        gateOpen = true;
        // The stealer is a member of this fixture and is gone before the inherited context, which
        // must not keep a pointer to it.
        context.SetQvnManager(nullptr);
    }

    // Holds the loader in the gate's load.
    void CloseGate()
    {
        loader.AddLoadRequest(&gate, BackgroundLoader::BackgroundPriority);
        // Until the gate's load has started, the gate may itself still be queued and would show up
        // in Queue(). A failed assertion here ends only this helper, not the test that called it.
        ASSERT_TRUE(WaitUntil([this] { return gateEntered.load(); }));
    }

    // Flattens the queue into tuples, so one comparison checks order, object, priority and
    // reference count together.
    std::vector<std::tuple<PoolObject*, Priority, int>> Queue()
    {
        std::vector<std::tuple<PoolObject*, Priority, int>> entries;
        for(const auto& r : loader.GetQueuedRequests())
            entries.emplace_back(r.object, r.priority, r.referenceCount);
        return entries;
    }

    BackgroundLoader& loader = context.GetBackgroundLoader();
    // Declared before the gate, which is built on it and so has to be destroyed first.
    DynamicObjectPoolBase pool{context, "Test"};
    ScriptedStealer stealer;
    ScriptedPoolObject gate{pool};
    std::atomic<bool> gateEntered{false};
    std::atomic<bool> gateOpen{false};
};
} // namespace

TEST_F(BackgroundLoading, RequestsQueueByPriorityAndCountTheirRequesters)
{
    ScriptedPoolObject a(pool), b(pool), loaded(pool);
    loaded.SetStatus(PoolObject::Loaded);
    CloseGate();

    // Two requests for one object share a single entry with a count of 2. Each cancel takes one
    // off, and the entry goes when the count reaches 0.
    loader.AddLoadRequest(&a, BackgroundLoader::BackgroundPriority);
    loader.AddLoadRequest(&a, BackgroundLoader::BackgroundPriority);
    EXPECT_EQ(Queue(),
              (std::vector<std::tuple<PoolObject*, Priority, int>>{{&a, BackgroundLoader::BackgroundPriority, 2}}));
    loader.CancelLoadRequest(&a, false);
    EXPECT_EQ(Queue(),
              (std::vector<std::tuple<PoolObject*, Priority, int>>{{&a, BackgroundLoader::BackgroundPriority, 1}}));
    loader.CancelLoadRequest(&a, false);
    EXPECT_TRUE(Queue().empty());

    // The second request for a raises its entry from background to high and counts 2, and a stands
    // ahead of b although b was queued first.
    loader.AddLoadRequest(&b, BackgroundLoader::LowPriority);
    loader.AddLoadRequest(&a, BackgroundLoader::BackgroundPriority);
    loader.AddLoadRequest(&a, BackgroundLoader::HighPriority);
    EXPECT_EQ(Queue(), (std::vector<std::tuple<PoolObject*, Priority, int>>{{&a, BackgroundLoader::HighPriority, 2},
                                                                            {&b, BackgroundLoader::LowPriority, 1}}));

    // Neither an object that is already loaded nor a request at the ignored priority adds an
    // entry, so a and b remain the only two.
    loader.AddLoadRequest(&loaded, BackgroundLoader::HighPriority);
    loader.AddLoadRequest(&b, BackgroundLoader::IgnoredPriority);
    EXPECT_EQ(Queue().size(), 2u);
    EXPECT_EQ(loaded.loads.load(), 0);

    // Priority 3 loads at once on the calling thread, taking the object out of the queue.
    loader.AddLoadRequest(&b, BackgroundLoader::ImmediatePriority);
    EXPECT_EQ(b.GetStatus(), PoolObject::Loaded);
    EXPECT_TRUE(pthread_equal(b.lastLoadThread.load(), pthread_self()));
    EXPECT_EQ(Queue(), (std::vector<std::tuple<PoolObject*, Priority, int>>{{&a, BackgroundLoader::HighPriority, 2}}));

    gateOpen = true;
    ASSERT_TRUE(WaitUntil([&] { return a.GetStatus() == PoolObject::Loaded; }));
    // Two requesters were counted, yet the object is loaded once, and on a thread other than this
    // one.
    EXPECT_EQ(a.loads.load(), 1);
    EXPECT_FALSE(pthread_equal(a.lastLoadThread.load(), pthread_self()));
}

// Out of memory (or a budget overrun) at priority 0 or 1 ends as 3; at 2 or 3 the loader steals on the sub-rate
// thread and, when that took anything, loads once more.
TEST_F(BackgroundLoading, OutOfMemoryStealsAndRetriesOnlyAtPrioritiesTwoAndThree)
{
    // A scripted answer outside the normal statuses that plays the budget overrun. The cases
    // expect it to end as OutOfMemory, never as -1.
    constexpr auto kBadAlloc = static_cast<PoolObject::Status>(-1);
    struct Case
    {
        const char* name;
        Priority priority;
        // Answers for successive loads. Once they are used up a load succeeds, which is why the
        // cases where stealing helps list one failure and still end as Loaded.
        std::deque<PoolObject::Status> results;
        bool stealTakesSomething;
        PoolObject::Status ends;
        int loads;
        int steals;
    };
    // For "retry still short" the first load fails, one steal takes something, the second load
    // fails and the object ends as OutOfMemory: 2 loads, 1 steal. There is no second round of
    // stealing. With nothing to steal, the second load is left out.
    const Case cases[] = {
        {"priority 0", BackgroundLoader::LowPriority, {PoolObject::OutOfMemory}, true, PoolObject::OutOfMemory, 1, 0},
        {"priority 1",
         BackgroundLoader::BackgroundPriority,
         {PoolObject::OutOfMemory},
         true,
         PoolObject::OutOfMemory,
         1,
         0},
        {"priority 1, budget overrun",
         BackgroundLoader::BackgroundPriority,
         {kBadAlloc},
         true,
         PoolObject::OutOfMemory,
         1,
         0},
        {"priority 2, steal helps",
         BackgroundLoader::HighPriority,
         {PoolObject::OutOfMemory},
         true,
         PoolObject::Loaded,
         2,
         1},
        {"priority 2, nothing to steal",
         BackgroundLoader::HighPriority,
         {PoolObject::OutOfMemory},
         false,
         PoolObject::OutOfMemory,
         1,
         1},
        {"priority 2, retry still short",
         BackgroundLoader::HighPriority,
         {PoolObject::OutOfMemory, PoolObject::OutOfMemory},
         true,
         PoolObject::OutOfMemory,
         2,
         1},
        {"priority 3, steal helps",
         BackgroundLoader::ImmediatePriority,
         {PoolObject::OutOfMemory},
         true,
         PoolObject::Loaded,
         2,
         1},
        {"priority 3, budget overrun",
         BackgroundLoader::ImmediatePriority,
         {kBadAlloc},
         true,
         PoolObject::Loaded,
         2,
         1},
        {"priority 3, nothing to steal",
         BackgroundLoader::ImmediatePriority,
         {kBadAlloc},
         false,
         PoolObject::OutOfMemory,
         1,
         1},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The stealer is shared by all cases, so its counter and answer are set anew for each.
        stealer.steals = 0;
        stealer.answer = c.stealTakesSomething;
        ScriptedPoolObject object(pool);
        object.results = c.results;
        RecordingListener listener;
        // Must come before the request: an immediate one can finish inside AddLoadRequest, before
        // a later listener could hear of it.
        listener.StartListeningToLoadingPoolObject(&object);
        loader.AddLoadRequest(&object, c.priority);
        ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
        EXPECT_EQ(object.GetStatus(), c.ends);
        EXPECT_EQ(object.loads.load(), c.loads);
        EXPECT_EQ(stealer.steals.load(), c.steals);
        // A first shortage that the retry makes good is not reported; one that stays is reported
        // once.
        EXPECT_EQ(listener.Failures().size(), c.ends == PoolObject::OutOfMemory ? 1u : 0u);
        // Without a steal in this case, the recorded thread could only come from an earlier one.
        if(c.steals > 0)
        {
            EXPECT_TRUE(pthread_equal(stealer.thread.load(), SubrateThreadID()));
            EXPECT_TRUE(stealer.ranUnderResourceMutex.load());
        }
    }
}

TEST_F(BackgroundLoading, TheRetryWaitsTheSetDelay)
{
    loader.SetStealRetryDelayMilliseconds(40);
    ScriptedPoolObject object(pool);
    object.results = {PoolObject::OutOfMemory};
    // An immediate request loads on the calling thread, so the time spent in the call includes the
    // delay between the failed load and the retry.
    const auto start = std::chrono::steady_clock::now();
    loader.AddLoadRequest(&object, BackgroundLoader::ImmediatePriority);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(object.GetStatus(), PoolObject::Loaded);
}

// A cancelled load never reports 2: the object ends as 5, or is deleted when its deletion was asked for.
TEST_F(BackgroundLoading, CancellingTheRunningLoadEndsItAsCancelledOrDeleted)
{
    for(const bool deleteIt : {false, true})
    {
        SCOPED_TRACE(deleteIt ? "deleted from the pool" : "cancelled");
        std::atomic<bool> destroyed{false};
        std::atomic<bool> entered{false};
        // On the heap because in one pass the pool deletes it. The flag lives outside the object
        // so that it can be read afterwards.
        auto* object = new ScriptedPoolObject(pool, &destroyed);
        pool.AddObjectToPool(object);
        object->script = [&entered](volatile bool* cancel)
        {
            entered = true;
            while(!PoolObject::IsCancelRequested(cancel))
                Thread::Sleep(1);
            return PoolObject::Loaded; // what a load that ignored the flag would answer
        };
        RecordingListener listener;
        listener.StartListeningToLoadingPoolObject(object);
        loader.AddLoadRequest(object, BackgroundLoader::BackgroundPriority);
        // Makes sure the cancel or deletion meets a running load and not a queued request.
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
        EXPECT_EQ(loader.GetCurrentObject(), object);

        if(deleteIt)
        {
            // The loader is still inside the object's script, so deletion has to wait until the
            // script sees the cancel request and returns.
            pool.DeleteObjectFromPool(object);
            EXPECT_FALSE(destroyed.load()) << "deleted while its load ran";
            ASSERT_TRUE(WaitUntil([&] { return destroyed.load(); }));
            // The flag goes up in the derived destructor; the base destructor detaches the listener after it.
            EXPECT_TRUE(WaitUntil([&] { return listener.GetNumWaitedObjects() == 0; }));
            // Deletion detaches the listener without a finished report, unlike a plain cancel.
            EXPECT_EQ(listener.allFinished.load(), 0);
        }
        else
        {
            loader.CancelLoadRequest(object, false);
            ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
            EXPECT_EQ(object->GetStatus(), PoolObject::Cancelled);
            // A cancelled load counts as finished but not as failed.
            EXPECT_TRUE(listener.Failures().empty());
            // A later request loads it again.
            object->script = nullptr;
            loader.AddLoadRequest(object, BackgroundLoader::BackgroundPriority);
            ASSERT_TRUE(WaitUntil([&] { return object->GetStatus() == PoolObject::Loaded; }));
            // Removing takes the object out of the pool without deleting it, so the test has to do
            // that itself.
            pool.RemoveObjectFromPool(object);
            delete object;
        }
        EXPECT_EQ(pool.GetNumObjects(), 0);
    }
}

TEST_F(BackgroundLoading, DeletingAQueuedObjectRemovesEveryRequestOfIt)
{
    CloseGate();
    std::atomic<bool> destroyed{false};
    auto* object = new ScriptedPoolObject(pool, &destroyed);
    pool.AddObjectToPool(object);
    loader.AddLoadRequest(object, BackgroundLoader::BackgroundPriority);
    loader.AddLoadRequest(object, BackgroundLoader::BackgroundPriority);
    // With the loader held in the gate, this object is only queued. Nothing is using it, so it is
    // destroyed before the call returns, and both counted requests go with it.
    pool.DeleteObjectFromPool(object);
    EXPECT_TRUE(destroyed.load());
    EXPECT_TRUE(Queue().empty());
}

TEST_F(BackgroundLoading, ADestructingObjectWaitsForItsRunningLoadWithinTheBound)
{
    std::atomic<bool> entered{false}, release{false}, finished{false};
    ScriptedPoolObject object(pool);
    object.script = [&](volatile bool*)
    {
        entered = true;
        while(!release)
            Thread::Sleep(1);
        finished = true;
        return PoolObject::Loaded;
    };
    loader.AddLoadRequest(&object, BackgroundLoader::BackgroundPriority);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));

    // A load that ignores its cancel flag: the wait gives up after its polls.
    loader.SetLoadWaitPolling(5, 6);
    const auto start = std::chrono::steady_clock::now();
    // Called directly on a live object, so its status can still be read after the wait.
    loader.CancelAllLoadRequestsForDestructingObject(&object);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(25));
    EXPECT_LT(waited, std::chrono::seconds(2));
    // Still unfinished, so the call returned by giving up and not because the load ended.
    EXPECT_FALSE(finished.load());

    // One that ends while waited for: the call returns once it has.
    loader.SetLoadWaitPolling(2, 5000);
    // The release has to come from another thread, since this one is blocked in the call below.
    std::thread releaser(
        [&]
        {
            Thread::Sleep(30);
            release = true;
        });
    loader.CancelAllLoadRequestsForDestructingObject(&object);
    EXPECT_TRUE(finished.load());
    // The script answered Loaded, but the cancel request made before it returned decides the final
    // status.
    EXPECT_EQ(object.GetStatus(), PoolObject::Cancelled);
    // The thread uses locals of this test by reference, and destroying a std::thread that was not
    // joined would terminate the program.
    releaser.join();
}

TEST_F(BackgroundLoading, AnImmediateRequestForALoadingObjectWaitsForItsLoad)
{
    std::atomic<bool> entered{false}, release{false};
    ScriptedPoolObject object(pool);
    object.script = [&](volatile bool*)
    {
        entered = true;
        while(!release)
            Thread::Sleep(1);
        return PoolObject::Loaded;
    };
    loader.AddLoadRequest(&object, BackgroundLoader::BackgroundPriority);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    std::thread releaser(
        [&]
        {
            Thread::Sleep(20);
            release = true;
        });
    // The object is already loading on the loader thread, so the call blocks until that load ends
    // instead of starting a second one. The status can therefore be checked without polling, and
    // the load count stays at 1.
    loader.AddLoadRequest(&object, BackgroundLoader::ImmediatePriority);
    EXPECT_EQ(object.GetStatus(), PoolObject::Loaded);
    EXPECT_EQ(object.loads.load(), 1);
    releaser.join();
}

TEST_F(BackgroundLoading, FileLoadsReportBytesAndFailuresAsStatusFour)
{
    FileTest::Sandbox sandbox;
    const auto path = (sandbox.root / "pcm.bin").string();
    std::string bytes(30000, '\0');
    // A period of 253 makes a wrong offset visible: the byte at 1000 is 1000 % 253 = 241, while
    // the file starts with 0.
    for(size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 253);
    FileTest::Sandbox::Write(path, bytes);
    // The second value is the budget that must be fully available again whenever no load holds
    // memory.
    context.SetDynamicHeapSize(1 << 20, 1 << 19);

    {
        // The block ends the object's life before the budget check below, which shows that its
        // memory was given back.
        FilePoolObject object(pool, path, 1000, 20000);
        GlobalProgressItem item(&context, "Loading", 20000);
        RecordingListener listener(&item);
        listener.StartListeningToLoadingPoolObject(&object);
        loader.AddLoadRequest(&object, BackgroundLoader::BackgroundPriority);
        ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
        ASSERT_EQ(object.GetStatus(), PoolObject::Loaded);
        EXPECT_EQ(std::string(object.data, 20000), bytes.substr(1000, 20000));
        // All 20000 bytes of the item's total were reported, which makes 100 percent.
        EXPECT_EQ(item.GetValue().ToInt32(), 100);
    }
    EXPECT_EQ(context.GetDynamicHeap().GetRemainingBudget(), 1 << 19);

    struct Case
    {
        const char* name;
        std::string path;
        unsigned long offset;
        int size;
        PoolObject::Status ends;
    };
    // The file has 30000 bytes, so offset 40000 lies past its end and 25000 + 10000 = 35000 runs
    // over it. The last case asks for the whole budget and also for more than the file holds; it
    // is expected to end as a memory shortage, not as a read failure.
    const Case cases[] = {
        {"missing file", (sandbox.root / "missing.bin").string(), 0, 100, PoolObject::LoadFailed},
        {"a folder", sandbox.root.string(), 0, 100, PoolObject::LoadFailed},
        {"offset beyond the end", path, 40000, 100, PoolObject::LoadFailed},
        {"size beyond the end", path, 25000, 10000, PoolObject::LoadFailed},
        {"beyond the budget", path, 0, 1 << 19, PoolObject::OutOfMemory},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FilePoolObject object(pool, c.path, c.offset, c.size);
        RecordingListener listener;
        listener.StartListeningToLoadingPoolObject(&object);
        // At background priority a shortage is final, so no steal or retry gets in the way of the
        // last case.
        loader.AddLoadRequest(&object, BackgroundLoader::BackgroundPriority);
        ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
        EXPECT_EQ(object.GetStatus(), c.ends);
        const auto failures = listener.Failures();
        // Guards the access to the first failure below.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].second, c.ends);
        // Checked while the object still exists: a failed load must not keep memory until
        // destruction.
        EXPECT_EQ(context.GetDynamicHeap().GetRemainingBudget(), 1 << 19);
    }
}

TEST(BackgroundLoader, IgnoresRequestsWhileItsThreadIsStopped)
{
    Context context;
    DynamicObjectPoolBase pool(context, "Test");
    ScriptedPoolObject object(pool);
    // Even an immediate request, which would otherwise load on the calling thread, is dropped when
    // the loader thread was never started.
    context.GetBackgroundLoader().AddLoadRequest(&object, BackgroundLoader::ImmediatePriority);
    context.GetBackgroundLoader().AddLoadRequest(&object, BackgroundLoader::BackgroundPriority);
    EXPECT_EQ(object.loads.load(), 0);
    EXPECT_TRUE(context.GetBackgroundLoader().GetQueuedRequests().empty());
}
