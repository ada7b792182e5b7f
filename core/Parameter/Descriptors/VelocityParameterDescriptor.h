#pragma once
#include "Parameter/BasicParameterDescriptor.h"

namespace Orvane
{
/** A note velocity, shown as a plain integer. Immutable after construction; any thread. */
class VelocityParameterDescriptor : public IntegerParameterDescriptor
{
public:
    VelocityParameterDescriptor(const char* name, int min, int max, bool canModulate);

    static VelocityParameterDescriptor ModulatableInstance;    // "Modulatable Velocity", 1..127
    static VelocityParameterDescriptor NonModulatableInstance; // "Non-Modulatable Velocity", 1..127
};
} // namespace Orvane
