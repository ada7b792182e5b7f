// One tick of a modulation processor with five processes (gate, scale, shape, smooth, quantize) for one voice
// vector, next to a scalar loop with std::exp2 that computes the same chain lane by lane: the anchor.
// "ns_per_vector" is wall time per voice vector (four voices), "allocs_per_call" heap allocations per call.
#include "../CountingAllocations.h"
#include "Object/Context.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSourceData.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

using BenchmarkSupport::sAllocations;

using namespace Orvane;
using Clock = std::chrono::steady_clock;

namespace
{
// Keeps the voice data constant and offers no modulation state, so that the chain's input changes
// through InputSource alone.
class ProcessorBenchmarkSourceData : public ModulationSourceData
{
public:
    const ModulationChannelValues& GetChannelValues() const override { return channel; }
    IntVectorBase GetNoteNumbers() const override { return IntVectorBase(48, 60, 64, 67); }
    IntVectorBase GetVelocities() const override { return IntVectorBase(20, 64, 100, 127); }
    IntVectorBase GetReleaseVelocities() const override { return IntVectorBase(64); }
    FloatVectorBase GetPolyAftertouch() const override { return FloatVectorBase(0.0f); }
    const ModulationState* GetModulationState() const override { return nullptr; }
    int GetNumProgramVoices() const override { return 4; }
    bool HasPerformance() const override { return false; }
    int GetPerformanceHeldNoteCount() const override { return 0; }
    int GetPerformanceNumSoundingVoices() const override { return 0; }
    float GetPerformanceTempo() const override { return 120.0f; }
    const Engine* GetEngine() const override { return nullptr; }

    ModulationChannelValues channel;
};

// The input of the chain: a new set of four lane values for each tick.
struct ChainInputs
{
    std::vector<std::array<float, 4>> lanes;
    size_t next = 0;
};

// Built on the first call and shared by both benchmarks, so that the processor and the scalar
// chain work through the same sets in the same order.
ChainInputs& Inputs()
{
    static ChainInputs inputs = []
    {
        ChainInputs made;
        for(int i = 0; i < 1024; ++i)
        {
            // s takes 201 different values from -1 to 1 before it repeats. For i = 1 it is (37 -
            // 100) / 100 = -0.63, and the lanes are -0.63, 0.63, -0.315 and 0.7225, which puts
            // lanes on both sides of the gate's threshold within one tick.
            const float s = static_cast<float>((i * 37) % 201 - 100) / 100.0f;
            made.lanes.push_back({s, -s, s * 0.5f, 0.25f - s * 0.75f});
        }
        return made;
    }();
    return inputs;
}

class InputSource : public ModulationSource
{
public:
    InputSource() : ModulationSource("Benchmark Input") {}
    // Ignores the voice data and the output index and returns the set that current selects. The
    // benchmark sets current before each tick; it has to stay below the number of sets, as the
    // access is not bounds-checked.
    FloatVectorBase GetValueVector(const ModulationSourceData*, int) const override
    {
        return FloatVectorBase::Load(Inputs().lanes[current].data());
    }
    size_t current = 0;
};

class ProcessorBenchmarkContext : public ModulationContext
{
public:
    static constexpr ContextDescription kDescription{"Benchmark Source", "Benchmark Target"};
    static constexpr ModulationSourceId kInputId = 400;

    explicit ProcessorBenchmarkContext(Context* context) : ModulationContext(context, nullptr, &kDescription) {}
    Object* GetModulationContextOwnerObject() override { return nullptr; }
    // Resolves the one id that the benchmark writes into the processor's source selector; other
    // ids yield null. The pointer leads into this context, which is why the context is declared
    // before the patch and the processor.
    ModulationSource* GetModulationSourceInContext(ModulationSourceId id) override
    {
        return id == kInputId ? &input : nullptr;
    }

    InputSource input;
};

class ProcessorBenchmarkPatch : public ServerObject
{
public:
    ProcessorBenchmarkPatch(Context* engineContext, ModulationContext* patchContext)
        : ServerObject(""), context(engineContext), modulationContext(patchContext)
    {
    }
    ~ProcessorBenchmarkPatch() override
    {
        // Done in this destructor, while the object still answers with its own two contexts, and
        // skipped when there are no children.
        if(const int count = GetNumChildObjects(); count > 0)
            RemoveChildObject(0, count, false);
    }
    Context* GetContext() const override { return context; }
    ModulationContext* GetModulationContext() const override { return modulationContext; }

private:
    Context* context;
    ModulationContext* modulationContext;
};

// Times `calls` runs of `call(i)` per iteration; reports nanoseconds and allocations per call.
template <typename Call>
void TimeCalls(benchmark::State& state, size_t calls, Call&& call)
{
    // Both totals run over all iterations and are divided by the number of calls only at the end,
    // so that each call has equal weight.
    uint64_t allocations = 0;
    double seconds = 0.0;
    for(auto _ : state)
    {
        const uint64_t before = sAllocations.load();
        const auto start = Clock::now();
        for(size_t i = 0; i < calls; ++i)
            call(i);
        const double iterationSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(iterationSeconds);
        seconds += iterationSeconds;
        allocations += sAllocations.load() - before;
    }
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(calls);
    state.counters["ns_per_vector"] = seconds * 1e9 / total;
    state.counters["allocs_per_call"] = static_cast<double>(allocations) / total;
}

// The chain's settings, shared by the processor and the anchor.
constexpr int kGateThreshold = -2000; // hundredths of a percent
// Settings of this kind are divided by 10000 in the anchor: 8000 is a factor of 0.8, and a shape
// of 5000 is 0.5.
constexpr int kScaleMain = 8000;      // hundredths of a percent
constexpr int kShape = 5000;          // hundredths of a percent, symmetric
constexpr int kSmoothAttack = 30;     // ticks
constexpr int kSmoothDecay = 120;     // ticks
constexpr int kQuantizeSteps = 8;

// The name has to be that of an existing child, because the result of the lookup is used without a
// check.
void Set(Object& object, const char* name, int value)
{
    object.GetMutableChildObject(name)->SetValue(ParameterValue::Int32(value), Object::Internal);
}

void BM_ProcessorFiveProcesses(benchmark::State& state)
{
    Context context;
    ProcessorBenchmarkContext modulationContext(&context);
    ProcessorBenchmarkPatch patch(&context, &modulationContext);
    ModulationProcessor processor(&patch, 1);
    // AddChildObjects takes an array of pointers, so a single processor is passed as the address
    // of this one pointer with a count of 1.
    Object* child = &processor;
    patch.AddChildObjects(&child, 1, -1);
    processor.GetSourceSelector().SetValue(ParameterValue::Int32(ProcessorBenchmarkContext::kInputId),
                                           Object::Internal);
    ModulationProcessGroup& group = processor.GetProcessors();
    group.CreateChildObjectsAt(-1, 5, Object::Internal);
    const ModulationProcessType types[] = {ModulationProcessType::Gate, ModulationProcessType::Scale,
                                           ModulationProcessType::Shape, ModulationProcessType::Smooth,
                                           ModulationProcessType::Quantize};
    // The types are set first, because the settings below are looked up by name in each process's
    // dynamic object, and the names differ from process to process. The indices 0 to 4 below
    // follow the order of this array.
    for(int i = 0; i < 5; ++i)
        Set(*group.GetChild(i), "Type", static_cast<int>(types[i]));
    // Gate: the input above the threshold, 0 below; the control is the input.
    Set(*group.GetChild(0)->GetDynamicObject(), "Control Source Mode", 1);
    Set(*group.GetChild(0)->GetDynamicObject(), "Threshold", kGateThreshold);
    Set(*group.GetChild(0)->GetDynamicObject(), "Above Threshold Mode", 2);
    Set(*group.GetChild(1)->GetDynamicObject(), "Main Input Amount", kScaleMain);
    Set(*group.GetChild(2)->GetDynamicObject(), "Shape", kShape);
    Set(*group.GetChild(3)->GetDynamicObject(), "Attack", kSmoothAttack);
    Set(*group.GetChild(3)->GetDynamicObject(), "Decay", kSmoothDecay);
    Set(*group.GetChild(4)->GetDynamicObject(), "Steps", kQuantizeSteps);

    // The parameters are created from this aligned stack buffer, so it has to stay in scope for as
    // long as params is in use.
    alignas(16) unsigned char memory[DynamicCommonModulator::kSubRateParamsBufferSize];
    ModulatorBaseSubRateParams* params = processor.CreateModulatorSubRateParams(memory);
    ProcessorBenchmarkSourceData data;
    // Each of the four lanes is started once before the first tick, and the ticks then pass on the
    // active mask held in params.
    for(int lane = 0; lane < 4; ++lane)
        processor.DoStartProcessing(&data, params, lane);
    ChainInputs& inputs = Inputs();
    TimeCalls(state, inputs.lanes.size(),
              [&](size_t i)
              {
                  // Selects the input set before the tick that reads it. The same params serve all
                  // calls, so the smoothing carries on from tick to tick.
                  modulationContext.input.current = i;
                  processor.ProcessSubRate(&data, params, params->activeMask);
                  benchmark::DoNotOptimize(params->outputs[0].value);
              });
}

// The same chain lane by lane in plain scalar code, the smoother's coefficients with std::exp2.
void BM_ProcessorChainScalarExp2(benchmark::State& state)
{
    ChainInputs& inputs = Inputs();
    // Lives outside the timed call, so that each lane's smoother continues from set to set and on
    // into the next iteration, as the processor's does.
    std::array<double, 4> previous{};
    for(int lane = 0; lane < 4; ++lane)
        previous[static_cast<size_t>(lane)] = 0.0;
    TimeCalls(state, inputs.lanes.size(),
              [&](size_t i)
              {
                  // The share of the remaining distance covered in one tick, about 0.101 for 30
                  // ticks and 0.026 for 120. Both are worked out anew in each call, so their
                  // std::exp2 is part of the anchor's time.
                  const float rising = 1.0f - std::exp2(-4.6051702f / static_cast<float>(kSmoothAttack));
                  const float falling = 1.0f - std::exp2(-4.6051702f / static_cast<float>(kSmoothDecay));
                  const float threshold = static_cast<float>(kGateThreshold) / 10000.0f;
                  const float main = static_cast<float>(kScaleMain) / 10000.0f;
                  const float s = static_cast<float>(kShape) / 10000.0f;
                  float out[4];
                  for(int lane = 0; lane < 4; ++lane)
                  {
                      float x = inputs.lanes[i][static_cast<size_t>(lane)];
                      // The threshold is -0.2 and itself passes: -0.1 goes through, -0.63 becomes
                      // 0.
                      x = threshold <= x ? x : 0.0f;
                      x *= main;
                      // Bends the curve but keeps 0, 1 and -1 in place. An input of 0.63 is 0.504
                      // after scaling and becomes 1.5 * 0.504 - 0.5 * 0.254 = 0.629.
                      x = (1.0f + s) * x - s * x * std::fabs(x);
                      double& y = previous[static_cast<size_t>(lane)];
                      // Moves towards x at the attack rate when y is at or below it, otherwise at
                      // the decay rate. y refers to the stored value, so this also saves the state
                      // for the next tick.
                      y += (x - y) * (y <= x ? rising : falling);
                      const float smoothed = static_cast<float>(y);
                      // The cast cuts towards zero, so values within 1/9 of zero give step 0. 0.63
                      // * 9 = 5.67 gives step 5, which comes out as 5 / 8 = 0.625. A full 1.0
                      // would give step 9, which the clamp brings back to 8 and so to 1.0.
                      const int k = std::clamp(static_cast<int>(smoothed * (kQuantizeSteps + 1)), -kQuantizeSteps,
                                               kQuantizeSteps);
                      out[lane] = static_cast<float>(k) / static_cast<float>(kQuantizeSteps);
                  }
                  benchmark::DoNotOptimize(out);
              });
}
} // namespace

// The two rows report no ratio; their ns_per_vector values are comparable because both run one
// call per input set.
BENCHMARK(BM_ProcessorFiveProcesses)->UseManualTime();
BENCHMARK(BM_ProcessorChainScalarExp2)->UseManualTime();
BENCHMARK_MAIN();
