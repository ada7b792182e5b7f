// The engine's modulators, one ProcessSubRate per voice vector (four voices), next to an anchor measured in the same
// run: a plain scalar loop over four lanes that advances a phase and reads and interpolates the envelope curve table,
// which is the least an envelope tick must do. The envelope rows carry their own anchor in the same row: the same
// curve work of that envelope's four lanes (their phase increments, curves and levels, taken from the started
// envelope) in a plain scalar loop: moving lanes step, read and interpolate the curve, sustaining lanes hold their
// level; the analog ADSR's row the same for its one-pole stages, the modulation processor's for its five steps.
// "ns_per_vector" is wall time per call, "anchor_ns_per_vector" the anchor's, "x_anchor" their ratio, "allocs_per_call"
// heap allocations per call (the sub-rate path must make none).
#include "../CountingAllocations.h"
#include "BenchmarkPatch.h"
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/EG/AdsrEG.h"
#include "SubRate/Components/Modulator/EG/AnalogAdsr.h"
#include "SubRate/Components/Modulator/EG/GeneralEG.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthStep.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeStep.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/Voice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

using BenchmarkSupport::BenchmarkModulationContext;
using BenchmarkSupport::BenchmarkPatch;
using BenchmarkSupport::sAllocations;

using namespace Orvane;
using Clock = std::chrono::steady_clock;

namespace
{
// Both the timed engine calls and the anchor loops run this many calls per iteration. The clock is
// read once before and once after such a batch, so its cost is spread over 1000 calls.
// ReportAnchor divides by this constant, so an anchor loop with another count would report a wrong
// time per vector.
constexpr size_t kCallsPerIteration = 1000;

// Four sounding voices with active notes.
class BenchmarkVoiceData : public ModulationSourceData
{
public:
    BenchmarkVoiceData()
    {
        for(int lane = 0; lane < 4; ++lane)
        {
            // Each voice points back to this object, so a copied or moved instance would hold
            // voices that still refer to the old one. Create it in place and keep it there while a
            // modulator uses it.
            voices[static_cast<size_t>(lane)].mIndex = lane;
            voices[static_cast<size_t>(lane)].mModulationSourceData = this;
        }
    }
    const ModulationChannelValues& GetChannelValues() const override { return channel; }
    // The lanes get different notes and velocities, so note or velocity dependent scaling yields a
    // separate value per lane.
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
    const SoundingVoiceVector* GetSoundingVoiceVector() const override { return &vector; }
    // The mask keeps the index within the four voices: lane 5 gives voice 1.
    const Voice* GetSoundingVoice(int lane) const override { return &voices[static_cast<size_t>(lane & 3)]; }

    ModulationChannelValues channel;
    SoundingVoiceVector vector;
    std::array<Voice, 4> voices;
};

// Times `calls` runs of `call()` per iteration; `between()` runs untimed after each iteration. Reports nanoseconds
// and allocations per call.
template <typename Call, typename Between>
void TimeCalls(benchmark::State& state, size_t calls, Call&& call, Between&& between)
{
    uint64_t allocations = 0;
    double seconds = 0.0;
    for(auto _ : state)
    {
        // The allocation counter is read outside the clocked span, here and again after the clock
        // has stopped, so reading it adds nothing to the measured time.
        const uint64_t before = sAllocations.load();
        const auto start = Clock::now();
        for(size_t i = 0; i < calls; ++i)
            call();
        const double iterationSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        allocations += sAllocations.load() - before;
        // The benchmarks are registered with UseManualTime, so the library takes this value as the
        // iteration's time and bases its choice of the iteration count on it.
        state.SetIterationTime(iterationSeconds);
        seconds += iterationSeconds;
        // Runs after both the clock and the allocation counter were read, so restarting an
        // envelope here affects neither result.
        between();
    }
    // The iteration count is complete only after the loop. For example, 10 iterations of 1000
    // calls that took 0.002 s together give 10000 calls and 200 ns per vector.
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(calls);
    state.counters["ns_per_vector"] = seconds * 1e9 / total;
    state.counters["allocs_per_call"] = static_cast<double>(allocations) / total;
}

// An envelope's four lanes in plain scalar code: what its tick does with the curve, without the engine around it.
struct ScalarEnvelopeLanes
{
    static constexpr uint32_t kPhaseEnd = 0x80000000u; // 1.0 in 1.31 fixed point
    // The low 21 bits of the phase are the position between two table points and the bits above
    // are the index, so a full segment spans 1024 table intervals.
    static constexpr int kFractionBits = 21;

    void Tick()
    {
        for(int lane = 0; lane < 4; ++lane)
        {
            // The branch is taken per lane, so one block can mix moving and sustaining lanes.
            // Nothing here switches a lane from one to the other: moving stays as the caller set
            // it.
            if(moving[lane])
            {
                // The sum is formed in 64 bits because 32 bits could wrap: 0x7FFFFFFF + 0x90000000
                // would become 0x0FFFFFFF and restart the curve instead of stopping at the end.
                const uint64_t advanced = uint64_t(phase[lane]) + uint64_t(increment[lane]);
                phase[lane] = static_cast<uint32_t>(std::min<uint64_t>(advanced, kPhaseEnd));
                const auto& row = EGBase::CurveTable[static_cast<size_t>(curve[lane])];
                // Phase 0x40100000 gives index 512 and, from its low bits, a fraction of 0.5,
                // halfway between points 512 and 513. At kPhaseEnd the index is 1024 and the
                // fraction 0, yet row[i + 1] is still read, so a row needs entries up to index
                // 1025.
                const uint32_t i = phase[lane] >> kFractionBits;
                const float x = static_cast<float>(phase[lane] & ((1u << kFractionBits) - 1u)) *
                                (1.0f / static_cast<float>(1u << kFractionBits));
                // The curve value scales the distance from the start level: start 1, delta -1 and
                // a curve value of 0.25 give 0.75.
                const float newLevel = startLevel[lane] + delta[lane] * (row[i] + (row[i + 1] - row[i]) * x);
                jump[lane] = 0.0f;
                output[lane] = newLevel;
                ++elapsed[lane];
                // A segment counts as ended by its tick count or by its phase, whichever comes
                // first. The flag is only stored; later ticks keep running the lane with its phase
                // held at kPhaseEnd.
                ended[lane] = elapsed[lane] >= duration[lane] || phase[lane] >= kPhaseEnd;
            }
            else
            {
                output[lane] = level[lane];
                jump[lane] = 0.0f;
            }
        }
        // The results are not used elsewhere in the loop, so without these two calls the optimizer
        // could drop the work being timed.
        benchmark::DoNotOptimize(output);
        benchmark::DoNotOptimize(ended);
    }

    // Moving lanes use phase, increment, curve, startLevel, delta, elapsed and duration;
    // sustaining lanes use only level. All start at zero and are filled from a started envelope.
    bool moving[4] = {};
    uint32_t phase[4] = {}, increment[4] = {};
    int curve[4] = {}, elapsed[4] = {}, duration[4] = {};
    float startLevel[4] = {}, delta[4] = {}, level[4] = {}, output[4] = {}, jump[4] = {};
    bool ended[4] = {};
};

// Call this after TimeCalls, because the ratio reads the "ns_per_vector" counter set there;
// without it the counter would read 0 and so would the ratio. anchorSeconds must cover as many
// iterations as the engine run. 200 ns against an anchor of 50 ns gives 4.
void ReportAnchor(benchmark::State& state, double anchorSeconds)
{
    const double calls = static_cast<double>(state.iterations()) * static_cast<double>(kCallsPerIteration);
    const double anchor = anchorSeconds * 1e9 / calls;
    state.counters["anchor_ns_per_vector"] = anchor;
    state.counters["x_anchor"] = state.counters["ns_per_vector"] / anchor;
}

enum class Lanes
{
    Moving,
    Sustaining,
};

// An envelope of the patch with four started lanes: moving ones run a 90-second segment (restarted between
// iterations when it ended), sustaining ones reached their sustain level before timing starts.
template <class Envelope, class... Arguments>
void RunEnvelope(benchmark::State& state, Lanes lanes, Arguments... arguments)
{
    // Context, modulation context and patch are declared in the order in which each needs the ones
    // before it, so what they point to outlives them.
    Context context;
    BenchmarkModulationContext modulationContext(&context);
    BenchmarkPatch patch(&context, &modulationContext);
    auto envelope = std::make_unique<Envelope>(&patch, arguments...);
    Object* child = envelope.get();
    patch.AddChildObjects(&child, 1, -1);
    // Parameters are set through their ordinary setter, before the sub-rate params are created and
    // the lanes started, so the start already sees the chosen times.
    const auto set = [](IntParameter& parameter, int value)
    { parameter.SetValue(ParameterValue::Int32(value), Object::Internal); };
    const int longest = envelope->GetStageTimeDescriptor().GetMaxValue();
    if(lanes == Lanes::Moving)
    {
        set(envelope->GetStageParams(EGBase::AttackStage).time, longest);
        set(envelope->GetStageParams(EGBase::DecayStage).time, longest);
    }
    else
    {
        set(envelope->GetStageParams(EGBase::AttackStage).time, 0);
        set(envelope->GetStageParams(EGBase::DecayStage).time, 1);
        set(envelope->GetStageParams(EGBase::SlopeStage).time, 1);
    }
    BenchmarkVoiceData data;
    // The params are built in this buffer, and the creating call is given no size, so the buffer
    // has to be large enough for the envelope's params. It is static and shared by all runs of the
    // same instantiation, so two of them must not run at the same time.
    alignas(16) static unsigned char memory[2048];
    auto* params = static_cast<EGSubRateParams*>(envelope->CreateModulatorSubRateParams(memory));
    // Starts all four lanes and then runs four untimed ticks. With an attack of 0 and a decay and
    // slope of 1 these ticks carry the lanes into sustain, while lanes with the longest times are
    // still in their attack.
    const auto start = [&]
    {
        for(int lane = 0; lane < 4; ++lane)
            envelope->DoStartProcessing(&data, params, lane);
        for(int tick = 0; tick < 4; ++tick)
            envelope->ProcessSubRate(&data, params, params->activeMask);
    };
    start();
    // Checks the stage actually reached, since a change in how stages advance would otherwise let
    // this row time another stage than its name says.
    const int expected = lanes == Lanes::Moving ? EGSubRateParams::Attack : EGSubRateParams::Sustain;
    for(int lane = 0; lane < 4; ++lane)
        if(params->stage[lane] != expected)
        {
            // The error ends the benchmark before its timing loop has begun, so no figures are
            // reported for it.
            state.SkipWithError("the lanes did not reach the stage to time");
            return;
        }
    // The anchor's lanes, as the started envelope holds them.
    start();
    // The lanes are copied right after the second start, so the anchor works with the increments,
    // curves and levels with which the timed run begins.
    ScalarEnvelopeLanes plain;
    for(int lane = 0; lane < 4; ++lane)
    {
        // The lane state is taken from the real stage and not from the requested mode, so the
        // anchor takes the same kind of path as the envelope.
        plain.moving[lane] = params->stage[lane] != EGSubRateParams::Sustain;
        plain.phase[lane] = params->phase[lane];
        plain.increment[lane] = params->phaseIncrement[lane];
        plain.curve[lane] = params->curve[lane];
        plain.startLevel[lane] = params->startLevel[lane];
        plain.delta[lane] = params->delta[lane];
        // A sustaining lane outputs this level on each anchor tick; moving lanes ignore it and
        // work from startLevel and delta.
        plain.level[lane] = params->targetLevel[lane];
        plain.duration[lane] = params->duration[lane];
    }
    // The copy is taken before the first anchor tick, so the anchor loop can put its lanes back
    // without touching the envelope again.
    const ScalarEnvelopeLanes started = plain;
    TimeCalls(
        state, kCallsPerIteration, [&] { envelope->ProcessSubRate(&data, params, params->activeMask); },
        [&]
        {
            if(lanes == Lanes::Moving && params->elapsed[0] + static_cast<int>(kCallsPerIteration) >= longest)
                start();
        });
    // Makes the last output count as used, so the calls before it cannot be treated as having no
    // effect.
    benchmark::DoNotOptimize(params->outputs[0].value);

    // The anchor runs after the engine's loop because only then is the iteration count known; it
    // repeats that count so both averages cover equally many calls.
    double anchorSeconds = 0.0;
    for(int64_t iteration = 0; iteration < static_cast<int64_t>(state.iterations()); ++iteration)
    {
        const auto begin = Clock::now();
        for(size_t call = 0; call < kCallsPerIteration; ++call)
            plain.Tick();
        // The clock is read before the check that may reset the lanes, so the reset is not part of
        // the anchor's time.
        anchorSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
        if(plain.elapsed[0] + static_cast<int>(kCallsPerIteration) >= longest)
            plain = started;
    }
    ReportAnchor(state, anchorSeconds);
}

void BM_AdsrMovingLanes(benchmark::State& state)
{
    // The trailing arguments go to the envelope's constructor behind the patch. Both ADSR rows
    // pass the same ones, so they differ only in the stage their lanes are in.
    RunEnvelope<AdsrEG>(state, Lanes::Moving, 1, true, "ADSR", true);
}

void BM_AdsrSustainingLanes(benchmark::State& state)
{
    RunEnvelope<AdsrEG>(state, Lanes::Sustaining, 1, true, "ADSR", true);
}

void BM_GeneralEGMovingLanes(benchmark::State& state)
{
    // This constructor takes one more argument than the ADSR's, which the argument pack of
    // RunEnvelope passes on without a separate overload.
    RunEnvelope<GeneralEG>(state, Lanes::Moving, 1, true, "EG", true, true);
}

void BM_GeneralEGSustainingLanes(benchmark::State& state)
{
    RunEnvelope<GeneralEG>(state, Lanes::Sustaining, 1, true, "EG", true, true);
}

// The analog ADSR with its four lanes in delay, attack, decay and release (90-second times, the states put back
// between iterations).
void BM_AnalogAdsrDelayAttackDecayRelease(benchmark::State& state)
{
    Context context;
    BenchmarkModulationContext modulationContext(&context);
    BenchmarkPatch patch(&context, &modulationContext);
    auto adsr = std::make_unique<AnalogAdsr>(&patch, false, "Analog ADSR", false);
    Object* child = adsr.get();
    patch.AddChildObjects(&child, 1, -1);
    for(IntParameter* time :
        {&adsr->GetDelayTime(), &adsr->GetAttackTime(), &adsr->GetDecayTime(), &adsr->GetReleaseTime()})
        time->SetValue(ParameterValue::Int32(90000), Object::Internal);
    adsr->GetSustainLevel().SetValue(ParameterValue::Int32(20), Object::Internal);
    BenchmarkVoiceData data;
    alignas(16) static unsigned char memory[2048];
    auto* params = static_cast<AnalogAdsrSubRateParams*>(adsr->CreateModulatorSubRateParams(memory));
    for(int lane = 0; lane < 4; ++lane)
        adsr->DoStartProcessing(&data, params, lane);
    // The note state is set before the note-off is passed on, so the envelope meets a voice that
    // is already released.
    data.voices[3].mNoteState = Voice::NoteReleased;
    adsr->ProcessNoteOff(&data.voices[3], params);
    // Runs once before timing and then after each batch, so each 1000 calls start from the same
    // stages, delay and levels and the lanes never drift into other stages. It must stay in step
    // with placePlain below, which holds the same values for the anchor.
    const auto place = [&]
    {
        params->stage = IntVectorBase(AnalogAdsrSubRateParams::Attack, AnalogAdsrSubRateParams::Attack,
                                      AnalogAdsrSubRateParams::DecaySustain, AnalogAdsrSubRateParams::Release);
        // The delay is kept as the fraction still to wait. Only lane 0 has one, so lanes 0 and 1
        // share the attack stage while only lane 1 climbs.
        params->delayRemaining = FloatVectorBase(1.0f, 0.0f, 0.0f, 0.0f);
        // The decay lane starts at full level above its sustain target, and the release lane
        // halfway down, so both have a distance to fall.
        const double levels[4] = {0.0, 0.0, 1.0, 0.5};
        for(int lane = 0; lane < 4; ++lane)
            params->level[lane] = levels[lane];
    };
    place();
    TimeCalls(
        state, kCallsPerIteration, [&] { adsr->ProcessSubRate(&data, params, params->activeMask); }, place);
    benchmark::DoNotOptimize(params->outputs[0].value);

    // The anchor: the same lanes' curve work in plain scalar code: the overshoot of the stage's curve, the per-tick
    // factor from it and the stage time, the step toward the aim with its clamp, and the delay count-down.
    const float attackCurve = adsr->GetAttackCurve().GetNormalizedValue() * 100.0f;
    const float decayCurve = adsr->GetDecayCurve().GetNormalizedValue() * 100.0f;
    const float releaseCurve = adsr->GetReleaseCurve().GetNormalizedValue() * 100.0f;
    // Indexed by lane: the delayed lane uses the attack curve because it is in the attack stage
    // while it waits.
    const float curves[4] = {attackCurve, attackCurve, decayCurve, releaseCurve};
    const float targets[4] = {1.0f, 1.0f, adsr->GetSustainLevel().GetNormalizedValue(), 0.0f};
    const float times[4] = {90.0f, 90.0f, 90.0f, 90.0f};
    const bool sustains[4] = {false, false, true, false};
    double levels[4];
    float delay = 1.0f;
    float outputs[4] = {};
    const auto placePlain = [&]
    {
        const double start[4] = {0.0, 0.0, 1.0, 0.5};
        std::copy(start, start + 4, levels);
        delay = 1.0f;
    };
    double anchorSeconds = 0.0;
    for(int64_t iteration = 0; iteration < static_cast<int64_t>(state.iterations()); ++iteration)
    {
        placePlain();
        const auto begin = Clock::now();
        for(size_t call = 0; call < kCallsPerIteration; ++call)
        {
            for(int lane = 0; lane < 4; ++lane)
            {
                // Attack and release get an overshoot of at least 0.001, which puts the aim past
                // the target so the level arrives in finite time. The decay lane may have 0 and
                // then only approaches its sustain level.
                const float k = std::max(AnalogAdsr::CalculateOvershoot(curves[lane]), sustains[lane] ? 0.0f : 0.001f);
                // The floor of 0.01 keeps the logarithm finite when k is 0. With k = 1 the ratio
                // is 0.5: an attack from 0 aims at 2, and once the distance of 2 is halved the
                // level is exactly 1.
                const float ratio = std::max(k, 0.01f) / (k + 1.0f);
                // 90 s at 750 ticks per second are 67500 ticks, and c is the factor that, applied
                // that many times, shrinks the distance to the aim by the ratio.
                const float c = std::exp2(std::log2(ratio) / (times[lane] * 750.0f));
                const double old = levels[lane];
                const double target = targets[lane];
                // The aim lies beyond the target on the far side from the level. The comparison is
                // in float, so a level that rounds to its target counts as arrived; the aim then
                // lies below it and the clamp in the next step holds the level.
                const double aim = (float) old < targets[lane] ? target + k : target - k;
                double next = aim + (old - aim) * (double) c;
                // std::clamp needs its lower bound first, so the bounds swap with the direction.
                // The step can neither pass the target nor move away from it.
                next = old <= target ? std::clamp(next, old, target) : std::clamp(next, target, old);
                // Lane 0 computes its full step and discards it while the delay runs, so waiting
                // costs as much as moving.
                levels[lane] = lane == 0 && delay != 0.0f ? old : next;
                outputs[lane] = std::min((float) levels[lane], 1.0f);
            }
            // One tick takes 1/750 s out of 90 s, about 0.0000148, so after a batch of 1000 some
            // 0.985 of the delay is left and lane 0 waits throughout. The floor at 0 lets the
            // exact comparison with 0 end the delay.
            delay = std::max(delay - 0.0013333333f / 90.0f, 0.0f);
            benchmark::DoNotOptimize(outputs);
        }
        anchorSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
    }
    ReportAnchor(state, anchorSeconds);
}

// A source whose four lanes move through a table of inputs in [-1, 1], one row per call.
class ProcessorInputSource : public ModulationSource
{
public:
    ProcessorInputSource() : ModulationSource("Benchmark Input")
    {
        for(size_t row = 0; row < rows.size(); ++row)
        {
            // 37 and 201 have no common factor, so the first 201 rows visit each step of 0.01 from
            // -1 to 1 once, in jumps: row 0 gives -1, row 1 gives -0.63. The row is cast to int
            // because an unsigned subtraction of 100 would wrap.
            const float s = static_cast<float>((static_cast<int>(row) * 37) % 201 - 100) / 100.0f;
            // The lanes differ in sign, size and offset, so one row can open the gate for some
            // lanes and close it for others. The last lane runs from 1 at s = -1 down to -0.5 at s
            // = 1.
            rows[row] = {s, -s, s * 0.5f, 0.25f - s * 0.75f};
        }
    }
    // Ignores both arguments and returns the current row, so repeated reads within a call agree
    // until Advance moves on.
    FloatVectorBase GetValueVector(const ModulationSourceData*, int) const override
    {
        return FloatVectorBase::Load(rows[current].data());
    }
    // Wraps after 256 rows. Engine and anchor both advance before they process, so their first
    // timed call works on row 1.
    void Advance() { current = (current + 1) % rows.size(); }

private:
    std::array<std::array<float, 4>, 256> rows{};
    size_t current = 0;
};

class ProcessorInputContext : public BenchmarkModulationContext
{
public:
    static constexpr ModulationSourceId kInputId = 400;
    using BenchmarkModulationContext::BenchmarkModulationContext;
    // Only kInputId resolves to a source; other ids give null, so the source selector has to be
    // set to exactly this id.
    ModulationSource* GetModulationSourceInContext(ModulationSourceId id) override
    {
        return id == kInputId ? &input : nullptr;
    }

    ProcessorInputSource input;
};

// A modulation processor on a moving source through gate, scale, shape, smooth and quantize.
void BM_ModulationProcessorFiveProcesses(benchmark::State& state)
{
    Context context;
    ProcessorInputContext modulationContext(&context);
    BenchmarkPatch patch(&context, &modulationContext);
    ModulationProcessor processor(&patch, 1);
    Object* child = &processor;
    patch.AddChildObjects(&child, 1, -1);
    // Looks the parameter up by name and uses the result directly, so the name must be that of an
    // existing child of the object passed in.
    const auto set = [](Object& object, const char* name, int value)
    { object.GetMutableChildObject(name)->SetValue(ParameterValue::Int32(value), Object::Internal); };
    processor.GetSourceSelector().SetValue(ParameterValue::Int32(ProcessorInputContext::kInputId), Object::Internal);
    ModulationProcessGroup& group = processor.GetProcessors();
    group.CreateChildObjectsAt(-1, 5, Object::Internal);
    const ModulationProcessType types[] = {ModulationProcessType::Gate, ModulationProcessType::Scale,
                                           ModulationProcessType::Shape, ModulationProcessType::Smooth,
                                           ModulationProcessType::Quantize};
    // The order of the types is the order of the five steps in the anchor, so both lists have to
    // change together.
    for(int i = 0; i < 5; ++i)
        set(*group.GetChild(i), "Type", static_cast<int>(types[i]));
    // The dynamic objects are fetched only after the types were set, because the parameters named
    // below belong to the chosen process types.
    ModulationProcessBase& gate = *group.GetChild(0)->GetDynamicObject();
    set(gate, "Control Source Mode", 1); // the input above -20 %, 0 below
    set(gate, "Threshold", -2000);
    set(gate, "Above Threshold Mode", 2);
    set(*group.GetChild(1)->GetDynamicObject(), "Main Input Amount", 8000);
    set(*group.GetChild(2)->GetDynamicObject(), "Shape", 5000);
    set(*group.GetChild(3)->GetDynamicObject(), "Attack", 30);
    set(*group.GetChild(3)->GetDynamicObject(), "Decay", 120);
    set(*group.GetChild(4)->GetDynamicObject(), "Steps", 8);

    BenchmarkVoiceData data;
    alignas(16) static unsigned char memory[DynamicCommonModulator::kSubRateParamsBufferSize];
    ModulatorBaseSubRateParams* params = processor.CreateModulatorSubRateParams(memory);
    for(int lane = 0; lane < 4; ++lane)
        processor.DoStartProcessing(&data, params, lane);
    // Advancing the input is inside the timed call; the anchor advances inside its clocked span
    // too, so the cost is on both sides.
    TimeCalls(
        state, kCallsPerIteration,
        [&]
        {
            modulationContext.input.Advance();
            processor.ProcessSubRate(&data, params, params->activeMask);
        },
        [] {});
    benchmark::DoNotOptimize(params->outputs[0].value);

    // The anchor: the same five steps on the same inputs in plain scalar code, lane by lane: the gate on the input
    // (a fixed 0 below the threshold), the scale by the main amount plus a source without value, the symmetric shape,
    // the smoothing with its factors worked out each tick, and the quantizer.
    ProcessorInputSource input;
    double smoothed[4] = {};
    float outputs[4] = {};
    double anchorSeconds = 0.0;
    for(int64_t iteration = 0; iteration < static_cast<int64_t>(state.iterations()); ++iteration)
    {
        const auto begin = Clock::now();
        for(size_t call = 0; call < kCallsPerIteration; ++call)
        {
            input.Advance();
            const FloatVectorBase values = input.GetValueVector(nullptr, 0);
            const float sourceValue = 0.0f;
            // The two factors are the share of the remaining distance covered per tick: about
            // 0.101 for the attack setting of 30 and 0.026 for the decay setting of 120, so the
            // output rises faster than it falls.
            const double rising = 1.0 - std::exp2(-4.6051702f / 30.0f);
            const double falling = 1.0 - std::exp2(-4.6051702f / 120.0f);
            for(int lane = 0; lane < 4; ++lane)
            {
                float v = values[lane];
                // The threshold itself passes: -0.2 goes through, while -0.25 becomes 0.
                v = -0.2f <= v ? v : 0.0f;
                v = (0.0f * sourceValue + 0.8f) * v;
                // Keeps the sign and leaves -1, 0 and 1 where they are while lifting what lies
                // between: 0.8 becomes 1.2 - 0.32 = 0.88.
                v = 1.5f * v - 0.5f * v * std::abs(v);
                double y = smoothed[lane];
                // The factor is chosen by whether the new value lies above or below the smoothed
                // one, separately for each lane.
                y += (double(v) - y) * (y <= double(v) ? rising : falling);
                smoothed[lane] = y;
                // The cast cuts toward zero, so values within 1/9 of zero give 0. An input of 0.5
                // gives 4.5, cut to 4 and output as 0.5; an input of 1 gives 9, which the clamp
                // brings back to 8 so the output stays at 1.
                const int k = std::clamp(static_cast<int>(static_cast<float>(y) * 9.0f), -8, 8);
                outputs[lane] = static_cast<float>(k) / 8.0f;
            }
            benchmark::DoNotOptimize(outputs);
        }
        anchorSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
    }
    ReportAnchor(state, anchorSeconds);
}

// The voice data with a running tempo clock (120 BPM), advanced once per tick.
class TempoVoiceData : public BenchmarkVoiceData
{
public:
    TempoVoiceData()
    {
        // Two beats per second times 24 clocks per beat over 750 ticks per second are 0.064 clocks
        // per tick.
        const double clocksPerTick = 120.0 / 60.0 * 24.0 / 750.0;
        // Stored with 32 fraction bits: 0.064 times 2^32, cut to 274877906. Adding integers keeps
        // the position free of accumulated rounding apart from this one cut.
        clock.advance = static_cast<uint64_t>(clocksPerTick * 4294967296.0);
        clock.advanceClocks = clocksPerTick;
    }
    // Only index 0 has a clock; any other index gives null.
    const TempoClock* GetTempoClock(int index) const override { return index == 0 ? &clock : nullptr; }
    void Advance() { clock.position += clock.advance; }

    TempoClock clock;
};

// A step sequencer as a modulator slot runs it: its step-sequencer, gate and shape lanes of eight steps each, in
// TEMPO mode ("1/16" steps) with 20 % swing and tempo crossfades, started on lane 0 of the block.
struct RunningStepSequencer
{
    RunningStepSequencer()
    {
        Object* child = &sequencer;
        patch.AddChildObjects(&child, 1, -1);
        const auto set = [](Object& parameter, int value)
        { parameter.SetValue(ParameterValue::Int32(value), Object::Internal); };
        // The step indices count from zero, so 7 is the last of eight steps. With the endless
        // repeat count the sequence keeps looping for as long as the benchmark runs.
        const auto loop = [&](SequenceControl& control)
        {
            set(control.GetEndStep(), 7);
            set(control.GetLoopEndStep(), 7);
            set(control.GetLoopStartStep(), 0);
            set(control.GetLoopRepeatCount(), SequenceControl::kEndlessLoopRepeatCount);
        };
        TimingLane& timing = sequencer.GetTimingLane();
        set(timing.GetMode(), TimingLane::ModeTempo);
        set(timing.GetCrossfadeType(), TimingLane::CrossfadeTempo);
        set(timing.GetSwingResolution(), 5);
        set(timing.GetSwing(), 200);
        // The steps are created before their durations and the loop are set, so that the children
        // addressed below exist and end index 7 names a real step.
        timing.GetStepList().CreateChildObjectsAt(-1, 8, Object::Internal);
        for(int i = 0; i < 8; ++i)
        {
            set(timing.GetStepList().GetChild(i)->GetDurationNote(), 6);
            set(timing.GetStepList().GetChild(i)->GetCrossfadeDurationNote(), 3);
        }
        loop(timing.GetSequenceControl());

        // The step-sequencer lane is looked up because the sequencer already has one, while the
        // gate and shape lanes have to be added first.
        auto* values = dynamic_cast<StepSeqLane*>(sequencer.FindLane(LaneTypeStepSequencer));
        DynamicRhythmicStepGeneratorLane* gateSlot = sequencer.AddLane(LaneTypeGate);
        DynamicRhythmicStepGeneratorLane* shapeSlot = sequencer.AddLane(LaneTypeShape);
        auto* gate = gateSlot != nullptr ? dynamic_cast<PulseWidthLane*>(gateSlot->GetDynamicObject()) : nullptr;
        auto* shape = shapeSlot != nullptr ? dynamic_cast<ShapeLane*>(shapeSlot->GetDynamicObject()) : nullptr;
        // An early return leaves ready false and params null; the benchmarks test ready before
        // they tick, and the destructor then has no params to release.
        if(values == nullptr || gate == nullptr || shape == nullptr)
            return;
        set(values->GetUseShape(), 1);
        values->GetStepList().CreateChildObjectsAt(-1, 8, Object::Internal);
        gate->GetStepList().CreateChildObjectsAt(-1, 8, Object::Internal);
        shape->GetStepList().CreateChildObjectsAt(-1, 8, Object::Internal);
        // Each step gets its own value, from 100 down to -75, its own gate width from 50 to 92 and
        // its own shape, so a step change gives the lanes new settings to take up.
        for(int i = 0; i < 8; ++i)
        {
            set(values->GetStepList().GetChild(i)->GetStepValueParameter(), 100 - 25 * i);
            set(gate->GetStepList().GetChild(i)->GetStepValueParameter(), 50 + 6 * i);
            set(shape->GetStepList().GetChild(i)->GetShapeParameter(), 1 + i);
            set(shape->GetStepList().GetChild(i)->GetLevelParameter(), 100);
        }
        loop(values->GetSequenceControl());
        loop(gate->GetSequenceControl());
        loop(shape->GetSequenceControl());
        params = static_cast<RhythmicStepGeneratorSubRateParams*>(sequencer.CreateModulatorSubRateParams(memory));
        // Only lane 0 is started; the other three lanes of the block remain unstarted.
        sequencer.DoStartProcessing(&data, params, 0);
        ready = true;
    }
    ~RunningStepSequencer()
    {
        // The params live in this object's own buffer, so they are released here while the
        // sequencer and the buffer still exist.
        if(params != nullptr)
            sequencer.ReleaseModulatorSubRateParams(params);
        // The sequencer is a member and is destroyed before the patch, so it is taken out of the
        // patch's children first.
        patch.RemoveChildObject(0, patch.GetNumChildObjects(), false);
    }
    void Tick()
    {
        // The clock moves before the sequencer runs, so each tick sees a new tempo position. Needs
        // ready to be true, since params is dereferenced without a test.
        data.Advance();
        sequencer.ProcessSubRate(&data, params, params->activeMask);
    }

    // The initializers below take the addresses of earlier members, so this order has to stay.
    // Destruction runs the other way round and removes the sequencer before the patch and contexts
    // it refers to.
    Context context;
    BenchmarkModulationContext modulationContext{&context};
    BenchmarkPatch patch{&context, &modulationContext};
    StepSequencer sequencer{&patch, 1, false};
    TempoVoiceData data;
    alignas(16) unsigned char memory[DynamicCommonModulator::kSubRateParamsBufferSize] = {};
    RhythmicStepGeneratorSubRateParams* params = nullptr;
    bool ready = false;
};

// The step sequencer's voice-vector tick as it runs: mostly steady ticks, a step change about every 94 ticks.
void BM_StepSequencerThreeLanesTempoSwingCrossfades(benchmark::State& state)
{
    auto r = std::make_unique<RunningStepSequencer>();
    if(!r->ready)
    {
        state.SkipWithError("the lanes could not be built");
        return;
    }
    // Starting the lane may already have counted set-ups, so only those made during the timed
    // calls are reported.
    const int setupsBefore = r->params->stepSetups;
    TimeCalls(
        state, kCallsPerIteration, [&] { r->Tick(); }, [] {});
    const double calls = static_cast<double>(state.iterations()) * static_cast<double>(kCallsPerIteration);
    // A 1/16 step is 6 clocks, or 6 / 0.064 = 93.75 ticks, so one counted set-up per step gives
    // about 0.0107.
    state.counters["steps_per_tick"] = static_cast<double>(r->params->stepSetups - setupsBefore) / calls;
    benchmark::DoNotOptimize(r->params->outputs[0].value);
}

// A tick that changes the step every time (the step's remaining time is spent before each call): the look-ahead,
// swing and crossfade set-up of the timing lane and the value lanes' step changes, on top of a tick.
void BM_StepSequencerStepChange(benchmark::State& state)
{
    auto r = std::make_unique<RunningStepSequencer>();
    if(!r->ready)
    {
        state.SkipWithError("the lanes could not be built");
        return;
    }
    const int setupsBefore = r->params->stepSetups;
    TimeCalls(
        state, kCallsPerIteration,
        [&]
        {
            // The store is part of the timed call, but it is a single write next to a whole tick.
            r->params->timing.stepRemaining = 0.0;
            r->Tick();
        },
        [] {});
    const double calls = static_cast<double>(state.iterations()) * static_cast<double>(kCallsPerIteration);
    // Shows whether the row measured what it is meant to: a value below 1 would mean that some
    // ticks passed without a step set-up.
    state.counters["steps_per_tick"] = static_cast<double>(r->params->stepSetups - setupsBefore) / calls;
    benchmark::DoNotOptimize(r->params->outputs[0].value);
}

// The anchor: per lane a phase step, the curve table read and the interpolation, in plain scalar code.
void BM_AnchorScalarCurveReadFourLanes(benchmark::State& state)
{
    const EGBase::CurveTableRows& table = EGBase::CurveTable;
    uint32_t phase[4] = {0, 0, 0, 0};
    // The lanes advance at different rates and so read different table positions. At 31817 per
    // call, lane 0 needs about 67495 calls for one pass through the curve.
    const uint32_t increment[4] = {31817, 32117, 33023, 35111};
    const int curve[4] = {3, 6, 0, 10};
    const float startLevel[4] = {0.0f, 1.0f, 0.25f, 0.5f};
    const float delta[4] = {1.0f, -1.0f, 0.5f, -0.5f};
    float output[4] = {};
    TimeCalls(
        state, kCallsPerIteration,
        [&]
        {
            for(int lane = 0; lane < 4; ++lane)
            {
                // The mask wraps the phase to the start instead of holding it at the end, so the
                // lanes never stop moving. It also limits the index to 1023 and the second read to
                // 1024.
                phase[lane] = (phase[lane] + increment[lane]) & 0x7FFFFFFFu;
                const auto& row = table[static_cast<size_t>(curve[lane])];
                const uint32_t i = phase[lane] >> 21;
                const float x = static_cast<float>(phase[lane] & 0x1FFFFFu) * (1.0f / 2097152.0f);
                output[lane] = startLevel[lane] + delta[lane] * (row[i] + (row[i + 1] - row[i]) * x);
            }
            benchmark::DoNotOptimize(output);
        },
        [] {});
}
} // namespace

// With manual time the library uses the seconds set in TimeCalls. Its own clock would also count
// the work between batches, such as restarting an envelope.
BENCHMARK(BM_AnchorScalarCurveReadFourLanes)->UseManualTime();
BENCHMARK(BM_ModulationProcessorFiveProcesses)->UseManualTime();
BENCHMARK(BM_AdsrMovingLanes)->UseManualTime();
BENCHMARK(BM_AdsrSustainingLanes)->UseManualTime();
BENCHMARK(BM_GeneralEGMovingLanes)->UseManualTime();
BENCHMARK(BM_GeneralEGSustainingLanes)->UseManualTime();
BENCHMARK(BM_AnalogAdsrDelayAttackDecayRelease)->UseManualTime();
BENCHMARK(BM_StepSequencerThreeLanesTempoSwingCrossfades)->UseManualTime();
BENCHMARK(BM_StepSequencerStepChange)->UseManualTime();
BENCHMARK_MAIN();
