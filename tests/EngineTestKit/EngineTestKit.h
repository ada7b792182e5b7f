#pragma once
#include "Engine/ProductBase.h"
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "Object/UndoManager.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/Voice.h"
#include "Voice/VoiceInitialState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

/** Parts of the voice engine for testing modulators without a sounding engine: modulation data of a voice vector
    or of a channel, a source whose four lanes a test sets, a patch root with its modulation context, a settable
    product, a fixed seed counter and a tick driver that records every output. */
namespace EngineTestKit
{
/** Whether a block fits the buffer in which a common modulator slot builds it; each block type is checked with
    static_assert(EngineTestKit::FitsCommonModulatorBuffer<Block>). */
template <class Block>
constexpr bool FitsCommonModulatorBuffer = sizeof(Block) <= Orvane::DynamicCommonModulator::kSubRateParamsBufferSize &&
                                           alignof(Block) <= 16;

/** Modulation data a test fills: of a voice vector (with its four voices) or, after MakeChannelLevel, of a
    channel. */
class TestSourceData : public Orvane::ModulationSourceData
{
public:
    TestSourceData();

    const Orvane::ModulationChannelValues& GetChannelValues() const override { return channel; }
    Orvane::IntVectorBase GetNoteNumbers() const override { return notes; }
    Orvane::FloatVectorBase GetKeyTrackNotes() const override { return keyTrackNotes; }
    Orvane::IntVectorBase GetVelocities() const override { return velocities; }
    Orvane::IntVectorBase GetReleaseVelocities() const override { return Orvane::IntVectorBase(0); }
    Orvane::FloatVectorBase GetPolyAftertouch() const override { return Orvane::FloatVectorBase(0.0f); }
    const Orvane::ModulationState* GetModulationState() const override { return nullptr; }
    int GetNumProgramVoices() const override { return 4; }
    bool HasPerformance() const override { return false; }
    int GetPerformanceHeldNoteCount() const override { return 0; }
    int GetPerformanceNumSoundingVoices() const override { return 0; }
    float GetPerformanceTempo() const override { return 120.0f; }
    const Orvane::Engine* GetEngine() const override { return nullptr; }
    const Orvane::SoundingVoiceVector* GetSoundingVoiceVector() const override { return soundingVoiceVector; }
    const Orvane::Voice* GetSoundingVoice(int lane) const override
    {
        return soundingVoiceVector != nullptr ? &voices[static_cast<size_t>(lane & 3)] : nullptr;
    }
    const Orvane::ModulationMacroAdjustments* GetMacroAdjustments() const override { return macroAdjustments; }
    uint8_t GetMacroIndex(int lane) const override { return macroIndex[static_cast<size_t>(lane & 3)]; }
    uint32_t GetSubRateTickCount() const override { return tickCount; }
    const Orvane::VoiceVariationSettings* GetVoiceVariationSettings() const override { return variationSettings; }
    int8_t GetTempoClockIndex() const override { return clockIndex; }
    const Orvane::TempoClock* GetTempoClock(int index) const override
    {
        return index == 0 || index == 1 ? &clocks[static_cast<size_t>(index)] : nullptr;
    }
    int GetBuiltInControlIndex() const override { return builtInControlIndex; }
    const Orvane::Voice* GetReferenceVoice(int lane) const override
    {
        return referenceVoices[static_cast<size_t>(lane & 3)];
    }

    /** Both clocks advance per tick as the tempo says: 24 clocks a quarter note, 750 ticks a second (120 BPM gives
        0.064 clocks a tick). */
    void SetTempo(double beatsPerMinute);
    /** Moves both clocks on by one tick's advance. */
    void AdvanceClocks();

    /** Data of no voice vector, as a channel's. */
    void MakeChannelLevel() { soundingVoiceVector = nullptr; }
    Orvane::Voice& GetVoice(int lane) { return voices[static_cast<size_t>(lane)]; }

    /** Builds a new generator state at the start of the lane's voice's sample-sequencer state, as the voice engine
        does: the state it replaces first returns its map entries through its own generator; then the generator
        pointer, the voice id (lane + 1) and the data's clock index are set. */
    Orvane::RhythmicStepGeneratorSubRateParams& BuildStepGeneratorState(int lane,
                                                                        Orvane::RhythmicStepGenerator& generator);
    Orvane::RhythmicStepGeneratorSubRateParams& GetStepGeneratorState(int lane)
    {
        return sampleSequencerStates[static_cast<size_t>(lane)].stepGenerator;
    }

    Orvane::ModulationChannelValues channel;
    Orvane::IntVectorBase notes{60};
    Orvane::FloatVectorBase keyTrackNotes{60.0f}; // set apart from notes, as a glide moves it
    Orvane::IntVectorBase velocities{100};
    Orvane::SoundingVoiceVector vector;
    const Orvane::SoundingVoiceVector* soundingVoiceVector = &vector;
    std::array<Orvane::Voice, 4> voices; // note state and hold of each lane's voice are the test's to set
    // Each voice's initial state (no patch) carries its sample-sequencer state; a test may link its own instead.
    std::array<Orvane::SampleSequencerSubRateParams, 4> sampleSequencerStates{};
    std::array<Orvane::VoiceInitialState, 4> initialStates;
    const Orvane::ModulationMacroAdjustments* macroAdjustments = nullptr; // none offered
    std::array<uint8_t, 4> macroIndex{};
    uint32_t tickCount = 0; // the engine's running sub-rate tick count as the test sets it
    const Orvane::VoiceVariationSettings* variationSettings = nullptr; // none offered
    int8_t clockIndex = 0;
    std::array<Orvane::TempoClock, 2> clocks{};
    int builtInControlIndex = 0;
    std::array<const Orvane::Voice*, 4> referenceVoices{}; // the reference voice of each lane at a trigger
};

/** A source whose four lane values the test sets per tick; the same in every output. */
class LaneSource : public Orvane::ModulationSource
{
public:
    LaneSource() : ModulationSource("Lane Source") {}
    Orvane::FloatVectorBase GetValueVector(const Orvane::ModulationSourceData*, int) const override
    {
        return Orvane::FloatVectorBase::Load(values.data());
    }
    void Set(float value) { values = {value, value, value, value}; }

    std::array<float, 4> values{};
};

/** The modulation context of the test patch: sources by id. */
class TestPatchModulationContext : public Orvane::ModulationContext
{
public:
    static constexpr ContextDescription kDescription{"Kit Source", "Kit Target"};

    TestPatchModulationContext(Orvane::Context* context, Orvane::Object* ownerObject)
        : ModulationContext(context, nullptr, &kDescription), owner(ownerObject)
    {
    }
    Orvane::Object* GetModulationContextOwnerObject() override { return owner; }
    Orvane::ModulationSource* GetModulationSourceInContext(Orvane::ModulationSourceId id) override
    {
        const auto found = sources.find(id);
        return found != sources.end() ? found->second : nullptr;
    }

    Orvane::Object* owner;
    std::map<Orvane::ModulationSourceId, Orvane::ModulationSource*> sources;
};

/** The root of a test tree in the given context (which outlives it), with the lane source under id
    kLaneSourceId. */
class TestPatch : public Orvane::ServerObject
{
public:
    static constexpr Orvane::ModulationSourceId kLaneSourceId = 400;

    explicit TestPatch(Orvane::Context* engineContext);
    ~TestPatch() override;

    Orvane::Context* GetContext() const override { return context; }
    Orvane::ModulationContext* GetModulationContext() const override
    {
        return const_cast<TestPatchModulationContext*>(&modulationContext);
    }
    Orvane::UndoManagerBase* GetUndoManager() const override { return &undoManager; }
    bool IsSounding() const override { return true; } // user edits go through the undo manager

    Orvane::Context* context;
    mutable Orvane::UndoManager undoManager{30000, 30};
    TestPatchModulationContext modulationContext;
    LaneSource laneSource;
};

/** An engine context with the test patch as its root. */
struct TestTree
{
    Orvane::Context context;
    TestPatch patch{&context};
};

/** A test tree whose context runs its engine threads: the sub-rate thread ticks every 200 microseconds and, in
    each tick, calls ProcessSubRateTick of the common slot set with Tick (one at a time); queued sub-rate
    transactions run between ticks, so AddTransactionAndWaitForCompletion returns without sleeping. */
class TickingTree
{
public:
    TickingTree();
    ~TickingTree(); // call StopTicking first when the ticked slot dies before the tree

    /** From the next tick on; null stops ticking. Returns once no tick of the previous slot runs. */
    void Tick(Orvane::DynamicCommonModulator* slot);
    /** Activates (or deactivates) a slot inside a sub-rate transaction, as its owner does. */
    void Activate(Orvane::DynamicCommonModulator& slot);
    void Deactivate(Orvane::DynamicCommonModulator& slot);
    void RunOnSubRateThread(const std::function<void()>& function);
    uint64_t GetTickCount() const { return ticks.load(); }

    Orvane::Context context;
    TestPatch patch{&context};

private:
    std::atomic<Orvane::DynamicCommonModulator*> ticked{nullptr};
    std::atomic<uint64_t> ticks{0};
};

/** The product of the tests, installed for its lifetime; each answer is settable. */
class TestProduct : public Orvane::ProductBase
{
public:
    TestProduct();
    ~TestProduct() override;

    bool AllowsSmoothingOfUndoActionChanges() const override { return smoothing; }
    bool ShouldPreloadSampleBanks() const override { return preload; }
    bool ShouldKeepReleasedSampleStartCache(Orvane::Context*, bool) const override { return keepReleased; }
    bool IsDateTimeValid(Orvane::Context*) const override { return dateTimeValid; }

    bool smoothing = false;
    bool preload = false;
    bool keepReleased = false;
    bool dateTimeValid = true;

private:
    Orvane::ProductBase* previous;
};

/** Seeds new modulator blocks from a fixed counter for its lifetime, so random draws repeat. */
class FixedCycleCounter
{
public:
    static constexpr uint32_t kValue = 0x12345678u;
    FixedCycleCounter();
    ~FixedCycleCounter();
};

/** Value and jump of each output lane in one tick. */
struct TickOutputs
{
    std::array<std::array<float, 4>, 4> value;
    std::array<std::array<float, 4>, 4> jump;
};

/** Runs the modulator's ProcessSubRate for ticks ticks on the block's active lanes; beforeTick (if any) runs
    first in each tick with the tick's index. */
template <class BeforeTick>
std::vector<TickOutputs> RunTicks(Orvane::ModulatorBase& modulator, const Orvane::ModulationSourceData& data,
                                  Orvane::ModulatorBaseSubRateParams& params, int ticks, BeforeTick beforeTick)
{
    std::vector<TickOutputs> table;
    for(int tick = 0; tick < ticks; ++tick)
    {
        beforeTick(tick);
        modulator.ProcessSubRate(&data, &params, params.activeMask);
        TickOutputs row{};
        for(int output = 0; output < 4; ++output)
            for(int lane = 0; lane < 4; ++lane)
            {
                row.value[output][lane] = params.outputs[output].value[lane];
                row.jump[output][lane] = params.outputs[output].second[lane];
            }
        table.push_back(row);
    }
    return table;
}
} // namespace EngineTestKit
