/*
 * Keeps a sample step's chosen multisample, the PCM held for it and the parameters that depend on
 * it in agreement. An edit of a watched parameter runs in two halves: before the change a use is
 * released under the old values and the multisample forgotten, after it the multisample is
 * resolved again and completed. Recall raises mRecalling so that its own writes bypass those
 * halves, then does the same work once. The resolved pointer, use count and manage flag are shared
 * by these paths under the recursive mutex. Releasing works through the resolved pointer, so PCM
 * has to be given back before that pointer is cleared.
 */
#include "SubRate/Components/RhythmicStepGenerator/JorvStep.h"
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/StereoChannelSelectParameterDescriptor.h"
#include "Object/Context.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Util/UuidUtil.h"
#include "Util/VelkUuid.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Track.h"

#include <string>

namespace Orvane
{
CentsParameterDescriptorTemplate<1> ParamDescJorvStepTune("Jorv Step Tune", -99.0f, 99.0f, true, nullptr, true, false);
TransposeSemitonesParameterDescriptor ParamDescJorvTranspose("Pitch Transpose", -12, 12);

// The order is that of ParameterDescriptorFixedPitchSelect::Value and of the storage table below:
// index 2 is "On" here, On in the enumeration and FIXED_PITCH_ON in storage. A new entry has to go
// into all three at the same place.
const char* const FixedPitchSelectNames[4] = {"Original", "Off", "On", "On + Pitch Lane"};

// constinit has the table ready before any dynamic initialisation runs, so the descriptor instance
// below, whose constructor takes its address, can't meet it half built.
constinit const ParameterDescriptorFixedPitchSelect::StorageConverter
    ParameterDescriptorFixedPitchSelect::sStorageConverter({VelkProtocolMessage::FIXED_PITCH_ORIGINAL,
                                                            VelkProtocolMessage::FIXED_PITCH_OFF,
                                                            VelkProtocolMessage::FIXED_PITCH_ON,
                                                            VelkProtocolMessage::FIXED_PITCH_ON_PLUS_PITCH_LANE});

ParameterDescriptorFixedPitchSelect::ParameterDescriptorFixedPitchSelect()
    : FixedStringListParameterDescriptor("Fixed Pitch Select", FixedPitchSelectNames, 4, &sStorageConverter, false, 0)
{
}

const ParameterDescriptorFixedPitchSelect sParamDescFixedPitchSelect;

namespace
{
// Calls f(sample) for every key zone of the multisample that has a sample.
template <class Function>
void ForEachJorvZoneSample(const MultiSampleBase& multiSample, Function f)
{
    // A sample shared by two zones is visited twice, when PCM is taken as well as when it is given
    // back, so the calls per sample stay balanced as long as the same multisample is walked.
    const int count = multiSample.GetNumKeyZones();
    for(int i = 0; i < count; ++i)
        if(const MultiSampleKeyZoneBase* zone = multiSample.GetZone(i))
            if(SampleBase* sample = zone->GetSample())
                f(*zone, *sample);
}
} // namespace

JorvStep::JorvStep(const char* name) : StorableServerObject(name)
{
    const ParameterDescriptor* flag = &BoolParameterDescriptor::NonModulatableInstance;
    // The null UUID stands for no selection yet; nothing is resolved here, the first edit or
    // recall does that.
    RegisterParameter(mMultiSample, "MultiSample", &mMultiSampleDescriptor, ParameterValue::Uuid(Poco::UUID::null()),
                      Enabled);
    RegisterParameter(mChannelSelect, "Channel Select", &StereoChannelSelectParameterDescriptor::Instance,
                      ParameterValue::Int32(0), Enabled);
    // This descriptor is a member, not a shared instance, because its valid values follow the
    // multisample this one step has resolved.
    RegisterParameter(mStartOffset, "Start Offset", &mStartOffsetDescriptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mReverseOneShot, "Reverse One-Shot", flag, ParameterValue::Int32(0), Disabled);
    RegisterParameter(mOctave, "Octave", &PitchModParamDescriptors::ParamDescOctave, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mTranspose, "Transpose", &ParamDescJorvTranspose, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mTune, "Tune", &ParamDescJorvStepTune, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mTrim, "Trim", &VolumeParameterDescriptor::Instance, ParameterValue::Int32(0), Enabled);
    // A derived value: CompleteUpdateMultiSampleSelection works it out from the zones, which is
    // why Store and Recall leave it out.
    RegisterParameter(mHasReverseSample, "Has Reverse Sample", flag, ParameterValue::Int32(0), Disabled);
    RegisterParameter(mFixedPitch, "Fixed Pitch", &sParamDescFixedPitchSelect, ParameterValue::Int32(0), Enabled);
}

JorvStep::~JorvStep()
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Null when the step never reached a context; then it was never added as a listener
        // either.
        if(mBankRegistry != nullptr)
            mBankRegistry->RemoveListener(this);
        // Has to come before ForgetMultiSample, since ReleaseAllPcm does nothing once the resolved
        // pointer is null.
        ReleaseAllPcm(mStartOffset.GetRawValue(), mReverseOneShot.GetRawValue() != 0, true);
        ForgetMultiSample();
    }
    // Called after the inner scope has closed, so this destructor no longer holds the mutex, a
    // member that is about to be destroyed.
    PrepareForDestruction();
}

bool JorvStep::IsWatched(const Object* child) const
{
    // Compared by address. These three decide which PCM is needed; an edit of octave, tune, trim
    // or channel leaves the resolution and the held PCM untouched.
    return child == &mMultiSample || child == &mStartOffset || child == &mReverseOneShot;
}

SampleBankManager* JorvStep::AccessBankRegistry()
{
    // Looked up at first need, as the step may have no context yet. Once found, the registry is
    // kept, so the listener is added a single time and the destructor can remove it without a
    // context.
    if(mBankRegistry == nullptr)
        if(Context* context = GetContext())
        {
            mBankRegistry = &context->GetSampleBankManager();
            mRegistryContext = context;
            mBankRegistry->AddListener(this);
        }
    return mBankRegistry;
}

Context* JorvStep::GetPcmContext() const
{
    Context* context = GetContext();
    return context != nullptr ? context : mRegistryContext;
}

void JorvStep::ForgetMultiSample()
{
    mResolvedMultiSample.store(nullptr, std::memory_order_release);
    mStartOffsetDescriptor.UpdateMultiSample(nullptr);
}

void JorvStep::ReleaseAllPcm(int startOffset, bool reverse, bool force)
{
    // Each release lowers the count by one. The other two conditions repeat the early exits of
    // ReleasePcmForMultiSample; without them a release that returns early would leave the count as
    // it is and the loop would not end.
    while(mPcmUseCount > 0 && mManagePcm && GetResolvedMultiSample() != nullptr)
        ReleasePcmForMultiSample(startOffset, reverse, force);
}

int JorvStep::GetPcmUseCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return mPcmUseCount;
}

bool JorvStep::ManagesPcm() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return mManagePcm;
}

float JorvStep::GetTrimLevel(const ModulationSourceData* data, int voice) const
{
    // The mask keeps the index within the four voice lanes: voice 5 would read lane 1.
    return VolumeParameterDescriptor::Instance.GetLevelWithModulationsImp(mTrim, data)[voice & 3];
}

void JorvStep::BeginUpdateMultiSampleSelection()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Also makes the step a listener of the registry, so a later deletion of the bank found here
    // reaches it.
    SampleBankManager* registry = AccessBankRegistry();
    const Poco::UUID uuid = mMultiSample.GetRawValue();
    MultiSampleBase* multiSample = registry != nullptr ? registry->GetMultiSample(uuid) : nullptr;
    if(multiSample != nullptr)
    {
        // The key the registry found the bank under, as GetMultiSample resolves it.
        const VelkUuid first = registry->GetVelkUuidForUuid(uuid);
        mResolvedBankKey = SampleBankManager::GetBankKey(registry->GetVelkUuidForUuid(Poco::UUID(first)));
    }
    // The release store pairs with the acquire load in GetResolvedMultiSample, which the sub-rate
    // thread uses without the lock. When nothing was found, mResolvedBankKey keeps its former
    // value; the deletion handler tests the pointer before it compares the key.
    mResolvedMultiSample.store(multiSample, std::memory_order_release);
    mStartOffsetDescriptor.UpdateMultiSample(multiSample);
}

void JorvStep::CompleteUpdateMultiSampleSelection()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const MultiSampleBase* multiSample = GetResolvedMultiSample();
    if(multiSample == nullptr)
    {
        // The enabled states and mManagePcm stay as they were; the PCM methods test the pointer
        // first and do nothing while it is null.
        mHasReverseSample.SetValue(ParameterValue::Int32(0), Internal);
        return;
    }
    // mStartOffset is a watched parameter. With the flag down, a notification from the correction
    // below would forget the very multisample being completed.
    mRecalling = true;

    // The bank that holds the multisample is the one the registry resolved it from; asking the registry again
    // would take its lock under ours, the reverse of the order in which its deletion notice reaches us.
    const SampleBankBase* bank = multiSample->GetBank();
    mManagePcm = bank != nullptr && !bank->IsSampleCachePreloaded();
    UpdateShouldManagePcmReferenceCounts();

    mStartOffsetDescriptor.UpdateMultiSample(multiSample);
    // An offset chosen for the former multisample may not exist in this one; it then falls back to
    // 0. Listeners are notified afterwards, when value and range agree again.
    if(!mStartOffsetDescriptor.IsValidValue(mStartOffset.GetValue()))
        mStartOffset.SetValue(ParameterValue::Int32(0), Internal);
    mStartOffsetDescriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);

    // Gathered over all zones: one always-reversed sample among forward ones sets both anyReverse
    // and anyForward, so the start offset can remain enabled. With reversed samples alone
    // anyForward stays false and the offset is disabled. The channel choice needs a two-channel
    // source in a zone whose own channel select is 0.
    bool anyForward = false, anyStereoBoth = false, anyReverse = false;
    ForEachJorvZoneSample(*multiSample,
                          [&](const MultiSampleKeyZoneBase& zone, SampleBase& sample)
                          {
                              const bool reverse = sample.GetAlwaysReverse();
                              anyReverse = anyReverse || reverse;
                              anyForward = anyForward || !reverse;
                              const SampleDataSourceBase* source = sample.GetMutableSampleDataSource();
                              if(source != nullptr && source->GetNumChannels() == 2 && zone.GetChannelSelect() == 0)
                                  anyStereoBoth = true;
                          });
    mStartOffset.SetEnabled(multiSample->GetValidStartOffsets() >= 1 && mReverseOneShot.GetRawValue() == 0 &&
                            anyForward);
    mChannelSelect.SetEnabled(anyStereoBoth);
    mHasReverseSample.SetValue(ParameterValue::Int32(anyReverse ? 1 : 0), Internal);
    mRecalling = false;

    ProgramPatchBase* patch = FindParentPatch();
    // In any other activation state the step stays resolved and its parameters adapted, but this
    // call takes no PCM.
    if(patch == nullptr || (patch->GetActivationState() != 2 && patch->GetActivationState() != 3))
        return;
    SoundingInstrumentTrackData* trackData = patch->GetSoundingInstrumentTrackData();
    // The track is passed on as the load status listener; without one no use is taken.
    if(InstrumentTrack* track = trackData != nullptr ? trackData->GetInstrumentTrack() : nullptr)
        UsePcmForMultiSample(track);
}

void JorvStep::UsePcmForMultiSample(PoolObject::LoadStatusListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    MultiSampleBase* multiSample = GetResolvedMultiSample();
    if(multiSample == nullptr || !mManagePcm)
        return;
    // One use covers the whole multisample: with eight zones the count still rises by 1, and one
    // release undoes it for all eight.
    ++mPcmUseCount;
    const int start = mStartOffset.GetRawValue();
    const bool reverse = mReverseOneShot.GetRawValue() != 0;
    Context* context = GetPcmContext();
    ForEachJorvZoneSample(*multiSample, [&](const MultiSampleKeyZoneBase&, SampleBase& sample)
                          { sample.UsePcmForStart(context, start, start, reverse, listener); });
}

void JorvStep::ReleasePcmForMultiSample(int startOffset, bool reverse, bool force)
{
    // The start choice comes from the caller because the parameters may already hold new values.
    // It has to be the one the use was taken with, or other PCM than was taken is given back.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    MultiSampleBase* multiSample = GetResolvedMultiSample();
    if(multiSample == nullptr || !mManagePcm || mPcmUseCount <= 0)
        return;
    Context* context = GetPcmContext();
    ForEachJorvZoneSample(*multiSample, [&](const MultiSampleKeyZoneBase&, SampleBase& sample)
                          { sample.ReleasePcmForStart(context, startOffset, startOffset, reverse, force); });
    --mPcmUseCount;
}

void JorvStep::SuggestMultiSample()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    MultiSampleBase* multiSample = GetResolvedMultiSample();
    if(multiSample == nullptr || !mManagePcm)
        return;
    // A hint leaves mPcmUseCount alone, so it needs no matching release.
    const int start = mStartOffset.GetRawValue();
    const bool reverse = mReverseOneShot.GetRawValue() != 0;
    ForEachJorvZoneSample(*multiSample, [&](const MultiSampleKeyZoneBase&, SampleBase& sample)
                          { sample.SuggestPcmForStart(start, start, reverse); });
}

void JorvStep::HandleChildValueAboutToChange(Object* child, ParameterValue& newValue)
{
    if(IsWatched(child))
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if(!mRecalling)
        {
            // The parameters still hold the old values at this point, which are the ones the use
            // was taken with. After the change they would name a different start choice.
            if(mPcmUseCount > 0)
                ReleasePcmForMultiSample(mStartOffset.GetRawValue(), mReverseOneShot.GetRawValue() != 0, false);
            ForgetMultiSample();
        }
    }
    StorableServerObject::HandleChildValueAboutToChange(child, newValue);
}

void JorvStep::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    if(IsWatched(child))
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if(!mRecalling)
        {
            // Resolving comes first, as completing reads the pointer it stores. During a recall
            // both are skipped, since Recall runs them itself after its last write.
            BeginUpdateMultiSampleSelection();
            CompleteUpdateMultiSampleSelection();
        }
    }
    StorableServerObject::HandleChildValueChanged(child, changeType);
}

void JorvStep::HandleChildValueSuggested(Object* child, ParameterValue& value)
{
    if(IsWatched(child))
        SuggestMultiSample();
    StorableServerObject::HandleChildValueSuggested(child, value);
}

void JorvStep::SampleBankWillBeDeleted(SampleBankManager*, const Poco::UUID& collection)
{
    std::string bytes;
    VelkUuid bankUuid;
    UuidUtil::CopyToBytes(collection, bytes);
    // An identifier that can't be converted matches no bank key, so the notice is ignored.
    if(!UuidUtil::CopyFromBytes(bytes, bankUuid))
        return;
    // Held while the transaction below is waited for. Code on the sub-rate thread must therefore
    // go on reading the pointer without this mutex, or the two would wait for each other.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if(GetResolvedMultiSample() == nullptr || mResolvedBankKey != SampleBankManager::GetBankKey(bankUuid))
        return;
    // The bank's caches go with it: every use is given back while they still exist.
    ReleaseAllPcm(mStartOffset.GetRawValue(), mReverseOneShot.GetRawValue() != 0, true);
    // Once the transaction has run, no tick reads the old multisample any more.
    RunSubrateTransaction([this] { mResolvedMultiSample.store(nullptr, std::memory_order_release); });
    mStartOffsetDescriptor.UpdateMultiSample(nullptr);
    mRecalling = true;
    mHasReverseSample.SetValue(ParameterValue::Int32(0), Internal);
    mRecalling = false;
    mStartOffsetDescriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
}

void JorvStep::Store(VelkProtocolMessage::JorvStep& message) const
{
    VelkProtocolMessage::SampleReference* reference = message.mutable_multisample();
    std::string bytes;
    // The selected UUID is stored, not the resolved multisample, so a step whose bank isn't loaded
    // keeps its selection through a store and recall.
    UuidUtil::CopyToBytes(mMultiSample.GetRawValue(), bytes);
    reference->set_uuid(bytes);
    reference->set_channel_select(static_cast<VelkProtocolMessage::SampleReference::ChannelSelect>(
        mChannelSelect.GetValueForStorage().GetInt32()));
    mStartOffset.StoreParameter(message.mutable_start_offset());
    mReverseOneShot.StoreParameter(message.mutable_reverse());
    mOctave.StoreParameter(message.mutable_octave());
    mTranspose.StoreParameter(message.mutable_transpose_semitones());
    mTune.StoreParameter(message.mutable_tune_cents());
    mTrim.StoreParameter(message.mutable_trim_db());
    GetProbabilityParameter().StoreParameter(message.mutable_probability_unsigned_percent());
    message.set_fixed_pitch_select(
        static_cast<VelkProtocolMessage::FixedPitchSelect>(mFixedPitch.GetValueForStorage().GetInt32()));
}

void JorvStep::Recall(const VelkProtocolMessage::JorvStep& message)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    mRecalling = true;
    // Read before anything is overwritten: a release further down has to name the start choice the
    // PCM was taken with.
    const Poco::UUID oldUuid = mMultiSample.GetRawValue();
    const int oldStart = mStartOffset.GetRawValue();
    const bool oldReverse = mReverseOneShot.GetRawValue() != 0;

    Poco::UUID uuid;
    // Bytes that don't form a UUID select no multisample.
    if(!UuidUtil::CopyFromBytes(message.multisample().uuid(), uuid))
        uuid = Poco::UUID::null();
    mMultiSample.SetValue(ParameterValue::Uuid(uuid), Internal);
    // A step left unresolved (its bank went away) resolves again at a recall of the same UUID.
    const bool resolveAgain = uuid != oldUuid || GetResolvedMultiSample() == nullptr;
    if(resolveAgain)
    {
        // mMultiSample already holds the new UUID, but the release goes through the resolved
        // pointer, which still is the old multisample until ForgetMultiSample clears it.
        if(mPcmUseCount > 0)
            ReleasePcmForMultiSample(oldStart, oldReverse, false);
        ForgetMultiSample();
        // Resolved ahead of the recalls below, so the start offset's descriptor already knows the
        // new multisample when the offset is set.
        BeginUpdateMultiSampleSelection();
    }

    mStartOffset.RecallParameter(message.start_offset());
    mReverseOneShot.RecallParameter(message.reverse());
    mOctave.RecallParameter(message.octave());
    mTranspose.RecallParameter(message.transpose_semitones());
    mTune.RecallParameter(message.tune_cents());
    mTrim.RecallParameter(message.trim_db());
    mChannelSelect.SetValueFromStorage(ParameterValue::Int32(message.multisample().channel_select()));
    mFixedPitch.SetValueFromStorage(ParameterValue::Int32(message.fixed_pitch_select()));
    // A message without a probability leaves the current one as it is, and so does the default
    // instance.
    if(&message != &VelkProtocolMessage::JorvStep::default_instance() && message.has_probability_unsigned_percent())
        GetProbabilityParameter().RecallParameter(message.probability_unsigned_percent());
    mRecalling = false;

    const int newStart = mStartOffset.GetRawValue();
    const bool newReverse = mReverseOneShot.GetRawValue() != 0;
    // With the same resolved multisample and a start going from 2 to 3, a held use is released
    // with 2 and completing then works with 3. If neither start nor reverse changed, both steps
    // are skipped and held PCM stays in place.
    const bool startChanged = newStart != oldStart || newReverse != oldReverse;
    if(!resolveAgain && startChanged && mPcmUseCount > 0)
        // What was taken for the old start choice goes back before the new one is taken.
        ReleasePcmForMultiSample(oldStart, oldReverse, false);
    // mRecalling is already down here; completing raises and clears it for its own writes.
    if(resolveAgain || startChanged)
        CompleteUpdateMultiSampleSelection();
}
} // namespace Orvane
