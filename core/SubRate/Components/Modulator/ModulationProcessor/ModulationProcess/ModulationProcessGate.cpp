/*
 * Picks, lane by lane, one of two output values by comparing a control value with a threshold.
 * Initialize captures the control of starting lanes into the state built by
 * CreateProcessSubRateParams, and Calculate compares either that capture or the current control.
 * Both sides of the threshold share the Side structure, so GetSideValue, StoreSide and RecallSide
 * serve them alike. The state has to be created before the other two calls, and a lane has to be
 * initialized before its capture means anything.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"

#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"

#include <new>

namespace Orvane
{
// On a usual 64-bit platform the base takes 16 bytes once padded for the aligned lanes and the
// four floats another 16, so 32 of the 48 bytes are used.
static_assert(sizeof(ModulationProcessGateSubRateParams) <= ModulationProcessBase::kMaxSubRateParamsSize &&
                  alignof(ModulationProcessGateSubRateParams) <= 16,
              "the state fits the storage of a chain position");

namespace
{
// Both lists follow the numbering of their enums, so a reordered text would label the wrong mode.
const char* const kGateControlSourceModeTexts[] = {"Control Source", "Process Input"};
const char* const kGateOutputModeTexts[] = {"Fixed Value", "Source Value", "Process Input Value"};

const ParameterDescriptor* GateThresholdDescriptor()
{
    return &PercentHundredthsParameterDescriptor::SignedNonModulatableInstance;
}

ModulationContext* ContextOf(ServerObject* owner)
{
    return owner != nullptr ? owner->GetModulationContext() : nullptr;
}
} // namespace

FixedStringListParameterDescriptor
    ModulationProcessGate::sParamDescGateControlSourceMode("Modulation Process Gate Control Source Mode",
                                                           kGateControlSourceModeTexts, 2, nullptr, false, 0);
FixedStringListParameterDescriptor
    ModulationProcessGate::sParamDescGateOutputMode("Modulation Process Gate Output Mode", kGateOutputModeTexts, 3,
                                                    nullptr, false, 0);

// Only the selector needs the owner's context at construction; mode and fixedValue get their
// names, descriptors and defaults when the gate registers them.
ModulationProcessGate::Side::Side(ServerObject* owner, const char* sourceName)
    : source(sourceName, ContextOf(owner), ModulationSourceCategoryAll)
{
}

ModulationProcessGate::ModulationProcessGate(ServerObject* owner, const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessGate, ModulationProcessBase, false>(name),
      mControlSource("Control Source", ContextOf(owner), ModulationSourceCategoryAll),
      mBelow(owner, "Below Threshold Source"), mAbove(owner, "Above Threshold Source")
{
    RegisterParameter(mControlSource);
    RegisterParameter(mControlAtNoteOnOnly, "Control at Note-On Only", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mControlSourceMode, "Control Source Mode", &sParamDescGateControlSourceMode,
                      ParameterValue::Int32(ControlSource), Enabled);
    RegisterParameter(mThreshold, "Threshold", GateThresholdDescriptor(), ParameterValue::Int32(0), Enabled);
    RegisterParameter(mBelow.mode, "Below Threshold Mode", &sParamDescGateOutputMode, ParameterValue::Int32(FixedValue),
                      Enabled);
    RegisterParameter(mBelow.source);
    RegisterParameter(mBelow.fixedValue, "Below Threshold Fixed Value", GateThresholdDescriptor(),
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mAbove.mode, "Above Threshold Mode", &sParamDescGateOutputMode, ParameterValue::Int32(FixedValue),
                      Enabled);
    RegisterParameter(mAbove.source);
    RegisterParameter(mAbove.fixedValue, "Above Threshold Fixed Value", GateThresholdDescriptor(),
                      ParameterValue::Int32(0), Enabled);
    RegisterSourceSelector(mControlSource);
    RegisterSourceSelector(mBelow.source);
    RegisterSourceSelector(mAbove.source);
}

ModulationProcessGate::~ModulationProcessGate()
{
    // The parameters are data members and are destroyed before the base class, so the child list
    // must let go of them here, while they still exist.
    RemoveMemberChildren();
}

ModulationProcessBaseSubRateParams* ModulationProcessGate::CreateProcessSubRateParams(void* memory) const
{
    return new(memory) ModulationProcessGateSubRateParams();
}

void ModulationProcessGate::Initialize(FloatVectorBase value, const ModulationSourceData* data,
                                       ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const
{
    auto* state = static_cast<ModulationProcessGateSubRateParams*>(params);
    // Captured whether or not the note-on switch is set, so that turning it on while a lane runs
    // finds a value from that lane's start.
    const FloatVectorBase control =
        mControlSourceMode.GetRawValue() == ProcessInput ? value : GetSourceValue(mControlSource, data);
    const FloatVectorBase captured = FloatVectorBase::LoadAligned(state->lanes);
    // Only lanes whose mask has all bits set take the new value. With a mask of -1, 0, 0, -1,
    // lanes 0 and 3 are captured, while 1 and 2 keep the values from their own start.
    Select(mask == IntVectorBase(-1), control, captured).StoreAligned(state->lanes);
}

FloatVectorBase ModulationProcessGate::GetSideValue(const Side& side, FloatVectorBase value,
                                                    const ModulationSourceData* data) const
{
    switch(side.mode.GetRawValue())
    {
    case SourceValue:
        return GetSourceValue(side.source, data);
    case ProcessInputValue:
        return value;
    case FixedValue:
    default:
        // Raw values count hundredths of a percent: 2500 is 25 percent and gives 0.25, and -10000
        // gives -1.
        return FloatVectorBase(static_cast<float>(side.fixedValue.GetRawValue()) / 10000.0f);
    }
}

FloatVectorBase ModulationProcessGate::Calculate(FloatVectorBase value, const ModulationSourceData* data,
                                                 ModulationProcessBaseSubRateParams* params, IntVectorBase) const
{
    // Both sides are worked out before the comparison because the four lanes can fall on different
    // sides in the same call.
    const FloatVectorBase below = GetSideValue(mBelow, value, data);
    const FloatVectorBase above = GetSideValue(mAbove, value, data);
    FloatVectorBase control;
    // The capture takes precedence over the control source mode. Initialize already applied that
    // mode, so changing it later doesn't affect lanes that are running on their capture.
    if(mControlAtNoteOnOnly.GetRawValue() != 0)
        control = FloatVectorBase::LoadAligned(static_cast<const ModulationProcessGateSubRateParams*>(params)->lanes);
    else if(mControlSourceMode.GetRawValue() == ProcessInput)
        control = value;
    else
        control = GetSourceValue(mControlSource, data);
    const FloatVectorBase threshold(static_cast<float>(mThreshold.GetRawValue()) / 10000.0f);
    // Equality counts as above. At a threshold of 5000, which is 0.5, controls of 0.2, 0.5, 0.7
    // and -1 select below, above, above and below.
    return Select(threshold <= control, above, below);
}

bool ModulationProcessGate::UsesVoiceModulationSource() const
{
    // Goes by the selected ids alone and ignores the modes: a voice source chosen for a side set
    // to Fixed Value still makes this true.
    return IsVoiceModulationSourceId(mControlSource.GetSourceId()) ||
           IsVoiceModulationSourceId(mBelow.source.GetSourceId()) ||
           IsVoiceModulationSourceId(mAbove.source.GetSourceId());
}

void ModulationProcessGate::StoreSide(const Side& side, VelkProtocolMessage::ModulationProcessGate_Threshold& message)
{
    // The number is cast as it stands, so the message's mode numbers have to match OutputMode.
    message.set_mode(static_cast<VelkProtocolMessage::ModulationProcessGate_Threshold::Mode>(
        side.mode.GetValueForStorage().GetInt32()));
    side.source.StoreModulationSource(message.mutable_source());
    message.set_value_signed_percent(side.fixedValue.GetValueForStorage().GetFloat());
}

void ModulationProcessGate::RecallSide(Side& side, const VelkProtocolMessage::ModulationProcessGate_Threshold& message)
{
    side.mode.SetValueFromStorage(ParameterValue::Int32(message.mode()));
    side.source.RecallModulationSource(message.source(), 0);
    side.fixedValue.SetValueFromStorage(ParameterValue::Float(message.value_signed_percent()));
}

void ModulationProcessGate::Store(VelkProtocolMessage::ModulationProcessGate& message) const
{
    mControlSource.StoreModulationSource(message.mutable_control_source());
    message.set_control_at_note_on_only(mControlAtNoteOnOnly.GetRawValue() != 0);
    message.set_control_threshold_signed_percent(mThreshold.GetValueForStorage().GetFloat());
    message.set_control_source_mode(static_cast<VelkProtocolMessage::ModulationProcessGate::ControlSourceMode>(
        mControlSourceMode.GetValueForStorage().GetInt32()));
    StoreSide(mBelow, *message.mutable_below_threshold());
    StoreSide(mAbove, *message.mutable_above_threshold());
}

// Absent sub-messages read as their default instances: no source, mode 0, value 0.
void ModulationProcessGate::Recall(const VelkProtocolMessage::ModulationProcessGate& message)
{
    mControlSource.RecallModulationSource(message.control_source(), 0);
    // Set directly as 0 or 1, while the threshold and the modes go through their storage
    // conversion.
    mControlAtNoteOnOnly.SetValue(ParameterValue::Int32(message.control_at_note_on_only() ? 1 : 0), Internal);
    mThreshold.SetValueFromStorage(ParameterValue::Float(message.control_threshold_signed_percent()));
    mControlSourceMode.SetValueFromStorage(ParameterValue::Int32(message.control_source_mode()));
    RecallSide(mBelow, message.below_threshold());
    RecallSide(mAbove, message.above_threshold());
}
} // namespace Orvane
