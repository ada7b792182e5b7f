/*
 * Checks that an ObjectMap hands out increasing ids from 2, finds objects by them and does not
 * issue an id again after a removal. A second test adds objects from several threads at once and
 * checks that the ids stay distinct and without gaps.
 */
#include "Object/ObjectMap.h"
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

using Orvane::ObjectMap;

namespace
{
struct MappedThing
{
    int number = 0;
};
} // namespace

TEST(ObjectMap, IssuesIdsFromTwoAndNeverReusesOne)
{
    ObjectMap<MappedThing> map;
    MappedThing a, b, c;
    EXPECT_EQ(map.AddObject(&a), 2u);
    EXPECT_EQ(map.AddObject(&b), 3u);
    map.RemoveObject(3);
    map.RemoveObject(3); // a second removal changes nothing
    // Id 3 is free again by now, but the next object gets 4, so an old id cannot come to mean a
    // new object.
    EXPECT_EQ(map.AddObject(&c), 4u);

    EXPECT_EQ(map.FindObject(2), &a);
    EXPECT_EQ(map.FindObject(3), nullptr);
    EXPECT_EQ(map.FindObject(4), &c);
    for(uint64_t unissued : {0u, 1u, 5u})
    {
        EXPECT_EQ(map.FindObject(unissued), nullptr);
        EXPECT_FALSE(map.ContainsObject(unissued));
    }
    EXPECT_TRUE(map.ContainsObject(2));
    EXPECT_EQ(map.GetNumObjects(), 2);
}

TEST(ObjectMap, ThreadsAddingAtOnceGetDistinctIds)
{
    ObjectMap<MappedThing> map;
    constexpr int kThreads = 4, kPerThread = 200;
    // The vector has its full size from the start, so the addresses given to the map stay valid.
    // Each thread uses its own block of 200 things and its own id list, and only the map is
    // shared.
    std::vector<MappedThing> things(kThreads * kPerThread);
    std::vector<std::vector<uint64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for(int i = 0; i < kPerThread; ++i)
                    ids[t].push_back(map.AddObject(&things[t * kPerThread + i]));
            });
    for(auto& thread : threads)
        thread.join();

    std::set<uint64_t> all;
    for(int t = 0; t < kThreads; ++t)
        for(int i = 0; i < kPerThread; ++i)
        {
            all.insert(ids[t][i]);
            EXPECT_EQ(map.FindObject(ids[t][i]), &things[t * kPerThread + i]);
        }
    EXPECT_EQ(all.size(), things.size());
    EXPECT_EQ(*all.begin(), 2u);
    // The 800 things need ids 2 to 801: 800 distinct values between these two ends leave no room
    // for a gap.
    EXPECT_EQ(*all.rbegin(), things.size() + 1);
}
