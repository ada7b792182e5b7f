#include "SubRate/Components/Modulator/LFO/LFO.h"
#include "MIDI/MidiTempo.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"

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
    const bool random = IsRandomLfoWaveform(mWaveform.GetRawValue());
    mStartPhaseRandom.SetEnabled(!random);
    mStartPhase.SetEnabled(!random && mStartPhaseRandom.GetRawValue() == 0);
}

IntVectorBase LFO::FreeRunIncrement(FloatVectorBase frequency, FloatVectorBase variationFactor, int modulo)
{
    const float unitsPerTickAtOneHertz = 2147483648.0f / (kSubRateTicksPerSecond / (float) modulo);
    return (FloatVectorBase(unitsPerTickAtOneHertz) * variationFactor * frequency / FloatVectorBase(1000.0f))
        .TruncateToIntSaturated();
}

int LFO::SyncNoteLength(int noteLength, float builtInControl)
{
    int length = noteLength;
    if(builtInControl > 0.0f)
        length -= (int) std::lround((float) length * builtInControl);
    else if(builtInControl < 0.0f)
        length += (int) std::lround((float) (kLongestNoteLength - length) * -builtInControl);
    return std::clamp(length, 1, kLongestNoteLength);
}

int32_t LFO::TempoSyncIncrement(double& residue, int noteLength, int multiplier, double clocks)
{
    const double cycleClocks = (double) multiplier * MidiTempo::sBaseNoteClockTable[std::clamp(noteLength, 1, 24)];
    residue += clocks;
    const double units = std::trunc(kCycle * residue / cycleClocks);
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
        if(randomSpeed)
            step = (int64_t) ((double) params.randomSpeed[lane] / 8192.0 * (double) step);
        const int64_t sum = (int64_t) params.phase[lane] + step;
        const bool wrapped = sum >= (int64_t) kCycle;
        wraps[lane] = wrapped ? -1 : 0;
        phases[lane] = wrapped ? (randomSpeed ? 0 : (int32_t) (sum - (int64_t) kCycle)) : (int32_t) sum;
    }
    params.phase = IntVectorBase(phases[0], phases[1], phases[2], phases[3]);
    params.wrapMask = IntVectorBase(wraps[0], wraps[1], wraps[2], wraps[3]);
}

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
    const FloatVectorBase shaped = shapeMode == 0
                                       ? (FloatVectorBase(1.0f) + shape) * a - shape * a * Abs(a)
                                       : a + halfShape * (FloatVectorBase(1.0f) - a * a);
    return {(offset + shaped) * fade, ((j - FloatVectorBase(2.0f) * a) * j * halfShape + j) * fade};
}
} // namespace Orvane
