// The voice pool's stealing and freeing, next to an anchor measured in the same run: std::sort of 128 floats, about
// what sorting one bucket's candidates costs. "Steal" takes 256 sounding clusters (128 per bucket, spread over the
// holding states, ages and flags so that every pass A to D has candidates) with one demand that is never met;
// "FreeInternal" frees the oldest of 256 pending voices, so the whole ring moves. "ns_per_call" is wall time per call,
// "tick_share_%" its share of one 1,333 µs sub-rate tick, "allocs_per_call" heap allocations per call (the sub-rate
// path must make none). In the same row each has its same-work anchor: a plain free-list pop/push of the same counts
// (the voices stolen per Steal, the 64 voices freed per FreeInternal iteration), "anchor_ns_per_call" beside
// "ns_per_call", "x_anchor" their ratio.
#include "../CountingAllocations.h"
#include "Engine/Engine.h"
#include "MIDI/MidiMessage.h"
#include "Object/Context.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Voice/Program.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/TimbreVoiceAllocator.h"
#include "Voice/Voice.h"
#include "Voice/VoiceCluster.h"
#include "Voice/VoicePool.h"
#include "Voice/VoiceStealingContext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using BenchmarkSupport::sAllocations;
using namespace Orvane;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr double kSubRateTickNanoseconds = 64.0 / 48000.0 * 1e9;
constexpr int kNumVectors = 64; // 256 voices and clusters
constexpr int kClustersPerBucket = 128;

// A patch whose voice hooks do nothing.
class QuietPatch : public ProgramPatchBase
{
public:
    QuietPatch(const VoiceModelBase* model, Program* program) : ProgramPatchBase(model, program, false) {}
    float GetCurrentTotalPatchLevel(const Voice*) const override { return 0.7f; }
    bool IsVoiceReleaseComplete(const Voice*, ReleaseCompletionIntent) const override { return true; }
    void DoTriggerVoice(Voice*) override {}
    void DoAppendRequiredVoiceInfo(const MidiMessage&, PatchVoiceRequirements&) override {}
    void DoReleaseVoice(Voice*) override {}
    void DoQuickReleaseVoice(Voice*) override {}
    void DoStealVoice(Voice*) override {}
    void DoProcessVoiceListSubRate(LinkedList<SoundingVoiceVector>&) override {}
};

class QuietModel : public VoiceModelBase
{
public:
    QuietModel() : VoiceModelBase(12) {}
    int GetVoiceModelType() const override { return GetType(); }
    const char* GetVoiceModelName() const override { return "Quiet"; }
    const char* GetVoiceModelTag() const override { return "QT"; }
    VoiceObjectSizes GetVoiceObjectSizes() const override { return {}; }
    std::unique_ptr<ProgramPatchBase> CreateProgramPatch(Program* program) const override
    {
        auto patch = std::make_unique<QuietPatch>(this, program);
        patch->ConstructorCommon();
        return patch;
    }
    int32_t GetPatchCost() const override { return 0; }
    void* CreateVoiceSubRateParams(void*) const override { return nullptr; }
    void* CreateVoiceAudioRateParams(void*) const override { return nullptr; }
    int32_t GetVoiceVectorCost() const override { return 40; }
    void* CreateVoiceDsp(void*) const override { return nullptr; }
};

// Two timbres (stealing priority off and on) over a pool of 256 voices.
struct PoolBench
{
    PoolBench()
    {
        context.CreateEngine();
        for(size_t t = 0; t < 2; ++t)
        {
            programs[t] = std::make_unique<Program>(&context);
            programs[t]->SetStealingPriority(t == 1);
            trackData[t] = std::make_unique<SoundingInstrumentTrackData>(&context, nullptr, programs[t].get(), 0);
            programs[t]->SetSoundingInstrumentTrackData(trackData[t].get());
            trackData[t]->GetVoiceAllocator().SetNumPatchRecords(1);
            patches[t] = programs[t]->AddPatch(model);
            patches[t]->SetPatchIndex(0);
        }
        context.SetVoicePool(&pool);
    }
    ~PoolBench() { context.SetVoicePool(nullptr); }

    // 128 clusters of each timbre, one voice each; sounding ones with recent peaks, in every holding state.
    void Fill(bool sounding)
    {
        std::mt19937 random(7);
        context.SetCurrentSubrateTick(100000);
        for(size_t t = 0; t < 2; ++t)
        {
            TimbreVoiceAllocator& allocator = trackData[t]->GetVoiceAllocator();
            for(int i = 0; i < kClustersPerBucket; ++i)
            {
                const int note = 24 + int(random() % 72);
                VoiceCluster* cluster = pool.AllocateCluster(&allocator, note, 1, i % 17 == 0, true);
                VoicePool::VoiceRequest request;
                request.patch = patches[t];
                request.cost = 10;
                Voice* voice = pool.AllocateVoice(cluster, request);
                if(!sounding)
                    continue;
                pool.TriggerCluster(cluster, 0, note, note, 100);
                allocator.SetHoldingState(cluster, ClusterHoldingState(i % 6));
                cluster->mIsAgeProtected = i % 3 == 0;
                cluster->mStartTick = int32_t(100000 - random() % 3000);
                for(auto& block : voice->GetDynamicVoiceDsp()->mRecentPeaks)
                    block[size_t(voice->GetLane())] = float(random() % 1000) / 1000.0f;
            }
        }
    }
    void FreeAll()
    {
        for(int i = 0; i < pool.GetNumVoices(); ++i)
            pool.Free(&pool.GetVoice(i), false);
    }

    Context context;
    QuietModel model;
    VoicePool pool{&context, kNumVectors};
    std::array<std::unique_ptr<Program>, 2> programs;
    std::array<std::unique_ptr<SoundingInstrumentTrackData>, 2> trackData;
    std::array<ProgramPatchBase*, 2> patches{};
};

void Report(benchmark::State& state, double seconds, double calls, uint64_t allocations)
{
    const double nanoseconds = seconds * 1e9 / calls;
    state.counters["ns_per_call"] = nanoseconds;
    state.counters["tick_share_%"] = nanoseconds / kSubRateTickNanoseconds * 100.0;
    state.counters["allocs_per_call"] = static_cast<double>(allocations) / calls;
}

// The anchor: nodes popped from one singly linked list and pushed onto another, as a voice goes from the pending
// ring or a cluster to the free list.
class FreeListAnchor
{
public:
    // Seconds for `rounds` rounds of `moves` pop/push each (the lists refilled between rounds, untimed).
    double Seconds(int64_t rounds, int moves)
    {
        double seconds = 0.0;
        for(int64_t round = 0; round < rounds; ++round)
        {
            Refill();
            const auto start = Clock::now();
            for(int i = 0; i < moves && taken != nullptr; ++i)
            {
                Node* node = taken;
                taken = node->next;
                node->next = free;
                free = node;
            }
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
            benchmark::DoNotOptimize(free);
        }
        return seconds;
    }

private:
    struct Node
    {
        Node* next;
        int payload;
    };
    void Refill()
    {
        taken = nullptr;
        free = nullptr;
        for(auto& node : nodes)
        {
            node.next = taken;
            taken = &node;
        }
    }

    std::array<Node, kNumVectors * 4> nodes{};
    Node* taken = nullptr;
    Node* free = nullptr;
};

void ReportAnchor(benchmark::State& state, double anchorSeconds, double calls)
{
    const double anchor = anchorSeconds * 1e9 / calls;
    state.counters["anchor_ns_per_call"] = anchor;
    state.counters["x_anchor"] = state.counters["ns_per_call"] / anchor;
}

void BM_AnchorSort128Floats(benchmark::State& state)
{
    std::mt19937 random(3);
    std::array<float, 128> source{};
    for(float& value : source)
        value = float(random() % 100000) / 1000.0f;
    std::array<float, 128> values{};
    double seconds = 0.0;
    uint64_t allocations = 0;
    for(auto _ : state)
    {
        values = source;
        const uint64_t before = sAllocations.load();
        const auto start = Clock::now();
        std::sort(values.begin(), values.end());
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        allocations += sAllocations.load() - before;
        benchmark::DoNotOptimize(values.data());
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    Report(state, seconds, double(state.iterations()), allocations);
}

void BM_StealThroughPassesAToD(benchmark::State& state)
{
    PoolBench bench;
    double seconds = 0.0;
    uint64_t allocations = 0;
    int64_t stolen = 0;
    for(auto _ : state)
    {
        bench.Fill(true);
        VoiceStealingContext request(nullptr, nullptr, MidiMessage{0x90, 60, 64});
        request.mCostToSteal = 1 << 30;
        const uint64_t before = sAllocations.load();
        const auto start = Clock::now();
        bench.pool.Steal(request);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        allocations += sAllocations.load() - before;
        stolen += request.mNumVoicesStolen;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        bench.FreeAll();
    }
    Report(state, seconds, double(state.iterations()), allocations);
    state.counters["voices_stolen"] = double(stolen) / double(state.iterations());
    FreeListAnchor anchor;
    ReportAnchor(state,
                 anchor.Seconds(state.iterations(), int(std::lround(double(stolen) / double(state.iterations())))),
                 double(state.iterations()));
}

void BM_FreeInternalWithAFullPendingRing(benchmark::State& state)
{
    constexpr int kCallsPerIteration = 64;
    PoolBench bench;
    bench.Fill(false);
    VoicePool::VoiceRequest request;
    request.cost = 10;
    std::array<VoiceCluster*, kCallsPerIteration> clusters{};
    std::array<ProgramPatchBase*, kCallsPerIteration> patches{};
    double seconds = 0.0;
    uint64_t allocations = 0;
    for(auto _ : state)
    {
        for(int i = 0; i < kCallsPerIteration; ++i)
        {
            Voice* voice = bench.pool.GetPendingVoice(i);
            clusters[size_t(i)] = voice->mCluster;
            patches[size_t(i)] = voice->GetProgramPatch();
        }
        const uint64_t before = sAllocations.load();
        const auto start = Clock::now();
        for(int i = 0; i < kCallsPerIteration; ++i)
            bench.pool.FreeInternal(bench.pool.GetPendingVoice(0), false);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        allocations += sAllocations.load() - before;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        // The ring fills again: the same clusters take voices back.
        for(int i = 0; i < kCallsPerIteration; ++i)
        {
            request.patch = patches[size_t(i)];
            bench.pool.AllocateVoice(clusters[size_t(i)], request);
        }
        if(bench.pool.GetNumPendingVoices() != bench.pool.GetNumVoices())
        {
            state.SkipWithError("the pending ring did not fill again");
            break;
        }
    }
    Report(state, seconds, double(state.iterations()) * kCallsPerIteration, allocations);
    FreeListAnchor anchor;
    ReportAnchor(state, anchor.Seconds(state.iterations(), kCallsPerIteration),
                 double(state.iterations()) * kCallsPerIteration);
}
} // namespace

BENCHMARK(BM_AnchorSort128Floats)->UseManualTime();
BENCHMARK(BM_StealThroughPassesAToD)->UseManualTime();
BENCHMARK(BM_FreeInternalWithAFullPendingRing)->UseManualTime();
BENCHMARK_MAIN();
