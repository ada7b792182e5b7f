/*
 * Multiplies the modulation value by a gain that a second modulation source can move. The
 * constructor registers the two amounts and the source selector, Calculate reads the selector's
 * value from the source data it is given, and UsesVoiceModulationSource reports what kind of
 * source is selected. No state is kept between calls.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"

namespace Orvane
{
PercentHundredthsParameterDescriptor ModulationProcessScale::sParamDescScaleAmount("Modulation Process Scale Amount",
                                                                                   -100.0f, 100.0f, true, false, true);

// The owner may be null; the selector then gets a null modulation context.
ModulationProcessScale::ModulationProcessScale(ServerObject* owner, const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessScale, ModulationProcessBase, false>(name),
      mSource("Scale Source", owner != nullptr ? owner->GetModulationContext() : nullptr, ModulationSourceCategoryAll)
{
    RegisterParameter(mMainInputAmount, "Main Input Amount", &sParamDescScaleAmount, ParameterValue::Int32(10000),
                      Enabled);
    RegisterParameter(mSource);
    RegisterParameter(mSourceAmount, "Scale Source Amount", &sParamDescScaleAmount, ParameterValue::Int32(10000),
                      Enabled);
    // The selector is registered a second time, as a source selector, besides its registration as
    // a parameter.
    RegisterSourceSelector(mSource);
}

ModulationProcessScale::~ModulationProcessScale()
{
    RemoveMemberChildren();
}

FloatVectorBase ModulationProcessScale::Calculate(FloatVectorBase value, const ModulationSourceData* data,
                                                  ModulationProcessBaseSubRateParams*, IntVectorBase) const
{
    const FloatVectorBase main(static_cast<float>(mMainInputAmount.GetRawValue()) / 10000.0f);
    const FloatVectorBase amount(static_cast<float>(mSourceAmount.GetRawValue()) / 10000.0f);
    // With both amounts at 10000 and a source at 0.5 the gain is 0.5 + 1 = 1.5. A main amount of 0
    // leaves a plain product of source and input, and a source amount of 0 leaves a fixed gain. An
    // input of 0 gives 0 for a finite gain, whatever the source does.
    return (amount * GetSourceValue(mSource, data) + main) * value;
}

bool ModulationProcessScale::UsesVoiceModulationSource() const
{
    // Decided from the selected id alone, without looking the source up.
    return IsVoiceModulationSourceId(mSource.GetSourceId());
}

void ModulationProcessScale::Store(VelkProtocolMessage::ModulationProcessScale& message) const
{
    message.set_main_input_amount_signed_percent(mMainInputAmount.GetValueForStorage().GetFloat());
    mSource.StoreModulationSource(message.mutable_scale_source());
    message.set_scale_source_amount_signed_percent(mSourceAmount.GetValueForStorage().GetFloat());
}

void ModulationProcessScale::Recall(const VelkProtocolMessage::ModulationProcessScale& message)
{
    // All three values pass through the same conversions as in Store, so a field added to one must
    // be added to the other.
    mMainInputAmount.SetValueFromStorage(ParameterValue::Float(message.main_input_amount_signed_percent()));
    mSource.RecallModulationSource(message.scale_source(), 0);
    mSourceAmount.SetValueFromStorage(ParameterValue::Float(message.scale_source_amount_signed_percent()));
}
} // namespace Orvane
