/*
 * Applies a gain and then a constant shift to the modulation value, the same for all four lanes.
 * The two integer parameters registered by the constructor are read afresh on each Calculate, so
 * an edit acts from the next call without any state to reset. Store and Recall carry them as
 * floats through the parameters' storage conversion.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"

namespace Orvane
{
PercentHundredthsParameterDescriptor ModulationProcessOffset::sParamDescOffsetLevel("Modulation Process Offset Level",
                                                                                    -200.0f, 200.0f, true, false, true);
PercentHundredthsParameterDescriptor ModulationProcessOffset::sParamDescOffset("Modulation Process Offset Offset",
                                                                               -200.0f, 200.0f, true, false, true);

ModulationProcessOffset::ModulationProcessOffset(const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessOffset, ModulationProcessBase, false>(name)
{
    // Raw 10000 is a factor of 1, so with the zero offset below a new process passes its input
    // through.
    RegisterParameter(mLevel, "Level", &sParamDescOffsetLevel, ParameterValue::Int32(10000), Enabled);
    RegisterParameter(mOffset, "Offset", &sParamDescOffset, ParameterValue::Int32(0), Enabled);
}

ModulationProcessOffset::~ModulationProcessOffset()
{
    RemoveMemberChildren();
}

FloatVectorBase ModulationProcessOffset::Calculate(FloatVectorBase value, const ModulationSourceData*,
                                                   ModulationProcessBaseSubRateParams*, IntVectorBase) const
{
    const FloatVectorBase level(static_cast<float>(mLevel.GetRawValue()) / 10000.0f);
    const FloatVectorBase offset(static_cast<float>(mOffset.GetRawValue()) / 10000.0f);
    // Level 5000, offset 2500 and an input of 0.8 give 0.8 * 0.5 + 0.25 = 0.65.
    return value * level + offset;
}

void ModulationProcessOffset::Store(VelkProtocolMessage::ModulationProcessOffset& message) const
{
    message.set_level_signed_percent(mLevel.GetValueForStorage().GetFloat());
    message.set_offset_signed_percent(mOffset.GetValueForStorage().GetFloat());
}

void ModulationProcessOffset::Recall(const VelkProtocolMessage::ModulationProcessOffset& message)
{
    // Takes the float back through the storage conversion, the counterpart of GetValueForStorage
    // in Store; the raw integer is never in the message.
    mLevel.SetValueFromStorage(ParameterValue::Float(message.level_signed_percent()));
    mOffset.SetValueFromStorage(ParameterValue::Float(message.offset_signed_percent()));
}
} // namespace Orvane
