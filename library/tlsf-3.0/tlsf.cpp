/*
 * Serves allocations from one caller-supplied arena that also holds the control structure, the
 * block headers and the free lists. A request is rounded, mapped to a size class, looked up
 * through two bitmaps, unlinked, trimmed and marked used; a free marks the block, merges it with
 * its neighbours and lists it again. Blocks reach the next one by their size and a free previous
 * one by a stored link, so a change of size or state must also update the header behind. A block's
 * list is worked out from its size, so a block must leave its list before its size changes.
 */
#include "tlsf-3.0/tlsf.h"

#include <cstdint>

namespace tlsf_detail
{
constexpr int kSecondLevelCountLog2 = 5;
constexpr int kSecondLevelCount = 1 << kSecondLevelCountLog2; // 32
constexpr int kAlignSizeLog2 = 3;
constexpr size_t kAlignSize = size_t(1) << kAlignSizeLog2; // 8
constexpr int kFirstLevelMax = 32;
// Cutting a power of two below 256 into 32 steps would give steps finer than the 8-byte alignment
// (128 / 32 = 4), so all smaller sizes share first level 0.
constexpr int kFirstLevelShift = kSecondLevelCountLog2 + kAlignSizeLog2; // 8
constexpr int kFirstLevelCount = kFirstLevelMax - kFirstLevelShift + 1;  // 25
constexpr size_t kSmallBlockSize = size_t(1) << kFirstLevelShift;        // 256

// The two low bits of a block's size field.
constexpr size_t kFreeBit = 1;
constexpr size_t kPreviousFreeBit = 2;

/** A block's header. The previous-block link lies in the last word of the previous block and is valid only while
    that block is free; the size is the only word a used block pays; the free-list links lie in the free block's
    own memory. */
struct BlockHeader
{
    BlockHeader* previousPhysical;
    size_t size; // usable bytes, with the two flags in its low bits
    BlockHeader* nextFree;
    BlockHeader* previousFree;
};

constexpr size_t kBlockOverhead = sizeof(size_t);                                  // 8
constexpr size_t kBlockStartOffset = offsetof(BlockHeader, size) + sizeof(size_t); // 16
// A free block must hold its two list links and, in its last word, the back link of the block
// behind it: 3 * 8 = 24 bytes.
constexpr size_t kBlockSizeMin = sizeof(BlockHeader) - sizeof(BlockHeader*);       // 24
constexpr size_t kBlockSizeMax = size_t(1) << kFirstLevelMax;                      // 2^32

static_assert(sizeof(size_t) == 8, "the 64-bit configuration");
static_assert(kFirstLevelCount == 25 && kBlockSizeMin == 24 && kBlockOverhead == 8);

struct Control
{
    // Stands in for a missing neighbour and takes the writes meant for it, so blocks are linked
    // and unlinked without null checks.
    BlockHeader nullBlock; // the end of every free list
    // Bit i is set while row i of the second bitmap has a bit set, and bit j of that row while
    // blocks[i][j] holds a block. The search trusts these bits, so each list change must keep them
    // in step.
    uint32_t firstLevelBitmap;
    uint32_t secondLevelBitmap[kFirstLevelCount];
    BlockHeader* blocks[kFirstLevelCount][kSecondLevelCount];
};

// The builtins are undefined for zero, hence the separate -1 here and in FindLastSet.
inline int FindFirstSet(uint32_t word)
{
    return word != 0 ? __builtin_ctz(word) : -1;
}
inline int FindLastSet(size_t word)
{
    return word != 0 ? 63 - __builtin_clzll(word) : -1;
}

inline size_t SizeOf(const BlockHeader* block)
{
    return block->size & ~(kFreeBit | kPreviousFreeBit);
}
// Keeps both flags. The size must have its two low bits clear, as multiples of 8 do; on raw memory
// the flags are whatever lay there until they are set.
inline void SetSize(BlockHeader* block, size_t size)
{
    block->size = size | (block->size & (kFreeBit | kPreviousFreeBit));
}
inline bool IsLast(const BlockHeader* block)
{
    return SizeOf(block) == 0;
}
inline bool IsFree(const BlockHeader* block)
{
    return (block->size & kFreeBit) != 0;
}
inline void SetFree(BlockHeader* block)
{
    block->size |= kFreeBit;
}
inline void SetUsed(BlockHeader* block)
{
    block->size &= ~kFreeBit;
}
inline bool IsPreviousFree(const BlockHeader* block)
{
    return (block->size & kPreviousFreeBit) != 0;
}
inline void SetPreviousFree(BlockHeader* block)
{
    block->size |= kPreviousFreeBit;
}
inline void SetPreviousUsed(BlockHeader* block)
{
    block->size &= ~kPreviousFreeBit;
}

inline BlockHeader* FromPointer(const void* pointer)
{
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(pointer)) - kBlockStartOffset);
}
inline void* ToPointer(BlockHeader* block)
{
    return reinterpret_cast<char*>(block) + kBlockStartOffset;
}
inline BlockHeader* OffsetToBlock(void* pointer, ptrdiff_t offset)
{
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(pointer) + offset);
}
// The next header begins in this block's last word. For a block at offset 0 with size 40, the
// caller's bytes are 16 to 55, the next header starts at 16 + 40 - 8 = 48 and its size field lies
// at 56.
inline BlockHeader* Next(BlockHeader* block)
{
    return OffsetToBlock(ToPointer(block), ptrdiff_t(SizeOf(block)) - ptrdiff_t(kBlockOverhead));
}
inline BlockHeader* LinkNext(BlockHeader* block)
{
    BlockHeader* next = Next(block);
    next->previousPhysical = block;
    return next;
}
// A block's free state is recorded twice, in its own flag and in the next block's flag with the
// back link. All three are written together, because MergePrevious follows the link on the
// strength of the flag alone.
inline void MarkAsFree(BlockHeader* block)
{
    SetPreviousFree(LinkNext(block));
    SetFree(block);
}
// The back link is left as it is: that word now belongs to the caller's data, and the cleared flag
// keeps it from being read as a link.
inline void MarkAsUsed(BlockHeader* block)
{
    SetPreviousUsed(Next(block));
    SetUsed(block);
}

// align must be a power of two, since the mask depends on it: AlignUp(13, 8) is 20 with the low
// three bits cleared, 16.
inline size_t AlignUp(size_t value, size_t align)
{
    return (value + (align - 1)) & ~(align - 1);
}
inline size_t AlignDown(size_t value, size_t align)
{
    return value - (value & (align - 1));
}
inline char* AlignPointer(char* pointer, size_t align)
{
    return reinterpret_cast<char*>(AlignUp(reinterpret_cast<uintptr_t>(pointer), align));
}

// The size a request takes: aligned and at least the minimum block; 0 for 0 or a size of the maximum or more.
inline size_t AdjustRequestSize(size_t size, size_t align)
{
    // Testing before the rounding keeps the addition from wrapping around. The second test is
    // needed because 2^32 - 1 passes here and then rounds up to 2^32.
    if(size == 0 || size >= kBlockSizeMax)
        return 0;
    const size_t aligned = AlignUp(size, align);
    if(aligned >= kBlockSizeMax)
        return 0;
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

// The class that holds a block of this size.
inline void MappingInsert(size_t size, int& firstLevel, int& secondLevel)
{
    if(size < kSmallBlockSize)
    {
        firstLevel = 0;
        // The step is 256 / 32 = 8 bytes, so size 40 goes to class 5 and each class holds a single
        // aligned size.
        secondLevel = int(size / (kSmallBlockSize / kSecondLevelCount));
    }
    else
    {
        const int last = FindLastSet(size);
        // The top six bits of the size select the step, and the XOR drops the leading one. For
        // 600, last is 9, 600 >> 4 is 37, so the second level is 5 and the first level 2, the
        // class of sizes 592 to 607.
        secondLevel = int(size >> (last - kSecondLevelCountLog2)) ^ (1 << kSecondLevelCountLog2);
        firstLevel = last - (kFirstLevelShift - 1);
    }
}

// The first class whose every block fits a request of this size: the size rounded up to its class's next step.
inline void MappingSearch(size_t size, int& firstLevel, int& secondLevel)
{
    // For 520 the step is 16: 520 + 15 = 535 maps to the class from 528 to 543, while a free block
    // of exactly 520 sits in the class from 512 to 527 and is passed over. That spares a walk
    // along the list. Small classes need no rounding.
    if(size >= kSmallBlockSize)
        size += (size_t(1) << (FindLastSet(size) - kSecondLevelCountLog2)) - 1;
    MappingInsert(size, firstLevel, secondLevel);
}

// Takes the starting class in the two references and leaves the class actually found there, so
// that LocateFree can unlink the block without mapping its size again.
BlockHeader* SearchSuitableBlock(Control* control, int& firstLevel, int& secondLevel)
{
    // The mask drops the steps below the wanted one, whose blocks may be too small.
    uint32_t secondLevelMap = control->secondLevelBitmap[firstLevel] & (~0u << secondLevel);
    if(secondLevelMap == 0)
    {
        // Nothing in this first-level class: the next larger class with a free block.
        const uint32_t firstLevelMap = firstLevel + 1 < 32 ? control->firstLevelBitmap & (~0u << (firstLevel + 1)) : 0;
        if(firstLevelMap == 0)
            return nullptr;
        // Every block in a higher first level is large enough, so the lowest set bit of each map
        // gives the closest fit by class.
        firstLevel = FindFirstSet(firstLevelMap);
        secondLevelMap = control->secondLevelBitmap[firstLevel];
    }
    secondLevel = FindFirstSet(secondLevelMap);
    return control->blocks[firstLevel][secondLevel];
}

// The levels must be those of the list the block is on; with others the head and the bitmaps would
// not be updated.
void RemoveFreeBlock(Control* control, BlockHeader* block, int firstLevel, int secondLevel)
{
    BlockHeader* previous = block->previousFree;
    BlockHeader* next = block->nextFree;
    next->previousFree = previous;
    previous->nextFree = next;
    if(control->blocks[firstLevel][secondLevel] == block)
    {
        control->blocks[firstLevel][secondLevel] = next;
        // The list has become empty, so its bit goes, and the first-level bit goes too once the
        // whole row is empty. A stale bit would lead the search to the null block.
        if(next == &control->nullBlock)
        {
            control->secondLevelBitmap[firstLevel] &= ~(1u << secondLevel);
            if(control->secondLevelBitmap[firstLevel] == 0)
                control->firstLevelBitmap &= ~(1u << firstLevel);
        }
    }
}

// Puts the block at the head of its list, so the block freed last in a class is handed out first.
// On an empty list, current is the null block and takes the back link harmlessly.
void InsertFreeBlock(Control* control, BlockHeader* block, int firstLevel, int secondLevel)
{
    BlockHeader* current = control->blocks[firstLevel][secondLevel];
    block->nextFree = current;
    block->previousFree = &control->nullBlock;
    current->previousFree = block;
    control->blocks[firstLevel][secondLevel] = block;
    control->firstLevelBitmap |= 1u << firstLevel;
    control->secondLevelBitmap[firstLevel] |= 1u << secondLevel;
}

void RemoveBlock(Control* control, BlockHeader* block)
{
    int firstLevel, secondLevel;
    // The class is recomputed from the present size, which therefore must be the same as when the
    // block was inserted.
    MappingInsert(SizeOf(block), firstLevel, secondLevel);
    RemoveFreeBlock(control, block, firstLevel, secondLevel);
}

void InsertBlock(Control* control, BlockHeader* block)
{
    int firstLevel, secondLevel;
    MappingInsert(SizeOf(block), firstLevel, secondLevel);
    InsertFreeBlock(control, block, firstLevel, secondLevel);
}

inline bool CanSplit(const BlockHeader* block, size_t size)
{
    // The rest needs 8 bytes for its size word and at least 24 usable ones. A block of 128 cut to
    // 40 passes, as 128 >= 32 + 40; one of 64 stays whole.
    return SizeOf(block) >= sizeof(BlockHeader) + size;
}

// Cuts the block to size and returns the rest as a new free block behind it.
BlockHeader* Split(BlockHeader* block, size_t size)
{
    BlockHeader* remaining = OffsetToBlock(ToPointer(block), ptrdiff_t(size) - ptrdiff_t(kBlockOverhead));
    // Cutting 128 to 40 leaves 128 - 48 = 80 usable bytes, the missing 8 being the new block's
    // size word. This must be read before the block's own size is overwritten.
    const size_t remainingSize = SizeOf(block) - (size + kBlockOverhead);
    SetSize(remaining, remainingSize);
    SetSize(block, size);
    MarkAsFree(remaining);
    return remaining;
}

// The previous block takes the block in; both are neighbours.
BlockHeader* Absorb(BlockHeader* previous, BlockHeader* block)
{
    // Both addends are multiples of 8, so the flags of the previous block survive the addition.
    // The 8 bytes are the size word of the absorbed block, which becomes usable memory.
    previous->size += SizeOf(block) + kBlockOverhead;
    LinkNext(previous);
    return previous;
}

BlockHeader* MergePrevious(Control* control, BlockHeader* block)
{
    if(IsPreviousFree(block))
    {
        BlockHeader* previous = block->previousPhysical;
        // Unlinked before Absorb changes its size, or it would be looked for in the wrong list.
        RemoveBlock(control, previous);
        block = Absorb(previous, block);
    }
    return block;
}

BlockHeader* MergeNext(Control* control, BlockHeader* block)
{
    // The block must not be the sentinel, which has nothing behind it. The sentinel is marked
    // used, so merging ends there.
    BlockHeader* next = Next(block);
    if(IsFree(next))
    {
        RemoveBlock(control, next);
        block = Absorb(block, next);
    }
    return block;
}

// A free block being handed out gives back what lies beyond size.
void TrimFree(Control* control, BlockHeader* block, size_t size)
{
    if(CanSplit(block, size))
    {
        // The rest needs no merge with what follows: the block was free, and two free blocks are
        // never neighbours.
        BlockHeader* remaining = Split(block, size);
        LinkNext(block);
        // The block still counts as free here; MarkAsUsed in PrepareUsed clears this flag again.
        SetPreviousFree(remaining);
        InsertBlock(control, remaining);
    }
}

// Gives the leading gap of a free block back as a block of its own; returns the part behind it.
BlockHeader* TrimFreeLeading(Control* control, BlockHeader* block, size_t size)
{
    BlockHeader* remaining = block;
    if(CanSplit(block, size))
    {
        // A gap of 48 gives a leading block of 40 bytes, and the caller's pointer of the rest lies
        // exactly 48 bytes after the old one, the 8 bytes between being its size word.
        remaining = Split(block, size - kBlockOverhead);
        SetPreviousFree(remaining);
        LinkNext(block);
        InsertBlock(control, block);
    }
    return remaining;
}

BlockHeader* LocateFree(Control* control, size_t size)
{
    if(size == 0)
        return nullptr;
    int firstLevel = 0, secondLevel = 0;
    MappingSearch(size, firstLevel, secondLevel);
    // A request rounded beyond the largest class has no block.
    if(firstLevel >= kFirstLevelCount)
        return nullptr;
    BlockHeader* block = SearchSuitableBlock(control, firstLevel, secondLevel);
    if(block == nullptr || block == &control->nullBlock)
        return nullptr;
    // The block leaves its list but keeps its free flag until PrepareUsed marks it used, so the
    // steps in between must not fail or return early.
    RemoveFreeBlock(control, block, firstLevel, secondLevel);
    return block;
}

void* PrepareUsed(Control* control, BlockHeader* block, size_t size)
{
    if(block == nullptr)
        return nullptr;
    TrimFree(control, block, size);
    // Comes after the trim, so that the flag is cleared in the block that now follows directly.
    MarkAsUsed(block);
    return ToPointer(block);
}

void Construct(Control* control)
{
    // Must run before any insertion, since InsertFreeBlock writes through the list heads, which
    // all point to the null block at first.
    control->nullBlock.nextFree = &control->nullBlock;
    control->nullBlock.previousFree = &control->nullBlock;
    control->firstLevelBitmap = 0;
    for(int i = 0; i < kFirstLevelCount; ++i)
    {
        control->secondLevelBitmap[i] = 0;
        for(int j = 0; j < kSecondLevelCount; ++j)
            control->blocks[i][j] = &control->nullBlock;
    }
}
} // namespace tlsf_detail

size_t tlsf_size()
{
    return sizeof(tlsf_detail::Control);
}
size_t tlsf_align_size()
{
    return tlsf_detail::kAlignSize;
}
size_t tlsf_block_size_min()
{
    return tlsf_detail::kBlockSizeMin;
}
size_t tlsf_block_size_max()
{
    return tlsf_detail::kBlockSizeMax;
}
size_t tlsf_pool_overhead()
{
    return 2 * tlsf_detail::kBlockOverhead;
}
size_t tlsf_alloc_overhead()
{
    return tlsf_detail::kBlockOverhead;
}

tlsf_t tlsf_create_with_pool(void* memory, size_t bytes)
{
    if(memory == nullptr || reinterpret_cast<uintptr_t>(memory) % tlsf_detail::kAlignSize != 0)
        return nullptr;
    const size_t controlSize = tlsf_detail::AlignUp(sizeof(tlsf_detail::Control), tlsf_detail::kAlignSize);
    // Keeps the subtraction below from wrapping around. With a control structure of 6536 bytes,
    // the smallest arena is 6536 + 16 + 24 = 6576 bytes.
    if(bytes < controlSize + tlsf_pool_overhead() + tlsf_detail::kBlockSizeMin)
        return nullptr;
    // The 16 bytes set aside are the size words of the first block and of the sentinel.
    const size_t poolBytes =
        tlsf_detail::AlignDown(bytes - controlSize - tlsf_pool_overhead(), tlsf_detail::kAlignSize);
    if(poolBytes < tlsf_detail::kBlockSizeMin || poolBytes > tlsf_detail::kBlockSizeMax)
        return nullptr;

    tlsf_detail::Control* control = static_cast<tlsf_detail::Control*>(memory);
    tlsf_detail::Construct(control);

    // The pool's one free block. Its header starts a word before the pool: the previous-block link there is never
    // read, since the block has no free block before it.
    char* pool = static_cast<char*>(memory) + controlSize;
    tlsf_detail::BlockHeader* block = tlsf_detail::OffsetToBlock(pool, -ptrdiff_t(tlsf_detail::kBlockOverhead));
    // Clears whatever the arena held before, as SetSize would carry over its two low bits as
    // flags.
    block->size = 0;
    tlsf_detail::SetSize(block, poolBytes);
    tlsf_detail::SetFree(block);
    tlsf_detail::SetPreviousUsed(block);
    tlsf_detail::InsertBlock(control, block);

    // A used block of size 0 ends the pool, so that no merge runs past it.
    tlsf_detail::BlockHeader* sentinel = tlsf_detail::LinkNext(block);
    // The zero also wipes old flag bits. The previous-free flag set below matches the free block
    // in front, as a later merge expects.
    sentinel->size = 0;
    tlsf_detail::SetUsed(sentinel);
    tlsf_detail::SetPreviousFree(sentinel);
    return control;
}

void tlsf_destroy(tlsf_t) {}

void* tlsf_malloc(tlsf_t tlsf, size_t size)
{
    tlsf_detail::Control* control = static_cast<tlsf_detail::Control*>(tlsf);
    const size_t adjusted = tlsf_detail::AdjustRequestSize(size, tlsf_detail::kAlignSize);
    // Size 0 and oversized requests become 0 in the rounding, for which LocateFree returns null
    // and PrepareUsed passes it on.
    return tlsf_detail::PrepareUsed(control, tlsf_detail::LocateFree(control, adjusted), adjusted);
}

void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t size)
{
    if(align == 0 || (align & (align - 1)) != 0 || align >= tlsf_detail::kBlockSizeMax)
        return nullptr;
    // Every block is 8-byte aligned already, so smaller alignments need no gap.
    if(align <= tlsf_detail::kAlignSize)
        return tlsf_malloc(tlsf, size);
    tlsf_detail::Control* control = static_cast<tlsf_detail::Control*>(tlsf);
    const size_t adjusted = tlsf_detail::AdjustRequestSize(size, tlsf_detail::kAlignSize);
    if(adjusted == 0)
        return nullptr;

    // Room for a leading gap that can become a free block of its own, so that the aligned block starts where a
    // block may.
    const size_t gapMinimum = sizeof(tlsf_detail::BlockHeader);
    // Covers the worst gap as well as the request, so that TrimFreeLeading can always split and
    // the part behind the gap still holds the adjusted size.
    const size_t withGap = tlsf_detail::AdjustRequestSize(adjusted + align + gapMinimum, align);
    if(withGap == 0)
        return nullptr;

    tlsf_detail::BlockHeader* block = tlsf_detail::LocateFree(control, withGap);
    if(block == nullptr)
        return nullptr;

    char* pointer = static_cast<char*>(tlsf_detail::ToPointer(block));
    char* aligned = tlsf_detail::AlignPointer(pointer, align);
    size_t gap = size_t(aligned - pointer);
    if(gap != 0 && gap < gapMinimum)
    {
        // Too small a gap for a block: the next aligned address beyond the minimum gap.
        const size_t gapRemaining = gapMinimum - gap;
        // With align 64 and a pointer at 0x1030, the first aligned address 0x1040 leaves a gap of
        // 16. The offset is the larger of 16 and 64, so aligned moves to 0x1080 and the gap
        // becomes 80.
        const size_t offset = gapRemaining > align ? gapRemaining : align;
        aligned = tlsf_detail::AlignPointer(aligned + offset, align);
        gap = size_t(aligned - pointer);
    }
    if(gap != 0)
        block = tlsf_detail::TrimFreeLeading(control, block, gap);
    return tlsf_detail::PrepareUsed(control, block, adjusted);
}

// The pointer must come from this allocator and still be allocated; the header in front of it is
// used without a check.
void tlsf_free(tlsf_t tlsf, void* pointer)
{
    if(pointer == nullptr)
        return;
    tlsf_detail::Control* control = static_cast<tlsf_detail::Control*>(tlsf);
    tlsf_detail::BlockHeader* block = tlsf_detail::FromPointer(pointer);
    tlsf_detail::MarkAsFree(block);
    // Merging backwards may move the start of the block, so the result replaces block before the
    // forward merge. Only the final, fully merged block is listed.
    block = tlsf_detail::MergePrevious(control, block);
    block = tlsf_detail::MergeNext(control, block);
    tlsf_detail::InsertBlock(control, block);
}

size_t tlsf_block_size(void* pointer)
{
    // May exceed the rounded request when the rest was too small to split off: a request of 100
    // becomes 104 and can yield up to 128.
    return pointer != nullptr ? tlsf_detail::SizeOf(tlsf_detail::FromPointer(pointer)) : 0;
}

// Walks the free lists without changing anything, and looks at used blocks only as the next
// neighbour of a free one.
int tlsf_check(tlsf_t tlsf)
{
    tlsf_detail::Control* control = static_cast<tlsf_detail::Control*>(tlsf);
    int faults = 0;
    for(int i = 0; i < tlsf_detail::kFirstLevelCount; ++i)
        for(int j = 0; j < tlsf_detail::kSecondLevelCount; ++j)
        {
            const bool firstBit = (control->firstLevelBitmap & (1u << i)) != 0;
            const bool secondBit = (control->secondLevelBitmap[i] & (1u << j)) != 0;
            if(!firstBit && control->secondLevelBitmap[i] != 0)
                ++faults;
            tlsf_detail::BlockHeader* block = control->blocks[i][j];
            if(secondBit != (block != &control->nullBlock))
                ++faults;
            for(; block != &control->nullBlock; block = block->nextFree)
            {
                int firstLevel, secondLevel;
                tlsf_detail::MappingInsert(tlsf_detail::SizeOf(block), firstLevel, secondLevel);
                // A free neighbour on either side means a merge was missed, and a class other than
                // the list's own means that RemoveBlock would look in the wrong place.
                if(!tlsf_detail::IsFree(block) || tlsf_detail::IsPreviousFree(block) ||
                   tlsf_detail::IsFree(tlsf_detail::Next(block)) ||
                   !tlsf_detail::IsPreviousFree(tlsf_detail::Next(block)) ||
                   tlsf_detail::SizeOf(block) < tlsf_detail::kBlockSizeMin || firstLevel != i || secondLevel != j)
                    ++faults;
            }
        }
    return faults;
}
