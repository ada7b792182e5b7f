/*
 * Holds the width of one gate-lane step, reads it per voice and moves it to and from its protocol
 * message together with the probability kept by the step base.
 */
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthStep.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"

namespace Orvane
{
PulseWidthStep::PulseWidthStep(const char* name) : StorableServerObject(name)
{
    RegisterParameter(mStepValue, "Step Value", &PercentParameterDescriptor::UnsignedInstance,
                      ParameterValue::Int32(100), Enabled);
}

PulseWidthStep::~PulseWidthStep()
{
    PrepareForDestruction();
}

int PulseWidthStep::GetPulseWidth(const ModulationSourceData* data, int voice) const
{
    // The mask keeps the vector index within 0 to 3; voice 5 would read element 1.
    return mStepValue.GetValueWithModulationsInteger(data)[voice & 3];
}

void PulseWidthStep::Store(VelkProtocolMessage::PulseWidthStep& message) const
{
    mStepValue.StoreParameter(message.mutable_value_unsigned_percent());
    GetProbabilityParameter().StoreParameter(message.mutable_probability_unsigned_percent());
}

void PulseWidthStep::Recall(const VelkProtocolMessage::PulseWidthStep& message)
{
    mStepValue.RecallParameter(message.value_unsigned_percent());
    // The default instance stands for a missing sub-message. Skipping it keeps the current
    // probability, while the step value above is recalled either way.
    if(&message != &VelkProtocolMessage::PulseWidthStep::default_instance() &&
       message.has_probability_unsigned_percent())
        GetProbabilityParameter().RecallParameter(message.probability_unsigned_percent());
}
} // namespace Orvane
