/*
 * Builds the two shared velocity descriptors, which differ only in their name and in whether they
 * can be modulated. Both pass null for the base class's two pointer arguments.
 */
#include "Parameter/Descriptors/VelocityParameterDescriptor.h"

namespace Orvane
{
VelocityParameterDescriptor VelocityParameterDescriptor::ModulatableInstance("Modulatable Velocity", 1, 127, true);
VelocityParameterDescriptor VelocityParameterDescriptor::NonModulatableInstance("Non-Modulatable Velocity", 1, 127,
                                                                                false);

VelocityParameterDescriptor::VelocityParameterDescriptor(const char* name, int min, int max, bool canModulate)
    : IntegerParameterDescriptor(name, min, max, nullptr, NumericInt, nullptr, canModulate, false)
{
}
} // namespace Orvane
