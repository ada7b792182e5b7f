/*
 * Instantiates the cents template for whole and tenth cents, matching the header's extern
 * declarations.
 */
#include "Parameter/Descriptors/CentsParameterDescriptor.h"

namespace Orvane
{
template class CentsParameterDescriptorTemplate<1>;
template class CentsParameterDescriptorTemplate<10>;
} // namespace Orvane
