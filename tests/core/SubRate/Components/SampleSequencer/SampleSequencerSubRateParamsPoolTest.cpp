#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParamsPool.h"
#include "Object/Context.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "Voice/VoiceInitialState.h"

#include "core/Voice/ProgramPatchTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using Orvane::SampleSequencerSubRateParams;
using Orvane::SampleSequencerSubRateParamsPool;
using Orvane::VoiceInitialState;

namespace
{
using BlockList = std::vector<SampleSequencerSubRateParams*>;

/** A context lending a pool of four blocks with eight in-use lists, and a patch of a performance whose QVN index is
    6 (ProgramPatchTest::PatchWorld). */
struct SampleSequencerWorld
{
    SampleSequencerWorld() : world(&context), pool(&context, 8, 4)
    {
        context.SetSampleSequencerSubRateParamsPool(&pool);
        patch = &world.AddPatch(model, 0);
    }
    ~SampleSequencerWorld() { context.SetSampleSequencerSubRateParamsPool(nullptr); }

    Orvane::Context context;
    ProgramPatchTest::PatchTestModel model;
    ProgramPatchTest::PatchWorld world;
    SampleSequencerSubRateParamsPool pool;
    Orvane::ProgramPatchBase* patch = nullptr;
};
} // namespace

TEST(SampleSequencerSubRateParams, TheBlockReturnsToThePoolWhenItsLastHolderLetsGo)
{
    SampleSequencerWorld w;
    SampleSequencerSubRateParams* block = w.pool.Allocate(6);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->mContext, &w.context);
    EXPECT_EQ(block->mState, 1);
    VoiceInitialState first(w.patch);
    first.mSampleSequencerState = block;
    VoiceInitialState second(w.patch);
    second.mSampleSequencerState = block;
    block->mVoiceInitialStates[0] = &first;
    block->mVoiceInitialStates[1] = &second;

    SampleSequencerSubRateParams::FreeVoiceInitialState(&first);
    EXPECT_EQ(block->mVoiceInitialStates[0], nullptr);
    EXPECT_EQ(block->mVoiceInitialStates[1], &second);
    EXPECT_EQ(block->mState, 3);
    EXPECT_EQ(w.pool.GetInUseList(6), BlockList{block});

    SampleSequencerSubRateParams::FreeVoiceInitialState(&second);
    EXPECT_EQ(block->mVoiceInitialStates[1], nullptr);
    EXPECT_EQ(block->mState, 0);
    EXPECT_TRUE(w.pool.GetInUseList(6).empty());
    EXPECT_EQ(w.pool.GetFreeList().size(), 4u);
    EXPECT_EQ(w.pool.GetFreeList().back(), block);
}

TEST(SampleSequencerSubRateParams, AStateWithoutABlockOrOutsideTheHolderSlotsFreesNothingElse)
{
    SampleSequencerWorld w;
    VoiceInitialState withoutBlock(w.patch);
    SampleSequencerSubRateParams::FreeVoiceInitialState(&withoutBlock);
    SampleSequencerSubRateParams::FreeVoiceInitialState(nullptr);

    // A state that holds no slot lets go of nothing; the block still has its holder.
    SampleSequencerSubRateParams* block = w.pool.Allocate(6);
    VoiceInitialState holder(w.patch);
    holder.mSampleSequencerState = block;
    VoiceInitialState stranger(w.patch);
    stranger.mSampleSequencerState = block;
    block->mVoiceInitialStates[0] = &holder;
    SampleSequencerSubRateParams::FreeVoiceInitialState(&stranger);
    EXPECT_EQ(block->mVoiceInitialStates[0], &holder);
    EXPECT_EQ(block->mState, 3);
    EXPECT_EQ(w.pool.GetInUseList(6), BlockList{block});
}

TEST(SampleSequencerSubRateParamsPool, FreeLeavesTheInUseListOfItsIndexAndAlwaysJoinsTheFreeList)
{
    SampleSequencerWorld w;
    SampleSequencerSubRateParams* a = w.pool.Allocate(2);
    SampleSequencerSubRateParams* b = w.pool.Allocate(2);
    SampleSequencerSubRateParams* c = w.pool.Allocate(5);
    EXPECT_EQ(w.pool.GetInUseList(2), (BlockList{a, b}));
    EXPECT_EQ(w.pool.GetFreeList().size(), 1u);

    w.pool.Free(2, a); // the later entry moves down
    EXPECT_EQ(w.pool.GetInUseList(2), BlockList{b});
    EXPECT_EQ(a->mState, 0);

    w.pool.Free(2, c); // in use under 5, not 2: still freed
    EXPECT_EQ(w.pool.GetInUseList(2), BlockList{b});
    EXPECT_EQ(w.pool.GetFreeList().back(), c);
    EXPECT_EQ(c->mState, 0);

    w.pool.Free(99, b); // an index without a list
    EXPECT_EQ(w.pool.GetFreeList().size(), 4u);
}

TEST(SampleSequencerSubRateParamsPool, RefusesBlocksItCannotTakeBack)
{
    SampleSequencerWorld w;
    SampleSequencerSubRateParams* block = w.pool.Allocate(1);
    w.pool.Free(1, block);
    w.pool.Free(1, block); // freed twice: would go to two users later
    SampleSequencerSubRateParams foreign;
    foreign.mState = 1;
    w.pool.Free(1, &foreign);
    w.pool.Free(1, nullptr);
    EXPECT_EQ(w.pool.GetFreeList().size(), 4u);
    EXPECT_EQ(foreign.mState, 1);

    EXPECT_EQ(w.pool.Allocate(8), nullptr); // no list for index 8
    EXPECT_EQ(w.pool.Allocate(-1), nullptr);
    for(int i = 0; i < 4; ++i)
        EXPECT_NE(w.pool.Allocate(0), nullptr);
    EXPECT_EQ(w.pool.Allocate(0), nullptr) << "exhausted";
}
