/*
 * Exercises a TLSF allocator on arenas that each test owns, from fixed figures and alignment
 * through exhaustion to a long random run. A test reaches the allocator by a handle that lives
 * inside the arena's own memory, so the memory must outlast each use of the handle and of its
 * blocks. Besides checking returned pointers, the tests call tlsf_check, where 0 means the
 * allocator's internal structures are consistent. The random run compares the allocator with its
 * own map of live blocks, then uses a size measured at the start to judge whether the emptied
 * arena has recovered.
 */
#include "tlsf-3.0/tlsf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace
{
// An 8-byte aligned arena owned by the test.
struct TlsfArena
{
    // The extra word covers a byte count that is not a multiple of 8. The initializer needs memory
    // to be built first, so memory must stay declared before tlsf.
    explicit TlsfArena(size_t bytes) : memory(bytes / 8 + 1), tlsf(tlsf_create_with_pool(memory.data(), bytes)) {}
    std::vector<uint64_t> memory;
    tlsf_t tlsf;
};

// The largest block the allocator gives now: a binary search over tlsf_malloc, each probe freed again.
size_t LargestAllocatable(tlsf_t tlsf, size_t limit)
{
    // Low is a size known to fit, or 0 if none has, and high is the largest size not yet ruled
    // out. The search relies on smaller requests fitting whenever a larger one does.
    size_t low = 0, high = limit;
    while(low < high)
    {
        // Rounding up keeps the loop moving: with low 4 and high 5 it probes 5, whereas rounding
        // down would probe 4 again forever.
        const size_t middle = low + (high - low + 1) / 2;
        if(void* p = tlsf_malloc(tlsf, middle))
        {
            tlsf_free(tlsf, p);
            low = middle;
        }
        else
            high = middle - 1;
    }
    return low;
}
} // namespace

TEST(Tlsf, ConfigurationFigures)
{
    // The tests below use 8 and 24 as plain numbers, so a change in these figures must be carried
    // into them.
    EXPECT_EQ(tlsf_alloc_overhead(), 8u);
    EXPECT_EQ(tlsf_align_size(), 8u);
    EXPECT_EQ(tlsf_block_size_min(), 24u);
    EXPECT_EQ(tlsf_block_size_max(), size_t(1) << 32);
}

TEST(Tlsf, BlocksAreAlignedAndAtLeastTheMinimum)
{
    TlsfArena arena(1 << 20);
    ASSERT_NE(arena.tlsf, nullptr);
    for(size_t size :
        {size_t(1), size_t(7), size_t(24), size_t(25), size_t(255), size_t(256), size_t(1000), size_t(65536)})
    {
        SCOPED_TRACE(size);
        void* p = tlsf_malloc(arena.tlsf, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        // A request for 1 byte must give at least 24, and one for 25 at least 32, since sizes are
        // also multiples of 8.
        EXPECT_GE(tlsf_block_size(p), std::max<size_t>(size, 24));
        EXPECT_EQ(tlsf_block_size(p) % 8, 0u);
        std::memset(p, 0xAB, size);
        tlsf_free(arena.tlsf, p);
    }
    EXPECT_EQ(tlsf_malloc(arena.tlsf, 0), nullptr);
    EXPECT_EQ(tlsf_malloc(arena.tlsf, size_t(1) << 32), nullptr);
    EXPECT_EQ(tlsf_block_size(nullptr), 0u);
    tlsf_free(arena.tlsf, nullptr);
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
}

TEST(Tlsf, MemalignHonoursAlignmentsUpToAPage)
{
    TlsfArena arena(1 << 20);
    // Blocks stay allocated until the end, so each aligned request has to fit around the earlier
    // ones.
    std::vector<void*> blocks;
    for(size_t align = 1; align <= 4096; align *= 2)
        for(size_t size : {size_t(1), size_t(100), size_t(5000)})
        {
            SCOPED_TRACE(testing::Message() << "align " << align << " size " << size);
            void* p = tlsf_memalign(arena.tlsf, align, size);
            ASSERT_NE(p, nullptr);
            // Alignments 1, 2 and 4 still give 8-byte alignment.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::max<size_t>(align, 8), 0u);
            EXPECT_GE(tlsf_block_size(p), size);
            std::memset(p, 0x5A, size);
            blocks.push_back(p);
        }
    EXPECT_EQ(tlsf_memalign(arena.tlsf, 24, 10), nullptr); // not a power of two
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
    for(void* p : blocks)
        tlsf_free(arena.tlsf, p);
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
}

TEST(Tlsf, ExhaustedArenaAnswersNull)
{
    TlsfArena arena(64 * 1024);
    std::vector<void*> blocks;
    while(void* p = tlsf_malloc(arena.tlsf, 1000))
        blocks.push_back(p);
    EXPECT_GT(blocks.size(), 40u);
    EXPECT_EQ(tlsf_malloc(arena.tlsf, 1000), nullptr);
    tlsf_free(arena.tlsf, blocks.back());
    blocks.pop_back();
    EXPECT_NE(tlsf_malloc(arena.tlsf, 1000), nullptr);
}

TEST(Tlsf, TooSmallOrMisalignedArenaIsRefused)
{
    std::vector<uint64_t> memory(4096);
    // A pool of tlsf_size() bytes has room for the control structure alone and none for blocks.
    EXPECT_EQ(tlsf_create_with_pool(memory.data(), tlsf_size()), nullptr);
    EXPECT_EQ(tlsf_create_with_pool(reinterpret_cast<char*>(memory.data()) + 4, 30000), nullptr);
    // The same length at an aligned address succeeds, so the refusal above comes from the 4-byte
    // offset and not from the size.
    EXPECT_NE(tlsf_create_with_pool(memory.data(), 30000), nullptr);
}

// Random allocations and frees against a model of the live blocks: no two blocks overlap, each block keeps its
// contents, the free lists stay sound, and the emptied arena again gives its largest block.
TEST(Tlsf, RandomAllocationsNeverOverlapAndTheArenaRecovers)
{
    constexpr size_t kArenaBytes = 4 << 20;
    TlsfArena arena(kArenaBytes);
    const size_t largest = LargestAllocatable(arena.tlsf, kArenaBytes);
    ASSERT_GT(largest, kArenaBytes * 9 / 10); // a request rounds up to its class: up to 1/32 more

    std::mt19937 random(1234);
    std::map<uintptr_t, std::pair<size_t, uint8_t>> live; // start -> block size, fill byte
    for(int step = 0; step < 20000; ++step)
    {
        // An empty map forces an allocation, because the free branch takes a remainder by
        // live.size(). The surplus of allocations fills the arena over time.
        const bool allocate = live.empty() || random() % 100 < 55;
        if(allocate)
        {
            const int kind = int(random() % 10);
            const size_t size = kind < 6 ? 1 + random() % 256 : kind < 9 ? 1 + random() % 8192 : 1 + random() % 65536;
            // About one request in eight is aligned, to a power of two from 1 to 2048; 0 marks a
            // plain tlsf_malloc.
            const size_t align = random() % 8 == 0 ? size_t(1) << (random() % 12) : 0;
            void* p = align != 0 ? tlsf_memalign(arena.tlsf, align, size) : tlsf_malloc(arena.tlsf, size);
            // A full arena may refuse a request, which is no failure here.
            if(p == nullptr)
                continue;
            const uintptr_t start = reinterpret_cast<uintptr_t>(p);
            const size_t blockSize = tlsf_block_size(p);
            ASSERT_GE(blockSize, size);
            if(align != 0)
            {
                ASSERT_EQ(start % align, 0u);
            }
            ASSERT_GE(start, reinterpret_cast<uintptr_t>(arena.memory.data()));
            ASSERT_LE(start + blockSize, reinterpret_cast<uintptr_t>(arena.memory.data()) + kArenaBytes);
            // The live blocks are already disjoint and sorted by start, so comparing with the
            // nearest neighbour on each side is enough to rule out any overlap.
            auto next = live.lower_bound(start);
            if(next != live.end())
            {
                ASSERT_LE(start + blockSize, next->first) << "overlaps the next block";
            }
            if(next != live.begin())
            {
                auto previous = std::prev(next);
                ASSERT_LE(previous->first + previous->second.first, start) << "overlaps the previous block";
            }
            // The fill wraps at 256: step 300 writes 44.
            const uint8_t fill = uint8_t(step);
            // Filling the block's full size, not just the requested bytes, shows that all of it
            // belongs to the caller.
            std::memset(p, fill, blockSize);
            live[start] = {blockSize, fill};
        }
        else
        {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            const auto* bytes = reinterpret_cast<const uint8_t*>(it->first);
            // Samples every 61st byte to keep the run quick: a 200-byte block is read at 0, 61,
            // 122 and 183.
            for(size_t i = 0; i < it->second.first; i += 61)
                ASSERT_EQ(bytes[i], it->second.second) << "a block lost its contents";
            tlsf_free(arena.tlsf, reinterpret_cast<void*>(it->first));
            live.erase(it);
        }
        if(step % 1000 == 0)
        {
            ASSERT_EQ(tlsf_check(arena.tlsf), 0);
        }
    }
    for(const auto& [start, block] : live)
        tlsf_free(arena.tlsf, reinterpret_cast<void*>(start));
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
    // This succeeds only if the freed neighbours have merged back into one large block; the same
    // total in fragments would not serve it.
    void* whole = tlsf_malloc(arena.tlsf, largest);
    EXPECT_NE(whole, nullptr);
}
