#pragma once
#include "Engine/Engine.h"
#include "Engine/SystemCost.h"
#include "Object/Context.h"
#include "Voice/Program.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/TimbreVoiceAllocator.h"
#include "Voice/Voice.h"
#include "Voice/VoiceCluster.h"
#include "Voice/VoicePool.h"

#include "TestProgramPatch.h"

#include <memory>
#include <vector>

namespace PoolTest
{
/** The test patch with a vector cost and a level of its own, and its voice counts open to tests. */
class CostedPatch : public EngineTestKit::TestProgramPatch
{
public:
    using TestProgramPatch::TestProgramPatch;

    int32_t GetVoiceVectorCost() const override { return vectorCost; }
    float GetCurrentTotalPatchLevel(const Orvane::Voice*) const override { return level; }

    void SetVoiceCounts(int voices, int requested, int stolen)
    {
        mNumVoices = voices;
        mNumRequestedVoices = requested;
        mNumStolenVoices = stolen;
    }
    int32_t GetNumVoices() const { return mNumVoices; }
    int32_t GetNumStolen() const { return mNumStolenVoices; }
    const Orvane::LinkedList<Orvane::SoundingVoiceVector>& GetVectorsWithFreeLanes() const
    {
        return mVectorsWithFreeLanes;
    }

    int32_t vectorCost = 0;
    float level = 0.0f;
};

class CostedPatchModel : public EngineTestKit::TestProgramPatchVoiceModel
{
public:
    std::unique_ptr<Orvane::ProgramPatchBase> CreateProgramPatch(Orvane::Program* program) const override
    {
        auto patch = std::make_unique<CostedPatch>(this, program);
        patch->ConstructorCommon();
        return patch;
    }
};

/** Track data that counts the allocator's last-voice notices (and then behaves as the real one). */
class CountingTrackData : public Orvane::SoundingInstrumentTrackData
{
public:
    using SoundingInstrumentTrackData::SoundingInstrumentTrackData;
    void NotifyLastVoiceFreed() override
    {
        ++numLastVoiceFreed;
        SoundingInstrumentTrackData::NotifyLastVoiceFreed();
    }
    int numLastVoiceFreed = 0;
};

/** One program with one costed patch (patch index 0) and its sounding track data. */
struct Timbre
{
    Timbre(Orvane::Context& context, const CostedPatchModel& model)
        : program(&context), trackData(&context, nullptr, &program, 0)
    {
        program.SetSoundingInstrumentTrackData(&trackData);
        allocator().SetNumPatchRecords(1);
        patch = static_cast<CostedPatch*>(program.AddPatch(model));
        patch->SetPatchIndex(0);
    }
    Orvane::TimbreVoiceAllocator& allocator() { return trackData.GetVoiceAllocator(); }

    Orvane::Program program;
    CountingTrackData trackData;
    CostedPatch* patch = nullptr;
};

/** A context with an engine (so SystemCost counts), its own voice pool (96 voices) and timbres made on demand. */
struct PoolWorld
{
    PoolWorld() { context.CreateEngine(); }

    Orvane::VoicePool& pool() { return context.GetEngineVoicePool(); }
    Orvane::SystemCost& cost() { return context.GetEngine()->GetSystemCost(); }

    Timbre& AddTimbre(bool stealingPriority = false)
    {
        timbres.push_back(std::make_unique<Timbre>(context, model));
        timbres.back()->program.SetStealingPriority(stealingPriority);
        return *timbres.back();
    }

    /** A cluster on note with numVoices voices of the timbre's patch handed out (state 2), each of that cost. */
    Orvane::VoiceCluster* Allocate(Timbre& timbre, int note, int numVoices = 1, int cost = 0, int fixedCost = 0)
    {
        Orvane::VoiceCluster* cluster = pool().AllocateCluster(&timbre.allocator(), note, 1, false, true);
        Orvane::VoicePool::VoiceRequest request;
        request.patch = timbre.patch;
        request.cost = cost;
        request.fixedCost = fixedCost;
        for(int i = 0; i < numVoices && cluster != nullptr; ++i)
            pool().AllocateVoice(cluster, request);
        return cluster;
    }
    /** As Allocate, then triggered: its voices sound and it is KeyDown. */
    Orvane::VoiceCluster* Start(Timbre& timbre, int note, int numVoices = 1, int cost = 0, int fixedCost = 0)
    {
        Orvane::VoiceCluster* cluster = Allocate(timbre, note, numVoices, cost, fixedCost);
        pool().TriggerCluster(cluster, 0, note, note, 100);
        return cluster;
    }
    static Orvane::Voice* FirstVoice(Orvane::VoiceCluster* cluster) { return cluster->mVoices.GetFirst()->element; }

    /** The pool's stolen clusters in the order they were stolen. */
    std::vector<Orvane::VoiceCluster*> StolenClusters()
    {
        std::vector<Orvane::VoiceCluster*> stolen;
        for(auto* link = pool().GetClusters(Orvane::VoicePool::Usage::Stolen).GetFirst(); link != nullptr;
            link = link->next)
            stolen.push_back(link->element);
        return stolen;
    }

    Orvane::Context context;
    CostedPatchModel model;
    std::vector<std::unique_ptr<Timbre>> timbres;
};
} // namespace PoolTest
