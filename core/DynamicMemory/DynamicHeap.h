#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Orvane
{
/** The memory of pool objects: a TLSF arena with a byte budget, so that background loads never take more than the
    budget and allocation takes constant time. Every block is charged its usable size plus the allocator's 8 bytes
    of overhead; a request whose block would overdraw the budget throws std::bad_alloc. Without an arena the heap
    hands out aligned system memory and keeps no budget.

    Threads: any; guarded by `mutex`. */
class DynamicHeap
{
public:
    // An arena of arenaBytes (0: none, the system allocator) and a budget in bytes (not above the arena's room).
    DynamicHeap(size_t arenaBytes, int32_t budgetBytes);
    ~DynamicHeap(); // the arena goes with the heap: every block must have been freed

    DynamicHeap(const DynamicHeap&) = delete;
    DynamicHeap& operator=(const DynamicHeap&) = delete;

    /** A block of at least size bytes aligned to alignment (a power of two; 8 at least). Null when the arena has no
        fitting block; throws std::bad_alloc when the block would overdraw the budget, which then stays as it was. */
    void* Allocate(size_t size, size_t alignment);
    /** Returns a block of this heap; null does nothing. */
    void Free(void* pointer);

    bool HasArena() const { return arena != nullptr; }
    int32_t GetRemainingBudget() const;
    int32_t GetNumAllocations() const;
    int32_t GetNumFrees() const;

private:
    mutable std::mutex mutex;
    void* arena = nullptr;      // null when the heap works on the system allocator
    void* tlsf = nullptr;       // the allocator over the arena
    int32_t budget = 0;         // bytes still to be charged; never below 0; guarded by mutex
    int32_t numAllocations = 0; // guarded by mutex
    int32_t numFrees = 0;       // guarded by mutex
};
} // namespace Orvane
