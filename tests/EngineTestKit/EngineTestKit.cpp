/*
 * Supplies a four-voice modulation source, a root patch, a ticking engine and a constant cycle
 * counter for exercising modulators. The source data wires voices, notes, controllers and tempo
 * clocks together by pointer, so its members must outlive their use. The ticking tree starts the
 * engine threads, and its block function processes a list of slots at each tick. Changes to that
 * list go through transactions on the sub-rate thread, and the caller waits for each one.
 */
#include "EngineTestKit.h"

#include "Engine/EditTransactionConsumer.h"
#include "Engine/SubrateThread.h"
#include "Engine/SubrateTransactionFifo.h"
#include "MIDI/MidiMessage.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

#include <algorithm>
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

TestSourceData::TestSourceData(Orvane::Context* context, int vectorIndex)
{
    vector.SetContext(context);
    for(int lane = 0; lane < 4; ++lane)
    {
        const size_t i = static_cast<size_t>(lane);
        Orvane::Voice& voice = voices[i];
        // Voices are numbered across vectors: vector 2, lane 1 gives index 9 and voice id 10.
        // Adding one keeps the id of the very first voice from being 0.
        voice.mIndex = 4 * vectorIndex + lane;
        vector.AttachVoice(lane, &voice);
        voice.mModulationSourceData = this;
        initialStates[i].mSampleSequencerState = &sampleSequencerStates[i];
        voice.mInitialState = &initialStates[i];
        voice.mState = 3;
        voice.mNoteState = Orvane::Voice::NoteActive;
        voice.mVoiceId = static_cast<uint32_t>(voice.mIndex + 1);
        voice.mSubRateParams = modulatorBlocks.data();
        voice.mNumSubRateParams = kNumModulatorBlocks;
        vector.mLaneActive[i] = 1;
        SetNoteOn(lane, 60);
    }
}

void TestSourceData::SetProgramPatch(Orvane::ProgramPatchBase* patch)
{
    vector.mPatch = patch;
    for(Orvane::VoiceInitialState& state : initialStates)
        state.mPatch = patch;
}

void TestSourceData::SetNoteOn(int lane, int key, const Orvane::Voice* linkedVoice)
{
    // The mask wraps the lane into 0 to 3, so lane 5 writes to lane 1. The key is masked only for
    // the MIDI byte: key 130 is sent as 2, while the note record, the vector and the lane notes
    // keep 130.
    const size_t i = static_cast<size_t>(lane & 3);
    const uint8_t key7 = static_cast<uint8_t>(key & 0x7F);
    initialStates[i].mNoteOn.CopyInline(Orvane::MidiMessage{0x90, key7, 100});
    voices[i].mNoteOnRecord = {key, linkedVoice};
    vector.mNoteNumber[i] = key;
    notes.SetLane(lane & 3, key);
}

void TestSourceData::SetReferenceVoice(int lane, const Orvane::Voice* reference)
{
    Orvane::Voice& voice = voices[static_cast<size_t>(lane & 3)];
    voice.mStartFromReferenceVoice = reference != nullptr;
    voice.mReferenceVoice = reference;
}

void TestSourceData::SetController(int number, double value)
{
    const size_t i = static_cast<size_t>(number & 0x7F);
    channel.controllerReceived[i] = true;
    // The 7-bit value drops the fraction and is then limited, so 64.7 becomes 64 and 200 becomes
    // 127. Controllers 1, 16 and 17 also keep the full double, neither rounded nor limited.
    channel.controllerValues[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(value), 0, 127));
    if(number == 1)
        channel.highResolutionValues[0] = value;
    else if(number == 16)
        channel.highResolutionValues[1] = value;
    else if(number == 17)
        channel.highResolutionValues[2] = value;
}

Orvane::RhythmicStepGeneratorSubRateParams&
TestSourceData::BuildStepGeneratorState(int lane, Orvane::RhythmicStepGenerator& generator)
{
    Orvane::RhythmicStepGeneratorSubRateParams& old = GetStepGeneratorState(lane);
    // The state goes back to the generator that made it, which may not be the one passed in. This
    // must happen before the new state is created from the same old one.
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
    // Beats per minute become clocks per tick, at 24 clocks a beat and 750 ticks a second: 120
    // gives 2 beats, 48 clocks a second and 0.064 clocks a tick.
    const double clocksPerTick = beatsPerMinute / 60.0 * 24.0 / 750.0;
    for(Orvane::TempoClock& clock : clocks)
    {
        // Fixed point with 32 fraction bits: 0.064 becomes 274877907. Positions are left alone, so
        // a tempo change takes effect from where each clock stands.
        clock.advance = static_cast<uint64_t>(std::llround(clocksPerTick * 4294967296.0));
        clock.advanceClocks = clocksPerTick;
    }
}

void TestSourceData::AdvanceClocks()
{
    // Adding whole integers avoids floating-point drift. At 120 beats per minute a clock starting
    // at zero passes its first whole clock on the 16th tick.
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
    // The context keeps a pointer to this patch, so it is cleared before the patch is gone.
    context->SetRootObject(nullptr);
}

TickingTree::TickingTree()
{
    commonList.SetActiveSourceData(&sourceData);
    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
    // The intervals and the block function are set before the threads start, so the first tick
    // already finds them in place.
    context.GetSubrateThread().SetBlockFunction(
        [this]
        {
            ticks.fetch_add(1);
            for(int i = 0; i < numTickedSlots; ++i)
                tickedSlots[static_cast<size_t>(i)]->ProcessSubRateTick();
        });
    context.GetEditTransactionConsumer().SetPollInterval(std::chrono::microseconds(200));
    context.StartEngineThreads();
}

TickingTree::~TickingTree()
{
    // The list is emptied between ticks, then the threads stop. Both must come before the members
    // are destroyed, because the block function uses them through the captured pointer.
    RunOnSubRateThread([this] { numTickedSlots = 0; });
    context.StopEngineThreads();
}

void TickingTree::Activate(Orvane::DynamicCommonModulator& slot)
{
    RunOnSubRateThread(
        [this, &slot]
        {
            // The result is not used: activation is completed at once, whatever it says. The slot
            // joins the list last, so its first tick finds it activated.
            slot.IsActivationDelayComplete();
            slot.CompleteActivation();
            AddTickedSlot(&slot);
        });
}

void TickingTree::Deactivate(Orvane::DynamicCommonModulator& slot)
{
    RunOnSubRateThread(
        [this, &slot]
        {
            // The slot leaves the list before it is deactivated, and both happen in one
            // transaction, so no tick can process a deactivated slot.
            RemoveTickedSlot(&slot);
            slot.Deactivate();
        });
}

void TickingTree::Tick(Orvane::DynamicCommonModulator* slot)
{
    // Transactions run between ticks: once this one ran, no tick of a forgotten slot is under way.
    RunOnSubRateThread(
        [this, slot]
        {
            // A slot joins those already ticking and does not replace them; null stops them all.
            if(slot != nullptr)
                AddTickedSlot(slot);
            else
                numTickedSlots = 0;
        });
}

void TickingTree::Forget(Orvane::DynamicCommonModulator& slot)
{
    RunOnSubRateThread([this, &slot] { RemoveTickedSlot(&slot); });
}

void TickingTree::AddTickedSlot(Orvane::DynamicCommonModulator* slot)
{
    // A slot listed twice would be processed twice in each tick, so a repeat is ignored. A full
    // list stays as it is.
    for(int i = 0; i < numTickedSlots; ++i)
        if(tickedSlots[static_cast<size_t>(i)] == slot)
            return;
    if(numTickedSlots < kMaxTickedSlots)
        tickedSlots[static_cast<size_t>(numTickedSlots++)] = slot;
}

void TickingTree::RemoveTickedSlot(Orvane::DynamicCommonModulator* slot)
{
    // Only the used front part is searched. Removing B from A, B, C moves C forward and leaves a
    // count of 2; the leftover entry behind it is not ticked. An unlisted slot changes nothing.
    const auto end = tickedSlots.begin() + numTickedSlots;
    const auto kept = std::remove(tickedSlots.begin(), end, slot);
    numTickedSlots = static_cast<int>(kept - tickedSlots.begin());
}

void TickingTree::RunOnSubRateThread(const std::function<void()>& function)
{
    context.GetSubrateTransactionFifo()->AddTransactionAndWaitForCompletion(function);
}

FixedCycleCounter::FixedCycleCounter()
{
    // The counter is set for the whole class, not for one object, and the destructor sets null
    // instead of the earlier function. Lifetimes of two instances should therefore not overlap.
    Orvane::ModulatorBaseSubRateParams::SetCycleCounter(&ReadFixedCycleCounter);
}

FixedCycleCounter::~FixedCycleCounter()
{
    Orvane::ModulatorBaseSubRateParams::SetCycleCounter(nullptr);
}
} // namespace EngineTestKit
