/*
 * Tests the path from raw memory to loaded pool objects: a budgeted heap, chunked file reads,
 * listeners that follow a load, the manager's suggestion list, pools that find objects by key, and
 * the background loader. Loads are requested through the loader, run on its thread or, at the
 * immediate priority, on the caller's, and end in a status that detaches the listeners. The loader
 * tests share a fixture whose gate object can hold the loader thread, so that the queue can be
 * checked at rest. Scripted objects decide how a load behaves, and polled conditions keep the test
 * in step with the other thread.
 */
#include "DynamicMemory/DynamicHeap.h"
#include "DynamicMemory/DynamicObjectPoolManager.h"
#include "PoolTestSupport.h"
#include "Progress/GlobalProgressItem.h"
#include "core/Engine/EngineTestSupport.h"
#include "core/File/FileTestSupport.h"
#include "tlsf-3.0/tlsf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of their own: the object tests have a RecordingListener of their own.
namespace DynamicMemoryTest
{
using Orvane::DynamicHeap;

TEST(DynamicHeap, ChargesBlockSizePlusOverheadAndGivesItBack)
{
    DynamicHeap heap(1 << 20, 100000);
    ASSERT_TRUE(heap.HasArena());
    std::vector<void*> blocks;
    int32_t expected = 100000;
    for(size_t size : {size_t(1), size_t(100), size_t(1000), size_t(5000)})
    {
        void* p = heap.Allocate(size, 1);
        ASSERT_NE(p, nullptr);
        // TLSF may round a request up, as 993 becomes a block of 1000 in the next test, so the
        // expected charge is taken from the block itself plus 8.
        expected -= static_cast<int32_t>(tlsf_block_size(p) + 8);
        EXPECT_EQ(heap.GetRemainingBudget(), expected);
        blocks.push_back(p);
    }
    // An over-aligned block is charged like the others, by the size it ends up with; space skipped
    // to reach the 4096 boundary does not show in the budget.
    void* aligned = heap.Allocate(300, 4096);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 4096, 0u);
    expected -= static_cast<int32_t>(tlsf_block_size(aligned) + 8);
    EXPECT_EQ(heap.GetRemainingBudget(), expected);
    blocks.push_back(aligned);

    for(void* p : blocks)
        heap.Free(p);
    heap.Free(nullptr);
    // The whole budget returns only if each free gives back the amount its allocation took. Null
    // is left out of the free count, which stays at 5.
    EXPECT_EQ(heap.GetRemainingBudget(), 100000);
    EXPECT_EQ(heap.GetNumAllocations(), 5);
    EXPECT_EQ(heap.GetNumFrees(), 5);
}

// A request is refused when its charged block (block size + 8) exceeds what is left; the budget stays as it was
// and never goes below 0.
TEST(DynamicHeap, RefusesRequestsBeyondTheRemainingBudget)
{
    struct Case
    {
        const char* name;
        size_t size;
        bool refused;
    };
    // 992 + 8 = 1000 fits and leaves 0. 1000 would fit without the overhead but is charged 1008.
    // The last size has only zeros in its low 32 bits, so it would slip through if it were
    // narrowed before the check.
    const Case cases[] = {
        {"fits with its overhead", 992, false},
        {"equal to the whole budget", 1000, true},
        {"block size plus overhead one above", 993, true}, // block 1000, charged 1008
        {"far beyond", 1 << 20, true},
        {"beyond 32 bits", size_t(1) << 33, true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DynamicHeap heap(1 << 20, 1000);
        void* p = nullptr;
        if(c.refused)
            EXPECT_THROW(p = heap.Allocate(c.size, 1), std::bad_alloc);
        else
            EXPECT_NO_THROW(p = heap.Allocate(c.size, 1));
        EXPECT_EQ(heap.GetRemainingBudget(), c.refused ? 1000 : 0);
        EXPECT_GE(heap.GetRemainingBudget(), 0);
        heap.Free(p);
        EXPECT_EQ(heap.GetRemainingBudget(), 1000);
    }
}

TEST(DynamicHeap, AnExhaustedArenaAnswersNullWithinTheBudget)
{
    // With 1 GiB of budget over a 64 KiB arena, only the arena can run out, which is answered with
    // null and not with an exception.
    DynamicHeap heap(64 * 1024, 1 << 30);
    std::vector<void*> blocks;
    void* p;
    while((p = heap.Allocate(4000, 1)) != nullptr)
        blocks.push_back(p);
    EXPECT_FALSE(blocks.empty());
    const int32_t budget = heap.GetRemainingBudget();
    EXPECT_EQ(heap.Allocate(4000, 1), nullptr);
    EXPECT_EQ(heap.GetRemainingBudget(), budget);
    for(void* block : blocks)
        heap.Free(block);
    EXPECT_EQ(heap.GetRemainingBudget(), 1 << 30);
}

TEST(DynamicHeap, WithoutAnArenaUsesAlignedSystemMemory)
{
    // No arena and a budget of 0: allocations still succeed, so the budget does not limit the
    // system-memory path.
    DynamicHeap heap(0, 0);
    EXPECT_FALSE(heap.HasArena());
    for(size_t alignment : {size_t(1), size_t(8), size_t(64), size_t(4096)})
    {
        void* p = heap.Allocate(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::max<size_t>(alignment, 8), 0u);
        heap.Free(p);
    }
    heap.Free(nullptr);
}

// Threads allocating under a tight budget: the budget is never overdrawn and comes back whole.
TEST(DynamicHeap, ConcurrentAllocationsNeverOverdrawTheBudget)
{
    constexpr int32_t kBudget = 64 * 1024;
    DynamicHeap heap(1 << 20, kBudget);
    std::atomic<bool> overdrawn{false};
    std::vector<std::thread> threads;
    for(int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&heap, &overdrawn, t]
            {
                // Seeding with the thread index gives each thread its own repeatable sequence,
                // although the interleaving still varies.
                std::mt19937 random(t);
                std::vector<void*> held;
                for(int i = 0; i < 3000; ++i)
                {
                    // A thread holds at most 8 blocks of 24 to 6023 bytes. Four threads could thus
                    // ask for about 188 KiB of a 64 KiB budget, which makes refusals an expected
                    // outcome and not a failure.
                    if(held.size() < 8 && random() % 2 == 0)
                    {
                        try
                        {
                            if(void* p = heap.Allocate(24 + random() % 6000, 1))
                                held.push_back(p);
                        }
                        catch(const std::bad_alloc&)
                        {
                        }
                    }
                    else if(!held.empty())
                    {
                        heap.Free(held.back());
                        held.pop_back();
                    }
                    // The sum at the end cannot show a passing dip below 0, so each thread also
                    // samples the budget after every step.
                    if(heap.GetRemainingBudget() < 0)
                        overdrawn = true;
                }
                for(void* p : held)
                    heap.Free(p);
            });
    for(auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overdrawn.load());
    EXPECT_EQ(heap.GetRemainingBudget(), kBudget);
}

using namespace Orvane;
using PoolTest::RecordingListener;
using PoolTest::ScriptedPoolObject;

namespace
{
// Builds test bytes in which a chunk read from the wrong place shows. i * 7 alone repeats every
// 256 bytes, and 8192 is a multiple of 256, so chunks would start alike. The i / 251 term breaks
// that: byte 0 is 0, byte 8192 is 32.
std::string CountingBytes(size_t size)
{
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}
} // namespace

namespace
{
/** Counts its publications and sets a cancel flag at the given one, as a load's progress would see it. */
class CancellingProgressItem : public ProgressItem
{
public:
    // cancelAt counts from 1, since the counter is raised before the comparison; 0 or -1 therefore
    // never matches. The flag is only pointed to and must stay valid while the publication that
    // raises it can still come.
    CancellingProgressItem(int total, volatile bool* cancelFlag, int cancelAt)
        : ProgressItem("Read", total), cancel(cancelFlag), cancelAtPublication(cancelAt)
    {
    }
    void SetValue(const ParameterValue& value, ChangeType changeType) override
    {
        // The flag is raised before the base class takes the value, so it is already up when the
        // reader gets control back and tests it ahead of the next chunk.
        if(++publications == cancelAtPublication)
            PoolObject::SetCancelFlag(cancel, true);
        ProgressItem::SetValue(value, changeType);
    }
    volatile bool* cancel;
    int cancelAtPublication;
    int publications = 0;
};
} // namespace

// The same chunked read from a BinaryFileRead at its position and from a descriptor at a byte position (the pool
// object's own read, reported through its listeners' progress items).
TEST(PoolObject, ChunkedReadsReportEachChunkAndCompleteTheTotalWhenStopped)
{
    FileTest::Sandbox sandbox;
    const std::string bytes = CountingBytes(20000);
    const auto path = sandbox.root / "data.bin";
    FileTest::Sandbox::Write(path, bytes);
    Context context;
    DynamicObjectPoolBase pool(context, "Test");

    struct Case
    {
        const char* name;
        int position;
        int size;
        int cancelAfterChunks; // -1: never; 0: before the first
        bool result;
        std::vector<int> reported;
    };
    // Reads go in chunks of 8192: 20000 is 8192 + 8192 + 3616. Cancelled after one chunk, the
    // rest, 20000 - 8192 = 11808, is reported at once, so progress still reaches the total. The
    // 30000-byte read finds only 3616 bytes for its third chunk, fails and leaves that chunk out
    // of the reports.
    const Case cases[] = {
        {"whole file", 0, 20000, -1, true, {8192, 8192, 3616}},
        {"from byte 1000", 1000, 19000, -1, true, {8192, 8192, 2616}},
        {"cancelled after the first chunk", 0, 20000, 1, false, {8192, 11808}},
        {"cancelled before reading", 0, 20000, 0, false, {20000}},
        {"short read", 0, 30000, -1, false, {8192, 8192}},
        {"short read from byte 19999", 19999, 2, -1, false, {}},
        {"size 0", 0, 0, -1, true, {}},
        {"negative size", 0, -5, -1, true, {}},
        {"exactly one chunk", 0, 8192, -1, true, {8192}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Contents are compared only after a successful read with a size above 0: a stopped read
        // leaves the buffer partly filled, and a negative size would become huge as size_t.
        const auto expectRead = [&](const std::vector<char>& buffer)
        {
            if(c.result && c.size > 0)
            {
                EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(c.size)),
                          bytes.substr(static_cast<size_t>(c.position), static_cast<size_t>(c.size)));
            }
        };
        {
            SCOPED_TRACE("BinaryFileRead");
            BinaryFileRead file;
            ASSERT_TRUE(file.Open(path.c_str()));
            ASSERT_TRUE(file.Seek(static_cast<unsigned long>(c.position), DataStreamReadBase::FromStart));
            std::vector<char> buffer(static_cast<size_t>(std::max(c.size, 1)));
            volatile bool cancel = c.cancelAfterChunks == 0;
            std::vector<int> reported;
            const bool result = PoolObject::ReadFileToSharedMemoryWithProgress(
                file, buffer.data(), c.size,
                [&](int chunk)
                {
                    reported.push_back(chunk);
                    // Never true for -1 or 0, as the list already holds a chunk here; the 0 case
                    // starts with the flag up instead.
                    if(static_cast<int>(reported.size()) == c.cancelAfterChunks)
                        cancel = true;
                },
                &cancel);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(reported, c.reported);
            expectRead(buffer);
        }
        {
            SCOPED_TRACE("descriptor");
            // The descriptor is moved to byte 5, where no case starts, to prove that the read goes
            // by its own position argument and leaves the descriptor's alone.
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(descriptor, 0);
            ::lseek(descriptor, 5, SEEK_SET);
            std::vector<char> buffer(static_cast<size_t>(std::max(c.size, 1)));
            volatile bool cancel = c.cancelAfterChunks == 0;
            CancellingProgressItem item(std::max(c.size, 1), &cancel, c.cancelAfterChunks);
            ScriptedPoolObject object(pool);
            RecordingListener listener(&item);
            // This closes the loop that cancels the read: the object reports a chunk, the
            // listener's item publishes it, and that publication may raise the flag the read tests
            // next.
            listener.StartListeningToLoadingPoolObject(&object);
            EXPECT_EQ(object.ReadAtWithProgress(descriptor, c.position, buffer.data(), c.size, &cancel), c.result);
            int total = 0;
            for(int chunk : c.reported)
                total += chunk;
            // For a cancelled read this sum is the full size, 8192 + 11808 = 20000; for the
            // 30000-byte short read it stops at 16384.
            EXPECT_EQ(item.GetCurrentProgressValue(), total);
            EXPECT_EQ(item.publications, static_cast<int>(c.reported.size()));
            EXPECT_EQ(::lseek(descriptor, 0, SEEK_CUR), 5) << "the descriptor's own position moved";
            expectRead(buffer);
            ::close(descriptor);
        }
    }

    // No file or no place in it: nothing is read or reported.
    ScriptedPoolObject object(pool);
    CancellingProgressItem item(100, nullptr, -1);
    RecordingListener listener(&item);
    listener.StartListeningToLoadingPoolObject(&object);
    char buffer[100];
    EXPECT_FALSE(object.ReadAtWithProgress(-1, 0, buffer, 100, nullptr));
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(object.ReadAtWithProgress(descriptor, -1, buffer, 100, nullptr));
    ::close(descriptor);
    EXPECT_EQ(item.publications, 0);
}

// Gives each test a fresh context and pool. The pool is declared after the context it is built
// from, so it is also destroyed before it.
class PoolObjectListeners : public ::testing::Test
{
protected:
    Context context;
    DynamicObjectPoolBase pool{context, "Test"};
};

// Follows one listener waiting for two objects through several ways a load can end. The first
// object ends with the status of the case, the second as loaded, and the listener's finish comes
// only with the second. A failure is reported but still counts as an end; a cancel is no failure.
TEST_F(PoolObjectListeners, EndedLoadsDetachListenersAndReportFailures)
{
    struct Case
    {
        const char* name;
        PoolObject::Status status;
        bool failed;
    };
    const Case cases[] = {
        {"loaded", PoolObject::Loaded, false},
        {"out of memory", PoolObject::OutOfMemory, true},
        {"load failed", PoolObject::LoadFailed, true},
        {"cancelled", PoolObject::Cancelled, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedPoolObject first(pool), second(pool);
        GlobalProgressItem item(&context, "Loading", 1000);
        RecordingListener listener(&item);
        listener.StartListeningToLoadingPoolObject(&first);
        listener.StartListeningToLoadingPoolObject(&second);
        listener.StartListeningToLoadingPoolObject(&second); // once only
        EXPECT_EQ(listener.GetNumWaitedObjects(), 2);
        EXPECT_EQ(listener.GetCounter(), 2u);

        first.NotifyLoadedBytes(250);
        EXPECT_EQ(item.GetValue().ToInt32(), 25);

        first.SetStatus(PoolObject::Loading); // not an end: nobody hears it
        EXPECT_EQ(first.GetNumListeners(), 1);
        first.SetStatus(c.status);
        EXPECT_EQ(first.GetNumListeners(), 0);
        EXPECT_EQ(listener.GetNumWaitedObjects(), 1);
        EXPECT_EQ(listener.allFinished.load(), 0);
        ASSERT_EQ(listener.failures.size(), c.failed ? 1u : 0u);
        if(c.failed)
        {
            EXPECT_EQ(listener.failures[0].first, &first);
            EXPECT_EQ(listener.failures[0].second, c.status);
        }

        second.SetStatus(PoolObject::Loaded);
        EXPECT_EQ(listener.allFinished.load(), 1);
        EXPECT_EQ(listener.GetNumWaitedObjects(), 0);
        EXPECT_EQ(listener.GetCounter(), 0u);
        // The value is 100 although only 250 of 1000 bytes were reported: the end of the last
        // awaited object completes the item.
        EXPECT_EQ(item.GetValue().ToInt32(), 100);
    }
}

// The listener registered first also hears the failure first; its callback then removes the other
// one while the object is still going through its listeners. The object has to skip the removed
// entry instead of calling it.
TEST_F(PoolObjectListeners, AListenerRemovedDuringANotificationIsNotCalledAgain)
{
    ScriptedPoolObject object(pool);
    RecordingListener first, second;
    first.StartListeningToLoadingPoolObject(&object);
    second.StartListeningToLoadingPoolObject(&object);
    first.onFailure = [&]
    {
        // The Unlocked variant does not get its protection from inside the call, so the callback
        // holds the other listener's mutex around it.
        std::lock_guard<std::mutex> lock(second.GetMutex());
        second.StopListeningToLoadingPoolObjectUnlocked(&object);
    };
    object.SetStatus(PoolObject::LoadFailed);
    EXPECT_EQ(first.failures.size(), 1u);
    EXPECT_TRUE(second.failures.empty());
    EXPECT_EQ(second.allFinished.load(), 0);
    EXPECT_EQ(first.allFinished.load(), 1);
    EXPECT_EQ(object.GetNumListeners(), 0);

    // The list is compacted after the notification: a new listener is heard normally.
    RecordingListener third;
    third.StartListeningToLoadingPoolObject(&object);
    object.SetStatus(PoolObject::OutOfMemory);
    EXPECT_EQ(third.failures.size(), 1u);
}

// The link between object and listener is cut from whichever side goes first. Without that, the
// survivor would keep a dangling pointer and could use it at its next status change or in its own
// destructor.
TEST_F(PoolObjectListeners, DestroyedObjectsAndListenersLeaveEachOther)
{
    auto object = std::make_unique<ScriptedPoolObject>(pool);
    RecordingListener listener;
    listener.StartListeningToLoadingPoolObject(object.get());
    object.reset();
    EXPECT_EQ(listener.GetNumWaitedObjects(), 0);
    EXPECT_EQ(listener.allFinished.load(), 0); // destruction notifies nobody

    ScriptedPoolObject kept(pool);
    {
        RecordingListener shortLived;
        shortLived.StartListeningToLoadingPoolObject(&kept);
        EXPECT_EQ(kept.GetNumListeners(), 1);
    }
    EXPECT_EQ(kept.GetNumListeners(), 0);
    kept.SetStatus(PoolObject::Loaded);
}

TEST_F(PoolObjectListeners, SuggestionsPutTheLatestAtTheHeadAndRelinkOnRemoval)
{
    DynamicObjectPoolManager& manager = context.GetDynamicObjectPoolManager();
    ScriptedPoolObject a(pool), b(pool), c(pool);
    // Walks the list both ways and returns it from head to tail. Entries found from the tail are
    // put in front, so both vectors must match; a link mended in only one direction shows up here.
    const auto order = [&]
    {
        std::vector<PoolObject*> forward, backward;
        for(PoolObject* o = manager.GetHead(); o != nullptr; o = o->GetNextSuggestion())
            forward.push_back(o);
        for(PoolObject* o = manager.GetTail(); o != nullptr; o = o->GetPreviousSuggestion())
            backward.insert(backward.begin(), o);
        EXPECT_EQ(forward, backward) << "the links disagree";
        return forward;
    };
    manager.AddSuggestion(&a);
    EXPECT_EQ(manager.GetTail(), &a);
    manager.AddSuggestion(&b);
    manager.AddSuggestion(&c);
    EXPECT_EQ(order(), (std::vector<PoolObject*>{&c, &b, &a}));
    // Suggesting an object that is already listed moves it to the head and does not list it twice.
    manager.AddSuggestion(&a);
    EXPECT_EQ(order(), (std::vector<PoolObject*>{&a, &c, &b}));
    manager.RemoveSuggestion(&c); // the middle
    EXPECT_EQ(order(), (std::vector<PoolObject*>{&a, &b}));
    manager.RemoveSuggestion(&a); // the head
    EXPECT_EQ(order(), (std::vector<PoolObject*>{&b}));
    manager.RemoveSuggestion(&a); // not listed
    manager.AddSuggestion(&c);
    manager.RemoveSuggestion(&b); // the tail
    EXPECT_EQ(order(), (std::vector<PoolObject*>{&c}));
    {
        // The object leaves its scope while listed, so its destruction has to unlink it;
        // afterwards the list must be as it was before.
        ScriptedPoolObject gone(pool);
        manager.AddSuggestion(&gone);
    }
    EXPECT_EQ(order(), (std::vector<PoolObject*>{&c}));
    manager.RemoveSuggestion(&c);
    EXPECT_EQ(manager.GetHead(), nullptr);
    EXPECT_EQ(manager.GetTail(), nullptr);
}

TEST_F(PoolObjectListeners, PoolsListTheirObjectsByKey)
{
    ScriptedPoolObject a(pool), b(pool);
    EXPECT_TRUE(pool.AddObjectToPool(&a));
    EXPECT_FALSE(pool.AddObjectToPool(&a));
    EXPECT_TRUE(pool.AddObjectToPool(&b));
    EXPECT_EQ(pool.FindObject(a.GetPoolKey()), &a);
    EXPECT_STREQ(a.GetPoolName(), "Test");
    EXPECT_EQ(a.GetContext(), &context);
    pool.RemoveObjectFromPool(&a);
    EXPECT_EQ(pool.FindObject(a.GetPoolKey()), nullptr);
    EXPECT_EQ(pool.GetNumObjects(), 1);

    std::atomic<bool> destroyed{false};
    // Allocated with new because the pool call deletes it; afterwards only the flag may be read,
    // not the pointer.
    auto* doomed = new ScriptedPoolObject(pool, &destroyed);
    pool.AddObjectToPool(doomed);
    doomed->DeleteFromPool(); // idle: deleted at once
    EXPECT_TRUE(destroyed.load());
    // One remains, the object added second above: the first was removed and the last deleted.
    EXPECT_EQ(pool.GetNumObjects(), 1);
}

using EngineTest::WaitUntil;
using PoolTest::FilePoolObject;
using PoolTest::ScriptedStealer;
using Priority = BackgroundLoader::LoadPriority;

namespace
{
/** A running engine with the loader thread, a pool, a scripted stealer and a gate: an object whose load holds the
    loader until the test opens the gate, so that requests stay queued. */
class BackgroundLoading : public EngineTest::RunningEngine
{
protected:
    // Shortens the retry delay and lets a wait for a running load poll every 2 ms up to 2000
    // times, about 4 seconds. The gate's script also leaves on a cancel, which the test that stops
    // the loader depends on: otherwise the loader thread would stay in it.
    BackgroundLoading()
    {
        context.SetQvnManager(&stealer);
        loader.SetStealRetryDelayMilliseconds(1);
        loader.SetLoadWaitPolling(2, 2000);
        gate.script = [this](volatile bool* cancel)
        {
            gateEntered = true;
            while(!gateOpen && !PoolObject::IsCancelRequested(cancel))
                Thread::Sleep(1);
            return PoolObject::Loaded;
        };
    }
    // Runs before the members go. Opening the gate lets a loader thread still inside the script
    // finish, and the stealer is taken out of the context before it is destroyed.
    ~BackgroundLoading() override
    {
        gateOpen = true;
        context.SetQvnManager(nullptr);
    }

    // Holds the loader in the gate's load.
    void CloseGate()
    {
        loader.AddLoadRequest(&gate, BackgroundLoader::BackgroundPriority);
        // Waiting for the script to start ensures that the gate has left the queue, so later
        // checks see only the test's own requests. A failed assertion here returns from this
        // helper, not from the calling test.
        ASSERT_TRUE(WaitUntil([this] { return gateEntered.load(); }));
    }

    std::vector<std::tuple<PoolObject*, Priority, int>> Queue()
    {
        std::vector<std::tuple<PoolObject*, Priority, int>> entries;
        for(const auto& r : loader.GetQueuedRequests())
            entries.emplace_back(r.object, r.priority, r.referenceCount);
        return entries;
    }

    BackgroundLoader& loader = context.GetBackgroundLoader();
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

    loader.AddLoadRequest(&a, BackgroundLoader::BackgroundPriority);
    // The same object is not queued twice: its entry counts the requesters, and each cancel takes
    // one away until the entry goes at 0.
    loader.AddLoadRequest(&a, BackgroundLoader::BackgroundPriority);
    EXPECT_EQ(Queue(),
              (std::vector<std::tuple<PoolObject*, Priority, int>>{{&a, BackgroundLoader::BackgroundPriority, 2}}));
    loader.CancelLoadRequest(&a, false);
    EXPECT_EQ(Queue(),
              (std::vector<std::tuple<PoolObject*, Priority, int>>{{&a, BackgroundLoader::BackgroundPriority, 1}}));
    loader.CancelLoadRequest(&a, false);
    EXPECT_TRUE(Queue().empty());

    loader.AddLoadRequest(&b, BackgroundLoader::LowPriority);
    loader.AddLoadRequest(&a, BackgroundLoader::BackgroundPriority);
    // The higher priority lifts the existing entry ahead of the waiting low one, while its count
    // goes on to 2.
    loader.AddLoadRequest(&a, BackgroundLoader::HighPriority);
    EXPECT_EQ(Queue(), (std::vector<std::tuple<PoolObject*, Priority, int>>{{&a, BackgroundLoader::HighPriority, 2},
                                                                            {&b, BackgroundLoader::LowPriority, 1}}));

    loader.AddLoadRequest(&loaded, BackgroundLoader::HighPriority);
    loader.AddLoadRequest(&b, BackgroundLoader::IgnoredPriority);
    // Neither request above changes the queue: one object is already loaded, and the other
    // priority is ignored.
    EXPECT_EQ(Queue().size(), 2u);
    EXPECT_EQ(loaded.loads.load(), 0);

    // Priority 3 loads at once on the calling thread, taking the object out of the queue.
    loader.AddLoadRequest(&b, BackgroundLoader::ImmediatePriority);
    EXPECT_EQ(b.GetStatus(), PoolObject::Loaded);
    // The gate still holds the loader thread, so this load cannot have waited for it.
    EXPECT_TRUE(pthread_equal(b.lastLoadThread.load(), pthread_self()));
    EXPECT_EQ(Queue(), (std::vector<std::tuple<PoolObject*, Priority, int>>{{&a, BackgroundLoader::HighPriority, 2}}));

    gateOpen = true;
    ASSERT_TRUE(WaitUntil([&] { return a.GetStatus() == PoolObject::Loaded; }));
    EXPECT_EQ(a.loads.load(), 1);
    EXPECT_FALSE(pthread_equal(a.lastLoadThread.load(), pthread_self()));
}

// Out of memory (or a budget overrun) at priority 0 or 1 ends as 3; at 2 or 3 the loader steals on the sub-rate
// thread and, when that took anything, loads once more.
TEST_F(BackgroundLoading, OutOfMemoryStealsAndRetriesOnlyAtPrioritiesTwoAndThree)
{
    // Marks the cases named budget overrun. Such a load is treated like one that answers
    // OutOfMemory: it ends with that status unless a steal and a retry help.
    constexpr auto kBadAlloc = static_cast<PoolObject::Status>(-1);
    struct Case
    {
        const char* name;
        Priority priority;
        std::deque<PoolObject::Status> results;
        bool stealTakesSomething;
        PoolObject::Status ends;
        int loads;
        int steals;
    };
    // Each entry in results answers one load; once they are used up the object loads. With one
    // OutOfMemory and a successful steal the first load fails and the second succeeds: 2 loads, 1
    // steal. When the steal takes nothing there is no second load, and a second shortage ends the
    // request without another steal.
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
        stealer.steals = 0;
        stealer.answer = c.stealTakesSomething;
        ScriptedPoolObject object(pool);
        object.results = c.results;
        RecordingListener listener;
        listener.StartListeningToLoadingPoolObject(&object);
        loader.AddLoadRequest(&object, c.priority);
        // Covers both ways to run: an immediate request is done when the call above returns, the
        // others end on the loader thread.
        ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
        EXPECT_EQ(object.GetStatus(), c.ends);
        EXPECT_EQ(object.loads.load(), c.loads);
        EXPECT_EQ(stealer.steals.load(), c.steals);
        // A shortage that the retry cures is not reported as a failure; the listener hears only
        // the final outcome.
        EXPECT_EQ(listener.Failures().size(), c.ends == PoolObject::OutOfMemory ? 1u : 0u);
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
    const auto start = std::chrono::steady_clock::now();
    loader.AddLoadRequest(&object, BackgroundLoader::ImmediatePriority);
    // The immediate load runs inside AddLoadRequest, so the time around the call includes the
    // delay between steal and retry.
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
        // Allocated with new because the pool deletes it in one round; in the other the test
        // removes and deletes it itself.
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
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
        EXPECT_EQ(loader.GetCurrentObject(), object);

        if(deleteIt)
        {
            // The object has to outlast its running script: the call raises the cancel flag, and
            // the deletion follows once the load has ended.
            pool.DeleteObjectFromPool(object);
            EXPECT_FALSE(destroyed.load()) << "deleted while its load ran";
            ASSERT_TRUE(WaitUntil([&] { return destroyed.load(); }));
            // The flag goes up in the derived destructor; the base destructor detaches the listener after it.
            EXPECT_TRUE(WaitUntil([&] { return listener.GetNumWaitedObjects() == 0; }));
            EXPECT_EQ(listener.allFinished.load(), 0);
        }
        else
        {
            loader.CancelLoadRequest(object, false);
            ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
            EXPECT_EQ(object->GetStatus(), PoolObject::Cancelled);
            EXPECT_TRUE(listener.Failures().empty());
            // A later request loads it again.
            object->script = nullptr;
            // The script is cleared first, as it would otherwise spin until another cancel and
            // never reach Loaded.
            loader.AddLoadRequest(object, BackgroundLoader::BackgroundPriority);
            ASSERT_TRUE(WaitUntil([&] { return object->GetStatus() == PoolObject::Loaded; }));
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
    // The two requests are one entry with a count of 2. Deletion drops it whatever the count, and
    // since the object is not being loaded it goes at once.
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
    // 6 polls at 5 ms make about 30 ms; the lower bound of 25 leaves some tolerance. The load is
    // still running when the call returns.
    const auto start = std::chrono::steady_clock::now();
    loader.CancelAllLoadRequestsForDestructingObject(&object);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(25));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_FALSE(finished.load());

    // One that ends while waited for: the call returns once it has.
    loader.SetLoadWaitPolling(2, 5000);
    std::thread releaser(
        [&]
        {
            Thread::Sleep(30);
            release = true;
        });
    // This wait may take up to 5000 polls of 2 ms, far beyond the 30 ms until the release. The
    // script answers Loaded, but the cancel makes the object end as Cancelled.
    loader.CancelAllLoadRequestsForDestructingObject(&object);
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(object.GetStatus(), PoolObject::Cancelled);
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
    // Must not start a second load beside the running one: the caller waits for that load, and the
    // load count stays at 1.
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
    for(size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 253);
    FileTest::Sandbox::Write(path, bytes);
    context.SetDynamicHeapSize(1 << 20, 1 << 19);

    {
        FilePoolObject object(pool, path, 1000, 20000);
        GlobalProgressItem item(&context, "Loading", 20000);
        RecordingListener listener(&item);
        listener.StartListeningToLoadingPoolObject(&object);
        loader.AddLoadRequest(&object, BackgroundLoader::BackgroundPriority);
        ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
        ASSERT_EQ(object.GetStatus(), PoolObject::Loaded);
        EXPECT_EQ(std::string(object.data, 20000), bytes.substr(1000, 20000));
        EXPECT_EQ(item.GetValue().ToInt32(), 100);
    }
    // The object gave its block back when its scope ended.
    EXPECT_EQ(context.GetDynamicHeap().GetRemainingBudget(), 1 << 19);

    struct Case
    {
        const char* name;
        std::string path;
        unsigned long offset;
        int size;
        PoolObject::Status ends;
    };
    // 25000 + 10000 passes the end at 30000. The last case also asks for more than the file holds,
    // yet ends as OutOfMemory, since the memory is taken before the read. 1 << 19 is the whole
    // budget, and the 8 bytes of overhead push it over.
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
        loader.AddLoadRequest(&object, BackgroundLoader::BackgroundPriority);
        ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
        EXPECT_EQ(object.GetStatus(), c.ends);
        const auto failures = listener.Failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].second, c.ends);
        // Checked while the object still lives: a failed load has to return its block itself and
        // not leave it to the destructor.
        EXPECT_EQ(context.GetDynamicHeap().GetRemainingBudget(), 1 << 19);
    }
}

// Requests from several threads at once, into an empty queue and a busy one, at priorities 1 and 2 and for the
// same objects: every object loads exactly once.
TEST_F(BackgroundLoading, ConcurrentRequestersGetEveryObjectLoadedOnce)
{
    constexpr int kObjects = 400;
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<ScriptedPoolObject>> objects;
    for(int i = 0; i < kObjects; ++i)
        objects.push_back(std::make_unique<ScriptedPoolObject>(pool));
    std::vector<std::thread> requesters;
    // Threads 0 and 2 ask for the even objects, 1 and 3 for the odd ones. The priority depends on
    // the object alone, so both requests for it agree.
    for(int t = 0; t < kThreads; ++t)
        requesters.emplace_back(
            [&, t]
            {
                // Each thread asks for half of the objects, so that every object is asked for twice.
                for(int i = 0; i < kObjects; ++i)
                    if((i + t) % 2 == 0)
                        loader.AddLoadRequest(objects[size_t(i)].get(), i % 3 == 0
                                                                            ? BackgroundLoader::HighPriority
                                                                            : BackgroundLoader::BackgroundPriority);
            });
    for(auto& requester : requesters)
        requester.join();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            return std::all_of(objects.begin(), objects.end(),
                               [](const auto& o) { return o->GetStatus() == PoolObject::Loaded; });
        }));
    // The repeated request may meet its object queued, loading or already loaded; none of these
    // may bring a second load.
    for(const auto& object : objects)
        EXPECT_EQ(object->loads.load(), 1);
    EXPECT_TRUE(Queue().empty());
}

// A stop cancels the running load and keeps the queue; the next start loads what was queued.
TEST_F(BackgroundLoading, ARestartedLoaderLoadsTheRequestsAStopLeftQueued)
{
    ScriptedPoolObject a(pool), b(pool);
    CloseGate();
    loader.AddLoadRequest(&a, BackgroundLoader::BackgroundPriority);
    loader.AddLoadRequest(&b, BackgroundLoader::BackgroundPriority);
    // The gate's script leaves on the cancel flag that Stop raises; its answer of Loaded is
    // overridden by Cancelled.
    loader.Stop();
    EXPECT_EQ(gate.GetStatus(), PoolObject::Cancelled);
    EXPECT_EQ(Queue().size(), 2u);

    ASSERT_TRUE(loader.Start());
    // Waiting for the second request is enough: at equal priority the queue runs in order of
    // arrival, so the first is done by then.
    ASSERT_TRUE(WaitUntil([&] { return b.GetStatus() == PoolObject::Loaded; }));
    EXPECT_EQ(a.GetStatus(), PoolObject::Loaded);
    EXPECT_TRUE(Queue().empty());
}

TEST(BackgroundLoader, IgnoresRequestsWhileItsThreadIsStopped)
{
    // A bare context whose loader has not been started: even an immediate request, which would run
    // on this thread, is dropped and not queued.
    Context context;
    DynamicObjectPoolBase pool(context, "Test");
    ScriptedPoolObject object(pool);
    context.GetBackgroundLoader().AddLoadRequest(&object, BackgroundLoader::ImmediatePriority);
    context.GetBackgroundLoader().AddLoadRequest(&object, BackgroundLoader::BackgroundPriority);
    EXPECT_EQ(object.loads.load(), 0);
    EXPECT_TRUE(context.GetBackgroundLoader().GetQueuedRequests().empty());
}
} // namespace DynamicMemoryTest
