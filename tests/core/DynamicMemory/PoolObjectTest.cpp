/*
 * Checks how pool objects read a file in chunks, tell listeners how a load ended, and keep their
 * places in a pool and in the manager's suggestion list. The chunk test drives the static read
 * helper directly against a sandbox file. The other tests run no load: they set statuses on
 * scripted objects by hand and look at the listeners right after, so they rely on notification
 * happening inside SetStatus. They share a fixture that supplies a fresh context and pool to each
 * test.
 */
#include "DynamicMemory/DynamicObjectPoolManager.h"
#include "PoolTestSupport.h"
#include "Progress/GlobalProgressItem.h"
#include "core/File/FileTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace Orvane;
using PoolTest::RecordingListener;
using PoolTest::ScriptedPoolObject;

namespace
{
// The i / 251 term breaks the 256-byte period of i * 7, so a chunk copied to the wrong place shows
// up. Byte 8192 would otherwise equal byte 0, since 8192 * 7 is a multiple of 256; with the term
// it is 32 instead of 0.
std::string CountingBytes(size_t size)
{
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}
} // namespace

TEST(PoolObject, ChunkedReadsReportEachChunkAndCompleteTheTotalWhenStopped)
{
    FileTest::Sandbox sandbox;
    const std::string bytes = CountingBytes(20000);
    const auto path = sandbox.root / "data.bin";
    FileTest::Sandbox::Write(path, bytes);

    struct Case
    {
        const char* name;
        int size;
        int cancelAfterChunks; // -1: never; 0: before the first
        bool result;
        std::vector<int> reported;
    };
    // Chunks are 8192 bytes, so 20000 splits into 8192 + 8192 + 3616. A cancelled read reports the
    // unread rest in one step (20000 - 8192 = 11808), which brings the progress total to the full
    // size. A short read does not: the third chunk of the 30000 finds only 3616 bytes, fails and
    // goes unreported.
    const Case cases[] = {
        {"whole file", 20000, -1, true, {8192, 8192, 3616}},
        {"cancelled after the first chunk", 20000, 1, false, {8192, 11808}},
        {"cancelled before reading", 20000, 0, false, {20000}},
        {"short read", 30000, -1, false, {8192, 8192}},
        {"size 0", 0, -1, true, {}},
        {"negative size", -5, -1, true, {}},
        {"exactly one chunk", 8192, -1, true, {8192}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BinaryFileRead file;
        ASSERT_TRUE(file.Open(path.c_str()));
        // At least one byte, because -5 cast to size_t would ask for a huge buffer.
        std::vector<char> buffer(static_cast<size_t>(std::max(c.size, 1)));
        volatile bool cancel = c.cancelAfterChunks == 0;
        std::vector<int> reported;
        const bool result = PoolObject::ReadFileToSharedMemoryWithProgress(
            file, buffer.data(), c.size,
            [&](int chunk)
            {
                reported.push_back(chunk);
                // The count is at least 1 here, so neither 0 nor -1 can match; the 0 case depends
                // on the flag being set before the call.
                if(static_cast<int>(reported.size()) == c.cancelAfterChunks)
                    cancel = true;
            },
            &cancel);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(reported, c.reported);
        // The buffer is compared only after a full read; a stopped one promises nothing about its
        // contents.
        if(c.result && c.size > 0)
        {
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(c.size)),
                      bytes.substr(0, static_cast<size_t>(c.size)));
        }
    }
}

// The context is declared before the pool that is built on it, so it is destroyed after it.
// Objects local to a test go earlier still, which they need because their destructor reaches the
// background loader through the context.
class PoolObjectListeners : public ::testing::Test
{
protected:
    Context context;
    DynamicObjectPoolBase pool{context, "Test"};
};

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
        // The repeated registration leaves both the waited objects and the counter at 2.
        EXPECT_EQ(listener.GetNumWaitedObjects(), 2);
        EXPECT_EQ(listener.GetCounter(), 2u);

        first.NotifyLoadedBytes(250);
        // 250 of the item's 1000 units read as 25 percent.
        EXPECT_EQ(item.GetValue().ToInt32(), 25);

        first.SetStatus(PoolObject::Loading); // not an end: nobody hears it
        EXPECT_EQ(first.GetNumListeners(), 1);
        first.SetStatus(c.status);
        EXPECT_EQ(first.GetNumListeners(), 0);
        // Any end status detaches the object, failed or not, but the finish is held back while the
        // second is still waited for.
        EXPECT_EQ(listener.GetNumWaitedObjects(), 1);
        EXPECT_EQ(listener.allFinished.load(), 0);
        // An assertion that stops the test, since failures[0] is read next. Cancelled ends a load
        // without counting as a failure.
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
        // Only 250 units were reported, yet the item must read 100 once the last load has ended.
        EXPECT_EQ(item.GetValue().ToInt32(), 100);
    }
}

TEST_F(PoolObjectListeners, AListenerRemovedDuringANotificationIsNotCalledAgain)
{
    ScriptedPoolObject object(pool);
    RecordingListener first, second;
    // Registration order matters: the first listener has to be called before the second for its
    // callback to remove one still due.
    first.StartListeningToLoadingPoolObject(&object);
    second.StartListeningToLoadingPoolObject(&object);
    // Runs inside the first listener's LoadFailed, which holds that listener's own non-recursive
    // recording mutex, so calling first.Failures() here would deadlock. The lock taken below is
    // the second listener's, held around the Unlocked call.
    first.onFailure = [&]
    {
        std::lock_guard<std::mutex> lock(second.GetMutex());
        second.StopListeningToLoadingPoolObjectUnlocked(&object);
    };
    object.SetStatus(PoolObject::LoadFailed);
    EXPECT_EQ(first.failures.size(), 1u);
    EXPECT_TRUE(second.failures.empty());
    // Being removed is not the same as finishing, even when it leaves nothing to wait for.
    EXPECT_EQ(second.allFinished.load(), 0);
    EXPECT_EQ(first.allFinished.load(), 1);
    EXPECT_EQ(object.GetNumListeners(), 0);

    // The list is compacted after the notification: a new listener is heard normally.
    RecordingListener third;
    third.StartListeningToLoadingPoolObject(&object);
    object.SetStatus(PoolObject::OutOfMemory);
    EXPECT_EQ(third.failures.size(), 1u);
}

TEST_F(PoolObjectListeners, DestroyedObjectsAndListenersLeaveEachOther)
{
    auto object = std::make_unique<ScriptedPoolObject>(pool);
    RecordingListener listener;
    listener.StartListeningToLoadingPoolObject(object.get());
    object.reset();
    EXPECT_EQ(listener.GetNumWaitedObjects(), 0);
    EXPECT_EQ(listener.allFinished.load(), 0); // destruction notifies nobody

    // Declared outside the block so that it outlives its listener. The status set at the end would
    // call into a destroyed listener had the link stayed.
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
    // Walks the list from both ends and compares, so a removal that mends only one direction of
    // the links is caught.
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
    // Adding a listed object moves it instead of duplicating it: c, b, a becomes a, c, b.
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
        // Leaves the list through its destructor, with no explicit removal.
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
    // The key is the object's own address, so live objects cannot collide.
    EXPECT_EQ(pool.FindObject(a.GetPoolKey()), &a);
    EXPECT_STREQ(a.GetPoolName(), "Test");
    EXPECT_EQ(a.GetContext(), &context);
    pool.RemoveObjectFromPool(&a);
    EXPECT_EQ(pool.FindObject(a.GetPoolKey()), nullptr);
    EXPECT_EQ(pool.GetNumObjects(), 1);

    std::atomic<bool> destroyed{false};
    // Allocated with new because DeleteFromPool deletes it. The pointer dangles afterwards, so the
    // outcome is read from the flag, which outlives the object.
    auto* doomed = new ScriptedPoolObject(pool, &destroyed);
    pool.AddObjectToPool(doomed);
    doomed->DeleteFromPool(); // idle: deleted at once
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(pool.GetNumObjects(), 1);
}
