#include "Parameter/Descriptors/CentsParameterDescriptor.h"

namespace Orvane
{
template class CentsParameterDescriptorTemplate<1>;
} // namespace Orvane
