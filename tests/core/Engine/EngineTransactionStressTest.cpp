// Many threads against a running sub-rate thread and edit consumer: every function runs exactly once. Under
// ThreadSanitizer (scripts/test-sanitizers) it also shows that no race is reported.
#include "EngineTestSupport.h"
#include <memory>
#include <thread>
#include <vector>

using namespace Orvane;

namespace
{
class EngineTransactionStressTest : public EngineTest::RunningEngine
{
};
} // namespace

TEST_F(EngineTransactionStressTest, EveryTransactionAndEditFromManyThreadsRunsExactlyOnce)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 150;
    constexpr int kMaxEditsInFlight = 16; // per thread: 8 x 16 stay below a ring's 255, so no edit is dropped
    auto subrateRuns = std::make_unique<std::atomic<int>[]>(kThreads * kPerThread);
    auto editRuns = std::make_unique<std::atomic<int>[]>(kThreads * kPerThread);
    std::atomic<int> editsRun{0};
    // Only the sub-rate side touches this, so a race on it would be reported.
    int subrateCounter = 0;

    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                EditTransactionFifo::Ring ownRing;
                const bool registers = t % 2 == 0;
                if(registers)
                    edits.AddThreadFifo(ownRing);
                std::atomic<int> ranOfMine{0};
                for(int i = 0; i < kPerThread; ++i)
                {
                    const int index = t * kPerThread + i;
                    fifo.AddTransactionAndWaitForCompletion(
                        [&, index]
                        {
                            ++subrateRuns[index];
                            ++subrateCounter;
                            // Edits posted on the context's own thread too.
                            if(index % 10 == 0)
                                edits.AddWriteTransaction(nullptr, [&] { ++editsRun; });
                        });
                    while(i - ranOfMine.load() >= kMaxEditsInFlight)
                        std::this_thread::yield();
                    edits.AddWriteTransaction(nullptr,
                                              [&, index]
                                              {
                                                  ++editRuns[index];
                                                  ++ranOfMine;
                                              });
                }
                while(ranOfMine.load() < kPerThread)
                    std::this_thread::yield();
                if(registers)
                    edits.RemoveThreadFifo();
            });
    for(auto& thread : threads)
        thread.join();
    context.StopEngineThreads();

    for(int index = 0; index < kThreads * kPerThread; ++index)
    {
        ASSERT_EQ(subrateRuns[index], 1) << index;
        ASSERT_EQ(editRuns[index], 1) << index;
    }
    EXPECT_EQ(subrateCounter, kThreads * kPerThread);
    EXPECT_EQ(editsRun, kThreads * kPerThread / 10);
}
