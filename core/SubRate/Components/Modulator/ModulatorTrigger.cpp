/*
 * Turns a modulation source into trigger events by watching its value against a signed threshold,
 * lane by lane. Initialize records a lane's starting value; each later tick compares the new value
 * with the recorded one and then replaces it, so a second call in the same tick no longer sees the
 * crossing. The sign of the threshold chooses the direction: rising for zero and above, falling
 * below zero. Some source ids take a separate path that watches the channel's note-on flag instead
 * of a crossing. Processing reads a cached, normalized threshold that the editing side refreshes.
 */
#include "SubRate/Components/Modulator/ModulatorTrigger.h"

#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "SubRate/Modulation/ChannelSourceData.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSourceData.h"

namespace Orvane
{
namespace
{
// Both ends are inclusive; UsesChannelPath compares the selected source id with this range.
constexpr ModulationSourceId kFirstPerNoteSourceId = 252;
constexpr ModulationSourceId kLastPerNoteSourceId = 255;

void DeleteTriggerParameterModulations(Object& parameter)
{
    if(const int count = parameter.GetNumChildObjects(); count > 0)
        parameter.RemoveChildObject(0, count, true);
}

// Turns a comparison result into an integer mask, so that it can be combined with lane masks by
// bitwise and.
IntVectorBase TriggerMask(BoolVectorBase mask)
{
    return IntVectorBase::FromMask(mask);
}
} // namespace

// Touches one lane only, as the other lanes of the vector may belong to running voices.
void ModulatorTriggerSubRateParams::ClearLane(int lane)
{
    triggered.SetLane(lane, 0);
    previousValue.SetLane(lane, 0.0f);
    previousChannelFlag.SetLane(lane, 0);
}

ModulatorTrigger::ModulatorTrigger(ServerObject* owner, const char* name, bool offerTriggerAtNoteOn)
    : ServerObject(name), mOfferTriggerAtNoteOn(offerTriggerAtNoteOn),
      mSource("Trigger Source", owner != nullptr ? owner->GetModulationContext() : nullptr, ModulationSourceCategoryAll)
{
    RegisterParameter(mEnable, "Enable", &BoolParameterDescriptor::NonModulatableInstance, ParameterValue::Int32(1),
                      Enabled);
    RegisterParameter(mSource);
    RegisterParameter(mThreshold, "Trigger Threshold", &PercentParameterDescriptor::SignedNonModulatableInstance,
                      ParameterValue::Int32(50), Enabled);
    // When the option is not offered, the parameter still gets a descriptor and a value but is not
    // registered, and Store, Recall and ResetParamValues pass over it.
    if(mOfferTriggerAtNoteOn)
        RegisterParameter(mTriggerAtNoteOn, "Trigger At Note-On", &BoolParameterDescriptor::NonModulatableInstance,
                          ParameterValue::Int32(1), Enabled);
    else
        mTriggerAtNoteOn.InitializeValue("Trigger at Note-On (unused)",
                                         &BoolParameterDescriptor::NonModulatableInstance, ParameterValue::Int32(1),
                                         Enabled);
    // Fills the cache from the default threshold, as processing never reads the parameter itself.
    UpdateNormalizedThreshold();
}

ModulatorTrigger::~ModulatorTrigger()
{
    // The registered parameters are members and are destroyed before the ServerObject base, so
    // they are detached while they still exist.
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}

void ModulatorTrigger::ResetParamValues()
{
    mEnable.SetValue(ParameterValue::Int32(1), Internal);
    // Source id 0 means no source: GetSourceValue then yields zero, and the vector forms return
    // without firing.
    mSource.SetValue(ParameterValue::Int32(0), Internal);
    mThreshold.SetValue(ParameterValue::Int32(50), Internal);
    if(mOfferTriggerAtNoteOn)
        mTriggerAtNoteOn.SetValue(ParameterValue::Int32(1), Internal);
    DeleteTriggerParameterModulations(mEnable);
    DeleteTriggerParameterModulations(mThreshold);
    if(mOfferTriggerAtNoteOn)
        DeleteTriggerParameterModulations(mTriggerAtNoteOn);
}

void ModulatorTrigger::Store(VelkProtocolMessage::Trigger& message) const
{
    mEnable.StoreParameter(message.mutable_enable());
    mSource.StoreModulationSource(message.mutable_source());
    mThreshold.StoreParameter(message.mutable_threshold_signed_percent());
    if(mOfferTriggerAtNoteOn)
        mTriggerAtNoteOn.StoreParameter(message.mutable_trigger_at_note_on());
}

void ModulatorTrigger::Recall(const VelkProtocolMessage::Trigger& message)
{
    // A message without an enable entry leaves the trigger switched on, and modulations left on
    // the parameter from before are removed.
    if(&message == &VelkProtocolMessage::Trigger::default_instance() || !message.has_enable())
    {
        mEnable.SetValue(ParameterValue::Int32(1), Internal);
        DeleteTriggerParameterModulations(mEnable);
    }
    else
        mEnable.RecallParameter(message.enable());
    mSource.RecallModulationSource(message.source(), 0);
    mThreshold.RecallParameter(message.threshold_signed_percent());
    if(mOfferTriggerAtNoteOn)
        mTriggerAtNoteOn.RecallParameter(message.trigger_at_note_on());
}

void ModulatorTrigger::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    ServerObject::HandleChildValueChanged(child, changeType);
    // Only the threshold has a cached copy to refresh; the other parameters are read directly when
    // needed.
    if(child != &mThreshold)
        return;
    // The sub-rate thread reads the threshold through a tick: it changes between ticks, never during one.
    if(CanPerformEditWithoutPausingSubrate())
        UpdateNormalizedThreshold();
    else
        RunSubrateTransaction([this] { UpdateNormalizedThreshold(); });
}

// Divides by the descriptor's maximum, so with a maximum of 100 a setting of -50 is cached as
// -0.5. The relaxed store orders nothing by itself. Processing loads the cache more than once per
// call, for the comparison and for its direction, so both loads must see the same value.
void ModulatorTrigger::UpdateNormalizedThreshold()
{
    const int maximum = PercentParameterDescriptor::SignedNonModulatableInstance.GetMaxValue();
    mNormalizedThreshold.store(static_cast<float>(mThreshold.GetRawValue()) / static_cast<float>(maximum),
                               std::memory_order_relaxed);
}

FloatVectorBase ModulatorTrigger::GetSourceValue(const ModulationSourceData* data) const
{
    const ModulationSourceId id = mSource.GetSourceId();
    if(id == 0)
        return FloatVectorBase(0.0f);
    // The update is requested before the selector's pointer is read. If that pointer is null, the
    // source is looked up by id in the selector's context, and if this fails too the value is zero
    // in every lane.
    mSource.RequestUpdateSource();
    ModulationSource* source = mSource.GetSource();
    if(source == nullptr)
        if(ModulationContext* context = mSource.GetSelectorModulationContext())
            source = context->GetModulationSource(id);
    if(source == nullptr)
        return FloatVectorBase(0.0f);
    // The id also encodes which output of the source is meant.
    return source->GetValueVector(data, GetModulationSourceOutputIndex(id));
}

void ModulatorTrigger::Initialize(const ModulationSourceData* data, ModulatorTriggerSubRateParams* params,
                                  int lane) const
{
    // Clearing comes first because it sets the previous value to zero. Recording the current value
    // afterwards keeps a source that is already high from firing at once: at threshold 0.5 and
    // value 0.8, a previous value of 0 would look like a crossing.
    params->ClearLane(lane);
    if(IsEnabled())
        params->previousValue.SetLane(lane, GetSourceValue(data)[lane]);
}

bool ModulatorTrigger::ProcessNoteOnShouldTrigger(const ModulationSourceData* data, int lane) const
{
    // This test precedes the enable check, so a note-on triggers even with the trigger disabled,
    // unless the option is offered and switched off.
    if(!mOfferTriggerAtNoteOn || mTriggerAtNoteOn.GetRawValue() != 0)
        return true;
    if(!IsEnabled() || mSource.GetSourceId() == 0)
        return false;
    // A test of the level, not of a crossing, and no state is changed. At threshold -0.5 a value
    // of -0.7 triggers and -0.2 does not.
    const float value = GetSourceValue(data)[lane];
    const float threshold = GetNormalizedThreshold();
    return threshold >= 0.0f ? value >= threshold : value <= threshold;
}

bool ModulatorTrigger::UsesChannelPath(const ModulationSourceData* data) const
{
    const ModulationSourceId id = mSource.GetSourceId();
    // Needs source data without a sounding voice vector; null data stays on the ordinary crossing
    // path.
    return IsEnabled() && id >= kFirstPerNoteSourceId && id <= kLastPerNoteSourceId && data != nullptr &&
           data->GetSoundingVoiceVector() == nullptr;
}

IntVectorBase ModulatorTrigger::ProcessChannelPath(const ModulationSourceData* data,
                                                   ModulatorTriggerSubRateParams* params, IntVectorBase laneMask) const
{
    const FloatVectorBase value = GetSourceValue(data);
    const FloatVectorBase threshold(GetNormalizedThreshold());
    const IntVectorBase condition =
        TriggerMask(GetNormalizedThreshold() >= 0.0f ? value >= threshold : value <= threshold);
    const IntVectorBase flag(data->GetChannelValues().noteOnTrigger ? -1 : 0);
    // A change of the flag in either direction counts as an event, and it fires only where the
    // value has reached the threshold. At threshold 0.5 and value 0.6, false to true fires,
    // staying true does not, and going back to false fires again.
    const IntVectorBase fired = condition & TriggerMask(flag != params->previousChannelFlag) & laneMask;
    const BoolVectorBase lanes = laneMask != IntVectorBase(0);
    // Only the lanes in laneMask take over the new flag and value. They do so even when nothing
    // fired, so a flag change met below the threshold is used up and does not fire later when the
    // value rises.
    params->previousChannelFlag = Select(lanes, flag, params->previousChannelFlag);
    params->previousValue = Select(lanes, value, params->previousValue);
    return fired;
}

bool ModulatorTrigger::ProcessSubRateShouldTrigger(const ModulationSourceData* data,
                                                   ModulatorTriggerSubRateParams* params, int lane) const
{
    bool fires;
    if(UsesChannelPath(data))
    {
        IntVectorBase laneMask(0);
        laneMask.SetLane(lane, -1);
        fires = ProcessChannelPath(data, params, laneMask)[lane] != 0;
    }
    else
    {
        const float value = IsEnabled() ? GetSourceValue(data)[lane] : 0.0f;
        const float previous = params->previousValue[lane];
        const float threshold = GetNormalizedThreshold();
        // Reaching the threshold is enough: at 0.5, going from 0.4 to 0.5 fires, and 0.5 to 0.6
        // does not fire again.
        fires =
            threshold >= 0.0f ? previous < threshold && value >= threshold : previous > threshold && value <= threshold;
        params->previousValue.SetLane(lane, value);
    }
    // The mark is only ever set here; it stays through later ticks until ClearLane resets it.
    if(fires)
        params->triggered.SetLane(lane, -1);
    return fires;
}

IntVectorBase ModulatorTrigger::ProcessSubRateShouldTrigger(const ModulationSourceData* data,
                                                            ModulatorTriggerSubRateParams* params,
                                                            IntVectorBase activeMask) const
{
    // Returns before the previous values are touched, so after re-enabling, the first comparison
    // uses the value from the last processed tick.
    if(!IsEnabled() || mSource.GetSourceId() == 0)
        return IntVectorBase(0);
    IntVectorBase fired;
    // All four lanes are passed so that their history advances together; activeMask is applied
    // only to the result. A lane outside the mask thus does not keep an outdated previous value.
    if(UsesChannelPath(data))
        fired = ProcessChannelPath(data, params, IntVectorBase(-1));
    else
    {
        const FloatVectorBase value = GetSourceValue(data);
        const FloatVectorBase previous = params->previousValue;
        const FloatVectorBase threshold(GetNormalizedThreshold());
        // The new value must pass beyond the threshold: at 0.5, going from 0.4 to 0.5 does not
        // fire, but a following 0.6 does, because a previous value equal to the threshold still
        // counts as not yet passed.
        fired = GetNormalizedThreshold() >= 0.0f ? TriggerMask((previous <= threshold) & (value > threshold))
                                                 : TriggerMask((previous >= threshold) & (value < threshold));
        params->previousValue = value;
    }
    return fired & activeMask;
}

bool ModulatorTrigger::ProcessSubRateShouldTrigger(const ModulationChannelValues& channelValues,
                                                   ModulatorTriggerSubRateParams* params) const
{
    // Wraps the channel values as source data for the duration of the call, so the vector form can
    // be reused; the answer is read from lane 0.
    const ChannelSourceData data(channelValues);
    IntVectorBase laneZero(0);
    laneZero.SetLane(0, -1);
    return ProcessSubRateShouldTrigger(&data, params, laneZero)[0] != 0;
}

void ModulatorTrigger::ProcessSubRateShouldTriggerOrRelease(const ModulationSourceData* data,
                                                            ModulatorTriggerSubRateParams* params,
                                                            IntVectorBase& triggerMask, IntVectorBase& releaseMask,
                                                            IntVectorBase activeMask) const
{
    // Both results are cleared first, so a disabled trigger or a missing source reports neither
    // event.
    triggerMask = IntVectorBase(0);
    releaseMask = IntVectorBase(0);
    if(!IsEnabled() || mSource.GetSourceId() == 0)
        return;
    const FloatVectorBase value = GetSourceValue(data);
    const FloatVectorBase previous = params->previousValue;
    const FloatVectorBase threshold(GetNormalizedThreshold());
    const IntVectorBase upward = TriggerMask((previous <= threshold) & (value > threshold));
    const IntVectorBase downward = TriggerMask((previous >= threshold) & (value < threshold));
    const bool countsUpward = GetNormalizedThreshold() >= 0.0f;
    // A release is the crossing opposite to the trigger. At threshold 0.5, 0.4 to 0.6 triggers and
    // 0.6 to 0.4 releases; at -0.5 the falling crossing triggers and the rising one releases. One
    // lane cannot report both in a tick, as its value cannot be above and below the threshold at
    // once.
    triggerMask = (countsUpward ? upward : downward) & activeMask;
    releaseMask = (countsUpward ? downward : upward) & activeMask;
    // Stored for every lane, active or not, and only after both crossings have been worked out
    // from the old value.
    params->previousValue = value;
}
} // namespace Orvane
