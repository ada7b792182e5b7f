/*
 * Hands out blocks from a TLSF arena under a byte budget, or from the system allocator when made
 * without an arena. Allocate charges a block's real size plus overhead, and Free computes the same
 * amount from the block, so the budget is whole again once all blocks are back. One mutex covers
 * the budget, the counters and the calls into the arena.
 */
#include "DynamicMemory/DynamicHeap.h"

#include "tlsf-3.0/tlsf.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace Orvane
{
DynamicHeap::DynamicHeap(size_t arenaBytes, int32_t budgetBytes) : budget(std::max<int32_t>(budgetBytes, 0))
{
    if(arenaBytes == 0)
        return;
    arena = std::malloc(arenaBytes);
    if(arena == nullptr)
        throw std::bad_alloc();
    tlsf = tlsf_create_with_pool(arena, arenaBytes);
    if(tlsf == nullptr)
    {
        // The destructor does not run when a constructor throws, so the arena is released here.
        std::free(arena);
        throw std::bad_alloc();
    }
}

DynamicHeap::~DynamicHeap()
{
    tlsf_destroy(tlsf);
    std::free(arena);
}

void* DynamicHeap::Allocate(size_t size, size_t alignment)
{
    if(arena == nullptr)
    {
        void* pointer = nullptr;
        // posix_memalign refuses alignments smaller than a pointer, hence the minimum of 8.
        if(posix_memalign(&pointer, std::max<size_t>(alignment, 8), size) != 0)
            return nullptr;
        return pointer;
    }

    std::lock_guard<std::mutex> lock(mutex);
    // With a budget of 100 and an overhead of 8, a size of 92 passes and 93 throws. Comparing size
    // first keeps the unsigned subtraction from wrapping.
    const size_t overhead = tlsf_alloc_overhead();
    // Checked under the lock and against the block actually charged, so that neither concurrent requests nor the
    // block's rounding can overdraw the budget.
    if(size > static_cast<size_t>(budget) || static_cast<size_t>(budget) - size < overhead)
        throw std::bad_alloc();
    void* pointer = alignment <= 1 ? tlsf_malloc(tlsf, size) : tlsf_memalign(tlsf, alignment, size);
    ++numAllocations;
    if(pointer == nullptr)
        return nullptr;
    // The block may exceed the request: 90 bytes served by a block of 96 cost 104, too much for a
    // budget of 100.
    const size_t charge = tlsf_block_size(pointer) + overhead;
    if(charge > static_cast<size_t>(budget))
    {
        tlsf_free(tlsf, pointer);
        --numAllocations;
        throw std::bad_alloc();
    }
    budget -= static_cast<int32_t>(charge);
    return pointer;
}

void DynamicHeap::Free(void* pointer)
{
    if(pointer == nullptr)
        return;
    if(arena == nullptr)
    {
        std::free(pointer);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The block's size must be read before the block is freed.
    budget += static_cast<int32_t>(tlsf_block_size(pointer) + tlsf_alloc_overhead());
    tlsf_free(tlsf, pointer);
    ++numFrees;
}

int32_t DynamicHeap::GetRemainingBudget() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return budget;
}

int32_t DynamicHeap::GetNumAllocations() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return numAllocations;
}

int32_t DynamicHeap::GetNumFrees() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return numFrees;
}
} // namespace Orvane
