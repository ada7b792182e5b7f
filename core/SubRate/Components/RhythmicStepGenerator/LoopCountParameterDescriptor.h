#pragma once
#include "Parameter/BasicParameterDescriptor.h"

namespace Orvane
{
/** A number of repeats from 0 up to a maximum that means endless: 0 reads "Off", the maximum "Inf", every other
    count its decimal number. Immutable after construction; any thread. */
class LoopCountParameterDescriptor : public BasicParameterDescriptor
{
public:
    LoopCountParameterDescriptor(const char* name, int minimum, int maximum, bool canModulate, bool smooth);

    /** The clipped count (another kind counts as 0) as text. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
};
} // namespace Orvane
