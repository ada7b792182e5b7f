/*
 * Checks how DynamicHeap hands out memory from a TLSF arena under a separate byte budget. Each
 * test builds its own heap from an arena size and a budget, then allocates, compares the remaining
 * budget and frees again. Running out has two answers: a request over the budget throws
 * std::bad_alloc, while an arena with no room left returns null. An arena size of 0 switches the
 * heap to system memory. The last test shares one heap between threads.
 */
#include "DynamicMemory/DynamicHeap.h"

#include "tlsf-3.0/tlsf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <random>
#include <thread>
#include <vector>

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
        // The charge follows the block TLSF really set aside, which can be larger than the
        // request, so it is read back from the block instead of computed from size.
        expected -= static_cast<int32_t>(tlsf_block_size(p) + 8);
        EXPECT_EQ(heap.GetRemainingBudget(), expected);
        blocks.push_back(p);
    }
    void* aligned = heap.Allocate(300, 4096);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 4096, 0u);
    expected -= static_cast<int32_t>(tlsf_block_size(aligned) + 8);
    EXPECT_EQ(heap.GetRemainingBudget(), expected);
    blocks.push_back(aligned);

    for(void* p : blocks)
        heap.Free(p);
    // Freeing null must neither touch the budget nor count as a free: the total below stays at 5,
    // for four plain blocks and the aligned one.
    heap.Free(nullptr);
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
    // The budget of 1000 is far below the 1 MiB arena, so each refusal comes from the budget. 992
    // is charged 992 + 8 = 1000 and leaves exactly 0. 1 << 33 has only zeros in its low 32 bits,
    // so a size cut to 32 bits would pass as 0.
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
    // The budget is far larger than the 64 KiB arena, so the arena runs out first and the loop
    // ends on null, after at most 16 blocks of 4000 bytes.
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
                std::mt19937 random(t);
                std::vector<void*> held;
                for(int i = 0; i < 3000; ++i)
                {
                    // Four threads holding up to 8 blocks of up to 6023 bytes could want about 188
                    // KiB of the 64 KiB budget, so refusals are an expected outcome and are
                    // swallowed below.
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
