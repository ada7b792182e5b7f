#pragma once
#include "Engine/VoicePoolBase.h"
#include "Util/LinkedList.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Orvane
{
class Context;
class ProgramPatchBase;
class SoundingVoiceVector;
class TimbreVoiceAllocator;
class Voice;
class VoiceCluster;

/** The context's voices, their voice vectors (four voices each, voice i in lane i AND 3 of vector i / 4) and the
    voice clusters, with their free lists; the path that hands voices out for a new note, and Free, which takes a
    voice back (and its cluster with its last voice) and tells the allocator. Stealing is not here yet: StealCost
    steals nothing.

    Threads: built on a control thread (it reserves the context's initial states); everything else on the sub-rate
    thread, without allocating. */
class VoicePool : public VoicePoolBase
{
public:
    /** numVectors vectors (4 voices each) and as many clusters as voices. */
    VoicePool(Context* context, int numVectors);
    ~VoicePool() override;

    VoicePool(const VoicePool&) = delete;
    VoicePool& operator=(const VoicePool&) = delete;

    /** A cluster of the allocator counted on firstNote (before its first RetriggerCluster); null when none is
        free. */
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
    };
    /** A voice for the cluster in a lane of a vector of the patch (a vector of the patch with a free lane, else a
        free vector), with an initial state filled from the request, its lane active; null when no voice, vector or
        initial state is free. */
    Voice* AllocateVoice(VoiceCluster* cluster, const VoiceRequest& request);
    /** Retriggers the cluster through its allocator and opens the audio-rate gates of its voices. */
    void TriggerCluster(VoiceCluster* cluster, int channel, int firstNote, int pairedNote, int velocity);

    /** Takes a voice back from any state (a free voice is left alone): out of its cluster, its allocator told, the
        voice freed; its vector goes back when none of its voices is in use, and its cluster with its last voice. */
    void Free(Voice* voice, bool flag) override;
    int StealCost(int cost) override;

    int GetNumVoices() const { return static_cast<int>(voices.size()); }
    Voice& GetVoice(int index) { return *voices[size_t(index)]; }
    SoundingVoiceVector& GetVector(int index) { return *vectors[size_t(index)]; }
    const LinkedList<Voice>& GetFreeVoices() const { return freeVoices; }
    const LinkedList<SoundingVoiceVector>& GetFreeVectors() const { return freeVectors; }
    const LinkedList<VoiceCluster>& GetFreeClusters() const { return freeClusters; }

private:
    SoundingVoiceVector* FindVectorWithFreeLane(const ProgramPatchBase* patch) const;

    Context* context;
    std::vector<std::unique_ptr<SoundingVoiceVector>> vectors;
    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<std::unique_ptr<VoiceCluster>> clusters;
    LinkedList<Voice> freeVoices;                // through Voice::mPoolLink
    LinkedList<SoundingVoiceVector> freeVectors; // through SoundingVoiceVector::mPoolLink
    LinkedList<VoiceCluster> freeClusters;       // through VoiceCluster::mPoolUsageLink
};
} // namespace Orvane
