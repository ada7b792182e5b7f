#pragma once
#include "Engine/VoicePoolBase.h"
#include "Util/LinkedList.h"
#include "Voice/LinkedListGroup.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Orvane
{
class Context;
class ProgramPatchBase;
class SoundingVoiceVector;
class SystemCost;
class TimbreVoiceAllocator;
class Voice;
class VoiceCluster;
class VoiceStealingContext;

/** The engine's single pool of voices, voice vectors (four voices each, voice i in lane i AND 3 of vector i / 4) and
    voice clusters: which are free, used and stolen; the path that hands voices out for a new note; Free, which takes
    a voice back (and its cluster with its last voice); and stealing, which frees room for a new note or a new fixed
    cost: dying objects that already hold first, then used clusters bucket by bucket (stealing priority off, then
    on) and pass by pass, in the order of their level estimates. Costs are counted in SystemCost (voice cost), the
    context's voice fixed-cost record and the synthesis threads.

    Threads: built on a control thread (it reserves the context's initial states and every array it uses);
    everything else on the sub-rate thread, without allocating. Only the dying-object step of Steal takes
    DelayedActivationBase::sRealTimeResourceAllocationMutex. Not re-entrant. */
class VoicePool : public VoicePoolBase
{
public:
    /** The usage lists of voices and clusters. */
    enum class Usage : int32_t
    {
        Free = 0,
        Used = 1,
        Stolen = 2,
    };

    /** numVectors vectors (4 voices each) and as many clusters as voices. */
    VoicePool(Context* context, int numVectors);
    ~VoicePool() override;

    VoicePool(const VoicePool&) = delete;
    VoicePool& operator=(const VoicePool&) = delete;

    // The allocation path.

    /** A cluster of the allocator counted on firstNote (before its first RetriggerCluster), started now; null when
        none is free. */
    VoiceCluster* AllocateCluster(TimbreVoiceAllocator* allocator, int firstNote, int numUnisonVoices, bool isUncounted,
                                  bool canRetrigger);
    /** What a handed-out voice starts with. */
    struct VoiceRequest
    {
        ProgramPatchBase* patch = nullptr;
        int32_t state = 2; // 1 or 2
        int32_t transpose = 0;
        int32_t velocityPercent = 100;
        int32_t cost = 0;
        int32_t fixedCost = 0;
        int32_t numBrimorEquivalentVoices = 1;
    };
    /** A voice for the cluster in a free lane of a vector of the patch (its list of vectors with free lanes), else
        of a free vector, which then goes to the synthesis thread with the least cost; an initial state filled from
        the request, its lane active, the voice pending. The vector's cost (for a new vector) and the voice's cost
        join SystemCost's allocated voice cost, its fixed cost the voice fixed-cost record. Null when no voice,
        vector or initial state is free. */
    Voice* AllocateVoice(VoiceCluster* cluster, const VoiceRequest& request);
    /** Retriggers the cluster through its allocator and opens the audio-rate gates of its voices; pending voices
        start sounding. */
    void TriggerCluster(VoiceCluster* cluster, int channel, int firstNote, int pairedNote, int velocity);
    /** Steal does nothing while the number of used voices equals this count (-1, never, at first). */
    void SetStealGuardCount(int32_t count) { mStealGuardCount = count; }

    // Stealing.

    /** Steals until the context's demands are met or nothing stealable is left; the caller reads the counters. */
    void Steal(VoiceStealingContext& context);
    /** Steals a used cluster (or retriggers it for its own timbre when the context allows); others are left. */
    void Steal(VoiceStealingContext& context, VoiceCluster* cluster);
    /** Steals a used voice: a sounding one fades out as stolen, one not yet sounding is freed at once. */
    void Steal(VoiceStealingContext& context, Voice* voice);
    /** Steals until cost units of voice cost are freed; the number of voices stolen. */
    int StealCost(int cost) override;

    /** Returns a voice (and, with its last voice, its cluster) to the free lists; the cost released. A free voice,
        or one of another pool, gives 0. */
    int Free(Voice* voice, bool stolenNow) override;
    /** The per-voice part of Free; the cost released. */
    int FreeInternal(Voice* voice, bool stolenNow);

    /** How many of the vector's four voices are not free. */
    int GetNumUsedVoiceInVector(const SoundingVoiceVector* vector) const;

    /** A patch's voices less its stolen ones (its voices plus its requested voices minus its stolen voices). */
    static int32_t GetNumUnstolenVoices(const ProgramPatchBase& patch);
    static int32_t GetVectorCost(const ProgramPatchBase& patch);

    // Queries.
    int GetNumVoices() const { return static_cast<int>(voices.size()); }
    int GetNumVectors() const { return static_cast<int>(mVectors.size()); }
    int GetNumClusters() const { return static_cast<int>(clusters.size()); }
    Voice& GetVoice(int index) { return *voices[size_t(index)]; }
    SoundingVoiceVector& GetVector(int index) { return *mVectors[size_t(index)]; }
    VoiceCluster& GetCluster(int index) { return *clusters[size_t(index)]; }
    const LinkedList<Voice>& GetVoices(Usage usage) const { return mVoiceUsage[usage]; }
    const LinkedList<VoiceCluster>& GetClusters(Usage usage) const { return mClusterUsage[usage]; }
    const LinkedList<Voice>& GetFreeVoices() const { return mVoiceUsage[Usage::Free]; }
    const LinkedList<SoundingVoiceVector>& GetFreeVectors() const { return mFreeVectors; }
    const LinkedList<VoiceCluster>& GetFreeClusters() const { return mClusterUsage[Usage::Free]; }
    /** The usage list that holds the voice, or the cluster; -1 for one of another pool. */
    int GetUsage(const Voice* voice) const { return mVoiceUsage.IndexOf(voice); }
    int GetUsage(const VoiceCluster* cluster) const { return mClusterUsage.IndexOf(cluster); }
    /** The voices handed out and not yet sounding, oldest first. */
    int GetNumPendingVoices() const { return mPendingCount; }
    Voice* GetPendingVoice(int index) const;

    int32_t GetNumVectorsInUse() const { return mNumVectorsInUse; }
    int32_t GetNumVectorsReleasing() const { return mNumVectorsReleasing; }
    int32_t GetNumStolenVoices() const { return mNumStolenVoices; }
    int32_t GetNumBrimorEquivalentVoices() const { return mNumBrimorEquivalentVoices; }

private:
    enum class Pass
    {
        A,
        B,
        C,
        D,
    };
    /** The priority with which the pass takes the cluster as a candidate; -1 when the pass keeps it. */
    int GetPassPriority(Pass pass, const VoiceCluster* cluster) const;
    /** Takes the pass's candidates out of the bucket, sorts and steals them; true once the request is complete. */
    bool RunPass(VoiceStealingContext& context, Pass pass, VoiceCluster** bucket, int& bucketSize);
    void FreeCluster(VoiceCluster* cluster);
    void PushPending(Voice* voice);
    void RemovePending(Voice* voice);
    SystemCost* GetSystemCost() const;
    void AdjustVectorCost(SoundingVoiceVector* vector, int delta);

    Context* mContext;
    int32_t mNumVectorsInUse = 0;
    int32_t mNumVectorsReleasing = 0; // vectors whose cost stealing has already counted as freed
    int32_t mNumStolenVoices = 0;
    int32_t mNumBrimorEquivalentVoices = 0; // of the sounding voices
    std::vector<std::unique_ptr<SoundingVoiceVector>> mVectors;
    LinkedList<SoundingVoiceVector> mFreeVectors; // through SoundingVoiceVector::mPoolLink, tail insertion
    LinkedListGroup<Voice, 3, Usage> mVoiceUsage;
    LinkedListGroup<VoiceCluster, 3, Usage> mClusterUsage;
    // Ring of the voices handed out and not yet sounding; room for every voice.
    std::vector<Voice*> mPendingVoices;
    int32_t mPendingFirst = 0;
    int32_t mPendingEnd = 0;
    int32_t mPendingCount = 0;
    int32_t mStealGuardCount = -1;

    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<std::unique_ptr<VoiceCluster>> clusters;
    // Steal's buckets (stealing priority 0 and 1) and candidates, each with room for every cluster.
    std::vector<VoiceCluster*> buckets[2];
    std::vector<VoiceCluster*> candidates;
};
} // namespace Orvane
