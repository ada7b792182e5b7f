#include "SubRate/Modulation/ModulationTargetParameterDescriptor.h"

namespace Orvane
{
ModulationTargetParameterDescriptor::ModulationTargetParameterDescriptor(const char* name,
                                                                         ModulationContext* targetContext)
    : ServerParameterDescriptor(name), context(targetContext)
{
}

ParameterDescriptor::ParameterType ModulationTargetParameterDescriptor::GetParameterType() const
{
    return ObjectSelector;
}

ParameterValue ModulationTargetParameterDescriptor::ConvertTextToValue(const std::string&) const
{
    return ParameterValue::Int64(0);
}

std::string ModulationTargetParameterDescriptor::ConvertValueToText(const ParameterValue&) const
{
    return std::string();
}
} // namespace Orvane
