#pragma once
#include "MIDI/MidiMessage.h"
#include "Util/LinkedList.h"

#include <cstdint>

namespace Orvane
{
class Context;
class TimbreVoiceAllocator;
class Voice;

/** The holding state of a cluster, the index of the allocator's holding lists. */
enum class ClusterHoldingState : int32_t
{
    KeyDown = 0, // set by a (re)trigger; the most protected state
    Held1 = 1,
    Held2 = 2,
    Held3 = 3,
    Held4 = 4,    // stolen before Held1 ... Held3
    Released = 5, // never retriggered, not counted on its note nor for the lowest note
};

/** The voices that sound one note of one timbre together (the unison voices of a note, or the voices of several
    patches of the program), with the cluster's note-on pair and its memberships in the allocator's and the pool's
    lists. Threads: the sub-rate thread. */
class VoiceCluster
{
public:
    VoiceCluster() = default;
    VoiceCluster(const VoiceCluster&) = delete;
    VoiceCluster& operator=(const VoiceCluster&) = delete;

    /** The cluster's note: the second byte of its note-on; 0 without one. */
    int GetNote() const { return mNoteOn.GetSize() >= 2 ? mNoteOn.GetData()[1] : 0; }
    int GetPairedNote() const { return mPairedNoteOn.GetSize() >= 2 ? mPairedNoteOn.GetData()[1] : 0; }
    /** Appends a voice to the cluster's voices (taking it out of another cluster's). */
    void AddVoice(Voice* voice);
    /** Takes a voice of the cluster out of its voices. */
    void RemoveVoice(Voice* voice);

    /** A cluster younger than this many ticks (about 2 s) is young. */
    static constexpr int32_t kYoungAgeTicks = 1501;
    /** The context's current tick minus mStartTick, as a signed 32-bit difference (0 without a context). */
    int32_t GetAge() const;
    bool IsYoung() const { return GetAge() < kYoungAgeTicks; }

    /** mLevelEstimate = how loud the cluster sounds, 0 ... 1 before the factors of its holding state (Held4 x 0.7,
        Held1 to Held3 x 0.8) and of its timbre's level; 0 for an uncounted cluster. A voice that does not sound yet
        (state 0 to 2) makes it exactly 1, final: the answer is then true and no factor applies. */
    bool PrepareLevelEstimateForSort();
    /** The level estimate lowered where many notes sound near the cluster's note (up to 75 %), raised by the
        priority (x (1 + 0.5 priority)) and lowered by a quarter on the requester's own note; a final estimate and
        an uncounted cluster's 0 stay as they are. */
    void PrepareLevelEstimateForStealingSort(int priority, const TimbreVoiceAllocator* requester, int requesterNote);
    /** The sort predicate of stealing: the lower estimate first; on equal (or unordered) estimates the older
        cluster, by the signed 32-bit difference of the start ticks. */
    static bool CompareLevelEstimates(const VoiceCluster* a, const VoiceCluster* b);

    static int32_t sRandomGenerator;

    Context* mContext = nullptr;
    TimbreVoiceAllocator* mAllocator = nullptr;
    MidiMessage mNoteOn;
    MidiMessage mPairedNoteOn;
    LinkedList<Voice> mVoices;
    LinkedListLink<VoiceCluster> mPoolUsageLink{this};
    LinkedListLink<VoiceCluster> mChannelFirstNoteLink{this};
    LinkedListLink<VoiceCluster> mChannelPairedNoteLink{this};
    LinkedListLink<VoiceCluster> mNoteLink{this};
    LinkedListLink<VoiceCluster> mHoldingLink{this};
    LinkedListLink<VoiceCluster> mStolenLink{this};
    int32_t mNumUnisonVoices = 1;
    bool mIsUncounted = false;
    bool mIsAgeProtected = false;
    bool mCanRetrigger = false;
    float mLevelEstimate = 0.0f;
    int32_t mStartTick = 0;
    int32_t mStealTick = 0;
};
} // namespace Orvane
