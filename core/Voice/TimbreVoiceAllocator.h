#pragma once
#include "Util/LinkedList.h"
#include "Voice/LinkedListGroup.h"
#include "Voice/VoiceCluster.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Orvane
{
class Context;
class MidiMessage;
class ProgramPatchBase;
class SoundingInstrumentTrackData;
class Voice;

/** Keeps the voice clusters of one timbre (one instrument track's program): each cluster's holding state, the
    clusters by channel and note, the stolen clusters, the number of counted notes in each 8-note group of the
    keyboard and the lowest held note; and the timbre's voices by patch (per patch index of the program: all its
    voices, its voices by channel and note and by exclusive group). It retriggers clusters, quick-releases voices and
    learns from the voice pool when voices and clusters are freed or stolen.

    Threads: the sub-rate thread; the patch records are sized on a control thread before any voice is linked. */
class TimbreVoiceAllocator
{
public:
    static constexpr int kNumNotes = 128;
    static constexpr int kNumHoldingStates = 6;
    /** Channel tables: channels 0 to 15, then one entry for system messages (channel byte 255). */
    static constexpr int kNumChannelEntries = 17;
    static constexpr int kNumExclusiveGroups = 128; // group n at position n; 0 is never used
    static constexpr int kNumNoteGroupCounts = 18;

    using VoiceList = LinkedList<Voice>;
    struct PatchRecord
    {
        VoiceList mVoices;
        std::array<std::array<VoiceList, kNumNotes>, kNumChannelEntries> mChannelNotes;
        std::array<VoiceList, kNumExclusiveGroups> mExclusiveGroups;
        VoiceList mFourth;
    };
    using ClusterGroupByNote = LinkedListGroup<VoiceCluster, kNumNotes, int>;
    struct ChannelNotes
    {
        ClusterGroupByNote mFirst{&VoiceCluster::mChannelFirstNoteLink};
        ClusterGroupByNote mPaired{&VoiceCluster::mChannelPairedNoteLink};
    };

    TimbreVoiceAllocator(Context* context, SoundingInstrumentTrackData* trackData);
    ~TimbreVoiceAllocator();

    TimbreVoiceAllocator(const TimbreVoiceAllocator&) = delete;
    TimbreVoiceAllocator& operator=(const TimbreVoiceAllocator&) = delete;

    /** count records (patch indexes 0 .. count - 1); existing records keep their voices. */
    void SetNumPatchRecords(int count);
    int GetNumPatchRecords() const { return static_cast<int>(mPatchRecords.size()); }
    const PatchRecord* GetPatchRecord(int patchIndex) const;

    /** The entry of a channel byte: channels above 15 share channel 15's (as their status does), 255 has its own. */
    static int ChannelEntry(int channel) { return channel == 255 ? 16 : (channel > 15 ? 15 : channel); }

    /** 1 when the program's stealing priority is on, else 0. */
    int GetStealingPriority() const;
    /** True when another cluster in holding lists 0 to 4 has the same first note. */
    bool IsAnotherClusterSoundingOnSameNote(const VoiceCluster* cluster) const;

    /** (Re)starts a cluster on channel (a byte, 255 for a system message) with the note pair (first, paired): new
        note-ons, the note lists, holding list KeyDown, the note-group counts and the lowest note, then every voice
        moved to the front of its patch's lists and retriggered with the patch's transpose. keepState reaches only
        voices in state 3. */
    void RetriggerCluster(VoiceCluster* cluster, int channel, int firstNote, int pairedNote, int velocity,
                          bool keepState, bool retriggerFlag);
    /** Retriggers a cluster with a message's note and velocity when the cluster may be (not released, the program's
        unison count, every voice sounding and the cluster retriggerable); false otherwise. */
    bool TryRetriggerCluster(VoiceCluster* cluster, const MidiMessage& message);

    /** A voice in state 0 to 2 is freed through the pool; one in state 3 or 4 is quick-released and leaves its
        patch's voice, note and exclusive-group lists; states 5 and 6 are left alone. */
    void QuickRelease(Voice* voice);
    /** Every voice of the patch's record passed to QuickRelease; nothing for a patch index outside the records. */
    void QuickReleaseAllVoicesForPatch(ProgramPatchBase* patch);

    // From the voice pool.
    void NotifyFree(Voice* voice);  // leaves the per-patch lists; one voice fewer
    void NotifySteal(Voice* voice); // leaves the per-patch lists
    void NotifyFree(VoiceCluster* cluster);
    void NotifySteal(VoiceCluster* cluster);

    // From the allocation path.
    /** Links a voice at the front of the voice list of its patch's record; nothing when the patch index lies outside
        the records. */
    void LinkVoiceToPatch(Voice* voice);
    /** Counts a new cluster (on no list yet) on its first note before its first RetriggerCluster, which then moves
        no count: its note-on names the note, its group count grows unless it is uncounted, the lowest note follows. */
    void CountNewCluster(VoiceCluster* cluster, int firstNote);
    /** One more voice of the timbre. */
    void NotifyVoiceAllocated() { ++mNumVoices; }
    /** Moves a cluster to a holding list (the cluster must be on none but the holding, note and pool lists). */
    void SetHoldingState(VoiceCluster* cluster, ClusterHoldingState state);
    /** Recomputes the lowest note over holding lists 0 to 4 (127 when they are empty). */
    void RecomputeLowestNote();

    Context* GetContext() const { return mContext; }
    SoundingInstrumentTrackData* GetTrackData() const { return mTrackData; }
    int32_t GetNumVoices() const { return mNumVoices; }
    int32_t GetLowestNote() const { return mLowestNote; }
    const std::array<int32_t, kNumNoteGroupCounts>& GetNoteGroupCounts() const { return mNoteGroupCounts; }
    /** The holding state of a cluster; -1 when it is on no holding list. */
    int GetHoldingState(const VoiceCluster* cluster) const { return mHolding.IndexOf(cluster); }
    const LinkedList<VoiceCluster>& GetHoldingList(ClusterHoldingState state) const { return mHolding[state]; }
    const LinkedList<VoiceCluster>& GetNoteList(int note) const { return mNotes[note & 0x7F]; }
    const ChannelNotes& GetChannelNotes(int channel) const { return (*mChannelNotes)[size_t(ChannelEntry(channel))]; }
    const LinkedList<VoiceCluster>& GetStolenClusters() const { return mStolenClusters; }

private:
    PatchRecord* FindRecord(const ProgramPatchBase* patch) const;
    void UnlinkVoiceFromPatch(Voice* voice);
    void UnlinkClusterFromNotes(VoiceCluster* cluster);

    Context* mContext;
    SoundingInstrumentTrackData* mTrackData;
    LinkedListGroup<VoiceCluster, kNumHoldingStates, ClusterHoldingState> mHolding{&VoiceCluster::mHoldingLink};
    std::unique_ptr<std::array<ChannelNotes, kNumChannelEntries>> mChannelNotes;
    ClusterGroupByNote mNotes{&VoiceCluster::mNoteLink};
    LinkedList<VoiceCluster> mStolenClusters;
    std::vector<std::unique_ptr<PatchRecord>> mPatchRecords;
    int32_t mNumVoices = 0;
    int32_t mLowestNote = 127;
    std::array<int32_t, kNumNoteGroupCounts> mNoteGroupCounts{}; // entry g + 1: counted clusters on notes 8g .. 8g + 7
};
} // namespace Orvane
