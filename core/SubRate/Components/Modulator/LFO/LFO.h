#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/MidiSync/MidiSync.h"
#include "SubRate/Components/Modulator/LFO/LFO.pb.h"
#include "SubRate/Components/Modulator/LFO/LfoDescriptors.h"
#include "SubRate/Components/Modulator/LFO/LfoSubRateParams.h"
#include "SubRate/Components/Modulator/LFO/LfoWaveforms.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"

namespace Orvane
{
/** The low-frequency oscillator of the modulator slots: one output whose value is a waveform of the lane's phase,
    shaped, offset and faded in. It runs free (0.001 ... 32 Hz) or locked to the tempo through "MIDI Sync", and starts
    per lane through its trigger at a fixed or random phase after a delay. A voice LFO (voiceModulator) also has
    "Sync Notes" and "Sync Notes Mode". Children: "Trigger", the parameters, then "MIDI Sync".

    Threads: construction, edits, Store and Recall on the editing thread; the block on the sub-rate thread. */
class LFO : public StorableServerObject<VelkProtocolMessage::LFO, ModulatorWithTriggerBase<LfoSubRateParams>, false>
{
public:
    LFO(ServerObject* owner, int subRateModulo, bool voiceModulator);
    ~LFO() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;
    bool IsPolyphonicModulator() const override; // true
    /** A voice LFO whose notes are synchronised in "Free Run" mode runs as a patch modulator. */
    bool VoiceModulatorUsingPatchMode() const override;
    int GetSubRateCost() const override; // 1300
    /** The built-in use count changes inside a sub-rate transaction that the caller waits for; never below 0. */
    void IncrementUsedAsBuiltInModulation() override;
    void DecrementUsedAsBuiltInModulation() override;

    /** One tick: triggers from the trigger's source, delays, fades, advances the phases and writes output 0. */
    void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                        IntVectorBase activeMask) override;
    bool StartProcessingWantsReferenceVoice(const Voice* voice) const override;
    void Retrigger(const Voice* voice, ModulatorBaseSubRateParams* params, bool legato) override;
    void RetriggerWithReferenceVoice(const Voice* voice, ModulatorBaseSubRateParams* params,
                                     const ModulatorBaseSubRateParams* referenceParams, int referenceLane,
                                     bool legato) override;
    /** The voice's three draws (frequency, delay, fade) from its variation key and the index. */
    void InitializeVoiceVariation(const Voice* voice, ModulatorBaseSubRateParams* params, int variationIndex) override;
    /** In patch mode: a note-on that passes the trigger's test on the channel values starts lane 0. */
    void NotifyPatchProcessNoteOn(const ModulationSourceData* data, ModulatorBaseSubRateParams* params) override;
    /** Starts the lane (from the data's reference voice when it names one) and marks its sync-notes flag. */
    void Trigger(const ModulationSourceData* data, LfoSubRateParams* params, int lane) override;
    /** The lane becomes a copy of the reference lane and goes on from there. */
    void TriggerWithReferenceVoice(const ModulationSourceData* data, LfoSubRateParams* params, int lane,
                                   const LfoSubRateParams* referenceParams, int referenceLane) override;

    /** The tempo clock the lanes follow, taken from the data at each trigger. Sub-rate thread. */
    int GetClockIndex() const { return mClockIndex; }

    void Store(VelkProtocolMessage::LFO& message) const override;
    /** Absent fields read as their default messages, except: no shape mode gives "Asymmetric", and on a voice LFO
        no sync-notes mode gives "Sync Notes"; both drop that parameter's modulations. */
    void Recall(const VelkProtocolMessage::LFO& message) override;

    /** Keeps the start-phase settings enabled as the waveform and "Start Phase Random" allow. */
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    bool HasSyncNotes() const { return mSyncNotes.GetParentObject() == this; }

    IntParameter& GetWaveform() { return mWaveform; }
    IntParameter& GetFrequency() { return mFrequency; }
    IntParameter& GetShapeMode() { return mShapeMode; }
    IntParameter& GetShape() { return mShape; }
    IntParameter& GetOffset() { return mOffset; }
    IntParameter& GetFade() { return mFade; }
    IntParameter& GetDelay() { return mDelay; }
    BoolParameter& GetStartPhaseRandom() { return mStartPhaseRandom; }
    IntParameter& GetStartPhase() { return mStartPhase; }
    BoolParameter& GetSyncNotes() { return mSyncNotes; }
    IntParameter& GetSyncNotesMode() { return mSyncNotesMode; }
    MidiSync& GetMidiSync() { return mMidiSync; }
    const SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor& GetDelayTimeDescriptor() const
    {
        return mDelayTimeDescriptor;
    }
    const SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor& GetFadeTimeDescriptor() const
    {
        return mFadeTimeDescriptor;
    }

    // The per-tick arithmetic of the lanes; sub-rate thread, no allocation.

    /** Phase units per LFO tick for frequencies in thousandths of a hertz, each scaled by its lane's variation
        factor, at sub-rate modulo c; single precision, truncated. */
    static IntVectorBase FreeRunIncrement(FloatVectorBase frequency, FloatVectorBase variationFactor, int modulo);
    /** The note length (1 ... 24) that the built-in control x (-1 ... 1) makes of noteLength: +1 the shortest,
        -1 the longest. */
    static int SyncNoteLength(int noteLength, float builtInControl);
    /** Phase units for the clocks that passed this tick on a cycle of multiplier x the note length's clocks; the
        part of a unit left over stays in residue. */
    static int32_t TempoSyncIncrement(double& residue, int noteLength, int multiplier, double clocks);
    /** Advances the phases of the processed lanes and sets the wrap mask where a cycle ended (0 elsewhere). A
        random-speed waveform scales the increments by the lane's random speed and restarts a wrapped lane at 0. */
    static void AdvancePhaseBy(LfoSubRateParams& params, IntVectorBase increment, IntVectorBase processed,
                               bool randomSpeed);
    /** The phase a start at degrees (-180 ... 180) begins from: degrees / 360 of a cycle, negative angles counted
        back from the end. */
    static int32_t StartPhaseOfDegrees(float degrees);
    /** Value and jump of the raw waveform after shape s and offset o (both -1 ... 1) in shape mode 0 (symmetric)
        or 1 (asymmetric), scaled by the fade level. Not clipped. */
    static ModulationValue<FloatVectorBase> ShapeOutput(ModulationValue<FloatVectorBase> wave, FloatVectorBase shape,
                                                        FloatVectorBase offset, int shapeMode, FloatVectorBase fade);

    /** The waveform generators, indexed by LfoWaveform. */
    static constexpr const LfoWaveformGenerator (&GenerateWaveform)[kNumLfoWaveforms] = LfoWaveformGenerators;

    static FixedStringListParameterDescriptor sParamDescWaveform;      // "LFO Waveform"
    static LfoShapeModeParameterDescriptor sParamDescShapeMode;        // "LFO Shape Mode"
    static LfoParamDesc sParamDescShape;                               // "LFO Shape"
    static LfoParamDesc sParamDescOffset;                              // "LFO Offset"
    static PhaseDegreesParameterDescriptorTemplate<1> sPhaseParamDesc; // "Phase"
    static FixedStringListParameterDescriptor sParamDescSyncNotesMode; // "LFO Sync Notes Mode"

private:
    void UpdateStartPhaseEnablement();
    void TriggerInternal(const ModulationSourceData* data, LfoSubRateParams* params, int lane,
                         const LfoSubRateParams* referenceParams, int referenceLane);
    // The block of this modulator in the reference voice of the lane, or null.
    const LfoSubRateParams* FindReferenceBlock(const ModulationSourceData* data, int lane, int& referenceLane) const;
    // scale x "Master" x "LFO" of the patch's voice variation (normalised, with the channel's modulations); 0
    // without settings.
    float VoiceVariationAmount(const ModulationSourceData* data, float scale) const;
    int CurrentWaveform(const ModulationSourceData* data) const;
    void AdvancePhase(const ModulationSourceData* data, LfoSubRateParams* params, int waveform,
                      IntVectorBase processed);
    // Output 0 of the lanes of mask from the waveform's value and jump; the other lanes keep theirs.
    void WriteOutput(const ModulationSourceData* data, LfoSubRateParams* params, ModulationValue<FloatVectorBase> wave,
                     BoolVectorBase mask) const;
    bool ShouldRetriggerSyncNotes(const Voice* voice) const;

    SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor mDelayTimeDescriptor;
    SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor mFadeTimeDescriptor;
    IntParameterExcludingVoiceModulation mWaveform;
    IntParameter mFrequency;
    IntParameter mShapeMode;
    IntParameter mShape;
    IntParameter mOffset;
    IntParameter mFade;
    IntParameter mDelay;
    BoolParameter mStartPhaseRandom;
    IntParameter mStartPhase;
    BoolParameter mSyncNotes;
    IntParameter mSyncNotesMode;
    MidiSync mMidiSync;
    int8_t mClockIndex = 0; // sub-rate thread
};
} // namespace Orvane
