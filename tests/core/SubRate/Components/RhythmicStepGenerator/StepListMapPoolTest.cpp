#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"

#include <gtest/gtest.h>

#include <algorithm>

using Orvane::RhythmicStepGeneratorStepListMapPool;

TEST(RhythmicStepGeneratorStepListMapPool, AcquireShufflesTheRangeFromTheSeed)
{
    RhythmicStepGeneratorStepListMapPool pool(2);
    uint32_t random = 12345;
    const int entry = pool.Acquire(random, 1, 4);
    ASSERT_EQ(entry, 0);
    // Worked out by hand: four draws, each swapping map[i] with map[trunc((draw + 1) * n * 0.49)].
    EXPECT_EQ(pool.GetEntry(entry)->map, (std::vector<int>{3, 1, 2, 4}));
    EXPECT_EQ(pool.Lookup(entry, 1), 3);

    // Every step of a full list stays in the map, whatever the draws.
    for(const uint32_t seed : {0u, 0x7fffffffu, 0x80000000u, 0xffffffffu})
    {
        random = seed;
        pool.RandomizeStepList(random, entry, 0, 63);
        std::vector<int> sorted = pool.GetEntry(entry)->map;
        std::sort(sorted.begin(), sorted.end());
        for(int step = 0; step < 64; ++step)
            ASSERT_EQ(sorted[static_cast<size_t>(step)], step) << "seed " << seed;
    }
}

TEST(RhythmicStepGeneratorStepListMapPool, EntriesComeBackOnceAndBadRequestsChangeNothing)
{
    RhythmicStepGeneratorStepListMapPool pool(2);
    uint32_t random = 1;
    EXPECT_EQ(pool.Acquire(random, 5, 2), -1);  // empty range
    EXPECT_EQ(pool.Acquire(random, 0, 64), -1); // past the 64 steps
    EXPECT_EQ(pool.GetNumFreeEntries(), 2);

    const int first = pool.Acquire(random, 0, 3);
    const int second = pool.Acquire(random, 0, 3);
    EXPECT_EQ(pool.Acquire(random, 0, 3), -1);
    pool.Release(first);
    pool.Release(first); // a shared entry returned twice goes back once
    pool.Release(-1);
    pool.Release(7);
    EXPECT_EQ(pool.GetNumFreeEntries(), 1);
    EXPECT_EQ(pool.Acquire(random, 0, 3), first);
    pool.Release(first);
    pool.Release(second);
    EXPECT_EQ(pool.GetNumFreeEntries(), 2);

    // Look-ups outside the pool, of a free entry or outside the entry's range give the step itself.
    const int entry = pool.Acquire(random, 2, 3);
    EXPECT_EQ(pool.Lookup(entry, 0), 0);
    EXPECT_EQ(pool.Lookup(entry, 9), 9);
    EXPECT_EQ(pool.Lookup(-1, 2), 2);
    EXPECT_EQ(pool.Lookup(99, 2), 2);
    pool.Release(entry);
    EXPECT_EQ(pool.Lookup(entry, 2), 2);
}
