#pragma once
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "Object/UndoManager.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/DynamicModulatorList.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/Voice.h"
#include "Voice/VoiceInitialState.h"

#include "TestProduct.h"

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

/** Modulation data a test fills: of a voice vector or, after MakeChannelLevel, of a channel. The vector is a real
    SoundingVoiceVector with four real voices, built as the voice pool builds them (voice index 4 vectorIndex + lane,
    attached in its lane, the vector in the given context), each sounding (life-cycle state 3, note active) with an
    initial state, a voice id, its note-on record and the table of modulator state blocks. The voices' modulation
    data is this object, not the vector, so that a modulator reads the same values through a voice as through the
    data it is given. The tempo clocks, the tick count and the rest answer from the fields below. */
class TestSourceData : public Orvane::ModulationSourceData
{
public:
    static constexpr int kNumModulatorBlocks = 32; // one per modulator index, as many as a list has slots

    explicit TestSourceData(Orvane::Context* context = nullptr, int vectorIndex = 0);
    TestSourceData(const TestSourceData&) = delete;
    TestSourceData& operator=(const TestSourceData&) = delete;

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
    const Orvane::SoundingVoiceVector* GetSoundingVoiceVector() const override
    {
        return channelLevel ? nullptr : &vector;
    }
    // The vector's answer: null for a free voice (state 0).
    const Orvane::Voice* GetSoundingVoice(int lane) const override
    {
        return channelLevel ? nullptr : vector.GetSoundingVoice(lane);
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
    // The reference voice of the lane's voice (see SetReferenceVoice).
    const Orvane::Voice* GetReferenceVoice(int lane) const override
    {
        const Orvane::Voice* voice = GetSoundingVoice(lane);
        return voice != nullptr ? voice->GetReferenceVoice() : nullptr;
    }

    /** Both clocks advance per tick as the tempo says: 24 clocks a quarter note, 750 ticks a second (120 BPM gives
        0.064 clocks a tick). */
    void SetTempo(double beatsPerMinute);
    /** Moves both clocks on by one tick's advance. */
    void AdvanceClocks();

    /** Data of no voice vector, as a channel's. */
    void MakeChannelLevel() { channelLevel = true; }
    Orvane::Voice& GetVoice(int lane) { return voices[static_cast<size_t>(lane & 3)]; }

    /** The patch whose voices the vector holds, in the vector and in every voice's initial state; null for none
        (then ShouldHold answers each voice's mShouldHold). */
    void SetProgramPatch(Orvane::ProgramPatchBase* patch);
    /** A new note-on of the lane's voice: the initial state's note-on (velocity 100), the note-on record (key and
        linked voice) and the lane's note number, in the data and in the vector. */
    void SetNoteOn(int lane, int key, const Orvane::Voice* linkedVoice = nullptr);
    /** The voice of the lane asks its modulators to start from reference (null: from none). */
    void SetReferenceVoice(int lane, const Orvane::Voice* reference);
    /** A controller value as the channel keeps it: received, its 7-bit value, and for controllers 1, 16 and 17 the
        smoothed value itself. */
    void SetController(int number, double value);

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
    const Orvane::ModulationMacroAdjustments* macroAdjustments = nullptr; // none offered
    std::array<uint8_t, 4> macroIndex{};
    uint32_t tickCount = 0; // the engine's running sub-rate tick count as the test sets it
    const Orvane::VoiceVariationSettings* variationSettings = nullptr; // none offered
    int8_t clockIndex = 0;
    std::array<Orvane::TempoClock, 2> clocks{};
    int builtInControlIndex = 0;
    // The voices' table of modulator state blocks, shared by the four voices as the vector's blocks are.
    std::array<Orvane::ModulatorBaseSubRateParams*, kNumModulatorBlocks> modulatorBlocks{};

    Orvane::SoundingVoiceVector vector;
    std::array<Orvane::Voice, 4> voices; // note state, hold and variation key of each are the test's to set
    // Each voice's initial state carries its sample-sequencer state; a test may link its own instead.
    std::array<Orvane::SampleSequencerSubRateParams, 4> sampleSequencerStates{};
    std::array<Orvane::VoiceInitialState, 4> initialStates;

private:
    bool channelLevel = false;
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

/** A test tree whose context runs its engine threads (sub-rate thread, edit consumer, background loader, with
    the context's own heap and pool manager): the sub-rate thread ticks every 200 microseconds and, in each tick,
    calls ProcessSubRateTick of every common slot the tree activated (the active common slots of the test patch),
    in the order of their activation (at most kMaxTickedSlots); queued sub-rate transactions run between ticks, so
    AddTransactionAndWaitForCompletion returns without sleeping. Slots made with commonList as their list run
    against sourceData. */
class TickingTree
{
public:
    static constexpr int kMaxTickedSlots = 8;

    TickingTree();
    ~TickingTree(); // deactivate (or Forget) every slot that dies before the tree

    /** Activates the slot inside a sub-rate transaction, as its owner does, and ticks it from the next tick on. */
    void Activate(Orvane::DynamicCommonModulator& slot);
    /** Deactivates the slot inside a sub-rate transaction; it is no longer ticked. */
    void Deactivate(Orvane::DynamicCommonModulator& slot);
    /** Ticks a slot (activated some other way) from the next tick on; null: no slot is ticked any more. Returns
        once no tick of a slot that is no longer ticked runs. */
    void Tick(Orvane::DynamicCommonModulator* slot);
    /** No longer ticks the slot, leaving it as it is. */
    void Forget(Orvane::DynamicCommonModulator& slot);
    void RunOnSubRateThread(const std::function<void()>& function);
    uint64_t GetTickCount() const { return ticks.load(); }

    Orvane::Context context;
    TestPatch patch{&context};
    TestSourceData sourceData{&context};
    Orvane::CommonModulatorList commonList{"Modulators", 128, "Patch", 579}; // its active data is sourceData

private:
    // On the sub-rate thread only.
    void AddTickedSlot(Orvane::DynamicCommonModulator* slot);
    void RemoveTickedSlot(Orvane::DynamicCommonModulator* slot);

    std::array<Orvane::DynamicCommonModulator*, kMaxTickedSlots> tickedSlots{}; // sub-rate thread only
    int numTickedSlots = 0;                                                     // sub-rate thread only
    std::atomic<uint64_t> ticks{0};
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
