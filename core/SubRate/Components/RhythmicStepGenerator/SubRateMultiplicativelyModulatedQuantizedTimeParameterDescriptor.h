#pragma once
#include "Parameter/Descriptors/MultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"

namespace Orvane
{
/** A multiplicatively modulated time counted in sub-rate intervals or modulator ticks: the type of the envelope,
    attack/decay, delay and step-generator duration times. Immutable after construction; any thread. */
class SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor
    : public MultiplicativelyModulatedQuantizedTimeParameterDescriptor
{
public:
    using MultiplicativelyModulatedQuantizedTimeParameterDescriptor::
        MultiplicativelyModulatedQuantizedTimeParameterDescriptor;
};
} // namespace Orvane
