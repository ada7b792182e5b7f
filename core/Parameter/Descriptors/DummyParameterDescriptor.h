#pragma once

#include "Parameter/ParameterDescriptor.h"

namespace Orvane
{
/** The descriptor of objects without a value: an object has a value exactly when its descriptor is another
    one than sInstance. Holds nothing; any thread. */
class DummyParameterDescriptor : public ParameterDescriptor
{
public:
    constexpr DummyParameterDescriptor() : ParameterDescriptor("Dummy") {}

    ParameterType GetParameterType() const override;                            // NumericInt
    ParameterValue ConvertTextToValue(const std::string& text) const override;  // Int32(0)
    std::string ConvertValueToText(const ParameterValue& value) const override; // the empty text

    /** The process-wide instance; usable during static initialisation. */
    static DummyParameterDescriptor sInstance;
};
} // namespace Orvane
