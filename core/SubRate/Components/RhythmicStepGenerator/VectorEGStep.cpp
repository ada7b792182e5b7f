/*
 * Stores one X/Y position for the vector-EG lane, giving it per voice with modulations applied and
 * carrying it, with the step's probability, through a protocol message.
 */
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
// The range of -127 to 127 matches the divisor and the clamp in VectorEGLane's output writing, so
// a full position reaches an output of 1 or -1. Change them together.
VectorEGPositionParameterDescriptor::VectorEGPositionParameterDescriptor()
    : BasicParameterDescriptor("Position", -127, 127, &IntegerNumberParameterTextConverter<true>::Instance,
                               ParameterDescriptor::NumericInt, nullptr, true, true)
{
}

// Shared by X and Y of all steps, so a change to it affects both axes.
VectorEGPositionParameterDescriptor VectorEGStep::VectorEGPositionParamDesc;

VectorEGStep::VectorEGStep(const char* name) : StorableServerObject(name)
{
    RegisterParameter(mX, "X Position", &VectorEGPositionParamDesc, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mY, "Y Position", &VectorEGPositionParamDesc, ParameterValue::Int32(0), Enabled);
}

VectorEGStep::~VectorEGStep()
{
    PrepareForDestruction();
}

int VectorEGStep::GetXPosition(const ModulationSourceData* data, int voice) const
{
    return mX.GetValueWithModulationsInteger(data)[voice & 3];
}

int VectorEGStep::GetYPosition(const ModulationSourceData* data, int voice) const
{
    return mY.GetValueWithModulationsInteger(data)[voice & 3];
}

void VectorEGStep::Store(VelkProtocolMessage::VectorEGStep& message) const
{
    mX.StoreParameter(message.mutable_x_position());
    mY.StoreParameter(message.mutable_y_position());
    GetProbabilityParameter().StoreParameter(message.mutable_probability_unsigned_percent());
}

void VectorEGStep::Recall(const VelkProtocolMessage::VectorEGStep& message)
{
    mX.RecallParameter(message.x_position());
    mY.RecallParameter(message.y_position());
    // The probability is kept when the message lacks it or is the default instance, recognised by
    // address; the positions are recalled in either case.
    if(&message != &VelkProtocolMessage::VectorEGStep::default_instance() && message.has_probability_unsigned_percent())
        GetProbabilityParameter().RecallParameter(message.probability_unsigned_percent());
}
} // namespace Orvane
