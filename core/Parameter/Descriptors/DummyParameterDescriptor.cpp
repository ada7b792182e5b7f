/*
 * Gives neutral answers for an object without a value, ignoring whatever text or value is passed
 * in.
 */
#include "Parameter/Descriptors/DummyParameterDescriptor.h"

namespace Orvane
{
// Constant initialisation lets other static objects refer to this instance whatever order their
// files are initialised in.
constinit DummyParameterDescriptor DummyParameterDescriptor::sInstance;

ParameterDescriptor::ParameterType DummyParameterDescriptor::GetParameterType() const
{
    return NumericInt;
}

ParameterValue DummyParameterDescriptor::ConvertTextToValue(const std::string&) const
{
    return ParameterValue::Int32(0);
}

std::string DummyParameterDescriptor::ConvertValueToText(const ParameterValue&) const
{
    return {};
}
} // namespace Orvane
