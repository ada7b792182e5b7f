/*
 * Hands out sample-sequencer blocks built in advance and takes them back. After construction,
 * Allocate and Free only move raw pointers between the free list and one in-use list, while
 * mBlocks keeps ownership until the pool is destroyed. The free list works as a stack: the block
 * freed last is the next one taken.
 */
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParamsPool.h"

#include <algorithm>

namespace Orvane
{
SampleSequencerSubRateParamsPool::SampleSequencerSubRateParamsPool(Context* context, int numIndexes, int numBlocks)
{
    // A negative count becomes 0; cast directly, -1 would turn into a huge size.
    const size_t blocks = size_t(std::max(numBlocks, 0));
    mBlocks.reserve(blocks);
    mFree.reserve(blocks);
    for(size_t i = 0; i < blocks; ++i)
    {
        mBlocks.push_back(std::make_unique<SampleSequencerSubRateParams>());
        mBlocks.back()->context = context;
        mFree.push_back(mBlocks.back().get());
    }
    mInUse.resize(size_t(std::max(numIndexes, 0)));
    // One index may take all the blocks, so 4 lists for 8 blocks reserve 8 entries each.
    for(auto& list : mInUse)
        list.reserve(blocks);
}

SampleSequencerSubRateParamsPool::~SampleSequencerSubRateParamsPool() = default;

SampleSequencerSubRateParams* SampleSequencerSubRateParamsPool::Allocate(int index)
{
    if(index < 0 || index >= GetNumIndexes() || mFree.empty())
        return nullptr;
    SampleSequencerSubRateParams* block = mFree.back();
    mFree.pop_back();
    // stepGenerator is not reset: its map entries must be returned before a new generator state is
    // built over it.
    block->stateWord = 1;
    block->holders[0] = nullptr;
    block->holders[1] = nullptr;
    mInUse[size_t(index)].push_back(block);
    return block;
}

void SampleSequencerSubRateParamsPool::Free(int index, SampleSequencerSubRateParams* block)
{
    // A foreign or doubly freed block would overfill the free list and later go to two users.
    if(block == nullptr || !Owns(block) || std::find(mFree.begin(), mFree.end(), block) != mFree.end())
        return;
    block->stateWord = SampleSequencerSubRateParams::kStateFree;
    if(index >= 0 && index < GetNumIndexes())
    {
        // A block not found in this list still goes to the free list below.
        auto& list = mInUse[size_t(index)];
        if(const auto found = std::find(list.begin(), list.end(), block); found != list.end())
            list.erase(found);
    }
    mFree.push_back(block);
}

const std::vector<SampleSequencerSubRateParams*>& SampleSequencerSubRateParamsPool::GetInUseList(int index) const
{
    // mNoBlocks is a member so that the returned reference stays valid after the call.
    return index >= 0 && index < GetNumIndexes() ? mInUse[size_t(index)] : mNoBlocks;
}

bool SampleSequencerSubRateParamsPool::Owns(const SampleSequencerSubRateParams* block) const
{
    return std::any_of(mBlocks.begin(), mBlocks.end(), [block](const auto& owned) { return owned.get() == block; });
}
} // namespace Orvane
