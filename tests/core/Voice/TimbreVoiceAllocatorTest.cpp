#include "MIDI/MidiMessage.h"
#include "Voice/VoiceInitialState.h"

#include "core/Voice/VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using Orvane::ClusterHoldingState;
using Orvane::MidiMessage;
using Orvane::TimbreVoiceAllocator;
using Orvane::Voice;
using Orvane::VoiceCluster;
using VoiceTest::VoiceWorld;

namespace
{
int GroupEntry(int note)
{
    return note / 8 + 1;
}

const uint8_t* NoteOnBytes(const VoiceCluster* cluster)
{
    return cluster->mNoteOn.GetData();
}
} // namespace

TEST(TimbreVoiceAllocator, RetriggeringMovesANoteGroupCountOnlyAcrossGroups)
{
    VoiceWorld world;
    TimbreVoiceAllocator& allocator = world.allocator();
    VoiceCluster* cluster = world.StartNote(60);
    EXPECT_EQ(allocator.GetNoteGroupCounts()[size_t(GroupEntry(60))], 1);

    allocator.RetriggerCluster(cluster, 0, 62, 62, 100, false, false);
    auto counts = allocator.GetNoteGroupCounts();
    EXPECT_EQ(counts[8], 1); // notes 56 .. 63
    EXPECT_EQ(counts[9], 0);

    allocator.RetriggerCluster(cluster, 0, 63, 63, 100, false, false);
    allocator.RetriggerCluster(cluster, 0, 64, 64, 100, false, false);
    counts = allocator.GetNoteGroupCounts();
    EXPECT_EQ(counts[8], 0);
    EXPECT_EQ(counts[9], 1);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[17], 0);
    EXPECT_EQ(allocator.GetNoteList(64).GetCount(), 1);
    EXPECT_EQ(allocator.GetNoteList(60).GetCount(), 0);
}

TEST(TimbreVoiceAllocator, TheLowestNoteCountsOnlyHoldingListsZeroToFour)
{
    VoiceWorld world;
    TimbreVoiceAllocator& allocator = world.allocator();
    VoiceCluster* onForty = world.StartNote(40);
    VoiceCluster* onThirtySix = world.StartNote(36);
    allocator.SetHoldingState(onThirtySix, ClusterHoldingState::Released);
    EXPECT_EQ(allocator.GetLowestNote(), 36); // stale until a recompute
    allocator.RecomputeLowestNote();
    EXPECT_EQ(allocator.GetLowestNote(), 40);
    EXPECT_FALSE(allocator.IsAnotherClusterSoundingOnSameNote(onForty));

    world.pool.Free(VoiceWorld::FirstVoice(onForty), false);
    EXPECT_EQ(allocator.GetLowestNote(), 127);
    EXPECT_EQ(allocator.GetNoteGroupCounts()[size_t(GroupEntry(40))], 0);
    EXPECT_EQ(allocator.GetNoteGroupCounts()[size_t(GroupEntry(36))], 1); // released still counts until freed
}

TEST(TimbreVoiceAllocator, ChannelAndVelocityAreLimitedAndSystemMessagesHaveTheirOwnEntry)
{
    VoiceWorld world;
    TimbreVoiceAllocator& allocator = world.allocator();
    VoiceCluster* cluster = world.StartNote(60);

    allocator.RetriggerCluster(cluster, 20, 60, 200, 200, false, false);
    EXPECT_EQ(NoteOnBytes(cluster)[0], 0x9F);
    EXPECT_EQ(NoteOnBytes(cluster)[2], 127);
    EXPECT_EQ(cluster->GetPairedNote(), 200 & 0x7F);
    EXPECT_EQ(allocator.GetChannelNotes(15).mFirst[60].GetCount(), 1);

    allocator.RetriggerCluster(cluster, 255, 61, 61, -5, false, false);
    EXPECT_EQ(NoteOnBytes(cluster)[0], 0x9F);
    EXPECT_EQ(NoteOnBytes(cluster)[2], 0);
    EXPECT_EQ(allocator.GetChannelNotes(15).mFirst[60].GetCount(), 0); // moved, not copied
    EXPECT_EQ(allocator.GetChannelNotes(255).mFirst[61].GetCount(), 1);
    EXPECT_NE(&allocator.GetChannelNotes(255), &allocator.GetChannelNotes(15));
    const auto* record = allocator.GetPatchRecord(0);
    EXPECT_EQ(record->mChannelNotes[size_t(TimbreVoiceAllocator::ChannelEntry(255))][61].GetCount(), 1);
}

TEST(TimbreVoiceAllocator, RetriggerPutsVoicesAtTheFrontOfTheirPatchListsWithThePatchTranspose)
{
    VoiceWorld world;
    TimbreVoiceAllocator& allocator = world.allocator();
    VoiceCluster* older = world.StartNote(50);
    world.program.SetTranspose(12);
    VoiceCluster* newer = world.StartNote(60, 2);
    const auto* record = allocator.GetPatchRecord(0);
    EXPECT_EQ(record->mVoices.GetCount(), 3);
    EXPECT_EQ(record->mVoices.GetFirst()->element, VoiceWorld::FirstVoice(newer)); // last to first: first ends first
    EXPECT_EQ(record->mChannelNotes[0][60].GetCount(), 2);
    EXPECT_EQ(VoiceWorld::FirstVoice(newer)->GetNoteNumber(), 72);

    allocator.RetriggerCluster(older, 0, 51, 51, 100, false, false);
    EXPECT_EQ(record->mVoices.GetFirst()->element, VoiceWorld::FirstVoice(older));
    EXPECT_EQ(record->mChannelNotes[0][50].GetCount(), 0);
    EXPECT_EQ(record->mChannelNotes[0][51].GetCount(), 1);
}

TEST(TimbreVoiceAllocator, TryRetriggerClusterOnlyRetriggersRetriggerableSoundingClusters)
{
    struct Case
    {
        const char* name;
        int voiceState;
        bool canRetrigger;
        bool released;
        int unisonVoices;
        bool retriggered;
    };
    const Case cases[] = {
        {"all in state 4", 4, true, false, 1, true},      {"all in state 3", 3, true, false, 1, true},
        {"a voice in state 2", 2, true, false, 1, false}, {"a voice in state 5", 5, true, false, 1, false},
        {"not retriggerable", 4, false, false, 1, false}, {"released", 4, true, true, 1, false},
        {"other unison count", 4, true, false, 2, false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceWorld world;
        TimbreVoiceAllocator& allocator = world.allocator();
        VoiceCluster* cluster = world.StartNote(60, 2);
        cluster->mCanRetrigger = c.canRetrigger;
        cluster->mVoices.GetLast()->element->mState = c.voiceState;
        VoiceWorld::FirstVoice(cluster)->mState = 4;
        world.program.SetNumUnisonVoices(c.unisonVoices);
        if(c.released)
            allocator.SetHoldingState(cluster, ClusterHoldingState::Released);

        EXPECT_EQ(allocator.TryRetriggerCluster(cluster, MidiMessage{0x93, 65, 0}), c.retriggered);
        if(c.retriggered)
        {
            EXPECT_EQ(NoteOnBytes(cluster)[0], 0x93);
            EXPECT_EQ(cluster->GetNote(), 65);
            EXPECT_EQ(NoteOnBytes(cluster)[2], 64);
            EXPECT_EQ(VoiceWorld::FirstVoice(cluster)->mState, 3);
            EXPECT_EQ(allocator.GetHoldingState(cluster), 0);
        }
        else
            EXPECT_EQ(cluster->GetNote(), 60);
    }
}

TEST(TimbreVoiceAllocator, QuickReleaseFreesHandedOutVoicesReleasesSoundingOnesAndLeavesTheRest)
{
    VoiceWorld world;
    TimbreVoiceAllocator& allocator = world.allocator();
    VoiceCluster* cluster = world.StartNote(60, 3);
    Voice* waiting = VoiceWorld::FirstVoice(cluster);
    Voice* sounding = cluster->mVoices.GetFirst()->next->element;
    Voice* released = cluster->mVoices.GetLast()->element;
    waiting->mState = 2;
    released->mState = 5;
    const int freeVoices = world.pool.GetFreeVoices().GetCount();

    allocator.QuickRelease(waiting);
    EXPECT_EQ(waiting->mState, 0);
    EXPECT_EQ(waiting->mCluster, nullptr);
    EXPECT_EQ(world.pool.GetFreeVoices().GetCount(), freeVoices + 1);
    EXPECT_EQ(allocator.GetNumVoices(), 2);

    allocator.QuickRelease(sounding);
    EXPECT_EQ(sounding->mState, 5);
    EXPECT_FALSE(sounding->mPatchVoicesLink.IsInList());
    EXPECT_FALSE(sounding->mPatchNoteLink.IsInList());

    allocator.QuickRelease(released);
    EXPECT_EQ(released->mState, 5);
    EXPECT_TRUE(released->mPatchVoicesLink.IsInList()); // left alone
}

TEST(TimbreVoiceAllocator, QuickReleaseAllVoicesForPatchIgnoresIndexesOutsideTheRecords)
{
    for(int index : {-1, 2, 1000})
    {
        SCOPED_TRACE(index);
        VoiceWorld world;
        VoiceCluster* cluster = world.StartNote(60, 2);
        world.patch->SetPatchIndex(index);
        world.allocator().QuickReleaseAllVoicesForPatch(world.patch);
        EXPECT_EQ(VoiceWorld::FirstVoice(cluster)->mState, 3);
        world.patch->SetPatchIndex(0);
    }
    VoiceWorld world;
    VoiceCluster* cluster = world.StartNote(60, 2);
    world.allocator().QuickReleaseAllVoicesForPatch(world.patch);
    for(auto* link = cluster->mVoices.GetFirst(); link != nullptr; link = link->next)
        EXPECT_EQ(link->element->mState, 5);
    EXPECT_TRUE(world.allocator().GetPatchRecord(0)->mVoices.IsEmpty());
}

TEST(TimbreVoiceAllocator, StealingKeepsCountsUntilTheFreeAndTheLastVoiceIsReported)
{
    VoiceWorld world;
    TimbreVoiceAllocator& allocator = world.allocator();
    VoiceCluster* stolen = world.StartNote(30);
    VoiceCluster* uncounted = world.pool.AllocateCluster(&allocator, 70, 1, true, false);
    world.pool.AllocateVoice(uncounted, {world.patch});
    world.pool.TriggerCluster(uncounted, 0, 70, 70, 100);
    const auto countsBefore = allocator.GetNoteGroupCounts();
    EXPECT_EQ(countsBefore[size_t(GroupEntry(70))], 0);

    Voice* voice = VoiceWorld::FirstVoice(stolen);
    voice->Steal();
    allocator.NotifySteal(voice);
    allocator.NotifySteal(stolen);
    allocator.NotifySteal(stolen); // again: still once on the list
    EXPECT_EQ(allocator.GetStolenClusters().GetCount(), 1);
    EXPECT_EQ(allocator.GetHoldingState(stolen), -1);
    EXPECT_EQ(allocator.GetNoteList(30).GetCount(), 0);
    EXPECT_EQ(allocator.GetNoteGroupCounts(), countsBefore);
    EXPECT_EQ(allocator.GetLowestNote(), 30);
    EXPECT_EQ(allocator.GetNumVoices(), 2);

    world.pool.Free(voice, false);
    EXPECT_EQ(allocator.GetStolenClusters().GetCount(), 0);
    EXPECT_EQ(allocator.GetNoteGroupCounts()[size_t(GroupEntry(30))], 0);
    EXPECT_EQ(allocator.GetLowestNote(), 70);
    EXPECT_EQ(world.trackData.numLastVoiceFreed, 0);

    world.pool.Free(VoiceWorld::FirstVoice(uncounted), false);
    EXPECT_EQ(allocator.GetLowestNote(), 70); // an uncounted cluster's free changes neither
    EXPECT_EQ(allocator.GetNumVoices(), 0);
    EXPECT_EQ(world.trackData.numLastVoiceFreed, 1);
    EXPECT_EQ(world.pool.GetFreeClusters().GetCount(), world.pool.GetNumVoices());
    EXPECT_EQ(world.pool.GetFreeVectors().GetCount(), 4);
}
