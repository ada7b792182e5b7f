// The modulation sum of a parameter with 31 routings for one voice vector, with its anchor in the same row: a plain
// loop of the same multiply-adds (intensity, intensity source, factor and source value of each routing, gathered
// once from the same routings) over four lanes. The four-lane linear gain of a minus-infinity gain next to a scalar
// loop with std::exp2 over the same inputs. "ns_per_vector" is wall time per voice vector (four voices),
// "anchor_ns_per_vector" the anchor's, "x_anchor" their ratio, "allocs_per_call" heap allocations per call.
#include "../CountingAllocations.h"
#include "BenchmarkPatch.h"
#include "Object/Context.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Modulation/Modulation.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

using BenchmarkSupport::BenchmarkModulationContext;
using BenchmarkSupport::BenchmarkPatch;
using BenchmarkSupport::sAllocations;

using namespace Orvane;
using Clock = std::chrono::steady_clock;

namespace
{
// Hands out the same voice data on every call, so that the timed sum has one fixed result. That
// lets the anchor read the source values once and still be compared with the summed results at the
// end.
class BenchmarkSourceData : public ModulationSourceData
{
public:
    BenchmarkSourceData()
    {
        // Controller n holds the value n, for example 11 for controller 11, so that reading the
        // wrong controller changes the sum.
        for(int controller = 0; controller < 128; ++controller)
        {
            channel.controllerReceived[static_cast<size_t>(controller)] = true;
            channel.controllerValues[static_cast<size_t>(controller)] = static_cast<uint8_t>(controller);
        }
        channel.highResolutionValues = {10.5f, 70.25f, 100.0f};
        // The four lanes differ here as in the notes and velocities, so that a mix-up of lanes
        // shows in the lane-by-lane check.
        state.randomValues[0] = FloatVectorBase(0.1f, 0.2f, 0.3f, 0.4f);
    }
    const ModulationChannelValues& GetChannelValues() const override { return channel; }
    IntVectorBase GetNoteNumbers() const override { return IntVectorBase(48, 60, 64, 67); }
    IntVectorBase GetVelocities() const override { return IntVectorBase(20, 64, 100, 127); }
    IntVectorBase GetReleaseVelocities() const override { return IntVectorBase(64); }
    FloatVectorBase GetPolyAftertouch() const override { return FloatVectorBase(0.0f, 30.0f, 60.0f, 90.0f); }
    // Points into this object, which therefore has to outlive the calls that use it.
    const ModulationState* GetModulationState() const override { return &state; }
    int GetNumProgramVoices() const override { return 4; }
    bool HasPerformance() const override { return false; }
    int GetPerformanceHeldNoteCount() const override { return 0; }
    int GetPerformanceNumSoundingVoices() const override { return 0; }
    float GetPerformanceTempo() const override { return 120.0f; }
    const Engine* GetEngine() const override { return nullptr; }

    ModulationChannelValues channel;
    ModulationState state;
};

// The value of a selector's source, looked up as a routing does.
struct SourceLookup : ModulationBase
{
    using ModulationBase::FindSource;
};

// Id 0 means that no source is selected and skips the lookup. An id that finds no source ends in
// the same default-constructed vector, so callers need no null check. The id also carries the
// output index, which picks one value of a source with several.
FloatVectorBase SourceValue(const ModulationSourceSelector& selector, const ModulationSourceData* data)
{
    const ModulationSourceId id = selector.GetSourceId();
    const ModulationSource* source = id != 0 ? SourceLookup::FindSource(selector, id) : nullptr;
    return source != nullptr ? source->GetValueVector(data, GetModulationSourceOutputIndex(id)) : FloatVectorBase();
}

// Times `calls` runs of `call(i)` per iteration; reports nanoseconds and allocations per call.
template <typename Call>
void TimeCalls(benchmark::State& state, size_t calls, Call&& call)
{
    uint64_t allocations = 0;
    double seconds = 0.0;
    for(auto _ : state)
    {
        // The allocation counter is read before the clock starts and again after it has stopped,
        // so that neither read is part of the measured time.
        const uint64_t before = sAllocations.load();
        const auto start = Clock::now();
        for(size_t i = 0; i < calls; ++i)
            call(i);
        const double iterationSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(iterationSeconds);
        seconds += iterationSeconds;
        allocations += sAllocations.load() - before;
    }
    // Both counters are averages over all iterations: 10 iterations of 1000 calls that take 0.002
    // s together give 0.002 * 1e9 / 10000 = 200 ns per call.
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(calls);
    state.counters["ns_per_vector"] = seconds * 1e9 / total;
    state.counters["allocs_per_call"] = static_cast<double>(allocations) / total;
}

void BM_ModulationSum31Routings(benchmark::State& state)
{
    // Static, because the library may enter this function several times while it looks for an
    // iteration count; the descriptor is built once and outlives every parameter that is
    // registered with it.
    static BasicParameterDescriptor descriptor("Benchmark Level", -1000, 1000, nullptr, ParameterDescriptor::NumericInt,
                                               nullptr, true, false);
    Context context;
    BenchmarkModulationContext modulationContext(&context);
    BenchmarkPatch patch(&context, &modulationContext);
    IntParameter level;
    patch.RegisterParameter(level, "Level", &descriptor, ParameterValue::Int32(100), ServerObject::Enabled);
    level.CreateChildObjectsAt(-1, ParameterBase::kMaxNumModulations, Object::Internal);
    // Controllers, velocity, note number, aftertouch and random values; every third with an intensity source.
    const int sources[] = {5, 6, 11, 15, 68, 125, 139, 243, 245, 252, 253, 254, 255, 310, 312, 309};
    // The casts to a reference throw std::bad_cast if a child is not a Modulation, so a wrong
    // child cannot be timed unnoticed.
    for(int i = 0; i < level.GetNumChildObjects(); ++i)
    {
        auto& routing = dynamic_cast<Modulation&>(*level.GetMutableChildObject(i));
        // The list has 16 entries, which the modulus has to match. With 31 routings, routings 16
        // to 30 use the first 15 entries a second time.
        routing.GetSourceSelector().SetValue(ParameterValue::Int32(sources[i % 16]), Object::Internal);
        // Each routing gets its own intensity, from 50 for the first to 350 for routing 30, so
        // that a routing left out or taken twice alters the sum.
        routing.GetIntensity().SetValue(ParameterValue::Int32(50 + 10 * i), Object::Internal);
        // Routings 0, 3, 6 and so on up to 30, 11 of the 31, have a second source to look up and
        // multiply by.
        if(i % 3 == 0)
            routing.GetIntensityModSourceSelector().SetValue(ParameterValue::Int32(253), Object::Internal);
    }
    BenchmarkSourceData data;
    FloatVectorBase sink;
    // The results are added up in sink, which keeps the calls from being dropped as unused and
    // leaves a total for the comparison with the anchor. Setup and source data are finished before
    // this point and are not timed.
    TimeCalls(state, 1000,
              [&](size_t)
              {
                  sink += level.GetModulationsSumNormalized(&data);
                  benchmark::DoNotOptimize(sink);
              });

    // The anchor's inputs, per routing and lane, read once through the routings themselves.
    constexpr int kRoutings = ParameterBase::kMaxNumModulations;
    // Filled before the anchor's clock starts, so that the anchor pays for the arithmetic alone
    // and not for finding sources.
    float intensity[kRoutings][4], intensitySource[kRoutings][4], source[kRoutings][4];
    for(int i = 0; i < kRoutings; ++i)
    {
        const auto& routing = dynamic_cast<const Modulation&>(*level.GetMutableChildObject(i));
        const FloatVectorBase values = SourceValue(routing.GetSourceSelector(), &data);
        // Without an intensity source the second factor is 1 in each lane, which leaves the
        // product as it is and lets the anchor run the same multiplications for all routings.
        const bool modulated = routing.GetIntensityModSourceSelector().GetSourceId() != 0;
        const FloatVectorBase intensityValues =
            modulated ? SourceValue(routing.GetIntensityModSourceSelector(), &data) : FloatVectorBase(1.0f);
        for(int lane = 0; lane < 4; ++lane)
        {
            intensity[i][lane] = routing.GetNormalizedIntensity();
            intensitySource[i][lane] = intensityValues[lane];
            source[i][lane] = values[lane];
        }
    }
    float plain[4] = {};
    // The 1000 repeats the call count given to TimeCalls. The two have to change together, because
    // the check below divides both totals by this one number.
    const double calls = static_cast<double>(state.iterations()) * 1000.0;
    const auto start = Clock::now();
    for(int64_t call = 0; call < static_cast<int64_t>(calls); ++call)
    {
        float sum[4] = {};
        // The 1.0f holds the place of the routing's factor in the chain of multiplications and
        // does not change the product.
        for(int i = 0; i < kRoutings; ++i)
            for(int lane = 0; lane < 4; ++lane)
                sum[lane] += intensity[i][lane] * intensitySource[i][lane] * 1.0f * source[i][lane];
        for(int lane = 0; lane < 4; ++lane)
            plain[lane] += sum[lane];
        benchmark::DoNotOptimize(plain);
    }
    // Timed with its own clock after the benchmark loop has ended, so it does not enter the
    // reported iteration time. The unit is the same as that of ns_per_vector, which TimeCalls has
    // already stored; a ratio of 2 means twice the anchor's time.
    const double anchor = std::chrono::duration<double>(Clock::now() - start).count() * 1e9 / calls;
    state.counters["anchor_ns_per_vector"] = anchor;
    state.counters["x_anchor"] = state.counters["ns_per_vector"] / anchor;
    // Compares the mean per call in each lane. The tolerance is relative for means above 1 and
    // absolute below: a mean of 2.5 may differ by 0.0025, a mean of 0.2 by 0.001. A larger
    // difference marks the run as failed, since the ratio would then compare different work.
    for(int lane = 0; lane < 4; ++lane)
        if(std::abs(plain[lane] / static_cast<float>(calls) - sink[lane] / static_cast<float>(calls)) >
           1e-3f * std::max(1.0f, std::abs(sink[lane] / static_cast<float>(calls))))
            state.SkipWithError("the anchor does not add up to the same sum");
}

// The gain inputs: values in tenths of a dB and the four lanes' normalised modulation sums.
struct GainInputs
{
    // Entry i of values belongs to entry i of sums, so both have to stay the same length.
    std::vector<int32_t> values;
    std::vector<FloatVectorBase> sums;
};

// Built once, on the first call, and shared by the two gain benchmarks, which fetch it before
// their timing starts.
const GainInputs& Inputs()
{
    static const GainInputs inputs = []
    {
        GainInputs made;
        for(int i = 0; i < 1024; ++i)
        {
            // As 851 is 23 * 37, the values climb from -850 to -36 in steps of 37 and start over
            // every 23 entries. Each round thus meets the bottom value -850 once, which takes the
            // special branch of the scalar form.
            made.values.push_back(-850 + (i * 37) % 851);
            // s runs from -0.25 to 0.25. For i = 0 it is -0.25 and the lanes are -0.25, 0.25,
            // -0.125 and 0.5, so one vector mixes rising and falling modulation.
            const float s = static_cast<float>((i * 13) % 201 - 100) / 400.0f;
            made.sums.emplace_back(s, -s, s * 0.5f, 0.25f - s);
        }
        return made;
    }();
    return inputs;
}

void BM_LinearGainFourLanes(benchmark::State& state)
{
    const MinusInfinityGainDecibelParameterDescriptor& volume = VolumeParameterDescriptor::Instance;
    const GainInputs& inputs = Inputs();
    TimeCalls(state, inputs.values.size(),
              [&](size_t i)
              {
                  FloatVectorBase gain = volume.GetLevelWithModulations(inputs.values[i], inputs.sums[i]);
                  benchmark::DoNotOptimize(gain);
              });
}

// The same rule lane by lane with std::exp2: the anchor of the four-lane form.
void BM_LinearGainScalarExp2(benchmark::State& state)
{
    const MinusInfinityGainDecibelParameterDescriptor& volume = VolumeParameterDescriptor::Instance;
    // Span and limits are read from the descriptor once, outside the timed calls, so the scalar
    // loop pays for no descriptor access.
    const float span = static_cast<float>(volume.GetModulationIntensity()->GetMagnitude());
    const float low = static_cast<float>(volume.GetMinValue());
    const float high = static_cast<float>(volume.GetMaxValue());
    const GainInputs& inputs = Inputs();
    TimeCalls(state, inputs.values.size(),
              [&](size_t i)
              {
                  float lanes[4];
                  const int32_t value = inputs.values[i];
                  for(int lane = 0; lane < 4; ++lane)
                  {
                      const float modulation = inputs.sums[i][lane] * span;
                      // A value at or below -850 that is modulated upwards starts from -1000
                      // instead. With a modulation of 100 it reaches -900, which still gives
                      // silence; with 200 it reaches -800, if the limits allow that, and becomes
                      // audible.
                      const float startValue =
                          (value <= -850 && modulation > 0.0f) ? -1000.0f : static_cast<float>(value);
                      const float x = std::clamp(startValue + modulation, low, high);
                      // At -850 or below the gain is exactly 0 and not a tiny positive number.
                      // Above that, the constants turn tenths of a dB into a power of two: x = 0
                      // gives 1, and x = -200 gives 2^-3.32, about 0.1.
                      lanes[lane] = x <= -850.0f ? 0.0f : std::exp2(x * 0.011512926f / 0.6931472f);
                  }
                  benchmark::DoNotOptimize(lanes);
              });
}
} // namespace

// Manual time makes the library use what TimeCalls passes to SetIterationTime, so a benchmark
// registered this way has to set it in every iteration.
BENCHMARK(BM_ModulationSum31Routings)->UseManualTime();
BENCHMARK(BM_LinearGainFourLanes)->UseManualTime();
BENCHMARK(BM_LinearGainScalarExp2)->UseManualTime();
BENCHMARK_MAIN();
