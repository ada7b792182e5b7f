/*
 * Checks how a synthesis thread keeps its list of voice vectors and its total cost in step while
 * vectors are added, re-costed and removed. A table drives the first test: each row builds a fresh
 * list, applies at most one change through the manager, then compares order, total and change
 * flags. The second test makes calls that must change nothing, such as removing a vector that is
 * in no list. Vectors live in the test and are linked by address, so they must stay in place while
 * listed.
 */
#include "Engine/AudioThreadManager.h"
#include <gtest/gtest.h>
#include <vector>

using Orvane::AudioThreadManager;
using Orvane::SoundingVoiceVector;
using Orvane::SynthesisThread;

namespace
{
// The list of a synthesis thread as vector numbers, walked forwards; checks the backward links, first, last and
// the count on the way.
std::vector<int> VectorOrder(const SynthesisThread& thread, const SoundingVoiceVector* vectors)
{
    // The number of a vector is its distance from `vectors`, so every linked element must belong
    // to that one array. Links met from the back are inserted at the front, which makes both walks
    // comparable: a broken `previous` shows up as a difference. EXPECT is used since ASSERT can't
    // be used in a function that returns a value.
    std::vector<int> forward, backward;
    const auto& list = thread.GetSoundingVoiceVectors();
    for(auto* link = list.GetFirst(); link != nullptr; link = link->next)
        forward.push_back(static_cast<int>(link->element - vectors));
    for(auto* link = list.GetLast(); link != nullptr; link = link->previous)
        backward.insert(backward.begin(), static_cast<int>(link->element - vectors));
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(static_cast<int>(forward.size()), list.GetCount());
    return forward;
}

struct VoiceVectorListCase
{
    const char* name;
    std::vector<int> costs; // inserted in this order, vector i with costs[i]
    enum Operation
    {
        None,
        Adjust,
        Remove
    } operation;
    // Index into costs of the vector to change; read for Adjust and Remove, while delta counts for
    // Adjust alone.
    int vector;
    int delta;
    std::vector<int> expectedOrder;
};
} // namespace

TEST(AudioThreadManager, VoiceVectorListsStayAscendingByCostWithChangedVectorsInFrontOfEqualOnes)
{
    // In the first row the list grows as {0}, {1, 0}, {1, 2, 0}, {3, 1, 2, 0}: vector 3 costs 10
    // like vector 1 and lands before it. In the second, vector 0 rises from 10 to 30 and stops
    // before vector 2, which also costs 30.
    const VoiceVectorListCase cases[] = {
        {"insertion puts a vector in front of its equals",
         {30, 10, 20, 10},
         VoiceVectorListCase::None,
         0,
         0,
         {3, 1, 2, 0}},
        {"a cost that rises to equal another goes in front of it",
         {10, 20, 30},
         VoiceVectorListCase::Adjust,
         0,
         20,
         {1, 0, 2}},
        {"the most expensive goes to the end", {10, 20, 30}, VoiceVectorListCase::Adjust, 0, 50, {1, 2, 0}},
        {"a cost that falls moves forward", {10, 20, 30}, VoiceVectorListCase::Adjust, 2, -25, {2, 0, 1}},
        {"a cost that falls to equal another goes in front of it",
         {10, 20, 30},
         VoiceVectorListCase::Adjust,
         2,
         -10,
         {0, 2, 1}},
        {"removing the first vector", {10, 20, 30}, VoiceVectorListCase::Remove, 0, 0, {1, 2}},
        {"removing the last vector", {10, 20, 30}, VoiceVectorListCase::Remove, 2, 0, {0, 1}},
        {"removing the only vector", {10}, VoiceVectorListCase::Remove, 0, 0, {}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioThreadManager manager;
        SynthesisThread& thread = *manager.GetSynthesisThread(1);
        std::vector<SoundingVoiceVector> vectors(c.costs.size());
        int total = 0;
        for(size_t i = 0; i < vectors.size(); ++i)
        {
            // The manager's calls below get the vector but no thread, so the index has to match
            // the list it is put in.
            vectors[i].mSynthesisThreadIndex = 1;
            vectors[i].mCost = c.costs[i];
            thread.AddSoundingVoiceVector(&vectors[i]);
            total += c.costs[i];
        }
        // Adding alone doesn't raise the flag, so a raised flag further down comes from the
        // operation.
        EXPECT_FALSE(manager.HaveVectorCostsChanged());

        if(c.operation == VoiceVectorListCase::Adjust)
        {
            manager.AdjustVoiceVectorCost(&vectors[c.vector], c.delta);
            EXPECT_EQ(vectors[c.vector].mCost, c.costs[c.vector] + c.delta);
            total += c.delta;
        }
        else if(c.operation == VoiceVectorListCase::Remove)
        {
            manager.RemoveVoiceVectorFromSynthesisThread(&vectors[c.vector]);
            EXPECT_FALSE(vectors[c.vector].mSynthesisThreadLink.IsInList());
            total -= c.costs[c.vector];
        }

        EXPECT_EQ(VectorOrder(thread, vectors.data()), c.expectedOrder);
        EXPECT_EQ(thread.GetTotalCost(), total);
        EXPECT_EQ(manager.HaveVectorCostsChanged(), c.operation != VoiceVectorListCase::None);
        EXPECT_FALSE(manager.HasFixedCostChanged());
    }
}

TEST(AudioThreadManager, VectorsOfOtherThreadsOrOfNoListAreLeftAlone)
{
    AudioThreadManager manager;
    SoundingVoiceVector onZero, onNone;
    onZero.mCost = 5;
    onNone.mCost = 7;
    onNone.mSynthesisThreadIndex = 0;
    manager.GetSynthesisThread(0)->AddSoundingVoiceVector(&onZero);

    // onNone names thread 0 but was never added to its list. Neither call may touch the total of
    // 5, though its cost of 7 and the delta of 3 would both alter it.
    manager.RemoveVoiceVectorFromSynthesisThread(&onNone);
    manager.AdjustVoiceVectorCost(&onNone, 3);
    EXPECT_EQ(manager.GetSynthesisThread(0)->GetTotalCost(), 5);
    EXPECT_EQ(manager.GetSynthesisThread(0)->GetSoundingVoiceVectors().GetCount(), 1);

    // Removing twice subtracts once.
    manager.RemoveVoiceVectorFromSynthesisThread(&onZero);
    manager.RemoveVoiceVectorFromSynthesisThread(&onZero);
    EXPECT_EQ(manager.GetSynthesisThread(0)->GetTotalCost(), 0);
    EXPECT_EQ(manager.GetSynthesisThread(-1), nullptr);
    EXPECT_EQ(manager.GetSynthesisThread(AudioThreadManager::kMaxNumSynthesisThreads), nullptr);
}
