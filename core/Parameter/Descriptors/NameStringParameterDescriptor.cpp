/*
 * Defines the shared descriptor for names and sets its length limit.
 */
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"

namespace Orvane
{
NameStringParameterDescriptor NameStringParameterDescriptor::Instance("Name String", 256);
} // namespace Orvane
