/*
 * Presents an integer from 0 to 1 as an on/off switch and supplies two shared instances that
 * differ in whether they can be modulated.
 */
#include "Parameter/Descriptors/BoolParameterDescriptor.h"

namespace Orvane
{
BoolParameterDescriptor BoolParameterDescriptor::ModulatableInstance("Bool Modulatable", true);
BoolParameterDescriptor BoolParameterDescriptor::NonModulatableInstance("Bool Non-Modulatable", false);

BoolParameterDescriptor::BoolParameterDescriptor(const char* name, bool canModulate)
    : BasicParameterDescriptor(name, 0, 1, nullptr, Toggle, nullptr, canModulate, false)
{
}

std::string BoolParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    // The kind is tested first, so a non-integer never reaches the switch below.
    if(value.GetType() != ParameterValue::Type::Int32)
        return "Off";
    switch(value.GetInt32())
    {
    case 0:
        return "Off";
    case 1:
        return "On";
    default:
        // Values are not clipped beforehand, so 2 or -1 ends here.
        return {};
    }
}
} // namespace Orvane
