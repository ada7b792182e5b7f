/*
 * Mixes a second modulation source into the modulation value, each side weighted by its own signed
 * amount. The constructor registers the amounts and the source selector, and Calculate fetches the
 * selected source's value from the data passed in. Nothing is remembered between calls.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.h"

namespace Orvane
{
PercentHundredthsParameterDescriptor ModulationProcessSum::sParamDescSumAmount("Modulation Process Sum Amount", -100.0f,
                                                                               100.0f, true, false, true);

// A null owner is allowed and gives the selector a null modulation context.
ModulationProcessSum::ModulationProcessSum(ServerObject* owner, const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessSum, ModulationProcessBase, false>(name),
      mSource("Sum Source", owner != nullptr ? owner->GetModulationContext() : nullptr, ModulationSourceCategoryAll)
{
    RegisterParameter(mMainInputAmount, "Main Input Amount", &sParamDescSumAmount, ParameterValue::Int32(10000),
                      Enabled);
    RegisterParameter(mSource);
    RegisterParameter(mSourceAmount, "Sum Source Amount", &sParamDescSumAmount, ParameterValue::Int32(10000), Enabled);
    // Besides being a parameter, the selector is registered as a source selector.
    RegisterSourceSelector(mSource);
}

ModulationProcessSum::~ModulationProcessSum()
{
    RemoveMemberChildren();
}

FloatVectorBase ModulationProcessSum::Calculate(FloatVectorBase value, const ModulationSourceData* data,
                                                ModulationProcessBaseSubRateParams*, IntVectorBase) const
{
    const FloatVectorBase main(static_cast<float>(mMainInputAmount.GetRawValue()) / 10000.0f);
    const FloatVectorBase amount(static_cast<float>(mSourceAmount.GetRawValue()) / 10000.0f);
    // A source at 0.5 with amount 5000 and an input of 0.8 with amount 10000 give 0.25 + 0.8 =
    // 1.05; the sum is not clipped. Unlike a product, it still carries the source when the input
    // is 0.
    return amount * GetSourceValue(mSource, data) + main * value;
}

bool ModulationProcessSum::UsesVoiceModulationSource() const
{
    // The answer follows from the selected id, so the source itself need not be found.
    return IsVoiceModulationSourceId(mSource.GetSourceId());
}

void ModulationProcessSum::Store(VelkProtocolMessage::ModulationProcessSum& message) const
{
    message.set_main_input_amount_signed_percent(mMainInputAmount.GetValueForStorage().GetFloat());
    mSource.StoreModulationSource(message.mutable_sum_source());
    message.set_sum_source_amount_signed_percent(mSourceAmount.GetValueForStorage().GetFloat());
}

void ModulationProcessSum::Recall(const VelkProtocolMessage::ModulationProcessSum& message)
{
    // Mirrors Store field by field: the amounts return through their storage conversion and the
    // source through the selector's own recall.
    mMainInputAmount.SetValueFromStorage(ParameterValue::Float(message.main_input_amount_signed_percent()));
    mSource.RecallModulationSource(message.sum_source(), 0);
    mSourceAmount.SetValueFromStorage(ParameterValue::Float(message.sum_source_amount_signed_percent()));
}
} // namespace Orvane
