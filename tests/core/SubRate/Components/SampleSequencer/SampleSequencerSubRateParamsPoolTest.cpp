/*
 * Checks how sample sequencer blocks move between a pool's free list and its in-use lists, one
 * list for each index. Allocate takes a free block and enters it under an index; Free puts it
 * back. Voices share a block through its holder slots, and FreeVoiceInitialState clears the slot
 * of one voice, returning the block only when no holder is left. For that return the pool comes
 * from the context and the index from the voice's patch, so the fixture links all of these first.
 */
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParamsPool.h"
#include "Object/Context.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "Voice/Voice.h"
#include "Voice/VoiceInitialState.h"

#include "core/Voice/ProgramPatchTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using Orvane::SampleSequencerSubRateParams;
using Orvane::SampleSequencerSubRateParamsPool;

namespace
{
using SampleBlockList = std::vector<SampleSequencerSubRateParams*>;

/** A context lending a pool of four blocks with eight in-use lists, and two voices whose initial states name a patch
    of a performance with QVN index 6 (ProgramPatchTest::PatchWorld). */
struct SampleSequencerWorld
{
    SampleSequencerWorld() : world(&context), pool(&context, 8, 4)
    {
        context.SetSampleSequencerSubRateParamsPool(&pool);
        Orvane::ProgramPatchBase* patch = &world.AddPatch(model, 0);
        for(int i = 0; i < 2; ++i)
        {
            states[i].mPatch = patch;
            voices[i].mInitialState = &states[i];
        }
    }
    // The pool is destroyed before the patch world and the context, so the context must stop
    // pointing to it before the members go.
    ~SampleSequencerWorld() { context.SetSampleSequencerSubRateParamsPool(nullptr); }

    /** Both voices hold the block, the first in holder slot 0. */
    void HoldByBoth(SampleSequencerSubRateParams* block)
    {
        for(int i = 0; i < 2; ++i)
        {
            states[i].mSampleSequencerState = block;
            block->holders[i] = &states[i];
        }
    }

    Orvane::Context context;
    ProgramPatchTest::PatchTestModel model;
    ProgramPatchTest::PatchWorld world;
    SampleSequencerSubRateParamsPool pool;
    Orvane::VoiceInitialState states[2];
    Orvane::Voice voices[2];
};
} // namespace

TEST(SampleSequencerSubRateParams, TheBlockReturnsToThePoolOfItsIndexWhenItsLastHolderLetsGo)
{
    SampleSequencerWorld w;
    SampleSequencerSubRateParams* block = w.pool.Allocate(6);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->context, &w.context);
    EXPECT_EQ(block->stateWord, 1);
    w.HoldByBoth(block);

    SampleSequencerSubRateParams::FreeVoiceInitialState(&w.voices[0], block);
    EXPECT_EQ(block->holders[0], nullptr);
    EXPECT_EQ(block->holders[1], &w.states[1]);
    // One holder is left, so the block is only marked and stays listed under index 6.
    EXPECT_EQ(block->stateWord, SampleSequencerSubRateParams::kStateSharedHolderFreed);
    EXPECT_EQ(w.pool.GetInUseList(6), SampleBlockList{block});

    SampleSequencerSubRateParams::FreeVoiceInitialState(&w.voices[1], block);
    EXPECT_EQ(block->holders[1], nullptr);
    EXPECT_EQ(block->stateWord, SampleSequencerSubRateParams::kStateFree);
    EXPECT_TRUE(w.pool.GetInUseList(6).empty());
    EXPECT_EQ(w.pool.GetFreeList().size(), 4u);
    // A returned block joins the end of the free list.
    EXPECT_EQ(w.pool.GetFreeList().back(), block);
}

TEST(SampleSequencerSubRateParams, AVoiceThatHoldsNoSlotLeavesTheBlockInUse)
{
    SampleSequencerWorld w;
    SampleSequencerSubRateParams* block = w.pool.Allocate(6);
    w.HoldByBoth(block);
    // Voice 1 still points to the block, but no slot names it. Letting go must not clear the slot
    // of voice 0 or return a block that voice 0 still uses.
    block->holders[1] = nullptr;
    SampleSequencerSubRateParams::FreeVoiceInitialState(&w.voices[1], block);
    EXPECT_EQ(block->holders[0], &w.states[0]);
    EXPECT_EQ(block->stateWord, SampleSequencerSubRateParams::kStateSharedHolderFreed);
    EXPECT_EQ(w.pool.GetInUseList(6), SampleBlockList{block});
}

TEST(SampleSequencerSubRateParamsPool, FreeLeavesTheInUseListOfItsIndexAndAlwaysJoinsTheFreeList)
{
    SampleSequencerWorld w;
    SampleSequencerSubRateParams* a = w.pool.Allocate(2);
    SampleSequencerSubRateParams* b = w.pool.Allocate(2);
    SampleSequencerSubRateParams* c = w.pool.Allocate(5);
    EXPECT_EQ(w.pool.GetInUseList(2), (SampleBlockList{a, b}));
    // Three of the four blocks are handed out. The three frees below bring the count back to 4,
    // although two of them name an index that does not match.
    EXPECT_EQ(w.pool.GetFreeList().size(), 1u);

    w.pool.Free(2, a); // the later entry moves down
    EXPECT_EQ(w.pool.GetInUseList(2), SampleBlockList{b});
    EXPECT_EQ(a->stateWord, 0);

    w.pool.Free(2, c); // in use under 5, not 2: still freed
    EXPECT_EQ(w.pool.GetInUseList(2), SampleBlockList{b});
    EXPECT_EQ(w.pool.GetFreeList().back(), c);
    EXPECT_EQ(c->stateWord, 0);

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
    // Makes the outside block look in use, so the refusal has to rest on its not belonging to the
    // pool. Its state word must stay untouched.
    foreign.stateWord = 1;
    w.pool.Free(1, &foreign);
    w.pool.Free(1, nullptr);
    EXPECT_EQ(w.pool.GetFreeList().size(), 4u);
    EXPECT_EQ(foreign.stateWord, 1);

    // All four blocks are free at this point, so the null results come from the index alone; lists
    // exist for 0 to 7.
    EXPECT_EQ(w.pool.Allocate(8), nullptr); // no list for index 8
    EXPECT_EQ(w.pool.Allocate(-1), nullptr);
    for(int i = 0; i < 4; ++i)
        EXPECT_NE(w.pool.Allocate(0), nullptr);
    // Had the second free above added the block again, a fifth allocation would succeed here.
    EXPECT_EQ(w.pool.Allocate(0), nullptr) << "exhausted";
}
