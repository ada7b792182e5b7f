/*
 * Runs the life of voices and clusters by moving them between the free, used and stolen lists. A
 * new note passes through AllocateCluster, then AllocateVoice for its voices, which leaves them in
 * the pending ring, and then TriggerCluster, which takes them out again. Stealing goes from the
 * request down to clusters and then voices; a sounding voice is only marked there and keeps its
 * lane until Free brings it back. FreeInternal undoes the bookkeeping of AllocateVoice, so a cost,
 * counter or list changed in one has to be matched in the other.
 */
#include "Voice/VoicePool.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/DelayedActivationBase.h"
#include "Engine/Engine.h"
#include "Engine/QvnManagerBase.h"
#include "Engine/SystemCost.h"
#include "MIDI/MidiMessage.h"
#include "Object/Context.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/TimbreVoiceAllocator.h"
#include "Voice/Voice.h"
#include "Voice/VoiceCluster.h"
#include "Voice/VoiceInitialState.h"
#include "Voice/VoiceInitialStatePool.h"
#include "Voice/VoiceStealingContext.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace Orvane
{
namespace
{
// Counters move by amounts in 64 bits and never leave the int32 range nor, on release, go below 0.
int32_t AddToCounter(int32_t counter, int64_t amount)
{
    return int32_t(std::clamp<int64_t>(int64_t{counter} + amount, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

int32_t ReduceCounter(int32_t counter, int64_t amount)
{
    // A demand may be overpaid: 30 still to steal less a cost of 50 leaves 0, not -20.
    return int32_t(std::clamp<int64_t>(int64_t{counter} - amount, 0, std::numeric_limits<int32_t>::max()));
}

bool IsHeld1To3(int holding)
{
    // Relies on Held1 to Held3 having consecutive values; the -1 of a cluster without an allocator
    // fails the test.
    return holding >= int(ClusterHoldingState::Held1) && holding <= int(ClusterHoldingState::Held3);
}
} // namespace

VoicePool::VoicePool(Context* context, int numVectors)
    : mContext(context), mVoiceUsage(&Voice::mPoolLink), mClusterUsage(&VoiceCluster::mPoolUsageLink)
{
    numVectors = std::max(numVectors, 0);
    for(int v = 0; v < numVectors; ++v)
    {
        mVectors.push_back(std::make_unique<SoundingVoiceVector>());
        SoundingVoiceVector& vector = *mVectors.back();
        vector.SetContext(context);
        mFreeVectors.PushTail(&vector.mPoolLink);
        for(int lane = 0; lane < 4; ++lane)
        {
            voices.push_back(std::make_unique<Voice>());
            Voice& voice = *voices.back();
            // Lane 3 of vector 2 gets index 11, and 11 / 4 and 11 AND 3 lead back to both.
            voice.mIndex = 4 * v + lane;
            vector.AttachVoice(lane, &voice);
            mVoiceUsage.PushTail(&voice, Usage::Free);
        }
    }
    // With one cluster per voice, clusters cannot run out before voices as long as each used
    // cluster holds at least one voice.
    for(size_t c = 0; c < voices.size(); ++c)
    {
        clusters.push_back(std::make_unique<VoiceCluster>());
        clusters.back()->mContext = context;
        mClusterUsage.PushTail(clusters.back().get(), Usage::Free);
    }
    // Sized for the worst case, all clusters in one bucket, because the stealing code writes these
    // arrays by index and does not grow them.
    mPendingVoices.assign(voices.size(), nullptr);
    buckets[0].assign(clusters.size(), nullptr);
    buckets[1].assign(clusters.size(), nullptr);
    candidates.assign(clusters.size(), nullptr);
    context->GetVoiceInitialStatePool().Reserve(GetNumVoices());
}

// Unlinks everything before the members go. Clusters and voices are destroyed before the usage
// lists, which would still point to them, and the patches' lists and the synthesis threads are not
// the pool's own, so they would keep pointers to dead vectors.
VoicePool::~VoicePool()
{
    AudioThreadManager* threads = mContext->GetAudioThreadManager();
    for(auto& vector : mVectors)
    {
        mFreeVectors.Remove(&vector->mPoolLink);
        if(vector->mPatchLink.list != nullptr)
            vector->mPatchLink.list->Remove(&vector->mPatchLink);
        if(vector->mSynthesisThreadLink.IsInList())
            threads->RemoveVoiceVectorFromSynthesisThread(vector.get());
    }
    for(auto& voice : voices)
        mVoiceUsage.Remove(voice.get());
    for(auto& cluster : clusters)
    {
        mClusterUsage.Remove(cluster.get());
        while(auto* link = cluster->mVoices.GetFirst())
            cluster->mVoices.Remove(link);
    }
}

int32_t VoicePool::GetNumUnstolenVoices(const ProgramPatchBase& patch)
{
    return AddToCounter(patch.mNumVoices, int64_t{patch.mNumRequestedVoices} - patch.mNumStolenVoices);
}

int32_t VoicePool::GetVectorCost(const ProgramPatchBase& patch)
{
    return patch.GetVoiceVectorCost();
}

SystemCost* VoicePool::GetSystemCost() const
{
    Engine* engine = mContext->GetEngine();
    return engine != nullptr ? &engine->GetSystemCost() : nullptr;
}

void VoicePool::AdjustVectorCost(SoundingVoiceVector* vector, int delta)
{
    if(vector->mSynthesisThreadLink.IsInList())
        mContext->GetAudioThreadManager()->AdjustVoiceVectorCost(vector, delta);
    else
        vector->mCost = AddToCounter(vector->mCost, delta);
}

int VoicePool::GetNumUsedVoiceInVector(const SoundingVoiceVector* vector) const
{
    int used = 0;
    // Stolen voices count as used, because they occupy their lanes until they are freed.
    for(const Voice* voice : vector->mVoices)
        if(voice != nullptr && voice->mPoolLink.list != &mVoiceUsage[Usage::Free])
            ++used;
    return used;
}

Voice* VoicePool::GetPendingVoice(int index) const
{
    if(index < 0 || index >= mPendingCount)
        return nullptr;
    return mPendingVoices[size_t((mPendingFirst + index) % int32_t(mPendingVoices.size()))];
}

void VoicePool::PushPending(Voice* voice)
{
    const int32_t capacity = int32_t(mPendingVoices.size());
    // An empty pool has capacity 0 and leaves here too, before the remainder by capacity below.
    if(mPendingCount >= capacity)
        return;
    mPendingVoices[size_t(mPendingEnd)] = voice;
    mPendingEnd = (mPendingEnd + 1) % capacity;
    ++mPendingCount;
}

void VoicePool::RemovePending(Voice* voice)
{
    const int32_t capacity = int32_t(mPendingVoices.size());
    Voice** ring = mPendingVoices.data();
    int32_t position = mPendingFirst;
    int32_t remaining = mPendingCount;
    // On a match, remaining counts the entries from position to the end, which is also what the
    // shifting loop below needs. A voice that is not in the ring brings it to 0 and nothing
    // changes.
    while(remaining > 0 && ring[position] != voice)
    {
        position = position + 1 == capacity ? 0 : position + 1;
        --remaining;
    }
    if(remaining == 0)
        return;
    // The later entries move one place toward the front.
    for(; remaining > 1; --remaining)
    {
        const int32_t next = position + 1 == capacity ? 0 : position + 1;
        ring[position] = ring[next];
        position = next;
    }
    // The last occupied place becomes the new end, while mPendingFirst stays put even when the
    // oldest voice leaves. Removing A from A, B, C shifts B and C to places 0 and 1, clears place
    // 2 and sets the end to 2.
    ring[position] = nullptr;
    mPendingEnd = position;
    --mPendingCount;
}

VoiceCluster* VoicePool::AllocateCluster(TimbreVoiceAllocator* allocator, int firstNote, int numUnisonVoices,
                                         bool isUncounted, bool canRetrigger)
{
    LinkedListLink<VoiceCluster>* link = mClusterUsage[Usage::Free].GetFirst();
    if(link == nullptr || allocator == nullptr)
        return nullptr;
    VoiceCluster* cluster = link->element;
    mClusterUsage.PushTail(cluster, Usage::Used);
    cluster->mAllocator = allocator;
    cluster->mNumUnisonVoices = numUnisonVoices;
    cluster->mIsUncounted = isUncounted;
    cluster->mIsAgeProtected = false;
    cluster->mCanRetrigger = canRetrigger;
    cluster->mLevelEstimate = 0.0f;
    cluster->mStartTick = int32_t(mContext->GetCurrentSubrateTick());
    cluster->mStealTick = 0;
    // The cluster has no note-on yet, so GetNote would give 0; that is why the note is passed
    // separately.
    allocator->CountNewCluster(cluster, firstNote);
    return cluster;
}

Voice* VoicePool::AllocateVoice(VoiceCluster* cluster, const VoiceRequest& request)
{
    VoiceInitialStatePool& states = mContext->GetVoiceInitialStatePool();
    // Checked before any list or counter changes, so the Take further down cannot come back null
    // and nothing has to be rolled back.
    if(states.GetNumFree() == 0 || cluster == nullptr)
        return nullptr;
    ProgramPatchBase* patch = request.patch;
    SystemCost* systemCost = GetSystemCost();
    SoundingVoiceVector* vector = nullptr;
    if(patch != nullptr && patch->mVectorsWithFreeLanes.GetFirst() != nullptr)
        vector = patch->mVectorsWithFreeLanes.GetFirst()->element;
    else
    {
        // A voice without a patch comes here each time, as there is no patch list to find a
        // started vector in, and so gets a vector to itself.
        LinkedListLink<SoundingVoiceVector>* link = mFreeVectors.GetFirst();
        if(link == nullptr)
            return nullptr;
        mFreeVectors.Remove(link);
        vector = link->element;
        vector->mPatch = patch;
        vector->mCost = patch != nullptr ? patch->GetVoiceVectorCost() : 0;
        // The synthesis thread with the least cost takes the new vector.
        AudioThreadManager* threads = mContext->GetAudioThreadManager();
        // The comparison is strict, so the lowest index wins a tie: total costs of 5, 3 and 3 on
        // the first three threads choose thread 1 among them.
        int best = 0;
        for(int t = 1; t < AudioThreadManager::kMaxNumSynthesisThreads; ++t)
            if(threads->GetSynthesisThread(t)->GetTotalCost() < threads->GetSynthesisThread(best)->GetTotalCost())
                best = t;
        vector->mSynthesisThreadIndex = best;
        threads->GetSynthesisThread(best)->AddSoundingVoiceVector(vector);
        threads->SetVectorCostsChanged(true);
        if(systemCost != nullptr)
            systemCost->AddAllocatedVoiceCost(vector->mCost);
        ++mNumVectorsInUse;
        if(patch != nullptr)
            patch->mVectorsWithFreeLanes.InsertBefore(&vector->mPatchLink, patch->mVectorsWithFreeLanes.GetFirst());
    }
    Voice* voice = nullptr;
    for(Voice* candidate : vector->mVoices)
        if(candidate->mPoolLink.list == &mVoiceUsage[Usage::Free])
        {
            voice = candidate;
            break;
        }
    if(voice == nullptr) // a vector on the patch's list always has a free lane
        return nullptr;
    // Has to precede the count below, which must include this voice: the fourth one makes the
    // vector full and takes it off the patch's list, so the list keeps offering only vectors with
    // a free lane.
    mVoiceUsage.PushTail(voice, Usage::Used);
    if(GetNumUsedVoiceInVector(vector) == SoundingVoiceVector::kNumLanes && vector->mPatchLink.list != nullptr)
        vector->mPatchLink.list->Remove(&vector->mPatchLink);

    VoiceInitialState* state = states.Take();
    state->mPatch = patch;
    state->mTranspose = request.transpose;
    state->mVelocityPercent = request.velocityPercent;
    state->mCost = request.cost;
    state->mFixedCost = request.fixedCost;
    state->mNumBrimorEquivalentVoices = request.numBrimorEquivalentVoices;
    voice->mInitialState = state;
    voice->mState = request.state;
    vector->mLaneActive[size_t(voice->GetLane())] = 1;
    AdjustVectorCost(vector, request.cost);
    if(systemCost != nullptr)
        systemCost->AddAllocatedVoiceCost(request.cost);
    Context::VoiceFixedCost& fixedCost = mContext->GetVoiceFixedCost();
    fixedCost.mAllocated = AddToCounter(fixedCost.mAllocated, request.fixedCost);
    if(patch != nullptr)
        ++patch->mNumVoices;
    // The voice waits in the ring until TriggerCluster; if it is freed before that, FreeInternal
    // takes it out.
    PushPending(voice);
    cluster->AddVoice(voice);
    cluster->mAllocator->NotifyVoiceAllocated();
    return voice;
}

void VoicePool::TriggerCluster(VoiceCluster* cluster, int channel, int firstNote, int pairedNote, int velocity)
{
    // Must run before the retrigger, which starts the voices: afterwards mState would no longer
    // show which ones were pending, and they would stay in the ring uncounted. Voices that already
    // sound are skipped, so a second trigger does not count them twice.
    for(LinkedListLink<Voice>* link = cluster->mVoices.GetFirst(); link != nullptr; link = link->next)
        if(link->element->mState <= 2)
        {
            RemovePending(link->element);
            mNumBrimorEquivalentVoices =
                AddToCounter(mNumBrimorEquivalentVoices, link->element->GetNumBrimorEquivalentVoices());
        }
    cluster->mAllocator->RetriggerCluster(cluster, channel, firstNote, pairedNote, velocity, false, false);
    // The gate array belongs to the whole vector, whose other lanes may carry voices of other
    // clusters, so only the voice's own lane is opened.
    for(LinkedListLink<Voice>* link = cluster->mVoices.GetFirst(); link != nullptr; link = link->next)
        link->element->mVector->mAudioRateParams.mGate[size_t(link->element->GetLane())] = 1;
}

int VoicePool::GetPassPriority(Pass pass, const VoiceCluster* cluster) const
{
    const TimbreVoiceAllocator* allocator = cluster->mAllocator;
    const int holding = allocator != nullptr ? allocator->GetHoldingState(cluster) : -1;
    // A counted cluster alone on the timbre's lowest note is kept through passes B and C while it
    // is held, and only pass D takes it. An age-protected cluster is excluded here, since its age
    // decides in pass B instead.
    const auto isLoneLowestNote = [&]
    {
        return !cluster->mIsAgeProtected && allocator != nullptr && cluster->GetNote() == allocator->GetLowestNote() &&
               !allocator->IsAnotherClusterSoundingOnSameNote(cluster);
    };
    switch(pass)
    {
    case Pass::A:
        // Uncounted clusters go first, whatever their holding state.
        return cluster->mIsUncounted ? 0 : -1;
    case Pass::B:
        if(holding == int(ClusterHoldingState::Released))
            return 0;
        if(holding == int(ClusterHoldingState::Held4))
            return cluster->mIsAgeProtected && cluster->IsYoung() ? -1 : 1;
        if(IsHeld1To3(holding))
        {
            if(cluster->mIsAgeProtected)
                return cluster->IsYoung() ? -1 : 2;
            return isLoneLowestNote() ? -1 : 2;
        }
        // KeyDown clusters, and those without an allocator, are not touched by this pass.
        return -1;
    case Pass::C:
        // Priority 4 triples the estimate, so key-down clusters tend to go after the held ones
        // that this pass takes at priority 0.
        if(holding == int(ClusterHoldingState::KeyDown))
            return isLoneLowestNote() ? -1 : 4;
        // Of these, pass B left only the young age-protected ones, which go now, and the lone
        // lowest note, which waits for pass D.
        if(IsHeld1To3(holding))
            return cluster->mIsAgeProtected ? 0 : -1;
        if(holding == int(ClusterHoldingState::Held4))
            return 0;
        return -1;
    case Pass::D:
        // Takes whatever the earlier passes kept, including clusters without an allocator.
        return 0;
    }
    return -1;
}

bool VoicePool::RunPass(VoiceStealingContext& context, Pass pass, VoiceCluster** bucket, int& bucketSize)
{
    const int requesterNote = context.GetRequesterNote();
    int numCandidates = 0;
    for(int i = 0; i < bucketSize;)
    {
        VoiceCluster* cluster = bucket[i];
        const int priority = GetPassPriority(pass, cluster);
        if(priority < 0)
        {
            ++i;
            continue;
        }
        // The estimates are settled for the candidates before sorting starts; a value that changed
        // between comparisons would break the heap order.
        cluster->PrepareLevelEstimateForStealingSort(priority, context.mRequester, requesterNote);
        candidates[size_t(numCandidates++)] = cluster;
        // The bucket's last cluster takes the freed position, which is examined next.
        bucket[i] = bucket[--bucketSize];
    }
    if(numCandidates == 0)
        return false;
    // Heap sort: in place, no allocation, and it stays inside the array even where the wrap-around comparison of
    // start ticks is not transitive (clusters more than 2^31 ticks apart), where an introsort's unguarded
    // partition could run past its end.
    VoiceCluster** first = candidates.data();
    std::make_heap(first, first + numCandidates, VoiceCluster::CompareLevelEstimates);
    std::sort_heap(first, first + numCandidates, VoiceCluster::CompareLevelEstimates);
    // Runs from the lowest estimate upward and stops once the request is complete; the candidates
    // not reached stay on the used list and keep sounding.
    for(int i = 0; i < numCandidates; ++i)
    {
        Steal(context, candidates[size_t(i)]);
        if(context.IsStealingComplete())
            return true;
    }
    return false;
}

void VoicePool::Steal(VoiceStealingContext& context)
{
    // The guard tests equality, not a limit: with a count of 16, stealing is blocked at exactly 16
    // used voices but runs at 15 or 17. Voices already stolen are not part of the number.
    if(mVoiceUsage[Usage::Used].GetCount() == mStealGuardCount)
        return;
    {
        // The inner block ends the lock before clusters are gathered, so the mutex is not held
        // while voices are stolen.
        std::lock_guard<std::recursive_mutex> lock(DelayedActivationBase::sRealTimeResourceAllocationMutex);
        if(QvnManagerBase* dying = mContext->GetQvnManager())
        {
            const AllocatedCost taken = dying->StealDyingHoldingObjects(context);
            // What the dying objects give up comes off the demand first and may spare the voices
            // altogether.
            context.mCostToSteal = ReduceCounter(context.mCostToSteal, taken.fixedSynthesisCost);
        }
        if(context.IsStealingComplete())
            return;
    }

    int bucketSizes[2] = {0, 0};
    // Copies the used list into arrays because stealing moves clusters off that list while the
    // passes run.
    for(LinkedListLink<VoiceCluster>* link = mClusterUsage[Usage::Used].GetFirst(); link != nullptr; link = link->next)
    {
        VoiceCluster* cluster = link->element;
        const int b = cluster->mAllocator != nullptr && cluster->mAllocator->GetStealingPriority() != 0 ? 1 : 0;
        if(bucketSizes[b] < int(buckets[b].size()))
            buckets[b][size_t(bucketSizes[b]++)] = cluster;
    }
    // The first bucket goes through all four passes before the second is looked at, so even a
    // key-down cluster with stealing priority 0 goes before a released one with a nonzero
    // priority.
    for(int b = 0; b < 2; ++b)
        for(Pass pass : {Pass::A, Pass::B, Pass::C, Pass::D})
            if(RunPass(context, pass, buckets[b].data(), bucketSizes[b]))
                return;
}

void VoicePool::Steal(VoiceStealingContext& context, VoiceCluster* cluster)
{
    if(cluster == nullptr || mClusterUsage.IndexOf(cluster) != int(Usage::Used))
        return;
    TimbreVoiceAllocator* allocator = cluster->mAllocator;
    // A successful retrigger reuses the cluster for the new note: nothing is stolen, no cost is
    // counted, and mDone records that the request is met.
    if(context.mTryRetrigger && allocator != nullptr && allocator == context.mRequester &&
       allocator->TryRetriggerCluster(cluster, context.mNoteOn))
    {
        context.mDone = true;
        return;
    }
    cluster->mStealTick = int32_t(mContext->GetCurrentSubrateTick());
    // Moved before its voices are stolen, because freeing the last voice puts the cluster on the
    // free list; moving it after the loop would pull a freed cluster back to the stolen one.
    mClusterUsage.PushTail(cluster, Usage::Stolen);
    for(LinkedListLink<Voice>* link = cluster->mVoices.GetFirst(); link != nullptr;)
    {
        LinkedListLink<Voice>* next = link->next; // read first: a voice not yet sounding leaves the cluster
        Steal(context, link->element);
        link = next;
    }
    if(mClusterUsage.IndexOf(cluster) != int(Usage::Stolen))
        return; // its voices were all freed at once, and it with the last
    if(cluster->mVoices.IsEmpty())
        FreeCluster(cluster); // no voice would ever free it
    else if(allocator != nullptr)
        allocator->NotifySteal(cluster);
}

void VoicePool::Steal(VoiceStealingContext& context, Voice* voice)
{
    if(voice == nullptr || mVoiceUsage.IndexOf(voice) != int(Usage::Used))
        return;
    const VoiceInitialState* state = voice->mInitialState;
    ProgramPatchBase* patch = state != nullptr ? state->mPatch : nullptr;
    SystemCost* systemCost = GetSystemCost();

    ++context.mNumVoicesStolen;
    // FreeInternal takes this off again, for a voice in state 6 or when stolenNow is set.
    if(patch != nullptr)
        ++patch->mNumStolenVoices;

    const int32_t fixedCost = state != nullptr ? state->mFixedCost : 0;
    context.mFixedCostToSteal = ReduceCounter(context.mFixedCostToSteal, fixedCost);
    Context::VoiceFixedCost& record = mContext->GetVoiceFixedCost();
    record.mReleasing = AddToCounter(record.mReleasing, fixedCost);

    const int32_t cost = state != nullptr ? state->mCost : 0;
    // The demand falls at once, although a fading voice goes on costing until it is freed.
    context.mCostToSteal = ReduceCounter(context.mCostToSteal, cost);
    if(systemCost != nullptr)
        systemCost->StealVoiceCost(cost);

    // The stolen voice frees a whole vector's worth of the patch.
    if(patch != nullptr && GetNumUnstolenVoices(*patch) % 4 == 0)
    {
        // This voice is already counted as stolen. With 9 voices and none requested, the first
        // theft leaves 8, which fit two vectors, so the cost of a third counts as freed; the next
        // theft leaves 7 and adds no vector cost.
        const int32_t vectorCost = patch->GetVoiceVectorCost();
        context.mCostToSteal = ReduceCounter(context.mCostToSteal, vectorCost);
        context.mVectorsToSteal = ReduceCounter(context.mVectorsToSteal, 1);
        ++mNumVectorsReleasing;
        if(systemCost != nullptr)
            systemCost->StealVoiceCost(vectorCost);
    }

    if(voice->mState >= 3)
    {
        mVoiceUsage.PushTail(voice, Usage::Stolen);
        voice->Steal();
        // A running total of sounding voices stolen; freeing them does not lower it.
        ++mNumStolenVoices;
        if(voice->mCluster != nullptr && voice->mCluster->mAllocator != nullptr)
            voice->mCluster->mAllocator->NotifySteal(voice);
    }
    else
        Free(voice, true);
}

int VoicePool::StealCost(int cost)
{
    // Without a requester no cluster can be retriggered in place of being stolen, as that needs
    // the cluster's allocator to be the requester.
    VoiceStealingContext context(nullptr, nullptr, MidiMessage{0x90, 0, 64});
    context.mCostToSteal = cost;
    Steal(context);
    return context.mNumVoicesStolen;
}

int VoicePool::Free(Voice* voice, bool stolenNow)
{
    if(voice == nullptr)
        return 0;
    const int usage = mVoiceUsage.IndexOf(voice);
    if(usage == int(Usage::Free) || usage < 0)
        return 0;
    // Read now, because FreeInternal clears the voice's mCluster.
    VoiceCluster* cluster = voice->mCluster;
    const int released = FreeInternal(voice, stolenNow);
    if(cluster == nullptr || !cluster->mVoices.IsEmpty() || mClusterUsage.IndexOf(cluster) == int(Usage::Free))
        return released;
    FreeCluster(cluster);
    return released;
}

void VoicePool::FreeCluster(VoiceCluster* cluster)
{
    TimbreVoiceAllocator* allocator = cluster->mAllocator;
    mClusterUsage.PushTail(cluster, Usage::Free);
    // The allocator is told while the cluster still carries its note-ons; if they were cleared
    // first, GetNote would give 0.
    if(allocator != nullptr)
        allocator->NotifyFree(cluster);
    cluster->mAllocator = nullptr;
    cluster->mNoteOn.CopyInline(MidiMessage());
    cluster->mPairedNoteOn.CopyInline(MidiMessage());
}

int VoicePool::FreeInternal(Voice* voice, bool stolenNow)
{
    const int usage = mVoiceUsage.IndexOf(voice);
    if(usage == int(Usage::Free) || usage < 0)
        return 0;
    // What is needed later is copied here, since the cluster link is cut next and voice->Free()
    // gives up the initial state.
    const VoiceInitialState* state = voice->mInitialState;
    ProgramPatchBase* patch = state != nullptr ? state->mPatch : nullptr;
    VoiceCluster* cluster = voice->mCluster;
    TimbreVoiceAllocator* allocator = cluster != nullptr ? cluster->mAllocator : nullptr;
    SoundingVoiceVector* vector = voice->mVector;
    SystemCost* systemCost = GetSystemCost();
    const int32_t voiceCost = state != nullptr ? state->mCost : 0;
    const int32_t fixedCost = state != nullptr ? state->mFixedCost : 0;
    const bool wasStolen = voice->mState == 6;

    if(cluster != nullptr)
        cluster->RemoveVoice(voice);
    voice->mCluster = nullptr;

    // Mirrors TriggerCluster: only voices that have started were added to this count, and the
    // others are still in the pending ring.
    if(voice->mState >= 3)
        mNumBrimorEquivalentVoices = ReduceCounter(mNumBrimorEquivalentVoices, voice->GetNumBrimorEquivalentVoices());
    else
        RemovePending(voice);

    int released = 0;
    // The voice itself still counts as used, because it joins the free list only further down, so
    // 1 means it is the last one in the vector.
    if(GetNumUsedVoiceInVector(vector) == 1)
    {
        // The last voice releases all that the vector still costs: with a vector cost of 40 and a
        // voice cost of 10, that is 50.
        released = vector->mCost;
        if(systemCost != nullptr)
            systemCost->ReleaseVoiceCost(released);
        mContext->GetAudioThreadManager()->RemoveVoiceVectorFromSynthesisThread(vector);
        if(vector->mPatchLink.list != nullptr)
            vector->mPatchLink.list->Remove(&vector->mPatchLink);
        vector->mPatch = nullptr;
        vector->mCost = 0;
        mFreeVectors.PushTail(&vector->mPoolLink);
        mNumVectorsInUse = ReduceCounter(mNumVectorsInUse, 1);
        mNumVectorsReleasing = ReduceCounter(mNumVectorsReleasing, 1);
    }
    else
    {
        released = voiceCost;
        if(systemCost != nullptr)
            systemCost->ReleaseVoiceCost(released);
        AdjustVectorCost(vector, -released);
        // A vector missing from the patch's list was full until now. It goes to the front, so the
        // patch's next voice fills this lane before a new vector is opened.
        if(patch != nullptr && vector->mPatchLink.list == nullptr)
            patch->mVectorsWithFreeLanes.InsertBefore(&vector->mPatchLink, patch->mVectorsWithFreeLanes.GetFirst());
    }

    Context::VoiceFixedCost& record = mContext->GetVoiceFixedCost();
    record.mAllocated = ReduceCounter(record.mAllocated, fixedCost);
    record.mReleasing = ReduceCounter(record.mReleasing, fixedCost);

    voice->Free();
    mVoiceUsage.PushTail(voice, Usage::Free);
    // The allocator hears of the voice first; if it was the cluster's last, Free then reports the
    // cluster through FreeCluster.
    if(allocator != nullptr)
        allocator->NotifyFree(voice);
    if(patch != nullptr)
    {
        patch->mNumVoices = ReduceCounter(patch->mNumVoices, 1);
        // For a stolen voice both counts fall together, so GetNumUnstolenVoices stays the same: 9
        // voices with 1 stolen give 8, and 8 with none stolen give 8 again.
        if(stolenNow || wasStolen)
            patch->mNumStolenVoices = ReduceCounter(patch->mNumStolenVoices, 1);
    }
    return released;
}
} // namespace Orvane
