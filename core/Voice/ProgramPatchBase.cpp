/*
 * Carries a patch through its life: parameter setup, activation, voice triggering and release, and
 * deactivation. ConstructorCommon registers parameters and children; AllocateResources claims a
 * fixed cost and a patch slot, CompleteActivation starts the patch DSP in that slot, and
 * Deactivate gives both back. A triggered voice gets a number from a per-patch bit set before the
 * model-specific hooks run. Many methods are plain default answers (null, false, zero or an empty
 * body) for patches without the feature concerned. Changes to the slot and cost bookkeeping are
 * made under one shared mutex.
 */
#include "Voice/ProgramPatchBase.h"
#include "Engine/SynthLimits.h"
#include "Object/Context.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/MidiKeyParameterDescriptor.h"
#include "Parameter/Descriptors/VelocityParameterDescriptor.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Modulation/BuiltInModulationSources.h"
#include "SubRate/Streaming/PatchSlotManager.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelPatchCommon.pb.h"
#include "Util/PearsonHashGenerator.h"
#include "Voice/Performance.h"
#include "Voice/Program.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/VoiceVariationSettings.h"

#include <mutex>

namespace Orvane
{
namespace
{
constexpr int kMaxPatchVoiceNumbers = 128;
// The range is inclusive at both ends and holds 706 - 579 + 1 = 128 source ids.
constexpr int kFirstPatchSourceId = 579;
constexpr int kLastPatchSourceId = 706;
constexpr ModulationContext::ContextDescription kPatchContextDescription{"Patch Modulation Source",
                                                                         "Patch Modulation Target"};

// Takes the engine's voice limit when it lies in 1 .. 128 and falls back to 128 otherwise: 64
// gives 64, while 0 or 200 gives 128. The patch reads it once, at construction, so a later change
// of the limit does not reach an existing patch.
int MaxPatchVoiceNumbers()
{
    const int voices = SynthLimits::GetMaxNumVoices();
    return voices >= 1 && voices <= kMaxPatchVoiceNumbers ? voices : kMaxPatchVoiceNumbers;
}
} // namespace

IntegerParameterDescriptor
    ProgramPatchBase::TransposeParamDescriptor("Pitch Transpose", -60, 60,
                                               &IntegerNumberParameterTextConverter<true>::Instance,
                                               ParameterDescriptor::NumericInt, nullptr, false, false);
// 750 ticks per second, 0 to 5 s; a modulated time starts from at least a millisecond (0.75 ticks), so the log
// bounds are ln(0.75) and ln(3750).
SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor
    ProgramPatchBase::DelayParamDescriptor("Patch Delay Time", 0.0f, 5.0f, 0.0f, 5.0f, 0.001f, 750.0f, false);
IntegerParameterDescriptor
    ProgramPatchBase::KeySlopeParamDescriptor("Key Fade Range", 0, 127,
                                              &IntegerNumberParameterTextConverter<false>::Instance,
                                              ParameterDescriptor::NumericInt, nullptr, false, false);
IntegerParameterDescriptor
    ProgramPatchBase::VelocitySlopeParamDescriptor("Velocity Fade Range", 0, 126,
                                                   &IntegerNumberParameterTextConverter<false>::Instance,
                                                   ParameterDescriptor::NumericInt, nullptr, false, false);
IntegerParameterDescriptor
    ProgramPatchBase::TriggerTypeParamDescriptor("TriggerType", 0, 2,
                                                 &IntegerNumberParameterTextConverter<false>::Instance,
                                                 ParameterDescriptor::NumericInt, nullptr, false, false);

// Called before "Trigger on Key Off" takes its new value, so voices started under the old setting
// are released quickly and do not live on under the new one. ConstructorCommon registers this
// listener on that parameter alone.
void ProgramPatchBase::PatchQuickReleaseListener::ObjectValueAboutToChange(Object*)
{
    ProgramPatchBase& owner = patch;
    // On the sub-rate thread, while this thread waits.
    owner.RunSubrateTransaction(
        [&owner]
        {
            // The state is tested inside the transaction, on the thread that runs the voices, and
            // not before it, where it could still change before the lambda ran.
            if(!owner.IsActiveState())
                return;
            if(SoundingInstrumentTrackData* data = owner.GetSoundingInstrumentTrackData())
                data->GetVoiceAllocator().QuickReleaseAllVoicesForPatch(&owner);
        });
}

// A null program is allowed and leaves the context and the parent modulation context null. The
// body stays empty because the remaining setup asks the patch what it can do; ConstructorCommon
// does that once the derived part can answer.
ProgramPatchBase::ProgramPatchBase(const VoiceModelBase* model, Program* program, bool panOutputFlag)
    : ServerObject(""),
      DynamicModulatorOwner(program != nullptr ? program->GetContext() : nullptr,
                            program != nullptr ? program->GetModulationContext() : nullptr, &kPatchContextDescription,
                            kFirstPatchSourceId, kLastPatchSourceId, "Patch"),
      mPanOutput("Output", panOutputFlag), mVoiceModel(model), mProgram(program), mKeyZone("Key Zone"),
      mVelocityZone("Velocity Zone"), mMaxPatchVoiceNumbers(MaxPatchVoiceNumbers())
{
}

// Takes the patch apart in steps: the modulation context is shut down first, then the modulators
// are deleted, and only then are the remaining children unlinked. The modulators are the only
// children deleted through the tree.
ProgramPatchBase::~ProgramPatchBase()
{
    PrepareForDestruction();
    UninitializeModulationContext();
    if(const int count = GetModulators().GetNumChildObjects(); count > 0)
        GetModulators().DeleteChildObjects(0, count, Internal);
    // The listener is a member of this patch, so the parameter must let go of it before both are
    // destroyed.
    mTriggerOnKeyOff.RemoveListener(&mQuickReleaseListener);
    // Every child is a member, a part of a base or the voice variation settings, which go with their owners.
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
    // Released only after the children were unlinked, so the tree is not left pointing at deleted
    // settings.
    mVoiceVariationSettings.reset();
    // Vectors of the voice pool may still list the patch's free lanes: they must not keep links into this list.
    while(LinkedListLink<SoundingVoiceVector>* link = mVectorsWithFreeLanes.GetFirst())
        mVectorsWithFreeLanes.Remove(link);
}

// The search for an enclosing patch ends here, as the patch itself is the answer. The cast is
// needed because the method is const but hands out a mutable pointer.
ProgramPatchBase* ProgramPatchBase::FindParentPatch() const
{
    return const_cast<ProgramPatchBase*>(this);
}

// Names the ModulationContext version explicitly. Its context was taken from the program at
// construction, so it is null for a patch made without a program.
Context* ProgramPatchBase::GetContext() const
{
    return ModulationContext::GetContext();
}

ModulationContext* ProgramPatchBase::GetModulationContext() const
{
    return const_cast<ProgramPatchBase*>(this);
}

Object* ProgramPatchBase::GetModulationContextOwnerObject()
{
    return this;
}

bool ProgramPatchBase::IsSounding() const
{
    return IsActiveState();
}

// An inactive patch is not being processed, and a paused one needs no second pause; in both cases
// an edit may run at once.
bool ProgramPatchBase::CanPerformEditWithoutPausingSubrate() const
{
    return !IsActiveState() || IsSubratePaused();
}

// The change runs as a transaction on the sub-rate thread, so the count does not change in the
// middle of that thread's work. Each +1 must be matched by a -1.
void ProgramPatchBase::ChangeSubratePauseCount(int delta)
{
    RunSubrateTransaction([this, delta] { mSubratePauseCount.fetch_add(delta, std::memory_order_acq_rel); });
}

// Runs the task directly when no pause is needed, which also covers a task started from within
// another paused task. Otherwise the task runs between +1 and -1 on the pause count.
void ProgramPatchBase::PauseSubrateWhileRunningTask(const std::function<void()>& task)
{
    if(CanPerformEditWithoutPausingSubrate())
    {
        task();
        return;
    }
    ChangeSubratePauseCount(+1);
    try
    {
        task();
    }
    catch(...)
    {
        // Without this the count would stay raised after a throwing task and the patch would
        // remain paused. The exception still reaches the caller.
        ChangeSubratePauseCount(-1);
        throw;
    }
    ChangeSubratePauseCount(-1);
}

void ProgramPatchBase::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    ServerObject::HandleChildValueChanged(child, changeType);
    // Only these two parameters decide what ApplyEnableRule sets, so changes of other children
    // need no update.
    if(child == &mDamperControl || child == &mTriggerOnKeyOff)
        ApplyEnableRule();
}

// Damper control and triggering on key off exclude each other, and a key-off trigger also rules
// out the delay. With the trigger on and the damper at 0, delay and damper are disabled and the
// trigger stays enabled; with the damper on and the trigger off, only the trigger is disabled.
// Values are kept, as only the enabled flags change.
void ProgramPatchBase::ApplyEnableRule()
{
    const bool triggerOnKeyOff = mTriggerOnKeyOff.GetRawValue() != 0;
    mDelay.SetEnabled(!triggerOnKeyOff);
    mDamperControl.SetEnabled(!triggerOnKeyOff);
    mTriggerOnKeyOff.SetEnabled(mDamperControl.GetRawValue() == 0);
}

Performance* ProgramPatchBase::GetPerformance() const
{
    return mProgram != nullptr ? mProgram->GetPerformance() : nullptr;
}

SoundingInstrumentTrackData* ProgramPatchBase::GetSoundingInstrumentTrackData() const
{
    return mProgram != nullptr ? mProgram->GetSoundingInstrumentTrackData() : nullptr;
}

// Program and patch transpose add up: +12 and -7 give +5. Without a program only the patch's own
// value counts.
int ProgramPatchBase::GetTranspose() const
{
    return (mProgram != nullptr ? mProgram->GetTranspose() : 0) + mTranspose.GetRawValue();
}

// Mixes track position and patch index into one byte by two table look-ups. For track 2 and patch
// 1 the result is table[table[2] ^ 1]; the inner look-up makes the two indices play different
// parts, so swapping them does not simply give the same input. Only the low 8 bits count, so track
// 258 hashes like track 2. A patch without a track, or whose track is not directly in the
// performance's list, counts as track 0.
uint8_t ProgramPatchBase::GetPatchHash() const
{
    int trackIndex = 0;
    const Track* track = mProgram != nullptr ? mProgram->GetTrack() : nullptr;
    const Performance* performance = track != nullptr ? track->GetPerformance() : nullptr;
    if(performance != nullptr && track->GetParentObject() == &performance->GetTrackList())
        trackIndex = performance->GetTrackList().GetIndexOfChildObject(track);
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    return table[table[uint8_t(trackIndex & 0xFF)] ^ uint8_t(mPatchIndex & 0xFF)];
}

// Gives the voice the lowest free number: with 0, 1 and 3 taken it gets 2. When all numbers up to
// the patch's limit are taken the voice gets -1 and no bit is set, so the voice still runs but has
// no number of its own.
void ProgramPatchBase::AllocatePatchVoiceNumber(Voice* voice)
{
    for(int number = 0; number < mMaxPatchVoiceNumbers; ++number)
        if(!mPatchVoiceNumbers.test(size_t(number)))
        {
            mPatchVoiceNumbers.set(size_t(number));
            ++mNumPatchVoiceNumbers;
            voice->SetPatchVoiceNumber(number);
            return;
        }
    voice->SetPatchVoiceNumber(-1);
}

void ProgramPatchBase::FreePatchVoiceNumber(Voice* voice)
{
    const int number = voice->mPatchVoiceNumber;
    // A voice that got no number carries -1 and fails the range test, so it frees nothing. The
    // count goes down only when the bit was really set.
    if(number >= 0 && number < mMaxPatchVoiceNumbers && mPatchVoiceNumbers.test(size_t(number)))
    {
        mPatchVoiceNumbers.reset(size_t(number));
        --mNumPatchVoiceNumbers;
    }
    // Cleared in every case, so that freeing the same voice again finds no number and cannot
    // release one that another voice has since taken.
    voice->mPatchVoiceNumber = -1;
    voice->mHashedVoiceNumber = 0;
}

bool ProgramPatchBase::IsPatchVoiceNumberUsed(int number) const
{
    // The range test comes first because the bit set must not be asked about a negative or too
    // large position; such numbers count as unused.
    return number >= 0 && number < kMaxPatchVoiceNumbers && mPatchVoiceNumbers.test(size_t(number));
}

bool ProgramPatchBase::ShouldHold(unsigned char) const
{
    return false;
}

// With no portamento the pitch starts on the note itself: note 60 gives 60.0.
float ProgramPatchBase::CalculateInitialKeyTrackPitchPlusPortamento(Voice* voice)
{
    return float(voice->GetNoteNumber());
}

// Null means that the patch has no dynamic filter. The accessors below answer in the same way for
// their own parts, so a caller has to test the result before using it.
DynamicFilter* ProgramPatchBase::AccessDynamicFilter(int)
{
    return nullptr;
}

FilterBaseAudioRateParams* ProgramPatchBase::AccessFilterBaseAudioRateParams(const Voice*)
{
    return nullptr;
}

FilterBaseSubRateParams* ProgramPatchBase::AccessFilterBaseSubRateParams(const Voice*)
{
    return nullptr;
}

MultiLaneStepSequencerSubRateParams* ProgramPatchBase::AccessMultiLaneStepSequencerSubRateParams(const Voice*)
{
    return nullptr;
}

const MultiLaneStepSequencerSubRateParams*
ProgramPatchBase::AccessMultiLaneStepSequencerSubRateParamsConst(const Voice*) const
{
    return nullptr;
}

PcmOsc* ProgramPatchBase::AccessPcmOsc()
{
    return nullptr;
}

PcmOscAudioRateParams* ProgramPatchBase::AccessPcmOscAudioRateParams(const Voice*)
{
    return nullptr;
}

PcmOscSubRateParams* ProgramPatchBase::AccessPcmOscSubRateParams(const Voice*)
{
    return nullptr;
}

VoicePitchModSubRateParams* ProgramPatchBase::AccessVoicePitchModSubRateParams(const Voice*)
{
    return nullptr;
}

VoicePortamentoPitchMod* ProgramPatchBase::AccessVoicePortamentoPitchMod()
{
    return nullptr;
}

int32_t* ProgramPatchBase::AccessSampleSeqReInitializeVoiceFlags(const Voice*)
{
    return nullptr;
}

SampleSeqVoiceAmpSubRateParams* ProgramPatchBase::AccessSampleSeqVoiceAmpSubRateParams(const Voice*)
{
    return nullptr;
}

bool ProgramPatchBase::CanDoDuophonic() const
{
    return false;
}

bool ProgramPatchBase::CanDoHalfDamper() const
{
    return true;
}

bool ProgramPatchBase::CanDoTriggerOnKeyOff() const
{
    return true;
}

int ProgramPatchBase::GetRetriggerCapability() const
{
    return 1;
}

bool ProgramPatchBase::CanDoUnison() const
{
    return true;
}

bool ProgramPatchBase::CanDoChord() const
{
    return true;
}

bool ProgramPatchBase::CanDoUnaCorda(const ModulationChannelValues*) const
{
    return false;
}

bool ProgramPatchBase::HasVoiceVariation() const
{
    return false;
}

int ProgramPatchBase::GetTriggerType(unsigned char) const
{
    return 2;
}

int ProgramPatchBase::GetExclusiveGroup(unsigned char) const
{
    return 0;
}

int ProgramPatchBase::GetRestrikeLimitForNote(unsigned char) const
{
    return 3;
}

bool ProgramPatchBase::GetEnableHalfDamperDefault() const
{
    return false;
}

void ProgramPatchBase::DoInitializePatchSubRate() {}

void ProgramPatchBase::DeactivateMeters() {}

void ProgramPatchBase::DoStartPatchProcessingForVoiceModulatorsOnActivation() {}

// The cost belongs to the voice model; a patch without one costs nothing per vector.
int32_t ProgramPatchBase::GetVoiceVectorCost() const
{
    return mVoiceModel != nullptr ? mVoiceModel->GetVoiceVectorCost() : 0;
}

// Adds the fixed costs of the modulators to the patch's own: 100 for the patch and two modulators
// of 20 give 140. Only the fixed synthesis cost is filled in; the other fields keep their initial
// values.
AllocatedCost ProgramPatchBase::GetTotalAllocatedAndReservedFixedCost() const
{
    AllocatedCost total;
    total.fixedSynthesisCost = mFixedCost.GetFixedCost().fixedSynthesisCost;
    const CommonModulatorList& list = GetModulators();
    for(int i = 0; i < list.GetNumChildObjects(); ++i)
        if(const DynamicCommonModulator* slot = list.GetModulator(i))
            total.fixedSynthesisCost += slot->GetFixedCost().GetFixedCost().fixedSynthesisCost;
    return total;
}

bool ProgramPatchBase::GetCurrentStepsForSequencer(LaneStepStatusArray&, bool)
{
    return false;
}

void ProgramPatchBase::ActivatePcm(PoolObject::LoadStatusListener*, bool) {}

void ProgramPatchBase::DeactivatePcm() {}

bool ProgramPatchBase::IsPcmActive() const
{
    return false;
}

// The number is assigned first, so both hooks can already read it from the voice. Parameters are
// prepared before DoTriggerVoice starts the voice from them.
void ProgramPatchBase::TriggerVoice(Voice* voice)
{
    AllocatePatchVoiceNumber(voice);
    DoPreTriggerInitializeSubRateParams(voice);
    DoTriggerVoice(voice);
}

// The voice keeps the patch voice number it got in TriggerVoice; taking a new one here would leave
// the old bit set with no voice to free it.
void ProgramPatchBase::RetriggerVoice(Voice* voice, bool keepState)
{
    DoRetriggerVoice(voice, keepState);
}

// The state changes before the hook runs, so DoReleaseVoice already sees the voice as released.
// The voice number is kept until FreePatchVoiceNumber, as the voice may still sound.
void ProgramPatchBase::ReleaseVoice(Voice* voice)
{
    voice->mNoteState = Voice::NoteReleased;
    DoReleaseVoice(voice);
}

void ProgramPatchBase::DoApplyRestrikeLevelScaling(Voice*, signed char) {}

void ProgramPatchBase::StoreModulators(VelkProtocolMessage::VoiceModelPatchCommon& common) const
{
    GetModulators().Store(common.mutable_modulator());
}

void ProgramPatchBase::RecallModulators(const VelkProtocolMessage::VoiceModelPatchCommon& common)
{
    GetModulators().Recall(common.modulator());
}

void ProgramPatchBase::StorePanOutput(VelkProtocolMessage::VoiceModelPatchCommon& common) const
{
    mPanOutput.Store(*common.mutable_pan_output());
}

void ProgramPatchBase::RecallPanOutput(const VelkProtocolMessage::VoiceModelPatchCommon& common)
{
    // A message without a pan output recalls the default one, so the settings of the previous
    // sound do not linger.
    mPanOutput.Recall(common.has_pan_output() ? common.pan_output()
                                              : VelkProtocolMessage::PanOutput::default_instance());
}

DynamicModulatorList* ProgramPatchBase::GetMutableVoiceModulators()
{
    return nullptr;
}

// Returns the shared "off" source and not null, so the result can be used as a source without a
// test.
ModulationSource* ProgramPatchBase::GetVoiceModelSpecificVoiceModulator(int)
{
    return ModulationSourceOff::GetInstance();
}

int ProgramPatchBase::GetAmpEGVoiceModelSpecificModulatorIndex() const
{
    return -1;
}

int ProgramPatchBase::GetNumDynamicFilters() const
{
    return 0;
}

int ProgramPatchBase::GetDiffToTempoPulse(int, int, double& difference, bool)
{
    // Written even though there is nothing to report, so the caller does not read an unset
    // variable.
    difference = 0.0;
    return 0;
}

int ProgramPatchBase::GetNumVoiceModelSpecificVoiceModulators() const
{
    return 0;
}

VoicePitchMod* ProgramPatchBase::GetVoicePitchMod()
{
    return nullptr;
}

DynamicVoiceModulator* ProgramPatchBase::GetStepModulatorSlot(int)
{
    return nullptr;
}

ModulatorBaseSubRateParams* ProgramPatchBase::GetStepModulatorParams(const Voice*)
{
    return nullptr;
}

ModulatorBaseSubRateParams* ProgramPatchBase::GetStepModulatorVoiceParams(const Voice*)
{
    return nullptr;
}

RhythmicStepGeneratorSubRateParams* ProgramPatchBase::GetPatchStepGeneratorState(const Voice*)
{
    return nullptr;
}

bool ProgramPatchBase::ShouldRetriggerSyncNotesVoice(const Voice*, bool)
{
    return false;
}

// Second half of construction. It asks HasVoiceVariation and the CanDo methods, and a virtual call
// made during the base constructor would reach only the base answers; it must therefore be called
// once the derived class can give its own.
void ProgramPatchBase::ConstructorCommon()
{
    mHasPatchDsp = mVoiceModel != nullptr && mVoiceModel->HasPatchAudioRateProcess();

    const ParameterValue zero = ParameterValue::Int32(0);
    const ParameterDescriptor* onOff = &BoolParameterDescriptor::NonModulatableInstance;
    RegisterParameter(mTranspose, "Transpose", &TransposeParamDescriptor, zero, Enabled);
    RegisterParameter(mDamperControl, "Damper Control", onOff, zero, Enabled);
    // Registered only when the patch supports it; its starting value also comes from the patch.
    if(CanDoHalfDamper())
        RegisterParameter(mEnableHalfDamper, "Enable Half-Damper", onOff,
                          ParameterValue::Int32(GetEnableHalfDamperDefault() ? 1 : 0), Enabled);
    if(CanDoTriggerOnKeyOff())
    {
        RegisterParameter(mTriggerOnKeyOff, "Trigger on Key Off", onOff, zero, Enabled);
        mTriggerOnKeyOff.AddListener(&mQuickReleaseListener);
    }
    RegisterParameter(mDelay, "Delay", &DelayParamDescriptor, zero, Enabled);

    const ParameterDescriptor* keys = &MidiKeyParameterDescriptor::NonModulatableStandardRangeInstance;
    mKeyZone.Initialize("Bottom Key", "Top Key", keys, "Bottom Fade Range", "Top Fade Range", "Bottom Fade Start",
                        "Top Fade Start", "Bottom Curve Type", "Top Curve Type", &KeySlopeParamDescriptor, false, keys);
    const ParameterDescriptor* velocities = &VelocityParameterDescriptor::NonModulatableInstance;
    mVelocityZone.Initialize("Bottom Velocity", "Top Velocity", velocities, "Bottom Fade Range", "Top Fade Range",
                             "Bottom Fade Start", "Top Fade Start", "Bottom Curve Type", "Top Curve Type",
                             &VelocitySlopeParamDescriptor, false, velocities);

    Object* zones[] = {&mKeyZone, &mVelocityZone};
    AddChildObjects(zones, 2, -1);
    if(HasVoiceVariation())
    {
        auto settings = std::make_unique<VoiceVariationSettings>();
        Object* child = settings.get();
        AddChildObjects(&child, 1, -1);
        // Settings from an earlier call are unlinked before the assignment below destroys them, as
        // the tree must not keep a pointer to a deleted child.
        if(mVoiceVariationSettings != nullptr)
            RemoveChildObject(GetIndexOfChildObject(mVoiceVariationSettings.get()), 1, false);
        mVoiceVariationSettings = std::move(settings);
    }
    Object* rest[] = {&GetModulators(), &GetModulationMatrix()};
    AddChildObjects(rest, 2, -1);

    // Brings the enabled flags in line with the starting values. With damper and key-off trigger
    // both 0, all three parameters end up enabled.
    ApplyEnableRule();
}

// Claims the fixed cost and a patch slot, and returns true only when both are held. It can be
// called again: what is already held is kept and only the rest is tried. If the cost is granted
// but all slots are taken, it returns false with the cost still held, and the next call looks for
// a slot only.
bool ProgramPatchBase::AllocateResources()
{
    Context* context = GetContext();
    // Search and marking of a slot happen under one lock; otherwise two patches could find the
    // same free slot and both take it.
    std::lock_guard<std::recursive_mutex> lock(sRealTimeResourceAllocationMutex);
    if(mFixedCost.GetState() != FixedCostAllocationTrackerBase::StateAllocated)
        mFixedCost.AllocateFixedCost(context);
    if(mPatchSlot == -1 && context != nullptr)
    {
        PatchSlotManager& slots = context->GetPatchSlotManager();
        // Takes the lowest free slot: with 0 and 1 in use the patch gets 2. If none is free,
        // mPatchSlot stays -1.
        for(int slot = 0; slot < slots.mNumSlots; ++slot)
            if(!slots.mSlotsInUse.test(size_t(slot)))
            {
                slots.mSlotsInUse.set(size_t(slot));
                ++slots.mNumUsed;
                if(slots.mNumReserved > 0)
                    --slots.mNumReserved;
                slots.PatchSlotsChanged();
                mPatchSlot = slot;
                // The reservation has turned into a real slot, so Deactivate must not give it back
                // a second time.
                mHoldsSlotReservation = false;
                break;
            }
    }
    return mFixedCost.GetState() == FixedCostAllocationTrackerBase::StateAllocated && mPatchSlot != -1;
}

// More than a query: unless activation is blocked, each call tries to claim the resources still
// needed, so it can be repeated until it returns true. A blocked patch claims nothing.
bool ProgramPatchBase::IsActivationDelayComplete()
{
    if(mActivationBlocked)
        return false;
    return AllocateResources();
}

// Finishes activation. The resources are normally held already, in which case the first call
// changes nothing. The DSP is started before the sub-rate state, meters and voice modulators, and
// portamento is reset last.
void ProgramPatchBase::CompleteActivation()
{
    AllocateResources();
    Context* context = GetContext();
    // Without patch DSP, a context or a slot that has a record, the DSP part is skipped and the
    // sub-rate part still runs.
    if(mHasPatchDsp && context != nullptr && mPatchSlot >= 0 &&
       mPatchSlot < context->GetPatchSlotManager().GetNumRecords())
    {
        PatchSlotManager& slots = context->GetPatchSlotManager();
        const size_t slot = size_t(mPatchSlot);
        // The parameters are created in the slot's own record memory, so they must exist before
        // the DSP of the same slot is activated with that record.
        PatchAudioRateParamsBase* params = mVoiceModel->CreatePatchAudioRateParams(slots.mSlotRecords[slot].mMemory);
        const SoundingInstrumentTrackData* data = GetSoundingInstrumentTrackData();
        slots.ActivatePatchAudioRateParams(mPatchSlot, mVoiceModel->GetIndex(), params,
                                           data != nullptr ? data->GetQvnPerformanceIndex() : 0,
                                           data != nullptr ? data->mTrackNumber : 0);
        slots.mPatchDsps[slot].Activate(slots.mSlotRecords[slot]);
    }
    DoInitializePatchSubRate();
    ActivateMeters();
    DoStartPatchProcessingForVoiceModulatorsOnActivation();
    ResetPortamento();
}

// Undoes activation, roughly in reverse. The meters and the patch's own hook stop first, while the
// slot is still held. A patch without a context skips the slot work but still frees its fixed cost
// and resets its state.
void ProgramPatchBase::Deactivate()
{
    DeactivateMeters();
    DoDeactivatePatch();
    Context* context = GetContext();
    if(context != nullptr)
    {
        PatchSlotManager& slots = context->GetPatchSlotManager();
        if(mHasPatchDsp)
        {
            // The DSP is stopped before the slot is marked free below; in the other order a new
            // patch could claim the slot while the old DSP was still active in it.
            if(mPatchSlot >= 0 && mPatchSlot < slots.mNumSlots)
                slots.mPatchDsps[size_t(mPatchSlot)].Deactivate();
            slots.DeactivatePatchAudioRateParams(mPatchSlot);
        }
        std::lock_guard<std::recursive_mutex> lock(sRealTimeResourceAllocationMutex);
        // The bit is tested so that a slot already marked free does not lower the used count
        // again.
        if(mPatchSlot >= 0 && mPatchSlot < slots.mNumSlots && slots.mSlotsInUse.test(size_t(mPatchSlot)))
        {
            slots.mSlotsInUse.reset(size_t(mPatchSlot));
            --slots.mNumUsed;
            if(slots.mNumReleasing > 0)
                --slots.mNumReleasing;
            slots.PatchSlotsChanged();
        }
        // Covers a patch that is deactivated before it got a slot: its reservation is returned so
        // that the place is not held for nothing.
        if(mHoldsSlotReservation)
        {
            if(slots.mNumReleasing > 0)
                --slots.mNumReleasing;
            --slots.mNumReserved;
        }
    }
    // -1 makes the next AllocateResources look for a slot again; a stale index would make it
    // believe that it still had one.
    mPatchSlot = -1;
    mHoldsSlotReservation = false;
    GetModulators().Deactivate();
    {
        std::lock_guard<std::recursive_mutex> lock(sRealTimeResourceAllocationMutex);
        mFixedCost.FreeFixedCost(context);
    }
    mPatchVoiceNumbers.reset();
    mActivationState = 0;
    mActivationFlag = false;
}

// Empty here; CompleteActivation calls it as its last step, when the patch's other state is
// already set up.
void ProgramPatchBase::ResetPortamento() {}

void ProgramPatchBase::DoProcessPatchSubRate() {}

void ProgramPatchBase::ActivateMeters() {}

void ProgramPatchBase::DoDeactivatePatch() {}

void ProgramPatchBase::DoProcessPatchSubRateForVoiceModulators() {}

void ProgramPatchBase::HandleAdoptionByTrack(InstrumentTrack*) {}

void ProgramPatchBase::DoPreTriggerInitializeSubRateParams(Voice*) {}

// By default a retrigger is a fresh trigger, and the wish to keep state is ignored. The number and
// the pre-trigger preparation from TriggerVoice are not repeated.
void ProgramPatchBase::DoRetriggerVoice(Voice* voice, bool)
{
    DoTriggerVoice(voice);
}

void ProgramPatchBase::DoInitializeSoundingVoiceVector(SoundingVoiceVector*) {}

void ProgramPatchBase::DoNotifyKeyReleased(Voice*, unsigned char, Voice::KeyReleaseMode) {}

void ProgramPatchBase::DoFreeVoice(Voice*) {}

void ProgramPatchBase::DoProcessVoiceListAfterAudioRate(LinkedList<SoundingVoiceVector>&) {}

void ProgramPatchBase::DoProcessVoiceModulatorsSubRate(LinkedList<SoundingVoiceVector>&) {}

bool ProgramPatchBase::RequiresPcmActivation() const
{
    return false;
}
} // namespace Orvane
