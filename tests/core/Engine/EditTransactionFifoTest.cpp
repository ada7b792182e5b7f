/*
 * Checks which ring an edit lands in, which thread runs it, and what happens when a ring is full
 * or is taken away. An edit goes to the context's own ring, to a ring registered by the posting
 * thread, or to the shared ring; the consumer thread drains all three. Tests hold the consumer to
 * look at pending edits, then release it and read an EditLog. Results are compared under the log's
 * mutex or after the engine threads have stopped, since edits run on other threads.
 */
#include "../Object/ObjectTestSupport.h"
#include "EngineTestSupport.h"
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Orvane;
using EngineTest::IsThread;
using EngineTest::WaitUntil;

namespace
{
class EditTransactionFifoTest : public EngineTest::RunningEngine
{
protected:
    // Runs `post` on the context's own thread, a thread with a registered ring, or another thread.
    enum class Poster
    {
        ContextThread,
        RegisteredThread,
        OtherThread
    };

    // Each branch returns only after `post` has run, so callers may capture locals by reference
    // and check the rings right away. The edits that `post` queues may still be pending then.
    void PostFrom(Poster poster, const std::function<void()>& post)
    {
        switch(poster)
        {
        case Poster::ContextThread:
            // Runs `post` on the sub-rate thread, which is the one whose edits go to the context's
            // own ring.
            fifo.AddTransactionAndWaitForCompletion(post);
            break;
        case Poster::RegisteredThread:
            std::thread(
                [&]
                {
                    edits.AddThreadFifo(*registeredRing);
                    post();
                    // Not removed: the consumer drains the ring until the test ends.
                })
                .join();
            break;
        case Poster::OtherThread:
            std::thread(post).join();
            break;
        }
    }

    ~EditTransactionFifoTest() override
    {
        // Members of this class are destroyed before the base destructor runs, so its own stop
        // would come too late: the consumer could still be reading registeredRing. A held consumer
        // has to be released before it can stop.
        context.GetEditTransactionConsumer().Release();
        context.StopEngineThreads(); // the consumer is gone before the registered ring
    }

    std::unique_ptr<EditTransactionFifo::Ring> registeredRing = std::make_unique<EditTransactionFifo::Ring>();
};

// Edits that note where and in which order they ran; read once the consumer has stopped or under the mutex.
struct EditLog
{
    std::function<void()> Edit(int number)
    {
        // Captures `this`, so the log must outlive every edit it hands out. Number and thread are
        // added under one lock, so entry i of both vectors describes the same edit.
        return [this, number]
        {
            std::lock_guard<std::mutex> lock(mutex);
            numbers.push_back(number);
            threads.push_back(pthread_self());
        };
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return numbers.size();
    }

    std::mutex mutex;
    std::vector<int> numbers;
    std::vector<pthread_t> threads;
};
} // namespace

TEST_F(EditTransactionFifoTest, EditsGoToTheRingOfThePostingThreadAndRunOnTheConsumer)
{
    // With the consumer held, the edits stay in their rings and the counts below are exact.
    context.GetEditTransactionConsumer().Hold();
    EditLog log;
    PostFrom(Poster::ContextThread, [&] { edits.AddWriteTransaction(nullptr, log.Edit(1)); });
    EXPECT_EQ(edits.GetNumPendingOwnTransactions(), 1);
    PostFrom(Poster::RegisteredThread, [&] { edits.AddWriteTransaction(nullptr, log.Edit(2)); });
    EXPECT_EQ(registeredRing->GetNumItems(), 1);
    PostFrom(Poster::OtherThread, [&] { edits.AddWriteTransaction(nullptr, log.Edit(3)); });
    EXPECT_EQ(edits.GetNumPendingSharedTransactions(), 1);
    EXPECT_EQ(edits.GetNumPendingOwnTransactions(), 1);
    EXPECT_EQ(log.Size(), 0u);

    context.GetEditTransactionConsumer().Release();
    // Waiting before the stop lets the running consumer execute the edits, which is what the
    // thread checks are about.
    ASSERT_TRUE(WaitUntil([&] { return log.Size() == 3; }));
    context.StopEngineThreads();
    // The context's own ring first, then the registered rings, then the shared ring.
    EXPECT_EQ(log.numbers, (std::vector<int>{1, 2, 3}));
    for(pthread_t thread : log.threads)
    {
        EXPECT_TRUE(IsThread(thread, log.threads[0]));
        EXPECT_FALSE(IsThread(thread, pthread_self()));
    }
}

TEST_F(EditTransactionFifoTest, ConsumerNeverRunsOnTheSubrateThread)
{
    EditLog log;
    pthread_t subrateThread{};
    // The call returns after the lambda has run, so subrateThread is set before the main thread
    // reads it.
    fifo.AddTransactionAndWaitForCompletion(
        [&]
        {
            subrateThread = pthread_self();
            edits.AddWriteTransaction(nullptr, log.Edit(1));
        });
    ASSERT_TRUE(WaitUntil([&] { return log.Size() == 1; }));
    context.StopEngineThreads();
    EXPECT_FALSE(IsThread(log.threads[0], subrateThread));
}

TEST_F(EditTransactionFifoTest, FullRingDropsTheNextEditAndKeepsTheEarlierOnes)
{
    for(Poster poster : {Poster::ContextThread, Poster::RegisteredThread, Poster::OtherThread})
    {
        SCOPED_TRACE(static_cast<int>(poster));
        context.GetEditTransactionConsumer().Hold();
        EditLog log;
        PostFrom(poster,
                 [&]
                 {
                     // A ring holds 255 edits. Of the 256 posted to the held consumer, 0 to 254
                     // are kept and edit 255 is dropped.
                     for(int i = 0; i < 256; ++i)
                         edits.AddWriteTransaction(nullptr, log.Edit(i));
                 });
        context.GetEditTransactionConsumer().Release();
        // Waits for at least 255, so that a wrongly kept extra edit doesn't stall here but fails
        // the comparison with `expected`.
        ASSERT_TRUE(WaitUntil([&] { return log.Size() >= 255; }));
        // A pass of the consumer that comes after everything ran adds nothing.
        context.GetEditTransactionConsumer().Hold();
        std::vector<int> expected(255);
        for(int i = 0; i < 255; ++i)
            expected[i] = i;
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.numbers, expected);
        context.GetEditTransactionConsumer().Release();
    }
}

TEST_F(EditTransactionFifoTest, RecordCarriesTheContextAndTheObjectIdOrZero)
{
    ObjectTest::TestObject object(context, "Edited", 4711);
    // This ring is never registered, so the consumer can't take the records before the test pops
    // them.
    EditTransactionFifo::Ring ring;
    int ran = 0;
    EXPECT_TRUE(EditTransactionFifo::PushTransaction(&context, &ring, &object, [&] { ++ran; }));
    EXPECT_TRUE(EditTransactionFifo::PushTransaction(&context, &ring, nullptr, [&] { ran += 10; }));

    EditTransaction record;
    ASSERT_TRUE(ring.Pop(record));
    EXPECT_EQ(record.context, &context);
    EXPECT_EQ(record.objectId, 4711u);
    record.function();
    ASSERT_TRUE(ring.Pop(record));
    EXPECT_EQ(record.objectId, 0u);
    record.function();
    // 1 from the first function and 10 from the second: each ran once, and only when called from
    // its record.
    EXPECT_EQ(ran, 11);
    EXPECT_FALSE(ring.Pop(record));
}

TEST_F(EditTransactionFifoTest, RemovingARegisteredRingRunsWhatItHoldsThenPostsGoToTheSharedRing)
{
    context.GetEditTransactionConsumer().Hold();
    EditLog log;
    pthread_t poster{};
    size_t ranBeforeRemoval = 0;
    std::thread(
        [&]
        {
            poster = pthread_self();
            EditTransactionFifo::Ring ring;
            edits.AddThreadFifo(ring);
            for(int i = 0; i < 3; ++i)
                edits.AddWriteTransaction(nullptr, log.Edit(i));
            // The ring is a local of this thread, so nothing may be left in it when the thread
            // ends. The consumer is held, so removal has to run the three edits here, on the
            // posting thread, before it returns.
            edits.RemoveThreadFifo();
            ranBeforeRemoval = log.Size();
            edits.AddWriteTransaction(nullptr, log.Edit(3));
        })
        .join();
    EXPECT_EQ(ranBeforeRemoval, 3u);
    EXPECT_EQ(edits.GetNumPendingSharedTransactions(), 1);

    context.GetEditTransactionConsumer().Release();
    // There is no wait for edit 3 before this, so the stop must not leave it unrun in the shared
    // ring.
    context.StopEngineThreads();
    EXPECT_EQ(log.numbers, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(IsThread(log.threads[0], poster));
    EXPECT_FALSE(IsThread(log.threads[3], poster));
}
