#pragma once
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"

#include <memory>
#include <vector>

namespace Orvane
{
/** The sample-sequencer blocks of a context: it owns them, keeps per performance QVN index a list of the blocks in
    use and one free list. Every list has room for all blocks from construction, so that Allocate and Free never
    allocate.

    Threads: built on a control thread; Allocate and Free on the sub-rate thread. */
class SampleSequencerSubRateParamsPool
{
public:
    /** numBlocks blocks of the context, all free, and numIndexes in-use lists. */
    SampleSequencerSubRateParamsPool(Context* context, int numIndexes, int numBlocks);
    ~SampleSequencerSubRateParamsPool();

    SampleSequencerSubRateParamsPool(const SampleSequencerSubRateParamsPool&) = delete;
    SampleSequencerSubRateParamsPool& operator=(const SampleSequencerSubRateParamsPool&) = delete;

    /** The last free block, now in use under index (state word 1, no holders); null when none is free or the index
        has no list. */
    SampleSequencerSubRateParams* Allocate(int index);
    /** The block's state word becomes 0, it leaves the in-use list of index (its first entry there, when it has
        one) and joins the free list. A block of another pool, or one already free, is not taken. */
    void Free(int index, SampleSequencerSubRateParams* block);

    int GetNumIndexes() const { return static_cast<int>(mInUse.size()); }
    /** The blocks in use under index, in the order they were taken; empty for an index without a list. */
    const std::vector<SampleSequencerSubRateParams*>& GetInUseList(int index) const;
    const std::vector<SampleSequencerSubRateParams*>& GetFreeList() const { return mFree; }

private:
    bool Owns(const SampleSequencerSubRateParams* block) const;

    std::vector<std::unique_ptr<SampleSequencerSubRateParams>> mBlocks;
    std::vector<std::vector<SampleSequencerSubRateParams*>> mInUse;
    std::vector<SampleSequencerSubRateParams*> mFree;
    const std::vector<SampleSequencerSubRateParams*> mNoBlocks;
};
} // namespace Orvane
