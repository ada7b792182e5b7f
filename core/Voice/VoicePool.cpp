#include "Voice/VoicePool.h"
#include "Object/Context.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/TimbreVoiceAllocator.h"
#include "Voice/Voice.h"
#include "Voice/VoiceCluster.h"
#include "Voice/VoiceInitialState.h"
#include "Voice/VoiceInitialStatePool.h"

namespace Orvane
{
VoicePool::VoicePool(Context* context, int numVectors) : context(context)
{
    for(int v = 0; v < numVectors; ++v)
    {
        vectors.push_back(std::make_unique<SoundingVoiceVector>());
        SoundingVoiceVector& vector = *vectors.back();
        vector.SetContext(context);
        freeVectors.PushTail(&vector.mPoolLink);
        for(int lane = 0; lane < 4; ++lane)
        {
            voices.push_back(std::make_unique<Voice>());
            Voice& voice = *voices.back();
            voice.mIndex = 4 * v + lane;
            vector.AttachVoice(lane, &voice);
            freeVoices.PushTail(&voice.mPoolLink);
        }
    }
    for(size_t c = 0; c < voices.size(); ++c)
    {
        clusters.push_back(std::make_unique<VoiceCluster>());
        clusters.back()->mContext = context;
        freeClusters.PushTail(&clusters.back()->mPoolUsageLink);
    }
    context->GetVoiceInitialStatePool().Reserve(GetNumVoices());
}

VoicePool::~VoicePool()
{
    while(auto* link = freeVoices.GetFirst())
        freeVoices.Remove(link);
    while(auto* link = freeVectors.GetFirst())
        freeVectors.Remove(link);
    while(auto* link = freeClusters.GetFirst())
        freeClusters.Remove(link);
    for(auto& cluster : clusters)
        while(auto* link = cluster->mVoices.GetFirst())
            cluster->mVoices.Remove(link);
}

VoiceCluster* VoicePool::AllocateCluster(TimbreVoiceAllocator* allocator, int firstNote, int numUnisonVoices,
                                         bool isUncounted, bool canRetrigger)
{
    LinkedListLink<VoiceCluster>* link = freeClusters.GetFirst();
    if(link == nullptr)
        return nullptr;
    freeClusters.Remove(link);
    VoiceCluster* cluster = link->element;
    cluster->mAllocator = allocator;
    cluster->mNumUnisonVoices = numUnisonVoices;
    cluster->mIsUncounted = isUncounted;
    cluster->mIsAgeProtected = false;
    cluster->mCanRetrigger = canRetrigger;
    cluster->mLevelEstimate = 0.0f;
    cluster->mStartTick = int32_t(context->GetCurrentSubrateTick());
    cluster->mStealTick = 0;
    allocator->CountNewCluster(cluster, firstNote);
    return cluster;
}

SoundingVoiceVector* VoicePool::FindVectorWithFreeLane(const ProgramPatchBase* patch) const
{
    for(const auto& vector : vectors)
        if(vector->mPatch == patch)
            for(const Voice* voice : vector->mVoices)
                if(voice->mState == 0)
                    return vector.get();
    return nullptr;
}

Voice* VoicePool::AllocateVoice(VoiceCluster* cluster, const VoiceRequest& request)
{
    VoiceInitialStatePool& states = context->GetVoiceInitialStatePool();
    if(states.GetNumFree() == 0)
        return nullptr;
    SoundingVoiceVector* vector = FindVectorWithFreeLane(request.patch);
    if(vector == nullptr)
    {
        LinkedListLink<SoundingVoiceVector>* link = freeVectors.GetFirst();
        if(link == nullptr)
            return nullptr;
        freeVectors.Remove(link);
        vector = link->element;
        vector->mPatch = request.patch;
        vector->mCost = request.patch != nullptr ? request.patch->GetVoiceVectorCost() : 0;
    }
    Voice* voice = nullptr;
    for(Voice* candidate : vector->mVoices)
        if(candidate->mState == 0)
        {
            voice = candidate;
            break;
        }
    freeVoices.Remove(&voice->mPoolLink);

    VoiceInitialState* state = states.Take();
    state->mPatch = request.patch;
    state->mTranspose = request.transpose;
    state->mVelocityPercent = request.velocityPercent;
    state->mCost = request.cost;
    state->mFixedCost = request.fixedCost;
    voice->mInitialState = state;
    voice->mState = request.state;
    vector->mLaneActive[size_t(voice->GetLane())] = 1;
    cluster->AddVoice(voice);
    cluster->mAllocator->NotifyVoiceAllocated();
    return voice;
}

void VoicePool::TriggerCluster(VoiceCluster* cluster, int channel, int firstNote, int pairedNote, int velocity)
{
    cluster->mAllocator->RetriggerCluster(cluster, channel, firstNote, pairedNote, velocity, false, false);
    for(LinkedListLink<Voice>* link = cluster->mVoices.GetFirst(); link != nullptr; link = link->next)
        link->element->mVector->mAudioRateParams.mGate[size_t(link->element->GetLane())] = 1;
}

void VoicePool::Free(Voice* voice, bool)
{
    if(voice->mState == 0 && voice->mInitialState == nullptr)
        return;
    VoiceCluster* cluster = voice->mCluster;
    TimbreVoiceAllocator* allocator = cluster != nullptr ? cluster->mAllocator : nullptr;
    if(cluster != nullptr)
        cluster->RemoveVoice(voice);
    if(allocator != nullptr)
        allocator->NotifyFree(voice);
    voice->Free();
    if(!voice->mPoolLink.IsInList())
        freeVoices.PushTail(&voice->mPoolLink);

    SoundingVoiceVector* vector = voice->mVector;
    bool vectorInUse = false;
    for(const Voice* lane : vector->mVoices)
        vectorInUse = vectorInUse || lane->mState != 0;
    if(!vectorInUse && !vector->mPoolLink.IsInList())
    {
        vector->mPatch = nullptr;
        vector->mCost = 0;
        freeVectors.PushTail(&vector->mPoolLink);
    }

    if(cluster != nullptr && cluster->mVoices.IsEmpty())
    {
        if(allocator != nullptr)
            allocator->NotifyFree(cluster);
        cluster->mAllocator = nullptr;
        cluster->mNoteOn.CopyInline(MidiMessage());
        cluster->mPairedNoteOn.CopyInline(MidiMessage());
        freeClusters.PushTail(&cluster->mPoolUsageLink);
    }
}

int VoicePool::StealCost(int)
{
    return 0;
}
} // namespace Orvane
