#pragma once
#include "DynamicMemory/PoolObject.h"
#include "Engine/AllocatedCost.h"
#include "Engine/DelayedActivationBase.h"
#include "Engine/FixedSynthesisCostAllocationTracker.h"
#include "Object/ServerObject.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/SlopedDiscreteRange.h"
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "SubRate/Components/RhythmicStepGenerator/SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"
#include "Util/LinkedList.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/Voice.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>

namespace VelkProtocolMessage
{
class VoiceModelPatchCommon;
}

namespace Orvane
{
class DynamicFilter;
class DynamicModulatorList;
class DynamicVoiceModulator;
class InstrumentTrack;
class MidiMessage;
class ModulationSource;
class PcmOsc;
class Performance;
class Program;
class SoundingInstrumentTrackData;
class VoiceModelBase;
class VoicePitchMod;
class VoicePortamentoPitchMod;
class VoiceVariationSettings;
struct FilterBaseAudioRateParams;
struct FilterBaseSubRateParams;
struct LaneStepStatusArray;
struct ModulationChannelValues;
struct ModulatorBaseSubRateParams;
struct MultiLaneStepSequencerSubRateParams;
struct PatchVoiceRequirements;
struct PcmOscAudioRateParams;
struct PcmOscSubRateParams;
struct RhythmicStepGeneratorSubRateParams;
struct SampleSeqVoiceAmpSubRateParams;
struct VoicePitchModSubRateParams;

/** The per-program instance of one voice model: the object through which a program's notes reach the model. It
    owns the patch's common modulators (with their modulation context), its voice pan output, its key and velocity
    zones and a few performance parameters, and every voice of the program talks to it: voices get their patch voice
    numbers here and are triggered, retriggered, released, quick-released, stolen and freed through it.

    It is built in two stages: the constructor, then ConstructorCommon(), which the voice model calls once the
    derived object exists (it asks virtual questions). Before it may sound it must hold its fixed synthesis cost and
    a patch slot of the context: the owner polls IsActivationDelayComplete() until it answers true, then calls
    CompleteActivation(); Deactivate() returns everything. Activation state 2 or 3 means active.

    The patch is the root of the objects below it: they find it (FindParentPatch), its context and its modulation
    context through it. While it is active, edits below it pause its sub-rate processing (PauseSubrateWhileRunningTask
    runs a pause period begun and ended in sub-rate transactions; whoever runs the patch's processing skips it while
    IsSubratePaused()); while it is inactive they run at once.

    Threads: construction, edits and storage on control threads; the activation protocol, the voice operations and
    the hooks on the sub-rate thread (the owner changes the activation state in sub-rate transactions or before other
    threads use the patch); slot and fixed cost under DelayedActivationBase::sRealTimeResourceAllocationMutex. */
class ProgramPatchBase : public ServerObject, public DynamicModulatorOwner, public DelayedActivationBase
{
public:
    /** Listens to "Trigger on Key Off": before it changes, every sounding voice of an active patch is quick-released
        on the sub-rate thread, while the editing thread waits. */
    class PatchQuickReleaseListener : public Object::Listener
    {
    public:
        explicit PatchQuickReleaseListener(ProgramPatchBase& patch) : patch(patch) {}
        void ObjectValueAboutToChange(Object* object) override;

    private:
        ProgramPatchBase& patch;
    };

    // Static descriptors of the patch's parameters.
    static IntegerParameterDescriptor TransposeParamDescriptor; // "Pitch Transpose", -60 .. 60
    static SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor
        DelayParamDescriptor;                                       // "Patch Delay Time", 0 .. 3750 ticks
    static IntegerParameterDescriptor KeySlopeParamDescriptor;      // "Key Fade Range", 0 .. 127
    static IntegerParameterDescriptor VelocitySlopeParamDescriptor; // "Velocity Fade Range", 0 .. 126
    static IntegerParameterDescriptor TriggerTypeParamDescriptor;   // "TriggerType", 0 .. 2; for voice models

    /** First stage: the modulation context over the program's (none without a program), the members, no
        parameters registered and no children. program may be null. */
    ProgramPatchBase(const VoiceModelBase* model, Program* program, bool panOutputFlag);
    ~ProgramPatchBase() override;

    // The engine root.
    ProgramPatchBase* FindParentPatch() const override; // this
    Context* GetContext() const override;               // the modulation context's
    ModulationContext* GetModulationContext() const override;
    Object* GetModulationContextOwnerObject() override; // this
    bool IsSounding() const override;                   // activation state 2 or 3
    /** False while active and outside a pause period of the patch; true otherwise. */
    bool CanPerformEditWithoutPausingSubrate() const override;
    /** Active and outside a pause period: the task runs inside a pause period of the patch. Otherwise at once. */
    void PauseSubrateWhileRunningTask(const std::function<void()>& task) override;
    bool IsSubratePaused() const { return mSubratePauseCount.load(std::memory_order_acquire) != 0; }

    // "Damper Control" or "Trigger on Key Off" changed: the enable rule is applied again.
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    // Queries.
    const VoiceModelBase* GetVoiceModel() const { return mVoiceModel; }
    Program* GetProgram() const { return mProgram; }
    Performance* GetPerformance() const;
    SoundingInstrumentTrackData* GetSoundingInstrumentTrackData() const;
    /** The program's transpose plus "Transpose", in semitones. */
    int GetTranspose() const;
    /** T[T[k] xor (low byte of the patch index)], T the Pearson table and k the index of the program's track in its
        performance's track list (0 when the track is not in that list, or there is none). */
    uint8_t GetPatchHash() const;

    void AllocatePatchVoiceNumber(Voice* voice);
    void FreePatchVoiceNumber(Voice* voice);

    // Virtual operations of the patch, in their order.
    virtual bool ShouldHold(unsigned char note) const;                       // false
    virtual float CalculateInitialKeyTrackPitchPlusPortamento(Voice* voice); // the voice's note number
    virtual float GetCurrentTotalPatchLevel(const Voice* voice) const = 0;

    // Services of components that a voice model may have; none here.
    virtual DynamicFilter* AccessDynamicFilter(int index);
    virtual FilterBaseAudioRateParams* AccessFilterBaseAudioRateParams(const Voice* voice);
    virtual FilterBaseSubRateParams* AccessFilterBaseSubRateParams(const Voice* voice);
    virtual MultiLaneStepSequencerSubRateParams* AccessMultiLaneStepSequencerSubRateParams(const Voice* voice);
    virtual const MultiLaneStepSequencerSubRateParams*
    AccessMultiLaneStepSequencerSubRateParamsConst(const Voice* voice) const;
    virtual PcmOsc* AccessPcmOsc();
    virtual PcmOscAudioRateParams* AccessPcmOscAudioRateParams(const Voice* voice);
    virtual PcmOscSubRateParams* AccessPcmOscSubRateParams(const Voice* voice);
    virtual VoicePitchModSubRateParams* AccessVoicePitchModSubRateParams(const Voice* voice);
    virtual VoicePortamentoPitchMod* AccessVoicePortamentoPitchMod();
    /** An integer flag per voice index, set at a step change of the sample sequence. */
    virtual int32_t* AccessSampleSeqReInitializeVoiceFlags(const Voice* voice);
    virtual SampleSeqVoiceAmpSubRateParams* AccessSampleSeqVoiceAmpSubRateParams(const Voice* voice);
    virtual bool CanDoDuophonic() const;

    virtual bool CanDoHalfDamper() const;                                           // true
    virtual bool CanDoTriggerOnKeyOff() const;                                      // true
    virtual int GetRetriggerCapability() const;                                     // 1
    virtual bool CanDoUnison() const;                                               // true
    virtual bool CanDoChord() const;                                                // true
    virtual bool CanDoUnaCorda(const ModulationChannelValues* channelValues) const; // false
    virtual bool HasVoiceVariation() const;                                         // false
    virtual int GetTriggerType(unsigned char note) const;                           // 2
    virtual int GetExclusiveGroup(unsigned char note) const;                        // 0: none
    virtual int GetRestrikeLimitForNote(unsigned char note) const;                  // 3
    virtual bool GetEnableHalfDamperDefault() const;                                // false

    // The no-op group; four of them are the activation hooks and two the deactivation hooks.
    virtual void DoInitializePatchSubRate();                             // first activation hook
    virtual void DeactivateMeters();                                     // first deactivation hook
    virtual void DoStartPatchProcessingForVoiceModulatorsOnActivation(); // third activation hook

    void Deactivate() override;
    virtual int32_t GetVoiceVectorCost() const; // the voice model's
    /** The fixed synthesis cost held by the patch and by each slot of its modulator list; 0 in the other amounts. */
    virtual AllocatedCost GetTotalAllocatedAndReservedFixedCost() const;

    virtual bool GetCurrentStepsForSequencer(LaneStepStatusArray& steps, bool flag); // false
    virtual void ActivatePcm(PoolObject::LoadStatusListener* listener, bool flag);
    virtual void DeactivatePcm();
    virtual bool IsPcmActive() const; // false

    void TriggerVoice(Voice* voice);                   // number, DoPreTriggerInitializeSubRateParams, DoTriggerVoice
    void RetriggerVoice(Voice* voice, bool keepState); // DoRetriggerVoice
    void ReleaseVoice(Voice* voice);                   // note state released, DoReleaseVoice
    enum class ReleaseCompletionIntent : int32_t
    {
    };
    virtual bool IsVoiceReleaseComplete(const Voice* voice, ReleaseCompletionIntent intent) const = 0;
    virtual void DoApplyRestrikeLevelScaling(Voice* voice, signed char level);

    // Storage used by the voice models.
    void StoreModulators(VelkProtocolMessage::VoiceModelPatchCommon& common) const;
    void RecallModulators(const VelkProtocolMessage::VoiceModelPatchCommon& common);
    void StorePanOutput(VelkProtocolMessage::VoiceModelPatchCommon& common) const;
    /** From the message's pan output, or from the default one when the field is absent. */
    void RecallPanOutput(const VelkProtocolMessage::VoiceModelPatchCommon& common);

    virtual DynamicModulatorList* GetMutableVoiceModulators();
    /** The Off source (built on first use). */
    virtual ModulationSource* GetVoiceModelSpecificVoiceModulator(int index);
    virtual int GetAmpEGVoiceModelSpecificModulatorIndex() const; // -1
    virtual int GetNumDynamicFilters() const;
    /** Writes 0.0 and returns 0. */
    virtual int GetDiffToTempoPulse(int a, int b, double& difference, bool flag);
    virtual int GetNumVoiceModelSpecificVoiceModulators() const;

    // Services of our own beside those above; none here.
    virtual VoicePitchMod* GetVoicePitchMod();
    virtual DynamicVoiceModulator* GetStepModulatorSlot(int index);
    virtual ModulatorBaseSubRateParams* GetStepModulatorParams(const Voice* voice);
    virtual ModulatorBaseSubRateParams* GetStepModulatorVoiceParams(const Voice* voice);
    /** The step-generator state of the voice's patch. */
    virtual RhythmicStepGeneratorSubRateParams* GetPatchStepGeneratorState(const Voice* voice);
    /** Whether a voice whose LFO synchronises to notes retriggers it. */
    virtual bool ShouldRetriggerSyncNotesVoice(const Voice* voice, bool flag);

    /** The second stage: registers the parameters, initialises the zones, adds the children, applies the enable
        rule. Called once by the voice model. */
    virtual void ConstructorCommon();
    /** False while activation is blocked; else AllocateResources(). */
    bool IsActivationDelayComplete() override;
    /** Takes the resources, binds the patch's audio-rate block and DSP when the model has them, runs the four
        activation hooks in order. */
    void CompleteActivation() override;

    virtual void ResetPortamento(); // fourth activation hook
    virtual void DoProcessPatchSubRate();
    virtual void ActivateMeters();    // second activation hook
    virtual void DoDeactivatePatch(); // second deactivation hook
    virtual void DoProcessPatchSubRateForVoiceModulators();
    virtual void HandleAdoptionByTrack(InstrumentTrack* track);
    virtual void DoPreTriggerInitializeSubRateParams(Voice* voice);

    virtual void DoTriggerVoice(Voice* voice) = 0;
    virtual void DoRetriggerVoice(Voice* voice, bool keepState); // DoTriggerVoice
    virtual void DoInitializeSoundingVoiceVector(SoundingVoiceVector* vector);
    virtual void DoAppendRequiredVoiceInfo(const MidiMessage& message, PatchVoiceRequirements& requirements) = 0;
    virtual void DoNotifyKeyReleased(Voice* voice, unsigned char note, Voice::KeyReleaseMode mode);
    virtual void DoReleaseVoice(Voice* voice) = 0;
    virtual void DoQuickReleaseVoice(Voice* voice) = 0;
    virtual void DoStealVoice(Voice* voice) = 0;
    virtual void DoFreeVoice(Voice* voice);
    virtual void DoProcessVoiceListAfterAudioRate(LinkedList<SoundingVoiceVector>& vectors);
    virtual void DoProcessVoiceModulatorsSubRate(LinkedList<SoundingVoiceVector>& vectors);
    virtual void DoProcessVoiceListSubRate(LinkedList<SoundingVoiceVector>& vectors) = 0;
    virtual bool RequiresPcmActivation() const; // false

    /** Under the resource mutex: allocates the fixed cost when it is not, and takes the lowest free patch slot when
        the patch holds none. True once both are held. */
    bool AllocateResources();

    // Set by the owning program and the voice-allocation path.
    int GetPatchIndex() const { return mPatchIndex; }
    void SetPatchIndex(int index) { mPatchIndex = index; }
    bool IsActivationBlocked() const { return mActivationBlocked; }
    void SetActivationBlocked(bool blocked) { mActivationBlocked = blocked; }
    bool HoldsSlotReservation() const { return mHoldsSlotReservation; }
    void SetHoldsSlotReservation(bool holds) { mHoldsSlotReservation = holds; }

    int GetPatchSlot() const { return mPatchSlot; }
    bool HasPatchDsp() const { return mHasPatchDsp; }
    int GetMaxPatchVoiceNumbers() const { return mMaxPatchVoiceNumbers; }
    int GetNumPatchVoiceNumbers() const { return mNumPatchVoiceNumbers; }
    bool IsPatchVoiceNumberUsed(int number) const;
    FixedSynthesisCostAllocationTracker& GetFixedCostTracker() { return mFixedCost; }
    const FixedSynthesisCostAllocationTracker& GetFixedCostTracker() const { return mFixedCost; }

    PanOutput& GetPanOutput() { return mPanOutput; }
    IntParameter& GetTransposeParameter() { return mTranspose; }
    BoolParameter& GetDamperControl() { return mDamperControl; }
    BoolParameter& GetEnableHalfDamper() { return mEnableHalfDamper; }
    BoolParameter& GetTriggerOnKeyOff() { return mTriggerOnKeyOff; }
    IntParameter& GetDelay() { return mDelay; }
    SlopedDiscreteRange& GetKeyZone() { return mKeyZone; }
    SlopedDiscreteRange& GetVelocityZone() { return mVelocityZone; }
    VoiceVariationSettings* GetVoiceVariationSettings() const { return mVoiceVariationSettings.get(); }

protected:
    friend class VoicePool; // keeps the voice and vector counts below

    PanOutput mPanOutput;
    const VoiceModelBase* mVoiceModel;
    Program* mProgram;
    IntParameter mTranspose;
    BoolParameter mDamperControl;
    BoolParameter mEnableHalfDamper;
    BoolParameter mTriggerOnKeyOff;
    IntParameter mDelay;
    SlopedDiscreteRange mKeyZone;
    SlopedDiscreteRange mVelocityZone;
    std::unique_ptr<VoiceVariationSettings> mVoiceVariationSettings;
    PatchQuickReleaseListener mQuickReleaseListener{*this};
    LinkedList<SoundingVoiceVector> mVectorsWithFreeLanes;
    int32_t mNumVoices = 0;
    int32_t mNumRequestedVoices = 0;
    int32_t mNumStolenVoices = 0;
    int32_t mMaxPatchVoiceNumbers;
    std::bitset<128> mPatchVoiceNumbers;
    int32_t mNumPatchVoiceNumbers = 0;
    int32_t mPatchIndex = -1;
    FixedSynthesisCostAllocationTracker mFixedCost{"ProgramPatchBase"};
    int32_t mPatchSlot = -1;
    bool mHasPatchDsp = false;
    bool mHoldsSlotReservation = false;
    bool mActivationBlocked = false;

private:
    void ApplyEnableRule();
    bool IsActiveState() const { return mActivationState == 2 || mActivationState == 3; }
    void ChangeSubratePauseCount(int delta);

    std::atomic<int32_t> mSubratePauseCount{0}; // pause periods of the patch; changed on the sub-rate side
};
} // namespace Orvane
