/*
 * Bends the modulation value along a curve chosen by the mode, with a signed shape amount as its
 * depth. Calculate works from the current input and the two parameters only. Store and Recall
 * share a sign convention for the second copy of the shape, which depends on the mode, so the two
 * must be changed together.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.h"

#include "Parameter/Descriptors/PercentParameterDescriptor.h"

namespace Orvane
{
namespace
{
// The index is the stored and raw mode value, so the order must match the Mode enum.
const char* const kShapeModeTexts[] = {"Symmetric", "Asymmetric"};
} // namespace

ShapeModeParameterDescriptor::ShapeModeParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, kShapeModeTexts, 2, nullptr, false, 0)
{
}

ShapeModeParameterDescriptor ModulationProcessShape::sParamDescShapeMode("Modulation Process Shape Mode");

ModulationProcessShape::ModulationProcessShape(const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessShape, ModulationProcessBase, false>(name)
{
    RegisterParameter(mShape, "Shape", &PercentHundredthsParameterDescriptor::SignedNonModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mMode, "Mode", &sParamDescShapeMode, ParameterValue::Int32(Symmetric), Enabled);
}

ModulationProcessShape::~ModulationProcessShape()
{
    RemoveMemberChildren();
}

FloatVectorBase ModulationProcessShape::Calculate(FloatVectorBase value, const ModulationSourceData*,
                                                  ModulationProcessBaseSubRateParams*, IntVectorBase) const
{
    const float s = static_cast<float>(mShape.GetRawValue()) / 10000.0f;
    // At shape 10000 an input of 0 becomes 0 + 0.5 * (1 - 0) = 0.5, while at -1 and 1 the bracket
    // is 0 and the input stays.
    if(mMode.GetRawValue() == Asymmetric)
        return value + FloatVectorBase(s * 0.5f) * (FloatVectorBase(1.0f) - value * value);
    // At shape 5000 an input of 0.5 becomes 1.5 * 0.5 - 0.5 * 0.5 * 0.5 = 0.625. The absolute
    // value keeps the sign of the input, so -0.5 gives -0.625.
    return FloatVectorBase(1.0f + s) * value - FloatVectorBase(s) * value * Abs(value);
}

void ModulationProcessShape::Store(VelkProtocolMessage::ModulationProcessShape& message) const
{
    mShape.StoreParameter(message.mutable_shape_signed_percent());
    const float percent = mShape.GetValueForStorage().GetFloat();
    const bool symmetric = mMode.GetRawValue() == Symmetric;
    // A shape of 30 is written here as -30 in Symmetric mode and as 30 in Asymmetric mode.
    message.set_original_shape_signed_percent(symmetric ? -percent : percent);
    message.set_mode(static_cast<VelkProtocolMessage::ModulationProcessShape::Mode>(mMode.GetRawValue()));
}

void ModulationProcessShape::Recall(const VelkProtocolMessage::ModulationProcessShape& message)
{
    // The mode has to be set before the shape, since the fallback below reads it to choose the
    // sign.
    mMode.SetValueFromStorage(ParameterValue::Int32(message.mode()));
    // The default instance is a single shared object, so comparing addresses identifies it.
    if(&message != &VelkProtocolMessage::ModulationProcessShape::default_instance() &&
       message.has_shape_signed_percent())
    {
        mShape.RecallParameter(message.shape_signed_percent());
        return;
    }
    const float original = message.original_shape_signed_percent();
    // Undoes the negation of Store: -30 in Symmetric mode comes back as 30.
    mShape.SetValueFromStorage(ParameterValue::Float(mMode.GetRawValue() == Symmetric ? -original : original));
}
} // namespace Orvane
