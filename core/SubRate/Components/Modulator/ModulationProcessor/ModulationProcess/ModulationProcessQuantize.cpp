/*
 * Rounds the modulation value toward zero onto a staircase that is symmetric about 0. Calculate
 * reads the step count on each call and keeps nothing between calls, so a changed count takes
 * effect on the next one. Store and Recall move that count as an integer.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"

namespace Orvane
{
IntegerParameterDescriptor ModulationProcessQuantize::sParamDescNumSteps("Modulation Process Quantize Steps", 1, 32,
                                                                         nullptr, ParameterDescriptor::NumericInt,
                                                                         nullptr, false, false);

ModulationProcessQuantize::ModulationProcessQuantize(const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessQuantize, ModulationProcessBase, false>(name)
{
    RegisterParameter(mSteps, "Steps", &sParamDescNumSteps, ParameterValue::Int32(2), Enabled);
}

ModulationProcessQuantize::~ModulationProcessQuantize()
{
    RemoveMemberChildren();
}

FloatVectorBase ModulationProcessQuantize::Calculate(FloatVectorBase value, const ModulationSourceData*,
                                                     ModulationProcessBaseSubRateParams*, IntVectorBase) const
{
    // A raw count of 0 or less is taken as 1, because the count is the divisor at the end.
    const int32_t steps = mSteps.GetRawValue() > 0 ? mSteps.GetRawValue() : 1;
    const IntVectorBase n(steps);
    // Multiplying by steps + 1 gives the top level a band of its own. With 2 steps, 0.5 * 3 = 1.5
    // becomes 1, an output of 0.5, and 0.7 * 3 = 2.1 becomes 2, an output of 1.
    IntVectorBase k = (value * FloatVectorBase(static_cast<float>(steps + 1))).TruncateToIntSaturated();
    // An input of exactly 1 reaches steps + 1 and is brought back to steps here, so the output
    // stays within -1 to 1.
    k = Select(k > n, n, Select(k < -n, -n, k));
    return FloatVectorBase::FromInt(k) / FloatVectorBase(static_cast<float>(steps));
}

void ModulationProcessQuantize::Store(VelkProtocolMessage::ModulationProcessQuantize& message) const
{
    message.set_steps(mSteps.GetValueForStorage().GetInt32());
}

void ModulationProcessQuantize::Recall(const VelkProtocolMessage::ModulationProcessQuantize& message)
{
    mSteps.SetValueFromStorage(ParameterValue::Int32(message.steps()));
}
} // namespace Orvane
