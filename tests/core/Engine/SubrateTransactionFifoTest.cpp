/*
 * Exercises the queue that hands functions to the sub-rate thread and blocks each caller until its
 * function has run. The tests steer that thread with Hold and Release: while it is held,
 * transactions pile up, time out or are run by a drain in another thread. Each function records
 * the thread it ran on and how often, which tells normal processing from the stalled,
 * shutting-down and draining paths. The stall time-out decides which path a blocked caller takes,
 * so it is set before that caller starts.
 */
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
// Adds nothing to the running engine; it only gives these tests a suite name of their own.
class SubrateTransactionFifoTest : public EngineTest::RunningEngine
{
};

// Where and how often one function ran; read after its caller returned.
struct RunRecord
{
    // Called from whichever thread runs the function. Thread and count change under one lock, so a
    // reader never sees one without the other.
    void Ran()
    {
        std::lock_guard<std::mutex> lock(mutex);
        thread = pthread_self();
        ++count;
    }
    // Before the first run this is just the zero-initialised value, so it means something only
    // once Count() is above 0.
    pthread_t Thread()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return thread;
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

    std::mutex mutex;
    pthread_t thread{};
    int count = 0;
};
} // namespace

TEST_F(SubrateTransactionFifoTest, FunctionRunsOnTheSubrateThreadBeforeTheCallerReturns)
{
    RunRecord record;
    // Capturing the local record by reference works because the call does not return until the
    // function has run.
    fifo.AddTransactionAndWaitForCompletion([&] { record.Ran(); });
    EXPECT_EQ(record.Count(), 1);
    EXPECT_TRUE(IsThread(record.Thread(), SubrateThreadID()));
    EXPECT_FALSE(IsThread(record.Thread(), pthread_self()));
    EXPECT_FALSE(fifo.IsStalled());
}

TEST_F(SubrateTransactionFifoTest, StallTimeoutZeroWaitsWithoutLimit)
{
    fifo.SetStallTimeout(0);
    context.GetSubrateThread().Hold();
    RunRecord record;
    std::atomic<bool> returned{false};
    std::thread caller(
        [&]
        {
            fifo.AddTransactionAndWaitForCompletion([&] { record.Ran(); });
            returned = true;
        });
    // Gives the caller time to come back early if it wrongly took 0 as a time-out that has already
    // passed.
    Thread::Sleep(50);
    EXPECT_FALSE(returned);
    EXPECT_FALSE(fifo.IsStalled());

    // Has to come before the join: the caller waits without limit, so joining first would block
    // forever.
    context.GetSubrateThread().Release();
    caller.join();
    EXPECT_EQ(record.Count(), 1);
    EXPECT_TRUE(IsThread(record.Thread(), SubrateThreadID()));
}

TEST_F(SubrateTransactionFifoTest, StalledCallerRunsItsFunctionItselfUntilTheNextTick)
{
    fifo.SetStallTimeout(20);
    context.GetSubrateThread().Hold();

    // The time-out passes: the caller withdraws its transaction and runs it; the slot stays counted.
    RunRecord withdrawn;
    fifo.AddTransactionAndWaitForCompletion([&] { withdrawn.Ran(); });
    EXPECT_EQ(withdrawn.Count(), 1);
    EXPECT_TRUE(IsThread(withdrawn.Thread(), pthread_self()));
    EXPECT_TRUE(fifo.IsStalled());
    EXPECT_EQ(fifo.GetNumPendingTransactions(), 1);

    // Later calls run in their callers, though the sub-rate thread is still held.
    RunRecord later;
    fifo.AddTransactionAndWaitForCompletion([&] { later.Ran(); });
    EXPECT_TRUE(IsThread(later.Thread(), pthread_self()));

    // Released, the thread ticks again; whether a call runs in the caller or on the thread, never during a block.
    context.GetSubrateThread().Release();
    // Each function samples inBlock while it runs, so the total stays 0 only if none of the 50 ran
    // during a block.
    std::atomic<int> duringBlock{0};
    for(int i = 0; i < 50; ++i)
        fifo.AddTransactionAndWaitForCompletion([&] { duringBlock += inBlock.load() ? 1 : 0; });
    EXPECT_EQ(duringBlock, 0);

    // The stall ends on a tick of the sub-rate thread, at a moment the test does not control, so
    // it is waited for rather than checked once.
    ASSERT_TRUE(WaitUntil([&] { return !fifo.IsStalled(); }));
    RunRecord again;
    fifo.AddTransactionAndWaitForCompletion([&] { again.Ran(); });
    EXPECT_TRUE(IsThread(again.Thread(), SubrateThreadID()));
    EXPECT_EQ(fifo.GetNumPendingTransactions(), 0);
    // Still 1 after the thread has passed the withdrawn slot: the slot was skipped, not run a
    // second time.
    EXPECT_EQ(withdrawn.Count(), 1);
}

TEST_F(SubrateTransactionFifoTest, ShuttingDownRunsEveryFunctionInItsCaller)
{
    // With the thread held, a function that was queued instead of run directly would not be
    // completed by it.
    context.GetSubrateThread().Hold();
    fifo.SetShuttingDown(true);

    RunRecord added, drained, processed;
    fifo.AddTransactionAndWaitForCompletion([&] { added.Ran(); });
    fifo.DrainFifoAndPreventAddingNewTransactionsWhileProcessing([&] { drained.Ran(); });
    // True means that the function has been run here and the caller has nothing left to do.
    EXPECT_TRUE(fifo.ProcessFunctionIfShuttingDownOrStalled([&] { processed.Ran(); }));
    for(RunRecord* record : {&added, &drained, &processed})
    {
        EXPECT_EQ(record->Count(), 1);
        EXPECT_TRUE(IsThread(record->Thread(), pthread_self()));
    }
    EXPECT_FALSE(fifo.IsStalled());

    fifo.SetShuttingDown(false);
    RunRecord notRun;
    // Neither shutting down nor stalled: the function is left alone, and false tells the caller to
    // pass it on another way.
    EXPECT_FALSE(fifo.ProcessFunctionIfShuttingDownOrStalled([&] { notRun.Ran(); }));
    EXPECT_EQ(notRun.Count(), 0);
}

TEST_F(SubrateTransactionFifoTest, DrainWithTimeoutZeroPollsOnceThenRunsThePendingTransactionsItself)
{
    // Zero means different things to the two sides: the queued caller waits without limit, while
    // the drain looks once and then takes over.
    fifo.SetStallTimeout(0);
    context.GetSubrateThread().Hold();
    RunRecord pending;
    std::thread caller([&] { fifo.AddTransactionAndWaitForCompletion([&] { pending.Ran(); }); });
    // Without this wait the drain could start before the transaction is queued and find nothing to
    // run.
    ASSERT_TRUE(WaitUntil([&] { return fifo.GetNumPendingTransactions() == 1; }));

    std::vector<const char*> order;
    fifo.DrainFifoAndPreventAddingNewTransactionsWhileProcessing([&] { order.push_back("drain"); });
    caller.join(); // completed by the drain
    EXPECT_EQ(pending.Count(), 1);
    EXPECT_TRUE(IsThread(pending.Thread(), pthread_self()));
    EXPECT_EQ(order, std::vector<const char*>{"drain"});
    // Taking over the pending work marks the fifo as stalled, although no caller timed out.
    EXPECT_TRUE(fifo.IsStalled());
    EXPECT_EQ(fifo.GetNumPendingTransactions(), 0);
}

TEST_F(SubrateTransactionFifoTest, DrainSkipsAWithdrawnSlotAndCompletesTheOthers)
{
    // Three callers: the first and the last wait without limit, the middle one times out and withdraws its slot.
    // Each reads the stall time-out right after it queued; the pauses leave it the time to.
    context.GetSubrateThread().Hold();
    RunRecord first, middle, last;
    fifo.SetStallTimeout(0);
    std::thread firstCaller([&] { fifo.AddTransactionAndWaitForCompletion([&] { first.Ran(); }); });
    ASSERT_TRUE(WaitUntil([&] { return fifo.GetNumPendingTransactions() == 1; }));
    Thread::Sleep(50);

    // Applies to the middle caller only, as the first has already read its 0. It must be long
    // enough for the last caller to queue before the middle one gives up.
    fifo.SetStallTimeout(500);
    pthread_t middleThread{};
    std::thread middleCaller(
        [&]
        {
            middleThread = pthread_self();
            fifo.AddTransactionAndWaitForCompletion([&] { middle.Ran(); });
        });
    ASSERT_TRUE(WaitUntil([&] { return fifo.GetNumPendingTransactions() == 2; }));
    Thread::Sleep(50);

    fifo.SetStallTimeout(0);
    std::thread lastCaller([&] { fifo.AddTransactionAndWaitForCompletion([&] { last.Ran(); }); });
    ASSERT_TRUE(WaitUntil([&] { return fifo.GetNumPendingTransactions() == 3; }));

    middleCaller.join(); // timed out: withdrew its slot, ran its function and stalled the fifo
    ASSERT_TRUE(fifo.IsStalled());
    // The withdrawn slot still counts beside the two waiting ones; only the drain brings the
    // number to 0.
    EXPECT_EQ(fifo.GetNumPendingTransactions(), 3);
    RunRecord drained;
    fifo.DrainFifoAndPreventAddingNewTransactionsWhileProcessing([&] { drained.Ran(); });
    firstCaller.join();
    lastCaller.join();

    for(RunRecord* record : {&first, &middle, &last, &drained})
        EXPECT_EQ(record->Count(), 1);
    // Reading middleThread is fine here because its writer was joined above.
    EXPECT_TRUE(IsThread(middle.Thread(), middleThread));
    EXPECT_TRUE(IsThread(first.Thread(), pthread_self()));
    EXPECT_TRUE(IsThread(last.Thread(), pthread_self()));
    EXPECT_EQ(fifo.GetNumPendingTransactions(), 0);
}

TEST_F(SubrateTransactionFifoTest, TransactionsRunInOrderAcrossTheRingsWrapAround)
{
    std::vector<int> ran;
    // 600 calls pass a ring that accepts 255 pending transactions more than twice. The list needs
    // no lock, since each call returns before the next one starts.
    for(int i = 0; i < 600; ++i)
        fifo.AddTransactionAndWaitForCompletion([&ran, i] { ran.push_back(i); });
    ASSERT_EQ(ran.size(), 600u);
    for(int i = 0; i < 600; ++i)
        ASSERT_EQ(ran[i], i);
    EXPECT_EQ(fifo.GetNumPendingTransactions(), 0);
    EXPECT_FALSE(fifo.IsStalled());
}

TEST_F(SubrateTransactionFifoTest, FullRingMakesTheNextCallerWaitAndOverwritesNothing)
{
    fifo.SetStallTimeout(0);
    context.GetSubrateThread().Hold();
    // One more than the 255 transactions the ring takes, so exactly one caller finds it full.
    constexpr int kCallers = 256;
    // make_unique value-initialises the array, so each count starts at 0. Atomics cannot be moved,
    // which rules out a vector that grows.
    auto runs = std::make_unique<std::atomic<int>[]>(kCallers);
    std::atomic<int> returned{0};
    std::vector<std::thread> callers;
    for(int i = 0; i < kCallers; ++i)
        callers.emplace_back(
            [&, i]
            {
                fifo.AddTransactionAndWaitForCompletion([&, i] { ++runs[i]; });
                ++returned;
            });
    ASSERT_TRUE(WaitUntil([&] { return fifo.GetNumPendingTransactions() == 255; }));
    // Reaching 255 is not enough: the pause gives the last caller time to push the count further
    // or to overwrite a slot if it did not wait.
    Thread::Sleep(20);
    EXPECT_EQ(fifo.GetNumPendingTransactions(), 255);
    EXPECT_EQ(returned, 0);

    context.GetSubrateThread().Release();
    for(auto& caller : callers)
        caller.join();
    for(int i = 0; i < kCallers; ++i)
        EXPECT_EQ(runs[i], 1) << "caller " << i;
}

TEST_F(SubrateTransactionFifoTest, EmptyFunctionIsRefusedInTheCallerBeforeAnythingIsQueued)
{
    // Held, so that anything queued by mistake would still show in the pending count below.
    context.GetSubrateThread().Hold();
    const std::function<void()> empty;
    EXPECT_THROW(fifo.AddTransactionAndWaitForCompletion(empty), std::bad_function_call);
    EXPECT_THROW(fifo.DrainFifoAndPreventAddingNewTransactionsWhileProcessing(empty), std::bad_function_call);
    // Throws even though the fifo is neither stalled nor shutting down, where a real function
    // would only get false.
    EXPECT_THROW(fifo.ProcessFunctionIfShuttingDownOrStalled(empty), std::bad_function_call);
    EXPECT_EQ(fifo.GetNumPendingTransactions(), 0);
    context.GetSubrateThread().Release();

    // The sub-rate thread is unharmed.
    RunRecord record;
    fifo.AddTransactionAndWaitForCompletion([&] { record.Ran(); });
    EXPECT_TRUE(IsThread(record.Thread(), SubrateThreadID()));
}
