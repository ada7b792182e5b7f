/*
 * Runs a low-frequency oscillator for four voice lanes at once, holding each lane's state in its
 * block. A phase in 0 to 2^31 - 1 stands for one cycle. A start sets delay, fade, phase and random
 * draws through TriggerInternal, or copies the lane of a reference voice; afterwards each tick
 * counts the delay down, raises the fade, advances the phase, generates the wave and shapes it
 * into the output. The phase moves either by frequency or by tempo clocks, and previousPhase must
 * be saved before it changes.
 */
#include "SubRate/Components/Modulator/LFO/LFO.h"
#include "MIDI/MidiTempo.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/Modulator/EngineRandom.h"
#include "SubRate/Modulation/ChannelSourceData.h"
#include "Util/PearsonHashGenerator.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"
#include "Voice/VoiceVariationSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Orvane
{
namespace
{
constexpr float kSubRateTicksPerSecond = 750.0f; // 48000 / 64
constexpr int kShapeModeAsymmetric = 1;
constexpr int kSyncNotesModeSyncNotes = 0;
constexpr int kSyncNotesModeFreeRun = 1;
constexpr int kLongestNoteLength = 24;
constexpr double kCycle = 2147483648.0; // 2^31 phase units

// Recall uses this for modes it sets itself, where no stored parameter is recalled. The count test
// leaves a parameter without children alone.
void DeleteLfoParameterModulations(Object& parameter)
{
    if(const int count = parameter.GetNumChildObjects(); count > 0)
        parameter.RemoveChildObject(0, count, true);
}
} // namespace

FixedStringListParameterDescriptor LFO::sParamDescWaveform("LFO Waveform", LfoWaveformTypeNames, kNumLfoWaveforms,
                                                           nullptr, true, 0);
LfoShapeModeParameterDescriptor LFO::sParamDescShapeMode;
LfoParamDesc LFO::sParamDescShape("LFO Shape", -100, 100, true);
LfoParamDesc LFO::sParamDescOffset("LFO Offset", -100, 100, true);
PhaseDegreesParameterDescriptorTemplate<1> LFO::sPhaseParamDesc("Phase");
FixedStringListParameterDescriptor LFO::sParamDescSyncNotesMode("LFO Sync Notes Mode", LfoSyncNotesModeNames, 2,
                                                                nullptr, false, 0);

// The delay and fade descriptors belong to the object because they count ticks of its own rate:
// 750 per second at modulo 1, 375 at modulo 2. The modulo divides that rate and so must not be 0.
LFO::LFO(ServerObject* owner, int subRateModulo, bool voiceModulator)
    : StorableServerObject("", owner, subRateModulo, false, true),
      mDelayTimeDescriptor("LFO Delay Time", 0.0f, 22.0f, 0.0f, 22.0f, 0.001f,
                           kSubRateTicksPerSecond / (float) subRateModulo, true),
      mFadeTimeDescriptor("LFO Fade Time", 0.0f, 9.9f, 0.0f, 9.9f, 0.001f,
                          kSubRateTicksPerSecond / (float) subRateModulo, true),
      mMidiSync("MIDI Sync")
{
    RegisterParameter(mWaveform, "Waveform", &sParamDescWaveform, ParameterValue::Int32(LfoWaveformTriangle), Enabled);
    RegisterParameter(mFrequency, "Frequency", &FrequencyParamDescriptor::Instance, ParameterValue::Int32(2000),
                      Enabled);
    RegisterParameter(mShapeMode, "Shape Mode", &sParamDescShapeMode, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mShape, "Shape", &sParamDescShape, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mOffset, "Offset", &sParamDescOffset, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mFade, "Fade", &mFadeTimeDescriptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mDelay, "Delay", &mDelayTimeDescriptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mStartPhaseRandom, "Start Phase Random", &BoolParameterDescriptor::ModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mStartPhase, "Start Phase", &sPhaseParamDesc, ParameterValue::Int32(0), Enabled);
    if(voiceModulator)
    {
        RegisterParameter(mSyncNotes, "Sync Notes", &BoolParameterDescriptor::NonModulatableInstance,
                          ParameterValue::Int32(0), Enabled);
        RegisterParameter(mSyncNotesMode, "Sync Notes Mode", &sParamDescSyncNotesMode,
                          ParameterValue::Int32(kSyncNotesModeSyncNotes), Enabled);
    }
    else
    {
        // Without a voice the two sync parameters are given values but are not registered, so code
        // that reads them still finds a defined state.
        mSyncNotes.InitializeValue("Sync Notes (unused)", &BoolParameterDescriptor::NonModulatableInstance,
                                   ParameterValue::Int32(0), Enabled);
        mSyncNotesMode.InitializeValue("Sync Notes Mode (unused)", &sParamDescSyncNotesMode,
                                       ParameterValue::Int32(kSyncNotesModeSyncNotes), Enabled);
    }
    Object* sync = &mMidiSync;
    AddChildObjects(&sync, 1, -1);
    UpdateStartPhaseEnablement();
}

LFO::~LFO()
{
    PrepareForDestruction();
}

const char* LFO::GetModulatorTypeName() const
{
    return "LFO";
}

ModulationSourceCategory LFO::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryLFO;
}

bool LFO::IsPolyphonicModulator() const
{
    return true;
}

bool LFO::VoiceModulatorUsingPatchMode() const
{
    return HasSyncNotes() && mSyncNotes.GetRawValue() != 0 && mSyncNotesMode.GetRawValue() == kSyncNotesModeFreeRun;
}

int LFO::GetSubRateCost() const
{
    return 1300;
}

// The order matters: starts come first, and lanes started in this tick are then left out of the
// advance, so their first output shows the start phase and not one step beyond it.
void LFO::ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* block,
                         IntVectorBase activeMask)
{
    auto* params = static_cast<LfoSubRateParams*>(block);
    const int waveform = CurrentWaveform(data);
    // Saved before starts and advance, so the waveform generator can tell where each lane came
    // from.
    params->previousPhase = params->phase;

    IntVectorBase fired(0);
    if(const ModulatorTrigger* trigger = GetTrigger())
        fired = trigger->ProcessSubRateShouldTrigger(data, &params->trigger, activeMask);
    for(int lane = 0; lane < 4; ++lane)
        if(fired[lane] != 0)
            Trigger(data, params, lane);

    const BoolVectorBase running = ((activeMask & ~fired & params->trigger.triggered) != IntVectorBase(0));
    if(running.None())
        return;

    // A lane is processed once its countdown was 0, or was 1 and ends now.
    const IntVectorBase countdown = params->delayCountdown;
    // A delay of 3 goes 3, 2, 1, 0 over three ticks, and the lane is first processed on the third.
    // Delays of 0 and 1 both let it run on the first tick after the start.
    params->delayCountdown = Select(running & (countdown > IntVectorBase(0)), countdown - IntVectorBase(1), countdown);
    const BoolVectorBase processed = running & (countdown <= IntVectorBase(1));
    // The fade grows only in processed lanes, so it begins when the delay has ended, and it stops
    // at 1.
    params->fadeLevel =
        Select(processed, Min(params->fadeLevel + params->fadeIncrement, FloatVectorBase(1.0f)), params->fadeLevel);

    const IntVectorBase processedMask = IntVectorBase::FromMask(processed);
    AdvancePhase(data, params, waveform, processedMask);
    const ModulationValue<FloatVectorBase> wave = GenerateWaveform[waveform](*params, processedMask);

    // Lanes started in this tick keep the output of their start; the other lanes not processed read 0.
    ModulationValue<FloatVectorBase>& output = params->outputs[0];
    const BoolVectorBase started = fired != IntVectorBase(0);
    output.value = Select(started, output.value, FloatVectorBase(0.0f));
    output.second = Select(started, output.second, FloatVectorBase(0.0f));
    WriteOutput(data, params, wave, processed);
}

// With note sync on, a reference voice is always wanted; otherwise the voice itself decides.
bool LFO::StartProcessingWantsReferenceVoice(const Voice* voice) const
{
    if(HasSyncNotes() && mSyncNotes.GetRawValue() != 0)
        return true;
    return voice != nullptr && voice->WantsReferenceVoiceStart();
}

// A legato note leaves the oscillator running, and so does a synced one unless the program patch
// allows a restart. With no trigger object, every note that gets this far starts the lane.
void LFO::Retrigger(const Voice* voice, ModulatorBaseSubRateParams* block, bool legato)
{
    if(legato)
        return;
    if(HasSyncNotes() && mSyncNotes.GetRawValue() != 0 && !ShouldRetriggerSyncNotes(voice))
        return;
    const ModulationSourceData* data = voice->GetModulationSourceData();
    const ModulatorTrigger* trigger = GetTrigger();
    if(trigger == nullptr || trigger->ProcessNoteOnShouldTrigger(data, voice->GetLane()))
        ModulatorWithTriggerBase::Trigger(data, static_cast<LfoSubRateParams*>(block), voice->GetLane(), true);
}

void LFO::RetriggerWithReferenceVoice(const Voice* voice, ModulatorBaseSubRateParams* block,
                                      const ModulatorBaseSubRateParams* referenceBlock, int referenceLane, bool legato)
{
    if(legato)
        return;
    auto* params = static_cast<LfoSubRateParams*>(block);
    const int lane = voice->GetLane();
    // Tests the flag stored at the lane's last start and not the current parameter. A voice that
    // asks for a reference start skips this test.
    if(!voice->WantsReferenceVoiceStart() && params->syncNotes[lane] != 0 && !ShouldRetriggerSyncNotes(voice))
        return;
    const ModulationSourceData* data = voice->GetModulationSourceData();
    const ModulatorTrigger* trigger = GetTrigger();
    if(trigger == nullptr || trigger->ProcessNoteOnShouldTrigger(data, lane))
        TriggerWithReferenceVoice(data, params, lane, static_cast<const LfoSubRateParams*>(referenceBlock),
                                  referenceLane);
}

void LFO::NotifyPatchProcessNoteOn(const ModulationSourceData* data, ModulatorBaseSubRateParams* block)
{
    auto* params = static_cast<LfoSubRateParams*>(block);
    const ModulatorTrigger* trigger = GetTrigger();
    // Runs on lane 0 with the channel's values. The null tests must stay ahead of the trigger
    // call, which dereferences both pointers.
    if(data != nullptr && trigger != nullptr && trigger->ProcessSubRateShouldTrigger(data->GetChannelValues(),
                                                                                     &params->trigger))
        TriggerInternal(data, params, 0, nullptr, 0);
}

void LFO::Trigger(const ModulationSourceData* data, LfoSubRateParams* params, int lane)
{
    TriggerInternal(data, params, lane, nullptr, 0);
    // Written after TriggerInternal, which may have overwritten the lane with a reference lane, so
    // that the flag reflects this oscillator's own setting.
    params->syncNotes[lane] = HasSyncNotes() && mSyncNotes.GetRawValue() != 0 ? 1 : 0;
}

void LFO::TriggerWithReferenceVoice(const ModulationSourceData* data, LfoSubRateParams* params, int lane,
                                    const LfoSubRateParams* referenceParams, int referenceLane)
{
    TriggerInternal(data, params, lane, referenceParams, referenceLane);
    params->syncNotes[lane] = HasSyncNotes() && mSyncNotes.GetRawValue() != 0 ? 1 : 0;
}

// Starts one lane. A reference block, passed in or found through the voice, wins: its lane is
// copied and nothing below runs, so both voices continue from the same state. Otherwise delay,
// fade, phase and random values are set afresh and the first output is written.
void LFO::TriggerInternal(const ModulationSourceData* data, LfoSubRateParams* params, int lane,
                          const LfoSubRateParams* referenceParams, int referenceLane)
{
    params->trigger.triggered.SetLane(lane, -1);
    if(data != nullptr)
        mClockIndex = data->GetTempoClockIndex();

    if(referenceParams == nullptr && data != nullptr)
        referenceParams = FindReferenceBlock(data, lane, referenceLane);
    if(referenceParams != nullptr)
    {
        params->CopyLane(lane, referenceLane, *referenceParams);
        return;
    }

    const float variation = VoiceVariationAmount(data, 0.4f);
    params->syncResidue[lane] = 0.0;
    // The lane's variation scales the delay before rounding to ticks: with an amount of 0.4 and a
    // lane variation of 0.5, a delay of 750 ticks becomes 1.2 x 750 = 900.
    const float delay = (float) mDelayTimeDescriptor.GetParameterValueWithModulations(mDelay, data, lane);
    params->delayCountdown.SetLane(
        lane, (int32_t) std::lround((1.0f + variation * params->delayVariation[lane]) * delay));
    const float fade = (float) mFadeTimeDescriptor.GetParameterValueWithModulations(mFade, data, lane);
    const long fadeTicks = std::lround((1.0f + variation * params->fadeVariation[lane]) * fade);
    // A fade that rounds to no ticks starts at full level, which also avoids dividing by 0. A fade
    // of 75 ticks starts at 0 and gains 1/75 per processed tick.
    params->fadeLevel.SetLane(lane, fadeTicks <= 0 ? 1.0f : 0.0f);
    params->fadeIncrement.SetLane(lane, fadeTicks <= 0 ? 0.0f : 1.0f / (float) fadeTicks);

    // The start's jump compares the waveform at the old phase with its value at the new one.
    params->previousPhase.SetLane(lane, params->phase[lane]);
    const int waveform = CurrentWaveform(data);
    int32_t phase = 0;
    // Random waveforms start at phase 0. The seed belongs to the block and not to a lane, so each
    // draw must store the new state back, or lanes started one after another would get the same
    // value.
    switch(waveform)
    {
    case LfoWaveformRandomLevel:
    case LfoWaveformRandomLevelTime:
    case LfoWaveformRandomTime:
        break; // the held level stays
    case LfoWaveformRandomLevelVector:
        params->secondSeed = EngineRandom::Next(params->secondSeed);
        params->currentRandomLevel.SetLane(lane, EngineRandom::ToFloat(params->secondSeed));
        break;
    case LfoWaveformRandomLevelTimeVector:
        params->secondSeed = EngineRandom::Next(params->secondSeed);
        params->currentRandomLevel.SetLane(lane, EngineRandom::ToFloat(params->secondSeed) * 0.5f);
        break;
    case LfoWaveformRandomTimeVector:
        params->secondSeed = EngineRandom::Next(params->secondSeed);
        // Only the sign of the draw is used, so the lane starts at exactly -1 or 1.
        params->currentRandomLevel.SetLane(lane, EngineRandom::ToFloat(params->secondSeed) > 0.0f ? -1.0f : 1.0f);
        break;
    default:
        params->currentRandomLevel.SetLane(lane, 0.0f);
        if(mStartPhaseRandom.GetValueWithModulationsInteger(data)[lane] != 0)
        {
            params->secondSeed = EngineRandom::Next(params->secondSeed);
            // Dropping the top bit keeps the random phase inside one cycle and never negative.
            phase = (int32_t) (params->secondSeed & 0x7fffffffu);
        }
        else
            phase = StartPhaseOfDegrees((float) mStartPhase.GetValueWithModulationsInteger(data)[lane]);
        break;
    }
    params->phase.SetLane(lane, phase);

    params->previousRandomLevel.SetLane(lane, 0.0f);
    // Drawn for every waveform, so a lane already has a valid speed if the waveform later changes
    // to one with random speed.
    params->secondSeed = EngineRandom::Next(params->secondSeed);
    params->randomSpeed.SetLane(lane, RandomSpeedDraw(params->secondSeed));
    // The same mark AdvancePhaseBy leaves after a wrap, so the generator is handed the start as
    // the beginning of a cycle.
    params->wrapMask.SetLane(lane, -1);

    // The mask limits generation and output to the started lane; the outputs of the other lanes
    // are preserved.
    IntVectorBase laneMask(0);
    laneMask.SetLane(lane, -1);
    const ModulationValue<FloatVectorBase> wave = GenerateWaveform[waveform](*params, laneMask);
    WriteOutput(data, params, wave, laneMask != IntVectorBase(0));
}

// Finds the block by position: the parent is this modulator's slot, and the slot's index in its
// list is also the index into the reference voice's blocks. The cast relies on both voices using
// the same list. referenceLane is written only when a block is returned.
const LfoSubRateParams* LFO::FindReferenceBlock(const ModulationSourceData* data, int lane, int& referenceLane) const
{
    const Voice* reference = data->GetReferenceVoice(lane);
    if(reference == nullptr || reference->GetSubRateParams() == nullptr)
        return nullptr;
    const Object* slot = GetParentObject();
    const Object* list = slot != nullptr ? slot->GetParentObject() : nullptr;
    const int index = list != nullptr ? list->GetIndexOfChildObject(slot) : -1;
    if(index < 0 || index >= reference->GetNumSubRateParams())
        return nullptr;
    const ModulatorBaseSubRateParams* block = reference->GetSubRateParams()[index];
    if(block == nullptr)
        return nullptr;
    referenceLane = reference->GetLane();
    return static_cast<const LfoSubRateParams*>(block);
}

// Multiplies the caller's scale by the channel's master and LFO amounts. A scale of 0.05 with
// amounts of 0.5 and 1 gives 0.025. Without settings the result is 0, which leaves times and
// frequency unvaried.
float LFO::VoiceVariationAmount(const ModulationSourceData* data, float scale) const
{
    const VoiceVariationSettings* settings = data != nullptr ? data->GetVoiceVariationSettings() : nullptr;
    if(settings == nullptr)
        return 0.0f;
    const ChannelSourceData channel(data->GetChannelValues());
    const float master = settings->GetMaster().GetValueWithModulationsNormalized(&channel, FloatVectorBase(1.0f))[0];
    const float lfo = settings->GetLfo().GetValueWithModulationsNormalized(&channel, FloatVectorBase(1.0f))[0];
    return scale * master * lfo;
}

int LFO::CurrentWaveform(const ModulationSourceData* data) const
{
    // Lane 0 chooses the waveform for all four lanes, because one generator call serves them
    // together. The clamp keeps the index valid for the GenerateWaveform table, whatever
    // modulations add.
    return std::clamp(mWaveform.GetValueWithModulationsInteger(data)[0], 0, kNumLfoWaveforms - 1);
}

void LFO::AdvancePhase(const ModulationSourceData* data, LfoSubRateParams* params, int waveform,
                       IntVectorBase processed)
{
    // The built-in control counts only while something uses it; at 0 it leaves the sync note
    // length unchanged.
    float control = 0.0f;
    if(GetNumUsesAsBuiltInModulation() > 0 && data != nullptr)
        control = data->GetChannelValues().builtInControls[(size_t) (data->GetBuiltInControlIndex() & 3)];

    const FloatVectorBase frequency = FrequencyParamDescriptor::Instance.GetValueWithModulations(mFrequency, data, control);
    const FloatVectorBase factor =
        FloatVectorBase(1.0f) + FloatVectorBase(VoiceVariationAmount(data, 0.05f)) * params->frequencyVariation;
    const IntVectorBase free = FreeRunIncrement(frequency, factor, GetSubRateModulo());

    const TempoClock* clock = data != nullptr ? data->GetTempoClock(mClockIndex) : nullptr;
    // The clock's advance is held in units of 2^-32 clocks. Without a clock the advance is 0, so
    // synced lanes stand still.
    const double clocks = clock != nullptr ? (double) clock->advance / 4294967296.0 : 0.0;
    const IntVectorBase lengths = mMidiSync.GetNoteLength().GetValueWithModulationsInteger(data);
    const IntVectorBase multipliers = mMidiSync.GetNoteLengthMultiplier().GetValueWithModulationsInteger(data);
    const IntVectorBase synced = mMidiSync.GetTempoSync().GetValueWithModulationsInteger(data);
    int32_t increments[4];
    for(int lane = 0; lane < 4; ++lane)
    {
        // Computed for each lane, even one that runs free or still waits for its delay, so the
        // residue keeps up with the clock and no backlog is released when sync is switched on.
        const int32_t sync = TempoSyncIncrement(params->syncResidue[lane], SyncNoteLength(lengths[lane], control),
                                                std::clamp(multipliers[lane], 1, 32), clocks);
        increments[lane] = synced[lane] != 0 ? sync : free[lane];
    }
    AdvancePhaseBy(*params, IntVectorBase(increments[0], increments[1], increments[2], increments[3]), processed,
                   IsRandomSpeedLfoWaveform(waveform));
}

void LFO::WriteOutput(const ModulationSourceData* data, LfoSubRateParams* params,
                      ModulationValue<FloatVectorBase> wave, BoolVectorBase mask) const
{
    const FloatVectorBase hundredth(0.01f);
    // Shape and offset are whole percents, so 50 becomes 0.5 for ShapeOutput.
    const FloatVectorBase shape = FloatVectorBase::FromInt(mShape.GetValueWithModulationsInteger(data)) * hundredth;
    const FloatVectorBase offset = FloatVectorBase::FromInt(mOffset.GetValueWithModulationsInteger(data)) * hundredth;
    const ModulationValue<FloatVectorBase> out =
        ShapeOutput(wave, shape, offset, mShapeMode.GetRawValue(), params->fadeLevel);
    ModulationValue<FloatVectorBase>& output = params->outputs[0];
    // Lanes outside the mask keep their earlier output, which lets a single lane start without
    // disturbing its neighbours.
    output.value = Select(mask, out.value, output.value);
    output.second = Select(mask, out.second, output.second);
}

void LFO::InitializeVoiceVariation(const Voice* voice, ModulatorBaseSubRateParams* block, int variationIndex)
{
    auto* params = static_cast<LfoSubRateParams*>(block);
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    const int lane = voice->GetLane();
    // The variation depends only on the voice's key and the modulator's index, so the same pair
    // gives the same values each time. Flipping bit 0 or bit 1 of the hash picks other table
    // positions for delay and fade, so the three do not simply repeat one another.
    const uint8_t hash = table[table[(uint8_t) ((variationIndex & 255) ^ table[voice->mVariationKey])]];
    params->frequencyVariation.SetLane(lane, LfoVariationTable[table[hash]]);
    params->delayVariation.SetLane(lane, LfoVariationTable[table[hash ^ 1]]);
    params->fadeVariation.SetLane(lane, LfoVariationTable[table[hash ^ 2]]);
}

// The voice model's answer through the voice's program patch; a voice without a patch is not retriggered.
bool LFO::ShouldRetriggerSyncNotes(const Voice* voice) const
{
    ProgramPatchBase* patch = voice != nullptr ? voice->GetProgramPatch() : nullptr;
    return patch != nullptr && patch->ShouldRetriggerSyncNotesVoice(voice, true);
}

void LFO::IncrementUsedAsBuiltInModulation()
{
    // AdvancePhase reads this count on every tick, so the change is made inside a sub-rate
    // transaction.
    RunSubrateTransaction([this] { ModulatorBase::IncrementUsedAsBuiltInModulation(); });
}

void LFO::DecrementUsedAsBuiltInModulation()
{
    RunSubrateTransaction([this] { ModulatorBase::DecrementUsedAsBuiltInModulation(); });
}

void LFO::Store(VelkProtocolMessage::LFO& message) const
{
    mWaveform.StoreParameter(message.mutable_waveform());
    mFrequency.StoreParameter(message.mutable_frequency_hz());
    mShape.StoreParameter(message.mutable_shape());
    mOffset.StoreParameter(message.mutable_offset());
    mStartPhaseRandom.StoreParameter(message.mutable_start_phase_random());
    mStartPhase.StoreParameter(message.mutable_start_phase_degrees());
    mDelay.StoreParameter(message.mutable_delay_secs());
    mFade.StoreParameter(message.mutable_fade_secs());
    if(const ModulatorTrigger* trigger = GetTrigger())
        trigger->Store(*message.mutable_trigger());
    mMidiSync.Store(*message.mutable_midi_sync());
    mShapeMode.StoreParameter(message.mutable_shape_mode());
    if(HasSyncNotes())
    {
        mSyncNotes.StoreParameter(message.mutable_sync_notes());
        mSyncNotesMode.StoreParameter(message.mutable_sync_notes_mode());
    }
}

void LFO::Recall(const VelkProtocolMessage::LFO& message)
{
    const bool isDefault = &message == &VelkProtocolMessage::LFO::default_instance();
    mWaveform.RecallParameter(message.waveform());
    mFrequency.RecallParameter(message.frequency_hz());
    mShape.RecallParameter(message.shape());
    mOffset.RecallParameter(message.offset());
    mStartPhaseRandom.RecallParameter(message.start_phase_random());
    mStartPhase.RecallParameter(message.start_phase_degrees());
    mDelay.RecallParameter(message.delay_secs());
    mFade.RecallParameter(message.fade_secs());
    if(ModulatorTrigger* trigger = GetTrigger())
        trigger->Recall(message.trigger());
    mMidiSync.Recall(message.midi_sync());
    // A message without a shape mode means mode 1, although a newly built LFO starts in mode 0.
    // The mode is therefore set explicitly and its modulations are removed.
    if(isDefault || !message.has_shape_mode())
    {
        mShapeMode.SetValue(ParameterValue::Int32(kShapeModeAsymmetric), Internal);
        DeleteLfoParameterModulations(mShapeMode);
    }
    else
        mShapeMode.RecallParameter(message.shape_mode());
    if(HasSyncNotes())
    {
        mSyncNotes.RecallParameter(message.sync_notes());
        // A missing mode falls back to 0, the plain sync mode, again without modulations.
        if(isDefault || !message.has_sync_notes_mode())
        {
            mSyncNotesMode.SetValue(ParameterValue::Int32(kSyncNotesModeSyncNotes), Internal);
            DeleteLfoParameterModulations(mSyncNotesMode);
        }
        else
            mSyncNotesMode.RecallParameter(message.sync_notes_mode());
    }
}

void LFO::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    if(child == &mWaveform || child == &mStartPhaseRandom)
        UpdateStartPhaseEnablement();
    StorableServerObject::HandleChildValueChanged(child, changeType);
}

void LFO::UpdateStartPhaseEnablement()
{
    // TriggerInternal does not read the start phase for random waveforms, and a random start phase
    // replaces the fixed one, so the parameters without effect are disabled.
    const bool random = IsRandomLfoWaveform(mWaveform.GetRawValue());
    mStartPhaseRandom.SetEnabled(!random);
    mStartPhase.SetEnabled(!random && mStartPhaseRandom.GetRawValue() == 0);
}

// The frequency is in thousandths of a hertz. At modulo 1 and 2000, each tick adds 2 x 2^31 / 750,
// about 5.73 million units, and a cycle takes 375 ticks. Results beyond the integer range
// saturate.
IntVectorBase LFO::FreeRunIncrement(FloatVectorBase frequency, FloatVectorBase variationFactor, int modulo)
{
    const float unitsPerTickAtOneHertz = 2147483648.0f / (kSubRateTicksPerSecond / (float) modulo);
    return (FloatVectorBase(unitsPerTickAtOneHertz) * variationFactor * frequency / FloatVectorBase(1000.0f))
        .TruncateToIntSaturated();
}

// A positive control moves the length towards 1, a negative one towards 24. From 12, a control of
// 0.5 gives 12 - 6 = 6 and -0.5 gives 12 + 6 = 18; a control of 1 would reach 0 and is held at 1.
int LFO::SyncNoteLength(int noteLength, float builtInControl)
{
    int length = noteLength;
    if(builtInControl > 0.0f)
        length -= (int) std::lround((float) length * builtInControl);
    else if(builtInControl < 0.0f)
        length += (int) std::lround((float) (kLongestNoteLength - length) * -builtInControl);
    return std::clamp(length, 1, kLongestNoteLength);
}

// Converts elapsed clocks to phase units and keeps the unconverted rest in the residue, so
// rounding does not make the phase drift from the tempo. With 24 clocks per cycle and 0.3 clocks
// elapsed, 2^31 x 0.0125 = 26843545.6: the lane moves 26843545 units and the 0.6 waits for the
// next tick.
int32_t LFO::TempoSyncIncrement(double& residue, int noteLength, int multiplier, double clocks)
{
    const double cycleClocks = (double) multiplier * MidiTempo::sBaseNoteClockTable[std::clamp(noteLength, 1, 24)];
    residue += clocks;
    const double units = std::trunc(kCycle * residue / cycleClocks);
    // A full cycle or more in one tick would not fit the integer, so it is cut to the largest
    // value; the remainder stays in the residue.
    const int32_t increment = units >= kCycle - 1.0 ? INT32_MAX : units <= 0.0 ? 0 : (int32_t) units;
    residue -= cycleClocks * (double) increment / kCycle;
    return increment;
}

void LFO::AdvancePhaseBy(LfoSubRateParams& params, IntVectorBase increment, IntVectorBase processed,
                         bool randomSpeed)
{
    int32_t phases[4];
    int32_t wraps[4];
    for(int lane = 0; lane < 4; ++lane)
    {
        int64_t step = processed[lane] != 0 ? increment[lane] : 0;
        // A random speed of 8192 is the normal rate, and 4096 makes the cycle twice as long.
        if(randomSpeed)
            step = (int64_t) ((double) params.randomSpeed[lane] / 8192.0 * (double) step);
        // Phase and step can add up to nearly 2^32, so the sum needs 64 bits. Without random speed
        // both are below 2^31, and subtracting one cycle always brings the phase back into range.
        const int64_t sum = (int64_t) params.phase[lane] + step;
        const bool wrapped = sum >= (int64_t) kCycle;
        wraps[lane] = wrapped ? -1 : 0;
        // With random speed a new cycle begins at exactly 0 and the excess is dropped; otherwise
        // the excess carries over to keep the period exact.
        phases[lane] = wrapped ? (randomSpeed ? 0 : (int32_t) (sum - (int64_t) kCycle)) : (int32_t) sum;
    }
    params.phase = IntVectorBase(phases[0], phases[1], phases[2], phases[3]);
    params.wrapMask = IntVectorBase(wraps[0], wraps[1], wraps[2], wraps[3]);
}

// Half a cycle is 2^30 units, so 180 degrees gives 1073741824. The mask wraps negative angles into
// the cycle: -90 becomes -2^29 and then 1610612736, which is three quarters of a cycle.
int32_t LFO::StartPhaseOfDegrees(float degrees)
{
    const float normalized = std::clamp(degrees / 180.0f, -1.0f, 1.0f);
    return (int32_t) (normalized * 1073741824.0f) & 0x7fffffff;
}

ModulationValue<FloatVectorBase> LFO::ShapeOutput(ModulationValue<FloatVectorBase> wave, FloatVectorBase shape,
                                                  FloatVectorBase offset, int shapeMode, FloatVectorBase fade)
{
    const FloatVectorBase a = wave.value;
    const FloatVectorBase j = wave.second;
    const FloatVectorBase halfShape = shape * FloatVectorBase(0.5f);
    // Both curves keep -1 and 1 in place. At shape 1, mode 0 bends the halves alike, taking 0.5 to
    // 0.75 and -0.5 to -0.75, while mode 1 lifts both, to 0.875 and -0.125.
    const FloatVectorBase shaped = shapeMode == 0
                                       ? (FloatVectorBase(1.0f) + shape) * a - shape * a * Abs(a)
                                       : a + halfShape * (FloatVectorBase(1.0f) - a * a);
    // The jump term is the mode 1 curve at a minus the same curve at a - j; the offset cancels out
    // of that difference. For a = 0.5, j = 1 and shape 1 it is 0.875 + 0.125 = 1. The fade scales
    // value and jump alike, and the sum with the offset is not limited here.
    return {(offset + shaped) * fade, ((j - FloatVectorBase(2.0f) * a) * j * halfShape + j) * fade};
}
} // namespace Orvane
