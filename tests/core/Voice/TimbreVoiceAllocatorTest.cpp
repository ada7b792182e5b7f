/*
 * Follows clusters and voices through the timbre allocator's life cycle of trigger, retrigger,
 * release, steal and free, and checks the lists and counts kept along the way. A cluster sits
 * either on a holding list and a note list or on the stolen list, while its voices are also linked
 * into the records of their patch. Note group counts last until the cluster is freed, and the
 * lowest note is a cached value that may lag behind. Single cases come first, then a long random
 * run compares the allocator and pool with a recount after each step.
 */
#include "MIDI/MidiMessage.h"
#include "Voice/VoiceInitialState.h"

#include "core/Voice/VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// Entries cover eight notes each and start at 1: note 60 gives 60 / 8 + 1 = 8, note 64 gives 9 and
// note 127 gives 16. Entries 0 and 17 are therefore not reached by notes 0 to 127.
int GroupEntry(int note)
{
    return note / 8 + 1;
}

// Byte 0 holds the status with the channel in its low four bits, byte 1 the key and byte 2 the
// velocity.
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

    // 60 and 62 share entry 8, so the count must stay at 1: counting the new note without removing
    // the old one would give 2.
    allocator.RetriggerCluster(cluster, 0, 62, 62, 100, false, false);
    // This is a copy, so it has to be fetched again after the next retriggers.
    auto counts = allocator.GetNoteGroupCounts();
    EXPECT_EQ(counts[8], 1); // notes 56 .. 63
    EXPECT_EQ(counts[9], 0);

    allocator.RetriggerCluster(cluster, 0, 63, 63, 100, false, false);
    // The step from 63 to 64 crosses into the next group, which moves the count from entry 8 to
    // entry 9.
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
    // Changing the holding state does not refresh the cached lowest note, although the released
    // cluster no longer counts towards it.
    allocator.SetHoldingState(onThirtySix, ClusterHoldingState::Released);
    EXPECT_EQ(allocator.GetLowestNote(), 36); // stale until a recompute
    allocator.RecomputeLowestNote();
    EXPECT_EQ(allocator.GetLowestNote(), 40);
    EXPECT_FALSE(allocator.IsAnotherClusterSoundingOnSameNote(onForty));

    // Freeing the cluster that holds the lowest note triggers a recompute. The cluster on 36 still
    // exists but is released, so no list counts and the result is 127.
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

    // Channel 20 is limited to 15 and velocity 200 to 127, but the paired note is masked instead:
    // 200 & 0x7F is 72.
    allocator.RetriggerCluster(cluster, 20, 60, 200, 200, false, false);
    EXPECT_EQ(NoteOnBytes(cluster)[0], 0x9F);
    EXPECT_EQ(NoteOnBytes(cluster)[2], 127);
    EXPECT_EQ(cluster->GetPairedNote(), 200 & 0x7F);
    EXPECT_EQ(allocator.GetChannelNotes(15).mFirst[60].GetCount(), 1);

    // Channel 255 still writes channel 15 into the status byte, yet the note is filed under an
    // entry of its own. The message bytes alone therefore do not tell which channel list a cluster
    // is on.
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
    // Set between the two notes, so that the newer cluster sounds at 72 while the patch record
    // still files it under its untransposed key, 60.
    world.program.SetTranspose(12);
    VoiceCluster* newer = world.StartNote(60, 2);
    const auto* record = allocator.GetPatchRecord(0);
    EXPECT_EQ(record->mVoices.GetCount(), 3);
    EXPECT_EQ(record->mVoices.GetFirst()->element, VoiceWorld::FirstVoice(newer)); // last to first: first ends first
    EXPECT_EQ(record->mChannelNotes[0][60].GetCount(), 2);
    EXPECT_EQ(VoiceWorld::FirstVoice(newer)->GetNoteNumber(), 72);

    // Retriggering takes the voice out of its old place at the back and puts it in front, and
    // moves it from the list of note 50 to that of note 51.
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
        // This is compared with something other than the cluster's number of voices: each cluster
        // here has two voices, yet a unison count of 1 is accepted and 2 is refused.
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
        // The varied state goes to the last voice and the first is set to 4, so a check that
        // looked at the first voice alone would accept states 2 and 5 by mistake.
        cluster->mVoices.GetLast()->element->mState = c.voiceState;
        VoiceWorld::FirstVoice(cluster)->mState = 4;
        world.program.SetNumUnisonVoices(c.unisonVoices);
        if(c.released)
            allocator.SetHoldingState(cluster, ClusterHoldingState::Released);

        // The message has velocity 0, and a successful retrigger stores 64 in its place. Channel 3
        // and note 65 are taken over as sent.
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
    // The three pointers are collected up front, because releasing the first voice unlinks it from
    // the cluster and changes what the list's first element is.
    Voice* waiting = VoiceWorld::FirstVoice(cluster);
    Voice* sounding = cluster->mVoices.GetFirst()->next->element;
    Voice* released = cluster->mVoices.GetLast()->element;
    waiting->mState = 2;
    released->mState = 5;
    const int freeVoices = world.pool.GetFreeVoices().GetCount();

    // A voice in state 2 goes straight back to the pool, without passing through state 5 first.
    allocator.QuickRelease(waiting);
    EXPECT_EQ(waiting->mState, 0);
    EXPECT_EQ(waiting->mCluster, nullptr);
    EXPECT_EQ(world.pool.GetFreeVoices().GetCount(), freeVoices + 1);
    EXPECT_EQ(allocator.GetNumVoices(), 2);

    // A voice in state 3 moves to 5 and leaves both patch lists, but it still belongs to its
    // cluster and counts as a voice until it is freed.
    allocator.QuickRelease(sounding);
    EXPECT_EQ(sounding->mState, 5);
    EXPECT_FALSE(sounding->mPatchVoicesLink.IsInList());
    EXPECT_FALSE(sounding->mPatchNoteLink.IsInList());

    // State 5 was set by hand, so this voice is still linked. That it stays linked shows the call
    // returned without touching it.
    allocator.QuickRelease(released);
    EXPECT_EQ(released->mState, 5);
    EXPECT_TRUE(released->mPatchVoicesLink.IsInList()); // left alone
}

TEST(TimbreVoiceAllocator, QuickReleaseAllVoicesForPatchIgnoresIndexesOutsideTheRecords)
{
    // Records 0 and 1 are in use in these tests, so 2 is just past them; -1 and 1000 cover a
    // negative index and one far outside.
    for(int index : {-1, 2, 1000})
    {
        SCOPED_TRACE(index);
        VoiceWorld world;
        VoiceCluster* cluster = world.StartNote(60, 2);
        world.patch->SetPatchIndex(index);
        world.allocator().QuickReleaseAllVoicesForPatch(world.patch);
        EXPECT_EQ(VoiceWorld::FirstVoice(cluster)->mState, 3);
        // Put back before the world is destroyed, so that teardown sees the index under which the
        // voices were listed.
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
    // Built step by step because the cluster has to be marked as uncounted: it takes part in the
    // note lists and the lowest note, but not in the note group counts.
    VoiceCluster* uncounted = world.pool.AllocateCluster(&allocator, 70, 1, true, false);
    world.pool.AllocateVoice(uncounted, {world.patch});
    world.pool.TriggerCluster(uncounted, 0, 70, 70, 100);
    const auto countsBefore = allocator.GetNoteGroupCounts();
    EXPECT_EQ(countsBefore[size_t(GroupEntry(70))], 0);

    Voice* voice = VoiceWorld::FirstVoice(stolen);
    // The voice is stolen and reported before its cluster, the same order the random test uses.
    voice->Steal();
    allocator.NotifySteal(voice);
    allocator.NotifySteal(stolen);
    allocator.NotifySteal(stolen); // again: still once on the list
    EXPECT_EQ(allocator.GetStolenClusters().GetCount(), 1);
    // -1 means that the cluster is on no holding list. It has also left its note list, while its
    // group count, the cached lowest note and the number of voices wait for the free.
    EXPECT_EQ(allocator.GetHoldingState(stolen), -1);
    EXPECT_EQ(allocator.GetNoteList(30).GetCount(), 0);
    EXPECT_EQ(allocator.GetNoteGroupCounts(), countsBefore);
    EXPECT_EQ(allocator.GetLowestNote(), 30);
    EXPECT_EQ(allocator.GetNumVoices(), 2);

    // Freeing the stolen cluster's last voice clears its count in entry 30 / 8 + 1 = 4 and
    // recomputes the lowest note. The result is 70, so the uncounted cluster does take part in
    // that.
    world.pool.Free(voice, false);
    EXPECT_EQ(allocator.GetStolenClusters().GetCount(), 0);
    EXPECT_EQ(allocator.GetNoteGroupCounts()[size_t(GroupEntry(30))], 0);
    EXPECT_EQ(allocator.GetLowestNote(), 70);
    // The other cluster still has a voice, so the track data must not be told yet that the last
    // one is gone.
    EXPECT_EQ(world.trackData.numLastVoiceFreed, 0);

    world.pool.Free(VoiceWorld::FirstVoice(uncounted), false);
    // A recompute would have given 127 here, as no cluster is left.
    EXPECT_EQ(allocator.GetLowestNote(), 70); // an uncounted cluster's free changes neither
    EXPECT_EQ(allocator.GetNumVoices(), 0);
    EXPECT_EQ(world.trackData.numLastVoiceFreed, 1);
    EXPECT_EQ(world.pool.GetFreeClusters().GetCount(), world.pool.GetNumVoices());
    EXPECT_EQ(world.pool.GetFreeVectors().GetCount(), 4);
}

namespace
{
/** Walks a list both ways: counts, neighbours and owners agree. */
template <typename T>
void ExpectListConsistent(const Orvane::LinkedList<T>& list, const char* name)
{
    SCOPED_TRACE(name);
    int count = 0;
    const Orvane::LinkedListLink<T>* previous = nullptr;
    for(const auto* link = list.GetFirst(); link != nullptr; link = link->next)
    {
        // Each link names the list it is on, so a link that was moved without updating its owner
        // is caught here.
        ASSERT_EQ(link->list, &list);
        ASSERT_EQ(link->previous, previous);
        previous = link;
        // The bound ends the walk if a broken link has turned the list into a ring.
        ASSERT_LE(++count, 1000);
    }
    // For an empty list the previous link is still null, so the last link must be null too.
    EXPECT_EQ(list.GetLast(), previous);
    EXPECT_EQ(list.GetCount(), count);
}

/** Checks every list, count and link of the world's allocator and pool against a recount. */
void ExpectAllocatorConsistent(VoiceWorld& world)
{
    TimbreVoiceAllocator& allocator = world.allocator();
    ExpectListConsistent(allocator.GetStolenClusters(), "stolen");
    for(int state = 0; state < 6; ++state)
        ExpectListConsistent(allocator.GetHoldingList(ClusterHoldingState(state)), "holding");
    for(int note = 0; note < 128; ++note)
        ExpectListConsistent(allocator.GetNoteList(note), "notes");
    // One record is enough, because the random test plays all its notes on the world's single
    // patch.
    const auto* record = allocator.GetPatchRecord(0);
    ExpectListConsistent(record->mVoices, "patch voices");

    std::array<int32_t, TimbreVoiceAllocator::kNumNoteGroupCounts> counts{};
    // A set, so a cluster with several voices is counted once.
    std::set<VoiceCluster*> live;
    int numVoices = 0;
    for(int i = 0; i < world.pool.GetNumVoices(); ++i)
    {
        Voice& voice = world.pool.GetVoice(i);
        if(voice.mState == 0)
        {
            EXPECT_EQ(voice.mCluster, nullptr);
            EXPECT_FALSE(voice.mPatchVoicesLink.IsInList());
            continue;
        }
        ++numVoices;
        ASSERT_NE(voice.mCluster, nullptr);
        EXPECT_TRUE(voice.mCluster->mVoices.Contains(&voice.mClusterLink));
        live.insert(voice.mCluster);
    }
    EXPECT_EQ(allocator.GetNumVoices(), numVoices);
    EXPECT_EQ(world.pool.GetFreeVoices().GetCount(), world.pool.GetNumVoices() - numVoices);
    // The pool has as many clusters as voices, and each live cluster takes one of them.
    EXPECT_EQ(world.pool.GetFreeClusters().GetCount(), world.pool.GetNumVoices() - int(live.size()));
    for(VoiceCluster* cluster : live)
    {
        ExpectListConsistent(cluster->mVoices, "cluster voices");
        const bool stolen = cluster->mStolenLink.IsInList();
        // The two values must differ: a stolen cluster has holding state -1, any other one a state
        // from 0 up.
        EXPECT_NE(stolen, allocator.GetHoldingState(cluster) >= 0); // on exactly one of them
        EXPECT_EQ(stolen, !cluster->mNoteLink.IsInList());
        // Stolen and released clusters are counted here too, since their group count goes away
        // only when they are freed.
        if(!cluster->mIsUncounted)
            ++counts[size_t(GroupEntry(cluster->GetNote()))];
    }
    EXPECT_EQ(allocator.GetNoteGroupCounts(), counts);
}

// Computes what the cached lowest note would be right after a recompute. Released clusters are
// left out, uncounted ones are included, and 127 is the answer when nothing counts.
int RecountLowestNote(const TimbreVoiceAllocator& allocator)
{
    int lowest = 127;
    for(int state = 0; state <= 4; ++state)
        for(auto* link = allocator.GetHoldingList(ClusterHoldingState(state)).GetFirst(); link; link = link->next)
            lowest = std::min(lowest, link->element->GetNote());
    return lowest;
}
} // namespace

TEST(TimbreVoiceAllocator, ARandomSequenceOfTriggersReleasesStealsAndFreesKeepsEveryListAndCountConsistent)
{
    VoiceWorld world;
    TimbreVoiceAllocator& allocator = world.allocator();
    // A fixed seed makes a failing step come back when the test is run again.
    std::mt19937 random(20261214);
    // Returns 0 to count - 1. The count must be above zero because of the modulo, which is why the
    // cases below check for empty vectors before they pick.
    auto pick = [&random](int count) { return int(random() % uint32_t(count)); };
    const int channels[] = {0, 5, 15, 255};

    for(int step = 0; step < 3000; ++step)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        // Collected afresh at each step, because the step before may have freed, stolen or started
        // clusters.
        std::vector<VoiceCluster*> sounding, all;
        std::vector<Voice*> used;
        for(int i = 0; i < world.pool.GetNumVoices(); ++i)
        {
            Voice& voice = world.pool.GetVoice(i);
            if(voice.mState == 0)
                continue;
            used.push_back(&voice);
            if(std::find(all.begin(), all.end(), voice.mCluster) == all.end())
            {
                all.push_back(voice.mCluster);
                if(!voice.mCluster->mStolenLink.IsInList())
                    sounding.push_back(voice.mCluster);
            }
        }

        const int lowestBefore = allocator.GetLowestNote();
        // Set when the step must leave the cached lowest note exact. After other steps it may be
        // too low, but not too high.
        bool recomputePoint = false;
        switch(pick(6))
        {
        case 0: // a new note, when the pool has the voices (one patch: every free voice is usable)
        {
            const int note = pick(128);
            const int numVoices = 1 + pick(3);
            // Leaving early makes the step a no-op, and the consistency checks below still run.
            if(world.pool.GetFreeVoices().GetCount() < numVoices)
                break;
            VoiceCluster* cluster = world.AllocateNote(note, numVoices);
            world.pool.TriggerCluster(cluster, channels[pick(4)], note, pick(128), pick(128));
            break;
        }
        case 1: // retrigger a sounding, counted cluster whose voices all sound
        {
            if(sounding.empty())
                break;
            VoiceCluster* cluster = sounding[size_t(pick(int(sounding.size())))];
            bool allSounding = true;
            for(auto* link = cluster->mVoices.GetFirst(); link != nullptr; link = link->next)
                allSounding = allSounding && (link->element->mState == 3 || link->element->mState == 4);
            if(allSounding && allocator.GetHoldingState(cluster) != int(ClusterHoldingState::Released))
            {
                const int oldNote = cluster->GetNote();
                const int note = pick(128);
                allocator.RetriggerCluster(cluster, channels[pick(4)], note, note, pick(128), pick(2) == 1, false);
                // Moving the lowest note up requires a search for the new lowest: with the lowest
                // at 40, a retrigger to 50 recomputes. A move down to 30 can simply lower the
                // cached value and is covered by the general bound.
                recomputePoint = note != oldNote && lowestBefore == oldNote && note >= lowestBefore;
            }
            break;
        }
        case 2: // a cluster moves on towards Released
        {
            if(sounding.empty())
                break;
            VoiceCluster* cluster = sounding[size_t(pick(int(sounding.size())))];
            const int state = allocator.GetHoldingState(cluster);
            // Moves at least one state on and stops at 5. From state 0 the result is 1 to 5, from
            // 4 it is 5, and a cluster already at 5 stays there. The inner minimum keeps the count
            // passed to pick at 1 or more.
            const int next = std::min(5, state + 1 + pick(5 - std::min(4, state)));
            allocator.SetHoldingState(cluster, ClusterHoldingState(next));
            break;
        }
        case 3: // quick release
            // Picks from all used voices, including stolen ones and those already in state 5, so
            // repeated releases are tried as well.
            if(!used.empty())
                allocator.QuickRelease(used[size_t(pick(int(used.size())))]);
            break;
        case 4: // steal a cluster
        {
            if(sounding.empty())
                break;
            VoiceCluster* cluster = sounding[size_t(pick(int(sounding.size())))];
            // Stolen voices stay linked to their cluster until they are freed, so the list can be
            // walked while they are being stolen.
            for(auto* link = cluster->mVoices.GetFirst(); link != nullptr; link = link->next)
            {
                link->element->Steal();
                allocator.NotifySteal(link->element);
            }
            allocator.NotifySteal(cluster);
            break;
        }
        case 5: // free a voice
        {
            if(used.empty())
                break;
            Voice* voice = used[size_t(pick(int(used.size())))];
            // Everything about the cluster is read before the free, because a freed voice has no
            // cluster any more.
            VoiceCluster* cluster = voice->mCluster;
            const bool lastOfCluster = cluster->mVoices.GetCount() == 1;
            recomputePoint = lastOfCluster && !cluster->mIsUncounted && cluster->GetNote() == lowestBefore;
            world.pool.Free(voice, false);
            break;
        }
        }
        ExpectAllocatorConsistent(world);
        for(int32_t count : allocator.GetNoteGroupCounts())
            ASSERT_GE(count, 0);
        EXPECT_LE(allocator.GetLowestNote(), RecountLowestNote(allocator));
        if(recomputePoint)
        {
            EXPECT_EQ(allocator.GetLowestNote(), RecountLowestNote(allocator));
        }
        // Stops at the first broken step. A fatal assertion inside a helper ends just that helper,
        // so without this the loop would go on and bury the cause under later failures.
        if(HasFailure())
            return;
    }
}

namespace
{
/** A test patch whose notes from 60 up belong to exclusive group 3. */
class GroupedPatch : public EngineTestKit::TestProgramPatch
{
public:
    using TestProgramPatch::TestProgramPatch;
    // Group 0 stands for no group: a voice on a note below 60 is not linked into an exclusive
    // group list.
    int GetExclusiveGroup(unsigned char note) const override { return note >= 60 ? 3 : 0; }
};

class GroupedPatchModel : public EngineTestKit::TestProgramPatchVoiceModel
{
public:
    std::unique_ptr<Orvane::ProgramPatchBase> CreateProgramPatch(Orvane::Program* program) const override
    {
        auto patch = std::make_unique<GroupedPatch>(this, program);
        // Runs once the object is complete, so virtual calls made in this step reach the overrides
        // in GroupedPatch, which they would not do from a base class constructor.
        patch->ConstructorCommon();
        return patch;
    }
};
} // namespace

TEST(TimbreVoiceAllocator, VoicesJoinTheirPatchsExclusiveGroupAndLeaveEveryPatchListWhenFreed)
{
    VoiceWorld world;
    GroupedPatchModel model;
    auto* patch = static_cast<EngineTestKit::TestProgramPatch*>(world.program.AddPatch(model));
    // Uses the second record, so a voice filed under record 0 by mistake would show up as a
    // missing entry.
    patch->SetPatchIndex(1);
    world.patch = patch;
    TimbreVoiceAllocator& allocator = world.allocator();
    VoiceCluster* low = world.StartNote(50);
    VoiceCluster* high = world.StartNote(62, 2);
    const auto* record = allocator.GetPatchRecord(1);
    EXPECT_EQ(record->mExclusiveGroups[3].GetCount(), 2);
    EXPECT_FALSE(VoiceWorld::FirstVoice(low)->mExclusiveGroupLink.IsInList());

    // Going from 50 to 61 crosses the group boundary at 60, so the voice joins group 3 on the
    // retrigger and is put in front of the two already there.
    allocator.RetriggerCluster(low, 0, 61, 61, 100, false, false);
    EXPECT_EQ(record->mExclusiveGroups[3].GetCount(), 3);
    EXPECT_EQ(record->mExclusiveGroups[3].GetFirst()->element, VoiceWorld::FirstVoice(low));

    Voice* voice = VoiceWorld::FirstVoice(high);
    // One of the cluster's two voices goes, so each list that held it shrinks by one: the group
    // and the patch voices from 3 to 2, and note 62 from 2 to 1.
    world.pool.Free(voice, false);
    EXPECT_EQ(record->mExclusiveGroups[3].GetCount(), 2);
    EXPECT_EQ(record->mVoices.GetCount(), 2);
    EXPECT_EQ(record->mChannelNotes[0][62].GetCount(), 1);
    EXPECT_FALSE(voice->mPatchNoteLink.IsInList());
}
