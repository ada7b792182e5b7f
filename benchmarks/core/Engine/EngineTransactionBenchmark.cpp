// Costs of the engine's transaction queues per operation, each beside a plain standard-library baseline:
// - posting an edit into the context's own ring, a registered ring and the shared ring, against pushing the same
//   function into a std::deque under a std::mutex (only the posts are timed; the rings are emptied between batches);
// - a sub-rate transaction round trip to the running sub-rate thread (ticks back to back, and at the engine's real
//   tick of 1333 us), against a mutex and condition-variable hand-off to a waiting thread.
// "ns_per_op" is wall time per operation, "allocs_per_op" heap allocations per operation.
#include "../CountingAllocations.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EditTransactionFifo.h"
#include "Engine/SubrateThread.h"
#include "Engine/SubrateTransactionFifo.h"
#include "Object/Context.h"
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

using BenchmarkSupport::sAllocations;

using namespace Orvane;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr int kBatch = 200; // posts between two drains; below a ring's 255

// Times only the posts, kBatch per iteration, and reports per-post figures.
template <typename Post, typename Drain>
void RunPostBatches(benchmark::State& state, Post post, Drain drain)
{
    int counter = 0;
    double seconds = 0;
    uint64_t allocations = 0;
    for(auto _ : state)
    {
        const uint64_t allocationsBefore = sAllocations.load();
        const auto start = Clock::now();
        for(int i = 0; i < kBatch; ++i)
            post(std::function<void()>([&counter] { ++counter; }));
        const auto end = Clock::now();
        allocations += sAllocations.load() - allocationsBefore;
        const double batchSeconds = std::chrono::duration<double>(end - start).count();
        seconds += batchSeconds;
        state.SetIterationTime(batchSeconds);
        drain();
    }
    benchmark::DoNotOptimize(counter);
    const double operations = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ns_per_op"] = seconds * 1e9 / operations;
    state.counters["allocs_per_op"] = static_cast<double>(allocations) / operations;
}

void BM_EditPostContextOwnRing(benchmark::State& state)
{
    Context context;
    EditTransactionFifo& edits = *context.GetEditTransactionFifo();
    context.GetAudioThreadManager()->SetThreadID(pthread_self()); // this thread plays the context's own thread
    RunPostBatches(
        state, [&](std::function<void()>&& function) { edits.AddWriteTransaction(nullptr, std::move(function)); },
        [&] { edits.ProcessTransactions(); });
    context.GetAudioThreadManager()->SetThreadID(0);
}

void BM_EditPostRegisteredRing(benchmark::State& state)
{
    Context context;
    EditTransactionFifo& edits = *context.GetEditTransactionFifo();
    auto ring = std::make_unique<EditTransactionFifo::Ring>();
    edits.AddThreadFifo(*ring);
    RunPostBatches(
        state, [&](std::function<void()>&& function) { edits.AddWriteTransaction(nullptr, std::move(function)); },
        [&] { edits.ProcessTransactions(); });
    edits.RemoveThreadFifo();
}

void BM_EditPostSharedRing(benchmark::State& state)
{
    Context context;
    EditTransactionFifo& edits = *context.GetEditTransactionFifo();
    RunPostBatches(
        state, [&](std::function<void()>&& function) { edits.AddWriteTransaction(nullptr, std::move(function)); },
        [&] { edits.ProcessTransactions(); });
}

void BM_BaselineDequeUnderMutex(benchmark::State& state)
{
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    RunPostBatches(
        state,
        [&](std::function<void()>&& function)
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(function));
        },
        [&]
        {
            std::lock_guard<std::mutex> lock(mutex);
            while(!queue.empty())
            {
                queue.front()();
                queue.pop_front();
            }
        });
}

void ReportRoundTrips(benchmark::State& state, double seconds, uint64_t allocations)
{
    const double operations = static_cast<double>(state.iterations());
    state.counters["ns_per_op"] = seconds * 1e9 / operations;
    state.counters["allocs_per_op"] = static_cast<double>(allocations) / operations;
}

// state.range(0): the tick interval in microseconds (0: ticks back to back).
void BM_SubrateTransactionRoundTrip(benchmark::State& state)
{
    Context context;
    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(state.range(0)));
    context.StartEngineThreads();
    SubrateTransactionFifo& fifo = *context.GetSubrateTransactionFifo();
    int counter = 0;
    const std::function<void()> function = [&counter] { ++counter; };
    fifo.AddTransactionAndWaitForCompletion(function); // the thread runs

    const uint64_t allocationsBefore = sAllocations.load();
    const auto start = Clock::now();
    for(auto _ : state)
        fifo.AddTransactionAndWaitForCompletion(function);
    const auto end = Clock::now();
    ReportRoundTrips(state, std::chrono::duration<double>(end - start).count(),
                     sAllocations.load() - allocationsBefore);
    benchmark::DoNotOptimize(counter);
    context.StopEngineThreads();
}

void BM_BaselineConditionVariableHandOff(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable condition;
    const std::function<void()>* request = nullptr; // guarded by mutex
    bool done = false, stop = false;                // guarded by mutex
    std::thread worker(
        [&]
        {
            std::unique_lock<std::mutex> lock(mutex);
            for(;;)
            {
                condition.wait(lock, [&] { return request != nullptr || stop; });
                if(stop)
                    return;
                (*request)();
                request = nullptr;
                done = true;
                condition.notify_all();
            }
        });
    int counter = 0;
    const std::function<void()> function = [&counter] { ++counter; };

    const uint64_t allocationsBefore = sAllocations.load();
    const auto start = Clock::now();
    for(auto _ : state)
    {
        std::unique_lock<std::mutex> lock(mutex);
        request = &function;
        done = false;
        condition.notify_all();
        condition.wait(lock, [&] { return done; });
    }
    const auto end = Clock::now();
    ReportRoundTrips(state, std::chrono::duration<double>(end - start).count(),
                     sAllocations.load() - allocationsBefore);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    condition.notify_all();
    worker.join();
    benchmark::DoNotOptimize(counter);
}
} // namespace

BENCHMARK(BM_EditPostContextOwnRing)->UseManualTime();
BENCHMARK(BM_EditPostRegisteredRing)->UseManualTime();
BENCHMARK(BM_EditPostSharedRing)->UseManualTime();
BENCHMARK(BM_BaselineDequeUnderMutex)->UseManualTime();
BENCHMARK(BM_SubrateTransactionRoundTrip)->Arg(0)->Arg(1333)->UseRealTime();
BENCHMARK(BM_BaselineConditionVariableHandOff)->UseRealTime();
BENCHMARK_MAIN();
