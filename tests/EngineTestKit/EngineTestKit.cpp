#include "EngineTestKit.h"

#include "Engine/EditTransactionConsumer.h"
#include "Engine/SubrateThread.h"
#include "Engine/SubrateTransactionFifo.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

#include <chrono>
#include <cmath>
#include <mutex>

namespace EngineTestKit
{
namespace
{
uint32_t ReadFixedCycleCounter()
{
    return FixedCycleCounter::kValue;
}
} // namespace

TestSourceData::TestSourceData()
{
    for(int lane = 0; lane < 4; ++lane)
    {
        voices[static_cast<size_t>(lane)].mIndex = lane;
        voices[static_cast<size_t>(lane)].mModulationSourceData = this;
        initialStates[static_cast<size_t>(lane)].mSampleSequencerState =
            &sampleSequencerStates[static_cast<size_t>(lane)];
        voices[static_cast<size_t>(lane)].mInitialState = &initialStates[static_cast<size_t>(lane)];
    }
}

Orvane::RhythmicStepGeneratorSubRateParams&
TestSourceData::BuildStepGeneratorState(int lane, Orvane::RhythmicStepGenerator& generator)
{
    Orvane::RhythmicStepGeneratorSubRateParams& old = GetStepGeneratorState(lane);
    if(old.generator != nullptr)
        old.generator->ReleaseModulatorSubRateParams(&old);
    auto* state =
        static_cast<Orvane::RhythmicStepGeneratorSubRateParams*>(generator.CreateModulatorSubRateParams(&old));
    state->voiceId = lane + 1;
    state->clockIndex = clockIndex;
    return *state;
}

void TestSourceData::SetTempo(double beatsPerMinute)
{
    const double clocksPerTick = beatsPerMinute / 60.0 * 24.0 / 750.0;
    for(Orvane::TempoClock& clock : clocks)
    {
        clock.advance = static_cast<uint64_t>(std::llround(clocksPerTick * 4294967296.0));
        clock.advanceClocks = clocksPerTick;
    }
}

void TestSourceData::AdvanceClocks()
{
    for(Orvane::TempoClock& clock : clocks)
        clock.position += clock.advance;
}

TestPatch::TestPatch(Orvane::Context* engineContext)
    : ServerObject("Patch"), context(engineContext), modulationContext(engineContext, this)
{
    modulationContext.sources[kLaneSourceId] = &laneSource;
    context->SetRootObject(this);
}

TestPatch::~TestPatch()
{
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
    context->SetRootObject(nullptr);
}

TickingTree::TickingTree()
{
    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
    context.GetSubrateThread().SetBlockFunction(
        [this]
        {
            ticks.fetch_add(1);
            if(Orvane::DynamicCommonModulator* slot = ticked.load())
                slot->ProcessSubRateTick();
        });
    context.GetEditTransactionConsumer().SetPollInterval(std::chrono::microseconds(200));
    context.StartEngineThreads();
}

TickingTree::~TickingTree()
{
    ticked.store(nullptr);
    context.StopEngineThreads();
}

void TickingTree::Tick(Orvane::DynamicCommonModulator* slot)
{
    ticked.store(slot);
    // Transactions run between ticks: once this one ran, no tick of the previous slot is under way.
    RunOnSubRateThread([] {});
}

void TickingTree::Activate(Orvane::DynamicCommonModulator& slot)
{
    RunOnSubRateThread(
        [&slot]
        {
            slot.IsActivationDelayComplete();
            slot.CompleteActivation();
        });
}

void TickingTree::Deactivate(Orvane::DynamicCommonModulator& slot)
{
    RunOnSubRateThread([&slot] { slot.Deactivate(); });
}

void TickingTree::RunOnSubRateThread(const std::function<void()>& function)
{
    context.GetSubrateTransactionFifo()->AddTransactionAndWaitForCompletion(function);
}

TestProduct::TestProduct()
{
    std::lock_guard<std::mutex> lock(sMutex);
    previous = sInstance;
    sInstance = this;
}

TestProduct::~TestProduct()
{
    std::lock_guard<std::mutex> lock(sMutex);
    sInstance = previous;
}

FixedCycleCounter::FixedCycleCounter()
{
    Orvane::ModulatorBaseSubRateParams::SetCycleCounter(&ReadFixedCycleCounter);
}

FixedCycleCounter::~FixedCycleCounter()
{
    Orvane::ModulatorBaseSubRateParams::SetCycleCounter(nullptr);
}
} // namespace EngineTestKit
