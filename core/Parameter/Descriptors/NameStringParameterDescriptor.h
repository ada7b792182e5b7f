#pragma once
#include "Parameter/StringParameterDescriptor.h"

namespace Orvane
{
/** The descriptor of objects' names: a text of at most 256 bytes. Immutable after construction; any thread. */
class NameStringParameterDescriptor : public StringParameterDescriptor
{
public:
    using StringParameterDescriptor::StringParameterDescriptor;

    static NameStringParameterDescriptor Instance; // "Name String"
};
} // namespace Orvane
